#pragma once
// Pointing an SNMP agent at a console device: the device views' monitor, the front panels and the device
// configuration share this one routine, so they all reach a device with the same version, communities or
// SNMPv3 user and address.

#include "console/data/U_NetDeviceObserver.h"

#include <optional>

namespace kro::console {

class TKRODevice;

// The link state of a device that the console may talk to.
inline constexpr int kLinkStateConnected = 4;

// The observer target of Device: its SNMP version, its SNMPv3 user profile (version 3, both communities empty)
// or its read and write communities, and its address, with the agent port Port (0: the programs' default) and
// the time-out Timeout in seconds (0: the agent's). None unless the device's link state is 4, so that requests
// of a caller fail instead of reaching the device it was pointed at before.
std::optional<TObserverTarget> ApplySNMPSettings(const TKRODevice& Device, int Port = 0, int Timeout = 0);

} // namespace kro::console
