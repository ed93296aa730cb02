/*
 * Keeps the database record of switch detections and queues the alarm messages about them. An open
 * detection has a row in MDS_Tmp; when it ends, its figures are written to the table of its own
 * day and the open row is deleted. While it is open, log messages and per-minute drop sums are
 * added in tables of their own. Filters come from a shared spooler list whose lock guards the
 * pointers found in it. Where a failed write may pass, the step is left for a later try with its
 * counts unchanged, whereas a lasting failure is counted as a refusal. EmptyTempData deals with
 * open rows an earlier run left behind.
 */
#include "server/DM_Detections.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/U_CommonConst.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_EventSpooler2.h"
#include "server/U_FilterSpool.h"
#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kro {

namespace {

// The text is split on comma and blank to build placeholders and update lists, so the separator
// must stay exactly ", ". A column added here also needs a value named "p" plus the column in
// BindDetection, spelled alike. The copy from MDS_Tmp to a day table uses the list on both sides,
// so both tables must have all these columns.
const QString kDetectionColumns =
    QStringLiteral("DEVICE_ID, DetectTime, SeqNo, DetectDate, SvTime1, SvTime2, Duration, PARENTGRP, grp_code, "
                   "grp_name, ssid, sig_code, sig_name, smac, protocol, sip, dip, sport, dport, port_no, spoofing, "
                   "drop_sum, PktPerSec, FlowAction, DataType, ActionValue");

// Derives one named placeholder per column, so DEVICE_ID gets :pDEVICE_ID and sport gets :psport.
// Table goes into the text as it is, since a table name cannot be a bound value.
QString InsertDetection(const QString& Table) {
    QStringList params;
    for (const QString& c : kDetectionColumns.split(QStringLiteral(", "))) {
        params << QStringLiteral(":p") + c;
    }
    return QStringLiteral("INSERT INTO ") + Table + QStringLiteral(" (") + kDetectionColumns +
           QStringLiteral(") VALUES (") + params.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The callers compare and subtract these values as seconds: dividing by 60 gives a minute index
// and adding 3600 gives an hour. The result is unsigned, so a difference has to be guarded against
// wrapping or widened first.
std::uint32_t PackedOf(TDateTime Value) {
    return static_cast<std::uint32_t>(DateTimeToPackedTime(Value));
}

// Identifies a detection in log and refusal texts as device, sequence number and detect time:
// device 12, sequence 7 and time 1000 give "(12/7/1000)".
QString Key(std::int32_t DeviceID, const TMDS_Filter& Filter) {
    return QStringLiteral("(%1/%2/%3)").arg(DeviceID).arg(Filter.GetSeqNo()).arg(Filter.GetDetectTime());
}

// A state without a name here is shown as its number, so a refusal text still tells which value
// was met.
QString StateName(std::uint8_t State) {
    switch (State) {
    case fsNew:
        return QStringLiteral("New");
    case fsReported:
        return QStringLiteral("Saved");
    case fsEnded:
        return QStringLiteral("Leave");
    default:
        return QString::number(State);
    }
}

// One detection row of MDS_Tmp or a day table: Span is the time the packets-per-second figure divides by.
bool BindDetection(TKroQuery& Query, const TMDS_Filter& Filter, std::int32_t ParentGroup, std::uint32_t SvTime2,
                   std::int64_t Duration, std::int64_t Span) {
    const TMDSDetectionRec area = Filter.Area();
    const std::uint32_t created = PackedOf(Filter.GetCreated());
    const std::int64_t drops = Filter.GetDropSum();
    // The division is done in whole numbers before the cast: 125 drops over 60 seconds store 2.0.
    // A span of zero or less stores 0 instead of dividing.
    const double perSecond = Span > 0 ? static_cast<double>(drops / Span) : 0.0;
    std::uint8_t mac[6];
    std::memcpy(mac, area.SMac, sizeof(mac));
    // The names must match the placeholders InsertDetection builds, or the statement runs without
    // a value or refuses the bind. Unsigned 32-bit figures are widened to 64 bits so that large
    // ones, such as addresses above 2147483647, stay positive. ActionValue passes through an
    // unsigned type first, so -1 would be stored as 4294967295.
    const std::vector<std::pair<const char*, QVariant>> values{
        {"pDEVICE_ID", Filter.GetDeviceID()},
        {"pDetectTime", static_cast<qint64>(area.DetectTime)},
        {"pSeqNo", static_cast<qint64>(area.SeqNo)},
        {"pDetectDate", Filter.GetDetectDay()},
        {"pSvTime1", static_cast<qint64>(created)},
        {"pSvTime2", static_cast<qint64>(SvTime2)},
        {"pDuration", static_cast<qint64>(Duration)},
        {"pPARENTGRP", ParentGroup},
        {"pgrp_code", static_cast<int>(area.GrpCode)},
        {"pgrp_name", ReadUtf8Field(area.GrpName, sizeof(area.GrpName))},
        {"pssid", ReadUtf8Field(area.Ssid, sizeof(area.Ssid))},
        {"psig_code", static_cast<int>(area.SigCode)},
        {"psig_name", ReadUtf8Field(area.SigName, sizeof(area.SigName))},
        {"psmac", static_cast<qint64>(MacBytesToInt64(MacBytes(mac)))},
        {"pprotocol", static_cast<int>(area.Protocol)},
        {"psip", static_cast<qint64>(area.SIP)},
        {"pdip", static_cast<qint64>(area.DIP)},
        {"psport", static_cast<int>(area.SPort)},
        {"pdport", static_cast<int>(area.DPort)},
        {"pport_no", static_cast<int>(area.PortNo)},
        {"pspoofing", static_cast<int>(area.Spoofing)},
        {"pdrop_sum", static_cast<qint64>(drops)},
        {"pPktPerSec", perSecond},
        {"pFlowAction", static_cast<int>(area.FlowAction)},
        {"pDataType", static_cast<int>(area.Kind)},
        {"pActionValue", static_cast<qint64>(static_cast<std::uint32_t>(area.ActionValue))},
    };
    // The first bind that fails ends the work; the callers chain this result with && and so never
    // execute a half-bound statement.
    for (const auto& [name, value] : values) {
        if (!Query.Bind(QString::fromLatin1(name), value)) {
            return false;
        }
    }
    return true;
}

// What follows an insert of a detection row so that a row of the same detection (device, time and sequence number)
// is updated instead, on either engine: a switch may report a detection, and its end, more than once.
QString MergeOnSameDetection() {
    // The conflict target needs a unique index or primary key over exactly these three columns in
    // MDS_Tmp and in the day tables, otherwise the statement is rejected. The key columns are left
    // out of the update list; any other column takes the value of the row being inserted, as in
    // "Duration=excluded.Duration".
    static const QStringList key{QStringLiteral("DEVICE_ID"), QStringLiteral("DetectTime"), QStringLiteral("SeqNo")};
    QStringList updates;
    for (const QString& c : kDetectionColumns.split(QStringLiteral(", "))) {
        if (!key.contains(c)) {
            updates << c + QStringLiteral("=excluded.") + c;
        }
    }
    return QStringLiteral(" ON CONFLICT (") + key.join(QStringLiteral(", ")) + QStringLiteral(") DO UPDATE SET ") +
           updates.join(QStringLiteral(", "));
}

// The row of a detection in Table (MDS_Tmp for the open one, "[TableName]" for the day's history).
QString UpsertDetection(const QString& Table) {
    return InsertDetection(Table) + MergeOnSameDetection();
}

} // namespace

TDetectionStore::TDetectionStore(TDataModuleParts Parts) : FParts(std::move(Parts)) {}

// The clock in FParts can be replaced, which shifts "today" for the range of days that
// CreateDetectTablesWithin accepts.
QDateTime TDetectionStore::Now() const {
    return FParts.Clock ? FParts.Clock() : QDateTime::currentDateTime();
}

// DeviceIDOfBlock yields a function over the block array, given its first block and slot count,
// which is applied at once to the record. MDSAlarmMailMsgAdd takes a result of 0 as no device.
std::int32_t TDetectionStore::DeviceIDOf(const TDeviceDataRec* DataRecord) const {
    const TDeviceBlocks& blocks = FParts.Server.Blocks();
    return DeviceIDOfBlock(blocks.Data(0), blocks.SlotCount())(DataRecord);
}

void TDetectionStore::RaiseDetectCounter() {
    FParts.Server.IncTodayDetectCount();
}

// Asks for the tables of Day and the Count days after it, cut to the kept days behind today and
// two days ahead. With today 10 March, Day 7 March and Count 4, the last day is 11 March: the
// callback gets 7 March and 4, and the result is 5 days. With Count 9 the end is cut to 12 March.
// The result is the length of the range, also when no callback is set; 0 means the whole range was
// outside.
int TDetectionStore::CreateDetectTablesWithin(const QDate& Day, int Count) {
    const QDate today = Now().date();
    const int keep = FParts.KeepDays ? FParts.KeepDays() : 365;
    const QDate first = std::max(Day, today.addDays(-keep));
    const QDate last = std::min(Day.addDays(std::max(0, Count)), today.addDays(2));
    // Validity is tested on Day itself, because the clamp above replaces an invalid date, which
    // sorts before valid ones, with the first kept day. A negative Count has already been raised
    // to 0, so first > last means that the range misses the kept days.
    if (!Day.isValid() || first > last) {
        FParts.Options.WriteDebugState(QStringLiteral("Detection tables of %1 not made: outside the kept days")
                                           .arg(Day.toString(QStringLiteral("yyyyMMdd"))));
        return 0;
    }
    if (FParts.CreateDetectTables) {
        FParts.CreateDetectTables(0, first, static_cast<int>(first.daysTo(last)));
    }
    return static_cast<int>(first.daysTo(last)) + 1;
}

// The lookup goes by device and sequence number, and a sequence number can come back for a later
// detection. The detect time must therefore match too before the row counts as held. The pointer
// is read under the lock and not kept after it.
bool TDetectionStore::OnList(qint64 DeviceID, qint64 SeqNo, qint64 DetectTime) {
    TFilterSpooler& filters = FParts.Filters;
    filters.Lock();
    const TMDS_Filter* f = filters.FindDetection(DeviceID, static_cast<std::int32_t>(SeqNo));
    const bool held = f != nullptr && f->GetDetectTime() == DetectTime;
    filters.Unlock();
    return held;
}

// Goes through the open rows left in MDS_Tmp. A row whose detection is on the spooler list again
// is left alone; any other is copied to its day's table and deleted here. The spooler list has to
// be filled before this runs, or detections that are still going on would be closed.
void TDetectionStore::EmptyTempData(TAlertStore& Alerts) {
    TKroDatabase& db = FParts.Database;
    struct LeftRow {
        qint64 DeviceID, DetectTime, SeqNo;
        int Day;
    };
    // All rows are read into memory first, and the inner scope ends the reading query before the
    // loop starts transactions that delete from the same table.
    std::vector<LeftRow> rows;
    {
        TKroQuery q(db, QStringLiteral("read detections of an earlier run"));
        if (!q.Exec(QStringLiteral("SELECT DEVICE_ID, DetectTime, SeqNo, DetectDate FROM MDS_Tmp"))) {
            WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.EmptyTempData"), q.LastError());
        }
        while (q.Next()) {
            rows.push_back(
                {q.Value(0).toLongLong(), q.Value(1).toLongLong(), q.Value(2).toLongLong(), q.Value(3).toInt()});
        }
    }
    for (const LeftRow& r : rows) {
        // A detection kept over the stop is on the list again: its row stays open, and it ends as any other.
        if (OnList(r.DeviceID, r.SeqNo, r.DetectTime)) {
            continue;
        }
        // DetectDate is a day number counted from 30 December 1899: 45000 is 15 March 2023. The
        // same conversion is used wherever a filter's detect day is turned into a date.
        const QDate day = QDate(1899, 12, 30).addDays(r.Day);
        const QString table = TableNames::Dated(QStringLiteral("MDS_"), day);
        // A count of 0 asks for this one day. For a day outside the kept range no table is asked
        // for, and the copy below may then fail.
        CreateDetectTablesWithin(day, 0);
        const QString where = QStringLiteral(" WHERE (DEVICE_ID=:pDEVICE_ID) AND (DetectTime=:pDetectTime) AND "
                                             "(SeqNo=:pSeqNo)");
        // Copy and delete share both the WHERE text and this binding, so the row that is deleted
        // is the one that was copied.
        auto bindKey = [&r](TKroQuery& q) {
            return q.Bind(QStringLiteral("pDEVICE_ID"), r.DeviceID) &&
                   q.Bind(QStringLiteral("pDetectTime"), r.DetectTime) && q.Bind(QStringLiteral("pSeqNo"), r.SeqNo);
        };
        // Copy and delete belong to one transaction, so a stop between them cannot leave the
        // detection in both tables or in neither.
        TKroTransaction tx(db);
        TKroQuery copy(db, QStringLiteral("close a detection of an earlier run"));
        {
            // The copy has an inner transaction of its own. If it fails, leaving this scope undoes
            // the copy alone, and the delete can still run and be committed in the outer one.
            TKroTransaction step(db);
            const bool copied = step.Active() &&
                                copy.Prepare(QStringLiteral("INSERT INTO [TableName] (") + kDetectionColumns +
                                                 QStringLiteral(") SELECT ") + kDetectionColumns +
                                                 QStringLiteral(" FROM MDS_Tmp") + where + MergeOnSameDetection(),
                                             table) &&
                                bindKey(copy) && copy.Exec() && step.Commit();
            if (!copied) {
                // A row that cannot reach history (its day is not kept) is not kept as a current detection
                // either: the switch reports what is still going on afresh. History that holds the detection
                // already takes this row's figures.
                WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.EmptyTempData"),
                                  QStringLiteral("Detection (%1/%2/%3) of an earlier run not stored in %4: %5")
                                      .arg(r.DeviceID)
                                      .arg(r.SeqNo)
                                      .arg(r.DetectTime)
                                      .arg(table, copy.LastError()));
            }
        }
        TKroQuery remove(db, QStringLiteral("close a detection of an earlier run"));
        // This runs whether or not the copy succeeded. If the delete or the commit fails, the row
        // is still in MDS_Tmp for the next run to find. An empty query error means that the commit
        // was what failed, so the transaction's error is logged instead.
        if (!(remove.Prepare(QStringLiteral("DELETE FROM MDS_Tmp") + where) && bindKey(remove) && remove.Exec() &&
              tx.Commit())) {
            WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.EmptyTempData"),
                              remove.LastError().isEmpty() ? tx.LastError() : remove.LastError());
        }
    }
    Alerts.CloseLeftAlerts();
}

// Writes the open row of a new detection, queues its alarm and raises the device's count, all
// under the spooler's lock. The filter's state is not changed here: as long as it stays fsNew,
// another call writes the row again, which the upsert allows, and also repeats the alarm and the
// count.
void TDetectionStore::SaveFilterDetecting(TDeviceDataRec* DataRecord, TMDS_Filter& Filter) {
    FParts.Filters.Lock();
    const std::int32_t id = Filter.GetDeviceID();
    try {
        if (Filter.GetState() == fsNew) {
            TKRO_Device* device = FParts.Server.ID_Of(id);
            const std::uint32_t created = PackedOf(Filter.GetCreated());
            const std::uint32_t last = Filter.GetLastSeen();
            TKroQuery q(FParts.Database, QStringLiteral("store an open detection"));
            // An open row has its creation time as SvTime2 and -1 as parent group when the device
            // is not known. The span is guarded because both times are unsigned: a last-seen of
            // 990 against a creation at 1000 would wrap to a huge number instead of giving -10.
            const bool ok = q.Prepare(UpsertDetection(QStringLiteral("MDS_Tmp"))) &&
                            BindDetection(q, Filter, device != nullptr ? device->GetPIDLogical() : -1, created,
                                          Filter.GetDuration(), last > created ? last - created : 0) &&
                            q.Exec();
            // A database out of reach or busy refuses nothing: the start waits in the event spooler (whose drain
            // says so) and is counted and stored with its filter when it is handled again.
            const bool waits = !ok && q.Passing();
            if (ok) {
                Add_MDSAlarmMsg(DataRecord, &Filter, false);
            } else if (!waits) {
                AgentRecordRefusals().Count(QStringLiteral("Save Filter Detecting"),
                                            Key(id, Filter) + QStringLiteral(" / ") + q.LastError());
            }
            // The detection is counted even when the database refused its row, since StoreLeave
            // lowers the count at the end without asking whether the start was stored. A start
            // that waits is left out, as it is counted when handled again. PortNo starts at 0, the
            // counters at 1.
            if (device != nullptr && !waits) {
                device->IncDetectCount(Filter.Area().PortNo + 1);
            }
        }
        // Save_MdsLogData numbers its messages from this count, so the next log message starts at
        // 1 again.
        Filter.SetLogCount(0);
        // A detection whose day lies before the system start date gets the tables of its own day
        // and up to four days after it, within the kept range.
        if (Filter.GetDetectDay() < FParts.Options.GetSystemStartDate()) {
            CreateDetectTablesWithin(QDate(1899, 12, 30).addDays(Filter.GetDetectDay()), 4);
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("Save Filter Detecting : ") + Key(id, Filter),
                          QString::fromUtf8(e.what()));
    }
    FParts.Filters.Unlock();
}

// Writes the ended detection to its day's table, then queues the alarm, removes the open row and
// lowers the device's count. False means that the database failure may pass and the kind allows
// waiting; nothing was queued or counted then, so the caller can try the same filter again. True
// means the end is finished with, which includes a refused write.
bool TDetectionStore::StoreLeave(TDeviceDataRec* DataRecord, TMDS_Filter& Filter, LeaveKind Kind) {
    const std::int32_t id = Filter.GetDeviceID();
    TKRO_Device* device = FParts.Server.ID_Of(id);
    const std::uint32_t created = PackedOf(Filter.GetCreated());
    const std::uint32_t last = Filter.GetLastSeen();
    // A lost detection has no reported end, so its length is taken from the times: created at 1000
    // and last seen at 1600 gives 600. The first operand is widened to signed 64 bits, so a
    // last-seen before the creation gives a negative length instead of wrapping, and BindDetection
    // then stores a rate of 0.
    const std::int64_t duration = Kind == LeaveKind::Lost ? static_cast<std::int64_t>(last) - created
                                                          : static_cast<std::int64_t>(Filter.GetDuration());
    TKroQuery q(FParts.Database, QStringLiteral("store an ended detection"));
    const bool ok =
        q.Prepare(UpsertDetection(QStringLiteral("[TableName]")), Filter.MDSTable()) &&
        BindDetection(q, Filter, device != nullptr ? device->GetPIDLogical() : -1, last, duration, duration) &&
        q.Exec();
    // An end of the plain Reported kind never waits: it goes on to the refusal count and the
    // counters below even if the database is just busy.
    if (!ok && Kind != LeaveKind::Reported && q.Passing()) {
        return false;
    }
    // A reported end is announced once it is stored. A lost one is announced even when its row was
    // refused.
    if (ok || Kind == LeaveKind::Lost) {
        Add_MDSAlarmMsg(DataRecord, &Filter, true);
    }
    if (ok) {
        // The open row is deleted after the history row is written, so a failure in between leaves
        // the detection in both places rather than in neither. The match is on device and sequence
        // number without the detect time, so an older open row with the same number goes as well.
        TKroQuery del(FParts.Database, QStringLiteral("remove an open detection"));
        if (!(del.Prepare(QStringLiteral("DELETE FROM MDS_Tmp WHERE (Device_ID=:pDevice_ID) and (SeqNo=:pSeqNo)")) &&
              del.Bind(QStringLiteral("pDevice_ID"), id) && del.Bind(QStringLiteral("pSeqNo"), Filter.GetSeqNo()) &&
              del.Exec())) {
            WriteExceptionLog(LogError,
                              Kind == LeaveKind::Lost ? QStringLiteral("Lock Save Filter Leave Data")
                                                      : QStringLiteral("Save Filter Leave Data"),
                              del.LastError());
        }
    } else {
        // The open row stays in MDS_Tmp: the detection is not lost from the consoles' view.
        AgentRecordRefusals().Count(Kind == LeaveKind::Lost ? QStringLiteral("Lock Save Filter Leave Data")
                                                            : QStringLiteral("Save Filter Leave Data"),
                                    Key(id, Filter) + QStringLiteral(" ") + Filter.MDSTable() + QStringLiteral(" / ") +
                                        q.LastError());
    }
    // This is the counterpart of the count raised in SaveFilterDetecting and uses the same port
    // number plus 1.
    if (device != nullptr) {
        device->DecDetectCount(Filter.Area().PortNo + 1);
    }
    RaiseDetectCounter();
    return true;
}

// Takes no lock itself, unlike SaveLostFilterLeaveData. With CanWait set, a false result means the
// caller must keep the filter and try again. An exception is logged and reported as true, so it
// does not lead to another try.
bool TDetectionStore::SaveFilterLeaveData(TDeviceDataRec* DataRecord, TMDS_Filter& Filter, bool CanWait) {
    try {
        return StoreLeave(DataRecord, Filter, CanWait ? LeaveKind::ReportedMayWait : LeaveKind::Reported);
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("Save Filter Leave Data"), QString::fromUtf8(e.what()));
    }
    return true;
}

// Holds the spooler's lock during the whole write, since the filter may be an entry of the list.
// False asks for another try; after an exception the result stays true and the end counts as done.
bool TDetectionStore::SaveLostFilterLeaveData(TDeviceDataRec* DataRecord, TMDS_Filter& Filter) {
    bool done = true;
    FParts.Filters.Lock();
    try {
        done = StoreLeave(DataRecord, Filter, LeaveKind::Lost);
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("Lock Save Filter Leave Data"), QString::fromUtf8(e.what()));
    }
    FParts.Filters.Unlock();
    return done;
}

// A log row that met a database out of reach or busy: the message waits in the event spooler and is handled
// again, so it does not count against the detection's rows yet.
bool TDetectionStore::LogRowWaits(TMDS_Filter& Filter) {
    // Takes back the increment made in Save_MdsLogData, so the repeated message gets the same
    // number: 3 became 4, returns to 3 and is 4 again on the next try. The gathered bytes are
    // cleared so that they do not mix with those of the next handling.
    Filter.SetLogCount(Filter.GetLogCount() - 1);
    if (Filter.LogData() != nullptr) {
        Filter.LogData()->clear();
    }
    return true;
}

// Replaces the detection's stored log with the data now held in the filter. False is returned in
// one case: the insert failed and the log table was found not to exist, in which case its creation
// has been asked for. Refused and waiting rows return true.
bool TDetectionStore::Save_MdsLogData(const TEventSpoolerItem& SpoolSlot, TMDS_Filter& Filter) {
    bool result = true;
    const std::int32_t id = Filter.GetDeviceID();
    try {
        Filter.SetLogCount(Filter.GetLogCount() + 1);
        // Message number kMaxLogMessages is still stored and the next one is not. The count goes
        // on rising until SaveFilterDetecting sets it back to 0.
        if (Filter.GetLogCount() > kMaxLogMessages) {
            return true;
        }
        const QString table = Filter.MDSLTable();
        // Only the older log row of this very detection is replaced; history of an earlier detection with the
        // same sequence number stays.
        TKroQuery del(FParts.Database, QStringLiteral("replace a detection's log"));
        if (!(del.Prepare(QStringLiteral("DELETE FROM [TableName] WHERE (DEVICE_ID=:pDEVICE_ID) and (SeqNo=:pSeqNo) "
                                         "and (DetectTime=:pDetectTime)"),
                          table) &&
              del.Bind(QStringLiteral("pDEVICE_ID"), id) && del.Bind(QStringLiteral("pSeqNo"), Filter.GetSeqNo()) &&
              del.Bind(QStringLiteral("pDetectTime"), Filter.GetDetectTime()) && del.Exec())) {
            // A failure that may pass stops here before anything is inserted. A lasting one is
            // counted, and the insert is tried all the same.
            if (del.Passing()) {
                return LogRowWaits(Filter);
            }
            AgentRecordRefusals().Count(QStringLiteral("Save Filter Detecting(Delete Old Data)"),
                                        Key(id, Filter) + QStringLiteral(" / ") + del.LastError());
        }
        const QByteArray data = Filter.LogData() != nullptr ? *Filter.LogData() : QByteArray();
        TKroQuery q(FParts.Database, QStringLiteral("store a detection's log"));
        // SvTime is the time carried by the spooled message, not the time of writing, so a delayed
        // message keeps its own time. The log type is stored negated: type 3 is written as -3.
        const bool ok =
            q.Prepare(QStringLiteral("INSERT INTO [TableName]"
                                     "            (DEVICE_ID, SeqNo, DetectTime, iNo, SvTime, LogType, LogDATA)"
                                     "VALUES (:pDEVICE_ID, :pSeqNo, :pDetectTime, :piNo, :pSvTime, :pLogType, "
                                     ":pLogDATA) "),
                      table) &&
            q.Bind(QStringLiteral("pDEVICE_ID"), id) && q.Bind(QStringLiteral("pSeqNo"), Filter.GetSeqNo()) &&
            q.Bind(QStringLiteral("pDetectTime"), Filter.GetDetectTime()) &&
            q.Bind(QStringLiteral("piNo"), Filter.GetLogCount()) &&
            q.Bind(QStringLiteral("pSvTime"), static_cast<qint64>(PackedOf(SpoolSlot.Time))) &&
            q.Bind(QStringLiteral("pLogType"), -Filter.GetLogType()) && q.Bind(QStringLiteral("pLogDATA"), data) &&
            q.Exec();
        if (!ok && q.Passing()) {
            return LogRowWaits(Filter);
        }
        if (!ok) {
            AgentRecordRefusals().Count(
                QStringLiteral("Save Log Data"),
                QStringLiteral("ID : %1 / State : %2 / ").arg(id).arg(StateName(Filter.GetState())) + q.LastError());
            QString err;
            // TableExists can also give no answer. Comparing with a present false keeps a failed
            // check from being taken for a table that does not exist.
            if (FParts.Database.TableExists(table, &err) == std::optional<bool>(false)) {
                result = false;
                // The missing table is the one of the detection's own day.
                CreateDetectTablesWithin(QDate(1899, 12, 30).addDays(Filter.GetDetectDay()), 4);
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.Save_MdsLogData"), QString::fromUtf8(e.what()));
    }
    if (Filter.LogData() != nullptr) {
        Filter.LogData()->clear();
    }
    return result;
}

// Adds the drops of one entry or of a whole frame to the filters, the per-minute table and the
// open rows. It works in two stages: the loop writes to the database and collects new figures in
// changes, and the filters get them at the end. A frame that has to wait therefore leaves both
// sides as they were.
void TDetectionStore::SaveMinSumData(const TEventSpoolerItem& SpoolSlot, QByteArrayView Message) {
    const std::int32_t id = SpoolSlot.DeviceID;
    // A kind-31 record handed on by itself is one entry; a whole frame holds its count at byte 14 and its
    // entries from byte 23, all of which must lie inside it.
    qsizetype first = 0;
    int count = 0;
    // The size is compared before the first byte is read, so an empty message does not reach
    // Message[0]. It also fails the header test and is counted as a refusal.
    if (Message.size() == kMinSumEntrySize && static_cast<std::uint8_t>(Message[0]) == kMinSumKind) {
        count = 1;
    } else if (Message.size() >= kMinSumFrameHeader) {
        first = kMinSumFrameHeader;
        count = static_cast<std::uint8_t>(Message[14]);
        // The count is a single byte, at most 255, and is checked against the real length before
        // any entry is read. Two entries need 23 + 2 * kMinSumEntrySize bytes; spare bytes after
        // the last entry are accepted.
        if (first + static_cast<qsizetype>(count) * kMinSumEntrySize > Message.size()) {
            AgentRecordRefusals().Count(QStringLiteral("Save Min Sum Data"),
                                        QStringLiteral("%1 / %2 entries do not fit a frame of %3 bytes")
                                            .arg(id)
                                            .arg(count)
                                            .arg(Message.size()));
            return;
        }
    } else {
        AgentRecordRefusals().Count(
            QStringLiteral("Save Min Sum Data"),
            QStringLiteral("%1 / a message of %2 bytes is neither an entry nor a frame").arg(id).arg(Message.size()));
        return;
    }
    // The minute comes from the time of the spooled message, so a frame handled again later still
    // falls into the minute it belongs to.
    const std::uint32_t now = PackedOf(SpoolSlot.Time);
    const uchar* base = reinterpret_cast<const uchar*>(Message.data()) + first;
    // What the entries change in their filters is applied once their writes are committed. An entry that meets a
    // database out of reach or busy undoes the frame's writes and changes no filter: the frame waits in the event
    // spooler and is handled again whole, so that no minute's sum is lost or counted twice.
    struct TChange {
        TMDS_Filter* Filter;
        std::int64_t MinuteDropSum, DropSum;
        std::uint32_t MinuteIndex, LastSeen;
    };
    std::vector<TChange> changes;
    // The first entry for a filter copies its present figures, and later ones build on that copy:
    // entries of 10 and 5 for one detection add 15. The returned reference is valid until the
    // vector grows, so it must not be kept across a further call; an entry calls this at most
    // once.
    const auto changeOf = [&changes](TMDS_Filter& F) -> TChange& {
        for (TChange& c : changes) {
            if (c.Filter == &F) {
                return c;
            }
        }
        return changes.emplace_back(
            TChange{&F, F.GetMinuteDropSum(), F.GetDropSum(), F.GetMinuteIndex(), F.GetLastSeen()});
    };
    bool waits = false;
    // Throws the query's failure, noting whether it may pass.
    const auto fail = [&waits](const QString& Error, bool Passing) {
        waits = Passing;
        throw std::runtime_error(Error.toStdString());
    };
    // The insert is prepared again when the table differs from the last one used, so entries of
    // detections from the same day share one prepared statement.
    QString lastTable;
    TKroQuery minute(FParts.Database, QStringLiteral("store a minute's drops"));
    // The lock is held from the first lookup until the figures are applied, because changes keeps
    // raw pointers to filters in the list.
    FParts.Filters.Lock();
    TKroTransaction frame(FParts.Database);
    for (int i = 0; i < count; ++i) {
        // After the kind byte an entry holds three little-endian 32-bit values: sequence number at
        // 1, detect time at 5 and drops at 9. They are read byte-wise, as an entry need not be
        // aligned in the message.
        const uchar* e = base + static_cast<qsizetype>(i) * kMinSumEntrySize;
        const std::int32_t seqNo = qFromLittleEndian<qint32>(e + 1);
        const std::int32_t detectTime = qFromLittleEndian<qint32>(e + 5);
        const std::uint32_t drops = qFromLittleEndian<quint32>(e + 9);
        // This copy is what the handler returns to, so an entry that fails half-way leaves no
        // figures behind.
        std::vector<TChange> before = changes;
        try {
            // The entry gets a transaction inside that of the frame. Being declared within the
            // try, it is destroyed uncommitted before the handler runs, which undoes this entry's
            // writes and keeps those of earlier entries.
            std::optional<TKroTransaction> entry;
            if (frame.Active()) {
                entry.emplace(FParts.Database);
            }
            TMDS_Filter* f = FParts.Filters.FindDetection(id, seqNo);
            if (drops > 0) {
                if (f != nullptr) {
                    TChange& c = changeOf(*f);
                    // Minute rows are written during the first 3600 seconds after the detection
                    // was created. Later drops go to the totals alone.
                    if (now < PackedOf(f->GetCreated()) + 3600u) {
                        // Drops within the current minute are held back and written with the first
                        // drops of a later one. With index 100 and 40 held, 5 drops at time 6065
                        // fall into minute 101: a row of 45 is written, the index becomes 101 and
                        // the held sum 0. Another 7 in minute 101 are then held for the next row.
                        if (now / 60 == c.MinuteIndex) {
                            c.MinuteDropSum += drops;
                        } else {
                            if (f->MDSSTable() != lastTable) {
                                lastTable = f->MDSSTable();
                                if (!minute.Prepare(QStringLiteral("INSERT INTO [TableName]"
                                                                   "         (DEVICE_ID, SeqNo, DetectTime, SvTime, "
                                                                   "DropSum)"
                                                                   "  VALUES (:pDEVICE_ID, :pSeqNo, :pDetectTime, "
                                                                   ":pSvTime, :pDropSum)"),
                                                    lastTable)) {
                                    lastTable.clear();
                                    fail(minute.LastError(), minute.Passing());
                                }
                            }
                            minute.Bind(QStringLiteral("pDEVICE_ID"), id);
                            minute.Bind(QStringLiteral("pSeqNo"), seqNo);
                            minute.Bind(QStringLiteral("pDetectTime"), f->GetDetectTime());
                            minute.Bind(QStringLiteral("pSvTime"), static_cast<qint64>(now));
                            minute.Bind(QStringLiteral("pDropSum"),
                                        static_cast<qint64>(c.MinuteDropSum + static_cast<std::int64_t>(drops)));
                            if (!minute.Exec()) {
                                fail(minute.LastError(), minute.Passing());
                            }
                            // These are set after the insert succeeded, so drops still held are
                            // not forgotten by a failed write.
                            c.MinuteIndex = now / 60;
                            c.MinuteDropSum = 0;
                        }
                    }
                    c.DropSum += drops;
                    c.LastSeen = now;
                } else {
                    AgentRecordRefusals().Count(
                        QStringLiteral("Save Min Sum Data Filter Signiture Not Found"),
                        QStringLiteral("Device ID : %1 / SeqNo : %2 / %3 Pkt").arg(id).arg(seqNo).arg(drops));
                }
            } else if (f != nullptr) {
                // An entry without drops shows that the detection is still seen. It moves the
                // minute on without writing a row, and a sum held back stays for the next row.
                TChange& c = changeOf(*f);
                c.LastSeen = now;
                c.MinuteIndex = now / 60;
            }
            TKroQuery sum(FParts.Database, QStringLiteral("add to a detection's drops"));
            // The open row is found by the detect time in the message, not that of the filter, and
            // is updated even when no filter was found. If no row matches, the update changes
            // nothing and is not an error.
            if (!(sum.Prepare(QStringLiteral("UPDATE MDS_TMP SET drop_sum = drop_sum + :pdropsum WHERE "
                                             "(DEVICE_ID=:pDEVICE_ID) AND (DetectTime=:pDetectTime) AND ( "
                                             "SeqNo=:pSeqNo)")) &&
                  sum.Bind(QStringLiteral("pdropsum"), static_cast<qint64>(drops)) &&
                  sum.Bind(QStringLiteral("pDEVICE_ID"), id) && sum.Bind(QStringLiteral("pDetectTime"), detectTime) &&
                  sum.Bind(QStringLiteral("pSeqNo"), seqNo) && sum.Exec())) {
                fail(sum.LastError(), sum.Passing());
            }
            if (entry && !entry->Commit()) {
                fail(entry->LastError(), entry->Passing());
            }
        } catch (const std::exception& ex) {
            // The entry's own writes are undone, and so are its changes.
            changes = std::move(before);
            // A waiting frame is not reported here, as it will be handled again. Any other failure
            // is counted with its position, such as (2/5) for the second of five, and ends the
            // loop; the entries before it are still committed below.
            if (!waits) {
                AgentRecordRefusals().Count(QStringLiteral("Save Min Sum Data"),
                                            QStringLiteral("%1 / %2 / ").arg(id).arg(now) +
                                                QString::fromUtf8(ex.what()) +
                                                QStringLiteral("(%1/%2)").arg(i + 1).arg(count));
            }
            break;
        }
    }
    // The frame is committed while the filters are still untouched, so a commit that fails but may
    // pass leaves them ready for the whole frame to be handled again. If waits is already set, the
    // transaction ends without a commit and its writes are undone.
    if (!waits && frame.Active() && !frame.Commit()) {
        waits = frame.Passing();
        if (!waits) {
            AgentRecordRefusals().Count(QStringLiteral("Save Min Sum Data"),
                                        QStringLiteral("%1 / %2 / ").arg(id).arg(now) + frame.LastError());
        }
    }
    if (!waits) {
        for (const TChange& c : changes) {
            c.Filter->SetMinuteDropSum(c.MinuteDropSum);
            c.Filter->SetMinuteIndex(c.MinuteIndex);
            c.Filter->SetDropSum(c.DropSum);
            c.Filter->SetLastSeen(c.LastSeen);
        }
    }
    FParts.Filters.Unlock();
}

// Builds one line of "label : value" parts separated by commas and hands it to MDSAlarmMailMsgAdd.
// An ended detection also gets the time it was last seen and its total of drops. Exceptions are
// logged here, so a failed alarm does not stop the storing that called it.
void TDetectionStore::Add_MDSAlarmMsg(TDeviceDataRec* DataRecord, const TMDS_Filter* Filter, bool Ended) {
    if (Filter == nullptr) {
        WriteExceptionLog(LogError, QStringLiteral("Add_MDSAlarmMsg : aFilter = nil"));
        return;
    }
    try {
        const TMDSDetectionRec a = Filter->Area();
        const QString dateFormat = QStringLiteral("yyyy/mm/dd  hh:nn:ss");
        const QString created = FormatDateTime(dateFormat, Filter->GetCreated());
        QString body = QStringLiteral("Type : ") + ReadUtf8Field(a.SigName, sizeof(a.SigName)) + QLatin1Char(',');
        body += QStringLiteral("Date : ") + created;
        if (Ended) {
            body += QStringLiteral(" ~ ") + FormatDateTime(dateFormat, PackedTimeToDateTime(Filter->GetLastSeen()));
        }
        body += QLatin1Char(',');
        // PortNo starts at 0 and is shown from 1, so port 0 reads "SW Port : 1".
        body += QStringLiteral("SW Port : ") + QString::number(a.PortNo + 1) + QLatin1Char(',');
        std::uint8_t mac[6];
        std::memcpy(mac, a.SMac, sizeof(mac));
        const int sig = a.SigCode;
        const std::uint32_t sip = a.SIP;
        const std::uint32_t dip = a.DIP;
        QString attacker;
        // The MAC address is shown as the source when the detection is marked as spoofing or its
        // signature goes by MAC. Otherwise it is the source IP, and "Any" when that is 0.
        if (a.Spoofing == 1 || IsMacSourceSignature(sig)) {
            attacker = MacToStr(MacBytes(mac));
        } else if (sip != 0) {
            attacker = IntToIPStrOrder(sip, true);
        } else {
            attacker = QStringLiteral("Any");
        }
        body += QStringLiteral("Attacker : ") + attacker + QLatin1Char(',');
        body += dip != 0 ? QStringLiteral("Target IP : ") + IntToIPStrOrder(dip, true) + QLatin1Char(',')
                         : QStringLiteral("Target IP : Any,");
        // Group 5 is shown as "Any" whatever protocol number it carries, and so is protocol 0 in
        // any group.
        if (a.GrpCode == 5 || a.Protocol == 0) {
            body += QStringLiteral("Protocol : Any,");
        } else {
            body += QStringLiteral("Protocol : ") + FilterProtocolToStr(sig, a.Protocol) + QLatin1Char(',');
        }
        // Values other than 0 and 1 add no action part to the text.
        if (a.FlowAction == 0) {
            body += QStringLiteral("Action : Drop");
        } else if (a.FlowAction == 1) {
            body += QStringLiteral("Action : DETECT");
        }
        if (Ended) {
            body += QStringLiteral(",Count : ") + QString::number(Filter->GetDropSum());
        }
        TKRO_Device* device = FParts.Server.ID_Of(Filter->GetDeviceID());
        // The receivers are found through DataRecord, while the device name shown comes from the
        // filter's device ID; an unknown device gives an empty name.
        MDSAlarmMailMsgAdd(
            DataRecord, {device != nullptr ? device->GetDeviceName() : QString(),
                         Ended ? QStringLiteral("MDS Event Filter Free") : QStringLiteral("MDS Event Filter"), body});
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("Add_MDSAlarmMsg : ") + Key(Filter->GetDeviceID(), *Filter),
                          QString::fromUtf8(e.what()));
    }
}

// Gives the message to the device's managers. The second one is looked at after a first one was
// found, and is skipped when both have the same user ID, so that one person does not get the alarm
// twice.
void TDetectionStore::MDSAlarmMailMsgAdd(TDeviceDataRec* DataRecord, const TAlarmMailMsg& Message) {
    try {
        const std::int32_t id = DeviceIDOf(DataRecord);
        TKRO_Device* device = id != 0 ? FParts.Server.ID_Of(id) : nullptr;
        if (device != nullptr) {
            if (const auto first = device->GetManager1()) {
                first->AddAttackAlarm(Message);
                const auto second = device->GetManager2();
                if (second && second->SettingsSnapshot()->UserID != first->SettingsSnapshot()->UserID) {
                    second->AddAttackAlarm(Message);
                }
            }
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TDM_KRO.MDSAlarmMailMsgAdd"), QString::fromUtf8(e.what()));
    }
    // The counter is raised even when the device is unknown, has no manager or an exception was
    // logged.
    RaiseDetectCounter();
}

// Ends all open detections of one device. They are copied, removed from the list and stored one by
// one; those that have to wait for the database are put back.
void TDetectionStore::CloseDeviceDetections(TDeviceDataRec* DataRecord, std::int32_t DeviceID) {
    // The device's detections are taken off the list under its lock and stored after it is left; the device
    // list's lock is never taken inside the detection list's.
    std::vector<TMDS_Filter> ended;
    FParts.Filters.Lock();
    // Whole filters are copied because DeleteDeviceData takes the originals off the list. Copy and
    // removal happen under one lock, so no detection can be added between them and be dropped
    // without being stored.
    for (int i = 0; i < FParts.Filters.Count(); ++i) {
        if (TMDS_Filter* f = FParts.Filters.Item(i); f != nullptr && f->GetDeviceID() == DeviceID) {
            ended.push_back(*f);
        }
    }
    FParts.Filters.DeleteDeviceData(DeviceID);
    FParts.Filters.Unlock();
    // An end that waits for the database goes back on the list, still counted open, for the saver to end once
    // the database is back; so do the ends after it, untried, as each try may take the database's whole timeout.
    std::vector<const TMDS_Filter*> waiting;
    // The pointers in waiting refer to elements of ended, which must not grow or shrink from here
    // on. Once one end waits, the first half of the condition skips the save for the rest.
    for (TMDS_Filter& f : ended) {
        if (!waiting.empty() || !SaveFilterLeaveData(DataRecord, f, true)) {
            waiting.push_back(&f);
        }
    }
    // The counts are cleared before the waiting detections are counted again. If 2 of 5 ends wait,
    // the count is set to zero here and the loop below raises it by 2; clearing afterwards would
    // lose those two, and their later end would lower a count that does not include them.
    FParts.Server.ClearDetectCount(DeviceID);
    TKRO_Device* device = waiting.empty() ? nullptr : FParts.Server.ID_Of(DeviceID);
    for (const TMDS_Filter* f : waiting) {
        FParts.Filters.PutBack(*f);
        if (device != nullptr) {
            device->IncDetectCount(f->Area().PortNo + 1);
        }
    }
}

} // namespace kro
