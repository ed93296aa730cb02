#pragma once
// The latest-value Device-row fields that one drain's agent messages set (local address, versions), and the
// alerts they open. Each message's row is kept in arrival order: the batch stores each device's last value in one
// multi-row statement, and when the database refuses that statement, the rows run again one by one, so only a refused
// message's row is lost.

#include "server/U_AlertRows.h"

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
template <class TValue> class TLatestRows {
public:
    using TRow = std::pair<std::int64_t, TValue>;

    void Add(std::int64_t DeviceID, TValue Value) { FRows.emplace_back(DeviceID, std::move(Value)); }
    bool Empty() const { return FRows.empty(); }
    int Size() const { return static_cast<int>(FRows.size()); }
    const std::vector<TRow>& Rows() const { return FRows; }
    // Each device's last value, by device identifier.
    std::vector<TRow> Last() const {
        std::map<std::int64_t, const TValue*> last;
        for (const TRow& row : FRows) {
            last[row.first] = &row.second;
        }
        std::vector<TRow> rows;
        rows.reserve(last.size());
        for (const auto& [id, value] : last) {
            rows.emplace_back(id, *value);
        }
        return rows;
    }
    // Forgets the first Count rows (they were stored).
    void DropFirst(int Count) { FRows.erase(FRows.begin(), FRows.begin() + Count); }
    void Clear() { FRows.clear(); }

private:
    std::vector<TRow> FRows;
};

struct TDeviceRowSet {
    TLatestRows<QString> LocalIP;
    TLatestRows<TDeviceVersionRow> Versions;
    TAlertRowGroup Alerts; // not latest values: every new alert is a row of its own

    bool Empty() const { return LocalIP.Empty() && Versions.Empty() && Alerts.Empty(); }
    int Size() const { return LocalIP.Size() + Versions.Size() + Alerts.Size(); }
};

} // namespace kro
