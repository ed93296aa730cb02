/*
 * Creates five shared-memory blocks of equal slot count and turns a slot number or device
 * identifier into a pointer to its record. After the constructor the blocks are neither resized
 * nor replaced, so a returned pointer holds as long as this object lives. The accessors check the
 * range but take no lock.
 */
#include "server/U_DeviceBlocks.h"

#include "common/CU_ShareMem.h"

#include <cstring>
#include <stdexcept>

namespace kro {

namespace {

std::unique_ptr<TSharedMem> MakeBlock(const char* Name, const QString& Suffix, int Slots, std::size_t RecordSize) {
    // Slots is widened before the product, which is therefore not computed in int. A negative
    // count would turn into a huge size, so the constructor checks it first.
    auto block = std::make_unique<TSharedMem>(TDeviceBlocks::BlockName(Name, Suffix), ShareMemMode::CreateFresh, false,
                                              static_cast<std::size_t>(Slots) * RecordSize);
    // A block made here is zero already (the system clears the space it reserves for it); writing it again would
    // touch every page of tens of megabytes at each start. One that another program made in the meantime is cleared.
    if (!block->Created()) {
        std::memset(block->Data(), 0, block->Size());
    }
    return block;
}

} // namespace

QString TDeviceBlocks::BlockName(const char* Name, const QString& NameSuffix) {
    return QString::fromLatin1(Name) + NameSuffix;
}

TDeviceBlocks::TDeviceBlocks(int SlotCount, const QString& NameSuffix) : FSlotCount(SlotCount) {
    if (SlotCount < 1) {
        throw std::invalid_argument("device blocks need at least one slot");
    }
    // When a later block fails, the members already set release theirs as the exception leaves the
    // constructor.
    FData = MakeBlock(kDeviceDataBlockName, NameSuffix, SlotCount, kDeviceDataSize);
    FState = MakeBlock(kDeviceStateBlockName, NameSuffix, SlotCount, kDeviceStateSize);
    FPortState = MakeBlock(kPortStateBlockName, NameSuffix, SlotCount, kPortStateSize);
    FPoEState = MakeBlock(kPoEStateBlockName, NameSuffix, SlotCount, kPoEStateSize);
    FTraffic = MakeBlock(kTrafficBlockName, NameSuffix, SlotCount, kTrafficSliceSize);
}

// Defined here because destroying the pointers needs the complete TSharedMem, which the header
// only declares.
TDeviceBlocks::~TDeviceBlocks() = default;

TDeviceDataRec* TDeviceBlocks::Data(int Slot) const {
    // The step is the size of the record type, which must equal the size given to MakeBlock. With
    // 4 slots, slot 3 is the last record and 4 gives null.
    return Valid(Slot) ? reinterpret_cast<TDeviceDataRec*>(FData->Data()) + Slot : nullptr;
}
TDeviceStateRec* TDeviceBlocks::State(int Slot) const {
    return Valid(Slot) ? reinterpret_cast<TDeviceStateRec*>(FState->Data()) + Slot : nullptr;
}
TPortStateTable* TDeviceBlocks::PortState(int Slot) const {
    return Valid(Slot) ? reinterpret_cast<TPortStateTable*>(FPortState->Data()) + Slot : nullptr;
}
TPoEStateTable* TDeviceBlocks::PoEState(int Slot) const {
    return Valid(Slot) ? reinterpret_cast<TPoEStateTable*>(FPoEState->Data()) + Slot : nullptr;
}
TTrafficSlice* TDeviceBlocks::Traffic(int Slot) const {
    return Valid(Slot) ? reinterpret_cast<TTrafficSlice*>(FTraffic->Data()) + Slot : nullptr;
}

TDeviceDataRec* TDeviceBlocks::DataByID(std::int64_t ID) const {
    return Data(static_cast<int>(DeviceSlotOf(ID, FSlotCount)));
}
TDeviceStateRec* TDeviceBlocks::StateByID(std::int64_t ID) const {
    return State(static_cast<int>(DeviceSlotOf(ID, FSlotCount)));
}

const std::uint8_t* TDeviceBlocks::StateBlock() const {
    return FState->Data();
}

} // namespace kro
