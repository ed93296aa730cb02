#pragma once
// The detections of the detail lists, read once from MDS_History for every list of a report: the rows as the
// lists print them, the order of each kind of list as indices into them (the order the database gives for the
// list's order column, rows of one value in stored order), and each row's CSV fields formatted once.
//
// A month of a large site is about 100,000 rows; each costs some 600 bytes here (its texts, its CSV fields and
// five indices), names and signatures shared between rows.

#include "reporter/U_ReportBuild.h"

#include <QByteArray>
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

class TDetailRows {
public:
    using TPhyText = std::function<QString(qint64 DeviceID, int PortNo, const QString& Ssid)>;
    // Reads every row of the detection table Table (a plain name); WithCsv also formats each row's CSV fields;
    // PhyText, when set, gives each row's Phy. False with Error set.
    bool Load(QSqlDatabase Memory, const QString& Table, bool WithCsv, const TPhyText& PhyText, QString* Error);

    // The rows of the list of Kind, in the list's order.
    const std::vector<std::uint32_t>& Order(int Kind);
    // How many rows the list of Kind holds (the port list only TCP and UDP rows).
    std::size_t Count(int Kind) const;
    const TDetailRow& Row(std::uint32_t Index) const { return FRows[Index]; }
    // The value of the list's order column as text, for the group frames: device name, signature, source,
    // destination, port.
    QString Key(std::uint32_t Index, int Kind) const;
    // One CSV line of a list (its number first), without the line end; the device list puts the port before
    // the signature, the others the signature first. Needs WithCsv.
    void AppendCsvLine(QByteArray& Line, std::uint32_t Index, qint64 No, bool ByDevice) const;

private:
    // What the order columns hold beside the texts of the row.
    struct TSortData {
        qint64 DPort = 0; // as stored (network order)
        qint64 SIP = 0;
        qint64 DIP = 0;
        std::uint8_t Nulls = 0; // bit per column of TNullBit
        bool NoName = false;    // the device's name is empty: the list shows "Deleted Device"
        bool TcpUdp = false;
    };
    enum TNullBit : std::uint8_t {
        NullName = 1,
        NullSig = 2,
        NullSrc = 4,
        NullDest = 8,
        NullDPort = 16,
        NullSIP = 32,
        NullDIP = 64
    };
    // The CSV fields of a row made safe and quoted: the name columns and the columns from the detection time on,
    // each after a comma.
    struct TCsvData {
        QByteArray Name;
        QByteArray Sig;
        QByteArray Tail;
    };
    bool Less(int Kind, std::uint32_t A, std::uint32_t B) const;

    std::vector<TDetailRow> FRows;
    std::vector<TSortData> FSort;
    std::vector<TCsvData> FCsv;
    std::array<std::optional<std::vector<std::uint32_t>>, kReportKinds> FOrders;
};

} // namespace kro::reporter
