#pragma once
// The texts of one detection as the report prints them, made from the values the day tables store.
// They run for every detection of a report (a month can hold hundreds of thousands), so they build their texts
// by hand rather than through QString::arg.

#include <QString>

#include <cstdint>

namespace kro::reporter::MdsText {

// The four bytes of a stored IPv4 address, least significant first, as dotted decimal.
QString Dotted(std::int64_t Address);
// The low 48 bits as six upper-case hexadecimal bytes, most significant first, joined by "-".
QString Mac(std::int64_t Value);
// A port stored in network byte order: its two bytes swapped, in decimal; "Any" for 0.
QString Port(std::int64_t Stored);
// The source address by signature code, spoofing flag and the stored addresses.
QString Source(int SigCode, int Spoofing, std::int64_t Sip, std::int64_t Smac);
// What the source text is made of, as one number below 2^56: equal keys give equal texts.
std::uint64_t SourceKey(int SigCode, int Spoofing, std::int64_t Sip, std::int64_t Smac);
// The source text of a key from SourceKey.
QString SourceText(std::uint64_t Key);
QString Destination(int SigCode, std::int64_t Dip);
QString Protocol(int SigCode, int Protocol);
// A packed time as 'MM/dd  hh:nn:ss'; empty when it is no date.
QString Time(std::int64_t Packed);
// The same text as Latin-1 characters written to Out (room for kTimeChars); returns how many.
inline constexpr int kTimeChars = 24;
int TimeChars(std::int64_t Packed, char* Out);
// "Drop" unless DataType is 17 or 18; then by FlowAction over the low 21 bits of ActionValue.
QString FlowAction(int DataType, int FlowAction, std::int64_t ActionValue);

} // namespace kro::reporter::MdsText
