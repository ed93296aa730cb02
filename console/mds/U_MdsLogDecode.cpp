/*
 * Turns the stored sample blobs of a detection into rows of the detail log. MdsLogTypeOf splits
 * the stored type into kind and header flag, MdsLogLayoutOf picks the layout from signature and
 * kind, and AppendMdsLogRows runs the matching decoder and spreads each sample over the slots of a
 * row. The decoders share RecordsOf, which settles how many whole records may be read, so their
 * fixed offsets stay inside a record. The caller keeps Counter between blobs, and so the numbering
 * continues.
 */
#include "console/mds/U_MdsLogDecode.h"

#include "common/CU_Net.h"
#include "common/U_CommonConst.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace kro::console {

namespace {

// Record size in bytes, then capacity. The decoders' offsets depend on these sizes: the last field
// of layout A is two bytes at offset 20, which makes 22.
constexpr TMdsLogLayoutInfo kLayoutA{22, 40};
constexpr TMdsLogLayoutInfo kLayoutB{21, 30};
constexpr TMdsLogLayoutInfo kLayoutC{20, 40};
constexpr TMdsLogLayoutInfo kLayoutD{19, 50};
// The header's record count sits in its bytes 9 and 10.
constexpr std::size_t kHeaderCountAt = 9;

using TBytes = std::span<const std::uint8_t>;

// Needs two bytes from At on, as the span does not check its index. The bytes 05 00 give 5.
std::uint16_t Le16(TBytes B, std::size_t At) {
    return static_cast<std::uint16_t>(B[At] | (B[At + 1] << 8));
}

// For fields in network byte order: the hex bytes 00 50 give port 80, where Le16 would give 20480.
std::uint16_t Be16(TBytes B, std::size_t At) {
    return static_cast<std::uint16_t>((B[At] << 8) | B[At + 1]);
}

template <std::size_t N> std::array<std::uint8_t, N> Take(TBytes B, std::size_t At) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(B.begin() + static_cast<std::ptrdiff_t>(At), N, out.begin());
    return out;
}

bool AllZero(std::span<const std::uint8_t> Bytes) {
    return std::all_of(Bytes.begin(), Bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The records of a blob and how many of them may be read: with the header its count, never more than the
// layout's capacity or the blob holds; without it the capacity cut to the blob.
struct TRecords {
    TBytes Data;
    std::size_t Count = 0;
    std::size_t Size = 0;
    bool Header = false;
    TBytes At(std::size_t Index) const { return Data.subspan(Index * Size, Size); }
};

// The smallest of three limits wins. For layout A with a header count of 60 and 500 bytes behind
// the header, min(40, 60) wants 40 records, but 500 / 22 leaves 22 whole ones, so Count is 22.
TRecords RecordsOf(TBytes Blob, bool Header, TMdsLogLayoutInfo Info) {
    TRecords r;
    r.Size = static_cast<std::size_t>(Info.RecordSize);
    r.Header = Header;
    std::size_t wanted = static_cast<std::size_t>(Info.Capacity);
    if (Header) {
        // A blob too short for its header leaves Count at 0, so the decoder returns an empty list.
        if (Blob.size() < kMdsLogHeaderSize) {
            return r;
        }
        wanted = std::min<std::size_t>(wanted, Le16(Blob, kHeaderCountAt));
        Blob = Blob.subspan(kMdsLogHeaderSize);
    }
    r.Data = Blob;
    r.Count = std::min(wanted, Blob.size() / r.Size);
    return r;
}

QString MacText(const TMac& Mac) {
    return MacToStr(MacBytes(Mac));
}

// Increments first, so a counter that starts at 0 gives the first row number 1.
QString Numbered(int& Counter) {
    return QString::number(++Counter);
}

} // namespace

TMdsLogLayoutInfo MdsLogLayoutInfo(TMdsLogLayout Layout) {
    switch (Layout) {
    case TMdsLogLayout::A:
        return kLayoutA;
    case TMdsLogLayout::B:
        return kLayoutB;
    case TMdsLogLayout::C:
        return kLayoutC;
    case TMdsLogLayout::D:
        // D shares the return behind the switch with any value outside the enum, so a result
        // always comes back.
        break;
    }
    return kLayoutD;
}

// A stored -24 gives kind 24 with a header, a stored 24 the same kind without one.
TMdsLogType MdsLogTypeOf(int LogType) {
    TMdsLogType t;
    t.Header = LogType < 0;
    // The widest negative value has no positive twin; no kind is that large.
    t.Kind = LogType < 0 ? (LogType == INT_MIN ? 0 : -LogType) : LogType;
    return t;
}

TMdsLogLayout MdsLogLayoutOf(int SigCode, int Kind) {
    switch (SigCode) {
    case 4:
    case 11:
        return TMdsLogLayout::A;
    case 5:
    case 8:
        // These two signatures come in two shapes, so the kind has to be known before the blob can
        // be read: 22 means 22-byte records, any other kind 21-byte ones.
        return Kind == kMdsLogKindPairs ? TMdsLogLayout::A : TMdsLogLayout::B;
    case 7:
    case 9:
    case 13:
        return TMdsLogLayout::C;
    default:
        return TMdsLogLayout::D;
    }
}

std::vector<TMdsSampleA> DecodeMdsLogA(TBytes Blob, bool Header) {
    const TRecords r = RecordsOf(Blob, Header, kLayoutA);
    std::vector<TMdsSampleA> out;
    for (std::size_t i = 0; i < r.Count; ++i) {
        const TBytes rec = r.At(i);
        // Without a header nothing counts the records, so an all-zero first MAC marks the end.
        // With a header the count decides, and such a record is kept.
        if (!Header && AllZero(rec.subspan(4, 6))) {
            break;
        }
        out.push_back({Take<6>(rec, 4), Take<6>(rec, 10), Take<4>(rec, 16), Le16(rec, 20)});
    }
    return out;
}

std::vector<TMdsSampleB> DecodeMdsLogB(TBytes Blob, bool Header) {
    const TRecords r = RecordsOf(Blob, Header, kLayoutB);
    std::vector<TMdsSampleB> out;
    for (std::size_t i = 0; i < r.Count; ++i) {
        const TBytes rec = r.At(i);
        // The end mark of this layout is a count byte of zero. Bytes 18 and 19 are passed over.
        if (!Header && rec[20] == 0) {
            break;
        }
        out.push_back({Take<4>(rec, 4), Take<4>(rec, 8), Take<6>(rec, 12), rec[20]});
    }
    return out;
}

std::vector<TMdsSampleC> DecodeMdsLogC(TBytes Blob, bool Header) {
    const TRecords r = RecordsOf(Blob, Header, kLayoutC);
    std::vector<TMdsSampleC> out;
    for (std::size_t i = 0; i < r.Count; ++i) {
        const TBytes rec = r.At(i);
        // This layout has no end mark: without a header every whole record up to the capacity is
        // returned, zero-filled ones too. An operation stored as 00 01 reads as 256 here, which
        // IsRequest accepts as well as 1.
        out.push_back({Take<6>(rec, 4), Take<4>(rec, 10), Take<4>(rec, 14), Le16(rec, 18)});
    }
    return out;
}

std::vector<TMdsSampleD> DecodeMdsLogD(TBytes Blob, bool Header) {
    const TRecords r = RecordsOf(Blob, Header, kLayoutD);
    std::vector<TMdsSampleD> out;
    for (std::size_t i = 0; i < r.Count; ++i) {
        const TBytes rec = r.At(i);
        // The end mark is the record's first four bytes, which do not go into the sample.
        if (!Header && AllZero(rec.subspan(0, 4))) {
            break;
        }
        // Byte orders are mixed within the record: the two ports are big-endian, the count behind
        // them is little-endian.
        out.push_back({Take<4>(rec, 4), Take<4>(rec, 8), rec[12], Be16(rec, 13), Be16(rec, 15), Le16(rec, 17)});
    }
    return out;
}

QString MdsIPv4Text(const TIPv4& Address) {
    return QStringLiteral("%1.%2.%3.%4").arg(Address[0]).arg(Address[1]).arg(Address[2]).arg(Address[3]);
}

void AppendMdsLogRows(std::vector<TMdsLogRow>& Rows, int SigCode, TMdsLogType Type, TBytes Blob, int& Counter,
                      const QString& SourceLabel) {
    switch (MdsLogLayoutOf(SigCode, Type.Kind)) {
    case TMdsLogLayout::A:
        for (const TMdsSampleA& s : DecodeMdsLogA(Blob, Type.Header)) {
            TMdsLogRow row;
            row.Protocol = Numbered(Counter);
            // Layout A serves several signatures, and each fills other slots: 4 shows a MAC and a
            // count, 11 a MAC and an address, the rest both MACs and the address. Slots left out
            // stay empty or 0.
            if (SigCode == 4) {
                row.SrcIP = MacText(s.Mac1);
                row.DupCount = s.Count;
            } else if (SigCode == 11) {
                row.SrcIP = MacToStrHalves(MacBytes(s.Mac1), QLatin1Char('.'));
                row.DestIP = MdsIPv4Text(s.IP);
            } else {
                row.SrcIP = MacText(s.Mac1);
                row.DestIP = MdsIPv4Text(s.IP);
                row.SrcPort = MacText(s.Mac2);
            }
            Rows.push_back(std::move(row));
        }
        break;
    case TMdsLogLayout::B:
        for (const TMdsSampleB& s : DecodeMdsLogB(Blob, Type.Header)) {
            TMdsLogRow row;
            row.Protocol = Numbered(Counter);
            row.SrcIP = SourceLabel;
            row.DestIP = MdsIPv4Text(s.IP1);
            row.SrcPort = MdsIPv4Text(s.IP2);
            row.DestPort = MacText(s.Mac);
            row.DupCount = s.Count;
            Rows.push_back(std::move(row));
        }
        break;
    case TMdsLogLayout::C:
        for (const TMdsSampleC& s : DecodeMdsLogC(Blob, Type.Header)) {
            TMdsLogRow row;
            row.Protocol = Numbered(Counter);
            row.SrcIP = s.IsRequest() ? QStringLiteral("Request") : QStringLiteral("Reply");
            row.DestIP = MacText(s.Mac);
            row.SrcPort = MdsIPv4Text(s.IP1);
            row.DestPort = MdsIPv4Text(s.IP2);
            Rows.push_back(std::move(row));
        }
        break;
    case TMdsLogLayout::D:
        for (const TMdsSampleD& s : DecodeMdsLogD(Blob, Type.Header)) {
            TMdsLogRow row;
            // Here the slot holds the protocol itself, so these rows are not numbered and Counter
            // stays as it was.
            row.Protocol = FilterProtocolToStr(SigCode, s.Protocol);
            row.SrcIP = MdsIPv4Text(s.Source);
            row.DestIP = MdsIPv4Text(s.Dest);
            row.IP = (qint64(s.Dest[0]) << 24) | (s.Dest[1] << 16) | (s.Dest[2] << 8) | s.Dest[3];
            row.SrcPort = QString::number(s.SourcePort);
            row.DestPort = QString::number(s.DestPort);
            // A single packet is not a duplicate.
            row.DupCount = s.Count == 1 ? 0 : s.Count;
            Rows.push_back(std::move(row));
        }
        break;
    }
}

QString MdsLogCountText(int Kind, qint64 Value) {
    // Only kind 24 reads the value as an opcode: 2 gives "reply" there and "2" for other kinds. An
    // opcode without a word, such as 7, falls through to its number.
    if (Kind == kMdsLogKindOpcodes) {
        switch (Value) {
        case 1:
            return QStringLiteral("request");
        case 2:
            return QStringLiteral("reply");
        case 3:
            return QStringLiteral("ip");
        default:
            break;
        }
    }
    return QString::number(Value);
}

} // namespace kro::console
