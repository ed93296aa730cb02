#pragma once
// How long the GUI thread was unable to serve its event loop over an action: the largest gap between the ticks of a
// fast timer on that thread. A busy GUI thread (a long loop) and a waiting one (a blocking read, a lock, a nested
// wait that holds the timer back) both show as a gap, which is what an operator sees as a frozen window. Time the
// thread stood ready to run while the processors ran other programs (the kernel's run-queue wait) is taken out:
// on a loaded test machine it is the machine's load, not the program's freeze.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kro::test {

class TFreezeMeter final : public QObject {
public:
    // Must be made on the GUI thread, like the widgets it watches.
    explicit TFreezeMeter(std::chrono::milliseconds Tick = std::chrono::milliseconds(5));

    void Start();
    // Ends the measure and returns the largest gap, the one up to this call included.
    std::chrono::milliseconds Stop();
    std::chrono::milliseconds LargestGap() const { return std::chrono::milliseconds(FLargest); }
    bool Running() const { return FTimer.isActive(); }

private:
    void Tick();

    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    qint64 FLargest = 0;
    qint64 FLastWaitNs = 0;
};

// Runs Action on the GUI thread, then serves the event loop until Done is true (or Timeout passes), and returns
// the largest gap seen over both. Done false at the end is reported by the caller, not here: the gap is returned
// as measured.
std::chrono::milliseconds LargestGapOver(const std::function<void()>& Action, const std::function<bool()>& Done,
                                         std::chrono::milliseconds Timeout = std::chrono::seconds(30));

} // namespace kro::test
