#include "common/db/ColumnOps.h"

#include "common/db/KroQuery.h"
#include "common/db/MaxID.h"
#include "common/db/TableNames.h"

#include <algorithm>
#include <utility>

namespace kro {

TColumnOps::TColumnOps(TKroDatabase& Database, TLog Log) : FDatabase(Database), FLog(std::move(Log)) {}

QString TColumnOps::Quoted(const QString& Table) const {
    const QString quoted = FDatabase.Quote(Table);
    if (quoted.isEmpty()) {
        throw EDbError(QStringLiteral("\"%1\" is not a table name").arg(Table));
    }
    return quoted;
}

void TColumnOps::Failed(const QString& Text) {
    // Kept for a caller that asks; a bounded record, so that one that never asks loses nothing but old entries.
    if (FFailures.size() >= 100) {
        FFailures.removeFirst();
    }
    FFailures << Text;
    FLog(Text);
}

QStringList TColumnOps::TakeFailures() {
    return std::exchange(FFailures, {});
}

void TColumnOps::Exec(const QString& Sql) {
    TKroQuery q(FDatabase);
    if (!q.Exec(Sql)) {
        throw EDbError(q.LastError());
    }
}

bool TColumnOps::FieldExists(const QString& Table, const QString& Column) {
    TKroQuery q(FDatabase);
    if (!q.Exec(QStringLiteral("SELECT * FROM ") + Quoted(Table) + QStringLiteral(" WHERE 1 = 0"))) {
        throw EDbError(q.LastError());
    }
    const QSqlRecord record = q.Record();
    for (int i = 0; i < record.count(); ++i) {
        if (record.fieldName(i).compare(Column, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool TColumnOps::Add_Field(const QString& Table, const QString& Definition) {
    try {
        const auto column = ParseColumnDef(Definition);
        if (!column) {
            throw EDbError(QStringLiteral("not a column definition: ") + Definition.simplified());
        }
        Exec(QStringLiteral("ALTER TABLE ") + Quoted(Table) + QStringLiteral("\r\n ADD ") +
             ColumnSql(*column, FDatabase.Engine(), true));
        return true;
    } catch (const EDbError& e) {
        Failed(QStringLiteral("Add_Field : ") + e.Text());
        return false;
    }
}

// The three steps of a rename; EDbError on the first failure.
void TColumnOps::RenameSteps(const QString& Table, const QString& OldName, const QString& NewName,
                             const QString& Type) {
    const auto column = ParseColumnDef(NewName + QLatin1Char(' ') + Type);
    const QString oldQuoted = FDatabase.Quote(OldName);
    if (!column || oldQuoted.isEmpty()) {
        throw EDbError(QStringLiteral("not a column definition: %1 %2").arg(NewName, Type));
    }
    const QString table = Quoted(Table);
    Exec(QStringLiteral("ALTER TABLE ") + table + QStringLiteral("\r\n ADD ") +
         ColumnSql(*column, FDatabase.Engine(), true));
    Exec(QStringLiteral("UPDATE ") + table + QStringLiteral("\r\nSET ") + FDatabase.Quote(NewName) + QLatin1Char('=') +
         oldQuoted);
    Exec(QStringLiteral("ALTER TABLE ") + table + QStringLiteral("\r\n DROP COLUMN ") + oldQuoted);
}

void TColumnOps::InTransaction(const std::function<void()>& Work) {
    TKroTransaction transaction(FDatabase);
    if (!transaction.Active()) {
        throw EDbError(transaction.LastError());
    }
    Work();
    if (!transaction.Commit()) {
        throw EDbError(transaction.LastError());
    }
}

bool TColumnOps::RenameField(const QString& Table, const QString& OldName, const QString& NewName,
                             const QString& Type) {
    try {
        InTransaction([&] { RenameSteps(Table, OldName, NewName, Type); });
        return true;
    } catch (const EDbError& e) {
        Failed(QStringLiteral("RenameField : ") + e.Text());
        return false;
    }
}

bool TColumnOps::ChangeFieldType(const QString& Table, const QString& Column, const QString& Type) {
    try {
        if (!FieldExists(Table, Column)) {
            return Add_Field(Table, Column + QLatin1Char(' ') + Type);
        }
        const QString temporary = Column + QStringLiteral("New");
        InTransaction([&] {
            RenameSteps(Table, Column, temporary, Type);
            RenameSteps(Table, temporary, Column, Type);
        });
        return true;
    } catch (const EDbError& e) {
        Failed(QStringLiteral("RenameField : ") + e.Text());
        return false;
    }
}

int TColumnOps::GetFieldSize(const QString& Table, const QString& Column) {
    QString err;
    const auto columns = FDatabase.Columns(Table, &err);
    if (!columns) {
        return -1;
    }
    for (const TColumnInfo& c : *columns) {
        if (c.Name.compare(Column, Qt::CaseInsensitive) == 0) {
            return c.Size;
        }
    }
    return -1;
}

void TColumnOps::Delete_Field(const QString& Table, const QString& Column) {
    try {
        if (FieldExists(Table, Column)) {
            const QString column = FDatabase.Quote(Column);
            if (column.isEmpty()) {
                throw EDbError(QStringLiteral("\"%1\" is not a column name").arg(Column));
            }
            Exec(QStringLiteral("ALTER TABLE ") + Quoted(Table) + QStringLiteral("\r\n DROP COLUMN ") + column);
        }
    } catch (const EDbError& e) {
        Failed(QStringLiteral("Delete Field : ") + e.Text());
    }
}

void TColumnOps::CreateTable(const TTableDef& Def, const QString& TableName) {
    const QStringList statements = KroSchema::CreateStatements(Def, TableName, FDatabase.Engine());
    if (statements.isEmpty()) {
        throw EDbError(QStringLiteral("\"%1\" is not a table name").arg(TableName));
    }
    // One transaction, so that a table never stays without its numbering or indexes.
    InTransaction([&] {
        for (const QString& sql : statements) {
            Exec(sql);
        }
    });
}

void TColumnOps::CreateTable(const QString& TableName) {
    const TTableDef* layout = KroSchema::LayoutOf(TableName);
    const auto canonical = TableNames::Canonical(TableName);
    if (layout == nullptr || !canonical) {
        throw EDbError(QStringLiteral("\"%1\" is not one of the system's tables").arg(TableName));
    }
    CreateTable(*layout, *canonical);
}

void TColumnOps::KeepAutoIncMark(const QString& TableName) {
    const QString column = RenewNumbering(TableName);
    const auto table = TableNames::Canonical(TableName);
    if (column.isEmpty() || !table) {
        return;
    }
    // An earlier release let a number given at the top of the range move the mark there (SQLite's AUTOINCREMENT
    // numbered past it). Above such a mark nothing is free: the numbering takes the lower half's free numbers,
    // and a number freed by a delete would come back, as the mark no longer follows them. It is lowered to the
    // lower half's highest number, from where it follows the numbers handed out again.
    QString error;
    const auto mark = Get_AutoInc_Mark(FDatabase, *table, column, &error);
    if (!mark) {
        throw EDbError(error);
    }
    if (*mark < KroSchema::AutoIncTop) {
        return;
    }
    const bool pg = FDatabase.Engine() == TDbEngine::Postgres;
    const QString highest = QStringLiteral("(SELECT COALESCE(MAX(%1), 0) FROM %2 WHERE %1 <= %3)")
                                .arg(FDatabase.Quote(column), Quoted(*table))
                                .arg(KroSchema::AutoIncMarkLimit);
    TKroQuery q(FDatabase, QStringLiteral("lower the numbering mark of ") + *table);
    if (!q.Prepare(pg ? QStringLiteral("SELECT setval(pg_get_serial_sequence(:pTable, :pColumn), %1)").arg(highest)
                      : QStringLiteral("UPDATE sqlite_sequence SET seq = %1 WHERE name = :pTable COLLATE NOCASE")
                            .arg(highest)) ||
        !q.Bind(QStringLiteral("pTable"), pg ? FDatabase.Quote(*table) : *table) ||
        (pg && !q.Bind(QStringLiteral("pColumn"), column.toLower())) || !q.Exec()) {
        throw EDbError(q.LastError());
    }
}

QString TColumnOps::RenewNumbering(const QString& TableName) {
    const TTableDef* layout = KroSchema::LayoutOf(TableName);
    const auto canonical = TableNames::Canonical(TableName);
    if (layout == nullptr || !canonical) {
        throw EDbError(QStringLiteral("\"%1\" is not one of the system's tables").arg(TableName));
    }
    const auto autoInc = std::find_if(layout->Columns.begin(), layout->Columns.end(),
                                      [](const TColumnDef& c) { return c.Type == TColumnType::AutoInc; });
    if (autoInc == layout->Columns.end()) {
        return {};
    }
    if (FDatabase.Engine() == TDbEngine::Postgres) {
        TKroQuery q(FDatabase, QStringLiteral("read the numbering of ") + *canonical);
        if (!q.Prepare(QStringLiteral("SELECT pg_get_serial_sequence(:pTable, :pColumn)")) ||
            !q.Bind(QStringLiteral("pTable"), FDatabase.Quote(*canonical)) ||
            !q.Bind(QStringLiteral("pColumn"), autoInc->Name.toLower()) || !q.Exec() || !q.Next()) {
            throw EDbError(q.LastError());
        }
        const bool marked = !q.Value(0).isNull();
        q.Close();
        InTransaction([&] {
            for (const QString& sql : KroSchema::AutoIncFunctionStatements()) {
                Exec(sql); // the numbering of this release
            }
            if (!marked) {
                for (const QString& sql : KroSchema::AutoIncSequenceStatements(*canonical, autoInc->Name)) {
                    Exec(sql);
                }
            }
        });
        return autoInc->Name;
    }
    const bool soleKey =
        layout->Key.size() == 1 && layout->Key.first().compare(autoInc->Name, Qt::CaseInsensitive) == 0;
    if (!soleKey) {
        return autoInc->Name; // numbered by its trigger, which keeps the mark itself
    }
    const QString trigger = *canonical + QStringLiteral("_autoinc");
    TKroQuery q(FDatabase, QStringLiteral("read the numbering of ") + *canonical);
    if (!q.Prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = :pTrigger "
                                  "COLLATE NOCASE")) ||
        !q.Bind(QStringLiteral("pTrigger"), trigger) || !q.Exec() || !q.Next()) {
        throw EDbError(q.LastError());
    }
    const bool marked = q.Value(0).toInt() > 0;
    q.Close();
    if (marked) {
        InTransaction([&] {
            Exec(QStringLiteral("DROP TRIGGER ") + Quoted(trigger));
            for (const QString& sql : KroSchema::SQLiteAutoIncStatements(*canonical, autoInc->Name)) {
                Exec(sql); // the numbering of this release
            }
        });
        return autoInc->Name;
    }
    // The key of an older layout is SQLite's row number (with or without AUTOINCREMENT), which SQLite gives out
    // itself: the rows move into a table of the current layout. A column the layout does not know would be lost,
    // so such a table is left as it is.
    const auto columns = FDatabase.Columns(*canonical, nullptr);
    if (!columns) {
        throw EDbError(QStringLiteral("cannot read the columns of %1").arg(*canonical));
    }
    QStringList names;
    for (const TColumnInfo& c : *columns) {
        if (layout->Column(c.Name) == nullptr) {
            FLog(QStringLiteral("Renumber : %1 has the column %2 of no layout; its numbering stays")
                     .arg(*canonical, c.Name));
            return {};
        }
        names << FDatabase.Quote(c.Name);
    }
    const QString old = QStringLiteral("kro_renumber_") + *canonical;
    InTransaction([&] {
        Exec(QStringLiteral("ALTER TABLE ") + Quoted(*canonical) + QStringLiteral(" RENAME TO ") + Quoted(old));
        for (const QString& sql : KroSchema::CreateStatements(*layout, *canonical, TDbEngine::SQLite)) {
            Exec(sql);
        }
        Exec(QStringLiteral("INSERT INTO ") + Quoted(*canonical) + QStringLiteral(" (") +
             names.join(QStringLiteral(", ")) + QStringLiteral(") SELECT ") + names.join(QStringLiteral(", ")) +
             QStringLiteral(" FROM ") + Quoted(old));
        // The mark of AUTOINCREMENT (renamed with its table) stays the mark.
        // (Both names are plain names of the system.)
        const QString name = QLatin1Char('\'') + *canonical + QLatin1Char('\'');
        Exec(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT %1, 0 WHERE NOT EXISTS (SELECT 1 FROM "
                            "sqlite_sequence WHERE name = %1)")
                 .arg(name));
        Exec(QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, (SELECT COALESCE(MAX(seq), 0) FROM "
                            "sqlite_sequence WHERE name = '%1')) WHERE name = %2")
                 .arg(old, name));
        Exec(QStringLiteral("DROP TABLE ") + Quoted(old));
    });
    return autoInc->Name;
}

void TColumnOps::DropTableIfExists(const QString& Table) {
    Exec(QStringLiteral("DROP TABLE IF EXISTS ") + Quoted(Table));
    if (FDatabase.Engine() != TDbEngine::SQLite) {
        return; // the sequence owned by an AUTOINC column goes with its table
    }
    // SQLite drops only AUTOINCREMENT's own mark with its table; the one that the numbering trigger keeps is
    // dropped here, so that a table made again under the name numbers from the start.
    QString error;
    const auto marks = FDatabase.TableExists(QStringLiteral("sqlite_sequence"), &error);
    if (!marks) {
        throw EDbError(error);
    }
    if (*marks) {
        TKroQuery q(FDatabase, QStringLiteral("drop the numbering of ") + Table);
        if (!q.Prepare(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = :pTable COLLATE NOCASE")) ||
            !q.Bind(QStringLiteral("pTable"), Table) || !q.Exec()) {
            throw EDbError(q.LastError());
        }
    }
}

} // namespace kro
