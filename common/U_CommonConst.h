#pragma once
// Texts shared by the programs: the protocol and port fields of filter rules, the names of device kinds and
// of phone-list server types, and the labels of the alarm mail.

#include <QString>

#include <array>
#include <cstdint>

namespace kro {

// The text of Code in a name table; empty for a code outside it.
template <std::size_t N> QString NameOfCode(const std::array<const char*, N>& Table, int Code) {
    if (Code < 0 || static_cast<std::size_t>(Code) >= N) {
        return QString();
    }
    return QString::fromUtf8(Table[static_cast<std::size_t>(Code)]);
}

// Kinds of a tree entry or device; 1 is the maker's own switches.
inline constexpr std::array<const char*, 9> DeviceKindNames = {
    "Group", "TVE_Device", "Router", "Switch", "Hub", "Firewall", "Server", "AP", "Other",
};
QString DeviceKindName(int Code);

// Phone-list server types (the type byte of the phone-list commands and options).
inline constexpr std::array<const char*, 7> PhoneServerTypeNames = {
    "None", "LG", "Pelvoxv2", "PelvoxE", "TestPelvoxv2", "TestPelvoxE", "Dazavo2",
};
QString PhoneServerTypeName(int Code);

// Labels of the alarm mail: time, device, event type, detail; set 0 English, set 1 Korean.
enum TAlarmMailLabel : std::uint8_t { amlTime = 0, amlDevice = 1, amlEventType = 2, amlDetail = 3 };
inline constexpr std::array<std::array<const char*, 4>, 2> AlarmMailLabels = {{
    {"Time : ", "Device : ", "Event Type : ", "Detail"},
    {"발생시각 : ", "장 비 명 : ", "이 벤 트 : ", "세부내용"},
}};
// Empty for a set or label outside the tables.
QString AlarmMailLabel(int Set, int Label);

// Filter-rule kinds 5, 7, 9 and 13 are ARP rules.
bool IsARPKind(int Kind);
// Signature codes 4, 5, 7 and 23: attacks whose source is shown by its MAC address.
bool IsMacSourceSignature(int SigCode);
// "ARP" for an ARP kind; the protocol's name for a kind above 100; else "None" for protocol 0 and the name
// otherwise; the number in decimal when that leaves the text empty.
QString FilterProtocolToStr(int Kind, std::uint32_t Protocol);
// Bits 27 to 31 / 22 to 26 of a rule's mask word: the width of a port range.
int FilterPortMaskWidth(std::uint32_t MaskWord);
int FilterPortMaskWidth2(std::uint32_t MaskWord);
// 2^N - 1; 0 for N <= 0 and every bit for N >= 64.
std::uint64_t LowBitsMask(int N);
// The port field of a filter rule. Port is the field as stored: network byte order. Empty unless the protocol
// is TCP (6) or UDP (17); the port in decimal when Exact is set or the port is not 0; else "Any" for mask
// width 0 and ">" + (2^width - 1) otherwise.
QString FilterPortToStr(std::uint32_t Protocol, std::uint32_t MaskWord, std::uint16_t Port, bool Exact);
// The same for a rule of the given kind: kind 12 always shows the port; the width comes from
// FilterPortMaskWidth2.
QString FilterPortToStrEx(int RuleKind, std::uint32_t Protocol, std::uint32_t MaskWord, std::uint16_t Port, bool Exact);

} // namespace kro
