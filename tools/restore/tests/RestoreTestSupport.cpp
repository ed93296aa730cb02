/*
 * Builds the surroundings of a restore test and offers SQL helpers on its database. SetUp writes
 * an options file for the engine that the test parameter names, and UseHome opens the database
 * with the settings TRestoreOptions yields, so the tests and the restore run work from the same
 * options. The helpers share the one connection in FDb; Run closes it before the restore starts
 * and leaves the run's lines in FMemo.
 */
#include "tools/restore/tests/RestoreTestSupport.h"

#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/db/KroQuery.h"
#include "testing/SchemaOptions.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace kro::test {

void RestoreTest::SetUp() {
    ASSERT_TRUE(FSystemctl.Ok());
    QByteArray ini = "[Init]\nLang=ENG\n\n[Database]\n";
    if (GetParam() == "postgres") {
        const auto server = PostgresFromEnv();
        if (!server) {
            // Without a server the test is skipped, but it fails where PostgresRequired demands
            // the engine.
            if (PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        FPg = std::make_unique<ScratchPgDatabase>(*server);
        ASSERT_TRUE(FPg->Ok());
        ini += "Driver=postgres\nHost=" + server->Host.toUtf8() + "\nPort=" + QByteArray::number(server->Port) +
               "\nName=" + FPg->Name().toUtf8() + "\nUser=" + server->User.toUtf8() + "\n";
    } else {
        ini += "Driver=sqlite\n";
    }
    ini += "\n[Backup]\nData=Backups\n";
    FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), ini);
    UseHome(FHome.Path());
    // An ASSERT leaves only the function it stands in, so a failure inside UseHome has to be
    // looked for here.
    if (HasFatalFailure()) {
        return;
    }
    FSystemctl.SetUnitState(QStringLiteral("KRO_SERVER.service"), QStringLiteral("active"));
    SetServiceWaiter([](int) {});
}

// When an ASSERT here fails, FDb stays null and Db() would dereference it, so a caller checks
// HasFatalFailure before going on.
void RestoreTest::UseHome(const QString& Home) {
    if (FDb) {
        FDb->CloseConnection();
    }
    FDb.reset();
    FOptions = std::make_unique<TRestoreOptions>(Home, QStringLiteral("KRO"));
    ASSERT_TRUE(QDir().mkpath(FOptions->BackupFolder()) && QDir().mkpath(FOptions->DataFolder()));
    QString err;
    const auto settings = FOptions->DatabaseSettings(&err);
    ASSERT_TRUE(settings) << qPrintable(err);
    FDb = std::make_unique<TKroDatabase>(*settings);
}

// Runs also after a skipped or failed SetUp, when FDb can still be null. The connection ends here,
// while FPg, destroyed later with the fixture, still exists.
void RestoreTest::TearDown() {
    SetServiceWaiter({});
    if (FDb) {
        FDb->CloseConnection();
    }
    FDb.reset();
}

void RestoreTest::BaseTables() {
    TDM_Create schema(*FDb, kro::test::QuickSchemaOptions());
    QString err;
    ASSERT_TRUE(schema.CreateBaseTables(&err)) << qPrintable(err);
}

QString RestoreTest::MakeBackup(const QString& Name) {
    const QString file = QDir(BackupFolder()).filePath(Name);
    if (FDb->Engine() == TDbEngine::SQLite) {
        // VACUUM INTO fails when the target file already holds data or a transaction is open, so
        // on SQLite Name has to be new.
        TKroQuery q(*FDb);
        EXPECT_TRUE(q.Prepare(QStringLiteral("VACUUM INTO :pFile")) && q.Bind(QStringLiteral("pFile"), file) &&
                    q.Exec())
            << qPrintable(q.LastError());
    } else {
        const TDbSettings& s = FDb->Settings();
        // With --no-password pg_dump fails instead of waiting at a prompt.
        const CommandResult r = RunCommand(
            QStringLiteral("pg_dump"),
            {QStringLiteral("--no-password"), QStringLiteral("--format=custom"), QStringLiteral("--compress=0"),
             QStringLiteral("--file"), file, QStringLiteral("--host"), s.Host, QStringLiteral("--port"),
             QString::number(s.Port), QStringLiteral("--username"), s.User, QStringLiteral("--dbname"), s.Name});
        EXPECT_TRUE(r.Succeeded()) << r.Output.constData();
    }
    return file;
}

// Values are bound by position: the first fills :p0, the second :p1, and so on.
void RestoreTest::Exec(const QString& Sql, const QVariantList& Values) {
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(Sql)) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
    for (int i = 0; i < Values.size(); ++i) {
        q.Bind(QStringLiteral("p%1").arg(i), Values[i]);
    }
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
}

// No row and a failed query both give an invalid QVariant, but only the failed query marks the
// test as failed.
QVariant RestoreTest::Scalar(const QString& Sql) {
    TKroQuery q(*FDb);
    if (!q.Exec(Sql)) {
        ADD_FAILURE() << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        return {};
    }
    return q.Next() ? q.Value(0) : QVariant();
}

QStringList RestoreTest::Column(const QString& Sql) {
    TKroQuery q(*FDb);
    QStringList values;
    if (!q.Exec(Sql)) {
        ADD_FAILURE() << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        return values;
    }
    while (q.Next()) {
        values << q.Value(0).toString();
    }
    return values;
}

QStringList RestoreTest::ColumnNames(const QString& Table) {
    QString err;
    const auto columns = FDb->Columns(Table, &err);
    EXPECT_TRUE(columns.has_value()) << qPrintable(err);
    QStringList names;
    for (const TColumnInfo& c : columns.value_or(std::vector<TColumnInfo>{})) {
        names << c.Name.toLower();
    }
    return names;
}

TRestoreOutcome RestoreTest::Run(const QString& BackupFile, const TRestoreRun::TMemo& Watch) {
    FMemo.clear();
    FDb->CloseConnection();
    // The run keeps a reference to *FOptions, so Watch must not call UseHome, which would destroy
    // the options in mid-run.
    TRestoreRun run(
        *FOptions,
        [this, &Watch](const QString& Line) {
            FMemo << Line;
            if (Watch) {
                Watch(Line);
            }
        },
        [](int) {});
    return run.Run(BackupFile);
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string RestoreEngineName(const ::testing::TestParamInfo<std::string>& Info) {
    return Info.param;
}

bool SQLiteFileOfRows(const QString& File, bool Wal, const std::function<bool()>& WhileOpen) {
    const QString connection = QStringLiteral("rows-") + File;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(File);
        QSqlQuery q(db);
        // With automatic checkpoints off, the committed rows stay in the -wal file while WhileOpen
        // runs, so a copy of the main file alone would lack them. CREATE TABLE IF NOT EXISTS lets
        // a second call on the same file add another 2,000 rows.
        ok = db.open() &&
             (!Wal || (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                       q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")))) &&
             q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Device (DEVICE_ID INTEGER, NAME TEXT)")) &&
             db.transaction() && q.prepare(QStringLiteral("INSERT INTO Device VALUES (?, ?)"));
        for (int i = 0; ok && i < 2000; ++i) {
            q.addBindValue(i);
            q.addBindValue(QString(200, QLatin1Char('x')));
            ok = q.exec();
        }
        ok = ok && db.commit() && (!WhileOpen || WhileOpen());
        q.finish();
        db.close();
    }
    // Qt wants no QSqlDatabase or QSqlQuery left on a connection when it is removed; the inner
    // block has destroyed both by now.
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace kro::test
