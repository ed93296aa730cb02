#pragma once
// What a switch agent of a console session reports, sent as a switch sends it (the hardware status with the port
// states and PoE entries, the uplink ports, the module slots and the power supplies, then an echo so that the
// server has read them), the check that the server holds it (as another console reads it), and the session's
// device of an agent as the logged-in console holds it once the device runs.

#include "testing/AgentMessages.h"
#include "testing/ConsoleSession.h"

#include <cstdint>
#include <vector>

namespace kro::console {
class TKRODevice;
class TKROStart;
} // namespace kro::console

namespace kro::test {

struct AgentReport {
    std::vector<std::uint32_t> Ports; // ports 1, 2, ... (AgentPortState)
    std::vector<AgentPoEPort> PoE;    // ports 1, 2, ...
    std::uint32_t Uplinks = 0;        // port 1 the lowest bit
    std::uint8_t Slot1 = 0;           // module types
    std::uint8_t Slot2 = 0;
    std::uint8_t Power1 = 1; // supply states
    std::uint8_t Power2 = 1;
};

// The uplink mask as a switch of up to 32 ports sends it: the first four bytes a big-endian number, port 1 its
// lowest bit.
std::uint64_t UplinkBytes(std::uint32_t Ports);

// Sends the report's messages and waits for the server's echo.
bool SendReport(FakeSwitchAgent& Agent, const AgentReport& Report);

// The server holds the report's port states and PoE entries (request 1124 and 1126).
bool ServerHoldsReport(const ConsoleSession& Session, int DeviceID, const AgentReport& Report);

// The console's device of the session's agent Name once the console sees it running; null when it does not in
// the session's wait.
console::TKRODevice* LiveAgentDevice(console::TKROStart& Start, const ConsoleSession& Session, const QString& Name);

} // namespace kro::test
