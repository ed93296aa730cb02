/*
 * Keeps requests in a bounded vector behind one mutex; adders append singly, and the consumer
 * swaps out the whole batch.
 */
#include "console/core/U_MsgSpooler.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>

namespace kro::console {

// A capacity of 0 or -5 becomes 1, so an empty queue accepts a request.
TMsgSpooler::TMsgSpooler(int Capacity) : FCapacity(std::max(1, Capacity)) {
    FItems.reserve(static_cast<std::size_t>(FCapacity));
}

int TMsgSpooler::Add(TSpoolMsg Msg) {
    if (Msg.Text.size() > kMaxTextLength) {
        Msg.Text.truncate(kMaxTextLength);
    }
    const std::int32_t code = Msg.Code;
    {
        std::lock_guard lock(FSpoolLock);
        if (static_cast<int>(FItems.size()) < FCapacity) {
            FItems.push_back(std::move(Msg));
            return static_cast<int>(FItems.size());
        }
    }
    // The lock is already released here, so logging doesn't hold up other threads.
    WriteExceptionLog(LogError, QStringLiteral("TMsgSpooler.Add"),
                      QStringLiteral("queue full (%1 requests): request %2 dropped").arg(FCapacity).arg(code));
    return 0;
}

std::vector<TSpoolMsg> TMsgSpooler::TakeAll() {
    std::vector<TSpoolMsg> items;
    // Allocated before locking; the swap hands this empty storage to the queue, so later adds
    // needn't reallocate under the lock.
    items.reserve(static_cast<std::size_t>(FCapacity));
    std::lock_guard lock(FSpoolLock);
    items.swap(FItems);
    return items;
}

int TMsgSpooler::Count() const {
    std::lock_guard lock(FSpoolLock);
    return static_cast<int>(FItems.size());
}

void TMsgSpooler::Clear() {
    std::lock_guard lock(FSpoolLock);
    FItems.clear();
}

} // namespace kro::console
