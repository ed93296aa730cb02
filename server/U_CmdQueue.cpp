/*
 * Holds command frames as fixed-size copies behind one mutex, and drives a thread that calls an
 * event in a paced loop. The queue and the runner do not refer to each other here: items are taken
 * out between Lock and Unlock, and Unlock wakes WaitDrained once the list is empty. The runner
 * keeps its flags under its own mutex and leaves it while the event runs, so Stop and SetEnabled
 * can act meanwhile.
 */
#include "server/U_CmdQueue.h"

#include "common/U_ExceptionLog.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace kro {

TCmdQueueItem::TCmdQueueItem(QByteArrayView Frame) {
    const auto size = std::min<qsizetype>(Frame.size(), MgmtStandardSize);
    if (size > 0) {
        std::memcpy(FBytes.data(), Frame.data(), static_cast<std::size_t>(size));
    }
}

TMgmtPacket TCmdQueueItem::Packet() const {
    return TMgmtPacket(QByteArray(FBytes.data(), MgmtStandardSize));
}

std::int32_t TCmdQueueItem::Code() const {
    std::int32_t code = 0;
    // Bytes 4 to 7, little-endian: 2C 01 00 00 gives 300. In a shorter frame the missing bytes
    // read as zero.
    std::memcpy(&code, FBytes.data() + 4, sizeof(code));
    return qFromLittleEndian(code);
}

int TCMD_Queue::Add(QByteArrayView Frame) {
    std::lock_guard lock(FLock);
    FItems.emplace_back(Frame);
    return static_cast<int>(FItems.size());
}

std::deque<TCmdQueueItem>& TCMD_Queue::Lock() {
    FLock.lock();
    return FItems;
}

void TCMD_Queue::Unlock() {
    const bool drained = FItems.empty();
    FLock.unlock();
    if (drained) {
        FDrained.notify_all();
    }
}

bool TCMD_Queue::WaitDrained(const std::function<bool()>& Cancelled) {
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    std::unique_lock lock(FLock);
    while (!FItems.empty()) {
        if (Cancelled && Cancelled()) {
            return false;
        }
        // Nothing signals FDrained when Cancelled turns true, so the wait ends after 50 ms to ask
        // again. Cancelled runs with FLock held and must not call into this queue.
        FDrained.wait_for(lock, kLookAgain);
    }
    return true;
}

int TCMD_Queue::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

TCMD_Runner::TCMD_Runner(TEvent Event, std::function<bool()> Finishing, std::chrono::milliseconds Pause)
    : FEvent(std::move(Event)), FFinishing(std::move(Finishing)), FPause(Pause) {
    FThread = std::thread([this] { Execute(); });
}

TCMD_Runner::~TCMD_Runner() {
    Stop();
}

void TCMD_Runner::SetEnabled(bool Value) {
    std::unique_lock lock(FLock);
    FEnabled = Value;
    // Called from the event, this wait would not end: FInEvent falls only after the event has
    // returned.
    if (!Value && std::this_thread::get_id() != FThread.get_id()) {
        FWake.wait(lock, [this] { return !FInEvent; });
    }
}

void TCMD_Runner::Stop() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
        FThread.join();
    }
}

bool TCMD_Runner::Running() const {
    std::lock_guard lock(FLock);
    return FRunning;
}

void TCMD_Runner::Execute() {
    pthread_setname_np(pthread_self(), "CMD_Runner");
    std::unique_lock lock(FLock);
    while (!FStop && !(FFinishing && FFinishing())) {
        if (FEnabled && FEvent) {
            FInEvent = true;
            lock.unlock();
            try {
                FEvent();
            } catch (const std::exception& e) {
                WriteExceptionLog(LogError, QStringLiteral("CMD_Runner.Execute"), QString::fromLocal8Bit(e.what()));
            } catch (...) {
                WriteExceptionLog(LogError, QStringLiteral("CMD_Runner.Execute"), QStringLiteral("Other_Error"));
            }
            lock.lock();
            FInEvent = false;
            FWake.notify_all();
        }
        // The predicate is FStop alone, so the wake meant for SetEnabled does not shorten the
        // pause.
        FWake.wait_for(lock, FPause, [this] { return FStop; });
    }
    FRunning = false;
}

} // namespace kro
