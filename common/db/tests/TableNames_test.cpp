/*
 * Pins two rules about table names: a date appended to a family's prefix takes the precision of
 * that family, and a name in any letter case is brought back to the one spelling the system uses.
 * A name that fits no table yields an empty string from Dated and no value from Canonical.
 */
#include "common/db/TableNames.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(TableNames, DatedNamesByPeriod) {
    // A one-digit month and day show the zero padding: 202401 for the month family, 20240105 for
    // the day family.
    const QDate d(2024, 1, 5);
    EXPECT_EQ(TableNames::Dated(QStringLiteral("UserLog_"), d), QStringLiteral("UserLog_2024"));
    EXPECT_EQ(TableNames::Dated(QStringLiteral("SysRes_"), d), QStringLiteral("SysRes_202401"));
    EXPECT_EQ(TableNames::Dated(QStringLiteral("Alert_"), d), QStringLiteral("Alert_20240105"));
    EXPECT_EQ(TableNames::Dated(QStringLiteral("TrfB_"), QDate(987, 12, 31)), QStringLiteral("TrfB_09871231"));
    // Dated takes the prefix in its exact case, unlike Canonical, which accepts alert_20240105.
    EXPECT_EQ(TableNames::Dated(QStringLiteral("alert_"), d), QString());
    EXPECT_EQ(TableNames::Dated(QStringLiteral("Device"), d), QString());
    EXPECT_EQ(TableNames::Dated(QStringLiteral("Alert_"), QDate()), QString());
    EXPECT_EQ(TableNames::Families().size(), 12u);
}

TEST(TableNames, CanonicalSpelling) {
    const struct {
        const char* Name;
        const char* Canonical; // nullptr: not one of the system's tables
    } cases[] = {
        {"device", "Device"},
        {"DEVICE", "Device"},
        {"ip_users", "IP_Users"},
        {"mds_tmp", "MDS_Tmp"},
        {"devicestate", "DeviceState"},
        {"alert_20240105", "Alert_20240105"},
        {"alertmgmt_20240105", "AlertMgmt_20240105"},
        {"trfb_20240105", "TrfB_20240105"},
        {"mdsl_20240105", "MDSL_20240105"},
        {"userlog_2024", "UserLog_2024"},
        {"sysres_202401", "SysRes_202401"},
        {"alert_2024010", nullptr},
        {"userlog_202401", nullptr},
        {"alert_2024x105", nullptr},
        {"Device; DROP TABLE Device", nullptr},
        {"sqlite_sequence", nullptr},
    };
    for (const auto& c : cases) {
        const auto canonical = TableNames::Canonical(QString::fromLatin1(c.Name));
        if (c.Canonical == nullptr) {
            EXPECT_FALSE(canonical.has_value()) << c.Name;
        } else {
            // ASSERT ends the test here, before the next line would dereference an empty optional.
            ASSERT_TRUE(canonical.has_value()) << c.Name;
            EXPECT_EQ(*canonical, QString::fromLatin1(c.Canonical));
        }
    }
}

} // namespace
} // namespace kro
