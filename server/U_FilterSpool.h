#pragma once
// The open attack detections (MDS detections) that switches report: one TMDS_Filter per detection, from its
// start report until its end report, its device going out of service, or 180 seconds without any report (the
// server's "FilterSpoolSaver" then closes it). The agent handlers, the detection storage, the saver and the
// detection list reply share the list under one re-entrant lock.

#include "server/U_ServerHooks.h"
#include "server/U_SpoolCommon.h"

#include "common/CU_DateUtils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

#pragma pack(push, 1)
// A detection message as the filter keeps it (its detection area); little-endian. Flow action and action
// value sit at offsets 98 and 99 for every kind.
struct TMDSDetectionRec {
    std::uint8_t Kind;       // message kind: 11, 15, 17 or 18
    std::int32_t SeqNo;      // with the device id it names the detection
    std::uint16_t GrpCode;   // rule group code
    char GrpName[8];         // UTF-8, NUL-padded
    char Ssid[22];           // UTF-8, NUL-padded
    std::uint16_t SigCode;   // signature code
    char SigName[30];        // NUL-padded
    std::uint8_t SMac[6];    // source MAC
    std::uint8_t Protocol;   // IP protocol number
    std::uint32_t SIP;       // source IPv4 address
    std::uint32_t DIP;       // destination IPv4 address
    std::uint16_t SPort;     // source port
    std::uint16_t DPort;     // destination port
    std::uint8_t PortNo;     // switch port
    std::int32_t DetectTime; // seconds since 1970-01-01, for every kind
    std::uint8_t Spoofing;   // address-spoofing flag
    std::int32_t Duration;   // seconds (kind 18: age of the detection)
    std::uint8_t FlowAction; // what the switch does with the traffic
    std::int32_t ActionValue;
};
#pragma pack(pop)
static_assert(sizeof(TMDSDetectionRec) == 103);
static_assert(offsetof(TMDSDetectionRec, SeqNo) == 1);
static_assert(offsetof(TMDSDetectionRec, GrpCode) == 5);
static_assert(offsetof(TMDSDetectionRec, GrpName) == 7);
static_assert(offsetof(TMDSDetectionRec, Ssid) == 15);
static_assert(offsetof(TMDSDetectionRec, SigCode) == 37);
static_assert(offsetof(TMDSDetectionRec, SigName) == 39);
static_assert(offsetof(TMDSDetectionRec, SMac) == 69);
static_assert(offsetof(TMDSDetectionRec, Protocol) == 75);
static_assert(offsetof(TMDSDetectionRec, SIP) == 76);
static_assert(offsetof(TMDSDetectionRec, DIP) == 80);
static_assert(offsetof(TMDSDetectionRec, SPort) == 84);
static_assert(offsetof(TMDSDetectionRec, DPort) == 86);
static_assert(offsetof(TMDSDetectionRec, PortNo) == 88);
static_assert(offsetof(TMDSDetectionRec, DetectTime) == 89);
static_assert(offsetof(TMDSDetectionRec, Spoofing) == 93);
static_assert(offsetof(TMDSDetectionRec, Duration) == 94);
static_assert(offsetof(TMDSDetectionRec, FlowAction) == 98);
static_assert(offsetof(TMDSDetectionRec, ActionValue) == 99);

// Message sizes of the detection kinds.
inline constexpr int kDetectionSize11 = 94;
inline constexpr int kDetectionSize15 = 98;
inline constexpr int kDetectionSize17 = 99;
inline constexpr int kDetectionSize18 = 103;
// The two text areas that kinds 15 and 18 send scrambled.
inline constexpr int kScrambledArea1 = 7;
inline constexpr int kScrambledArea2 = 39;
inline constexpr int kScrambledAreaSize = 30;
// A detection without any report for this long is lost.
inline constexpr int kDetectionLifeSeconds = 180;
// Records of the detection list reply (command 1123): device id, sequence number, drop sum.
inline constexpr int kDetectionListRecordSize = 16;

// Filter states.
enum TMDSFilterState : std::uint8_t { fsNew = 0, fsReported = 1, fsEnded = 2 };

// An open detection in a form that outlives the process (see TMDS_Filter::Kept).
struct TKeptDetection {
    std::int32_t DeviceID = 0;
    std::int64_t DropSum = 0;
    std::int32_t LogCount = 0;
    std::int32_t DetectDay = 0;
    TDateTime Created = 0;
    std::uint32_t LastSeen = 0;
    std::uint8_t State = fsNew;
    std::int32_t LogType = 0;
    std::int64_t MinuteDropSum = 0;
    std::uint32_t MinuteIndex = 0;
    QByteArray Area;       // the detection area, sizeof(TMDSDetectionRec) bytes
    bool EndWaits = false; // the server ended it and the end waits for the database (not kept in a file)
};

// One open detection.
class TMDS_Filter {
public:
    // The constructors of kinds 11, 15, 17 and 18. Each takes the whole message of its kind and gives none,
    // with a line under "Error" ("MDS_Filter.Create" .. "MDS_Filter.Create4"), for a message of another size
    // or kind, a detection time outside 0 .. 2^31 - 1 seconds since 1970, or a detection time of 0 where the
    // detection's day is that of its time (nothing dates it): a half-built filter never exists.
    // LogData is the spooler's scratch buffer for log rows. Arrived is when the message reached the server (its
    // spool slot's time): the detection is made then, however long the message waited to be handled; the clock's
    // now when not given.
    static std::unique_ptr<TMDS_Filter> Create(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                               const TSpoolClock& Clock, std::optional<TDateTime> Arrived = {});
    static std::unique_ptr<TMDS_Filter> Create2(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                const TSpoolClock& Clock, std::optional<TDateTime> Arrived = {});
    static std::unique_ptr<TMDS_Filter> Create3(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                const TSpoolClock& Clock, std::optional<TDateTime> Arrived = {});
    static std::unique_ptr<TMDS_Filter> Create4(std::int32_t DeviceID, QByteArrayView Message, QByteArray* LogData,
                                                const TSpoolClock& Clock, std::optional<TDateTime> Arrived = {});

    // The detection as it stands, and the filter made again from that; none (logged "MDS_Filter.Restore") when the
    // kept form is no detection of a known kind, state and day.
    TKeptDetection Kept() const;
    static std::unique_ptr<TMDS_Filter> Restore(const TKeptDetection& Kept, QByteArray* LogData,
                                                const TSpoolClock& Clock);

    // State := Value; unless the detection ended, its last report is now.
    void SetState(std::uint8_t Value);
    std::uint8_t GetState() const { return FState; }
    // Packed seconds after which the detection is lost: last report + 180.
    std::int64_t GetExpireTime() const { return static_cast<std::int64_t>(FLastSeen) + kDetectionLifeSeconds; }
    // Seconds since 1970-01-01.
    std::int32_t GetDetectTime() const { return FArea.DetectTime; }
    std::int32_t GetDuration() const { return FArea.Duration; }
    void SetDuration(std::int32_t Value) { FArea.Duration = Value; }
    // The four table names of the day: "MDS_", "MDSL_" and "MDSS_" + yyyyMMdd, and the day as yyyyMMdd.
    void SetTableNames(const QDate& Day);

    std::int32_t GetDeviceID() const { return FDeviceID; }
    std::int32_t GetSeqNo() const { return FArea.SeqNo; }
    std::uint8_t GetFlowAction() const { return FArea.FlowAction; }
    void SetFlowAction(std::uint8_t Value) { FArea.FlowAction = Value; }
    // Days since 1899-12-30 of the day the detection belongs to.
    std::int32_t GetDetectDay() const { return FDetectDay; }
    TDateTime GetCreated() const { return FCreated; }
    std::uint32_t GetLastSeen() const { return FLastSeen; }
    void SetLastSeen(std::uint32_t Packed) { FLastSeen = Packed; }
    std::int64_t GetDropSum() const { return FDropSum; }
    void SetDropSum(std::int64_t Value) { FDropSum = Value; }
    std::int32_t GetLogCount() const { return FLogCount; }
    void SetLogCount(std::int32_t Value) { FLogCount = Value; }
    std::int32_t GetLogType() const { return FLogType; }
    void SetLogType(std::int32_t Value) { FLogType = Value; }
    std::int64_t GetMinuteDropSum() const { return FMinuteDropSum; }
    void SetMinuteDropSum(std::int64_t Value) { FMinuteDropSum = Value; }
    std::uint32_t GetMinuteIndex() const { return FMinuteIndex; }
    void SetMinuteIndex(std::uint32_t Value) { FMinuteIndex = Value; }
    const QString& MDSTable() const { return FTableNames[0]; }
    const QString& MDSLTable() const { return FTableNames[1]; }
    const QString& MDSSTable() const { return FTableNames[2]; }
    const QString& DayText() const { return FTableNames[3]; }
    QByteArray* LogData() const { return FLogData; }
    // The server ended the detection and its end waits for the database.
    bool GetEndWaits() const { return FEndWaits; }
    void SetEndWaits(bool Value) { FEndWaits = Value; }
    const TMDSDetectionRec& Area() const { return FArea; }
    // The detection area as bytes.
    QByteArray AreaBytes() const;

private:
    TMDS_Filter() = default;
    // How a kind's message becomes a filter.
    struct KindRule;
    static std::unique_ptr<TMDS_Filter> Build(const KindRule& Rule, std::int32_t DeviceID, QByteArrayView Message,
                                              QByteArray* LogData, const TSpoolClock& Clock,
                                              std::optional<TDateTime> Arrived);

    std::int32_t FDeviceID = 0;
    std::int64_t FDropSum = 0;
    std::int32_t FLogCount = 0;
    std::int32_t FDetectDay = 0;
    TDateTime FCreated = 0;
    std::uint32_t FLastSeen = 0; // packed seconds of the last report
    std::uint8_t FState = fsNew;
    std::int32_t FLogType = 0;
    std::array<QString, 4> FTableNames;
    QByteArray* FLogData = nullptr;
    std::int64_t FMinuteDropSum = 0;
    std::uint32_t FMinuteIndex = 0;
    bool FEndWaits = false;
    TMDSDetectionRec FArea{};
    TSpoolClock FClock;
};

class TFilterSpooler : public TServerFilterSpool {
public:
    explicit TFilterSpooler(TSpoolClock Clock = {});
    ~TFilterSpooler() override;
    TFilterSpooler(const TFilterSpooler&) = delete;
    TFilterSpooler& operator=(const TFilterSpooler&) = delete;

    // A start report of kind 11, 15, 17 or 18 that arrived at Arrived (now when not given): builds the filter
    // with the kind's constructor and appends it. Returns the filter, or none (nothing added) when the message
    // is refused. The filter may be closed by the saver once the lock is left: a caller that goes on using it
    // holds the lock from before this call.
    TMDS_Filter* AddDetection(std::int32_t DeviceID, QByteArrayView Message, std::optional<TDateTime> Arrived = {});
    // The first open detection of a device (not negative) with that sequence number; same rule as above.
    TMDS_Filter* FindDetection(std::int64_t DeviceID, std::int32_t SeqNo);
    // The filter at Index, for a caller that holds the lock.
    TMDS_Filter* Item(int Index);
    // Removes every detection of a device, without storing it.
    void DeleteDeviceData(std::int64_t DeviceID);
    // Puts back a detection taken off the list whose end waits for the database: the saver ends it later.
    void PutBack(const TMDS_Filter& Filter);
    // Every open detection, in list order, in its kept form.
    std::vector<TKeptDetection> KeptDetections();
    // Appends a detection kept over a stop, unless the list holds it already (device, sequence number and time);
    // false when it was refused or held already.
    bool RestoreDetection(const TKeptDetection& Kept);
    void ClearList();
    // The records of the detection list reply (command 1123), in list order, taken under the lock.
    QByteArray ListRecords();
    // The scratch buffer the storage writes log rows through while it holds the lock.
    QByteArray* LogData() { return &FLogData; }

    void Lock() override;
    void Unlock() override;
    int Count() override;
    std::int32_t DeviceIDAt(int Index) override;
    std::int64_t TimeAt(int Index) override;
    void RemoveAt(int Index) override;
    bool IsEmpty() override;
    void SetEmpty(bool Value) override;
    int CountOfDevice(std::int64_t DeviceID) override;
    void RemoveDevice(std::int64_t DeviceID) override { DeleteDeviceData(DeviceID); }

private:
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TMDS_Filter>> FItems;
    bool FEmpty = true;
    QByteArray FLogData;
    TSpoolClock FClock;
};

} // namespace kro
