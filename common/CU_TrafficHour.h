#pragma once
// One hour of a device's port traffic as the server stores it in the day's Trf_ table: 60 minute records in
// minute order, each one 32-byte entry per port (port 1 first) whose first counter (offset 0) is the inbound
// and whose third (offset 16) the outbound count of that minute. 48-port agents fill 64 entries a minute, the
// others 30; the server stores the hour zlib-compressed, older rows hold it as it is. The report generator and
// the console read these hours through here.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace kro {

inline constexpr int kTrafficMinutes = 60;
inline constexpr int kTrafficPorts64 = 64;
inline constexpr int kTrafficPorts30 = 30;
inline constexpr int kTrafficEntrySize = 32;
// Bytes of one hour in the 64-port and in the 30-port layout.
inline constexpr qsizetype kTrafficHour64Size = qsizetype{kTrafficMinutes} * kTrafficPorts64 * kTrafficEntrySize;
inline constexpr qsizetype kTrafficHour30Size = qsizetype{kTrafficMinutes} * kTrafficPorts30 * kTrafficEntrySize;
static_assert(kTrafficHour64Size == 122880);
static_assert(kTrafficHour30Size == 57600);

// One hour's blob in the layout it was written in (kTrafficHour64Size or kTrafficHour30Size bytes): a blob of a
// layout's size is the hour as it is, unless it is a whole zlib stream that inflates to a layout; any other blob
// must be a zlib stream that inflates, to at most kTrafficHour64Size bytes, to exactly one of the layouts.
// Nothing, with Error set, otherwise.
std::optional<QByteArray> TrafficHourRaw(QByteArrayView Blob, QString* Error);

// One hour's blob brought into the 64-port layout (the 30-port layout widened, ports 31 to 64 reading 0).
// A blob of one of the two layout sizes is the hour as it is, unless it is a whole zlib stream that inflates to
// a layout (a compressed hour that happens to have a layout's size). Any other blob must be a zlib stream that
// inflates, to at most kTrafficHour64Size bytes, to exactly one of the layouts. Nothing, with Error set,
// otherwise.
std::optional<QByteArray> TrafficHourTo64Ports(QByteArrayView Blob, QString* Error);

// Ports counted by a sum: bit Port - 1 for the ports 1 to 64.
using TTrafficPortSet = std::bitset<kTrafficPorts64>;
// The set of the listed port numbers; numbers outside 1 to 64 are left out.
TTrafficPortSet TrafficPortSet(const std::vector<int>& Ports);

struct TTrafficSum {
    qint64 Up = 0;   // first counters (offset 0)
    qint64 Down = 0; // second counters (offset 16)
};

// The sums of the ports of Ports over each run of SlotMinutes minutes of an hour in the 64-port layout, in time
// order: minutes 0 to SlotMinutes - 1 in the first entry. SlotMinutes divides 60 (5 or 60); sums saturate
// instead of wrapping, so a damaged hour never turns into a negative total. Empty for a hour of another size
// or a SlotMinutes that does not divide 60.
std::vector<TTrafficSum> SumTrafficHour(const QByteArray& Hour64, const TTrafficPortSet& Ports, int SlotMinutes);

// Row labels of the traffic tables: "MM.dd - HH" for an hour, "MM.dd - HH:mm" for the 5-minute interval that
// starts then.
QString TrafficHourLabel(const QDate& Day, int Hour);
QString TrafficFiveMinuteLabel(const QDate& Day, int Hour, int Minute);

} // namespace kro
