/*
 * Keeps one number in a KRO_INI row, against which TLoginProofs checks the generation of its file.
 * Raise starts with Read, which leaves exactly one well-formed row behind, so the UPDATE that
 * follows has a text it can compare. Read in turn gets the rows from Rows and, when they are not
 * one valid mark, has Replace put a single new one in their place. A database failure comes back
 * as nothing rather than as a number, and TLoginProofs then neither uses its file nor takes a
 * proof that needed the raise.
 */
#include "server/U_LoginProofMark.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QDateTime>

#include <algorithm>

namespace kro {

namespace {

constexpr int kMarkDigits = 20; // UINT64_MAX has 20

} // namespace

// Pads with zeros on the left, so 42 becomes 00000000000000000042. Without the padding "9" would
// sort above "10" in the comparison Raise makes in SQL.
QString TLoginProofMark_DB::Text(std::uint64_t Mark) {
    return QStringLiteral("%1").arg(static_cast<qulonglong>(Mark), kMarkDigits, 10, QLatin1Char('0'));
}

void TLoginProofMark_DB::Error(const QString& Text) const {
    WriteExceptionLog(LogError, QStringLiteral("TLoginProofMark.Read"), Text);
}

// The outer optional is empty when the query failed, an inner one when that row's text is no mark;
// an empty vector means the query ran and found no row.
std::optional<std::vector<std::optional<std::uint64_t>>> TLoginProofMark_DB::Rows() {
    TKroQuery q = TKroQuery::Cached(FDatabase, QStringLiteral("read the login proofs' mark"));
    if (!q.Prepare(QStringLiteral("SELECT ItemValue FROM KRO_INI WHERE Section = :pSection AND ItemName = :pItem")) ||
        !q.Bind(QStringLiteral("pSection"), QString::fromLatin1(kSection)) ||
        !q.Bind(QStringLiteral("pItem"), QString::fromLatin1(kItem)) || !q.Exec()) {
        return std::nullopt;
    }
    std::vector<std::optional<std::uint64_t>> rows;
    while (q.Next()) {
        const QString text = q.Value(0).toString();
        // The digits are checked one by one because toULongLong would also accept spaces or a plus
        // sign. It still has to report overflow, as 20 digits can exceed UINT64_MAX.
        bool ok = text.size() == kMarkDigits;
        for (const QChar c : text) {
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }
        const std::uint64_t mark = ok ? text.toULongLong(&ok) : 0;
        rows.push_back(ok ? std::optional<std::uint64_t>(mark) : std::nullopt);
    }
    return rows;
}

bool TLoginProofMark_DB::Replace(std::uint64_t Mark) {
    TKroTransaction tx(FDatabase);
    if (!tx.Active()) {
        return false;
    }
    TKroQuery remove(FDatabase, QStringLiteral("replace the login proofs' mark"));
    TKroQuery insert(FDatabase, QStringLiteral("replace the login proofs' mark"));
    return remove.Prepare(QStringLiteral("DELETE FROM KRO_INI WHERE Section = :pSection AND ItemName = :pItem")) &&
           remove.Bind(QStringLiteral("pSection"), QString::fromLatin1(kSection)) &&
           remove.Bind(QStringLiteral("pItem"), QString::fromLatin1(kItem)) && remove.Exec() &&
           insert.Prepare(QStringLiteral("INSERT INTO KRO_INI (Section, ItemName, ItemValue) VALUES (:pSection, "
                                         ":pItem, :pValue)")) &&
           insert.Bind(QStringLiteral("pSection"), QString::fromLatin1(kSection)) &&
           insert.Bind(QStringLiteral("pItem"), QString::fromLatin1(kItem)) &&
           insert.Bind(QStringLiteral("pValue"), Text(Mark)) && insert.Exec() && tx.Commit();
}

std::optional<std::uint64_t> TLoginProofMark_DB::Read() {
    const auto rows = Rows();
    if (!rows) {
        return std::nullopt;
    }
    if (rows->size() == 1 && rows->front()) {
        return rows->front();
    }
    // No mark, or rows the server did not write: which files were written at which mark is not known, so the new
    // one goes above any a count of logins reaches, the time in microseconds.
    std::uint64_t next = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()) * 1000;
    for (const std::optional<std::uint64_t>& row : *rows) {
        // A row that is no mark counts as 0 here, so it cannot pull the new mark down.
        next = std::max(next, row.value_or(0) + 1);
    }
    if (!Replace(next)) {
        return std::nullopt;
    }
    // An empty table is the normal first start and is not logged.
    if (!rows->empty()) {
        Error(QStringLiteral("KRO_INI held %1 rows of the login proofs' mark, not one as the server writes it; they "
                             "are replaced by the mark %2, and the proofs' file written before counts as none")
                  .arg(rows->size())
                  .arg(next));
    }
    return next;
}

std::optional<std::uint64_t> TLoginProofMark_DB::Raise(std::uint64_t Above) {
    const std::optional<std::uint64_t> kept = Read();
    if (!kept) {
        return std::nullopt;
    }
    // With 5 kept and 7 as Above the new mark is 8.
    const std::uint64_t next = std::max(*kept, Above) + 1;
    // Only upwards: a raise that another one passed meanwhile leaves the higher mark.
    TKroQuery q = TKroQuery::Cached(FDatabase, QStringLiteral("raise the login proofs' mark"));
    if (!q.Prepare(QStringLiteral("UPDATE KRO_INI SET ItemValue = :pValue WHERE Section = :pSection AND ItemName = "
                                  ":pItem AND ItemValue < :pValue")) ||
        !q.Bind(QStringLiteral("pSection"), QString::fromLatin1(kSection)) ||
        !q.Bind(QStringLiteral("pItem"), QString::fromLatin1(kItem)) || !q.Bind(QStringLiteral("pValue"), Text(next)) ||
        !q.Exec()) {
        return std::nullopt;
    }
    // An UPDATE that matched no row succeeds as well, so only reading again shows what is kept. If
    // another raise has stored 9 where this one wanted 8, 9 is returned.
    const std::optional<std::uint64_t> raised = Read();
    if (!raised || *raised < next) {
        return std::nullopt;
    }
    return raised;
}

} // namespace kro
