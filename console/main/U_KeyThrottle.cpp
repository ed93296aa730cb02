#include "console/main/U_KeyThrottle.h"

#include "console/core/U_AppOptions.h"

#include <QEvent>
#include <QKeyEvent>

namespace kro::console {

TKeyThrottle::TKeyThrottle(TAppOptions& Options, std::uint64_t Start, QObject* Parent)
    : QObject(Parent), FOptions(Options), FThrottleTime(Start) {}

bool TKeyThrottle::IsThrottledKey(int Key) {
    switch (Key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

bool TKeyThrottle::Drop(int Key, std::uint64_t Timestamp) {
    if (!FOptions.KeyThrottle || !IsThrottledKey(Key)) {
        return false;
    }
    const bool drop = Timestamp < FThrottleTime;
    FThrottleTime = Timestamp + kGapMs;
    return drop;
}

bool TKeyThrottle::eventFilter(QObject* Watched, QEvent* Event) {
    // A key event reaches the filter once per object it is offered to (the window, the focus widget, then its
    // parents while ignored); the press is judged at its first offer and keeps that verdict on the later ones.
    if (Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (Event == FLastEvent && key->timestamp() == FLastTimestamp && key->key() == FLastKey) {
            return FLastDropped || QObject::eventFilter(Watched, Event);
        }
        FLastEvent = Event;
        FLastTimestamp = key->timestamp();
        FLastKey = key->key();
        FLastDropped = Drop(key->key(), key->timestamp());
        if (FLastDropped) {
            return true;
        }
    }
    return QObject::eventFilter(Watched, Event);
}

} // namespace kro::console
