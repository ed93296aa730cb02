#include "server/U_DeviceRecordLock.h"

#include <cstring>

namespace kro {

TDeviceRecordLock::TDeviceRecordLock(TDeviceStateRec* State, TStateChangeCounter* Changes)
    : FState(State), FChanges(Changes), FPublished() {
    if (FState != nullptr) {
        std::memcpy(&FPublished, FState, sizeof FPublished);
    }
}

void TDeviceRecordLock::lock() {
    FMutex.lock();
    ++FDepth;
}

bool TDeviceRecordLock::try_lock() {
    if (!FMutex.try_lock()) {
        return false;
    }
    ++FDepth;
    return true;
}

void TDeviceRecordLock::unlock() {
    // The change is told before the lock is left: a reader that sees the new count and then takes the lock to
    // copy the record finds the new bytes.
    if (--FDepth == 0) {
        Publish();
    }
    FMutex.unlock();
}

void TDeviceRecordLock::PublishUnlocked() {
    std::lock_guard lock(FMutex);
    FWritten = true;
    Publish();
}

void TDeviceRecordLock::Publish() {
    if (!FWritten || FState == nullptr) {
        return;
    }
    FWritten = false;
    if (std::memcmp(&FPublished, FState, sizeof FPublished) == 0) {
        return;
    }
    std::memcpy(&FPublished, FState, sizeof FPublished);
    if (FChanges != nullptr) {
        FChanges->fetch_add(1, std::memory_order_release);
    }
}

} // namespace kro
