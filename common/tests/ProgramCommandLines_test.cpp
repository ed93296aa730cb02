// Every program as a user starts it from a shell: "--help" and "--version" answer and change nothing, an option
// or word the program does not know is refused with the usage text and exit code 2 before anything is done, and a
// windowed program without a display says so and ends (never an abort).
#include "testing/ChildProcess.h"
#include "testing/FakeSystemctl.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kro::test {
namespace {

constexpr int kRunMs = 120000;

struct Program {
    const char* Name;
    const char* Path;
    bool Windowed;          // needs a display unless told to work without one
    QStringList ExtraWords; // positional arguments beyond what the program takes
    // Fewer positional arguments than the program needs; nothing for a program that needs none.
    std::optional<QStringList> TooFewWords;
};

const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {
        {"KRO_Server", KRO_SERVER_PROGRAM, false, {QStringLiteral("bogus")}, std::nullopt},
        {"KRO", KRO_PROGRAM, true, {QStringLiteral("bogus")}, std::nullopt},
        {"KRO_Reporter",
         KRO_REPORTER_PROGRAM,
         false,
         {QStringLiteral("7"), QStringLiteral("1/2"), QStringLiteral("x")},
         QStringList()},
        {"KRO_Restore", KRO_RESTORE_PROGRAM, true, {QStringLiteral("a"), QStringLiteral("b")}, std::nullopt},
        {"Tabwright", TABWRIGHT_PROGRAM, false, {"1", "host", "user", "-", "extra"}, QStringList()},
        {"Confarch", CONFARCH_PROGRAM, false, {"a/", "b", "c"}, QStringList{"a/"}},
        {"Inwender", INWENDER_PROGRAM, true, {QStringLiteral("tag"), QStringLiteral("extra")}, std::nullopt},
        {"Unwender", UNWENDER_PROGRAM, true, {QStringLiteral("bogus")}, std::nullopt},
    };
    return programs;
}

// Test names show the program, not the parameter's bytes.
void PrintTo(const Program& P, std::ostream* Os) {
    *Os << P.Name;
}

std::vector<Program> WindowedPrograms() {
    std::vector<Program> windowed;
    for (const Program& p : Programs()) {
        if (p.Windowed) {
            windowed.push_back(p);
        }
    }
    return windowed;
}

// Every file below a folder, for "nothing changed".
QStringList FilesBelow(const QString& Folder) {
    QStringList files;
    QDirIterator it(Folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    files.sort();
    return files;
}

class ProgramCommandLine : public ::testing::TestWithParam<Program> {
protected:
    struct Result {
        int ExitCode = -1;
        QString Output;
    };

    // Runs the program on an empty home with a fake systemctl (and account tools) first on PATH.
    Result Run(const QStringList& Arguments, bool Display = true) {
        ChildProcess::Options options;
        options.Environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET", "DISPLAY", "WAYLAND_DISPLAY", "KRO_HOME"}) {
            options.Environment.remove(QLatin1String(name));
        }
        if (Display) {
            options.Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            options.Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        options.OutputFile = FOutput.filePath(QStringLiteral("output.txt"));
        ChildProcess child;
        Result r;
        EXPECT_TRUE(child.Start(QString::fromUtf8(GetParam().Path),
                                QStringList{QStringLiteral("--home"), FHome.path()} + Arguments, options))
            << child.Error().toStdString();
        if (!child.WaitForFinished(kRunMs)) {
            ADD_FAILURE() << GetParam().Name << " did not end";
            return r;
        }
        r.ExitCode = child.ExitCode();
        QFile f(options.OutputFile);
        if (f.open(QIODevice::ReadOnly)) {
            r.Output = QString::fromUtf8(f.readAll());
        }
        return r;
    }

    // The home is as empty as it began and no service or account was touched.
    void ExpectNothingChanged(const std::string& Case) {
        EXPECT_TRUE(FilesBelow(FHome.path()).isEmpty())
            << Case << ": " << FilesBelow(FHome.path()).join(' ').toStdString();
        EXPECT_TRUE(FSystemctl.Calls().isEmpty()) << Case << ": " << FSystemctl.Calls().join('\n').toStdString();
        EXPECT_TRUE(FSystemctl.AccountCalls().isEmpty()) << Case;
    }

    FakeSystemctl FSystemctl;
    QTemporaryDir FHome;
    QTemporaryDir FOutput;
};

TEST_P(ProgramCommandLine, HelpAndVersionAnswerAndChangeNothing) {
    ASSERT_TRUE(FSystemctl.Ok());
    const QString name = QString::fromUtf8(GetParam().Name);
    for (const QStringList& args : {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")},
                                    // A switch that would act is not acted on beside the help.
                                    QStringList{QStringLiteral("/INSTALL"), QStringLiteral("--help")}}) {
        if (args.contains(QStringLiteral("/INSTALL")) && name != QLatin1String("KRO_Server")) {
            continue;
        }
        const Result r = Run(args);
        const std::string c = (name + QLatin1Char(' ') + args.join(' ')).toStdString();
        EXPECT_EQ(r.ExitCode, 0) << c << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("Usage: ") + name + QLatin1Char(' ')))
            << c << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("--home DIR"))) << c;
        ExpectNothingChanged(c);
    }
    const Result v = Run({QStringLiteral("--version")});
    EXPECT_EQ(v.ExitCode, 0);
    EXPECT_TRUE(v.Output.contains(name + QStringLiteral(" 1.0.0\n"))) << v.Output.toStdString();
    ExpectNothingChanged(GetParam().Name + std::string(" --version"));
}

TEST_P(ProgramCommandLine, UnknownOptionsAndSurplusWordsAreRefusedWithTheUsage) {
    ASSERT_TRUE(FSystemctl.Ok());
    const QString name = QString::fromUtf8(GetParam().Name);
    for (const QStringList& args :
         {QStringList{QStringLiteral("--frobnicate")}, QStringList{QStringLiteral("-q")}, GetParam().ExtraWords,
          // Unknown switches are never taken for a word (such as Inwender's site tag).
          QStringList{QStringLiteral("/?")}, QStringList{QStringLiteral("\\help")},
          // The value of --home is missing.
          QStringList{QStringLiteral("--silent"), QStringLiteral("--home")}}) {
        const Result r = Run(args);
        const std::string c = (name + QLatin1Char(' ') + args.join(' ')).toStdString();
        EXPECT_EQ(r.ExitCode, 2) << c << ": " << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains(name + QStringLiteral(": "))) << c << ": " << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("Usage: ") + name)) << c;
        ExpectNothingChanged(c);
    }
}

// A program run without an argument it needs says which and shows its usage, before it does anything.
TEST_P(ProgramCommandLine, MissingArgumentsAreRefusedWithTheUsage) {
    if (!GetParam().TooFewWords) {
        GTEST_SKIP() << "needs no argument";
    }
    ASSERT_TRUE(FSystemctl.Ok());
    const QString name = QString::fromUtf8(GetParam().Name);
    const Result r = Run(*GetParam().TooFewWords);
    const std::string c = (name + QLatin1Char(' ') + GetParam().TooFewWords->join(' ')).toStdString();
    EXPECT_EQ(r.ExitCode, 2) << c << ": " << r.Output.toStdString();
    EXPECT_TRUE(r.Output.contains(name + QStringLiteral(": missing argument"))) << c << ": " << r.Output.toStdString();
    EXPECT_TRUE(r.Output.contains(QStringLiteral("Usage: ") + name)) << c;
    ExpectNothingChanged(c);
}

using WindowedProgram = ProgramCommandLine;

TEST_P(WindowedProgram, WithoutADisplayIsRefusedWithItsWayOut) {
    ASSERT_TRUE(FSystemctl.Ok());
    const Result r = Run({}, false);
    EXPECT_EQ(r.ExitCode, 1) << r.Output.toStdString();
    EXPECT_TRUE(r.Output.contains(QStringLiteral("no display"))) << r.Output.toStdString();
    ExpectNothingChanged(GetParam().Name);
    // The console's own switch of the map pictures is taken, not refused as unknown.
    if (QString::fromUtf8(GetParam().Name) == QLatin1String("KRO")) {
        const Result kq = Run({QStringLiteral("/IsKQ")}, false);
        EXPECT_EQ(kq.ExitCode, 1) << kq.Output.toStdString();
        EXPECT_TRUE(kq.Output.contains(QStringLiteral("no display"))) << kq.Output.toStdString();
    }
}

// scripts/run.sh on a home that has its KRO_SVC.INI: a --port it cannot apply is refused, saying why, before anything
// is installed or built, and the INI stays as it was.
TEST(RunScript, APortTheHomeDoesNotSetIsRefusedBeforeAnythingIsBuilt) {
    const QString source = qEnvironmentVariable("KRO_TEST_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir home;
    const QByteArray ini = "[Port]\nMgmtPort=9001\n[Database]\nDriver=sqlite\n";
    {
        QFile f(home.filePath(QStringLiteral("KRO_SVC.INI")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size());
    }
    struct Case {
        QString Port;
        QString Reason;
    };
    const std::vector<Case> cases{
        {QStringLiteral("9002"),
         home.filePath(QStringLiteral("KRO_SVC.INI")) + QStringLiteral(" sets the management port 9001, not 9002")},
        {QStringLiteral("http"), QStringLiteral("--port http is no port number from 1 to 65535")},
        {QStringLiteral("70000"), QStringLiteral("--port 70000 is no port number from 1 to 65535")},
        {QStringLiteral("99999999999999999999"),
         QStringLiteral("--port 99999999999999999999 is no port number from 1 to 65535")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port.toStdString());
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral("/bin/bash"),
                                      {source + QStringLiteral("/scripts/run.sh"), QStringLiteral("--home"),
                                       home.path(), QStringLiteral("--port"), c.Port},
                                      ChildProcess::Options(), kRunMs);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, 2) << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.contains(QStringLiteral("run.sh: ") + c.Reason)) << r.Errors.toStdString();
        EXPECT_TRUE(r.Output.isEmpty()) << r.Output.toStdString();
        EXPECT_EQ(FilesBelow(home.path()), QStringList{home.filePath(QStringLiteral("KRO_SVC.INI"))});
        QFile f(home.filePath(QStringLiteral("KRO_SVC.INI")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), ini);
    }
}

std::string ProgramName(const ::testing::TestParamInfo<Program>& Info) {
    return Info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, ::testing::ValuesIn(Programs()), ProgramName);
INSTANTIATE_TEST_SUITE_P(Programs, WindowedProgram, ::testing::ValuesIn(WindowedPrograms()), ProgramName);

} // namespace
} // namespace kro::test
