/*
 * Checks, splits and builds the frames in which switches push their messages. A received frame
 * goes through AgentCheckCode first and then through SplitAgentMessages, which steps from message
 * to message by the lengths in the kind table. BuildAgentFrame wraps the messages made by
 * BuildRegisterMessage or BuildAgentMessage. Both directions share AgentChecksum and the
 * TAgentPacket offsets, so a change of layout reaches sender and receiver alike.
 */
#include "common/U_AgentPacket.h"

#include "common/CU_Cp949.h"

#include <algorithm>
#include <cstring>

namespace kro {

namespace {

struct KindSize {
    std::uint8_t Kind;
    std::uint16_t Size;
};

// The message kinds the switches send, with their lengths (kind byte included).
constexpr KindSize kKindSizes[] = {
    {1, 193},  {2, 5},    {3, 9},    {5, 5},     {6, 10},   {7, 5},     {8, 407},  {9, 3},    {11, 94},
    {12, 21},  {15, 98},  {16, 43},  {17, 99},   {18, 103}, {21, 961},  {22, 891}, {23, 811}, {24, 641},
    {26, 25},  {31, 13},  {51, 974}, {52, 2062}, {53, 9},   {54, 2},    {55, 9},   {56, 5},   {59, 1031},
    {60, 243}, {61, 25},  {62, 849}, {64, 193},  {65, 13},  {66, 1009}, {68, 5},   {70, 16},  {71, 81},
    {96, 23},  {101, 20}, {109, 26}, {110, 26},  {166, 23},
};
// Catches a row lost or added by accident. A kind listed twice in place of another would pass, and
// the later row would win in the table.
static_assert(std::size(kKindSizes) == 41);

// Does no bounds check: the caller makes sure that four bytes lie at Offset.
std::uint32_t ReadU32(QByteArrayView Frame, qsizetype Offset) {
    return qFromLittleEndian<std::uint32_t>(Frame.data() + Offset);
}

} // namespace

// The table is built once, on the first call, and initialization of a local static is thread-safe.
// Kinds without a row keep the 0 of the value-initialized array, which callers take as unknown. An
// 8-bit kind cannot index past the 256 entries.
const std::array<std::uint16_t, AgentKindCount>& AgentKindSizeTable() {
    static const std::array<std::uint16_t, AgentKindCount> table = [] {
        std::array<std::uint16_t, AgentKindCount> t{};
        for (const KindSize& entry : kKindSizes) {
            t[entry.Kind] = entry.Size;
        }
        return t;
    }();
    return table;
}

// On false Header is left as it was.
bool ReadAgentHeader(QByteArrayView Frame, TAgentHeaderInfo& Header) {
    if (Frame.size() < AgentHeaderSize) {
        return false;
    }
    const char* bytes = Frame.data();
    Header.Prefix = qFromLittleEndian<std::uint32_t>(bytes + offsetof(TAgentPacket, Prefix));
    std::memcpy(Header.Mac, bytes + offsetof(TAgentPacket, Mac), sizeof(Header.Mac));
    Header.Count = static_cast<std::uint8_t>(bytes[offsetof(TAgentPacket, Count)]);
    Header.TotalLength = qFromLittleEndian<std::uint16_t>(bytes + offsetof(TAgentPacket, TotalLength));
    Header.BodyLength = qFromLittleEndian<std::uint16_t>(bytes + offsetof(TAgentPacket, BodyLength));
    Header.Checksum = qFromLittleEndian<std::uint32_t>(bytes + offsetof(TAgentPacket, Checksum));
    return true;
}

// The first body byte has weight 1, the next 2 and so on, so exchanged bytes show: a body of 2, 5
// gives 2 + 10 = 12, while 5, 2 gives 9. The sum wraps modulo 2^32. Header and suffix stay outside
// it, which lets the checksum field be filled in last.
std::uint32_t AgentChecksum(QByteArrayView Frame, qsizetype Total) {
    const qsizetype end = std::min(Total - AgentSuffixSize, Frame.size()); // exclusive
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Frame.data());
    std::uint32_t sum = 0;
    for (qsizetype i = AgentHeaderSize; i < end; ++i) {
        sum += static_cast<std::uint32_t>(bytes[i]) * static_cast<std::uint32_t>(i - (AgentHeaderSize - 1));
    }
    return sum;
}

int AgentCheckCode(QByteArrayView Frame, std::uint32_t ExpectedSuffix) {
    TAgentHeaderInfo header{};
    if (!ReadAgentHeader(Frame, header)) {
        return mcBadLength;
    }
    const int total = header.TotalLength;
    // Stands before the minimum length test, which would otherwise report this length as
    // mcBadLength.
    if (total == 5) {
        return mcInvalidDataType;
    }
    // These bounds must hold before the suffix is read at total - 4. A total of 29 leaves room for
    // a body length of at most 2. Bytes at hand beyond the total are tolerated.
    if (total < AgentMinFrameSize || total > Frame.size() || header.BodyLength > total - AgentMinFrameSize) {
        return mcBadLength;
    }
    if (ReadU32(Frame, total - AgentSuffixSize) != ExpectedSuffix) {
        return mcSuffixMismatch;
    }
    if (AgentChecksum(Frame, total) != header.Checksum) {
        return mcChecksumMismatch;
    }
    return mcNoError;
}

bool CheckAgentPacket(QByteArrayView Frame, std::uint32_t ExpectedSuffix, QString& Message) {
    const int result = AgentCheckCode(Frame, ExpectedSuffix);
    Message = MgmtCheckMessage(result);
    return result == mcNoError;
}

// A body above 65535 - 27 = 65508 bytes is cut so that the total fits its 16-bit field; Count is
// not adjusted to the cut. A 5-byte body gives a total of 32 with the suffix at 28.
QByteArray BuildAgentFrame(const std::array<std::uint8_t, 6>& Mac, std::uint8_t Count, QByteArrayView Body) {
    const qsizetype bodySize = std::min<qsizetype>(Body.size(), AgentMaxFrameSize - AgentMinFrameSize);
    const int total = static_cast<int>(bodySize) + AgentMinFrameSize;
    QByteArray frame(total, '\0');
    char* bytes = frame.data();
    qToLittleEndian<std::uint32_t>(AgentPrefix, bytes + offsetof(TAgentPacket, Prefix));
    std::memcpy(bytes + offsetof(TAgentPacket, Mac), Mac.data(), Mac.size());
    bytes[offsetof(TAgentPacket, Count)] = static_cast<char>(Count);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(total), bytes + offsetof(TAgentPacket, TotalLength));
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(bodySize), bytes + offsetof(TAgentPacket, BodyLength));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (bodySize > 0) {
        std::memcpy(frame.data() + AgentHeaderSize, Body.data(), static_cast<std::size_t>(bodySize));
    }
    qToLittleEndian<std::uint32_t>(AgentSuffix, frame.data() + total - AgentSuffixSize);
    // The sum is read from the frame itself, so the body has to be in place by now.
    qToLittleEndian<std::uint32_t>(AgentChecksum(frame, total), frame.data() + offsetof(TAgentPacket, Checksum));
    return frame;
}

// The name takes offsets 1 to 64, the agent bytes 65 to 74 and the model 129 to 192; the bytes
// between 75 and 128 stay zero.
QByteArray BuildRegisterMessage(const QString& DeviceName, const QString& ModelName,
                                const std::array<std::uint8_t, 10>& AgentBytes) {
    QByteArray message(AgentRegisterSize, '\0');
    message[0] = static_cast<char>(akRegister);
    WriteCp949Field(message.data() + AgentRegNameOffset, AgentRegNameSize, DeviceName);
    std::memcpy(message.data() + AgentRegBytesOffset, AgentBytes.data(), AgentBytes.size());
    WriteCp949Field(message.data() + AgentRegModelOffset, AgentRegModelSize, ModelName);
    return message;
}

QByteArray BuildAgentMessage(std::uint8_t Kind, std::uint8_t Fill) {
    const int size = AgentKindSize(Kind);
    // Without this return the kind byte would be written into an empty array.
    if (size == 0) {
        return {};
    }
    QByteArray message(size, static_cast<char>(Fill));
    message[0] = static_cast<char>(Kind);
    return message;
}

TAgentSplit SplitAgentMessages(QByteArrayView Frame) {
    TAgentSplit split;
    TAgentHeaderInfo header{};
    if (!ReadAgentHeader(Frame, header)) {
        split.Truncated = true;
        return split;
    }
    // The body as far as the bytes at hand hold it, never into the suffix of a frame that announced it.
    qsizetype bodyEnd = AgentHeaderSize + header.BodyLength;
    bodyEnd = std::min(bodyEnd, Frame.size());
    // A total below the minimum cannot tell where a suffix lies, so then the body length and the
    // bytes at hand are the limits.
    if (header.TotalLength >= AgentMinFrameSize) {
        bodyEnd = std::min<qsizetype>(bodyEnd, header.TotalLength - AgentSuffixSize);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Frame.data());
    qsizetype at = AgentHeaderSize;
    // With a body of 12 bytes, bodyEnd is 35. Two messages of kind 2 (5 bytes each) take offsets
    // 23 and 28; a third one at 33 has 2 bytes left, so the walk ends with Truncated set and two
    // messages kept.
    for (int n = 0; n < header.Count; ++n) {
        if (at >= bodyEnd) {
            split.Truncated = true;
            break;
        }
        const std::uint8_t kind = bytes[at];
        const int size = AgentKindSize(kind);
        // The length of an unknown kind is unknown too, so the start of the next message cannot be
        // found. The messages before it are kept and Truncated stays false.
        if (size == 0) {
            split.UnknownKind = kind;
            split.UnknownIndex = n;
            break;
        }
        if (bodyEnd - at < size) {
            split.Truncated = true;
            break;
        }
        split.Messages.push_back({static_cast<int>(at), size, kind});
        at += size;
    }
    return split;
}

} // namespace kro
