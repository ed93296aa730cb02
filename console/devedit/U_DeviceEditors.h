#pragma once
// The device editors as the console's operations: registers them in the console's registry, where the main
// screen and the profile list call them.

namespace kro::console {

// Registers the editors' group of the registry's operations; called once at the console's start.
void RegisterDeviceEditors();

} // namespace kro::console
