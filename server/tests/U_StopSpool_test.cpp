#include "server/U_StopSpool.h"

#include "server/U_EventSpooler2.h"
#include "server/U_FilterSpool.h"
#include "server/tests/SpoolTestSupport.h"
#include "testing/DetectionMessages.h"
#include "testing/TestSupport.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace kro {
namespace {

const QDateTime kKeptAt(QDate(2025, 4, 7), QTime(10, 30, 0));

TWaitingEvent Event(std::int32_t DeviceID, std::int32_t Code, const QByteArray& Payload, int SecondsAgo = 0) {
    return {DeviceID, 0, Code, ToDateValue(kKeptAt.addSecs(-SecondsAgo)), Payload};
}

TKeptDetection KeptDetection(std::int32_t DeviceID, std::int32_t Seq) {
    TKeptDetection d;
    d.DeviceID = DeviceID;
    d.DropSum = 1234567890123;
    d.LogCount = 3;
    d.DetectDay = static_cast<std::int32_t>(DateToDayNumber(kKeptAt.date()));
    d.Created = ToDateValue(kKeptAt.addSecs(-300));
    d.LastSeen = static_cast<std::uint32_t>(DateTimeToPackedTime(ToDateValue(kKeptAt.addSecs(-20))));
    d.State = fsReported;
    d.LogType = 22;
    d.MinuteDropSum = 77;
    d.MinuteIndex = d.LastSeen / 60;
    TMDSDetectionRec area = test::Detection(Seq, 1743000000);
    area.Kind = 11;
    d.Area = QByteArray(reinterpret_cast<const char*>(&area), sizeof(area));
    return d;
}

// A spool with something of every kind.
TStopSpool Full() {
    TStopSpool s;
    s.Engine = QStringLiteral("postgres");
    s.Events[0] = {Event(1001, 11, test::Message(11, test::Detection(5, 1743000000), {}), 40),
                   Event(1001, 31, test::MinSumEntry(5, 1743000000, 9), 10), Event(0, 1, QByteArray(), 5)};
    s.Events[0][1].Extra = -1;
    s.Events[1] = {Event(1002, 513, QByteArray(kEventPayloadSize, '\x7f'))};
    s.Events[2] = {Event(1003, 101, QByteArray(20, '\x01'))};
    s.Detections = {KeptDetection(1001, 5), KeptDetection(1002, 6)};
    TKeptHost h;
    h.DeviceID = 1001;
    h.Entry.MacAddr = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    h.Entry.Mac = 0x005056010203;
    h.Entry.IPv4 = 0x0A090701;
    h.Entry.VLAN = 4094;
    h.Entry.UpSeconds = 3600;
    h.Entry.Unit = 2;
    h.Entry.Port = 17;
    h.Entry.Status = 0;
    h.Now = 123456789;
    s.Hosts = {h};
    s.UserLog = {{kKeptAt.addSecs(-30), QStringLiteral("ann"), QStringLiteral("127.0.0.1"), true},
                 {kKeptAt.addSecs(-29), QStringLiteral("änn ü"), QStringLiteral("127.0.0.2"), false}};
    s.Writes.Messages = 2;
    s.Writes.Writes = {
        {QStringLiteral("UPDATE Device SET SW_Ver=? WHERE Device_ID=?"),
         {QVariant(QStringLiteral("1.2")), QVariant(qint64(1001))},
         false},
        {QStringLiteral("INSERT INTO Trf_20250407 (a, b, c, d, e) VALUES (?, ?, ?, ?, ?)"),
         {QVariant(), QVariant(2.5), QVariant(QByteArray("\x00\x01", 2)), QVariant(true), QVariant(kKeptAt)},
         false}};
    s.Writes.Rows.LocalIP.Add(1001, QStringLiteral("10.0.0.1"));
    s.Writes.Rows.Versions.Add(1002, {QStringLiteral("HW1"), QStringLiteral("SW2"), QStringLiteral("SN3")});
    TGatheredRows rows;
    TAlertRow alert;
    alert.Ticket = 7;
    alert.LogDate = 45754;
    alert.LogTime = 37800;
    alert.DeviceID = 1001;
    alert.LogType = 1;
    alert.LogCode = 2;
    alert.UpdateTime = kKeptAt;
    alert.Msg = QStringLiteral("Link Down");
    rows.Alerts = {alert};
    rows.TrafficHours = {{QStringLiteral("Trf_20250407"), 1001, 10, QByteArray(300, '\x11')}};
    s.Writes.Rows.Logs.Add(1001, rows);
    return s;
}

void ExpectSame(const TStopSpool& A, const TStopSpool& B) {
    EXPECT_EQ(A.Engine, B.Engine);
    for (int q = 0; q < kStopSpoolQueues; ++q) {
        const auto& a = A.Events[static_cast<std::size_t>(q)];
        const auto& b = B.Events[static_cast<std::size_t>(q)];
        ASSERT_EQ(a.size(), b.size()) << q;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].DeviceID, b[i].DeviceID);
            EXPECT_EQ(a[i].Extra, b[i].Extra);
            EXPECT_EQ(a[i].EventCode, b[i].EventCode);
            EXPECT_EQ(a[i].Time, b[i].Time);
            EXPECT_EQ(a[i].Payload, b[i].Payload);
        }
    }
    ASSERT_EQ(A.Detections.size(), B.Detections.size());
    for (std::size_t i = 0; i < A.Detections.size(); ++i) {
        const TKeptDetection& a = A.Detections[i];
        const TKeptDetection& b = B.Detections[i];
        EXPECT_EQ(std::tie(a.DeviceID, a.DropSum, a.LogCount, a.DetectDay, a.Created, a.LastSeen, a.State, a.LogType,
                           a.MinuteDropSum, a.MinuteIndex, a.Area),
                  std::tie(b.DeviceID, b.DropSum, b.LogCount, b.DetectDay, b.Created, b.LastSeen, b.State, b.LogType,
                           b.MinuteDropSum, b.MinuteIndex, b.Area));
    }
    ASSERT_EQ(A.Hosts.size(), B.Hosts.size());
    for (std::size_t i = 0; i < A.Hosts.size(); ++i) {
        const TKeptHost& a = A.Hosts[i];
        const TKeptHost& b = B.Hosts[i];
        EXPECT_EQ(std::tie(a.DeviceID, a.Entry.MacAddr, a.Entry.Mac, a.Entry.IPv4, a.Entry.VLAN, a.Entry.UpSeconds,
                           a.Entry.Unit, a.Entry.Port, a.Entry.Status, a.Now),
                  std::tie(b.DeviceID, b.Entry.MacAddr, b.Entry.Mac, b.Entry.IPv4, b.Entry.VLAN, b.Entry.UpSeconds,
                           b.Entry.Unit, b.Entry.Port, b.Entry.Status, b.Now));
    }
    ASSERT_EQ(A.UserLog.size(), B.UserLog.size());
    for (std::size_t i = 0; i < A.UserLog.size(); ++i) {
        EXPECT_EQ(A.UserLog[i].Time, B.UserLog[i].Time);
        EXPECT_EQ(A.UserLog[i].UserID, B.UserLog[i].UserID);
        EXPECT_EQ(A.UserLog[i].Peer, B.UserLog[i].Peer);
        EXPECT_EQ(A.UserLog[i].LoggedIn, B.UserLog[i].LoggedIn);
    }
    EXPECT_EQ(A.Writes.Messages, B.Writes.Messages);
    ASSERT_EQ(A.Writes.Writes.size(), B.Writes.Writes.size());
    for (std::size_t i = 0; i < A.Writes.Writes.size(); ++i) {
        EXPECT_EQ(A.Writes.Writes[i].Text, B.Writes.Writes[i].Text);
        EXPECT_EQ(A.Writes.Writes[i].Direct, B.Writes.Writes[i].Direct);
        ASSERT_EQ(A.Writes.Writes[i].Values.size(), B.Writes.Writes[i].Values.size());
        for (std::size_t v = 0; v < A.Writes.Writes[i].Values.size(); ++v) {
            const QVariant& a = A.Writes.Writes[i].Values[v];
            const QVariant& b = B.Writes.Writes[i].Values[v];
            EXPECT_EQ(a.isNull(), b.isNull()) << i << "/" << v;
            EXPECT_EQ(a.toString(), b.toString()) << i << "/" << v;
        }
    }
    ASSERT_EQ(A.Writes.Rows.LocalIP.Rows(), B.Writes.Rows.LocalIP.Rows());
    ASSERT_EQ(A.Writes.Rows.Versions.Size(), B.Writes.Rows.Versions.Size());
    for (int i = 0; i < A.Writes.Rows.Versions.Size(); ++i) {
        const auto& a = A.Writes.Rows.Versions.Rows()[static_cast<std::size_t>(i)];
        const auto& b = B.Writes.Rows.Versions.Rows()[static_cast<std::size_t>(i)];
        EXPECT_EQ(std::tie(a.first, a.second.HW, a.second.SW, a.second.Serial),
                  std::tie(b.first, b.second.HW, b.second.SW, b.second.Serial));
    }
    ASSERT_EQ(A.Writes.Rows.Logs.Size(), B.Writes.Rows.Logs.Size());
    for (int i = 0; i < A.Writes.Rows.Logs.Size(); ++i) {
        const auto& a = A.Writes.Rows.Logs.Rows()[static_cast<std::size_t>(i)];
        const auto& b = B.Writes.Rows.Logs.Rows()[static_cast<std::size_t>(i)];
        EXPECT_EQ(a.first, b.first);
        ASSERT_EQ(a.second.Alerts.size(), b.second.Alerts.size());
        for (std::size_t n = 0; n < a.second.Alerts.size(); ++n) {
            const TAlertRow& x = a.second.Alerts[n];
            const TAlertRow& y = b.second.Alerts[n];
            EXPECT_EQ(std::tie(x.Ticket, x.LogDate, x.LogTime, x.DeviceID, x.LogType, x.LogCode, x.LogCode2, x.LogCode3,
                               x.UpdateTime, x.Msg),
                      std::tie(y.Ticket, y.LogDate, y.LogTime, y.DeviceID, y.LogType, y.LogCode, y.LogCode2, y.LogCode3,
                               y.UpdateTime, y.Msg));
        }
        ASSERT_EQ(a.second.TrafficHours.size(), b.second.TrafficHours.size());
        for (std::size_t n = 0; n < a.second.TrafficHours.size(); ++n) {
            const TTrafficHourRow& x = a.second.TrafficHours[n];
            const TTrafficHourRow& y = b.second.TrafficHours[n];
            EXPECT_EQ(std::tie(x.Table, x.DeviceID, x.Hour, x.Traffic),
                      std::tie(y.Table, y.DeviceID, y.Hour, y.Traffic));
        }
    }
}

// The content of an encoded spool (without its digest) changed by Change, then signed again: a file that is whole
// but holds what a writer of this version never writes.
QByteArray Resigned(const QByteArray& Whole, const std::function<void(QByteArray&)>& Change) {
    QByteArray body = Whole.left(Whole.size() - 32);
    Change(body);
    return body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

TEST(StopSpoolTest, EveryKindComesBackAsItWasWritten) {
    const TStopSpool full = Full();
    QString error;
    const std::optional<TStopSpool> back = DecodeStopSpool(EncodeStopSpool(full), &error);
    ASSERT_TRUE(back) << error.toStdString();
    ExpectSame(full, *back);
    EXPECT_EQ(back->Counts(), QStringLiteral("3 agent events, 1 SNMP event, 1 host report, 2 open detections, 1 new "
                                             "host, 2 operators' log rows, 2 writes of handled events, 3 gathered "
                                             "device rows"));

    const std::optional<TStopSpool> empty = DecodeStopSpool(EncodeStopSpool(TStopSpool{}), &error);
    ASSERT_TRUE(empty) << error.toStdString();
    EXPECT_TRUE(empty->Empty());
    EXPECT_EQ(empty->Counts(), QStringLiteral("nothing"));
}

TEST(StopSpoolTest, BytesThatAreNoWholeFileOfThisVersionAreRefused) {
    const QByteArray whole = EncodeStopSpool(Full());
    // The count of the first queue's events: after the magic, the version and the engine's name (UTF-16).
    const qsizetype firstCount = 8 + 4 + 4 + 2 * QStringLiteral("postgres").size();
    struct Case {
        const char* Name;
        QByteArray Bytes;
        const char* Reason;
    };
    const std::vector<Case> cases{
        {"empty", QByteArray(), "not a file"},
        {"foreign", QByteArray("PK\x03\x04 a zip file, not ours, long enough to hold a digest.........."),
         "not a file"},
        {"cut in the header", whole.left(10), "not a file"},
        {"cut before the digest's end", whole.left(whole.size() - 1), "not whole"},
        {"cut in the middle", whole.left(whole.size() / 2), "not whole"},
        {"one byte changed",
         [&] {
             QByteArray b = whole;
             b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x20);
             return b;
         }(),
         "not whole"},
        {"another version", Resigned(whole, [](QByteArray& B) { B[11] = 2; }), "version 2"},
        {"bytes after the content", Resigned(whole, [](QByteArray& B) { B.append('\0'); }), "after the content"},
        {"a count past the file", Resigned(whole, [&](QByteArray& B) { B[firstCount] = '\x7f'; }),
         "larger than the file"},
        {"a kept statement that reads",
         Resigned(whole,
                  [](QByteArray& B) {
                      const QByteArray from = QStringLiteral("UPDATE Device").toUtf8();
                      QByteArray utf16;
                      for (const char c : from) {
                          utf16.append('\0').append(c);
                      }
                      QByteArray to;
                      for (const char c : QByteArray("SELECT Device")) {
                          to.append('\0').append(c);
                      }
                      B.replace(utf16, to);
                  }),
         "no single insert"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(DecodeStopSpool(c.Bytes, &error)) << c.Name;
        EXPECT_TRUE(error.contains(QLatin1String(c.Reason))) << c.Name << ": " << error.toStdString();
    }
    // Every cut of a whole file is refused, none crashes.
    for (qsizetype n = 0; n < whole.size(); n += 7) {
        QString error;
        EXPECT_FALSE(DecodeStopSpool(whole.left(n), &error)) << n;
    }
}

TEST(StopSpoolTest, TheFileIsPrivateAndARefusedOneIsMovedAsideNotDeleted) {
    test::TempHome home;
    const QString file = StopSpoolFileName(home.FilePath(QStringLiteral("Data")));
    QString error;
    QString aside;
    EXPECT_FALSE(ReadStopSpool(file, &error, &aside));
    EXPECT_TRUE(error.isEmpty()) << "no file is no error";

    ASSERT_TRUE(WriteStopSpool(file, Full(), &error)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::optional<TStopSpool> back = ReadStopSpool(file, &error, &aside);
    ASSERT_TRUE(back) << error.toStdString();
    ExpectSame(Full(), *back);
    EXPECT_TRUE(QFileInfo::exists(file)) << "reading leaves the file until all is handed back";

    // Cut short, as a stop that the disk ended would leave it: refused, and kept aside for a look.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(f.resize(bytes.size() / 3));
    f.close();
    error.clear();
    EXPECT_FALSE(ReadStopSpool(file, &error, &aside));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_TRUE(QFileInfo::exists(aside)) << aside.toStdString();
    EXPECT_EQ(QFileInfo(aside).size(), bytes.size() / 3);

    // A file others may read is not one the server wrote.
    ASSERT_TRUE(WriteStopSpool(file, Full(), &error));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    error.clear();
    EXPECT_FALSE(ReadStopSpool(file, &error, &aside));
    EXPECT_TRUE(error.contains(QLatin1String("other accounts"))) << error.toStdString();
}

TEST(StopSpoolTest, ASpoolerHandsOverKeptSlotsFirstAndTakesEventsBackWithTheirOwnTime) {
    test::HandClock clock{kKeptAt};
    TEventSpoolerSupport support;
    support.Clock = clock.Clock();
    auto spooler = TEventSpooler::CreateNew(QStringLiteral("EventSpooler"), TThreadPriority::tpNormal, {}, false, 1, 3,
                                            std::move(support));
    spooler->SetEnabled(false);
    ASSERT_TRUE(spooler->Add(11, 1001, nullptr, QByteArray("first")));
    ASSERT_TRUE(spooler->Add(31, 1001, nullptr, QByteArray("second")));
    // The drain kept the second slot of its batch (the database was away); a third event came meanwhile.
    ASSERT_EQ(spooler->TakeBatch(), 2);
    spooler->KeepFrom(1);
    spooler->EndBatch();
    clock.Advance(5);
    ASSERT_TRUE(spooler->Add(12, 1002, nullptr, QByteArray("third")));

    std::vector<TWaitingEvent> waiting = spooler->TakeWaiting();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].Payload, QByteArray("second"));
    EXPECT_EQ(waiting[0].EventCode, 31);
    EXPECT_EQ(waiting[1].Payload, QByteArray("third"));
    EXPECT_EQ(waiting[1].DeviceID, 1002);
    EXPECT_EQ(waiting[1].Extra, -1);
    EXPECT_EQ(spooler->KeptCount(), 0);
    EXPECT_EQ(spooler->TakeBatch(), 0) << "handed over whole";
    spooler->EndBatch();

    // Back with their own time, however late; a full spooler takes no more, and a payload longer than a slot none.
    clock.Advance(600);
    TWaitingEvent old = waiting[0];
    old.Time = ToDateValue(kKeptAt.addSecs(-3600));
    EXPECT_TRUE(spooler->PutBack(nullptr, old));
    EXPECT_TRUE(spooler->PutBack(nullptr, waiting[1]));
    EXPECT_FALSE(spooler->PutBack(nullptr, Event(1, 1, QByteArray(kEventPayloadSize + 1, 'x'))));
    EXPECT_TRUE(spooler->PutBack(nullptr, waiting[1]));
    EXPECT_FALSE(spooler->PutBack(nullptr, waiting[1]));
    ASSERT_EQ(spooler->TakeBatch(), 3);
    EXPECT_EQ(spooler->GetItem(0)->Time, old.Time);
    EXPECT_EQ(spooler->GetItem(0)->DeviceID, 1001);
    EXPECT_EQ(spooler->GetItem(1)->Time, waiting[1].Time);
    EXPECT_EQ(spooler->GetItem(1)->Extra, -1);
    EXPECT_EQ(spooler->GetItem(1)->Data(), QByteArrayView("third"));
    spooler->EndBatch();
}

TEST(StopSpoolTest, AnOpenDetectionComesBackWithEveryFigureOnceAndABrokenOneIsRefused) {
    test::TempHome home;
    TFilterSpooler filters;
    const TKeptDetection kept = KeptDetection(1001, 5);
    ASSERT_TRUE(filters.RestoreDetection(kept));
    EXPECT_FALSE(filters.RestoreDetection(kept)) << "held already";
    filters.Lock();
    const TMDS_Filter* f = filters.FindDetection(1001, 5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetDropSum(), kept.DropSum);
    EXPECT_EQ(f->GetLastSeen(), kept.LastSeen);
    EXPECT_EQ(f->GetCreated(), kept.Created);
    EXPECT_EQ(f->GetState(), fsReported);
    EXPECT_EQ(f->GetMinuteDropSum(), 77);
    EXPECT_EQ(f->GetMinuteIndex(), kept.MinuteIndex);
    EXPECT_EQ(f->MDSSTable(), QStringLiteral("MDSS_20250407"));
    EXPECT_EQ(f->LogData(), filters.LogData());
    filters.Unlock();
    const std::vector<TKeptDetection> again = filters.KeptDetections();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Area, kept.Area);
    EXPECT_EQ(again[0].MinuteIndex, kept.MinuteIndex);

    struct Case {
        const char* Name;
        std::function<void(TKeptDetection&)> Break;
    };
    const std::vector<Case> cases{
        {"short area", [](TKeptDetection& D) { D.Area.chop(1); }},
        {"no detection kind", [](TKeptDetection& D) { D.Area[0] = 12; }},
        {"unknown state", [](TKeptDetection& D) { D.State = 3; }},
        {"no day", [](TKeptDetection& D) { D.DetectDay = -800000; }},
        {"negative device", [](TKeptDetection& D) { D.DeviceID = -1; }},
    };
    for (const Case& c : cases) {
        TKeptDetection broken = KeptDetection(1002, 6);
        c.Break(broken);
        EXPECT_FALSE(filters.RestoreDetection(broken)) << c.Name;
    }
    EXPECT_EQ(filters.Count(), 1);
}

} // namespace
} // namespace kro
