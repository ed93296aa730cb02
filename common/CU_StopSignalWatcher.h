#pragma once
// SIGTERM, SIGINT and SIGHUP (a service manager's stop, Ctrl-C, a desktop's logout) as a Qt signal on the thread that
// made the watcher (the main thread), through a self-pipe: the signal handler only writes a byte, so the program
// ends in order on its event loop. One watcher at a time; the handling before it returns when it ends. The handler
// also notes the signal where any thread can see it at once, for work that must stop while the loop is busy.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kro {

class TStopSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit TStopSignalWatcher(QObject* Parent = nullptr);
    ~TStopSignalWatcher() override;

    // The first stop signal that came while the watcher is in place; 0 before one came, and without a watcher.
    static int Received();

Q_SIGNALS:
    void StopRequested(int Signal);

private:
    void ReadSignal();
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FInstalled = false; // the handler is in place
};

} // namespace kro
