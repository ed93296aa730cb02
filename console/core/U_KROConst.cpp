/*
 * Looks up display names by index and turns network-order values into host order.
 */
#include "console/core/U_KROConst.h"

#include <QtEndian>

namespace kro::console {

namespace {

template <std::size_t N> QString NameAt(const std::array<const char*, N>& Table, int Index) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    return Index >= 0 && static_cast<std::size_t>(Index) < N ? QString::fromLatin1(Table[Index]) : QString();
}

} // namespace

QString RuleActionName(int Index) {
    return NameAt(kRuleActionNames, Index);
}

QString PacketDirectionName(int Index) {
    return NameAt(kPacketDirectionNames, Index);
}

std::uint32_t NetToHostLong(std::uint32_t Value) {
    return qFromBigEndian(Value);
}

} // namespace kro::console
