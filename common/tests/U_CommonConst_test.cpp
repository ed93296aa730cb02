/*
 * Checks the helpers that turn packet filter fields and table indexes into display text, mostly by
 * running tables of inputs and expected results through a loop. Small builders prepare the
 * arguments: they put a port into network order and shift a width into one of two five-bit fields
 * of a 32-bit mask. Each failure message in the loops names the inputs, so a broken row can be
 * found.
 */
#include "common/U_CommonConst.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace kro {
namespace {

std::uint16_t NetPort(std::uint16_t Port) {
    return qToBigEndian(Port);
}
// Fills bits 27 to 31, so W must lie in 0 to 31. The cast comes before the shift because 31 << 27
// does not fit in an int.
std::uint32_t Width1(int W) {
    return static_cast<std::uint32_t>(W) << 27;
}
// Fills bits 22 to 26; a W above 31 would spill into the field of Width1.
std::uint32_t Width2(int W) {
    return static_cast<std::uint32_t>(W) << 22;
}

TEST(CommonConst, FilterProtocolTexts) {
    // Kinds 5, 7, 9 and 13 give ARP whatever the protocol. Zero is None for kind 3 but HOPOPT for
    // kind 101.
    const struct {
        int Kind;
        std::uint32_t Protocol;
        const char* Expected;
    } cases[] = {
        {7, 6, "ARP"},      {5, 0, "ARP"},    {9, 17, "ARP"},    {13, 255, "ARP"}, {3, 0, "None"},
        {3, 6, "TCP"},      {3, 17, "UDP"},   {3, 256, "256"}, // a number without a name
        {101, 0, "HOPOPT"}, {101, 1, "ICMP"}, {101, 300, "300"}, {100, 0, "None"}, {3, 257, "Any"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterProtocolToStr(c.Kind, c.Protocol).toStdString(), c.Expected) << c.Kind << "/" << c.Protocol;
    }
    for (int kind = -1; kind <= 14; ++kind) {
        EXPECT_EQ(IsARPKind(kind), kind == 5 || kind == 7 || kind == 9 || kind == 13) << kind;
    }
    for (int sig = -1; sig <= 30; ++sig) {
        EXPECT_EQ(IsMacSourceSignature(sig), sig == 4 || sig == 5 || sig == 7 || sig == 23) << sig;
    }
}

TEST(CommonConst, FilterPortTexts) {
    // A non-zero port is shown as it is. For port 0 the width decides: 5 gives 2^5 - 1 = 31, shown
    // as >31, and 0 gives Any, unless Exact asks for a literal 0. Protocol 1 gives no port text.
    const struct {
        std::uint32_t Protocol;
        std::uint32_t Mask;
        std::uint16_t Port; // host order; the rule holds it in network order
        bool Exact;
        const char* Expected;
    } cases[] = {
        {17, Width1(5), 0, false, ">31"},
        {17, Width1(0), 0, false, "Any"},
        {6, Width1(0), 0, true, "0"},
        {6, Width1(3), 8080, false, "8080"},
        {1, Width1(5), 80, true, ""},
        {6, Width1(31), 0, false, ">2147483647"},
        {6, Width2(5), 0, false, "Any"}, // the other width field does not count here
        {17, 0xFFFFFFFFu, 0, false, ">2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterPortToStr(c.Protocol, c.Mask, NetPort(c.Port), c.Exact).toStdString(), c.Expected)
            << c.Protocol << "/" << c.Mask << "/" << c.Port;
    }
    // This variant reads the lower width field, and kind 12 shows port 0 literally despite a width
    // of 5.
    EXPECT_EQ(FilterPortToStrEx(12, 6, Width2(5), 0, false), QStringLiteral("0"));
    EXPECT_EQ(FilterPortToStrEx(3, 6, Width2(5), 0, false), QStringLiteral(">31"));
    EXPECT_EQ(FilterPortToStrEx(3, 6, Width1(5), 0, false), QStringLiteral("Any"));
    EXPECT_EQ(FilterPortToStrEx(3, 17, Width2(2), NetPort(53), false), QStringLiteral("53"));
    EXPECT_EQ(FilterPortToStrEx(12, 1, 0, 0, false), QString());
}

TEST(CommonConst, MaskWidthsAndLowBits) {
    // Each field is tried with a mask and its complement, so a neighbouring bit that leaks in
    // would show.
    EXPECT_EQ(FilterPortMaskWidth(0xF8000000u), 31);
    EXPECT_EQ(FilterPortMaskWidth(0x07FFFFFFu), 0);
    EXPECT_EQ(FilterPortMaskWidth2(0x07C00000u), 31);
    EXPECT_EQ(FilterPortMaskWidth2(0xF83FFFFFu), 0);
    // Shifting a 64-bit value by 64 is undefined in C++, so widths from 64 up need their own path
    // to all ones.
    const struct {
        int N;
        std::uint64_t Expected;
    } cases[] = {{-3, 0},     {0, 0},     {1, 1}, {5, 31}, {31, 0x7FFFFFFFu}, {63, 0x7FFFFFFFFFFFFFFFull},
                 {64, ~0ull}, {99, ~0ull}};
    for (const auto& c : cases) {
        EXPECT_EQ(LowBitsMask(c.N), c.Expected) << c.N;
    }
}

TEST(CommonConst, NameTables) {
    EXPECT_EQ(DeviceKindName(0), QStringLiteral("Group"));
    EXPECT_EQ(DeviceKindName(1), QStringLiteral("TVE_Device"));
    EXPECT_EQ(DeviceKindName(8), QStringLiteral("Other"));
    EXPECT_EQ(DeviceKindName(9), QString());
    EXPECT_EQ(PhoneServerTypeName(0), QStringLiteral("None"));
    EXPECT_EQ(PhoneServerTypeName(6), QStringLiteral("Dazavo2"));
    EXPECT_EQ(PhoneServerTypeName(7), QString());
    EXPECT_EQ(PhoneServerTypeName(-1), QString());
    EXPECT_EQ(AlarmMailLabel(0, amlTime), QStringLiteral("Time : "));
    EXPECT_EQ(AlarmMailLabel(0, amlDetail), QStringLiteral("Detail"));
    EXPECT_EQ(AlarmMailLabel(1, amlDevice), QStringLiteral("장 비 명 : "));
    EXPECT_EQ(AlarmMailLabel(1, amlDetail), QStringLiteral("세부내용"));
    EXPECT_EQ(AlarmMailLabel(2, amlTime), QString());
    EXPECT_EQ(AlarmMailLabel(0, 4), QString());
}

} // namespace
} // namespace kro
