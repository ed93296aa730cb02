#pragma once
// What the server object needs of its queues: the three event spoolers, the detection filter spool and the
// configuration spool. The server drains them on their timers; the queues themselves live in their own units.

#include "common/CU_DateUtils.h"
#include "common/DeviceRecords.h"
#include "common/ThreadTimer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace kro {

struct TEventSpoolerItem;

// One event of a frame handed to a spooler with the others of its frame.
struct TSpoolEvent {
    TDeviceDataRec* Data = nullptr;
    std::int32_t Code = 0;
    QByteArrayView Payload;
};

// An event that waits in a spooler, in a form that outlives the process: its device by identifier only.
struct TWaitingEvent {
    std::int32_t DeviceID = 0;
    std::int32_t Extra = 0;
    std::int32_t EventCode = 0;
    TDateTime Time = 0; // when it first reached the server
    QByteArray Payload;
};

// A bounded event buffer with its own drain timer (EventSpooler, SNMPEventSpooler, IPMDataSpooler).
class TServerEventSpooler {
public:
    virtual ~TServerEventSpooler() = default;
    // Appends one event; false when the buffer is full.
    virtual bool Add(TDeviceDataRec* Data, std::int32_t Extra, std::int32_t Code, QByteArrayView Payload) = 0;
    // Appends the events of one frame in order (extra value 0); returns how many were added: the first one
    // that did not fit ends the frame, and a cut frame counts as one cut.
    virtual int AddFrame(std::span<const TSpoolEvent> Events) {
        int added = 0;
        for (const TSpoolEvent& e : Events) {
            if (!Add(e.Data, 0, e.Code, e.Payload)) {
                break;
            }
            ++added;
        }
        return added;
    }
    // The drain's side. TakeBatch hands the filled slots to the drain at once and returns their number: the
    // producers go on filling free slots while the drain stores the batch, never waiting for it.
    virtual int TakeBatch() = 0;
    // Batch slot Index, below the number TakeBatch returned; for the drain's thread only, until EndBatch.
    virtual const TEventSpoolerItem* GetItem(int Index) = 0;
    // Slots From .. of the batch were not stored (the database was busy): the next TakeBatch hands them out again,
    // first and in the same order.
    virtual void KeepFrom(int From) = 0;
    // The batch is done: its slots are free again, except those kept.
    virtual void EndBatch() = 0;
    // Slots the last drain kept for the next one (the database was out of reach or busy); 0 once they are stored.
    virtual int KeptCount() const { return 0; }
    virtual void UpdateStatistics() = 0;
    virtual int GetAverage() = 0;
    virtual int GetPeak() = 0;
    // Events cut by a full buffer so far.
    virtual std::int64_t CutFrames() const { return 0; }
    // The drain's count of events it stored (their writes committed), and that count so far.
    virtual void CountStored(std::int64_t Events) {}
    virtual std::int64_t StoredEvents() const { return 0; }
    // Every event that waits, in the order the drain would take it (kept slots first), leaving the spooler empty.
    // Only once the drain has stopped.
    virtual std::vector<TWaitingEvent> TakeWaiting() { return {}; }
    // Puts an event back with its own identifier, values and time, for the device record Data (none when the
    // device is not known); false when the buffer is full or the payload does not fit a slot.
    virtual bool PutBack(TDeviceDataRec* Data, const TWaitingEvent& Event) { return false; }
    // The drain timer.
    virtual void SetOnTimer(TOnThreadTimerEvent Drain) = 0;
    virtual void SetEnabled(bool Value) = 0;
    // Ends the drain timer and waits for it.
    virtual void Stop() = 0;
};

// The queued detections (detection filter spool): each entry belongs to a device and expires when its device
// has not reported it for a while. Entry access is valid between Lock and Unlock only.
class TServerFilterSpool {
public:
    virtual ~TServerFilterSpool() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual int Count() = 0;
    virtual std::int32_t DeviceIDAt(int Index) = 0;
    // When the entry is lost unless its device reports it again: its last report + 180 s, in whole seconds
    // since 1899-12-30, local time. The saver closes the entry once this lies before the tick.
    virtual std::int64_t TimeAt(int Index) = 0;
    virtual void RemoveAt(int Index) = 0;
    virtual bool IsEmpty() = 0;
    virtual void SetEmpty(bool Value) = 0;
    // Number of queued detections of a device (takes the lock itself).
    virtual int CountOfDevice(std::int64_t DeviceID) = 0;
    // Removes every queued detection of a device (takes the lock itself).
    virtual void RemoveDevice(std::int64_t DeviceID) = 0;
};

// The pending automatic-configuration requests; entry access is valid between Lock and Unlock only.
class TServerConfigSpool {
public:
    virtual ~TServerConfigSpool() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual int Count() = 0;
    virtual std::int32_t DeviceIDAt(int Index) = 0;
    // Whole seconds since 1899-12-30 after which the request expires.
    virtual std::int64_t DueTimeAt(int Index) = 0;
    virtual void SetSecondsLeft(int Index, std::int32_t Seconds) = 0;
    virtual void RemoveAt(int Index) = 0;
    virtual void SetEmpty(bool Value) = 0;
};

} // namespace kro
