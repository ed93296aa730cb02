#include "server/U_AlertRows.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <QStringList>

#include <algorithm>

namespace kro {

namespace {

// At most this many rows a statement, and always a power of two: every statement comes from a handful of texts
// that each connection keeps prepared. SQLite looks a parameter up along all of a statement's parameters, so a
// text of thousands takes long to prepare; on PostgreSQL each statement is a round trip.
constexpr std::size_t kRowsPerInsert = 32;
constexpr std::size_t kRowsPerInsertOverNetwork = 128;

QString InsertText(std::size_t Rows) {
    QStringList values;
    for (std::size_t r = 0; r < Rows; ++r) {
        values << QStringLiteral("(:pT%1, :pD%1, :pS%1, :pI%1, :pY%1, :pC%1, :pC2_%1, :pC3_%1, 0, :pU%1, :pM%1, 0, 0)")
                      .arg(r);
    }
    return QStringLiteral("INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, LogCode, "
                          "LogCode2, LogCode3, State, UPDATETIME, Msg, LogNo, Change_LogNo) VALUES ") +
           values.join(QStringLiteral(", "));
}

} // namespace

bool InsertAlertRows(TKroDatabase& Database, const std::vector<TAlertRow>& Rows, QString* Error) {
    std::size_t count = Database.Engine() == TDbEngine::Postgres ? kRowsPerInsertOverNetwork : kRowsPerInsert;
    for (std::size_t from = 0; from < Rows.size(); from += count) {
        while (count > Rows.size() - from) {
            count /= 2;
        }
        TKroQuery q = TKroQuery::Cached(Database, QStringLiteral("open alerts"));
        bool ok = q.Prepare(InsertText(count));
        int at = 0;
        for (std::size_t r = from; ok && r < from + count; ++r) {
            const TAlertRow& a = Rows[r];
            for (const QVariant& value :
                 {QVariant(a.Ticket), QVariant(a.LogDate), QVariant(a.LogTime), QVariant(a.DeviceID),
                  QVariant(a.LogType), QVariant(a.LogCode), QVariant(a.LogCode2), QVariant(a.LogCode3),
                  QVariant(a.UpdateTime), QVariant(a.Msg)}) {
                ok = q.BindAt(at++, value);
            }
        }
        if (!ok || !q.Exec()) {
            if (Error != nullptr) {
                *Error = q.LastError();
            }
            return false;
        }
    }
    return true;
}

} // namespace kro
