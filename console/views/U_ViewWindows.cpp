#include "console/views/U_ViewWindows.h"

#include "console/services/U_ConsoleServices.h"
#include "console/views/UF_PortTrafficInfo.h"

namespace kro::console {

void RegisterViewWindows() {
    ConsoleServices().Factories.TrafficWindow = [](const TTrafficWindowRequest& Request) {
        TFM_TrafficInfo::Execute(Request.Title, Request.Owner, Request.Port, Request.PortControl, Request.Device,
                                 Request.Slot);
    };
}

} // namespace kro::console
