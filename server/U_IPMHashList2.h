#pragma once
// The host store: the hosts (IP and MAC addresses seen behind the switch ports) in a fixed table of 112-byte
// records in the shared block "SM_IPM_Data", with an in-process hash index over the IPv4 address. Slot i is
// record i; the record at position capacity is never used.

#include <QByteArray>
#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kro {

class TSharedMem;

static_assert(std::endian::native == std::endian::little, "the host records are mapped as little-endian");

inline constexpr const char* kIPMBlockName = "SM_IPM_Data";
inline constexpr std::size_t kHostRecordSize = 112;

#pragma pack(push, 1)
// One host; the same bytes are the records of reply 1261.
struct THostRecord {
    std::int64_t SlotIndex;  // equal to the record's position, restored on every delete (Mgmt_ID)
    std::int32_t Reserved8;  // 0
    std::int32_t DeviceID;   // switch that reported the host
    std::int64_t IPv4;       // most significant byte first; the hash key (IP_No)
    std::int64_t IPv6;       // IP_No_v6
    std::int64_t Mac;        // 48-bit number, first byte most significant (Mac_No)
    std::uint16_t VLAN;      //
    std::uint8_t RxUnit;     // stack unit of the receiving port
    std::uint8_t RxPort;     // receiving port number
    std::uint8_t FlowCtrl;   //
    std::uint8_t LinkState;  // 0 loaded from the table, 1 online, 2 link off
    std::int64_t UpTime;     // packed seconds
    std::int64_t DnTime;     // last seen, packed seconds
    std::int32_t DeviceType; // host device type
    std::uint8_t Registered; // 1: loaded from the table or registered by an operator; 0: learned since start
    std::uint8_t IsDHCP;     //
    std::uint32_t IndexRef;  // non-zero while the slot holds a host
    char NetBIOSName[20];    // NUL-padded
    char Text2[20];          // second text of SetHostName (selector 1)
};
#pragma pack(pop)

static_assert(sizeof(THostRecord) == kHostRecordSize);
static_assert(offsetof(THostRecord, Reserved8) == 8);
static_assert(offsetof(THostRecord, DeviceID) == 12);
static_assert(offsetof(THostRecord, IPv4) == 16);
static_assert(offsetof(THostRecord, IPv6) == 24);
static_assert(offsetof(THostRecord, Mac) == 32);
static_assert(offsetof(THostRecord, VLAN) == 40);
static_assert(offsetof(THostRecord, RxUnit) == 42);
static_assert(offsetof(THostRecord, RxPort) == 43);
static_assert(offsetof(THostRecord, FlowCtrl) == 44);
static_assert(offsetof(THostRecord, LinkState) == 45);
static_assert(offsetof(THostRecord, UpTime) == 46);
static_assert(offsetof(THostRecord, DnTime) == 54);
static_assert(offsetof(THostRecord, DeviceType) == 62);
static_assert(offsetof(THostRecord, Registered) == 66);
static_assert(offsetof(THostRecord, IsDHCP) == 67);
static_assert(offsetof(THostRecord, IndexRef) == 68);
static_assert(offsetof(THostRecord, NetBIOSName) == 72);
static_assert(offsetof(THostRecord, Text2) == 92);

class TIP_Storage {
public:
    // Makes the block afresh ((Capacity + 1) records, zero-filled, each slot's index field set to its position)
    // with Capacity / 10 buckets, at least one. Raises EShareMemError when the block cannot be made.
    // BlockName is for tests that must not meet a running server's block.
    explicit TIP_Storage(int Capacity, const QString& BlockName = QLatin1String(kIPMBlockName));
    ~TIP_Storage();
    TIP_Storage(const TIP_Storage&) = delete;
    TIP_Storage& operator=(const TIP_Storage&) = delete;

    int Capacity() const { return FCapacity; }
    int BucketCount() const { return static_cast<int>(FHead.size()); }
    // Highest slot index handed out or indexed so far; never above the capacity.
    int HighestIndex() const;
    int UsedCount() const;

    // The storage's lock, re-entrant, for callers that walk the slots or allocate and fill a slot in one step.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // A slot for a new host: above the highest index while one remains; then the first slot in slot order that
    // holds no host or an unregistered one (taken over: its registered flag becomes 1). -1 when none.
    int AllocateSlot();
    // Links the slot into the bucket of its record's IPv4 number (a slot already linked is moved there) and
    // raises the highest index to it. False for a slot outside the table.
    bool AddToIndex(int Slot);
    // Unlinks the slot, zeroes its record and restores its index field. True when the slot held a host.
    bool Delete(int Slot);
    // The slot of the first host in the IPv4 number's bucket with that switch, MAC and address; -1 when none.
    int FindHost(std::int32_t DeviceID, std::int64_t Mac, std::int64_t IPv4) const;
    // Copies 20 bytes into the NetBIOS name (selector 0) or the second text (selector 1) of every host of the
    // bucket with that switch and address.
    void SetHostName(std::int32_t DeviceID, int Selector, const char* Name20, std::int64_t IPv4);
    // The record of a slot (no lock: callers that walk the slots take Lock first); null outside 0 .. capacity-1.
    THostRecord* GetRecord(int Slot) const;
    bool InIndex(int Slot) const;

    // The records that reply 1261 sends: slot 0 up to the highest index (at most capacity - 1), copied under the
    // lock; empty while no slot holds a host.
    QByteArray HostListBytes() const;

    // One line per non-empty bucket, in bucket order: "[slot/IPv4 number/a.b.c.d/mac]" for each host of the
    // chain. The folder is made when missing; the file is replaced. False when it cannot be written.
    bool SaveIndexToFile(const QString& FileName) const;

    // Unlinks every slot (the destructor does it too).
    void FreeIndex();

private:
    int BucketOf(std::int64_t IPv4) const;
    void Unlink(int Slot);
    void RaiseHighest(int Slot);

    mutable std::recursive_mutex FLock;
    const int FCapacity;
    int FHighest = 0;
    int FUsed = 0;
    std::unique_ptr<TSharedMem> FBlock;
    THostRecord* FRecords = nullptr;
    // Chains as slot links: FPrev/FNext of a slot, -1 at the ends; FHead/FTail of a bucket, -1 when empty.
    std::vector<int> FHead;
    std::vector<int> FTail;
    std::vector<int> FPrev;
    std::vector<int> FNext;
    std::vector<int> FBucketOfSlot; // -1 while the slot holds no host
};

} // namespace kro
