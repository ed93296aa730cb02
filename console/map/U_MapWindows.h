#pragma once
// The map library's windows in the console's registry: the map viewer of the main screen's map page and
// the map editor it opens. The
// program's start calls it.

namespace kro::console {

void RegisterMapWindows();

} // namespace kro::console
