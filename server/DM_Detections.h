#pragma once
// Detection storage of the main data module: an open attack detection is a row of MDS_Tmp, an ended one a row
// of its day's MDS_ table, the log a switch sends for it a row of MDSL_ and its per-minute drop counts (first
// hour) rows of MDSS_; each start and end also becomes a mail message for the device's managers.

#include "server/DM_Alerts.h"

#include <QByteArrayView>
#include <QDate>

#include <cstdint>

namespace kro {

class TMDS_Filter;
struct TEventSpoolerItem;

class TDetectionStore {
public:
    // The per-minute record of agent kind 31, alone or as the entries of a whole frame.
    static constexpr int kMinSumKind = 31;
    static constexpr int kMinSumEntrySize = 13;
    static constexpr int kMinSumFrameHeader = 23;
    static constexpr int kMaxLogMessages = 8;

    explicit TDetectionStore(TDataModuleParts Parts);
    TDetectionStore(const TDetectionStore&) = delete;
    TDetectionStore& operator=(const TDetectionStore&) = delete;

    // Start: detections and alerts that a previous run left open are closed into history, except the detections
    // that are on the list again (kept over the stop), whose rows stay open.
    void EmptyTempData(TAlertStore& Alerts);
    void SaveFilterDetecting(TDeviceDataRec* DataRecord, TMDS_Filter& Filter);
    // False only with CanWait, when the database was out of reach or busy: nothing of the end was done, and the
    // caller keeps the filter for the end report that waits in the event spooler.
    bool SaveFilterLeaveData(TDeviceDataRec* DataRecord, TMDS_Filter& Filter, bool CanWait = false);
    // The end the server gives a detection that its switch stopped reporting. False when the database was out of
    // reach or busy: nothing of the end was done, and the caller keeps the filter to end it again later (its
    // times are those of its last report, whenever the end is stored).
    bool SaveLostFilterLeaveData(TDeviceDataRec* DataRecord, TMDS_Filter& Filter);
    // False only when the log table did not exist (it is created then, when its day is within the window);
    // the caller then calls once more.
    bool Save_MdsLogData(const TEventSpoolerItem& SpoolSlot, TMDS_Filter& Filter);
    void SaveMinSumData(const TEventSpoolerItem& SpoolSlot, QByteArrayView Message);
    void Add_MDSAlarmMsg(TDeviceDataRec* DataRecord, const TMDS_Filter* Filter, bool Ended);
    void MDSAlarmMailMsgAdd(TDeviceDataRec* DataRecord, const TAlarmMailMsg& Message);
    // A device went out of service: its open detections are stored as ended and taken off the list; those whose
    // end waits for the database stay on it, for the saver to end later.
    void CloseDeviceDetections(TDeviceDataRec* DataRecord, std::int32_t DeviceID);

    // Creates the detection tables of Day and the Count days after it, only those within retention and at most
    // two days ahead of today. Returns the number of days created.
    int CreateDetectTablesWithin(const QDate& Day, int Count);

private:
    // Reported: the switch's end report, one that may wait for the database (see SaveFilterLeaveData); Lost: the
    // server's end of a detection no longer reported, which may wait too (see SaveLostFilterLeaveData).
    enum class LeaveKind { Reported, ReportedMayWait, Lost };
    QDateTime Now() const;
    std::int32_t DeviceIDOf(const TDeviceDataRec* DataRecord) const;
    bool StoreLeave(TDeviceDataRec* DataRecord, TMDS_Filter& Filter, LeaveKind Kind);
    void RaiseDetectCounter();
    bool LogRowWaits(TMDS_Filter& Filter);
    // Whether the detection list holds the detection.
    bool OnList(qint64 DeviceID, qint64 SeqNo, qint64 DetectTime);

    TDataModuleParts FParts;
};

} // namespace kro
