// The bus delivers each message as a posted window message: after the sender has returned, with the values it
// had when posted.

#include "console/core/U_ConsoleBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

namespace kro::console {
namespace {

TEST(ConsoleBusTest, PostedMessagesArriveLaterWithTheirValues) {
    TConsoleBus bus;
    QSignalSpy pages(&bus, &TConsoleBus::RefreshPage);
    QSignalSpy link(&bus, &TConsoleBus::LinkStateChanged);
    int kind = static_cast<int>(RefreshPageKind::Alerts);
    bus.Post(&TConsoleBus::RefreshPage, kind, 3);
    bus.Post(&TConsoleBus::LinkStateChanged, false);
    kind = 0;
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(link.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.at(0).at(0).toInt(), 3);
    EXPECT_EQ(pages.at(0).at(1).toInt(), 3);
    ASSERT_EQ(link.count(), 1);
    EXPECT_FALSE(link.at(0).at(0).toBool());
}

// A bus freed before its posted messages ran delivers nothing.
TEST(ConsoleBusTest, MessagesOfAFreedBusAreDropped) {
    int delivered = 0;
    {
        TConsoleBus bus;
        QObject::connect(&bus, &TConsoleBus::ServerBusy, [&] { ++delivered; });
        bus.Post(&TConsoleBus::ServerBusy);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace kro::console
