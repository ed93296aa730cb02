#pragma once
// The packet samples that a switch reports with an attack detection, as the server stores them in MDSL_yyyyMMdd:
// four record layouts chosen by the signature, with or without the agent message's 11-byte header in front. The
// decoders are pure functions over the blob; they never read past it and never return more records than the
// layout's blob holds. The row builder turns the records into the detail log's rows (the column meanings change
// with the signature).

#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kro::console {

enum class TMdsLogLayout { A, B, C, D };

// Records per blob, record sizes, and the message header in front of the records when LogType is negative.
struct TMdsLogLayoutInfo {
    int RecordSize;
    int Capacity;
};
inline constexpr int kMdsLogHeaderSize = 11;
TMdsLogLayoutInfo MdsLogLayoutInfo(TMdsLogLayout Layout);

// The agent message kind that selects layout A for signatures 5 and 8, and the one whose count column holds
// opcodes.
inline constexpr int kMdsLogKindPairs = 22;
inline constexpr int kMdsLogKindOpcodes = 24;

// LogType: its absolute value is the message kind; a negative one means the blob carries the message header.
struct TMdsLogType {
    int Kind = 0;
    bool Header = false;
};
TMdsLogType MdsLogTypeOf(int LogType);
TMdsLogLayout MdsLogLayoutOf(int SigCode, int Kind);

using TMac = std::array<std::uint8_t, 6>;
// IPv4 addresses keep their network byte order: Bytes[0] is the first number of the dotted text.
using TIPv4 = std::array<std::uint8_t, 4>;

struct TMdsSampleA {
    TMac Mac1{};
    TMac Mac2{};
    TIPv4 IP{};
    std::uint16_t Count = 0;
};
struct TMdsSampleB {
    TIPv4 IP1{};
    TIPv4 IP2{};
    TMac Mac{};
    std::uint8_t Count = 0;
};
struct TMdsSampleC {
    TMac Mac{};
    TIPv4 IP1{};
    TIPv4 IP2{};
    std::uint16_t Operation = 0;
    bool IsRequest() const { return Operation == 1 || Operation == 256; }
};
struct TMdsSampleD {
    TIPv4 Source{};
    TIPv4 Dest{};
    std::uint8_t Protocol = 0;
    std::uint16_t SourcePort = 0; // host order
    std::uint16_t DestPort = 0;
    std::uint16_t Count = 0;
};

// The records of one blob. With Header, the header's count decides, cut to the layout's capacity and to what the
// blob holds; without it the layout's own end rule does.
std::vector<TMdsSampleA> DecodeMdsLogA(std::span<const std::uint8_t> Blob, bool Header);
std::vector<TMdsSampleB> DecodeMdsLogB(std::span<const std::uint8_t> Blob, bool Header);
std::vector<TMdsSampleC> DecodeMdsLogC(std::span<const std::uint8_t> Blob, bool Header);
std::vector<TMdsSampleD> DecodeMdsLogD(std::span<const std::uint8_t> Blob, bool Header);

// A row of the detail log; the columns are slots whose meaning depends on the signature.
struct TMdsLogRow {
    QString SrcIP;
    QString DestIP;
    QString Protocol;
    QString SrcPort;
    QString DestPort;
    qint64 DupCount = 0;
    qint64 IP = 0;
    QString LogTime;

    bool operator==(const TMdsLogRow&) const = default;
};

QString MdsIPv4Text(const TIPv4& Address);

// Appends the rows of one blob of a detection. Counter numbers the rows of layouts A to C across the blobs of a
// detection; SourceLabel is the text the window shows as the detection's source (layout B's first column).
void AppendMdsLogRows(std::vector<TMdsLogRow>& Rows, int SigCode, TMdsLogType Type, std::span<const std::uint8_t> Blob,
                      int& Counter, const QString& SourceLabel);

// The count column's text: with the opcode kind, 1, 2 and 3 read "request", "reply" and "ip".
QString MdsLogCountText(int Kind, qint64 Value);

} // namespace kro::console
