/*
 * Registers the alert windows by calling the manager's registration, then the log view's.
 */
#include "console/alerts/U_AlertWindows.h"

#include "console/alerts/UF_AlertLogView.h"
#include "console/alerts/U_AlertManager.h"

namespace kro::console {

void RegisterAlertWindows() {
    RegisterAlertManager();
    RegisterAlertLogView();
}

} // namespace kro::console
