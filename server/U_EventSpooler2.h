#pragma once
// The server's event buffers (EventSpooler, SNMPEventSpooler, IPMDataSpooler): two fixed arrays of slots, each
// slot with its own payload buffer. The threads that receive events fill one array from slot 0; once a second the
// drain, on the spooler's own timer thread, swaps the arrays under the lock and stores the batch without it, so a
// producer never waits for the database. Slots the drain could not store (the database was busy) stay at the
// front of its array and come first in the next batch.

#include "server/U_ServerHooks.h"
#include "server/U_SpoolCommon.h"

#include "common/CU_DateUtils.h"
#include "common/DeviceRecords.h"
#include "common/ThreadTimer.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kro {

class TRefusalLog;

// Bytes of a slot's payload buffer: the largest agent message. Longer payloads are refused.
inline constexpr int kEventPayloadSize = 2062;

// One slot. Between TakeBatch and EndBatch of the drain, batch slots 0 .. count-1 hold the events in arrival order.
struct TEventSpoolerItem {
    std::int32_t DeviceID = 0;        // identifier of the event's device, 0 when none
    std::int32_t Extra = 0;           // the producer's value: 0 from agent and SNMP producers, -1 from the second Add
    std::int32_t EventCode = 0;       // how to read the payload: agent message kind, SNMP event code, command code
    TDateTime Time = 0;               // local time at which the slot was filled
    TDeviceDataRec* Device = nullptr; // the producer's device data record, may be none
    std::uint8_t* Payload = nullptr;  // the slot's own buffer of kEventPayloadSize bytes
    int Size = 0;                     // bytes the producer gave; the rest of the buffer is zero

    QByteArrayView Data() const { return {Payload, Size}; }
};

// The identifier of a device data record; 0 for a record it does not know.
using TDeviceIDOfData = std::function<std::int32_t(const TDeviceDataRec*)>;
// Reads the identifier from the record's place in the "SM_DeviceData" block: slot n holds 1001 + n.
TDeviceIDOfData DeviceIDOfBlock(const TDeviceDataRec* First, int SlotCount);

// What a spooler is built with besides the specified arguments; everything may be left unset.
struct TEventSpoolerSupport {
    TDeviceIDOfData DeviceIDOf;              // identifier of a producer's record (0 for every record when unset)
    TSpoolClock Clock;                       // the time of filled slots
    std::shared_ptr<TTimerClock> TimerClock; // the drain timer's clock
    TRefusalLog* Cuts = nullptr;             // counts the cut events; the server's SpoolerCuts when unset
};

class TEventSpooler : public TThread_Timer, public TServerEventSpooler {
public:
    // A timer named Name calling OnDrain every Interval seconds, enabled, with Capacity slots (a negative
    // capacity counts as 0: every event is refused).
    TEventSpooler(const QString& Name, TThreadPriority Priority, TOnThreadTimerEvent OnDrain, bool DelayFirst,
                  int Interval, int Capacity, TEventSpoolerSupport Support = {});
    static std::unique_ptr<TEventSpooler> CreateNew(const QString& Name, TThreadPriority Priority,
                                                    TOnThreadTimerEvent OnDrain, bool DelayFirst, int Interval,
                                                    int Capacity, TEventSpoolerSupport Support = {});
    ~TEventSpooler() override;

    // Copies the event into the next free slot; false when the buffer is full, the payload is longer than a slot
    // or the copy failed ("EventSpooler.Add"). A full buffer cuts the event: cut events are counted and logged
    // as "EventSpooler Buffer" at most once a second per spooler name (spoolers of one name share the line), with
    // the number cut since the last line and the last one's device.
    bool Add(TDeviceDataRec* Data, std::int32_t Extra, std::int32_t Code, QByteArrayView Payload) override;
    // The form for console commands: the device is named by the caller, the extra value is -1, and a full buffer
    // is not logged (the caller reports it).
    bool Add(std::int32_t Code, std::int32_t DeviceID, TDeviceDataRec* Data, QByteArrayView Payload);
    // The events of one agent frame: one read of the clock and one turn of the lock for all of them. Payloads
    // longer than a slot are refused ("EventSpooler.Add") and end the frame there.
    int AddFrame(std::span<const TSpoolEvent> Events) override;

    // The batch holds at most Capacity slots: kept slots first, then as many filled slots as fit, in order.
    int TakeBatch() override;
    const TEventSpoolerItem* GetItem(int Index) override;
    void KeepFrom(int From) override;
    void EndBatch() override;
    int KeptCount() const override { return FKept.load(); }
    std::vector<TWaitingEvent> TakeWaiting() override;
    bool PutBack(TDeviceDataRec* Data, const TWaitingEvent& Event) override;
    // Slots filled and not yet taken by the drain.
    int GetCount();
    int GetAverage() override;
    int GetPeak() override;
    // The drain samples the filled count before it takes the batch: every fifth sample sets the average of the
    // last five and raises the peak.
    void UpdateStatistics() override;
    int Capacity() const { return FCapacity; }
    // Events cut by a full buffer since the spooler was made (the console form's refusals not included).
    std::int64_t CutFrames() const override { return FCutFrames.load(); }
    void CountStored(std::int64_t Events) override { FStored += Events; }
    std::int64_t StoredEvents() const override { return FStored.load(); }

    void SetOnTimer(TOnThreadTimerEvent Drain) override { TThread_Timer::SetOnTimer(std::move(Drain)); }
    void SetEnabled(bool Value) override { TThread_Timer::SetEnabled(Value); }
    void Stop() override { TThread_Timer::Stop(); }

private:
    bool Fill(TDeviceDataRec* Data, bool HaveID, std::int32_t DeviceID, std::int32_t Extra, std::int32_t Code,
              QByteArrayView Payload, bool LogFull);
    // Copies one event into the next free slot; FLock is held and a slot is free.
    void FillSlotLocked(TDeviceDataRec* Data, std::int32_t DeviceID, std::int32_t Extra, std::int32_t Code,
                        QByteArrayView Payload, TDateTime Time);
    bool PayloadFits(std::int32_t Code, QByteArrayView Payload) const;
    // Counts a frame cut by a full buffer (its first cut event of device DeviceID); the count's line is written
    // when the last one is a second old.
    void CountCut(std::int32_t DeviceID);

    // Guards the filled array and the statistics; never held while an event is stored.
    std::mutex FLock;
    // Statistics of the drain's samples.
    std::int32_t FSum = 0;
    std::int32_t FPeak = 0;
    std::int32_t FSamples = 0;
    std::int32_t FAverage = 0;
    int FCapacity = 0;
    std::vector<TEventSpoolerItem> FSlots; // the producers' array
    std::vector<TEventSpoolerItem> FBatch; // the drain's array (swapped with FSlots under the lock)
    struct TFreePayloads {
        void operator()(std::uint8_t* P) const noexcept { std::free(P); }
    };
    // 2 x FCapacity x kEventPayloadSize, bound to the slots at start; zero until written.
    std::unique_ptr<std::uint8_t[], TFreePayloads> FPayloads;
    int FCount = 0;      // filled slots of FSlots
    int FBatchCount = 0; // the drain's: slots of FBatch in the batch
    int FKeepFrom = -1;  // the drain's: the first slot to keep at EndBatch, -1 for none
    TDeviceIDOfData FDeviceIDOf;
    TSpoolClock FClock;
    std::atomic<std::int64_t> FCutFrames{0};
    std::atomic<std::int64_t> FStored{0};
    // The drain's kept slots, for other threads.
    std::atomic<int> FKept{0};
    TRefusalLog& FCuts;
    QString FCutReason; // the spooler's name and capacity
};

// Hands the batch slots 0 .. Count-1 of a spooler's drain to Handle, in order.
// A slot whose handling raises is logged under "Error" (Where, the slot, its event code and the message) and
// the walk goes on with the next one, so one bad record never drops the rest of its batch. Stops before a
// slot when Stop (the server's finish flag) says so. Returns the number of slots handled without failure.
int ForEachSpooledItem(TServerEventSpooler& Spooler, int Count, const QString& Where,
                       const std::function<void(const TEventSpoolerItem&)>& Handle,
                       const std::function<bool()>& Stop = {});

} // namespace kro
