/*
 * Sends a switch's report from a fake agent and checks at the other end what became of it.
 * SendReport splits the report into messages, ServerHoldsReport reads the server's packets back,
 * and LiveAgentDevice waits for the console's own object of the device. The check compares the
 * port values and the PoE states; uplinks, module slots and power are sent but not compared.
 */
#include "testing/console/AgentReport.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/U_SnmpSettings.h"
#include "console/start/U_KROStart.h"

#include "testing/FakeSwitchAgent.h"

#include <QtEndian>

#include <cstring>

namespace kro::test {

std::uint64_t UplinkBytes(std::uint32_t Ports) {
    std::uint64_t mask = 0;
    // The big-endian bytes fill the first four bytes of the mask in memory and the rest stay zero:
    // Ports 1 gives 00 00 00 01 00 00 00 00, whatever the host's byte order.
    const std::uint32_t wire = qToBigEndian(Ports);
    std::memcpy(&mask, &wire, sizeof wire);
    return mask;
}

bool SendReport(FakeSwitchAgent& Agent, const AgentReport& Report) {
    AgentHardwareStatus status;
    status.Fans = {1, 1, 1, 1};
    status.Ports = Report.Ports;
    status.PoE = Report.PoE;
    // Echo is called only when the messages were sent, and both must succeed.
    return Agent.SendMessages({HardwareStatusMessage(status), PortLinkMessage(UplinkBytes(Report.Uplinks)),
                               ModuleSlotsMessage({Report.Slot1, QStringLiteral("SFP x2"), Report.Slot2, QString()}),
                               PowerStatusMessage(Report.Power1, Report.Power2)}) &&
           Agent.Echo();
}

bool ServerHoldsReport(const ConsoleSession& Session, int DeviceID, const AgentReport& Report) {
    const std::optional<TMgmtPacket> ports = Session.ServerDeviceData(1124, DeviceID);
    const std::optional<TMgmtPacket> poe = Session.ServerDeviceData(1126, DeviceID);
    // A packet the server does not have yet counts as not held, so the check can be repeated until
    // the report arrives.
    if (!ports || !poe) {
        return false;
    }
    for (std::size_t i = 0; i < Report.Ports.size(); ++i) {
        // Port values are four bytes each from offset 44: index 3 is read at 56.
        if (ports->U32(44 + static_cast<int>(i) * 4) != Report.Ports[i]) {
            return false;
        }
    }
    for (std::size_t i = 0; i < Report.PoE.size(); ++i) {
        // PoE entries are nine bytes with the state in byte 3: index 2 is read at 44 + 18 + 3 =
        // 65.
        if (poe->U8(44 + static_cast<int>(i) * 9 + 3) != Report.PoE[i].State) {
            return false;
        }
    }
    return true;
}

console::TKRODevice* LiveAgentDevice(console::TKROStart& Start, const ConsoleSession& Session, const QString& Name) {
    const int id = Session.AgentDeviceID(Name);
    console::TKRODevice* d = nullptr;
    const bool running = ConsoleSession::WaitUntil([&] {
        // The device is looked up anew on each pass, as it may not be in the list at first; a
        // missing one gives null and the wait goes on.
        d = dynamic_cast<console::TKRODevice*>(Start.DataModule()->DeviceList()->GetObjectByID(id));
        return d != nullptr && d->LinkState() == console::kLinkStateConnected;
    });
    // After a timeout d may still point to a device that is not connected, so the wait's result
    // decides.
    return running ? d : nullptr;
}

} // namespace kro::test
