/*
 * Puts two factories into the console's service registry, so that callers can open the traffic
 * window or get an SNMP summary through the registry alone, without including either form's
 * header.
 */
#include "console/views/U_ViewWindows.h"

#include "console/services/U_ConsoleServices.h"
#include "console/views/UF_PortTrafficInfo.h"
#include "console/views/UF_SNMPSummary3.h"

namespace kro::console {

void RegisterViewWindows() {
    ConsoleServices().Factories.TrafficWindow = [](const TTrafficWindowRequest& Request) {
        TFM_TrafficInfo::Execute(Request.Title, Request.Owner, Request.Port, Request.PortControl, Request.Device,
                                 Request.Slot);
    };
    // The image argument stays unnamed because the summary is built from the screen and panel
    // alone.
    ConsoleServices().Factories.SNMPSummary = [](QWidget* Screen, QWidget* Panel,
                                                 const QImage&) -> std::unique_ptr<ISNMPSummary> {
        return TFM_SNMPSummary::CreateInPanel(Screen, Panel);
    };
}

} // namespace kro::console
