#pragma once
// The chassis block of a backbone chassis switch (model codes 133 and 134): what the chassis poller learns of
// the chassis's units, as the server sends it to the consoles (reply 1139) and the chassis view reads it.
// Little-endian, packed, no addresses (the fields that held them are written as 0).

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kro {

static_assert(std::endian::native == std::endian::little, "the chassis block is written as little-endian");

inline constexpr std::size_t kChassisBlockSize = 1309;
inline constexpr std::size_t kChassisUnitRecSize = 25;
inline constexpr int kChassisCardCount = 8;    // line-card slots 1 to 8
inline constexpr int kChassisCardPorts = 64;   // port state bytes of a line card
inline constexpr int kChassisMaxFans = 12;     // fans of the fan unit
inline constexpr int kChassisTypeTextMax = 15; // bytes of a unit type text

#pragma pack(push, 1)

// One unit of the chassis (25 bytes). Initial record: empty type text, kind 0, value -1, flags 0.
struct TBackboneUnitRec {
    std::uint8_t TypeLen;  // length of TypeText, at most 15
    char TypeText[15];     // unit type as the device reports it (code page 949)
    std::uint8_t UnitKind; // kind of TBackboneUnitIDStrList; 0 = no unit in the slot, 24 = power unit
    std::uint8_t MPState;  // management units: 1 when their column "2.1.1.14" reads exactly "1"
    std::int32_t Value;    // the unit's value column (the online state: 1 online, 2 offline)
    std::uint8_t Working;  // 1 when the working column is not "2"
    std::uint8_t PowerOn;  // management, fabric and line cards: 1 when the power column is not "2"
    std::uint8_t Alarm;    // power units and fan unit: 1 when their alarm column reads "2"
};
static_assert(sizeof(TBackboneUnitRec) == kChassisUnitRecSize);
static_assert(offsetof(TBackboneUnitRec, UnitKind) == 16);
static_assert(offsetof(TBackboneUnitRec, MPState) == 17);
static_assert(offsetof(TBackboneUnitRec, Value) == 18);
static_assert(offsetof(TBackboneUnitRec, Working) == 22);
static_assert(offsetof(TBackboneUnitRec, PowerOn) == 23);
static_assert(offsetof(TBackboneUnitRec, Alarm) == 24);

// Resource values of a management, fabric or line-card slot (14 bytes): CPU bytes 0 and 1, free memory at 2,
// total memory at 6, temperature at 10 (32-bit each).
struct TBackboneSlotValues {
    std::uint8_t Bytes[14];
};
static_assert(sizeof(TBackboneSlotValues) == 14);

// Management units (slots 33, 34) and switch-fabric units (35, 36), 40 bytes each.
struct TBackboneUnitSection {
    TBackboneSlotValues Slot;
    std::uint8_t Master; // 1 for slot 33, set at creation
    TBackboneUnitRec Unit;
};
static_assert(sizeof(TBackboneUnitSection) == 40);
static_assert(offsetof(TBackboneUnitSection, Master) == 14);
static_assert(offsetof(TBackboneUnitSection, Unit) == 15);

// Line cards (slots 1 to 8), 111 bytes each.
struct TBackboneCardSection {
    TBackboneSlotValues Slot;
    TBackboneUnitRec Unit;
    std::int32_t PortCount;                     // 0 to 64
    std::uint8_t PortStates[kChassisCardPorts]; // ports 1 to 64
    std::uint32_t TrafficAddr;                  // 0 (the traffic area is the poller's own)
};
static_assert(sizeof(TBackboneCardSection) == 111);
static_assert(offsetof(TBackboneCardSection, Unit) == 14);
static_assert(offsetof(TBackboneCardSection, PortCount) == 39);
static_assert(offsetof(TBackboneCardSection, PortStates) == 43);
static_assert(offsetof(TBackboneCardSection, TrafficAddr) == 107);

// Power units (slots 49 to 52), 51 bytes each.
struct TBackbonePowerSection {
    std::int32_t TypeNumber; // the unit type number
    TBackboneUnitRec Unit;
    std::uint8_t Reserved[22];
};
static_assert(sizeof(TBackbonePowerSection) == 51);
static_assert(offsetof(TBackbonePowerSection, Unit) == 4);

struct TBackboneChassisBlock {
    std::uint8_t Reserved0;
    std::uint8_t ReadFlags[5];                     // groups read at least once: MP, fabric, line cards, power, fan
    TBackboneUnitSection Units[4];                 // slots 33 to 36
    TBackboneCardSection Cards[kChassisCardCount]; // slots 1 to 8
    std::uint8_t Reserved1054[14];
    TBackbonePowerSection Powers[4]; // slots 49 to 52
    TBackboneUnitRec Fan;            // the fan unit (slot 57)
    std::int32_t FanCount;           // fans reported, at most 12
    std::uint32_t FanMask;           // bit i: fan i reads "1"
    std::uint8_t Reserved1305[4];
};
static_assert(sizeof(TBackboneChassisBlock) == kChassisBlockSize);
static_assert(offsetof(TBackboneChassisBlock, ReadFlags) == 1);
static_assert(offsetof(TBackboneChassisBlock, Units) == 6);
static_assert(offsetof(TBackboneChassisBlock, Cards) == 166);
static_assert(offsetof(TBackboneChassisBlock, Reserved1054) == 1054);
static_assert(offsetof(TBackboneChassisBlock, Powers) == 1068);
static_assert(offsetof(TBackboneChassisBlock, Fan) == 1272);
static_assert(offsetof(TBackboneChassisBlock, FanCount) == 1297);
static_assert(offsetof(TBackboneChassisBlock, FanMask) == 1301);
static_assert(offsetof(TBackboneChassisBlock, Reserved1305) == 1305);

#pragma pack(pop)

// Flag bytes of the groups (index into ReadFlags is the flag number - 1).
inline constexpr int kChassisFlagMP = 1;
inline constexpr int kChassisFlagFabric = 2;
inline constexpr int kChassisFlagCards = 3;
inline constexpr int kChassisFlagPower = 4;
inline constexpr int kChassisFlagFan = 5;

} // namespace kro
