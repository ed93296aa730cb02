#pragma once
// The latest-value Device-row fields that one drain's agent messages set (local address, versions), and the
// log rows they add (new alerts, finished traffic hours). Each message's row is kept in arrival order: the batch stores
// each device's last value in one multi-row statement, and when the database refuses that statement, the rows run again
// one by one, so only a refused message's row is lost.

#include "server/U_GatheredRows.h"
#include "server/U_MessageRows.h"

#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kro {

// A device's hardware and software versions and serial number as stored in its Device row.
struct TDeviceVersionRow {
    QString HW;
    QString SW;
    QString Serial;
};

// The rows of one field group, one per message.
template <class TValue> class TLatestRows : public TMessageRows<TValue> {
public:
    using TRow = typename TMessageRows<TValue>::TRow;

    // Each device's last value, by device identifier.
    std::vector<TRow> Last() const {
        std::map<std::int64_t, const TValue*> last;
        for (const TRow& row : this->Rows()) {
            last[row.first] = &row.second;
        }
        std::vector<TRow> rows;
        rows.reserve(last.size());
        for (const auto& [id, value] : last) {
            rows.emplace_back(id, *value);
        }
        return rows;
    }
};

struct TDeviceRowSet {
    TLatestRows<QString> LocalIP;
    TLatestRows<TDeviceVersionRow> Versions;
    TGatheredRowGroup Logs; // not latest values: new alerts and traffic hours, every one a row of its own

    bool Empty() const { return LocalIP.Empty() && Versions.Empty() && Logs.Empty(); }
    int Size() const { return LocalIP.Size() + Versions.Size() + Logs.Size(); }
};

} // namespace kro
