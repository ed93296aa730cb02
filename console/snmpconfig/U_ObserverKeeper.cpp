#include "console/snmpconfig/U_ObserverKeeper.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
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
        auto free = std::make_shared<std::atomic<bool>>(false);
        FKept.push_back({std::move(Observer), free});
        // A job behind the one under way: when it runs the worker is free (which Count sees at once, with or
        // without an event loop), and the observer goes once the hand-over that delivered its result has returned.
        const bool posted = kept->Post<bool>(
            [free](TNetDeviceObserver&) {
                free->store(true);
                return true;
            },
            this, [this, kept](bool) { QTimer::singleShot(0, this, [this, kept] { Drop(kept); }); });
        if (!posted) {
            Drop(kept);
        }
    }

    int Count() const {
        return static_cast<int>(
            std::count_if(FKept.cbegin(), FKept.cend(), [](const TKept& K) { return !K.Free->load(); }));
    }

private:
    void Drop(const TNetDeviceObserver* Observer) {
        const auto it = std::find_if(FKept.begin(), FKept.end(),
                                     [Observer](const TKept& K) { return K.Observer.get() == Observer; });
        if (it != FKept.end()) {
            std::unique_ptr<TNetDeviceObserver> gone = std::move(it->Observer);
            FKept.erase(it);
        }
    }

    struct TKept {
        std::unique_ptr<TNetDeviceObserver> Observer;
        std::shared_ptr<std::atomic<bool>> Free; // set on the worker once the requests before it are done
    };
    std::vector<TKept> FKept;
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
