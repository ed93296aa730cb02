/*
 * Turns numeric codes and packed filter-rule fields into display text, keeping no state. Name
 * lookups go through the bounds-checked NameOfCode, so an unknown code gives empty text. Both port
 * formatters decide whether the port is shown and which mask bits hold the width, then share
 * PortText for the wording.
 */
#include "common/U_CommonConst.h"

#include "common/CU_Net.h"

#include <QtEndian>

namespace kro {

namespace {

constexpr std::uint32_t kTCP = 6;
constexpr std::uint32_t kUDP = 17;

QString PortText(std::uint32_t Protocol, std::uint16_t Port, bool ShowPort, int Width) {
    if (Protocol != kTCP && Protocol != kUDP) {
        return QString();
    }
    if (ShowPort) {
        // Swapped only for printing: stored bytes 00 50 give 80 on any host.
        return QString::number(qFromBigEndian(Port));
    }
    if (Width == 0) {
        return QStringLiteral("Any");
    }
    // Width is 1 to 31 here, since callers pass a five-bit field; 10 gives ">1023".
    return QStringLiteral(">%1").arg(LowBitsMask(Width));
}

} // namespace

QString DeviceKindName(int Code) {
    return NameOfCode(DeviceKindNames, Code);
}

QString PhoneServerTypeName(int Code) {
    return NameOfCode(PhoneServerTypeNames, Code);
}

QString AlarmMailLabel(int Set, int Label) {
    if (Set < 0 || static_cast<std::size_t>(Set) >= AlarmMailLabels.size()) {
        return QString();
    }
    return NameOfCode(AlarmMailLabels[static_cast<std::size_t>(Set)], Label);
}

bool IsARPKind(int Kind) {
    return Kind == 5 || Kind == 7 || Kind == 9 || Kind == 13;
}

bool IsMacSourceSignature(int SigCode) {
    return SigCode == 4 || SigCode == 5 || SigCode == 7 || SigCode == 23;
}

QString FilterProtocolToStr(int Kind, std::uint32_t Protocol) {
    QString text;
    if (IsARPKind(Kind)) {
        text = QStringLiteral("ARP");
    } else if (Kind > 100 || Protocol != 0) {
        text = ProtocolNumberToName(Protocol);
    } else {
        text = QStringLiteral("None");
    }
    return text.isEmpty() ? QString::number(Protocol) : text;
}

int FilterPortMaskWidth(std::uint32_t MaskWord) {
    return static_cast<int>((MaskWord >> 27) & 0x1F);
}

int FilterPortMaskWidth2(std::uint32_t MaskWord) {
    // The mask drops the other width field, which the shift leaves in bits 5 to 9.
    return static_cast<int>((MaskWord >> 22) & 0x1F);
}

std::uint64_t LowBitsMask(int N) {
    if (N <= 0) {
        return 0;
    }
    // Shifting a 64-bit value by 64 or more is undefined, so full width is answered separately.
    if (N >= 64) {
        return ~std::uint64_t{0};
    }
    return (std::uint64_t{1} << N) - 1;
}

QString FilterPortToStr(std::uint32_t Protocol, std::uint32_t MaskWord, std::uint16_t Port, bool Exact) {
    return PortText(Protocol, Port, Exact || Port != 0, FilterPortMaskWidth(MaskWord));
}

QString FilterPortToStrEx(int RuleKind, std::uint32_t Protocol, std::uint32_t MaskWord, std::uint16_t Port,
                          bool Exact) {
    // Port 0 of a kind 12 rule therefore prints "0", not "Any".
    return PortText(Protocol, Port, RuleKind == 12 || Exact || Port != 0, FilterPortMaskWidth2(MaskWord));
}

} // namespace kro
