#pragma once
// The detections page's list: the rows of MDS_Detect (running) or MDS_History (a date range) in detection-time
// order, with the page's 21 columns, and the periodic update that patches the running rows' duration, drop
// count and rate from the server's 16-byte update records. Main thread only.

#include "console/data/UD_DMQueries.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kro::console {

// Columns of the list, by index (the export keeps this order).
enum TMdsColumn {
    mcDeviceID,
    mcDeviceName,
    mcPortNo,
    mcSigCode,
    mcSigName,
    mcDetectTime,
    mcDuration,
    mcEndTime,
    mcGrpName,
    mcSrcMac,
    mcSrcAddr,
    mcDestIP,
    mcProtocol,
    mcSrcPort,
    mcDestPort,
    mcDropCount,
    mciDetectTime,
    mcPktPerSec,
    mcFlowAction,
    mcSeqNo,
    mcSsid,
    mcColumnCount
};

// The update record of request 1123: little-endian, 16 bytes.
struct TMdsUpdateRecord {
    std::uint32_t DeviceID = 0;
    std::uint32_t SeqNo = 0;
    std::int64_t DropCount = 0;
};
inline constexpr std::size_t kMdsUpdateRecordSize = 16;

// The records of an inflated reply: its size divided by 16, a partial tail ignored.
std::vector<TMdsUpdateRecord> ParseMdsUpdateRecords(std::span<const std::uint8_t> Inflated);
// Patches the rows that have a record (the first record of a detection wins; others are ignored): duration from
// SvTime to NowPacked, the drop count, and packets per second, a duration of 0 counting one second. Returns the
// number of rows patched.
int PatchDetections(std::vector<TDetectionRow>& Rows, const std::vector<TMdsUpdateRecord>& Records, qint64 NowPacked);

class TMdsDetectModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The raw value of a cell (for sorting, filtering and the export).
    static constexpr int RawRole = Qt::UserRole + 1;

    explicit TMdsDetectModel(QObject* Parent = nullptr);

    static QString Caption(int Column);
    static bool ShownAtDesign(int Column);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

    void SetRows(std::vector<TDetectionRow> Rows);
    const std::vector<TDetectionRow>& Rows() const { return FRows; }
    const TDetectionRow& Row(int Index) const { return FRows[static_cast<std::size_t>(Index)]; }
    // The periodic update: patches the rows and tells the views which cells changed.
    int Patch(const std::vector<TMdsUpdateRecord>& Records, qint64 NowPacked);
    // Whether a device is a wireless model (its port column then reads the network name or the radio).
    void SetWirelessTest(std::function<bool(qint64 DeviceID)> Test) { FWireless = std::move(Test); }

    static QVariant RawValue(const TDetectionRow& Row, int Column);
    QString DisplayText(const TDetectionRow& Row, int Column) const;

private:
    std::vector<TDetectionRow> FRows;
    std::function<bool(qint64)> FWireless;
};

// The "Phy Port" text of a wireless device: the network name when there is one, else the radio of the port.
QString WirelessPortText(int PortNo, const QString& Ssid);

} // namespace kro::console
