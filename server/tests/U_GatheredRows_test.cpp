// The drain asks for every message whether its device holds alerts not written yet: the answer must follow the
// entries as they are added, partly written (a retry cut short by a busy database) and cleared.
#include "server/U_GatheredRows.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TGatheredRows WithAlerts(int Count) {
    TGatheredRows rows;
    rows.Alerts.resize(static_cast<std::size_t>(Count));
    rows.TrafficHours.resize(1);
    return rows;
}

TEST(GatheredRowGroupTest, DevicesHoldingAlertsFollowTheEntries) {
    TGatheredRowGroup group;
    group.Add(1, WithAlerts(1));
    group.Add(2, WithAlerts(0)); // a traffic hour only
    group.Add(1, WithAlerts(2));
    group.Add(3, WithAlerts(1));
    EXPECT_TRUE(group.HoldsAlertsOf(1));
    EXPECT_FALSE(group.HoldsAlertsOf(2));
    EXPECT_TRUE(group.HoldsAlertsOf(3));
    EXPECT_EQ(group.All().Alerts.size(), 4u);

    group.DropFirst(2); // device 1's first entry written, its second not yet
    EXPECT_EQ(group.Size(), 2);
    EXPECT_TRUE(group.HoldsAlertsOf(1));
    group.DropFirst(1);
    EXPECT_FALSE(group.HoldsAlertsOf(1));
    EXPECT_TRUE(group.HoldsAlertsOf(3));

    group.Clear();
    EXPECT_TRUE(group.Empty());
    EXPECT_FALSE(group.HoldsAlertsOf(3));
}

} // namespace
} // namespace kro
