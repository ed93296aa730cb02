/*
 * Checks, without a database, how a column definition in the schema notation is read and which SQL
 * comes out of it. Each test walks a table of cases: the text goes through ParseColumnDef, and
 * where SQL is wanted the result goes on to ColumnSql with an engine and a flag for a column added
 * to a filled table. The failing text is printed with most checks, since a case has no name of its
 * own.
 */
#include "common/db/ColumnDef.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

// The cases fix the reading rules: key words in any case and with any number of blanks, NOT NULL
// before or after DEFAULT, and Size 0 for a type without a length. Default holds SQL text, not a
// value: a text keeps its quotes and doubled quotes, false becomes FALSE, and an empty string
// means that no default was given.
TEST(ColumnDef, ParsesTheSchemaNotation) {
    const struct {
        const char* Text;
        const char* Name;
        TColumnType Type;
        int Size;
        bool NotNull;
        const char* Default;
    } cases[] = {
        {"TotMemory    INTEGER DEFAULT -1", "TotMemory", TColumnType::Integer, 0, false, "-1"},
        {"FTP_ServerIP   VARCHAR(100)", "FTP_ServerIP", TColumnType::VarChar, 100, false, ""},
        {"FW_UpdateTime1 Integer ", "FW_UpdateTime1", TColumnType::Integer, 0, false, ""},
        {"IsOverride      Integer  Default 0", "IsOverride", TColumnType::Integer, 0, false, "0"},
        {"DetectDate INTEGER NOT NULL", "DetectDate", TColumnType::Integer, 0, true, ""},
        {"SupportVisualForm BOOLEAN DEFAULT false", "SupportVisualForm", TColumnType::Boolean, 0, false, "FALSE"},
        {"IPUserCode AUTOINC NOT NULL", "IPUserCode", TColumnType::AutoInc, 0, true, ""},
        {"MacCompany CHAR(50)", "MacCompany", TColumnType::Char, 50, false, ""},
        {"PktPerSec FLOAT", "PktPerSec", TColumnType::Float, 0, false, ""},
        {"limit LARGEINT", "limit", TColumnType::LargeInt, 0, false, ""},
        {"x SMALLINT DEFAULT 2 NOT NULL", "x", TColumnType::SmallInt, 0, true, "2"},
        {"UpdateTime TIMESTAMP", "UpdateTime", TColumnType::Timestamp, 0, false, ""},
        {"Data BLOB", "Data", TColumnType::Blob, 0, false, ""},
        {"Name VARCHAR(20) DEFAULT 'a''b'", "Name", TColumnType::VarChar, 20, false, "'a''b'"},
    };
    for (const auto& c : cases) {
        const auto def = ParseColumnDef(QString::fromLatin1(c.Text));
        // The fields are read through the optional below, which must not be done when it is empty,
        // so a text that does not parse ends the test here.
        ASSERT_TRUE(def.has_value()) << c.Text;
        EXPECT_EQ(def->Name, QString::fromLatin1(c.Name)) << c.Text;
        EXPECT_EQ(def->Type, c.Type) << c.Text;
        EXPECT_EQ(def->Size, c.Size) << c.Text;
        EXPECT_EQ(def->NotNull, c.NotNull) << c.Text;
        EXPECT_EQ(def->Default, QString::fromLatin1(c.Default)) << c.Text;
    }
}

// Refused are an unknown type, a character type with no length or length 0, a length on an
// integer, a DEFAULT without a proper value, a repeated NOT NULL and a name that is no plain
// identifier. Text after a complete definition is refused too, so "; DROP TABLE Device" cannot
// travel into a statement.
TEST(ColumnDef, RefusesWhatIsNoDefinition) {
    const char* bad[] = {"",
                         "Name",
                         "Name TEXT",
                         "Name VARCHAR",
                         "Name VARCHAR(0)",
                         "Count INTEGER(4)",
                         "Name VARCHAR(10) DEFAULT",
                         "Name VARCHAR(10) DEFAULT x",
                         "Name INTEGER DEFAULT 1; DROP TABLE Device",
                         "Name INTEGER NOT NULL NOT NULL",
                         "9Name INTEGER",
                         "Na-me INTEGER"};
    for (const char* text : bad) {
        EXPECT_FALSE(ParseColumnDef(QString::fromLatin1(text)).has_value()) << text;
    }
}

// The engines differ in three ways here. PostgreSQL gets names in lower case, VARCHAR for CHAR (it
// pads a CHAR with blanks) and BYTEA for BLOB. SQLite does not enforce a declared length, so there
// a CHECK on length() holds the limit.
TEST(ColumnDef, TypeMapOfBothEngines) {
    const struct {
        const char* Text;
        const char* SQLite;
        const char* Postgres;
    } cases[] = {
        {"a INTEGER", "\"a\" INTEGER", "\"a\" INTEGER"},
        {"B LARGEINT", "\"B\" BIGINT", "\"b\" BIGINT"},
        {"c SMALLINT", "\"c\" SMALLINT", "\"c\" SMALLINT"},
        {"d FLOAT", "\"d\" DOUBLE PRECISION", "\"d\" DOUBLE PRECISION"},
        {"e BOOLEAN DEFAULT FALSE", "\"e\" BOOLEAN DEFAULT FALSE", "\"e\" BOOLEAN DEFAULT FALSE"},
        {"f AUTOINC NOT NULL", "\"f\" INTEGER NOT NULL", "\"f\" INTEGER NOT NULL"},
        {"g VARCHAR(30)", "\"g\" VARCHAR(30) CHECK (length(\"g\") <= 30)", "\"g\" VARCHAR(30)"},
        {"h CHAR(15)", "\"h\" CHAR(15) CHECK (length(\"h\") <= 15)", "\"h\" VARCHAR(15)"},
        {"i TIMESTAMP", "\"i\" TIMESTAMP", "\"i\" TIMESTAMP"},
        {"j BLOB", "\"j\" BLOB", "\"j\" BYTEA"},
        {"limit LARGEINT", "\"limit\" BIGINT", "\"limit\" BIGINT"},
    };
    for (const auto& c : cases) {
        const auto def = ParseColumnDef(QString::fromLatin1(c.Text));
        ASSERT_TRUE(def.has_value()) << c.Text;
        // The flag is false here, so a NOT NULL column such as "f" gets no default of its own.
        EXPECT_EQ(ColumnSql(*def, TDbEngine::SQLite, false), QString::fromLatin1(c.SQLite));
        EXPECT_EQ(ColumnSql(*def, TDbEngine::Postgres, false), QString::fromLatin1(c.Postgres));
    }
}

// Rows already in the table need a value for a new NOT NULL column, and SQLite refuses to add one
// without a default. The default follows the type: 0, an empty text or FALSE. One that is written
// in the definition stays (7), and a column that may be NULL gets none.
TEST(ColumnDef, NotNullColumnAddedToAFilledTableGetsADefault) {
    const struct {
        const char* Text;
        const char* Added;
    } cases[] = {
        {"DetectDate INTEGER NOT NULL", "\"DetectDate\" INTEGER NOT NULL DEFAULT 0"},
        {"Name VARCHAR(20) NOT NULL", "\"Name\" VARCHAR(20) NOT NULL DEFAULT '' CHECK (length(\"Name\") <= 20)"},
        {"On BOOLEAN NOT NULL", "\"On\" BOOLEAN NOT NULL DEFAULT FALSE"},
        {"Kept INTEGER NOT NULL DEFAULT 7", "\"Kept\" INTEGER NOT NULL DEFAULT 7"},
        {"Free INTEGER", "\"Free\" INTEGER"},
    };
    for (const auto& c : cases) {
        const auto def = ParseColumnDef(QString::fromLatin1(c.Text));
        ASSERT_TRUE(def.has_value()) << c.Text;
        EXPECT_EQ(ColumnSql(*def, TDbEngine::SQLite, true), QString::fromLatin1(c.Added));
    }
    // The same definition without the flag stays bare, so an insert that leaves the column out
    // still fails. The result is read unchecked because the first case above has already parsed
    // this text.
    EXPECT_EQ(ColumnSql(*ParseColumnDef(QStringLiteral("DetectDate INTEGER NOT NULL")), TDbEngine::SQLite, false),
              QStringLiteral("\"DetectDate\" INTEGER NOT NULL"));
}

} // namespace
} // namespace kro
