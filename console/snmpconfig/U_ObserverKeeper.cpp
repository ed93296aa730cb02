#include "console/snmpconfig/U_ObserverKeeper.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace kro::console {

namespace {

// The observers given up by their pages, owned by the application object.
class TObserverKeeper final : public QObject {
public:
    explicit TObserverKeeper(QObject* Application) : QObject(Application) {
        setObjectName(QStringLiteral("ObserverKeeper"));
    }

    void Keep(std::unique_ptr<TNetDeviceObserver> Observer) {
        TNetDeviceObserver* kept = Observer.get();
        FKept.push_back(std::move(Observer));
        // A job behind the one under way: when its result comes back the worker is free, and the observer goes
        // once the hand-over that delivered it has returned.
        const bool posted =
            kept->Post<bool>([](TNetDeviceObserver&) { return true; }, this,
                             [this, kept](bool) { QTimer::singleShot(0, this, [this, kept] { Drop(kept); }); });
        if (!posted) {
            Drop(kept);
        }
    }

    int Count() const { return static_cast<int>(FKept.size()); }

private:
    void Drop(const TNetDeviceObserver* Observer) {
        const auto it =
            std::find_if(FKept.begin(), FKept.end(), [Observer](const auto& O) { return O.get() == Observer; });
        if (it != FKept.end()) {
            std::unique_ptr<TNetDeviceObserver> gone = std::move(*it);
            FKept.erase(it);
        }
    }

    std::vector<std::unique_ptr<TNetDeviceObserver>> FKept;
};

} // namespace

void RetireObserver(std::unique_ptr<TNetDeviceObserver> Observer) {
    QCoreApplication* application = QCoreApplication::instance();
    if (Observer == nullptr || application == nullptr) {
        return; // without an application the observer joins here
    }
    auto* keeper =
        application->findChild<TObserverKeeper*>(QStringLiteral("ObserverKeeper"), Qt::FindDirectChildrenOnly);
    if (keeper == nullptr) {
        keeper = new TObserverKeeper(application);
    }
    keeper->Keep(std::move(Observer));
}

int RetiredObserverCount() {
    const QCoreApplication* application = QCoreApplication::instance();
    const auto* keeper =
        application != nullptr
            ? application->findChild<TObserverKeeper*>(QStringLiteral("ObserverKeeper"), Qt::FindDirectChildrenOnly)
            : nullptr;
    return keeper != nullptr ? keeper->Count() : 0;
}

} // namespace kro::console
