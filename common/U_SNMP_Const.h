#pragma once
// The names of the SNMP states of a device (the state that the device observer keeps), indexed by state code.

#include "common/U_KROCommProtocols.h"

#include <QString>

#include <array>

namespace kro {

// Standard MIB-II and IF-MIB objects that the pollers read. Columns are given without their instance; an
// instance is the column, a dot and the interface index.
inline constexpr char kOidSysUpTime[] = "1.3.6.1.2.1.1.3.0";
inline constexpr char kOidIfDescr[] = "1.3.6.1.2.1.2.2.1.2";
inline constexpr char kOidIfSpeed[] = "1.3.6.1.2.1.2.2.1.5";
inline constexpr char kOidIfOperStatus[] = "1.3.6.1.2.1.2.2.1.8";
inline constexpr char kOidIfInOctets[] = "1.3.6.1.2.1.2.2.1.10";
inline constexpr char kOidIfOutOctets[] = "1.3.6.1.2.1.2.2.1.16";
inline constexpr char kOidIfHCInOctets[] = "1.3.6.1.2.1.31.1.1.1.6";
inline constexpr char kOidIfHCOutOctets[] = "1.3.6.1.2.1.31.1.1.1.10";
inline constexpr char kOidIfHighSpeed[] = "1.3.6.1.2.1.31.1.1.1.15";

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
