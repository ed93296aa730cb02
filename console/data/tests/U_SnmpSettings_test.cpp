/*
 * Checks when ApplySNMPSettings produces a target for SNMP polling and what that target carries. A
 * table of link states and versions drives a single loop: it builds a fresh device, gives it
 * communities as well as a profile, and compares the optional result with the expectation. Link
 * state 4 yields a target here; the neighbouring states 3 and 5 yield none, whatever the version.
 */
#include "console/data/U_SnmpSettings.h"

#include "console/core/U_KRO_OBJ.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kro::console {
namespace {

TEST(SnmpSettings, TargetOnlyForAConnectedDeviceWithItsVersionAndCredentials) {
    auto profile = std::make_shared<TSNMPUserProfile>();
    std::memset(profile.get(), 0, sizeof(TSNMPUserProfile));
    std::strcpy(profile->UserName, "ops");

    struct Case {
        const char* What;
        std::uint8_t LinkState;
        std::uint8_t Version;
        bool Expected;
    };
    const Case cases[] = {
        {"connected v2c", 4, 2, true}, {"connected v1", 4, 1, true},      {"connected v3", 4, 3, true},
        {"link state 0", 0, 2, false}, {"link state 2", 2, 2, false},     {"link state 3", 3, 3, false},
        {"link state 5", 5, 1, false}, {"link state 255", 255, 2, false},
    };
    for (const Case& c : cases) {
        TKRODevice device(0, 0, 0, 7, QStringLiteral("sw"));
        device.SetIP(QStringLiteral("127.0.0.9"));
        device.SetLinkState(c.LinkState);
        device.SNMPVersion = c.Version;
        // The read community has 123 characters, 3 from the prefix and 120 from the fill, so the
        // comparison with left(100) below can tell a cut value from a plain copy.
        device.Comunity_R = QStringLiteral("ro-") + QString(120, QLatin1Char('r'));
        device.Comunity_W = QStringLiteral("rw");
        // Communities and profile are both set for all versions, so the checks below prove that
        // the half not belonging to the version is dropped.
        device.SNMPProfile = profile;

        const std::optional<TObserverTarget> target = ApplySNMPSettings(device, 10161, 20);
        ASSERT_EQ(target.has_value(), c.Expected) << c.What;
        if (!target) {
            continue;
        }
        EXPECT_EQ(target->Host, QStringLiteral("127.0.0.9")) << c.What;
        EXPECT_EQ(target->Port, 10161) << c.What;
        EXPECT_EQ(target->Timeout, 20) << c.What;
        EXPECT_EQ(target->Version, c.Version) << c.What;
        if (c.Version == 3) {
            EXPECT_EQ(target->Profile, profile) << c.What;
            EXPECT_TRUE(target->CommunityR.isEmpty()) << c.What;
            EXPECT_TRUE(target->CommunityW.isEmpty()) << c.What;
        } else {
            EXPECT_EQ(target->Profile, nullptr) << c.What;
            EXPECT_EQ(target->CommunityR, device.Comunity_R.left(100)) << c.What;
            EXPECT_EQ(target->CommunityW, QStringLiteral("rw")) << c.What;
        }
    }
}

} // namespace
} // namespace kro::console
