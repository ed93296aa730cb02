#pragma once
// Closing a page must not wait for a silent device: the page's observer may still be inside a request that ends
// only at its time-out. The keeper takes such an observer from the page and destroys it on the GUI thread once its
// worker is through with the job under way (at the latest with the application).

#include "console/data/U_NetDeviceObserver.h"

#include <memory>

namespace kro::console {

void RetireObserver(std::unique_ptr<TNetDeviceObserver> Observer);
// The retired observers whose request is still under way on their worker, told without an event loop (at the
// process's end).
int RetiredObserverCount();

} // namespace kro::console
