/*
 * Takes the database's server lock on a thread of its own and checks at intervals that it is still
 * held. Start waits for the outcome of the first attempt, CheckNow asks for a check and waits for
 * its answer, and the destructor stops the thread and joins it. FLock guards the flags and the
 * counters FAsked and FDone; the one condition variable FChanged carries both requests and
 * answers, hence notify_all.
 */
#include "common/db/ServerLockKeeper.h"

#include "common/U_ExceptionLog.h"

#include <pthread.h>

#include <utility>

namespace kro {

// An interval of zero or less becomes 5000 ms; otherwise the wait in Run would time out at once
// and the checks would follow each other without pause.
TServerLockKeeper::TServerLockKeeper(TKroDatabase& Database, int IntervalMs, TLostHandler OnLost)
    : FDatabase(Database), FIntervalMs(IntervalMs > 0 ? IntervalMs : 5000), FOnLost(std::move(OnLost)) {}

TServerLockKeeper::~TServerLockKeeper() {
    {
        // The flag is set under the lock so that Run cannot miss it between testing its condition
        // and falling asleep.
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) {
        FThread.join();
    }
}

bool TServerLockKeeper::Start(QString* Error) {
    FThread = std::thread([this] { Run(); });
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FStarted; });
    if (!FStartOk && Error != nullptr) {
        *Error = FStartError;
    }
    return FStartOk;
}

void TServerLockKeeper::CheckNow() {
    std::unique_lock lock(FLock);
    // Each request takes the next number and waits until FDone reaches it: with FAsked at 4, this
    // call waits for 5. A stop, a lost lock or a failed start ends the wait too, since no further
    // check comes then.
    const quint64 ticket = ++FAsked;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FDone >= ticket || FStop || FLost || !FStartOk; });
}

void TServerLockKeeper::Run() {
    ::pthread_setname_np(::pthread_self(), "KRO_ServerLock");
    QString error;
    const bool ok = FDatabase.LockForServer(&error);
    std::unique_lock lock(FLock);
    FStarted = true;
    FStartOk = ok;
    FStartError = error;
    FChanged.notify_all();
    while (ok && !FStop && !FLost) {
        const quint64 asked = FAsked;
        FChanged.wait_for(lock, std::chrono::milliseconds(FIntervalMs), [&] { return FStop || FAsked != asked; });
        if (FStop) {
            break;
        }
        // Read before the check starts, so that a request arriving while it runs is not counted as
        // answered by it.
        const quint64 serving = FAsked;
        lock.unlock(); // no lock across the database's I/O
        Check();
        lock.lock();
        FDone = serving;
        FChanged.notify_all();
    }
    // The thread's session, and with it the lock, ends with the thread.
}

void TServerLockKeeper::Check() {
    QString error;
    const TKroDatabase::TServerLockCheck result = FDatabase.CheckServerLock(&error);
    // An outage is told when it begins and when it ends, not at every check in between.
    const bool wasAway = std::exchange(FAway, result == TKroDatabase::TServerLockCheck::Unreachable);
    switch (result) {
    case TKroDatabase::TServerLockCheck::Held:
        if (wasAway) {
            WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.ServerLock"),
                              QStringLiteral("the database is back: the server lock is held"));
        }
        return;
    case TKroDatabase::TServerLockCheck::TakenAgain:
        WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.ServerLock"),
                          wasAway ? QStringLiteral("the database is back: a new session took the server lock again")
                                  : QStringLiteral("the session that held the server lock ended; a new session took "
                                                   "it again"));
        return;
    case TKroDatabase::TServerLockCheck::Unreachable:
        // Tried again at each check; the lost session is replaced then.
        if (!wasAway) {
            WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.ServerLock"),
                              QStringLiteral("cannot check the server lock: %1; it is checked again every %2 s, and "
                                             "the log says when the database is back")
                                  .arg(error)
                                  .arg(FIntervalMs / 1000.0));
        }
        return;
    case TKroDatabase::TServerLockCheck::HeldByOther: {
        const QString text = QStringLiteral("the session that held the server lock ended and another server took "
                                            "the lock of the database: this server stops (%1)")
                                 .arg(error);
        WriteExceptionLog(LogError, QStringLiteral("TKroDatabase.ServerLock"), text);
        {
            // FLost is set and the lock released before the handler runs, so a handler that calls
            // CheckNow returns at once instead of deadlocking.
            std::lock_guard lock(FLock);
            FLost = true;
        }
        // The handler runs on the keeper's own thread, so it must not destroy the keeper, whose
        // destructor joins that thread.
        if (FOnLost) {
            FOnLost(text);
        }
        return;
    }
    }
}

} // namespace kro
