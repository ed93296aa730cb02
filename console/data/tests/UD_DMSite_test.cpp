// The site row, the operators, the form properties, the management groups and the MAC vendor names, on each
// engine against the tables of the server's own schema code.

#include "console/data/UD_DMSite.h"

#include "console/core/U_UserList.h"
#include "console/data/UD_DMTables.h"
#include "server/U_UserAccount.h"
#include "testing/console/DMPersistFixture.h"

#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Password.h"
#include "common/CU_Secret.h"
#include "common/CU_ShareMem.h"
#include "common/U_MgmtCommands.h"
#include "console/core/U_ServerState.h"
#include "testing/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUuid>

#include <map>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kro::console {
namespace {

using test::PersistTest;

const QDate kToday(2026, 12, 14);

class DMSiteTest : public PersistTest {
protected:
    void SetUp() override {
        PersistTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Site = std::make_unique<TDMSite>(*Sessions, Users, Link.get());
        Site->ShowMessage = [this](const QString& Text) { Shown << Text; };
        Site->Today = [] { return kToday; };
    }

    // An operator row with its mail row.
    void InsertOperator(int Key, const QString& ID, int Level, int ChangeDate, const QString& PW = QString()) {
        Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PW, PhoneNo, PWChangeDate, "
                            "PWChangeTerm, PowerLevel, Descript) VALUES (:pKey, :pID, :pIDKey, :pName, :pPW, '0101', "
                            ":pDate, 45, :pLevel, 'desk')"),
             {{QStringLiteral("pKey"), Key},
              {QStringLiteral("pID"), ID},
              {QStringLiteral("pIDKey"), ID.toUpper()},
              {QStringLiteral("pName"), ID + QStringLiteral(" Name")},
              {QStringLiteral("pPW"), PW.isEmpty() ? HashPassword(QStringLiteral("pw of ") + ID) : PW},
              {QStringLiteral("pDate"), ChangeDate},
              {QStringLiteral("pLevel"), Level}});
        Exec(QStringLiteral("INSERT INTO Manager2 (UserIDX, eMail_From, eMail_To) VALUES (:pKey, :pFrom, :pTo)"),
             {{QStringLiteral("pKey"), Key},
              {QStringLiteral("pFrom"), ID + QStringLiteral("@from")},
              {QStringLiteral("pTo"), ID + QStringLiteral("@to")}});
    }

    void NoOperators() {
        Exec(QStringLiteral("DELETE FROM Manager2"));
        Exec(QStringLiteral("DELETE FROM Manager"));
    }

    TUser_List Users;
    std::unique_ptr<TDMSite> Site;
    QStringList Shown;
};

// The site row goes into the options (the firmware count always starts at 10), and the next save writes the
// options back, the FTP and phone-list passwords encrypted with the site key.
TEST_P(DMSiteTest, SiteRowRoundTrip) {
    Exec(QStringLiteral("UPDATE SiteInfo SET SiteName = 'North', PWChangeTerm = 60, QELM_Server = '10.1.1.1', "
                        "QELM_Port = 9000, Backup_path = '/bk', Data_over = 1, Data_day = 90, KRO_Size_Check = 1, "
                        "FTP_ServerIP = 'ftp.site', FTP_ServerPort = 2121, FTP_UserID = 'fw', FTP_UserPW = :pPW, "
                        "FW_UpdateRunningCount = 3, FW_UpdateTime1 = 100, FW_UpdateTime2 = 200"),
         {{QStringLiteral("pPW"), Key().Encrypt(QStringLiteral("ftp secret"))}});
    TAppOptions& o = Side.Options();
    ASSERT_TRUE(Site->LoadSiteInfo());
    EXPECT_EQ(o.SiteName, QStringLiteral("North"));
    EXPECT_EQ(o.PWChangeTerm, 60);
    EXPECT_EQ(o.QELMServerIP, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(o.QELMPort, 9000);
    EXPECT_EQ(o.IniFile().ReadString(QStringLiteral("QELM"), QStringLiteral("ServerIP"), QString()),
              QStringLiteral("10.1.1.1"));
    EXPECT_EQ(o.BackupPath, QStringLiteral("/bk"));
    EXPECT_EQ(o.DataOver, 1);
    EXPECT_EQ(o.DataDay, 90);
    EXPECT_TRUE(o.SizeCheck);
    EXPECT_EQ(o.FTPServerIP, QStringLiteral("ftp.site"));
    EXPECT_EQ(o.FTPServerPort, 2121);
    EXPECT_EQ(o.FTPUserID, QStringLiteral("fw"));
    EXPECT_EQ(o.FTPUserPW, QStringLiteral("ftp secret"));
    EXPECT_EQ(o.FWUpdateRunningCount, 10);
    EXPECT_EQ(o.FWUpdateTime1, 100);
    EXPECT_EQ(o.FWUpdateTime2, 200);

    o.SiteName = QStringLiteral("South");
    o.FTPUserPW = QStringLiteral("new ftp");
    o.IPTVendor = 2;
    o.IPTURL = QStringLiteral("phones.site");
    o.IPTText2 = QStringLiteral("pbx");
    o.IPTText3 = QStringLiteral("pbx secret");
    o.LogPath = QStringLiteral("/log");
    o.SizeCheck = false;
    QString error;
    ASSERT_TRUE(Site->SaveSiteInfo(&error)) << qPrintable(error);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SiteName FROM SiteInfo")).toString(), QStringLiteral("South"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FW_UpdateRunningCount FROM SiteInfo")).toInt(), 10);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT KRO_Size_Check FROM SiteInfo")).toInt(), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPT_ServerType FROM SiteInfo")).toInt(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPT_ServerIP FROM SiteInfo")).toString(), QStringLiteral("phones.site"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPT_URL FROM SiteInfo")).toString(), QString());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Log_path FROM SiteInfo")).toString(), QStringLiteral("/log"));
    for (const auto& [column, plain] : {std::pair{"FTP_UserPW", "new ftp"}, std::pair{"IPT_UserPW", "pbx secret"}}) {
        const QString stored = Scalar(QStringLiteral("SELECT %1 FROM SiteInfo").arg(QLatin1String(column))).toString();
        EXPECT_TRUE(IsEncryptedSecret(stored)) << column;
        EXPECT_EQ(Key().Decrypt(stored).value_or(QString()), QLatin1String(plain)) << column;
    }

    ASSERT_TRUE(Site->UpdateFWRunningCount(4, &error)) << qPrintable(error);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FW_UpdateRunningCount FROM SiteInfo")).toInt(), 4);

    // Without its row the options keep what they hold.
    Exec(QStringLiteral("DELETE FROM SiteInfo"));
    EXPECT_TRUE(Site->LoadSiteInfo());
    EXPECT_EQ(o.SiteName, QStringLiteral("South"));
}

// A console host without the site key reads no encrypted secret and stores none in clear text: the stored ones
// stay as they are while the other settings are saved.
TEST_P(DMSiteTest, WithoutTheSiteKeySecretsStayClosed) {
    const QString sealed = Key().Encrypt(QStringLiteral("ftp secret"));
    Exec(QStringLiteral("UPDATE SiteInfo SET FTP_UserPW = :pPW, IPT_UserPW = :pPW"), {{QStringLiteral("pPW"), sealed}});
    const QString keyFile = TSiteKey::FileNameFromIni(Side.Options().IniFile().FileName());
    ASSERT_TRUE(QFile::remove(keyFile));
    QString error;
    std::unique_ptr<TDMSessions> keyless = TDMSessions::Open(Side.Options(), &error);
    ASSERT_TRUE(keyless) << qPrintable(error);
    ASSERT_FALSE(keyless->SiteKey().has_value());
    TDMSite site(*keyless, Users, Link.get());
    TAppOptions& o = Side.Options();
    o.FTPUserPW = QStringLiteral("left from the INI");
    ASSERT_TRUE(site.LoadSiteInfo());
    EXPECT_TRUE(o.FTPUserPW.isEmpty());
    o.SiteName = QStringLiteral("Keyless");
    o.FTPUserPW = QStringLiteral("typed in clear");
    o.IPTText3 = QStringLiteral("typed in clear");
    ASSERT_TRUE(site.SaveSiteInfo(&error)) << qPrintable(error);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SiteName FROM SiteInfo")).toString(), QStringLiteral("Keyless"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT FTP_UserPW FROM SiteInfo")).toString(), sealed);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPT_UserPW FROM SiteInfo")).toString(), sealed);
}

// The operators fill the list without their passwords; a change date never recorded reads as the site's term
// taken as a day number; the administrators are counted.
TEST_P(DMSiteTest, OperatorsFillTheList) {
    NoOperators();
    Side.Options().PWChangeTerm = 30;
    InsertOperator(3, QStringLiteral("kim"), 1, -1);
    InsertOperator(5, QStringLiteral("lee"), 0, 46000);
    InsertOperator(9, QStringLiteral("park"), 2, 46001);
    EXPECT_EQ(Site->LoadUsers(), 3);
    ASSERT_EQ(Users.GetCount(), 3);
    EXPECT_EQ(Users.AdminCount, 2);
    const TUserObj* kim = Users.FindByUserKey(3);
    ASSERT_NE(kim, nullptr);
    EXPECT_EQ(kim->UserID, QStringLiteral("kim"));
    EXPECT_EQ(kim->UserName, QStringLiteral("kim Name"));
    EXPECT_EQ(kim->PhoneNo, QStringLiteral("0101"));
    EXPECT_EQ(kim->eMail_From, QStringLiteral("kim@from"));
    EXPECT_EQ(kim->eMail_To, QStringLiteral("kim@to"));
    EXPECT_EQ(kim->PWChangeDate, 30);
    EXPECT_EQ(DayNumberToDate(kim->PWChangeDate), QDate(1900, 1, 29));
    EXPECT_EQ(kim->PWChangeTerm, 45);
    EXPECT_EQ(kim->Level, 1);
    EXPECT_EQ(kim->Descript, QStringLiteral("desk"));
    for (int i = 0; i < Users.GetCount(); ++i) {
        EXPECT_TRUE(Users.GetItem(i)->PW().isEmpty());
        EXPECT_TRUE(Users.GetItem(i)->OldPW.isEmpty());
    }
    EXPECT_EQ(Users.FindByUserKey(5)->PWChangeDate, 46000);
}

// With only operators of level 0 the administrator is seeded as the server's schema seeds it: the password of
// the setting stored only as its hash, expired, with its mail row; the server's notice waits in the spool.
// When key 0 is taken the seed fails and nothing else happens.
TEST_P(DMSiteTest, DefaultAdministratorIsSeededLikeTheServers) {
    NoOperators();
    Side.Options().IniFile().WriteString(QStringLiteral("Security"), QStringLiteral("FirstOperatorPassword"),
                                         QStringLiteral("first pw"));
    InsertOperator(4, QStringLiteral("guest"), 0, 46000);
    Site->LoadUsers();
    ASSERT_EQ(Users.AdminCount, 0);
    ASSERT_TRUE(Site->AddDefaultAdmin());

    const QString hash = Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 0")).toString();
    EXPECT_TRUE(VerifyPasswordHash(hash, QStringLiteral("first pw")));
    EXPECT_FALSE(VerifyPasswordHash(hash, QStringLiteral("jqd")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PWChangeDate FROM Manager WHERE UserIDX = 0")).toInt(), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PowerLevel FROM Manager WHERE UserIDX = 0")).toInt(), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT User_ID FROM Manager WHERE UserIDX = 0")).toString(),
              QStringLiteral("Admin"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Manager2 WHERE UserIDX = 0")).toInt(), 1);
    const TUserObj* admin = Users.FindByUserKey(0);
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->UserID, QStringLiteral("Admin"));
    EXPECT_TRUE(admin->IsAdmin());
    EXPECT_EQ(admin->PWChangeDate, 0);
    EXPECT_TRUE(admin->PW().isEmpty());
    EXPECT_EQ(Users.AdminCount, 1);
    const std::vector<TSpoolMsg> queued = TakeSpool();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].Code, cmdAccountChanged);
    EXPECT_EQ(queued[0].Value8, 10);
    EXPECT_EQ(queued[0].Value12, 0);
    EXPECT_EQ(queued[0].Value16, 10);
    EXPECT_EQ(queued[0].Text, QStringLiteral("Add"));

    // Key 0 is taken now: a second seed writes nothing, lists nothing and queues nothing.
    Exec(QStringLiteral("DELETE FROM Manager2"));
    EXPECT_FALSE(Site->AddDefaultAdmin());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Manager2")).toInt(), 0);
    EXPECT_EQ(Users.GetCount(), 2);
    EXPECT_TRUE(TakeSpool().empty());
}

// A changed password goes to the server, which checks the old one against the session's operator and writes the
// row; the console writes no operator row itself. A refusal leaves the operator his old password and date, and
// tells him why.
TEST_P(DMSiteTest, PasswordChange) {
    LogIn();
    InsertOperator(static_cast<int>(kPeerAdminKey), QStringLiteral("peeradmin"), 1, 46000);
    const QString stored = Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 7")).toString();
    Site->LoadUsers();
    TUserObj* admin = Users.FindByUserKey(static_cast<int>(kPeerAdminKey));
    ASSERT_NE(admin, nullptr);
    Users.SetLogInUser(admin, kPeerAdminPassword);
    admin->SetPW(QStringLiteral("new pw"));
    ASSERT_TRUE(Site->SaveUserPassword(admin));
    const int today = static_cast<int>(DateToDayNumber(kToday));
    EXPECT_EQ(admin->PWChangeDate, today);
    EXPECT_EQ(admin->OldPW, QStringLiteral("new pw"));
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
    // The server's account checks the new password from now on; the console left the row alone.
    const std::shared_ptr<TUserAccount>& account = PeerAdmin;
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->VerifyPassword(QStringLiteral("new pw")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 7")).toString(), stored);
    EXPECT_TRUE(TakeSpool().empty());

    // An old password the server does not hold: refused, nothing changes but the message.
    admin->OldPW = QStringLiteral("not the old pw");
    admin->SetPW(QStringLiteral("third pw"));
    Site->Today = [] { return kToday.addDays(5); };
    EXPECT_FALSE(Site->SaveUserPassword(admin));
    EXPECT_EQ(admin->PW(), QStringLiteral("not the old pw"));
    EXPECT_EQ(admin->PWChangeDate, today);
    EXPECT_TRUE(account->VerifyPassword(QStringLiteral("new pw")));
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown[0].contains(QStringLiteral("peeradmin"))) << Shown[0].toStdString();
    EXPECT_TRUE(Shown[0].contains(AccountResultText(arrWrongPassword))) << Shown[0].toStdString();

    // Another operator's password is not the session's to change; no operator is nothing at all.
    TUserObj stranger;
    stranger.UserKey = 77;
    stranger.UserID = QStringLiteral("ghost");
    stranger.OldPW = QStringLiteral("x");
    stranger.SetPW(QStringLiteral("y"));
    EXPECT_FALSE(Site->SaveUserPassword(&stranger));
    EXPECT_EQ(stranger.PW(), QStringLiteral("x"));
    EXPECT_FALSE(Site->SaveUserPassword(nullptr));
    EXPECT_EQ(Shown.size(), 2);
}

// Management groups: codes from the server for IP-user groups, given or requested codes for permit-rule groups;
// a known name gets its description changed, a name held twice is not written, a new one goes under its parent.
TEST_P(DMSiteTest, ManagementGroups) {
    int next = 40;
    Site->NextGroupCode = [&] { return ++next; };
    Site->NextPermitGroupCode = [] { return 900; };
    EXPECT_EQ(Site->InsertMgmtGroup(kIPUserGroupType, 0, 5, QStringLiteral("Office"), QStringLiteral("d1")), 41);
    EXPECT_EQ(Site->InsertMgmtGroup(kPermitRuleGroupType, 0, 12, QStringLiteral("Rules"), QString()), 12);
    EXPECT_EQ(Site->InsertMgmtGroup(kPermitRuleGroupType, 0, -1, QStringLiteral("More"), QString()), 900);
    EXPECT_EQ(Site->InsertMgmtGroup(55, 0, 5, QStringLiteral("Other"), QString()), 0);
    // The same key again is refused by the table.
    EXPECT_EQ(Site->InsertMgmtGroup(kPermitRuleGroupType, 0, 12, QStringLiteral("Again"), QString()), -1);

    EXPECT_EQ(Site->SaveMgmtGroup(kIPUserGroupType, QString(), QStringLiteral("changed"), QStringLiteral("Office")),
              41);
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT Descript FROM MgmtGroup WHERE GroupType = 30 AND GroupCode = 41")).toString(),
        QStringLiteral("changed"));
    EXPECT_EQ(
        Site->SaveMgmtGroup(kIPUserGroupType, QStringLiteral("Office"), QStringLiteral("sub"), QStringLiteral("Desk")),
        42);
    EXPECT_EQ(
        Scalar(QStringLiteral("SELECT ParentCode FROM MgmtGroup WHERE GroupType = 30 AND GroupCode = 42")).toInt(), 41);
    EXPECT_EQ(Site->InsertMgmtGroup(kIPUserGroupType, 0, 0, QStringLiteral("Office"), QString()), 43);
    EXPECT_EQ(Site->SaveMgmtGroup(kIPUserGroupType, QString(), QStringLiteral("twice"), QStringLiteral("Office")), -1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup WHERE Descript = 'twice'")).toInt(), 0);

    // No code from the server: nothing is inserted.
    Site->NextGroupCode = [] { return 0; };
    EXPECT_EQ(Site->SaveMgmtGroup(kIPUserGroupType, QString(), QString(), QStringLiteral("Lab")), -1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM MgmtGroup WHERE GroupName = 'Lab'")).toInt(), 0);
}

// Form properties: a row per section, item and property, changed in place when saved again; other sections
// keep theirs.
TEST_P(DMSiteTest, FormPropertiesUpsert) {
    QString error;
    ASSERT_TRUE(TDMTables(*Sessions).CreatePropertiesTable(&error)) << qPrintable(error);
    EXPECT_TRUE(Site->SaveProperty(QStringLiteral("Main"), QStringLiteral("Panel_Left"), QStringLiteral("W"), 240));
    EXPECT_TRUE(Site->SaveProperty(QStringLiteral("Main"), QStringLiteral("Panel_Left"), QStringLiteral("H"), 600));
    EXPECT_TRUE(Site->SaveProperty(QStringLiteral("Detect"), QStringLiteral("Panel_Left"), QStringLiteral("W"), 90));
    EXPECT_TRUE(Site->SaveProperty(QStringLiteral("Main"), QStringLiteral("Panel_Left"), QStringLiteral("W"), 320));
    const auto rows = Site->ReadWindowProperties(QStringLiteral("Main"));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    std::map<QString, int> byProperty;
    for (const auto& row : *rows) {
        EXPECT_EQ(row.ItemName, QStringLiteral("Panel_Left"));
        byProperty[row.Property] = row.Value;
    }
    EXPECT_EQ(byProperty[QStringLiteral("W")], 320);
    EXPECT_EQ(byProperty[QStringLiteral("H")], 600);
    const auto detect = Site->ReadWindowProperties(QStringLiteral("Detect"));
    ASSERT_TRUE(detect.has_value());
    ASSERT_EQ(detect->size(), 1u);
    EXPECT_EQ(detect->front().Value, 90);
    EXPECT_TRUE(Site->ReadWindowProperties(QStringLiteral("None"))->empty());
}

// MAC vendors come from the text file below the home folder; a prefix it does not list gives nothing.
TEST_P(DMSiteTest, MacCompany) {
    QDir(Side.Options().AppPath).mkpath(QStringLiteral("Report"));
    TIniFile vendors(QDir(Side.Options().AppPath).filePath(QStringLiteral("Report/MAC-COMPANY.TXT")));
    ASSERT_TRUE(vendors.WriteString(QStringLiteral("MacCompany"), QStringLiteral("00-11-"), QStringLiteral("Maker A")));
    EXPECT_EQ(Site->GetMacCompany(QStringLiteral("00-11-")), QStringLiteral("Maker A"));
    EXPECT_EQ(Site->GetMacCompany(QStringLiteral("AA-BB-")), QString());
}

INSTANTIATE_TEST_SUITE_P(Engines, DMSiteTest, ::testing::ValuesIn(kro::test::DatabaseEngines()),
                         [](const auto& Info) { return Info.param; });

// The administrator seeded by a console is written as the server's tables want it, but the server does not take
// it on the console's word: the row carries no signature of the server, so its login is refused.
class DMSiteServerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DMSiteServerTest, SeededAdministratorWaitsForTheServersSignature) {
    kro::test::ServerProcess server(GetParam());
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    // An operator without rights only: the server seeds nothing, the console has to.
    ASSERT_TRUE(server.AddOperator({4, QStringLiteral("guest"), QStringLiteral("guest pw"), 0, {}}))
        << server.Error().toStdString();
    {
        // The tables came with the built-in first operator: take it away, as a site that removed it would have.
        TKroDatabase db(server.Database());
        for (const char* table : {"Manager2", "Manager"}) {
            TKroQuery q(db);
            ASSERT_TRUE(q.Exec(QStringLiteral("DELETE FROM %1 WHERE UserIDX = 0").arg(QLatin1String(table))))
                << qPrintable(q.LastError());
        }
    }
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();

    // The console on the server's host: the same home, so the same SQLite file and site key.
    QFile ini(server.FilePath(QStringLiteral("KRO.INI")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Init]\nHost=127.0.0.1\n" + server.ClientIni() + "FirstOperatorPassword=console first pw\n");
    ini.close();
    TAppOptionsSetup setup;
    setup.UserIniFile = server.FilePath(QStringLiteral("user/KRO.INI"));
    setup.BlockPrefix =
        QStringLiteral("KROSEEDTEST%1-%2/").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    setup.ListenForMessages = false;
    auto options = std::make_unique<TAppOptions>(server.Home(), setup);
    const QString block = options->BlockName();
    options->SetMgmtPort(server.MgmtPort());
    {
        QString error;
        std::unique_ptr<TDMSessions> sessions = TDMSessions::Open(*options, &error);
        ASSERT_TRUE(sessions) << qPrintable(error);
        TConsoleBus bus;
        TServerState state(&bus);
        TUser_List users;
        TManageSocket link(*options, state, &bus, &users);
        TDMSite site(*sessions, users, &link);
        site.ShowMessage = [](const QString& Text) { ADD_FAILURE() << Text.toStdString(); };

        EXPECT_EQ(site.LoadUsers(), 1);
        ASSERT_EQ(users.AdminCount, 0);
        ASSERT_TRUE(site.AddDefaultAdmin());
        // Not logged in yet: the notice waits.
        std::vector<TSpoolMsg> queued = link.Spool().TakeAll();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].Code, cmdAccountChanged);
        link.PostRequest(queued[0]);

        ASSERT_TRUE(link.Connect(true));
        EXPECT_EQ(link.Login(0, QStringLiteral("Admin"), QStringLiteral("jqd")), QStringLiteral("Unknown User"));
        // The row the console wrote carries no signature of the server: the login is refused, and the server's
        // log says why, until an administrator's console saves the account. The notice waits meanwhile.
        ASSERT_TRUE(link.Connect(true));
        EXPECT_EQ(link.Login(0, QStringLiteral("Admin"), QStringLiteral("console first pw")),
                  QStringLiteral("Unknown User"));
        EXPECT_TRUE(
            server.DailyLog().contains(QStringLiteral("operator 0 from 127.0.0.1: the account's row is not signed")))
            << server.DailyLog().toStdString();
        EXPECT_EQ(link.Spool().Count(), 1);
    }
    options.reset();
    shm_unlink(TSharedMem::SystemName(block).c_str());
    shm_unlink(TSharedMem::SystemName(block + QStringLiteral("_Lock")).c_str());
    EXPECT_TRUE(server.Stop()) << server.Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, DMSiteServerTest, ::testing::ValuesIn(kro::test::DatabaseEngines()),
                         [](const auto& Info) { return Info.param; });

} // namespace
} // namespace kro::console
