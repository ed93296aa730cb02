// Homes moved with mv and copied with cp -a, as sites do, holding the KRO_SVC.INI of this release or the one an
// earlier release left (its default folders written as absolute paths into the folder the home then had, and the
// backup folder in the site table too): the real server opens the database of its own home, writes its own log and
// makes nothing at the old path. A folder the site set by hand stays as set.

#include "common/CU_IniFile.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace kro {
namespace {

// A line of every start of the server, with its port.
const QString kStartLine = QStringLiteral("TCP_Server Start");

// An operator of the site, written before the home goes anywhere: the site's own data.
const test::ServerOperator kSiteOperator{7, QStringLiteral("mover"), QStringLiteral("moved pw 7"), 1, {}};

// The default folders of a home and the texts that name them below it.
const struct {
    const char* Section;
    const char* Key;
    const char* Text;
} kDefaultFolders[] = {{"Init", "DB", "Data"},
                       {"Init", "Cfg", "CFG/"},
                       {"Init", "Log", "Log/"},
                       {"Init", "Report", "ReportData/"},
                       {"Backup", "Data", "Data_backup"},
                       {"Init", "TempDir", "Data/TempData"}};

// What an earlier release left in Home after its first start: its defaults written as absolute paths below Home
// into the INI, the backup folder into the site table, and the folders made.
void LeaveEarlierReleaseHome(test::ServerProcess& Server) {
    const QString home = Server.Home() + QLatin1Char('/');
    TIniFile ini(Server.FilePath(QStringLiteral("KRO_SVC.INI")));
    for (const auto& k : kDefaultFolders) {
        ASSERT_TRUE(ini.WriteString(QLatin1String(k.Section), QLatin1String(k.Key), home + QLatin1String(k.Text)));
        ASSERT_TRUE(QDir().mkpath(home + QLatin1String(k.Text)));
    }
    TKroDatabase db(Server.Database());
    TKroQuery q(db, QStringLiteral("the backup folder of an earlier release"));
    ASSERT_TRUE(q.Prepare(QStringLiteral("UPDATE SiteInfo SET Backup_path=:pPath")));
    q.Bind(QStringLiteral("pPath"), home + QStringLiteral("Data_backup"));
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
}

// Makes Server's home as the case has it: an earlier release's, or one this release started in and stopped.
void PrepareHome(test::ServerProcess& Server, bool EarlierRelease) {
    ASSERT_TRUE(Server.Ok()) << qPrintable(Server.Error());
    ASSERT_TRUE(Server.AddOperator(kSiteOperator)) << qPrintable(Server.Error());
    if (EarlierRelease) {
        LeaveEarlierReleaseHome(Server);
        return;
    }
    ASSERT_TRUE(Server.Start()) << qPrintable(Server.Error());
    ASSERT_TRUE(Server.Stop()) << qPrintable(Server.EndDescription());
}

QString SiteBackupFolder(const TDbSettings& Database) {
    TKroDatabase db(Database);
    TKroQuery q(db, QStringLiteral("read the site's backup folder"));
    return q.Exec(QStringLiteral("SELECT Backup_path FROM SiteInfo")) && q.Next() ? q.Value(0).toString()
                                                                                  : QStringLiteral("<none>");
}

// The server runs on the database of Server's home and holds the site's data there; its home's INI and site table
// name their default folders relative to the home.
void ExpectServedFromItsHome(test::ServerProcess& Server) {
    SCOPED_TRACE(Server.Home().toStdString());
    {
        TKroDatabase probe(Server.Database());
        QString error;
        EXPECT_FALSE(probe.LockForServer(&error));
        const QString database =
            Server.Engine() == "sqlite" ? Server.FilePath(QStringLiteral("Data/KRO.sqlite3")) : Server.Database().Name;
        EXPECT_TRUE(error.contains(QStringLiteral("another server is running on the database ") + database))
            << qPrintable(error);
        TKroQuery q(probe, QStringLiteral("read the site's operator"));
        ASSERT_TRUE(q.Exec(QStringLiteral("SELECT COUNT(*) FROM Manager WHERE User_ID='mover'")))
            << qPrintable(q.LastError());
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Value(0).toInt(), 1);
    }
    const TIniFile ini(Server.FilePath(QStringLiteral("KRO_SVC.INI")));
    for (const auto& k : kDefaultFolders) {
        EXPECT_EQ(ini.ReadString(QLatin1String(k.Section), QLatin1String(k.Key), QString()), QLatin1String(k.Text))
            << k.Key;
        EXPECT_TRUE(QFileInfo(Server.FilePath(QLatin1String(k.Text))).isDir()) << k.Text;
    }
    EXPECT_EQ(SiteBackupFolder(Server.Database()), QStringLiteral("Data_backup"));
}

using MoveCase = std::tuple<std::string, bool>; // engine, the home of an earlier release

class ServerMovedHome : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ServerMovedHome, AHomeMovedWithMvOpensItsOwnDatabaseAndWritesItsOwnLog) {
    const auto& [engine, earlier] = GetParam();
    const QTemporaryDir parent; // not a TempHome: that would take the process's log
    const QString before = parent.path() + QStringLiteral("/site a");
    const QString after = parent.path() + QStringLiteral("/moved/site b");
    test::ServerProcess server(engine, before);
    PrepareHome(server, earlier);
    if (HasFatalFailure()) {
        return;
    }
    const qsizetype starts = server.DayFiles().count(kStartLine);

    ASSERT_TRUE(server.MoveHome(after)) << qPrintable(server.Error());
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    EXPECT_FALSE(QFileInfo::exists(before)) << "the server made its old home again";
    ExpectServedFromItsHome(server);
    ASSERT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
    const QString log = server.DayFiles();
    EXPECT_EQ(log.count(kStartLine), starts + 1) << qPrintable(log);
    if (earlier) {
        EXPECT_TRUE(log.contains(QStringLiteral("is the default of the home %1, which this home was moved or copied "
                                                "from; the folder of this home, %2/Data, is used")
                                     .arg(before, after)))
            << qPrintable(log);
    }
    // And so it stays at the next start.
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    EXPECT_FALSE(QFileInfo::exists(before));
    ExpectServedFromItsHome(server);
    EXPECT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
    EXPECT_EQ(server.DayFiles().count(kStartLine), starts + 2);
}

INSTANTIATE_TEST_SUITE_P(Homes, ServerMovedHome,
                         ::testing::Combine(::testing::ValuesIn(test::DatabaseEngines()), ::testing::Bool()),
                         [](const auto& Info) {
                             return std::get<0>(Info.param) +
                                    (std::get<1>(Info.param) ? "_EarlierRelease" : "_ThisRelease");
                         });

// A copy of a home is a second site on the same host: its own port and blocks' suffix, and the SQLite database
// its home holds (on PostgreSQL a copy names the same database until the site gives it another).
class ServerCopiedHome : public ::testing::TestWithParam<bool> {};

TEST_P(ServerCopiedHome, AHomeCopiedToASecondSiteRunsBesideTheFirstOnItsOwnDatabase) {
    const bool earlier = GetParam();
    const QTemporaryDir parent;
    const QString firstHome = parent.path() + QStringLiteral("/site1");
    const QString copyHome = parent.path() + QStringLiteral("/site2");
    test::ServerProcess first("sqlite", firstHome);
    PrepareHome(first, earlier);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("--"), firstHome, copyHome}), 0);
    test::ServerProcess copy("sqlite", copyHome);
    copy.KeepHomeIni();
    ASSERT_TRUE(copy.Ok()) << qPrintable(copy.Error());
    // A start's line names its port, which the copy has of its own.
    const auto starts = [](const test::ServerProcess& Log, const test::ServerProcess& Of) {
        return Log.DayFiles().count(QRegularExpression(kStartLine + QStringLiteral(" / %1\\b").arg(Of.MgmtPort())));
    };
    const qsizetype firstStarts = starts(first, first);

    ASSERT_TRUE(first.Start()) << qPrintable(first.Error());
    ASSERT_TRUE(copy.Start()) << qPrintable(copy.Error());
    ExpectServedFromItsHome(first);
    ExpectServedFromItsHome(copy);
    ASSERT_TRUE(first.Stop()) << qPrintable(first.EndDescription());
    ASSERT_TRUE(copy.Stop()) << qPrintable(copy.EndDescription());
    // Each start in its own home's log.
    EXPECT_EQ(starts(copy, copy), 1) << qPrintable(copy.DayFiles());
    EXPECT_EQ(starts(first, first), firstStarts + 1) << qPrintable(first.DayFiles());
    EXPECT_EQ(starts(first, copy), 0) << qPrintable(first.DayFiles());

    // The copy alone, after the first stopped, still on its own.
    ASSERT_TRUE(copy.Start()) << qPrintable(copy.Error());
    ExpectServedFromItsHome(copy);
    EXPECT_TRUE(copy.Stop()) << qPrintable(copy.EndDescription());
    EXPECT_EQ(starts(copy, copy), 2) << qPrintable(copy.DayFiles());
    EXPECT_EQ(starts(first, copy), 0);
}

INSTANTIATE_TEST_SUITE_P(Homes, ServerCopiedHome, ::testing::Bool(),
                         [](const auto& Info) { return std::string(Info.param ? "EarlierRelease" : "ThisRelease"); });

// A folder the site set outside the home stays as set when the home moves; the others follow the home.
TEST(ServerMovedHomeFolders, AFolderTheSiteSetStaysWhereItWas) {
    const QTemporaryDir parent;
    const QString before = parent.path() + QStringLiteral("/site a");
    const QString after = parent.path() + QStringLiteral("/site b");
    const QString reports = parent.path() + QStringLiteral("/shared reports/ReportData");
    test::ServerProcess server("sqlite", before);
    PrepareHome(server, true);
    if (HasFatalFailure()) {
        return;
    }
    // The earlier release's INI, with the report folder the site set.
    TIniFile ini(server.FilePath(QStringLiteral("KRO_SVC.INI")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Init"), QStringLiteral("Report"), reports + QLatin1Char('/')));
    ASSERT_TRUE(server.MoveHome(after)) << qPrintable(server.Error());
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    const TIniFile moved(server.FilePath(QStringLiteral("KRO_SVC.INI")));
    EXPECT_EQ(moved.ReadString(QStringLiteral("Init"), QStringLiteral("Report"), QString()),
              reports + QLatin1Char('/'));
    EXPECT_EQ(moved.ReadString(QStringLiteral("Init"), QStringLiteral("DB"), QString()), QStringLiteral("Data"));
    EXPECT_TRUE(QFileInfo(reports).isDir());
    EXPECT_FALSE(QFileInfo::exists(before));
    EXPECT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
}

} // namespace
} // namespace kro
