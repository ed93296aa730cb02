#pragma once
// Records of the five per-device shared-memory blocks of the server. Slot n of every block belongs to
// device identifier 1001 + n. The blocks are mapped in place by the server and by the programs it starts,
// so each record is a packed struct whose size and offsets are checked here.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

namespace kro {

// The records are little-endian and mapped without conversion.
static_assert(std::endian::native == std::endian::little, "the device records are mapped as little-endian");

// Block names (the POSIX names carry a leading "/").
inline constexpr const char* kDeviceDataBlockName = "SM_DeviceData";
inline constexpr const char* kDeviceStateBlockName = "SM_DeviceState";
inline constexpr const char* kPortStateBlockName = "KRO_PortState";
inline constexpr const char* kPoEStateBlockName = "KRO_PoEState";
inline constexpr const char* kTrafficBlockName = "KRO_Traffic";

// Identifiers below 1000 name groups; device slot n holds identifier 1001 + n.
inline constexpr std::int32_t kFirstDeviceID = 1001;

inline constexpr std::size_t kDeviceDataSize = 304;
inline constexpr std::size_t kDeviceStateSize = 232;
inline constexpr std::size_t kPortStateSize = 256;
inline constexpr std::size_t kPoEStateSize = 576;
inline constexpr std::size_t kTrafficSliceSize = 122880; // 0x1E000

inline constexpr int kMaxPorts = 64; // entries of the port and PoE tables
inline constexpr int kPorts24 = 30;  // entries a 24-port layout fills
inline constexpr int kFanCount = 20; // fan bytes of the state record
inline constexpr int kDetectFilters = 64;

// Slot of a device identifier, -1 for an identifier outside [1001, 1001 + slotCount).
constexpr std::int64_t DeviceSlotOf(std::int64_t id, std::int64_t slotCount) {
    const std::int64_t slot = id - kFirstDeviceID;
    return (slot >= 0 && slot < slotCount) ? slot : -1;
}
constexpr std::int32_t DeviceIDOfSlot(std::int64_t slot) {
    return static_cast<std::int32_t>(kFirstDeviceID + slot);
}

#pragma pack(push, 1)

// Device data record, block "SM_DeviceData". The address fields held addresses inside the server process;
// here they are written as 0 (no process address ever leaves the process).
struct TDeviceDataRec {
    std::uint32_t OwnerAddr;       // owning device object (0)
    std::uint64_t MacValue;        // MAC address as a 64-bit value; 0 while the slot is free
    char DeviceName[60];           // code page 949, NUL-terminated
    std::int32_t Manager1ID;       // -1 when none
    std::int32_t Manager2ID;       // -1 when none
    std::uint8_t SNMPVersion;      // 2 (community) or 3 (user profile)
    std::int32_t UserProfileID;    // -1 when none
    char CommunityR[100];          // read community
    char CommunityW[100];          // write community
    std::uint8_t Reserved285[2];   // not written
    std::uint8_t Deleted;          // 1 after the slot's device was deleted
    std::uint32_t StateAddr;       // this slot's state record (0)
    std::uint32_t UserProfileAddr; // SNMP user-profile record (0)
    std::uint32_t ChassisAddr;     // chassis block of a backbone chassis (0)
    std::uint32_t TrafficAddr;     // this slot's traffic slice (0)
};
static_assert(sizeof(TDeviceDataRec) == kDeviceDataSize);
static_assert(offsetof(TDeviceDataRec, MacValue) == 4);
static_assert(offsetof(TDeviceDataRec, DeviceName) == 12);
static_assert(offsetof(TDeviceDataRec, Manager1ID) == 72);
static_assert(offsetof(TDeviceDataRec, Manager2ID) == 76);
static_assert(offsetof(TDeviceDataRec, SNMPVersion) == 80);
static_assert(offsetof(TDeviceDataRec, UserProfileID) == 81);
static_assert(offsetof(TDeviceDataRec, CommunityR) == 85);
static_assert(offsetof(TDeviceDataRec, CommunityW) == 185);
static_assert(offsetof(TDeviceDataRec, Reserved285) == 285);
static_assert(offsetof(TDeviceDataRec, Deleted) == 287);
static_assert(offsetof(TDeviceDataRec, StateAddr) == 288);
static_assert(offsetof(TDeviceDataRec, UserProfileAddr) == 292);
static_assert(offsetof(TDeviceDataRec, ChassisAddr) == 296);
static_assert(offsetof(TDeviceDataRec, TrafficAddr) == 300);

// Device state record, block "SM_DeviceState"; also the records of the compressed state reply.
struct TDeviceStateRec {
    std::int32_t DeviceID;        // 1001 + slot
    std::int32_t PID_Logical;     // -1 when none
    std::int32_t PID_NetClass;    // -1 when none
    std::int32_t PID_Department;  // -1 when none
    std::uint8_t IPAddress[16];   // IPv4 octets in text order + 12 zero bytes, or IPv6 in network order
    std::uint8_t DeviceKind;      // 1 = switch of the maker's own kind
    std::uint8_t IsPXModel;       // model code 88..100
    std::uint8_t IsWirelessModel; // model code 101
    std::uint8_t ModelID;         // model code
    std::uint8_t AgentState;      // agent connection state
    std::uint64_t SysUpTime;      // sysUpTime, hundredths of a second
    std::int32_t DeviceClock;     // never written
    std::uint8_t DeviceClockFlag; // never written
    std::uint8_t SNMPState;       // 15 ("Not Assigned") at creation
    std::int32_t DetectCount;     // sum of the 64 per-filter counters
    std::uint64_t DetectMask;     // bit i while filter i has a current detection
    std::uint8_t IPMgmtMode;      // 1 = host data of this device is collected
    std::uint8_t Active;          // ActiveDevice
    std::uint64_t PortLinkMask;   // up-link ports, one bit per port
    std::uint8_t AuxState1;       // from the hardware-status messages
    std::uint8_t AuxState2;
    std::uint8_t Reserved75[42];
    std::int32_t TempLow; // degrees Celsius
    std::int32_t TempHigh;
    std::int32_t TempCurrent;
    std::uint8_t TempStatus;  // 1 at creation and after a reset
    std::int32_t TempOutside; // -100 = no sensor
    std::int32_t CPUUsage;    // percent
    std::uint32_t MemTotal;
    std::uint32_t MemUsed;
    std::uint8_t VersionFlag;  // flag byte of the device-version message
    std::uint8_t WirelessInfo; // first byte of the last wireless-information message
    std::uint8_t StatusByte1;  // agent status message
    std::uint8_t StatusByte2;
    std::uint8_t Power1State; // 2 = fault
    std::uint8_t Power2State;
    std::int32_t AgentValue65;  // value of agent message kind 65; -1 at creation
    std::uint8_t FanState[20];  // fans 1..20: 0 off, 1 on, 2 until the first report
    std::int32_t HWMax;         // largest first byte of the hardware-status messages
    std::int32_t FirmwareBuild; // firmware build number
    std::uint8_t Reserved184[8];
    std::uint8_t SWVersion[8];   // 8-byte version value
    std::uint8_t Reserved200[8]; // zero at creation
    std::uint8_t Reserved208[4];
    std::uint8_t SwitchUpgradeState; // the switch's own upgrade state during a firmware job
    std::uint8_t FWJobState;         // firmware job state of the device
    std::uint8_t Reserved214[8];
    std::uint8_t AgentByteA; // registration message offset 65
    std::uint8_t AgentByteB; // offset 66
    std::uint8_t AgentByteC; // offset 67
    std::uint32_t AgentWord; // offsets 68..71
    std::uint8_t AgentByteD; // offset 72
    std::uint8_t AgentByteE; // offset 73
    std::uint8_t AgentByteF; // offset 74
};
static_assert(sizeof(TDeviceStateRec) == kDeviceStateSize);
static_assert(offsetof(TDeviceStateRec, PID_Logical) == 4);
static_assert(offsetof(TDeviceStateRec, PID_NetClass) == 8);
static_assert(offsetof(TDeviceStateRec, PID_Department) == 12);
static_assert(offsetof(TDeviceStateRec, IPAddress) == 16);
static_assert(offsetof(TDeviceStateRec, DeviceKind) == 32);
static_assert(offsetof(TDeviceStateRec, IsPXModel) == 33);
static_assert(offsetof(TDeviceStateRec, IsWirelessModel) == 34);
static_assert(offsetof(TDeviceStateRec, ModelID) == 35);
static_assert(offsetof(TDeviceStateRec, AgentState) == 36);
static_assert(offsetof(TDeviceStateRec, SysUpTime) == 37);
static_assert(offsetof(TDeviceStateRec, DeviceClock) == 45);
static_assert(offsetof(TDeviceStateRec, DeviceClockFlag) == 49);
static_assert(offsetof(TDeviceStateRec, SNMPState) == 50);
static_assert(offsetof(TDeviceStateRec, DetectCount) == 51);
static_assert(offsetof(TDeviceStateRec, DetectMask) == 55);
static_assert(offsetof(TDeviceStateRec, IPMgmtMode) == 63);
static_assert(offsetof(TDeviceStateRec, Active) == 64);
static_assert(offsetof(TDeviceStateRec, PortLinkMask) == 65);
static_assert(offsetof(TDeviceStateRec, AuxState1) == 73);
static_assert(offsetof(TDeviceStateRec, AuxState2) == 74);
static_assert(offsetof(TDeviceStateRec, Reserved75) == 75);
static_assert(offsetof(TDeviceStateRec, TempLow) == 117);
static_assert(offsetof(TDeviceStateRec, TempHigh) == 121);
static_assert(offsetof(TDeviceStateRec, TempCurrent) == 125);
static_assert(offsetof(TDeviceStateRec, TempStatus) == 129);
static_assert(offsetof(TDeviceStateRec, TempOutside) == 130);
static_assert(offsetof(TDeviceStateRec, CPUUsage) == 134);
static_assert(offsetof(TDeviceStateRec, MemTotal) == 138);
static_assert(offsetof(TDeviceStateRec, MemUsed) == 142);
static_assert(offsetof(TDeviceStateRec, VersionFlag) == 146);
static_assert(offsetof(TDeviceStateRec, WirelessInfo) == 147);
static_assert(offsetof(TDeviceStateRec, StatusByte1) == 148);
static_assert(offsetof(TDeviceStateRec, StatusByte2) == 149);
static_assert(offsetof(TDeviceStateRec, Power1State) == 150);
static_assert(offsetof(TDeviceStateRec, Power2State) == 151);
static_assert(offsetof(TDeviceStateRec, AgentValue65) == 152);
static_assert(offsetof(TDeviceStateRec, FanState) == 156);
static_assert(offsetof(TDeviceStateRec, HWMax) == 176);
static_assert(offsetof(TDeviceStateRec, FirmwareBuild) == 180);
static_assert(offsetof(TDeviceStateRec, Reserved184) == 184);
static_assert(offsetof(TDeviceStateRec, SWVersion) == 192);
static_assert(offsetof(TDeviceStateRec, Reserved200) == 200);
static_assert(offsetof(TDeviceStateRec, Reserved208) == 208);
static_assert(offsetof(TDeviceStateRec, SwitchUpgradeState) == 212);
static_assert(offsetof(TDeviceStateRec, FWJobState) == 213);
static_assert(offsetof(TDeviceStateRec, Reserved214) == 214);
static_assert(offsetof(TDeviceStateRec, AgentByteA) == 222);
static_assert(offsetof(TDeviceStateRec, AgentByteB) == 223);
static_assert(offsetof(TDeviceStateRec, AgentByteC) == 224);
static_assert(offsetof(TDeviceStateRec, AgentWord) == 225);
static_assert(offsetof(TDeviceStateRec, AgentByteD) == 229);
static_assert(offsetof(TDeviceStateRec, AgentByteE) == 230);
static_assert(offsetof(TDeviceStateRec, AgentByteF) == 231);

// Port-state table, block KRO_PortState: 64 entries of 4 bytes whose meaning is the agent's.
struct TPortStateEntry {
    std::uint8_t Bytes[4];
};
struct TPortStateTable {
    TPortStateEntry Ports[kMaxPorts];
};
static_assert(sizeof(TPortStateEntry) == 4);
static_assert(sizeof(TPortStateTable) == kPortStateSize);

// PoE table, block KRO_PoEState: 64 entries of 9 bytes.
struct TPoEStateEntry {
    std::uint8_t Bytes[9];
};
struct TPoEStateTable {
    TPoEStateEntry Ports[kMaxPorts];
};
static_assert(sizeof(TPoEStateEntry) == 9);
static_assert(sizeof(TPoEStateTable) == kPoEStateSize);

// Traffic slice, block KRO_Traffic: one row per minute of the current hour, one 32-byte entry per port.
// The 24-port layout uses rows of 30 entries (960 bytes), the 48-port layout rows of 64 entries (2048 bytes);
// the control block is the last entry of row 0 of the layout.
struct TTrafficPortEntry {
    std::int64_t Counters[4]; // inbound difference at +0, outbound difference at +16 (observer layout)
};
static_assert(sizeof(TTrafficPortEntry) == 32);

struct TTrafficControl {
    std::int64_t Hour;         // 0..23; -1 = none
    std::int64_t TotalMinutes; // day x 1440 + hour x 60 + minute of the last stored minute
    std::int64_t Minute;       // last stored minute 0..59; -1 = none
    std::int64_t Day;          // days since 1899-12-30
};
static_assert(sizeof(TTrafficControl) == 32);
static_assert(offsetof(TTrafficControl, TotalMinutes) == 8);
static_assert(offsetof(TTrafficControl, Minute) == 16);
static_assert(offsetof(TTrafficControl, Day) == 24);

inline constexpr std::size_t kTrafficRow24Size = 960;
inline constexpr std::size_t kTrafficRow48Size = 2048;
inline constexpr std::size_t kTrafficSlice24Used = 57600;
inline constexpr std::size_t kTrafficControl24Offset = 928;
inline constexpr std::size_t kTrafficControl48Offset = 2016;
static_assert(kTrafficRow24Size == kPorts24 * sizeof(TTrafficPortEntry));
static_assert(kTrafficRow48Size == kMaxPorts * sizeof(TTrafficPortEntry));
static_assert(kTrafficSlice24Used == 60 * kTrafficRow24Size);
static_assert(kTrafficSliceSize == 60 * kTrafficRow48Size);
static_assert(kTrafficControl24Offset == kTrafficRow24Size - sizeof(TTrafficControl));
static_assert(kTrafficControl48Offset == kTrafficRow48Size - sizeof(TTrafficControl));

struct TTrafficSlice {
    std::uint8_t Bytes[kTrafficSliceSize];

    TTrafficControl* Control24() { return reinterpret_cast<TTrafficControl*>(Bytes + kTrafficControl24Offset); }
    TTrafficControl* Control48() { return reinterpret_cast<TTrafficControl*>(Bytes + kTrafficControl48Offset); }
    const TTrafficControl* Control24() const {
        return reinterpret_cast<const TTrafficControl*>(Bytes + kTrafficControl24Offset);
    }
    const TTrafficControl* Control48() const {
        return reinterpret_cast<const TTrafficControl*>(Bytes + kTrafficControl48Offset);
    }
    // Port entry of the 48-port layout (minute 0..59, port 0..63).
    TTrafficPortEntry* Entry48(int minute, int port) {
        return reinterpret_cast<TTrafficPortEntry*>(Bytes + minute * kTrafficRow48Size +
                                                    port * sizeof(TTrafficPortEntry));
    }
    // Port entry of the 24-port layout (minute 0..59, port 0..29).
    TTrafficPortEntry* Entry24(int minute, int port) {
        return reinterpret_cast<TTrafficPortEntry*>(Bytes + minute * kTrafficRow24Size +
                                                    port * sizeof(TTrafficPortEntry));
    }
};
static_assert(sizeof(TTrafficSlice) == kTrafficSliceSize);

#pragma pack(pop)

// Zeroes a slice and marks the hour and last-stored-minute of the chosen control blocks as none (-1).
inline void ClearTrafficSlice(TTrafficSlice& slice, bool control24, bool control48) {
    std::memset(slice.Bytes, 0, sizeof(slice.Bytes));
    if (control24) {
        slice.Control24()->Hour = -1;
        slice.Control24()->Minute = -1;
    }
    if (control48) {
        slice.Control48()->Hour = -1;
        slice.Control48()->Minute = -1;
    }
}

// A slot's state record as code outside the server's device object reaches it (the chassis poller): every
// write runs under the one lock that all writers of the record take, and readers get a copy.
class TDeviceStateAccess {
public:
    virtual ~TDeviceStateAccess() = default;
    virtual TDeviceStateRec CopyState() const = 0;
    // Runs Change on the record under its lock; Change must be short (no I/O, no waiting).
    virtual void UpdateState(const std::function<void(TDeviceStateRec&)>& Change) = 0;
};

// A state record behind a lock of its own, for a record that no device object owns.
class TLockedDeviceState final : public TDeviceStateAccess {
public:
    explicit TLockedDeviceState(TDeviceStateRec& Record) : FRecord(Record) {}
    TDeviceStateRec CopyState() const override {
        std::lock_guard lock(FLock);
        return FRecord;
    }
    void UpdateState(const std::function<void(TDeviceStateRec&)>& Change) override {
        std::lock_guard lock(FLock);
        Change(FRecord);
    }

private:
    mutable std::mutex FLock;
    TDeviceStateRec& FRecord;
};

} // namespace kro
