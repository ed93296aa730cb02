/*
 * Holds a run's detections in a compact form and answers the report's lists, counts and rankings
 * from them. Rows come in through Append, from raw stored values, or through Load, from a working
 * table; both end in AddEntry, which keeps the entry in a chunk. Texts are kept once and entries
 * refer to them by ID, so grouping and sorting work mostly on numbers. Sorted orders and the
 * shared part of the CSV lines are made at first use and kept; adding a row drops the orders, and
 * AppendCsvLine notices a changed row count.
 */
#include "reporter/U_DetailRows.h"

#include "reporter/U_MdsText.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_Net.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_set>

namespace kro::reporter {

namespace {

const QString kDeletedDevice = QStringLiteral("Deleted Device");

// A UTF-16 unit ranked so that texts compare in code point order, as the database compares its UTF-8 texts:
// the surrogates of the characters past U+FFFF come after U+E000 to U+FFFF.
char16_t CodePointRank(char16_t Unit) {
    // Units from 0xE000 move down by 0x800 and surrogates up by 0x2000, so the two ranges swap
    // without overlapping: 0xFFFD becomes 0xF7FD, while the surrogate 0xD83D becomes 0xF83D and
    // sorts after it.
    if (Unit >= 0xE000) {
        return static_cast<char16_t>(Unit - 0x800);
    }
    if (Unit >= 0xD800) {
        return static_cast<char16_t>(Unit + 0x2000);
    }
    return Unit;
}

// The first differing unit decides; if one text begins the other, the shorter comes first. A null
// and an empty text compare equal here, so callers keep NULL apart with a flag.
int CompareCodePoints(const QString& A, const QString& B) {
    if (A.constData() == B.constData() && A.size() == B.size()) {
        return 0; // one shared text
    }
    const qsizetype n = std::min(A.size(), B.size());
    const auto* a = reinterpret_cast<const char16_t*>(A.constData());
    const auto* b = reinterpret_cast<const char16_t*>(B.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return CodePointRank(a[i]) < CodePointRank(b[i]) ? -1 : 1;
        }
    }
    return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

int CompareNumbers(qint64 A, qint64 B) {
    return A < B ? -1 : (A > B ? 1 : 0);
}

// NULL first, then the values: the database's ascending order.
template <typename T, typename F> int CompareNullable(bool NullA, const T& A, bool NullB, const T& B, F Compare) {
    if (NullA || NullB) {
        return NullA == NullB ? 0 : (NullA ? -1 : 1);
    }
    return Compare(A, B);
}

// Sums wrap instead of overflowing; the database would fail the query long before.
qint64 Add(qint64 A, qint64 B) {
    return static_cast<qint64>(static_cast<quint64>(A) + static_cast<quint64>(B));
}

QByteArray CsvField(const QString& Field) {
    return TCsvWriter::QuoteField(Field).toUtf8();
}

// One value of a column, NULL apart from every number.
struct TValue {
    bool Null = false;
    qint64 Number = 0;
    bool operator==(const TValue&) const = default;
};

struct TValueHash {
    std::size_t operator()(const TValue& V) const { return std::hash<qint64>()(V.Number) * 2 + (V.Null ? 1 : 0); }
};

// The group of a top-10 section: a text (signature or protocol), then a number (device, address or port).
struct TGroupKey {
    bool TextNull = false;
    QString Text;
    bool NumberNull = false;
    qint64 Number = 0;
};

struct TGroupKeyLess {
    bool operator()(const TGroupKey& A, const TGroupKey& B) const {
        if (const int t = CompareNullable(A.TextNull, A.Text, B.TextNull, B.Text, CompareCodePoints); t != 0) {
            return t < 0;
        }
        return CompareNullable(A.NumberNull, A.Number, B.NumberNull, B.Number, CompareNumbers) < 0;
    }
};

// The sums of a group; each is NULL while no row gave it a value.
struct TGroupSums {
    std::optional<qint64> StartTime;
    std::optional<qint64> EndTime;
    std::optional<qint64> Dur;
    std::optional<qint64> DropCnt;
    qint64 PpsSum = 0;
    qint64 PpsCount = 0;
    qint64 DetCount = 0;
    // The average leaves NULL rates out of both sum and count: 10, 20 and NULL give 15, not 10.
    std::optional<double> PPS() const {
        return PpsCount > 0 ? std::optional<double>(static_cast<double>(PpsSum) / static_cast<double>(PpsCount))
                            : std::nullopt;
    }
};

// Descending with NULL last, as the database orders "DESC".
template <typename T> int CompareDescending(const std::optional<T>& A, const std::optional<T>& B) {
    if (!A || !B) {
        return A.has_value() == B.has_value() ? 0 : (A ? -1 : 1);
    }
    return *A > *B ? -1 : (*A < *B ? 1 : 0);
}

} // namespace

namespace {

// The column of a stored value's key in CachedText, in the key's top byte.
constexpr std::uint64_t kSourceKey = 1ull << 56;
// A column's own key has to stay below bit 56. Otherwise it would run into this byte and two
// columns could share a cached text.
constexpr std::uint64_t kDestKey = 2ull << 56;
constexpr std::uint64_t kProtocolKey = 3ull << 56;

void AppendNumber(std::string& Bytes, qint64 Number) {
    // The longest 64-bit number takes 20 characters with its sign, and to_chars writes no
    // terminator, so the length comes from the end pointer.
    char text[24];
    const auto end = std::to_chars(std::begin(text), std::end(text), Number).ptr;
    Bytes.append(text, static_cast<std::size_t>(end - text));
}

} // namespace

// Swaps the two low bytes and drops the rest, since ports are stored in network byte order: 20480
// (0x5000) gives 80 and 47873 (0xBB01) gives 443.
int HostPort(qint64 Stored) {
    const auto v = static_cast<quint32>(Stored);
    return static_cast<int>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

TDetailRows::TDetailRows() : FText{QString()} {
    FEmptyText = TextID(QString(QLatin1String("")));
    FDeletedDevice = TextID(kDeletedDevice);
    FTcp = TextID(QStringLiteral("TCP"));
    FUdp = TextID(QStringLiteral("UDP"));
    // kNoText marks a protocol whose text is not made yet; Append fills each slot when it first
    // meets it.
    FProtocolTexts.fill(kNoText);
}

TDetailRows::TTextID TDetailRows::TextID(const QString& Text) {
    // The null text keeps an ID of its own: an empty text found later stays empty, not null.
    if (Text.isNull()) {
        return kNullText;
    }
    const auto it = FTextIDs.constFind(Text);
    if (it != FTextIDs.constEnd()) {
        return *it;
    }
    const auto id = static_cast<TTextID>(FText.size());
    FText.push_back(Text);
    FTextIDs.insert(Text, id);
    return id;
}

TDetailRows::TTextID TDetailRows::TextIDNear(const QString& Text, qint64 Near) {
    if (Text.isNull()) {
        return kNullText;
    }
    // Near only picks the slot; the text itself is compared, so a bad hint costs a lookup in
    // TextID and never gives a wrong ID. The unsigned cast gives negative hints a valid slot too.
    TNearText& near = FNearTexts[static_cast<std::size_t>(static_cast<quint64>(Near) % FNearTexts.size())];
    if (near.Text.isNull() || near.Text != Text) {
        near.Text = Text;
        near.ID = TextID(Text);
    }
    return near.ID;
}

// Make runs only for a key not seen before. The key therefore has to cover everything the text
// depends on, or a row would show the text of another.
template <typename F> TDetailRows::TTextID TDetailRows::CachedText(std::uint64_t Key, F Make) {
    const auto it = FMadeTexts.constFind(Key);
    if (it != FMadeTexts.constEnd()) {
        return *it;
    }
    const TTextID id = TextID(Make());
    FMadeTexts.insert(Key, id);
    return id;
}

void TDetailRows::AddEntry(TEntry Entry) {
    // NoName has to be noted before the name is replaced: OrderText needs it to sort nameless rows
    // apart from a device that is really called by the replacement text.
    Entry.Keys.NoName = Text(Entry.Name).isEmpty();
    if (Entry.Keys.NoName) {
        Entry.Name = FDeletedDevice;
    }
    Entry.Keys.TcpUdp = Entry.Protocol == FTcp || Entry.Protocol == FUdp;
    // Chunks are reserved in full, so adding a row never moves the rows before it.
    if (FChunks.empty() || FChunks.back().size() == kChunkRows) {
        FChunks.emplace_back().reserve(kChunkRows);
    }
    FChunks.back().push_back(Entry);
    ++FSize;
    for (auto& order : FOrders) {
        order.reset();
    }
}

// Takes a raw detection. Times and source port stay numbers, which Row and the CSV lines turn into
// text when needed; names, protocol and addresses become text IDs at once. Of the columns, just
// the signature name can be marked NULL on this way in.
void TDetailRows::Append(const TStoredDetection& Stored) {
    TEntry e;
    TDetectionKeys& k = e.Keys;
    k.DeviceID = Stored.DeviceID;
    k.SigCode = Stored.SigCode;
    k.Duration = Stored.Duration;
    k.SvTime = Stored.StartTime;
    k.DPort = Stored.Dport;
    k.SIP = Stored.Sip;
    k.DIP = Stored.Dip;
    if (Stored.SigNull) {
        k.Nulls = TDetectionKeys::NullSig;
    }
    e.Name = TextIDNear(Stored.DeviceName, Stored.DeviceID);
    // The complement turns code 3 into -4, so a signature and a device of the same number normally
    // use different slots.
    e.Sig = TextIDNear(Stored.SigName, ~static_cast<qint64>(Stored.SigCode));
    const int sig = Stored.SigCode;
    const bool noProtocol = sig < 100 && Stored.Protocol == 0; // "None" whatever the number
    const auto makeProtocol = [&Stored] { return MdsText::Protocol(Stored.SigCode, Stored.Protocol); };
    // Slots 0 to 255 belong to the protocol numbers and slot 256 to "None": signature 5 with
    // protocol 0 uses slot 256, signature 120 with protocol 0 uses slot 0.
    if (noProtocol || (Stored.Protocol >= 0 && Stored.Protocol < 256)) {
        TTextID& kept = FProtocolTexts[noProtocol ? 256 : static_cast<std::size_t>(Stored.Protocol)];
        if (kept == kNoText) {
            kept = TextID(makeProtocol());
        }
        e.Protocol = kept;
    } else {
        // The cast to 32 bits keeps a negative number, such as -1, from filling the key's top byte
        // with ones.
        e.Protocol = CachedText(kProtocolKey | static_cast<std::uint32_t>(Stored.Protocol), makeProtocol);
    }
    // SourceText works from the key alone, so rows with one key surely have one text.
    const std::uint64_t source = MdsText::SourceKey(sig, Stored.Spoofing, Stored.Sip, Stored.Smac);
    e.Src = CachedText(kSourceKey | source, [source] { return MdsText::SourceText(source); });
    e.SPort = static_cast<std::uint16_t>(Stored.Sport);
    const auto dip = static_cast<std::uint32_t>(Stored.Dip);
    // The bits from 32 up tell signature 5 from the others, so the same address can have one
    // cached text for each case; address 0 has one key whatever the signature.
    e.Dest = CachedText(kDestKey | (dip == 0 ? 0 : ((sig == 5 ? 2ull : 1ull) << 32) | dip),
                        [&Stored] { return MdsText::Destination(Stored.SigCode, Stored.Dip); });
    e.EndTime = Stored.EndTime;
    e.DropCount = Stored.DropCount;
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    e.PktPerSec = static_cast<qint64>(std::nearbyint(Stored.PktPerSec));
    e.PortNo = Stored.PortNo + 1;
    AddEntry(e);
}

// Takes a row whose texts are already made. A NULL time or source port gets the null text's ID,
// not kNoText, so Row shows it empty instead of making a text from the number.
void TDetailRows::AddRead(const TDetailRow& Row, const TDetectionKeys& Keys) {
    TEntry e;
    e.Keys = Keys;
    e.Name = TextID(Row.DeviceName);
    e.Sig = TextID(Row.SigName);
    e.Protocol = TextID(Row.Protocol);
    e.Src = TextID(Row.SrcAddr);
    e.SrcPort = TextID(Row.SrcPort);
    e.Dest = TextID(Row.DestIP);
    e.Phy = TextID(Row.Phy);
    e.DetectText = TextID(Row.DetectTime);
    e.EndText = TextID(Row.EndTime);
    e.DropCount = Row.DropCount;
    e.PktPerSec = Row.PktPerSec;
    e.PortNo = Row.PortNo;
    AddEntry(e);
}

// Builds the printable row on request: kNoText means that the text was never stored and has to be
// made from the number.
TDetailRow TDetailRows::Row(std::uint32_t Index) const {
    const TEntry& e = At(Index);
    TDetailRow r;
    r.DeviceName = Text(e.Name);
    r.SigName = Text(e.Sig);
    r.DetectTime = e.DetectText == kNoText ? MdsText::Time(e.Keys.SvTime) : Text(e.DetectText);
    r.EndTime = e.EndText == kNoText ? MdsText::Time(e.EndTime) : Text(e.EndText);
    r.Protocol = Text(e.Protocol);
    r.SrcAddr = Text(e.Src);
    r.SrcPort = e.SrcPort == kNoText ? MdsText::Port(e.SPort) : Text(e.SrcPort);
    r.DestIP = Text(e.Dest);
    r.DropCount = e.DropCount;
    r.PktPerSec = e.PktPerSec;
    r.PortNo = e.PortNo;
    r.DPort = HostPort(e.Keys.DPort);
    r.Phy = Text(e.Phy);
    return r;
}

// Adds the table's rows after those already held. Rows read before an error stay in the list
// although the result is false.
bool TDetailRows::Load(QSqlDatabase Memory, const QString& Table, const TPhyText& PhyText, QString* Error) {
    QSqlQuery q(Memory);
    q.setForwardOnly(true);
    // Stored order: rows of one value keep it in every list.
    // The Phy cell needs the row's ssid, which only the console's table holds.
    const QString ssid = PhyText ? QStringLiteral(", ssid") : QString();
    if (!q.exec(QStringLiteral("SELECT DeviceName, Sig_Name, DetectTime, EndTime, Protocol, SrcAddr, SrcPort, "
                               "DestIP, DropCount, PktPerSec, PortNo, dPort, sIP, dIP, Device_ID, Sig_code, SvTime, "
                               "Duration%1 FROM %2 ORDER BY rowid")
                    .arg(ssid, Table))) {
        if (Error != nullptr) {
            *Error = QStringLiteral("detections of %1: %2").arg(Table, q.lastError().text());
        }
        return false;
    }
    using K = TDetectionKeys;
    // The bit of each column's NULL, in the order of the query (0: not kept).
    static constexpr std::uint16_t nullBits[] = {K::NullName,
                                                 K::NullSig,
                                                 0,
                                                 0,
                                                 K::NullProtocol,
                                                 K::NullSrc,
                                                 K::NullSrcPort,
                                                 K::NullDest,
                                                 K::NullDropCount,
                                                 K::NullPktPerSec,
                                                 0,
                                                 K::NullDPort,
                                                 K::NullSIP,
                                                 K::NullDIP,
                                                 K::NullDeviceID,
                                                 K::NullSigCode,
                                                 K::NullSvTime,
                                                 K::NullDuration};
    while (q.next()) {
        TDetailRow r;
        K k;
        for (int c = 0; c < static_cast<int>(std::size(nullBits)); ++c) {
            // The numbers below read a NULL as 0, so this bit is what tells it from a real 0.
            if (nullBits[c] != 0 && q.isNull(c)) {
                k.Nulls = static_cast<std::uint16_t>(k.Nulls | nullBits[c]);
            }
        }
        r.DeviceName = q.value(0).toString();
        r.SigName = q.value(1).toString();
        r.DetectTime = q.value(2).toString();
        r.EndTime = q.value(3).toString();
        r.Protocol = q.value(4).toString();
        r.SrcAddr = q.value(5).toString();
        r.SrcPort = q.value(6).toString();
        r.DestIP = q.value(7).toString();
        r.DropCount = q.value(8).toLongLong();
        r.PktPerSec = q.value(9).toLongLong();
        r.PortNo = q.value(10).toInt();
        k.DPort = q.value(11).toLongLong();
        r.DPort = HostPort(k.DPort);
        k.SIP = q.value(12).toLongLong();
        k.DIP = q.value(13).toLongLong();
        k.DeviceID = q.value(14).toLongLong();
        k.SigCode = q.value(15).toLongLong();
        k.SvTime = q.value(16).toLongLong();
        k.Duration = q.value(17).toLongLong();
        if (PhyText) {
            r.Phy = PhyText(k.DeviceID, r.PortNo, q.value(18).toString());
        }
        AddRead(r, k);
    }
    // next() also ends the loop on an error, so only this check tells a broken read from the end
    // of the table.
    if (q.lastError().isValid()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("detections of %1: %2").arg(Table, q.lastError().text());
        }
        return false;
    }
    return true;
}

TDetailRows::TTextID TDetailRows::OrderText(int Kind, const TEntry& Entry) const {
    switch (Kind) {
    case KindDevice:
        // A row without a name sorts by its empty name, not by the "Deleted Device" it shows.
        return Entry.Keys.NoName ? FEmptyText : Entry.Name;
    case KindSignature:
        return Entry.Sig;
    case KindSource:
        return Entry.Src;
    default:
        return Entry.Dest;
    }
}

// Sorts the distinct texts once and gives each its place, so that Order can compare numbers for
// the rows. With "Flood" and "Scan" in use, Flood's ID gets 0 and Scan's gets 1; IDs not used in
// this column keep 0 and are never looked up.
std::vector<std::uint32_t> TDetailRows::TextRanks(int Kind) const {
    std::vector<char> used(FText.size(), 0);
    for (std::uint32_t i = 0; i < FSize; ++i) {
        used[OrderText(Kind, At(i))] = 1;
    }
    std::vector<TTextID> ids;
    for (TTextID id = 0; id < used.size(); ++id) {
        if (used[id] != 0) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end(), [this](TTextID A, TTextID B) { return CompareCodePoints(Text(A), Text(B)) < 0; });
    std::vector<std::uint32_t> ranks(FText.size(), 0);
    std::uint32_t rank = 0;
    for (std::size_t n = 0; n < ids.size(); ++n) {
        // Only the null and the empty text can compare equal under two IDs; they share a rank so
        // that their rows keep stored order among each other.
        if (n > 0 && CompareCodePoints(Text(ids[n - 1]), Text(ids[n])) != 0) {
            ++rank;
        }
        ranks[ids[n]] = rank;
    }
    return ranks;
}

// Returns the row indices in the order of one list. The reference holds until the next added row,
// which drops the kept order.
const std::vector<std::uint32_t>& TDetailRows::Order(int Kind) {
    using K = TDetectionKeys;
    auto& order = FOrders[static_cast<std::size_t>(Kind)];
    if (order) {
        return *order;
    }
    order.emplace();
    order->reserve(Count(Kind));
    if (Kind == KindDestPort) {
        // NULL first, then by the stored value; rows of one value in stored order.
        std::vector<std::tuple<bool, qint64, std::uint32_t>> keyed;
        keyed.reserve(order->capacity());
        for (std::uint32_t i = 0; i < FSize; ++i) {
            const K& k = Keys(i);
            if (k.TcpUdp) {
                // The stored value is compared, not the port shown: port 256 is stored as 1 and
                // comes before port 80, stored as 20480.
                keyed.emplace_back(!k.IsNull(K::NullDPort), k.IsNull(K::NullDPort) ? 0 : k.DPort, i);
            }
        }
        std::sort(keyed.begin(), keyed.end());
        for (const auto& key : keyed) {
            order->push_back(std::get<2>(key));
        }
        return *order;
    }
    // The text lists: NULL first, then the texts' ranks; rows of one text in stored order.
    static constexpr K::TNullBit nullBits[] = {K::NullName, K::NullSig, K::NullSrc, K::NullDest};
    // The four text kinds have to be numbered 0 to 3 in the order of this table.
    const K::TNullBit nullBit = nullBits[Kind];
    const std::vector<std::uint32_t> ranks = TextRanks(Kind);
    std::vector<std::uint64_t> keyed;
    keyed.reserve(FSize);
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const TEntry& e = At(i);
        // The rank goes up by 1 to leave 0 for NULL. With the row index in the low half, a raised
        // rank of 2 in row 7 becomes 0x200000007, and a plain sort keeps equal texts in stored
        // order.
        const std::uint64_t rank = e.Keys.IsNull(nullBit) ? 0 : std::uint64_t{ranks[OrderText(Kind, e)]} + 1;
        keyed.push_back((rank << 32) | i);
    }
    std::sort(keyed.begin(), keyed.end());
    for (const std::uint64_t key : keyed) {
        order->push_back(static_cast<std::uint32_t>(key));
    }
    return *order;
}

std::size_t TDetailRows::Count(int Kind) const {
    if (Kind != KindDestPort) {
        return FSize;
    }
    // Order skips the same rows, so both give one length.
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        n += Keys(i).TcpUdp ? 1 : 0;
    }
    return n;
}

// Addresses and ports come as the stored number, not as the text shown, and NULL as a null text.
// Devices go by their shown name, so the nameless ones share one key.
QString TDetailRows::Key(std::uint32_t Index, int Kind) const {
    using K = TDetectionKeys;
    const K& k = Keys(Index);
    auto number = [&k](K::TNullBit Bit, qint64 Value) { return k.IsNull(Bit) ? QString() : QString::number(Value); };
    switch (Kind) {
    case KindDevice:
        return Text(At(Index).Name);
    case KindSignature:
        return Text(At(Index).Sig);
    case KindSource:
        return number(K::NullSIP, k.SIP);
    case KindDestination:
        return number(K::NullDIP, k.DIP);
    default:
        return number(K::NullDPort, k.DPort);
    }
}

// Returns an offset and a length instead of a pointer, because FCsvFields moves its bytes as it
// grows.
TDetailRows::TCsvField TDetailRows::KeepCsvField(const QString& Text) {
    const QByteArray field = CsvField(Text);
    const TCsvField kept{static_cast<std::uint32_t>(FCsvFields.size()), static_cast<std::uint32_t>(field.size())};
    FCsvFields.append(field.constData(), static_cast<std::size_t>(field.size()));
    return kept;
}

void TDetailRows::AppendCsvText(std::string& Lines, TTextID ID) {
    // Texts may have been added since the last line; growing keeps the fields already made.
    if (FCsvTexts.size() < FText.size()) {
        FCsvTexts.resize(FText.size());
    }
    std::optional<TCsvField>& field = FCsvTexts[ID];
    if (!field) {
        field = KeepCsvField(Text(ID));
    }
    AppendCsvField(Lines, *field);
}

void TDetailRows::AppendCsvTime(std::string& Lines, TTextID Text, qint64 Packed) {
    if (Text != kNoText) {
        AppendCsvText(Lines, Text);
        return;
    }
    // A time's text is digits, "/", ":" and spaces: a field as it stands.
    char text[MdsText::kTimeChars];
    Lines.append(text, static_cast<std::size_t>(MdsText::TimeChars(Packed, text)));
}

void TDetailRows::AppendCsvCount(std::string& Lines, qint64 Count) {
    // Drop counts and packet rates share this cache. Their text goes through the CSV quoting,
    // unlike the bare digits of AppendNumber.
    auto it = FCsvCounts.find(Count);
    if (it == FCsvCounts.end()) {
        it = FCsvCounts.emplace(Count, KeepCsvField(BytesToStrDecimal(Count))).first;
    }
    AppendCsvField(Lines, it->second);
}

// Makes the fields that follow the first four and are the same in either list, each tail beginning
// with its comma. FCsvTailAt has one offset more than there are rows: tails of 90 and 80 bytes
// give 0, 90 and 170, and tail i ends where i + 1 begins.
void TDetailRows::MakeCsvTails() {
    FCsvTails.clear();
    FCsvTailAt.clear();
    FCsvTailAt.reserve(FSize + 1);
    FCsvTails.reserve(FSize * 96); // room for the usual fields of every row: seldom grown
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const TEntry& e = At(i);
        FCsvTailAt.push_back(FCsvTails.size());
        FCsvTails.push_back(',');
        AppendCsvTime(FCsvTails, e.DetectText, e.Keys.SvTime);
        FCsvTails.push_back(',');
        AppendCsvTime(FCsvTails, e.EndText, e.EndTime);
        FCsvTails.push_back(',');
        AppendCsvText(FCsvTails, e.Protocol);
        FCsvTails.push_back(',');
        AppendCsvText(FCsvTails, e.Src);
        FCsvTails.push_back(',');
        if (e.SrcPort != kNoText) {
            AppendCsvText(FCsvTails, e.SrcPort);
        } else if (e.SPort == 0) {
            FCsvTails.append("Any");
        } else {
            AppendNumber(FCsvTails, HostPort(e.SPort)); // digits: a field as it stands
        }
        FCsvTails.push_back(',');
        AppendCsvText(FCsvTails, e.Dest);
        FCsvTails.push_back(',');
        AppendNumber(FCsvTails, HostPort(e.Keys.DPort));
        FCsvTails.push_back(',');
        AppendCsvCount(FCsvTails, e.DropCount);
        FCsvTails.push_back(',');
        AppendCsvCount(FCsvTails, e.PktPerSec);
    }
    FCsvTailAt.push_back(FCsvTails.size());
}

void TDetailRows::AppendCsvLine(std::string& Lines, std::uint32_t Index, qint64 No, bool ByDevice) {
    // The tails are out of date when the row count has changed, and not made at all before the
    // first line.
    if (FCsvTailAt.size() != FSize + 1) {
        MakeCsvTails();
    }
    const TEntry& e = At(Index);
    AppendNumber(Lines, No);
    Lines.push_back(',');
    // The lists differ just in their leading fields: device, port, signature or signature, device,
    // port.
    if (ByDevice) {
        AppendCsvText(Lines, e.Name);
        Lines.push_back(',');
        AppendNumber(Lines, e.PortNo);
        Lines.push_back(',');
        AppendCsvText(Lines, e.Sig);
    } else {
        AppendCsvText(Lines, e.Sig);
        Lines.push_back(',');
        AppendCsvText(Lines, e.Name);
        Lines.push_back(',');
        AppendNumber(Lines, e.PortNo);
    }
    Lines.append(FCsvTails, FCsvTailAt[Index], FCsvTailAt[Index + 1] - FCsvTailAt[Index]);
    Lines.append("\r\n", 2);
}

// Counts the rows of each pair of signature code and name in two steps: first by ID, which is
// cheap for many rows, then through a map that puts the few groups in order of code and then name,
// NULL first.
std::vector<TSignatureCount> TDetailRows::SignatureCounts() const {
    using K = TDetectionKeys;
    struct TSigKey {
        bool CodeNull;
        qint64 Code;
        bool NameNull;
        QString Name;
    };
    const auto less = [](const TSigKey& A, const TSigKey& B) {
        if (const int c = CompareNullable(A.CodeNull, A.Code, B.CodeNull, B.Code, CompareNumbers); c != 0) {
            return c < 0;
        }
        return CompareNullable(A.NameNull, A.Name, B.NameNull, B.Name, CompareCodePoints) < 0;
    };
    // Counted by the name's text first (few signatures, many rows), then ordered.
    struct TSigCount {
        TTextID Name = kNullText; // of the first row
        qint64 Count = 0;
    };
    std::map<std::tuple<bool, qint64, bool, TTextID>, TSigCount> byID;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const TEntry& e = At(i);
        const K& k = e.Keys;
        const bool codeNull = k.IsNull(K::NullSigCode);
        const bool nameNull = k.IsNull(K::NullSig);
        TSigCount& c = byID[{codeNull, codeNull ? 0 : k.SigCode, nameNull, nameNull ? kNullText : GroupText(e.Sig)}];
        if (c.Count++ == 0) {
            c.Name = nameNull ? kNullText : e.Sig;
        }
    }
    std::map<TSigKey, qint64, decltype(less)> groups(less);
    for (const auto& [key, count] : byID) {
        // Adding merges groups whose IDs differ but whose texts compare equal.
        groups[{std::get<0>(key), std::get<1>(key), std::get<2>(key), Text(count.Name)}] += count.Count;
    }
    std::vector<TSignatureCount> counts;
    counts.reserve(groups.size());
    for (const auto& [key, count] : groups) {
        counts.push_back({key.CodeNull ? 0 : key.Code, key.Name, count});
    }
    return counts;
}

namespace {

// The value of Column in a row; a text column's value is its text's ID.
TValue ValueOf(TDetailRows::TColumn Column, const TDetectionKeys& K, qint64 SrcPort) {
    using C = TDetailRows::TColumn;
    // Load stores 0 for a NULL number, so the NULLs of a column are one and the same value.
    switch (Column) {
    case C::DeviceID:
        return {K.IsNull(TDetectionKeys::NullDeviceID), K.DeviceID};
    case C::SIP:
        return {K.IsNull(TDetectionKeys::NullSIP), K.SIP};
    case C::DIP:
        return {K.IsNull(TDetectionKeys::NullDIP), K.DIP};
    case C::DPort:
        return {K.IsNull(TDetectionKeys::NullDPort), K.DPort};
    case C::SrcPort:
        if (K.IsNull(TDetectionKeys::NullSrcPort)) {
            return {true, 0};
        }
        return {false, SrcPort};
    }
    return {};
}

} // namespace

qint64 TDetailRows::SrcPortValue(const TEntry& Entry) const {
    // Ports kept as numbers are moved up by 2^32 to stay clear of text IDs, which count from 0:
    // the stored port 20480 becomes 4294987776.
    return Entry.SrcPort == kNoText ? (qint64{1} << 32) + Entry.SPort : qint64{GroupText(Entry.SrcPort)};
}

// NULL counts as a value of its own, unlike in COUNT(DISTINCT): 5, 5, NULL and 0 give 3.
qint64 TDetailRows::CountValues(TColumn Column) const {
    std::unordered_set<TValue, TValueHash> values;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const TEntry& e = At(i);
        values.insert(ValueOf(Column, e.Keys, SrcPortValue(e)));
    }
    return static_cast<qint64>(values.size());
}

// Rows whose signature name is NULL are left out. The result comes in hash order, so a caller that
// needs a fixed order has to sort it.
std::vector<std::pair<QString, qint64>> TDetailRows::CountValuesPerSignature(TColumn Column) const {
    struct TSigValues {
        TTextID Name = kNullText; // of the first row
        std::unordered_set<TValue, TValueHash> Values;
    };
    std::unordered_map<TTextID, TSigValues> bySignature;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const TEntry& e = At(i);
        if (e.Keys.IsNull(TDetectionKeys::NullSig)) {
            continue;
        }
        const auto [it, added] = bySignature.try_emplace(GroupText(e.Sig));
        if (added) {
            it->second.Name = e.Sig;
        }
        it->second.Values.insert(ValueOf(Column, e.Keys, SrcPortValue(e)));
    }
    std::vector<std::pair<QString, qint64>> counts;
    counts.reserve(bySignature.size());
    for (const auto& [id, sig] : bySignature) {
        counts.emplace_back(Text(sig.Name), static_cast<qint64>(sig.Values.size()));
    }
    return counts;
}

// Sums the rows per group and returns up to ten groups, largest first. Order chooses the sum: 0
// drop count, 1 average packet rate, 2 duration, 3 number of detections; another number leaves the
// groups in the order of their value.
std::vector<TTopTenGroup> TDetailRows::TopTen(int Kind, int Order) const {
    using K = TDetectionKeys;
    // Summed by the group's text ID and number first, then ordered by the group's value.
    struct TIDGroup {
        TTextID FirstText = kNullText;
        TGroupSums Sums;
    };
    std::map<std::tuple<bool, TTextID, bool, qint64>, TIDGroup> byID;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const TEntry& e = At(i);
        const K& k = e.Keys;
        bool textNull = true;
        TTextID text = kNullText;
        bool numberNull = true;
        qint64 number = 0;
        switch (Kind) {
        case KindDevice:
            numberNull = k.IsNull(K::NullDeviceID);
            number = k.DeviceID;
            break;
        case KindSignature:
            textNull = k.IsNull(K::NullSig);
            text = e.Sig;
            break;
        case KindSource:
            numberNull = k.IsNull(K::NullSIP);
            number = k.SIP;
            break;
        case KindDestination:
            numberNull = k.IsNull(K::NullDIP);
            number = k.DIP;
            break;
        default:
            // Rows of other protocols do not count here. Protocol and port together form the
            // group, so TCP 53 and UDP 53 are ranked apart.
            if (!k.TcpUdp) {
                continue;
            }
            textNull = false;
            text = e.Protocol;
            numberNull = k.IsNull(K::NullDPort);
            number = k.DPort;
            break;
        }
        const auto [it, added] =
            byID.try_emplace({textNull, textNull ? kNullText : GroupText(text), numberNull, numberNull ? 0 : number});
        if (added) {
            it->second.FirstText = textNull ? kNullText : text;
        }
        TGroupSums& s = it->second.Sums;
        ++s.DetCount;
        if (!k.IsNull(K::NullSvTime)) {
            s.StartTime = s.StartTime ? std::min(*s.StartTime, k.SvTime) : k.SvTime;
            if (!k.IsNull(K::NullDuration)) {
                // The group's end is the latest start plus duration, not the EndTime of a row, and
                // needs both values.
                const qint64 end = Add(k.SvTime, k.Duration);
                s.EndTime = s.EndTime ? std::max(*s.EndTime, end) : end;
            }
        }
        // Dur and DropCnt start from NULL and become a number with the first value, so a group of
        // NULLs stays NULL.
        if (!k.IsNull(K::NullDuration)) {
            s.Dur = Add(s.Dur.value_or(0), k.Duration);
        }
        if (!k.IsNull(K::NullDropCount)) {
            s.DropCnt = Add(s.DropCnt.value_or(0), e.DropCount);
        }
        if (!k.IsNull(K::NullPktPerSec)) {
            s.PpsSum = Add(s.PpsSum, e.PktPerSec);
            ++s.PpsCount;
        }
    }
    std::map<TGroupKey, TGroupSums, TGroupKeyLess> groups;
    for (const auto& [key, group] : byID) {
        groups.emplace(TGroupKey{std::get<0>(key), Text(group.FirstText), std::get<2>(key), std::get<3>(key)},
                       group.Sums);
    }
    std::vector<std::pair<const TGroupKey*, const TGroupSums*>> ranked;
    ranked.reserve(groups.size());
    for (const auto& [key, sums] : groups) {
        ranked.emplace_back(&key, &sums);
    }
    // Groups of one sum stay in the order of their value.
    const auto by = [Order](const TGroupSums& A, const TGroupSums& B) {
        switch (Order) {
        case 0:
            return CompareDescending(A.DropCnt, B.DropCnt);
        case 1:
            return CompareDescending(A.PPS(), B.PPS());
        case 2:
            return CompareDescending(A.Dur, B.Dur);
        case 3:
            return CompareDescending(std::optional<qint64>(A.DetCount), std::optional<qint64>(B.DetCount));
        default:
            return 0;
        }
    };
    // Stability carries the map's order through ties: of two sources with 7 detections each, the
    // lower stored number stays first.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&by](const auto& A, const auto& B) { return by(*A.second, *B.second) < 0; });
    std::vector<TTopTenGroup> top;
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) {
        const TGroupKey& key = *ranked[i].first;
        const TGroupSums& s = *ranked[i].second;
        // NULL sums turn into 0 only here, after the ranking, where they stood below a real 0.
        top.push_back({key.NumberNull ? 0 : key.Number, key.TextNull ? QString() : key.Text, s.StartTime.value_or(0),
                       s.EndTime.value_or(0), s.Dur.value_or(0), s.DropCnt.value_or(0), s.PPS().value_or(0),
                       s.DetCount});
    }
    return top;
}

} // namespace kro::reporter
