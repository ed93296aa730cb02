#include "reporter/U_DetailRows.h"

#include "common/CU_CsvWriter.h"
#include "common/CU_Net.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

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

// NULL first, then the values: the database's ascending order.
template <typename T, typename F> int CompareNullable(bool NullA, const T& A, bool NullB, const T& B, F Compare) {
    if (NullA || NullB) {
        return NullA == NullB ? 0 : (NullA ? -1 : 1);
    }
    return Compare(A, B);
}

// One text shared by every row that holds it.
class TInterned {
public:
    QString operator()(const QString& Text) {
        const auto it = FTexts.constFind(Text);
        if (it != FTexts.constEnd()) {
            return *it;
        }
        FTexts.insert(Text, Text);
        return Text;
    }

private:
    QHash<QString, QString> FTexts;
};

QByteArray CsvField(const QString& Field) {
    return TCsvWriter::QuoteField(Field).toUtf8();
}

} // namespace

int HostPort(qint64 Stored) {
    const auto v = static_cast<quint32>(Stored);
    return static_cast<int>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

bool TDetailRows::Load(QSqlDatabase Memory, const QString& Table, bool WithCsv, const TPhyText& PhyText,
                       QString* Error) {
    QSqlQuery q(Memory);
    q.setForwardOnly(true);
    // The vectors take the month's rows without moving them as they grow.
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + Table) && q.next()) {
        const auto rows = static_cast<std::size_t>(std::max<qint64>(0, q.value(0).toLongLong()));
        FRows.reserve(rows);
        FSort.reserve(rows);
        if (WithCsv) {
            FCsv.reserve(rows);
        }
    }
    // Stored order: rows of one value keep it in every list.
    // The Phy cell needs the row's device and ssid, which only the console's table holds.
    const QString phyColumns = PhyText ? QStringLiteral(", Device_ID, ssid") : QString();
    if (!q.exec(QStringLiteral("SELECT DeviceName, Sig_Name, DetectTime, EndTime, Protocol, SrcAddr, SrcPort, "
                               "DestIP, DropCount, PktPerSec, PortNo, dPort, sIP, dIP%1 FROM %2 ORDER BY rowid")
                    .arg(phyColumns, Table))) {
        if (Error != nullptr) {
            *Error = QStringLiteral("detail lists: ") + q.lastError().text();
        }
        return false;
    }
    TInterned intern;
    QHash<QString, QByteArray> csvNames;
    auto csvName = [&csvNames](const QString& Name) {
        auto it = csvNames.constFind(Name);
        if (it == csvNames.constEnd()) {
            it = csvNames.insert(Name, CsvField(Name));
        }
        return *it;
    };
    while (q.next()) {
        TDetailRow r;
        TSortData s;
        const QVariant name = q.value(0);
        r.DeviceName = intern(name.toString());
        s.NoName = r.DeviceName.isEmpty();
        if (s.NoName) {
            r.DeviceName = kDeletedDevice;
        }
        const QVariant sig = q.value(1);
        r.SigName = intern(sig.toString());
        r.DetectTime = q.value(2).toString();
        r.EndTime = q.value(3).toString();
        r.Protocol = intern(q.value(4).toString());
        const QVariant src = q.value(5);
        r.SrcAddr = src.toString();
        r.SrcPort = intern(q.value(6).toString());
        const QVariant dest = q.value(7);
        r.DestIP = dest.toString();
        r.DropCount = q.value(8).toLongLong();
        r.PktPerSec = q.value(9).toLongLong();
        r.PortNo = q.value(10).toInt();
        const QVariant dport = q.value(11);
        r.DPort = HostPort(dport.toLongLong());
        const QVariant sip = q.value(12);
        const QVariant dip = q.value(13);
        s.DPort = dport.toLongLong();
        s.SIP = sip.toLongLong();
        s.DIP = dip.toLongLong();
        if (PhyText) {
            r.Phy = intern(PhyText(q.value(14).toLongLong(), r.PortNo, q.value(15).toString()));
        }
        const std::pair<const QVariant*, TNullBit> nulls[] = {{&name, NullName}, {&sig, NullSig},     {&src, NullSrc},
                                                              {&dest, NullDest}, {&dport, NullDPort}, {&sip, NullSIP},
                                                              {&dip, NullDIP}};
        for (const auto& [value, bit] : nulls) {
            if (value->isNull()) {
                s.Nulls |= bit;
            }
        }
        s.TcpUdp = r.Protocol == QLatin1String("TCP") || r.Protocol == QLatin1String("UDP");
        if (WithCsv) {
            TCsvData c;
            c.Name = csvName(r.DeviceName);
            c.Sig = csvName(r.SigName);
            for (const QString& field :
                 {r.DetectTime, r.EndTime, r.Protocol, r.SrcAddr, r.SrcPort, r.DestIP, QString::number(r.DPort),
                  BytesToStrDecimal(r.DropCount), BytesToStrDecimal(r.PktPerSec)}) {
                c.Tail.append(',');
                c.Tail.append(CsvField(field));
            }
            c.Tail.squeeze();
            FCsv.push_back(std::move(c));
        }
        FRows.push_back(std::move(r));
        FSort.push_back(s);
    }
    if (q.lastError().isValid()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("detail lists: ") + q.lastError().text();
        }
        return false;
    }
    return true;
}

bool TDetailRows::Less(int Kind, std::uint32_t A, std::uint32_t B) const {
    const TSortData& sa = FSort[A];
    const TSortData& sb = FSort[B];
    const TDetailRow& ra = FRows[A];
    const TDetailRow& rb = FRows[B];
    auto text = [&](TNullBit Bit, const QString& TextA, const QString& TextB) {
        return CompareNullable((sa.Nulls & Bit) != 0, TextA, (sb.Nulls & Bit) != 0, TextB, CompareCodePoints) < 0;
    };
    switch (Kind) {
    case KindDevice:
        return text(NullName, sa.NoName ? QString() : ra.DeviceName, sb.NoName ? QString() : rb.DeviceName);
    case KindSignature:
        return text(NullSig, ra.SigName, rb.SigName);
    case KindSource:
        return text(NullSrc, ra.SrcAddr, rb.SrcAddr);
    case KindDestination:
        return text(NullDest, ra.DestIP, rb.DestIP);
    default:
        return CompareNullable((sa.Nulls & NullDPort) != 0, sa.DPort, (sb.Nulls & NullDPort) != 0, sb.DPort,
                               [](qint64 X, qint64 Y) { return X < Y ? -1 : (X > Y ? 1 : 0); }) < 0;
    }
}

const std::vector<std::uint32_t>& TDetailRows::Order(int Kind) {
    auto& order = FOrders[static_cast<std::size_t>(Kind)];
    if (!order) {
        order.emplace();
        order->reserve(Count(Kind));
        for (std::uint32_t i = 0; i < FRows.size(); ++i) {
            if (Kind != KindDestPort || FSort[i].TcpUdp) {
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
        return FRows.size();
    }
    return static_cast<std::size_t>(
        std::count_if(FSort.begin(), FSort.end(), [](const TSortData& S) { return S.TcpUdp; }));
}

QString TDetailRows::Key(std::uint32_t Index, int Kind) const {
    const TSortData& s = FSort[Index];
    auto number = [&s](TNullBit Bit, qint64 Value) {
        return (s.Nulls & Bit) != 0 ? QString() : QString::number(Value);
    };
    switch (Kind) {
    case KindDevice:
        return FRows[Index].DeviceName;
    case KindSignature:
        return FRows[Index].SigName;
    case KindSource:
        return number(NullSIP, s.SIP);
    case KindDestination:
        return number(NullDIP, s.DIP);
    default:
        return number(NullDPort, s.DPort);
    }
}

void TDetailRows::AppendCsvLine(QByteArray& Line, std::uint32_t Index, qint64 No, bool ByDevice) const {
    const TCsvData& c = FCsv[Index];
    const QByteArray phy = QByteArray::number(FRows[Index].PortNo);
    Line.append(QByteArray::number(No));
    Line.append(',');
    if (ByDevice) {
        Line.append(c.Name).append(',').append(phy).append(',').append(c.Sig);
    } else {
        Line.append(c.Sig).append(',').append(c.Name).append(',').append(phy);
    }
    Line.append(c.Tail);
}

} // namespace kro::reporter
