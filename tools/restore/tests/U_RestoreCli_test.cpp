// The restore tool's command line as a user types it: the real program, its home and the folder it lists
// checked before anything is done, every refusal and failure on standard error with a code other than 0.
#include "common/CU_CommandLine.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kro::test {
namespace {

// Milliseconds, so each run of the program gets one minute; the tests assert Ended before they
// trust a run's exit code or output.
constexpr int kRunMs = 60000;

class RestoreCommandLine : public ::testing::Test {
protected:
    // The home gets its INI file but no Data_backup folder: the plain --list case below counts on
    // that folder being absent.
    void SetUp() override { FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=sqlite\n"); }

    static ChildProcess::Captured Run(const QStringList& Arguments, bool Display = false) {
        ChildProcess::Options options;
        // Settings of the machine that runs the tests must not reach the child: a desktop's
        // DISPLAY, for one, would spoil the case that expects "no display to show the window on".
        for (const char* name : {"KRO_HOME", "DISPLAY", "WAYLAND_DISPLAY", "INVOCATION_ID", "NOTIFY_SOCKET"}) {
            options.Environment.remove(QLatin1String(name));
        }
        if (Display) {
            // Qt's offscreen platform needs no screen, so the window case also runs on a build
            // machine without one.
            options.Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            // An inherited value could pass for a display, and the run without one would no longer
            // differ from the run with one.
            options.Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        // KRO_RESTORE_PATH has to be a string literal set by the build, since QStringLiteral takes
        // nothing else.
        return ChildProcess::RunCaptured(QStringLiteral(KRO_RESTORE_PATH), Arguments, options, kRunMs);
    }

    TempHome FHome;
};

TEST_F(RestoreCommandLine, RefusesABadCommandLineHomeOrFolderOnStandardErrorAndMakesNothing) {
    const QTemporaryDir empty;
    // This path and noFolder lie below the home and are never made, so a program that created
    // either would change EntriesBelow(home).
    const QString typo = FHome.FilePath(QStringLiteral("srv/kroleht"));
    const QString noFolder = FHome.FilePath(QStringLiteral("no-such-folder"));
    const QString home = FHome.Path();
    const QString notHome = QStringLiteral(": it is not the server's home folder (--home DIR); ");
    struct Case {
        QStringList Args;
        int Exit;
        QString Reason; // what standard error begins with after "KRO_Restore: "
        bool Display = false;
    };
    // Where two things are wrong, the row fixes which one is reported: with both typo and noFolder
    // given, the home is named and not the folder.
    const std::vector<Case> cases{
        {{"--home", typo, "--list"}, 1, typo + " does not exist" + notHome + "nothing listed."},
        {{"--home", empty.path(), "--list"}, 1, empty.path() + " holds no KRO_SVC.INI" + notHome + "nothing listed."},
        {{"--home", typo, "--list", noFolder}, 1, typo + " does not exist" + notHome + "nothing listed."},
        {{"--home", typo, "--restore", FHome.FilePath("x.bak")},
         1,
         typo + " does not exist" + notHome + "nothing restored."},
        // The window wants a home as well; without a display it says that first.
        {{"--home", typo}, 1, typo + " does not exist" + notHome + "nothing restored.", true},
        {{"--home", typo}, 1, "no display to show the window on"},
        // A folder to list that does not exist: its listing would read as a folder without backups.
        {{"--home", home, "--list", noFolder}, 1, "the backup folder " + noFolder + " does not exist; nothing listed."},
        {{"--home", home, "--list"},
         1,
         "the backup folder " + FHome.FilePath("Data_backup") + " does not exist; nothing listed."},
        // Usage errors, with the usage text.
        {{"--home", home, "--list", "--restore", FHome.FilePath("x.bak")},
         kExitUsage,
         "give either --list [DIR] or --restore FILE"},
        {{"--home", home, noFolder}, kExitUsage, "a folder is taken only with --list"},
        {{"--home", home, "--restore"}, kExitUsage, "Missing value after '--restore'."},
    };
    const QStringList before = EntriesBelow(home);
    for (const Case& c : cases) {
        // Two rows have the same arguments and differ only in Display; the suffix tells them apart
        // in a failure message.
        const std::string name = c.Args.join(QLatin1Char(' ')).toStdString() + (c.Display ? " (display)" : "");
        const ChildProcess::Captured r = Run(c.Args, c.Display);
        ASSERT_TRUE(r.Ended) << name;
        EXPECT_EQ(r.ExitCode, c.Exit) << name << ": " << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.startsWith(QStringLiteral("KRO_Restore: ") + c.Reason))
            << name << ": " << r.Errors.toStdString();
        // Checked both ways: a usage error must show the usage text, and a refusal with code 1
        // must not.
        EXPECT_EQ(r.Errors.contains(QStringLiteral("Usage: KRO_Restore")), c.Exit == kExitUsage) << name;
        EXPECT_TRUE(r.Output.isEmpty()) << name << ": " << r.Output.toStdString();
        EXPECT_EQ(EntriesBelow(home), before) << name;
        EXPECT_TRUE(EntriesBelow(empty.path()).isEmpty()) << name;
    }
}

TEST_F(RestoreCommandLine, ListsAnEmptyBackupFolderOnStandardOutput) {
    // The folder that --list falls back to without a DIR; missing, it would be an error, as the
    // test above shows.
    QDir().mkpath(FHome.FilePath(QStringLiteral("Data_backup")));
    const ChildProcess::Captured r = Run({QStringLiteral("--home"), FHome.Path(), QStringLiteral("--list")});
    ASSERT_TRUE(r.Ended);
    EXPECT_EQ(r.ExitCode, 0) << r.Errors.toStdString();
    // Compared whole, so an empty folder gives the heading line and not one line more.
    EXPECT_EQ(r.Output, QStringLiteral("Backup folder: ") + FHome.FilePath(QStringLiteral("Data_backup")) + '\n');
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.toStdString();
}

} // namespace
} // namespace kro::test
