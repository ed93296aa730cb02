/*
 * Stores two callbacks that open the map viewer and the map editor when called; registering opens
 * no window, and a repeated call just replaces both.
 */
#include "console/map/U_MapWindows.h"

#include "console/map/UF_Map.h"
#include "console/map/UF_MapEditor.h"
#include "console/services/U_ConsoleServices.h"

namespace kro::console {

void RegisterMapWindows() {
    ConsoleServices().Factories.MapViewer = [](QWidget* Screen, QWidget* Sheet) -> std::unique_ptr<IMapViewer> {
        return TFM_Map::CreateInSheet(Screen, Sheet, true);
    };
    MapEditor() = [](QWidget* Owner, TMapScene& Scene, qint64 MapID) { EditMap(Owner, Scene, MapID); };
}

} // namespace kro::console
