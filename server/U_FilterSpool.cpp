/*
 * Turns the detection messages of switches into filters and keeps the open ones in a list. A
 * message goes from AddDetection through the constructor of its kind to Build, which checks it
 * against that kind's rule, unpacks it into the common area and dates it; a refusal is counted
 * with its reason and gives no filter. Restore makes a filter from its kept form instead. The
 * list, its empty flag and the filters in it are shared under one re-entrant lock, so a caller can
 * hold Lock over several calls, and must do so while it uses a filter pointer or an index.
 */
#include "server/U_FilterSpool.h"
#include "server/U_RefusalLog.h"

#include "common/U_ExceptionLog.h"
#include "common/U_PeerConst.h"
#include "common/db/TableNames.h"

#include <QDateTime>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace kro {

// Where a kind's detection time comes from, and which day's tables it goes to.
enum class TDetectTimeRule : std::uint8_t { AsSent, NowLessAge };
enum class TDetectDayRule : std::uint8_t { OfDetectTime, Today };

// Build copies by these numbers without checking them again. Kept must not exceed Size or the 103
// bytes of the area, and FlowFrom must lie inside the message.
struct TMDS_Filter::KindRule {
    std::uint8_t Kind;
    int Size;     // bytes of the message
    int Kept;     // bytes copied into the area; the rest of the area stays 0
    int FlowFrom; // message offset of the flow action; -1: the area's own (0 unless kept)
    bool Scrambled;
    TDetectTimeRule Time;
    TDetectDayRule Day;
    const char* Where;
};

namespace {

// The area holds the time as a signed 32-bit number, so 2147483647 is the last second that fits.
constexpr std::int64_t kMaxDetectTime = std::numeric_limits<std::int32_t>::max();

// Undoes the agent's scrambling of a text area: byte i is byte 29 - i, unmasked.
void RestoreArea(std::uint8_t* Area) {
    // The order matters: the mask is applied by position after the reversal, so mask byte 0
    // belongs to the byte that was sent last, at place 29.
    std::reverse(Area, Area + kScrambledAreaSize);
    for (int i = 0; i < kScrambledAreaSize; ++i) {
        Area[i] ^= kDetectionTextMask;
    }
}

void RefuseDetection(const char* Where, const QString& Why) {
    AgentRecordRefusals().Count(QString::fromLatin1(Where), Why);
}

} // namespace

// The shared path of the four constructors. Everything that can fail happens while the filter is
// still owned here, so each refusal or exception frees it and the caller gets null.
std::unique_ptr<TMDS_Filter> TMDS_Filter::Build(const KindRule& Rule, std::int32_t DeviceID, QByteArrayView Message,
                                                QByteArray* LogData, const TSpoolClock& Clock,
                                                std::optional<TDateTime> Arrived) {
    // The size is compared first. No rule has size 0, so an empty message is refused before its
    // first byte is read.
    if (Message.size() != Rule.Size || static_cast<std::uint8_t>(Message[0]) != Rule.Kind) {
        RefuseDetection(Rule.Where, QStringLiteral("Message of kind %1 and %2 bytes, kind %3 of %4 bytes expected")
                                        .arg(Message.isEmpty() ? -1 : static_cast<std::uint8_t>(Message[0]))
                                        .arg(Message.size())
                                        .arg(Rule.Kind)
                                        .arg(Rule.Size));
        return nullptr;
    }
    try {
        std::unique_ptr<TMDS_Filter> f(new TMDS_Filter);
        auto* area = reinterpret_cast<std::uint8_t*>(&f->FArea);
        // The area starts zeroed, so fields beyond the kept bytes read as 0. For kind 11, 94 bytes
        // end with the spoofing flag, which leaves duration, flow action and action value at 0.
        std::memcpy(area, Message.data(), static_cast<std::size_t>(Rule.Kept));
        // Kind 17 carries its flow action right after the 94 common bytes, at offset 94, where the
        // area has the duration. It is therefore not copied with the rest but moved to its own
        // field at offset 98.
        if (Rule.FlowFrom >= 0) {
            f->FArea.FlowAction = static_cast<std::uint8_t>(Message[Rule.FlowFrom]);
        }
        // Area 1 is bytes 7 to 36, the group name and the SSID together; area 2 is bytes 39 to 68,
        // the signature name. The signature code between them is sent plain. The reversal runs
        // over group name and SSID as one block, so the two can't be restored separately.
        if (Rule.Scrambled) {
            RestoreArea(area + kScrambledArea1);
            RestoreArea(area + kScrambledArea2);
        }
        f->FDeviceID = DeviceID;
        f->FLogData = LogData;
        f->FClock = Clock;
        // A message that waited (for a database out of reach) is dated by its arrival, as the reports after it are.
        const QDateTime now = Arrived ? ToQDateTime(*Arrived) : SpoolNow(Clock);
        f->FCreated = ToDateValue(now);

        // Every kind keeps its detection time in seconds since 1970, within what the area's field holds.
        std::int64_t time = f->FArea.DetectTime;
        // The message gives an age instead of a time. With an arrival at second 1700000000 and an
        // age of 60, the detection time becomes 1699999940. Counting from the arrival keeps the
        // result the same however long the message waited.
        if (Rule.Time == TDetectTimeRule::NowLessAge) {
            const std::int64_t age = f->FArea.Duration;
            if (age < 0) {
                RefuseDetection(Rule.Where,
                                QStringLiteral("Negative age %1 of detection %2").arg(age).arg(f->GetSeqNo()));
                return nullptr;
            }
            time = now.toSecsSinceEpoch() - age;
        }
        // Checked in 64 bits before the cast below. This also catches an age that reaches back
        // before 1970.
        if (time < 0 || time > kMaxDetectTime) {
            RefuseDetection(
                Rule.Where,
                QStringLiteral("Detection time %1 of detection %2 out of range").arg(time).arg(f->GetSeqNo()));
            return nullptr;
        }
        if (time == 0 && Rule.Day == TDetectDayRule::OfDetectTime) {
            // A switch that sends no time gives no day whose tables could hold the detection.
            RefuseDetection(
                Rule.Where,
                QStringLiteral("Detection %1 without a detection time: no day to store it in").arg(f->GetSeqNo()));
            return nullptr;
        }
        f->FArea.DetectTime = static_cast<std::int32_t>(time);
        // The day is a local calendar day, taken from the detection time or from the arrival. A
        // detection made just before midnight and reported after it goes to the tables of the
        // earlier day under OfDetectTime, and to those of the later day under Today.
        const QDate day = Rule.Day == TDetectDayRule::Today ? now.date() : QDateTime::fromSecsSinceEpoch(time).date();
        f->FDetectDay = static_cast<std::int32_t>(ToDateValue(day));
        f->SetTableNames(day);
        // The start report counts as the first report, so the 180 seconds run from the arrival.
        // The minute index is whole minutes of the same packed time: 125 packed seconds give
        // minute 2.
        f->FLastSeen = static_cast<std::uint32_t>(DateTimeToPackedTime(f->FCreated));
        f->FMinuteIndex = f->FLastSeen / 60;
        return f;
    } catch (...) {
        RefuseDetection(Rule.Where, SpoolFailureText(std::current_exception()));
        return nullptr;
    }
}

std::unique_ptr<TMDS_Filter> TMDS_Filter::Create(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                 const TSpoolClock& Clock, std::optional<TDateTime> Arrived) {
    static constexpr KindRule rule{11,
                                   kDetectionSize11,
                                   kDetectionSize11,
                                   -1,
                                   false,
                                   TDetectTimeRule::AsSent,
                                   TDetectDayRule::OfDetectTime,
                                   "MDS_Filter.Create"};
    return Build(rule, DeviceID, Message, LogData, Clock, Arrived);
}

std::unique_ptr<TMDS_Filter> TMDS_Filter::Create2(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                  const TSpoolClock& Clock, std::optional<TDateTime> Arrived) {
    // The last 4 of the 98 bytes are checked for by size but not kept. The day is that of the
    // arrival, so a detection time of 0 is accepted for this kind.
    static constexpr KindRule rule{15,   kDetectionSize15,        kDetectionSize11,      -1,
                                   true, TDetectTimeRule::AsSent, TDetectDayRule::Today, "MDS_Filter.Create2"};
    return Build(rule, DeviceID, Message, LogData, Clock, Arrived);
}

std::unique_ptr<TMDS_Filter> TMDS_Filter::Create3(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                  const TSpoolClock& Clock, std::optional<TDateTime> Arrived) {
    // Of the 99 bytes, 94 are the common part and offset 94 is the flow action; the last 4 are not
    // kept.
    static constexpr KindRule rule{17,
                                   kDetectionSize17,
                                   kDetectionSize11,
                                   94,
                                   false,
                                   TDetectTimeRule::AsSent,
                                   TDetectDayRule::OfDetectTime,
                                   "MDS_Filter.Create3"};
    return Build(rule, DeviceID, Message, LogData, Clock, Arrived);
}

std::unique_ptr<TMDS_Filter> TMDS_Filter::Create4(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                  const TSpoolClock& Clock, std::optional<TDateTime> Arrived) {
    // The one kind whose message fills the whole area. The detection time field it sends is
    // overwritten with the arrival less the age.
    static constexpr KindRule rule{18,
                                   kDetectionSize18,
                                   kDetectionSize18,
                                   -1,
                                   true,
                                   TDetectTimeRule::NowLessAge,
                                   TDetectDayRule::OfDetectTime,
                                   "MDS_Filter.Create4"};
    return Build(rule, DeviceID, Message, LogData, Clock, Arrived);
}

void TMDS_Filter::SetState(std::uint8_t Value) {
    FState = Value;
    // An ended detection keeps the time of its last real report. Other states move the expiry to
    // 180 seconds from now, even when the state is set to the value it already has.
    if (Value != fsEnded) {
        FLastSeen = static_cast<std::uint32_t>(SpoolPackedNow(FClock));
    }
}

// The order is fixed by the getters, which read the entries by index: MDSTable 0, MDSLTable 1,
// MDSSTable 2, DayText 3.
void TMDS_Filter::SetTableNames(const QDate& Day) {
    FTableNames = {TableNames::Dated(QStringLiteral("MDS_"), Day), TableNames::Dated(QStringLiteral("MDSL_"), Day),
                   TableNames::Dated(QStringLiteral("MDSS_"), Day),
                   FormatDateTime(QStringLiteral("yyyyMMdd"), ToDateValue(Day))};
}

TKeptDetection TMDS_Filter::Kept() const {
    // Filled by position, so the order must follow the fields of TKeptDetection. Neighbours of one
    // type, such as log count and detection day, would change places without a compile error.
    return {FDeviceID, FDropSum, FLogCount,      FDetectDay,   FCreated,    FLastSeen,
            FState,    FLogType, FMinuteDropSum, FMinuteIndex, AreaBytes(), FEndWaits};
}

std::unique_ptr<TMDS_Filter> TMDS_Filter::Restore(const TKeptDetection& Kept, QByteArray* LogData,
                                                  const TSpoolClock& Clock) {
    static constexpr std::array<std::uint8_t, 4> kKinds{11, 15, 17, 18};
    const QDate day = QDate(1899, 12, 30).addDays(Kept.DetectDay);
    // The size test comes first, so the kind byte is read only from an area of full length.
    const bool known = Kept.Area.size() == static_cast<qsizetype>(sizeof(TMDSDetectionRec)) &&
                       std::find(kKinds.begin(), kKinds.end(), static_cast<std::uint8_t>(Kept.Area[0])) != kKinds.end();
    // The day is checked because the table names are made from it; the years 1970 to 9999 keep the
    // yyyyMMdd part at eight digits.
    if (!known || Kept.DeviceID < 0 || Kept.State > fsEnded || !day.isValid() || day.year() < 1970 ||
        day.year() > 9999 || !std::isfinite(Kept.Created)) {
        RefuseDetection("MDS_Filter.Restore", QStringLiteral("Device : %1 / State : %2 / Day : %3 / Area of %4 bytes")
                                                  .arg(Kept.DeviceID)
                                                  .arg(Kept.State)
                                                  .arg(Kept.DetectDay)
                                                  .arg(Kept.Area.size()));
        return nullptr;
    }
    // The area is already unscrambled and dated, so it is copied as it is and doesn't pass through
    // Build. The table names are made again from the day, and EndWaits isn't taken over: a
    // restored filter starts with it false.
    std::unique_ptr<TMDS_Filter> f(new TMDS_Filter);
    std::memcpy(&f->FArea, Kept.Area.constData(), sizeof(TMDSDetectionRec));
    f->FDeviceID = Kept.DeviceID;
    f->FDropSum = Kept.DropSum;
    f->FLogCount = Kept.LogCount;
    f->FDetectDay = Kept.DetectDay;
    f->FCreated = Kept.Created;
    f->FLastSeen = Kept.LastSeen;
    f->FState = Kept.State;
    f->FLogType = Kept.LogType;
    f->FMinuteDropSum = Kept.MinuteDropSum;
    f->FMinuteIndex = Kept.MinuteIndex;
    f->FLogData = LogData;
    f->FClock = Clock;
    f->SetTableNames(day);
    return f;
}

QByteArray TMDS_Filter::AreaBytes() const {
    return QByteArray(reinterpret_cast<const char*>(&FArea), sizeof(FArea));
}

TFilterSpooler::TFilterSpooler(TSpoolClock Clock) : FClock(std::move(Clock)) {}

TFilterSpooler::~TFilterSpooler() {
    ClearList();
}

TMDS_Filter* TFilterSpooler::AddDetection(std::int32_t DeviceID, QByteArrayView Message,
                                          std::optional<TDateTime> Arrived) {
    if (DeviceID < 0 || Message.isEmpty()) {
        RefuseDetection("TFilterSpooler.AddDetection",
                        QStringLiteral("Device : %1 / Message of %2 bytes").arg(DeviceID).arg(Message.size()));
        return nullptr;
    }
    // The filter is built before the lock: building touches nothing shared but the clock.
    std::unique_ptr<TMDS_Filter> f;
    switch (static_cast<std::uint8_t>(Message[0])) {
    case 11:
        f = TMDS_Filter::Create(DeviceID, Message, &FLogData, FClock, Arrived);
        break;
    case 15:
        f = TMDS_Filter::Create2(DeviceID, Message, &FLogData, FClock, Arrived);
        break;
    case 17:
        f = TMDS_Filter::Create3(DeviceID, Message, &FLogData, FClock, Arrived);
        break;
    case 18:
        f = TMDS_Filter::Create4(DeviceID, Message, &FLogData, FClock, Arrived);
        break;
    default:
        RefuseDetection("TFilterSpooler.AddDetection", QStringLiteral("Device : %1 / Message kind %2 is no detection")
                                                           .arg(DeviceID)
                                                           .arg(static_cast<std::uint8_t>(Message[0])));
        return nullptr;
    }
    if (!f) {
        return nullptr;
    }
    // The list holds pointers, so a filter stays at its address while others are added or removed.
    // No search for an equal detection is made: a repeated start report adds a second filter, and
    // FindDetection returns the older one.
    std::lock_guard lock(FLock);
    FEmpty = false;
    FItems.push_back(std::move(f));
    return FItems.back().get();
}

TMDS_Filter* TFilterSpooler::FindDetection(std::int64_t DeviceID, std::int32_t SeqNo) {
    if (DeviceID < 0) {
        return nullptr;
    }
    std::lock_guard lock(FLock);
    for (const auto& f : FItems) {
        if (f->GetDeviceID() == DeviceID && f->GetSeqNo() == SeqNo) {
            return f.get();
        }
    }
    return nullptr;
}

TMDS_Filter* TFilterSpooler::Item(int Index) {
    std::lock_guard lock(FLock);
    if (Index < 0 || static_cast<std::size_t>(Index) >= FItems.size()) {
        return nullptr;
    }
    return FItems[static_cast<std::size_t>(Index)].get();
}

void TFilterSpooler::DeleteDeviceData(std::int64_t DeviceID) {
    if (DeviceID < 0) {
        return;
    }
    std::lock_guard lock(FLock);
    // Pointers to the removed filters become invalid. The empty flag is left as it was, here and
    // in RemoveAt, so IsEmpty can still say false for a list without filters.
    std::erase_if(FItems, [DeviceID](const auto& F) { return F->GetDeviceID() == DeviceID; });
}

void TFilterSpooler::PutBack(const TMDS_Filter& Filter) {
    // The list gets its own copy, with state, last report and EndWaits as they stand; the caller's
    // filter is not tied to it.
    auto f = std::make_unique<TMDS_Filter>(Filter);
    std::lock_guard lock(FLock);
    FEmpty = false;
    FItems.push_back(std::move(f));
}

std::vector<TKeptDetection> TFilterSpooler::KeptDetections() {
    std::lock_guard lock(FLock);
    std::vector<TKeptDetection> kept;
    kept.reserve(FItems.size());
    for (const auto& f : FItems) {
        kept.push_back(f->Kept());
    }
    return kept;
}

bool TFilterSpooler::RestoreDetection(const TKeptDetection& Kept) {
    std::unique_ptr<TMDS_Filter> f = TMDS_Filter::Restore(Kept, &FLogData, FClock);
    if (!f) {
        return false;
    }
    std::lock_guard lock(FLock);
    // The detection time is part of the comparison, so a sequence number used again by the same
    // device at another time counts as a different detection.
    for (const auto& held : FItems) {
        if (held->GetDeviceID() == f->GetDeviceID() && held->GetSeqNo() == f->GetSeqNo() &&
            held->GetDetectTime() == f->GetDetectTime()) {
            return false;
        }
    }
    FEmpty = false;
    FItems.push_back(std::move(f));
    return true;
}

// Every filter pointer given out before is invalid afterwards. Besides SetEmpty, this is the only
// place that sets the empty flag.
void TFilterSpooler::ClearList() {
    std::lock_guard lock(FLock);
    FItems.clear();
    FItems.shrink_to_fit();
    FEmpty = true;
}

QByteArray TFilterSpooler::ListRecords() {
    std::lock_guard lock(FLock);
    // Sized once for the whole list, which can't change under the lock: 3 filters give 48 bytes.
    // Each record has the device at 0, the sequence number at 4 and the drop sum at 8,
    // little-endian on any host.
    QByteArray out(static_cast<qsizetype>(FItems.size()) * kDetectionListRecordSize, '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(out.data());
    for (const auto& f : FItems) {
        qToLittleEndian<std::int32_t>(f->GetDeviceID(), at);
        qToLittleEndian<std::int32_t>(f->GetSeqNo(), at + 4);
        qToLittleEndian<std::int64_t>(f->GetDropSum(), at + 8);
        at += kDetectionListRecordSize;
    }
    return out;
}

// The same thread may take the lock again, so the other methods can be called between Lock and
// Unlock. Each Lock needs its own Unlock on the same thread.
void TFilterSpooler::Lock() {
    FLock.lock();
}

void TFilterSpooler::Unlock() {
    FLock.unlock();
}

int TFilterSpooler::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

std::int32_t TFilterSpooler::DeviceIDAt(int Index) {
    std::lock_guard lock(FLock);
    // Item takes the lock a second time, which works only because the mutex is recursive. The
    // result 0 for a bad index is also a device id that AddDetection accepts.
    const TMDS_Filter* f = Item(Index);
    return f != nullptr ? f->GetDeviceID() : 0;
}

std::int64_t TFilterSpooler::TimeAt(int Index) {
    std::lock_guard lock(FLock);
    const TMDS_Filter* f = Item(Index);
    // An index that names no filter is due at once.
    return f != nullptr ? f->GetExpireTime() + PackedTimeOffset : 0;
}

void TFilterSpooler::RemoveAt(int Index) {
    std::lock_guard lock(FLock);
    if (Index >= 0 && static_cast<std::size_t>(Index) < FItems.size()) {
        // Later filters move down by one: after removing index 2, the former index 3 is at 2. A
        // walk that removes must go backwards or stay at the same index.
        FItems.erase(FItems.begin() + Index);
    }
}

bool TFilterSpooler::IsEmpty() {
    std::lock_guard lock(FLock);
    // Reports the flag, not the size of the list; Count gives the size.
    return FEmpty;
}

void TFilterSpooler::SetEmpty(bool Value) {
    std::lock_guard lock(FLock);
    FEmpty = Value;
}

int TFilterSpooler::CountOfDevice(std::int64_t DeviceID) {
    std::lock_guard lock(FLock);
    return static_cast<int>(std::count_if(FItems.begin(), FItems.end(),
                                          [DeviceID](const auto& F) { return F->GetDeviceID() == DeviceID; }));
}

} // namespace kro
