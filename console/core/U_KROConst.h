#pragma once
// Names the console shows for rule actions and packet directions, the edit mode of the edit dialogs, and the
// byte-order turn of 32-bit values that arrive in network order.

#include <QString>

#include <array>
#include <cstdint>

namespace kro::console {

// Rule actions by index (0, 1).
inline constexpr std::array<const char*, 2> kRuleActionNames{"Permit", "Deny"};
// Packet directions by index (0 to 3).
inline constexpr std::array<const char*, 4> kPacketDirectionNames{"request", "reply", "ip", "Unknown"};

// What an edit dialog does with its record.
enum class TEditMode { em_New, em_Edit, em_Reg };

// The name of a rule action or packet direction; empty for an index outside the table.
QString RuleActionName(int Index);
QString PacketDirectionName(int Index);

// A 32-bit value in network byte order (big-endian) as a host value.
std::uint32_t NetToHostLong(std::uint32_t Value);

} // namespace kro::console
