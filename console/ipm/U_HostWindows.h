#pragma once
// The host windows the console's registry opens: the IP user list, the registered-host list and the
// detected-host pages.

namespace kro::console {

// Fills the registry's entries of the IP user list, the registered-host list and the detected-host pages.
void RegisterHostWindows();

} // namespace kro::console
