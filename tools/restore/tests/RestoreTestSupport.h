#pragma once
// Fixture of the restore tool's tests: a home folder with its options file and the site's database on one of
// the test engines, the schema made as the server's start makes it, backups written as the server's scheduled
// backup writes them, and the shared fake systemctl with the server's service running.

#include "tools/restore/U_RestoreOptions.h"
#include "tools/restore/U_RestoreRun.h"

#include "common/db/DM_TableCreate.h"
#include "common/db/KroDatabase.h"
#include "testing/FakeSystemctl.h"
#include "testing/TestSupport.h"

#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kro::test {

class RestoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    void TearDown() override;

    TKroDatabase& Db() { return *FDb; }
    TRestoreOptions& Options() { return *FOptions; }
    QString BackupFolder() const { return FOptions->BackupFolder(); }
    // Points the fixture (options, database, backups, runs) at the home folder Home, such as a test server's.
    void UseHome(const QString& Home);

    // The tables of the server's start.
    void BaseTables();
    // A backup of the whole database under Name in the backup folder, as the scheduled backup writes it.
    QString MakeBackup(const QString& Name);

    void Exec(const QString& Sql, const QVariantList& Values = {});
    QVariant Scalar(const QString& Sql);
    QStringList Column(const QString& Sql);        // the first column of every row, as text
    QStringList ColumnNames(const QString& Table); // lower case, in the engine's order

    // A run on the fixture's home; Watch, when given, sees each line as the run writes it.
    TRestoreOutcome Run(const QString& BackupFile, const TRestoreRun::TMemo& Watch = {});

    TempHome FHome;
    FakeSystemctl FSystemctl;
    QStringList FMemo;

private:
    std::unique_ptr<ScratchPgDatabase> FPg;
    std::unique_ptr<TRestoreOptions> FOptions;
    std::unique_ptr<TKroDatabase> FDb;
};

std::string RestoreEngineName(const ::testing::TestParamInfo<std::string>& Info);

// Makes the SQLite file File (in WAL mode when Wal) with a table Device of 2,000 rows; WhileOpen, when given, runs
// before the database is closed, as a copy of a live site's database is taken. False when something failed.
bool SQLiteFileOfRows(const QString& File, bool Wal, const std::function<bool()>& WhileOpen = {});

} // namespace kro::test
