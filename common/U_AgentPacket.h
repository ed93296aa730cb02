#pragma once
// The frame that the agents of the managed switches push to the management port: a 23-byte header naming the
// switch by its MAC, a body of messages back to back (the first byte of each is its kind) and a 4-byte suffix,
// protected by a weighted checksum. The server checks and splits frames with the routines here; the test agent
// builds them with the same code.

#include "common/U_MgmtPacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kro {

inline constexpr std::uint32_t AgentPrefix = 0x5E2D2D5Eu; // "^--^" in storage order
inline constexpr std::uint32_t AgentSuffix = 0x2D5E5E2Du; // "-^^-" in storage order

inline constexpr int AgentHeaderSize = 23;
inline constexpr int AgentSuffixSize = 4;
inline constexpr int AgentMinFrameSize = AgentHeaderSize + AgentSuffixSize;
// The total length is a 16-bit field.
inline constexpr int AgentMaxFrameSize = 0xFFFF;
inline constexpr int AgentKindCount = 256;

// Agent message kinds the intake treats apart.
inline constexpr std::uint8_t akRegister = 1;
inline constexpr std::uint8_t akEcho = 2;
inline constexpr std::uint8_t akDetection31 = 31;
inline constexpr std::uint8_t akHostData = 101;
inline constexpr int AgentRegisterSize = 193;
// Fields of the registration message.
inline constexpr int AgentRegNameOffset = 1;
inline constexpr int AgentRegNameSize = 64;
inline constexpr int AgentRegBytesOffset = 65; // bytes A, B, C, the word, bytes D, E, F (10 bytes)
inline constexpr int AgentRegModelOffset = 129;
inline constexpr int AgentRegModelSize = 64;

#pragma pack(push, 1)
// An agent frame's fixed start as it lies in the frame (the body and the suffix follow it); its multi-byte fields
// sit at odd offsets, so they are bytes read with explicit little-endian loads (TAgentHeaderInfo).
struct TAgentPacket {
    std::uint8_t Prefix[4];
    std::uint8_t Reserved[4]; // not read by the server
    std::uint8_t Mac[6];      // the device key
    std::uint8_t Count;       // messages in the body
    std::uint8_t TotalLength[2];
    std::uint8_t BodyLength[2];
    std::uint8_t Checksum[4];
};
static_assert(sizeof(TAgentPacket) == AgentHeaderSize);
static_assert(offsetof(TAgentPacket, Reserved) == 4);
static_assert(offsetof(TAgentPacket, Mac) == 8);
static_assert(offsetof(TAgentPacket, Count) == 14);
static_assert(offsetof(TAgentPacket, TotalLength) == 15);
static_assert(offsetof(TAgentPacket, BodyLength) == 17);
static_assert(offsetof(TAgentPacket, Checksum) == 19);
#pragma pack(pop)

// The header's values.
struct TAgentHeaderInfo {
    std::uint32_t Prefix = 0;
    std::uint8_t Mac[6] = {};
    std::uint8_t Count = 0;
    std::uint16_t TotalLength = 0;
    std::uint16_t BodyLength = 0;
    std::uint32_t Checksum = 0;
};

// Entry k: bytes of a message of kind k, kind byte included; 0 for a kind the server does not know.
const std::array<std::uint16_t, AgentKindCount>& AgentKindSizeTable();
inline int AgentKindSize(std::uint8_t Kind) {
    return AgentKindSizeTable()[Kind];
}

// The header of a frame, when the bytes hold one.
bool ReadAgentHeader(QByteArrayView Frame, TAgentHeaderInfo& Header);

// The 32-bit sum of byte[i] x (i - 22) over offsets 23 .. Total - 5 (only offsets inside Frame are read).
std::uint32_t AgentChecksum(QByteArrayView Frame, qsizetype Total);

// The check of a received frame, with the results of the management check (MgmtCheckResult): total length 5
// gives 1; a total length below 27, beyond the bytes at hand, or a body length that does not fit between header
// and suffix gives 5; a wrong suffix 3; a checksum field different from the sum 4; else 0.
int AgentCheckCode(QByteArrayView Frame, std::uint32_t ExpectedSuffix = AgentSuffix);
bool CheckAgentPacket(QByteArrayView Frame, std::uint32_t ExpectedSuffix, QString& Message);

// A whole frame: header with Mac and Count, Body, suffix, lengths and checksum in place.
QByteArray BuildAgentFrame(const std::array<std::uint8_t, 6>& Mac, std::uint8_t Count, QByteArrayView Body);
// A frame of one message.
inline QByteArray BuildAgentFrame(const std::array<std::uint8_t, 6>& Mac, QByteArrayView Message) {
    return BuildAgentFrame(Mac, 1, Message);
}
// A registration message (kind 1, 193 bytes) with name and model (code page 949, cut to fit) and the ten agent
// bytes at 65.
QByteArray BuildRegisterMessage(const QString& DeviceName, const QString& ModelName,
                                const std::array<std::uint8_t, 10>& AgentBytes = {});
// A message of Kind with its table size, the rest filled with Fill; empty for a kind the table does not know.
QByteArray BuildAgentMessage(std::uint8_t Kind, std::uint8_t Fill = 0);

// One message of a multi-message body: where it lies in the frame.
struct TAgentMessageRef {
    int Offset;
    int Size;
    std::uint8_t Kind;
};

// What a multi-message frame holds as the intake reads it: the messages of the leading known kinds up to the
// announced count, and why the walk stopped early.
struct TAgentSplit {
    std::vector<TAgentMessageRef> Messages;
    int UnknownKind = -1;   // kind that stopped the walk, -1 when none
    int UnknownIndex = -1;  // its 0-based position among the messages
    bool Truncated = false; // a message did not fit into the body, or the body ended before the count
};

// Walks the body of a checked frame: Count messages, each as long as its kind's table entry; stops at the
// first unknown kind and at a message that does not fit in what remains of the body. Reads only the body
// bytes that lie inside Frame.
TAgentSplit SplitAgentMessages(QByteArrayView Frame);

} // namespace kro
