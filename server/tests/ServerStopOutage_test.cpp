// The real KRO_Server stopped with SIGTERM while its database takes no writes (PostgreSQL: out of reach, no session
// to be had; SQLite: triggers refuse the rows as a full disk would): a detection stored before, one that started in
// the outage, their drops per minute, new hosts and an operator's login and logout all wait when it stops. They are
// kept in the home's Data folder and stored, each with its own time, once the database and the server are back; the
// detection that was open stays open; a stop with nothing waiting leaves no file, and what was handed back is not
// handed back again. A file that cannot be written is told by kind in the log; a file that is not whole is kept
// aside and the server starts.

#include "server/U_StopSpool.h"

#include "common/CU_DateUtils.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "server/tests/OutageTestSupport.h"
#include "testing/DetectionMessages.h"
#include "testing/HostReports.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace kro {
namespace {
namespace stopoutage {

// A loaded machine's bound for a step of the server.
constexpr int kStepMs = 60000;
constexpr int kNewHosts = 5;
constexpr std::int32_t kSeqBefore = 810;
constexpr std::int32_t kSeqDuring = 811;
const test::ServerOperator kAnnOp{1, QStringLiteral("ann"), QStringLiteral("ann pw 1"), 1, {}};
// The tables whose rows the SQLite outage refuses: open detections, hosts and this year's operators' log.
QStringList RefusedTables() {
    return {QStringLiteral("MDS_Tmp"), QStringLiteral("IPM_DATA"),
            TableNames::Dated(QStringLiteral("UserLog_"), QDate::currentDate())};
}

class ServerStopOutageTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres") {
            const auto pg = test::PostgresFromEnv();
            if (!pg) {
                if (test::PostgresRequired()) {
                    FAIL() << "no PostgreSQL fixture";
                }
                GTEST_SKIP() << "no PostgreSQL fixture";
            }
            FPg = *pg;
        }
        Server = std::make_unique<test::ServerProcess>(GetParam());
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
        ASSERT_TRUE(Server->AddOperator(kAnnOp)) << Server->Error().toStdString();
    }

    void TearDown() override {
        if (FRefusing) {
            Takes(true);
        }
    }

    bool Postgres() const { return GetParam() == "postgres"; }
    QString KeptFile() const { return StopSpoolFileName(Server->FilePath(QStringLiteral("Data"))); }

    // The database stops (false) or starts again (true) taking the server's writes.
    bool Takes(bool Writes) {
        QString error;
        bool ok = true;
        if (Postgres()) {
            ok = test::SetPgDatabaseReachable(FPg, Server->Database().Name, Writes, &error);
        } else {
            TKroDatabase db(Server->Database());
            for (const QString& table : RefusedTables()) {
                TKroQuery q(db);
                const QString trigger = QStringLiteral("refuse_") + table;
                ok = ok && (Writes ? q.Exec(QStringLiteral("DROP TRIGGER ") + trigger)
                                   : q.Exec(QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON [TableName] BEGIN "
                                                           "SELECT RAISE(ABORT, 'database or disk is full'); END")
                                                .arg(trigger),
                                            table));
                if (!ok) {
                    error = q.LastError();
                }
            }
        }
        EXPECT_TRUE(ok) << error.toStdString();
        FRefusing = ok ? !Writes : FRefusing;
        return ok;
    }

    qint64 Number(const QString& Sql) { return test::NumberOf(Server->Database(), Sql); }
    qint64 HostRows(int From, int To) {
        const qint64 base = (qint64(10) << 24) | (qint64(9) << 16) | (qint64(7) << 8);
        return Number(QStringLiteral("SELECT COUNT(*) FROM IPM_DATA WHERE IP_No BETWEEN %1 AND %2")
                          .arg(base + From)
                          .arg(base + To));
    }
    qint64 OpenDetections(std::int32_t Seq) { return test::OpenDetections(Server->Database(), Seq); }
    qint64 OpenDrops(std::int32_t Seq) { return test::OpenDrops(Server->Database(), Seq); }
    // Packed seconds of the detection's making, as its open row holds them.
    qint64 OpenCreated(std::int32_t Seq) {
        return Number(QStringLiteral("SELECT SvTime1 FROM MDS_Tmp WHERE SeqNo = %1").arg(Seq));
    }
    qint64 EndedDetections(std::int32_t Seq) {
        return Number(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE SeqNo = %2")
                          .arg(TableNames::Dated(QStringLiteral("MDS_"), QDate::currentDate()))
                          .arg(Seq));
    }
    qint64 MinuteRows(std::int32_t Seq) { return test::MinuteRows(Server->Database(), Seq); }
    qint64 MinuteDrops(std::int32_t Seq) { return test::MinuteDrops(Server->Database(), Seq); }
    // The latest packed second of the detection's minute rows.
    qint64 LastMinute(std::int32_t Seq) {
        return Number(QStringLiteral("SELECT MAX(SvTime) FROM %1 WHERE SeqNo = %2")
                          .arg(TableNames::Dated(QStringLiteral("MDSS_"), QDate::currentDate()))
                          .arg(Seq));
    }
    // The operator's login and logout rows and the latest time of them (seconds since midnight).
    qint64 UserLogRows() {
        return Number(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE TRIM(User_ID) = 'ann'")
                          .arg(TableNames::Dated(QStringLiteral("UserLog_"), QDate::currentDate())));
    }
    qint64 LastUserLogTime() {
        return Number(QStringLiteral("SELECT MAX(LogTime) FROM %1 WHERE TRIM(User_ID) = 'ann'")
                          .arg(TableNames::Dated(QStringLiteral("UserLog_"), QDate::currentDate())));
    }
    int LogCount(const QString& Text) const {
        return static_cast<int>(test::LogEntryTimes(Server->DailyLog(), Text).size());
    }

    static std::vector<QByteArray> Hosts(int From, int To) {
        std::vector<QByteArray> entries;
        for (int n = From; n <= To; ++n) {
            test::HostReport h;
            h.Mac = {0x00, 0x50, 0x56, 0x07, 0x07, static_cast<std::uint8_t>(n)};
            h.IP = {10, 9, 7, static_cast<std::uint8_t>(n)};
            h.Port = static_cast<std::uint8_t>(1 + n % 8);
            entries.push_back(h.Entry());
        }
        return entries;
    }
    static std::int32_t Now32() { return static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch()); }
    static qint64 PackedNow() { return DateTimeToPackedTime(ToDateValue(QDateTime::currentDateTime())); }
    static qint64 SecondOfDay() { return QTime::currentTime().msecsSinceStartOfDay() / 1000; }
    static QByteArray DetectionStart(std::int32_t Seq, std::int32_t Time) {
        return test::Message(11, test::Detection(Seq, Time), {});
    }

    // The operator logs in and out while the database takes no writes: both rows wait in the server.
    bool LogInAndOut() {
        test::TTestConsole console;
        const bool ok =
            console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server->MgmtPort()), kStepMs) &&
            console.SessionConnect(kStepMs) && console.Login(kAnnOp.Key, kAnnOp.UserID, kAnnOp.Password, kStepMs);
        EXPECT_TRUE(ok) << console.LastError().toStdString();
        return ok && console.Request(TMgmtPacket::Standard(cmdLogout, 0, 0, 0), kStepMs, cmdLogout) &&
               console.WaitClosed(kStepMs);
    }

    test::PgServer FPg;
    std::unique_ptr<test::ServerProcess> Server;
    bool FRefusing = false;
};

TEST_P(ServerStopOutageTest, WhatWaitedAtAStopIsStoredAfterTheNextStartOnce) {
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    auto agent = Server->ConnectAgent(1, QStringLiteral("stop-sw"));
    ASSERT_NE(agent, nullptr);
    const std::int32_t timeBefore = Now32();
    ASSERT_TRUE(agent->SendMessages({DetectionStart(kSeqBefore, timeBefore)}) && agent->Echo());
    ASSERT_TRUE(test::WaitUntil([&] { return OpenDetections(kSeqBefore) == 1; }, kStepMs))
        << Server->DailyLog().toStdString();

    ASSERT_TRUE(Takes(false));
    const qint64 outageFrom = PackedNow();
    const qint64 userLogFrom = SecondOfDay();
    const std::int32_t timeDuring = Now32();
    const auto drops = [&](std::uint32_t Count) {
        return agent->SendMessages({test::MinSumEntry(kSeqBefore, timeBefore, Count)}) &&
               agent->SendMessages({test::MinSumEntry(kSeqDuring, timeDuring, Count)}) && agent->Echo();
    };
    ASSERT_TRUE(agent->SendMessages(Hosts(1, kNewHosts)));
    ASSERT_TRUE(agent->SendMessages({DetectionStart(kSeqDuring, timeDuring)}));
    ASSERT_TRUE(drops(3));
    ASSERT_TRUE(LogInAndOut());
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return LogCount(QStringLiteral("new hosts wait (one per host slot)")) >= 1 &&
                   LogCount(QStringLiteral("writes wait for the next drain")) >= 1;
        },
        kStepMs))
        << Server->DailyLog().toStdString();
    // Drops in a later minute: each detection gets a minute row of its own when they are handled.
    const qint64 minute = PackedNow() / 60;
    ASSERT_TRUE(test::WaitUntil([&] { return PackedNow() / 60 > minute; }, 2 * kStepMs));
    ASSERT_TRUE(drops(5));
    const qint64 lastDrops = PackedNow();

    // The switch is still connected when the server stops, as at a site.
    ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    const QFileInfo kept(KeptFile());
    ASSERT_TRUE(kept.isFile()) << Server->DailyLog().toStdString();
    EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(LogCount(QStringLiteral("kept in ")), 1) << Server->DailyLog().toStdString();
    for (const char* kind : {"agent events", "new hosts", "open detection", "operators' log rows"}) {
        EXPECT_TRUE(Server->DailyLog().contains(QLatin1String(kind))) << kind << Server->DailyLog().toStdString();
    }

    ASSERT_TRUE(Takes(true));
    const qint64 restart = PackedNow();
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return HostRows(1, kNewHosts) == kNewHosts && OpenDrops(kSeqBefore) == 3 + 5 &&
                   OpenDrops(kSeqDuring) == 3 + 5 && MinuteDrops(kSeqBefore) == 3 + 5 &&
                   MinuteDrops(kSeqDuring) == 3 + 5 && UserLogRows() == 2 && !QFile::exists(KeptFile());
        },
        kStepMs))
        << Server->DailyLog().toStdString();
    // The open detection stayed open; the one of the outage is dated by its start's arrival, its minutes and the
    // operator's rows by theirs.
    EXPECT_EQ(OpenDetections(kSeqBefore), 1);
    EXPECT_EQ(OpenDetections(kSeqDuring), 1);
    EXPECT_EQ(EndedDetections(kSeqBefore), 0);
    EXPECT_GE(OpenCreated(kSeqDuring), outageFrom - 1);
    EXPECT_LT(OpenCreated(kSeqDuring), restart);
    EXPECT_GE(MinuteRows(kSeqDuring), 1);
    EXPECT_GE(MinuteRows(kSeqBefore), 1);
    EXPECT_LE(LastMinute(kSeqDuring), lastDrops + 1);
    EXPECT_LE(LastMinute(kSeqBefore), lastDrops + 1);
    EXPECT_GE(LastUserLogTime(), userLogFrom - 1);
    EXPECT_LT(LastUserLogTime(), userLogFrom + (restart - outageFrom));
    EXPECT_EQ(LogCount(QStringLiteral("handed back from")), 1) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(QStringLiteral("Not Found")), 0) << Server->DailyLog().toStdString();

    // Stopped right after: nothing waits, so no file; the next start closes the open detections into the day's
    // table and hands nothing back a second time.
    ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    EXPECT_FALSE(QFileInfo::exists(KeptFile()));
    EXPECT_EQ(LogCount(QStringLiteral("kept in ")), 1) << Server->DailyLog().toStdString();
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    EXPECT_EQ(EndedDetections(kSeqBefore), 1);
    EXPECT_EQ(EndedDetections(kSeqDuring), 1);
    EXPECT_EQ(MinuteDrops(kSeqBefore), 3 + 5);
    EXPECT_EQ(MinuteDrops(kSeqDuring), 3 + 5);
    EXPECT_EQ(UserLogRows(), 2);
    EXPECT_EQ(LogCount(QStringLiteral("handed back from")), 1) << Server->DailyLog().toStdString();
    EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    EXPECT_FALSE(QFileInfo::exists(KeptFile()));
}

TEST_P(ServerStopOutageTest, WhatCannotBeKeptIsCountedByKind) {
    ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    auto agent = Server->ConnectAgent(1, QStringLiteral("full-sw"));
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(Takes(false));
    ASSERT_TRUE(agent->SendMessages(Hosts(1, 2)) && agent->SendMessages({DetectionStart(kSeqDuring, Now32())}) &&
                agent->Echo());
    ASSERT_TRUE(
        test::WaitUntil([&] { return LogCount(QStringLiteral("writes wait for the next drain")) >= 1; }, kStepMs))
        << Server->DailyLog().toStdString();
    // A folder where the file goes: it cannot be written, as on a full disk.
    ASSERT_TRUE(QDir().mkpath(KeptFile()));
    ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    const QString log = Server->DailyLog();
    static const QRegularExpression lost(QStringLiteral("lost at the stop: ([^\\n]*)"));
    const QString counts = lost.match(log).captured(1);
    static const QRegularExpression events(QStringLiteral("^\\d+ agent events?, 2 new hosts \\("));
    EXPECT_TRUE(events.match(counts).hasMatch()) << log.toStdString();
    EXPECT_TRUE(QFileInfo(KeptFile()).isDir());
}

TEST_P(ServerStopOutageTest, AFileThatIsNotWholeIsKeptAsideAndTheServerStarts) {
    TStopSpool spool;
    spool.Engine = QString::fromStdString(GetParam());
    spool.Events[0].push_back({1001, 0, 11, ToDateValue(QDateTime::currentDateTime()), DetectionStart(1, Now32())});
    const QByteArray whole = EncodeStopSpool(spool);
    for (const QByteArray& bytes : {whole.left(whole.size() - 1), QByteArray("not a spool at all")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(KeptFile()).path()));
        QFile f(KeptFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
        EXPECT_FALSE(QFileInfo::exists(KeptFile()));
        EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
    }
    const QStringList aside =
        QDir(QFileInfo(KeptFile()).path()).entryList({QFileInfo(KeptFile()).fileName() + QStringLiteral(".refused-*")});
    EXPECT_EQ(aside.size(), 2) << Server->DailyLog().toStdString();
    EXPECT_EQ(LogCount(QStringLiteral("are refused and not stored")), 2) << Server->DailyLog().toStdString();
    EXPECT_EQ(OpenDetections(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerStopOutageTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& Info) { return Info.param; });

} // namespace stopoutage
} // namespace
} // namespace kro
