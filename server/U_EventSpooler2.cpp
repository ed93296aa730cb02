/*
 * Collects events in preallocated slots and hands them to a drain in batches. Fill and AddFrame
 * write FSlots under FLock; TakeBatch exchanges slots with FBatch, which the drain then reads
 * through GetItem without the lock. A pass runs TakeBatch, GetItem, KeepFrom where events must
 * stay, and then EndBatch. Every payload buffer belongs to one slot of the two arrays and travels
 * with it on each swap. TakeWaiting copies out whatever is still held, and PutBack adds such an
 * event again with its old time.
 */
#include "server/U_EventSpooler2.h"
#include "server/U_RefusalLog.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace kro {

TDeviceIDOfData DeviceIDOfBlock(const TDeviceDataRec* First, int SlotCount) {
    return [First, SlotCount](const TDeviceDataRec* Data) -> std::int32_t {
        // std::less gives a total order even for pointers outside the block.
        const std::less<const TDeviceDataRec*> before;
        // The end is exclusive: with 4 slots, First + 3 is the last record, while First + 4 gives
        // 0, which CountCut reports as no device.
        if (First == nullptr || Data == nullptr || before(Data, First) || !before(Data, First + SlotCount)) {
            return 0;
        }
        return DeviceIDOfSlot(Data - First);
    };
}

TEventSpooler::TEventSpooler(const QString& Name, TThreadPriority Priority, TOnThreadTimerEvent OnDrain,
                             bool DelayFirst, int Interval, int Capacity, TEventSpoolerSupport Support)
    : TThread_Timer(Name, Priority, std::move(OnDrain), DelayFirst, Interval, true, std::move(Support.TimerClock)),
      FDeviceIDOf(std::move(Support.DeviceIDOf)), FClock(std::move(Support.Clock)),
      FCuts(Support.Cuts != nullptr ? *Support.Cuts : SpoolerCuts()) {
    try {
        const int capacity = std::max(Capacity, 0);
        // Allocated once: adding only copies into a buffer that is already there.
        const auto slots = static_cast<std::size_t>(capacity);
        // calloc takes a block this size straight from the system, zero, and its pages are only made when a slot
        // is first filled: the start does not pay for a spool sized for the busiest day.
        FPayloads.reset(static_cast<std::uint8_t*>(std::calloc(2 * slots, kEventPayloadSize)));
        // For zero slots calloc may return null, which is no failure.
        if (slots > 0 && !FPayloads) {
            throw std::bad_alloc();
        }
        FSlots.resize(slots);
        FBatch.resize(slots);
        for (std::size_t i = 0; i < slots; ++i) {
            // The first half of the buffers goes to the filling side, the second to the batch:
            // with capacity 3, FSlots[1] gets buffer 1 and FBatch[1] gets buffer 4.
            FSlots[i].Payload = FPayloads.get() + i * kEventPayloadSize;
            FBatch[i].Payload = FPayloads.get() + (slots + i) * kEventPayloadSize;
        }
        FCapacity = capacity;
    } catch (...) {
        // A failed allocation does not leave the constructor. The spooler stays usable with
        // capacity 0, so Fill finds it full at once and returns false.
        FSlots.clear();
        FBatch.clear();
        FPayloads.reset();
        FCapacity = 0;
        WriteExceptionLog(LogError, QStringLiteral("EventSpooler.CreateNew"),
                          SpoolFailureText(std::current_exception()));
    }
    FCutReason = QStringLiteral("%1, Max Buffer : %2").arg(Name).arg(FCapacity);
    // Switched on last, when the slots and the cut reason are ready for use.
    TThread_Timer::SetEnabled(true);
}

std::unique_ptr<TEventSpooler> TEventSpooler::CreateNew(const QString& Name, TThreadPriority Priority,
                                                        TOnThreadTimerEvent OnDrain, bool DelayFirst, int Interval,
                                                        int Capacity, TEventSpoolerSupport Support) {
    return std::make_unique<TEventSpooler>(Name, Priority, std::move(OnDrain), DelayFirst, Interval, Capacity,
                                           std::move(Support));
}

TEventSpooler::~TEventSpooler() {
    // The drain uses the slots: its thread ends before they go.
    TThread_Timer::Stop();
    // The thread has ended, so no later tick would write a count that is still held.
    FCuts.Flush(true);
}

bool TEventSpooler::Add(TDeviceDataRec* Data, std::int32_t Extra, std::int32_t Code, QByteArrayView Payload) {
    return Fill(Data, false, 0, Extra, Code, Payload, true);
}

bool TEventSpooler::Add(std::int32_t Code, std::int32_t DeviceID, TDeviceDataRec* Data, QByteArrayView Payload) {
    // Extra is fixed at -1 here, and a full spool is told by the return value alone, without
    // counting a cut.
    return Fill(Data, true, DeviceID, -1, Code, Payload, false);
}

bool TEventSpooler::PayloadFits(std::int32_t Code, QByteArrayView Payload) const {
    // A payload too large is refused whole, not shortened.
    if (Payload.size() <= kEventPayloadSize) {
        return true;
    }
    WriteExceptionLog(LogError, QStringLiteral("EventSpooler.Add"),
                      QStringLiteral("Payload of %1 bytes for code %2 exceeds the slot of %3 bytes")
                          .arg(Payload.size())
                          .arg(Code)
                          .arg(kEventPayloadSize));
    return false;
}

// The caller holds FLock and has checked that FCount is below FCapacity. The bytes of a buffer
// beyond its slot's Size stay zero: a 40-byte event in a slot that last held 100 bytes clears
// bytes 40 to 99.
void TEventSpooler::FillSlotLocked(TDeviceDataRec* Data, std::int32_t DeviceID, std::int32_t Extra, std::int32_t Code,
                                   QByteArrayView Payload, TDateTime Time) {
    TEventSpoolerItem& slot = FSlots[static_cast<std::size_t>(FCount)];
    const int size = static_cast<int>(Payload.size());
    if (size > 0) {
        std::memcpy(slot.Payload, Payload.data(), static_cast<std::size_t>(size));
    }
    // A shorter event than the slot's last one leaves no stale bytes behind it.
    if (slot.Size > size) {
        std::memset(slot.Payload + size, 0, static_cast<std::size_t>(slot.Size - size));
    }
    slot.Size = size;
    slot.EventCode = Code;
    slot.DeviceID = DeviceID;
    slot.Extra = Extra;
    slot.Time = Time;
    slot.Device = Data;
    ++FCount;
}

bool TEventSpooler::Fill(TDeviceDataRec* Data, bool HaveID, std::int32_t DeviceID, std::int32_t Extra,
                         std::int32_t Code, QByteArrayView Payload, bool LogFull) {
    if (!PayloadFits(Code, Payload)) {
        return false;
    }
    QString failure;
    bool full = false;
    std::int32_t id = 0;
    try {
        // Everything that may call out or raise is done before the lock.
        id = HaveID ? DeviceID : (Data != nullptr && FDeviceIDOf ? FDeviceIDOf(Data) : 0);
        const TDateTime time = SpoolDateNow(FClock);
        std::lock_guard lock(FLock);
        if (FCount < FCapacity) {
            FillSlotLocked(Data, id, Extra, Code, Payload, time);
            return true;
        }
        full = true;
    } catch (...) {
        failure = SpoolFailureText(std::current_exception());
    }
    // The log is written after the lock is left.
    if (full) {
        if (LogFull) {
            CountCut(id);
        }
    } else {
        WriteExceptionLog(LogError, QStringLiteral("EventSpooler.Add"), failure);
    }
    return false;
}

// Stores the leading events in one hold of the lock, so no other thread's event comes between
// them, and returns how many. It ends at the first payload that does not fit a slot or when the
// spool is full; later events are not tried. The stored events share one time and have Extra 0.
int TEventSpooler::AddFrame(std::span<const TSpoolEvent> Events) {
    int fitting = 0;
    while (fitting < static_cast<int>(Events.size()) &&
           PayloadFits(Events[static_cast<std::size_t>(fitting)].Code,
                       Events[static_cast<std::size_t>(fitting)].Payload)) {
        ++fitting;
    }
    int added = 0;
    std::vector<std::int32_t> ids;
    try {
        // The identifiers and the time are taken before the lock, as in Add.
        ids.assign(static_cast<std::size_t>(fitting), 0);
        for (int i = 0; i < fitting; ++i) {
            TDeviceDataRec* data = Events[static_cast<std::size_t>(i)].Data;
            ids[static_cast<std::size_t>(i)] = data != nullptr && FDeviceIDOf ? FDeviceIDOf(data) : 0;
        }
        const TDateTime time = SpoolDateNow(FClock);
        std::lock_guard lock(FLock);
        for (; added < fitting && FCount < FCapacity; ++added) {
            const TSpoolEvent& e = Events[static_cast<std::size_t>(added)];
            FillSlotLocked(e.Data, ids[static_cast<std::size_t>(added)], 0, e.Code, e.Payload, time);
        }
    } catch (...) {
        WriteExceptionLog(LogError, QStringLiteral("EventSpooler.Add"), SpoolFailureText(std::current_exception()));
        return added;
    }
    // One cut is counted for the whole frame: with 5 events and room for 2, added is 2 and the
    // third event's device is named.
    if (added < fitting) {
        CountCut(ids[static_cast<std::size_t>(added)]);
    }
    return added;
}

void TEventSpooler::CountCut(std::int32_t DeviceID) {
    ++FCutFrames;
    // A flood of agents must not turn into a flood of log lines: one line per second at most, with the count.
    FCuts.Count(FCutReason, DeviceID != 0 ? QStringLiteral("device %1").arg(DeviceID) : QStringLiteral("no device"));
}

int TEventSpooler::TakeBatch() {
    std::lock_guard lock(FLock);
    if (FBatchCount == 0) {
        // Both arrays have the same length, so they can change places whole. The slots that come
        // back keep their old Size, from which FillSlotLocked knows how much to clear.
        std::swap(FSlots, FBatch);
        FBatchCount = FCount;
        FCount = 0;
        return FBatchCount;
    }
    // Kept slots come first; filled ones follow as far as the array holds them. Swapping the slots moves their
    // payload buffers along, so nothing is copied.
    const int moved = std::min(FCapacity - FBatchCount, FCount);
    for (int i = 0; i < moved; ++i) {
        std::swap(FBatch[static_cast<std::size_t>(FBatchCount + i)], FSlots[static_cast<std::size_t>(i)]);
    }
    // With capacity 10, 4 kept and 8 filled, 6 events move over. The remaining 2 are rotated to
    // the front, FCount becomes 2 and the batch is full with 10.
    std::rotate(FSlots.begin(), FSlots.begin() + moved, FSlots.begin() + FCount);
    FCount -= moved;
    FBatchCount += moved;
    return FBatchCount;
}

// No drain may be inside a batch during this call, because GetItem, KeepFrom and EndBatch use the
// batch without the lock. Batch events are older and so come first. Payloads are copied, but
// device pointers are left out, which is why PutBack is given one.
std::vector<TWaitingEvent> TEventSpooler::TakeWaiting() {
    std::vector<TWaitingEvent> events;
    const auto take = [&events](const TEventSpoolerItem& Slot) {
        events.push_back({Slot.DeviceID, Slot.Extra, Slot.EventCode, Slot.Time,
                          QByteArray(reinterpret_cast<const char*>(Slot.Payload), Slot.Size)});
    };
    std::lock_guard lock(FLock);
    events.reserve(static_cast<std::size_t>(FBatchCount + FCount));
    for (int i = 0; i < FBatchCount; ++i) {
        take(FBatch[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < FCount; ++i) {
        take(FSlots[static_cast<std::size_t>(i)]);
    }
    // The counts fall only after all copies are made; if copying raises, the events are still in
    // the spooler.
    FBatchCount = 0;
    FKeepFrom = -1;
    FKept.store(0);
    FCount = 0;
    return events;
}

// The event joins behind those already waiting. A refusal is neither logged nor counted, so the
// caller has to act on false.
bool TEventSpooler::PutBack(TDeviceDataRec* Data, const TWaitingEvent& Event) {
    if (Event.Payload.size() > kEventPayloadSize) {
        return false;
    }
    std::lock_guard lock(FLock);
    if (FCount >= FCapacity) {
        return false;
    }
    FillSlotLocked(Data, Event.DeviceID, Event.Extra, Event.EventCode, Event.Payload, Event.Time);
    return true;
}

// The pointer serves until EndBatch or the next TakeBatch, which may move the slots or give them
// out for refilling.
const TEventSpoolerItem* TEventSpooler::GetItem(int Index) {
    if (Index < 0 || Index >= FBatchCount) {
        return nullptr;
    }
    return &FBatch[static_cast<std::size_t>(Index)];
}

// The lowest position asked for wins: after 5, then 3, then 7, the batch is kept from 3. A
// FKeepFrom of -1 means nothing was asked, and a position at the batch's end keeps nothing.
void TEventSpooler::KeepFrom(int From) {
    const int from = std::clamp(From, 0, FBatchCount);
    FKeepFrom = FKeepFrom < 0 ? from : std::min(FKeepFrom, from);
}

// Kept events move to the front, where the next TakeBatch appends behind them: of 5 events kept
// from 3, the last two become 0 and 1 and FBatchCount is 2. Without a KeepFrom the whole batch is
// released.
void TEventSpooler::EndBatch() {
    if (FKeepFrom >= 0 && FKeepFrom < FBatchCount) {
        std::rotate(FBatch.begin(), FBatch.begin() + FKeepFrom, FBatch.begin() + FBatchCount);
        FBatchCount -= FKeepFrom;
    } else {
        FBatchCount = 0;
    }
    FKeepFrom = -1;
    FKept.store(FBatchCount);
}

// Events already taken into the batch, kept ones included, are not in this number.
int TEventSpooler::GetCount() {
    std::lock_guard lock(FLock);
    return FCount;
}

int TEventSpooler::GetAverage() {
    std::lock_guard lock(FLock);
    return FAverage;
}

int TEventSpooler::GetPeak() {
    std::lock_guard lock(FLock);
    return FPeak;
}

void TEventSpooler::UpdateStatistics() {
    {
        std::lock_guard lock(FLock);
        FSum += FCount;
        // The average covers five calls, and the peak is the highest such average, not the highest
        // single count: one sample of 100 among four zeros gives 20.
        if (++FSamples >= 5) {
            FAverage = FSum / 5;
            FPeak = std::max(FPeak, FAverage);
            FSum = 0;
            FSamples = 0;
        }
    }
    // The drain's tick writes what the last second cut, so the count never waits for the next cut event.
    FCuts.Flush();
}

// Stop is asked before each item. The result is the number of items handled without an exception,
// not a position: when the third of 5 raises, the others still run and it is 4. Items not reached
// after a stop are released by EndBatch unless the caller asks KeepFrom to hold them.
int ForEachSpooledItem(TServerEventSpooler& Spooler, int Count, const QString& Where,
                       const std::function<void(const TEventSpoolerItem&)>& Handle, const std::function<bool()>& Stop) {
    int handled = 0;
    for (int i = 0; i < Count; ++i) {
        if (Stop && Stop()) {
            break;
        }
        const TEventSpoolerItem* item = Spooler.GetItem(i);
        if (item == nullptr) {
            break;
        }
        try {
            Handle(*item);
            ++handled;
        } catch (...) {
            // A message that a switch (or whoever registered as one) sent and that cannot be handled is counted.
            AgentRecordRefusals().Count(Where, QStringLiteral("Slot %1 / Code %2 / Device %3 : %4")
                                                   .arg(i)
                                                   .arg(item->EventCode)
                                                   .arg(item->DeviceID)
                                                   .arg(SpoolFailureText(std::current_exception())));
        }
    }
    return handled;
}

} // namespace kro
