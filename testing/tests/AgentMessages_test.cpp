// The agent messages with given values, sent by a switch agent to the real KRO_Server, come back to a console as
// the server stored them: the port states, auxiliary states and uplink ports (request 1124), the PoE table (1126),
// the power supplies, the plug-in modules and the versions in the state record (1122), the minute of traffic
// (1128) and the wireless information and power (1857).
#include "testing/AgentMessages.h"

#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"

#include "common/CU_Utils.h"
#include "common/DeviceRecords.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kro::test {
namespace {

constexpr int kWaitMs = 60000;

// A console logged in to the server, asking for one device's records.
class RecordReader {
public:
    bool Open(const ServerProcess& Server) {
        return FConsole.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server.MgmtPort()), 10000) &&
               FConsole.SessionConnect(30000) &&
               FConsole.Login(1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 30000).has_value();
    }
    // The state records of the server's first Count slots.
    std::vector<TDeviceStateRec> States(int Count) {
        std::vector<TDeviceStateRec> records;
        const std::optional<TMgmtPacket> reply =
            FConsole.Request(TMgmtPacket::Short(cmdRequestDeviceStateData_Block, kFirstDeviceID, 0, Count), 10000);
        if (!reply || reply->Code() != 1132) {
            return records;
        }
        const std::optional<QByteArray> block = reply->Inflate();
        for (qsizetype at = 0; block && at + kDeviceStateSize <= static_cast<std::size_t>(block->size());
             at += kDeviceStateSize) {
            TDeviceStateRec record{};
            std::memcpy(&record, block->constData() + at, sizeof(record));
            records.push_back(record);
        }
        return records;
    }
    std::optional<TMgmtPacket> DeviceData(std::int32_t Code, std::int32_t ID) {
        return FConsole.Request(TMgmtPacket::Short(Code, ID, 0, 0, 8), 10000, Code + 10);
    }
    std::optional<QByteArray> HourTraffic(std::int32_t ID) {
        const std::optional<TMgmtPacket> reply =
            FConsole.Request(TMgmtPacket::Short(cmdRequestHourTraffic, ID, 0), 10000, 1138);
        return reply ? reply->Inflate() : std::nullopt;
    }

private:
    TTestConsole FConsole;
};

// Asks until Done holds or the time is up: the server stores what an agent sends on its own threads.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!Done()) {
        if (timer.elapsed() > TimeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(AgentMessages, TheServerStoresTheValuesTheAgentSends) {
    ServerProcess server;
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator({1, QStringLiteral("oper"), QStringLiteral("Pa55 word"), 1, {}}))
        << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    // A 28-port PoE model whose power supplies report their state.
    std::unique_ptr<FakeSwitchAgent> agent = server.ConnectAgent(1, QStringLiteral("poe-sw"), QStringLiteral("KQ125"));
    ASSERT_NE(agent, nullptr);

    AgentHardwareStatus status;
    status.Fans = {1, 1, 0, 1};
    status.Aux1 = 3;
    status.Aux2 = 4;
    status.TempCurrent = 41;
    status.TempLow = -5;
    status.TempHigh = 70;
    status.Ports = {AgentPortState(true, 3), AgentPortState(false, 0), AgentPortState(true, 2)};
    status.Ports.resize(28, AgentPortState(false, 0));
    status.Ports[27] = AgentPortState(true, 4);
    status.PoE = {{2, 15400}, {0, 0}, {2, 6500}};
    AgentModuleSlots modules{2, QStringLiteral("SFP+ x2"), 3, QStringLiteral("combo")};
    AgentTrafficMinute minute;
    minute.Ports = {{1000, 0, 2000, 0}, {0, 0, 0, 0}, {123456789012, 7, 987654321, 9}};
    minute.CPUUsage = 37;
    minute.MemTotal = 262144;
    minute.MemUsed = 65536;
    const std::uint64_t uplinks = (1ull << 0) | (1ull << 27);
    const AgentVersions versions{QStringLiteral("SN-0042"), 9, QStringLiteral("v1.6.8"), QStringLiteral("HW-B")};
    // The minute of traffic is read back from the current hour below.
    ASSERT_TRUE(WaitFor(MinuteStaysInCurrentHour, 100000));
    ASSERT_TRUE(agent->SendMessages({HardwareStatusMessage(status), PortLinkMessage(uplinks),
                                     ModuleSlotsMessage(modules), PowerStatusMessage(1, 2), TrafficMessage(minute),
                                     WirelessPowerMessage(1, 3), WirelessInfoMessage(2), VersionMessage(versions)}));

    RecordReader reader;
    ASSERT_TRUE(reader.Open(server)) << server.DailyLog().toStdString();

    // The state record: power supplies, module slots, temperature, CPU, memory and the first byte of the wireless
    // information, the last message sent (its fields are packed: they are compared as copies). The server writes
    // the version message's fields one after another, the software version last.
    const auto softwareSet = [](const TDeviceStateRec& r) {
        std::array<std::uint8_t, sizeof(r.SWVersion)> v{};
        std::memcpy(v.data(), r.SWVersion, v.size());
        return v != decltype(v){};
    };
    TDeviceStateRec state{};
    ASSERT_TRUE(WaitFor([&] {
        for (const TDeviceStateRec& r : reader.States(8)) {
            if (r.ModelID == FindModelExact(QStringLiteral("KQ125")) && r.Power2State == 2 && r.MemUsed != 0 &&
                r.WirelessInfo == 2 && r.VersionFlag == 9 && softwareSet(r)) {
                state = r;
                return true;
            }
        }
        return false;
    })) << server.DailyLog().toStdString();
    EXPECT_EQ(state.Power1State, 1);
    EXPECT_EQ(state.Power2State, 2);
    EXPECT_EQ(state.Reserved75[0], 2);  // module type of slot 1
    EXPECT_EQ(state.Reserved75[21], 3); // module type of slot 2
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(state.Reserved75) + 1), QByteArray("SFP+ x2"));
    EXPECT_EQ(std::int32_t{state.TempCurrent}, 41);
    EXPECT_EQ(std::uint64_t{state.PortLinkMask}, uplinks);
    EXPECT_EQ(std::int32_t{state.CPUUsage}, 37);
    EXPECT_EQ(std::uint32_t{state.MemTotal}, 262144u);
    EXPECT_EQ(std::uint32_t{state.MemUsed}, 65536u);
    TVersionRec software{};
    static_assert(sizeof(software) == sizeof(state.SWVersion));
    std::memcpy(&software, state.SWVersion, sizeof(software));
    EXPECT_EQ(VersionToStr(software, QStringLiteral("%d.%d.%d")), QStringLiteral("1.6.8"));
    const std::int32_t id = state.DeviceID;

    // The port-state table with the auxiliary states, and the PoE table.
    const std::optional<TMgmtPacket> ports = reader.DeviceData(1124, id);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->U64(36), uplinks);
    EXPECT_EQ(ports->U32(44 + 0 * 4), AgentPortState(true, 3));
    EXPECT_EQ(ports->U32(44 + 1 * 4), AgentPortState(false, 0));
    EXPECT_EQ(ports->U32(44 + 2 * 4), AgentPortState(true, 2));
    EXPECT_EQ(ports->U32(44 + 27 * 4), AgentPortState(true, 4));
    EXPECT_EQ(ports->U8(164), 3); // auxiliary states 1 and 2
    EXPECT_EQ(ports->U8(165), 4);
    const std::optional<TMgmtPacket> poe = reader.DeviceData(1126, id);
    ASSERT_TRUE(poe);
    EXPECT_EQ(poe->U8(44 + 0 * 9 + 3), 2);
    EXPECT_EQ(poe->U32(44 + 0 * 9 + 5), 15400u);
    EXPECT_EQ(poe->U8(44 + 1 * 9 + 3), 0);
    EXPECT_EQ(poe->U8(44 + 2 * 9 + 3), 2);
    EXPECT_EQ(poe->U32(44 + 2 * 9 + 5), 6500u);

    // The wireless information and power (1857): the information's record from byte 36, the power's from 278.
    const std::optional<TMgmtPacket> wireless = reader.DeviceData(cmdRequestWirelessInfo, id);
    ASSERT_TRUE(wireless);
    EXPECT_EQ(wireless->U8(36), 2);
    EXPECT_EQ(wireless->U8(278), 1);
    EXPECT_EQ(wireless->U8(279), 3);

    // The minute of traffic, in the row of the minute the server stored it in (the 24-port layout).
    auto slice = std::make_unique<TTrafficSlice>();
    ASSERT_TRUE(WaitFor([&] {
        const std::optional<QByteArray> hour = reader.HourTraffic(id);
        if (!hour || hour->size() < static_cast<qsizetype>(kTrafficSlice24Used) ||
            hour->size() > static_cast<qsizetype>(kTrafficSliceSize)) {
            return false;
        }
        std::memcpy(slice->Bytes, hour->constData(), static_cast<std::size_t>(hour->size()));
        return slice->Control24()->Minute >= 0;
    })) << server.DailyLog().toStdString();
    const std::int64_t stored = slice->Control24()->Minute;
    for (int port = 0; port < 3; ++port) {
        const TTrafficPortEntry* entry = slice->Entry24(static_cast<int>(stored), port);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(std::int64_t{entry->Counters[c]}, minute.Ports[port][c])
                << "port " << port + 1 << " counter " << c;
        }
    }
}

} // namespace
} // namespace kro::test
