#pragma once
// The server's current hour of a device, asked without waiting: a first slot, once more with a second when that
// failed or gave no block, the answer handed over on the GUI thread when it comes. While the link is busy with
// another request the ask is tried again shortly; a down link or a failed answer ends it with a reason that the
// views show. A new ask, Cancel or the owner's end drop the answer of the one before.

#include "console/views/U_HourBlock.h"
#include "console/views/U_TrafficSources.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace kro::console {

class TCurrentHourRequest : public QObject {
    Q_OBJECT
public:
    // Block: none when it failed, then Failure says why for the operator.
    using TDone = std::function<void(const std::optional<THourBlock>& Block, const QString& Failure)>;

    // How often a busy link is tried again, and how long before the ask gives up.
    static constexpr int kBusyRetryMs = 200;
    static constexpr int kBusyGiveUpMs = 90000;

    TCurrentHourRequest(TTrafficSources Sources, QObject* Parent);

    void Start(int DeviceID, int FirstSlot, int RetrySlot, TDone Done);
    void Cancel();
    bool Running() const { return static_cast<bool>(FDone); }

private:
    void Send();
    void Answered(int Size, const QByteArray& Block);
    void Finish(const std::optional<THourBlock>& Block, const QString& Failure);

    TTrafficSources FSources;
    TDone FDone;
    int FDeviceID = 0;
    int FSlots[2] = {0, 0};
    int FTry = 0;
    int FWaited = 0;
    unsigned FAsk = 0; // the answer of an older ask is dropped
    QTimer FRetry;
};

} // namespace kro::console
