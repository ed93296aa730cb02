#include "reporter/U_DetailRows.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_Net.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace kro::reporter {

namespace {

const QString kDeletedDevice = QStringLiteral("Deleted Device");

// A UTF-16 unit ranked so that texts compare in code point order, as the database compares its UTF-8 texts:
// the surrogates of the characters past U+FFFF come after U+E000 to U+FFFF.
char16_t CodePointRank(char16_t Unit) {
    if (Unit >= 0xE000) {
        return static_cast<char16_t>(Unit - 0x800);
    }
    if (Unit >= 0xD800) {
        return static_cast<char16_t>(Unit + 0x2000);
    }
    return Unit;
}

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

int HostPort(qint64 Stored) {
    const auto v = static_cast<quint32>(Stored);
    return static_cast<int>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

QString TDetailRows::Shared(const QString& Text) {
    // A null text is kept as it is and never shared: an empty one found later must stay empty, not null.
    if (Text.isNull()) {
        return Text;
    }
    const auto it = FTexts.constFind(Text);
    if (it != FTexts.constEnd()) {
        return *it;
    }
    FTexts.insert(Text, Text);
    return Text;
}

void TDetailRows::Append(TDetailRow Row, const TDetectionKeys& Keys) {
    TDetectionKeys keys = Keys;
    keys.NoName = Row.DeviceName.isEmpty();
    Row.DeviceName = keys.NoName ? kDeletedDevice : Shared(Row.DeviceName);
    Row.SigName = Shared(Row.SigName);
    Row.Protocol = Shared(Row.Protocol);
    Row.SrcPort = Shared(Row.SrcPort);
    if (!Row.Phy.isEmpty()) {
        Row.Phy = Shared(Row.Phy);
    }
    keys.TcpUdp = Row.Protocol == QLatin1String("TCP") || Row.Protocol == QLatin1String("UDP");
    if (FChunks.empty() || FChunks.back().size() == kChunkRows) {
        FChunks.emplace_back().reserve(kChunkRows);
    }
    FChunks.back().push_back({std::move(Row), keys});
    ++FSize;
    for (auto& order : FOrders) {
        order.reset();
    }
}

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
        Append(std::move(r), k);
    }
    if (q.lastError().isValid()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("detections of %1: %2").arg(Table, q.lastError().text());
        }
        return false;
    }
    return true;
}

bool TDetailRows::Less(int Kind, std::uint32_t A, std::uint32_t B) const {
    using K = TDetectionKeys;
    const K& ka = Keys(A);
    const K& kb = Keys(B);
    const TDetailRow& ra = Row(A);
    const TDetailRow& rb = Row(B);
    auto text = [&](K::TNullBit Bit, const QString& TextA, const QString& TextB) {
        return CompareNullable(ka.IsNull(Bit), TextA, kb.IsNull(Bit), TextB, CompareCodePoints) < 0;
    };
    switch (Kind) {
    case KindDevice: {
        // A row without a name sorts by its empty name, not by the "Deleted Device" it shows.
        static const QString noName;
        return text(K::NullName, ka.NoName ? noName : ra.DeviceName, kb.NoName ? noName : rb.DeviceName);
    }
    case KindSignature:
        return text(K::NullSig, ra.SigName, rb.SigName);
    case KindSource:
        return text(K::NullSrc, ra.SrcAddr, rb.SrcAddr);
    case KindDestination:
        return text(K::NullDest, ra.DestIP, rb.DestIP);
    default:
        return CompareNullable(ka.IsNull(K::NullDPort), ka.DPort, kb.IsNull(K::NullDPort), kb.DPort, CompareNumbers) <
               0;
    }
}

const std::vector<std::uint32_t>& TDetailRows::Order(int Kind) {
    auto& order = FOrders[static_cast<std::size_t>(Kind)];
    if (!order) {
        order.emplace();
        order->reserve(Count(Kind));
        for (std::uint32_t i = 0; i < FSize; ++i) {
            if (Kind != KindDestPort || Keys(i).TcpUdp) {
                order->push_back(i);
            }
        }
        std::stable_sort(order->begin(), order->end(),
                         [this, Kind](std::uint32_t A, std::uint32_t B) { return Less(Kind, A, B); });
    }
    return *order;
}

std::size_t TDetailRows::Count(int Kind) const {
    if (Kind != KindDestPort) {
        return FSize;
    }
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        n += Keys(i).TcpUdp ? 1 : 0;
    }
    return n;
}

QString TDetailRows::Key(std::uint32_t Index, int Kind) const {
    using K = TDetectionKeys;
    const K& k = Keys(Index);
    auto number = [&k](K::TNullBit Bit, qint64 Value) { return k.IsNull(Bit) ? QString() : QString::number(Value); };
    switch (Kind) {
    case KindDevice:
        return Row(Index).DeviceName;
    case KindSignature:
        return Row(Index).SigName;
    case KindSource:
        return number(K::NullSIP, k.SIP);
    case KindDestination:
        return number(K::NullDIP, k.DIP);
    default:
        return number(K::NullDPort, k.DPort);
    }
}

void TDetailRows::FormatCsv() {
    if (FCsv.size() == FSize) {
        return;
    }
    FCsv.reserve(FSize);
    QHash<QString, QByteArray> names;
    auto name = [&names](const QString& Name) {
        auto it = names.constFind(Name);
        if (it == names.constEnd()) {
            it = names.insert(Name, CsvField(Name));
        }
        return *it;
    };
    for (auto i = static_cast<std::uint32_t>(FCsv.size()); i < FSize; ++i) {
        const TDetailRow& r = Row(i);
        TCsvData c;
        c.Name = name(r.DeviceName);
        c.Sig = name(r.SigName);
        for (const QString& field :
             {r.DetectTime, r.EndTime, r.Protocol, r.SrcAddr, r.SrcPort, r.DestIP, QString::number(r.DPort),
              BytesToStrDecimal(r.DropCount), BytesToStrDecimal(r.PktPerSec)}) {
            c.Tail.append(',');
            c.Tail.append(CsvField(field));
        }
        c.Tail.squeeze();
        FCsv.push_back(std::move(c));
    }
}

void TDetailRows::AppendCsvLine(QByteArray& Line, std::uint32_t Index, qint64 No, bool ByDevice) const {
    const TCsvData& c = FCsv[Index];
    const QByteArray phy = QByteArray::number(Row(Index).PortNo);
    Line.append(QByteArray::number(No));
    Line.append(',');
    if (ByDevice) {
        Line.append(c.Name).append(',').append(phy).append(',').append(c.Sig);
    } else {
        Line.append(c.Sig).append(',').append(c.Name).append(',').append(phy);
    }
    Line.append(c.Tail);
}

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
    std::map<TSigKey, qint64, decltype(less)> groups(less);
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const K& k = Keys(i);
        const bool nameNull = k.IsNull(K::NullSig);
        ++groups[{k.IsNull(K::NullSigCode), k.SigCode, nameNull, nameNull ? QString() : Row(i).SigName}];
    }
    std::vector<TSignatureCount> counts;
    counts.reserve(groups.size());
    for (const auto& [key, count] : groups) {
        counts.push_back({key.CodeNull ? 0 : key.Code, key.Name, count});
    }
    return counts;
}

namespace {

// The value of Column in a row; a text column's value is the number of its text in Texts.
TValue ValueOf(TDetailRows::TColumn Column, const TDetectionKeys& K, const TDetailRow& R,
               QHash<QString, qint64>& Texts) {
    using C = TDetailRows::TColumn;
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
        return {false, *Texts.insert(R.SrcPort, Texts.value(R.SrcPort, Texts.size()))};
    }
    return {};
}

} // namespace

qint64 TDetailRows::CountValues(TColumn Column) const {
    QHash<QString, qint64> texts;
    std::unordered_set<TValue, TValueHash> values;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        values.insert(ValueOf(Column, Keys(i), Row(i), texts));
    }
    return static_cast<qint64>(values.size());
}

std::vector<std::pair<QString, qint64>> TDetailRows::CountValuesPerSignature(TColumn Column) const {
    QHash<QString, qint64> texts;
    QHash<QString, std::unordered_set<TValue, TValueHash>> bySignature;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        if (!Keys(i).IsNull(TDetectionKeys::NullSig)) {
            bySignature[Row(i).SigName].insert(ValueOf(Column, Keys(i), Row(i), texts));
        }
    }
    std::vector<std::pair<QString, qint64>> counts;
    counts.reserve(static_cast<std::size_t>(bySignature.size()));
    for (auto it = bySignature.cbegin(); it != bySignature.cend(); ++it) {
        counts.emplace_back(it.key(), static_cast<qint64>(it->size()));
    }
    return counts;
}

std::vector<TTopTenGroup> TDetailRows::TopTen(int Kind, int Order) const {
    using K = TDetectionKeys;
    std::map<TGroupKey, TGroupSums, TGroupKeyLess> groups;
    for (std::uint32_t i = 0; i < FSize; ++i) {
        const K& k = Keys(i);
        const TDetailRow& r = Row(i);
        TGroupKey key{true, QString(), true, 0};
        switch (Kind) {
        case KindDevice:
            key = {true, QString(), k.IsNull(K::NullDeviceID), k.DeviceID};
            break;
        case KindSignature:
            key = {k.IsNull(K::NullSig), k.IsNull(K::NullSig) ? QString() : r.SigName, true, 0};
            break;
        case KindSource:
            key = {true, QString(), k.IsNull(K::NullSIP), k.SIP};
            break;
        case KindDestination:
            key = {true, QString(), k.IsNull(K::NullDIP), k.DIP};
            break;
        default:
            if (!k.TcpUdp) {
                continue;
            }
            key = {false, r.Protocol, k.IsNull(K::NullDPort), k.DPort};
            break;
        }
        TGroupSums& s = groups[key];
        ++s.DetCount;
        if (!k.IsNull(K::NullSvTime)) {
            s.StartTime = s.StartTime ? std::min(*s.StartTime, k.SvTime) : k.SvTime;
            if (!k.IsNull(K::NullDuration)) {
                const qint64 end = Add(k.SvTime, k.Duration);
                s.EndTime = s.EndTime ? std::max(*s.EndTime, end) : end;
            }
        }
        if (!k.IsNull(K::NullDuration)) {
            s.Dur = Add(s.Dur.value_or(0), k.Duration);
        }
        if (!k.IsNull(K::NullDropCount)) {
            s.DropCnt = Add(s.DropCnt.value_or(0), r.DropCount);
        }
        if (!k.IsNull(K::NullPktPerSec)) {
            s.PpsSum = Add(s.PpsSum, r.PktPerSec);
            ++s.PpsCount;
        }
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
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&by](const auto& A, const auto& B) { return by(*A.second, *B.second) < 0; });
    std::vector<TTopTenGroup> top;
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) {
        const TGroupKey& key = *ranked[i].first;
        const TGroupSums& s = *ranked[i].second;
        top.push_back({key.NumberNull ? 0 : key.Number, key.TextNull ? QString() : key.Text, s.StartTime.value_or(0),
                       s.EndTime.value_or(0), s.Dur.value_or(0), s.DropCnt.value_or(0), s.PPS().value_or(0),
                       s.DetCount});
    }
    return top;
}

} // namespace kro::reporter
