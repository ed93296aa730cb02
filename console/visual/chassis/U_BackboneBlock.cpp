/*
 * Turns the raw bytes of a chassis block into bounded display values and supplies the fixed texts
 * shown beside them. BackboneBlockOf copies the bytes into the packed block; ReadBackboneUnits
 * then walks its sections and fills the rows through the shared slot and unit readers. Kind
 * numbers index one table, which yields both the display name and the definition file name. The
 * text functions take plain numbers and keep no state, so they can be called in any order.
 */
#include "console/visual/chassis/U_BackboneBlock.h"

#include <algorithm>
#include <cstring>

namespace kro::chassis {
namespace {

struct TKindEntry {
    const char* Name;
    const char* File;
};

// The position is the kind number, so the order must stay: kind 6 is "KQ198 8POE". The card
// definitions derive a card's type and ports from Name, so a changed name can change the drawn
// card as well.
constexpr std::array<TKindEntry, kBackboneKindCount> kKinds{{
    {"Blank Slot", ""},
    {"KQ169 MP", "KQ169-MP.KRO"},
    {"KQ169 SF", "KQ169-SF.KRO"},
    {"KQ170 MP", "KQ170-MP.KRO"},
    {"KQ170 SF", "KQ170-SF.KRO"},
    {"KQ198 24T24F-E", "KQ198-24T24F-E.KRO"},
    {"KQ198 8POE", "bbu_KQ198_8POE"},
    {"KQ198 24F-E", "KQ198-24F-E.KRO"},
    {"KQ198 48T-E", "KQ198-48T-E.KRO"},
    {"KQ198 48F-E", "KQ198-48F-E.KRO"},
    {"KQ198 4XG-E", "KQ198-4XG-E.KRO"},
    {"KQ198 8XG-E", "KQ198-8XG-E.KRO"},
    {"KQ198 16XG-E", "bbu_KQ198_16XG_E"},
    {"KQ198 32XG-E", "bbu_KQ198_32XG_E"},
    {"KQ198 24T24F-H", "KQ198-24T24F-H.KRO"},
    {"KQ198 24F-H", "KQ198-24F-H.KRO"},
    {"KQ198 48T-H", "KQ198-48T-H.KRO"},
    {"KQ198 48F-H", "KQ198-48F-H.KRO"},
    {"KQ198 4XG-H", "KQ198-4XG-H.KRO"},
    {"KQ198 8XG-H", "KQ198-8XG-H.KRO"},
    {"KQ198 16XG-H", "bbu_KQ198_16XG_H"},
    {"KQ198 32XG-H", "bbu_KQ198_32XG_H"},
    {"KQ169 FAN", "bbu_KQ169_FAN"},
    {"KQ170 FAN", "bbu_KQ170_FAN"},
    {"KQ198 ACPWR", "bbu_KQ198_ACPWR"},
    {"KQ198 NAM", "bbu_KQ198_NAM"},
    {"KQ198 FWM", "bbu_KQ198_FWM"},
}};

// A kind of 27 or more becomes 0, the blank slot, so the result is a valid index into kKinds.
int BoundedKind(std::uint8_t Kind) {
    return Kind < kBackboneKindCount ? Kind : 0;
}

// The slot holds two single bytes and then three 4-byte values at offsets 2, 6 and 10. These are
// copied with memcpy because the offsets are not multiples of four, and they are taken in the byte
// order of the machine.
void ReadSlot(const TBackboneSlotValues& Slot, TBackboneUnitValues& Into) {
    Into.Cpu1 = Slot.Bytes[0];
    Into.Cpu2 = Slot.Bytes[1];
    std::memcpy(&Into.FreeMemory, Slot.Bytes + 2, 4);
    std::memcpy(&Into.TotalMemory, Slot.Bytes + 6, 4);
    std::memcpy(&Into.Temperature, Slot.Bytes + 10, 4);
}

void ReadUnit(const TBackboneUnitRec& Unit, TBackboneUnitValues& Into) {
    Into.Kind = BoundedKind(Unit.UnitKind);
    Into.Online = Unit.Value;
    Into.Working = Unit.Working;
    Into.Power = Unit.PowerOn;
}

// Picks a text by position: with {"No", "Yes"}, 1 gives "Yes", while -1 and 2 give a null string.
QString TableText(std::int64_t Value, std::initializer_list<const char*> Texts) {
    if (Value < 0 || Value >= static_cast<std::int64_t>(Texts.size())) {
        return QString();
    }
    return QString::fromLatin1(Texts.begin()[Value]);
}

} // namespace

TBackboneChassisBlock BackboneBlockOf(const std::uint8_t* Bytes) {
    TBackboneChassisBlock block{};
    // Copying instead of casting the pointer means Bytes needs no particular alignment.
    std::memcpy(&block, Bytes, sizeof(block));
    return block;
}

TBackboneUnits ReadBackboneUnits(const TBackboneChassisBlock& Block) {
    TBackboneUnits units;
    // Sections 0 and 1 are the management units, 2 and 3 the fabric units; Master is taken over
    // for the first pair only.
    for (int u = 0; u < 2; ++u) {
        const TBackboneUnitSection& mp = Block.Units[u];
        ReadSlot(mp.Slot, units.Management[u]);
        ReadUnit(mp.Unit, units.Management[u]);
        units.Management[u].Master = mp.Master;
        const TBackboneUnitSection& sf = Block.Units[2 + u];
        ReadSlot(sf.Slot, units.Fabric[u]);
        ReadUnit(sf.Unit, units.Fabric[u]);
    }
    for (int s = 0; s < kChassisCardCount; ++s) {
        const TBackboneCardSection& card = Block.Cards[s];
        TBackboneCardValues& into = units.Cards[s];
        ReadSlot(card.Slot, into);
        // ReadSlot has just filled Cpu2 from the second slot byte, so this reset has to come after
        // it.
        into.Cpu2 = 0;
        ReadUnit(card.Unit, into);
        // The record holds 64 port bytes; a larger count would read the next record (or past the block).
        const std::int32_t ports = card.PortCount; // packed: read by value
        into.PortCount = std::clamp<std::int32_t>(ports, 0, kChassisCardPorts);
        // The full port array is copied whatever the count says, so readers must stop at
        // PortCount.
        std::memcpy(into.Ports.data(), card.PortStates, kChassisCardPorts);
    }
    for (int k = 0; k < 4; ++k) {
        const TBackboneUnitRec& power = Block.Powers[k].Unit;
        units.Powers[k] = {BoundedKind(power.UnitKind), power.Value, power.Working};
    }
    units.Fan.Online = Block.Fan.Value;
    units.Fan.Working = Block.Fan.Working;
    const std::int32_t fans = Block.FanCount;
    units.Fan.Count = std::clamp<std::int32_t>(fans, 0, kChassisMaxFans);
    units.Fan.Mask = Block.FanMask;
    return units;
}

QString BackboneKindName(int Kind) {
    return Kind >= 0 && Kind < kBackboneKindCount ? QString::fromLatin1(kKinds[Kind].Name) : QString();
}

QString BackboneDefinitionFile(int Kind) {
    return Kind > 0 && Kind < kBackboneKindCount ? QString::fromLatin1(kKinds[Kind].File) : QString();
}

QString MasterText(std::int64_t Value) {
    return TableText(Value, {"No", "Yes"});
}

QString OnlineText(std::int64_t Value) {
    return TableText(Value, {"", "Online", "Offline"});
}

QString WorkingText(std::int64_t Value) {
    return TableText(Value, {"Not Working", "Working"});
}

QString PowerText(std::int64_t Value) {
    return TableText(Value, {"OFF", "ON"});
}

std::optional<QString> MemoryText(std::uint32_t FreeMemory, std::uint32_t TotalMemory) {
    if (TotalMemory == 0) {
        return std::nullopt;
    }
    // Both amounts become double before the multiplication, since FreeMemory * 100 in 32 bits
    // would wrap from about 43 million on. For example, 1 free of 20 is 5.0 and gives "05.0
    // Free", with two blanks.
    const double percent = static_cast<double>(FreeMemory) * 100.0 / static_cast<double>(TotalMemory);
    return QStringLiteral("%1").arg(percent, 4, 'f', 1, QLatin1Char('0')) + QStringLiteral(" ") +
           QStringLiteral(" Free");
}

QString MemoryAmountText(std::uint32_t Amount) {
    QString digits = QString::number(Amount);
    // Working from the right keeps the remaining positions valid: 1234567 gets commas at 4 and
    // then at 1, giving 1,234,567. The test i > 0 keeps a comma from the front of a three-digit or
    // six-digit number.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) {
        digits.insert(i, QLatin1Char(','));
    }
    return digits.rightJustified(15, QLatin1Char(' '));
}

} // namespace kro::chassis
