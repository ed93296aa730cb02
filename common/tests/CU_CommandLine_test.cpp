/*
 * Runs command lines through TCommandLine in memory and checks what comes back: no exit code when
 * the program may go on, 0 after help or version, kExitUsage after a refusal. The tables of cases
 * share one path: build a fresh parser, parse through ParseWith, then ask that same parser for
 * what it stored, which is why it is not reused for the next case. The last test leaves the parser
 * aside and checks HasDisplay by changing the environment of the process, which it restores at the
 * end.
 */
#include "common/CU_CommandLine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kro {
namespace {

// A program with a switch, a flag, an option with a value and up to two positional arguments.
TCommandLine SampleLine() {
    TCommandLine line(QStringLiteral("Sample"), QStringLiteral("A sample program."));
    line.AddSwitch(QStringLiteral("INSTALL"), QStringLiteral("installs"));
    line.AddOption(QStringLiteral("silent"), QStringLiteral("no window"));
    line.AddOption(QStringLiteral("config-block"), QStringLiteral("the block"), QStringLiteral("NAME"));
    line.AddPositional(QStringLiteral("ID"), QStringLiteral("an id"));
    line.AddPositional(QStringLiteral("[PERIOD]"), QStringLiteral("a period"));
    // The count, not the brackets in a name, decides what may be left out: one or two arguments
    // pass, none or three are refused.
    line.SetPositionalCount(1, 2);
    return line;
}

// What Parse answered and wrote.
struct Parsed {
    std::optional<int> Code;
    QString Out;
    QString Err;
};

// Puts a program path in front, as argv[0] would stand, and catches both output streams in
// strings. Line is taken by reference because the caller reads the parsed values from it
// afterwards.
Parsed ParseWith(TCommandLine& Line, const QStringList& Arguments) {
    Parsed p;
    QTextStream o(&p.Out);
    QTextStream e(&p.Err);
    p.Code = Line.Parse(QStringList{QStringLiteral("/opt/kro/Sample")} + Arguments, o, e);
    return p;
}

// One row of the table. When Exit holds a code, the expected values of switch, flag, option and
// arguments are not compared, so such rows leave them empty.
struct Case {
    QStringList Arguments; // without the program
    std::optional<int> Exit;
    bool Install = false;
    bool Silent = false;
    QString Block;
    QStringList Positional;
    const char* Note;
};

// An accepted line must write nothing at all. A refused one writes its reason and the full usage
// to the error stream, while help and version write to the output stream alone. For example,
// --config-block /INSTALL 7 leaves INSTALL unset and stores "/INSTALL" as the block, as the option
// has already claimed the next word.
TEST(CommandLine, EachFormIsTakenOrRefused) {
    const std::vector<Case> cases = {
        {{"7"}, std::nullopt, false, false, "", {"7"}, "one positional"},
        {{"7", "100/200"}, std::nullopt, false, false, "", {"7", "100/200"}, "the period with its slash"},
        {{"/INSTALL", "7"}, std::nullopt, true, false, "", {"7"}, "slash switch"},
        {{"-install", "7"}, std::nullopt, true, false, "", {"7"}, "dash switch, other case"},
        {{"\\Install", "7"}, std::nullopt, true, false, "", {"7"}, "backslash switch"},
        {{"--silent", "--config-block", "/INSTALL", "7"},
         std::nullopt,
         false,
         true,
         "/INSTALL",
         {"7"},
         "an option's value is never a switch"},
        {{"--config-block=blk", "-"}, std::nullopt, false, false, "blk", {"-"}, "a lone dash is positional"},
        {{"--", "-5"}, std::nullopt, false, false, "", {"-5"}, "after -- everything is positional"},
        {{"--help", "/INSTALL"}, 0, false, false, "", {}, "help wins"},
        {{"-v"}, 0, false, false, "", {}, "version"},
        {{}, kExitUsage, false, false, "", {}, "a positional is missing"},
        {{"7", "8", "9"}, kExitUsage, false, false, "", {}, "one positional too many"},
        {{"--bogus", "7"}, kExitUsage, false, false, "", {}, "unknown long option"},
        {{"-x", "7"}, kExitUsage, false, false, "", {}, "unknown short option"},
        {{"/UNINSTALL", "7", "8"}, kExitUsage, false, false, "", {}, "an unknown switch"},
        {{"/?"}, kExitUsage, false, false, "", {}, "an unknown switch is never a positional"},
        {{"/h", "7"}, kExitUsage, false, false, "", {}, "a one-letter unknown switch"},
        {{"\\help"}, kExitUsage, false, false, "", {}, "an unknown backslash switch"},
        {{"/opt/kro/x"}, std::nullopt, false, false, "", {"/opt/kro/x"}, "a path is a positional"},
        {{"7", "--config-block"}, kExitUsage, false, false, "", {}, "a value is missing"},
    };
    for (const Case& c : cases) {
        TCommandLine line = SampleLine();
        const auto [code, out, err] = ParseWith(line, c.Arguments);
        EXPECT_EQ(code, c.Exit) << c.Note << ": " << err.toStdString();
        if (!c.Exit) {
            EXPECT_EQ(line.IsSet(QStringLiteral("INSTALL")), c.Install) << c.Note;
            EXPECT_EQ(line.IsSet(QStringLiteral("silent")), c.Silent) << c.Note;
            EXPECT_EQ(line.Value(QStringLiteral("config-block")), c.Block) << c.Note;
            EXPECT_EQ(line.Positional(), c.Positional) << c.Note;
            EXPECT_TRUE(out.isEmpty() && err.isEmpty()) << c.Note;
        } else if (*c.Exit == kExitUsage) {
            EXPECT_TRUE(err.startsWith(QStringLiteral("Sample: "))) << c.Note << ": " << err.toStdString();
            EXPECT_TRUE(err.contains(line.UsageText())) << c.Note;
            EXPECT_TRUE(out.isEmpty()) << c.Note;
        } else {
            EXPECT_TRUE(err.isEmpty()) << c.Note;
            EXPECT_FALSE(out.isEmpty()) << c.Note;
        }
    }
}

// A word of the form "/word" or "\word" that is none of the program's switches is an argument where nothing else
// fits: an option's value, a word after "--", a file or folder that exists, a path where the program takes one,
// any text where it takes one. Elsewhere it is refused as an unknown switch.
TEST(CommandLine, ASlashWordIsASwitchOnlyWhereNoArgumentFits) {
    // Lives to the end of the test, as the folder is removed with this object and the first case
    // needs it to exist.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString existing = folder.path(); // "/tmp/...", the form of a path
    // Sample takes a Word; Paths takes a folder and a file; Login a host and two free texts.
    const auto paths = [] {
        TCommandLine line(QStringLiteral("Paths"), QStringLiteral("Takes paths."));
        line.AddSwitch(QStringLiteral("INSTALL"), QStringLiteral("installs"));
        line.AddOption(QStringLiteral("restore"), QStringLiteral("a file"), QStringLiteral("FILE"));
        // Of kind Path, so /cfg is taken even if nothing by that name exists; at the plain ID of
        // Sample, /no-such-thing is refused.
        line.AddPositional(QStringLiteral("DIR"), QStringLiteral("a folder"), TCommandLine::TArgumentKind::Path);
        line.AddPositional(QStringLiteral("LIST"), QStringLiteral("a file"), TCommandLine::TArgumentKind::Path);
        line.SetPositionalCount(0, 2);
        return line;
    };
    const auto login = [] {
        TCommandLine line(QStringLiteral("Login"), QStringLiteral("Takes texts."));
        // HOST keeps the default kind, so /? is refused in first place, while USER and PASSWORD
        // take words such as \admin and /pa55.
        line.AddPositional(QStringLiteral("HOST"), QStringLiteral("a host"));
        line.AddPositional(QStringLiteral("USER"), QStringLiteral("a user"), TCommandLine::TArgumentKind::Text);
        line.AddPositional(QStringLiteral("PASSWORD"), QStringLiteral("a password"), TCommandLine::TArgumentKind::Text);
        line.SetPositionalCount(0, 3);
        return line;
    };
    struct SlashCase {
        int Line; // 0 Sample, 1 Paths, 2 Login
        QStringList Arguments;
        std::optional<int> Exit;
        QStringList Positional;
        const char* Note;
    };
    // The kind that counts is that of the place a word lands on. In h - /pa55 the dash fills USER
    // and /pa55 lands on PASSWORD; in /a /b /c two words fill DIR and LIST and the third has no
    // place left.
    const std::vector<SlashCase> cases = {
        {0, {existing}, std::nullopt, {existing}, "an existing folder at a word's place"},
        {0, {"/no-such-thing"}, kExitUsage, {}, "an unknown switch where a word stands"},
        {0, {"--", "/no-such-thing"}, std::nullopt, {"/no-such-thing"}, "after --"},
        {0, {"--", "\\admin", "/x"}, std::nullopt, {"\\admin", "/x"}, "after -- a backslash word too"},
        {0, {"--", "/INSTALL", "7"}, std::nullopt, {"/INSTALL", "7"}, "after -- even a switch's name"},
        {0, {"7", "--config-block", "\\blk"}, std::nullopt, {"7"}, "an option's value"},
        {1, {"/cfg", "/cfg/DevList.Dat"}, std::nullopt, {"/cfg", "/cfg/DevList.Dat"}, "paths where paths stand"},
        {1, {"/cfg"}, std::nullopt, {"/cfg"}, "a path that does not exist yet"},
        {1, {"--restore", "/x.bak"}, std::nullopt, {}, "an option's value that does not exist"},
        {1, {"/INSTALL", "/cfg"}, std::nullopt, {"/cfg"}, "the program's switch stays a switch"},
        {1, {"/?"}, kExitUsage, {}, "a help request is no path"},
        {1, {"/cfg*"}, kExitUsage, {}, "a wildcard is no path"},
        {1, {"\\help"}, kExitUsage, {}, "a backslash word is no path"},
        {1, {"/a", "/b", "/c"}, kExitUsage, {}, "a word beyond the paths"},
        {2, {"h", "\\admin", "/pa55"}, std::nullopt, {"h", "\\admin", "/pa55"}, "free texts"},
        {2, {"/?"}, kExitUsage, {}, "a switch where the host stands"},
        {2, {"h", "-", "/pa55"}, std::nullopt, {"h", "-", "/pa55"}, "a lone dash counts as a word"},
    };
    for (const SlashCase& c : cases) {
        TCommandLine line = c.Line == 0 ? SampleLine() : c.Line == 1 ? paths() : login();
        const auto [code, out, err] = ParseWith(line, c.Arguments);
        EXPECT_EQ(code, c.Exit) << c.Note << ": " << err.toStdString();
        if (!c.Exit) {
            EXPECT_EQ(line.Positional(), c.Positional) << c.Note;
        } else {
            // Either wording passes: a refused word can be reported as an unknown switch or as an
            // argument too many.
            EXPECT_TRUE(err.contains(QStringLiteral("unknown switch")) ||
                        err.contains(QStringLiteral("unexpected argument")))
                << c.Note << ": " << err.toStdString();
        }
    }
    // The table has no column for an option's value, so its arrival is checked here.
    TCommandLine withValue = paths();
    ASSERT_EQ(ParseWith(withValue, {QStringLiteral("--restore"), QStringLiteral("/x.bak")}).Code, std::nullopt);
    EXPECT_EQ(withValue.Value(QStringLiteral("restore")), QStringLiteral("/x.bak"));
}

TEST(CommandLine, UsageNamesEveryOptionSwitchAndArgument) {
    const QString usage = SampleLine().UsageText();
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: Sample [options] [/INSTALL] ID [PERIOD]\n")))
        << usage.toStdString();
    // SampleLine does not add --help, --version and --home; the parser brings them itself.
    for (const char* part :
         {"--help", "--version", "--home DIR", "--silent", "--config-block NAME", "/INSTALL", "A sample program."}) {
        EXPECT_TRUE(usage.contains(QLatin1String(part))) << part;
    }
    // KRO_VERSION must be a string literal, because it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(SampleLine().VersionText(), QStringLiteral("Sample " KRO_VERSION "\n"));
}

// A value in either display variable is enough. Without one the platform decides: offscreen and
// vnc need no server, xcb and wayland do. The vnc case carries options after a colon, so the name
// must be recognised with them attached.
TEST(CommandLine, ADisplayIsADisplayServerOrAPlatformThatNeedsNone) {
    struct Env {
        const char* Display;
        const char* Wayland;
        const char* Platform;
        bool Expected;
    };
    // Same order as values below; one index walks both.
    const char* const names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QList<QByteArray> saved;
    for (const char* name : names) {
        saved << qgetenv(name);
    }
    for (const Env& e : {Env{"", "", "", false}, Env{":0", "", "", true}, Env{"", "wayland-0", "", true},
                         Env{"", "", "offscreen", true}, Env{"", "", "xcb", false}, Env{"", "", "wayland", false},
                         Env{"", "", "vnc:size=800x600", true}}) {
        const char* values[] = {e.Display, e.Wayland, e.Platform};
        for (int i = 0; i < 3; ++i) {
            if (*values[i] == '\0') {
                qunsetenv(names[i]);
            } else {
                qputenv(names[i], values[i]);
            }
        }
        // EXPECT lets the loop go on after a mismatch, so the restore below is still reached and
        // later tests in the process see the old environment.
        EXPECT_EQ(HasDisplay(), e.Expected) << e.Display << "|" << e.Wayland << "|" << e.Platform;
    }
    for (int i = 0; i < 3; ++i) {
        // qgetenv gives an empty array for an unset variable, so it is removed rather than set to
        // an empty text.
        if (saved[i].isEmpty()) {
            qunsetenv(names[i]);
        } else {
            qputenv(names[i], saved[i]);
        }
    }
}

} // namespace
} // namespace kro
