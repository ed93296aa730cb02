#pragma once
// Column and table operations of the schema tool: testing, adding, renaming, retyping and dropping columns of
// a table that exists, and creating a table of the system's layout. Used by the upgrade steps of the fixed
// tables and by the dated tables; the restore tool brings old tables up with the same calls.

#include "common/db/KroDatabase.h"
#include "common/db/KroSchema.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace kro {

// A statement of the schema tool failed; the text is the engine's.
class EDbError : public std::runtime_error {
public:
    explicit EDbError(const QString& Text) : std::runtime_error(Text.toStdString()) {}
    QString Text() const { return QString::fromStdString(what()); }
};

class TColumnOps {
public:
    using TLog = std::function<void(const QString&)>;

    // Log receives the operations' messages ("Add_Field : " + error ...).
    TColumnOps(TKroDatabase& Database, TLog Log);

    TKroDatabase& Database() { return FDatabase; }

    // True when Table has a column of that name (any case). EDbError when the table cannot be read.
    bool FieldExists(const QString& Table, const QString& Column);
    // Adds a column given as "Name TYPE [DEFAULT x] [NOT NULL]". A failure is logged ("Add_Field : " + error)
    // and the caller goes on; the result says whether the column was added.
    bool Add_Field(const QString& Table, const QString& Definition);
    // Adds NewName of Type, copies OldName into it and drops OldName, in one transaction: a failure (logged,
    // "RenameField : " + error) leaves the table as it was.
    bool RenameField(const QString& Table, const QString& OldName, const QString& NewName, const QString& Type);
    // Gives Column the Type, keeping its values, by two renames through Column + "New" in one transaction (a
    // failure leaves the table as it was and is logged as a rename's); adds a missing column.
    bool ChangeFieldType(const QString& Table, const QString& Column, const QString& Type);
    // Runs Work in a transaction of the calling thread (a savepoint inside one it already holds), committed when
    // Work returns; EDbError, with nothing of Work kept, when it throws or the commit fails.
    void InTransaction(const std::function<void()>& Work);
    // Declared characters of a text column; -1 when the column is missing or on any error.
    int GetFieldSize(const QString& Table, const QString& Column);
    // Drops Column when it exists; a failure is logged ("Delete Field : " + error).
    void Delete_Field(const QString& Table, const QString& Column);

    // Runs a statement of the schema tool; EDbError on failure.
    void Exec(const QString& Sql);
    // Creates TableName with the layout Def (table, AUTOINC numbering, indexes); EDbError on failure.
    void CreateTable(const TTableDef& Def, const QString& TableName);
    // Creates TableName with its own layout (a fixed name or a dated name); EDbError for any other name.
    void CreateTable(const QString& TableName);
    // Gives the AUTOINC column of an existing table of the system the numbering of this release, with its
    // high-water mark when an older layout made it without one (PostgreSQL: the current numbering function and a
    // sequence owned by the column; SQLite: the current numbering trigger, or the table made anew with it when its
    // key is SQLite's row number, its rows and mark kept), in one transaction; a mark an earlier release moved
    // to the top of the range is lowered to the lower half's highest number. EDbError on failure.
    void KeepAutoIncMark(const QString& TableName);
    // Drops Table when it exists, with the mark of its numbering; EDbError on failure.
    void DropTableIfExists(const QString& Table);

    // The failures that the operations above logged and went on after (Add_Field, RenameField, ChangeFieldType,
    // Delete_Field) since the last call, taken off the record.
    QStringList TakeFailures();

private:
    void Failed(const QString& Text);
    QString Quoted(const QString& Table) const;
    void RenameSteps(const QString& Table, const QString& OldName, const QString& NewName, const QString& Type);
    // KeepAutoIncMark's numbering of this release; the AUTOINC column's name, empty when the table has none or
    // keeps its older numbering.
    QString RenewNumbering(const QString& TableName);

    TKroDatabase& FDatabase;
    TLog FLog;
    QStringList FFailures;
};

} // namespace kro
