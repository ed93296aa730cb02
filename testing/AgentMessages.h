#pragma once
// Agent messages that carry given values, as a managed switch sends them: the hardware status with its port-state
// and PoE tables, the uplink ports, the plug-in modules of the back-plane slots, the power supplies, a minute of
// traffic counters, the device's versions, and a wireless switch's wireless information and power. Each builder
// gives one whole message (kind byte first, the size of its kind); the bytes a field does not name stay 0.
// FakeSwitchAgent sends them (SendFrameOf, SendMessages).

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace kro::test {

// One port of the port-state table: the link in the low byte (1 = up), the speed code in the bits above it.
constexpr std::uint32_t AgentPortState(bool LinkUp, std::uint32_t SpeedCode) {
    return (SpeedCode << 8) | (LinkUp ? 1u : 0u);
}

// One port of the PoE table (9 bytes): the PoE state at byte 3 (2 = delivering) and the drawn power at byte 5.
struct AgentPoEPort {
    std::uint8_t State = 0;
    std::uint32_t Power = 0;
};

// The hardware status, kind 8 (the 24-port layout: 30 port and PoE entries) or kind 62 (the 48-port layout: 64
// entries). Ports and PoE hold ports 1, 2, ... in order; longer lists are cut to the layout.
struct AgentHardwareStatus {
    bool Ports48 = false;
    std::array<std::uint8_t, 10> Fans{}; // fans 1 to 10
    std::uint8_t Aux1 = 0;               // auxiliary states 1 and 2 (kind 8 only)
    std::uint8_t Aux2 = 0;
    std::int8_t TempCurrent = 0;
    std::int8_t TempLow = 0;
    std::int8_t TempHigh = 0; // 0: the server puts its own limits in
    std::vector<std::uint32_t> Ports;
    std::vector<AgentPoEPort> PoE;
};
QByteArray HardwareStatusMessage(const AgentHardwareStatus& Status);

// The uplink ports, one bit per port (bit 0 = port 1): kind 3, or kind 53 for the 48-port layout.
QByteArray PortLinkMessage(std::uint64_t Mask, bool Ports48 = false);

// The plug-in modules of the two back-plane slots (kind 16): the module type of each slot (0 none, 1 two SFP,
// 2 two SFP+, 3 two SFP with two copper combo ports) and a text of up to 20 bytes (code page 949) after it.
struct AgentModuleSlots {
    std::uint8_t Slot1Type = 0;
    QString Slot1Text;
    std::uint8_t Slot2Type = 0;
    QString Slot2Text;
};
QByteArray ModuleSlotsMessage(const AgentModuleSlots& Slots);

// The states of the two power supplies (kind 9): 0 not fitted, 1 good, 2 fault.
QByteArray PowerStatusMessage(std::uint8_t Supply1, std::uint8_t Supply2);

// The 24 auxiliary states (kind 61).
QByteArray AuxStatesMessage(const std::array<std::uint8_t, 24>& States);

// The wireless information (kind 60): the first byte of its 240-byte record (a wireless switch's mesh state: 0
// none, 1 root, 2 repeater), the rest left 0.
QByteArray WirelessInfoMessage(std::uint8_t FirstByte);

// The power of a wireless switch (kind 166): its power flag (1: DC power present) and its PoE class (0 to 4), the
// first two of the record's 20 bytes.
QByteArray WirelessPowerMessage(std::uint8_t PowerFlag, std::uint8_t PoEClass);

// One port's four 64-bit traffic counters; the inbound difference at 0 and the outbound difference at 2.
using AgentTrafficCounters = std::array<std::int64_t, 4>;

// One minute of traffic, kind 51 (the 24-port layout: 30 port entries) or kind 52 (the 48-port layout: 64
// entries), with the CPU load and the memory figures after it. Ports holds ports 1, 2, ... in order.
struct AgentTrafficMinute {
    bool Ports48 = false;
    std::vector<AgentTrafficCounters> Ports;
    std::uint8_t CPUUsage = 0; // percent
    std::uint32_t MemTotal = 0;
    std::uint32_t MemUsed = 0;
};
QByteArray TrafficMessage(const AgentTrafficMinute& Minute);
// The server stores a device's minute 59 as the hour's row and empties its current hour: a test that reads a minute
// back from the current hour waits until this holds (the clock is not in the last ninety seconds of an hour) before
// it sends the minute.
bool MinuteStaysInCurrentHour();

// The device's versions (kind 64): the serial number, the version flag, the software version as the switch writes
// it ("v1.6.8"; the server drops the "v") and the hardware version. Texts are cut to their fields.
struct AgentVersions {
    QString Serial;
    std::uint8_t Flag = 0;
    QString Software;
    QString Hardware;
};
QByteArray VersionMessage(const AgentVersions& Versions);

} // namespace kro::test
