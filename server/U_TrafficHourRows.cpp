/*
 * Turns a list of hour rows into grouped deletes and inserts. A sorted map first drops all but the
 * last row of each key and brings the rows of one table and hour next to each other. Each such
 * group goes through DeleteOld and, only if that succeeded, InsertNew. Both cut the group into
 * statements of at most 32 rows, and the first failure ends the whole call with the query's error
 * text. No transaction is opened here, so the caller's own has to cover the gap between delete and
 * insert.
 */
#include "server/U_TrafficHourRows.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/SqlDialect.h"

#include <QStringList>

#include <map>
#include <tuple>

namespace kro {

namespace {

// Rows a statement: a power of two, so that a handful of texts per table serve every group size.
constexpr std::size_t kRowsPerStatement = 32;

struct TKey {
    QString Table;
    int Hour;
    std::int32_t DeviceID;
    // Table and Hour compare before DeviceID, so the rows of one group are neighbours in the map;
    // the grouping loop in WriteTrafficHourRows depends on this.
    bool operator<(const TKey& Other) const {
        return std::tie(Table, Hour, DeviceID) < std::tie(Other.Table, Other.Hour, Other.DeviceID);
    }
};

bool Fail(const TKroQuery& Query, QString* Error) {
    if (Error != nullptr) {
        *Error = Query.LastError();
    }
    return false;
}

// Deletes the stored rows of the given devices at one hour of one table. A short last group repeats its last
// device, so that every statement has a power-of-two size.
bool DeleteOld(TKroDatabase& Database, const QString& Table, int Hour, const std::vector<std::int32_t>& Devices,
               QString* Error) {
    for (std::size_t from = 0; from < Devices.size(); from += kRowsPerStatement) {
        const std::size_t count = std::min(kRowsPerStatement, Devices.size() - from);
        const std::size_t slots = RowSlotsFor(count);
        QStringList ids;
        for (std::size_t i = 0; i < slots; ++i) {
            ids << QStringLiteral(":pID%1").arg(i);
        }
        TKroQuery q = TKroQuery::Cached(Database, QStringLiteral("replace traffic hours"));
        bool ok = q.Prepare(QStringLiteral("DELETE FROM [TableName] WHERE (HH=:pHH) AND ID IN (%1)")
                                .arg(ids.join(QStringLiteral(", "))),
                            Table) &&
                  q.BindAt(0, Hour);
        for (std::size_t i = 0; ok && i < slots; ++i) {
            // With 5 devices in 8 slots, slots 5 to 7 bind the device at index 4 again, which
            // changes nothing in an IN list. The hour holds position 0, so the ids start at 1.
            ok = q.BindAt(static_cast<int>(i) + 1, static_cast<qint64>(Devices[from + std::min(i, count - 1)]));
        }
        if (!ok || !q.Exec()) {
            return Fail(q, Error);
        }
    }
    return true;
}

// A short group cannot be padded as in DeleteOld, since a repeated row would be inserted twice.
// The statement shrinks instead: 45 rows go as 32, 8, 4 and 1.
bool InsertNew(TKroDatabase& Database, const QString& Table, const std::vector<const TTrafficHourRow*>& Rows,
               QString* Error) {
    std::size_t count = kRowsPerStatement;
    for (std::size_t from = 0; from < Rows.size(); from += count) {
        // At least one row is left here, so the halving stops at 1 at the latest.
        while (count > Rows.size() - from) {
            count /= 2;
        }
        QStringList values;
        for (std::size_t i = 0; i < count; ++i) {
            values << QStringLiteral("(:pID%1, :pHH%1, :pTraffic%1)").arg(i);
        }
        TKroQuery q = TKroQuery::Cached(Database, QStringLiteral("store traffic hours"));
        bool ok = q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES ") +
                                values.join(QStringLiteral(", ")),
                            Table);
        int at = 0;
        for (std::size_t i = from; ok && i < from + count; ++i) {
            ok = q.BindAt(at++, static_cast<qint64>(Rows[i]->DeviceID)) && q.BindAt(at++, Rows[i]->Hour) &&
                 q.BindAt(at++, Rows[i]->Traffic);
        }
        if (!ok || !q.Exec()) {
            return Fail(q, Error);
        }
    }
    return true;
}

} // namespace

bool WriteTrafficHourRows(TKroDatabase& Database, const std::vector<TTrafficHourRow>& Rows, QString* Error) {
    std::map<TKey, const TTrafficHourRow*> last;
    for (const TTrafficHourRow& row : Rows) {
        last[TKey{row.Table, row.Hour, row.DeviceID}] = &row;
    }
    // Per table and hour: the old rows go, then the new ones come.
    auto it = last.begin();
    while (it != last.end()) {
        // The reference into the key outlives the step of the iterator, because the map is not
        // changed any more.
        const QString& table = it->first.Table;
        const int hour = it->first.Hour;
        std::vector<std::int32_t> devices;
        std::vector<const TTrafficHourRow*> rows;
        for (; it != last.end() && it->first.Table == table && it->first.Hour == hour; ++it) {
            devices.push_back(it->first.DeviceID);
            rows.push_back(it->second);
        }
        if (!DeleteOld(Database, table, hour, devices, Error) || !InsertNew(Database, table, rows, Error)) {
            return false;
        }
    }
    return true;
}

} // namespace kro
