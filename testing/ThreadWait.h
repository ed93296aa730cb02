#pragma once
// Waiting for another thread of this process to block: the event a "not done yet" check waits for.

#include <QByteArray>

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace kro::test {

// Waits until the thread Tid of this process sleeps in the kernel (waits on a lock or a condition) or Finished
// holds, for at most Timeout; true when the thread sleeps unfinished. A thread that does not wait finishes instead.
bool WaitUntilThreadSleeps(pid_t Tid, const std::function<bool()>& Finished, std::chrono::seconds Timeout);

// The threads of this process whose name (as the system keeps it, 15 bytes) starts with Prefix.
int ThreadsNamed(const QByteArray& Prefix);

} // namespace kro::test
