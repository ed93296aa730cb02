// The server's self-report: which pages the main form refreshes for a sequence of live-state blocks.

#include "console/core/U_ServerState.h"

#include "console/core/U_ConsoleBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtEndian>

namespace kro::console {
namespace {

struct TBlockValues {
    std::int32_t Connections = 0;
    std::int32_t Alerts = 0;
    std::int32_t TodayDetections = 0;
    bool SlotsFull = false;
};

QByteArray Block(const TBlockValues& V) {
    QByteArray block(kLiveStateSize, '\0');
    qToLittleEndian(V.Connections, block.data() + kLiveConnections);
    qToLittleEndian(V.Alerts, block.data() + kLiveAlertEvents);
    qToLittleEndian(V.TodayDetections, block.data() + kLiveTodayDetections);
    block[kLiveSlotsFull] = V.SlotsFull ? 1 : 0;
    return block;
}

// What the bus delivered for one block: 6025 count and the 6125 pairs in order.
struct TDelivered {
    int Accepted = 0;
    std::vector<std::pair<int, int>> Pages;
    bool operator==(const TDelivered&) const = default;
};

TDelivered Feed(TServerState& State, TConsoleBus& Bus, const QByteArray& Block) {
    QSignalSpy accepted(&Bus, &TConsoleBus::LiveStateAccepted);
    QSignalSpy pages(&Bus, &TConsoleBus::RefreshPage);
    State.Update(Block);
    QCoreApplication::processEvents();
    TDelivered d;
    d.Accepted = static_cast<int>(accepted.count());
    for (const QList<QVariant>& args : pages) {
        d.Pages.emplace_back(args.at(0).toInt(), args.at(1).toInt());
    }
    return d;
}

// Each block against the one before: devices when the connection count moved, detections always (1 when
// today's count moved), alerts when the alert count moved. A full set of device slots is only shown.
TEST(ServerStateTest, BlockSequencesGiveTheirMessages) {
    TConsoleBus bus;
    bus.SetMainFormOpen(true);
    TServerState state(&bus);
    struct Step {
        TBlockValues Values;
        TDelivered Expected;
    };
    const std::vector<Step> steps = {
        {{}, {1, {{2, 0}}}},
        {{.Connections = 3}, {1, {{1, 1}, {2, 0}}}},
        {{.Connections = 3, .Alerts = 5}, {1, {{2, 0}, {3, 3}}}},
        {{.Connections = 3, .Alerts = 5, .TodayDetections = 2}, {1, {{2, 1}}}},
        {{.Connections = 4, .Alerts = 6, .TodayDetections = 2, .SlotsFull = true}, {1, {{1, 1}, {2, 0}, {3, 3}}}},
        {{.Connections = 4, .Alerts = 6, .TodayDetections = 2, .SlotsFull = true}, {1, {{2, 0}}}},
        {{.Connections = 4, .Alerts = 6, .TodayDetections = 2}, {1, {{2, 0}}}},
    };
    for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE(n);
        const QByteArray block = Block(steps[n].Values);
        EXPECT_EQ(Feed(state, bus, block), steps[n].Expected);
        EXPECT_EQ(state.Previous(), block);
        EXPECT_EQ(state.SlotsFull(), steps[n].Values.SlotsFull);
    }
}

// Without the main form nothing is posted and the block is compared again once the form is there.
TEST(ServerStateTest, NoMainFormKeepsThePreviousBlock) {
    TConsoleBus bus;
    TServerState state(&bus);
    const QByteArray block = Block({.Connections = 7, .Alerts = 1});
    EXPECT_EQ(Feed(state, bus, block), TDelivered{});
    EXPECT_EQ(state.Current(), block);
    EXPECT_EQ(state.Previous(), QByteArray(kLiveStateSize, '\0'));
    bus.SetMainFormOpen(true);
    EXPECT_EQ(Feed(state, bus, block), (TDelivered{1, {{1, 1}, {2, 0}, {3, 3}}}));
}

TEST(ServerStateTest, BlockOfAnotherSizeIsIgnored) {
    TConsoleBus bus;
    bus.SetMainFormOpen(true);
    TServerState state(&bus);
    EXPECT_EQ(Feed(state, bus, QByteArray(100, '\1')), TDelivered{});
    EXPECT_EQ(state.Current(), QByteArray(kLiveStateSize, '\0'));
}

TEST(ServerStateTest, NewerLoginIsPostedWithItsAddress) {
    TConsoleBus bus;
    TServerState state(&bus);
    QSignalSpy newer(&bus, &TConsoleBus::NewerLogin);
    state.SetNewerLogin(0x0A01A8C0u, 0); // 192.168.1.10
    QCoreApplication::processEvents();
    EXPECT_EQ(newer.count(), 0); // no main form yet
    bus.SetMainFormOpen(true);
    state.SetNewerLogin(0, 0);
    state.SetNewerLogin(0x0A01A8C0u, 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(newer.count(), 1);
    EXPECT_EQ(state.NewerLoginText(), QStringLiteral("192.168.1.10"));
}

// The PC clock is never set: the difference to the server's UTC is kept for the main form.
TEST(ServerStateTest, ConnectReplyKeepsTheClockSkew) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());
    TServerState state(nullptr, [now] { return now; });
    TConnectReply reply;
    reply.ConnectInfo = QByteArray(kConnectInfoSize, '\5');
    const QDateTime origin(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
    reply.ServerUtc = static_cast<double>(origin.msecsTo(now.addSecs(90))) / 86400000.0;
    reply.ServerTime = 46082.5;
    state.SetConnectInfo(reply);
    EXPECT_EQ(state.ClockSkewSeconds(), 90);
    EXPECT_EQ(state.ConnectInfo(), reply.ConnectInfo);
    EXPECT_EQ(state.ServerTimeText(), QStringLiteral("2026.03.01  12:00:00"));
}

} // namespace
} // namespace kro::console
