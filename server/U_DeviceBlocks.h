#pragma once
// The five per-device shared-memory blocks of the server ("SM_DeviceData", "SM_DeviceState", KRO_PortState,
// KRO_PoEState, KRO_Traffic), each an array of one record per device slot, made once at start for the
// maximum device count. Slot n belongs to device identifier 1001 + n.

#include "common/DeviceRecords.h"
#include "server/U_DeviceRecordLock.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kro {

class TSharedMem;

class TDeviceBlocks {
public:
    // Makes the five blocks afresh and zero-filled. NameSuffix is appended to every block name (tests use it
    // so as not to meet a running server's blocks). Raises EShareMemError when a block cannot be made, and
    // std::invalid_argument for a slot count below 1.
    explicit TDeviceBlocks(int SlotCount, const QString& NameSuffix = QString());
    ~TDeviceBlocks();
    TDeviceBlocks(const TDeviceBlocks&) = delete;
    TDeviceBlocks& operator=(const TDeviceBlocks&) = delete;

    int SlotCount() const { return FSlotCount; }

    // Records of a slot (0 .. SlotCount - 1); null for a slot outside the blocks.
    TDeviceDataRec* Data(int Slot) const;
    TDeviceStateRec* State(int Slot) const;
    TPortStateTable* PortState(int Slot) const;
    TPoEStateTable* PoEState(int Slot) const;
    TTrafficSlice* Traffic(int Slot) const;

    // Records of a device identifier; null outside 1001 .. 1000 + SlotCount.
    TDeviceDataRec* DataByID(std::int64_t ID) const;
    TDeviceStateRec* StateByID(std::int64_t ID) const;

    // The whole state block (SlotCount records back to back), as the consoles receive it.
    const std::uint8_t* StateBlock() const;
    std::size_t StateBlockSize() const { return static_cast<std::size_t>(FSlotCount) * kDeviceStateSize; }

    // Raised by every change of a state record; the packed state block is kept while it stands still.
    TStateChangeCounter& StateChanges() { return FStateChanges; }

    // Block names with the suffix, as the programs that read them open them.
    static QString BlockName(const char* Name, const QString& NameSuffix);

private:
    bool Valid(int Slot) const { return Slot >= 0 && Slot < FSlotCount; }

    int FSlotCount;
    std::unique_ptr<TSharedMem> FData;
    std::unique_ptr<TSharedMem> FState;
    std::unique_ptr<TSharedMem> FPortState;
    std::unique_ptr<TSharedMem> FPoEState;
    std::unique_ptr<TSharedMem> FTraffic;
    // Its own cache line: written by the writers of any device, read by every console's request.
    alignas(64) TStateChangeCounter FStateChanges{0};
};

} // namespace kro
