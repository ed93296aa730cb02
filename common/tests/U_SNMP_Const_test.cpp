/*
 * Looks up the display text of SNMP state codes one by one and compares it with a fixed table;
 * codes outside the named states, here 16, 255 and the negative -1, must give an empty string.
 */
#include "common/U_SNMP_Const.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(SNMPConst, StateNamesByCode) {
    const struct {
        int Code;
        const char* Name;
    } cases[] = {{0, "Init"},
                 {1, "Normal"},
                 {2, "SNMP No Response"},
                 {3, "Blocked."},
                 {9, "Invalid SNMP Community"},
                 {13, "Reboot(Upgrade)"},
                 {14, "Unknown"},
                 {15, "Not Assigned"},
                 {16, ""},
                 {-1, ""},
                 {255, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(SNMPStateName(c.Code).toStdString(), c.Name) << c.Code;
    }
}

} // namespace
} // namespace kro
