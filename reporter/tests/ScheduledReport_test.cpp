// The server's schedule runs the real report generator from the folder of the server's own program file, as an
// installation (and the release build's bin folder) lays them out, on the server's home folder and its blocks.
#include "reporter/tests/ReportRunSupport.h"

#include "common/db/KroQuery.h"
#include "testing/ServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

namespace kro::test {
namespace {

constexpr int kRunMs = 120000;

// The program under Name in Folder: a hard link (the build tree is one file system), else a copy.
bool PlaceProgram(const QString& Program, const QString& Folder, const QString& Name) {
    const QString target = QDir(Folder).filePath(Name);
    if (::link(QFile::encodeName(Program).constData(), QFile::encodeName(target).constData()) == 0) {
        return true;
    }
    return QFile::copy(Program, target) && QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
}

// The text of the daily logs of one program in the home's Log folder.
QString ProgramLog(const ServerProcess& Server, const QString& Program) {
    QString text;
    QDirIterator it(Server.FilePath(QStringLiteral("Log")), {Program + QStringLiteral("-*.Log")}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

TEST(ScheduledReport, AReportDueNowRunsTheReporterBesideTheServer) {
    QTemporaryDir layout(QString::fromLocal8Bit(qgetenv("KRO_TEST_BINARY_DIR")) + QStringLiteral("/layout-XXXXXX"));
    ASSERT_TRUE(layout.isValid());
    ASSERT_TRUE(PlaceProgram(ServerProcess::BuiltProgram(), layout.path(), QStringLiteral("KRO_Server")));
    ASSERT_TRUE(PlaceProgram(QStringLiteral(KRO_REPORTER_PATH), layout.path(), QStringLiteral("KRO_Reporter")));

    ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << qPrintable(server.Error());
    server.SetProgram(QDir(layout.path()).filePath(QStringLiteral("KRO_Server")));
    // The debug entries carry the command line of each scheduled run.
    server.AddIni("[Init]\nDebug=1\n");
    ASSERT_TRUE(server.PrepareTables()) << qPrintable(server.Error());
    {
        // A daily report task due 40 s from now in local time, as the server plans (time enough for a loaded
        // machine to start the server), for a target the device tree does not hold: the report generator gets as
        // far as its schedule row and says so in its own log. A "manually" task never runs by itself at a start.
        const int runTime = (QTime::currentTime().msecsSinceStartOfDay() / 1000 + 40) % (24 * 3600);
        OptionBlock options;
        options.NodeID = 987654;
        TKroDatabase db(server.Database());
        TKroQuery q(db);
        ASSERT_TRUE(q.Prepare(QStringLiteral(
            "INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, DayOfWeek, RunTime, Data, Manager01, "
            "Manager02) VALUES (41, 2, 'Layout', 0, 0, :pRunTime, :pData, -1, -1)")));
        q.Bind(QStringLiteral("pRunTime"), runTime);
        q.Bind(QStringLiteral("pData"), options.Bytes());
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
    while (!ProgramLog(server, QStringLiteral("KRO_Reporter")).contains(QLatin1String("Unknown Target Device")) &&
           std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(200);
    }
    const QString reporterLog = ProgramLog(server, QStringLiteral("KRO_Reporter"));
    EXPECT_TRUE(reporterLog.contains(QLatin1String("Unknown Target Device")))
        << qPrintable(reporterLog) << qPrintable(server.DailyLog());
    // Started from the layout, never looked for in the home.
    const QString serverLog = server.DailyLog();
    EXPECT_TRUE(serverLog.contains(QStringLiteral("[%1 -- 41 ").arg(QDir(layout.path()).filePath("KRO_Reporter"))))
        << qPrintable(serverLog);
    EXPECT_FALSE(serverLog.contains(QLatin1String("File Not Found"))) << qPrintable(serverLog);
    EXPECT_TRUE(server.Stop());
}

} // namespace
} // namespace kro::test
