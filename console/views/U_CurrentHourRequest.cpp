/*
 * Runs one ask for the current hour through to a single call of FDone. Send passes it to the link
 * and repeats while that is busy, Answered moves on to the second slot or reads the block, and
 * Finish reports. FDone being set is what marks the request as running.
 */
#include "console/views/U_CurrentHourRequest.h"

#include "common/U_ExceptionLog.h"

#include <QPointer>

namespace kro::console {

TCurrentHourRequest::TCurrentHourRequest(TTrafficSources Sources, QObject* Parent)
    : QObject(Parent), FSources(std::move(Sources)) {
    FRetry.setSingleShot(true);
    FRetry.setInterval(kBusyRetryMs);
    connect(&FRetry, &QTimer::timeout, this, &TCurrentHourRequest::Send);
}

void TCurrentHourRequest::Start(int DeviceID, int FirstSlot, int RetrySlot, TDone Done) {
    Cancel();
    FDone = std::move(Done);
    FDeviceID = DeviceID;
    FSlots[0] = FirstSlot;
    FSlots[1] = RetrySlot;
    FTry = 0;
    FWaited = 0;
    Send();
}

void TCurrentHourRequest::Cancel() {
    // Replies carry the number of their ask, so raising it makes those still under way fall flat.
    // The old handler is dropped without being called.
    ++FAsk;
    FRetry.stop();
    FDone = nullptr;
}

void TCurrentHourRequest::Send() {
    if (!FDone) {
        return;
    }
    if (!FSources.RequestHour || (FSources.Closing && FSources.Closing())) {
        Finish(std::nullopt, QStringLiteral("the console is closing"));
        return;
    }
    const unsigned ask = FAsk;
    // RequestHour may end this object before it returns, so self is tested ahead of any member
    // below.
    QPointer<TCurrentHourRequest> self(this);
    bool sent = false;
    try {
        sent = FSources.RequestHour(FDeviceID, FSlots[FTry], [self, ask](int Size, const QByteArray& Block) {
            if (self && self->FAsk == ask) {
                self->Answered(Size, Block);
            }
        });
    } catch (const std::exception& e) {
        WriteExceptionLogText(QStringLiteral("TrafficTrend.RequestCurrentHour"),
                              QStringLiteral("device %1 : %2").arg(FDeviceID).arg(QString::fromUtf8(e.what())));
        if (!self.isNull() && FAsk == ask) {
            Finish(std::nullopt, QStringLiteral("the request failed"));
        }
        return;
    }
    if (sent || self.isNull() || FAsk != ask) {
        return;
    }
    if (FSources.Connected && !FSources.Connected()) {
        Finish(std::nullopt, QStringLiteral("no link to the server"));
    } else if (FWaited >= kBusyGiveUpMs) {
        Finish(std::nullopt, QStringLiteral("the server is busy"));
    } else {
        // Another request of the link is still waiting for its reply.
        FWaited += kBusyRetryMs;
        FRetry.start();
    }
}

void TCurrentHourRequest::Answered(int Size, const QByteArray& Block) {
    if (Size <= 0 || Block.isEmpty()) {
        // Only a missing block leads to the second slot; one that cannot be read ends the ask.
        if (FTry == 0) {
            FTry = 1;
            Send();
            return;
        }
        Finish(std::nullopt, Size < 0 ? QStringLiteral("the server did not answer")
                                      : QStringLiteral("the server has none for this device"));
        return;
    }
    QString error;
    std::optional<THourBlock> block = THourBlock::FromBlob(Block, &error);
    if (!block) {
        WriteExceptionLogText(QStringLiteral("TrafficTrend.RequestCurrentHour"),
                              QStringLiteral("device %1 : %2").arg(FDeviceID).arg(error));
        Finish(std::nullopt, QStringLiteral("the server's hour could not be read"));
        return;
    }
    Finish(block, QString());
}

void TCurrentHourRequest::Finish(const std::optional<THourBlock>& Block, const QString& Failure) {
    // The handler is taken out first, so that Running is already false inside it and it may start
    // a new ask. Nothing is touched after the call, as the handler may delete this object.
    TDone done = std::move(FDone);
    FDone = nullptr;
    FRetry.stop();
    if (done) {
        done(Block, Failure);
    }
}

} // namespace kro::console
