/*
 * Pins the agent wire format byte by byte: a header with prefix, count, lengths and checksum, a
 * body of messages laid end to end, and a closing suffix. The tests build a frame with
 * BuildAgentMessage and BuildAgentFrame, sometimes damage it in place, and read it back through
 * two separate paths. AgentCheckCode and CheckAgentPacket judge the frame as a whole, while
 * SplitAgentMessages walks the body and takes message lengths from the kind-size table. The
 * splitter does not rely on a check having passed, so it is also given cut and falsified frames.
 */
#include "common/U_AgentPacket.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>
#include <functional>
#include <string>

namespace kro {
namespace {

// Six different bytes, so the comparison with header.Mac notices a swapped or shifted order.
const std::array<std::uint8_t, 6> kMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(AgentPacket, KindSizeTableHoldsExactlyTheKnownKinds) {
    const auto& table = AgentKindSizeTable();
    // The table is indexed by the kind byte and a size of 0 marks an unknown kind, so counting the
    // non-zero entries counts the kinds.
    int known = 0;
    for (std::uint16_t size : table) {
        known += size != 0 ? 1 : 0;
    }
    EXPECT_EQ(known, 41);
    // Sizes include the kind byte: kind 1 has 193, which is the whole length of the register
    // message tested below.
    const std::pair<int, int> samples[] = {{1, 193},  {2, 5},     {9, 3},   {31, 13},  {52, 2062},
                                           {54, 2},   {59, 1031}, {71, 81}, {101, 20}, {110, 26},
                                           {166, 23}, {0, 0},     {4, 0},   {100, 0},  {255, 0}};
    for (const auto& [kind, size] : samples) {
        EXPECT_EQ(table[static_cast<std::size_t>(kind)], size) << kind;
    }
}

TEST(AgentPacket, BuiltFrameHasTheLayoutAndPasses) {
    const QByteArray body = BuildAgentMessage(3, 0x7F) + BuildAgentMessage(9, 0x01);
    const QByteArray frame = BuildAgentFrame(kMac, 2, body);
    // Kind 3 takes 9 bytes and kind 9 takes 3, hence 12 on top of a frame without a body.
    ASSERT_EQ(frame.size(), AgentMinFrameSize + 12);
    TAgentHeaderInfo header{};
    ASSERT_TRUE(ReadAgentHeader(frame, header));
    EXPECT_EQ(header.Prefix, AgentPrefix);
    EXPECT_EQ(std::memcmp(header.Mac, kMac.data(), 6), 0);
    EXPECT_EQ(header.Count, 2);
    EXPECT_EQ(header.TotalLength, frame.size());
    EXPECT_EQ(header.BodyLength, 12);
    EXPECT_EQ(frame.mid(0, 4), QByteArray("^--^"));
    EXPECT_EQ(frame.right(4), QByteArray("-^^-"));
    // The checksum by hand: byte[i] x (i - 22) over the body.
    std::uint32_t sum = 0;
    // The first body byte sits at 23 and has weight 1. Because of the weights, swapping two
    // unequal bytes changes the sum, which a plain sum would miss.
    for (int i = 23; i < frame.size() - 4; ++i) {
        sum += static_cast<std::uint8_t>(frame[i]) * static_cast<std::uint32_t>(i - 22);
    }
    EXPECT_EQ(header.Checksum, sum);
    QString message;
    EXPECT_TRUE(CheckAgentPacket(frame, AgentSuffix, message));
    EXPECT_EQ(message, QStringLiteral("No Error."));
}

// A broken frame and the check's verdict.
struct CheckCase {
    const char* Name;
    // Damages an intact frame in place; the checksum is not recomputed afterwards.
    std::function<void(QByteArray&)> Break;
    int Expected;
    const char* Message;
};

// Overwrites a little-endian header field. The checksum covers the body and not the header, so a
// falsified length has to be caught by the length checks.
void SetU16(QByteArray& F, int Offset, std::uint16_t V) {
    qToLittleEndian<std::uint16_t>(V, F.data() + Offset);
}

TEST(AgentPacket, CheckNamesEveryFault) {
    // A total of 5 has a verdict of its own, whereas 20, also shorter than the header, is a bad
    // length. Raising byte 25 changes the third body byte, of weight 3, from 0x33 to 0x34 and so
    // the sum by 3; flipping a bit of byte 19 leaves the body intact and alters the stored
    // checksum instead.
    const CheckCase cases[] = {
        {"intact", [](QByteArray&) {}, mcNoError, "No Error."},
        {"total length 5", [](QByteArray& F) { SetU16(F, 15, 5); }, mcInvalidDataType, "Invalid data type."},
        {"suffix", [](QByteArray& F) { F[F.size() - 1] = 'x'; }, mcSuffixMismatch, "Suffix Mismatch."},
        {"checksum", [](QByteArray& F) { F[25] = static_cast<char>(F[25] + 1); }, mcChecksumMismatch,
         "ChaeckSum Mismatch."},
        {"checksum field", [](QByteArray& F) { F[19] = static_cast<char>(F[19] ^ 1); }, mcChecksumMismatch,
         "ChaeckSum Mismatch."},
        {"total below the header", [](QByteArray& F) { SetU16(F, 15, 20); }, mcBadLength, "Invalid frame length."},
        {"total beyond the bytes", [](QByteArray& F) { SetU16(F, 15, static_cast<std::uint16_t>(F.size() + 1)); },
         mcBadLength, "Invalid frame length."},
        {"body beyond the total", [](QByteArray& F) { SetU16(F, 17, static_cast<std::uint16_t>(F.size())); },
         mcBadLength, "Invalid frame length."},
        {"header cut", [](QByteArray& F) { F.truncate(10); }, mcBadLength, "Invalid frame length."},
        {"empty", [](QByteArray& F) { F.clear(); }, mcBadLength, "Invalid frame length."},
    };
    for (const CheckCase& c : cases) {
        QByteArray frame = BuildAgentFrame(kMac, BuildAgentMessage(5, 0x33));
        c.Break(frame);
        QString message;
        EXPECT_EQ(AgentCheckCode(frame), c.Expected) << c.Name;
        // Result, code and text must agree, and the intact case shows that success fills the
        // message too.
        EXPECT_EQ(CheckAgentPacket(frame, AgentSuffix, message), c.Expected == mcNoError) << c.Name;
        EXPECT_EQ(message, QString::fromLatin1(c.Message)) << c.Name;
    }
}

TEST(AgentPacket, ChecksumWrapsAtThirtyTwoBits) {
    // 2062 bytes of 0xFF: the sum stays below 2^32, so a body of 30000 such bytes is needed to wrap it.
    const QByteArray body(30000, static_cast<char>(0xFF));
    // The sum is 255 x (30000 x 30001 / 2) = 114753825000, which passes 2^32 26 times and leaves
    // 3084675304. The count of 0 does not disturb the check, although the body is not empty.
    const QByteArray frame = BuildAgentFrame(kMac, 0, body);
    std::uint64_t wide = 0;
    for (int i = 23; i < frame.size() - 4; ++i) {
        wide += 0xFFu * static_cast<std::uint64_t>(i - 22);
    }
    ASSERT_GT(wide, 0xFFFFFFFFull);
    EXPECT_EQ(AgentChecksum(frame, frame.size()), static_cast<std::uint32_t>(wide));
    EXPECT_EQ(AgentCheckCode(frame), mcNoError);
}

TEST(AgentPacket, RegisterMessageCarriesNameModelAndAgentBytes) {
    const QByteArray message =
        BuildRegisterMessage(QStringLiteral("core-1"), QStringLiteral("KQ106"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // One kind byte and three fields of 64: the name at 1, the agent bytes at 65 and the model at
    // 129, so 1 + 3 x 64 = 193.
    ASSERT_EQ(message.size(), 193);
    EXPECT_EQ(message[0], 1);
    EXPECT_EQ(message.mid(1, 7), QByteArray("core-1\0", 7));
    EXPECT_EQ(message.mid(65, 10), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"));
    EXPECT_EQ(message.mid(129, 6), QByteArray("KQ106\0", 6));
    // A kind of size 0 yields no bytes at all, not even its kind byte.
    EXPECT_TRUE(BuildAgentMessage(4).isEmpty());
}

// A body and how the walk reads it.
struct SplitCase {
    const char* Name;
    std::uint8_t Count;
    QByteArray Body;
    std::vector<int> Kinds; // kinds handed on, in order
    // -1 stands for none, because 0 can itself be the unknown kind, as in the case with an unknown
    // first kind.
    int UnknownKind;
    int UnknownIndex;
    // Set when the bytes run out before the announced count is reached; stopping at an unknown
    // kind leaves it false.
    bool Truncated;
};

TEST(AgentPacket, SplitterWalksTheAnnouncedMessages) {
    const QByteArray m3 = BuildAgentMessage(3, 0xAA);
    const QByteArray m9 = BuildAgentMessage(9, 0xBB);
    const QByteArray m54 = BuildAgentMessage(54, 0xCC);
    // An unknown kind ends the walk, since without its size the start of the next message cannot
    // be found; the kind 54 message behind it is therefore not handed on.
    const SplitCase cases[] = {
        {"one", 1, m3, {3}, -1, -1, false},
        {"three", 3, m3 + m9 + m54, {3, 9, 54}, -1, -1, false},
        {"count below the body", 1, m3 + m9, {3}, -1, -1, false},
        {"unknown third kind", 4, m3 + m9 + QByteArray("\x04zzzz") + m54, {3, 9}, 4, 2, false},
        {"unknown first kind", 2, QByteArray("\x00\x01\x02", 3), {}, 0, 0, false},
        {"count beyond the body", 3, m3 + m9, {3, 9}, -1, -1, true},
        {"last message cut", 2, m3 + m9.left(2), {3}, -1, -1, true},
        {"count zero", 0, m3, {}, -1, -1, false},
        {"empty body", 2, QByteArray(), {}, -1, -1, true},
    };
    for (const SplitCase& c : cases) {
        const QByteArray frame = BuildAgentFrame(kMac, c.Count, c.Body);
        const TAgentSplit split = SplitAgentMessages(frame);
        std::vector<int> kinds;
        // Messages lie without gaps, so an offset is the header size plus the sizes of the
        // messages before it.
        int expectedOffset = AgentHeaderSize;
        for (const TAgentMessageRef& m : split.Messages) {
            kinds.push_back(m.Kind);
            EXPECT_EQ(m.Offset, expectedOffset) << c.Name;
            EXPECT_EQ(m.Size, AgentKindSize(m.Kind)) << c.Name;
            EXPECT_EQ(static_cast<std::uint8_t>(frame[m.Offset]), m.Kind) << c.Name;
            expectedOffset += m.Size;
        }
        EXPECT_EQ(kinds, c.Kinds) << c.Name;
        EXPECT_EQ(split.UnknownKind, c.UnknownKind) << c.Name;
        EXPECT_EQ(split.UnknownIndex, c.UnknownIndex) << c.Name;
        EXPECT_EQ(split.Truncated, c.Truncated) << c.Name;
    }
}

TEST(AgentPacket, SplitterStaysInsideLyingHeaders) {
    // Body length and total that claim more than the bytes received: nothing beyond them is read (the
    // address sanitizer watches), and no message is taken from the suffix.
    QByteArray frame = BuildAgentFrame(kMac, 2, BuildAgentMessage(3) + BuildAgentMessage(3));
    SetU16(frame, 17, 60000);
    EXPECT_EQ(SplitAgentMessages(frame).Messages.size(), 2u);
    // Kind 3 needs 9 bytes and 5 are left after the header, so not even one message is complete.
    QByteArray cut = frame.left(AgentHeaderSize + 5);
    const TAgentSplit split = SplitAgentMessages(cut);
    EXPECT_EQ(split.Messages.size(), 0u);
    EXPECT_TRUE(split.Truncated);
    // A body announced up to the end of a frame whose suffix would complete a message of kind 54.
    QByteArray tight = BuildAgentFrame(kMac, 2, BuildAgentMessage(3) + QByteArray(1, 54));
    // The announced body is now 9 + 1 + 4 = 14 bytes and takes in the suffix. Kind 54 needs 2
    // bytes and its second would be the first suffix byte, so the splitter must keep the suffix
    // out whatever the length field says.
    SetU16(tight, 17, static_cast<std::uint16_t>(tight.size() - AgentHeaderSize));
    const TAgentSplit tightSplit = SplitAgentMessages(tight);
    EXPECT_EQ(tightSplit.Messages.size(), 1u);
    EXPECT_TRUE(tightSplit.Truncated);
    EXPECT_TRUE(SplitAgentMessages(QByteArrayView()).Truncated);
}

} // namespace
} // namespace kro
