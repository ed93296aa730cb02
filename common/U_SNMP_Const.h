#pragma once
// The names of the SNMP states of a device (the state that the device observer keeps), indexed by state code.

#include "common/U_KROCommProtocols.h"

#include <QString>

#include <array>

namespace kro {

inline constexpr std::array<const char*, kSNMPStateCount> SNMPStateNames = {
    "Init",
    "Normal",
    "SNMP No Response",
    "Blocked.",
    "SNMP Query Error",
    "Recover",
    "Dead",
    "Service Stop",
    "New",
    "Invalid SNMP Community",
    "Invalid SNMP User Profile",
    "Invalid SNMP Oid",
    "Upgrading",
    "Reboot(Upgrade)",
    "Unknown",
    "Not Assigned",
};

// The name of a state code; empty for a code outside the table.
QString SNMPStateName(int Code);

} // namespace kro
