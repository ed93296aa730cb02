#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/SqlDialect.h"
#include "common/db/tests/DbTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace kro {
namespace {

TEST(TDbSettings, FromIni) {
    test::TempHome home;
    home.WriteFile(QStringLiteral("a.ini"), "[Other]\nx=1\n");
    home.WriteFile(QStringLiteral("b.ini"), "[Database]\nDriver=postgres\nHost=db.example\nPort=6543\nName=KRO2\n"
                                            "User=kro\nPassword=s;e'c\nSslMode=Require\n");
    const char* const bad[] = {"c.ini", "d.ini", "e.ini", "f.ini"};
    home.WriteFile(QStringLiteral("c.ini"), "[Database]\nDriver=oracle\n");
    home.WriteFile(QStringLiteral("d.ini"), "[Database]\nDriver=postgres\nPort=70000\n");
    home.WriteFile(QStringLiteral("e.ini"), "[Database]\nDriver=postgres\nName=KRO;DROP\n");
    home.WriteFile(QStringLiteral("f.ini"), "[Database]\nDriver=postgres\nSslMode=require sslcert=/x\n");

    QString err;
    const auto lite = TDbSettings::FromIni(TIniFile(home.FilePath(QStringLiteral("a.ini"))),
                                           home.FilePath(QStringLiteral("Data")), &err);
    ASSERT_TRUE(lite.has_value()) << qPrintable(err);
    EXPECT_EQ(lite->Engine, TDbEngine::SQLite);
    EXPECT_EQ(lite->FileName, home.FilePath(QStringLiteral("Data/KRO.sqlite3")));

    const auto pg = TDbSettings::FromIni(TIniFile(home.FilePath(QStringLiteral("b.ini"))), QString(), &err);
    ASSERT_TRUE(pg.has_value()) << qPrintable(err);
    EXPECT_EQ(pg->Engine, TDbEngine::Postgres);
    EXPECT_EQ(pg->Host, QStringLiteral("db.example"));
    EXPECT_EQ(pg->Port, 6543);
    EXPECT_EQ(pg->Name, QStringLiteral("KRO2"));
    EXPECT_EQ(pg->User, QStringLiteral("kro"));
    EXPECT_EQ(pg->Password, QStringLiteral("s;e'c"));
    EXPECT_EQ(pg->SslMode, QStringLiteral("require"));
    EXPECT_EQ(pg->ApplicationName, QStringLiteral("kro_db_tests"));

    for (const char* file : bad) {
        err.clear();
        EXPECT_FALSE(TDbSettings::FromIni(TIniFile(home.FilePath(QString::fromLatin1(file))), QString(), &err)) << file;
        EXPECT_FALSE(err.isEmpty()) << file;
    }
}

// [Database] Password may be kept in the encrypted form; it opens only with the site key of the same INI.
TEST(TDbSettings, EncryptedPasswordOpensWithTheSiteKey) {
    test::TempHome home;
    QString err;
    const QString keyFile = home.FilePath(QStringLiteral("keys/site.key"));
    const auto key = TSiteKey::LoadOrCreate(keyFile, err);
    const auto other = TSiteKey::LoadOrCreate(home.FilePath(QStringLiteral("keys/other.key")), err);
    ASSERT_TRUE(key && other) << qPrintable(err);
    const QByteArray keyLine = "[Security]\nSiteKeyFile=" + keyFile.toUtf8() + "\n";
    const struct {
        const char* Name;
        QByteArray Password;
        std::optional<QString> Want; // nothing: refused
    } cases[] = {
        {"plain", "pl;ain", QStringLiteral("pl;ain")},
        {"encrypted", key->Encrypt(QStringLiteral("s3cret'")).toUtf8(), QStringLiteral("s3cret'")},
        {"another key", other->Encrypt(QStringLiteral("s3cret")).toUtf8(), std::nullopt},
        {"damaged", "enc:1:AAAA", std::nullopt},
    };
    for (const auto& c : cases) {
        home.WriteFile(QStringLiteral("KRO.INI"),
                       keyLine + "[Database]\nDriver=postgres\nPassword=" + c.Password + "\n");
        err.clear();
        const auto s = TDbSettings::FromIni(TIniFile(home.FilePath(QStringLiteral("KRO.INI"))), QString(), &err);
        EXPECT_EQ(s.has_value(), c.Want.has_value()) << c.Name << " " << qPrintable(err);
        if (s && c.Want) {
            EXPECT_EQ(s->Password, *c.Want) << c.Name;
        }
        if (!c.Want) {
            EXPECT_TRUE(err.contains(QLatin1String("Password"))) << qPrintable(err);
            EXPECT_FALSE(err.contains(QLatin1String("s3cret"))) << qPrintable(err);
        }
    }
    // Without a readable key the encrypted password is refused with the reason.
    const QByteArray encrypted = key->Encrypt(QStringLiteral("s3cret")).toUtf8();
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0644), 0);
    home.WriteFile(QStringLiteral("KRO.INI"), keyLine + "[Database]\nDriver=postgres\nPassword=" + encrypted + "\n");
    EXPECT_FALSE(TDbSettings::FromIni(TIniFile(home.FilePath(QStringLiteral("KRO.INI"))), QString(), &err));
    EXPECT_TRUE(err.contains(QLatin1String("chmod 600"))) << qPrintable(err);
    ASSERT_TRUE(QFile::remove(keyFile));
    EXPECT_FALSE(TDbSettings::FromIni(TIniFile(home.FilePath(QStringLiteral("KRO.INI"))), QString(), &err));
    EXPECT_FALSE(QFileInfo::exists(keyFile)); // reading settings never makes a key
}

// The SQLite file and the files SQLite keeps beside it are readable by their owner only.
TEST(TKroDatabaseFiles, SqliteFileIsMadePrivate) {
    QTemporaryDir dir;
    TDbSettings s;
    s.FileName = dir.filePath(QStringLiteral("Data/KRO.sqlite3"));
    const mode_t old = ::umask(022);
    {
        TKroDatabase db(s);
        TKroQuery q(db);
        ASSERT_TRUE(q.Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER)"))) << qPrintable(q.LastError());
        ASSERT_TRUE(q.Exec(QStringLiteral("INSERT INTO Schedule VALUES (1)"))) << qPrintable(q.LastError());
        for (const QString& f :
             {s.FileName, s.FileName + QStringLiteral("-wal"), s.FileName + QStringLiteral("-shm")}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0) << qPrintable(f);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << qPrintable(f);
        }
    }
    ::umask(old);
    // A file that cannot be made is a clear error, never a crash.
    TDbSettings unwritable = s;
    unwritable.FileName = QStringLiteral("/proc/kro-no-such-place/KRO.sqlite3");
    TKroDatabase nowhere(unwritable);
    QString err;
    EXPECT_FALSE(nowhere.Connection(&err).isOpen());
    EXPECT_FALSE(err.isEmpty());
}

// An in-memory database opens without a trace in the working folder (":memory:" is no resource path whose folder
// ":" would be made there).
TEST(TKroDatabaseFiles, InMemoryLeavesNoFolderBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        TDbSettings s;
        s.FileName = QStringLiteral(":memory:");
        TKroDatabase db(s);
        TKroQuery q(db);
        EXPECT_TRUE(q.Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER)"))) << qPrintable(q.LastError());
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QDir::setCurrent(before);
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char(',')));
}

// Every failure that may pass (a lock, a time-out, crossed writes, a full disk, a lost or refused session) is
// still passing, by its engine's code or, where the driver gives none, by its text; each says what it was. A
// statement's own fault is not passing, whatever words of the passing texts it carries.
TEST(PassingFailures, EachPassingCauseIsToldAndAStatementsOwnFaultIsNot) {
    const QString locked = QStringLiteral("a table was locked by another session");
    const QString waited =
        QStringLiteral("a statement waited too long (a table locked by another session or a stalled database)");
    const QString crossed = QStringLiteral("two sessions' writes crossed");
    const QString full = QStringLiteral("the database is out of space");
    const QString away = QStringLiteral("the database is out of reach");
    const struct {
        const char* Code;
        const char* Text;
        QString Reason;
    } cases[] = {
        // SQLite: busy and locked with their extended codes, and a full disk or page limit.
        {"5", "", locked},
        {"6", "", locked},
        {"261", "", locked},
        {"262", "", locked},
        {"517", "", locked},
        {"773", "", locked},
        {"13", "", full},
        {"", "database is locked", locked},
        {"", "database table is locked", locked},
        {"", "database or disk is full", full},
        // PostgreSQL.
        {"55P03", "", locked},
        {"57014", "", waited},
        {"40001", "", crossed},
        {"40P01", "", crossed},
        {"53100", "", full},
        {"57P01", "", away},
        {"57P02", "", away},
        {"57P03", "", away},
        {"53300", "", away},
        {"08000", "", away},
        {"08006", "", away},
        {"08P01", "", away},
        // A statement's own fault.
        {"1", "no such table: Schedule", {}},
        {"19", "UNIQUE constraint failed: Schedule.ID", {}},
        {"2067", "", {}},
        {"23505", "duplicate key value violates unique constraint", {}},
        {"42P01", "relation \"locked\" does not exist", {}},
        {"22003", "value out of range: the disk is full of numbers", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const QSqlError error(QString(), QString::fromLatin1(c.Text), QSqlError::StatementError,
                              QString::fromLatin1(c.Code));
        EXPECT_EQ(PassingFailureReason(error), c.Reason) << c.Code << " " << c.Text;
        EXPECT_EQ(IsPassingFailure(error), !c.Reason.isEmpty()) << c.Code << " " << c.Text;
    }
}

class KroDatabaseTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        FTest = std::make_unique<test::TestDatabase>(GetParam());
        ASSERT_TRUE(FTest->Ok()) << qPrintable(FTest->Error());
    }
    TKroDatabase& Db() { return FTest->Db(); }
    void Exec(const QString& Sql) {
        TKroQuery q(Db());
        ASSERT_TRUE(q.Exec(Sql)) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
    }
    qint64 Count(const QString& Table) {
        TKroQuery q(Db());
        if (!q.Exec(QStringLiteral("SELECT COUNT(*) FROM [TableName]"), Table) || !q.Next()) {
            ADD_FAILURE() << qPrintable(q.LastError());
            return -1;
        }
        return q.Value(0).toLongLong();
    }

    std::unique_ptr<test::TestDatabase> FTest;
};

TEST_P(KroDatabaseTest, BuiltStatementsBindHostileValuesAsData) {
    Exec(QStringLiteral("CREATE TABLE PermitDevice (Mgmt_ID BIGINT PRIMARY KEY, \"Values\" VARCHAR(200), "
                        "\"limit\" BIGINT, Descript VARCHAR(200))"));
    const QString hostile = QStringLiteral("x'); DROP TABLE PermitDevice; -- \"q\" \\ 가나 ;--");
    QStringList lines;
    QString sql;
    BuildInsertSQL(lines, QStringLiteral("PermitDevice"), QString(), sql,
                   QStringLiteral("Mgmt_ID, \"Values\", \"limit\", Descript"));
    ASSERT_FALSE(sql.isEmpty());
    TKroQuery ins(Db());
    ASSERT_TRUE(ins.Prepare(sql)) << qPrintable(ins.LastError());
    for (int id = 1; id <= 2; ++id) {
        EXPECT_TRUE(ins.Bind(QStringLiteral(":pMgmt_ID"), id));
        EXPECT_TRUE(ins.Bind(QStringLiteral("pValues"), hostile));
        EXPECT_TRUE(ins.Bind(QStringLiteral("PLIMIT"), Q_INT64_C(1) << 40));
        EXPECT_TRUE(ins.Bind(QStringLiteral("pDescript"), QVariant()));
        ASSERT_TRUE(ins.Exec()) << qPrintable(ins.LastError());
    }

    BuildUpdateSQL(lines, QStringLiteral("PermitDevice"), QStringLiteral("\"Values\",Descript"), sql);
    lines << QStringLiteral("WHERE Mgmt_ID=:pMgmt_ID");
    TKroQuery upd(Db());
    ASSERT_TRUE(upd.Prepare(lines.join(QStringLiteral("\r\n")))) << qPrintable(upd.LastError());
    upd.Bind(QStringLiteral("pValues"), hostile + QStringLiteral("2"));
    upd.Bind(QStringLiteral("pDescript"), hostile);
    upd.Bind(QStringLiteral("pMgmt_ID"), 2);
    ASSERT_TRUE(upd.Exec()) << qPrintable(upd.LastError());
    EXPECT_EQ(upd.NumRowsAffected(), 1);

    TKroQuery q(Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM PermitDevice ORDER BY Mgmt_ID")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("VALUES")).toString(), hostile);
    EXPECT_EQ(q.Value(QStringLiteral("Limit")).toLongLong(), Q_INT64_C(1) << 40);
    EXPECT_TRUE(q.Value(QStringLiteral("descript")).isNull());
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("Values")).toString(), hostile + QStringLiteral("2"));
    EXPECT_EQ(q.Value(QStringLiteral("Descript")).toString(), hostile);
    EXPECT_FALSE(q.Next());
    EXPECT_FALSE(q.Value(QStringLiteral("NoSuchColumn")).isValid());
    EXPECT_EQ(Count(QStringLiteral("PermitDevice")), 2);

    // By position, in the order the statement names its parameters.
    TKroQuery at(Db());
    ASSERT_TRUE(at.Prepare(QStringLiteral("UPDATE PermitDevice SET Descript=:pDescript WHERE Mgmt_ID=:pMgmt_ID")));
    EXPECT_FALSE(at.BindAt(2, 1));
    EXPECT_FALSE(at.BindAt(-1, 1));
    EXPECT_TRUE(at.BindAt(0, hostile + QStringLiteral("3")));
    EXPECT_TRUE(at.BindAt(1, 1));
    ASSERT_TRUE(at.Exec()) << qPrintable(at.LastError());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT Descript FROM PermitDevice WHERE Mgmt_ID=1")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(0).toString(), hostile + QStringLiteral("3"));
}

TEST_P(KroDatabaseTest, ArrayParametersCarryHostileTextsAsTheirElements) {
    if (Db().Engine() != TDbEngine::Postgres) {
        GTEST_SKIP() << "arrays are PostgreSQL's";
    }
    const QVariantList texts{QStringLiteral("x'); DROP TABLE Device; --"),
                             QStringLiteral("\"},{\"\\"),
                             QStringLiteral("NULL"),
                             QString(),
                             QStringLiteral(""),
                             QStringLiteral(" a, b "),
                             QStringLiteral("\\\\\"} , {"),
                             QStringLiteral("가나")};
    const QVariantList ids{Q_INT64_C(1) << 40, -1, 0, 7, 8, 9, 10, 11};
    TKroQuery q(Db());
    ASSERT_TRUE(q.Prepare(QStringLiteral("SELECT v.k, v.t FROM unnest(CAST(:pK AS BIGINT[]), CAST(:pT AS VARCHAR[])) "
                                         "WITH ORDINALITY AS v(k, t, n) ORDER BY v.n")))
        << qPrintable(q.LastError());
    ASSERT_TRUE(q.BindAt(0, PostgresArrayText(ids)));
    ASSERT_TRUE(q.BindAt(1, PostgresArrayText(texts)));
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    for (int i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(q.Next()) << i;
        EXPECT_EQ(q.Value(0).toLongLong(), ids[i].toLongLong()) << i;
        if (texts[i].toString().isNull()) {
            EXPECT_TRUE(q.Value(1).isNull()) << i;
        } else {
            EXPECT_EQ(q.Value(1).toString(), texts[i].toString()) << i;
        }
    }
    EXPECT_FALSE(q.Next());
}

TEST_P(KroDatabaseTest, ValuesOfEveryColumnTypeComeBack) {
    Exec(QStringLiteral("CREATE TABLE SiteInfo (I INTEGER, L BIGINT, S SMALLINT, F DOUBLE PRECISION, B BOOLEAN, "
                        "T TIMESTAMP, V VARCHAR(20), D %1)")
             .arg(Db().Engine() == TDbEngine::Postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")));
    const QDateTime at(QDate(2024, 12, 31), QTime(23, 59, 58, 250));
    const QByteArray blob("\x00\x01\xff'\\\"", 6);
    TKroQuery ins(Db());
    ASSERT_TRUE(ins.Prepare(QStringLiteral("INSERT INTO SiteInfo VALUES (:pI,:pL,:pS,:pF,:pB,:pT,:pV,:pD)")));
    ins.Bind(QStringLiteral("pI"), -2147483647 - 1);
    ins.Bind(QStringLiteral("pL"), Q_INT64_C(-9000000000000000000));
    ins.Bind(QStringLiteral("pS"), -32768);
    ins.Bind(QStringLiteral("pF"), 1.5e-300);
    ins.Bind(QStringLiteral("pB"), true);
    ins.Bind(QStringLiteral("pT"), at);
    ins.Bind(QStringLiteral("pV"), QStringLiteral("가'"));
    ins.Bind(QStringLiteral("pD"), blob);
    ASSERT_TRUE(ins.Exec()) << qPrintable(ins.LastError());
    TKroQuery q(Db());
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT * FROM SiteInfo")));
    ASSERT_TRUE(q.Next());
    EXPECT_EQ(q.Value(QStringLiteral("I")).toInt(), -2147483647 - 1);
    EXPECT_EQ(q.Value(QStringLiteral("L")).toLongLong(), Q_INT64_C(-9000000000000000000));
    EXPECT_EQ(q.Value(QStringLiteral("S")).toInt(), -32768);
    EXPECT_DOUBLE_EQ(q.Value(QStringLiteral("F")).toDouble(), 1.5e-300);
    EXPECT_TRUE(q.Value(QStringLiteral("B")).toBool());
    EXPECT_EQ(q.Value(QStringLiteral("T")).toDateTime(), at);
    EXPECT_EQ(q.Value(QStringLiteral("V")).toString(), QStringLiteral("가'"));
    EXPECT_EQ(q.Value(QStringLiteral("D")).toByteArray(), blob);
    // The column holds the local date and time as written, for statements that compare it as text or date.
    ASSERT_TRUE(q.Exec(QStringLiteral("SELECT CAST(T AS VARCHAR(40)) FROM SiteInfo")));
    ASSERT_TRUE(q.Next());
    EXPECT_TRUE(q.Value(0).toString().startsWith(QLatin1String("2024-12-31"))) << qPrintable(q.Value(0).toString());
    EXPECT_TRUE(q.Value(0).toString().contains(QLatin1String("23:59:58"))) << qPrintable(q.Value(0).toString());
}

TEST_P(KroDatabaseTest, TableNamesOnlyFromTheSystemsList) {
    Exec(QStringLiteral("CREATE TABLE Alert_20240105 (TicketNo BIGINT)"));
    TKroQuery q(Db());
    EXPECT_TRUE(
        q.Exec(QStringLiteral("INSERT INTO [TableName] (TicketNo) VALUES (1)"), QStringLiteral("alert_20240105")))
        << qPrintable(q.LastError());
    const char* refused[] = {"Alert_20240105; DROP TABLE Alert_20240105", "Alert_x", "", "sqlite_master",
                             "\"Alert_20240105\""};
    for (const char* name : refused) {
        EXPECT_FALSE(q.Prepare(QStringLiteral("SELECT * FROM [TableName]"), QString::fromLatin1(name))) << name;
        EXPECT_FALSE(q.LastError().isEmpty());
    }
    EXPECT_EQ(Count(QStringLiteral("Alert_20240105")), 1);
}

TEST_P(KroDatabaseTest, ParametersMustBeBoundAndKnown) {
    Exec(QStringLiteral("CREATE TABLE Device (DEVICE_ID BIGINT, MANAGE_NAME VARCHAR(50))"));
    TKroQuery q(Db());
    ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO Device VALUES (:pID, :pName)")));
    EXPECT_FALSE(q.Bind(QStringLiteral("pOther"), 1));
    q.Bind(QStringLiteral("pID"), 1);
    EXPECT_FALSE(q.Exec());
    EXPECT_TRUE(q.LastError().contains(QLatin1String("pName"))) << qPrintable(q.LastError());
    EXPECT_FALSE(q.Prepare(QStringLiteral("SELECT * FROM Device WHERE MANAGE_NAME = 'open")));
    EXPECT_FALSE(q.Exec());
    EXPECT_EQ(Count(QStringLiteral("Device")), 0);
    // An engine error arrives as text, and the query is usable afterwards.
    EXPECT_FALSE(q.Exec(QStringLiteral("SELECT NoSuchColumn FROM Device")));
    EXPECT_FALSE(q.LastError().isEmpty());
    EXPECT_TRUE(q.Exec(QStringLiteral("SELECT DEVICE_ID FROM Device")));
    // A misspelt quoted name is an error on both engines, never a text.
    EXPECT_FALSE(q.Exec(QStringLiteral("SELECT \"NoSuchColumn\" FROM Device")));
    EXPECT_TRUE(q.Exec(QStringLiteral("SELECT \"device_id\", \"MANAGE_NAME\" FROM Device")));
}

TEST_P(KroDatabaseTest, TransactionsCommitOrRollBack) {
    Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER)"));
    {
        TKroTransaction t(Db());
        ASSERT_TRUE(t.Active()) << qPrintable(t.LastError());
        Exec(QStringLiteral("INSERT INTO Schedule VALUES (1)"));
    }
    EXPECT_EQ(Count(QStringLiteral("Schedule")), 0);
    {
        TKroTransaction t(Db());
        Exec(QStringLiteral("INSERT INTO Schedule VALUES (2)"));
        EXPECT_TRUE(t.Commit()) << qPrintable(t.LastError());
        EXPECT_FALSE(t.Commit());
    }
    EXPECT_EQ(Count(QStringLiteral("Schedule")), 1);
}

// How many statements the calling thread's PostgreSQL session holds prepared; -1 on SQLite.
int PreparedOnServer(TKroDatabase& Db) {
    if (Db.Engine() != TDbEngine::Postgres) {
        return -1;
    }
    TKroQuery q(Db); // without parameters: run as sent, not prepared itself
    if (!q.Exec(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements")) || !q.Next()) {
        ADD_FAILURE() << qPrintable(q.LastError());
        return -2;
    }
    return q.Value(0).toInt();
}

QList<int> Column(TKroDatabase& Db, const QString& Sql) {
    TKroQuery q(Db);
    EXPECT_TRUE(q.Exec(Sql)) << qPrintable(q.LastError());
    QList<int> values;
    while (q.Next()) {
        values << q.Value(0).toInt();
    }
    std::sort(values.begin(), values.end());
    return values;
}

// A cached query's statement is prepared once per connection and taken again by the next query of the same
// text; two live queries of one text never share it; the cache keeps the most recently used statements up to
// its size, frees the others on the server, and goes with its connection (closed, or its thread ended).
TEST_P(KroDatabaseTest, CachedStatementsArePreparedOncePerConnection) {
    Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER, TaskType INTEGER)"));
    const QString insert = QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, :pType)");
    for (int id = 1; id <= 5; ++id) {
        TKroQuery q = TKroQuery::Cached(Db(), QStringLiteral("store a schedule"));
        ASSERT_TRUE(q.Prepare(insert)) << qPrintable(q.LastError());
        q.Bind(QStringLiteral("pID"), id);
        q.Bind(QStringLiteral("pType"), id % 2);
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    EXPECT_EQ(Db().CachedStatements(), 1);
    if (Db().Engine() == TDbEngine::Postgres) {
        EXPECT_EQ(PreparedOnServer(Db()), 1);
        {
            TKroQuery once(Db()); // not cached: freed with the query
            ASSERT_TRUE(once.Prepare(QStringLiteral("DELETE FROM Schedule WHERE ID = :pID")));
            EXPECT_EQ(PreparedOnServer(Db()), 2);
        }
        EXPECT_EQ(PreparedOnServer(Db()), 1);
    }
    EXPECT_EQ(Column(Db(), QStringLiteral("SELECT ID FROM Schedule")), (QList<int>{1, 2, 3, 4, 5}));

    // Two live queries of one text: each has its own statement and result set. (On PostgreSQL a result read
    // row by row ends when the connection runs the next statement, so there the first is read ahead.)
    const QString byType = QStringLiteral("SELECT ID FROM Schedule WHERE TaskType = :pType ORDER BY ID");
    {
        const bool interleave = Db().Engine() == TDbEngine::SQLite;
        TKroQuery odd = TKroQuery::Cached(Db());
        ASSERT_TRUE(odd.Prepare(byType));
        odd.Bind(QStringLiteral("pType"), 1);
        ASSERT_TRUE(odd.Exec());
        QList<int> oddIds;
        const int ahead = interleave ? 1 : 3; // rows read before the other query runs
        while (oddIds.size() < ahead && odd.Next()) {
            oddIds << odd.Value(0).toInt();
        }
        QList<int> even;
        {
            TKroQuery inner = TKroQuery::Cached(Db());
            ASSERT_TRUE(inner.Prepare(byType));
            if (Db().Engine() == TDbEngine::Postgres) {
                EXPECT_EQ(PreparedOnServer(Db()), 3);
            }
            inner.Bind(QStringLiteral("pType"), 0);
            ASSERT_TRUE(inner.Exec()) << qPrintable(inner.LastError());
            while (inner.Next()) {
                even << inner.Value(0).toInt();
            }
        }
        EXPECT_EQ(even, (QList<int>{2, 4}));
        while (interleave && odd.Next()) {
            oddIds << odd.Value(0).toInt();
        }
        EXPECT_EQ(oddIds, (QList<int>{1, 3, 5}));
        // Taking it again gives a statement with nothing bound.
        TKroQuery again = TKroQuery::Cached(Db());
        ASSERT_TRUE(again.Prepare(byType));
        EXPECT_FALSE(again.Exec());
        EXPECT_TRUE(again.LastError().contains(QLatin1String("not bound"))) << qPrintable(again.LastError());
    }
    EXPECT_EQ(Db().CachedStatements(), 2);

    // Texts built with changing parts: the least recently used leave, and are freed on the server.
    const int size = TKroDatabase::StatementCacheSize;
    for (int n = 0; n < size + 10; ++n) {
        TKroQuery q = TKroQuery::Cached(Db());
        ASSERT_TRUE(q.Prepare(QStringLiteral("SELECT ID FROM Schedule WHERE ID = :pID AND %1 = %1").arg(n)));
        q.Bind(QStringLiteral("pID"), 1);
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    }
    EXPECT_EQ(Db().CachedStatements(), size);
    if (Db().Engine() == TDbEngine::Postgres) {
        EXPECT_EQ(PreparedOnServer(Db()), size);
    }
    {
        TKroQuery first = TKroQuery::Cached(Db()); // left long ago: prepared anew, and still works
        ASSERT_TRUE(first.Prepare(insert));
        first.Bind(QStringLiteral("pID"), 6);
        first.Bind(QStringLiteral("pType"), 0);
        EXPECT_TRUE(first.Exec()) << qPrintable(first.LastError());
    }

    // Another thread keeps its own statements; they go with it.
    std::thread worker([&] {
        for (int id = 7; id <= 8; ++id) {
            TKroQuery q = TKroQuery::Cached(Db());
            ASSERT_TRUE(q.Prepare(insert));
            q.Bind(QStringLiteral("pID"), id);
            q.Bind(QStringLiteral("pType"), 1);
            EXPECT_TRUE(q.Exec()) << qPrintable(q.LastError());
        }
        EXPECT_EQ(Db().CachedStatements(), 1);
    });
    worker.join();
    EXPECT_EQ(Db().CachedStatements(), size);

    Db().CloseConnection();
    EXPECT_EQ(Db().CachedStatements(), 0);
    TKroQuery after = TKroQuery::Cached(Db());
    ASSERT_TRUE(after.Prepare(insert));
    after.Bind(QStringLiteral("pID"), 9);
    after.Bind(QStringLiteral("pType"), 1);
    EXPECT_TRUE(after.Exec()) << qPrintable(after.LastError());
    EXPECT_EQ(Column(Db(), QStringLiteral("SELECT ID FROM Schedule")), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A batch keeps every unit that succeeded exactly once and undoes a unit alone when one of its statements fails
// (the statement before the failing one included) or it throws; a failure that a unit contains in a savepoint
// of its own, and the writes of a savepoint it rolls back, stay its own business.
TEST_P(KroDatabaseTest, BatchUndoesAFailedUnitAlone) {
    Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER PRIMARY KEY, TaskType INTEGER)"));
    Exec(QStringLiteral("CREATE TABLE TaskLog (ID INTEGER)"));
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (50, 0)"));
    auto store = [this](const QString& Table, int Id) {
        TKroQuery q = TKroQuery::Cached(Db());
        return q.Prepare(Table == QLatin1String("TaskLog") ? QStringLiteral("INSERT INTO TaskLog (ID) VALUES (:pID)")
                                                           : QStringLiteral("INSERT INTO Schedule (ID, TaskType) "
                                                                            "VALUES (:pID, 1)")) &&
               q.Bind(QStringLiteral("pID"), Id) && q.Exec();
    };
    const struct {
        int Id;
        const char* What;
    } units[] = {{1, "ok"},     {2, "ok"},         {3, "ok"},       {4, "ok"},  {5, "refused"}, {6, "ok"},
                 {7, "throws"}, {8, "rolls back"}, {9, "contains"}, {10, "ok"}, {11, "refused"}};
    QList<int> kept;
    {
        TKroBatch batch(Db());
        ASSERT_TRUE(batch.Active()) << qPrintable(batch.LastError());
        for (const auto& u : units) {
            const QString what = QString::fromLatin1(u.What);
            bool threw = false;
            bool ok = false;
            try {
                ok = batch.Run([&] {
                    EXPECT_TRUE(store(QStringLiteral("TaskLog"), u.Id));
                    if (what == QLatin1String("refused")) {
                        EXPECT_FALSE(store(QStringLiteral("Schedule"), 50));
                        return;
                    }
                    if (what == QLatin1String("throws")) {
                        throw std::runtime_error("unit failed");
                    }
                    if (what != QLatin1String("ok")) {
                        TKroTransaction inner(Db());
                        ASSERT_TRUE(inner.Active());
                        if (what == QLatin1String("rolls back")) {
                            EXPECT_TRUE(store(QStringLiteral("TaskLog"), 100 + u.Id));
                        } else {
                            EXPECT_FALSE(store(QStringLiteral("Schedule"), 50));
                        }
                        inner.Rollback();
                    }
                    EXPECT_TRUE(store(QStringLiteral("Schedule"), u.Id));
                });
            } catch (const std::runtime_error&) {
                threw = true;
            }
            EXPECT_EQ(ok, what != QLatin1String("refused") && what != QLatin1String("throws")) << u.Id;
            EXPECT_EQ(threw, what == QLatin1String("throws")) << u.Id;
            if (ok) {
                kept << u.Id;
            }
        }
        EXPECT_GT(batch.Replayed(), 0);
        EXPECT_TRUE(batch.Commit()) << qPrintable(batch.LastError());
    }
    EXPECT_EQ(Db().StatementFailures(), 0u) << "failures undone with their units still counted";
    EXPECT_EQ(Column(Db(), QStringLiteral("SELECT ID FROM TaskLog")), kept);
    EXPECT_EQ(Column(Db(), QStringLiteral("SELECT ID FROM Schedule")), kept + QList<int>{50});

    // A batch that is not committed stores nothing.
    {
        TKroBatch batch(Db());
        EXPECT_TRUE(batch.Run([&] { EXPECT_TRUE(store(QStringLiteral("TaskLog"), 99)); }));
    }
    EXPECT_EQ(Column(Db(), QStringLiteral("SELECT ID FROM TaskLog")), kept);
}

TEST_P(KroDatabaseTest, EveryThreadHasItsOwnConnectionUntilItEnds) {
    Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER)"));
    const QString mine = Db().Connection().connectionName();
    QString theirs;
    bool ok = false;
    std::thread worker([&] {
        theirs = Db().Connection().connectionName();
        TKroQuery q(Db());
        ok = q.Exec(QStringLiteral("INSERT INTO Schedule VALUES (7)"));
    });
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_NE(mine, theirs);
    EXPECT_FALSE(QSqlDatabase::contains(theirs)); // gone with its thread
    EXPECT_TRUE(QSqlDatabase::contains(mine));
    EXPECT_EQ(Count(QStringLiteral("Schedule")), 1);
    Db().CloseConnection();
    EXPECT_FALSE(QSqlDatabase::contains(mine));
    EXPECT_EQ(Count(QStringLiteral("Schedule")), 1); // reopens on use
}

TEST_P(KroDatabaseTest, CatalogueInTheSystemsSpelling) {
    Exec(QStringLiteral("CREATE TABLE Trf_20240110 (ID BIGINT NOT NULL, HH INTEGER, Traffic %1)")
             .arg(Db().Engine() == TDbEngine::Postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")));
    Exec(QStringLiteral("CREATE TABLE IP_Users (IPUserName VARCHAR(80), Upadte VARCHAR(20))"));
    Exec(QStringLiteral("CREATE TABLE Foreign_Thing (x INTEGER)"));
    QString err;
    const auto names = Db().TableNames(&err);
    ASSERT_TRUE(names.has_value()) << qPrintable(err);
    EXPECT_TRUE(names->contains(QStringLiteral("Trf_20240110")));
    EXPECT_TRUE(names->contains(QStringLiteral("IP_Users")));
    EXPECT_TRUE(names->contains(QStringLiteral("Foreign_Thing"), Qt::CaseInsensitive));
    EXPECT_EQ(names->size(), 3);
    EXPECT_EQ(Db().TableExists(QStringLiteral("ip_users"), &err), true);
    EXPECT_EQ(Db().TableExists(QStringLiteral("Device"), &err), false);

    const auto cols = Db().Columns(QStringLiteral("IP_USERS"), &err);
    ASSERT_TRUE(cols.has_value()) << qPrintable(err);
    ASSERT_EQ(cols->size(), 2u);
    EXPECT_EQ((*cols)[0].Name.toLower(), QStringLiteral("ipusername"));
    EXPECT_EQ((*cols)[0].Size, 80);
    EXPECT_EQ((*cols)[1].Size, 20);
    const auto traffic = Db().Columns(QStringLiteral("Trf_20240110"), &err);
    ASSERT_TRUE(traffic.has_value());
    ASSERT_EQ(traffic->size(), 3u);
    EXPECT_TRUE((*traffic)[0].NotNull);
    EXPECT_FALSE((*traffic)[1].NotNull);
    EXPECT_EQ((*traffic)[1].Size, -1);
    EXPECT_TRUE(Db().Columns(QStringLiteral("Device"), &err)->empty());
    EXPECT_FALSE(Db().Columns(QStringLiteral("x; DROP TABLE IP_Users"), &err).has_value());
}

TEST_P(KroDatabaseTest, AdministrationOfTheEngine) {
    QString err;
    EXPECT_TRUE(Db().CanCreateTables(&err)) << qPrintable(err);
    EXPECT_EQ(Db().TableNames(&err)->size(), 0); // the probe left nothing
    EXPECT_EQ(Db().Exists(&err), true) << qPrintable(err);

    TDbSettings fresh = FTest->Settings();
    QTemporaryDir dir;
    fresh.FileName = dir.filePath(QStringLiteral("new/folder/KRO.sqlite3"));
    fresh.Name = QStringLiteral("kro_test_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        TKroDatabase other(fresh);
        EXPECT_EQ(other.Exists(&err), false) << qPrintable(err);
        ASSERT_TRUE(other.Create(&err)) << qPrintable(err);
        EXPECT_TRUE(other.CanCreateTables(&err)) << qPrintable(err);
        EXPECT_EQ(other.Exists(&err), true) << qPrintable(err);
    }
    test::DropPgDatabase(fresh);
    if (fresh.Engine == TDbEngine::Postgres) {
        TDbSettings unreachable = fresh;
        unreachable.Port = 1;
        TKroDatabase nowhere(unreachable);
        EXPECT_FALSE(nowhere.Exists(&err).has_value());
        EXPECT_FALSE(err.isEmpty());
        EXPECT_FALSE(nowhere.Connection(&err).isOpen());
    }
}

// Two servers on one database: the first holds the server lock for its life, the second is refused and ends
// nothing of the first. Sessions that a server without the lock left behind are ended; other programs' stay.
TEST_P(KroDatabaseTest, SecondServerIsRefusedAndOnlyStaleSessionsEnd) {
    TDbSettings server = FTest->Settings();
    server.ApplicationName = QStringLiteral("KRO_Server");
    TDbSettings console = FTest->Settings();
    console.ApplicationName = QStringLiteral("KRO");
    TKroDatabase running(server);
    TKroDatabase consoleDb(console);
    TKroDatabase earlier(server); // a run that ended without closing its session
    QString err;
    ASSERT_TRUE(running.LockForServer(&err)) << qPrintable(err);
    EXPECT_TRUE(running.LockForServer(&err)); // held already
    std::thread worker([&] { EXPECT_TRUE(TKroQuery(running).Exec(QStringLiteral("SELECT 1"))); });
    ASSERT_TRUE(consoleDb.Connection(&err).isOpen()) << qPrintable(err);
    ASSERT_TRUE(earlier.Connection(&err).isOpen()) << qPrintable(err);
    worker.join();

    int ended = -1;
    bool refused = false;
    std::thread second([&] {
        TKroDatabase another(server);
        QString why;
        refused = !another.LockForServer(&why);
        EXPECT_TRUE(why.contains(QLatin1String("another server is running"))) << qPrintable(why);
        // Asked to clean up anyway, it still spares the running server's sessions.
        ended = another.ClearStaleSessions(&why);
    });
    second.join();
    EXPECT_TRUE(refused);
    if (server.Engine == TDbEngine::SQLite) {
        EXPECT_EQ(ended, 0);
    } else {
        EXPECT_EQ(ended, 1) << qPrintable(err); // the earlier run's session only
        // Left: the running server's one session (its worker's ended with its thread).
        TKroQuery sessions(consoleDb);
        ASSERT_TRUE(sessions.Prepare(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                                    "current_database() AND application_name LIKE 'KRO\\_Server/%'")));
        int left = -1;
        for (int i = 0; i < 3000 && left != 1; ++i) {
            ASSERT_TRUE(sessions.Exec()) << qPrintable(sessions.LastError());
            left = sessions.Next() ? sessions.Value(0).toInt() : -1;
            sessions.Close();
            if (left != 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_EQ(left, 1);
    }
    EXPECT_TRUE(TKroQuery(running).Exec(QStringLiteral("SELECT 1")));
    EXPECT_TRUE(TKroQuery(consoleDb).Exec(QStringLiteral("SELECT 1")));

    // The running server's sessions were never ended: its lock is still its own.
    if (server.Engine == TDbEngine::Postgres) {
        TKroQuery mine(running);
        ASSERT_TRUE(mine.Exec(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = "
                                             "pg_backend_pid() AND granted")));
        ASSERT_TRUE(mine.Next());
        EXPECT_EQ(mine.Value(0).toInt(), 1);
    }
}

TEST_P(KroDatabaseTest, ServerLockEndsWithItsServer) {
    TDbSettings server = FTest->Settings();
    server.ApplicationName = QStringLiteral("KRO_Server");
    QString err;
    {
        TKroDatabase first(server);
        ASSERT_TRUE(first.LockForServer(&err)) << qPrintable(err);
        TKroDatabase second(server);
        EXPECT_FALSE(second.LockForServer(&err));
    }
    TKroDatabase next(server);
    EXPECT_TRUE(next.LockForServer(&err)) << qPrintable(err);
}

// A session of the calling thread that the database server ends, as a restart or an administrator would.
class LostSessionTest : public KroDatabaseTest {
protected:
    void SetUp() override {
        KroDatabaseTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        TDbSettings admin = FTest->Settings();
        admin.ApplicationName = QStringLiteral("kro_admin");
        FAdmin = std::make_unique<TKroDatabase>(admin);
        Exec(QStringLiteral("CREATE TABLE Schedule (ID INTEGER PRIMARY KEY, TaskType INTEGER)"));
    }

    qint64 BackendPid() {
        TKroQuery q(Db());
        EXPECT_TRUE(q.Exec(QStringLiteral("SELECT pg_backend_pid()"))) << qPrintable(q.LastError());
        return q.Next() ? q.Value(0).toLongLong() : -1;
    }

    // Ends the thread's session from a second connection and waits until the client side can see it ended.
    // SQLite has no server: the thread's connection is closed instead, which replaces it all the same.
    void EndSession() {
        if (Db().Engine() == TDbEngine::SQLite) {
            Db().CloseConnection();
            return;
        }
        const qint64 pid = BackendPid();
        const QString name = Db().Connection().connectionName();
        TKroQuery kill(*FAdmin);
        ASSERT_TRUE(kill.Prepare(QStringLiteral("SELECT pg_terminate_backend(:pPid)")));
        kill.Bind(QStringLiteral("pPid"), pid);
        ASSERT_TRUE(kill.Exec()) << qPrintable(kill.LastError());
        for (int i = 0; i < 3000 && !TKroDatabase::LinkLost(QSqlDatabase::database(name, false)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(TKroDatabase::LinkLost(QSqlDatabase::database(name, false)));
    }

    QSet<int> StoredIds() {
        TKroQuery q(Db());
        EXPECT_TRUE(q.Exec(QStringLiteral("SELECT ID FROM Schedule"))) << qPrintable(q.LastError());
        QSet<int> ids;
        while (q.Next()) {
            ids << q.Value(0).toInt();
        }
        return ids;
    }

    int LogLines(const QString& Text) {
        QFile f(ExceptionLogFileName());
        if (!f.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return static_cast<int>(QString::fromUtf8(f.readAll()).count(Text));
    }

    test::TempHome FHome; // the daily log goes here
    std::unique_ptr<TKroDatabase> FAdmin;
};

// Sessions ended between statements: each loss is found before anything is sent, so every statement prepared
// on the old session is prepared again and runs on the new one; nothing is lost, the loss is logged once each.
TEST_P(LostSessionTest, EndedBetweenStatementsLosesNothing) {
    TKroQuery insert(Db(), QStringLiteral("store a schedule"));
    ASSERT_TRUE(insert.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, :pType)")));
    TKroQuery count(Db());
    ASSERT_TRUE(count.Prepare(QStringLiteral("SELECT COUNT(*) FROM Schedule WHERE TaskType = :pType")));
    QSet<int> reported;
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 3; ++i) {
            const int id = round * 3 + i;
            insert.Bind(QStringLiteral("pID"), id);
            insert.Bind(QStringLiteral("pType"), 7);
            EXPECT_TRUE(insert.Exec()) << id << " " << qPrintable(insert.LastError());
            reported << id;
        }
        EndSession();
        count.Bind(QStringLiteral("pType"), 7);
        ASSERT_TRUE(count.Exec()) << qPrintable(count.LastError());
        ASSERT_TRUE(count.Next());
        EXPECT_EQ(count.Value(0).toInt(), (round + 1) * 3);
        count.Close();
    }
    EXPECT_EQ(StoredIds(), reported);
    if (Db().Engine() == TDbEngine::Postgres) {
        EXPECT_EQ(LogLines(QStringLiteral("lost; opening a new one")), 3);
    }
}

// A session ended while a statement runs: the statement is reported failed and not sent again; the next one
// runs on a new session. Every write reported stored is there, and none reported failed is.
TEST_P(LostSessionTest, EndedWhileAStatementRunsIsReportedNotRetried) {
    if (Db().Engine() == TDbEngine::SQLite) {
        return; // an embedded engine has no session that another process could end
    }
    const qint64 pid = BackendPid();
    TKroQuery slow(Db(), QStringLiteral("store a slow schedule"));
    ASSERT_TRUE(slow.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) SELECT :pID, 1 FROM "
                                            "(SELECT pg_sleep(60)) AS s")));
    slow.Bind(QStringLiteral("pID"), 100);
    std::thread killer([&] {
        TKroQuery running(*FAdmin);
        running.Prepare(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = :pPid AND state = "
                                       "'active' AND wait_event = 'PgSleep'"));
        running.Bind(QStringLiteral("pPid"), pid);
        for (int i = 0; i < 3000; ++i) {
            if (running.Exec() && running.Next() && running.Value(0).toInt() == 1) {
                break;
            }
            running.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        TKroQuery kill(*FAdmin);
        kill.Prepare(QStringLiteral("SELECT pg_terminate_backend(:pPid)"));
        kill.Bind(QStringLiteral("pPid"), pid);
        kill.Exec();
    });
    EXPECT_FALSE(slow.Exec());
    killer.join();
    EXPECT_TRUE(slow.LastError().contains(QLatin1String("not run again"))) << qPrintable(slow.LastError());
    EXPECT_EQ(LogLines(QStringLiteral("store a slow schedule: the connection to the database server was lost")), 1);

    TKroQuery insert(Db(), QStringLiteral("store a schedule"));
    ASSERT_TRUE(insert.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, 2)")));
    insert.Bind(QStringLiteral("pID"), 101);
    EXPECT_TRUE(insert.Exec()) << qPrintable(insert.LastError());
    EXPECT_EQ(StoredIds(), QSet<int>{101});
}

// A session lost inside a transaction ends the transaction: its statements and its commit fail, nothing of it
// is stored, and the thread's next statement runs on a new session.
TEST_P(LostSessionTest, EndedInsideATransactionStoresNothingOfIt) {
    TKroQuery insert(Db(), QStringLiteral("store a schedule"));
    ASSERT_TRUE(insert.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, 3)")));
    {
        TKroTransaction t(Db());
        ASSERT_TRUE(t.Active()) << qPrintable(t.LastError());
        insert.Bind(QStringLiteral("pID"), 1);
        ASSERT_TRUE(insert.Exec()) << qPrintable(insert.LastError());
        if (Db().Engine() == TDbEngine::Postgres) {
            EndSession();
            insert.Bind(QStringLiteral("pID"), 2);
            EXPECT_FALSE(insert.Exec());
            EXPECT_FALSE(t.Commit());
        }
    }
    insert.Bind(QStringLiteral("pID"), 3);
    EXPECT_TRUE(insert.Exec()) << qPrintable(insert.LastError());
    EXPECT_EQ(StoredIds(), QSet<int>{3});
}

// Sessions ended at any moment while a writer stores rows: every row reported stored is there, every row not
// there was reported failed, and the writer goes on after each loss.
TEST_P(LostSessionTest, EndedAtAnyMomentReportsEveryFailedWrite) {
    TDbSettings writerSettings = FTest->Settings();
    writerSettings.ApplicationName = QStringLiteral("kro_writer");
    TKroDatabase writerDb(writerSettings);
    constexpr int kRows = 300;
    std::atomic<int> done{0};
    QSet<int> stored;
    QSet<int> failed;
    std::thread writer([&] {
        TKroQuery insert(writerDb, QStringLiteral("store a schedule"));
        if (!insert.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, 4)"))) {
            ADD_FAILURE() << qPrintable(insert.LastError());
            return;
        }
        for (int id = 1; id <= kRows; ++id) {
            insert.Bind(QStringLiteral("pID"), id);
            (insert.Exec() ? stored : failed) << id;
            done.store(id);
        }
    });
    if (Db().Engine() == TDbEngine::Postgres) {
        TKroQuery kill(*FAdmin);
        ASSERT_TRUE(kill.Prepare(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                                "application_name = 'kro_writer' AND datname = current_database()")));
        for (int at : {20, 80, 150, 220}) {
            while (done.load() < at) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(kill.Exec()) << qPrintable(kill.LastError());
            kill.Close();
        }
    }
    writer.join();
    const QSet<int> there = StoredIds();
    EXPECT_EQ(stored.size() + failed.size(), kRows);
    EXPECT_TRUE(there.contains(stored)) << "a row reported stored is missing";
    EXPECT_TRUE(stored.contains(there - failed)) << "a row neither reported stored nor failed";
    EXPECT_GE(stored.size(), kRows - 4); // at most the statement running at each of the four ends fails
}

// Statements kept for a session go with it: after the session ended, the same text is prepared on the new
// session, never taken from the old one, whether the query is new or was kept alive across the loss.
TEST_P(LostSessionTest, CachedStatementsGoWithTheirSession) {
    const QString insert = QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, 5)");
    auto store = [&](int Id) {
        TKroQuery q = TKroQuery::Cached(Db(), QStringLiteral("store a schedule"));
        EXPECT_TRUE(q.Prepare(insert)) << qPrintable(q.LastError());
        q.Bind(QStringLiteral("pID"), Id);
        EXPECT_TRUE(q.Exec()) << Id << " " << qPrintable(q.LastError());
    };
    TKroQuery alive = TKroQuery::Cached(Db(), QStringLiteral("store a schedule"));
    ASSERT_TRUE(alive.Prepare(insert));
    store(1);
    ASSERT_EQ(Db().CachedStatements(), 1);
    EndSession();
    store(2);
    EXPECT_EQ(Db().CachedStatements(), 1);
    alive.Bind(QStringLiteral("pID"), 3);
    EXPECT_TRUE(alive.Exec()) << qPrintable(alive.LastError());
    EndSession();
    alive.Bind(QStringLiteral("pID"), 4);
    EXPECT_TRUE(alive.Exec()) << qPrintable(alive.LastError());
    store(5);
    if (Db().Engine() == TDbEngine::Postgres) {
        EXPECT_EQ(PreparedOnServer(Db()), 2); // the kept one and the live one, both on the new session
    }
    EXPECT_EQ(StoredIds(), (QSet<int>{1, 2, 3, 4, 5}));
}

// A session lost in the middle of a batch is a failure that may pass: the batch is given up whole (nothing of it
// stays on the lost session), the writes of the units before the loss come back to be run again, and the unit that
// met the loss is the caller's to run again. Run again on the new session, everything is stored once.
TEST_P(LostSessionTest, EndedInsideABatchHandsBackTheWritesToRunAgain) {
    if (Db().Engine() == TDbEngine::SQLite) {
        return; // an embedded engine has no session that another process could end
    }
    auto store = [&](int Id) {
        TKroQuery q = TKroQuery::Cached(Db(), QStringLiteral("store a schedule"));
        return q.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, 6)")) &&
               q.Bind(QStringLiteral("pID"), Id) && q.Exec();
    };
    TKroBatch batch(Db());
    ASSERT_TRUE(batch.Active()) << qPrintable(batch.LastError());
    for (int id = 1; id <= 3; ++id) {
        EXPECT_TRUE(batch.Run([&] { EXPECT_TRUE(store(id)); })) << id;
    }
    EndSession();
    EXPECT_FALSE(batch.Run([&] { EXPECT_FALSE(store(4)); }));
    EXPECT_TRUE(batch.Passing());
    EXPECT_FALSE(batch.Active());
    const TStatementJournal unstored = batch.TakeUnstored();
    EXPECT_EQ(unstored.size(), 3u);
    EXPECT_TRUE(batch.TakeUnstored().empty()); // taken once
    EXPECT_TRUE(StoredIds().isEmpty());

    QString why;
    bool passing = true;
    EXPECT_TRUE(TKroBatch::RunAgain(Db(), unstored, &why, &passing)) << qPrintable(why);
    EXPECT_TRUE(store(4));
    EXPECT_EQ(StoredIds(), (QSet<int>{1, 2, 3, 4}));
}

// A write that waits for a table another session holds locked (as the consoles' account may lock the tables it
// may write) fails for a passing reason that says the table was locked, on a session that stays: nothing is logged
// as lost, and once the lock is gone the same writer stores. A database that cannot be reached is still told as
// out of reach, and a statement's own fault is not passing.
TEST_P(LostSessionTest, ALockedTableIsToldAsLockedNotAsALostConnection) {
    const bool pg = Db().Engine() == TDbEngine::Postgres;
    enum Cause { LockTimeOut, StatementTimeOut, Unreachable, OwnFault };
    const struct {
        Cause By;
        const char* Reason;
    } cases[] = {
        {LockTimeOut, "a table was locked by another session"},
        {StatementTimeOut, pg ? "a statement waited too long (a table locked by another session or a stalled database)"
                              : "a table was locked by another session"},
        {Unreachable, "the database is out of reach"},
        {OwnFault, ""},
    };
    Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (1, 6)"));
    int id = 1;
    for (const auto& c : cases) {
        TDbSettings settings = FTest->Settings();
        settings.BusyTimeoutMs = 200;
        settings.LockTimeoutMs = c.By == LockTimeOut ? 200 : 0;
        settings.StatementTimeoutMs = c.By == StatementTimeOut ? 200 : 0;
        if (c.By == Unreachable) {
            settings.Port = 1;
            settings.FileName = QStringLiteral("/proc/kro-none/KRO.sqlite3");
        }
        TKroDatabase writer(settings);
        const auto store = [&](int Id) {
            TKroQuery q(writer, QStringLiteral("store a schedule"));
            const bool ok = q.Prepare(QStringLiteral("INSERT INTO Schedule (ID, TaskType) VALUES (:pID, 6)")) &&
                            q.Bind(QStringLiteral("pID"), Id) && q.Exec();
            return std::make_pair(ok, q.Passing());
        };
        const bool reachable = c.By != Unreachable;
        if (reachable) {
            ASSERT_TRUE(store(++id).first) << c.Reason; // the writer's session is open
        }
        const int lostBefore = LogLines(QStringLiteral("was lost"));
        QSqlQuery lock(FAdmin->Connection());
        const bool locking = c.By == LockTimeOut || c.By == StatementTimeOut;
        if (locking) {
            ASSERT_TRUE(lock.exec(pg ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
            ASSERT_TRUE(!pg || lock.exec(QStringLiteral("LOCK TABLE Schedule IN EXCLUSIVE MODE")))
                << qPrintable(lock.lastError().text());
        }
        const auto [stored, passing] = store(c.By == OwnFault ? 1 : ++id);
        EXPECT_FALSE(stored) << c.Reason;
        EXPECT_EQ(passing, c.By != OwnFault) << c.Reason;
        EXPECT_EQ(writer.LastPassingReason(), QString::fromLatin1(c.Reason));
        EXPECT_EQ(LogLines(QStringLiteral("was lost")), lostBefore) << c.Reason;
        if (locking) {
            ASSERT_TRUE(lock.exec(QStringLiteral("COMMIT")));
        }
        if (reachable) {
            EXPECT_TRUE(store(++id).first) << c.Reason;
        }
        writer.CloseConnection();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, LostSessionTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, KroDatabaseTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
