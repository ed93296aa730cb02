#pragma once
// Column definitions in the schema's own terms ("TotMemory INTEGER DEFAULT -1", "MAC VARCHAR(20)") and their
// text for each engine: the type map of INTEGER, LARGEINT, SMALLINT, FLOAT, BOOLEAN, AUTOINC, VARCHAR(n),
// CHAR(n), TIMESTAMP and BLOB.

#include "common/db/SqlDialect.h"

#include <QString>

#include <optional>

namespace kro {

enum class TColumnType { Integer, LargeInt, SmallInt, Float, Boolean, AutoInc, VarChar, Char, Timestamp, Blob };

struct TColumnDef {
    QString Name;
    TColumnType Type = TColumnType::Integer;
    int Size = 0; // characters of VARCHAR and CHAR
    bool NotNull = false;
    QString Default; // literal as written (a number, TRUE/FALSE or a quoted text); empty for none
};

// Reads "Name TYPE[(n)] [NOT NULL] [DEFAULT literal]" (keywords in any case, NOT NULL and DEFAULT in either
// order). Nothing when the text is not such a definition.
std::optional<TColumnDef> ParseColumnDef(const QString& Text);

// The engine's type text of a column type ("BIGINT", "BYTEA" ...). AUTOINC gives the plain integer type;
// the table builder adds what assigns its values.
QString ColumnTypeSql(const TColumnDef& Column, TDbEngine Engine);

// The whole column clause: quoted name, type, NOT NULL, DEFAULT, and on SQLite the length check that
// PostgreSQL makes by itself. A NOT NULL column added to an existing table without a default gets the zero of
// its type as default, so tables that already hold rows accept it.
QString ColumnSql(const TColumnDef& Column, TDbEngine Engine, bool AddedToExistingTable);

} // namespace kro
