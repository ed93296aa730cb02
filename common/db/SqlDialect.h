#pragma once
// How the system's SQL text becomes the text of each database engine: the engine kinds, the one identifier
// rule both engines share, and the rewriting of statements with ":p" parameters into bound positions.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <optional>

namespace kro {

enum class TDbEngine { SQLite, Postgres };

QString DbEngineName(TDbEngine Engine); // "sqlite" or "postgres"
std::optional<TDbEngine> DbEngineFromName(const QString& Name);

// The identifier rule. Names are the system's own (letters, digits, "_", not starting with a digit) and
// compare without regard to case on both engines: SQLite does so by itself; on PostgreSQL every name is kept
// in lower case, quoted or not. So `Upadte`, "limit" or "Values" reach the same column on both engines.
bool IsPlainIdentifier(const QString& Name);
// The quoted form of Name for Engine; empty when Name is not a plain identifier.
QString QuoteIdentifier(const QString& Name, TDbEngine Engine);

// A statement ready for the engine: ":pName" and ":"pName"" parameters replaced by "?" in order, and quoted
// identifiers brought under the identifier rule (on SQLite in backquotes, which never turn a misspelt name into a
// text). Texts in single quotes and comments are left as written.
struct TSqlStatement {
    QString Text;
    QStringList Parameters; // parameter names in order of position, without the colon (as written)
};

// Rewrites Sql for Engine. Returns nothing when the text is not well formed (an unclosed quote or comment, an
// empty parameter name) or carries "?" markers of its own outside quotes.
std::optional<TSqlStatement> RewriteStatement(const QString& Sql, TDbEngine Engine);

// The PostgreSQL text of a one-dimensional array of Values, bound as one parameter and cast to an array type in
// the statement (CAST(:pIDs AS BIGINT[])): every element in double quotes with its quotes and backslashes
// escaped, a null value as NULL. One parameter carries a whole set of rows, so the statement's text stays the
// same for any number of them.
QString PostgresArrayText(const QVariantList& Values);

// The row slots a multi-row statement of Rows rows is written with: the next power of two, so that a handful of
// statement texts serve every size (the slots past the rows repeat the last one, where that changes nothing).
std::size_t RowSlotsFor(std::size_t Rows);

} // namespace kro
