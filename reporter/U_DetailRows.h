#pragma once
// The detections of a report, held in memory once for every part that reads them: the rows as the detail lists
// print them, the values the totals, the per-signature counts and the top-10 sections group by, the order of each
// kind of list as indices into the rows (the order the database gives for the list's order column, rows of one
// value in stored order), and each row's CSV fields formatted once when the lists are written.
//
// The scheduled run fills it straight from the day tables; the console's report window reads its in-memory
// detection table into it. The counts and orders follow what SQLite answers for the same rows in a table: NULL is
// a value of its own that sorts first, texts compare in code point order (as SQLite compares its UTF-8 texts).
//
// A month of a large site is about 100,000 rows; each costs some 650 bytes here (its texts, its keys, its CSV
// fields and five indices), names and signatures shared between rows.

#include "reporter/U_ReportBuild.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kro::reporter {

// A network-order port as stored by the server, in host order.
int HostPort(qint64 Stored);

// What a detection holds besides its printed texts: the values the counts and orders read. A value whose bit is
// set in Nulls is NULL.
struct TDetectionKeys {
    enum TNullBit : std::uint16_t {
        NullName = 1,
        NullSig = 2,
        NullSrc = 4,
        NullDest = 8,
        NullDPort = 16,
        NullSIP = 32,
        NullDIP = 64,
        NullDeviceID = 128,
        NullSigCode = 256,
        NullSrcPort = 512,
        NullProtocol = 1024,
        NullSvTime = 2048,
        NullDuration = 4096,
        NullDropCount = 8192,
        NullPktPerSec = 16384
    };
    qint64 DeviceID = 0;
    qint64 SigCode = 0;
    qint64 SvTime = 0; // packed start
    qint64 Duration = 0;
    qint64 DPort = 0; // as stored (network order)
    qint64 SIP = 0;
    qint64 DIP = 0;
    std::uint16_t Nulls = 0;
    bool NoName = false; // the device's name is empty: the lists show "Deleted Device"
    bool TcpUdp = false;
    bool IsNull(TNullBit Bit) const { return (Nulls & Bit) != 0; }
};

// One group of a top-10 section with its sums, as the section's query gives them; a NULL sum reads as 0.
struct TTopTenGroup {
    qint64 Number = 0; // the group's value: device ID, stored address or stored port
    QString Text;      // the signature name, or the protocol of a port group
    qint64 StartTime = 0;
    qint64 EndTime = 0;
    qint64 Dur = 0;
    qint64 DropCnt = 0;
    double PPS = 0;
    qint64 DetCount = 0;
};

// The signature rows of the totals, as "GROUP BY Sig_Code, Sig_Name" gives them.
struct TSignatureCount {
    qint64 Code = 0;
    QString Name; // null for a NULL name
    qint64 Count = 0;
};

// Columns of the totals and the per-signature counts.
enum class TDetectionColumn : int { DeviceID, SIP, DIP, SrcPort, DPort };

class TDetailRows {
public:
    using TPhyText = std::function<QString(qint64 DeviceID, int PortNo, const QString& Ssid)>;
    using TColumn = TDetectionColumn;

    // Reads every row of the detection table Table (a plain name) in stored order; PhyText, when set, gives each
    // row's Phy. False with Error set.
    bool Load(QSqlDatabase Memory, const QString& Table, const TPhyText& PhyText, QString* Error);
    // Adds one row after the others; texts that repeat are shared. Row.DeviceName empty is shown as "Deleted
    // Device" (set Keys.NoName).
    void Append(TDetailRow Row, const TDetectionKeys& Keys);
    std::size_t Size() const { return FSize; }

    // The rows of the list of Kind, in the list's order.
    const std::vector<std::uint32_t>& Order(int Kind);
    // How many rows the list of Kind holds (the port list only TCP and UDP rows).
    std::size_t Count(int Kind) const;
    const TDetailRow& Row(std::uint32_t Index) const { return At(Index).Row; }
    const TDetectionKeys& Keys(std::uint32_t Index) const { return At(Index).Keys; }
    // The value of the list's order column as text, for the group frames: device name, signature, source,
    // destination, port.
    QString Key(std::uint32_t Index, int Kind) const;

    // Formats every row's CSV fields, once; AppendCsvLine needs it.
    void FormatCsv();
    // One CSV line of a list (its number first), without the line end; the device list puts the port before
    // the signature, the others the signature first.
    void AppendCsvLine(QByteArray& Line, std::uint32_t Index, qint64 No, bool ByDevice) const;

    // The totals: the signatures with their row counts, ordered by code and name.
    std::vector<TSignatureCount> SignatureCounts() const;
    // How many values Column takes (NULL counting as one).
    qint64 CountValues(TColumn Column) const;
    // For each signature name that is not NULL, how many values Column takes in its rows.
    std::vector<std::pair<QString, qint64>> CountValuesPerSignature(TColumn Column) const;
    // The ten groups of Kind with the highest sum by Order (0 drop count, 1 packets per second, 2 duration,
    // 3 detections; ties in the order of the group's value); for another Order the first ten groups by value.
    std::vector<TTopTenGroup> TopTen(int Kind, int Order) const;

private:
    // The CSV fields of a row made safe and quoted: the name columns and the columns from the detection time on,
    // each after a comma.
    struct TCsvData {
        QByteArray Name;
        QByteArray Sig;
        QByteArray Tail;
    };
    struct TEntry {
        TDetailRow Row;
        TDetectionKeys Keys;
    };
    // The rows are kept in chunks of a fixed size: a month's rows are never moved as they grow.
    static constexpr std::uint32_t kChunkBits = 12;
    static constexpr std::uint32_t kChunkRows = 1u << kChunkBits;
    const TEntry& At(std::uint32_t Index) const { return FChunks[Index >> kChunkBits][Index & (kChunkRows - 1)]; }
    bool Less(int Kind, std::uint32_t A, std::uint32_t B) const;
    QString Shared(const QString& Text);

    std::vector<std::vector<TEntry>> FChunks;
    std::size_t FSize = 0;
    std::vector<TCsvData> FCsv;
    QHash<QString, QString> FTexts; // texts shared between rows
    std::array<std::optional<std::vector<std::uint32_t>>, kReportKinds> FOrders;
};

} // namespace kro::reporter
