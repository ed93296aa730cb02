#include "server/U_StateBlockReply.h"

#include "common/CU_Zlib.h"

#include <optional>

namespace kro {

TStateBlockReply::TStateBlockReply(const TStateChangeCounter& Changes, TCopyRecords CopyRecords, int Level)
    : FChanges(Changes), FCopyRecords(std::move(CopyRecords)), FLevel(Level) {}

bool TStateBlockReply::Refresh(TKeptStateStream& Kept) {
    const std::uint64_t asked = FChanges.load(std::memory_order_acquire);
    if (Kept.Valid && Kept.Generation >= asked) {
        return true;
    }
    std::unique_lock lock(FLock);
    // A pack that began after this request arrived covers every change the request could have seen.
    FPackDone.wait(lock, [&] { return !FPacking || (FLast.Valid && FLast.Generation >= asked); });
    if (FLast.Valid && FLast.Generation >= asked) {
        Kept = FLast;
        return true;
    }
    FPacking = true;
    // Read before the records are copied: a change made during the copy leaves the counter ahead of the stream.
    const std::uint64_t generation = FChanges.load(std::memory_order_acquire);
    lock.unlock();
    std::optional<QByteArray> stream;
    try {
        stream = ZlibCompress(FCopyRecords(), FLevel);
    } catch (...) {
        stream.reset();
    }
    lock.lock();
    FPacking = false;
    if (stream) {
        FLast = {true, generation, std::move(*stream)};
        Kept = FLast;
    }
    lock.unlock();
    FPackDone.notify_all();
    return stream.has_value();
}

} // namespace kro
