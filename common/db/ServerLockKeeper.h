#pragma once
// Keeps the server lock of a database for the life of a server. The lock lives on one database session; a
// session can end under the program (a restart of the database server, an administrator, a network cut), and
// with it the lock, so that a second server could start on the same database. The keeper takes the lock on a
// thread of its own and checks it every few seconds: a lost session is replaced and the lock taken again; when
// another server took it meanwhile, the keeper says so once through its handler. A database out of reach is told
// once when a check first fails and once when a check passes again.

#include "common/db/KroDatabase.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kro {

class TServerLockKeeper {
public:
    // Text: a line for the log that says what happened and that this server must stop.
    using TLostHandler = std::function<void(const QString& Text)>;

    TServerLockKeeper(TKroDatabase& Database, int IntervalMs, TLostHandler OnLost);
    // Stops the checks; the lock ends with the keeper's session.
    ~TServerLockKeeper();
    TServerLockKeeper(const TServerLockKeeper&) = delete;
    TServerLockKeeper& operator=(const TServerLockKeeper&) = delete;

    // Takes the lock on the keeper's thread; false (Error) when another server holds it or it cannot be had.
    bool Start(QString* Error);
    // Checks at once instead of at the next interval and waits for the check.
    void CheckNow();

private:
    void Run();
    void Check();

    TKroDatabase& FDatabase;
    const int FIntervalMs;
    TLostHandler FOnLost;
    std::mutex FLock; // the fields below
    std::condition_variable FChanged;
    bool FStarted = false;
    bool FStartOk = false;
    QString FStartError;
    bool FStop = false;
    bool FLost = false;
    quint64 FAsked = 0; // checks asked for by CheckNow
    quint64 FDone = 0;  // checks done
    // The last check could not reach the database (the keeper's thread alone reads and writes it).
    bool FAway = false;
    std::thread FThread;
};

} // namespace kro
