#pragma once
// What the server reports about itself: the connect reply and the live-state block of each 1090 reply. Each new
// block is compared with the one before, and the main form is told which pages to refresh.

#include "console/core/U_ManageRequests.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace kro::console {

class TConsoleBus;

// Offsets in the live-state block (frame offset - 32).
inline constexpr int kLiveSlotsFull = 68;
inline constexpr int kLiveConfigWaiting = 77;
inline constexpr int kLiveConnections = 121;
inline constexpr int kLiveAlertEvents = 133;
inline constexpr int kLiveTodayDetections = 141;
inline constexpr int kLiveCurrentDetections = 145;

class TServerState {
public:
    // Bus: where the main form hears of changes (may be none). NowUtc: the PC clock (for the skew shown).
    explicit TServerState(TConsoleBus* Bus = nullptr, std::function<QDateTime()> NowUtc = {});

    void SetBus(TConsoleBus* Bus) { FBus = Bus; }

    // A new live-state block (kLiveStateSize bytes; any other size is logged and ignored).
    void Update(const QByteArray& Block);
    // Reply values 8 and 12: not both zero when the same operator logged in elsewhere (lo: that address).
    void SetNewerLogin(std::uint32_t Lo, std::uint32_t Hi);
    void SetConnectInfo(const TConnectReply& Reply);
    void SetServerTime(double DateValue);
    void SetRestart(std::int32_t Mode, std::uint32_t Time);

    const QByteArray& Previous() const { return FPrevious; }
    const QByteArray& Current() const { return FCurrent; }
    std::uint32_t NewerLoginLo() const { return FNewerLoginLo; }
    std::uint32_t NewerLoginHi() const { return FNewerLoginHi; }
    // The IPv4 text of the newer login's address, first byte first.
    QString NewerLoginText() const;
    const QByteArray& ConnectInfo() const { return FConnectInfo; }
    double ServerTime() const { return FServerTime; }
    const QString& ServerTimeText() const { return FServerTimeText; }
    // Seconds the server's clock is ahead of this PC's (negative: behind), from the connect reply. The PC clock
    // is left alone; the main form shows the difference.
    std::int64_t ClockSkewSeconds() const { return FClockSkew; }
    std::int32_t RestartMode() const { return FRestartMode; }
    std::uint32_t RestartTime() const { return FRestartTime; }
    // The server has no free device slot (byte 68 of the last block).
    bool SlotsFull() const { return FSlotsFull; }
    int GetConfigWaitingCount() const;

private:
    std::int32_t BlockInt(const QByteArray& Block, int Offset) const;

    TConsoleBus* FBus;
    std::function<QDateTime()> FNowUtc;
    QByteArray FPrevious;
    QByteArray FCurrent;
    std::uint32_t FNewerLoginLo = 0;
    std::uint32_t FNewerLoginHi = 0;
    QByteArray FConnectInfo;
    double FServerTime = 0;
    QString FServerTimeText;
    std::int64_t FClockSkew = 0;
    std::int32_t FRestartMode = 0;
    std::uint32_t FRestartTime = 0;
    bool FSlotsFull = false;
};

} // namespace kro::console
