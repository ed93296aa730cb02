/*
 * Checks how the server's options come out of the INI file, the program file's trailer and the
 * setters, and how they reach the INI file, the folders on disk and the configuration block that
 * other processes read. Most tests write their input into a temporary home, build a TApp_Options
 * on a zeroed block with a fixed clock, call ReadServerOptions and then compare getters, INI text,
 * log lines or raw block bytes. The order matters, because the constructor already takes in the
 * folders and the tag, so input written after it comes too late for them. The last tests read the
 * block through a forked child at fixed byte offsets.
 */
#include "server/U_AppOptions.h"

#include "common/CU_IniFile.h"
#include "common/CU_ShareMem.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "server/tests/ServerTestSupport.h"
#include "testing/HomePairs.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

namespace kro {
namespace {

// The fixed clock handed to the options. Expected values derive from it: day number 46085, the log
// name FWLog_2026, the start time text, and the file ages in the retention test.
const QDateTime kNow(QDate(2026, 3, 4), QTime(13, 5, 7));

// File associations go to the temporary home, never to the user's desktop database. With Registered an
// opener of report files exists already, so reading the options leaves the association alone.
void IsolateDesktop(const test::TempHome& Home, bool Registered) {
    // The environment belongs to the whole process and outlasts a test, so a test that reads
    // options has to point it at its own home again before it builds them.
    qputenv("XDG_DATA_HOME", Home.FilePath(QStringLiteral("xdg-data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", Home.FilePath(QStringLiteral("xdg-config")).toUtf8());
    if (Registered) {
        // This entry stands in for an installed opener. Without it ReadServerOptions would
        // register the viewer itself, which is what the association test near the end relies on.
        Home.WriteFile(QStringLiteral("xdg-data/applications/kroleth-kqrpt.desktop"), "Exec=viewer %f\n");
    }
}

// Gives each test a fresh home directory, a zeroed block and helpers to write and read the INI
// file there. The options made by Make work on FBlock itself, so a test can look at a field after
// a setter, or change a field and see the options follow.
class AppOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FBlock has no initializer, so it holds arbitrary bytes until this runs. The debug test
        // depends on the zero: it expects the debug log to be off before anything is read.
        std::memset(&FBlock, 0, sizeof(FBlock));
        IsolateDesktop(FHome, true);
    }

    QString Ini() const { return FHome.FilePath(QStringLiteral("KRO_SVC.INI")); }
    void WriteIni(const QByteArray& Text) const { FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), Text); }
    QByteArray IniText() const {
        QFile f(Ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Builds the options on FBlock with the fixed clock. The constructor can already throw for a
    // folder that cannot be made, and it reads the tag, so the INI file and the program file must
    // be in place before this call. The result refers to the fixture's block and must not outlive
    // the test.
    std::unique_ptr<TApp_Options> Make() {
        return std::make_unique<TApp_Options>(FBlock, FHome.FilePath(QStringLiteral("KRO_Server")), FHome.Path(),
                                              [] { return kNow; });
    }
    // The home as the options report it: absolute and with one slash at the end. Folders are
    // compared as text, so the slash has to match.
    QString Home() const { return QDir(FHome.Path()).absolutePath() + QLatin1Char('/'); }

    test::TempHome FHome;
    TAppConfigData FBlock;
};

// With no INI file the read has to supply each value from its default, create the folders and
// write a small set of keys back. The getters are checked first, then the file that the read left
// behind.
TEST_F(AppOptionsTest, MissingFileGivesDefaultsAndWritesBackWhatIsWrittenBack) {
    auto o = Make();
    o->ReadServerOptions();

    EXPECT_EQ(o->GetProgramFolder(), Home());
    // The trailing slash is part of the value: the Cfg, Log and Report folders end with one, while
    // the database, backup and temporary folders do not. Code that joins file names to them
    // depends on the difference.
    EXPECT_EQ(o->GetDBFolder(), Home() + "Data");
    EXPECT_EQ(o->GetCfgFolder(), Home() + "CFG/");
    EXPECT_EQ(o->GetLogFolder(), Home() + "Log/");
    EXPECT_EQ(o->GetReportFolder(), Home() + "ReportData/");
    EXPECT_EQ(o->GetBackupFolder(), Home() + "Data_backup");
    EXPECT_EQ(o->GetTempFolder(), Home() + "Data/TempData");
    for (const QString& folder : {o->GetDBFolder(), o->GetCfgFolder(), o->GetLogFolder(), o->GetReportFolder(),
                                  o->GetBackupFolder(), o->GetTempFolder()}) {
        // The folders must exist on disk after the read, not merely be named by the getters.
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
    EXPECT_EQ(o->GetDBHost(), "127.0.0.1");
    EXPECT_EQ(o->GetMgmtPort(), 8085);
    EXPECT_EQ(o->GetDBAdminPort(), 8086);
    EXPECT_EQ(o->GetDataPort(), 8087);
    EXPECT_EQ(o->GetMaxDeviceCount(), 300);
    EXPECT_EQ(o->GetEvent_SpoolSize(), 5000);
    EXPECT_EQ(o->GetIPM_SpoolSize(), 5000);
    // The default depends on the device count: 300 devices give 7000. The key table below walks
    // through the other steps.
    EXPECT_EQ(o->GetGetheringCount(), 7000);
    EXPECT_EQ(o->GetLanguageID(), kLangKorean);
    EXPECT_EQ(o->GetSystemStartDate(), 46085); // 2026-03-04
    EXPECT_EQ(o->GetFWLogName(), "FWLog_2026");
    EXPECT_EQ(o->GetStartTime(), "2026/03/04 13:05:07");
    EXPECT_EQ(o->GetKeepTrafficDays(), 3);
    EXPECT_EQ(o->GetKeepMdsDays(), 7);
    EXPECT_EQ(o->GetVersionText(), "Ver 1.0.7.537");

    TIniFile ini(Ini());
    // The comparison covers the order of the keys as well as their names. Ports, alert settings
    // and the device count are absent, because their defaults are used without being written to
    // the file.
    EXPECT_EQ(ini.ReadSection("Init"), (QStringList{"DB", "Cfg", "Log", "Report", "Host", "TempDir", "IPM"}));
    EXPECT_EQ(ini.ReadSection("Backup"), QStringList{"Data"});
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Init", "Backup"}));
    EXPECT_EQ(ini.ReadString("Init", "Host", ""), "127.0.0.1");
    EXPECT_EQ(ini.ReadString("Init", "IPM", ""), "1");
    // The defaults are written relative, so that they stay below the home wherever it goes.
    EXPECT_EQ(ini.ReadString("Init", "DB", ""), "Data");
    EXPECT_EQ(ini.ReadString("Init", "Cfg", ""), "CFG/");
    EXPECT_EQ(ini.ReadString("Init", "Log", ""), "Log/");
    EXPECT_EQ(ini.ReadString("Init", "Report", ""), "ReportData/");
    EXPECT_EQ(ini.ReadString("Init", "TempDir", ""), "Data/TempData");
    EXPECT_EQ(ini.ReadString("Backup", "Data", ""), "Data_backup");
}

// One row of the key table: an INI text, the getter to call after reading it and the number it
// must return. Each row runs as a test of its own in a fresh home.
struct KeyCase {
    const char* Name;
    QByteArray Ini; // lines under their sections
    // Results are cast to int so that flags, language codes and counts fit one table. A row that
    // checks two getters packs both into one number.
    std::function<int(TApp_Options&)> Get;
    int Expected;
    const char* Logged = nullptr; // the log line of a value that falls back to its default; none when null
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct instead of the row's name.
void PrintTo(const KeyCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// Joins the fixture with the parameter interface, so that a row of the table can use the same
// home, INI helpers and block as the plain tests.
class AppOptionsKeyTest : public AppOptionsTest, public ::testing::WithParamInterface<KeyCase> {};

// Runs one row: write the INI text, read the options, compare the getter, then search the log. The
// log part tells the two kinds of correction apart: a value replaced by its default for being out
// of range is reported, while a value moved to the nearest limit is not.
TEST_P(AppOptionsKeyTest, ValueDefaultAndBound) {
    const KeyCase& c = GetParam();
    WriteIni(c.Ini);
    auto o = Make();
    o->ReadServerOptions();
    EXPECT_EQ(c.Get(*o), c.Expected) << c.Name;
    QFile log(ExceptionLogFileName());
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    if (c.Logged != nullptr) {
        const QList<QByteArray> lines = logged.split('\n');
        // Both parts must occur in the same line, so a message from elsewhere that happens to
        // contain the value does not satisfy the row.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QByteArray& Line) {
            return Line.contains("App_Options.ReadServerOptions / ") && Line.contains(c.Logged);
        })) << logged.toStdString();
    } else {
        // Rows without expected text demand silence. DisconnectWaitTime=120 becomes 90 and
        // MgmtPort=80x becomes 8085, both without a line from ReadServerOptions.
        EXPECT_FALSE(logged.contains("App_Options.ReadServerOptions")) << logged.toStdString();
    }
}

// Turns a getter call into a captureless lambda. The macro puts "o." only before the start of the
// expression, so a second getter in the same row must write its own, as in GetTempMin() * 1000 +
// o.GetTempMax().
#define G(expr) [](TApp_Options& o) { return static_cast<int>(o.expr); }

// Some values are clamped: MaxDeviceCount=900 becomes 700, which then gives an event spool of
// 8000. Others fall back to the default with a log line: MaxDeviceCount=0 gives 300. Packed rows
// hold two results, so 1001 is 10 * 100 + 1 and 60007 is 600 * 100 + 7. Keep days are the key plus
// one, so 10 gives 11 and 2147483647 would overflow. The mail interval stops at 2147483 s because
// 2147484 * 1000 ms no longer fits a signed 32-bit integer. Section and key names match in either
// case, and $10 is read as hexadecimal 16.
const KeyCase kKeyCases[] = {
    {"MgmtPortSet", "[Port]\nMgmtPort=9000\n", G(GetMgmtPort()), 9000},
    {"MgmtPortMalformed", "[Port]\nMgmtPort=80x\n", G(GetMgmtPort()), 8085},
    {"DataPortHex", "[Port]\nDataPort=$10\n", G(GetDataPort()), 16},
    {"DisconnectAbove", "[Alert]\nDisconnectWaitTime=120\n", G(GetDisconnectWaitTime()), 90},
    {"DisconnectBelow", "[Alert]\nDisconnectWaitTime=-5\n", G(GetDisconnectWaitTime()), 0},
    {"DisconnectAlertOn", "[Alert]\nDisconnectWaitTime=5\n", G(GetDisconnectAlert()), 1},
    {"DisconnectAlertOff", "", G(GetDisconnectAlert()), 0},
    {"PingReplyZeroStays", "[Alert]\nPingReplyCount=0\n", G(GetPingReplyCount()), 0},
    {"PingReplyNegative", "[Alert]\nPingReplyCount=-3\n", G(GetPingReplyCount()), 1},
    {"PingReplyAbove", "[Alert]\nPingReplyCount=9\n", G(GetPingReplyCount()), 5},
    {"PingReplyDefault", "", G(GetPingReplyCount()), 2},
    {"SNMPReplyDefault", "[Alert]\nSNMPReplyCount=abc\n", G(GetSNMPReplyCount()), 3},
    {"SNMPReplyAbove", "[Alert]\nSNMPReplyCount=6\n", G(GetSNMPReplyCount()), 5},
    {"PingIntervalLow", "[Alert]\nPingInterval=1\n", G(GetPingInterval()), 3},
    {"PingIntervalHigh", "[Alert]\nPingInterval=500\n", G(GetPingInterval()), 180},
    {"PingIntervalDefault", "", G(GetPingInterval()), 10},
    {"SNMPIntervalLow", "[Alert]\nSNMPInterval=9\n", G(GetSNMPInterval()), 10},
    {"SNMPIntervalHigh", "[Alert]\nSNMPInterval=181\n", G(GetSNMPInterval()), 180},
    {"SNMPIntervalDefault", "", G(GetSNMPInterval()), 30},
    {"WaitTimeLow", "[Init]\nWaitTime=10\n", G(GetWaitTime()), 30},
    {"WaitTimeDefault", "", G(GetWaitTime()), 300},
    {"MaxDevicesCut", "[Init]\nMaxDeviceCount=900\n", G(GetMaxDeviceCount()), 700},
    {"MaxDevicesZero", "[Init]\nMaxDeviceCount=0\n", G(GetMaxDeviceCount()), 300,
     "[Init] MaxDeviceCount=0 is outside 1..2147483647; 300 is used"},
    {"MaxDevicesNegative", "[Init]\nMaxDeviceCount=-4\n", G(GetMaxDeviceCount()), 300, "MaxDeviceCount=-4"},
    {"EventSpoolBy700", "[Init]\nMaxDeviceCount=900\n", G(GetEvent_SpoolSize()), 8000},
    {"EventSpoolBy500", "[Init]\nMaxDeviceCount=500\n", G(GetEvent_SpoolSize()), 5000},
    {"EventSpoolSet", "[Init]\nEvent_SpoolSize=1234\n", G(GetEvent_SpoolSize()), 1234},
    {"EventSpoolNegative", "[Init]\nEvent_SpoolSize=-1\n", G(GetEvent_SpoolSize()), 5000},
    {"IPMSpoolFollowsEvent", "[Init]\nEvent_SpoolSize=1234\n", G(GetIPM_SpoolSize()), 1234},
    {"IPMSpoolSet", "[Init]\nIPM_SpoolSize=77\n", G(GetIPM_SpoolSize()), 77},
    {"Gethering100", "[Init]\nMaxDeviceCount=100\n", G(GetGetheringCount()), 5000},
    {"Gethering150", "[Init]\nMaxDeviceCount=150\n", G(GetGetheringCount()), 7000},
    {"Gethering400", "[Init]\nMaxDeviceCount=400\n", G(GetGetheringCount()), 9000},
    {"Gethering500", "[Init]\nMaxDeviceCount=500\n", G(GetGetheringCount()), 10000},
    {"Gethering700", "[Init]\nMaxDeviceCount=650\n", G(GetGetheringCount()), 20000},
    {"GetheringSet", "[IPM]\nGetheringCount=12\n", G(GetGetheringCount()), 12},
    {"KeepTrafficPlusOne", "[DATA]\nKeepTraffic=10\n", G(GetKeepTrafficDays()), 11},
    {"KeepMdsPlusOne", "[data]\nkeepmdsdata=0\n", G(GetKeepMdsDays()), 1},
    {"TempMinMax", "[Temp]\nMin=-10\nMax=70\n", G(GetTempMin() * 1000 + o.GetTempMax()), -10 * 1000 + 70},
    {"AlertMailInterval", "[AlertMail]\nInterval=600\n", G(GetAlertMailInterval()), 600},
    {"AlertMailDefault", "", G(GetAlertMailInterval()), 180},
    {"InitTime", "", G(GetInitTime()), 179},
    {"IPMOff", "[Init]\nIPM=0\n", G(GetIPM()), 0},
    {"IPMNotOne", "[Init]\nIPM=2\n", G(GetIPM()), 0},
    {"EnableSNMPDefault", "", G(GetEnableSNMP()), 1},
    {"SNMPTrapOn", "[Init]\nSNMPTrap=1\n", G(GetSNMPTrap()), 1},
    {"SyslogDefault", "", G(GetSyslog()), 0},
    {"AutoStartOff", "[Init]\nAutoStart=0\n", G(GetAutoStart()), 0},
    {"SNMPAlertMailOff", "[Alert]\nSNMPAlertMail=0\n", G(GetSNMPAlertMail()), 0},
    {"LowDiskDefaults", "", G(GetLowDiskAlertPer() * 100 + o.GetLowDiskAlertTerm()), 1001},
    {"OfflineDefaults", "", G(GetOfflineWaitSec() * 100 + o.GetOfflineLimitDays()), 60007},
    {"SyslogQueue", "[Syslog]\nSyslogQueueSize=42\n", G(GetSyslogQueueSize()), 42},
    {"SyslogAnalyzerDefault", "", G(GetSyslogAnalyzerCount()), 20},
    {"DataDayDefault", "", G(GetDataKeepDays()), 365},
    {"DataOverSet", "[Backup]\ndata_over=50\n", G(GetDataOver()), 50},
    {"SizeCheckOn", "[Backup]\nKRO_Size_Check=1\n", G(GetSizeCheck()), 1},
    {"DBType", "[Init]\ndb_Type=2\n", G(GetDBType()), 2},
    {"LangEnglish", "[Init]\nLang=english\n", G(GetLanguageID()), kLangEnglish},
    {"LangJap", "[Init]\nLang=jap\n", G(GetLanguageID()), kLangJapanese},
    {"LangKorean", "[Init]\nLang=Korean\n", G(GetLanguageID()), kLangKorean},
    {"DebugOn", "[Init]\nDebug=1\n", G(GetDebug()), 1},
    {"DebugNotOne", "[Init]\nDebug=2\n", G(GetDebug()), 0},
    // Values that would break what uses them fall back to their defaults, and say so.
    {"MgmtPortZero", "[Port]\nMgmtPort=0\n", G(GetMgmtPort()), 8085,
     "[Port] MgmtPort=0 is outside 1..65535; 8085 is used"},
    {"MgmtPortAbove", "[Port]\nMgmtPort=70000\n", G(GetMgmtPort()), 8085, "MgmtPort=70000 is outside"},
    {"MgmtPortHighest", "[Port]\nMgmtPort=65535\n", G(GetMgmtPort()), 65535},
    {"MgmtPortLowest", "[Port]\nMgmtPort=1\n", G(GetMgmtPort()), 1},
    {"DBAdminPortAbove", "[Port]\nDBAdminPort=65536\n", G(GetDBAdminPort()), 8086, "DBAdminPort=65536 is outside"},
    {"DataPortNegative", "[Port]\nDataPort=-1\n", G(GetDataPort()), 8087, "DataPort=-1 is outside"},
    {"AlertMailZero", "[AlertMail]\nInterval=0\n", G(GetAlertMailInterval()), 180,
     "[AlertMail] Interval=0 is outside 1..2147483; 180 is used"},
    {"AlertMailNegative", "[AlertMail]\nInterval=-60\n", G(GetAlertMailInterval()), 180, "Interval=-60 is outside"},
    {"AlertMailBeyondTimer", "[AlertMail]\nInterval=2147484\n", G(GetAlertMailInterval()), 180,
     "Interval=2147484 is outside"},
    {"AlertMailShortest", "[AlertMail]\nInterval=1\n", G(GetAlertMailInterval()), 1},
    {"InitTimeZero", "[AlertMail]\nInitTime=0\n", G(GetInitTime()), 179, "InitTime=0 is outside"},
    {"InitTimeSet", "[AlertMail]\nInitTime=60\n", G(GetInitTime()), 60},
    {"WaitTimeBeyondTimer", "[Init]\nWaitTime=3000000\n", G(GetWaitTime()), 300, "WaitTime=3000000 is outside"},
    {"LowDiskPerNegative", "[Init]\nLowDiskAlertPer=-1\n", G(GetLowDiskAlertPer()), 10,
     "[Init] LowDiskAlertPer=-1 is outside 0..100; 10 is used"},
    {"LowDiskPerAbove", "[Init]\nLowDiskAlertPer=101\n", G(GetLowDiskAlertPer()), 10, "LowDiskAlertPer=101"},
    {"LowDiskPerNone", "[Init]\nLowDiskAlertPer=0\n", G(GetLowDiskAlertPer()), 0},
    {"LowDiskPerAll", "[Init]\nLowDiskAlertPer=100\n", G(GetLowDiskAlertPer()), 100},
    {"LowDiskTermZero", "[Init]\nLowDiskAlertTerm=0\n", G(GetLowDiskAlertTerm()), 1, "LowDiskAlertTerm=0"},
    {"LowDiskTermSet", "[Init]\nLowDiskAlertTerm=5\n", G(GetLowDiskAlertTerm()), 5},
    {"GetheringTooFew", "[IPM]\nGetheringCount=9\n", G(GetGetheringCount()), 7000,
     "[IPM] GetheringCount=9 is outside 10..2147483647; 7000 is used"},
    {"GetheringNegative", "[Init]\nMaxDeviceCount=100\n[IPM]\nGetheringCount=-1\n", G(GetGetheringCount()), 5000,
     "GetheringCount=-1"},
    {"OfflineWaitNegative", "[IPM]\nOfflineWaitSec=-1\n", G(GetOfflineWaitSec()), 600, "OfflineWaitSec=-1"},
    {"OfflineWaitZero", "[IPM]\nOfflineWaitSec=0\n", G(GetOfflineWaitSec()), 0},
    {"OfflineDaysNegative", "[IPM]\nOfflineLimitDays=-2\n", G(GetOfflineLimitDays()), 7, "OfflineLimitDays=-2"},
    {"SyslogQueueZero", "[Syslog]\nSyslogQueueSize=0\n", G(GetSyslogQueueSize()), 3000, "SyslogQueueSize=0"},
    {"SyslogAnalyzerNegative", "[Syslog]\nSyslogAnalyzerCount=-3\n", G(GetSyslogAnalyzerCount()), 20,
     "SyslogAnalyzerCount=-3"},
    {"KeepTrafficWouldOverflow", "[DATA]\nKeepTraffic=2147483647\n", G(GetKeepTrafficDays()), 3,
     "KeepTraffic=2147483647"},
};
#undef G

// The row's name becomes part of the test's name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Keys, AppOptionsKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A device count above the limit is corrected in three places: the getter (see the table), the
// block and the INI file, so that the next start reads 700 and not 900 again.
TEST_F(AppOptionsTest, MaxDeviceCountCutIsWrittenBack) {
    WriteIni("[Init]\nMaxDeviceCount=900\n");
    auto o = Make();
    o->ReadServerOptions();
    // The unary plus passes a copy. EXPECT_EQ takes its arguments by reference, and block fields
    // are packed without alignment; this one lies at offset 497, where a reference to an int must
    // not bind.
    EXPECT_EQ(+FBlock.MaxDeviceCount, 700);
    EXPECT_EQ(TIniFile(Ini()).ReadString("Init", "MaxDeviceCount", ""), "700");
}

// The alert-mail interval also arrives from a console (command 1007); one the mail timer cannot run with is
// refused with a log line, and neither the block nor the INI file changes.
TEST_F(AppOptionsTest, AlertMailIntervalThatBreaksTheTimerIsRefused) {
    auto o = Make();
    o->ReadServerOptions();
    // A valid value that differs from the default of 180 comes first. If a refused call fell back
    // to the default instead of keeping the current value, the checks in the loop would notice.
    o->SetAlertMailInterval(300);
    const QByteArray before = IniText();
    // Zero, a negative value, and the first value past the upper limit of 2147483 seconds.
    for (const int seconds : {0, -1, 2147484}) {
        o->SetAlertMailInterval(seconds);
        EXPECT_EQ(o->GetAlertMailInterval(), 300) << seconds;
        EXPECT_EQ(+FBlock.AlertMailInterval, 300) << seconds;
    }
    // Comparing the whole text also catches a rewrite that leaves the interval alone but touches
    // another key.
    EXPECT_EQ(IniText(), before);
    QFile log(ExceptionLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("App_Options.SetAlertMailInterval / Interval 0 s is outside 1..2147483; kept 300 s"))
        << logged.toStdString();
    // Three refusals give three lines, so the accepted 300 s was not reported.
    EXPECT_EQ(logged.count("App_Options.SetAlertMailInterval"), 3);
}

TEST_F(AppOptionsTest, HostKeyIsKeptAndWrittenOnChange) {
    WriteIni("[Init]\nHost=10.0.0.5\n");
    auto o = Make();
    o->ReadServerOptions();
    EXPECT_EQ(o->GetDBHost(), "10.0.0.5");
    o->SetHostName("10.0.0.6");
    EXPECT_EQ(TIniFile(Ini()).ReadString("Init", "Host", ""), "10.0.0.6");
}

// Only the first ReadServerOptions of an object takes values from the file. The INI text is
// replaced between the two calls, yet the port stays 8085 and the ping interval 10; new contents
// need a new TApp_Options.
TEST_F(AppOptionsTest, SecondReadChangesNothing) {
    auto o = Make();
    o->ReadServerOptions();
    WriteIni("[Port]\nMgmtPort=9999\n[Alert]\nPingInterval=100\n");
    o->ReadServerOptions();
    EXPECT_EQ(o->GetMgmtPort(), 8085);
    EXPECT_EQ(o->GetPingInterval(), 10);
}

// Covers three kinds of setter behaviour in one run: a changed value is written under its key, an
// unchanged one is not, and some setters touch the block alone. The steps build on each other, so
// their order matters.
TEST_F(AppOptionsTest, SettersPersistUnderTheirKeysAndOnlyOnChange) {
    auto o = Make();
    o->ReadServerOptions();
    // The values here differ from what the read produced, such as 30 against the default of 365,
    // since a setter given the current value writes nothing.
    o->SetDataKeepDays(30);
    o->SetDataOver(4);
    o->SetSizeCheck(true);
    o->SetWaitTime(60);
    o->SetAlertMailInterval(90);
    o->SetGetheringCount(123);
    // Given without a slash at the end; the option adds it, and the INI file receives the
    // completed absolute path.
    o->SetCfgFolder(Home() + "cfg2");
    // An empty backup folder means going back to the default. The getter then returns the full
    // path below the home, while the file holds the relative Data_backup.
    o->SetBackupFolder("");
    const QByteArray text = IniText();
    for (const char* line :
         {"Data_day=30", "Data_over=4", "KRO_Size_Check=1", "WaitTime=60", "Interval=90", "GetheringCount=123"}) {
        // This looks for the text anywhere in the file and does not check under which section it
        // stands.
        EXPECT_TRUE(text.contains(line)) << line;
    }
    EXPECT_EQ(o->GetCfgFolder(), Home() + "cfg2/");
    EXPECT_EQ(TIniFile(Ini()).ReadString("Init", "Cfg", ""), Home() + "cfg2/");
    EXPECT_EQ(o->GetBackupFolder(), Home() + "Data_backup");
    EXPECT_EQ(TIniFile(Ini()).ReadString("Backup", "Data", ""), "Data_backup");

    // Same value: no write, so a removed key stays removed.
    TIniFile ini(Ini());
    ASSERT_TRUE(ini.DeleteKey("IPM", "OfflineWaitSec"));
    // 600 is what the option already holds from its default, so no write follows and the key stays
    // absent. The call with 700 is a real change and creates it.
    o->SetOfflineWaitSec(600);
    EXPECT_FALSE(TIniFile(Ini()).ValueExists("IPM", "OfflineWaitSec"));
    o->SetOfflineWaitSec(700);
    EXPECT_EQ(TIniFile(Ini()).ReadString("IPM", "OfflineWaitSec", ""), "700");

    // The block-only setters write nothing.
    const QByteArray before = IniText();
    // These values differ from the current ones too, so the unchanged file shows that nothing was
    // stored, rather than that no change was seen.
    o->SetDebug(true);
    o->SetMgmtPort(1);
    o->SetMainWindowHandle(1234);
    EXPECT_EQ(IniText(), before);
    EXPECT_EQ(+FBlock.MainWindowHandle, 1234u);
}

// A regular file named blocker stands where a directory is needed, so no folder can be created
// below it. The exception comes from the constructor; ReadServerOptions is never reached.
TEST_F(AppOptionsTest, FolderThatCannotBeMadeRaises) {
    FHome.WriteFile("blocker", "x");
    WriteIni("[Init]\nDB=" + FHome.FilePath("blocker/Data").toUtf8() + "\n");
    EXPECT_THROW(Make(), EAppOptionsError);
}

TEST_F(AppOptionsTest, TrailerTagAndVersionText) {
    const QString program = FHome.FilePath("KRO_Server");
    // The program file must exist with some content before the trailer is appended to it.
    FHome.WriteFile("KRO_Server", "program bytes");
    ASSERT_TRUE(AppendFileTrailer(program, "AppTag=Seoul Office"));
    auto o = Make();
    EXPECT_TRUE(o->HasAppTag());
    EXPECT_EQ(o->GetAppTag(), "Seoul Office");
    EXPECT_EQ(o->GetVersionText(), "Ver 1.0.7.537M");
}

// The program file carries a tag throughout, and the INI text varies. A tag in the options file
// wins; with an empty or missing key the trailer's tag shows through again.
TEST_F(AppOptionsTest, OptionsFileTagComesBeforeTheTrailer) {
    const QString program = FHome.FilePath("KRO_Server");
    FHome.WriteFile("KRO_Server", "program bytes");
    ASSERT_TRUE(AppendFileTrailer(program, "AppTag=Old Trailer"));
    // An INI text and the tag expected from it. The second row also shows that names match in
    // either case and that spaces around the value are dropped.
    struct Case {
        QByteArray Ini;
        const char* Tag;
    };
    const Case cases[] = {
        {"[Init]\nAppTag=Busan Branch\n", "Busan Branch"},
        {"[init]\nappTag=  Daegu  \n", "Daegu"},
        {"[Init]\nAppTag=\n", "Old Trailer"}, // an empty setting leaves the trailer's tag
        {"", "Old Trailer"},
    };
    for (const Case& c : cases) {
        WriteIni(c.Ini);
        // The tag is taken in at construction, so each INI text needs a new object.
        auto o = Make();
        EXPECT_TRUE(o->HasAppTag()) << c.Ini.constData();
        EXPECT_EQ(o->GetAppTag(), c.Tag) << c.Ini.constData();
    }
}

TEST_F(AppOptionsTest, ProgramFileWithoutTagHasNone) {
    // The length is passed because the data contains zero bytes, at which the constructor would
    // otherwise stop: 13 bytes of text and 4 more make 17.
    FHome.WriteFile("KRO_Server", QByteArray("program bytes\xff\x00\x00\x00", 17)); // too long: no trailer
    auto o = Make();
    EXPECT_FALSE(o->HasAppTag());
    EXPECT_EQ(o->GetAppTag(), "");
}

// The debug state is looked up in the block at each write, so another program can turn logging on
// or off while the server runs. Nothing is read from the INI file here; the zeroed block means
// off.
TEST_F(AppOptionsTest, DebugByteSwitchesTheDebugLogAtRunTime) {
    auto o = Make();
    o->WriteDebugState("hidden");
    // A suppressed message does not use up a number, so the first one that is written becomes
    // number 1.
    EXPECT_EQ(o->GetLogCounter(), 0);
    FBlock.Debug = 1; // as another program would switch it
    o->WriteDebugState("shown");
    o->WriteEventState("Text", "Detail");
    // The counter is also the number at the head of each line: "1 / shown", then "2 / Text :
    // Detail".
    EXPECT_EQ(o->GetLogCounter(), 2);
    QFile f(ExceptionLogFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    EXPECT_FALSE(log.contains("hidden"));
    EXPECT_TRUE(log.contains("1 / shown"));
    EXPECT_TRUE(log.contains("2 / Text : Detail"));
}

// Eight threads raise the same counter 500 times each, starting from 100, so the end must be 100 +
// 8 * 500 = 4100. An increment that was not atomic could lose raises and end lower.
TEST_F(AppOptionsTest, AlertTicketCounterCountsEveryRaise) {
    auto o = Make();
    o->SetNextIDCounter(100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                o->IncNextIDCounter();
            }
        });
    }
    for (auto& t : threads) {
        // The threads capture o by reference and have to finish before the counter is read and the
        // object goes away.
        t.join();
    }
    EXPECT_EQ(o->GetNextIDCounter(), 4100);
    std::int32_t raw = 0;
    // The counter must live in the block itself, where other processes find it at offset 1041.
    // That offset is not a multiple of four, so the bytes are copied out rather than read through
    // an int pointer.
    std::memcpy(&raw, reinterpret_cast<const char*>(&FBlock) + 1041, 4);
    EXPECT_EQ(raw, 4100);
}

// With ten keep days, a file dated eleven days before the clock goes and one dated exactly ten
// days before stays. The clock is kNow, not the machine's date, so the result is the same on any
// day.
TEST_F(AppOptionsTest, RetentionDeletesOnlyFilesOlderThanTheKeepDays) {
    auto o = Make();
    o->ReadServerOptions();
    o->SetDataKeepDays(10);
    // Creates an empty file and sets its dates back, since a new file would carry the real current
    // time. An assertion that fails in here leaves the lambda only, not the test.
    const auto makeFile = [](const QString& path, const QDateTime& written) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        struct utimbuf t {};
        // Access and modification times get the same moment, in whole seconds since the epoch.
        t.actime = t.modtime = written.toSecsSinceEpoch();
        ASSERT_EQ(utime(QFile::encodeName(path).constData(), &t), 0);
    };
    const QDir backup(o->GetBackupFolder());
    const QDir logs(o->GetLogFolder());
    makeFile(backup.filePath("old.bak"), kNow.addDays(-11));
    makeFile(backup.filePath("limit.bak"), kNow.addDays(-10));
    // Far past the limit, but not a .bak file: the clean-up has to leave other files in the backup
    // folder alone, however old they are.
    makeFile(backup.filePath("old.txt"), kNow.addDays(-40));
    makeFile(logs.filePath("old.Log"), kNow.addDays(-12));
    makeFile(logs.filePath("new.Log"), kNow.addDays(-1));
    // Backups and logs are cleaned by separate calls, each working on its own folder with the same
    // number of keep days.
    o->DeleteOldBackups();
    o->DeleteOldLogs();
    EXPECT_FALSE(QFile::exists(backup.filePath("old.bak")));
    EXPECT_TRUE(QFile::exists(backup.filePath("limit.bak")));
    EXPECT_TRUE(QFile::exists(backup.filePath("old.txt")));
    EXPECT_FALSE(QFile::exists(logs.filePath("old.Log")));
    EXPECT_TRUE(QFile::exists(logs.filePath("new.Log")));

    QDateTime created, access, write;
    // Reads the times of a file that survived the clean-up. The write date must be the one set
    // above, and for a file that does not exist the function returns false.
    EXPECT_TRUE(TApp_Options::GetFileTimes(backup.filePath("limit.bak"), created, access, write));
    EXPECT_EQ(write.date(), kNow.addDays(-10).date());
    EXPECT_FALSE(TApp_Options::GetFileTimes(backup.filePath("missing.bak"), created, access, write));
}

// Uses its own home instead of the fixture, because the fixture's SetUp registers an opener. With
// none present, ReadServerOptions must associate KQRPT files with the viewer in the program
// folder.
TEST(AppOptionsAssociationTest, ReportFilesAreAssociatedWithTheViewerWhenNoOpenerExists) {
    test::TempHome home;
    IsolateDesktop(home, false);
    TAppConfigData block{};
    TApp_Options o(block, home.FilePath("KRO_Server"), home.Path(), [] { return kNow; });
    o.ReadServerOptions();
    EXPECT_TRUE(GetFileAssociation("KQRPT").contains(o.GetProgramFolder() + "Restavio"));
}

// A file of the same name already lies in the database folder, so the test shows that the copy
// from Data_Config replaces it and does not skip it.
TEST_F(AppOptionsTest, DataConfigFilesAreCopiedIntoTheDatabaseFolder) {
    FHome.WriteFile("Data_Config/site.cfg", "new");
    FHome.WriteFile("Data/site.cfg", "old");
    auto o = Make();
    o->ReadServerOptions();
    QFile f(FHome.FilePath("Data/site.cfg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new");
}

// Runs with pairs of home names. It stands apart from AppOptionsTest because it needs two homes
// side by side under one parent, each with its own block.
class AppOptionsHomeTest : public ::testing::TestWithParam<test::HomePairCase> {};

// Each home keeps its database, temporary and other folders inside itself, in full, however the block's fields
// would cut or change its path; the block is still filled for the programs that read it.
TEST_P(AppOptionsHomeTest, EachHomeKeepsItsFoldersInsideItself) {
    const test::HomePairCase& c = GetParam();
    test::TempHome desktop;
    IsolateDesktop(desktop, true);
    // Removed with its contents at the end of the test, together with both homes.
    const QTemporaryDir parent; // not a TempHome: that would take the process's log
    const QString root = QDir(parent.path()).absolutePath() + QLatin1Char('/');
    QStringList dbFolders;
    for (const QString& name : {c.First, c.Second}) {
        const QString home = root + name + QLatin1Char('/');
        SCOPED_TRACE(home.toStdString());
        ASSERT_TRUE(QDir().mkpath(home));
        // A new zeroed block for each home, so that nothing from the first can appear in the
        // second.
        TAppConfigData block{};
        TApp_Options o(block, home + "KRO_Server", home, [] { return kNow; });
        o.ReadServerOptions();

        EXPECT_EQ(o.GetProgramFolder(), home);
        EXPECT_EQ(o.GetDBFolder(), home + "Data");
        EXPECT_EQ(o.GetTempFolder(), home + "Data/TempData");
        for (const QString& folder : {o.GetDBFolder(), o.GetCfgFolder(), o.GetLogFolder(), o.GetReportFolder(),
                                      o.GetBackupFolder(), o.GetTempFolder()}) {
            // The whole home path must be the prefix. If a folder came from a block field that had
            // cut or altered the path, it would lie elsewhere and fail here.
            EXPECT_TRUE(folder.startsWith(home)) << folder.toStdString();
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        }
        const TIniFile ini(home + "KRO_SVC.INI");
        EXPECT_EQ(ini.ReadString("Init", "DB", ""), "Data");
        EXPECT_EQ(ini.ReadString("Init", "TempDir", ""), "Data/TempData");
        // Only checked for not being empty: for these names the text in the block may be shorter
        // than, or differ from, the path that the options use.
        EXPECT_NE(block.DBFolder[0], '\0');
        EXPECT_NE(block.ProgramFolder[0], '\0');
        EXPECT_NE(block.TempFolder[0], '\0');
        dbFolders << o.GetDBFolder();

        // The folder a console sets is taken as given and written to the INI once.
        const QString moved = home + QStringLiteral("Daten ü");
        o.SetDBFolder(moved);
        EXPECT_EQ(o.GetDBFolder(), moved);
        EXPECT_TRUE(o.GetDBFolderChanged());
        EXPECT_EQ(TIniFile(home + "KRO_SVC.INI").ReadString("Init", "DB", ""), moved);
        // Deleting the key makes a second write visible: setting the same folder again must leave
        // the key absent.
        ASSERT_TRUE(TIniFile(home + "KRO_SVC.INI").DeleteKey("Init", "DB"));
        o.SetDBFolder(moved);
        EXPECT_FALSE(TIniFile(home + "KRO_SVC.INI").ValueExists("Init", "DB"));
    }
    // Two homes with similar names must not end up sharing one database.
    EXPECT_NE(dbFolders.value(0), dbFolders.value(1));
    // Nothing was made beside the homes.
    EXPECT_EQ(test::EntriesOf(root), (QStringList{c.First, c.Second}));
}

// The function is called on the spot to build the list: the shared pairs, plus one pair of plain
// ASCII names so that the ordinary case is covered as well.
INSTANTIATE_TEST_SUITE_P(Homes, AppOptionsHomeTest, ::testing::ValuesIn([] {
                             std::vector<test::HomePairCase> cases = test::ConfusedHomePairs();
                             cases.push_back({"AsciiNames", QStringLiteral("home one"), QStringLiteral("home two")});
                             return cases;
                         }()),
                         [](const auto& Info) { return test::HomePairName(Info.param); });

// The INI gives relative folders while the working directory is somewhere else. If they were
// resolved against the working directory instead of the home, they would land in the temporary
// directory and the comparisons would fail.
TEST_F(AppOptionsTest, RelativeFoldersLieBelowTheHome) {
    WriteIni("[Init]\nDB=Store\nTempDir=Store/Scratch\nLog=Logs\n");
    // The working directory belongs to the whole process, so it is remembered here and restored
    // before the checks.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    // Construction and reading both happen while the working directory is elsewhere, since either
    // one can resolve and create folders.
    auto o = Make();
    o->ReadServerOptions();
    QDir::setCurrent(cwd);
    EXPECT_EQ(o->GetDBFolder(), Home() + "Store");
    EXPECT_EQ(o->GetTempFolder(), Home() + "Store/Scratch");
    EXPECT_EQ(o->GetLogFolder(), Home() + "Logs/");
    EXPECT_TRUE(QFileInfo(Home() + "Store/Scratch").isDir());

    // A relative folder a console sets lies below the home at once, as it will after a restart.
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    o->SetDBFolder("Moved");
    o->SetLogFolder("MovedLogs");
    o->SetCfgFolder("MovedCfg");
    o->SetReportFolder("MovedReports");
    o->SetBackupFolder("MovedBackup");
    QDir::setCurrent(cwd);
    EXPECT_EQ(o->GetDBFolder(), Home() + "Moved");
    EXPECT_EQ(o->GetLogFolder(), Home() + "MovedLogs/");
    EXPECT_EQ(o->GetCfgFolder(), Home() + "MovedCfg/");
    EXPECT_EQ(o->GetReportFolder(), Home() + "MovedReports/");
    EXPECT_EQ(o->GetBackupFolder(), Home() + "MovedBackup");
    EXPECT_TRUE(QFileInfo(Home() + "MovedBackup").isDir());
    // The counterpart of the check above: the folder was made below the home, and none appeared in
    // what was then the working directory.
    EXPECT_FALSE(QFileInfo::exists(QDir::temp().filePath("MovedBackup")));
    // A second object on the same INI file plays the restarted server. It must arrive at the
    // folders that the setters put in force at once.
    auto restarted = Make();
    restarted->ReadServerOptions();
    for (const auto& [now, then] : {std::pair{o->GetDBFolder(), restarted->GetDBFolder()},
                                    {o->GetLogFolder(), restarted->GetLogFolder()},
                                    {o->GetCfgFolder(), restarted->GetCfgFolder()},
                                    {o->GetReportFolder(), restarted->GetReportFolder()},
                                    {o->GetBackupFolder(), restarted->GetBackupFolder()}}) {
        // cleanPath removes a slash at the end, so the comparison is about the place and not the
        // spelling.
        EXPECT_EQ(QDir::cleanPath(now), QDir::cleanPath(then));
    }
}

// The backup folder of the site table, taken at the start. A folder the site set there becomes the option; none, or
// a default the server wrote (below this home, or below the home this one was moved from), is replaced by the
// option's own text, relative for the default, so that it follows the home.
TEST_F(AppOptionsTest, SiteTableBackupFolderIsTakenOrReplacedByTheHomes) {
    // A home that does not exist on this machine. It appears only inside the INI text and the
    // stored folder, and the last check makes sure that nothing was created there.
    const QString former = QStringLiteral("/srv/a/site/");
    // One situation each: the text stored in the site table, what the call must return for writing
    // back, and the folder and INI text that the option ends up with.
    const struct {
        const char* Name;
        QString Stored;
        // Empty means that the stored text can stay. A value is the replacement:
        // "/srv/a/site/Data_backup" must come back as "Data_backup", while the option becomes
        // Data_backup below the present home.
        std::optional<QString> Written; // into the site table
        QString Folder;                 // the option afterwards
        QString IniText;
    } cases[] = {
        {"none yet", QString(), QStringLiteral("Data_backup"), Home() + "Data_backup", "Data_backup"},
        {"the default as written now", QStringLiteral("Data_backup"), std::nullopt, Home() + "Data_backup",
         "Data_backup"},
        {"this home's default written absolute", Home() + "Data_backup", QStringLiteral("Data_backup"),
         Home() + "Data_backup", "Data_backup"},
        {"the former home's default", former + "Data_backup", QStringLiteral("Data_backup"), Home() + "Data_backup",
         "Data_backup"},
        {"a folder the site set", Home() + "elsewhere/bk", std::nullopt, Home() + "elsewhere/bk",
         Home() + "elsewhere/bk"},
        {"a relative folder the site set", QStringLiteral("bk2"), std::nullopt, Home() + "bk2", "bk2"},
        {"the site's folder named like a default elsewhere", Home() + "nas/Data_backup", std::nullopt,
         Home() + "nas/Data_backup", Home() + "nas/Data_backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The INI an earlier release wrote in the former home, moved here.
        WriteIni(("[Init]\nDB=" + former + "Data\nCfg=" + former + "CFG/\nLog=" + former +
                  "Log/\n[Backup]\nData=" + former + "Data_backup\n")
                     .toUtf8());
        // Each case starts over from the moved INI file with a new object, because the previous
        // case may have changed both the option and the file.
        auto o = Make();
        o->ReadServerOptions();
        // The option returns the replacement text and leaves it to its caller to store it. The
        // checks after this one look at the effects on the option itself.
        EXPECT_EQ(o->TakeSiteBackupFolder(c.Stored), c.Written);
        EXPECT_EQ(o->GetBackupFolder(), c.Folder);
        EXPECT_EQ(TIniFile(Ini()).ReadString("Backup", "Data", ""), c.IniText);
        // A folder taken over from the site table is created as well, like a configured one.
        EXPECT_TRUE(QFileInfo(c.Folder).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(former));
}

// The shared block as another process sees it: every field at its offset.
TEST(AppConfigBlockTest, AnotherProcessReadsEveryFieldAtItsOffset) {
    test::TempHome home;
    IsolateDesktop(home, true);
    // The values differ from the defaults, for example 240 against 180 and 4000 against 3000. A
    // field that was not filled from the file, or that lies at a wrong offset, therefore shows up
    // as a wrong number.
    home.WriteFile("KRO_SVC.INI", "[Init]\nLang=JAP\ndb_Type=3\nHost=db.example\nMaxDeviceCount=450\nDebug=1\n"
                                  "[Port]\nMgmtPort=9085\nDBAdminPort=9086\nDataPort=9087\n"
                                  "[AlertMail]\nInterval=240\n[Alert]\nPingReplyCount=4\nSNMPInterval=60\n"
                                  "SNMPReplyCount=2\nPingInterval=20\n"
                                  "[Syslog]\nSyslogQueueSize=4000\nSyslogAnalyzerCount=25\n");
    // A name of its own keeps the test away from the block of a running server or of another test
    // run.
    const QString name = test::UniqueBlockName("ShareMem_AppConfigData");
    TAppConfigBlock block(false, name);
    // If the block were not shared, the child could not open it, and the checks below would have
    // nothing to read.
    ASSERT_TRUE(block.Shared());
    TApp_Options o(block.Data(), home.FilePath("KRO_Server"), home.Path(), [] { return kNow; });
    o.ReadServerOptions();
    // These fields do not come from the INI file. They are set by hand, each to a distinct value,
    // so that the child sees them filled.
    o.SetDBServerServiceName("KRODBSERVER");
    o.SetServerServiceName("KRO_SERVER");
    o.SetMainWindowHandle(4321);
    o.SetToday(46086);
    o.SetNextIDCounter(77);

    const QByteArray b = test::ReadSharedBlockInChild(name, kAppConfigDataSize);
    // This has to stop the test on a short read: ReadLE returns zero for an offset past the end,
    // and direct indexing would go out of range.
    ASSERT_EQ(b.size(), static_cast<qsizetype>(kAppConfigDataSize));
    const QString homeFolder = QDir(home.Path()).absolutePath() + "/";
    EXPECT_EQ(QByteArray(b.constData() + 0), "KRODBSERVER");
    EXPECT_EQ(QByteArray(b.constData() + 40), "KRO_SERVER");
    // Nothing in this test fills these 80 bytes, so they must still be zero. A neighbouring text
    // that ran over its field would show here.
    EXPECT_EQ(b.mid(80, 80), QByteArray(80, '\0'));
    EXPECT_EQ(test::ReadLE<std::uint32_t>(b, 160), 4321u);
    EXPECT_EQ(test::ReadLE<std::uint32_t>(b, 164), 0u);
    EXPECT_EQ(test::ReadLE<std::uint32_t>(b, 168), 0u);
    // The start day from the fixed clock; the next field holds the current day, set to 46086
    // above. Different numbers reveal a swap of the two.
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 172), 46085);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 176), 46086);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 180), 17);
    EXPECT_EQ(static_cast<std::uint8_t>(b[184]), 3);
    // The layout is packed: a single byte at 184 is followed at once by this text at 185. Texts
    // end at their first zero byte, which is where this QByteArray constructor stops.
    EXPECT_EQ(QByteArray(b.constData() + 185), (homeFolder + "Data").toUtf8());
    EXPECT_EQ(QByteArray(b.constData() + 285), "db.example");
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 385), 9086);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 389), 9087);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 393), 9085);
    // Another stretch that nothing here fills; it ends exactly where the device count begins, at
    // 397 + 100 = 497.
    EXPECT_EQ(b.mid(397, 100), QByteArray(100, '\0'));
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 497), 450);
    // The distance to the next field, 756 - 501 = 255 bytes, bounds the path stored here,
    // including its terminating zero.
    EXPECT_EQ(QByteArray(b.constData() + 501), homeFolder.toUtf8());
    EXPECT_EQ(QByteArray(b.constData() + 756), (homeFolder + "Data/TempData").toUtf8());
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1011), 240);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1015), 4);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1019), 60);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1023), 2);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1027), 20);
    EXPECT_EQ(static_cast<std::uint8_t>(b[1031]), 0);
    // The debug byte, set by Debug=1 in the INI text. The last check reads this same offset again
    // after the switch.
    EXPECT_EQ(static_cast<std::uint8_t>(b[1032]), 1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1033), 4000);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1037), 25);
    EXPECT_EQ(test::ReadLE<std::int32_t>(b, 1041), 77);

    // The debug byte follows a switch made while the server runs.
    o.SetDebug(false);
    // The earlier bytes are a copy and cannot change, so a new child has to read the block again.
    EXPECT_EQ(test::ReadSharedBlockInChild(name, kAppConfigDataSize)[1032], '\0');
}

// With the first argument true the block must not be published under its name. The options can
// still use it, but the child fails to open the name, which comes back as an empty array.
TEST(AppConfigBlockTest, UninstallKeepsTheBlockInProcessMemory) {
    test::TempHome home;
    const QString name = test::UniqueBlockName("ShareMem_AppConfigData");
    TAppConfigBlock block(true, name);
    EXPECT_FALSE(block.Shared());
    EXPECT_TRUE(test::ReadSharedBlockInChild(name, kAppConfigDataSize).isEmpty());
}

// A block left under the same name must not pass old values on to programs that read it. Another
// process has to find zeros once the new block is made.
TEST(AppConfigBlockTest, AFreshBlockReplacesOneLeftByAnEarlierRun) {
    test::TempHome home;
    const QString name = test::UniqueBlockName("ShareMem_AppConfigData");
    // Stays open until the end of the test, so the old block still exists under its name when the
    // new one is created.
    TSharedMem stale(name, ShareMemMode::CreateOrOpen, false, kAppConfigDataSize);
    // A fill other than zero, so that any byte that survives is noticed.
    std::memset(stale.Data(), 0x5A, kAppConfigDataSize);
    TAppConfigBlock block(false, name);
    // The child opens the block by name and so sees what a newly started program would get,
    // whatever this process still has mapped.
    const QByteArray b = test::ReadSharedBlockInChild(name, kAppConfigDataSize);
    EXPECT_EQ(b, QByteArray(kAppConfigDataSize, '\0'));
}

} // namespace
} // namespace kro
