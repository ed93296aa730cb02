#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Password.h"
#include "common/CU_Secret.h"
#include "common/CU_ServerKey.h"
#include "common/db/MaxID.h"
#include "common/db/TableNames.h"
#include "common/db/tests/SchemaTestFixture.h"
#include "testing/PgConsoleAccount.h"

#include <QFile>
#include <QUuid>

#include <atomic>
#include <memory>
#include <thread>

#include <sodium.h>

namespace kro {
namespace {

using test::SchemaTest;

class DM_TableCreateTest : public SchemaTest {
protected:
    // Every fixed table's columns as the database holds them, for comparing two states.
    QMap<QString, QStringList> Layout() {
        QMap<QString, QStringList> layout;
        for (const QString& t : TableNames::Fixed()) {
            layout[t] = ColumnNames(t);
        }
        return layout;
    }
    QMap<QString, qint64> Rows() {
        QMap<QString, qint64> rows;
        for (const QString& t : TableNames::Fixed()) {
            rows[t] = Count(t);
        }
        return rows;
    }
};

TEST_P(DM_TableCreateTest, EmptyDatabaseGetsEveryTableAndSeedRow) {
    QString err;
    ASSERT_TRUE(TSiteKey::LoadOrCreate(FHome.FilePath(QStringLiteral("Data/site.key")), err).has_value());
    const auto key = TSiteKey::LoadOrCreate(FHome.FilePath(QStringLiteral("Data/site.key")), err);
    FAdjust = [&](TSchemaOptions& o) { o.SiteKey = &*key; };
    ASSERT_TRUE(Schema().OpenServerDatabase(&err)) << qPrintable(err);
    BaseRun();

    const QSet<QString> tables = Tables();
    for (const QString& t : TableNames::Fixed()) {
        EXPECT_TRUE(tables.contains(t)) << qPrintable(t);
    }
    EXPECT_EQ(tables.size(), TableNames::Fixed().size());

    // The site row, with the program's version numbers written over the stored 0 and 0.
    EXPECT_EQ(Count(QStringLiteral("SiteInfo")), 1);
    TKroQuery q(Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM SiteInfo")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("SiteCode")).toInt(), 0);
    EXPECT_EQ(q.Value(QStringLiteral("SiteName")).toString(), QString());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM SiteInfo WHERE SiteName = ''")).toInt(), 1); // not NULL
    EXPECT_EQ(q.Value(QStringLiteral("Descript")).toString(), QStringLiteral("KRO 0.9.7 2024.12.30(Mon)  10:00:00"));
    EXPECT_EQ(q.Value(QStringLiteral("StartDT")).toDateTime(), FNow);
    EXPECT_EQ(q.Value(QStringLiteral("StartSec")).toLongLong(), DateTimeToSeconds(ToDateValue(FNow)));
    EXPECT_EQ(q.Value(QStringLiteral("FW_UpdateRunningCount")).toInt(), 5);
    EXPECT_EQ(q.Value(QStringLiteral("Data_day")).toInt(), 365);
    EXPECT_EQ(q.Value(QStringLiteral("VerRelease")).toInt(), 7);
    EXPECT_EQ(q.Value(QStringLiteral("VerBuild")).toInt(), 537);
    const TSiteValues& site = Schema().SiteValues();
    EXPECT_EQ(site.FWUpdateRunningCount, 5);
    EXPECT_EQ(site.SiteName, QString());
    EXPECT_EQ(site.SystemStartDate, static_cast<int>(ToDateValue(FNow.date())));
    EXPECT_FALSE(site.FirmwareServer.has_value());

    // The root of the device tree, its community stored encrypted.
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM Device")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("DEVICE_ID")).toLongLong(), 0);
    EXPECT_EQ(q.Value(QStringLiteral("MANAGE_NAME")).toString(), QStringLiteral("Root"));
    EXPECT_EQ(q.Value(QStringLiteral("IP")).toString(), QStringLiteral("Root"));
    EXPECT_EQ(q.Value(QStringLiteral("SNMP_Ver")).toInt(), 1);
    const QString community = q.Value(QStringLiteral("COMUNITY_R")).toString();
    EXPECT_TRUE(IsEncryptedSecret(community)) << qPrintable(community);
    EXPECT_EQ(key->Decrypt(community), QStringLiteral("sivrax"));
    EXPECT_FALSE(q.Next());

    // The first operator, whose password is kept only as a hash.
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM Manager")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("UserIDX")).toInt(), 0);
    EXPECT_EQ(q.Value(QStringLiteral("User_ID")).toString(), QStringLiteral("Admin"));
    EXPECT_EQ(q.Value(QStringLiteral("IDKey")).toString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(q.Value(QStringLiteral("UserName")).toString(), QStringLiteral("Admin"));
    EXPECT_EQ(q.Value(QStringLiteral("PowerLevel")).toInt(), 1);
    EXPECT_EQ(q.Value(QStringLiteral("PWChangeDate")).toInt(), 0); // expired: the first login sets a new one
    EXPECT_EQ(q.Value(QStringLiteral("PWChangeTerm")).toInt(), 30);
    const QByteArray hash = q.Value(QStringLiteral("PW")).toString().toLatin1();
    EXPECT_TRUE(hash.startsWith("$argon2id$")) << hash.constData();
    EXPECT_EQ(crypto_pwhash_str_verify(hash.constData(), "jqd", 3), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash.constData(), "jqe", 3), 0);
    EXPECT_EQ(Count(QStringLiteral("Manager2")), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT UserIDX FROM Manager2")).toInt(), 0);

    for (const QString& t : {QStringLiteral("SNMPUserProfile"), QStringLiteral("MgmtGroup"), QStringLiteral("Schedule"),
                             QStringLiteral("CurrentAlert"), QStringLiteral("MDS_Tmp"), QStringLiteral("IP_Users")}) {
        EXPECT_EQ(Count(t), 0) << qPrintable(t);
    }
    EXPECT_TRUE(FLog.contains(QStringLiteral("Create Table : Device")));
    EXPECT_TRUE(FLog.contains(QStringLiteral("Exist Table : MDS_Tmp")));
    EXPECT_FALSE(FLog.join(QLatin1Char('\n')).contains(QLatin1String("Add_Field")));
}

// The seed rows take their built-in values from the INI when it names them.
TEST_P(DM_TableCreateTest, SeedValuesComeFromTheIni) {
    const struct {
        const char* Ini;
        const char* Password;
        const char* Community;
    } cases[] = {
        {"[Init]\nDebug=0\n", "jqd", "sivrax"},
        {"[Security]\nFirstOperatorPassword=Ch4nge-me\nRootCommunity=c0mm\n", "Ch4nge-me", "c0mm"},
    };
    for (const auto& c : cases) {
        FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), c.Ini);
        FAdjust = [this](TSchemaOptions& o) {
            o.ReadSeedSettings(TIniFile(FHome.FilePath(QStringLiteral("KRO_SVC.INI"))));
        };
        FSchema.reset();
        Exec(QStringLiteral("DROP TABLE IF EXISTS Manager"));
        Exec(QStringLiteral("DROP TABLE IF EXISTS Device"));
        BaseRun();
        TKroQuery q(Db());
        ASSERT_TRUE(q.Exec(QStringLiteral("SELECT PW, PWChangeDate FROM Manager")));
        ASSERT_TRUE(q.Next());
        EXPECT_TRUE(VerifyPasswordHash(q.Value(0).toString(), QString::fromLatin1(c.Password))) << c.Ini;
        EXPECT_FALSE(VerifyPasswordHash(q.Value(0).toString(), QStringLiteral("jqd ")));
        EXPECT_EQ(q.Value(1).toInt(), 0);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COMUNITY_R FROM Device WHERE DEVICE_ID = 0")).toString(),
                  QString::fromLatin1(c.Community));
    }
}

// A table made with its seed rows is made whole or not at all; a run cut short says where it stopped.
TEST_P(DM_TableCreateTest, TableAndSeedRowsTogetherOrNotAtAll) {
    // The root row cannot be stored (its community is longer than its column): no Device table is left.
    FAdjust = [](TSchemaOptions& o) { o.RootCommunity = QString(KroSchema::SecretColumnSize + 1, QLatin1Char('c')); };
    QString err;
    EXPECT_FALSE(Schema().CreateBaseTables(&err));
    EXPECT_TRUE(err.contains(QLatin1String("Device"))) << qPrintable(err);
    EXPECT_FALSE(Tables().contains(QStringLiteral("Device")));
    EXPECT_TRUE(Tables().contains(QStringLiteral("SiteInfo")));
    EXPECT_EQ(Count(QStringLiteral("SiteInfo")), 1);
    EXPECT_FALSE(Tables().contains(QStringLiteral("Manager"))); // the steps after it did not run

    FAdjust = {};
    FSchema.reset();
    BaseRun();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Device WHERE DEVICE_ID = 0")).toInt(), 1);
}

TEST_P(DM_TableCreateTest, FirstOperatorComesWithItsMailRowOrNotAtAll) {
    BaseRun();
    Exec(QStringLiteral("DELETE FROM Manager"));
    Exec(QStringLiteral("DELETE FROM Manager2"));
    // The mail row is refused, as a full disk or a lost session would refuse it.
    if (Db().Engine() == TDbEngine::SQLite) {
        Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Manager2 BEGIN SELECT RAISE(ABORT, 'refused'); "
                            "END"));
    } else {
        Exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN RAISE "
                            "EXCEPTION 'refused'; END $f$"));
        Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Manager2 FOR EACH ROW EXECUTE FUNCTION refuse()"));
    }
    FSchema.reset();
    QString err;
    EXPECT_FALSE(Schema().CreateBaseTables(&err));
    EXPECT_TRUE(err.contains(QLatin1String("Manager"))) << qPrintable(err);
    EXPECT_EQ(Count(QStringLiteral("Manager")), 0);
    EXPECT_EQ(Count(QStringLiteral("Manager2")), 0);
    EXPECT_TRUE(FLog.filter(QStringLiteral("Create MDS Table : ")).size() == 1) << qPrintable(FLog.join('|'));

    Exec(QStringLiteral("DROP TRIGGER refuse") +
         (Db().Engine() == TDbEngine::Postgres ? QStringLiteral(" ON Manager2") : QString()));
    FSchema.reset();
    BaseRun();
    EXPECT_EQ(Count(QStringLiteral("Manager")), 1);
    EXPECT_EQ(Count(QStringLiteral("Manager2")), 1);
}

TEST_P(DM_TableCreateTest, ColumnSetsAreTheLayoutsOnEveryEngine) {
    BaseRun();
    QString err;
    ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    for (const TTableDef& t : KroSchema::FixedTables()) {
        EXPECT_EQ(ColumnNames(t.Name), LayoutNames(t)) << qPrintable(t.Name);
    }
    for (const TTableDef& f : KroSchema::DatedFamilies()) {
        const QString name = TableNames::Dated(f.Name, FNow.date());
        EXPECT_EQ(ColumnNames(name), LayoutNames(f)) << qPrintable(name);
    }
    // Declared sizes and NOT NULL as laid out (keyed columns are NOT NULL on both engines, but for an AUTOINC key
    // on SQLite, which its trigger fills after the insert).
    for (const TTableDef& t : KroSchema::FixedTables()) {
        const auto columns = Db().Columns(t.Name, &err);
        ASSERT_TRUE(columns.has_value());
        for (size_t i = 0; i < columns->size() && i < t.Columns.size(); ++i) {
            const TColumnDef& def = t.Columns[i];
            const bool sized = def.Type == TColumnType::VarChar || def.Type == TColumnType::Char;
            EXPECT_EQ((*columns)[i].Size, sized ? def.Size : -1) << qPrintable(t.Name + "." + def.Name);
            const bool keyed = t.Key.contains(def.Name);
            const bool filledAfter = def.Type == TColumnType::AutoInc && Db().Engine() == TDbEngine::SQLite;
            EXPECT_EQ((*columns)[i].NotNull, (def.NotNull || keyed) && !filledAfter)
                << qPrintable(t.Name + "." + def.Name);
        }
    }
}

TEST_P(DM_TableCreateTest, SecondStartChangesNothingAndKeepsTheOpenDetectionsForTheServer) {
    BaseRun();
    Exec(QStringLiteral("INSERT INTO MDS_Tmp (DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, SvTime2, "
                        "ParentGrp) VALUES (1, 2, 3, 4, 5, 6, 7, 8)"));
    Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, "
                        "DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED) VALUES (1001, 'sw', 0, 0, 0, 1, 0, '10.0.0.1', "
                        "0, 0)"));
    const auto layout = Layout();
    auto rows = Rows();
    const QString descript = Scalar(QStringLiteral("SELECT Descript FROM SiteInfo")).toString();

    FSchema.reset();
    FNow = FNow.addDays(3);
    FLog.clear();
    BaseRun();
    EXPECT_EQ(Layout(), layout);
    // The open detection is still there: the server closes it into its day's history, or keeps it open.
    EXPECT_EQ(rows[QStringLiteral("MDS_Tmp")], 1);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Descript FROM SiteInfo")).toString(), descript);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT VerBuild FROM SiteInfo")).toInt(), 537);
    const QStringList created = FLog.filter(QStringLiteral("Create Table"));
    EXPECT_TRUE(created.isEmpty()) << qPrintable(created.join(QLatin1Char('|')));
    EXPECT_EQ(Schema().SiteValues().SystemStartDate, static_cast<int>(ToDateValue(QDate(2024, 12, 30))));
    EXPECT_EQ(Schema().SiteValues().FirmwareServer->RunningCount, 5);
}

// The version numbers are taken over once, by databases of release 6 and build 499 at most.
TEST_P(DM_TableCreateTest, VersionNumbersOfOlderDatabases) {
    const struct {
        int Release, Build, WantRelease, WantBuild;
    } cases[] = {{6, 499, 7, 537}, {7, 100, 7, 100}, {3, 600, 3, 600}, {0, 0, 7, 537}, {6, 537, 6, 537}};
    BaseRun();
    for (const auto& c : cases) {
        Exec(QStringLiteral("UPDATE SiteInfo SET VerRelease=:pR, VerBuild=:pB"),
             {{QStringLiteral("pR"), c.Release}, {QStringLiteral("pB"), c.Build}});
        FSchema.reset();
        BaseRun();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT VerRelease FROM SiteInfo")).toInt(), c.WantRelease) << c.Release;
        EXPECT_EQ(Scalar(QStringLiteral("SELECT VerBuild FROM SiteInfo")).toInt(), c.WantBuild) << c.Build;
        EXPECT_EQ(Schema().SiteValues().StoredRelease, c.Release);
    }
}

TEST_P(DM_TableCreateTest, EmptySiteTableGetsTheRowOfTheSiteStep) {
    BaseRun();
    Exec(QStringLiteral("DELETE FROM SiteInfo"));
    FAdjust = [](TSchemaOptions& o) { o.HasAppTag = true; };
    FSchema.reset();
    BaseRun();
    const TSiteValues& site = Schema().SiteValues();
    EXPECT_EQ(site.StoredRelease, 0);
    ASSERT_TRUE(site.FirmwareServer.has_value());
    EXPECT_TRUE(site.FirmwareServer->IP.isEmpty());
    EXPECT_EQ(site.FirmwareServer->RunningCount, 0);
    EXPECT_FALSE(site.SiteName.has_value());
    TKroQuery q(Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM SiteInfo")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("SiteName")).toString(), QStringLiteral("Tag Site"));
    EXPECT_EQ(q.Value(QStringLiteral("Descript")).toString(),
              QStringLiteral("Ver 1.0.7.537 / 2024.12.30(Mon)  10:00:00"));
    EXPECT_FALSE(q.Next());

    // The next start reads it back; a row without start date leaves the options' own.
    FSchema.reset();
    FAdjust = {};
    BaseRun();
    EXPECT_EQ(Schema().SiteValues().SiteName, QStringLiteral("Tag Site"));
    EXPECT_FALSE(Schema().SiteValues().SystemStartDate.has_value());
}

TEST_P(DM_TableCreateTest, LongFirmwareServerTextsAreCut) {
    BaseRun();
    const QString longText = QString(60, QLatin1Char('a'));
    Exec(QStringLiteral("UPDATE SiteInfo SET FTP_ServerIP=:p1, FTP_UserID=:p2, FTP_UserPW=:p3, IPT_ServerIP='ipt'"),
         {{QStringLiteral("p1"), longText},
          {QStringLiteral("p2"), QString(30, QLatin1Char('u'))},
          {QStringLiteral("p3"), longText}});
    FSchema.reset();
    BaseRun();
    const auto& ftp = Schema().SiteValues().FirmwareServer;
    ASSERT_TRUE(ftp.has_value());
    EXPECT_EQ(ftp->IP, longText.left(49));
    EXPECT_EQ(ftp->UserID, QString(30, QLatin1Char('u')));
    EXPECT_EQ(ftp->UserPW, longText); // a stored secret stays whole
    EXPECT_EQ(Schema().SiteValues().PhoneListServer->IP, QStringLiteral("ipt"));
}

// An older database: tables with fewer columns (and columns of an older name), holding rows.
class OlderLayout : public DM_TableCreateTest {
protected:
    std::optional<TServerKey> FServerKey;

    // Creates Table with its layout less Removed, plus Extra columns, without indexes.
    void CreateOld(const QString& Table, const QStringList& Removed, const QStringList& Extra = {}) {
        TTableDef def = *KroSchema::LayoutOf(Table);
        std::erase_if(def.Columns, [&](const TColumnDef& c) { return Removed.contains(c.Name, Qt::CaseInsensitive); });
        for (const QString& e : Extra) {
            def.Columns.push_back(*ParseColumnDef(e));
        }
        def.Key.removeIf([&](const QString& k) { return Removed.contains(k, Qt::CaseInsensitive); });
        def.Indexes.clear();
        for (const QString& sql : KroSchema::CreateStatements(def, Table, Db().Engine())) {
            Exec(sql);
        }
    }

    // IP_Users as earlier releases made it: on PostgreSQL numbered by "highest + 1" without a mark; on SQLite keyed
    // by SQLite's row number, without a mark or (AutoIncrement) with SQLite's own.
    void CreateOldUsers(bool AutoIncrement) {
        const TTableDef* users = KroSchema::LayoutOf(QStringLiteral("IP_Users"));
        for (QString sql : KroSchema::CreateStatements(*users, QStringLiteral("IP_Users"), Db().Engine())) {
            if (sql.startsWith(QLatin1String("CREATE SEQUENCE")) || sql.startsWith(QLatin1String("ALTER SEQUENCE")) ||
                sql.startsWith(QLatin1String("SELECT setval"))) {
                continue; // no mark on PostgreSQL
            }
            if (Db().Engine() == TDbEngine::SQLite) {
                if (!sql.startsWith(QLatin1String("CREATE TABLE \"IP_Users\""))) {
                    continue; // no trigger
                }
                if (AutoIncrement) {
                    sql.replace(QLatin1String("\"IPUserCode\" INT,"),
                                QLatin1String("\"IPUserCode\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"));
                    sql.replace(QLatin1String(", PRIMARY KEY (\"IPUserCode\")"), QString());
                } else {
                    sql.replace(QLatin1String("\"IPUserCode\" INT,"),
                                QLatin1String("\"IPUserCode\" INTEGER NOT NULL,"));
                }
            }
            Exec(sql);
        }
    }

    // An account's row as the server reads it at a login, and its signature.
    TAccountRow AccountRow(int Key) {
        const auto column = [&](const char* Name) {
            return Scalar(
                QStringLiteral("SELECT %1 FROM Manager WHERE UserIDX = %2").arg(QLatin1String(Name)).arg(Key));
        };
        TAccountRow r{static_cast<std::uint32_t>(Key),
                      column("User_ID").toString(),
                      column("PowerLevel").toInt(),
                      column("PW").toString(),
                      std::nullopt,
                      column("PWChangeTerm").toInt()};
        if (const QVariant date = column("PWChangeDate"); !date.isNull()) {
            r.PWChangeDate = date.toLongLong();
        }
        return r;
    }
    QString Signature(int Key) {
        return Scalar(QStringLiteral("SELECT AccountMAC FROM Manager WHERE UserIDX = %1").arg(Key)).toString();
    }

    void BuildOldDatabase() {
        // The server's upgrade: it holds the key that signs the accounts' rows.
        QString err;
        FServerKey = TServerKey::LoadOrCreate(FHome.FilePath(QStringLiteral("Data/server.key")), err);
        ASSERT_TRUE(FServerKey.has_value()) << qPrintable(err);
        FAdjust = [this, previous = FAdjust](TSchemaOptions& o) {
            if (previous) {
                previous(o);
            }
            o.ServerKey = &*FServerKey;
        };
        CreateOld(QStringLiteral("SiteInfo"), {"BkSchedule",     "Backup_Path",
                                               "KRO_Size_Check", "Data_over",
                                               "Data_day",       "QELM_Server",
                                               "QELM_Port",      "FTP_ServerIP",
                                               "FTP_ServerPort", "FTP_UserID",
                                               "FTP_UserPW",     "FW_UpdateTime1",
                                               "FW_UpdateTime2", "FW_UpdateRunningCount",
                                               "IPT_ServerType", "IPT_URL",
                                               "IPT_UserID",     "IPT_ServerIP",
                                               "IPT_UserPW",     "VerRelease",
                                               "VerBuild",       "PWChangeTerm"});
        Exec(QStringLiteral("INSERT INTO SiteInfo (SiteCode, SiteName, StartDT) VALUES (0, 'Old Site', :pAt)"),
             {{QStringLiteral("pAt"), QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6))}});
        CreateOld(QStringLiteral("SNMPUserProfile"), {"EncrAlgorithm", "EncrPW"},
                  {"ProfileName VARCHAR(60)", "PrivacyProtocol INTEGER", "PrivacyPW VARCHAR(60)"});
        Exec(QStringLiteral("INSERT INTO SNMPUserProfile (ProfileIDX, UserName, ProfileName, PrivacyProtocol, "
                            "PrivacyPW) VALUES (1, 'u', 'p', 2, 'pp')"));
        CreateOld(QStringLiteral("MgmtGroup"), {"UpdateCount"});
        Exec(QStringLiteral(
            "INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode) VALUES (80, 4, 'g', 0)"));
        CreateOld(QStringLiteral("Device"), {"FW_BuildNo",
                                             "ActiveDevice",
                                             "LastPermit",
                                             "Ver_HW",
                                             "Ver_SW",
                                             "SerialNo",
                                             "LocalIP",
                                             "SNMP_Ver",
                                             "ProfileIDX",
                                             "SortIDX",
                                             "SubType",
                                             "SNMPIndex",
                                             "SNMPPoEIndex",
                                             "SNMPOptions",
                                             "Oid_CPU",
                                             "Oid_Mem",
                                             "Oid_TotMem",
                                             "Oid_Temp",
                                             "Oid_Traf",
                                             "TotMemory",
                                             "Oid_FAN",
                                             "FanStatusValue",
                                             "SNMPIndex2",
                                             "StartupCFGHash",
                                             "PID_Logical",
                                             "PID_Department",
                                             "PID_NetClass",
                                             "Ver_OS",
                                             "SupportVisualForm",
                                             "COMUNITY_R"},
                  {"Parent_ID INTEGER", "IPGroup_ID INTEGER", "NetGroup_ID INTEGER", "FWUpgradeInfo BLOB",
                   "COMUNITY_R VARCHAR(40)"});
        Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, Parent_ID, IPGroup_ID, NetGroup_ID, "
                            "DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED, COMUNITY_R, COMUNITY_W) VALUES (1001, 'sw', "
                            "5, 6, 7, 1, 0, '10.0.0.1', 0, 0, 'public', 'private')"));
        CreateOld(QStringLiteral("Manager"), {"PWChangeDate", "PWChangeTerm", "IDKey", "PW", "AccountMAC"},
                  {"PW VARCHAR(20)"});
        Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, UserName, PW, PowerLevel) VALUES (3, 'op', 'Op', "
                            "'secret', 2)"));
        Exec(
            QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, UserName, PowerLevel) VALUES (4, 'op2', 'Op2', 2)"));
        CreateOld(QStringLiteral("Manager2"), {"MailAccount", "MailPassword"},
                  {"MailAccount VARCHAR(40)", "MailPassword VARCHAR(40)"});
        Exec(QStringLiteral("INSERT INTO Manager2 (UserIDX, MailAccount, MailPassword) VALUES (3, 'a@b', 'mp')"));
        CreateOld(QStringLiteral("Schedule"), {"TaskType", "UserID", "IsOverride", "Manager01", "Manager02"},
                  {"IsBackup INTEGER"});
        Exec(QStringLiteral("INSERT INTO Schedule (ID, ScheduleName, IsBackup) VALUES (1, 's', 3)"));
        CreateOld(QStringLiteral("CurrentAlert"), {"LogCode3"});
        Exec(QStringLiteral("INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, Msg) VALUES (9, 1, 2, "
                            "1001, 'm')"));
        // An open detection of an older layout (no "ssid"): the upgrade gives the table its column and keeps the
        // row, which the server's start then closes into its day's history.
        CreateOld(QStringLiteral("MDS_Tmp"), {"ssid"});
        Exec(QStringLiteral("INSERT INTO MDS_Tmp (DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, "
                            "SvTime2, ParentGrp) VALUES (1, 2, 3, 4, 5, 6, 7, 8)"));
        CreateOld(QStringLiteral("IP_Users"), {"PhoneIP", "PhoneMAC", "Upadte", "UpadteFlag"});
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (2, 'user')"));
        CreateOld(QStringLiteral("IPM_DATA"), {"Deleted", "IP_No_v6"});
        CreateOld(QStringLiteral("RegIP_DATA"),
                  {"IP_No_V6", "PhoneNo", "UpadteFlag", "PhoneData", "DETECT_ID", "IP_Addr", "UserName"},
                  {"IP_Addr CHAR(15)", "UserName VARCHAR(30)"});
        Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, IP_Addr, \"limit\", UserName) VALUES (1, "
                            "1, 2, '10.0.0.9', 5, 'Kim')"));
        CreateOld(QStringLiteral("PermitRule"), {"Src_MacWild", "Dst_MacWild"});
        CreateOld(QStringLiteral("FWUpgradeProfile"),
                  {"TaskState", "SuccessCount", "FailCount", "UnableCount", "Deleted"});
        Exec(QStringLiteral("INSERT INTO FWUpgradeProfile (TaskID, ImageName) VALUES (8, 'img')"));
        // The layout before the permit rules were kept apart: its tables go.
        Exec(QStringLiteral("CREATE TABLE DeviceState (x INTEGER)"));
        Exec(QStringLiteral("CREATE TABLE PermitDevice (Mgmt_ID INTEGER, Old INTEGER)"));
        // A detection table of the oldest layout, holding a row.
        CreateOld(QStringLiteral("MDS_20240105"), {"ssid", "DetectDate", "ActionValue"});
        Exec(QStringLiteral("INSERT INTO MDS_20240105 (DEVICE_ID, DetectTime, SeqNo, Duration, SvTime1, SvTime2, "
                            "ParentGrp, RecNo) VALUES (1, 2, 3, 4, 5, 6, 7, 8)"));
    }
};

// The upgrade that brings the accounts' signature column signs every row as it stands, after the clear passwords
// became hashes; later runs sign nothing, so a row changed past the server stays unsigned.
TEST_P(OlderLayout, AccountRowsAreSignedOnceByTheUpgrade) {
    BuildOldDatabase();
    BaseRun();
    const auto signature = [this](int Key) { return Signature(Key); };
    const auto row = [this](int Key) { return AccountRow(Key); };
    const QString hash = Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 3")).toString();
    ASSERT_TRUE(VerifyPasswordHash(hash, QStringLiteral("secret")));
    EXPECT_TRUE(FServerKey->VerifyAccount(row(3), signature(3))) << qPrintable(signature(3));
    EXPECT_TRUE(FServerKey->VerifyAccount(row(4), signature(4)));
    TAccountRow raised = row(3);
    raised.PowerLevel = 1;
    EXPECT_FALSE(FServerKey->VerifyAccount(raised, signature(3)));
    TAccountRow swapped = row(4);
    swapped.PasswordHash = hash;
    EXPECT_FALSE(FServerKey->VerifyAccount(swapped, signature(4)));
    EXPECT_EQ(FLog.filter(QStringLiteral("Sign Accounts : 2 rows signed")).size(), 1) << qPrintable(FLog.join('|'));

    // A level raised and a row added past the server: the next run leaves both unsigned.
    Exec(QStringLiteral("UPDATE Manager SET PowerLevel = 1 WHERE UserIDX = 3"));
    Exec(QStringLiteral("INSERT INTO Manager (UserIDX, User_ID, IDKey, UserName, PW, PowerLevel) VALUES (5, 'x', "
                        "'X', 'X', :pPW, 1)"),
         {{QStringLiteral("pPW"), hash}});
    FSchema.reset();
    BaseRun();
    EXPECT_FALSE(FServerKey->VerifyAccount(row(3), signature(3)));
    EXPECT_TRUE(signature(5).isEmpty());
    EXPECT_EQ(FLog.filter(QStringLiteral("Sign Accounts")).size(), 1);
}

// Rows that a server from before the ledger signed in the first format (key, ID, level and hash): the first run
// with an empty ledger signs again each row whose first signature holds; a row whose signature does not hold
// stays refused, and later runs sign nothing.
TEST_P(OlderLayout, RowsOfTheFirstSignatureFormatAreSignedAgainOnce) {
    BuildOldDatabase();
    BaseRun();
    TAccountRow raised = AccountRow(4);
    raised.PowerLevel = 1;
    Exec(QStringLiteral("UPDATE Manager SET AccountMAC = :pMac WHERE UserIDX = 3"),
         {{QStringLiteral("pMac"), FServerKey->FormerSignature(AccountRow(3))}});
    Exec(QStringLiteral("UPDATE Manager SET AccountMAC = :pMac WHERE UserIDX = 4"),
         {{QStringLiteral("pMac"), FServerKey->FormerSignature(raised)}});
    const QString file = FHome.FilePath(QStringLiteral("Data/server.key"));
    ASSERT_TRUE(QFile::remove(TServerKey::LedgerFileOf(file)));
    QString err;
    FServerKey = TServerKey::Load(file, err);
    ASSERT_TRUE(FServerKey.has_value()) << qPrintable(err);
    ASSERT_TRUE(FServerKey->LedgerEmpty());

    FSchema.reset();
    BaseRun();
    EXPECT_TRUE(FServerKey->VerifyAccount(AccountRow(3), Signature(3)));
    EXPECT_FALSE(FServerKey->VerifyAccount(AccountRow(4), Signature(4)));
    EXPECT_EQ(FLog.filter(QStringLiteral("Sign Accounts : 1 rows signed")).size(), 1) << qPrintable(FLog.join('|'));
    FSchema.reset();
    BaseRun();
    EXPECT_EQ(FLog.filter(QStringLiteral("Sign Accounts")).size(), 2);
}

TEST_P(OlderLayout, IsUpgradedWithItsRowsKept) {
    BuildOldDatabase();
    BaseRun();
    const QStringList addFailures = FLog.filter(QStringLiteral("Add_Field"));
    EXPECT_TRUE(addFailures.isEmpty()) << qPrintable(addFailures.join(QLatin1Char('|')));
    EXPECT_TRUE(FLog.filter(QStringLiteral("RenameField")).isEmpty()) << qPrintable(FLog.join(QLatin1Char('|')));
    EXPECT_TRUE(FLog.filter(QStringLiteral("Create MDS Table")).isEmpty()) << qPrintable(FLog.join(QLatin1Char('|')));

    // Every fixed table now holds the columns of its layout (the order may differ where columns came later).
    for (const TTableDef& t : KroSchema::FixedTables()) {
        QStringList have = ColumnNames(t.Name);
        QStringList want = LayoutNames(t);
        have.sort();
        want.sort();
        EXPECT_EQ(have, want) << qPrintable(t.Name);
    }
    const QSet<QString> tables = Tables();
    EXPECT_FALSE(tables.contains(QStringLiteral("DeviceState")));
    EXPECT_EQ(Count(QStringLiteral("PermitDevice")), 0);

    TKroQuery q(Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM Device ORDER BY DEVICE_ID")));
    ASSERT_TRUE(q.Next()); // the root row comes in
    EXPECT_EQ(q.Value(QStringLiteral("DEVICE_ID")).toInt(), 0);
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("PID_Logical")).toInt(), 5);
    EXPECT_EQ(q.Value(QStringLiteral("PID_Department")).toInt(), 6);
    EXPECT_EQ(q.Value(QStringLiteral("PID_NetClass")).toInt(), 7);
    EXPECT_EQ(q.Value(QStringLiteral("COMUNITY_R")).toString(), QStringLiteral("public"));
    EXPECT_EQ(q.Value(QStringLiteral("SNMP_Ver")).toInt(), 1);
    EXPECT_EQ(q.Value(QStringLiteral("TotMemory")).toInt(), -1);

    EXPECT_EQ(Scalar(QStringLiteral("SELECT SiteName FROM SiteInfo")).toString(), QStringLiteral("Old Site"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT VerBuild FROM SiteInfo")).toInt(), 537);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Data_day FROM SiteInfo")).toInt(), 30); // the upgrade's default
    EXPECT_EQ(Schema().SiteValues().SiteName, QStringLiteral("Old Site"));
    EXPECT_EQ(Schema().SiteValues().SystemStartDate, static_cast<int>(ToDateValue(QDate(2020, 2, 3))));

    // The clear password became a hash that checks it; without a site key the other secrets stay as stored.
    const QString hash = Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 3")).toString();
    EXPECT_TRUE(VerifyPasswordHash(hash, QStringLiteral("secret"))) << qPrintable(hash);
    EXPECT_TRUE(Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 4")).isNull());
    EXPECT_EQ(Count(QStringLiteral("Manager")), 2); // no first operator beside existing accounts
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Manager2 WHERE UserIDX IN (3, 4)")).toInt(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MailAccount FROM Manager2 WHERE UserIDX = 3")).toString(),
              QStringLiteral("a@b"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MailPassword FROM Manager2 WHERE UserIDX = 3")).toString(),
              QStringLiteral("mp"));
    EXPECT_EQ(Schema().Columns().GetFieldSize(QStringLiteral("Manager2"), QStringLiteral("MailAccount")), 80);
    EXPECT_EQ(Schema().Columns().GetFieldSize(QStringLiteral("Manager"), QStringLiteral("PW")),
              KroSchema::PasswordHashColumnSize);
    EXPECT_EQ(Schema().Columns().GetFieldSize(QStringLiteral("Device"), QStringLiteral("COMUNITY_R")),
              KroSchema::SecretColumnSize);
    // The index list comes back at its old width and is widened for a chassis switch's list.
    EXPECT_EQ(Schema().Columns().GetFieldSize(QStringLiteral("Device"), QStringLiteral("SNMPIndex")),
              KroSchema::SNMPIndexColumnSize);

    EXPECT_EQ(Scalar(QStringLiteral("SELECT EncrAlgorithm FROM SNMPUserProfile")).toInt(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT EncrPW FROM SNMPUserProfile")).toString(), QStringLiteral("pp"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT TaskType FROM Schedule")).toInt(), 3);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Manager01 FROM Schedule")).toInt(), -1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IP_Addr FROM RegIP_DATA")).toString(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT \"limit\" FROM RegIP_DATA")).toInt(), 5);
    EXPECT_EQ(Schema().Columns().GetFieldSize(QStringLiteral("RegIP_DATA"), QStringLiteral("IP_Addr")), 80);
    // A host's user name holds its IP user's whole name.
    EXPECT_EQ(Schema().Columns().GetFieldSize(QStringLiteral("RegIP_DATA"), QStringLiteral("UserName")), 80);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT UserName FROM RegIP_DATA")).toString(), QStringLiteral("Kim"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Msg FROM CurrentAlert WHERE TicketNo = 9")).toString(),
              QStringLiteral("m"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserName FROM IP_Users")).toString(), QStringLiteral("user"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT ImageName FROM FWUpgradeProfile")).toString(), QStringLiteral("img"));
    EXPECT_EQ(Count(QStringLiteral("MDS_Tmp")), 1);
    EXPECT_TRUE(Schema().Columns().FieldExists(QStringLiteral("MDS_Tmp"), QStringLiteral("ssid")));
    EXPECT_EQ(Count(QStringLiteral("MgmtGroup")), 1);

    // The old detection table got its "ssid"; the day's creating step adds the rest, a NOT NULL column
    // included, with the row kept.
    EXPECT_TRUE(Schema().Columns().FieldExists(QStringLiteral("MDS_20240105"), QStringLiteral("ssid")));
    Schema().CreateDetectTables(1001, QDate(2024, 1, 5), 0);
    EXPECT_TRUE(FLog.contains(QStringLiteral("Create MDS Table : 1001/20240105"))) << qPrintable(FLog.join('|'));
    EXPECT_EQ(Count(QStringLiteral("MDS_20240105")), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT DetectDate FROM MDS_20240105")).toInt(), 0);
    EXPECT_TRUE(Schema().Columns().FieldExists(QStringLiteral("MDS_20240105"), QStringLiteral("ActionValue")));

    // And a start after the upgrade changes nothing more (with no read of this test still open on the tables).
    q.Close();
    const auto layout = Layout();
    FSchema.reset();
    FLog.clear();
    BaseRun();
    EXPECT_EQ(Layout(), layout);
    EXPECT_TRUE(FLog.filter(QStringLiteral("Add_Field")).isEmpty());
}

// With the site key, the upgrade leaves no secret in clear: passwords are hashes that check, the other secrets
// open with the key. A failure on the way (here the last column refuses its new value) leaves every value as it
// was; the next start finishes the work.
TEST_P(OlderLayout, ClearSecretsAreProtectedInOneStep) {
    QString err;
    const auto key = TSiteKey::LoadOrCreate(FHome.FilePath(QStringLiteral("Data/site.key")), err);
    ASSERT_TRUE(key.has_value()) << qPrintable(err);
    FAdjust = [&](TSchemaOptions& o) { o.SiteKey = &*key; };
    BuildOldDatabase();
    const struct {
        const char* Sql;
        const char* Plain;
    } secrets[] = {
        {"SELECT MailPassword FROM Manager2 WHERE UserIDX = 3", "mp"},
        {"SELECT EncrPW FROM SNMPUserProfile", "pp"},
        {"SELECT COMUNITY_R FROM Device WHERE DEVICE_ID = 1001", "public"},
        {"SELECT COMUNITY_W FROM Device WHERE DEVICE_ID = 1001", "private"},
    };
    if (Db().Engine() == TDbEngine::SQLite) {
        Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF COMUNITY_W ON Device BEGIN SELECT "
                            "RAISE(ABORT, 'refused'); END"));
    } else {
        Exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN RAISE "
                            "EXCEPTION 'refused'; END $f$"));
        Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF COMUNITY_W ON Device FOR EACH ROW EXECUTE "
                            "FUNCTION refuse()"));
    }
    EXPECT_FALSE(Schema().CreateBaseTables(&err));
    EXPECT_TRUE(err.contains(QLatin1String("refused"))) << qPrintable(err);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 3")).toString(), QStringLiteral("secret"));
    for (const auto& s : secrets) {
        EXPECT_EQ(Scalar(QString::fromLatin1(s.Sql)).toString(), QString::fromLatin1(s.Plain)) << s.Sql;
    }

    Exec(QStringLiteral("DROP TRIGGER refuse") +
         (Db().Engine() == TDbEngine::Postgres ? QStringLiteral(" ON Device") : QString()));
    FSchema.reset();
    BaseRun();
    const QString hash = Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 3")).toString();
    EXPECT_TRUE(VerifyPasswordHash(hash, QStringLiteral("secret"))) << qPrintable(hash);
    for (const auto& s : secrets) {
        const QString stored = Scalar(QString::fromLatin1(s.Sql)).toString();
        EXPECT_TRUE(IsEncryptedSecret(stored)) << s.Sql << " " << qPrintable(stored);
        EXPECT_EQ(key->Decrypt(stored), QString::fromLatin1(s.Plain)) << s.Sql;
    }
    // A further start finds nothing left to convert and changes nothing.
    const QString community = Scalar(QString::fromLatin1(secrets[2].Sql)).toString();
    FSchema.reset();
    BaseRun();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PW FROM Manager WHERE UserIDX = 3")).toString(), hash);
    EXPECT_EQ(Scalar(QString::fromLatin1(secrets[2].Sql)).toString(), community);
}

TEST_P(OlderLayout, MissingOldTablesEndNothing) {
    // Only the marker of the oldest layout: neither of the tables that went with it exists.
    Exec(QStringLiteral("CREATE TABLE DeviceState (x INTEGER)"));
    BaseRun();
    EXPECT_TRUE(FLog.filter(QStringLiteral("Create MDS Table")).isEmpty()) << qPrintable(FLog.join(QLatin1Char('|')));
    const QSet<QString> tables = Tables();
    for (const QString& t : TableNames::Fixed()) {
        EXPECT_TRUE(tables.contains(t)) << qPrintable(t);
    }
    EXPECT_FALSE(tables.contains(QStringLiteral("DeviceState")));
}

TEST_P(DM_TableCreateTest, AutoIncColumnsNumberRowsAlikeOnBothEngines) {
    BaseRun();
    QString err;
    ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('a')"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (10, 'b')"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('c')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'a'")).toInt(), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'c'")).toInt(), 11);

    const QString mgmt = TableNames::Dated(QStringLiteral("AlertMgmt_"), FNow.date());
    const QString insert = QStringLiteral("INSERT INTO [TableName] (SNo, ALERTDATE, MailStone) VALUES (:pS, 1, 1)");
    TKroQuery q(Db());
    for (int s : {1, 2}) {
        ASSERT_TRUE(q.Prepare(insert, mgmt));
        q.Bind(QStringLiteral("pS"), s);
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT TicketNo FROM [TableName] ORDER BY SNo"), mgmt));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 1);
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 2);

    const QString log = TableNames::Dated(QStringLiteral("UserLog_"), FNow.date());
    ASSERT_TRUE(q.Exec(QStringLiteral("INSERT INTO [TableName] (User_ID) VALUES ('Admin')"), log));
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT Log_ID FROM [TableName]"), log));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toInt(), 1);
}

// A number freed by deleting the top row is never handed out again: rows elsewhere that still name it must not
// meet a new owner. Numbers given by the writer raise the mark too, except in the operators' log on PostgreSQL,
// which numbers every row itself (a console must not move its numbering).
TEST_P(DM_TableCreateTest, AutoIncNumbersNeverComeBack) {
    BaseRun();
    QString err;
    ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    const QString mgmt = TableNames::Dated(QStringLiteral("AlertMgmt_"), FNow.date());
    const QString log = TableNames::Dated(QStringLiteral("UserLog_"), FNow.date());
    const struct {
        QString Table;
        const char* Column;
        const char* Insert; // one row, the number left to the table
        const char* Given;  // one row numbered 20 by the writer
    } cases[] = {
        {QStringLiteral("IP_Users"), "IPUserCode", "INSERT INTO [TableName] (IPUserName) VALUES ('x')",
         "INSERT INTO [TableName] (IPUserCode, IPUserName) VALUES (20, 'x')"},
        {mgmt, "TicketNo", "INSERT INTO [TableName] (SNo, ALERTDATE, MailStone) VALUES (1, 1, 1)",
         "INSERT INTO [TableName] (TicketNo, SNo, ALERTDATE, MailStone) VALUES (20, 1, 1, 1)"},
        {log, "Log_ID", "INSERT INTO [TableName] (User_ID) VALUES ('Admin')",
         "INSERT INTO [TableName] (Log_ID, User_ID) VALUES (20, 'Admin')"},
    };
    for (const auto& c : cases) {
        const QString column = QString::fromLatin1(c.Column);
        TKroQuery q(Db());
        auto insert = [&](const char* Sql) {
            EXPECT_TRUE(q.Exec(QString::fromLatin1(Sql), c.Table)) << qPrintable(q.LastError());
        };
        auto top = [&] {
            EXPECT_TRUE(q.Exec(QStringLiteral("SELECT MAX(") + column + QStringLiteral(") FROM [TableName]"), c.Table));
            return q.Next() ? q.Value(0).toLongLong() : -1;
        };
        auto deleteTop = [&] {
            const qint64 t = top();
            q.Close();
            EXPECT_TRUE(q.Exec(QStringLiteral("DELETE FROM [TableName] WHERE ") + column + QStringLiteral(" = ") +
                                   QString::number(t),
                               c.Table))
                << qPrintable(q.LastError());
        };
        insert(c.Insert); // a: 1
        insert(c.Insert); // b: 2
        EXPECT_EQ(top(), 2) << qPrintable(c.Table);
        deleteTop();
        insert(c.Insert); // c: 3, not b's 2
        EXPECT_EQ(top(), 3) << qPrintable(c.Table);
        insert(c.Given);
        deleteTop();      // 20 goes (the log's 4 on PostgreSQL)
        insert(c.Insert); // 21 (5)
        const bool renumbered = c.Table == log && Db().Engine() == TDbEngine::Postgres;
        EXPECT_EQ(top(), renumbered ? 5 : 21) << qPrintable(c.Table);
        q.Close();
    }
    // The start's counter of user numbers counts the mark, not only the rows left.
    Exec(QStringLiteral("DELETE FROM IP_Users WHERE IPUserCode = 21"));
    const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
    ASSERT_TRUE(ids.has_value()) << qPrintable(err);
    EXPECT_EQ(ids->Counters.at(6), 21);
    EXPECT_EQ(Get_AutoInc_Mark(Db(), QStringLiteral("IP_Users"), QStringLiteral("IPUserCode"), &err), 21);
}

// No number a writer gives stops the rows after it from being numbered: a number in the upper half of the range
// (the top itself among them) is kept but moves no mark, while one in the lower half still does (a number freed
// by its delete is not handed out again). On PostgreSQL the given numbers come through the consoles' account. A
// mark that stands at the top (moved there by an earlier release) numbers again too. The server's counter of user
// numbers, from which the consoles' new users take theirs, counts as the table does.
TEST_P(DM_TableCreateTest, GivenNumbersNeverStopTheNumbering) {
    const bool pg = Db().Engine() == TDbEngine::Postgres;
    std::unique_ptr<test::PgConsoleAccount> console;
    if (pg) {
        console = std::make_unique<test::PgConsoleAccount>(*test::PostgresFromEnv(), FDb->Settings().Name);
        ASSERT_TRUE(console->Ok()) << qPrintable(console->Error());
        FAdjust = [&](TSchemaOptions& O) { O.ConsoleRole = console->Name(); };
    }
    BaseRun();
    enum Writer { Server, Console, MarkAtTop };
    const struct {
        Writer By;
        const char* Sql;
        const char* Name; // the row whose number is checked; none for a delete
        qint64 Number;
        qint64 Counter = -1; // the server's counter of user numbers at a start after the step; -1: not read
    } cases[] = {
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('a')", "a", 1},
        {Console, "INSERT INTO ip_users (ipusercode, ipusername) VALUES (2147483647, 'top')", "top", 2147483647, 1},
        {Console, "INSERT INTO ip_users (ipusername) VALUES ('b')", "b", 2},
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('c')", "c", 3},
        {Server, "DELETE FROM ip_users WHERE ipusername = 'top'", nullptr, 0},
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('d')", "d", 4},
        // Lower half: the mark follows the given number, which does not come back after its delete.
        {Console, "INSERT INTO ip_users (ipusercode, ipusername) VALUES (20, 'e')", "e", 20},
        {Server, "DELETE FROM ip_users WHERE ipusername = 'e'", nullptr, 0},
        {Console, "INSERT INTO ip_users (ipusername) VALUES ('f')", "f", 21},
        {Console, "INSERT INTO ip_users (ipusercode, ipusername) VALUES (1073741823, 'half')", "half", 1073741823},
        {Server, "DELETE FROM ip_users WHERE ipusername = 'half'", nullptr, 0},
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('g')", "g", 1073741824},
        // Upper half: kept, taken numbers skipped, the mark left where it was; the server's counter skips them
        // too, so the number it hands out next is the one the table would give.
        {Console, "INSERT INTO ip_users (ipusercode, ipusername) VALUES (1073741825, 'h')", "h", 1073741825,
         1073741825},
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('i')", "i", 1073741826},
        {Console, "INSERT INTO ip_users (ipusercode, ipusername) VALUES (2000000000, 'j')", "j", 2000000000},
        {Server, "DELETE FROM ip_users WHERE ipusername = 'j'", nullptr, 0},
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('k')", "k", 1073741827},
        // A mark moved to the top by an earlier release: the lowest free number above the lower half's highest.
        {MarkAtTop, "", nullptr, 0},
        {Server, "INSERT INTO ip_users (ipusername) VALUES ('l')", "l", 22, 22},
    };
    for (const auto& c : cases) {
        const QString sql = QString::fromLatin1(c.Sql);
        if (c.By == MarkAtTop) {
            Exec(pg ? QStringLiteral("SELECT setval('ip_users_ipusercode_seq', 2147483647)")
                    : QStringLiteral("UPDATE sqlite_sequence SET seq = 2147483647 WHERE name = 'IP_Users'"));
        } else if (c.By == Console && pg) {
            QString error;
            EXPECT_TRUE(console->Run(FDb->Settings().Name, {sql}, &error)) << c.Sql << ": " << qPrintable(error);
        } else {
            Exec(sql);
        }
        if (c.Name == nullptr) {
            continue;
        }
        const QVariant number = Scalar(
            QStringLiteral("SELECT ipusercode FROM ip_users WHERE ipusername = '%1'").arg(QLatin1String(c.Name)));
        ASSERT_FALSE(number.isNull()) << c.Sql;
        EXPECT_EQ(number.toLongLong(), c.Number) << c.Sql;
        if (c.Counter >= 0) {
            QString err;
            const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
            ASSERT_TRUE(ids.has_value()) << qPrintable(err);
            EXPECT_EQ(ids->Counters.at(6), c.Counter) << c.Sql;
        }
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(DISTINCT ipusercode) FROM ip_users")).toLongLong(),
              Count(QStringLiteral("IP_Users")));
}

// A database whose user table numbers by "highest + 1" (the layout of earlier releases) gets the mark at the
// next start, with its rows and their numbers kept.
TEST_P(OlderLayout, UserNumbersGetTheirMark) {
    CreateOldUsers(false);
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('a')"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName, PHONE) VALUES ('b', '12')"));
    Exec(QStringLiteral("DELETE FROM IP_Users WHERE IPUserCode = 2"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('b2')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'b2'")).toInt(), 2)
        << "the old layout reuses the number";

    BaseRun();
    EXPECT_TRUE(FLog.filter(QStringLiteral("Renumber")).isEmpty()) << qPrintable(FLog.join('|'));
    EXPECT_EQ(Count(QStringLiteral("IP_Users")), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'b2'")).toInt(), 2);
    Exec(QStringLiteral("DELETE FROM IP_Users WHERE IPUserCode = 2"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('c')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'c'")).toInt(), 3);
    // A further start leaves the table as it is.
    FSchema.reset();
    BaseRun();
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('d')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'd'")).toInt(), 4);
}

// A user table whose mark an earlier release let a given number move to the top of the range (SQLite's
// AUTOINCREMENT numbering past it, PostgreSQL's sequence at it) numbers rows again after the next start, in the
// range and on free numbers, with its rows kept; from there the mark follows the numbers handed out, so that a
// number freed by a delete comes back neither from the table nor from the server's counter, also after a start.
TEST_P(OlderLayout, UsersNumberedPastTheTopNumberAgain) {
    if (Db().Engine() == TDbEngine::SQLite) {
        CreateOldUsers(true);
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('a')"));
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (2147483647, 'top')"));
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('past')"));
        ASSERT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'past'")).toLongLong(),
                  2147483648LL);
    } else {
        BaseRun();
        FSchema.reset();
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('a')"));
        Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName) VALUES (2147483647, 'top')"));
        Exec(QStringLiteral("SELECT setval('ip_users_ipusercode_seq', 2147483647)"));
    }
    BaseRun();
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('b')"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('c')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'b'")).toLongLong(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'c'")).toLongLong(), 3);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'top'")).toLongLong(),
              2147483647LL);
    EXPECT_EQ(Count(QStringLiteral("IP_Users")), Db().Engine() == TDbEngine::SQLite ? 5 : 4);

    Exec(QStringLiteral("DELETE FROM IP_Users WHERE IPUserName = 'c'"));
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('d')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'd'")).toLongLong(), 4);
    Exec(QStringLiteral("DELETE FROM IP_Users WHERE IPUserName = 'd'"));
    FSchema.reset();
    BaseRun();
    QString err;
    const auto ids = Load_Max_ID(Db(), FNow.date(), &err);
    ASSERT_TRUE(ids.has_value()) << qPrintable(err);
    EXPECT_EQ(ids->Counters.at(6), 4);
    Exec(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES ('e')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IPUserCode FROM IP_Users WHERE IPUserName = 'e'")).toLongLong(), 5);
}

TEST_P(DM_TableCreateTest, TextLongerThanItsColumnIsRefusedOnBothEngines) {
    BaseRun();
    const QString insert = QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                          "PID_Department, DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED) VALUES "
                                          "(:pID, :pName, 0, 0, 0, 1, 0, '10.0.0.1', 0, 0)");
    const struct {
        int Id;
        QString Name;
        bool Stored;
    } cases[] = {
        {1001, QString(50, QLatin1Char('x')), true},
        {1002, QString(50, QChar(0xD55C)), true}, // characters, not bytes
        {1003, QString(51, QLatin1Char('x')), false},
    };
    TKroQuery q(Db());
    ASSERT_TRUE(q.Prepare(insert));
    for (const auto& c : cases) {
        q.Bind(QStringLiteral("pID"), c.Id);
        q.Bind(QStringLiteral("pName"), c.Name);
        EXPECT_EQ(q.Exec(), c.Stored) << c.Id << " " << qPrintable(q.LastError());
    }
    EXPECT_EQ(Count(QStringLiteral("Device")), 3);
}

TEST_P(DM_TableCreateTest, ConcurrentWritersGetDistinctNumbers) {
    BaseRun();
    constexpr int kThreads = 4;
    constexpr int kRows = 25;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            TKroQuery q(Db());
            if (!q.Prepare(QStringLiteral("INSERT INTO IP_Users (IPUserName) VALUES (:pName)"))) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRows; ++i) {
                q.Bind(QStringLiteral("pName"), QStringLiteral("w%1-%2").arg(t).arg(i));
                if (!q.Exec()) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Count(QStringLiteral("IP_Users")), kThreads * kRows);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(DISTINCT IPUserCode) FROM IP_Users")).toInt(), kThreads * kRows);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MAX(IPUserCode) FROM IP_Users")).toInt(), kThreads * kRows);
}

TEST_P(DM_TableCreateTest, OpenServerDatabaseMakesAMissingDatabase) {
    TDbSettings settings = FDb->Settings();
    QTemporaryDir dir;
    settings.FileName = dir.filePath(QStringLiteral("Data/KRO.sqlite3"));
    settings.Name = QStringLiteral("kro_test_") + QUuid::createUuid().toString(QUuid::Id128);
    settings.ApplicationName = QStringLiteral("KRO_Server");
    QString err;
    {
        TKroDatabase fresh(settings);
        TDM_Create schema(fresh, Options());
        EXPECT_EQ(schema.DatabaseRegistered(&err), false);
        ASSERT_TRUE(schema.OpenServerDatabase(&err)) << qPrintable(err);
        EXPECT_EQ(schema.DatabaseRegistered(&err), true);
        ASSERT_TRUE(schema.CreateBaseTables(&err)) << qPrintable(err);
        EXPECT_EQ(schema.TableList().size(), 0); // the list read at the start of the run
        // A second server on the same database is refused while the first one runs.
        std::thread second([&] {
            TKroDatabase again(settings);
            TDM_Create schema2(again, Options());
            QString why;
            EXPECT_FALSE(schema2.OpenServerDatabase(&why));
            EXPECT_TRUE(why.contains(QLatin1String("another server is running"))) << qPrintable(why);
        });
        second.join();
        EXPECT_TRUE(TKroQuery(fresh).Exec(QStringLiteral("SELECT COUNT(*) FROM Manager")));
    }
    // Once it has ended, the next start opens the database.
    {
        TKroDatabase again(settings);
        TDM_Create schema(again, Options());
        EXPECT_TRUE(schema.OpenServerDatabase(&err)) << qPrintable(err);
    }
    test::DropPgDatabase(settings);
    if (settings.Engine == TDbEngine::SQLite) {
        EXPECT_TRUE(QFileInfo::exists(settings.FileName));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DM_TableCreateTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, OlderLayout, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
