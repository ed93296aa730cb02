/*
 * Copies detections from the server's database into in-memory tables that the console shows, and
 * builds traffic tables for a device from its daily server tables. A detection goes from a server
 * row to TStoredDetection, then through CurrentDetectionRow or HistoryDetectionRow to display
 * texts, and InsertRows writes the result to memory. The free Read functions take a database and a
 * selection and touch no TDMQueries state, so they can run off the GUI thread; the Show methods
 * then put their result on display. LoadMDSDetect and BuildMDSHistory do both halves in one call.
 * FLastHistory remembers which selection and days each history table holds, and it is cleared
 * before a table is emptied and set again after the fill.
 */
#include "console/data/UD_DMQueries.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DMSessions.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Str.h"
#include "common/U_CommonConst.h"
#include "common/U_ExceptionLog.h"
#include "common/db/ColumnDef.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace kro::console {

namespace {

// TableNames::Dated builds the day table names from this prefix and DetectionDayExists compares a
// table's family with it, so both sides must use the same constant.
const QString kMdsPrefix = QStringLiteral("MDS_");
const QString kTrafficPrefix = QStringLiteral("Trf_");
const QString kCurrentTable = QStringLiteral("MDS_Tmp");

// The server's detection columns that the copies read, the same in MDS_Tmp and the day tables.
const QString kStoredColumns =
    QStringLiteral("DEVICE_ID, DetectTime, SeqNo, DetectDate, SvTime1, SvTime2, Duration, grp_code, grp_name, ssid, "
                   "sig_code, sig_name, smac, protocol, sip, dip, sport, dport, port_no, spoofing, drop_sum, "
                   "PktPerSec, FlowAction, DataType, ActionValue");

// The in-memory layout's columns that a copy writes (all but ActionValue).
const QString kRowColumns =
    QStringLiteral("Device_ID, iDetectTime, SeqNo, DetectDate, DeviceName, SvTime, DetectTime, Duration, EndTime, "
                   "grp_Name, ssid, Sig_code, Sig_Name, Protocol, SrcAddr, SrcMac, DestIP, sIP, dIP, SrcPort, dPort, "
                   "DestPort, PortNo, DropCount, PktPerSec, FlowAction, IndexKey");

// The result goes straight into SQL text, which works without quoting because it holds nothing but
// numbers and commas. An empty list gives an empty string, and "In ()" is not valid SQL, so Where
// tests for that case before it calls this.
QString JoinIds(const std::vector<qint64>& Ids) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(Ids.size()));
    for (qint64 id : Ids) {
        parts << QString::number(id);
    }
    return parts.join(QLatin1Char(','));
}

// An entry that is not a number is logged and left out, and the rest are kept: " 12 " and "x" give
// just 12. What names the list in the log line.
std::vector<qint64> ParseIds(const QStringList& Texts, const char* What) {
    std::vector<qint64> ids;
    for (const QString& text : Texts) {
        bool ok = false;
        const qint64 id = text.trimmed().toLongLong(&ok);
        if (ok) {
            ids.push_back(id);
        } else {
            WriteExceptionLogText(
                QStringLiteral("DM"), QStringLiteral("DetectionSelection"),
                QStringLiteral("%1 entry \"%2\" is not an identifier").arg(QLatin1String(What), text));
        }
    }
    return ids;
}

// Address 0 gives "Any" whatever the signature or mask. Otherwise a mask other than 0 is appended
// and signature 5 gets a leading "=", so signature 5 with 24 mask bits reads "=", the address,
// then "/24". History rows pass 0 to leave the mask out.
QString DestIPText(int SigCode, qint64 DIP, int MaskBits) {
    if (DIP == 0) {
        return QStringLiteral("Any");
    }
    QString text = IntToIPStrOrder(static_cast<quint32>(DIP), true);
    if (MaskBits != 0) {
        text += QLatin1Char('/') + QString::number(MaskBits);
    }
    return SigCode == 5 ? QLatin1Char('=') + text : text;
}

// The fields both copies fill alike.
TDetectionRow CommonRow(const TStoredDetection& Row, const QString& DeviceName) {
    // Duration, EndTime, Protocol, DestIP and PktPerSec are not set here, because the current and
    // the history copy get them in different ways. Each caller must fill them afterwards.
    TDetectionRow r;
    r.Device_ID = Row.DeviceID;
    r.iDetectTime = Row.DetectTime;
    r.SeqNo = Row.SeqNo;
    r.DetectDate = Row.DetectDate;
    r.DeviceName = DeviceName;
    r.SvTime = Row.SvTime1;
    r.DetectTime = DetectionTimeText(Row.SvTime1);
    r.grp_Name = Row.GrpName;
    r.ssid = Row.Ssid;
    r.Sig_code = Row.SigCode;
    r.Sig_Name = Row.SigName;
    r.SrcAddr = DetectionSourceText(Row.SigCode, Row.Spoofing, Row.SIP, Row.SMac);
    r.SrcMac = Int64ToMacStrHalves(Row.SMac);
    r.sIP = Row.SIP;
    r.dIP = Row.DIP;
    // The port texts take the low 32 bits of ActionValue as their mask, while FlowActionText
    // further down gets the whole 64-bit value.
    const auto mask = static_cast<std::uint32_t>(Row.ActionValue);
    r.SrcPort =
        FilterPortToStr(static_cast<std::uint32_t>(Row.Protocol), mask, static_cast<std::uint16_t>(Row.SPort), false);
    r.dPort = Row.DPort;
    r.DestPort = FilterPortToStrEx(Row.SigCode, static_cast<std::uint32_t>(Row.Protocol), mask,
                                   static_cast<std::uint16_t>(Row.DPort), false);
    // The stored port number counts from 0 and the shown one from 1, so a stored 0 is shown as
    // port 1.
    r.PortNo = Row.PortNo + 1;
    r.DropCount = Row.DropSum;
    r.FlowAction = TDMQueries::FlowActionText(Row.DataType, Row.FlowAction, Row.ActionValue);
    return r;
}

// Converting a double outside the range of qint64 is undefined in C++, so the value is checked
// first. NaN and the infinities give 0, and values from 9.2e18 up or -9.2e18 down give the largest
// or smallest qint64; the bound lies just under 2^63, about 9.223e18. Other values lose their
// fraction towards zero: 12.9 gives 12 and -12.9 gives -12.
qint64 WholeNumber(double Value) {
    if (!std::isfinite(Value)) {
        return 0;
    }
    if (Value >= 9.2e18 || Value <= -9.2e18) {
        return Value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(std::trunc(Value));
}

// A failed statement in the daily log: the message, then the table or statement in parentheses.
void LogFailure(const QString& Caller, const QString& Error, const QString& What) {
    WriteExceptionLogText(QStringLiteral("DM"), Caller, Error + QStringLiteral("\n (") + What + QLatin1Char(')'));
}

// Rows of the server table Table (MDS_Tmp or a day table) that match Where; nothing on error (logged).
std::optional<std::vector<TStoredDetection>> ReadStoredDetections(TKroDatabase& Server, const QString& Table,
                                                                  const QString& Where, const QString& Caller) {
    // The statement keeps the [TableName] placeholder and the table goes to Prepare separately, so
    // one text serves MDS_Tmp and every day table. There is no ORDER BY; the order for display
    // comes from ViewSql.
    TKroQuery q(Server, QStringLiteral("read detections"));
    QString sql = QStringLiteral("SELECT ") + kStoredColumns + QStringLiteral(" FROM [TableName]");
    if (!Where.isEmpty()) {
        sql += QLatin1Char(' ') + Where;
    }
    // A failed statement gives nullopt and a table without matches gives an empty vector. Callers
    // rely on the difference to tell an incomplete read from a quiet day.
    if (!q.Prepare(sql, Table) || !q.Exec()) {
        LogFailure(Caller, q.LastError(), Table);
        return std::nullopt;
    }
    std::vector<TStoredDetection> rows;
    while (q.Next()) {
        TStoredDetection d;
        // The numbers are positions in kStoredColumns, from 0 for DEVICE_ID to 24 for ActionValue.
        // A column put in the middle of that list shifts all the numbers after it, so the two must
        // be changed together.
        d.DeviceID = q.Value(0).toLongLong();
        d.DetectTime = q.Value(1).toLongLong();
        d.SeqNo = q.Value(2).toLongLong();
        d.DetectDate = q.Value(3).toInt();
        d.SvTime1 = q.Value(4).toLongLong();
        d.SvTime2 = q.Value(5).toLongLong();
        d.Duration = q.Value(6).toLongLong();
        d.GrpCode = q.Value(7).toInt();
        d.GrpName = q.Value(8).toString();
        d.Ssid = q.Value(9).toString();
        d.SigCode = q.Value(10).toInt();
        d.SigName = q.Value(11).toString();
        d.SMac = q.Value(12).toLongLong();
        d.Protocol = q.Value(13).toInt();
        d.SIP = q.Value(14).toLongLong();
        d.DIP = q.Value(15).toLongLong();
        d.SPort = q.Value(16).toInt();
        d.DPort = q.Value(17).toInt();
        d.PortNo = q.Value(18).toInt();
        d.Spoofing = q.Value(19).toInt();
        d.DropSum = q.Value(20).toLongLong();
        d.PktPerSec = q.Value(21).toDouble();
        d.FlowAction = q.Value(22).toInt();
        d.DataType = q.Value(23).toInt();
        d.ActionValue = q.Value(24).toLongLong();
        rows.push_back(std::move(d));
    }
    return rows;
}

// Whether Table is a day table of the detections that the server's database holds; false on error (logged).
bool DetectionDayExists(TKroDatabase& Server, const QString& Table) {
    // The family is checked before the database is asked, so a table of another family, such as a
    // traffic day, is turned down without a query.
    const auto family = TableNames::FamilyOf(Table);
    if (!family || family->Prefix != kMdsPrefix) {
        return false;
    }
    return TDMSessions::TableExists(Server, Table);
}

} // namespace

// ---- Display texts

QString DetectionSourceText(int SigCode, int Spoofing, qint64 SIP, qint64 SMac) {
    // With spoofing, or a signature that goes by MAC, signature 5 shows the MAC even when an IP is
    // known. The others there prefer the IP, then the MAC, then "any". Outside this branch the MAC
    // is not consulted, and an address of 0 reads "Any".
    if (Spoofing == 1 || IsMacSourceSignature(SigCode)) {
        if (SigCode == 5) {
            return Int64ToMacStrHalves(SMac);
        }
        if (SIP != 0) {
            return IntToIPStrOrder(static_cast<quint32>(SIP), true);
        }
        return SMac != 0 ? Int64ToMacStrHalves(SMac) : QStringLiteral("any");
    }
    return SIP != 0 ? IntToIPStrOrder(static_cast<quint32>(SIP), true) : QStringLiteral("Any");
}

QString DetectionTimeText(qint64 Packed) {
    // PackedTime64ToStr may throw on a value it cannot convert. Catching it here costs one row its
    // time text and lets the rest of the copy go on.
    try {
        return PackedTime64ToStr(QStringLiteral("yyyy\"/\"mm\"/\"dd hh:nn:ss"), Packed);
    } catch (const std::exception&) {
        return QString();
    }
}

// A current detection is still running, so its length, end and rate are worked out from the clock
// instead of being read from the row. With a start of 1000, a clock of 1090 and 900 drops, the
// duration is 90, the end is 1090 and the rate is 900 / 90 = 10.
TDetectionRow CurrentDetectionRow(const TStoredDetection& Row, const QString& DeviceName, qint64 NowPacked) {
    TDetectionRow r = CommonRow(Row, DeviceName);
    // A detection first seen after the console's clock (clocks apart) has lasted nothing yet.
    const qint64 duration = std::max<qint64>(0, NowPacked - Row.SvTime1);
    r.Duration = duration;
    r.EndTime = DetectionTimeText(Row.SvTime1 + duration);
    // The second lowest byte of the group code is taken out: 0x1805 gives 0x18, which is 24, and
    // the destination then ends in "/24". The value 5 in this byte also sets the protocol text to
    // "Any".
    const int maskBits = (Row.GrpCode >> 8) & 0xFF;
    r.Protocol = maskBits == 5 ? QStringLiteral("Any")
                               : FilterProtocolToStr(Row.SigCode, static_cast<std::uint32_t>(Row.Protocol));
    r.DestIP = DestIPText(Row.SigCode, Row.DIP, maskBits);
    // The divisor is at least 1, so a detection that starts at or after the clock's time, with
    // duration 0, shows its whole drop sum as the rate and causes no division by zero.
    r.PktPerSec = Row.DropSum / std::max<qint64>(1, duration);
    return r;
}

// A finished detection carries its own duration, end time and rate, so the clock plays no part and
// the same stored row gives the same result on any day. The rate is stored as a double and is cut
// to a whole number.
TDetectionRow HistoryDetectionRow(const TStoredDetection& Row, const QString& DeviceName) {
    TDetectionRow r = CommonRow(Row, DeviceName);
    r.Duration = Row.Duration;
    r.EndTime = DetectionTimeText(Row.SvTime2);
    r.Protocol = FilterProtocolToStr(Row.SigCode, static_cast<std::uint32_t>(Row.Protocol));
    r.DestIP = DestIPText(Row.SigCode, Row.DIP, 0);
    r.PktPerSec = WholeNumber(Row.PktPerSec);
    return r;
}

// ---- Selection

TDetectionSelection TDetectionSelection::Of(const TDeviceList& Devices) {
    // The braces fill the members in their declared order, the selected identifiers first and the
    // inactive ones second. Both lists have the same type, so the compiler would not notice if
    // they were swapped.
    return {ParseIds(Devices.SubtreeIDs(), "selection"), ParseIds(Devices.InactiveIDs(), "inactive")};
}

// Identifiers 3 and 7 give "WHERE (ParentGrp In (3,7)) or (DEVICE_ID in (3,7))", because an
// identifier may stand for a group or for a device. An empty list gives no condition at all, so
// the whole table is read.
QString TDetectionSelection::Where(const std::vector<qint64>& Ids) {
    if (Ids.empty()) {
        return QString();
    }
    const QString ids = JoinIds(Ids);
    return QStringLiteral("WHERE (ParentGrp In (") + ids + QStringLiteral(")) or (DEVICE_ID in (") + ids +
           QStringLiteral("))");
}

bool TDetectionSelection::IsInactive(qint64 DeviceID) const {
    return std::find(Inactive.begin(), Inactive.end(), DeviceID) != Inactive.end();
}

// ---- Reads off the GUI thread

TDetectionRead ReadCurrentDetections(TKroDatabase& Server, TDetectionSelection Selection) {
    TDetectionRead read;
    read.Selection = std::move(Selection);
    // The parameter has been moved from by now, so the condition must come from read.Selection.
    // Inactive devices are still among the rows read here; ShowMDSDetect drops them.
    auto stored = ReadStoredDetections(Server, kCurrentTable, TDetectionSelection::Where(read.Selection.Ids),
                                       QStringLiteral("LoadMDSDetect"));
    read.Complete = stored.has_value();
    if (stored) {
        read.Rows = std::move(*stored);
    }
    return read;
}

TDetectionRead ReadHistoryDetections(TKroDatabase& Server, TDetectionSelection Selection, const QDate& Start,
                                     const QDate& End) {
    TDetectionRead read;
    read.Selection = std::move(Selection);
    read.Start = Start;
    read.End = End;
    if (!Start.isValid() || !End.isValid()) {
        return read;
    }
    const QString where = TDetectionSelection::Where(read.Selection.Ids);
    // A missing day adds nothing.
    for (QDate day = Start; day <= End; day = day.addDays(1)) {
        const QString table = TableNames::Dated(kMdsPrefix, day);
        if (!DetectionDayExists(Server, table)) {
            continue;
        }
        auto stored = ReadStoredDetections(Server, table, where, QStringLiteral("Append_MDSHistoryData"));
        if (!stored) {
            // One failed day marks the whole read as incomplete, yet the later days are still
            // read. ShowMDSHistory shows what arrived but does not remember the range as built.
            read.Complete = false;
            continue;
        }
        // The move iterators hand over the strings of each row instead of copying them; stored is
        // not used again after this.
        read.Rows.insert(read.Rows.end(), std::make_move_iterator(stored->begin()),
                         std::make_move_iterator(stored->end()));
    }
    return read;
}

// ---- Queries

TDMQueries::TDMQueries(TDMSessions& Sessions, TDMTables& Tables, TDeviceList* Devices,
                       TDeviceNameMarked DeviceNameMarked, TClock Clock)
    : FSessions(Sessions), FTables(Tables), FDevices(Devices), FDeviceNameMarked(std::move(DeviceNameMarked)),
      FClock(Clock ? std::move(Clock) : TClock([] { return QDateTime::currentDateTime(); })) {}

const QString& TDMQueries::DetectTable() {
    static const QString name = QStringLiteral("MDS_Detect");
    return name;
}

// The screen and the report have a table each, so building one does not empty the other.
// FLastHistory follows the same split, with index 0 for the screen and 1 for the report.
const QString& TDMQueries::HistoryTable(bool ForReport) {
    static const QString history = QStringLiteral("MDS_History");
    static const QString report = QStringLiteral("MDS_HistoryRep");
    return ForReport ? report : history;
}

// Rows are shown by detection time whatever order they were inserted in. The name becomes part of
// the statement as it stands, so pass the names from DetectTable or HistoryTable.
QString TDMQueries::ViewSql(const QString& Table) {
    return QStringLiteral("SELECT * FROM ") + Table + QStringLiteral(" ORDER BY iDetectTime");
}

// The action code counts for data types 17 and 18 alone; any other type reads "Drop" whatever its
// code. For type 17, code 2 with value 512 gives "512k" and code 4 with value 100 gives "100 PPS".
// Unknown codes also read "Drop".
QString TDMQueries::FlowActionText(int DataType, int FlowAction, qint64 ActionValue) {
    if (DataType != 17 && DataType != 18) {
        return QStringLiteral("Drop");
    }
    switch (FlowAction) {
    case 1:
        return QStringLiteral("Detect");
    case 2:
        return QString::number(ActionValue) + QLatin1Char('k');
    case 3:
        return QStringLiteral("cos = ") + QString::number(ActionValue);
    case 4:
        return QString::number(ActionValue) + QStringLiteral(" PPS");
    case 5:
        return QStringLiteral("Alert");
    case 9:
        return QStringLiteral("LinkDown");
    default:
        return QStringLiteral("Drop");
    }
}

bool TDMQueries::Stopping(const TQueryProgress* Progress) const {
    // Only the build's own window stops it: a Cancel of another read leaves the detections alone.
    return (Progress != nullptr && Progress->Cancelled()) || FSessions.Options().IsClosing();
}

// Without a device list the map is empty, and NameOf then takes each name from the callback.
// Objects with an empty name are put in as well, and NameOf treats them like missing ones.
QHash<qint64, QString> TDMQueries::ListedNames() const {
    QHash<qint64, QString> names;
    if (FDevices == nullptr) {
        return names;
    }
    // A copy, so that the list is not held while the databases are read.
    for (const auto& object : FDevices->Lock()) {
        names.insert(object->DEVICE_ID, object->Manage_Name);
    }
    // Pairs with the Lock in the loop head. A return added between the two would leave the list
    // held.
    FDevices->Unlock();
    return names;
}

// The device list's own name wins, and the callback is asked when that name is missing or empty.
// Callers leave out a detection whose name comes back empty.
QString TDMQueries::NameOf(qint64 DeviceID, const QHash<qint64, QString>& Listed,
                           QHash<qint64, QString>& Marked) const {
    const auto listed = Listed.constFind(DeviceID);
    if (listed != Listed.constEnd() && !listed->isEmpty()) {
        return *listed;
    }
    // The answer is kept even when it is empty, so a device with thousands of detections costs one
    // callback per build. The caller owns Marked and starts each build with a fresh one.
    auto marked = Marked.find(DeviceID);
    if (marked == Marked.end()) {
        marked = Marked.insert(DeviceID, FDeviceNameMarked ? FDeviceNameMarked(DeviceID) : QString());
    }
    return *marked;
}

// Writes all rows in one transaction. A row that the table refuses does not fail the copy: it is
// logged and added to FRefusedRows, and the result can still be true. A failed prepare, bind or
// commit gives false.
bool TDMQueries::InsertRows(const QString& Target, const std::vector<TDetectionRow>& Rows, const QString& Caller) {
    TKroDatabase& memory = FSessions.Memory();
    QStringList lines;
    QString sql;
    BuildInsertSQL(lines, Target, QString(), sql, kRowColumns);
    TKroTransaction tx(memory);
    TKroQuery q(memory, QStringLiteral("copy detections"));
    bool ok = tx.Active() && q.Prepare(sql);
    int refused = 0;
    for (std::size_t i = 0; ok && i < Rows.size(); ++i) {
        const TDetectionRow& r = Rows[i];
        // Each name is a column of kRowColumns with "p" in front, matching the parameters of the
        // statement built above. A new column needs an entry in both places.
        const std::pair<const char*, QVariant> values[] = {
            {"pDevice_ID", r.Device_ID},
            {"piDetectTime", r.iDetectTime},
            {"pSeqNo", r.SeqNo},
            {"pDetectDate", r.DetectDate},
            {"pDeviceName", r.DeviceName},
            {"pSvTime", r.SvTime},
            {"pDetectTime", r.DetectTime},
            {"pDuration", r.Duration},
            {"pEndTime", r.EndTime},
            {"pgrp_Name", r.grp_Name},
            {"pssid", r.ssid},
            {"pSig_code", r.Sig_code},
            {"pSig_Name", r.Sig_Name},
            {"pProtocol", r.Protocol},
            {"pSrcAddr", r.SrcAddr},
            {"pSrcMac", r.SrcMac},
            {"pDestIP", r.DestIP},
            {"psIP", r.sIP},
            {"pdIP", r.dIP},
            {"pSrcPort", r.SrcPort},
            {"pdPort", r.dPort},
            {"pDestPort", r.DestPort},
            {"pPortNo", r.PortNo},
            {"pDropCount", r.DropCount},
            {"pPktPerSec", r.PktPerSec},
            {"pFlowAction", r.FlowAction},
            {"pIndexKey", r.IndexKey},
        };
        for (const auto& [name, value] : values) {
            ok = ok && q.Bind(QString::fromLatin1(name), value);
        }
        // A row the table refuses is left out and named in the log; the others are still shown.
        if (ok && !q.Exec()) {
            ++refused;
            LogFailure(Caller,
                       QStringLiteral("detection %1/%2 of device %3 (\"%4\") left out: %5")
                           .arg(r.iDetectTime)
                           .arg(r.SeqNo)
                           .arg(r.Device_ID)
                           .arg(r.DeviceName, q.LastError()),
                       Target);
        }
    }
    // Refused rows do not prevent the commit, as they leave ok alone; a failed bind does, and it
    // also ends the loop above.
    ok = ok && tx.Commit();
    if (!ok) {
        // The query's message is preferred. The transaction's is used when the query has none, as
        // when the transaction did not start.
        LogFailure(Caller, (q.LastError().isEmpty() ? tx.LastError() : q.LastError()), Target);
    }
    FRefusedRows += refused;
    return ok;
}

// Gives 0 on a failed query as well as for an empty table; the failure shows in the log alone.
int TDMQueries::CountRows(const QString& Table) {
    TKroQuery q(FSessions.Memory(), QStringLiteral("count detections"));
    if (!q.Exec(QStringLiteral("SELECT Count(*) FROM ") + Table) || !q.Next()) {
        LogFailure(QStringLiteral("CountRows"), q.LastError(), Table);
        return 0;
    }
    return q.Value(0).toInt();
}

bool TDMQueries::Empty(const QString& Table, const QString& Caller) {
    TKroQuery q(FSessions.Memory(), QStringLiteral("empty a detection table"));
    if (!q.Exec(QStringLiteral("DELETE FROM ") + Table)) {
        LogFailure(Caller, q.LastError(), Table);
        return false;
    }
    return true;
}

void TDMQueries::RefreshDetectCounters(const TDetectionSelection& Selection) {
    if (FDevices == nullptr) {
        return;
    }
    if (Selection.Ids.empty()) {
        // An empty selection stands for all devices here too, just as it gives no condition in
        // Where.
        FDevices->RefreshAlarmMasks();
        return;
    }
    // Own switches below the selected groups, and the selected ones themselves.
    FDevices->RefreshAlarmMasksOf(JoinIds(Selection.Ids));
    for (qint64 id : Selection.Ids) {
        TManageObj* object = FDevices->GetObjectByID(id);
        // The cast below is static and unchecked, so these tests must come first. An identifier
        // may belong to a group, or to an object that is no longer listed.
        if (object != nullptr && object->IsDevice && object->IsTVEDevice()) {
            static_cast<TKRODevice*>(object)->SyncAlarmMask();
        }
    }
}

// Reads over the session's own server connection and waits for it. To read elsewhere, take
// CurrentSelection and ReaderDatabase, call ReadCurrentDetections, and give its result to
// ShowMDSDetect.
bool TDMQueries::LoadMDSDetect() {
    return ShowMDSDetect(ReadCurrentDetections(FSessions.Server(), CurrentSelection()));
}

TDetectionSelection TDMQueries::CurrentSelection() const {
    return FDevices != nullptr ? TDetectionSelection::Of(*FDevices) : TDetectionSelection{};
}

std::shared_ptr<TKroDatabase> TDMQueries::ReaderDatabase() const {
    // Just the settings are taken over. Each call makes a new database object, so a reader does
    // not share the session's connection.
    return std::make_shared<TKroDatabase>(FSessions.Server().Settings());
}

bool TDMQueries::ShowMDSDetect(const TDetectionRead& Read) {
    const QString caller = QStringLiteral("LoadMDSDetect");
    // If the old rows cannot be removed, nothing is added, since the new ones would mix with them.
    if (!Empty(DetectTable(), caller)) {
        return false;
    }
    RefreshDetectCounters(Read.Selection);
    // The clock is read once, so all rows of this copy are measured against the same moment.
    const qint64 now = DateTimeToPackedTime(ToDateValue(FClock()));
    const QHash<qint64, QString> listed = ListedNames();
    QHash<qint64, QString> marked;
    std::vector<TDetectionRow> rows;
    // A set, so a device with many detections is announced once. It holds just the devices whose
    // rows were kept, not the inactive or nameless ones.
    QSet<qint64> devices;
    for (const TStoredDetection& d : Read.Rows) {
        if (Read.Selection.IsInactive(d.DeviceID)) {
            continue;
        }
        const QString name = NameOf(d.DeviceID, listed, marked);
        if (name.isEmpty()) {
            continue;
        }
        rows.push_back(CurrentDetectionRow(d, name, now));
        devices.insert(d.DeviceID);
    }
    InsertRows(DetectTable(), rows, caller);
    // The tree shows which devices are under attack.
    for (qint64 id : devices) {
        if (FDevices != nullptr) {
            if (TManageObj* object = FDevices->GetObjectByID(id)) {
                Q_EMIT FDevices->NodeChanged(object);
            }
        }
    }
    return CountRows(DetectTable()) > 0;
}

int TDMQueries::ShowMDSHistory(const TDetectionRead& Read) {
    const QString& target = HistoryTable(false);
    std::optional<THistoryKey>& last = FLastHistory[0];
    // Forgotten before the table is touched, so an early return below cannot leave a key for rows
    // that are gone.
    last.reset();
    if (!Empty(target, QStringLiteral("BuildMDSHistory"))) {
        return 0;
    }
    InsertRows(target, HistoryRows(Read.Rows, Read.Selection, nullptr), QStringLiteral("Append_MDSHistoryData"));
    if (Read.Complete) {
        last = THistoryKey{Read.Selection.Ids, Read.Start, Read.End};
    }
    return CountRows(target);
}

bool TDMQueries::HistoryBuilt(const TDetectionSelection& Selection, const QDate& Start, const QDate& End) const {
    // An empty optional equals no key, so this is false until a fill has completed. The key holds
    // the selected identifiers and both days; a caller with another reason to rebuild passes Force
    // to BuildMDSHistory.
    return FLastHistory[0] == THistoryKey{Selection.Ids, Start, End};
}

std::vector<TDetectionRow> TDMQueries::HistoryRows(const std::vector<TStoredDetection>& Stored,
                                                   const TDetectionSelection& Selection, TQueryProgress* Progress) {
    const QHash<qint64, QString> listed = ListedNames();
    QHash<qint64, QString> marked;
    std::vector<TDetectionRow> rows;
    rows.reserve(Stored.size());
    for (const TStoredDetection& d : Stored) {
        // A stop keeps the rows converted so far, and the caller still inserts them.
        // BuildMDSHistory asks Stopping again afterwards and does not remember the partial table.
        if (Stopping(Progress)) {
            break;
        }
        if (!Selection.IsInactive(d.DeviceID)) {
            const QString name = NameOf(d.DeviceID, listed, marked);
            if (!name.isEmpty()) {
                rows.push_back(HistoryDetectionRow(d, name));
            }
        }
        // Skipped rows count as steps too, because the maximum from GetQryCount covers every
        // matching row, inactive devices included. Stepping just for the kept rows would leave the
        // bar short of its end.
        if (Progress != nullptr) {
            Progress->Step();
        }
    }
    return rows;
}

// Returns the number of rows in the target table. The same selection and days as last time reuse
// the table without a server read, unless Force is set.
int TDMQueries::BuildMDSHistory(bool ForReport, TQueryProgress* Progress, const QDate& Start, const QDate& End,
                                bool Force) {
    const QString& target = HistoryTable(ForReport);
    std::optional<THistoryKey>& last = FLastHistory[ForReport ? 1 : 0];
    if (Progress != nullptr) {
        // A placeholder until the rows are counted, which happens for a single day alone; a range
        // of days keeps 1.
        Progress->SetMaximum(1);
    }
    const TDetectionSelection selection = CurrentSelection();
    const THistoryKey key{selection.Ids, Start, End};
    if (!Force && last == key) {
        return CountRows(target);
    }
    last.reset();
    if (!Empty(target, QStringLiteral("BuildMDSHistory"))) {
        return 0;
    }
    // Turns false when the build is stopped. With an invalid date neither branch below runs, so
    // the table stays empty.
    bool complete = true;
    if (Start.isValid() && Start == End) {
        const QString table = TableNames::Dated(kMdsPrefix, Start);
        if (Progress != nullptr) {
            // The rows are counted before they are read so that the window has its maximum from
            // the start. It opens just for counts above the option's limit, so short builds run
            // without it.
            const int count = GetQryCount(table, selection.Ids);
            Progress->SetMaximum(count);
            if (count > FSessions.Options().ShowPrograssLimitCount) {
                Progress->Show();
            }
        }
        AppendMDSHistoryData(target, table, Progress, selection);
        complete = !Stopping(Progress);
    } else if (Start.isValid() && End.isValid()) {
        for (QDate day = Start; day <= End; day = day.addDays(1)) {
            AppendMDSHistoryData(target, TableNames::Dated(kMdsPrefix, day), Progress, selection);
            // Tested after each day, so a stopped build keeps the days already copied.
            if (Stopping(Progress)) {
                complete = false;
                break;
            }
        }
    }
    if (complete) {
        last = key;
    }
    return CountRows(target);
}

// Uses the same condition as the read that follows, so the count fits the rows that HistoryRows
// steps through. A name that is not canonical, a missing table and a failed query all give 0.
int TDMQueries::GetQryCount(const QString& Table, const std::vector<qint64>& Ids) {
    if (!TableNames::Canonical(Table) || !FSessions.TableExists(Table)) {
        return 0;
    }
    QString sql = QStringLiteral("SELECT Count(*) as MdsCount FROM [TableName]");
    const QString where = TDetectionSelection::Where(Ids);
    if (!where.isEmpty()) {
        sql += QLatin1Char(' ') + where;
    }
    TKroQuery q(FSessions.Server(), QStringLiteral("count detections"));
    if (!q.Prepare(sql, Table) || !q.Exec() || !q.Next()) {
        LogFailure(QStringLiteral("GetQryCount"), q.LastError(), sql);
        return 0;
    }
    return q.Value(QStringLiteral("MdsCount")).toInt();
}

int TDMQueries::AppendMDSHistoryData(const QString& Target, const QString& Table, TQueryProgress* Progress,
                                     const TDetectionSelection& Selection) {
    const QString caller = QStringLiteral("Append_MDSHistoryData");
    // Target goes into the insert statement as a table name, so nothing but the two history tables
    // is accepted.
    if (Target != HistoryTable(false) && Target != HistoryTable(true)) {
        WriteExceptionLogText(QStringLiteral("DM"), caller, QStringLiteral("no history table: ") + Target);
        return 0;
    }
    // Only day tables of the detections are read; a missing day adds nothing.
    if (!DetectionDayExists(FSessions.Server(), Table)) {
        return CountRows(Target);
    }
    const auto stored =
        ReadStoredDetections(FSessions.Server(), Table, TDetectionSelection::Where(Selection.Ids), caller);
    if (stored) {
        InsertRows(Target, HistoryRows(*stored, Selection, Progress), caller);
    }
    // This is the total of the target, not the number just added: 40 rows from earlier days and 10
    // from this one give 50.
    return CountRows(Target);
}

// ---- Traffic

std::optional<std::vector<TTrafficHourRow>> TDMQueries::ReadTrafficDay(qint64 DeviceID, const QDate& Day) {
    // Gives nullopt when the day has no table or its query fails, and an empty vector when the
    // table exists but holds no row for this device.
    const QString table = TableNames::Dated(kTrafficPrefix, Day);
    if (table.isEmpty() || !FSessions.TableExists(table)) {
        return std::nullopt;
    }
    TKroQuery q(FSessions.Server(), QStringLiteral("read a day of traffic"));
    if (!q.Prepare(QStringLiteral("SELECT ID, HH, Traffic From [TableName] WHERE (ID=:pID)"), table) ||
        !q.Bind(QStringLiteral("pID"), DeviceID) || !q.Exec()) {
        LogFailure(QStringLiteral("BuildTrafficTable"), q.LastError(), table);
        return std::nullopt;
    }
    std::vector<TTrafficHourRow> hours;
    while (q.Next()) {
        // Column 0 is the identifier already fixed by the condition, so it is skipped. The hour is
        // passed on as it came, and the traffic as raw bytes for BuildTrafficRows.
        hours.push_back({q.Value(1), q.Value(2).toByteArray()});
    }
    return hours;
}

TTableDef TDMQueries::TrafficTableLayout(const QString& Name) {
    TTableDef def;
    def.Name = Name;
    for (const char* column : {"sTime VARCHAR(20)", "Trf_Up LARGEINT", "Trf_Dn LARGEINT", "Trf_Zero LARGEINT"}) {
        // The parsed result is used without a test, so a column text added here must be one that
        // ParseColumnDef accepts. The names must also match the insert in StoreTrafficRows.
        def.Columns.push_back(*ParseColumnDef(QString::fromLatin1(column)));
    }
    return def;
}

// Opens the result table empty, then fills it in one transaction. Unlike InsertRows, the first row
// that fails ends the fill and nothing is committed, so a traffic table is not left with gaps.
bool TDMQueries::StoreTrafficRows(const TTableDef& Result, TResultPlace Place, const std::vector<TTrafficRow>& Rows) {
    const QString caller = QStringLiteral("BuildTrafficTable");
    QString error;
    if (!FTables.OpenEmptyTable(Result, Place, &error)) {
        WriteExceptionLogText(QStringLiteral("DM"), caller, error);
        return false;
    }
    // Must pick the same database in which OpenEmptyTable has just opened the table for this
    // Place.
    TKroDatabase& db = Place == TResultPlace::Memory ? FSessions.Memory() : FSessions.Local();
    TKroTransaction tx(db);
    TKroQuery insert(db, QStringLiteral("fill a traffic table"));
    bool ok = tx.Active() &&
              insert.Prepare(QStringLiteral("INSERT INTO ") + db.Quote(Result.Name) +
                             QStringLiteral(" (sTime, Trf_Up, Trf_Dn, Trf_Zero) VALUES (:psTime, :pTrf_Up, :pTrf_Dn, "
                                            ":pTrf_Zero)"));
    for (std::size_t i = 0; ok && i < Rows.size(); ++i) {
        const TTrafficRow& r = Rows[i];
        ok = insert.Bind(QStringLiteral("psTime"), r.sTime) && insert.Bind(QStringLiteral("pTrf_Up"), r.Trf_Up) &&
             insert.Bind(QStringLiteral("pTrf_Dn"), r.Trf_Dn) && insert.Bind(QStringLiteral("pTrf_Zero"), r.Trf_Zero) &&
             insert.Exec();
    }
    ok = ok && tx.Commit();
    if (!ok) {
        LogFailure(caller, (insert.LastError().isEmpty() ? tx.LastError() : insert.LastError()), Result.Name);
    }
    return ok;
}

// Returns the peak that BuildTrafficRows found, or 0 when the rows could not be stored. The days
// are read one at a time through the callback, which uses DeviceID by reference and so must not
// outlive this call.
qint64 TDMQueries::BuildTrafficTable(const TTableDef& Result, TResultPlace Place, qint64 DeviceID, const QDate& Start,
                                     const QDate& End, const std::vector<int>& Ports) {
    const TTrafficTable table = BuildTrafficRows(Start, End, TrafficPortSet(Ports),
                                                 [&](const QDate& Day) { return ReadTrafficDay(DeviceID, Day); });
    // Logged before the rows are stored, so the skipped parts are on record even if storing fails.
    for (const QString& skipped : table.Skipped) {
        WriteExceptionLogText(QStringLiteral("DM"), QStringLiteral("BuildTrafficTable"),
                              QStringLiteral("device %1, %2").arg(DeviceID).arg(skipped));
    }
    if (!StoreTrafficRows(Result, Place, table.Rows)) {
        return 0;
    }
    return table.Peak;
}

qint64 TDMQueries::BuildPortTrafficTable(const TTableDef& Result, TResultPlace Place, qint64 DeviceID, int PortIndex,
                                         const QDate& Start, const QDate& End) {
    std::vector<int> ports;
    // The index counts from 0 and the port list from 1, so index 0 asks for port 1. An index
    // outside the range, such as -1, leaves the list empty.
    if (PortIndex >= 0 && PortIndex < kTrafficPorts64) {
        ports.push_back(PortIndex + 1);
    }
    return BuildTrafficTable(Result, Place, DeviceID, Start, End, ports);
}

} // namespace kro::console
