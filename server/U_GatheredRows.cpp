/*
 * Redirects the rows a thread adds into the current scope's buffer and groups them by message.
 * Scopes form a stack through a thread-local pointer, so each must end on the thread that opened
 * it, innermost first. The group keeps its per-device alert counts in step with its entries.
 */
#include "server/U_GatheredRows.h"

namespace kro {

namespace {

thread_local TGatheredRows* tGathered = nullptr;

} // namespace

bool WriteGatheredRows(TKroDatabase& Database, const TGatheredRows& Rows, QString* Error) {
    // When the alerts fail, the traffic hours are not attempted.
    return InsertAlertRows(Database, Rows.Alerts, Error) && WriteTrafficHourRows(Database, Rows.TrafficHours, Error);
}

TRowGathering::TRowGathering(TGatheredRows* Into) : FOuter(tGathered) {
    tGathered = Into;
}

TRowGathering::~TRowGathering() {
    tGathered = FOuter;
}

TGatheredRows* TRowGathering::OnThisThread() {
    return tGathered;
}

TGatheredRows TGatheredRowGroup::All() const {
    TGatheredRows all;
    for (const auto& [device, rows] : Rows()) {
        all.Alerts.insert(all.Alerts.end(), rows.Alerts.begin(), rows.Alerts.end());
        all.TrafficHours.insert(all.TrafficHours.end(), rows.TrafficHours.begin(), rows.TrafficHours.end());
    }
    return all;
}

void TGatheredRowGroup::Add(std::int64_t DeviceID, TGatheredRows Rows) {
    if (!Rows.Alerts.empty()) {
        ++FAlertEntries[DeviceID];
    }
    TBase::Add(DeviceID, std::move(Rows));
}

void TGatheredRowGroup::DropFirst(int Count) {
    // The counts go down first because the entries are still needed here; Count must not exceed
    // their number.
    for (int i = 0; i < Count; ++i) {
        const auto& [device, rows] = Rows()[static_cast<std::size_t>(i)];
        if (!rows.Alerts.empty() && --FAlertEntries[device] == 0) {
            FAlertEntries.erase(device);
        }
    }
    TBase::DropFirst(Count);
}

void TGatheredRowGroup::Clear() {
    FAlertEntries.clear();
    TBase::Clear();
}

} // namespace kro
