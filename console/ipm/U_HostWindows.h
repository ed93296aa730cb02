#pragma once
// The host windows the console's registry opens: the IP user list and the registered-host list.

namespace kro::console {

// Fills the registry's entries of the IP user list and the registered-host list.
void RegisterHostWindows();

} // namespace kro::console
