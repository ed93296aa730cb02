/*
 * Drives TAppOptions with real INI files and real shared-memory blocks. A typical test writes
 * KRO.INI, builds the options with Make, then checks the object, the block behind it and the file
 * as read back from disk. The fixture gives each test a temporary home and its own block prefix,
 * and unlinks the listed blocks at the end, so a block that a child process creates must be put on
 * that list by the test. The last tests start probe programs, since a console that is killed, or
 * asked by another to show itself, needs a process of its own.
 */
#include "console/core/U_AppOptions.h"

#include "common/CU_IniFile.h"
#include "common/CU_Net.h"
#include "common/CU_ShareMem.h"
#include "testing/ArgRecorder.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace kro::console {
namespace {

// Every test names its blocks with a prefix of its own, so that it meets neither a real console nor a test
// running beside it; the blocks are removed at the end.
class AppOptionsTest : public ::testing::Test {
protected:
    AppOptionsTest() {
        static int counter = 0;
        // The process id separates test programs running at the same time, the counter the tests
        // within one: the second test of process 4321 gets KROTEST4321-2/.
        FPrefix = QStringLiteral("KROTEST%1-%2/").arg(::getpid()).arg(++counter);
    }
    ~AppOptionsTest() override {
        // Options made in a test body are gone by now, so no block is unlinked under a live
        // object. Each block has a companion with _Lock added to its name. Unlinking a name that
        // no longer exists merely fails, and the result is not looked at, so a name may be listed
        // twice.
        for (const QString& name : FBlocks) {
            shm_unlink(TSharedMem::SystemName(name).c_str());
            shm_unlink(TSharedMem::SystemName(name + QStringLiteral("_Lock")).c_str());
        }
    }

    void WriteIni(const QByteArray& Text) { FHome.WriteFile(QStringLiteral("KRO.INI"), Text); }
    // A new reader for each call, so that a check does not reuse values loaded before a setter
    // ran.
    TIniFile Ini() const { return TIniFile(FHome.FilePath(QStringLiteral("KRO.INI"))); }

    // KRO.INI must be written before this call, as the options read it while they are built. The
    // user settings are placed below the temporary home too, which keeps the test away from the
    // real user's file. The block's name is noted for removal even when the object turns out to be
    // another instance.
    std::unique_ptr<TAppOptions> Make(QStringList Arguments = {}) {
        TAppOptionsSetup setup;
        setup.Arguments = std::move(Arguments);
        setup.UserIniFile = FHome.FilePath(QStringLiteral("user/KRO.INI"));
        setup.BlockPrefix = FPrefix;
        auto options = std::make_unique<TAppOptions>(FHome.Path(), setup);
        FBlocks << options->BlockName();
        return options;
    }
    // Lists a block for removal and returns its name without creating it. Needed where Make is not
    // what creates the block: in the child processes, or where a test fills the block before the
    // options open it.
    QString Block(const QString& Host, int Port = 8085) {
        FBlocks << TAppOptions::InstanceBlockName(FPrefix, Host, Port);
        return FBlocks.back();
    }

    test::TempHome FHome;
    QString FPrefix;
    QStringList FBlocks;
};

// What the configured host turns into: the block's name, the stored address and the key written back.
TEST_F(AppOptionsTest, HostGivesBlockNameAddressAndKey) {
    struct Case {
        const char* Ini;
        QString BlockHost;
        QString HostText;
        QString IniHost;
    };
    // Asked at run time because it differs from one machine to the next. Only an empty Host key
    // leads to it; a missing key gives 127.0.0.1.
    const QString local = GetLocalIPAddress();
    const std::vector<Case> cases = {
        {"", QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")},
        {"[Init]\nHost=\n", local, local, local},
        {"[Init]\nHost=LOCALHOST\n", QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
         QStringLiteral("127.0.0.1")},
        {"[Init]\nHost=LocalHost\n", QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
         QStringLiteral("127.0.0.1")},
        {"[Init]\nHost=10.20.30.40\n", QStringLiteral("10.20.30.40"), QStringLiteral("10.20.30.40"),
         QStringLiteral("10.20.30.40")},
        {"[Init]\nHost=mgmt-server\n", QStringLiteral("MGMT-SERVER"), QStringLiteral("0.0.0.0"),
         QStringLiteral("MGMT-SERVER")},
        {"[Init]\nHost=fe80::12:1\n", QStringLiteral("FE80::12:1"), QStringLiteral("FE80::12:1"),
         QStringLiteral("FE80::12:1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ini);
        WriteIni(c.Ini);
        auto options = Make();
        EXPECT_FALSE(options->OtherInstance);
        // One block per server: the host and the management port (the default here).
        EXPECT_EQ(options->BlockName(), TAppOptions::InstanceBlockName(FPrefix, c.BlockHost, 8085));
        EXPECT_EQ(options->GetHostText(), c.HostText);
        EXPECT_EQ(Ini().ReadString(QStringLiteral("Init"), QStringLiteral("Host"), QStringLiteral("?")), c.IniHost);
        EXPECT_EQ(options->GetCaption(), QStringLiteral("Kroleth -  [ ") + c.HostText + QStringLiteral(" ]"));
    }
}

TEST_F(AppOptionsTest, AddressBytesInTheBlock) {
    WriteIni("[Init]\nHost=10.20.30.40\n");
    auto v4 = Make();
    const auto a = v4->GetHostAddress();
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[1], 20);
    EXPECT_EQ(a[2], 30);
    EXPECT_EQ(a[3], 40);
    // An IPv4 address fills the first four bytes and leaves the others zero; an IPv6 address
    // reaches up to index 15.
    EXPECT_TRUE(std::all_of(a.begin() + 4, a.end(), [](auto b) { return b == 0; }));
    v4->SetHost(QStringLiteral("2001:db8::7"));
    const auto b = v4->GetHostAddress();
    EXPECT_EQ(b[0], 0x20);
    EXPECT_EQ(b[1], 0x01);
    EXPECT_EQ(b[2], 0x0d);
    EXPECT_EQ(b[3], 0xb8);
    EXPECT_EQ(b[15], 7);
    // The text made from the stored bytes is upper case, while the key keeps the spelling that
    // SetHost was given.
    EXPECT_EQ(v4->GetHostText(), QStringLiteral("2001:DB8::7"));
    EXPECT_EQ(Ini().ReadString(QStringLiteral("Init"), QStringLiteral("Host"), QString()),
              QStringLiteral("2001:db8::7"));
}

TEST_F(AppOptionsTest, PortsReachTheBlockAndMissingKeysAreWrittenBack) {
    // Only one port is given, so the other two must come from their defaults and then be found in
    // the file, where reading with a default of 0 would show a missing key.
    WriteIni("[Port]\nMgmtPort=9185\n");
    auto options = Make();
    EXPECT_EQ(options->GetMgmtPort(), 9185);
    EXPECT_EQ(options->GetDBAdminPort(), 8086);
    EXPECT_EQ(options->GetDataPort(), 8087);
    const TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Port"), QStringLiteral("MgmtPort"), 0), 9185);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Port"), QStringLiteral("dbAdminPort"), 0), 8086);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Port"), QStringLiteral("DataPort"), 0), 8087);
    options->SetDataPort(9999);
    EXPECT_EQ(options->GetDataPort(), 9999);
    EXPECT_EQ(Ini().ReadInteger(QStringLiteral("Port"), QStringLiteral("DataPort"), 0), 9999);
}

TEST_F(AppOptionsTest, IPMFlagsFromTheIni) {
    // A missing key, zero and a negative number all give 15, every flag set. A positive number
    // keeps its low four bits: 18 is 0x12, which leaves 2.
    const std::vector<std::pair<const char*, int>> cases = {
        {"", 15},
        {"[Display]\nIPM=0\n", 15},
        {"[Display]\nIPM=-4\n", 15},
        {"[Display]\nIPM=5\n", 5},
        {"[Display]\nIPM=15\n", 15},
        {"[Display]\nIPM=18\n", 2},
    };
    for (const auto& [ini, flags] : cases) {
        SCOPED_TRACE(ini);
        WriteIni(ini);
        EXPECT_EQ(Make()->IPMFlags, flags);
    }
    auto options = Make();
    // The setter masks in the same way: 0x3A loses its upper part, and 0x0A is both kept and
    // written.
    options->SetIPMFlags(0x3A);
    EXPECT_EQ(options->IPMFlags, 0x0A);
    EXPECT_EQ(Ini().ReadInteger(QStringLiteral("Display"), QStringLiteral("IPM"), -1), 0x0A);
}

TEST_F(AppOptionsTest, MapModeChosenAndWrittenBackWhenUnset) {
    // A MapMode key in the file wins. Without one, Korean gives 0, Japanese and English give 2,
    // and the IsKQ switch gives 2 even for Korean. The switch needs a leading dash or slash and
    // ignores letter case; the bare word has no effect.
    struct Case {
        const char* Ini;
        QStringList Arguments;
        int MapMode;
        int Language;
    };
    const std::vector<Case> cases = {
        {"[Init]\nLang=JAP\n", {}, 2, kLangJapanese},
        {"[Init]\nLang=KOR\n", {}, 0, kLangKorean},
        {"", {}, 0, kLangKorean},
        {"[Init]\nLang=ENG\n", {}, 2, kLangEnglish},
        {"[Init]\nLang=KOR\n", {QStringLiteral("-IsKQ")}, 2, kLangKorean},
        {"[Init]\nLang=KOR\n", {QStringLiteral("/iskq")}, 2, kLangKorean},
        {"[Init]\nLang=KOR\n", {QStringLiteral("IsKQ")}, 0, kLangKorean},
        {"[Init]\nLang=JAP\nMapMode=1\n", {}, 1, kLangJapanese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ini);
        WriteIni(c.Ini);
        auto options = Make(c.Arguments);
        EXPECT_EQ(options->MapMode, c.MapMode);
        EXPECT_EQ(options->Language, c.Language);
        // The default of -1 tells a missing key from a stored 0, so this also proves that the
        // chosen mode was written back.
        EXPECT_EQ(Ini().ReadInteger(QStringLiteral("Init"), QStringLiteral("MapMode"), -1), c.MapMode);
    }
}

TEST_F(AppOptionsTest, SettersWriteTheirKeys) {
    // The comment line in the file is there to show that writing keys keeps the text around them.
    WriteIni("[Init]\nStateRefresh=20\n; keep me\n");
    auto options = Make();
    EXPECT_EQ(options->StateRefresh, 20);
    QSignalSpy phone(options.get(), &TAppOptions::ShowPhoneNoChanged);
    options->SetStateRefresh(7);
    options->SetGateway(QStringLiteral("10.0.0.1"));
    options->SetQELMServerIP(QStringLiteral("10.0.0.2"));
    options->SetQELMPort(9085);
    options->SetWhoIS(QStringLiteral("whois.example.net"));
    options->SetMapOffsetH(-12);
    options->SetMapOffsetV(34);
    options->SetShowPhoneNo(true);
    // The second call changes nothing, so it must not send the signal again.
    options->SetShowPhoneNo(true);
    EXPECT_EQ(phone.count(), 1);

    const TIniFile ini = Ini();
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Init"), QStringLiteral("Refresh"), 0), 7);
    // The next start reads StateRefresh, which the setter leaves alone.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Init"), QStringLiteral("StateRefresh"), 0), 20);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Network"), QStringLiteral("Gateway"), QString()),
              QStringLiteral("10.0.0.1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("QELM"), QStringLiteral("ServerIP"), QString()),
              QStringLiteral("10.0.0.2"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("QELM"), QStringLiteral("Port"), 0), 9085);
    EXPECT_EQ(ini.ReadString(QStringLiteral("ETC"), QStringLiteral("WhoIS"), QString()),
              QStringLiteral("whois.example.net"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Map"), QStringLiteral("Offset_H"), 0), -12);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Map"), QStringLiteral("Offset_V"), 0), 34);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Display"), QStringLiteral("ShowPhoneNo"), false));
    QFile raw(FHome.FilePath(QStringLiteral("KRO.INI")));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_TRUE(raw.readAll().contains("; keep me"));

    WriteIni("");
    // The first object is still alive and holds the same block, so this one is another instance;
    // its settings are read from the file all the same.
    EXPECT_EQ(Make()->StateRefresh, 15);
}

TEST_F(AppOptionsTest, SettingsReadWithTheirDefaults) {
    // Keys that are given stand beside keys that are left out, so one file shows both paths:
    // Level_3 is read as 4 while the level 1 alert falls back to 1, and FWU is on while Confarch
    // stays off.
    WriteIni("[Alert]\nTemp_Min=-5\nTemp_Max=70\nLevel_3=4\n[Display]\nShowInActiveDevice=0\nSkinIndex=3\n"
             "[IPT]\nVendor=2\nEnable=1\nURL=http://phones\n[Special Models]\nKQ-X1=KQ2024\n[Init]\nFWU=1\nDebug=1\n");
    auto options = Make();
    EXPECT_EQ(options->TempMin, -5);
    EXPECT_EQ(options->TempMax, 70);
    EXPECT_EQ(options->AlertLevel1, 1);
    EXPECT_EQ(options->AlertLevel3, 4);
    EXPECT_FALSE(options->ShowInActiveDevice);
    EXPECT_EQ(options->SkinIndex, 3);
    EXPECT_EQ(options->ShowPrograssLimitCount, 300);
    EXPECT_EQ(options->IPTVendor, 2);
    EXPECT_TRUE(options->IPTEnable);
    EXPECT_EQ(options->IPTURL, QStringLiteral("http://phones"));
    EXPECT_TRUE(options->FWU);
    EXPECT_FALSE(options->Confarch);
    EXPECT_TRUE(options->Debug);
    EXPECT_TRUE(options->KeyThrottle);
    EXPECT_EQ(options->MaxDeviceCount, 300);
    EXPECT_EQ(options->QELMServerIP, QStringLiteral("0.0.0.0"));
    // The model is found whatever its letter case, and a model without an entry gives an empty
    // alias.
    EXPECT_EQ(options->SpecialModelAlias(QStringLiteral("kq-x1")), QStringLiteral("KQ2024"));
    EXPECT_TRUE(options->SpecialModelAlias(QStringLiteral("KQ-X2")).isEmpty());
    EXPECT_EQ(options->AppPath, QDir(FHome.Path()).absolutePath() + QLatin1Char('/'));
    EXPECT_EQ(options->GetMDSTitle(), QStringLiteral("MDS"));
    EXPECT_FALSE(options->IsMDSTableConverted());
    // Written after the options were built, so the true that follows shows that the flag is read
    // from the file when it is asked for.
    Ini().WriteInteger(QStringLiteral("Init"), QStringLiteral("MDSTableConveted"), 1);
    EXPECT_TRUE(options->IsMDSTableConverted());
}

TEST_F(AppOptionsTest, WhoisServerChosenByCountryOnlyWhenUnset) {
    WriteIni("");
    auto options = Make();
    EXPECT_FALSE(options->WhoIS.isEmpty());
    const std::vector<std::pair<int, QString>> cases = {{49, QStringLiteral("whois.denic.de")},
                                                        {82, QStringLiteral("whois.kr")},
                                                        {7, QStringLiteral("whois.kr")},
                                                        {1, QStringLiteral("whois.arin.net")}};
    for (const auto& [code, server] : cases) {
        // Emptied by hand in each round, because a server is already chosen when the options are
        // built and SetCountryCode does not replace one that is set.
        options->WhoIS.clear();
        options->SetCountryCode(code);
        EXPECT_EQ(options->CountryCode, code);
        EXPECT_EQ(options->WhoIS, server);
        EXPECT_EQ(Ini().ReadString(QStringLiteral("ETC"), QStringLiteral("WhoIS"), QString()), server);
    }
    // WhoIS still holds whois.arin.net from the last round, so 49 changes the server no more,
    // although it gave whois.denic.de when the field was empty.
    options->SetCountryCode(49);
    EXPECT_EQ(options->WhoIS, QStringLiteral("whois.arin.net"));
}

TEST_F(AppOptionsTest, WindowRectangleInTheUserSettings) {
    WriteIni("");
    auto options = Make();
    EXPECT_TRUE(options->LoadMainWinRect().isNull());
    options->SaveMainWinRect(QRect(10, 20, 800, 600));
    EXPECT_EQ(options->LoadMainWinRect(), QRect(10, 20, 800, 600));
    // The rectangle belongs to one user, so the KRO.INI of the home must not gain a section for
    // it.
    EXPECT_FALSE(Ini().SectionExists(QStringLiteral("MainWin")));

    TIniFile user(FHome.FilePath(QStringLiteral("user/KRO.INI")));
    // One value that is not a number makes the whole rectangle null, although the other three are
    // still good.
    user.WriteString(QStringLiteral("MainWin"), QStringLiteral("Width"), QStringLiteral("wide"));
    EXPECT_TRUE(options->LoadMainWinRect().isNull());
}

TEST_F(AppOptionsTest, WindowRectangleDefaultsToTheUserConfigurationFolder) {
    WriteIni("");
    QTemporaryDir config;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    {
        // Built by hand because Make names a user file, and this test is about the place chosen
        // when none is named.
        TAppOptionsSetup setup;
        setup.BlockPrefix = FPrefix;
        TAppOptions options(FHome.Path(), setup);
        FBlocks << options.BlockName();
        options.SaveMainWinRect(QRect(1, 2, 3, 4));
    }
    // The environment belongs to the whole process, so later tests would see the temporary folder
    // if it stayed. A null value means the variable was not set at all, which is different from
    // set but empty, and it is removed again in that case.
    old.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", old);
    EXPECT_EQ(TIniFile(QDir(config.path()).filePath(QStringLiteral("kroleth/KRO.INI")))
                  .ReadInteger(QStringLiteral("MainWin"), QStringLiteral("Height"), 0),
              4);
}

TEST_F(AppOptionsTest, DataPathInTheBlock) {
    WriteIni("");
    auto options = Make();
    const QString data = FHome.FilePath(QStringLiteral("ConsoleData"));
    // The folder does not exist before the call; setting the path creates it.
    EXPECT_TRUE(options->SetDataPath(data));
    EXPECT_TRUE(QDir(data).exists());
    EXPECT_EQ(options->GetDataPath(), data);
    // This path has 125 characters, 5 for /tmp/ and 120 more. It is too long to be stored, so the
    // call fails and the earlier path must still be there, not a shortened new one.
    EXPECT_FALSE(options->SetDataPath(QStringLiteral("/tmp/") + QString(120, QLatin1Char('x'))));
    EXPECT_EQ(options->GetDataPath(), data);
}

TEST_F(AppOptionsTest, FlagsAndLock) {
    WriteIni("");
    auto options = Make();
    EXPECT_FALSE(options->IsLocked());
    // Two locks are met by two unlocks. The state after the first Unlock is not checked, so the
    // test does not settle whether the calls are counted.
    options->Lock();
    options->Lock();
    EXPECT_TRUE(options->IsLocked());
    options->Unlock();
    options->Unlock();
    EXPECT_FALSE(options->IsLocked());
    EXPECT_FALSE(options->IsPaused());
    options->SetCancelled(true);
    EXPECT_TRUE(options->IsCancelled());
    options->SetBlinkPhase(true);
    EXPECT_TRUE(options->GetBlinkPhase());
    QSignalSpy close(options.get(), &TAppOptions::CloseRequested);
    // One request sets both the terminating and the closing flag and sends a single signal.
    options->RequestTerminate(true);
    EXPECT_TRUE(options->IsTerminating());
    EXPECT_TRUE(options->IsClosing());
    EXPECT_EQ(close.count(), 1);
}

// The first console of a host holds the block; another object for that host in a live console is a second
// instance and leaves the block alone.
TEST_F(AppOptionsTest, SecondOptionsForTheSameHostIsAnotherInstance) {
    WriteIni("[Init]\nHost=10.9.9.9\n");
    auto first = Make();
    ASSERT_FALSE(first->OtherInstance);
    EXPECT_EQ(first->GetAppHandle(), static_cast<std::uint32_t>(::getpid()));
    first->SetMainFormHandle(static_cast<std::uint32_t>(::getpid()));
    {
        // Built by hand, since Make would leave ListenForMessages at its default.
        TAppOptionsSetup setup;
        setup.BlockPrefix = FPrefix;
        setup.UserIniFile = FHome.FilePath(QStringLiteral("user/KRO.INI"));
        setup.ListenForMessages = false;
        TAppOptions second(FHome.Path(), setup);
        EXPECT_TRUE(second.OtherInstance);
        // These values differ from what the first object has in its block, so a write that got
        // through would show in the checks below.
        second.SetDataPort(1234);
        second.SetMainFormHandle(77);
    }
    EXPECT_EQ(first->GetAppHandle(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(first->GetMainFormHandle(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(first->GetDataPort(), 8087);
    // Must come before the next Make, which would otherwise be another instance like the second
    // object.
    first.reset();
    // A console that ends frees the block for the next.
    auto next = Make();
    EXPECT_FALSE(next->OtherInstance);
}

// A block whose holder is gone, or whose process id now belongs to another program, does not stop a start.
TEST_F(AppOptionsTest, StaleBlockIsTakenOver) {
    test::ChildProcess dead;
    ASSERT_TRUE(dead.Start(QStringLiteral("true"), {}, {}));
    // The id is taken while the child is known and used after its end, which makes it the id of a
    // process that is gone.
    const pid_t deadPid = dead.Pid();
    ASSERT_TRUE(dead.WaitForFinished(30000));
    test::ChildProcess other;
    // Sleeps long enough to stay alive through the loop, so its id belongs to a running process
    // that is not a console.
    ASSERT_TRUE(other.Start(QStringLiteral("sleep"), {QStringLiteral("60")}, {}));

    for (const pid_t holder : {deadPid, other.Pid()}) {
        SCOPED_TRACE(holder);
        WriteIni("[Init]\nHost=10.7.7.7\n");
        {
            // Leaves a block behind as an earlier holder would, with its process id in the handle
            // field. The inner scope closes this mapping before the options open the block.
            // Copying the bytes avoids any demand on the alignment of the offset.
            TSharedMem block(Block(QStringLiteral("10.7.7.7")), ShareMemMode::CreateOrOpen, true, kConsoleBlockSize);
            const auto value = static_cast<std::uint32_t>(holder);
            std::memcpy(block.Data() + kBlockAppHandle, &value, sizeof value);
        }
        auto options = Make();
        EXPECT_FALSE(options->OtherInstance);
        EXPECT_EQ(options->GetAppHandle(), static_cast<std::uint32_t>(::getpid()));
    }
}

TEST_F(AppOptionsTest, TextEditorStartsWithAnArgumentVector) {
    const QString editor = FHome.FilePath(QStringLiteral("bin/my-editor"));
    QDir().mkpath(FHome.FilePath(QStringLiteral("bin")));
    // The recorder takes the editor's place and notes the arguments it was started with.
    ASSERT_TRUE(test::InstallArgRecorder(editor));
    WriteIni(QStringLiteral("[TextEditor]\nAppName=%1\n").arg(editor).toUtf8());
    // The spaces, the semicolon and the dollar sign would split or change this name if it passed
    // through a shell. It has to arrive as one argument, unchanged.
    const QString file = FHome.FilePath(QStringLiteral("notes; rm -rf $HOME.txt"));
    FHome.WriteFile(QStringLiteral("notes; rm -rf $HOME.txt"), "x");
    auto options = Make();
    ASSERT_TRUE(options->OpenInTextEditor(file));
    // The editor runs as a process of its own, so its record may appear only after
    // OpenInTextEditor has returned.
    const auto runs = test::WaitForRecordedRuns(editor, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Arguments, QStringList{file});

    QString error;
    EXPECT_FALSE(options->OpenInTextEditor(FHome.FilePath(QStringLiteral("missing.txt")), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("File Not Found!!!!")));
    // Changed after the options were built, so the failure that follows shows that the editor's
    // name is read at each call. An editor that cannot be found gives the same text as a missing
    // file.
    Ini().WriteString(QStringLiteral("TextEditor"), QStringLiteral("AppName"), QStringLiteral("no-such-editor-xyz"));
    EXPECT_FALSE(options->OpenInTextEditor(file, &error));
    EXPECT_EQ(error, QStringLiteral("File Not Found!!!!"));
}

// ---- Two console processes

class InstanceProcessTest : public AppOptionsTest {
protected:
    // Starts the probe for Home and waits for what it found.
    QString StartProbe(test::ChildProcess& Child, const QString& Home) {
        // A failed start comes back as text too, so the comparison in the test fails with the
        // reason in its message.
        if (!Child.Start(QStringLiteral(KRO_INSTANCE_PROBE), {Home, FPrefix}, {})) {
            return QStringLiteral("not started: ") + Child.Error();
        }
        return WaitState(Home, Child.Pid(), {});
    }
    // Waits until the probe's state file holds a line that Wanted is a prefix of, or any line when empty.
    static QString WaitState(const QString& Home, pid_t Pid, const QByteArray& Wanted) {
        // The process id in the file name keeps probes apart that share one home.
        QFile state(QDir(Home).filePath(QStringLiteral("state-%1").arg(Pid)));
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            // The file may not exist yet, so a failed open only leads to another round, 20 ms
            // later, until 30 s have passed.
            if (state.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = state.readAll().split('\n');
                state.close();
                for (const QByteArray& line : lines) {
                    // A line counts when it equals Wanted as a whole; with Wanted empty, the first
                    // line with any text does. That is how the same wait serves for the first
                    // report and for the later activation.
                    if (!line.isEmpty() && (Wanted.isEmpty() || line == Wanted)) {
                        return QString::fromUtf8(line);
                    }
                }
            }
            QThread::msleep(20);
        }
        return QStringLiteral("no state");
    }
};

TEST_F(InstanceProcessTest, SecondConsoleForAHostActivatesTheFirstAndEnds) {
    WriteIni("[Init]\nHost=10.5.5.5\n");
    // The probes create the blocks of this test, so their names are put on the removal list here,
    // before any of them starts.
    Block(QStringLiteral("10.5.5.5"));
    test::TempHome otherHome;
    otherHome.WriteFile(QStringLiteral("KRO.INI"), "[Init]\nHost=10.6.6.6\n");
    Block(QStringLiteral("10.6.6.6"));

    test::ChildProcess first;
    ASSERT_EQ(StartProbe(first, FHome.Path()), QStringLiteral("first"));
    test::ChildProcess second;
    EXPECT_EQ(StartProbe(second, FHome.Path()), QStringLiteral("other"));
    ASSERT_TRUE(second.WaitForFinished(30000));
    // The probe ends with 3 when it finds another instance, and with 0 after a stop file has ended
    // its event loop.
    EXPECT_EQ(second.ExitCode(), 3);
    // The first console writes this line from its event loop, perhaps only after the second has
    // ended, so the test has to wait for it.
    EXPECT_EQ(WaitState(FHome.Path(), first.Pid(), "activated"), QStringLiteral("activated"));

    // A console of another host runs beside the first.
    test::ChildProcess beside;
    EXPECT_EQ(StartProbe(beside, otherHome.Path()), QStringLiteral("first"));

    // Each probe looks for a stop file in its own home, so both homes need one; without it a probe
    // would keep running and the waits below would time out.
    FHome.WriteFile(QStringLiteral("stop"), "");
    otherHome.WriteFile(QStringLiteral("stop"), "");
    ASSERT_TRUE(first.WaitForFinished(30000));
    EXPECT_EQ(first.ExitCode(), 0);
    ASSERT_TRUE(beside.WaitForFinished(30000));
    EXPECT_EQ(beside.ExitCode(), 0);
}

// Two servers on one host (other ports, other homes): a console for each runs; a second console for either
// server is the other instance of that one only.
TEST_F(InstanceProcessTest, ConsolesForTwoServersOnOneHostRunSideBySide) {
    // The host is the same in both homes and only the management port differs, 9085 and 9185, so
    // the port alone must keep the two blocks apart.
    WriteIni("[Init]\nHost=10.3.3.3\n[Port]\nMgmtPort=9085\n");
    Block(QStringLiteral("10.3.3.3"), 9085);
    test::TempHome otherHome;
    otherHome.WriteFile(QStringLiteral("KRO.INI"), "[Init]\nHost=10.3.3.3\n[Port]\nMgmtPort=9185\n");
    Block(QStringLiteral("10.3.3.3"), 9185);

    test::ChildProcess first;
    ASSERT_EQ(StartProbe(first, FHome.Path()), QStringLiteral("first"));
    test::ChildProcess beside;
    EXPECT_EQ(StartProbe(beside, otherHome.Path()), QStringLiteral("first"));
    test::ChildProcess second;
    EXPECT_EQ(StartProbe(second, otherHome.Path()), QStringLiteral("other"));
    ASSERT_TRUE(second.WaitForFinished(30000));
    // The second console shares home and port 9185 with the one beside, so that is the one it must
    // wake, not the console on port 9085.
    EXPECT_EQ(WaitState(otherHome.Path(), beside.Pid(), "activated"), QStringLiteral("activated"));

    FHome.WriteFile(QStringLiteral("stop"), "");
    otherHome.WriteFile(QStringLiteral("stop"), "");
    ASSERT_TRUE(first.WaitForFinished(30000));
    ASSERT_TRUE(beside.WaitForFinished(30000));
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(beside.ExitCode(), 0);
}

TEST_F(InstanceProcessTest, KilledConsoleDoesNotBlockTheNextStart) {
    WriteIni("[Init]\nHost=10.4.4.4\n");
    Block(QStringLiteral("10.4.4.4"));
    test::ChildProcess killed;
    ASSERT_EQ(StartProbe(killed, FHome.Path()), QStringLiteral("first"));
    // This signal cannot be caught, so no destructor runs and the block stays behind with the id
    // of a dead process.
    killed.Signal(SIGKILL);
    ASSERT_TRUE(killed.WaitForFinished(30000));

    test::ChildProcess next;
    // The report has to be first: the new console takes the block over instead of yielding to a
    // holder that no longer runs.
    EXPECT_EQ(StartProbe(next, FHome.Path()), QStringLiteral("first"));
    FHome.WriteFile(QStringLiteral("stop"), "");
    ASSERT_TRUE(next.WaitForFinished(30000));
    EXPECT_EQ(next.ExitCode(), 0);
}

} // namespace
} // namespace kro::console
