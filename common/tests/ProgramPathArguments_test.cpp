// Words that start with "/" or "\" as each program takes them from a user's shell or from the server: a path
// where the program takes one, a file or folder that exists, an option's value and every word after "--" are
// arguments; what is left is a switch, and one the program does not know is refused with the usage (exit 2)
// before anything is touched.
#include "testing/ChildProcess.h"
#include "testing/FakeSystemctl.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kro::test {
namespace {

constexpr int kPathRunMs = 60000;

struct PathCase {
    const char* Program;
    QStringList Arguments;          // after "--home HOME" (or KRO_HOME)
    int Exit;                       // the exit code
    const char* Shows;              // in the output, or in the home's daily log when it starts with "log:"
    bool Untouched;                 // the home stays empty and no service is touched
    bool Display = false;           // a display is offered (QT_QPA_PLATFORM=offscreen)
    bool HomeByEnvironment = false; // KRO_HOME names the home, not "--home"
    bool ServerHome = false;        // the home holds a KRO_SVC.INI (the tools refuse one without)
};

QString PathOf(const char* Program) {
    static const std::map<std::string, const char*> paths = {
        {"KRO_Server", KRO_SERVER_PROGRAM},     {"KRO", KRO_PROGRAM},
        {"KRO_Reporter", KRO_REPORTER_PROGRAM}, {"KRO_Restore", KRO_RESTORE_PROGRAM},
        {"Tabwright", TABWRIGHT_PROGRAM},       {"Confarch", CONFARCH_PROGRAM},
        {"Inwender", INWENDER_PROGRAM},         {"Unwender", UNWENDER_PROGRAM}};
    return QString::fromUtf8(paths.at(Program));
}

QString TextBelow(const QString& Folder) {
    QString text;
    QDirIterator it(Folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

TEST(ProgramPathArguments, SlashWordsArePathsAndValuesWhereTheProgramTakesThem) {
    const QString noFolder = QStringLiteral("/kro-test-no-such-folder");
    ASSERT_FALSE(QFileInfo::exists(noFolder));
    const std::vector<PathCase> cases = {
        // The backups of a folder at the top of the tree, and a backup named there.
        {"KRO_Restore", {"--list", "/tmp"}, 0, "Backup folder: /tmp\n", true, false, false, true},
        {"KRO_Restore",
         {"--list", noFolder},
         1,
         "the backup folder /kro-test-no-such-folder does not exist",
         true,
         false,
         false,
         true},
        {"KRO_Restore",
         {"--list", "--", noFolder},
         1,
         "the backup folder /kro-test-no-such-folder does not exist",
         true,
         false,
         false,
         true},
        {"KRO_Restore", {"--restore", "/x.bak"}, 1, "/x.bak: no such file", false, false, false, true},
        {"KRO_Restore", {"--list", "/?"}, 2, "unknown switch \"/?\"", true},
        {"KRO_Restore", {"--list", "\\backup"}, 2, "unknown switch \"\\backup\"", true},
        // The configuration folder and the device list the server hands over, with and without "--".
        {"Confarch",
         {noFolder, noFolder + "/DevList.Dat"},
         5,
         "log:/kro-test-no-such-folder",
         false,
         false,
         false,
         true},
        {"Confarch",
         {"--", noFolder, noFolder + "/DevList.Dat"},
         5,
         "log:/kro-test-no-such-folder",
         false,
         false,
         false,
         true},
        {"Confarch", {"/?"}, 2, "unknown switch \"/?\"", true},
        // A user ID that starts with "\" and a password that starts with "/": taken, and the password is
        // refused for what it is (a password on the command line), not as a switch, before anything is made.
        {"Tabwright",
         {"--config-block", "KRO_TEST_no_such_block", "2", "127.0.0.1", "\\admin", "/pa55"},
         1,
         "a password on the command line is refused",
         true},
        {"Tabwright",
         {"--config-block", "/KRO_TEST_no_such_block", "--", "2", "127.0.0.1", "\\admin"},
         1,
         "log:/KRO_TEST_no_such_block",
         false,
         false,
         false,
         true},
        // After "--" even "--home" is a word: the home stays the one KRO_HOME names, where the log goes.
        {"Tabwright",
         {"--config-block", "KRO_TEST_no_such_block", "--", "2", "--home", "/tmp"},
         1,
         "log:KRO_TEST_no_such_block",
         false,
         false,
         true,
         true},
        {"Tabwright", {"/bogus"}, 2, "unknown switch \"/bogus\"", true},
        // An option's value; the reporter then refuses the home that is none (no KRO_SVC.INI), touching nothing.
        {"KRO_Reporter",
         {"--config-block", "/blk", "7"},
         4,
         "holds no KRO_SVC.INI: it is not the server's home folder",
         true},
        {"KRO_Reporter", {"--", "/7"}, 4, "holds no KRO_SVC.INI", true},
        {"KRO_Reporter", {"\\7"}, 2, "unknown switch \"\\7\"", true},
        // A folder that exists stands as the site tag; without a display the assistant ends before any work.
        {"Inwender", {"/tmp"}, 1, "no display", true},
        {"Inwender", {"/bogus"}, 2, "unknown switch \"/bogus\"", true},
        {"Unwender", {"/tmp"}, 2, "unexpected argument \"/tmp\"", true},
        // The server's switches in any form; after "--" a switch's name is a word, which the server takes none of.
        {"KRO_Server", {"-Install", "\\SILENT", "--help"}, 0, "Usage: KRO_Server", true},
        {"KRO_Server", {"--", "/INSTALL"}, 2, "unexpected argument \"/INSTALL\"", true},
        {"KRO_Server", {"/tmp"}, 2, "unexpected argument \"/tmp\"", true},
        {"KRO", {"/IsKQ", "/tmp"}, 2, "unexpected argument \"/tmp\"", true, true},
    };
    FakeSystemctl systemctl;
    ASSERT_TRUE(systemctl.Ok());
    for (const PathCase& c : cases) {
        const std::string name = std::string(c.Program) + " " + c.Arguments.join(' ').toStdString();
        QTemporaryDir home;
        QTemporaryDir output;
        ChildProcess::Options options;
        for (const char* variable :
             {"INVOCATION_ID", "NOTIFY_SOCKET", "DISPLAY", "WAYLAND_DISPLAY", "KRO_HOME", "XDG_RUNTIME_DIR"}) {
            options.Environment.remove(QLatin1String(variable));
        }
        if (c.HomeByEnvironment) {
            options.Environment.insert(QStringLiteral("KRO_HOME"), home.path());
        }
        const QStringList homeFiles = c.ServerHome ? QStringList{QStringLiteral("KRO_SVC.INI")} : QStringList();
        if (c.ServerHome) {
            QFile ini(home.filePath(QStringLiteral("KRO_SVC.INI")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly)) << name;
        }
        if (c.Display) {
            options.Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            options.Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        options.OutputFile = output.filePath(QStringLiteral("output.txt"));
        systemctl.ClearCalls();
        const QStringList homeArguments =
            c.HomeByEnvironment ? QStringList() : QStringList{QStringLiteral("--home"), home.path()};
        ChildProcess child;
        ASSERT_TRUE(child.Start(PathOf(c.Program), homeArguments + c.Arguments, options))
            << name << ": " << child.Error().toStdString();
        ASSERT_TRUE(child.WaitForFinished(kPathRunMs)) << name;
        QFile f(options.OutputFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QString out = QString::fromUtf8(f.readAll());
        EXPECT_EQ(child.ExitCode(), c.Exit) << name << ": " << out.toStdString();
        // Refused words are named, with the usage; taken ones are never refused (Confarch's exit code 5: the folder
        // cannot be listed).
        const QString shows = QString::fromUtf8(c.Shows);
        const bool refused =
            shows.startsWith(QLatin1String("unknown switch")) || shows.startsWith(QLatin1String("unexpected argument"));
        EXPECT_EQ(out.contains(QStringLiteral("Usage: ")), refused || c.Arguments.contains(QStringLiteral("--help")))
            << name << ": " << out.toStdString();
        // Nothing, a Qt warning least of all, comes before the program's own words.
        EXPECT_FALSE(out.startsWith(QStringLiteral("QStandardPaths"))) << name << ": " << out.toStdString();
        if (shows.startsWith(QLatin1String("log:"))) {
            const QString log = TextBelow(home.path());
            EXPECT_TRUE(log.contains(shows.mid(4))) << name << ": " << log.toStdString();
        } else {
            EXPECT_TRUE(out.contains(shows)) << name << ": " << out.toStdString();
        }
        if (c.Untouched) {
            EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), homeFiles)
                << name;
            EXPECT_TRUE(systemctl.Calls().isEmpty()) << name << ": " << systemctl.Calls().join('\n').toStdString();
        }
    }
}

// A home that does not exist (a mistyped --home) is not made by the report generator: it says why on standard
// error, and its usage text is the first thing it prints.
TEST(ProgramPathArguments, TheReporterMakesNoMistypedHomeAndItsUsageComesFirst) {
    QTemporaryDir parent;
    const QString mistyped = parent.filePath(QStringLiteral("srv/kroleht"));
    ChildProcess::Options options;
    options.Environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    options.OutputFile = parent.filePath(QStringLiteral("output.txt"));
    for (const QStringList& args : {QStringList{QStringLiteral("--home"), mistyped, QStringLiteral("7")},
                                    QStringList{QStringLiteral("--home"), mistyped, QStringLiteral("--bogus")}}) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(QStringLiteral(KRO_REPORTER_PROGRAM), args, options)) << child.Error().toStdString();
        ASSERT_TRUE(child.WaitForFinished(kPathRunMs));
        QFile f(options.OutputFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString out = QString::fromUtf8(f.readAll());
        const bool usage = args.contains(QStringLiteral("--bogus"));
        EXPECT_EQ(child.ExitCode(), usage ? 2 : 4) << out.toStdString();
        EXPECT_TRUE(out.startsWith(usage ? QStringLiteral("KRO_Reporter: Unknown option 'bogus'.")
                                         : QStringLiteral("KRO_Reporter: ") + mistyped +
                                               QStringLiteral(" does not exist: it is not the server's home")))
            << out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(parent.filePath(QStringLiteral("srv")))) << out.toStdString();
    }
}

} // namespace
} // namespace kro::test
