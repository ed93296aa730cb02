#pragma once
// The layout of every table of the system's database: the fixed tables and the dated families, each with its
// columns in creation order, its key and its indexes, and the statements that create one on either engine.
// The console, the report generator and the tools read and write these same tables.

#include "common/db/ColumnDef.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kro {

struct TIndexDef {
    QString Suffix; // the index is named after its table followed by this
    bool Unique = false;
    QStringList Columns;
};

struct TTableDef {
    QString Name; // a fixed table's name, or a dated family's prefix
    std::vector<TColumnDef> Columns;
    QStringList Key; // primary key columns; empty for a table without key of its own
    std::vector<TIndexDef> Indexes;

    const TColumnDef* Column(const QString& ColumnName) const; // compared without regard to case
};

namespace KroSchema {

// Secret texts (SNMP communities and passwords, FTP, mail and phone-list passwords) are stored encrypted,
// which takes more room than the clear text did; operator passwords are stored as hashes.
constexpr int SecretColumnSize = 400;
constexpr int PasswordHashColumnSize = 128;
// AUTOINC columns are INTEGER on both engines. A number a writer gives moves the column's mark only up to
// AutoIncMarkLimit, so that numbers are left for the rows after it.
constexpr qint64 AutoIncTop = 2147483647;
constexpr qint64 AutoIncMarkLimit = AutoIncTop / 2;
// A chassis switch's interface-index list is stored split: its first SNMPIndexHeadSize characters in
// SNMPIndex2, the rest in SNMPIndex, which holds the whole list of any other device.
constexpr int SNMPIndexHeadSize = 500;
constexpr int SNMPIndexColumnSize = 2000;

const std::vector<TTableDef>& FixedTables();
const std::vector<TTableDef>& DatedFamilies();
// The layout of a fixed table or of the family of a dated table name (any case); nullptr for other names.
const TTableDef* LayoutOf(const QString& TableName);

// Text cut on a character to the length of its column (TableName a fixed or dated table, Column a text column of
// it): a text from a switch or a record may be longer than the column that stores it, which both engines refuse.
// Unchanged for a column the layout does not give a length.
QString FitText(const QString& TableName, const QString& Column, const QString& Text);

// The statements that create TableName with the layout Def on Engine: the table (keyed columns are NOT NULL),
// what assigns AUTOINC values, and the indexes. Empty when TableName is not a plain name. AUTOINC numbers only
// grow: each engine keeps a high-water mark (SQLite's sqlite_sequence, a PostgreSQL sequence owned by the column),
// so a number freed by a delete is never handed out again; a number a writer gives near the top of the range
// moves no mark, so the rows after it are still numbered.
QStringList CreateStatements(const TTableDef& Def, const QString& TableName, TDbEngine Engine);

// PostgreSQL: the trigger function that numbers AUTOINC columns (it runs as the tables' owner), the statements
// that make it current and keep it to the owner's triggers, and the statements that give an existing column its
// high-water mark (a sequence owned by it, set to the highest value it holds).
QString AutoIncFunction();
QStringList AutoIncFunctionStatements();
QStringList AutoIncSequenceStatements(const QString& TableName, const QString& Column);

// SQLite: the statements that make the trigger numbering Column of TableName (after the table exists), with its
// mark in sqlite_sequence. Empty when a name is not a plain name.
QStringList SQLiteAutoIncStatements(const QString& TableName, const QString& Column);

} // namespace KroSchema
} // namespace kro
