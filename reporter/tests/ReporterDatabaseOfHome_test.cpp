// The report generator run by hand on the home of a real server opens the database that the home's KRO_SVC.INI
// names ([Init] DB), as the server does: a relative folder of its own, and a folder the site changed and the server
// was restarted on.
#include "reporter/U_KROReporter.h"
#include "reporter/tests/ReportRunSupport.h"

#include "common/CU_IniFile.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ChildProcess.h"
#include "testing/ServerProcess.h"
#include "testing/TwoServers.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kro::test {
namespace {

using reporter::ExitNoSchedule;
using reporter::ExitUnknownTarget;

constexpr int kHomeRunMs = 120000;

// The server's SQLite database in the folder Folder of its home.
TDbSettings DatabaseIn(const ServerProcess& Server, const QString& Folder) {
    TDbSettings s;
    s.Engine = TDbEngine::SQLite;
    s.FileName = QDir(Server.FilePath(Folder)).filePath(QStringLiteral("KRO.sqlite3"));
    return s;
}

// Schedule 41 of a report for a target no device tree holds: a run that reads it ends "unknown target".
void AddSchedule(const TDbSettings& Database) {
    OptionBlock options;
    options.NodeID = 987654;
    TKroDatabase db(Database);
    TKroQuery q(db);
    ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, DayOfWeek, "
                                         "RunTime, Data, Manager01, Manager02) VALUES (41, 2, 'Folder', 4, 0, 0, "
                                         ":pData, -1, -1)")));
    q.Bind(QStringLiteral("pData"), options.Bytes());
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
}

ChildProcess::Captured RunReporterOnHome(const ServerProcess& Server) {
    const ChildProcess::Captured r = ChildProcess::RunCaptured(
        QStringLiteral(KRO_REPORTER_PATH), {QStringLiteral("--home"), Server.Home(), QStringLiteral("41")},
        TwoServers::HandRunOptions(Server.BlockSuffix()), kHomeRunMs);
    EXPECT_TRUE(r.Ended);
    return r;
}

TEST(ReporterDatabaseOfHome, ARelativeDatabaseFolderIsTheOneBelowTheHome) {
    ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << qPrintable(server.Error());
    server.AddIni("[Init]\nDB=rel db\n");
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    AddSchedule(DatabaseIn(server, QStringLiteral("rel db")));

    const ChildProcess::Captured r = RunReporterOnHome(server);
    EXPECT_EQ(r.ExitCode, ExitUnknownTarget) << qPrintable(r.Errors);
    EXPECT_FALSE(QFileInfo::exists(server.FilePath(QStringLiteral("Data/KRO.sqlite3"))));
    EXPECT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
}

TEST(ReporterDatabaseOfHome, AChangedDatabaseFolderIsTheOneTheServerWasRestartedOn) {
    ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << qPrintable(server.Error());
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    AddSchedule(server.Database());
    const ChildProcess::Captured before = RunReporterOnHome(server);
    EXPECT_EQ(before.ExitCode, ExitUnknownTarget) << qPrintable(before.Errors);

    // The site names another folder: the server makes a new database there, which holds no schedule 41.
    ASSERT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
    TIniFile ini(server.FilePath(QStringLiteral("KRO_SVC.INI")));
    ASSERT_TRUE(
        ini.WriteString(QStringLiteral("Init"), QStringLiteral("DB"), server.FilePath(QStringLiteral("Data2"))));
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("Init"), QStringLiteral("TempDir")));
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    ASSERT_TRUE(QFileInfo(server.FilePath(QStringLiteral("Data2/KRO.sqlite3"))).isFile());

    const ChildProcess::Captured after = RunReporterOnHome(server);
    EXPECT_EQ(after.ExitCode, ExitNoSchedule) << qPrintable(after.Errors);
    EXPECT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
}

} // namespace
} // namespace kro::test
