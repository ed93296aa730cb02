#pragma once
// Hands work from any thread to the thread that made the hand-over (a console view's GUI thread), one piece at a
// time and in the order it was handed over.
//
// The work waits in a queue under the hand-over's own lock, and the owner's event loop is woken through an
// eventfd that it watches: no Qt event and no Qt object crosses threads, so what the work carries is handed over
// under a lock that the ThreadSanitizer sees (Qt's posted-event queue is locked inside Qt, where it does not).
// Each wake-up runs one piece, so a piece that opens a nested event loop (a message box) lets the next ones run
// inside it, as posted events would. The threads that hand work over end before the hand-over is destroyed; work
// still waiting then is dropped on the owner's thread.

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace kro {

class TThreadHandOver {
public:
    // Lives on the thread that makes it, which must run an event loop.
    TThreadHandOver();
    ~TThreadHandOver();
    TThreadHandOver(const TThreadHandOver&) = delete;
    TThreadHandOver& operator=(const TThreadHandOver&) = delete;

    // Any thread: Work runs later on the owner's thread, after everything handed over before it.
    void Post(std::function<void()> Work);

private:
    void Wake();
    void RunNext();

    // Guards FWork only; never held while a piece runs.
    std::mutex FLock;
    std::deque<std::function<void()>> FWork;
    int FWakeFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    // The owner's thread, for a wake-up through Qt when no eventfd could be opened (logged).
    QObject FOwner;
};

} // namespace kro
