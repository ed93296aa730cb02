#pragma once
// The command queue of a console's session: the settings and notice commands are copied here on the connection's
// thread and run one at a time, in arrival order, by the session's runner thread.

#include "common/U_MgmtPacket.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kro {

// A copy of the first 306 bytes of a received frame (a standard frame); a shorter frame is zero-padded.
class TCmdQueueItem {
public:
    explicit TCmdQueueItem(QByteArrayView Frame);

    // The copy as a frame of its own, for the typed field reads.
    TMgmtPacket Packet() const;
    std::int32_t Code() const;

private:
    std::array<char, MgmtStandardSize> FBytes{};
};

// The queue: a lock and the items in arrival order.
class TCMD_Queue {
public:
    // Copies the frame into a new item at the end; returns the number of queued items.
    int Add(QByteArrayView Frame);
    // Enters the lock and returns the items; Unlock leaves it.
    std::deque<TCmdQueueItem>& Lock();
    void Unlock();
    int Count();
    // Waits until every queued command has run (true), or until Cancelled, asked now and then, says so.
    bool WaitDrained(const std::function<bool()>& Cancelled);

private:
    std::mutex FLock;
    std::condition_variable FDrained;
    std::deque<TCmdQueueItem> FItems;
};

// The runner thread of a session: calls Event (which runs at most one queued command) and then pauses, so that
// a session runs at most one queued command per pause. Stopped and joined by Stop and by the destructor.
class TCMD_Runner {
public:
    using TEvent = std::function<void()>;

    // Starts at once. Finishing (may be unset) ends the loop when the server is finishing.
    explicit TCMD_Runner(TEvent Event, std::function<bool()> Finishing = {},
                         std::chrono::milliseconds Pause = std::chrono::milliseconds(10));
    ~TCMD_Runner();
    TCMD_Runner(const TCMD_Runner&) = delete;
    TCMD_Runner& operator=(const TCMD_Runner&) = delete;

    // Switching off waits until a call of the event that runs has returned (unless the event itself calls it).
    void SetEnabled(bool Value);
    // Tells the thread to stop and waits for it (a command that runs is finished first). Not from the thread.
    void Stop();
    bool Running() const;

private:
    void Execute();

    const TEvent FEvent;
    const std::function<bool()> FFinishing;
    const std::chrono::milliseconds FPause;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    bool FEnabled = true;
    bool FInEvent = false;
    bool FRunning = true;
    std::thread FThread;
};

} // namespace kro
