#include "server/U_GatheredRows.h"

#include <algorithm>

namespace kro {

namespace {

thread_local TGatheredRows* tGathered = nullptr;

} // namespace

bool WriteGatheredRows(TKroDatabase& Database, const TGatheredRows& Rows, QString* Error) {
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

bool TGatheredRowGroup::HoldsAlertsOf(std::int64_t DeviceID) const {
    return std::any_of(Rows().begin(), Rows().end(),
                       [DeviceID](const TRow& Row) { return Row.first == DeviceID && !Row.second.Alerts.empty(); });
}

} // namespace kro
