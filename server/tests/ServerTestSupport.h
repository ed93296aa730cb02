#pragma once
// Helpers of the server tests: reading a shared block from another process, and little-endian reads of
// raw block bytes at the offsets the layouts fix.

#include "testing/TestBlocks.h"
#include "testing/ThreadWait.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

namespace kro::test {

// Forks a child that opens the named shared block read-only with plain system calls, and returns the first
// Size bytes it sent back; empty when the child could not open or map the block.
QByteArray ReadSharedBlockInChild(const QString& Name, std::size_t Size);

// Runs Body on a thread of its own and waits for it. The ThreadSanitizer of our toolchain can lose track of the
// main thread's synchronization once an earlier test has forked while other threads ran (the block readers do),
// and then reports races that are none; tests whose threads synchronize with the test's own body run it here.
inline void RunOffMainThread(const std::function<void()>& Body) {
    std::thread(Body).join();
}

template <typename T> T ReadLE(const QByteArray& Bytes, std::size_t Offset) {
    T value{};
    if (Offset + sizeof(T) <= static_cast<std::size_t>(Bytes.size())) {
        std::memcpy(&value, Bytes.constData() + Offset, sizeof(T));
    }
    return value;
}

} // namespace kro::test
