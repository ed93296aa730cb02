/*
 * Turns SQL text, names and value lists into the form one engine takes. RewriteStatement walks the
 * text once from left to right: each turn of its loop recognises the piece that begins at the
 * current character, copies or changes it and moves past its end, so a ":" or "?" inside a text or
 * a comment is never taken for a marker. Quoted names and parameters share one reader, and the
 * identifier test decides what may be quoted or used as a parameter. Nothing is kept between
 * calls, and bad input comes back as an empty result.
 */
#include "common/db/SqlDialect.h"

namespace kro {

namespace {

// Compares with the ASCII ranges on purpose: QChar::isLetter would also take letters such as "é",
// which the identifier rule does not allow.
bool IsIdentStart(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}

bool IsIdentChar(QChar c) {
    const char16_t u = c.unicode();
    return IsIdentStart(c) || (u >= '0' && u <= '9');
}

} // namespace

QString DbEngineName(TDbEngine Engine) {
    return Engine == TDbEngine::Postgres ? QStringLiteral("postgres") : QStringLiteral("sqlite");
}

std::optional<TDbEngine> DbEngineFromName(const QString& Name) {
    const QString n = Name.trimmed().toLower();
    // A blank name chooses SQLite, so a setting left empty still gives an engine; a name that is
    // not blank and not known gives nothing.
    if (n == QLatin1String("sqlite") || n.isEmpty()) {
        return TDbEngine::SQLite;
    }
    if (n == QLatin1String("postgres") || n == QLatin1String("postgresql")) {
        return TDbEngine::Postgres;
    }
    return std::nullopt;
}

bool IsPlainIdentifier(const QString& Name) {
    if (Name.isEmpty() || !IsIdentStart(Name[0])) {
        return false;
    }
    for (QChar c : Name) {
        if (!IsIdentChar(c)) {
            return false;
        }
    }
    return true;
}

// The plain-name test comes first because the name is put between quotes without doubling any
// quote inside it. "Upadte" becomes "upadte" in quotes for PostgreSQL and keeps its capital for
// SQLite.
QString QuoteIdentifier(const QString& Name, TDbEngine Engine) {
    if (!IsPlainIdentifier(Name)) {
        return {};
    }
    const QString n = Engine == TDbEngine::Postgres ? Name.toLower() : Name;
    return QLatin1Char('"') + n + QLatin1Char('"');
}

std::optional<TSqlStatement> RewriteStatement(const QString& Sql, TDbEngine Engine) {
    TSqlStatement out;
    out.Text.reserve(Sql.size());
    const qsizetype n = Sql.size();
    qsizetype i = 0;
    // Reads a double-quoted name starting at the opening quote; returns the index after the closing quote.
    auto readQuoted = [&](qsizetype at, QString& name) -> qsizetype {
        qsizetype j = at + 1;
        while (j < n) {
            if (Sql[j] == QLatin1Char('"')) {
                // A doubled quote stands for one quote of the name: "a""b" is read as a"b. Without
                // the step of two, the first of the pair would end the name.
                if (j + 1 < n && Sql[j + 1] == QLatin1Char('"')) {
                    name.append(QLatin1Char('"'));
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            name.append(Sql[j]);
            ++j;
        }
        // The text ended before the closing quote; both callers then give up the whole statement.
        return -1;
    };
    while (i < n) {
        const QChar c = Sql[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype start = i++;
            for (;;) {
                if (i >= n) {
                    return std::nullopt;
                }
                if (Sql[i] == QLatin1Char('\'')) {
                    // A doubled quote belongs to the text, so 'a''b' is passed as one piece and
                    // copied with both quotes.
                    if (i + 1 < n && Sql[i + 1] == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out.Text += QStringView(Sql).mid(start, i - start);
        } else if (c == QLatin1Char('"')) {
            QString name;
            const qsizetype end = readQuoted(i, name);
            if (end < 0) {
                return std::nullopt;
            }
            if (Engine == TDbEngine::Postgres) {
                // readQuoted undid the doubling of quotes, so it is put back before the name is
                // quoted again; otherwise a quote in the name would end it early.
                name.replace(QLatin1String("\""), QLatin1String("\"\""));
                out.Text += QLatin1Char('"') + name.toLower() + QLatin1Char('"');
            } else {
                // SQLite reads a double-quoted name that matches no column as a text; in backquotes it stays
                // a name, and a wrong one is an error as on PostgreSQL.
                name.replace(QLatin1String("`"), QLatin1String("``"));
                out.Text += QLatin1Char('`') + name + QLatin1Char('`');
            }
            i = end;
        } else if (c == QLatin1Char('-') && i + 1 < n && Sql[i + 1] == QLatin1Char('-')) {
            const qsizetype start = i;
            // The line break is left for the next turn, which copies it; without it the rest of
            // the statement would join the comment.
            while (i < n && Sql[i] != QLatin1Char('\n')) {
                ++i;
            }
            out.Text += QStringView(Sql).mid(start, i - start);
        } else if (c == QLatin1Char('/') && i + 1 < n && Sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = Sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) {
                return std::nullopt;
            }
            out.Text += QStringView(Sql).mid(i, end + 2 - i);
            i = end + 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && Sql[i + 1] == QLatin1Char(':')) {
            // Both colons are passed at once; with only one passed, the second colon of "x::text"
            // would open a parameter named "text".
            out.Text += QLatin1String("::"); // a PostgreSQL cast, never a parameter
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && Sql[i + 1] == QLatin1Char('"')) {
            QString name;
            const qsizetype end = readQuoted(i + 1, name);
            // A quoted parameter must still be a plain name, so :"limit" is taken, while :"" and
            // :"a b" refuse the statement.
            if (end < 0 || !IsPlainIdentifier(name)) {
                return std::nullopt;
            }
            out.Parameters << name;
            out.Text += QLatin1Char('?');
            i = end;
        } else if (c == QLatin1Char(':') && i + 1 < n && IsIdentStart(Sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && IsIdentChar(Sql[j])) {
                ++j;
            }
            // A name used twice is listed twice, since each "?" needs a value of its own: "a = :p
            // OR b = :p" becomes "a = ? OR b = ?" with the parameters p, p.
            out.Parameters << Sql.mid(i + 1, j - i - 1);
            out.Text += QLatin1Char('?');
            i = j;
        } else if (c == QLatin1Char('?')) {
            return std::nullopt; // positional markers of the caller would mix with ours
        } else {
            // A colon that starts no parameter ends up here too, such as the one in "a[1:2]".
            out.Text += c;
            ++i;
        }
    }
    return out;
}

// Doubles from 1 until the rows fit: 5 rows take 8 slots, 8 rows take 8, and 0 rows still take 1.
std::size_t RowSlotsFor(std::size_t Rows) {
    std::size_t slots = 1;
    while (slots < Rows) {
        slots *= 2;
    }
    return slots;
}

QString PostgresArrayText(const QVariantList& Values) {
    QString text(QLatin1Char('{'));
    for (const QVariant& value : Values) {
        // The opening brace alone has size 1, so anything longer means that an element is already
        // written and a comma is due. An empty list gives "{}".
        if (text.size() > 1) {
            text += QLatin1Char(',');
        }
        // A null text is NULL, as a bound parameter of its own would be.
        if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull())) {
            text += QLatin1String("NULL");
            continue;
        }
        // Numbers are quoted as well, and an empty text becomes a pair of quotes, which keeps it
        // apart from NULL.
        text += QLatin1Char('"');
        const QString element = value.toString();
        for (const QChar c : element) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                text += QLatin1Char('\\');
            }
            text += c;
        }
        text += QLatin1Char('"');
    }
    text += QLatin1Char('}');
    return text;
}

} // namespace kro
