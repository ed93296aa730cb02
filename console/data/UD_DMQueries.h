#pragma once
// Detection and traffic queries of the console's data module. The server keeps its open detections in MDS_Tmp,
// each day's ended ones in MDS_yyyyMMdd and each day's port traffic in Trf_yyyyMMdd; the detection and report
// screens read none of them directly. These queries copy the detections of the device tree's selection into the
// in-memory tables MDS_Detect, MDS_History and MDS_HistoryRep with their display texts, and build the traffic
// rows of the report screen. They run on the GUI thread.

#include "console/data/UD_DMTables.h"
#include "console/data/U_TrafficTable.h"

#include "common/db/KroSchema.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TDMSessions;
class TDeviceList;

// The progress form of a history build.
class TQueryProgress {
public:
    virtual ~TQueryProgress() = default;
    virtual void SetMaximum(int Value) = 0;
    // Shown only for a single day whose row count is above the options' ShowPrograssLimitCount.
    virtual void Show() = 0;
    // After each row copied. A form may repaint here; it must not start another query.
    virtual void Step() = 0;
    // The operator cancelled this build (through its own window): the build stops there.
    virtual bool Cancelled() const { return false; }
};

// The device tree's selection as numbers: the selected object and everything below it (none when the root is
// selected: all devices), and the inactive devices below it, whose detections are left out.
struct TDetectionSelection {
    std::vector<qint64> Ids;
    std::vector<qint64> Inactive;

    // From the device list's selection lists; an entry that is not a number is left out with a log line.
    static TDetectionSelection Of(const TDeviceList& Devices);
    // "WHERE (ParentGrp In (ids)) or (DEVICE_ID in (ids))", or empty for no identifiers.
    static QString Where(const std::vector<qint64>& Ids);
    bool IsInactive(qint64 DeviceID) const;
};

// A detection row of MDS_Tmp or of a day table as the server stores it.
struct TStoredDetection {
    qint64 DeviceID = 0;
    qint64 DetectTime = 0;
    qint64 SeqNo = 0;
    int DetectDate = 0;
    qint64 SvTime1 = 0; // first seen, packed time
    qint64 SvTime2 = 0; // last seen, packed time (day tables)
    qint64 Duration = 0;
    int GrpCode = 0;
    QString GrpName;
    QString Ssid;
    int SigCode = 0;
    QString SigName;
    qint64 SMac = 0;
    int Protocol = 0;
    qint64 SIP = 0;
    qint64 DIP = 0;
    int SPort = 0; // as the switch sent it: network byte order
    int DPort = 0;
    int PortNo = 0; // from 0
    int Spoofing = 0;
    qint64 DropSum = 0;
    double PktPerSec = 0;
    int FlowAction = 0;
    int DataType = 0;
    qint64 ActionValue = 0;
};

// A row of the in-memory detection tables (their columns but ActionValue).
struct TDetectionRow {
    qint64 Device_ID = 0;
    qint64 iDetectTime = 0;
    qint64 SeqNo = 0;
    int DetectDate = 0;
    QString DeviceName;
    qint64 SvTime = 0;
    QString DetectTime;
    qint64 Duration = 0;
    QString EndTime;
    QString grp_Name;
    QString ssid;
    int Sig_code = 0;
    QString Sig_Name;
    QString Protocol;
    QString SrcAddr;
    QString SrcMac;
    QString DestIP;
    qint64 sIP = 0;
    qint64 dIP = 0;
    QString SrcPort;
    int dPort = 0;
    QString DestPort;
    int PortNo = 0;
    qint64 DropCount = 0;
    qint64 PktPerSec = 0;
    QString FlowAction;
    QString IndexKey;
};

// Display texts of a detection.
// The source: the MAC for signature 5; for spoofing or another MAC-source signature the address, else the MAC,
// else "any"; for every other row the address or "Any".
QString DetectionSourceText(int SigCode, int Spoofing, qint64 SIP, qint64 SMac);
// A packed time as "yyyy/MM/dd hh:nn:ss" (slashes whatever the locale); empty for a time out of range.
QString DetectionTimeText(qint64 Packed);
// A current detection (MDS_Tmp) seen at packed time NowPacked, and an ended one of a day table. A current
// detection's duration runs to now; one of 0 seconds counts as one second for its packets per second.
TDetectionRow CurrentDetectionRow(const TStoredDetection& Row, const QString& DeviceName, qint64 NowPacked);
TDetectionRow HistoryDetectionRow(const TStoredDetection& Row, const QString& DeviceName);

// What a page read of the server's detection tables for a selection: the rows of MDS_Tmp, or those of the day
// tables Start to End in day order. Read on any thread and shown on the GUI thread (TDMQueries::ShowMDSDetect,
// ShowMDSHistory), so that a database that holds its lock for long freezes no window.
struct TDetectionRead {
    TDetectionSelection Selection;
    QDate Start;
    QDate End;
    // Every table was read; a failure is logged and its rows are missing.
    bool Complete = true;
    std::vector<TStoredDetection> Rows;
};
// Server: a database object that the caller holds for as long as the read runs (see TDMQueries::ReaderDatabase).
TDetectionRead ReadCurrentDetections(TKroDatabase& Server, TDetectionSelection Selection);
TDetectionRead ReadHistoryDetections(TKroDatabase& Server, TDetectionSelection Selection, const QDate& Start,
                                     const QDate& End);

class TDMQueries {
public:
    // The name of a device that the device list no longer holds: "**" + its name in the table Device, or empty
    // when it has none (such rows are left out).
    using TDeviceNameMarked = std::function<QString(qint64 DeviceID)>;
    using TClock = std::function<QDateTime()>;

    TDMQueries(TDMSessions& Sessions, TDMTables& Tables, TDeviceList* Devices, TDeviceNameMarked DeviceNameMarked,
               TClock Clock = TClock());
    TDMQueries(const TDMQueries&) = delete;
    TDMQueries& operator=(const TDMQueries&) = delete;

    // The in-memory tables and the statements that show them in detection-time order.
    static const QString& DetectTable();
    static const QString& HistoryTable(bool ForReport);
    static QString ViewSql(const QString& Table);

    // Refills MDS_Detect from MDS_Tmp for the selection. True when it holds rows.
    bool LoadMDSDetect();
    // The device tree's selection now.
    TDetectionSelection CurrentSelection() const;
    // A database object of its own over the server's database, for reads off the GUI thread: a read that still
    // runs when the console closes keeps it, not the data module's.
    std::shared_ptr<TKroDatabase> ReaderDatabase() const;
    // Refills MDS_Detect from a read of MDS_Tmp. True when it holds rows.
    bool ShowMDSDetect(const TDetectionRead& Read);
    // Refills MDS_History from a read of the day tables and returns its row count.
    int ShowMDSHistory(const TDetectionRead& Read);
    // MDS_History holds the complete build of this selection and these days.
    bool HistoryBuilt(const TDetectionSelection& Selection, const QDate& Start, const QDate& End) const;
    // Fills MDS_HistoryRep (ForReport) or MDS_History from the day tables of Start to End for the selection and
    // returns its row count. Without Force, the same selection and days as the last build only count again.
    int BuildMDSHistory(bool ForReport, TQueryProgress* Progress, const QDate& Start, const QDate& End, bool Force);
    // Rows of the server table Table (a day table or MDS_Tmp) of the devices and groups Ids (none: all); 0 when
    // the table is missing or on error (logged).
    int GetQryCount(const QString& Table, const std::vector<qint64>& Ids);
    // Appends the rows of the server table Table of the selection to the in-memory table Target; returns the
    // target's row count.
    int AppendMDSHistoryData(const QString& Target, const QString& Table, TQueryProgress* Progress,
                             const TDetectionSelection& Selection);

    // The layout of a traffic result table: sTime VARCHAR(20), Trf_Up, Trf_Dn, Trf_Zero LARGEINT. A caller's own
    // layout may hold more columns; it needs these four.
    static TTableDef TrafficTableLayout(const QString& Name);
    // Empties (or makes) the result table Result in Place and fills it with the traffic of the device DeviceID
    // over the days Start to End summed over Ports (numbers from 1); returns the peak (0 when the table could not
    // be filled). BuildPortTrafficTable does the same for the one port PortIndex + 1.
    qint64 BuildTrafficTable(const TTableDef& Result, TResultPlace Place, qint64 DeviceID, const QDate& Start,
                             const QDate& End, const std::vector<int>& Ports);
    qint64 BuildPortTrafficTable(const TTableDef& Result, TResultPlace Place, qint64 DeviceID, int PortIndex,
                                 const QDate& Start, const QDate& End);

    // "Drop", unless the data type is 17 or 18: then by the flow action 0 "Drop", 1 "Detect", 2 value + "k",
    // 3 "cos = " + value, 4 value + " PPS", 5 "Alert", 9 "LinkDown", any other "Drop".
    static QString FlowActionText(int DataType, int FlowAction, qint64 ActionValue);

    // The detections left out of the screen's tables since the last call because their table refused them (each is
    // named in the log); the page says how many.
    int TakeRefusedRows() { return std::exchange(FRefusedRows, 0); }

private:
    struct THistoryKey {
        std::vector<qint64> Ids;
        QDate Start;
        QDate End;
        bool operator==(const THistoryKey&) const = default;
    };

    // The rows of the history tables for the stored detections of the selection that have a name; Progress steps
    // once per stored row and stops them.
    std::vector<TDetectionRow> HistoryRows(const std::vector<TStoredDetection>& Stored,
                                           const TDetectionSelection& Selection, TQueryProgress* Progress);
    QString NameOf(qint64 DeviceID, const QHash<qint64, QString>& Listed, QHash<qint64, QString>& Marked) const;
    QHash<qint64, QString> ListedNames() const;
    bool InsertRows(const QString& Target, const std::vector<TDetectionRow>& Rows, const QString& Caller);
    int CountRows(const QString& Table);
    bool Empty(const QString& Table, const QString& Caller);
    void RefreshDetectCounters(const TDetectionSelection& Selection);
    std::optional<std::vector<TTrafficHourRow>> ReadTrafficDay(qint64 DeviceID, const QDate& Day);
    bool StoreTrafficRows(const TTableDef& Result, TResultPlace Place, const std::vector<TTrafficRow>& Rows);
    // The build that Progress watches was cancelled, or the console closes.
    bool Stopping(const TQueryProgress* Progress) const;

    TDMSessions& FSessions;
    TDMTables& FTables;
    TDeviceList* FDevices;
    TDeviceNameMarked FDeviceNameMarked;
    TClock FClock;
    // The selection and days of the last history build of each target (screen, report).
    std::optional<THistoryKey> FLastHistory[2];
    int FRefusedRows = 0;
};

} // namespace kro::console
