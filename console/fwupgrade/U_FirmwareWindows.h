#pragma once
// The firmware upgrade manager, registered as the firmware group of the console's operations.

namespace kro::console {

void RegisterFirmwareWindows();

} // namespace kro::console
