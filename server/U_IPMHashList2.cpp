/*
 * Keeps host records in a shared memory block and finds them by IPv4 through a hash index in
 * private memory. The index is a set of doubly linked chains built from slot numbers, with -1 as
 * the end mark. A caller takes a slot from AllocateSlot, fills the record through GetRecord and
 * then links it with AddToIndex, which reads the address from the record. FLock guards the chains
 * and counters.
 */
#include "server/U_IPMHashList2.h"

#include "common/CU_ShareMem.h"
#include "common/CU_Trace.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace kro {

// A tenth as many buckets as slots, at least one: 1000 slots give 100 buckets, 5 slots give 1. The
// minimum keeps BucketOf from dividing by zero even at capacity 0.
TIP_Storage::TIP_Storage(int Capacity, const QString& BlockName)
    : FCapacity(std::max(Capacity, 0)),
      FBlock(std::make_unique<TSharedMem>(BlockName, ShareMemMode::CreateFresh, false,
                                          (static_cast<std::size_t>(FCapacity) + 1) * kHostRecordSize)),
      FRecords(reinterpret_cast<THostRecord*>(FBlock->Data())),
      FHead(static_cast<std::size_t>(std::max(FCapacity / 10, 1)), -1), FTail(FHead.size(), -1),
      FPrev(static_cast<std::size_t>(FCapacity), -1), FNext(static_cast<std::size_t>(FCapacity), -1),
      FBucketOfSlot(static_cast<std::size_t>(FCapacity), -1) {
    std::memset(FBlock->Data(), 0, FBlock->Size());
    for (int i = 0; i < FCapacity; ++i) {
        FRecords[i].SlotIndex = i;
    }
}

TIP_Storage::~TIP_Storage() {
    FreeIndex();
}

int TIP_Storage::HighestIndex() const {
    std::lock_guard lock(FLock);
    return FHighest;
}

int TIP_Storage::UsedCount() const {
    std::lock_guard lock(FLock);
    return FUsed;
}

int TIP_Storage::BucketOf(std::int64_t IPv4) const {
    const auto count = static_cast<std::int64_t>(FHead.size());
    const std::int64_t r = IPv4 % count;
    // The remainder takes the sign of the address, so a negative one is flipped: with 100 buckets,
    // -205 gives -5 and lands in bucket 5.
    return static_cast<int>(r < 0 ? -r : r);
}

void TIP_Storage::RaiseHighest(int Slot) {
    FHighest = std::max(FHighest, Slot);
}

// Hands out fresh slots while the counter is below the capacity. After that it scans from slot 0
// for one that is unlinked or whose record is not registered; -1 means that neither exists.
int TIP_Storage::AllocateSlot() {
    std::lock_guard lock(FLock);
    // The counter stops at the capacity: counting on past it would run it into negative slot numbers.
    if (FHighest < FCapacity) {
        const int n = ++FHighest;
        if (n < FCapacity) {
            return n;
        }
    }
    for (int i = 0; i < FCapacity; ++i) {
        if (FBucketOfSlot[static_cast<std::size_t>(i)] < 0) {
            return i;
        }
        // Such a slot is still linked under its old address. Setting Registered keeps the next
        // scan from choosing it again, and AddToIndex later moves it to its new chain.
        if (FRecords[i].Registered == 0) {
            FRecords[i].Registered = 1;
            return i;
        }
    }
    return -1;
}

// The caller holds FLock. The bucket comes from FBucketOfSlot and not from the record's address,
// which may have been overwritten since the slot was linked. An unlinked slot is left alone, so
// FUsed drops once per link.
void TIP_Storage::Unlink(int Slot) {
    const auto s = static_cast<std::size_t>(Slot);
    const int bucket = FBucketOfSlot[s];
    if (bucket < 0) {
        return;
    }
    const auto b = static_cast<std::size_t>(bucket);
    const int prev = FPrev[s];
    const int next = FNext[s];
    (prev >= 0 ? FNext[static_cast<std::size_t>(prev)] : FHead[b]) = next;
    (next >= 0 ? FPrev[static_cast<std::size_t>(next)] : FTail[b]) = prev;
    FPrev[s] = FNext[s] = -1;
    FBucketOfSlot[s] = -1;
    FRecords[Slot].IndexRef = 0;
    --FUsed;
}

// The record's IPv4 must be set before this call, since it picks the chain. Changing it afterwards
// leaves the slot in the old chain, where a search for the new address does not look.
bool TIP_Storage::AddToIndex(int Slot) {
    if (Slot < 0 || Slot >= FCapacity) {
        return false;
    }
    std::lock_guard lock(FLock);
    // A slot taken over while still linked is moved, never linked twice.
    Unlink(Slot);
    const auto s = static_cast<std::size_t>(Slot);
    const int bucket = BucketOf(FRecords[Slot].IPv4);
    const auto b = static_cast<std::size_t>(bucket);
    // The slot joins at the tail, so a chain keeps the order of linking and searches meet the
    // oldest entry first.
    FPrev[s] = FTail[b];
    FNext[s] = -1;
    (FTail[b] >= 0 ? FNext[static_cast<std::size_t>(FTail[b])] : FHead[b]) = Slot;
    FTail[b] = Slot;
    FBucketOfSlot[s] = bucket;
    FRecords[Slot].IndexRef = 1;
    ++FUsed;
    RaiseHighest(Slot);
    return true;
}

// Returns whether the slot was linked. FHighest stays as it is, so a freed slot comes back through
// AllocateSlot's scan.
bool TIP_Storage::Delete(int Slot) {
    if (Slot < 0 || Slot >= FCapacity) {
        DebugTrace(QStringLiteral("IP_Storage.Delete : slot %1 outside the table").arg(Slot));
        return false;
    }
    std::lock_guard lock(FLock);
    const bool used = FBucketOfSlot[static_cast<std::size_t>(Slot)] >= 0;
    // Unlinking comes before the wipe because it also clears the record's IndexRef and the slot's
    // neighbours; the wipe erases SlotIndex too, so that is set again.
    Unlink(Slot);
    std::memset(&FRecords[Slot], 0, sizeof(THostRecord));
    FRecords[Slot].SlotIndex = Slot;
    return used;
}

int TIP_Storage::FindHost(std::int32_t DeviceID, std::int64_t Mac, std::int64_t IPv4) const {
    std::lock_guard lock(FLock);
    for (int i = FHead[static_cast<std::size_t>(BucketOf(IPv4))]; i >= 0; i = FNext[static_cast<std::size_t>(i)]) {
        const THostRecord& r = FRecords[i];
        if (r.DeviceID == DeviceID && r.Mac == Mac && r.IPv4 == IPv4) {
            return i;
        }
    }
    return -1;
}

void TIP_Storage::SetHostName(std::int32_t DeviceID, int Selector, const char* Name20, std::int64_t IPv4) {
    if (Name20 == nullptr || (Selector != 0 && Selector != 1)) {
        return;
    }
    std::lock_guard lock(FLock);
    for (int i = FHead[static_cast<std::size_t>(BucketOf(IPv4))]; i >= 0; i = FNext[static_cast<std::size_t>(i)]) {
        THostRecord& r = FRecords[i];
        // The walk goes on after a match: the same device and address may be listed under several
        // MACs, and each gets the name. Exactly 20 bytes are copied, so Name20 must have that many
        // readable.
        if (r.DeviceID == DeviceID && r.IPv4 == IPv4) {
            std::memcpy(Selector == 0 ? r.NetBIOSName : r.Text2, Name20, 20);
        }
    }
}

// The pointer leads into the shared block itself, not to a copy, and must not outlive this
// storage.
THostRecord* TIP_Storage::GetRecord(int Slot) const {
    return Slot >= 0 && Slot < FCapacity ? &FRecords[Slot] : nullptr;
}

bool TIP_Storage::InIndex(int Slot) const {
    std::lock_guard lock(FLock);
    return Slot >= 0 && Slot < FCapacity && FBucketOfSlot[static_cast<std::size_t>(Slot)] >= 0;
}

QByteArray TIP_Storage::HostListBytes() const {
    std::lock_guard lock(FLock);
    if (FUsed == 0) {
        return QByteArray();
    }
    // Slot 0 is sent like any other: it holds a host once the table has wrapped.
    const int count = std::min(FHighest, FCapacity - 1) + 1;
    return QByteArray(reinterpret_cast<const char*>(FRecords), static_cast<qsizetype>(count) * kHostRecordSize);
}

// Writes one text line per non-empty bucket, its hosts in chain order. The text is built under the
// lock and written after its release, so slow disk access does not hold up other callers.
bool TIP_Storage::SaveIndexToFile(const QString& FileName) const {
    QByteArray text;
    {
        std::lock_guard lock(FLock);
        for (int head : FHead) {
            if (head < 0) {
                continue;
            }
            for (int i = head; i >= 0; i = FNext[static_cast<std::size_t>(i)]) {
                const THostRecord& r = FRecords[i];
                // Address bytes are taken from the highest down: 3232235777 is 0xC0A80101 and
                // prints as 192.168.1.1.
                const auto ip = static_cast<std::uint64_t>(r.IPv4);
                const auto mac = static_cast<std::uint64_t>(r.Mac);
                text += QStringLiteral("[%1/%2/%3.%4.%5.%6/%7-%8-%9-%10-%11-%12]")
                            .arg(i)
                            .arg(r.IPv4)
                            .arg((ip >> 24) & 0xFF)
                            .arg((ip >> 16) & 0xFF)
                            .arg((ip >> 8) & 0xFF)
                            .arg(ip & 0xFF)
                            .arg((mac >> 40) & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg((mac >> 32) & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg((mac >> 24) & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg((mac >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg((mac >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                            .arg(mac & 0xFF, 2, 16, QLatin1Char('0'))
                            .toLatin1();
            }
            text += '\n';
        }
    }
    if (!QDir().mkpath(QFileInfo(FileName).absolutePath())) {
        return false;
    }
    QSaveFile file(FileName);
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing file
    // intact.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// Empties the index but leaves the records' other fields in place.
void TIP_Storage::FreeIndex() {
    std::lock_guard lock(FLock);
    for (int i = 0; i < FCapacity; ++i) {
        Unlink(i);
    }
}

} // namespace kro
