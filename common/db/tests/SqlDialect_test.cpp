/*
 * Checks the text work that lets one SQL source run on both SQLite and Postgres: engine names,
 * identifier quoting, statement rewriting and array literals. Statements are written with named
 * parameters and double-quoted names; the rewrite yields the engine's own text plus the parameter
 * names in the order of their placeholders. The tests compare strings and need no database
 * connection.
 */
#include "common/db/SqlDialect.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(SqlDialect, EngineNames) {
    EXPECT_EQ(DbEngineFromName(QStringLiteral("SQLite")), TDbEngine::SQLite);
    // An empty name selects SQLite, while an unknown one gives no value instead of falling back.
    // Case and surrounding blanks do not matter.
    EXPECT_EQ(DbEngineFromName(QString()), TDbEngine::SQLite);
    EXPECT_EQ(DbEngineFromName(QStringLiteral(" postgres ")), TDbEngine::Postgres);
    EXPECT_EQ(DbEngineFromName(QStringLiteral("PostgreSQL")), TDbEngine::Postgres);
    EXPECT_FALSE(DbEngineFromName(QStringLiteral("oracle")).has_value());
    EXPECT_EQ(DbEngineName(TDbEngine::Postgres), QStringLiteral("postgres"));
}

// Postgres folds unquoted names to lower case but takes quoted ones exactly, so quoting must lower
// them to reach the same table or column. A name that is empty, starts with a digit or holds other
// characters yields an empty string rather than being escaped.
TEST(SqlDialect, IdentifierRule) {
    const struct {
        const char* Name;
        const char* SQLite;
        const char* Postgres;
    } cases[] = {
        {"Upadte", "\"Upadte\"", "\"upadte\""},
        {"limit", "\"limit\"", "\"limit\""},
        {"Values", "\"Values\"", "\"values\""},
        {"_x9", "\"_x9\"", "\"_x9\""},
        {"9x", "", ""},
        {"a b", "", ""},
        {"a\"b", "", ""},
        {"KRO\\Manager", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteIdentifier(QString::fromLatin1(c.Name), TDbEngine::SQLite), QString::fromLatin1(c.SQLite))
            << c.Name;
        EXPECT_EQ(QuoteIdentifier(QString::fromLatin1(c.Name), TDbEngine::Postgres), QString::fromLatin1(c.Postgres))
            << c.Name;
    }
}

// Each named parameter becomes a "?", and a name used twice is listed twice, as with p1, because
// every placeholder needs its own value. For SQLite, quoted names turn into backticks: it may read
// an unknown double-quoted name as a text literal. The colons in x::int and 12:30 start no
// parameter.
TEST(SqlDialect, RewritesParametersAndQuotedNames) {
    const struct {
        const char* Sql;
        const char* SQLite;
        const char* Postgres;
        QStringList Parameters;
    } cases[] = {
        {"INSERT INTO Device\r\n(ID,\"limit\")\r\nVALUES(:pID,:\"plimit\")",
         "INSERT INTO Device\r\n(ID,`limit`)\r\nVALUES(?,?)",
         "INSERT INTO Device\r\n(ID,\"limit\")\r\nVALUES(?,?)",
         {"pID", "plimit"}},
        {"UPDATE PermitDevice SET \"Values\"=:\"pValues\" WHERE Mgmt_ID=:pMgmt_ID",
         "UPDATE PermitDevice SET `Values`=? WHERE Mgmt_ID=?",
         "UPDATE PermitDevice SET \"values\"=? WHERE Mgmt_ID=?",
         {"pValues", "pMgmt_ID"}},
        // Texts and comments stay as written; ":" inside them is no parameter.
        {"SELECT ':pX', \"A\" FROM t -- :pY \"B\"\nWHERE a=:pA /* :pZ */",
         "SELECT ':pX', `A` FROM t -- :pY \"B\"\nWHERE a=? /* :pZ */",
         "SELECT ':pX', \"a\" FROM t -- :pY \"B\"\nWHERE a=? /* :pZ */",
         {"pA"}},
        {"SELECT 'it''s :p' , x::int FROM t WHERE y=:p1 AND z=:p1",
         "SELECT 'it''s :p' , x::int FROM t WHERE y=? AND z=?",
         "SELECT 'it''s :p' , x::int FROM t WHERE y=? AND z=?",
         {"p1", "p1"}},
        {"SELECT 12:30", "SELECT 12:30", "SELECT 12:30", {}},
    };
    for (const auto& c : cases) {
        const auto lite = RewriteStatement(QString::fromLatin1(c.Sql), TDbEngine::SQLite);
        const auto pg = RewriteStatement(QString::fromLatin1(c.Sql), TDbEngine::Postgres);
        // Stops here when a rewrite fails, as the lines below dereference both results.
        ASSERT_TRUE(lite.has_value()) << c.Sql;
        ASSERT_TRUE(pg.has_value()) << c.Sql;
        EXPECT_EQ(lite->Text, QString::fromLatin1(c.SQLite));
        EXPECT_EQ(pg->Text, QString::fromLatin1(c.Postgres));
        EXPECT_EQ(lite->Parameters, c.Parameters) << c.Sql;
        EXPECT_EQ(pg->Parameters, c.Parameters) << c.Sql;
    }
}

// Unclosed texts, names and comments are refused, and so are quoted parameter names that are empty
// or hold a blank. A bare "?" is refused too: it would be a placeholder with no entry in
// Parameters, shifting the values after it.
TEST(SqlDialect, RefusesMalformedStatements) {
    const char* bad[] = {
        "SELECT 'open",
        "SELECT \"open",
        "SELECT 1 /* open",
        "INSERT INTO t VALUES(:\"p x\")",
        "INSERT INTO t VALUES(:\"\")",
        "SELECT * FROM t WHERE a=?",
    };
    for (const char* sql : bad) {
        EXPECT_FALSE(RewriteStatement(QString::fromLatin1(sql), TDbEngine::SQLite).has_value()) << sql;
        EXPECT_FALSE(RewriteStatement(QString::fromLatin1(sql), TDbEngine::Postgres).has_value()) << sql;
    }
}

// Quoting every element keeps commas and braces inside a value from splitting the array, and keeps
// the text NULL apart from a real null. Quotes and backslashes in a value get a backslash before
// them. An invalid QVariant and a null QString both become a bare NULL, whereas an empty but
// non-null string becomes "".
TEST(SqlDialect, PostgresArrayTextQuotesEveryElement) {
    const struct {
        QVariantList Values;
        const char* Text;
    } cases[] = {
        {{}, "{}"},
        {{Q_INT64_C(1001), -2}, "{\"1001\",\"-2\"}"},
        {{QStringLiteral("a\"b\\c"), QStringLiteral("{x},y")}, "{\"a\\\"b\\\\c\",\"{x},y\"}"},
        {{QVariant(), QString(), QStringLiteral(""), QStringLiteral("NULL")}, "{NULL,NULL,\"\",\"NULL\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PostgresArrayText(c.Values), QString::fromUtf8(c.Text));
    }
}

} // namespace
} // namespace kro
