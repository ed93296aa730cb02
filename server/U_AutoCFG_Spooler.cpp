/*
 * Builds fixed-size little-endian records from relayed requests and keeps them in arrival order,
 * one per requesting MAC, behind one recursive lock. Add checks a message, then refreshes the
 * matching item or appends a new one; the other methods find, list, count down or remove items by
 * key or by index. An item's expiry is held beside its record, so rewriting record bytes does not
 * move it. Indexes stay meaningful only while the caller keeps the list locked between calls.
 */
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_RefusalLog.h"

#include "common/U_ExceptionLog.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kro {

namespace {

// Writes exactly sizeof(T) bytes at any alignment; callers name T so that the field width is
// explicit. For example, 180 as int32 becomes B4 00 00 00.
template <typename T> void PutLE(std::uint8_t* At, T Value) {
    qToLittleEndian<T>(Value, At);
}

} // namespace

TConfigItem::TConfigItem(QByteArrayView Message, std::int64_t DeviceID, std::int64_t PackedNow) {
    if (Message.size() != kConfigRequestSize) {
        throw std::invalid_argument("automatic-configuration request of the wrong size");
    }
    const auto* msg = reinterpret_cast<const std::uint8_t*>(Message.data());
    PutLE<std::int32_t>(FData.data() + kConfigItemDeviceID, static_cast<std::int32_t>(DeviceID));
    PutLE<std::uint32_t>(FData.data() + kConfigItemArrival, static_cast<std::uint32_t>(PackedNow));
    // Message bytes 17-80 land in record bytes 8-71, ending right before the seconds-left field at
    // 72.
    std::memcpy(FData.data() + kConfigItemBlock, msg + 17, 64);
    PutLE<std::int32_t>(FData.data() + kConfigItemSecondsLeft, kConfigLifeSeconds);
    // Byte 76 stays 0; 77-92 are message bytes 1-16: the MAC, two single bytes and two 32-bit values.
    std::memcpy(FData.data() + kConfigItemMac, msg + 1, 16);
    // Taken once from the request and never recomputed: 00:00:00:00:01:02 gives 258.
    FKey = MacBytesToInt64(MacBytes(FData.data() + kConfigItemMac, 6));
    FDueTime = PackedNow + kConfigLifeSeconds;
}

std::int32_t TConfigItem::GetDeviceId() const {
    return qFromLittleEndian<std::int32_t>(FData.data() + kConfigItemDeviceID);
}

void TConfigItem::SetSecondsLeft(std::int32_t Value) {
    PutLE<std::int32_t>(FData.data() + kConfigItemSecondsLeft, Value);
}

std::int32_t TConfigItem::GetSecondsLeft() const {
    return qFromLittleEndian<std::int32_t>(FData.data() + kConfigItemSecondsLeft);
}

bool TConfigItem::SetAnswer(QByteArrayView Record) {
    if (Record.size() != kConfigAnswerSize) {
        return false;
    }
    // The 171 bytes from 76 to 246 also cover the MAC at 77. FKey is separate, so the item is
    // still found under the MAC that asked.
    std::memcpy(FData.data() + kConfigAnswerOffset, Record.data(), kConfigAnswerSize);
    return true;
}

QByteArray TConfigItem::Record() const {
    return QByteArray(reinterpret_cast<const char*>(FData.data()), kConfigItemSize);
}

// A capacity of zero or less becomes 1.
TConfigSpooler::TConfigSpooler(TSpoolClock Clock, int Capacity)
    : FCapacity(std::max(1, Capacity)), FClock(std::move(Clock)) {}

TConfigSpooler::~TConfigSpooler() {
    ClearList();
}

std::optional<TConfigItem> TConfigSpooler::Add(QByteArrayView Message, std::int64_t DeviceID) {
    QString refused;
    // The size test comes first because the later tests read bytes 0-6.
    if (Message.size() != kConfigRequestSize) {
        refused = QStringLiteral("Message of %1 bytes, %2 expected").arg(Message.size()).arg(kConfigRequestSize);
    } else if (static_cast<std::uint8_t>(Message[0]) != kConfigRequestKind) {
        refused = QStringLiteral("Message kind %1, %2 expected")
                      .arg(static_cast<std::uint8_t>(Message[0]))
                      .arg(kConfigRequestKind);
    } else if (MacBytesToInt64(MacBytes(reinterpret_cast<const std::uint8_t*>(Message.data()) + 1, 6)) == 0) {
        refused = QStringLiteral("Request without a MAC address");
    }
    if (!refused.isEmpty()) {
        // Any registered switch, a stranger's too, relays these: a count line, not a line each.
        AgentRecordRefusals().Count(QStringLiteral("TConfigSpooler.Add"),
                                    refused + QStringLiteral(" / Device : ") + QString::number(DeviceID));
        return std::nullopt;
    }
    const std::int64_t now = SpoolPackedNow(FClock);
    // Built before the lock is taken; for a MAC already listed this new item is dropped and the
    // older content stays.
    auto item = std::make_unique<TConfigItem>(Message, DeviceID, now);
    std::lock_guard lock(FLock);
    FEmpty = false;
    const int i = IndexOfKey(item->Key());
    if (i >= 0) {
        FItems[static_cast<std::size_t>(i)]->Refresh(now);
        return *FItems[static_cast<std::size_t>(i)];
    }
    // Checked after the key lookup, so a full spool still refreshes the MACs it holds.
    if (static_cast<int>(FItems.size()) >= FCapacity) {
        ++FRefusedFull;
        // At most one line per 60 seconds: after a line at 1000, 40 refusals up to 1059 are only
        // counted, and one at 1060 logs 41.
        if (now - FRefusedLoggedAt >= 60) {
            WriteExceptionLog(LogError, QStringLiteral("TConfigSpooler.Add"),
                              QStringLiteral("%1 requests refused: every one of the %2 places is held")
                                  .arg(FRefusedFull)
                                  .arg(FCapacity));
            FRefusedFull = 0;
            FRefusedLoggedAt = now;
        }
        return std::nullopt;
    }
    FItems.push_back(std::move(item));
    // The copy is made before the lock is released.
    return *FItems.back();
}

std::optional<TConfigItem> TConfigSpooler::FindByKey(std::int64_t Key) {
    std::lock_guard lock(FLock);
    const int i = IndexOfKey(Key);
    if (i < 0) {
        return std::nullopt;
    }
    return *FItems[static_cast<std::size_t>(i)];
}

// The lock is re-entered here by a thread that already holds it. Items are separate heap objects,
// so appending does not move them, but removal frees them.
TConfigItem* TConfigSpooler::FindInList(MacBytes Mac) {
    std::lock_guard lock(FLock);
    const int i = IndexOfKey(MacBytesToInt64(Mac));
    return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
}

// Key is the requesting switch's MAC number, not the relaying device's ID. No match changes
// nothing.
void TConfigSpooler::DeleteDeviceData(std::int64_t Key) {
    std::lock_guard lock(FLock);
    std::erase_if(FItems, [Key](const auto& Item) { return Item->Key() == Key; });
}

void TConfigSpooler::ClearList() {
    std::lock_guard lock(FLock);
    FItems.clear();
    FItems.shrink_to_fit();
    FEmpty = true;
}

QByteArray TConfigSpooler::ListRecords() {
    std::lock_guard lock(FLock);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(FItems.size()) * kConfigItemSize);
    for (const auto& item : FItems) {
        out += item->Record();
    }
    return out;
}

// Reports the flag, not the list size: removing the last item leaves it false until SetEmpty or
// ClearList sets it.
bool TConfigSpooler::IsEmpty() {
    std::lock_guard lock(FLock);
    return FEmpty;
}

// Each Lock needs an Unlock from the same thread.
void TConfigSpooler::Lock() {
    FLock.lock();
}

void TConfigSpooler::Unlock() {
    FLock.unlock();
}

int TConfigSpooler::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

std::int32_t TConfigSpooler::DeviceIDAt(int Index) {
    std::lock_guard lock(FLock);
    const TConfigItem* item = ItemAt(Index);
    return item != nullptr ? item->GetDeviceId() : 0;
}

std::int64_t TConfigSpooler::DueTimeAt(int Index) {
    std::lock_guard lock(FLock);
    const TConfigItem* item = ItemAt(Index);
    // An index that names no item is due at once.
    return item != nullptr ? item->DueTime() + PackedTimeOffset : 0;
}

// Changes only the record's countdown field, not the due time.
void TConfigSpooler::SetSecondsLeft(int Index, std::int32_t Seconds) {
    std::lock_guard lock(FLock);
    if (TConfigItem* item = ItemAt(Index)) {
        item->SetSecondsLeft(Seconds);
    }
}

void TConfigSpooler::RemoveAt(int Index) {
    std::lock_guard lock(FLock);
    if (ItemAt(Index) != nullptr) {
        // Later items move down one place, so a forward walk must look at the same index again.
        FItems.erase(FItems.begin() + Index);
    }
}

void TConfigSpooler::SetEmpty(bool Value) {
    std::lock_guard lock(FLock);
    FEmpty = Value;
}

// Called with FLock held, as is IndexOfKey; an index out of range gives null.
TConfigItem* TConfigSpooler::ItemAt(int Index) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FItems.size()) {
        return nullptr;
    }
    return FItems[static_cast<std::size_t>(Index)].get();
}

int TConfigSpooler::IndexOfKey(std::int64_t Key) {
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i]->Key() == Key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace kro
