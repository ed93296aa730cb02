#pragma once
// Where the traffic views get their data and talk to the rest of the console: the server's database (the day
// tables Trf_/TrfB_ and PortDescript), the current-hour request of the server link, the clock, the link and
// closing states and the main form's busy notice. The console's own come from the data module; tests give theirs.

#include "console/views/U_HourBlock.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

struct TTrafficSources {
    std::function<TKroDatabase*()> Database;
    std::function<bool(const QString& Table)> TableExists;
    // Asks the server for its current hour of a device (and line card) without waiting: Done gets, later and on
    // the GUI thread, the block's size (0 for none, -1 when it failed) and the block. False when the link cannot
    // take the request now (down, closing, or busy with another): Done is not called then.
    using THourDone = std::function<void(int Size, const QByteArray& Block)>;
    std::function<bool(int DeviceID, int Slot, THourDone Done)> RequestHour;
    std::function<QDateTime()> Now;
    std::function<bool()> Connected;
    std::function<bool()> Closing;
    std::function<bool()> IsAdmin;
    // Message 6030 to the main form (source, after).
    std::function<void(int Source, bool After)> SNMPWork;
    // The options' flag that makes the main form ignore 6030.
    std::function<void(bool Off)> SetBusyNoticeOff;
    std::function<void(const QString& Text)> ShowMessage;
};

// The data module's database, link, options and bus.
TTrafficSources ConsoleTrafficSources();

// The day table of a device's ports ("Trf_yyyyMMdd") or of a chassis line card's ("TrfB_yyyyMMdd").
QString TrafficTableOf(const QDate& Day, bool LineCard);

// The stored hour Hour of Day of a device (SlotParam -1: the device's own row, else the line card's SlotNo
// column): nothing when there is no table, no row, or a blob that is no hour (logged with table and hour).
std::optional<THourBlock> ReadStoredHour(const TTrafficSources& Sources, int DeviceID, int SlotParam, const QDate& Day,
                                         int Hour);

// Minutes since 1899-12-30 00:00 of a local time, as the server stamps its hour replies.
int TrafficStamp(const QDateTime& At);

// The chart label of a minute: hour and minute, each two digits and a colon.
QString TrafficMinuteLabel(int Hour, int Minute);

} // namespace kro::console
