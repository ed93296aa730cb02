#pragma once
// What the chassis view shows of a chassis block: the units' kinds, resources and states read into plain rows,
// every value bounded (a line card's ports by its record's 64 port bytes, a kind the view has no name for as an
// empty slot, the fans by the fan unit's twelve), and the fixed texts of the kinds and the state flags.

#include "common/ChassisRecords.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kro::chassis {

// Unit kinds 0 (empty slot) to 26.
inline constexpr int kBackboneKindCount = 27;

// A management, fabric or line-card unit.
struct TBackboneUnitValues {
    int Kind = 0; // 0 when the slot is empty or the kind has no name
    int Cpu1 = 0;
    int Cpu2 = 0; // management and fabric units only
    std::uint32_t FreeMemory = 0;
    std::uint32_t TotalMemory = 0;
    std::int32_t Temperature = 0;
    int Master = 0; // management units only
    std::int32_t Online = 0;
    int Working = 0;
    int Power = 0;
};

struct TBackboneCardValues : TBackboneUnitValues {
    int PortCount = 0; // 0 to 64
    std::array<std::uint8_t, kChassisCardPorts> Ports{};
};

struct TBackbonePowerValues {
    int Kind = 0;
    std::int32_t Online = 0;
    int Working = 0;
};

struct TBackboneFanValues {
    std::int32_t Online = 0;
    int Working = 0;
    int Count = 0; // 0 to 12
    std::uint32_t Mask = 0;
};

struct TBackboneUnits {
    std::array<TBackboneUnitValues, 2> Management;
    std::array<TBackboneUnitValues, 2> Fabric;
    std::array<TBackboneCardValues, kChassisCardCount> Cards; // slots 1 to 8
    std::array<TBackbonePowerValues, 4> Powers;
    TBackboneFanValues Fan;
};

TBackboneUnits ReadBackboneUnits(const TBackboneChassisBlock& Block);
// The first kChassisBlockSize bytes of Bytes (which must hold at least that many).
TBackboneChassisBlock BackboneBlockOf(const std::uint8_t* Bytes);

// "KQ169 MP" ... for kinds 1 to 26, "Blank Slot" for 0, empty outside.
QString BackboneKindName(int Kind);
// The card definition file of a kind, as the model folder names it; empty for 0 and outside.
QString BackboneDefinitionFile(int Kind);

// The state texts; empty for a value outside the table.
QString MasterText(std::int64_t Value);
QString OnlineText(std::int64_t Value);
QString WorkingText(std::int64_t Value);
QString PowerText(std::int64_t Value);

// The "Memory" row: free x 100 / total with at least two integer digits and one decimal, then " " + " Free";
// none when the total is 0.
std::optional<QString> MemoryText(std::uint32_t FreeMemory, std::uint32_t TotalMemory);
// A memory amount with thousands separators, padded on the left with blanks to 15 characters.
QString MemoryAmountText(std::uint32_t Amount);

} // namespace kro::chassis
