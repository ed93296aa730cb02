/*
 * Fills the console's shared services with the factories for device views, starts the port monitor
 * with the data module's bus, and drops that monitor again on the way out.
 */
#include "console/visual/chassis/U_VisualWindows.h"

#include "console/data/UD_DM.h"
#include "console/services/U_ConsoleServices.h"
#include "console/visual/U_SnmpMonitor.h"
#include "console/visual/chassis/UVF_KQ_Backbone.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/faceplates/U_ModelLayout.h"

#include "console/core/U_AppOptions.h"

namespace kro::console {

void RegisterVisualWindows(TeDM& DataModule) {
    TPortMonitorHooks hooks;
    hooks.Bus = DataModule.Bus();
    RegisterPortMonitor(std::move(hooks));
    ConsoleServices().Factories.FrontPanel = MakeFaceplate;
    ConsoleServices().Factories.BackboneView = CreateBackboneView;
    // Before the main form loads the devices: SetModelCode merges the layout into each device's record.
    const TAppOptions* options = AppOptions();
    // Without application options the layout is installed with an empty path instead of
    // dereferencing null.
    InstallModelLayout(options != nullptr ? options->AppPath : QString());
}

void UnregisterVisualWindows() {
    // Only the monitor is released; the two factories and the model layout stay installed.
    ConsoleServices().PortMonitor.reset();
}

} // namespace kro::console
