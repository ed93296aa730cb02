// Every program as a user starts it from a shell: "--help" and "--version" answer and change nothing, an option
// or word the program does not know is refused with the usage text and exit code 2 before anything is done, and a
// windowed program without a display says so and ends (never an abort).
#include "testing/ChildProcess.h"
#include "testing/FakeSystemctl.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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

// scripts/run.sh's arguments: a copy of it runs beside a stand-in for the dependency install, its first step, which
// says that it ran and ends the run. A value the script takes reaches that step; one it refuses ends the run first
// with exit code 2 and the reason, leaving the home as it was.
TEST(RunScript, ArgumentsAreCheckedBeforeAnythingIsInstalled) {
    const QString source = qEnvironmentVariable("KRO_TEST_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("scripts")));
    const QString script = root.filePath(QStringLiteral("scripts/run.sh"));
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("/scripts/run.sh"), script));
    constexpr int kInstallRan = 7;
    {
        QFile stand(root.filePath(QStringLiteral("scripts/install-deps.sh")));
        const QByteArray text = "echo install-deps ran\nexit " + QByteArray::number(kInstallRan) + "\n";
        ASSERT_TRUE(stand.open(QIODevice::WriteOnly) && stand.write(text) == text.size());
    }
    const QString usage = QStringLiteral("Usage: scripts/run.sh [--home DIR] [--port N]");
    const auto noPort = [](const char* Port) {
        return QStringLiteral("--port %1 is no port number from 1 to 65535").arg(QLatin1String(Port));
    };
    const QByteArray sections = "[Old]\nMgmtPort=1\n[Port]\nMgmtPort=19401\n[Database]\nDriver=sqlite\n";
    struct Case {
        const char* What;
        QStringList Arguments;
        QByteArray Ini;     // the home's KRO_SVC.INI, run with --home; empty: the copy's own home, unmade
        QString Refusal;    // what the refusal says after "run.sh: "; empty: the arguments are taken
        bool Usage = false; // the refusal shows the usage
    };
    const std::vector<Case> cases{
        {"an empty port (an unset variable)",
         {QStringLiteral("--port"), QString()},
         {},
         QStringLiteral("--port needs a value"),
         true},
        {"a port option without its value",
         {QStringLiteral("--port")},
         {},
         QStringLiteral("--port needs a value"),
         true},
        {"an empty port with a home",
         {QStringLiteral("--port"), QString()},
         sections,
         QStringLiteral("--port needs a value"),
         true},
        {"a home option without its value",
         {QStringLiteral("--home")},
         {},
         QStringLiteral("--home needs a value"),
         true},
        {"an empty home", {QStringLiteral("--home"), QString()}, {}, QStringLiteral("--home needs a value"), true},
        {"an unknown argument",
         {QStringLiteral("--ports"), QStringLiteral("1")},
         {},
         QStringLiteral("unknown argument --ports"),
         true},
        {"port 0", {QStringLiteral("--port"), QStringLiteral("0")}, {}, noPort("0")},
        {"all zeros", {QStringLiteral("--port"), QStringLiteral("00000")}, {}, noPort("00000")},
        {"port 65536", {QStringLiteral("--port"), QStringLiteral("65536")}, {}, noPort("65536")},
        {"a word", {QStringLiteral("--port"), QStringLiteral("abc")}, {}, noPort("abc")},
        {"a negative port", {QStringLiteral("--port"), QStringLiteral("-1")}, {}, noPort("-1")},
        {"six digits", {QStringLiteral("--port"), QStringLiteral("123456")}, {}, noPort("123456")},
        {"hexadecimal", {QStringLiteral("--port"), QStringLiteral("0x1F90")}, {}, noPort("0x1F90")},
        {"the lowest port", {QStringLiteral("--port"), QStringLiteral("1")}, {}, {}},
        {"the highest port", {QStringLiteral("--port"), QStringLiteral("65535")}, {}, {}},
        {"no port", {}, {}, {}},
        // Leading zeros are read away, however many digits they make.
        {"a leading zero on four digits", {QStringLiteral("--port"), QStringLiteral("08080")}, {}, {}},
        {"a leading zero on five digits", {QStringLiteral("--port"), QStringLiteral("019401")}, {}, {}},
        {"leading zeros on the highest port", {QStringLiteral("--port"), QStringLiteral("00065535")}, {}, {}},
        // Only [Port] MgmtPort sets the home's port, as the server reads it.
        {"the port of [Port] after another section's",
         {QStringLiteral("--port"), QStringLiteral("19401")},
         sections,
         {}},
        {"the same with a leading zero", {QStringLiteral("--port"), QStringLiteral("019401")}, sections, {}},
        {"another section's port",
         {QStringLiteral("--port"), QStringLiteral("1")},
         sections,
         QStringLiteral("@/KRO_SVC.INI sets the management port 19401, not 1")},
        {"names in any case, line ends of another system, a zero in the INI",
         {QStringLiteral("--port"), QStringLiteral("9001")},
         "[ port ]\r\n mgmtport = 09001 \r\n",
         {}},
        {"a commented-out line and a hexadecimal value in the INI",
         {QStringLiteral("--port"), QStringLiteral("8080")},
         "[Port]\n;MgmtPort=5\nMgmtPort=0x1F90\n",
         {}},
        {"an INI without [Port] MgmtPort: the server's default",
         {QStringLiteral("--port"), QStringLiteral("8085")},
         "[Old]\nMgmtPort=1\n",
         {}},
        // The server takes its default for an INI port outside 1..65535.
        {"an INI port the server cannot take, asked as the default",
         {QStringLiteral("--port"), QStringLiteral("8085")},
         "[Port]\nMgmtPort=70000\n",
         {}},
        {"an INI port the server cannot take, asked as itself",
         {QStringLiteral("--port"), QStringLiteral("9001")},
         "[Port]\nMgmtPort=70000\n",
         QStringLiteral("@/KRO_SVC.INI sets the management port 8085, not 9001")},
        {"a home whose INI sets another port",
         {QStringLiteral("--port"), QStringLiteral("9002")},
         "[Port]\nMgmtPort=9001\n",
         QStringLiteral("@/KRO_SVC.INI sets the management port 9001, not 9002")},
        // The home given last is taken: here a file, which cannot become one.
        {"a home that is a file",
         {QStringLiteral("--home"), QStringLiteral("@/KRO_SVC.INI")},
         "[Port]\nMgmtPort=8085\n",
         QStringLiteral("--home @/KRO_SVC.INI is no folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        if (!c.Ini.isEmpty()) {
            QFile f(home.filePath(QStringLiteral("KRO_SVC.INI")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(c.Ini) == c.Ini.size());
        }
        const QStringList before = FilesBelow(home.path());
        QStringList arguments{script};
        if (!c.Ini.isEmpty()) {
            arguments << QStringLiteral("--home") << home.path();
        }
        for (QString argument : c.Arguments) {
            arguments << argument.replace(QLatin1Char('@'), home.path());
        }
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral("/bin/bash"), arguments, ChildProcess::Options(), kRunMs);
        ASSERT_TRUE(r.Ended);
        const QString& errors = r.Errors;
        if (c.Refusal.isEmpty()) {
            EXPECT_EQ(r.ExitCode, kInstallRan) << errors.toStdString();
            EXPECT_EQ(r.Output, QStringLiteral("install-deps ran\n"));
            EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        } else {
            QString refusal = c.Refusal;
            refusal.replace(QLatin1Char('@'), home.path());
            EXPECT_EQ(r.ExitCode, 2) << errors.toStdString();
            EXPECT_TRUE(r.Output.isEmpty()) << r.Output.toStdString();
            EXPECT_TRUE(errors.startsWith(QStringLiteral("run.sh: ") + refusal)) << errors.toStdString();
            EXPECT_EQ(errors.contains(usage), c.Usage) << errors.toStdString();
        }
        EXPECT_EQ(FilesBelow(home.path()), before);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("run"))));
    }
}

// scripts/run.sh started from another folder than the source tree: a home given relative to the folder it is
// started in is that folder's, where its port was checked, and is the one made and given to the server. A copy of
// the script runs beside stand-ins for its install, configuration, build and server, the last of which prints its
// arguments.
TEST(RunScript, ARelativeHomeIsTheCallersFolder) {
    const QString source = qEnvironmentVariable("KRO_TEST_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir root;
    QTemporaryDir caller;
    ASSERT_TRUE(root.isValid() && caller.isValid());
    const QDir tree(root.path());
    ASSERT_TRUE(tree.mkpath(QStringLiteral("scripts")) && tree.mkpath(QStringLiteral("build/release/bin")) &&
                tree.mkpath(QStringLiteral("stand-ins")));
    const QString script = root.filePath(QStringLiteral("scripts/run.sh"));
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("/scripts/run.sh"), script));
    const auto standIn = [&](const QString& Name, const QByteArray& Text) {
        QFile f(root.filePath(Name));
        return f.open(QIODevice::WriteOnly) && f.write("#!/bin/sh\n" + Text) == Text.size() + 10 &&
               f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    ASSERT_TRUE(standIn(QStringLiteral("scripts/install-deps.sh"), "exit 0\n"));
    ASSERT_TRUE(standIn(QStringLiteral("scripts/configure.sh"), "exit 0\n"));
    ASSERT_TRUE(standIn(QStringLiteral("stand-ins/cmake"), "exit 0\n"));
    ASSERT_TRUE(standIn(QStringLiteral("build/release/bin/KRO_Server"), "echo \"server $*\"\n"));
    const QString here = caller.path();
    struct Case {
        const char* What;
        QString Home;  // as given
        QString Where; // the folder it is
    };
    const std::vector<Case> cases{
        {"a relative home", QStringLiteral("site"), here + QStringLiteral("/site")},
        {"a relative home below another folder", QStringLiteral("./b/site"), here + QStringLiteral("/b/site")},
        {"an absolute home", here + QStringLiteral("/abs"), here + QStringLiteral("/abs")},
    };
    ChildProcess::Options options;
    options.Environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("stand-ins")) + QLatin1Char(':') +
                                                           options.Environment.value(QStringLiteral("PATH")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ChildProcess::Captured r = ChildProcess::RunCaptured(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec /bin/bash \"$@\""), here, script,
             QStringLiteral("--home"), c.Home, QStringLiteral("--port"), QStringLiteral("9001")},
            options, kRunMs);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, 0) << r.Errors.toStdString();
        EXPECT_TRUE(r.Output.endsWith(QStringLiteral("server --home %1\n").arg(c.Where))) << r.Output.toStdString();
        QFile ini(c.Where + QStringLiteral("/KRO_SVC.INI"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().startsWith("[Port]\nMgmtPort=9001\n"));
    }
    // Nothing was made in the source tree.
    EXPECT_EQ(tree.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("build"), QStringLiteral("scripts"), QStringLiteral("stand-ins")}));
    // The port of a relative home's INI is the one checked.
    const ChildProcess::Captured r = ChildProcess::RunCaptured(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec /bin/bash \"$@\""), here, script,
         QStringLiteral("--home"), QStringLiteral("site"), QStringLiteral("--port"), QStringLiteral("9002")},
        options, kRunMs);
    ASSERT_TRUE(r.Ended);
    EXPECT_EQ(r.ExitCode, 2) << r.Errors.toStdString();
    EXPECT_TRUE(r.Errors.startsWith(
        QStringLiteral("run.sh: %1/site/KRO_SVC.INI sets the management port 9001, not 9002").arg(here)))
        << r.Errors.toStdString();
}

std::string ProgramName(const ::testing::TestParamInfo<Program>& Info) {
    return Info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, ::testing::ValuesIn(Programs()), ProgramName);
INSTANTIATE_TEST_SUITE_P(Programs, WindowedProgram, ::testing::ValuesIn(WindowedPrograms()), ProgramName);

} // namespace
} // namespace kro::test
