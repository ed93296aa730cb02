/*
 * Table-driven checks pin the protocol helpers: version text to a record and back, the comparison
 * of versions, the message for a refused frame, the names of numeric codes and the SNMP states
 * that count as faults. A case is a row of input and expected result, and the loops stream the
 * row's own text or code so that a failure names it. The tests keep no state between them and can
 * run in any order.
 */
#include "common/U_KROCommProtocols.h"
#include "common/U_KROVersion.h"
#include "common/U_MgmtPacket.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

// The text must split into exactly three parts, or the whole record stays zero. With three parts
// each one stands alone: a part that is no number or does not fit becomes 0 and leaves its
// neighbours, so "1.x.4294967295" gives 1, 0 and 4294967295.
TEST(KROCommProtocols, StrToVersion) {
    const struct {
        const char* Text;
        int Major;
        int Minor;
        unsigned Build;
    } cases[] = {
        {"v2.10.345", 2, 10, 345},
        {"2.10.345", 2, 10, 345},
        {"2.10", 0, 0, 0},
        {"V2.10.345", 0, 10, 345}, // only a lower-case v is removed
        {"1.2.3.4", 0, 0, 0},
        {"", 0, 0, 0},
        {"1.x.4294967295", 1, 0, 4294967295u},
        {"70000.1.2", 0, 1, 2}, // does not fit the 16-bit field
        {"-1.2.3", 0, 2, 3},
    };
    for (const auto& c : cases) {
        const TVersionRec v = StrToVersion(QString::fromLatin1(c.Text));
        EXPECT_EQ(v.Major, c.Major) << c.Text;
        EXPECT_EQ(v.Minor, c.Minor) << c.Text;
        EXPECT_EQ(v.Build, c.Build) << c.Text;
    }
}

TEST(KROCommProtocols, VersionRecordLayoutAndText) {
    TVersionRec v{};
    v.Major = 1;
    v.Minor = 0;
    v.Build = 7;
    // Each %d takes the next of Major, Minor and Build, %% gives one percent sign, and whatever
    // finds no value left stays in the text as written.
    EXPECT_EQ(VersionToStr(v, QStringLiteral("%d.%d.%d")), QStringLiteral("1.0.7"));
    EXPECT_EQ(VersionToStr(v, QStringLiteral("v%d.%d (build %d) 100%%")), QStringLiteral("v1.0 (build 7) 100%"));
    EXPECT_EQ(VersionToStr(v, QStringLiteral("%d.%d.%d.%d %s")), QStringLiteral("1.0.7.%d %s")); // no 4th value

    v.Major = 0x0102;
    v.Minor = 0x0304;
    v.Build = 0x05060708;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v);
    // The record lies in memory as Build, Minor, Major, each with its low byte first: 0x05060708
    // gives 08 07 06 05, then 0x0304 gives 04 03 and 0x0102 gives 02 01. Reordering the fields
    // would break this.
    const unsigned char expected[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    // The same number is too large for the 16-bit Major, which becomes 0, but fits the 32-bit
    // Build. Build has to print as unsigned, or -1 would appear here.
    EXPECT_EQ(VersionToStr(StrToVersion(QStringLiteral("4294967295.0.4294967295")), QStringLiteral("%d.%d.%d")),
              QStringLiteral("0.0.4294967295"));
}

// Parts compare in order, so a large build number never lifts a version over a higher minor.
TEST(KROCommProtocols, VersionAtLeastComparesPartByPart) {
    const struct {
        const char* Version;
        bool AtLeast0140;
    } cases[] = {
        {"0.13.9", false}, {"0.13.1000", false}, {"0.13.4294967295", false}, {"0.14.0", true},
        {"0.14.1", true},  {"1.0.0", true},      {"0.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionAtLeast(StrToVersion(QString::fromLatin1(c.Version)), 0, 14, 0), c.AtLeast0140) << c.Version;
    }
    // The bound itself passes, one build less fails, and build 99999 cannot make up for minor 5
    // against 6.
    EXPECT_TRUE(VersionAtLeast(StrToVersion(QStringLiteral("1.6.8")), 1, 6, 8));
    EXPECT_FALSE(VersionAtLeast(StrToVersion(QStringLiteral("1.6.7")), 1, 6, 8));
    EXPECT_FALSE(VersionAtLeast(StrToVersion(QStringLiteral("1.5.99999")), 1, 6, 8));
}

TEST(KROCommProtocols, ValidatePacketGivesTheCheckMessage) {
    TMgmtPacket good = TMgmtPacket::Standard(1005, 1, 2, 3, QStringLiteral("text"));
    TMgmtPacket badSum = good;
    // An XOR with a nonzero value surely changes the byte, so the weighted sum moves away from the
    // stored checksum.
    badSum.SetU8(100, badSum.U8(100) ^ 0x55);
    TMgmtPacket badSuffix = good;
    badSuffix.SetU32(good.Size() - 4, 0x11223344);
    TMgmtPacket five = good;
    five.SetU32(20, 5);

    const struct {
        const TMgmtPacket* Frame;
        bool Ok;
        const char* Message;
    } cases[] = {
        {&good, true, "No Error."},
        {&five, false, "Invalid data type."},
        {&badSuffix, false, "Suffix Mismatch."},
        {&badSum, false, "ChaeckSum Mismatch."},
    };
    for (const auto& c : cases) {
        QString message;
        EXPECT_EQ(ValidatePacket(c.Frame->Bytes(), MgmtSuffix, message), c.Ok) << c.Message;
        EXPECT_EQ(message.toStdString(), c.Message);
    }
    QString message;
    // The expected suffix is the caller's argument, so a frame that passed above fails when
    // another value is asked for.
    EXPECT_FALSE(ValidatePacket(good.Bytes(), 0x01020304, message)); // another expected suffix
    EXPECT_EQ(message, QStringLiteral("Suffix Mismatch."));
    // The cut falls just before the total length at offset 20, so these bytes cannot even tell how
    // long the frame should be.
    EXPECT_FALSE(ValidatePacket(good.Bytes().left(20), MgmtSuffix, message)); // cut short: no read past the end
}

TEST(KROCommProtocols, NameTablesAndTheirEnds) {
    const struct {
        QString (*Name)(int);
        int Count;
        const char* First;
        const char* Last;
    } tables[] = {
        {FrameCheckMessage, 5, "No Error.", "ChaeckSum Mismatch."},
        {AgentStateName, 12, "Not Assigned", "InActive"},
        {FwUpgraderStateName, 8, "Idle.", "Success."},
        {FwStepResultName, 9, "Wait", "SNMP Request Error"},
        {FwJobStateName, 13, "Wait", "Reboot Complete(Reboot Only)"},
        {ScheduleKindName, 5, "Daily", "Manually Complete"},
    };
    for (const auto& t : tables) {
        EXPECT_EQ(t.Name(0).toStdString(), t.First);
        EXPECT_EQ(t.Name(t.Count - 1).toStdString(), t.Last);
        // One past the end and -1 give an empty text. The comparison accepts a null QString and an
        // empty one alike.
        EXPECT_EQ(t.Name(t.Count), QString()) << t.First;
        EXPECT_EQ(t.Name(-1), QString()) << t.First;
    }
    // The ends alone would not reveal two names swapped in the middle, so some inner entries are
    // checked too.
    EXPECT_EQ(AgentStateName(4), QStringLiteral("Running"));
    EXPECT_EQ(AgentStateName(7), QStringLiteral("RxErr"));
    EXPECT_EQ(FwJobStateName(8), QStringLiteral("Reboot StandBy(Reboot Only)"));
    EXPECT_EQ(FwJobStateName(11), QStringLiteral("Upgrade & Reboot Complete"));
    EXPECT_EQ(FwStepResultName(6), QStringLiteral("Image Download Error"));
    EXPECT_EQ(FwUpgraderStateName(4), QStringLiteral("Retry Upgrade."));
    EXPECT_EQ(ScheduleKindName(3), QStringLiteral("Manually"));
}

// The fault states, each SNMP state by name, and codes outside the table.
TEST(KROCommProtocols, SNMPFaultStates) {
    const struct {
        int State;
        bool Fault;
    } cases[] = {
        {kSNMPStateInit, true},
        {kSNMPStateNormal, false},
        {kSNMPStateNoResponse, true},
        {kSNMPStateBlocked, true},
        {kSNMPStateQueryError, true},
        {kSNMPStateRecover, false},
        {kSNMPStateDead, true},
        {kSNMPStateServiceStop, false},
        {kSNMPStateNew, true},
        {kSNMPStateInvalidCommunity, true},
        {kSNMPStateInvalidUserProfile, true},
        {kSNMPStateInvalidOid, true},
        {kSNMPStateUpgrading, false},
        {kSNMPStateRebootUpgrade, false},
        {kSNMPStateUnknown, false},
        {kSNMPStateNotAssigned, false},
        {kSNMPStateCount, false},
        {-1, false},
        {255, false},
    };
    for (const auto& c : cases) {
        // A code outside the table, such as -1 or 255, is no fault.
        EXPECT_EQ(IsSNMPFaultState(c.State), c.Fault) << c.State;
    }
}

} // namespace
} // namespace kro
