#pragma once
// The log rows a drain's batch writes together. While the batch handles a message on a thread, the rows the
// message adds (new alerts, finished traffic hours) are gathered instead of written; the batch writes the rows of
// all its messages in a few multi-row statements at its end. When the database refuses those, each message's rows
// are written again on their own, so only a refused message's rows are lost.

#include "server/U_AlertRows.h"
#include "server/U_MessageRows.h"
#include "server/U_TrafficHourRows.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kro {

class TKroDatabase;

struct TGatheredRows {
    std::vector<TAlertRow> Alerts;
    std::vector<TTrafficHourRow> TrafficHours;

    bool Empty() const { return Alerts.empty() && TrafficHours.empty(); }
};

// Writes the rows: the alerts, then the traffic hours. False, with Error set, when a statement failed.
bool WriteGatheredRows(TKroDatabase& Database, const TGatheredRows& Rows, QString* Error);

// Gathers the rows this thread adds into Into for as long as it lives. Scopes nest: the inner one gathers, and
// the outer one gathers again once it ends. Into may be null: the rows are written at once.
class TRowGathering {
public:
    explicit TRowGathering(TGatheredRows* Into);
    ~TRowGathering();
    TRowGathering(const TRowGathering&) = delete;
    TRowGathering& operator=(const TRowGathering&) = delete;

    // Where this thread's rows go; null when they are written at once.
    static TGatheredRows* OnThisThread();

private:
    TGatheredRows* FOuter;
};

// The rows a drain's messages gathered, one entry per message. Which devices hold unwritten alerts is kept beside
// them: the drain asks it for every message of a batch.
class TGatheredRowGroup : private TMessageRows<TGatheredRows> {
    using TBase = TMessageRows<TGatheredRows>;

public:
    using TBase::Empty;
    using TBase::Rows;
    using TBase::Size;
    using TRow = TBase::TRow;

    void Add(std::int64_t DeviceID, TGatheredRows Rows);
    void DropFirst(int Count);
    void Clear();
    // Every message's rows, in order.
    TGatheredRows All() const;
    // Whether a message of the device opened alerts that are not written yet.
    bool HoldsAlertsOf(std::int64_t DeviceID) const { return FAlertEntries.count(DeviceID) != 0; }

private:
    std::unordered_map<std::int64_t, int> FAlertEntries; // entries with alerts, by device
};

} // namespace kro
