#include "console/map/U_MapWindows.h"

#include "console/map/UF_Map.h"
#include "console/services/U_ConsoleServices.h"

namespace kro::console {

void RegisterMapWindows() {
    ConsoleServices().Factories.MapViewer = [](QWidget* Screen, QWidget* Sheet) -> std::unique_ptr<IMapViewer> {
        return TFM_Map::CreateInSheet(Screen, Sheet, true);
    };
}

} // namespace kro::console
