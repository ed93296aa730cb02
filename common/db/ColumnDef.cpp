/*
 * Turns one line of schema text into a TColumnDef and turns that back into SQL for either engine.
 * ParseColumnDef matches the overall shape first, then checks type, size and the trailing words,
 * and gives up with nothing at the first part it does not recognise. ColumnSql builds the clause
 * from the result and takes the type text from ColumnTypeSql. No state passes between calls; the
 * static tables and patterns are constant.
 */
#include "common/db/ColumnDef.h"

#include <QRegularExpression>

namespace kro {

namespace {

// Compares the whole word in any case. An unknown word yields nothing, which makes ParseColumnDef
// reject the whole definition.
std::optional<TColumnType> TypeOf(const QString& Word) {
    static const struct {
        const char* Name;
        TColumnType Type;
    } types[] = {
        {"INTEGER", TColumnType::Integer}, {"LARGEINT", TColumnType::LargeInt}, {"SMALLINT", TColumnType::SmallInt},
        {"FLOAT", TColumnType::Float},     {"BOOLEAN", TColumnType::Boolean},   {"AUTOINC", TColumnType::AutoInc},
        {"VARCHAR", TColumnType::VarChar}, {"CHAR", TColumnType::Char},         {"TIMESTAMP", TColumnType::Timestamp},
        {"BLOB", TColumnType::Blob},
    };
    for (const auto& t : types) {
        if (Word.compare(QLatin1String(t.Name), Qt::CaseInsensitive) == 0) {
            return t.Type;
        }
    }
    return std::nullopt;
}

// The pattern is anchored at both ends because ColumnSql later puts the accepted text into the SQL
// unchanged. Inside quotes an apostrophe must be doubled: 'it''s' passes, 'it's' does not.
bool IsDefaultLiteral(const QString& Text) {
    static const QRegularExpression literal(QStringLiteral("^(?:-?[0-9]+(?:\\.[0-9]+)?|TRUE|FALSE|'(?:[^']|'')*')$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return literal.match(Text).hasMatch();
}

// Gives a ready SQL literal, quotes included. The default branch serves the numeric types, AUTOINC
// among them.
QString ZeroOf(TColumnType Type) {
    switch (Type) {
    case TColumnType::Boolean:
        return QStringLiteral("FALSE");
    case TColumnType::VarChar:
    case TColumnType::Char:
        return QStringLiteral("''");
    case TColumnType::Timestamp:
        return QStringLiteral("'1899-12-30 00:00:00'");
    case TColumnType::Blob:
        return QStringLiteral("''");
    default:
        return QStringLiteral("0");
    }
}

} // namespace

std::optional<TColumnDef> ParseColumnDef(const QString& Text) {
    // Group 3 is the optional size and group 4 the rest: "MAC VARCHAR(20) NOT NULL" gives MAC,
    // VARCHAR, 20 and " NOT NULL".
    static const QRegularExpression shape(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s+([A-Za-z]+)\\s*(?:\\(\\s*([0-9]+)\\s*\\))?(.*)$"));
    const auto m = shape.match(Text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    TColumnDef def;
    def.Name = m.captured(1);
    const auto type = TypeOf(m.captured(2));
    if (!type) {
        return std::nullopt;
    }
    def.Type = *type;
    const bool sized = def.Type == TColumnType::VarChar || def.Type == TColumnType::Char;
    // True in both bad cases: a text type without a size (VARCHAR) and another type with one
    // (INTEGER(4)).
    if (sized == m.captured(3).isEmpty()) {
        return std::nullopt;
    }
    if (sized) {
        def.Size = m.captured(3).toInt();
        // toInt returns 0 for a number too large for int, so an overflowing size is refused here
        // together with VARCHAR(0).
        if (def.Size <= 0) {
            return std::nullopt;
        }
    }
    const QStringList words = m.captured(4).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString w = words[i].toUpper();
        // Each clause is accepted once: a second NOT NULL finds the flag set, falls through to the
        // last branch and rejects the text. The extra ++i skips the word already consumed.
        if (w == QLatin1String("NOT") && i + 1 < words.size() && words[i + 1].toUpper() == QLatin1String("NULL") &&
            !def.NotNull) {
            def.NotNull = true;
            ++i;
        } else if (w == QLatin1String("DEFAULT") && i + 1 < words.size() && def.Default.isEmpty() &&
                   IsDefaultLiteral(words[i + 1])) {
            // Only TRUE and FALSE are put in upper case; a quoted text keeps its case because it
            // is data.
            def.Default =
                words[i + 1].toUpper() == QLatin1String("TRUE") || words[i + 1].toUpper() == QLatin1String("FALSE")
                    ? words[i + 1].toUpper()
                    : words[i + 1];
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return def;
}

QString ColumnTypeSql(const TColumnDef& Column, TDbEngine Engine) {
    const bool pg = Engine == TDbEngine::Postgres;
    switch (Column.Type) {
    case TColumnType::Integer:
    case TColumnType::AutoInc:
        return QStringLiteral("INTEGER");
    case TColumnType::LargeInt:
        return QStringLiteral("BIGINT");
    case TColumnType::SmallInt:
        return QStringLiteral("SMALLINT");
    case TColumnType::Float:
        return QStringLiteral("DOUBLE PRECISION");
    case TColumnType::Boolean:
        return QStringLiteral("BOOLEAN");
    case TColumnType::VarChar:
        return QStringLiteral("VARCHAR(%1)").arg(Column.Size);
    case TColumnType::Char:
        // PostgreSQL pads CHAR(n) with blanks on reading; VARCHAR keeps the text as SQLite does.
        return (pg ? QStringLiteral("VARCHAR(%1)") : QStringLiteral("CHAR(%1)")).arg(Column.Size);
    case TColumnType::Timestamp:
        return QStringLiteral("TIMESTAMP");
    case TColumnType::Blob:
        return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    }
    return {};
}

QString ColumnSql(const TColumnDef& Column, TDbEngine Engine, bool AddedToExistingTable) {
    QString sql = QuoteIdentifier(Column.Name, Engine) + QLatin1Char(' ') + ColumnTypeSql(Column, Engine);
    QString def = Column.Default;
    // An explicit default wins over the zero. For a new table none is invented, so an insert must
    // supply the value.
    if (Column.NotNull && def.isEmpty() && AddedToExistingTable) {
        def = ZeroOf(Column.Type);
    }
    if (Column.NotNull) {
        sql += QStringLiteral(" NOT NULL");
    }
    // The default is appended verbatim, so a TColumnDef filled in by hand must carry a complete
    // literal, with its quotes.
    if (!def.isEmpty()) {
        sql += QStringLiteral(" DEFAULT ") + def;
    }
    // PostgreSQL refuses a text longer than its column; SQLite is made to refuse it alike.
    const bool text = Column.Type == TColumnType::VarChar || Column.Type == TColumnType::Char;
    if (text && Engine == TDbEngine::SQLite) {
        // A NULL still passes, since a CHECK fails only when its condition is false and
        // length(NULL) gives NULL.
        sql += QStringLiteral(" CHECK (length(%1) <= %2)").arg(QuoteIdentifier(Column.Name, Engine)).arg(Column.Size);
    }
    return sql;
}

} // namespace kro
