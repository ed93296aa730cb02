/*
 * Checks the console's name tables, a byte order conversion and the numbers behind an enum against
 * fixed expected values. The name lookups share one signature, so a single table of function
 * pointer, index and text drives them all through one loop. Table sizes and enum values are pinned
 * as well, so moving, adding or dropping an entry shows up here.
 */
#include "console/core/U_KROConst.h"
#include "console/core/U_Syslog_Protocols.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kro::console {
namespace {

TEST(KROConst, NamesByIndexAndNothingOutside) {
    struct Case {
        QString (*Name)(int);
        int Index;
        const char* Expected;
    };
    // An index outside a table has to give an empty text, so the tables are probed one past their
    // end and some also at -1. Direction 3 is a real entry named "Unknown", and 4 is the first
    // index outside.
    const Case cases[] = {
        {RuleActionName, 0, "Permit"},
        {RuleActionName, 1, "Deny"},
        {RuleActionName, 2, ""},
        {RuleActionName, -1, ""},
        {PacketDirectionName, 0, "request"},
        {PacketDirectionName, 1, "reply"},
        {PacketDirectionName, 2, "ip"},
        {PacketDirectionName, 3, "Unknown"},
        {PacketDirectionName, 4, ""},
        {SyslogSeverityName, 0, "Emergency"},
        {SyslogSeverityName, 3, "Error"},
        {SyslogSeverityName, 7, "Debug"},
        {SyslogSeverityName, 8, ""},
        {SyslogSeverityName, -1, ""},
        {SyslogFacilityName, 0, "kernel messages"},
        {SyslogFacilityName, 4, "security/authorization messages (1)"},
        {SyslogFacilityName, 5, "messages generated internally by syslogd"},
        {SyslogFacilityName, 9, "clock daemon (1)"},
        {SyslogFacilityName, 15, "clock daemon (2)"},
        {SyslogFacilityName, 16, "local 0"},
        {SyslogFacilityName, 23, "local 7"},
        {SyslogFacilityName, 24, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Name(c.Index), QString::fromLatin1(c.Expected)) << c.Index << " " << c.Expected;
    }
    EXPECT_EQ(kSyslogFacilityNames.size(), 24u);
    EXPECT_EQ(kSyslogSeverityNames.size(), 8u);
}

TEST(KROConst, NetToHostLongTurnsNetworkOrder) {
    // The bytes 0A 01 02 03 as they arrive, read as a host value.
    const unsigned char wire[4] = {0x0A, 0x01, 0x02, 0x03};
    std::uint32_t raw = 0;
    // Copying the bytes keeps their arrival order on any host. A little-endian host reads them as
    // 0x0302010A, which the conversion turns into 0x0A010203.
    std::memcpy(&raw, wire, 4);
    EXPECT_EQ(NetToHostLong(raw), 0x0A010203u);
    // A second conversion gives the start value back, so the same function also serves the way
    // from host to network order.
    EXPECT_EQ(NetToHostLong(NetToHostLong(raw)), raw);
}

TEST(KROConst, EditModesKeepTheirOrder) {
    EXPECT_EQ(static_cast<int>(TEditMode::em_New), 0);
    EXPECT_EQ(static_cast<int>(TEditMode::em_Edit), 1);
    EXPECT_EQ(static_cast<int>(TEditMode::em_Reg), 2);
}

} // namespace
} // namespace kro::console
