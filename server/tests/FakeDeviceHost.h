/*
 * Plays the server side of a TKRO_Device: the host stores what the device reports, and the
 * observers it makes write a line of text for each setting or command they get into one log that
 * the host owns. A test drives the device, then reads the records back; TakeEvents and
 * TakeObserverLog also empty theirs, so the next take holds just what came since. One mutex guards
 * the lists and that log, and the counters are atomic, so calls may come from several threads.
 * Observers keep bare pointers to the log and the mutex, so the host must outlive them.
 */
#pragma once
// A server and an observer that record what a device asks of them, for the device tests.

#include "server/U_KRODevice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace kro::test {

// One slot's records in process memory, as the server's blocks would hold them.
struct SlotMemory {
    TDeviceDataRec Data{};
    TDeviceStateRec State{};
    TPortStateTable Ports{};
    TPoEStateTable PoE{};
    std::unique_ptr<TTrafficSlice> Traffic = std::make_unique<TTrafficSlice>();
    SlotMemory() { std::memset(Traffic.get(), 0, sizeof(TTrafficSlice)); }
    // The pointers lead into this object and its Traffic block, so the slot must stay in place and
    // outlive whatever uses them.
    TDeviceSlotRecords Records() { return {&Data, &State, &Ports, &PoE, Traffic.get()}; }
};

class FakeObserver : public TDeviceObserver {
public:
    // Must not call Note: MakeObserver holds the same non-recursive mutex while it constructs the
    // observer, and a second lock would hang.
    explicit FakeObserver(QStringList* Log, std::mutex* LogLock) : FLog(Log), FLogLock(LogLock) {}
    void SetActive(bool Value) override {
        FActive = Value;
        // A bool is written as a number: SetActive(true) logs "SetActive 1", false "SetActive 0".
        Note(QStringLiteral("SetActive %1").arg(Value));
    }
    bool GetActive() const override { return FActive; }
    void SetHost(const QString& Host) override { Note(QStringLiteral("SetHost ") + Host); }
    void SetManagers(std::shared_ptr<TUserAccount>, std::shared_ptr<TUserAccount>) override {
        Note(QStringLiteral("SetManagers"));
    }
    void DetachTrace() override { Note(QStringLiteral("DetachTrace")); }
    void SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) override {
        Note(Profile != nullptr ? QStringLiteral("SetUserProfile") : QStringLiteral("SetUserProfile none"));
    }
    void SetChassisModel(bool Backbone) override { Note(QStringLiteral("SetChassisModel %1").arg(Backbone)); }
    void ClearChassisTraffic() override { Note(QStringLiteral("ClearChassisTraffic")); }
    void SetPingInterval(int Seconds) override { Note(QStringLiteral("SetPingInterval %1").arg(Seconds)); }
    void SetNormalInterval(int Seconds) override { Note(QStringLiteral("SetNormalInterval %1").arg(Seconds)); }
    void SetInterval(int Seconds) override { Note(QStringLiteral("SetInterval %1").arg(Seconds)); }
    void SetDeviceName(const QString& Name) override { Note(QStringLiteral("SetDeviceName ") + Name); }
    void ClearPortList() override { Note(QStringLiteral("ClearPortList")); }
    void SetDeviceState(int State) override { Note(QStringLiteral("SetDeviceState %1").arg(State)); }
    void ResetPollStates() override { Note(QStringLiteral("ResetPollStates")); }
    void BindServerEvents(bool Bind) override { Note(QStringLiteral("BindServerEvents %1").arg(Bind)); }

private:
    void Note(const QString& Text) {
        std::lock_guard lock(*FLogLock);
        FLog->append(Text);
    }
    QStringList* FLog;
    std::mutex* FLogLock;
    // Starts true without a log line, so GetActive is true before the first SetActive.
    std::atomic<bool> FActive{true};
};

class FakeDeviceHost : public TKRO_DeviceHost {
public:
    struct Event {
        std::int32_t DeviceID;
        int Type;
        QByteArray Data;
    };

    explicit FakeDeviceHost(TApp_Options* Options = nullptr) : FOptions(Options) {}

    TApp_Options* Options() override { return FOptions; }
    void AddDeviceEvent(TKRO_Device& Device, int EventType, QByteArrayView Data) override {
        std::lock_guard lock(FLock);
        // Copies the bytes, since the view is valid only as long as the caller's buffer.
        Events.push_back({Device.GetID(), EventType, Data.toByteArray()});
    }
    void IncDeletedCount() override { ++DeletedCount; }
    void IncCurrDetectCount() override { ++CurrDetectCount; }
    // No floor at zero: a decrement without its increment shows as -1.
    void DecCurrDetectCount() override { --CurrDetectCount; }
    void RemoveDeviceDetections(std::int64_t DeviceID) override {
        std::lock_guard lock(FLock);
        RemovedDetections.push_back(DeviceID);
    }
    // Keeps a history in call order, repeats included, rather than the current set of inactive
    // devices.
    void UpdateNotActiveList(std::int64_t DeviceID, bool Active, std::int64_t MacValue) override {
        std::lock_guard lock(FLock);
        NotActive.push_back({DeviceID, Active, MacValue});
    }
    bool GetDebugFlag() override { return Debug; }
    // Of the arguments only Flags is kept. All observers share one log, so its lines don't tell
    // which observer wrote them.
    std::unique_ptr<TDeviceObserver> MakeObserver(TKRO_Device&, int Flags, TPortStateTable*, TDeviceDataRec*,
                                                  const QString&) override {
        std::lock_guard lock(FLock);
        ObserverFlags.push_back(Flags);
        return std::make_unique<FakeObserver>(&ObserverLog, &FLock);
    }
    // Time stands still, so times taken from the host are equal in every run.
    std::int64_t LocalTime64() override { return 3155846400; }

    std::vector<Event> TakeEvents() {
        std::lock_guard lock(FLock);
        return std::exchange(Events, {});
    }
    QStringList TakeObserverLog() {
        std::lock_guard lock(FLock);
        return std::exchange(ObserverLog, {});
    }

    struct NotActiveCall {
        std::int64_t ID;
        bool Active;
        std::int64_t Mac;
    };

    TApp_Options* FOptions;
    std::mutex FLock;
    std::vector<Event> Events;
    // This list, NotActive and ObserverFlags grow until the test clears them; reading them while a
    // device may still call needs FLock.
    std::vector<std::int64_t> RemovedDetections;
    std::vector<NotActiveCall> NotActive;
    std::vector<int> ObserverFlags;
    QStringList ObserverLog;
    std::atomic<int> DeletedCount{0};
    std::atomic<int> CurrDetectCount{0};
    // Neither atomic nor locked, so set it before other threads use the host.
    bool Debug = false;
};

} // namespace kro::test
