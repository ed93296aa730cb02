#pragma once
// The device views' windows in the console's registry: the SNMP summary of the device status page and the port
// traffic window that the main form opens from a front panel's port menu or a chart of the all-port view. The
// program's start calls it.

namespace kro::console {

void RegisterViewWindows();

} // namespace kro::console
