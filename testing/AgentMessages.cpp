/*
 * Builds agent messages as raw bytes for tests. Each builder gets a message of the right kind and
 * size from BuildAgentMessage and then overwrites single fields at fixed offsets, counted from the
 * kind byte at 0. Numbers wider than a byte go through Put, texts through WriteCp949Field. The
 * builders share no state, so they can be called in any order.
 */
#include "testing/AgentMessages.h"

#include "common/CU_Cp949.h"
#include "common/DeviceRecords.h"
#include "common/U_AgentPacket.h"

#include <QTime>
#include <QtEndian>

#include <algorithm>

namespace kro::test {

namespace {

// Where the fields lie in the messages.
constexpr int kHWFans = 1;
constexpr int kHWAux1 = 11;
constexpr int kHWAux2 = 12;
constexpr int kHWTempCurrent = 13;
constexpr int kHWTempLow = 14;
constexpr int kHWTempHigh = 15;
constexpr int kHWPorts = 16;
// With 4-byte port entries from byte 16, 30 ports end at byte 135 and 64 ports at byte 271. Both
// PoE tables therefore start one byte after the byte that follows the port table.
constexpr int kHWPoE24 = 137;
constexpr int kHWPoE48 = 273;
constexpr int kPoEStateByte = 3;
constexpr int kPoEPowerByte = 5;
constexpr int kModuleText = 20;
constexpr int kModuleSlot1 = 1;
// Slot 1 takes its type byte and 20 text bytes, 1 to 21, so slot 2 begins at 22.
constexpr int kModuleSlot2 = 22;
constexpr int kTrafficMinute = 5;
// The tail follows the port entries of four 8-byte counters: 5 + 30 * 32 = 965, and 5 + 64 * 32 =
// 2053.
constexpr int kTrafficTail24 = 965;
constexpr int kTrafficTail48 = 2053;
constexpr int kVersionSerial = 1;
constexpr int kVersionSerialSize = 60;
constexpr int kVersionFlag = 62;
constexpr int kVersionSoftware = 65;
constexpr int kVersionHardware = 129;
constexpr int kVersionTextSize = 64;

// T sets how many bytes are written, so callers name it explicitly. The byte order is
// little-endian on any host, and Offset need not be aligned. Offset plus the size of T must stay
// within the message.
template <typename T> void Put(QByteArray& Message, int Offset, T Value) {
    qToLittleEndian<T>(Value, Message.data() + Offset);
}

} // namespace

QByteArray HardwareStatusMessage(const AgentHardwareStatus& Status) {
    QByteArray m = BuildAgentMessage(Status.Ports48 ? 62 : 8);
    const int entries = Status.Ports48 ? kMaxPorts : kPorts24;
    const int poe = Status.Ports48 ? kHWPoE48 : kHWPoE24;
    // Ten fans fill bytes 1 to 10, right up to the first auxiliary state at 11.
    std::copy(Status.Fans.begin(), Status.Fans.end(), m.begin() + kHWFans);
    m[kHWAux1] = static_cast<char>(Status.Aux1);
    m[kHWAux2] = static_cast<char>(Status.Aux2);
    // Negative temperatures keep their two's complement byte: -5 is sent as 0xFB.
    m[kHWTempCurrent] = static_cast<char>(Status.TempCurrent);
    m[kHWTempLow] = static_cast<char>(Status.TempLow);
    m[kHWTempHigh] = static_cast<char>(Status.TempHigh);
    // The smaller of layout and list bounds the loop: a longer list would run into the PoE table,
    // and a shorter one leaves the remaining entries as built.
    const int ports = std::min<int>(entries, static_cast<int>(Status.Ports.size()));
    for (int n = 0; n < ports; ++n) {
        Put<std::uint32_t>(m, kHWPorts + n * static_cast<int>(sizeof(TPortStateEntry)), Status.Ports[n]);
    }
    const int poePorts = std::min<int>(entries, static_cast<int>(Status.PoE.size()));
    for (int n = 0; n < poePorts; ++n) {
        // For port 2 of the 24-port layout the entry starts at 137 + 9 = 146, so its state lies at
        // 149 and its power at 151 to 154.
        const int at = poe + n * static_cast<int>(sizeof(TPoEStateEntry));
        m[at + kPoEStateByte] = static_cast<char>(Status.PoE[n].State);
        Put<std::uint32_t>(m, at + kPoEPowerByte, Status.PoE[n].Power);
    }
    return m;
}

QByteArray PortLinkMessage(std::uint64_t Mask, bool Ports48) {
    QByteArray m = BuildAgentMessage(Ports48 ? 53 : 3);
    // Both kinds carry the full 8 bytes. A mask of 5, ports 1 and 3, puts 0x05 into byte 1.
    Put<std::uint64_t>(m, 1, Mask);
    return m;
}

QByteArray ModuleSlotsMessage(const AgentModuleSlots& Slots) {
    QByteArray m = BuildAgentMessage(16);
    m[kModuleSlot1] = static_cast<char>(Slots.Slot1Type);
    WriteCp949Field(m.data() + kModuleSlot1 + 1, kModuleText, Slots.Slot1Text);
    m[kModuleSlot2] = static_cast<char>(Slots.Slot2Type);
    WriteCp949Field(m.data() + kModuleSlot2 + 1, kModuleText, Slots.Slot2Text);
    return m;
}

QByteArray PowerStatusMessage(std::uint8_t Supply1, std::uint8_t Supply2) {
    QByteArray m = BuildAgentMessage(9);
    m[1] = static_cast<char>(Supply1);
    m[2] = static_cast<char>(Supply2);
    return m;
}

QByteArray AuxStatesMessage(const std::array<std::uint8_t, 24>& States) {
    QByteArray m = BuildAgentMessage(61);
    std::copy(States.begin(), States.end(), m.begin() + 1);
    return m;
}

QByteArray WirelessInfoMessage(std::uint8_t FirstByte) {
    QByteArray m = BuildAgentMessage(60);
    m[1] = static_cast<char>(FirstByte);
    return m;
}

QByteArray WirelessPowerMessage(std::uint8_t PowerFlag, std::uint8_t PoEClass) {
    QByteArray m = BuildAgentMessage(166);
    m[1] = static_cast<char>(PowerFlag);
    m[2] = static_cast<char>(PoEClass);
    return m;
}

QByteArray TrafficMessage(const AgentTrafficMinute& Minute) {
    QByteArray m = BuildAgentMessage(Minute.Ports48 ? 52 : 51);
    const int entries = Minute.Ports48 ? kMaxPorts : kPorts24;
    const int ports = std::min<int>(entries, static_cast<int>(Minute.Ports.size()));
    for (int n = 0; n < ports; ++n) {
        for (int c = 0; c < 4; ++c) {
            // Counter 2 of port 2 lands at 5 + 32 + 2 * 8 = 53.
            Put<std::int64_t>(m, kTrafficMinute + n * static_cast<int>(sizeof(TTrafficPortEntry)) + c * 8,
                              Minute.Ports[n][c]);
        }
    }
    const int tail = Minute.Ports48 ? kTrafficTail48 : kTrafficTail24;
    m[tail] = static_cast<char>(Minute.CPUUsage);
    // In the 24-port layout the load is at 965, the total at 966 and the used memory at 970.
    Put<std::uint32_t>(m, tail + 1, Minute.MemTotal);
    Put<std::uint32_t>(m, tail + 5, Minute.MemUsed);
    return m;
}

bool MinuteStaysInCurrentHour() {
    const QTime now = QTime::currentTime();
    // Compares seconds within the hour with 3510: 58:29 still holds and 58:30 does not. A true
    // answer leaves at least thirty seconds before minute 59 begins, time for the caller to send
    // its message.
    return now.minute() * 60 + now.second() < 58 * 60 + 30;
}

// The serial number fills bytes 1 to 60, the software version 65 to 128 and the hardware version
// 129 to 192.
QByteArray VersionMessage(const AgentVersions& Versions) {
    QByteArray m = BuildAgentMessage(64);
    WriteCp949Field(m.data() + kVersionSerial, kVersionSerialSize, Versions.Serial);
    m[kVersionFlag] = static_cast<char>(Versions.Flag);
    WriteCp949Field(m.data() + kVersionSoftware, kVersionTextSize, Versions.Software);
    WriteCp949Field(m.data() + kVersionHardware, kVersionTextSize, Versions.Hardware);
    return m;
}

} // namespace kro::test
