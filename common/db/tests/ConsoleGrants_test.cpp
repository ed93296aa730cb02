// The consoles' account on PostgreSQL, as the server leaves it: what it may do on a fresh database and on a dated
// table the server makes later, and what it is refused (the operators' password hashes, writing or deleting
// operators, the numbering, the operators' log, the server's own settings and marks), also when an earlier set-up had
// granted it every table.

#include "common/U_ExceptionLog.h"
#include "common/db/ConsoleGrants.h"
#include "common/db/TableNames.h"
#include "common/db/tests/SchemaTestFixture.h"
#include "testing/PgConsoleAccount.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kro {
namespace {

class ConsoleGrantsTest : public test::SchemaTest {
protected:
    void SetUp() override {
        const auto server = test::PostgresFromEnv();
        if (!server) {
            if (test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        test::SchemaTest::SetUp();
        FAccount = std::make_unique<test::PgConsoleAccount>(*server, FDb->Settings().Name);
        ASSERT_TRUE(FAccount->Ok()) << qPrintable(FAccount->Error());
        FAdjust = [this](TSchemaOptions& O) { O.ConsoleRole = FAccount->Name(); };
    }

    // The server's start: its tables and the dated tables of the day, the consoles' rights given.
    void ServerStart() {
        BaseRun();
        QString error;
        ASSERT_TRUE(Schema().CreateDateTables(&error)) << qPrintable(error);
    }

    // Runs Sql as the consoles' account; the engine's text when refused, empty when it went through.
    QString AsConsole(const QString& Sql) {
        QString error;
        return FAccount->Run(FDb->Settings().Name, {Sql}, &error) ? QString() : error;
    }

    QString Dated(const char* Prefix, const QDate& Day) const {
        return TableNames::Dated(QString::fromLatin1(Prefix), Day).toLower();
    }

    struct Statement {
        const char* What;
        QString Sql;
    };
    void ExpectAllowed(const std::vector<Statement>& Statements) {
        for (const Statement& s : Statements) {
            EXPECT_EQ(AsConsole(s.Sql), QString()) << s.What << ": " << qPrintable(s.Sql);
        }
    }
    void ExpectRefused(const std::vector<Statement>& Statements) {
        for (const Statement& s : Statements) {
            // 42501: insufficient privilege ("permission denied", "must be owner").
            const QString error = AsConsole(s.Sql);
            EXPECT_TRUE(error.contains(QLatin1String("(42501)")))
                << s.What << ": " << qPrintable(s.Sql) << " -> " << qPrintable(error);
        }
    }

    // What no console may do: on the day's tables, and on the operators' rows and the numbering.
    std::vector<Statement> Refused(const QDate& Day) const {
        const QString userLog = Dated("UserLog_", Day);
        return {
            {"the operators' password hashes", QStringLiteral("SELECT user_id, pw FROM manager")},
            {"every column of the operators", QStringLiteral("SELECT * FROM manager")},
            {"the rows' signatures", QStringLiteral("SELECT accountmac FROM manager")},
            {"deleting operators", QStringLiteral("DELETE FROM manager")},
            {"an administrator locked out", QStringLiteral("UPDATE manager SET pwchangeterm = pwchangeterm + 1 "
                                                           "WHERE useridx = 0")},
            {"an operator's level", QStringLiteral("UPDATE manager SET powerlevel = 1")},
            {"an operator's name", QStringLiteral("UPDATE manager SET username = 'Second' WHERE user_id = 'nobody'")},
            {"an operator's password", QStringLiteral("UPDATE manager SET pw = 'x'")},
            {"an operator added", QStringLiteral("INSERT INTO manager (useridx, user_id, idkey, username, pw, "
                                                 "powerlevel) VALUES (90, 'mole', 'MOLE', 'mole', 'x', 1)")},
            {"emptying the operators", QStringLiteral("TRUNCATE manager")},
            {"reading the operators' log", QStringLiteral("SELECT user_id, msg FROM %1").arg(userLog)},
            {"erasing the operators' log", QStringLiteral("DELETE FROM %1").arg(userLog)},
            {"rewriting the operators' log", QStringLiteral("UPDATE %1 SET msg = 'x'").arg(userLog)},
            {"changing the server's settings", QStringLiteral("UPDATE kro_ini SET itemvalue = 'x'")},
            {"reading the server's settings", QStringLiteral("SELECT * FROM kro_ini")},
            // Set back to the generation of a file that a failed write left, it would make that file trusted.
            {"the login proofs' mark lowered", QStringLiteral("UPDATE kro_ini SET itemvalue = '00000000000000000001' "
                                                              "WHERE section = 'LOGINPROOFS'")},
            {"the login proofs' mark removed", QStringLiteral("DELETE FROM kro_ini WHERE section = 'LOGINPROOFS'")},
            {"a login proofs' mark added", QStringLiteral("INSERT INTO kro_ini (section, itemname, itemvalue) VALUES "
                                                          "('LOGINPROOFS', 'Generation', '00000000000000000001')")},
            {"the backups' ledger", QStringLiteral("DELETE FROM %1").arg(Dated("BackupLog_", Day))},
            {"the server's log", QStringLiteral("SELECT * FROM %1").arg(Dated("SLog_", Day))},
            {"the devices' stored detections", QStringLiteral("DELETE FROM %1").arg(Dated("MDS_", Day))},
            {"a table of its own", QStringLiteral("CREATE TABLE console_own (a integer)")},
            {"dropping a table", QStringLiteral("DROP TABLE device")},
            // The numbering: moved to its end, the next row of the table would be out of range.
            {"the operators' log numbering moved",
             QStringLiteral("SELECT setval('%1_log_id_seq', 2147483647)").arg(userLog)},
            {"the ticket summaries' numbering moved",
             QStringLiteral("SELECT setval('%1_ticketno_seq', 2147483647)").arg(Dated("AlertMgmt_", Day))},
            {"the IP users' numbering moved", QStringLiteral("SELECT setval('ip_users_ipusercode_seq', 2147483647)")},
            {"the operators' log numbering taken", QStringLiteral("SELECT nextval('%1_log_id_seq')").arg(userLog)},
            {"the operators' log numbering read", QStringLiteral("SELECT last_value FROM %1_log_id_seq").arg(userLog)},
        };
    }

    // What the console's own pages do on the day's tables.
    std::vector<Statement> Allowed(const QDate& Day) const {
        const QString userLog = Dated("UserLog_", Day);
        const QString alert = Dated("Alert_", Day);
        return {
            {"the operators' list", QStringLiteral("SELECT userIDX, user_id, username, powerlevel FROM manager")},
            {"an operator's alert mail", QStringLiteral("UPDATE manager2 SET smtpport = 25 WHERE useridx = -1")},
            {"the operators' log takes a row",
             QStringLiteral("INSERT INTO %1 (user_id, logdate, logtime, msg) VALUES ('admin', 1, 2, 'login')")
                 .arg(userLog)},
            {"the operators' log numbering", QStringLiteral("SELECT MAX(log_id) FROM %1").arg(userLog)},
            {"the devices", QStringLiteral("SELECT COUNT(*) FROM device")},
            {"a device removed", QStringLiteral("DELETE FROM device WHERE device_id = -1")},
            {"the site's row", QStringLiteral("UPDATE siteinfo SET alias = alias")},
            {"a ticket moved to its day", QStringLiteral("DELETE FROM %1 WHERE ticketno = -1").arg(alert)},
            {"the day's tickets", QStringLiteral("SELECT COUNT(*) FROM %1").arg(alert)},
            {"a ticket's handling", QStringLiteral("SELECT COUNT(*) FROM %1").arg(Dated("AlertMgmt_", Day))},
            {"the day's detections", QStringLiteral("SELECT COUNT(*) FROM %1").arg(Dated("MDS_", Day))},
            {"the day's traffic", QStringLiteral("SELECT COUNT(*) FROM %1").arg(Dated("Trf_", Day))},
            {"open detections cleared", QStringLiteral("DELETE FROM mds_tmp WHERE device_id = -1")},
        };
    }

    // Settings that reach this database as Account (a server account that does not own it).
    TDbSettings SettingsOf(const test::PgConsoleAccount& Account) const {
        TDbSettings settings = FDb->Settings();
        settings.User = Account.Name();
        settings.Password = Account.Password();
        return settings;
    }

    // The owner's statements of the README's set-up, with this database's and these accounts' names.
    void OwnersSetUp(const QString& ServerAccount) {
        const QString database = QLatin1Char('"') + FDb->Settings().Name + QLatin1Char('"');
        Exec(QStringLiteral("REVOKE TEMPORARY, CONNECT ON DATABASE %1 FROM PUBLIC").arg(database));
        Exec(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2, %3").arg(database, ServerAccount, FAccount->Name()));
        Exec(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
        Exec(QStringLiteral("GRANT CREATE ON SCHEMA public TO %1").arg(ServerAccount));
    }

    std::unique_ptr<test::PgConsoleAccount> FAccount;
};

TEST_P(ConsoleGrantsTest, FreshDatabaseGivesTheConsolesOnlyTheirRights) {
    ServerStart();
    const QDate today = FNow.date();
    ExpectAllowed(Allowed(today));
    ExpectRefused(Refused(today));
    // The operators' log keeps the console's row.
    EXPECT_EQ(Count(TableNames::Dated(QStringLiteral("UserLog_"), today)), 1);
}

// The operators' log numbers a row of the consoles' account whatever number it gives, and no account can make the
// numbering function, which runs as the tables' owner, number a table of its own.
TEST_P(ConsoleGrantsTest, NumberingIsTheOwnersAlone) {
    ServerStart();
    const QString userLog = Dated("UserLog_", FNow.date());
    const auto insert = [&](const QString& LogID) {
        return QStringLiteral(
                   "INSERT INTO %1 (log_id, user_id, logdate, logtime, msg) VALUES (%2, 'x', 1, 2, 'forged')")
            .arg(userLog, LogID);
    };
    EXPECT_EQ(AsConsole(insert(QStringLiteral("2147483647"))), QString());
    EXPECT_EQ(AsConsole(insert(QStringLiteral("1"))), QString());
    EXPECT_EQ(AsConsole(insert(QStringLiteral("NULL"))), QString());
    Exec(
        QStringLiteral("INSERT INTO %1 (user_id, logdate, logtime, msg) VALUES ('admin', 1, 3, 'login')").arg(userLog));
    EXPECT_EQ(
        Scalar(
            QStringLiteral("SELECT string_agg(log_id::text || ' ' || msg, ', ' ORDER BY log_id) FROM %1").arg(userLog))
            .toString(),
        QStringLiteral("1 forged, 2 forged, 3 forged, 4 login"));

    // A table of its own with the numbering trigger: refused where the account may make one at all.
    QString error;
    EXPECT_FALSE(FAccount->Run(FDb->Settings().Name,
                               {QStringLiteral("CREATE TEMP TABLE console_numbered (n integer)"),
                                QStringLiteral("CREATE TRIGGER console_numbered_autoinc BEFORE INSERT ON "
                                               "console_numbered FOR EACH ROW EXECUTE FUNCTION kro_autoinc('n')")},
                               &error));
    EXPECT_TRUE(error.contains(QLatin1String("(42501)"))) << qPrintable(error);
}

// The dated tables of a later day and year, made by the server after its start, carry the same rights.
TEST_P(ConsoleGrantsTest, DatedTablesMadeLaterCarryTheConsolesRights) {
    ServerStart();
    FNow = FNow.addDays(400);
    const QDate later = FNow.date();
    ASSERT_FALSE(Tables().contains(TableNames::Dated(QStringLiteral("Alert_"), later)));
    QString error;
    ASSERT_TRUE(Schema().CreateDateTables(&error)) << qPrintable(error);
    ExpectAllowed(Allowed(later));
    ExpectRefused(Refused(later));
}

// A site that followed an older set-up (every table and sequence, and every table to come, granted) loses those
// rights at the server's next start.
TEST_P(ConsoleGrantsTest, BroadGrantsOfAnEarlierSetUpAreTakenBack) {
    BaseRun();
    const QString role = FAccount->Name();
    Exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1").arg(role));
    Exec(QStringLiteral("GRANT CREATE ON SCHEMA public TO %1").arg(role));
    Exec(QStringLiteral("GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public TO %1").arg(role));
    Exec(
        QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO %1")
            .arg(role));
    ASSERT_EQ(AsConsole(QStringLiteral("SELECT user_id, pw FROM manager")), QString());

    FSchema.reset(); // the next start
    ServerStart();
    ExpectRefused(Refused(FNow.date()));
    ExpectAllowed(Allowed(FNow.date()));
    // A day made after that start.
    FNow = FNow.addDays(3);
    QString error;
    ASSERT_TRUE(Schema().CreateDateTables(&error)) << qPrintable(error);
    ExpectRefused(Refused(FNow.date()));
}

// What PostgreSQL gives every account is taken back: the consoles' account makes no table of any kind, temporary
// ones included, and an account that is neither the server's nor the consoles' does not connect.
TEST_P(ConsoleGrantsTest, NoTableOfAnyKindAndNoStrangerConnects) {
    ServerStart();
    ExpectRefused({
        {"a temporary table", QStringLiteral("CREATE TEMP TABLE console_scratch (a integer)")},
        {"a table in its temporary schema", QStringLiteral("CREATE TABLE pg_temp.console_scratch (a integer)")},
        {"a table of its own", QStringLiteral("CREATE TABLE console_own (a integer)")},
    });
    ExpectAllowed({{"the devices", QStringLiteral("SELECT COUNT(*) FROM device")}});
    const test::PgConsoleAccount stranger(*test::PostgresFromEnv(), FDb->Settings().Name);
    ASSERT_TRUE(stranger.Ok()) << qPrintable(stranger.Error());
    QString error;
    EXPECT_FALSE(stranger.Run(FDb->Settings().Name, {QStringLiteral("SELECT 1")}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("CONNECT privilege"))) << qPrintable(error);
}

// Only the database's owner can take those rights back: the server's account that does not own the database
// changes nothing, and is told what is still open, every account's right to connect among it. Once the owner has
// run the README's set-up, nothing is.
TEST_P(ConsoleGrantsTest, AnAccountThatDoesNotOwnTheDatabaseIsToldWhatIsStillOpen) {
    const test::PgConsoleAccount notOwner(*test::PostgresFromEnv(), FDb->Settings().Name);
    ASSERT_TRUE(notOwner.Ok()) << qPrintable(notOwner.Error());
    TKroDatabase asNotOwner(SettingsOf(notOwner));
    const QString role = FAccount->Name();
    QStringList kept;
    QString error;
    EXPECT_TRUE(ConsoleGrants::ApplyDatabaseRights(asNotOwner, role, &kept, &error)) << qPrintable(error);
    EXPECT_EQ(kept, (QStringList{QStringLiteral("every account may connect"), role + " may make temporary tables"}));
    EXPECT_EQ(AsConsole(QStringLiteral("CREATE TEMP TABLE console_scratch (a integer)")), QString());

    OwnersSetUp(notOwner.Name());
    EXPECT_TRUE(ConsoleGrants::ApplyDatabaseRights(asNotOwner, role, &kept, &error)) << qPrintable(error);
    EXPECT_EQ(kept, QStringList());
    EXPECT_TRUE(AsConsole(QStringLiteral("CREATE TEMP TABLE console_scratch (a integer)")).contains("(42501)"));
    asNotOwner.CloseConnection();
}

// A server account that does not own the database, set up as the README says: without CREATE on the schema public
// its start refuses; with it the start goes on, and its line names what is still open until the owner's other
// statements have run, after which it says nothing.
TEST_P(ConsoleGrantsTest, AServerAccountThatDoesNotOwnTheDatabaseStartsAsTheReadmeSetsItUp) {
    const test::PgConsoleAccount server(*test::PostgresFromEnv(), FDb->Settings().Name);
    ASSERT_TRUE(server.Ok()) << qPrintable(server.Error());
    TKroDatabase asServer(SettingsOf(server));
    const QString role = FAccount->Name();
    const auto start = [&] {
        TSchemaOptions o = Options();
        o.ConsoleRole = role;
        TDM_Create schema(asServer, o);
        QString error;
        return schema.CreateBaseTables(&error);
    };
    const auto logged = [] {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_FALSE(start()) << "no CREATE on the schema public";

    Exec(QStringLiteral("GRANT CREATE ON SCHEMA public TO %1").arg(server.Name()));
    ASSERT_TRUE(start());
    EXPECT_TRUE(logged().contains(
        QStringLiteral("still open on the database: every account may connect, %1 may make temporary tables")
            .arg(role)))
        << qPrintable(logged());

    OwnersSetUp(server.Name());
    const qsizetype before = logged().count(QLatin1String("still open on the database"));
    ASSERT_TRUE(start());
    EXPECT_EQ(logged().count(QLatin1String("still open on the database")), before) << qPrintable(logged());
    EXPECT_EQ(AsConsole(QStringLiteral("SELECT COUNT(*) FROM device")), QString());
    asServer.CloseConnection();
}

// A role that does not exist is left to the site; one that is not a plain name is refused without a statement.
TEST_P(ConsoleGrantsTest, MissingOrMalformedRoleChangesNothing) {
    FAdjust = [](TSchemaOptions& O) { O.ConsoleRole = QStringLiteral("kro_console_missing_role"); };
    ServerStart();
    bool applied = true;
    QString error;
    EXPECT_TRUE(ConsoleGrants::Apply(Db(), QStringLiteral("kro_console_missing_role"), {QStringLiteral("Device")},
                                     &applied, &error))
        << qPrintable(error);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(ConsoleGrants::Apply(Db(), QStringLiteral("x; DROP TABLE device"), {QStringLiteral("Device")},
                                      &applied, &error));
    EXPECT_FALSE(applied);
    EXPECT_TRUE(
        ConsoleGrants::Statements(QStringLiteral("x; DROP TABLE device"), {QStringLiteral("Device")}).isEmpty());
    EXPECT_TRUE(ConsoleGrants::DatabaseStatements(QStringLiteral("x; DROP TABLE device")).isEmpty());
    QStringList kept;
    EXPECT_FALSE(ConsoleGrants::ApplyDatabaseRights(Db(), QStringLiteral("x; DROP TABLE device"), &kept, &error));
    EXPECT_TRUE(Tables().contains(QStringLiteral("Device")));
    // The account of the fixture never got a right.
    EXPECT_TRUE(AsConsole(QStringLiteral("SELECT COUNT(*) FROM device")).contains(QLatin1String("(42501)")));
}

INSTANTIATE_TEST_SUITE_P(Postgres, ConsoleGrantsTest, ::testing::Values(std::string("postgres")), test::EngineName);

} // namespace
} // namespace kro
