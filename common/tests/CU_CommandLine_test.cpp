#include "common/CU_CommandLine.h"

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
    line.SetPositionalCount(1, 2);
    return line;
}

struct Case {
    QStringList Arguments; // without the program
    std::optional<int> Exit;
    bool Install = false;
    bool Silent = false;
    QString Block;
    QStringList Positional;
    const char* Note;
};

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
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        const auto code = line.Parse(QStringList{QStringLiteral("/opt/kro/Sample")} + c.Arguments, o, e);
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

TEST(CommandLine, UsageNamesEveryOptionSwitchAndArgument) {
    const QString usage = SampleLine().UsageText();
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: Sample [options] [/INSTALL] ID [PERIOD]\n")))
        << usage.toStdString();
    for (const char* part :
         {"--help", "--version", "--home DIR", "--silent", "--config-block NAME", "/INSTALL", "A sample program."}) {
        EXPECT_TRUE(usage.contains(QLatin1String(part))) << part;
    }
    EXPECT_EQ(SampleLine().VersionText(), QStringLiteral("Sample " KRO_VERSION "\n"));
}

TEST(CommandLine, ADisplayIsADisplayServerOrAPlatformThatNeedsNone) {
    struct Env {
        const char* Display;
        const char* Wayland;
        const char* Platform;
        bool Expected;
    };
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
        EXPECT_EQ(HasDisplay(), e.Expected) << e.Display << "|" << e.Wayland << "|" << e.Platform;
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isEmpty()) {
            qunsetenv(names[i]);
        } else {
            qputenv(names[i], saved[i]);
        }
    }
}

} // namespace
} // namespace kro
