#pragma once
// Text forms of network data: IP protocol names, byte counts with units, MAC addresses (raw bytes, 48-bit
// values, texts), IPv4 and IPv6 addresses, and the plain validity tests of address texts. Stateless; any
// thread may call them, and bad text gives the documented failure value.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstdint>
#include <span>

namespace kro {

using MacBytes = std::span<const quint8, 6>;
using MacBytesOut = std::span<quint8, 6>;
// Eight 16-bit groups in network byte order, or the 16-byte address record of the device tables.
using IPv6Bytes = std::span<const quint8, 16>;
using IPv6BytesOut = std::span<quint8, 16>;

// The registry keyword of an IP protocol number; "Unassigned", "Use for experimentation and testing",
// "Reserved", "Any" (257) for the ranges that have no keyword; empty for every other number.
QString ProtocolNumberToName(quint32 Protocol);

// Byte counts as "1.50 K " style texts in the user's number format; every result ends with a blank.
QString BytesToStr(qint64 Bytes);
QString BytesToStrDecimal(qint64 Bytes);

// "00-1A-2B-3C-4D-5E".
QString MacToStr(MacBytes Mac);
// "001A2B" + Separator + "3C4D5E".
QString MacToStrHalves(MacBytes Mac, QChar Separator);
// Six raw bytes held in a byte text as "001A2B-3C4D5E"; empty unless the text holds exactly 6 bytes.
QString MacBinToStr(const QByteArray& Raw);
// Exactly 12 of the characters are hexadecimal digits; others are not counted.
bool IsMacText(const QString& Text);
// Exactly 12 of the characters are "0", "F" or "f"; others are not counted.
bool IsZeroOrBroadcastMac(const QString& Text);

// 48-bit values: the first transmitted byte in bits 47-40.
qint64 MacBytesToInt64(MacBytes Mac);
// Separators "-", ":" and "." are dropped and the rest read as one hexadecimal number; 0 when it is none.
qint64 MacStrToInt64(const QString& Text);
QString Int64ToMacStr(qint64 Value);
QString Int64ToMacStrHalves(qint64 Value);
// Writes the value's six low-order bytes, least significant first.
void Int64ToMacBytes(qint64 Value, MacBytesOut Mac);

bool IsValidIPAddress(const QString& Text);
bool IsIPv4Text(const QString& Text);
bool IsIPv6Text(const QString& Text);
// The host's first IPv4 address in the network stack's order, preferring one that is not loopback.
QString GetLocalIPAddress();

// Dotted texts "%d.%d.%d.%d".
QString IntToIPStr(quint32 Address);                         // bits 31-24 first
QString IntToIPStrOrder(quint32 Address, bool LowByteFirst); // true: bits 7-0 first
QString IPv4ToStr(qint64 Address, bool HighByteFirst);       // low 32 bits; true: bits 31-24 first
// IPv6 text when either of the record's last two 32-bit words is set, else the IPv4 text of its first 4 bytes.
QString IPAddrToStr(IPv6Bytes Record);
// Upper-case groups without leading zeros; the leftmost run of two or more zero groups among the second to
// the seventh becomes "::".
QString IPv6ToStr(IPv6Bytes Groups);

// The system's dotted-address parser, host order; a rejected text gives 0xFFFFFFFF.
quint32 IPStrToInt(const QString& Text);
// Four "."-separated integers, each cut to its low 8 bits; 0 for anything else. HighByteFirst true puts the
// first part into bits 31-24, false into bits 7-0.
qint64 StrToIPv4(const QString& Text, bool HighByteFirst);
// Any IPv6 text form (one "::", optional dotted IPv4 tail) into eight network-order groups. False leaves
// the destination untouched.
bool StrToIPv6(const QString& Text, IPv6BytesOut Groups);

} // namespace kro
