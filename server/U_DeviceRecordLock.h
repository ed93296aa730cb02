#pragma once
// The lock of one device's records. Besides guarding them it tells the readers of the state block that the
// device's state record changed: the writer that leaves the lock last compares the record with the bytes last
// published and, when they differ, raises the block's change counter, so that a reader compares one number
// instead of the records. Writers reach the record through WriteState, readers through ReadState.

#include "common/DeviceRecords.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kro {

// Raised once for every change of a record of the state block (and of the number of records it covers).
using TStateChangeCounter = std::atomic<std::uint64_t>;

// Its own cache line: the lock is written by every call on the device, the owner's first word is read by all.
class alignas(64) TDeviceRecordLock {
public:
    // Changes may be null: then nobody is told.
    TDeviceRecordLock(TDeviceStateRec* State, TStateChangeCounter* Changes);
    TDeviceRecordLock(const TDeviceRecordLock&) = delete;
    TDeviceRecordLock& operator=(const TDeviceRecordLock&) = delete;

    // Recursive, as a std::recursive_mutex.
    void lock();
    bool try_lock();
    void unlock();

    // The record for a write: held under the lock, or before the device is shared with other threads.
    TDeviceStateRec* WriteState() {
        FWritten = true;
        return FState;
    }
    const TDeviceStateRec* ReadState() const { return FState; }
    // Tells of a change made without the lock (the device's construction).
    void PublishUnlocked();

private:
    // Held: when the record was written, compares it with the published bytes and raises the counter.
    void Publish();

    std::recursive_mutex FMutex;
    int FDepth = 0;
    bool FWritten = false;
    TDeviceStateRec* FState;
    TStateChangeCounter* FChanges;
    TDeviceStateRec FPublished;
};

// The device's way to its state record: a write through a non-const device marks the record written.
class TStateRecordRef {
public:
    explicit TStateRecordRef(TDeviceRecordLock& Lock) : FLock(&Lock) {}
    TDeviceStateRec* operator->() { return FLock->WriteState(); }
    const TDeviceStateRec* operator->() const { return FLock->ReadState(); }
    TDeviceStateRec& operator*() { return *FLock->WriteState(); }
    const TDeviceStateRec& operator*() const { return *FLock->ReadState(); }

private:
    TDeviceRecordLock* FLock;
};

} // namespace kro
