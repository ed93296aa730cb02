#pragma once
// The alert library's windows in the console's registry: the alert manager and the alert log view, each
// registered by its own unit. The program's start calls it.

namespace kro::console {

void RegisterAlertWindows();

} // namespace kro::console
