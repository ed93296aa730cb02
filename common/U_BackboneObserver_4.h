#pragma once
// The chassis poller: TBackBoneObserver reads a backbone chassis switch (model codes 133 and 134) over the
// maker's chassis MIB and the interface table into its chassis block and one traffic area per line card, and
// reports unit changes and complete traffic hours through two events. It runs on its device observer's timer
// thread and uses that observer's SNMP agent.

#include "common/ChassisRecords.h"
#include "common/DeviceRecords.h"
#include "common/U_SNMPv3.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

// Base OID of the maker's chassis MIB.
inline constexpr const char* kBackboneBaseOid = "1.3.6.1.4.1.59046.11.3.600";

// The unit type table: lines "<type number>=<kind>" (kinds 1 to 23, then six further type numbers).
const QStringList& TBackboneUnitIDStrList();
// Kind of the first line whose name equals Text; 0 when none.
int GetUnitKind(const QString& Text);

// Event codes of OnChassisStateChanged.
inline constexpr int kChassisUnitChanged = 0; // another unit (or none) in the slot
inline constexpr int kChassisPowerChanged = 1;
inline constexpr int kChassisValueChanged = 2;
inline constexpr int kChassisWorkingChanged = 3;
inline constexpr int kChassisAlarmChanged = 4;

class TBackBoneObserver {
public:
    using TTrafficSaveEvent = std::function<void(TDeviceDataRec* Data, int Card, TTrafficSlice* Area)>;
    using TChassisStateChangedEvent =
        std::function<void(TDeviceDataRec* Data, std::uint8_t Value, int Slot, std::uint8_t Kind, int Code)>;
    // Local time of the traffic steps; and the pause after the opening traffic step.
    using TClock = std::function<QDateTime()>;
    using TSleep = std::function<void(int MilliSeconds)>;

    // Data names the device in the events (the poller neither reads nor writes it); State is the way into the
    // device's state record; Agent is its observer's SNMP agent (not owned).
    TBackBoneObserver(TDeviceDataRec* Data, TDeviceStateAccess& State, TSimpleSNMPAgent* Agent, TClock Clock = {},
                      TSleep Sleep = {});
    ~TBackBoneObserver();
    TBackBoneObserver(const TBackBoneObserver&) = delete;
    TBackBoneObserver& operator=(const TBackBoneObserver&) = delete;

    // Runs the poll routine once (InitialPoll until every group was read, then CyclePoll); logs, never raises.
    void RunBackboneObserver();
    // Runs the traffic routine once (the opening step until it went through, then the snapshot).
    void RunBackboneTrafficPoll();

    TTrafficSaveEvent OnTrafficSave;
    TChassisStateChangedEvent OnChassisStateChanged;

    // A consistent copy of the chassis block, for the threads that answer the consoles.
    void CopyChassisBlock(TBackboneChassisBlock& Into) const;
    // The poller's own view; read it on the poller's thread only.
    const TBackboneChassisBlock& ChassisBlock() const { return *FBlock; }
    // Traffic area of line card 1 to 8.
    TTrafficSlice& TrafficArea(int Card) { return FTraffic[static_cast<size_t>(Card - 1)]; }
    bool InCyclePoll() const { return FCycle; }
    bool TrafficOpened() const { return FTrafficOpened; }
    int PollCounter() const { return FPollCounter; }

    // The steps, also called by the routines above.
    bool IsStopped();
    void InitialPoll();
    void CyclePoll();
    void PollMPUnits();
    void PollCards();
    void PollPowerUnits();
    void PollFanUnit();
    void PollSlotValues();
    void PollPortStatus();
    void BackboneTrafficPoll();

private:
    struct Row {
        QString Oid;
        QString Value;
        int Type = 0;
        std::vector<unsigned long> Arcs;
    };
    enum class UnitByte { Value, Working, PowerOn, Alarm };

    bool Walk(const QString& Column, bool Single, int MaxRows);
    bool WalkOid(const QString& Oid, bool Single, int MaxRows);
    std::vector<Row> ResultRows(const QString& Within) const;
    bool ReadUnitColumn(const QString& Column, int Count, UnitByte Target);
    void ReadSysUpTime();
    std::optional<std::uint64_t> QueryUpTime();
    bool Skip();
    TBackboneUnitRec* WorkUnit(long Slot);
    TBackboneUnitRec* BlockUnit(int Slot);
    void CompareUnit(int Flag, int Slot, bool Power, const TBackboneUnitRec& New, const TBackboneUnitRec& Old);
    void CommitUnit(int Flag, int Slot, bool Power);
    void SetFlag(int Flag);
    void Log(const QString& Message) const;

    bool ReadInterfaceNames(bool Trim);
    void TrafficStep(bool Opening);

    TDeviceDataRec* FData;
    TDeviceStateAccess& FState;
    TSimpleSNMPAgent* FAgent;
    TClock FClock;
    TSleep FSleep;
    QString FBase;

    mutable std::mutex FBlockLock; // writers on the poller's thread, copies from the answering threads
    std::unique_ptr<TBackboneChassisBlock> FBlock;
    std::array<TBackboneUnitRec, 17> FWork{};
    std::unique_ptr<TTrafficSlice[]> FTraffic;

    bool FCycle = false;
    int FPollCounter = 0;
    bool FTrafficOpened = false;
    QStringList FNames;
    QStringList FInbound;
    struct Raw {
        std::int64_t In = 0;
        std::int64_t Out = 0;
        bool Valid = false;
    };
    std::array<std::array<Raw, kChassisCardPorts>, kChassisCardCount> FRaw{};
    // The device's up time when the raw counters were taken; none when it was not answered.
    std::optional<std::uint64_t> FRawUpTime;
};

} // namespace kro
