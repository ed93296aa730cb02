/*
 * Registers the port monitor with the data module's bus as its only set hook, and takes it out of
 * the registry again.
 */
#include "console/visual/U_VisualWindows.h"

#include "console/data/UD_DM.h"
#include "console/services/U_ConsoleServices.h"
#include "console/visual/U_SnmpMonitor.h"

namespace kro::console {

void RegisterVisualWindows(TeDM& DataModule) {
    TPortMonitorHooks hooks;
    hooks.Bus = DataModule.Bus();
    RegisterPortMonitor(std::move(hooks));
}

void UnregisterVisualWindows() {
    ConsoleServices().PortMonitor.reset();
}

} // namespace kro::console
