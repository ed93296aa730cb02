/*
 * Turns the stored numbers of one detection into its printed texts: addresses, port, protocol,
 * time and action. The functions take values and return a text, and the only state kept between
 * calls is a per-thread cache of day numbers in TimeChars. Source goes in two steps, SourceKey
 * choosing the kind of text and packing it with the address, and SourceText writing it out, so a
 * caller can compare keys without building strings.
 */
#include "reporter/U_MdsText.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace kro::reporter::MdsText {

QString Dotted(std::int64_t Address) {
    const auto v = static_cast<std::uint32_t>(Address);
    // Fifteen characters are the most that four bytes and three dots can take, and no terminator
    // is written because the length goes to fromLatin1. For example 0x0100A8C0 gives C0, A8, 00,
    // 01 and so 192.168.0.1.
    char text[16];
    char* p = text;
    for (int i = 0; i < 4; ++i) {
        const unsigned b = (v >> (8 * i)) & 0xFF;
        if (b >= 100) {
            *p++ = static_cast<char>('0' + b / 100);
        }
        if (b >= 10) {
            *p++ = static_cast<char>('0' + b / 10 % 10);
        }
        *p++ = static_cast<char>('0' + b % 10);
        if (i < 3) {
            *p++ = '.';
        }
    }
    return QString::fromLatin1(text, p - text);
}

QString Mac(std::int64_t Value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto v = static_cast<std::uint64_t>(Value);
    char text[17];
    char* p = text;
    for (int shift = 40; shift >= 0; shift -= 8) {
        const unsigned b = (v >> shift) & 0xFF;
        *p++ = hex[b >> 4];
        *p++ = hex[b & 0xF];
        if (shift > 0) {
            *p++ = '-';
        }
    }
    return QString::fromLatin1(text, p - text);
}

QString Port(std::int64_t Stored) {
    const auto v = static_cast<std::uint16_t>(Stored);
    if (v == 0) {
        return QStringLiteral("Any");
    }
    // The left shift runs in int, so the cast to 16 bits drops what moved above them: 0x5000 gives
    // 0x50 | 0x500000, which is cut to 0x0050, port 80.
    return QString::number(static_cast<std::uint16_t>((v >> 8) | (v << 8)));
}

namespace {

// What SourceKey packs above the address: which text the source takes.
enum TSourceKind : std::uint64_t { SourceAnyUpper = 0, SourceAnyLower = 1, SourceDotted = 2, SourceMac = 3 };
constexpr int kSourceKindShift = 48;
constexpr std::uint64_t kLow48 = 0xFFFFFFFFFFFFull;

} // namespace

std::uint64_t SourceKey(int SigCode, int Spoofing, std::int64_t Sip, std::int64_t Smac) {
    static constexpr int macAttacks[] = {4, 5, 7, 8, 9, 13, 23};
    // Both addresses fit below bit 48, so the kind cannot mix with the value; this is why the MAC
    // is masked first.
    const auto key = [](TSourceKind Kind, std::uint64_t Value) { return (Kind << kSourceKindShift) | Value; };
    const auto sip = static_cast<std::uint32_t>(Sip);
    const auto mac = static_cast<std::uint64_t>(Smac) & kLow48;
    const bool macKind =
        Spoofing == 1 || std::find(std::begin(macAttacks), std::end(macAttacks), SigCode) != std::end(macAttacks);
    if (macKind) {
        // Code 5 takes the MAC even when it is zero; the other cases of this group prefer the IP
        // address, then the MAC, then the lower-case "any".
        if (SigCode == 5) {
            return key(SourceMac, mac);
        }
        if (sip != 0) {
            return key(SourceDotted, sip);
        }
        return mac != 0 ? key(SourceMac, mac) : key(SourceAnyLower, 0);
    }
    return sip != 0 ? key(SourceDotted, sip) : key(SourceAnyUpper, 0);
}

QString SourceText(std::uint64_t Key) {
    const auto value = static_cast<std::int64_t>(Key & kLow48);
    switch (Key >> kSourceKindShift) {
    case SourceMac:
        return Mac(value);
    case SourceDotted:
        return Dotted(value);
    case SourceAnyLower:
        return QStringLiteral("any");
    default:
        return QStringLiteral("Any");
    }
}

QString Source(int SigCode, int Spoofing, std::int64_t Sip, std::int64_t Smac) {
    return SourceText(SourceKey(SigCode, Spoofing, Sip, Smac));
}

QString Destination(int SigCode, std::int64_t Dip) {
    if (static_cast<std::uint32_t>(Dip) == 0) {
        return QStringLiteral("Any");
    }
    return (SigCode == 5 ? QStringLiteral("=") : QString()) + Dotted(Dip);
}

QString Protocol(int SigCode, int Protocol) {
    if (SigCode < 100 && Protocol == 0) {
        return QStringLiteral("None");
    }
    // A negative number would turn into a huge unsigned one, so it skips the lookup and ends as
    // "None", like an empty name.
    const QString name = Protocol < 0 ? QString() : ProtocolNumberToName(static_cast<quint32>(Protocol));
    return name.isEmpty() ? QStringLiteral("None") : name;
}

int TimeChars(std::int64_t Packed, char* Out) {
    // Compared before adding, because signed overflow is undefined.
    if (Packed > std::numeric_limits<std::int64_t>::max() - PackedTimeOffset) {
        return 0;
    }
    const std::int64_t seconds = Packed + PackedTimeOffset;
    const std::int64_t day = SecondsToDayNumber(seconds);
    const auto ofDay = static_cast<int>(seconds - day * SecsPerDay);
    // Detections of a report fall on few days: the dates of the days met last are kept.
    struct TDayParts {
        std::int64_t Day = std::numeric_limits<std::int64_t>::min();
        bool Valid = false;
        int Month = 0;
        int DayOfMonth = 0;
    };
    thread_local std::array<TDayParts, 64> days;
    // Any 64 consecutive days take different slots; days 64 apart share one and replace each
    // other, which the Day test below notices. Invalid days are kept too, with Valid false.
    TDayParts& kept = days[static_cast<std::size_t>(day) % days.size()];
    if (kept.Day != day) {
        const QDate date = DayNumberToDate(day);
        kept = {day, date.isValid(), date.month(), date.day()};
    }
    if (!kept.Valid) {
        return 0;
    }
    // For ofDay 3661 the last three parts are 1, 1 and 1, printed 01:01:01; the whole text is 15
    // characters.
    const int parts[] = {kept.Month, kept.DayOfMonth, ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
    static constexpr const char* separators[] = {"/", "  ", ":", ":", ""};
    char* p = Out;
    for (int i = 0; i < 5; ++i) {
        *p++ = static_cast<char>('0' + parts[i] / 10);
        *p++ = static_cast<char>('0' + parts[i] % 10);
        for (const char* s = separators[i]; *s != '\0'; ++s) {
            *p++ = *s;
        }
    }
    return static_cast<int>(p - Out);
}

QString Time(std::int64_t Packed) {
    char text[kTimeChars];
    const int n = TimeChars(Packed, text);
    return n == 0 ? QString() : QString::fromLatin1(text, n);
}

QString FlowAction(int DataType, int FlowAction, std::int64_t ActionValue) {
    if (DataType != 17 && DataType != 18) {
        return QStringLiteral("Drop");
    }
    const auto value = QString::number(static_cast<std::uint64_t>(ActionValue) & 0x1FFFFF);
    switch (FlowAction) {
    case 1:
        return QStringLiteral("Detect");
    case 2:
        return value + QStringLiteral("k");
    case 3:
        return QStringLiteral("cos = ") + value;
    case 4:
        return value + QStringLiteral(" PPS");
    default:
        return QStringLiteral("Drop");
    }
}

} // namespace kro::reporter::MdsText
