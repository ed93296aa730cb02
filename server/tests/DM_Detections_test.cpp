#include "server/DM_Detections.h"

#include "server/tests/DataModuleFixture.h"
#include "testing/DetectionMessages.h"

#include "server/U_EventSpooler2.h"
#include "server/U_RefusalLog.h"

#include <QtEndian>

#include <functional>

namespace kro {
namespace {

using test::DataModuleTest;
using test::Detection;
using test::KindTail;
using test::Message;
using test::MinSumEntry;

class DetectionStoreTest : public DataModuleTest {
protected:
    QDate Today() const { return Clock.Now().date(); }
    std::int32_t SecondsAt(const QDate& Day, int Hour = 12) const {
        return static_cast<std::int32_t>(QDateTime(Day, QTime(Hour, 0)).toSecsSinceEpoch());
    }
    static QString Table(const char* Prefix, const QDate& Day) {
        return TableNames::Dated(QString::fromLatin1(Prefix), Day);
    }
    // A spool slot of the device filled now, over Payload.
    TEventSpoolerItem Slot(std::int32_t DeviceID, QByteArray& Payload) const {
        TEventSpoolerItem item;
        item.DeviceID = DeviceID;
        item.Time = ToDateValue(Clock.Now());
        item.Payload = reinterpret_cast<std::uint8_t*>(Payload.data());
        item.Size = static_cast<int>(Payload.size());
        return item;
    }
    // A whole agent frame whose count byte says Count, followed by the entries given.
    static QByteArray MinSumFrame(int Count, const QByteArray& Entries) {
        QByteArray f(TDetectionStore::kMinSumFrameHeader, '\0');
        f[14] = static_cast<char>(Count);
        return f + Entries;
    }
    TMDS_Filter* Open(std::uint8_t Kind, std::int32_t SeqNo, std::int32_t Time, KindTail Tail = {}) {
        TMDS_Filter* f = Filters->AddDetection(kDevice, Message(Kind, Detection(SeqNo, Time), Tail));
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            Detections->SaveFilterDetecting(Data(kDevice), *f);
        }
        return f;
    }
    QString LogText() {
        // What a switch's records make refused is counted, a line per reason and second: every count is written.
        AgentRecordRefusals().Flush(true);
        FlushExceptionLog();
        return QString::fromUtf8(test::DailyLogText());
    }
};

TEST_P(DetectionStoreTest, EachKindIsStoredInItsDaysTables) {
    auto manager = Account(1);
    TKRO_Device* device = Device(kDevice, manager);
    device->SetPIDLogical(33);
    const QDate yesterday = Today().addDays(-1);
    FSchema->CreateDetectTables(0, yesterday, 0);
    struct Case {
        std::uint8_t Kind;
        std::int32_t Time;
        QDate Day;
        KindTail Tail;
    };
    const Case cases[] = {
        {11, SecondsAt(yesterday), yesterday, {}}, // the day of the switch's detection time
        {15, SecondsAt(yesterday), Today(), {}},   // the day it arrived
        {17, SecondsAt(Today(), 9), Today(), {0, 1, 0}},
        {18, SecondsAt(Today(), 9), Today(), {400, 2, 77}},
    };
    std::int32_t seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        TMDS_Filter* f = Open(c.Kind, ++seq, c.Time, c.Tail);
        ASSERT_NE(f, nullptr);
        auto tmp = Rows(QStringLiteral("MDS_Tmp"));
        ASSERT_EQ(tmp.size(), 1u);
        const QVariantMap& r = tmp[0];
        EXPECT_EQ(r.value("device_id").toInt(), kDevice);
        EXPECT_EQ(r.value("seqno").toInt(), seq);
        EXPECT_EQ(r.value("detecttime").toLongLong(), f->GetDetectTime());
        EXPECT_EQ(r.value("detectdate").toInt(), static_cast<int>(QDate(1899, 12, 30).daysTo(c.Day)));
        EXPECT_EQ(r.value("svtime1").toLongLong(), r.value("svtime2").toLongLong());
        EXPECT_EQ(r.value("parentgrp").toInt(), 33);
        EXPECT_EQ(r.value("grp_code").toInt(), 0x0102);
        EXPECT_EQ(r.value("grp_name").toString(), QStringLiteral("GRP-ONE"));
        EXPECT_EQ(r.value("ssid").toString(), QStringLiteral("office-wlan"));
        EXPECT_EQ(r.value("sig_name").toString(), QStringLiteral("SYN flood to web"));
        EXPECT_EQ(r.value("smac").toLongLong(), 0x001A2B3C4D5ELL);
        EXPECT_EQ(r.value("sip").toLongLong(), 0x0A000001LL);
        EXPECT_EQ(r.value("dip").toLongLong(), 0x0A0000FELL);
        EXPECT_EQ(r.value("port_no").toInt(), 5);
        EXPECT_EQ(r.value("datatype").toInt(), c.Kind);
        EXPECT_EQ(r.value("flowaction").toInt(), f->GetFlowAction());
        EXPECT_EQ(device->GetDetectCounter(6), 1u);
        const QString start = MailText(*manager).join('\n');
        EXPECT_TRUE(start.contains(QStringLiteral("MDS Event Filter"))) << qPrintable(start);
        EXPECT_TRUE(start.contains(QStringLiteral("Type : SYN flood to web"))) << qPrintable(start);
        EXPECT_TRUE(start.contains(QStringLiteral("SW Port : 6"))) << qPrintable(start);
        manager->LockMailText().clear();
        manager->UnlockMailText();

        f->SetDropSum(1200);
        Clock.Advance(60);
        f->SetState(fsReported); // a report now: last seen moves
        Detections->SaveFilterLeaveData(Data(kDevice), *f);
        EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
        const auto ended = Rows(Table("MDS_", c.Day), QStringLiteral("SeqNo"));
        ASSERT_FALSE(ended.empty());
        const QVariantMap& e = ended.back();
        EXPECT_EQ(e.value("seqno").toInt(), seq);
        EXPECT_EQ(e.value("svtime2").toLongLong(), static_cast<qint64>(f->GetLastSeen()));
        EXPECT_EQ(e.value("duration").toLongLong(), f->GetDuration());
        EXPECT_EQ(e.value("drop_sum").toLongLong(), 1200);
        const QString end = MailText(*manager).join('\n');
        EXPECT_TRUE(end.contains(QStringLiteral("MDS Event Filter Free"))) << qPrintable(end);
        EXPECT_TRUE(end.contains(QStringLiteral("Count : 1200"))) << qPrintable(end);
        EXPECT_EQ(device->GetDetectCounter(6), 0u);
        manager->LockMailText().clear();
        manager->UnlockMailText();
        Filters->ClearList();
    }
}

// Switches send the group and signature names in UTF-8 or in code page 949: each is stored as sent, for a plain and
// a scrambled kind alike; bytes that are valid UTF-8 are UTF-8.
TEST_P(DetectionStoreTest, NamesInEitherEncodingAreStoredAsSent) {
    auto manager = Account(1);
    Device(kDevice, manager);
    const QByteArray cp949Group = QByteArray::fromHex("bfb5bef7bacebcad"); // "영업부서", the whole field
    const QByteArray utf8Signature = QStringLiteral("포트 스캔 탐지").toUtf8();
    const QByteArray cp949Signature = QByteArray::fromHex("c6f7c6ae20bdbac4b5"); // "포트 스캔"
    struct Case {
        QByteArray Group;
        QByteArray Signature;
        QString GroupText;
        QString SignatureText;
    };
    const Case cases[] = {
        {cp949Group, utf8Signature, QStringLiteral("영업부서"), QStringLiteral("포트 스캔 탐지")},
        {QStringLiteral("영업").toUtf8(), cp949Signature, QStringLiteral("영업"), QStringLiteral("포트 스캔")},
        // Valid UTF-8 is UTF-8, though code page 949 reads the same bytes as Hangul ("횆횜횥", "챕", "책채", "짱").
        {QStringLiteral("ÄÖÜ").toUtf8(), QStringLiteral("é").toUtf8(), QStringLiteral("ÄÖÜ"), QStringLiteral("é")},
        {QStringLiteral("ØÆ").toUtf8(), QStringLiteral("ß Ñ").toUtf8(), QStringLiteral("ØÆ"), QStringLiteral("ß Ñ")},
        {QByteArray::fromHex("c3a5c3a4"), QByteArray::fromHex("c2af"), QStringLiteral("åä"), QStringLiteral("¯")},
    };
    std::int32_t seq = 200;
    for (const Case& c : cases) {
        for (std::uint8_t kind : {11, 15}) {
            SCOPED_TRACE(kind);
            TMDSDetectionRec r = Detection(++seq, SecondsAt(Today()));
            std::memset(r.GrpName, 0, sizeof(r.GrpName));
            std::memset(r.SigName, 0, sizeof(r.SigName));
            std::memcpy(r.GrpName, c.Group.constData(), static_cast<std::size_t>(c.Group.size()));
            std::memcpy(r.SigName, c.Signature.constData(), static_cast<std::size_t>(c.Signature.size()));
            TMDS_Filter* f = Filters->AddDetection(kDevice, Message(kind, r, {}));
            ASSERT_NE(f, nullptr);
            Detections->SaveFilterDetecting(Data(kDevice), *f);
            const auto tmp = Rows(QStringLiteral("MDS_Tmp"), QStringLiteral("SeqNo"));
            ASSERT_FALSE(tmp.empty());
            EXPECT_EQ(tmp.back().value("grp_name").toString(), c.GroupText);
            EXPECT_EQ(tmp.back().value("sig_name").toString(), c.SignatureText);
        }
    }
}

TEST_P(DetectionStoreTest, AFailedEndingInsertKeepsTheOpenRow) {
    Device(kDevice);
    // Kind 11 belongs to the day of its detection time: a day past retention, whose tables are never made.
    const QDate old = Today().addDays(-400);
    TMDS_Filter* f = Open(11, 5, SecondsAt(old));
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(TableExists(Table("MDS_", old)));
    Detections->SaveFilterLeaveData(Data(kDevice), *f);
    EXPECT_EQ(Rows(QStringLiteral("MDS_Tmp")).size(), 1u);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Save Filter Leave Data")));
}

TEST_P(DetectionStoreTest, DetectionTablesAreMadeOnlyWithinTheKeptDays) {
    Device(kDevice);
    FOptions->SetSystemStartDate(static_cast<int>(QDate(1899, 12, 30).daysTo(Today())));
    struct Case {
        const char* Name;
        int DaysFromToday;
        QList<QPair<QDate, QDate>> Made;
    };
    const Case cases[] = {
        {"three days ago", -3, {{Today().addDays(-3), Today().addDays(1)}}},
        {"a switch clock far ahead", 400, {}},
        {"a day past retention", -400, {}},
        {"just inside retention", -365, {{Today().addDays(-365), Today().addDays(-361)}}},
    };
    std::int32_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CreatedRanges.clear();
        const QDate day = Today().addDays(c.DaysFromToday);
        Open(11, ++seq, SecondsAt(day));
        EXPECT_EQ(CreatedRanges, c.Made);
        EXPECT_EQ(TableExists(Table("MDS_", day)), !c.Made.isEmpty());
        EXPECT_EQ(TableExists(Table("MDSL_", day)), !c.Made.isEmpty());
        EXPECT_FALSE(TableExists(Table("MDSS_", Today().addDays(3))));
    }
}

TEST_P(DetectionStoreTest, LogOfAMissingDayIsStoredAfterItsTablesAreMade) {
    Device(kDevice);
    FOptions->SetSystemStartDate(0); // no tables made at the detection's start
    const QDate day = Today().addDays(-5);
    TMDS_Filter* f = Open(11, 9, SecondsAt(day));
    ASSERT_NE(f, nullptr);
    f->SetLogType(3);
    QByteArray log("log-bytes-1");
    *f->LogData() = log;
    QByteArray payload("x");
    // The first try finds no table and makes the tables of the detection's own day; the second stores.
    EXPECT_FALSE(Detections->Save_MdsLogData(Slot(kDevice, payload), *f));
    EXPECT_EQ(CreatedRanges, (QList<QPair<QDate, QDate>>{{day, day.addDays(4)}}));
    *f->LogData() = log;
    f->SetLogCount(0);
    EXPECT_TRUE(Detections->Save_MdsLogData(Slot(kDevice, payload), *f));
    const auto rows = Rows(Table("MDSL_", day));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value("ino").toInt(), 1);
    EXPECT_EQ(rows[0].value("logtype").toInt(), -3);
    EXPECT_EQ(rows[0].value("logdata").toByteArray(), log);
    EXPECT_TRUE(f->LogData()->isEmpty());

    // A switch clock far ahead: no table is made for it.
    CreatedRanges.clear();
    TMDS_Filter* ahead = Open(11, 10, SecondsAt(Today().addDays(50)));
    *ahead->LogData() = log;
    EXPECT_FALSE(Detections->Save_MdsLogData(Slot(kDevice, payload), *ahead));
    EXPECT_TRUE(CreatedRanges.isEmpty());
    EXPECT_FALSE(TableExists(Table("MDSL_", Today().addDays(50))));
}

TEST_P(DetectionStoreTest, ARepeatedSequenceNumberKeepsEarlierHistory) {
    Device(kDevice);
    QByteArray payload("x");
    TMDS_Filter* first = Open(17, 7, SecondsAt(Today(), 8));
    *first->LogData() = "first log";
    ASSERT_TRUE(Detections->Save_MdsLogData(Slot(kDevice, payload), *first));
    Detections->SaveFilterLeaveData(Data(kDevice), *first);
    Filters->ClearList();
    ASSERT_EQ(Count(Table("MDS_", Today())), 1);

    TMDS_Filter* second = Open(17, 7, SecondsAt(Today(), 9));
    for (int i = 1; i <= 9; ++i) {
        *second->LogData() = QByteArray("second log ") + QByteArray::number(i);
        ASSERT_TRUE(Detections->Save_MdsLogData(Slot(kDevice, payload), *second));
    }
    EXPECT_EQ(Count(Table("MDS_", Today())), 1);
    const auto logs = Rows(Table("MDSL_", Today()), QStringLiteral("DetectTime"));
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].value("logdata").toByteArray(), QByteArray("first log"));
    // Of the second detection the latest of its first eight messages is kept.
    EXPECT_EQ(logs[1].value("ino").toInt(), 8);
    EXPECT_EQ(logs[1].value("logdata").toByteArray(), QByteArray("second log 8"));
}

// A switch that reports an open detection again (the same device, time and sequence number, as after a reconnect)
// has its row merged: one row, and no error line per report.
TEST_P(DetectionStoreTest, ARepeatedOpenDetectionIsMergedIntoItsRow) {
    Device(kDevice);
    const auto errors = [this] { return LogText().count(QStringLiteral("Save Filter Detecting : ")); };
    const qsizetype before = errors();
    const std::int32_t at = SecondsAt(Today(), 8);
    ASSERT_NE(Open(17, 7, at), nullptr);
    for (int again = 0; again < 3; ++again) {
        Filters->ClearList();
        Clock.Advance(60);
        ASSERT_NE(Open(17, 7, at), nullptr);
    }
    const auto rows = Rows(QStringLiteral("MDS_Tmp"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(QStringLiteral("seqno")).toInt(), 7);
    EXPECT_EQ(errors(), before);
}

// A detection that ends more than once (the switch reports it, and its end, again after a reconnect; or the end
// of a lost one, or a restart, closes it once more) keeps one history row with the figures of its last end, and
// no end writes an error line.
TEST_P(DetectionStoreTest, ADetectionThatEndsAgainIsMergedIntoItsHistoryRow) {
    Device(kDevice);
    const auto errors = [this] {
        const QString log = LogText();
        return log.count(QStringLiteral("Save Filter Leave Data")) + log.count(QStringLiteral("of an earlier run"));
    };
    const qsizetype before = errors();
    const std::int32_t at = SecondsAt(Today(), 8);
    const QString day = Table("MDS_", Today());
    struct EndCase {
        const char* Name;
        std::int64_t Drops;
        std::function<void(TMDS_Filter&)> End;
    };
    const std::vector<EndCase> ends{
        {"reported", 100, [this](TMDS_Filter& F) { Detections->SaveFilterLeaveData(Data(kDevice), F); }},
        {"reported again", 250, [this](TMDS_Filter& F) { Detections->SaveFilterLeaveData(Data(kDevice), F); }},
        {"lost", 300, [this](TMDS_Filter& F) { Detections->SaveLostFilterLeaveData(Data(kDevice), F); }},
        // A start: the list holds no detection of the earlier run.
        {"left by an earlier run", 400,
         [this](TMDS_Filter&) {
             Filters->ClearList();
             Detections->EmptyTempData(*Alerts);
         }},
    };
    for (const EndCase& c : ends) {
        SCOPED_TRACE(c.Name);
        Filters->ClearList();
        Clock.Advance(60);
        TMDS_Filter* f = Open(17, 7, at);
        ASSERT_NE(f, nullptr);
        f->SetDropSum(c.Drops);
        // The open row carries the sum that an earlier run leaves behind.
        Exec(QStringLiteral("UPDATE MDS_Tmp SET drop_sum = :pSum"),
             {{QStringLiteral("pSum"), static_cast<qint64>(c.Drops)}});
        c.End(*f);
        EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
        const auto rows = Rows(day);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value("seqno").toInt(), 7);
        EXPECT_EQ(rows[0].value("drop_sum").toLongLong(), c.Drops);
    }
    EXPECT_EQ(errors(), before) << LogText().toStdString();
}

// At a start, the open rows of detections that are on the list again (the server kept them over its stop) stay open
// with their figures; the others are closed into their day's history.
TEST_P(DetectionStoreTest, AStartKeepsTheRowsOfDetectionsOnTheListOpen) {
    Device(kDevice);
    const std::int32_t at = SecondsAt(Today(), 8);
    const QString day = Table("MDS_", Today());
    TMDS_Filter* kept = Open(17, 7, at);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(Open(17, 8, at), nullptr);
    Exec(QStringLiteral("UPDATE MDS_Tmp SET drop_sum = :pSum"), {{QStringLiteral("pSum"), qint64(55)}});
    // Only the first is on the list at the start.
    Filters->Lock();
    for (int i = Filters->Count() - 1; i >= 0; --i) {
        if (Filters->Item(i)->GetSeqNo() != 7) {
            Filters->RemoveAt(i);
        }
    }
    Filters->Unlock();
    Detections->EmptyTempData(*Alerts);
    const auto open = Rows(QStringLiteral("MDS_Tmp"));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value("seqno").toInt(), 7);
    EXPECT_EQ(open[0].value("drop_sum").toLongLong(), 55);
    const auto ended = Rows(day);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].value("seqno").toInt(), 8);
    EXPECT_EQ(ended[0].value("drop_sum").toLongLong(), 55);
}

TEST_P(DetectionStoreTest, PerMinuteDropsAloneAndInAFrame) {
    Device(kDevice);
    const std::int32_t time = SecondsAt(Today(), 9);
    TMDS_Filter* f = Open(17, 21, time);
    ASSERT_NE(f, nullptr);

    // A kind-31 entry handed on by itself, in the detection's first minute (minutes count packed seconds).
    Clock.Advance(10);
    QByteArray alone = MinSumEntry(21, time, 5);
    Detections->SaveMinSumData(Slot(kDevice, alone), alone);
    EXPECT_EQ(f->GetDropSum(), 5);
    EXPECT_EQ(f->GetMinuteDropSum(), 5);
    EXPECT_EQ(Rows(QStringLiteral("MDS_Tmp"))[0].value("drop_sum").toLongLong(), 5);
    EXPECT_EQ(Count(Table("MDSS_", Today())), 0);

    // A frame of two entries a minute later: the first writes the last minute's sum with its own count.
    Clock.Advance(60);
    QByteArray frame = MinSumFrame(2, MinSumEntry(21, time, 3) + MinSumEntry(21, time, 4));
    Detections->SaveMinSumData(Slot(kDevice, frame), frame);
    EXPECT_EQ(f->GetDropSum(), 12);
    EXPECT_EQ(f->GetMinuteDropSum(), 4);
    const auto minutes = Rows(Table("MDSS_", Today()));
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].value("dropsum").toLongLong(), 8);
    EXPECT_EQ(minutes[0].value("svtime").toLongLong(), static_cast<qint64>(f->GetLastSeen()));
    EXPECT_EQ(Rows(QStringLiteral("MDS_Tmp"))[0].value("drop_sum").toLongLong(), 12);

    // A frame whose count claims more entries than it holds changes nothing.
    QByteArray lying = MinSumFrame(3, MinSumEntry(21, time, 100) + MinSumEntry(21, time, 100));
    Detections->SaveMinSumData(Slot(kDevice, lying), lying);
    EXPECT_EQ(f->GetDropSum(), 12);
    EXPECT_EQ(Rows(QStringLiteral("MDS_Tmp"))[0].value("drop_sum").toLongLong(), 12);
    // An entry of a detection that is not open is logged and still added to the open row's sum.
    QByteArray unknown = MinSumEntry(99, time, 1);
    Detections->SaveMinSumData(Slot(kDevice, unknown), unknown);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("Filter Signiture Not Found (last from Device ID : 1001 / SeqNo : 99 / 1 Pkt)")));
}

TEST_P(DetectionStoreTest, LostDetectionWithoutReportsHasNoDuration) {
    Device(kDevice);
    TMDS_Filter* f = Open(17, 3, SecondsAt(Today(), 9));
    f->SetDropSum(50);
    Detections->SaveLostFilterLeaveData(Data(kDevice), *f);
    const auto rows = Rows(Table("MDS_", Today()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value("duration").toLongLong(), 0);
    EXPECT_EQ(rows[0].value("pktpersec").toDouble(), 0.0);
    EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
}

TEST_P(DetectionStoreTest, DetectionsOfAnEarlierRunAreClosedIntoHistoryAtStart) {
    Device(kDevice);
    Open(17, 4, SecondsAt(Today(), 9));
    Filters->ClearList();
    Detections->EmptyTempData(*Alerts);
    EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
    const auto rows = Rows(Table("MDS_", Today()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value("seqno").toInt(), 4);
}

INSTANTIATE_TEST_SUITE_P(Engines, DetectionStoreTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
