#include "common/CU_IniFile.h"
#include "common/CU_Trace.h"
#include "common/U_ExceptionLog.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kro {
namespace {

class DailyLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
        SetTraceEnabled(true);
    }
    void TearDown() override { SetExceptionLogClock({}); }

    void FixClock(const QDateTime& At) {
        SetExceptionLogClock([At] { return At; });
    }
    QString LogFile(const QString& Date) const {
        return QDir(ExceptionLogFolder()).filePath(QStringLiteral("KRO_TEST-") + Date + QStringLiteral(".Log"));
    }

    test::TempHome FHome;
};

TEST_F(DailyLogTest, FileNameSectionsKeysAndValues) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(13, 5, 7, 89)));
    EXPECT_EQ(ExceptionLogFileName(), LogFile(QStringLiteral("20260304")));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("KRO_Server.DeleteByID"), QStringLiteral("bad\r\nthing")));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("second"))); // same millisecond
    ASSERT_TRUE(WriteExceptionLog(LogDeviceConnect, QStringLiteral("dev"), QString()));
    ASSERT_TRUE(WriteExceptionLogText(QStringLiteral("StartSrvice x"), QStringLiteral("t"), QStringLiteral("d")));
    ASSERT_TRUE(WriteExceptionLog(200, QStringLiteral("out of table")));

    TIniFile ini(LogFile(QStringLiteral("20260304")));
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Error", "====== DeviceConnect ===========", "StartSrvice x", "Unknown"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Error"), QStringLiteral("13:05:07:089-0"), QString()),
              QStringLiteral("KRO_Server.DeleteByID / bad  thing"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Error"), QStringLiteral("13:05:07:089-1"), QString()),
              QStringLiteral("second"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("StartSrvice x"), QStringLiteral("13:05:07:089-0"), QString()),
              QStringLiteral("t / d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Unknown"), QStringLiteral("13:05:07:089-0"), QString()),
              QStringLiteral("out of table"));
}

TEST_F(DailyLogTest, ThirdEntryInOneMillisecondKeepsTheOthers) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(1, 2, 3, 4)));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("e%1").arg(i)));
    }
    TIniFile ini(LogFile(QStringLiteral("20260304")));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Event")),
              (QStringList{"01:02:03:004-0=e0", "01:02:03:004-1=e1", "01:02:03:004-2=e2", "01:02:03:004-3=e3"}));
}

TEST_F(DailyLogTest, EntriesGoIntoTheirSectionAndLinesStayWhole) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(1, 0, 0, 0)));
    WriteExceptionLog(LogLog, QStringLiteral("a"));
    WriteExceptionLog(LogError, QStringLiteral("b"));
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(1, 0, 0, 1)));
    WriteExceptionLog(LogLog, QStringLiteral("c")); // into the first section, before [Error]
    QFile f(LogFile(QStringLiteral("20260304")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Log]\n01:00:00:000-0= a\n01:00:00:001-0= c\n[Error]\n01:00:00:000-0= b\n"));
}

TEST_F(DailyLogTest, MidnightOpensTheNewDaysFile) {
    FixClock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)));
    WriteExceptionLog(LogLog, QStringLiteral("old"));
    FixClock(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 0)));
    WriteExceptionLog(LogLog, QStringLiteral("new"));
    EXPECT_EQ(TIniFile(LogFile(QStringLiteral("20261231"))).ReadSectionValues(QStringLiteral("Log")),
              QStringList{"23:59:59:999-0=old"});
    EXPECT_EQ(TIniFile(LogFile(QStringLiteral("20270101"))).ReadSectionValues(QStringLiteral("Log")),
              QStringList{"00:00:00:000-0=new"});
}

TEST_F(DailyLogTest, TraceAndAssertions) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(9, 0, 0, 0)));
    SetTraceHost(QStringLiteral("KRO Svc"));
    DebugTrace(QStringLiteral("Server Start"));
    SetTraceEnabled(false);
    DebugTrace(QStringLiteral("not written"));
    SetTraceEnabled(true);
    KRO_ASSERT(1 + 1 == 3, QStringLiteral("arithmetic"));

    TIniFile ini(LogFile(QStringLiteral("20260304")));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Debug")), QStringList{"09:00:00:000-0=/ Server Start"});
    const QStringList sections = ini.ReadSections();
    ASSERT_EQ(sections.size(), 2);
    // Named relative to the source tree, whatever folder the build ran in.
    EXPECT_EQ(sections[1], QStringLiteral("common/tests/U_ExceptionLog_test.cpp"));
    const QString entry = ini.ReadString(sections[1], QStringLiteral("09:00:00:000-0"), QString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[Line No : \\d+ / [0-9A-F]{8}\\] / arithmetic$"))
                    .match(entry)
                    .hasMatch())
        << qPrintable(entry);
}

TEST_F(DailyLogTest, ThreadsAndProcessesLoseNoEntry) {
    constexpr int kThreads = 4;
    constexpr int kPerWriter = 150;
    const QString file = ExceptionLogFileName();
    auto writeMany = [](const QString& Tag) {
        for (int i = 0; i < kPerWriter; ++i) {
            WriteExceptionLog(LogEvent, Tag + QString::number(i));
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeMany(QStringLiteral("child-"));
        ::_exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { writeMany(QStringLiteral("t%1-").arg(t)); });
    }
    for (auto& th : threads) {
        th.join();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    // Entries around midnight could land in two files; count every file of the folder.
    QStringList values;
    for (const QString& name : QDir(ExceptionLogFolder()).entryList({QStringLiteral("KRO_TEST-*.Log")})) {
        for (const QString& kv : TIniFile(QDir(ExceptionLogFolder()).filePath(name)).ReadSectionValues(QStringLiteral("Event"))) {
            values << kv.section(QLatin1Char('='), 1);
        }
    }
    EXPECT_EQ(values.size(), (kThreads + 1) * kPerWriter) << qPrintable(file);
    values.removeDuplicates();
    EXPECT_EQ(values.size(), (kThreads + 1) * kPerWriter);
}

TEST_F(DailyLogTest, UnwritableFolderDoesNotCrash) {
    SetExceptionLogFolder(QStringLiteral("/proc/kro-no-such-place"));
    EXPECT_FALSE(WriteExceptionLog(LogError, QStringLiteral("lost"), QStringLiteral("but no crash")));
    SetExceptionLogFolder(FHome.FilePath(QStringLiteral("Log")));
    EXPECT_TRUE(WriteExceptionLog(LogError, QStringLiteral("back")));
}

TEST_F(DailyLogTest, InitReadsTheFolderFromTheIniFile) {
    FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Init]\nLog=" + FHome.FilePath(QStringLiteral("Logs2")).toUtf8() + "\n");
    InitExceptionLog();
    EXPECT_EQ(ExceptionLogFolder(), FHome.FilePath(QStringLiteral("Logs2")));
    EXPECT_TRUE(QDir(FHome.FilePath(QStringLiteral("Logs2"))).exists());
    SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
}

} // namespace
} // namespace kro
