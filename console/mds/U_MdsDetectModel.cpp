/*
 * Holds the detections list as a flat Qt table and keeps its running figures current. SetRows
 * replaces the rows wholesale, while ParseMdsUpdateRecords turns an inflated reply into records
 * that Patch matches to rows by device and sequence number before it signals the views. Reading
 * goes through data, which hands out DisplayText for painting and RawValue for sorting, both
 * picked by the TMdsColumn index. The caption table, that enum and the switches over it have to
 * stay in step.
 */
#include "console/mds/U_MdsDetectModel.h"

#include "common/CU_Net.h"
#include "common/CU_Str.h"

#include <QtEndian>

#include <limits>
#include <unordered_map>

namespace kro::console {

namespace {

struct TCaption {
    const char* Text;
    bool Shown;
};

// An entry's position is its TMdsColumn value, so a column inserted into the enum needs its entry
// at the same place here, or captions shift against the data.
constexpr TCaption kColumns[mcColumnCount] = {
    {"", false},
    {" Device", true},
    {"Phy Port", true},
    {"", false},
    {" MDS Filter", true},
    {" Detect Time", true},
    {"Duration ", true},
    {" End Time", false},
    {" Group", false},
    {"Attacker MAC", false},
    {"Src IP/MAC", true},
    {"  Dest-IP", true},
    {"", true},
    {" S-Port", true},
    {"D-Port", true},
    {"Drop", true},
    {"", false},
    {"Pkt/Sec", true},
    {"Action", true},
    {"SeqNo ", false},
    {"", false},
};

// Packs both numbers into one map key: device 5 with sequence number 7 gives 0x500000007. DeviceID
// must fit in 32 bits, since the shift drops anything above; PatchDetections checks that before it
// calls.
std::uint64_t KeyOf(std::uint64_t DeviceID, std::uint64_t SeqNo) {
    return (DeviceID << 32) | (SeqNo & 0xFFFFFFFFu);
}

} // namespace

std::vector<TMdsUpdateRecord> ParseMdsUpdateRecords(std::span<const std::uint8_t> Inflated) {
    std::vector<TMdsUpdateRecord> out;
    // Integer division drops the tail: 40 bytes give 2 records and the last 8 bytes are not read.
    const std::size_t count = Inflated.size() / kMdsUpdateRecordSize;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = Inflated.data() + i * kMdsUpdateRecordSize;
        // The fields are read at fixed offsets in the reply's own byte order, so neither the
        // host's endianness nor the buffer's alignment matters.
        out.push_back({qFromLittleEndian<std::uint32_t>(p), qFromLittleEndian<std::uint32_t>(p + 4),
                       qFromLittleEndian<std::int64_t>(p + 8)});
    }
    return out;
}

int PatchDetections(std::vector<TDetectionRow>& Rows, const std::vector<TMdsUpdateRecord>& Records, qint64 NowPacked) {
    // First record of a detection wins, as a search from the front would find it.
    std::unordered_map<std::uint64_t, const TMdsUpdateRecord*> first;
    first.reserve(Records.size());
    for (const TMdsUpdateRecord& r : Records) {
        // emplace leaves an existing key alone, which is what makes the first record win. The
        // stored pointers stay valid because Records does not change here.
        first.emplace(KeyOf(r.DeviceID, r.SeqNo), &r);
    }
    int patched = 0;
    for (TDetectionRow& row : Rows) {
        // Without this test KeyOf would cut a sequence number of 4294967303 down to 7, and the row
        // could take the drop count of another detection.
        if (row.Device_ID < 0 || row.Device_ID > std::numeric_limits<std::uint32_t>::max() || row.SeqNo < 0 ||
            row.SeqNo > std::numeric_limits<std::uint32_t>::max()) {
            continue;
        }
        const auto it =
            first.find(KeyOf(static_cast<std::uint64_t>(row.Device_ID), static_cast<std::uint64_t>(row.SeqNo)));
        if (it == first.end()) {
            continue;
        }
        // With a difference of 10 and 500 drops the rate becomes 50. If SvTime lies after
        // NowPacked the row keeps a negative duration; the rate then divides by 1 and DisplayText
        // formats the duration as 0.
        row.Duration = NowPacked - row.SvTime;
        row.DropCount = it->second->DropCount;
        // A detection that began within this second counts one second.
        row.PktPerSec = row.DropCount / std::max<qint64>(row.Duration, 1);
        ++patched;
    }
    return patched;
}

QString WirelessPortText(int PortNo, const QString& Ssid) {
    if (!Ssid.isEmpty()) {
        return Ssid;
    }
    switch (PortNo) {
    case 1:
        return QStringLiteral("WAN");
    case 11:
        return QStringLiteral("2.4 GHz");
    case 12:
        return QStringLiteral("5 GHz");
    default:
        return QString::number(PortNo);
    }
}

TMdsDetectModel::TMdsDetectModel(QObject* Parent) : QAbstractTableModel(Parent) {}

QString TMdsDetectModel::Caption(int Column) {
    return Column >= 0 && Column < mcColumnCount ? QString::fromLatin1(kColumns[Column].Text) : QString();
}

bool TMdsDetectModel::ShownAtDesign(int Column) {
    return Column >= 0 && Column < mcColumnCount && kColumns[Column].Shown;
}

int TMdsDetectModel::rowCount(const QModelIndex& Parent) const {
    // The table is flat: a cell as parent has no children, as Qt expects of a table model.
    return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TMdsDetectModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : mcColumnCount;
}

QVariant TMdsDetectModel::RawValue(const TDetectionRow& Row, int Column) {
    switch (Column) {
    case mcDeviceID:
        return Row.Device_ID;
    case mcDeviceName:
        return Row.DeviceName;
    case mcPortNo:
        return Row.PortNo;
    case mcSigCode:
        return Row.Sig_code;
    case mcSigName:
        return Row.Sig_Name;
    case mcDetectTime:
        return Row.DetectTime;
    case mcDuration:
        return Row.Duration;
    case mcEndTime:
        return Row.EndTime;
    case mcGrpName:
        return Row.grp_Name;
    case mcSrcMac:
        return Row.SrcMac;
    case mcSrcAddr:
        return Row.SrcAddr;
    case mcDestIP:
        return Row.DestIP;
    case mcProtocol:
        return Row.Protocol;
    case mcSrcPort:
        return Row.SrcPort;
    case mcDestPort:
        return Row.DestPort;
    case mcDropCount:
        return Row.DropCount;
    case mciDetectTime:
        return Row.iDetectTime;
    case mcPktPerSec:
        return Row.PktPerSec;
    case mcFlowAction:
        return Row.FlowAction;
    case mcSeqNo:
        return Row.SeqNo;
    case mcSsid:
        return Row.ssid;
    default:
        return {};
    }
}

QString TMdsDetectModel::DisplayText(const TDetectionRow& Row, int Column) const {
    switch (Column) {
    case mcPortNo:
        // Calling an empty std::function throws, so without a wireless test the port is shown as
        // its plain number.
        return FWireless && FWireless(Row.Device_ID) ? WirelessPortText(Row.PortNo, Row.ssid)
                                                     : QString::number(Row.PortNo);
    case mcDuration:
        // The clamp has to come before the cast, which would otherwise wrap a duration too large
        // for 32 bits.
        return SecondsToDurationStr(static_cast<qint32>(std::clamp<qint64>(Row.Duration, 0, INT32_MAX)),
                                    QLatin1Char(' '));
    case mcDropCount:
        return BytesToStrDecimal(Row.DropCount);
    case mcPktPerSec:
        return BytesToStrDecimal(Row.PktPerSec);
    default:
        return RawValue(Row, Column).toString();
    }
}

QVariant TMdsDetectModel::data(const QModelIndex& Index, int Role) const {
    // Row() does not check its index, so this guard is what keeps a stale index from reading past
    // FRows.
    if (!Index.isValid() || Index.row() >= rowCount() || Index.column() >= mcColumnCount) {
        return {};
    }
    const TDetectionRow& row = Row(Index.row());
    if (Role == Qt::DisplayRole) {
        return DisplayText(row, Index.column());
    }
    // Typed values let a sort compare numbers; as text, "10" would come before "9".
    if (Role == RawRole || Role == Qt::EditRole) {
        return RawValue(row, Index.column());
    }
    return {};
}

QVariant TMdsDetectModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole) {
        return Caption(Section);
    }
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}

void TMdsDetectModel::SetRows(std::vector<TDetectionRow> Rows) {
    // The rows may change only between the begin and end calls; views drop their indexes and
    // selection in the reset.
    beginResetModel();
    FRows = std::move(Rows);
    endResetModel();
}

int TMdsDetectModel::Patch(const std::vector<TMdsUpdateRecord>& Records, qint64 NowPacked) {
    const int patched = PatchDetections(FRows, Records, NowPacked);
    if (patched > 0 && !FRows.empty()) {
        // One signal spans all rows and the columns from duration to rate, with the drop count
        // between them. This relies on their order in TMdsColumn.
        Q_EMIT dataChanged(index(0, mcDuration), index(rowCount() - 1, mcPktPerSec));
    }
    return patched;
}

} // namespace kro::console
