/*
 * Converts network values between their numeric, byte and text forms: protocol numbers, byte
 * counts, MAC addresses, and IPv4 and IPv6 addresses. The functions keep no state, and the public
 * ones rest on a few local helpers for digits, dotted text and locale formatting. Byte order is
 * the main thing to watch, because some functions put the first byte highest and others lowest,
 * and a value must be read back in the order it was written. Failed parsing is reported by a
 * special return value such as 0, false or 0xFFFFFFFF, depending on the function.
 */
#include "common/CU_Net.h"

#include "common/CU_Str.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkInterface>
#include <QStringList>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace kro {

namespace {

// Keywords of the IANA protocol-number registry for 0 to 137, as the device tables name them.
const char* const kProtocolNames[] = {
    "HOPOPT",
    "ICMP",
    "IGMP",
    "GGP",
    "IP",
    "ST",
    "TCP",
    "CBT",
    "EGP",
    "IGP",
    "BBN-RCC-MON",
    "NVP-II",
    "PUP",
    "ARGUS",
    "EMCON",
    "XNET",
    "CHAOS",
    "UDP",
    "MUX",
    "DCN-MEAS",
    "HMP",
    "PRM",
    "XNS-IDP",
    "TRUNK-1",
    "TRUNK-2",
    "LEAF-1",
    "LEAF-2",
    "RDP",
    "IRTP",
    "ISO-TP4",
    "NETBLT",
    "MFE-NSP",
    "MERIT-INP",
    "DCCP",
    "3PC",
    "IDPR",
    "XTP",
    "DDP",
    "IDPR-CMTP",
    "TP++",
    "IL",
    "IPv6",
    "SDRP",
    "IPv6-Route",
    "IPv6-Frag",
    "IDRP",
    "RSVP",
    "GRE",
    "DSR",
    "BNA",
    "ESP",
    "AH",
    "I-NLSP",
    "SWIPE",
    "NARP",
    "MOBILE",
    "TLSP",
    "SKIP",
    "IPv6-ICMP",
    "IPv6-NoNxt",
    "IPv6-Opts",
    "Code61",
    "CFTP",
    "Code63",
    "SAT-EXPAK",
    "KRYPTOLAN",
    "RVD",
    "IPPC",
    "Code68",
    "SAT-MON",
    "VISA",
    "IPCV",
    "CPNX",
    "CPHB",
    "WSN",
    "PVP",
    "BR-SAT-MON",
    "SUN-ND",
    "WB-MON",
    "WB-EXPAK",
    "ISO-IP",
    "VMTP",
    "SECURE-VMTP",
    "VINES",
    "TTP",
    "NSFNET-IGP",
    "DGP",
    "TCF",
    "EIGRP",
    "OSPFIGP",
    "Sprite-RPC",
    "LARP",
    "MTP",
    "AX.25",
    "IPIP",
    "MICP",
    "SCC-SP",
    "ETHERIP",
    "ENCAP",
    "Code99",
    "GMTP",
    "IFMP",
    "PNNI",
    "PIM",
    "ARIS",
    "SCPS",
    "QNX",
    "A/N",
    "IPComp",
    "SNP",
    "Compaq-Peer",
    "IPX-in-IP",
    "VRRP",
    "PGM",
    "Code114",
    "L2TP",
    "DDX",
    "IATP",
    "STP",
    "SRP",
    "UTI",
    "SMP",
    "SM",
    "PTP",
    "ISIS over",
    "FIRE",
    "CRTP",
    "CRUDP",
    "SSCOPMCE",
    "IPLT",
    "SPS",
    "PIPE",
    "SCTP",
    "FC",
    "RSVP-E2E-IGNORE",
    "Mobility Header",
    "UDPLite",
    "MPLS-in-IP",
};
constexpr quint32 kProtocolNameCount = sizeof(kProtocolNames) / sizeof(kProtocolNames[0]);
// The position in the table is the protocol number, so a lost or added entry would shift all names
// after it. This stops the build when the count is off; it cannot notice two swapped names.
static_assert(kProtocolNameCount == 138);

// Accepts ASCII digits and letters only, unlike QChar's own digit test, which knows digits of
// other scripts. The arithmetic in MacStrToInt64 depends on that.
bool IsHexDigit(QChar C) {
    const char16_t u = C.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// A decimal integer with an optional sign that fits 32 bits; nothing else (no blanks, no hexadecimal).
bool ParseInt32(const QString& Text, qint32& Value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == QLatin1Char('-') || Text[i] == QLatin1Char('+'))) {
        negative = Text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == Text.size()) {
        return false;
    }
    qint64 v = 0;
    for (; i < Text.size(); ++i) {
        const char16_t u = Text[i].unicode();
        if (u < '0' || u > '9') {
            return false;
        }
        v = v * 10 + (u - '0');
        // Checked after every digit, so v is at most 2^31 before the next multiplication and
        // cannot overflow 64 bits however long the text is. The limit itself is let through
        // because -2147483648 is valid; without the minus sign the check after the loop rejects
        // it.
        if (v > qint64(1) << 31) {
            return false;
        }
    }
    v = negative ? -v : v;
    if (v > INT32_MAX) {
        return false;
    }
    Value = static_cast<qint32>(v);
    return true;
}

// Written digit by digit: the agent-message drain formats an address per message, and QString::arg parses its
// pattern each time.
QString Dotted(quint8 A, quint8 B, quint8 C, quint8 D) {
    char text[16];
    int at = 0;
    for (const quint8 part : {A, B, C, D}) {
        if (at > 0) {
            text[at++] = '.';
        }
        if (part >= 100) {
            text[at++] = static_cast<char>('0' + part / 100);
        }
        // The test is on the whole part, not on the tens digit, so the zero in the middle of 105
        // is written.
        if (part >= 10) {
            text[at++] = static_cast<char>('0' + part / 10 % 10);
        }
        text[at++] = static_cast<char>('0' + part % 10);
    }
    return QString::fromLatin1(text, at);
}

// Two upper-case hex digits, added to Text without a formatting pass: a list writes one MAC per row.
void AppendHexPair(QString& Text, quint8 B) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Text += QLatin1Char(kDigits[B >> 4]);
    Text += QLatin1Char(kDigits[B & 0x0F]);
}

// The user's separators, always grouped: Qt's C locale (a service without LANG) omits the group separator
// by default, which would turn 1,024 into 1024.
QLocale GroupingLocale() {
    QLocale locale;
    // Only this one option is cleared; the user's other number options stay as they are.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

// The text ends with a blank after the unit, as CountText's does after the number. Callers that
// compare or join these texts have to allow for it.
QString SizeText(double Value, const char* Unit) {
    return GroupingLocale().toString(Value, 'f', 2) + QLatin1Char(' ') + QLatin1String(Unit) + QLatin1Char(' ');
}

QString CountText(qint64 Value) {
    return GroupingLocale().toString(static_cast<qlonglong>(Value)) + QLatin1Char(' ');
}

// Writes the low 48 bits with the highest byte first: i = 0 shifts by 40, i = 5 by 0. The top 16
// bits are dropped. The cast to unsigned keeps the sign of a negative value out of the shift.
void Int64ToBytesHighFirst(qint64 Value, quint8 (&Out)[6]) {
    for (int i = 0; i < 6; ++i) {
        Out[i] = static_cast<quint8>(static_cast<quint64>(Value) >> (8 * (5 - i)));
    }
}

} // namespace

// Numbers 0 to 137 come from the table, so 6 gives "TCP", and 138 to 252 are "Unassigned". The
// value 257 lies outside the 8-bit protocol field and is named "Any"; 256 and everything above 257
// give an empty text.
QString ProtocolNumberToName(quint32 Protocol) {
    if (Protocol < kProtocolNameCount) {
        return QLatin1String(kProtocolNames[Protocol]);
    }
    if (Protocol <= 252) {
        return QStringLiteral("Unassigned");
    }
    if (Protocol <= 254) {
        return QStringLiteral("Use for experimentation and testing");
    }
    if (Protocol == 255) {
        return QStringLiteral("Reserved");
    }
    if (Protocol == 257) {
        return QStringLiteral("Any");
    }
    return QString();
}

// Each limit belongs to the smaller unit: with English separators 1024 gives "1,024 ", 1536 gives
// "1.50 K " and 1048576 gives "1,024.00 K ". A negative count passes the first test and is written
// as a plain number.
QString BytesToStr(qint64 Bytes) {
    constexpr double K = 1024.0;
    constexpr double M = K * 1024.0;
    constexpr double G = M * 1024.0;
    const double n = static_cast<double>(Bytes);
    if (n <= K) {
        return CountText(Bytes);
    }
    if (n <= M) {
        return SizeText(n / K, "K");
    }
    if (n <= G) {
        return SizeText(n / M, "M");
    }
    if (n / G <= 1024.0) {
        return SizeText(n / G, "G");
    }
    return SizeText(n / (G * 1024.0), "T");
}

// The same scheme with steps of 1000: 1000 stays a plain count and 1500 gives "1.50 K ". The unit
// letters are those of BytesToStr, so the text alone does not tell which base was used.
QString BytesToStrDecimal(qint64 Bytes) {
    const double n = static_cast<double>(Bytes);
    if (n <= 1e3) {
        return CountText(Bytes);
    }
    if (n <= 1e6) {
        return SizeText(n / 1e3, "K");
    }
    if (n <= 1e9) {
        return SizeText(n / 1e6, "M");
    }
    const double x = n / 1e9;
    return x > 1000.0 ? SizeText(x / 1000.0, "T") : SizeText(x, "G");
}

QString MacToStr(MacBytes Mac) {
    QString text;
    text.reserve(3 * int(Mac.size()));
    for (quint8 b : Mac) {
        // The text is empty only before the first byte, so the dash goes between pairs and never
        // in front.
        if (!text.isEmpty()) {
            text += QLatin1Char('-');
        }
        AppendHexPair(text, b);
    }
    return text;
}

// Writes two groups of three bytes, for example 001122-334455 with a dash as Separator.
QString MacToStrHalves(MacBytes Mac, QChar Separator) {
    QString s;
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            s += Separator;
        }
        AppendHexPair(s, Mac[i]);
    }
    return s;
}

QString MacBinToStr(const QByteArray& Raw) {
    // The size has to be checked before the raw pointer is wrapped as six bytes, or a shorter
    // array would be read past its end.
    if (Raw.size() != 6) {
        return QString();
    }
    return MacToStrHalves(MacBytes(reinterpret_cast<const quint8*>(Raw.constData()), 6), QLatin1Char('-'));
}

// Counts hex digits and ignores all other characters, so 001122334455, 00-11-22-33-44-55 and
// 0011.2233.4455 all pass.
bool IsMacText(const QString& Text) {
    int digits = 0;
    for (QChar c : Text) {
        digits += IsHexDigit(c) ? 1 : 0;
    }
    return digits == 12;
}

// Like IsMacText this counts characters and ignores separators, so the notation of the address
// does not matter.
bool IsZeroOrBroadcastMac(const QString& Text) {
    int count = 0;
    for (QChar c : Text) {
        count += (c == QLatin1Char('0') || c == QLatin1Char('F') || c == QLatin1Char('f')) ? 1 : 0;
    }
    return count == 12;
}

// The first byte ends up highest: 00-00-00-00-01-02 gives 258. Int64ToMacStr turns that number
// back into the same address.
qint64 MacBytesToInt64(MacBytes Mac) {
    quint64 v = 0;
    for (quint8 b : Mac) {
        v = (v << 8) | b;
    }
    return static_cast<qint64>(v);
}

// Reads the digits with the first one highest, matching MacBytesToInt64. The result 0 stands for
// an empty text, for a wrong character and for the all-zero address alike, so a caller that must
// tell them apart has to check the text first.
qint64 MacStrToInt64(const QString& Text) {
    const QString hex = RemoveChars(Text, {QLatin1Char('-'), QLatin1Char(':'), QLatin1Char('.')});
    if (hex.isEmpty()) {
        return 0;
    }
    quint64 v = 0;
    for (QChar c : hex) {
        // If the top four bits are in use, the next shift would push them out. Sixteen significant
        // digits still fit; a further one gives 0.
        if (!IsHexDigit(c) || (v >> 60) != 0) {
            return 0; // not a digit, or the number would pass 64 bits
        }
        const char16_t u = c.unicode();
        // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "A" and "a"
        // both give 10. This holds only because IsHexDigit has already let the character through.
        const quint64 digit = u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
        v = (v << 4) | digit;
    }
    return static_cast<qint64>(v);
}

QString Int64ToMacStr(qint64 Value) {
    quint8 b[6];
    Int64ToBytesHighFirst(Value, b);
    return MacToStr(b);
}

QString Int64ToMacStrHalves(qint64 Value) {
    quint8 b[6];
    Int64ToBytesHighFirst(Value, b);
    return MacToStrHalves(b, QLatin1Char('-'));
}

// Here the lowest byte goes first, the reverse of Int64ToMacStr: 258 gives Mac[0] = 2 and Mac[1] =
// 1. MacBytesToInt64 therefore does not undo it.
void Int64ToMacBytes(qint64 Value, MacBytesOut Mac) {
    for (int i = 0; i < 6; ++i) {
        Mac[i] = static_cast<quint8>(static_cast<quint64>(Value) >> (8 * i));
    }
}

bool IsValidIPAddress(const QString& Text) {
    if (!Text.contains(QLatin1Char(':'))) {
        QStringList parts;
        if (SplitString(Text, parts, QLatin1Char('.')) != 4) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            qint32 v = 0;
            if (!ParseInt32(parts[i], v) || v > 255 || v < (i == 0 ? 1 : 0)) {
                return false;
            }
        }
        return true;
    }
    // With a colon only the character set is tested: colons, digits and the upper-case letters
    // that IPv6ToStr writes. Whether the groups form an address is decided by StrToIPv6.
    for (QChar c : Text) {
        const char16_t u = c.unicode();
        if (u != ':' && !(u >= '0' && u <= '9') && !(u >= 'A' && u <= 'F')) {
            return false;
        }
    }
    return true;
}

// The colon alone decides, so any text without one, even an empty one, counts as IPv4. Use
// IsValidIPAddress to check the contents.
bool IsIPv4Text(const QString& Text) {
    return !Text.contains(QLatin1Char(':'));
}

bool IsIPv6Text(const QString& Text) {
    return Text.contains(QLatin1Char(':'));
}

// Returns the first IPv4 address that is not loopback, in the order Qt lists the interfaces. The
// first loopback address is the fallback, and without any IPv4 address the text is empty.
QString GetLocalIPAddress() {
    QString loopback;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& a : addresses) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) {
            continue;
        }
        if (!a.isLoopback()) {
            return a.toString();
        }
        if (loopback.isEmpty()) {
            loopback = a.toString();
        }
    }
    return loopback;
}

QString IntToIPStr(quint32 Address) {
    return IntToIPStrOrder(Address, false);
}

QString IntToIPStrOrder(quint32 Address, bool LowByteFirst) {
    const quint8 b0 = Address & 0xFF, b1 = (Address >> 8) & 0xFF, b2 = (Address >> 16) & 0xFF, b3 = Address >> 24;
    return LowByteFirst ? Dotted(b0, b1, b2, b3) : Dotted(b3, b2, b1, b0);
}

QString IPv4ToStr(qint64 Address, bool HighByteFirst) {
    // The flag has the opposite meaning in the called function, hence the negation. Only the low
    // 32 bits of Address are used.
    return IntToIPStrOrder(static_cast<quint32>(Address), !HighByteFirst);
}

// Tells the two kinds apart by bytes 8 to 15. If any of them is set, the record is written as
// IPv6; if all are zero, the first four bytes are taken as an IPv4 address, first byte first.
QString IPAddrToStr(IPv6Bytes Record) {
    bool upperSet = false;
    for (int i = 8; i < 16; ++i) {
        upperSet = upperSet || Record[i] != 0;
    }
    if (upperSet) {
        return IPv6ToStr(Record);
    }
    return Dotted(Record[0], Record[1], Record[2], Record[3]);
}

QString IPv6ToStr(IPv6Bytes Groups) {
    quint16 g[8];
    for (int i = 0; i < 8; ++i) {
        // The first byte of each pair is the high one, the order StrToIPv6 stores.
        g[i] = static_cast<quint16>((Groups[2 * i] << 8) | Groups[2 * i + 1]);
    }
    // The leftmost run of two or more zero groups inside groups 2..7; the outer groups are always written.
    int runStart = -1;
    int runEnd = -1; // one past the run
    for (int i = 1; i <= 6 && runStart < 0; ++i) {
        if (g[i] != 0) {
            continue;
        }
        int j = i;
        while (j <= 6 && g[j] == 0) {
            ++j;
        }
        if (j - i >= 2) {
            runStart = i;
            runEnd = j;
        }
        // Group j is either not zero or past the searched range, so the loop's own ++i may step
        // over it.
        i = j;
    }
    const auto hex = [](quint16 v) { return QString::number(v, 16).toUpper(); };
    QString s;
    for (int i = 0; i < 8; ++i) {
        // 2001:db8:0:0:0:0:0:1 has its run from index 2 up to 7 and gives 2001:DB8::1. As index 0
        // is never part of a run, the loopback address is written 0::1. Without a run runStart
        // stays -1 and matches no index.
        if (i == runStart) {
            s += QStringLiteral("::");
            // The loop's ++i then lands on runEnd, the first group after the run. It is 7 at most,
            // so a group always follows the "::".
            i = runEnd - 1;
            continue;
        }
        if (!s.isEmpty() && !s.endsWith(QLatin1Char(':'))) {
            s += QLatin1Char(':');
        }
        s += hex(g[i]);
    }
    return s;
}

quint32 IPStrToInt(const QString& Text) {
    const QByteArray latin = Text.toLatin1();
    // toLatin1 replaces characters it cannot hold, and a zero byte would cut the C string short.
    // Comparing with the original makes sure that inet_addr sees exactly the given text.
    if (latin.contains('\0') || QString::fromLatin1(latin) != Text) {
        return 0xFFFFFFFFu;
    }
    return ntohl(inet_addr(latin.constData()));
}

qint64 StrToIPv4(const QString& Text, bool HighByteFirst) {
    QStringList parts;
    if (SplitString(Text, parts, QLatin1Char('.')) != 4) {
        return 0;
    }
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) {
        qint32 part = 0;
        if (!ParseInt32(parts[i], part)) {
            return 0;
        }
        const quint32 octet = static_cast<quint32>(part) & 0xFF;
        v |= HighByteFirst ? octet << (8 * (3 - i)) : octet << (8 * i);
    }
    return v;
}

bool StrToIPv6(const QString& Text, IPv6BytesOut Groups) {
    const QByteArray latin = Text.toLatin1();
    if (latin.contains('\0') || QString::fromLatin1(latin) != Text) {
        return false;
    }
    in6_addr a{};
    // inet_pton returns 1 only for a complete address. Groups is written after that check, so a
    // failed call leaves the caller's bytes as they were.
    if (inet_pton(AF_INET6, latin.constData(), &a) != 1) {
        return false;
    }
    std::memcpy(Groups.data(), a.s6_addr, 16);
    return true;
}

} // namespace kro
