/*
 * Pins the exact results of the network text helpers with tables of inputs and expected values. It
 * covers protocol names, byte counts, MAC addresses, and IPv4 and IPv6 addresses in both
 * directions. Many rows fix edge behaviour that callers may depend on, such as which value stands
 * for a failed parse, which byte comes first and where a unit changes. The byte count tests share
 * a fixture because their output depends on the process-wide default locale. The IPv6 tests share
 * Groups, which turns eight 16-bit numbers into address bytes.
 */
#include "common/CU_Net.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <array>

namespace kro {
namespace {

TEST(CU_Net, ProtocolNames) {
    // The number is wider than a byte, and the rows past 255 matter: 257 reads "Any", while 256,
    // 258 and larger values give an empty name instead of "Unassigned".
    const struct {
        quint32 Number;
        const char* Name;
    } cases[] = {
        {0, "HOPOPT"},
        {1, "ICMP"},
        {4, "IP"},
        {6, "TCP"},
        {17, "UDP"},
        {41, "IPv6"},
        {61, "Code61"},
        {93, "AX.25"},
        {107, "A/N"},
        {124, "ISIS over"},
        {132, "SCTP"},
        {135, "Mobility Header"},
        {137, "MPLS-in-IP"},
        {138, "Unassigned"},
        {200, "Unassigned"},
        {252, "Unassigned"},
        {253, "Use for experimentation and testing"},
        {254, "Use for experimentation and testing"},
        {255, "Reserved"},
        {256, ""},
        {257, "Any"},
        {258, ""},
        {300, ""},
        {0xFFFFFFFFu, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtocolNumberToName(c.Number), QString::fromUtf8(c.Name)) << c.Number;
    }
}

// The default locale belongs to the whole process. SetUp fixes US English so the comma and the dot
// are predictable on every machine, and TearDown puts the system locale back so later tests do not
// inherit the choice.
class ByteTexts : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(ByteTexts, BinaryUnits) {
    // A unit changes only when the count is greater than the step, not equal to it: 1024 stays
    // "1,024 " and 1025 becomes "1.00 K ". Plain counts have no decimals, scaled ones have two,
    // and a space always ends the text. Negative counts are not scaled, as -5000 shows. T is the
    // last unit, so INT64_MAX, just under 2^63, divided by 2^40 rounds to 8,388,608.00.
    const struct {
        qint64 Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 "},
        {-5, "-5 "},
        {-5000, "-5,000 "},
        {1024, "1,024 "},
        {1025, "1.00 K "},
        {1536, "1.50 K "},
        {1048576, "1,024.00 K "},
        {1048577, "1.00 M "},
        {1073741824, "1,024.00 M "},
        {1073741825, "1.00 G "},
        {1099511627776, "1,024.00 G "},
        {1099511627776 + 1099511627776 / 2, "1.50 T "},
        {INT64_MAX, "8,388,608.00 T "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToStr(c.Bytes), QLatin1String(c.Text)) << c.Bytes;
    }
}

TEST_F(ByteTexts, DecimalUnits) {
    // The same strictly-greater rule with steps of 1000: 1000 stays plain, 1001 becomes "1.00 K ",
    // and 2500000 / 1000000 gives "2.50 M ".
    const struct {
        qint64 Bytes;
        const char* Text;
    } cases[] = {
        {1000, "1,000 "},
        {1001, "1.00 K "},
        {1000000, "1,000.00 K "},
        {2500000, "2.50 M "},
        {1000000000, "1,000.00 M "},
        {2000000000, "2.00 G "},
        {1000000000000, "1,000.00 G "},
        {1500000000000, "1.50 T "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToStrDecimal(c.Bytes), QLatin1String(c.Text)) << c.Bytes;
    }
}

TEST_F(ByteTexts, ThousandsAreGroupedInTheCLocaleToo) {
    // A service started without LANG runs in the C locale, whose number format Qt keeps ungrouped by default.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(BytesToStr(1024), QStringLiteral("1,024 "));
    EXPECT_EQ(BytesToStr(1048576), QStringLiteral("1,024.00 K "));
    EXPECT_EQ(BytesToStrDecimal(1000000000000), QStringLiteral("1,000.00 G "));
}

TEST(CU_Net, MacTextsAndValues) {
    const std::array<quint8, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(MacToStr(mac), QStringLiteral("00-1A-2B-3C-4D-5E"));
    EXPECT_EQ(MacToStrHalves(mac, QLatin1Char(':')), QStringLiteral("001A2B:3C4D5E"));
    // The first array byte is the highest: 0x00, 0x1A, 0x2B and so on read from left to right as
    // the number and as the text.
    EXPECT_EQ(MacBytesToInt64(mac), 0x001A2B3C4D5ELL);
    EXPECT_EQ(Int64ToMacStr(0x001A2B3C4D5ELL), QStringLiteral("00-1A-2B-3C-4D-5E"));
    EXPECT_EQ(Int64ToMacStrHalves(0x001A2B3C4D5ELL), QStringLiteral("001A2B-3C4D5E"));
    // Only the low 48 bits are shown.
    EXPECT_EQ(Int64ToMacStr(static_cast<qint64>(0xFFFF0A0B0C0D0E0FULL)), QStringLiteral("0A-0B-0C-0D-0E-0F"));

    std::array<quint8, 6> out{};
    // The order here is the opposite of MacBytesToInt64: the lowest byte, 0x5E, lands in out[0].
    // Passing an address through both functions therefore reverses its six bytes.
    Int64ToMacBytes(0x001A2B3C4D5ELL, out);
    EXPECT_EQ(out, (std::array<quint8, 6>{0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00}));

    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the literal at once. Inputs of 5 and 7 bytes give an empty text.
    EXPECT_EQ(MacBinToStr(QByteArray("\x00\x1a\x2b\x3c\x4d\x5e", 6)), QStringLiteral("001A2B-3C4D5E"));
    EXPECT_EQ(MacBinToStr(QByteArray("\xff\xff\xff\xff\xff\xff", 6)), QStringLiteral("FFFFFF-FFFFFF"));
    EXPECT_EQ(MacBinToStr(QByteArray("\x00\x1a\x2b\x3c\x4d", 5)), QString());
    EXPECT_EQ(MacBinToStr(QByteArray(7, 'a')), QString());
}

TEST(CU_Net, MacTextChecks) {
    // What decides is the number of hex digits: 12 pass, while 10, 13 and 14 fail, and separators
    // may be absent. The second check also accepts ff:ff:ff:00:00:00, which mixes both bytes, so
    // true does not mean that all six bytes are equal.
    const struct {
        const char* Text;
        bool IsMac;
        bool ZeroOrBroadcast;
    } cases[] = {
        {"00-1a-2B-3c-4D-5e", true, false},     {"00-1A-2B-3C-4D", false, false},
        {"001A2B3C4D5E", true, false},          {"FF-FF-FF-FF-FF-FF", true, true},
        {"00:00:00:00:00:00", true, true},      {"ff:ff:ff:00:00:00", true, true},
        {"00-1A-2B-3C-4D-5E-6F", false, false}, {"", false, false},
        {"GG-00-00-00-00-00-00", true, true}, // only the digits count; the G's are ignored
        {"0F0F0F0F0F0F0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsMacText(QLatin1String(c.Text)), c.IsMac) << c.Text;
        EXPECT_EQ(IsZeroOrBroadcastMac(QLatin1String(c.Text)), c.ZeroOrBroadcast) << c.Text;
    }
}

TEST(CU_Net, MacStrToInt64) {
    // Dashes, colons and dots are skipped and the rest is read as one hex number. A foreign
    // character, including a space or the x of a 0x prefix, gives 0, so a caller cannot tell a
    // failed parse from an all-zero address. The value is limited, not the digit count: 19 digits
    // with leading zeros give 1. Sixteen F's fill all 64 bits and read as -1 in the signed result.
    const struct {
        const char* Text;
        qint64 Value;
    } cases[] = {
        {"00-1A-2B-3C-4D-5E", 0x001A2B3C4D5ELL},
        {"00:1a:2b:3c:4d:5e", 0x001A2B3C4D5ELL},
        {"001A.2B3C.4D5E", 0x001A2B3C4D5ELL},
        {"1", 1},
        {"", 0},
        {"--", 0},
        {"00-1A-2B-3C-4D-5G", 0},
        {"0x1A", 0},
        {" 1A", 0},
        {"FFFFFFFFFFFFFFFF", -1},
        {"0000000000000000001", 1},
        {"10000000000000000", 0}, // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacStrToInt64(QLatin1String(c.Text)), c.Value) << c.Text;
    }
}

TEST(CU_Net, AddressTextChecks) {
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {
        {"10.0.0.1", true},     {"0.1.2.3", false},        {"1.2.3.256", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},   {"255.255.255.255", true}, {"1.2.3.-1", false},  {"a.b.c.d", false},
        {"1..2.3", false},      {"010.000.000.001", true}, {"1.2.3.4 ", false},  {"", false},
        {"FE80::1", true},      {"fe80::1", false},        {"::", true},         {":", true},
        {"2001:DB8::G", false}, {"::FFFF:1.2.3.4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidIPAddress(QLatin1String(c.Text)), c.Valid) << c.Text;
    }
    EXPECT_TRUE(IsIPv4Text(QStringLiteral("1.2.3.4")));
    EXPECT_FALSE(IsIPv4Text(QStringLiteral("::1")));
    EXPECT_TRUE(IsIPv6Text(QStringLiteral("::1")));
    EXPECT_FALSE(IsIPv6Text(QStringLiteral("1.2.3.4")));
}

TEST(CU_Net, IPv4Texts) {
    EXPECT_EQ(IntToIPStr(0x0A000001), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(IntToIPStrOrder(0x0A000001, true), QStringLiteral("1.0.0.10"));
    EXPECT_EQ(IntToIPStrOrder(0x0A000001, false), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(IPv4ToStr(0x0A000001, true), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(IPv4ToStr(0x0A000001, false), QStringLiteral("1.0.0.10"));
    // Only the low 32 bits are used; the upper half of the 64-bit argument is ignored.
    EXPECT_EQ(IPv4ToStr(0x7FFFFFFF0A000001LL, true), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(IntToIPStr(0xFFFFFFFF), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(IntToIPStr(0x00090A63), QStringLiteral("0.9.10.99"));
    EXPECT_EQ(IntToIPStr(0x64C8FF00), QStringLiteral("100.200.255.0"));

    const struct {
        const char* Text;
        quint32 Value;
    } parsed[] = {
        {"10.0.0.1", 0x0A000001}, {"255.255.255.255", 0xFFFFFFFF}, {"192.168.1.2", 0xC0A80102},
        {"nonsense", 0xFFFFFFFF}, {"1.2.3.256", 0xFFFFFFFF},       {"", 0xFFFFFFFF},
        {"0.0.0.0", 0},
    };
    for (const auto& c : parsed) {
        EXPECT_EQ(IPStrToInt(QLatin1String(c.Text)), c.Value) << c.Text;
    }
    // The text must be judged at its full length. Cut at the embedded zero character, it would
    // read as the valid address 1.2.3.4.
    EXPECT_EQ(IPStrToInt(QStringLiteral("1.2.3.4") + QChar(0) + QStringLiteral("5")), 0xFFFFFFFFu);
    EXPECT_EQ(IPStrToInt(QStringLiteral("1.2.3.\u00e4")), 0xFFFFFFFFu);

    const struct {
        const char* Text;
        bool HighFirst;
        qint64 Value;
    } toInt[] = {
        {"10.0.0.1", true, 0x0A000001},
        {"10.0.0.1", false, 0x0100000A},
        {"10.0.0.300", true, 0x0A00002C},
        {"255.255.255.255", true, 0xFFFFFFFFLL},
        {"a.b.c.d", true, 0},
        {"1.2.3", true, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.-1", true, 0x010203FF},
        {"01.002.3.4", true, 0x01020304},
        {"", true, 0},
        {"1.2.3.99999999999", true, 0},
    };
    for (const auto& c : toInt) {
        EXPECT_EQ(StrToIPv4(QLatin1String(c.Text), c.HighFirst), c.Value) << c.Text;
    }
}

// Writes each group high byte first, so 0x2001 becomes 0x20, 0x01. Fewer than eight groups leave
// the tail zero; more than eight would write past the array.
std::array<quint8, 16> Groups(std::initializer_list<quint16> G) {
    std::array<quint8, 16> b{};
    int i = 0;
    for (quint16 g : G) {
        b[2 * i] = static_cast<quint8>(g >> 8);
        b[2 * i + 1] = static_cast<quint8>(g & 0xFF);
        ++i;
    }
    return b;
}

TEST(CU_Net, IPv6ToStrCompression) {
    // Only the first run of two or more zero groups among the second to seventh is shortened, even
    // if a later one is as long. The first group is always printed, which gives "0::1" instead of
    // "::1" and leaves {0, 0, 1, ...} uncompressed, as its run within those bounds is just one
    // group long.
    const struct {
        std::array<quint8, 16> Address;
        const char* Text;
    } cases[] = {
        {Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1}), "2001:DB8::1"},
        {Groups({0, 0, 0, 0, 0, 0, 0, 1}), "0::1"},
        {Groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::0"},
        {Groups({0, 0, 1, 2, 3, 4, 5, 6}), "0:0:1:2:3:4:5:6"},
        {Groups({0xA, 0, 0, 0xB, 0, 0, 0xC, 0xD}), "A::B:0:0:C:D"},
        {Groups({0, 0, 0, 0, 0, 0, 0, 0}), "0::0"},
        {Groups({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0"},
        {Groups({0xFE80, 0, 0, 0, 0x0202, 0xB3FF, 0xFE1E, 0x8329}), "FE80::202:B3FF:FE1E:8329"},
        {Groups({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}),
         "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {Groups({1, 2, 3, 4, 5, 6, 0, 0}), "1:2:3:4:5:6:0:0"}, // the eighth group is never part of a run
        {Groups({1, 2, 3, 4, 5, 0, 0, 8}), "1:2:3:4:5::8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IPv6ToStr(c.Address), QLatin1String(c.Text)) << c.Text;
    }
}

TEST(CU_Net, StrToIPv6) {
    const struct {
        const char* Text;
        std::array<quint8, 16> Address;
    } good[] = {
        {"2001:DB8::1", Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1})},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1})},
        {"::", Groups({0, 0, 0, 0, 0, 0, 0, 0})},
        {"::1", Groups({0, 0, 0, 0, 0, 0, 0, 1})},
        {"1::", Groups({1, 0, 0, 0, 0, 0, 0, 0})},
        {"::FFFF:1.2.3.4", Groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304})},
        {"A::B:0:0:C:D", Groups({0xA, 0, 0, 0xB, 0, 0, 0xC, 0xD})},
    };
    for (const auto& c : good) {
        std::array<quint8, 16> out{};
        ASSERT_TRUE(StrToIPv6(QLatin1String(c.Text), out)) << c.Text;
        EXPECT_EQ(out, c.Address) << c.Text;
        // The text is complete before the parse starts, so reusing out as the target does not
        // disturb its own input.
        EXPECT_TRUE(StrToIPv6(IPv6ToStr(out), out)) << "round trip of " << c.Text;
        EXPECT_EQ(out, c.Address) << c.Text;
    }
    const char* bad[] = {"", "1.2.3.4", "1::2::3", "12345::1", "1:2:3:4:5:6:7:8:9", "G::1", "::1%eth0", ":::"};
    for (const char* text : bad) {
        // The sevens serve as a marker: a refused text must leave the caller's array exactly as it
        // was, with no partly parsed groups.
        auto out = Groups({7, 7, 7, 7, 7, 7, 7, 7});
        const auto before = out;
        EXPECT_FALSE(StrToIPv6(QLatin1String(text), out)) << text;
        EXPECT_EQ(out, before) << text;
    }
}

TEST(CU_Net, AddressRecords) {
    // An IPv4 record holds its address in the first four of the 16 bytes; the initializer sets the
    // other twelve to zero.
    std::array<quint8, 16> v4{192, 168, 1, 20};
    EXPECT_EQ(IPAddrToStr(v4), QStringLiteral("192.168.1.20"));
    // An IPv6 address whose low half is zero reads as IPv4.
    EXPECT_EQ(IPAddrToStr(Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 0})), QStringLiteral("32.1.13.184"));
    EXPECT_EQ(IPAddrToStr(Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1})), QStringLiteral("2001:DB8::1"));
    // The single 1 lies in the second half of the record, which is enough for it to be read as
    // IPv6.
    EXPECT_EQ(IPAddrToStr(Groups({0, 0, 0, 0, 1, 0, 0, 0})), QStringLiteral("0::1:0:0:0"));
}

TEST(CU_Net, LocalAddressIsIPv4Text) {
    const QString address = GetLocalIPAddress();
    // The result depends on the machine running the test, so an empty text is accepted and only a
    // non-empty one is checked.
    if (!address.isEmpty()) {
        EXPECT_TRUE(IsValidIPAddress(address)) << address.toStdString();
    }
}

} // namespace
} // namespace kro
