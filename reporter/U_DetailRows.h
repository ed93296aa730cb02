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
// A month of a large site is about 100,000 rows. A row is kept as numbers (about 130 bytes, no allocation of its
// own): every text it shows is one of a table of distinct texts, made once, and its times are formatted only when
// the row is printed or written.

#include "reporter/U_ReportBuild.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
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

// A detection as a day table stores it: the values its texts are made of.
struct TStoredDetection {
    qint64 DeviceID = 0;
    QString DeviceName; // the device's name at the time of the report
    int SigCode = 0;
    bool SigNull = false; // the name is NULL
    QString SigName;
    qint64 Duration = 0;
    qint64 StartTime = 0; // packed
    qint64 EndTime = 0;   // packed
    qint64 Smac = 0;
    int Protocol = 0;
    qint64 Sip = 0;
    qint64 Dip = 0;
    qint64 Sport = 0; // network order
    qint64 Dport = 0; // network order
    int PortNo = 0;   // as stored, the first port 0
    int Spoofing = 0;
    qint64 DropCount = 0;
    double PktPerSec = 0;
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

    TDetailRows();

    // Reads every row of the detection table Table (a plain name) in stored order; PhyText, when set, gives each
    // row's Phy. False with Error set.
    bool Load(QSqlDatabase Memory, const QString& Table, const TPhyText& PhyText, QString* Error);
    // Adds one detection of a day table after the others, with the texts the report prints for it.
    void Append(const TStoredDetection& Stored);
    std::size_t Size() const { return FSize; }

    // The rows of the list of Kind, in the list's order.
    const std::vector<std::uint32_t>& Order(int Kind);
    // How many rows the list of Kind holds (the port list only TCP and UDP rows).
    std::size_t Count(int Kind) const;
    // The row's texts, made now.
    TDetailRow Row(std::uint32_t Index) const;
    const TDetectionKeys& Keys(std::uint32_t Index) const { return At(Index).Keys; }
    // The value of the list's order column as text, for the group frames: device name, signature, source,
    // destination, port.
    QString Key(std::uint32_t Index, int Kind) const;

    // One CSV line of a list (its number first) and its line end (CR LF); the device list puts the port before
    // the signature, the others the signature first. Each distinct text is made a CSV field once.
    void AppendCsvLine(std::string& Lines, std::uint32_t Index, qint64 No, bool ByDevice);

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
    // A text of the table of texts; kNoText where the row has none of its own (a stored row's times).
    using TTextID = std::uint32_t;
    static constexpr TTextID kNullText = 0; // the null text
    static constexpr TTextID kNoText = 0xFFFFFFFFu;
    struct TEntry {
        TDetectionKeys Keys;
        qint64 EndTime = 0; // packed, of a stored row
        qint64 DropCount = 0;
        qint64 PktPerSec = 0;
        TTextID Name = kNullText; // "Deleted Device" for a device without name
        TTextID Sig = kNullText;
        TTextID Protocol = kNullText;
        TTextID Src = kNullText;
        TTextID SrcPort = kNoText; // kNoText: a stored row's port, made from SPort
        TTextID Dest = kNullText;
        TTextID Phy = kNullText;
        TTextID DetectText = kNoText; // the times' texts of a row read from a table
        TTextID EndText = kNoText;
        int PortNo = 0;
        std::uint16_t SPort = 0; // network order, of a stored row
    };
    // The rows are kept in chunks of a fixed size: a month's rows are never moved as they grow.
    static constexpr std::uint32_t kChunkBits = 12;
    static constexpr std::uint32_t kChunkRows = 1u << kChunkBits;
    const TEntry& At(std::uint32_t Index) const { return FChunks[Index >> kChunkBits][Index & (kChunkRows - 1)]; }
    void AddEntry(TEntry Entry);
    // Adds a row read from a table with its texts (Row.DPort is taken from Keys.DPort).
    void AddRead(const TDetailRow& Row, const TDetectionKeys& Keys);
    TTextID TextID(const QString& Text);
    // TextID through a cache of the texts met last, by a number that mostly comes with one text (a device's
    // ID for its name): most rows repeat a text of a few rows before and are found without hashing the text.
    TTextID TextIDNear(const QString& Text, qint64 Near);
    // The text made by Make for a key of a stored value (Key with its column in the top byte), made once.
    template <typename F> TTextID CachedText(std::uint64_t Key, F Make);
    const QString& Text(TTextID ID) const { return FText[ID]; }
    // A text as the database groups it: the null text of a value that is not NULL is the empty one.
    TTextID GroupText(TTextID ID) const { return ID == kNullText ? FEmptyText : ID; }
    // The text a text list orders a row by (the device list's own rule for rows without name).
    TTextID OrderText(int Kind, const TEntry& Entry) const;
    // For each text, its rank among the texts the list of Kind orders by, in code point order (equal texts,
    // equal ranks).
    std::vector<std::uint32_t> TextRanks(int Kind) const;
    // A CSV field kept in FCsvFields: where it starts and how long it is.
    struct TCsvField {
        std::uint32_t At = 0;
        std::uint32_t Size = 0;
    };
    TCsvField KeepCsvField(const QString& Text);
    void AppendCsvField(std::string& Lines, TCsvField Field) const { Lines.append(FCsvFields, Field.At, Field.Size); }
    void AppendCsvText(std::string& Lines, TTextID ID);
    void AppendCsvTime(std::string& Lines, TTextID Text, qint64 Packed);
    void AppendCsvCount(std::string& Lines, qint64 Count);
    // A row's source port as a value of its column: the text's ID of a row read from a table, else the stored
    // port above every ID (a store holds rows of one kind).
    qint64 SrcPortValue(const TEntry& Entry) const;
    // Makes every row's CSV fields from the detection time on, once for all the lists.
    void MakeCsvTails();

    std::vector<std::vector<TEntry>> FChunks;
    std::size_t FSize = 0;
    std::vector<QString> FText;         // by ID; the null text first
    QHash<QString, TTextID> FTextIDs;   // of every text but the null one
    QHash<quint64, TTextID> FMadeTexts; // of stored values, by key
    struct TNearText {
        QString Text; // held, so that its characters are never another text's
        TTextID ID = kNullText;
    };
    std::array<TNearText, 512> FNearTexts;
    std::array<TTextID, 257> FProtocolTexts; // of the protocols 0 to 255 and "None" at 256; kNoText unmade
    TTextID FEmptyText = kNullText;
    TTextID FDeletedDevice = kNullText;
    // The CSV fields made so far, one after the other: of the texts (by ID) and of the drop counts and packets
    // per second (by value).
    std::string FCsvFields;
    std::vector<std::optional<TCsvField>> FCsvTexts;
    std::unordered_map<qint64, TCsvField> FCsvCounts;
    // The CSV fields of each row from the detection time on, each after a comma; row N's start at
    // FCsvTailAt[N] and end where row N + 1's start.
    std::string FCsvTails;
    std::vector<std::size_t> FCsvTailAt;
    TTextID FTcp = kNullText;
    TTextID FUdp = kNullText;
    std::array<std::optional<std::vector<std::uint32_t>>, kReportKinds> FOrders;
};

} // namespace kro::reporter
