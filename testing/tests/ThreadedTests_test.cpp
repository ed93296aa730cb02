// The Thread sanitizer run's check that every test it selected ran (scripts/threaded-tests.py --ran), on a source
// folder and CTest outputs of its own.

#include "testing/ChildProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kro::test {
namespace {

bool Write(const QString& Path, const QByteArray& Text) {
    QFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Text) == Text.size();
}

// CTest's result line of a test: "   Passed  ", or what CTest says of a test that did not pass ("***Skipped" when
// GoogleTest printed "[  SKIPPED ]").
QByteArray Ran(int N, const QString& Name, const QString& Result = QStringLiteral("   Passed  ")) {
    return QStringLiteral("%1/99 Test  #%1: %2 ......%3   0.50 sec\n").arg(N).arg(Name, Result).toUtf8();
}

TEST(ThreadedTests, ARunFailsNamingEverySelectedTestThatDidNotRun) {
    const QString script = qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/scripts/threaded-tests.py");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Selected: a suite taken whole, a test that starts threads and a parameterised one; not: a test without.
    ASSERT_TRUE(Write(folder.filePath(QStringLiteral("x_test.cpp")),
                      "TEST(AgentFuzzTest, Whole) {}\n"
                      "TEST(OtherTest, StartsThreads) { std::thread t; }\n"
                      "TEST_P(ParamTest, StartsThreads) { std::jthread t; }\n"
                      "TEST(QuietTest, NoThreads) {}\n"));
    const ChildProcess::Captured classes =
        ChildProcess::RunCaptured(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--widget-classes")},
                                  ChildProcess::Options(), 60000);
    ASSERT_TRUE(classes.Ended && classes.ExitCode == 0) << classes.Errors.toStdString();
    const QStringList widgetClasses = classes.Output.trimmed().split(QLatin1Char(';'));
    ASSERT_FALSE(widgetClasses.isEmpty());

    struct Case {
        const char* What;
        QStringList Ran;
        int ExitCode;
        QStringList Missing;
        // Further tests of the run with what CTest says of them.
        QList<std::pair<QString, QString>> Others = {};
    };
    const QString whole = QStringLiteral("AgentFuzzTest.Whole");
    const QString threads = QStringLiteral("OtherTest.StartsThreads");
    const QString param = QStringLiteral("Values/ParamTest.StartsThreads/0");
    const QString param1 = QStringLiteral("Values/ParamTest.StartsThreads/1");
    const QString skipped = QStringLiteral("***Skipped");
    const QList<Case> cases{
        {"every one ran", QStringList{whole, threads, param} + widgetClasses, 0, {}},
        {"a parameterised test without its instances and a suite whose program was not built",
         QStringList{threads} + widgetClasses,
         1,
         {whole, QStringLiteral("ParamTest.StartsThreads")}},
        {"a widget class left out",
         QStringList{whole, threads, param} + widgetClasses.mid(1),
         1,
         {widgetClasses.front()}},
        // A name that only begins like a selected one is another test.
        {"a test whose name extends a selected one",
         QStringList{whole, threads + QStringLiteral("Too"), param} + widgetClasses,
         1,
         {threads}},
        // A test that skipped itself passes CTest's run, but did not run.
        {"a test that skipped itself",
         QStringList{whole, param} + widgetClasses,
         1,
         {threads + QStringLiteral(" (skipped)")},
         {{threads, skipped}}},
        {"a parameterised test whose every instance skipped itself",
         QStringList{whole, threads} + widgetClasses,
         1,
         {QStringLiteral("ParamTest.StartsThreads (skipped)")},
         {{param, skipped}, {param1, skipped}}},
        {"a parameterised test with one instance skipped and one run",
         QStringList{whole, threads, param} + widgetClasses,
         0,
         {},
         {{param1, skipped}}},
        {"a widget class that skipped itself",
         QStringList{whole, threads, param} + widgetClasses.mid(1),
         1,
         {widgetClasses.front() + QStringLiteral(" (skipped)")},
         {{widgetClasses.front(), skipped}}},
        // A failure is the run's verdict, not this check's: the test ran.
        {"tests that failed or timed out",
         QStringList{param} + widgetClasses,
         0,
         {},
         {{whole, QStringLiteral("***Failed  ")}, {threads, QStringLiteral("***Timeout ")}}},
        {"a test that CTest could not start",
         QStringList{threads, param} + widgetClasses,
         1,
         {whole},
         {{whole, QStringLiteral("***Not Run")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QByteArray log = "Test project /build\n";
        for (int i = 0; i < c.Ran.size(); ++i) {
            log += Ran(i + 1, c.Ran[i]);
        }
        for (int i = 0; i < c.Others.size(); ++i) {
            log += Ran(static_cast<int>(c.Ran.size()) + i + 1, c.Others[i].first, c.Others[i].second);
        }
        const QString logFile = folder.filePath(QStringLiteral("ctest.log"));
        ASSERT_TRUE(Write(logFile, log));
        const ChildProcess::Captured run = ChildProcess::RunCaptured(
            QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--ran"), logFile, folder.path()},
            ChildProcess::Options(), 60000);
        ASSERT_TRUE(run.Ended) << run.Errors.toStdString();
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output.toStdString() << run.Errors.toStdString();
        const QStringList named = run.Output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^  ")));
        QStringList expected;
        for (const QString& m : c.Missing) {
            expected << QStringLiteral("  ") + m;
        }
        EXPECT_EQ(named, expected) << run.Output.toStdString();
    }
}

} // namespace
} // namespace kro::test
