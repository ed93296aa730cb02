#pragma once
// Holding an arrow or page key makes the keyboard repeat it every few tens of milliseconds; each repeat would move
// the device tree's selection and reload the pages behind it. While the options' KeyThrottle is set (the tree sets
// it while it has the focus), a navigation key pressed less than 100 ms after the previous one is dropped, so a
// held key moves the selection once. Main thread only.

#include <QObject>

#include <cstdint>

namespace kro::console {

class TAppOptions;

class TKeyThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint64_t kGapMs = 100;

    // Start: the throttle time at creation (no key before it is let through).
    explicit TKeyThrottle(TAppOptions& Options, std::uint64_t Start = 0, QObject* Parent = nullptr);

    // True for Page Up, Page Down and the four arrows.
    static bool IsThrottledKey(int Key);
    // The decision for one key press of Key at time stamp Timestamp (ms): true when it is to be dropped. For a
    // throttled key while the option is set, the throttle time becomes Timestamp + 100 whether dropped or not.
    bool Drop(int Key, std::uint64_t Timestamp);
    std::uint64_t ThrottleTime() const { return FThrottleTime; }

    // Installed on the application: drops the key presses Drop refuses.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TAppOptions& FOptions;
    std::uint64_t FThrottleTime;
    // The press judged last (compared, never dereferenced).
    const QEvent* FLastEvent = nullptr;
    std::uint64_t FLastTimestamp = 0;
    int FLastKey = 0;
    bool FLastDropped = false;
};

} // namespace kro::console
