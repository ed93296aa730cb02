/*
 * Holds the latest values the server reported and turns differences between live-state blocks into
 * page refreshes posted on the bus. Update stores each block of the right size as the current one,
 * but moves the comparison base on only while the main form is open, so a change that arrives
 * earlier still counts as one later. The connect reply feeds the connect info, the server time
 * text and the clock skew separately.
 */
#include "console/core/U_ServerState.h"

#include "console/core/U_ConsoleBus.h"

#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"

#include <QTimeZone>
#include <QtEndian>

#include <cmath>

namespace kro::console {

// Both blocks start at full size and filled with zeros, so the first comparison is made against
// counts of zero.
TServerState::TServerState(TConsoleBus* Bus, std::function<QDateTime()> NowUtc)
    : FBus(Bus), FNowUtc(NowUtc ? std::move(NowUtc) : [] { return QDateTime::currentDateTimeUtc(); }),
      FPrevious(kLiveStateSize, '\0'), FCurrent(kLiveStateSize, '\0'), FConnectInfo(kConnectInfoSize, '\0'),
      FServerTime(ToDateValue(QDateTime::currentDateTime())) {}

std::int32_t TServerState::BlockInt(const QByteArray& Block, int Offset) const {
    // An offset whose four bytes would run past the end reads as 0.
    return Offset + 4 <= Block.size() ? qFromLittleEndian<std::int32_t>(Block.constData() + Offset) : 0;
}

void TServerState::Update(const QByteArray& Block) {
    if (Block.size() != kLiveStateSize) {
        WriteExceptionLog(LogError, QStringLiteral("TServerState.Update"),
                          QStringLiteral("live-state block of %1 bytes ignored").arg(Block.size()));
        return;
    }
    FCurrent = Block;
    // Taken before the bus check, so the flag is current even with no main form.
    FSlotsFull = static_cast<std::uint8_t>(FCurrent[kLiveSlotsFull]) != 0;
    if (FBus == nullptr || !FBus->MainFormOpen()) {
        return; // compared again once the main form is there
    }
    FBus->Post(&TConsoleBus::LiveStateAccepted);
    if (BlockInt(FCurrent, kLiveConnections) != BlockInt(FPrevious, kLiveConnections)) {
        FBus->Post(&TConsoleBus::RefreshPage, static_cast<int>(RefreshPageKind::Devices), 1);
    }
    const bool detections = BlockInt(FCurrent, kLiveTodayDetections) != BlockInt(FPrevious, kLiveTodayDetections);
    // Posted for each compared block; the last argument tells whether the count has changed.
    FBus->Post(&TConsoleBus::RefreshPage, static_cast<int>(RefreshPageKind::Detections), detections ? 1 : 0);
    if (BlockInt(FCurrent, kLiveAlertEvents) != BlockInt(FPrevious, kLiveAlertEvents)) {
        FBus->Post(&TConsoleBus::RefreshPage, static_cast<int>(RefreshPageKind::Alerts), 3);
    }
    FPrevious = FCurrent;
}

void TServerState::SetNewerLogin(std::uint32_t Lo, std::uint32_t Hi) {
    FNewerLoginLo = Lo;
    FNewerLoginHi = Hi;
    if ((Lo != 0 || Hi != 0) && FBus != nullptr && FBus->MainFormOpen()) {
        FBus->Post(&TConsoleBus::NewerLogin, static_cast<quint32>(Lo));
    }
}

QString TServerState::NewerLoginText() const {
    // The lowest byte comes first: 0x0100000A gives 10.0.0.1.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(FNewerLoginLo & 0xFF)
        .arg((FNewerLoginLo >> 8) & 0xFF)
        .arg((FNewerLoginLo >> 16) & 0xFF)
        .arg(FNewerLoginLo >> 24);
}

void TServerState::SetConnectInfo(const TConnectReply& Reply) {
    if (Reply.ConnectInfo.size() == kConnectInfoSize) {
        FConnectInfo = Reply.ConnectInfo;
    }
    SetServerTime(Reply.ServerTime);
    // The server's UTC as a date value: days since 1899-12-30 00:00 UTC.
    if (std::isfinite(Reply.ServerUtc) && std::abs(Reply.ServerUtc) < 3.0e6) {
        const QDateTime origin(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
        // The range check keeps the product below 2.6e14 ms, which fits qint64. A value of 1.5
        // becomes 129600000 ms, that is 1899-12-31 12:00 UTC.
        const QDateTime server = origin.addMSecs(static_cast<qint64>(std::llround(Reply.ServerUtc * 86400000.0)));
        FClockSkew = FNowUtc().secsTo(server);
    }
}

void TServerState::SetServerTime(double DateValue) {
    if (!std::isfinite(DateValue) || DateValue == FServerTime) {
        return;
    }
    FServerTime = DateValue;
    const QDateTime time = ToQDateTime(DateValue);
    FServerTimeText = time.isValid() ? time.toString(QStringLiteral("yyyy.MM.dd  hh:mm:ss")) : QString();
}

void TServerState::SetRestart(std::int32_t Mode, std::uint32_t Time) {
    FRestartMode = Mode;
    FRestartTime = Time;
}

int TServerState::GetConfigWaitingCount() const {
    // Reads the comparison base, so the count is 0 until a first block has been compared.
    return BlockInt(FPrevious, kLiveConfigWaiting);
}

} // namespace kro::console
