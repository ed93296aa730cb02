/*
 * Exercises the installing assistant at two levels: in the test process through TInwender, and as
 * the built program run as a child process. The install tests pair a temporary home, holding the
 * real server program and its options file, with a fake systemd, so the server's own install runs
 * and writes its unit into the fake's folder. The fake must exist before the home is filled,
 * because its unit folder is written into the options file. A run's progress, lines, waits and
 * pauses are recorded through callbacks set before RunInstall and compared exactly. The last tests
 * start the program under an account without the needed rights and check its words on standard
 * error.
 */
#include "tools/inwender/U_Inwender.h"

#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"
#include "common/CU_Service.h"
#include "server/U_AppOptions.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"
#include "tools/inwender/tests/FakeSystemd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <unistd.h>

namespace kro {
namespace {

// QStringLiteral accepts nothing but a string literal, so the build has to define
// KRO_SERVER_PROGRAM as a quoted path.
QString ServerProgram() {
    return QStringLiteral(KRO_SERVER_PROGRAM);
}

// A program folder of the standard edition: the real server program under its name, and the server's options
// pointing at the fake's unit folder.
void MakeStandardFolder(const test::TempHome& Home, const test::FakeSystemd& Systemd, const QByteArray& Ini = {}) {
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with a
    // half-made folder and fails later.
    ASSERT_TRUE(QFile::link(ServerProgram(), Home.FilePath(QStringLiteral("KRO_Server"))));
    // Ini is appended straight after the UnitFolder line. Text without a header of its own, such
    // as "User=\n", therefore belongs to [Service], while text starting with "[Database]" opens a
    // new section.
    Home.WriteFile(QStringLiteral("KRO_SVC.INI"),
                   "[Service]\nUnitFolder=" + QFile::encodeName(Systemd.Units()) + "\n" + Ini);
}

QString Read(const QString& Ini, const char* Section, const char* Key) {
    return TIniFile(Ini).ReadString(QLatin1String(Section), QLatin1String(Key), QStringLiteral("<none>"));
}

// Opening follows a symbolic link, so for KRO_Server the hash covers the bytes of the real
// program. A file that cannot be opened gives an empty array.
QByteArray Checksum(const QString& File) {
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}

// What a run showed and waited for.
struct TRunLog {
    // Percentages in the order they were reported; a repeated or missing step shows up as a
    // different vector.
    std::vector<int> Progress;
    // The panel's number directly followed by its text. The texts begin with a space, so panel 1
    // gives "1 KRO Database Server Installing...".
    QStringList Lines;
    // Milliseconds asked for while the service is expected to come up. They are noted, not slept,
    // so a run that would wait ten seconds ends at once.
    std::vector<int> Waits;
    // Milliseconds of the pauses between steps, kept apart from Waits because they occur even when
    // the service runs at once.
    std::vector<int> Pauses;
    // The callbacks capture this, so the log must stay at the same address for as long as the
    // assistant may call them.
    TInwenderEvents Events() {
        TInwenderEvents e;
        e.Line = [this](int Panel, const QString& Text, bool) { Lines << QString::number(Panel) + Text; };
        e.Progress = [this](int Percent) { Progress.push_back(Percent); };
        e.Wait = [this](int Ms) { Waits.push_back(Ms); };
        e.Pause = [this](int Ms) { Pauses.push_back(Ms); };
        return e;
    }
};

// Each case gets a fresh home and goes no further than PrepareIni, so no service and no fake
// systemd is involved. The locale is handed in, which keeps the result independent of the host's
// language.
TEST(InwenderLocale, LocaleChoosesWhoisServerAndMapMode) {
    struct Case {
        QLocale Locale;
        bool Standard;
        const char* Whois;
        int MapMode;
    };
    const std::vector<Case> cases = {
        // United States English is "ENU": no language match, the country gives the server.
        {QLocale(QLocale::English, QLocale::UnitedStates), true, "whois.arin.net", 0},
        {QLocale(QLocale::English, QLocale::Canada), true, "whois.cira.ca", 0},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), true, "whois.nic.uk", 0},
        {QLocale(QLocale::German, QLocale::Austria), true, "whois.auda.org.au", 0}, // code 43
        {QLocale(QLocale::English, QLocale::Australia), true, "<none>", 0},         // code 61: no value
        {QLocale(QLocale::German, QLocale::Germany), true, "whois.denic.de", 0},
        {QLocale(QLocale::Japanese, QLocale::Japan), true, "whois.jprs.jp", 0},
        {QLocale(QLocale::Korean, QLocale::SouthKorea), true, "whois.kr", 0},
        {QLocale(QLocale::Chinese, QLocale::China), true, "whois.cnnic.cn", 0},
        {QLocale(QLocale::Korean, QLocale::NorthKorea), true, "whois.kr", 0}, // by the language
        {QLocale(QLocale::French, QLocale::France), true, "<none>", 0},
        {QLocale(QLocale::C), true, "<none>", 0},
        {QLocale(QLocale::English, QLocale::UnitedStates), false, "whois.arin.net", 3},
        {QLocale(QLocale::Korean, QLocale::SouthKorea), false, "whois.kr", 3},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        if (c.Standard) {
            // A file of this name makes the prefix come out as KRO; without it the empty home
            // gives iBWKR. Its content is plain text, so it is never run here.
            home.WriteFile(QStringLiteral("KRO"), "console");
        }
        TInwender inwender(home.Path(), {}, c.Locale);
        QString error;
        ASSERT_TRUE(inwender.PrepareIni(&error)) << error.toStdString();
        const QString prefix = c.Standard ? QStringLiteral("KRO") : QStringLiteral("iBWKR");
        EXPECT_EQ(inwender.Prefix(), prefix);
        const QString console = home.FilePath(prefix + QStringLiteral(".INI"));
        EXPECT_EQ(Read(console, "ETC", "WhoIS").toStdString(), c.Whois) << c.Locale.name().toStdString();
        EXPECT_EQ(Read(console, "Init", "MapMode"), QString::number(c.MapMode)) << c.Locale.name().toStdString();
        // Relative to the home, where the server and the restore tool find it.
        const QString backup = home.FilePath(QStringLiteral("Backup"));
        // The raw value must be the bare word, not an absolute path. THomeFolders then joins it to
        // the home, so a home /tmp/x gives /tmp/x/Backup, and PrepareIni must already have made
        // that folder.
        EXPECT_EQ(Read(home.FilePath(prefix + QStringLiteral("_SVC.INI")), "Backup", "Data"), QStringLiteral("Backup"));
        const TIniFile ini(home.FilePath(prefix + QStringLiteral("_SVC.INI")));
        EXPECT_EQ(THomeFolders(home.Path(), ini).Folder(THomeFolder::Backup), backup);
        EXPECT_TRUE(QFileInfo(backup).isDir());
    }
}

TEST(InwenderLocale, LanguageTables) {
    struct Case {
        const char* Abbrev;
        int Language;
        const char* Whois;
    };
    // Three letters decide, in any case: "ENGX" counts as ENG, while "EN" is too short to match.
    // Language 3 stands for no match and has an empty server. "JPN" is such a miss although "JAP"
    // is known, and the Japanese case of the test above indeed expects whois.jprs.jp instead of
    // the server of language 2.
    const Case cases[] = {
        {"KOR", 0, "whois.kr"},
        {"kor", 0, "whois.kr"},
        {"ENG", 1, "whois.apnic.net"},
        {"ENGX", 1, "whois.apnic.net"},
        {"JAP", 2, "whois.nic.ad.jp"},
        {"JPN", 3, ""},
        {"ENU", 3, ""},
        {"", 3, ""},
        {"EN", 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageOfAbbrev(QLatin1String(c.Abbrev)), c.Language) << c.Abbrev;
        EXPECT_EQ(WhoisServerOfLanguage(c.Language).toStdString(), c.Whois) << c.Abbrev;
    }
    EXPECT_EQ(AbbrevLanguageName(QLocale(QLocale::English, QLocale::UnitedStates)), "ENU");
    // ENG belongs to language 1 with whois.apnic.net, yet the United Kingdom case above expects
    // whois.nic.uk. For that locale the country's server must therefore take precedence over the
    // language's.
    EXPECT_EQ(AbbrevLanguageName(QLocale(QLocale::English, QLocale::UnitedKingdom)), "ENG");
    EXPECT_EQ(AbbrevLanguageName(QLocale(QLocale::Korean, QLocale::SouthKorea)), "KOR");
}

// Two assistants run one after the other on the same home. The first installs and writes the tag;
// the second brings another tag and must find the work done and leave the first tag in place.
TEST(InwenderInstall, InstallsStartsAndTagsTheSiteOnce) {
    test::FakeSystemd systemd;
    ASSERT_TRUE(systemd.Ok());
    test::TempHome home;
    MakeStandardFolder(home, systemd);
    // Taken before anything runs, to show afterwards that tagging the site did not alter the
    // program itself.
    const QByteArray before = Checksum(home.FilePath(QStringLiteral("KRO_Server")));

    TRunLog log;
    // An argument that is no switch is the site's tag; it is one list entry, so the space in it
    // needs no quoting.
    TInwender first(home.Path(), {QStringLiteral("Seoul Office")}, QLocale(QLocale::English, QLocale::UnitedStates));
    first.SetEvents(log.Events());
    ASSERT_TRUE(first.PrepareIni(nullptr));
    EXPECT_TRUE(first.RunInstall()) << first.FailReason().toStdString();
    // The plain course of an install. A service that has to be waited for adds steps after 50, and
    // the syslog switch replaces 20 and 50 by 5 and 45, as later tests show.
    EXPECT_EQ(log.Progress, (std::vector<int>{20, 50, 75, 100}));
    EXPECT_EQ(log.Pauses, (std::vector<int>{500, 700}));
    EXPECT_TRUE(log.Waits.empty()); // running at once
    EXPECT_EQ(log.Lines,
              (QStringList{"1 KRO Database Server Installing...", "1 KRO Database Server Install..... OK.",
                           "2 KRO Server Installing...", "2 KRO Server Starting...", "2 KRO Server Install..... OK."}));

    // The server's own install wrote, enabled and started the unit.
    const QString unitFile = systemd.UnitFile(QStringLiteral("KRO_SERVER"));
    QFile unit(unitFile);
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    // The line breaks on both sides make the match a whole line, so a longer value or a
    // commented-out setting would not pass.
    EXPECT_TRUE(text.contains(QStringLiteral("\nKillMode=control-group\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nTimeoutStopSec=30\n"))) << text.toStdString();
    // Not root: the account made for the service, which owns the home.
    EXPECT_TRUE(text.contains(QStringLiteral("\nUser=kroleth\nAmbientCapabilities=CAP_NET_RAW\n")))
        << text.toStdString();
    // The list is compared whole, so the order counts as well: look the account up, make it, then
    // hand it the home, since chown needs an existing account. The colon after the name also gives
    // the files the account's login group, and "--" ends the options before the names.
    EXPECT_EQ(systemd.AccountCalls(),
              (QStringList{QStringLiteral("getent passwd kroleth"),
                           QStringLiteral("useradd --system --user-group --no-create-home --home-dir %1 --shell "
                                          "/usr/sbin/nologin -- kroleth")
                               .arg(home.Path()),
                           QStringLiteral("chown -R -- kroleth: %1").arg(home.Path())}));
    EXPECT_TRUE(systemd.Calls().contains(QStringLiteral("enable -- KRO_SERVER.service")));
    EXPECT_EQ(systemd.State(QStringLiteral("KRO_SERVER")), "active");
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // A host without systemd-analyze skips this part without failing, as the tool is an extra
    // check on the unit's text.
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {QStringLiteral("verify"), unitFile});
        ASSERT_TRUE(verify.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(verify.readAll());
        // Only the unit's own lines count: the host's other units are none of this test's business.
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_FALSE(line.contains(QStringLiteral("KRO_SERVER.service"))) << line.toStdString();
        }
    }

    // The tag went into the options file, the program file is unchanged, and the server's options read it.
    const QString ini = home.FilePath(QStringLiteral("KRO_SVC.INI"));
    EXPECT_EQ(Read(ini, "Init", "AppTag"), "Seoul Office");
    EXPECT_EQ(Checksum(home.FilePath(QStringLiteral("KRO_Server"))), before);
    // The different tag is deliberate: with the same one, an overwritten tag could not be told
    // from a kept one.
    TInwender second(home.Path(), {QStringLiteral("Busan")}, QLocale(QLocale::English, QLocale::UnitedStates));
    TRunLog log2;
    second.SetEvents(log2.Events());
    EXPECT_TRUE(second.RunInstall()); // installed and running: OK at once
    EXPECT_EQ(Read(ini, "Init", "AppTag"), "Seoul Office");
    TAppConfigData block;
    // With the block zeroed, the tag reported below has to come from the options file in the home.
    // The memset also requires the block to stay plain data without constructors of its own.
    std::memset(&block, 0, sizeof(block));
    TApp_Options options(block, home.FilePath(QStringLiteral("KRO_Server")), home.Path(), [] { return QDateTime(); });
    EXPECT_TRUE(options.HasAppTag());
    EXPECT_EQ(options.GetAppTag(), "Seoul Office");
}

// A unit that exists but is not active must be started without being installed again, and the
// assistant has to look at its state more than once.
TEST(InwenderInstall, StoppedServiceIsStartedAndWaitedFor) {
    test::FakeSystemd systemd;
    ASSERT_TRUE(systemd.Ok());
    // Puts the unit into the fake before the assistant looks, so it counts as installed but
    // stopped.
    ASSERT_TRUE(systemd.AddUnit(QStringLiteral("KRO_SERVER"), "inactive"));
    test::TempHome home;
    MakeStandardFolder(home, systemd);
    TRunLog log;
    TInwender inwender(home.Path(), {}, QLocale(QLocale::C));
    inwender.SetEvents(log.Events());
    EXPECT_TRUE(inwender.RunInstall());
    // One wait is enough: the service was not yet running at the first look and was at the next,
    // 500 ms later.
    EXPECT_EQ(log.Waits, (std::vector<int>{500}));
    // The single wait adds a step of 3 to the bar, 50 + 3 = 53, before the usual 75.
    EXPECT_EQ(log.Progress, (std::vector<int>{20, 50, 53, 75, 100}));
    EXPECT_FALSE(systemd.Calls().contains(QStringLiteral("enable -- KRO_SERVER.service"))); // installed already
    // With no arguments there is no tag, and the key must stay absent instead of being written
    // empty.
    EXPECT_EQ(Read(home.FilePath(QStringLiteral("KRO_SVC.INI")), "Init", "AppTag"), "<none>");
}

TEST(InwenderInstall, AFailedInstallGivesTheFailLineAndLeavesNoUnitBehind) {
    // A start that systemd refuses (the server's own install removes its unit again), and one that it takes but
    // that never comes up (the assistant has the unit removed).
    for (const bool refused : {true, false}) {
        // A new fake for each pass, so the unit, the calls and the failure mode of one pass cannot
        // leak into the other.
        test::FakeSystemd systemd;
        ASSERT_TRUE(systemd.Ok());
        if (refused) {
            systemd.FailStart();
        } else {
            systemd.StallStart();
        }
        test::TempHome home;
        MakeStandardFolder(home, systemd);
        TRunLog log;
        TInwender inwender(home.Path(), {}, QLocale(QLocale::C));
        inwender.SetEvents(log.Events());
        EXPECT_FALSE(inwender.RunInstall());
        EXPECT_EQ(inwender.PanelText(PanelServer), " KRO Server Install..... Fail !");
        EXPECT_EQ(inwender.PanelText(PanelDatabase), " KRO Database Server Install..... OK.");
        // A refused start leaves no unit to wait for, so there are no waits. A stalled one is
        // asked after 20 times at 500 ms, a limit of 10 seconds. The round brackets matter: (20,
        // 500) makes twenty elements of 500, whereas braces would make the two elements 20 and
        // 500.
        EXPECT_EQ(log.Waits, refused ? std::vector<int>{} : std::vector<int>(20, 500));
        // The bar runs to its end on failure too; success is told by the panel text and the
        // result.
        EXPECT_EQ(log.Progress.back(), 100);
        // The reasons differ because the two failures are noticed at different points: the refused
        // one by the missing unit after the server's install, the stalled one by the waits running
        // out.
        EXPECT_TRUE(inwender.FailReason().contains(refused ? QStringLiteral("is not installed after")
                                                           : QStringLiteral("did not reach the running state")))
            << inwender.FailReason().toStdString();
        EXPECT_FALSE(QFileInfo::exists(systemd.UnitFile(QStringLiteral("KRO_SERVER"))));
        // Expected in both passes: removing the file alone would leave the unit enabled.
        EXPECT_TRUE(systemd.Calls().contains(QStringLiteral("disable -- KRO_SERVER.service")))
            << systemd.Calls().join('\n').toStdString();
    }
}

TEST(InwenderInstall, DisableSyslogSwitchInAnyCase) {
    for (const char* sw : {"[:disablesyslog]", "[:DisableSysLog]"}) {
        test::FakeSystemd systemd;
        ASSERT_TRUE(systemd.Ok());
        test::TempHome home;
        MakeStandardFolder(home, systemd);
        // A stand-alone file under the receiver's name, there to prove that switching the receiver
        // off leaves its program in place.
        home.WriteFile(QStringLiteral("KROSyslogServer"), "receiver");
        TRunLog log;
        TInwender inwender(home.Path(), {QLatin1String(sw)}, QLocale(QLocale::C));
        inwender.SetEvents(log.Events());
        // Known from the constructor's arguments, before the run starts.
        EXPECT_TRUE(inwender.DisableSyslog());
        EXPECT_TRUE(inwender.RunInstall());
        // The course differs from the plain one: 5 and 45 take the place of 20 and 50, and of the
        // two pauses only the 700 ms one remains.
        EXPECT_EQ(log.Progress, (std::vector<int>{5, 45, 75, 100})) << sw;
        EXPECT_EQ(log.Pauses, (std::vector<int>{700})) << sw;
        const QString ini = home.FilePath(QStringLiteral("KRO_SVC.INI"));
        EXPECT_EQ(Read(ini, "Init", "SYSLOG"), "0");
        // The switch must be consumed as a switch and not stored as the site's tag.
        EXPECT_EQ(Read(ini, "Init", "AppTag"), "<none>");
        EXPECT_TRUE(QFileInfo::exists(home.FilePath(QStringLiteral("KROSyslogServer")))); // nothing deleted
    }
}

// Varies nothing but the database section, with systemd behaving alike in each case, so the
// differing results come from the database check.
TEST(InwenderInstall, DatabaseLineByDriver) {
    // Port 0 lets the system pick a free port. This server stays open for the whole test but never
    // answers anything, so the case that uses it passes on a mere connection, without a PostgreSQL
    // exchange.
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    // Opened while the other one is listening, so the two ports differ, then closed to get a port
    // where a connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Has to be read before close, after which serverPort gives 0.
    const int closedPort = closed.serverPort();
    closed.close();
    struct Case {
        QByteArray Ini;
        bool Ok;
    };
    // SQLite, also when no driver is named, needs no server to be reached. The failing cases are a
    // closed port, a socket folder that does not exist (a host starting with a slash is a folder
    // for PostgreSQL), a port above the limit of 65535, and an unknown driver.
    const std::vector<Case> cases = {
        {"", true},
        {"[Database]\nDriver=SQLite\n", true},
        {"[Database]\nDriver=postgres\nHost=127.0.0.1\nPort=" + QByteArray::number(listening.serverPort()) + "\n",
         true},
        {"[Database]\nDriver=postgres\nHost=127.0.0.1\nPort=" + QByteArray::number(closedPort) + "\n", false},
        {"[Database]\nDriver=postgres\nHost=/nonexistent-socket-folder\n", false},
        {"[Database]\nDriver=postgres\nPort=70000\n", false},
        {"[Database]\nDriver=oracle\n", false},
    };
    for (const Case& c : cases) {
        test::FakeSystemd systemd;
        ASSERT_TRUE(systemd.Ok());
        test::TempHome home;
        MakeStandardFolder(home, systemd, c.Ini);
        TRunLog log;
        TInwender inwender(home.Path(), {}, QLocale(QLocale::C));
        inwender.SetEvents(log.Events());
        EXPECT_EQ(inwender.RunInstall(), c.Ok) << c.Ini.constData();
        EXPECT_EQ(inwender.PanelText(PanelDatabase),
                  c.Ok ? " KRO Database Server Install..... OK." : " KRO Database Server Install..... Fail !")
            << c.Ini.constData();
    }
    // Runs against a real server when the environment names one; otherwise this part is left out
    // without a failure.
    if (const auto pg = test::PostgresFromEnv()) {
        test::FakeSystemd systemd;
        test::TempHome home;
        MakeStandardFolder(home, systemd,
                           "[Database]\nDriver=postgres\nHost=" + pg->Host.toUtf8() +
                               "\nPort=" + QByteArray::number(pg->Port) + "\n");
        TInwender inwender(home.Path(), {}, QLocale(QLocale::C));
        TRunLog log;
        inwender.SetEvents(log.Events());
        EXPECT_TRUE(inwender.RunInstall()) << inwender.FailReason().toStdString();
    }
}

// Checks what a script sees of the program: the lines on standard output and the exit code.
TEST(InwenderProgram, SilentRunPrintsTheLinesAndExits) {
    struct Case {
        bool Standard;
        int Exit;
        const char* Last;
    };
    const Case cases[] = {
        {true, 0, " KRO Server Install..... OK."},
        // Customer edition without its server program: nothing to install.
        {false, 1, " iBWKR Server Install..... Fail !"},
    };
    for (const Case& c : cases) {
        test::FakeSystemd systemd;
        ASSERT_TRUE(systemd.Ok());
        test::TempHome home;
        // Without this the home stays empty, which makes the prefix iBWKR and leaves no server
        // program to run.
        if (c.Standard) {
            MakeStandardFolder(home, systemd);
        }
        QProcess inwender;
        // The arguments go over as a list without a shell, so "Site A" arrives as one argument.
        // The child inherits this process's environment.
        inwender.start(QStringLiteral(KRO_INWENDER_PROGRAM),
                       {QStringLiteral("--silent"), QStringLiteral("--home"), home.Path(), QStringLiteral("Site A")});
        // Three minutes at most, as the real server program runs inside this call.
        ASSERT_TRUE(inwender.waitForFinished(180000));
        const QStringList lines =
            QString::fromLocal8Bit(inwender.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(inwender.exitCode(), c.Exit) << inwender.readAllStandardError().toStdString();
        // For empty output the index is -1 and value gives an empty string, so the test fails with
        // a message instead of crashing. Empty parts were skipped, so the final line break does
        // not count as the last line.
        EXPECT_EQ(lines.value(lines.size() - 1).toStdString(), c.Last);
    }
}

// Run by an account that may not write the unit folder or make the service's account, the assistant says why the
// service is not installed (the cause, not only that it failed) and that installing needs root, once, in one
// sentence. Run as root, the test runs the assistant as the account "nobody" (setpriv).
TEST(InwenderProgram, AnAccountThatMayNotWriteTheUnitsIsToldTheCauseAndThatRootIsNeeded) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Root is not held back by permission bits, so the refusal can be provoked only under another
    // account; any other user can run the assistant directly.
    if (::geteuid() == 0 && setpriv.isEmpty()) {
        GTEST_SKIP() << "run as root without setpriv to run the assistant as another account";
    }
    struct Case {
        const char* Name;
        QByteArray Ini;
        QString Cause; // what the server's install says after "<program> /INSTALL: "
    };
    // Both texts land in [Service], behind the unit folder. The first case gets as far as writing
    // the unit; the second already stops at the account.
    const std::vector<Case> cases{
        // No account to make: the unit runs as root.
        {"the unit folder", "User=\n", QStringLiteral("Service KRO_SERVER could not be installed into ")},
        // The account the unit runs as, which only root may make (its tool's words end with a full stop).
        {"the service's account", "User=kro_nouser\n",
         QStringLiteral("The account kro_nouser of service KRO_SERVER could not "
                        "be made or given ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::FakeSystemd systemd;
        ASSERT_TRUE(systemd.Ok());
        test::TempHome home;
        MakeStandardFolder(home, systemd, c.Ini);
        const QString fakeFolder = QFileInfo(systemd.Units()).path();
        // Mode 0755: everyone may read and enter, the owner alone may write.
        const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                         QFile::ReadOther | QFile::ExeOther;
        // The units may be read, not written; the rest of the fake and the home are open to the other account.
        ASSERT_TRUE(QFile::setPermissions(systemd.Units(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        for (const QString& path :
             {fakeFolder, fakeFolder + QStringLiteral("/bin"), fakeFolder + QStringLiteral("/bin/systemctl")}) {
            ASSERT_TRUE(QFile::setPermissions(path, all)) << qPrintable(path);
        }
        // 0755 with write for group and others is 0777. The assistant makes files and folders in
        // the home before it installs, so a closed home would make it fail earlier and for another
        // reason.
        ASSERT_TRUE(QFile::setPermissions(home.Path(), all | QFile::WriteGroup | QFile::WriteOther));
        // Mode 0666, because the assistant also writes this file and it belongs to the test's
        // account.
        ASSERT_TRUE(QFile::setPermissions(home.FilePath(QStringLiteral("KRO_SVC.INI")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                              QFile::ReadOther | QFile::WriteOther));
        // The program stands first in the list, so that below it can be replaced by a copy or put
        // behind setpriv.
        QStringList command{QStringLiteral(KRO_INWENDER_PROGRAM), QStringLiteral("--silent"), QStringLiteral("--home"),
                            home.Path()};
        if (::geteuid() == 0) {
            // The build tree may lie below a folder that only root may enter (root's home, a private temporary
            // folder): the other account runs copies of both programs from the program folder, as an installation
            // keeps them.
            const QString server = home.FilePath(QStringLiteral("KRO_Server"));
            command.first() = home.FilePath(QStringLiteral("Inwender"));
            // What goes here is the link, not the program it points to. It has to go first, as
            // QFile::copy does not overwrite.
            ASSERT_TRUE(QFile::remove(server));
            ASSERT_TRUE(QFile::copy(ServerProgram(), server));
            ASSERT_TRUE(QFile::copy(QStringLiteral(KRO_INWENDER_PROGRAM), command.first()));
            // 65534 is the customary number of nobody. Clearing the supplementary groups matters,
            // since root's groups would otherwise still open files to the process.
            const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                       QStringLiteral("--clear-groups")};
            // Tries out whether the account can reach and run the copy. Anything but 0, including
            // setpriv failing to start, skips the test instead of blaming the assistant.
            if (QProcess::execute(setpriv,
                                  asNobody + QStringList{QStringLiteral("test"), QStringLiteral("-x"), server}) != 0) {
                GTEST_SKIP() << "the account nobody cannot reach the temporary folder " << qPrintable(home.Path());
            }
            command = asNobody + command;
        }
        QProcess inwender;
        // As root, setpriv is the program and the whole list its arguments. Otherwise the first
        // entry is taken off as the program; start takes the list by reference and so sees just
        // the rest.
        inwender.start(::geteuid() == 0 ? setpriv : command.takeFirst(), command);
        ASSERT_TRUE(inwender.waitForFinished(180000));
        const QString output = QString::fromLocal8Bit(inwender.readAllStandardOutput());
        const QString error = QString::fromLocal8Bit(inwender.readAllStandardError());
        EXPECT_EQ(inwender.exitCode(), 1) << qPrintable(output + error);
        EXPECT_TRUE(output.contains(QStringLiteral(" KRO Server Install..... Fail !"))) << qPrintable(output);
        // The server's own words, without its trace lines, in the one line that says the failure.
        const QString line = QStringLiteral("Inwender: service KRO_SERVER is not installed after ") +
                             home.FilePath(QStringLiteral("KRO_Server")) + QStringLiteral(" /INSTALL: ") + c.Cause;
        EXPECT_TRUE(error.contains(line)) << qPrintable(error);
        // The prefix once means one message, and the cause once means that the server's words are
        // not repeated around it.
        EXPECT_EQ(error.count(QStringLiteral("Inwender: ")), 1) << qPrintable(error);
        EXPECT_EQ(error.count(c.Cause), 1) << qPrintable(error);
        EXPECT_TRUE(error.contains(QStringLiteral("Permission denied"))) << qPrintable(error);
        EXPECT_TRUE(error.trimmed().endsWith(
            QStringLiteral(". Installing and removing a service needs root: run it with sudo.")))
            << qPrintable(error);
        // Guards the join of two sentences: a cause that already ends in a full stop must not get
        // a second one.
        EXPECT_FALSE(error.contains(QStringLiteral(".."))) << qPrintable(error);
        EXPECT_FALSE(QFileInfo::exists(systemd.UnitFile(QStringLiteral("KRO_SERVER"))));
    }
}

// Run by an account that may not write the program folder (a root-owned installation), the assistant says which
// folder it cannot make and that installing needs root, before it touches a service.
TEST(InwenderProgram, AnAccountThatMayNotWriteTheProgramFolderIsToldThatRootIsNeeded) {
    // The same limit as above: permission bits do not stop root, so root needs a way to become
    // another account.
    if (::geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) {
        GTEST_SKIP() << "run as root without setpriv to run the assistant as another account";
    }
    test::FakeSystemd systemd;
    ASSERT_TRUE(systemd.Ok());
    test::TempHome home;
    MakeStandardFolder(home, systemd);
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // Set last, after the folder has been filled. The owner's write right is missing too (mode
    // 0555), so the run fails as well when the test is not root and the program runs as the owner.
    ASSERT_TRUE(QFile::setPermissions(home.Path(), readOnly));
    test::ChildProcess::Options options; // the fake systemctl first on PATH
    options.AsNobody = true;
    const test::ChildProcess::Captured r = test::ChildProcess::RunCaptured(
        QStringLiteral(KRO_INWENDER_PROGRAM), {QStringLiteral("--silent"), QStringLiteral("--home"), home.Path()},
        options, 180000);
    // Given back before the first assertion that can leave the test, so that the temporary home
    // can be cleared away in any outcome.
    QFile::setPermissions(home.Path(), readOnly | QFile::WriteOwner);
    ASSERT_TRUE(r.Ended);
    EXPECT_EQ(r.ExitCode, 1) << qPrintable(r.Output + r.Errors);
    EXPECT_TRUE(r.Errors.contains(QStringLiteral("Inwender: the backup folder ") +
                                  home.FilePath(QStringLiteral("Backup")) +
                                  QStringLiteral(" cannot be made. Installing and removing a service needs root: run "
                                                 "it with sudo.")))
        << qPrintable(r.Errors);
    // Said once: the log, which the account cannot write in that folder either, adds no second line.
    EXPECT_EQ(r.Errors.count(QStringLiteral("cannot be made")), 1) << qPrintable(r.Errors);
    EXPECT_FALSE(r.Errors.contains(QStringLiteral("KRO log:"))) << qPrintable(r.Errors);
    // No unit file shows that the run stopped at the folder and did not go on to the service.
    EXPECT_FALSE(QFileInfo::exists(systemd.UnitFile(QStringLiteral("KRO_SERVER"))));
}

} // namespace
} // namespace kro
