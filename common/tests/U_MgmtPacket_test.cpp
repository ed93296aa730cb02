/*
 * Management frames are built here byte by byte and run through the writer, the checker, the
 * stream reader, the compressor and the login text, and the command table is compared with what
 * the console's builders write. A frame is a 32-byte header, a payload and a 4-byte suffix, with
 * the total length at offset 20 and the checksum at 28. A writer fills the payload first and
 * stamps the checksum afterwards. Bad frames are mostly copies of a good one with a single change,
 * so the result can be traced to that change. Offsets often stand as plain numbers, so a shift in
 * the shared layout shows up here.
 */
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kro {
namespace {

// A frame of Total bytes whose payload is Payload (zero-padded), stamped as a writer does.
QByteArray Frame(int Total, const QByteArray& Payload = QByteArray()) {
    TMgmtPacket p = TMgmtPacket::Create(1060, Total);
    p.SetField(MgmtHeaderSize, Payload);
    // Stamped after SetField, because the sum covers the payload just written.
    p.StampChecksum();
    return p.Bytes();
}

// Takes the bytes by value, so the caller's frame stays as it was. The checksum is not stamped
// again, and the write has no bounds check: Offset + 4 must lie within Bytes.
QByteArray WithU32(QByteArray Bytes, int Offset, std::uint32_t Value) {
    qToLittleEndian(Value, Bytes.data() + Offset);
    return Bytes;
}

TEST(MgmtPacket, ChecksumOfTheDocumentedFrames) {
    EXPECT_EQ(CalcPacketChecksum(Frame(MgmtStandardSize)), 0u); // all-zero payload
    EXPECT_EQ(CalcPacketChecksum(Frame(37, QByteArray(1, '\x01'))), 1u);
    // Each payload byte counts times its position from 1, so 00 01 gives 0 * 1 + 1 * 2 = 2. The
    // explicit length 2 is needed because the literal begins with a NUL.
    EXPECT_EQ(CalcPacketChecksum(Frame(38, QByteArray("\x00\x01", 2))), 2u);
    EXPECT_EQ(CalcPacketChecksum(Frame(36)), 0u);
    // Weights 1, 2, 3: 0xFF * (1 + 2 + 3).
    EXPECT_EQ(CalcPacketChecksum(Frame(39, QByteArray(3, '\xFF'))), 0xFFu * 6);
    // With a total length of 5 or a wrong suffix the function returns a small number in place of a
    // sum. The payload is all zero, so neither 1 nor 3 can be its sum.
    EXPECT_EQ(CalcPacketChecksum(WithU32(Frame(48), 20, 5)), 1u);
    EXPECT_EQ(CalcPacketChecksum(WithU32(Frame(48), 44, 0)), 3u);
}

// The largest payload whose weighted sum of 0xFF bytes stays below 2^32, and one byte more.
int PayloadWhoseSumPasses32Bits() {
    // Gives 5804: 5803 bytes sum to 255 * 5803 * 5804 / 2 = 4294278030, which still fits 32 bits,
    // and one more byte brings 4295758050. The sum is kept in 64 bits so that the loop can see it
    // pass the limit.
    std::uint64_t sum = 0;
    int n = 0;
    while (sum < (std::uint64_t{1} << 32)) {
        ++n;
        sum += 0xFFu * static_cast<std::uint64_t>(n);
    }
    return n;
}

// Bytes is what arrived and may be shorter or longer than its own length field says; Expected is
// the check code for it.
struct FrameCheckCase {
    const char* Name;
    QByteArray Bytes;
    int Expected;
};

TEST(MgmtPacket, CheckTable) {
    const QByteArray good = TMgmtPacket::Standard(1060, 1, 4, 7, QStringLiteral("text")).Bytes();
    const int big = PayloadWhoseSumPasses32Bits();
    QByteArray wrapped = Frame(big + MgmtMinFrameSize, QByteArray(big, '\xFF'));
    // Without this the two cases built on the frame would prove nothing about a sum that
    // overflows. For 5804 bytes the stored value is 4295758050 - 2^32 = 790754.
    ASSERT_GE(MgmtWeightedSum(wrapped, wrapped.size()), std::uint64_t{1} << 32);
    // The writer stored the low 32 bits; readers compare the same 32 bits.
    ASSERT_EQ(TMgmtPacket(wrapped).Checksum(), static_cast<std::uint32_t>(MgmtWeightedSum(wrapped, wrapped.size())));
    QByteArray lastByteFlipped = good;
    // Byte 301 is the last one before the suffix at 302 and was zero padding. Its weight is 301 -
    // 32 + 1 = 270, so the sum grows by 270 and the checksum no longer fits.
    lastByteFlipped[301] = 1;

    // A total of 5 has its own code and is reported even when just the header is at hand; other
    // impossible lengths give mcBadLength. A total of 305 looks for the suffix at 301 and misses
    // it, while 307 asks for one byte more than the 306 present. The longest total allowed is
    // MgmtMaxFrameSize, the shortest is 36.
    const std::vector<FrameCheckCase> cases = {
        {"standard request", good, mcNoError},
        {"header and suffix only", Frame(36), mcNoError},
        {"one payload byte", Frame(37, "\x01"), mcNoError},
        {"short request", TMgmtPacket::Short(1122, 1, 0, 7).Bytes(), mcNoError},
        {"total length 5", WithU32(good, 20, 5), mcInvalidDataType},
        {"total length 5 in a header alone", WithU32(good.left(32), 20, 5), mcInvalidDataType},
        {"wrong prefix is not checked", WithU32(good, 0, 0x12345678), mcNoError},
        {"wrong suffix", WithU32(good, 302, MgmtPrefix), mcSuffixMismatch},
        {"payload changed", lastByteFlipped, mcChecksumMismatch},
        {"checksum off by one", WithU32(good, 28, TMgmtPacket(good).Checksum() + 1), mcChecksumMismatch},
        {"sum beyond 32 bits", wrapped, mcNoError},
        {"sum beyond 32 bits, checksum field 0", WithU32(wrapped, 28, 0), mcChecksumMismatch},
        {"total one short: suffix read one early", WithU32(good, 20, 305), mcSuffixMismatch},
        {"total one long: beyond the bytes at hand", WithU32(good, 20, 307), mcBadLength},
        {"truncated frame", good.left(200), mcBadLength},
        {"header cut short", good.left(31), mcBadLength},
        {"empty", QByteArray(), mcBadLength},
        {"total 0", WithU32(good, 20, 0), mcBadLength},
        {"total 35 (below header and suffix)", WithU32(good, 20, 35), mcBadLength},
        {"total 32", WithU32(good, 20, 32), mcBadLength},
        {"total above 16 MiB", WithU32(good, 20, MgmtMaxFrameSize + 1), mcBadLength},
        {"total 0xFFFFFFFF", WithU32(good, 20, 0xFFFFFFFFu), mcBadLength},
    };
    for (const FrameCheckCase& c : cases) {
        EXPECT_EQ(MgmtCheckCode(c.Bytes), c.Expected) << c.Name;
        QString message;
        // Both entry points must agree: this one returns true just for mcNoError and fills in the
        // message of the code, for a good frame as well.
        EXPECT_EQ(CheckMgmtPacket(c.Bytes, MgmtSuffix, message), c.Expected == mcNoError) << c.Name;
        EXPECT_EQ(message, MgmtCheckMessage(c.Expected)) << c.Name;
    }
    // The loop compares the message with the same lookup, so a wrong text would pass there; the
    // literals here pin the wording.
    EXPECT_EQ(MgmtCheckMessage(mcNoError), QStringLiteral("No Error."));
    EXPECT_EQ(MgmtCheckMessage(mcInvalidDataType), QStringLiteral("Invalid data type."));
    EXPECT_EQ(MgmtCheckMessage(mcSuffixMismatch), QStringLiteral("Suffix Mismatch."));
    EXPECT_EQ(MgmtCheckMessage(mcChecksumMismatch), QStringLiteral("ChaeckSum Mismatch."));
    // Another expected suffix (the agents' frames are checked by the same routine).
    EXPECT_EQ(MgmtCheckCode(good, 0x11223344u), mcSuffixMismatch);
}

TEST(MgmtPacket, BuildersPlaceHeaderArgumentsAndText) {
    // The first three numbers after the code go to 32, 36 and 40. The one behind the text goes to
    // 44, although it comes last in the call.
    const TMgmtPacket s = TMgmtPacket::Standard(1010, 51, 7, 1005, QStringLiteral("가나 text"), 2);
    ASSERT_EQ(s.Size(), MgmtStandardSize);
    EXPECT_EQ(s.Prefix(), MgmtPrefix);
    EXPECT_EQ(s.Code(), 1010);
    EXPECT_EQ(s.SessionValue1(), 0u);
    EXPECT_EQ(s.SessionValue2(), 0u);
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.TotalLength(), 306u);
    // The total of 306 less 36 bytes of header and suffix.
    EXPECT_EQ(s.PayloadLength(), 270u);
    EXPECT_EQ(s.U32(302), MgmtSuffix);
    EXPECT_EQ(s.I32(32), 51);
    EXPECT_EQ(s.I32(36), 7);
    EXPECT_EQ(s.I32(40), 1005);
    EXPECT_EQ(s.I32(44), 2);
    EXPECT_EQ(s.Text(), QStringLiteral("가나 text"));
    EXPECT_EQ(s.Check(), mcNoError);

    // The frame has 32 + 12 + 4 = 48 bytes, and the last argument sets only the payload length
    // field. A stated 8 against the 12 bytes present still passes the check, so that field may be
    // smaller than the space.
    const TMgmtPacket shortFrame = TMgmtPacket::Short(1125, 1003, 0, 0, 8);
    EXPECT_EQ(shortFrame.Size(), 48);
    EXPECT_EQ(shortFrame.PayloadLength(), 8u);
    EXPECT_EQ(shortFrame.U32(44), MgmtSuffix);
    EXPECT_EQ(shortFrame.Check(), mcNoError);

    // A text longer than the field keeps its NUL.
    const TMgmtPacket longText = TMgmtPacket::Standard(1009, 0, 0, 0, QString(400, QLatin1Char('x')));
    EXPECT_EQ(longText.Text().size(), MgmtTextSize - 1);
    EXPECT_EQ(longText.U8(MgmtTextOffset + MgmtTextSize - 1), 0);
    EXPECT_EQ(longText.Check(), mcNoError);
}

TEST(MgmtPacket, AccessOutsideTheFrameReadsZeroAndWritesNothing) {
    TMgmtPacket p = TMgmtPacket::Short(1122, 1, 2, 3);
    const QByteArray before = p.Bytes();
    // The frame ends at byte 47. Four bytes from 45 and eight bytes from 41 would both need byte
    // 48, so an access that fits only in part counts as outside.
    EXPECT_EQ(p.U32(45), 0u);
    EXPECT_EQ(p.U64(41), 0u);
    EXPECT_EQ(p.U32(-1), 0u);
    EXPECT_EQ(p.Text(40, 100), QString());
    p.SetU32(46, 1);
    p.SetU64(-4, 1);
    p.SetText(QStringLiteral("x"), 40, 100);
    // The first letter would fit at 47 and the second would not; nothing is written, not even the
    // part that fits.
    p.SetField(47, "ab");
    EXPECT_EQ(p.Bytes(), before);
    EXPECT_EQ(TMgmtPacket().Code(), 0);
    // A size below 36 or above the maximum gives a frame of size 0, not an error, so a caller with
    // an unchecked size has to look at Size().
    EXPECT_EQ(TMgmtPacket::Create(1, 35).Size(), 0);
    EXPECT_EQ(TMgmtPacket::Create(1, MgmtMaxFrameSize + 1).Size(), 0);
}

TEST(MgmtPacket, ErrorReplyAndSessionValues) {
    TMgmtPacket p = TMgmtPacket::Standard(1125, 0, 0, 0);
    // The error number 4 lands at offset 40, where the weight is 9, so it adds 36 to the sum. The
    // check below passes because the reply is stamped again after the change.
    p.MakeErrorReply(0x0100A8C0u, 0, 1125 - 1121);
    EXPECT_EQ(p.Code(), 1125);
    EXPECT_EQ(p.Size(), 306);
    EXPECT_EQ(p.I32(40), 4);
    EXPECT_EQ(p.U8(8), 192); // 192.168.0.1: the first octet in the lowest byte
    EXPECT_EQ(p.U8(11), 1);
    EXPECT_EQ(p.SessionValue2(), 0u);
    EXPECT_EQ(p.Check(), mcNoError);
}

// Three outcomes exist: 1001 is answered by 3000, some codes by their own number plus 10, and the
// others by the same number. Neighbours can differ, as 1852 gives 1862 while 1853 stays 1853.
TEST(MgmtPacket, ReplyCodeRule) {
    const std::pair<int, int> cases[] = {{1001, 3000}, {1002, 1002}, {1060, 1060}, {1090, 1090}, {1122, 1132},
                                         {1123, 1133}, {1124, 1134}, {1127, 1137}, {1128, 1138}, {1129, 1139},
                                         {1261, 1261}, {1288, 1288}, {1570, 1570}, {1850, 1860}, {1852, 1862},
                                         {1853, 1853}, {1857, 1867}, {1611, 1611}};
    for (const auto& [request, reply] : cases) {
        EXPECT_EQ(MgmtReplyCode(request), reply) << request;
    }
    // The table agrees with the rule for every answered code.
    for (const TMgmtCommand& c : MgmtCommands()) {
        // A reply code of 0 marks a command without a reply code to compare, so the rule is not
        // applied to it.
        if (c.ReplyCode != 0) {
            EXPECT_EQ(c.ReplyCode, MgmtReplyCode(c.Code)) << c.Code;
        }
    }
}

TEST(MgmtPacket, CompressedReplyOf100KBRoundTrips) {
    QByteArray raw(100 * 1024, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // Half noise, half runs: enough structure to compress, enough noise to need a real stream.
        raw[i] = static_cast<char>((i / 512) % 2 ? rng.bounded(256) : i / 4096);
    }
    const std::optional<TMgmtPacket> reply = TMgmtPacket::Compressed(1132, raw, 7);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Code(), 1132);
    EXPECT_EQ(reply->Count(), 7u);
    // The payload length counts the compressed stream alone. Around it lie the 32-byte header, two
    // zero integers at 32 and 36, and the 4-byte suffix: 32 + 8 + 4 = 44.
    EXPECT_EQ(reply->TotalLength(), reply->PayloadLength() + 44);
    EXPECT_EQ(reply->Size(), static_cast<int>(reply->TotalLength()));
    EXPECT_LT(reply->PayloadLength(), static_cast<std::uint32_t>(raw.size()));
    EXPECT_EQ(reply->I32(32), 0);
    EXPECT_EQ(reply->I32(36), 0);
    EXPECT_EQ(reply->Check(), mcNoError);

    // Through a byte stream in uneven pieces, as a socket delivers it.
    TMgmtFrameReader reader;
    TMgmtPacket read;
    int result = 0;
    const QByteArray& wire = reply->Bytes();
    for (qsizetype at = 0; at < wire.size(); at += 1000) {
        // Asked before each piece is added, the first time with an empty buffer, so the frame is
        // still incomplete here. The last piece completes it, and the reader hands it out after
        // the loop.
        EXPECT_EQ(reader.Next(read, result), TMgmtFrameReader::Status::NeedMore);
        reader.Append(QByteArrayView(wire).sliced(at, std::min<qsizetype>(1000, wire.size() - at)));
    }
    ASSERT_EQ(reader.Next(read, result), TMgmtFrameReader::Status::Frame);
    // Handing out the frame also removes its bytes from the buffer; a leftover would be read as
    // the start of the next frame.
    EXPECT_EQ(reader.Buffered(), 0);
    EXPECT_EQ(read.Check(), mcNoError);
    const std::optional<QByteArray> inflated = read.Inflate();
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, raw);

    // The two frames with the stream at 32.
    const std::optional<TMgmtPacket> tasks = TMgmtPacket::Compressed(1288, raw.left(323 * 3), 3, MgmtHeaderSize);
    ASSERT_TRUE(tasks.has_value());
    // Without the two integers just the header and suffix remain, 36 bytes. Inflate must then be
    // given the same offset as Compressed, since its default would start in the wrong place.
    EXPECT_EQ(tasks->TotalLength(), tasks->PayloadLength() + 36);
    EXPECT_EQ(tasks->Inflate(MgmtHeaderSize), raw.left(323 * 3));
}

TEST(MgmtPacket, DamagedCompressedPayloadsInflateToNothing) {
    const QByteArray raw(5000, 'k');
    const TMgmtPacket good = *TMgmtPacket::Compressed(1261, raw, 44);
    EXPECT_EQ(good.Inflate(), raw);
    // The limit applies to the inflated size. With 4999 allowed for 5000 bytes the result is
    // nothing at all, not the first 4999 bytes.
    EXPECT_FALSE(good.Inflate(MgmtCompressedOffset, raw.size() - 1).has_value()); // larger than allowed

    TMgmtPacket longer = good;
    longer.SetPayloadLength(good.PayloadLength() + 1); // runs into the suffix
    EXPECT_FALSE(longer.Inflate().has_value());
    TMgmtPacket shorter = good;
    shorter.SetPayloadLength(good.PayloadLength() - 1); // stream cut
    EXPECT_FALSE(shorter.Inflate().has_value());
    TMgmtPacket huge = good;
    // Close to 2^32: added to the stream's offset in 32 bits, this length would wrap to a small
    // number that seems to fit the frame.
    huge.SetPayloadLength(0xFFFFFFF0u);
    EXPECT_FALSE(huge.Inflate().has_value());
    TMgmtPacket corrupt = good;
    // The lengths stay right in this copy; one byte inside the stream is changed.
    corrupt.SetU8(MgmtCompressedOffset + 3, corrupt.U8(MgmtCompressedOffset + 3) ^ 0x55);
    EXPECT_FALSE(corrupt.Inflate().has_value());
    // A plain frame has zeros where a stream would begin, which is refused like a damaged one.
    EXPECT_FALSE(TMgmtPacket::Standard(1261, 0, 0, 0).Inflate().has_value());
}

TEST(MgmtPacket, ReaderRefusesImpossibleLengthsBeforeWaitingForThem) {
    struct LengthCase {
        std::uint32_t Total;
        int Result;
    };
    const LengthCase cases[] = {{5, mcInvalidDataType},
                                {0, mcBadLength},
                                {31, mcBadLength},
                                {35, mcBadLength},
                                {MgmtMaxFrameSize + 1u, mcBadLength}};
    for (const LengthCase& c : cases) {
        TMgmtFrameReader reader;
        // The 32 header bytes are enough to judge the length. A reader that first waited for the
        // stated total could wait for bytes that never come.
        reader.Append(WithU32(TMgmtPacket::Standard(1060, 0, 0, 0).Bytes().left(32), 20, c.Total));
        TMgmtPacket frame;
        int result = 0;
        EXPECT_EQ(reader.Next(frame, result), TMgmtFrameReader::Status::Refused) << c.Total;
        EXPECT_EQ(result, c.Result) << c.Total;
        reader.Append(TMgmtPacket::Standard(1060, 0, 0, 0).Bytes());
        // Once the length cannot be believed, the start of the next frame is unknown, so even a
        // good frame added now is not read. Reset drops both the old bytes and the refusal.
        EXPECT_EQ(reader.Next(frame, result), TMgmtFrameReader::Status::Refused) << "stays refused";
        reader.Reset();
        reader.Append(TMgmtPacket::Standard(1060, 0, 0, 0).Bytes());
        EXPECT_EQ(reader.Next(frame, result), TMgmtFrameReader::Status::Frame);
    }
    // 16 MiB exactly is allowed: the reader waits for it.
    TMgmtFrameReader reader;
    reader.Append(WithU32(TMgmtPacket::Standard(1060, 0, 0, 0).Bytes().left(32), 20, MgmtMaxFrameSize));
    TMgmtPacket frame;
    int result = 0;
    EXPECT_EQ(reader.Next(frame, result), TMgmtFrameReader::Status::NeedMore);

    // Two frames back to back come out one by one.
    TMgmtFrameReader pair;
    // Both frames arrive in one Append, and each call of Next takes one and leaves the rest
    // buffered. The third call finds nothing and asks for more.
    pair.Append(TMgmtPacket::Standard(1009, 0, 0, 0, QStringLiteral("one")).Bytes() +
                TMgmtPacket::Short(1122, 1, 0, 2).Bytes());
    ASSERT_EQ(pair.Next(frame, result), TMgmtFrameReader::Status::Frame);
    EXPECT_EQ(frame.Text(), QStringLiteral("one"));
    ASSERT_EQ(pair.Next(frame, result), TMgmtFrameReader::Status::Frame);
    EXPECT_EQ(frame.Code(), 1122);
    EXPECT_EQ(pair.Next(frame, result), TMgmtFrameReader::Status::NeedMore);
}

TEST(MgmtPacket, ReadFromADevice) {
    const QByteArray good = TMgmtPacket::Standard(1002, 0, 77, 0, QStringLiteral("admin")).Bytes();
    struct DeviceCase {
        const char* Name;
        QByteArray Bytes;
        bool Ok;
    };
    const DeviceCase cases[] = {
        {"good", good, true},
        {"truncated", good.left(300), false},
        {"header only", good.left(32), false},
        {"bad checksum", WithU32(good, 28, 1), false},
        {"oversize length", WithU32(good, 20, 0x7FFFFFFF), false},
    };
    for (const DeviceCase& c : cases) {
        // QBuffer needs an array it may change, and the case is const. The copy is declared before
        // the buffer so that it outlives it.
        QByteArray bytes = c.Bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        TMgmtPacket frame;
        QString error;
        EXPECT_EQ(ReadMgmtFrame(buffer, 0, frame, error), c.Ok) << c.Name << " " << qPrintable(error);
        if (c.Ok) {
            EXPECT_EQ(frame.I32(36), 77);
            EXPECT_EQ(frame.Text(), QStringLiteral("admin"));
        } else {
            // A failure leaves an error text and an empty frame, so a caller cannot go on with
            // half a frame or with one whose checksum was wrong.
            EXPECT_FALSE(error.isEmpty()) << c.Name;
            EXPECT_EQ(frame.Size(), 0) << c.Name;
        }
    }
}

TEST(MgmtPacket, SessionConnectReplyLayout) {
    TMgmtPacket p = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
    // The reply's 236 bytes less 36 of header and suffix.
    EXPECT_EQ(p.PayloadLength(), 200u);
    const TMgmtCommand* connect = FindMgmtCommand(cmdSessionConnect);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->ReplyCode, cmdSessionConnectReply);
    EXPECT_EQ(connect->ReplyLength, 236u);
    // Each field of the table lands where the packed layout has it.
    TSessionConnectReply rec{};
    // Measures how far a field lies from the start of the record. The result is compared with the
    // table's offset as it stands, with no header size added.
    const auto at = [&](const void* Field) {
        return static_cast<int>(static_cast<const char*>(Field) - reinterpret_cast<const char*>(&rec));
    };
    const std::vector<int> layout = {at(rec.SiteName),        at(&rec.SiteNameFromTag), at(&rec.MonitorCreated),
                                     at(&rec.ServerUtc),      at(&rec.MaxDeviceCount),  at(&rec.GetheringCount),
                                     at(&rec.EventSpoolSize), at(&rec.IPMSpoolSize),    at(&rec.IPM),
                                     at(&rec.EnableSNMP),     at(&rec.SYSLOG)};
    // The list above follows the order of the table's reply fields, as the two are compared by
    // index. The equal sizes have to be asserted first, or the loop could read past the shorter
    // one.
    ASSERT_EQ(connect->ReplyFields.size(), layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(connect->ReplyFields[i].Offset, layout[i]) << connect->ReplyFields[i].Name;
    }
    // Offset 205 is not aligned for a double, so the accessors cannot count on alignment. 45000.25
    // is exact in binary, which is why a plain comparison will do.
    p.SetF64(205, 45000.25);
    EXPECT_EQ(p.F64(205), 45000.25);
}

// Writes a distinct value into each argument of the console's builder and checks that every field that the
// table says the server reads comes back with the value the builder put at that offset.
TEST(MgmtCommands, RequestFieldsRoundTripThroughTheConsoleBuilders) {
    const QString text = QStringLiteral("a\tb\t3\t4");
    // Counts the fields compared. The check at the end fails if the table stopped listing fields
    // and the loops passed without comparing anything.
    int checked = 0;
    for (const TMgmtCommand& c : MgmtCommands()) {
        SCOPED_TRACE(c.Code);
        TMgmtPacket frame;
        if (c.RequestLength == MgmtStandardSize) {
            frame = TMgmtPacket::Standard(c.Code, 0x11111111, 0x22222222, 0x33333333, text, 0x44444444);
        } else if (c.RequestLength == MgmtShortSize) {
            // The payload length comes from the table because a short frame may state less than
            // the 12 bytes it holds.
            frame = TMgmtPacket::Short(c.Code, 0x11111111, 0x22222222, 0x33333333, int(c.RequestPayloadLength));
        } else {
            continue; // record frames: see the next test
        }
        EXPECT_EQ(frame.Check(), mcNoError);
        EXPECT_EQ(frame.PayloadLength(), c.RequestPayloadLength);
        for (const TMgmtField& f : c.Request) {
            // In a 48-byte frame offset 44 is the suffix, so a four-byte field placed there ends
            // at 48, above the limit of 44, and stops the test.
            ASSERT_LE(f.Offset + f.Width, frame.Size() - MgmtSuffixSize) << f.Name;
            switch (f.Offset) {
            case 32:
            case 36:
            case 40:
            case 44:
                if (f.Type == MgmtFieldType::U8) {
                    // (Offset - 28) / 4 numbers the arguments from 1. Offset 36 gives 2, so a
                    // one-byte field reads 0x22 and a whole one 0x22222222; a field at the wrong
                    // offset brings back another argument's value.
                    EXPECT_EQ(ReadMgmtField(frame, f), 0x11 * ((f.Offset - 28) / 4)) << f.Name;
                } else if (f.Type == MgmtFieldType::Bytes) {
                    EXPECT_EQ(frame.Field(f.Offset, f.Width).size(), f.Width) << f.Name;
                } else {
                    EXPECT_EQ(ReadMgmtField(frame, f), 0x11111111LL * ((f.Offset - 28) / 4)) << f.Name;
                }
                break;
            case MgmtTextOffset:
                EXPECT_EQ(f.Type, MgmtFieldType::Text);
                EXPECT_EQ(f.Width, MgmtTextSize);
                EXPECT_EQ(frame.Text(f.Offset, f.Width), text) << f.Name;
                break;
            default:
                ADD_FAILURE() << f.Name << " at " << f.Offset << " is no argument of the builder";
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
}

// Record frames: the console writes the record at its offset; the server's fields read it back.
TEST(MgmtCommands, RecordRequestsRoundTrip) {
    // 1008: the firmware-server block as the console's options hold it.
    TMgmtPacket ftp = TMgmtPacket::Create(cmdSetFirmwareServer, 194, 158);
    // The fields lie end to end: 32 + 50 = 82, then 86, 136 and 186, and the last ends at 190,
    // where the suffix begins. The payload length 158 is 190 - 32.
    ftp.SetText(QStringLiteral("10.1.2.3"), 32, 50);
    ftp.SetU32(82, 21);
    ftp.SetText(QStringLiteral("fw"), 86, 50);
    ftp.SetText(QStringLiteral("pw"), 136, 50);
    ftp.SetU32(186, 4);
    ftp.StampChecksum();
    const TMgmtCommand* c = FindMgmtCommand(cmdSetFirmwareServer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->RequestLength, 194u);
    EXPECT_EQ(c->RequestPayloadLength, 158u);
    EXPECT_EQ(ftp.Text(c->Request[0].Offset, c->Request[0].Width), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(ReadMgmtField(ftp, c->Request[1]), 21);
    EXPECT_EQ(ftp.Text(c->Request[2].Offset, c->Request[2].Width), QStringLiteral("fw"));
    EXPECT_EQ(ftp.Text(c->Request[3].Offset, c->Request[3].Width), QStringLiteral("pw"));
    EXPECT_EQ(ReadMgmtField(ftp, c->Request[4]), 4);
    EXPECT_EQ(ftp.Check(), mcNoError);

    // 1285: the task identifier at 8 and 12 as one 64-bit value and the device list as a stream at 32.
    QByteArray ids;
    for (int id : {1001, 1002, 1300}) {
        // Adds the integer's four bytes as they lie in memory, so three identifiers make 12 bytes
        // before compression.
        ids.append(reinterpret_cast<const char*>(&id), 4);
    }
    TMgmtPacket extra = *TMgmtPacket::Compressed(cmdFirmwareTaskExtraData, ids, 3, MgmtHeaderSize);
    // The low half comes first: 0x89ABCDEF at 8 and 0x01234567 at 12 read together as
    // 0x0123456789ABCDEF. Swapping the arguments would name another task.
    extra.SetSessionValues(0x89ABCDEFu, 0x01234567u);
    extra.StampChecksum();
    c = FindMgmtCommand(cmdFirmwareTaskExtraData);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ReadMgmtField(extra, c->Request[0]), 0x0123456789ABCDEFLL);
    EXPECT_EQ(ReadMgmtField(extra, c->Request[1]), extra.TotalLength() - 36);
    EXPECT_EQ(extra.Inflate(c->Request[2].Offset), ids);

    // The other record frames: each field lies inside the frame, before the suffix.
    for (const TMgmtCommand& cmd : MgmtCommands()) {
        for (const TMgmtField& f : cmd.Request) {
            // A request length of 0 gives no frame end to compare with, so such commands are
            // skipped.
            if (cmd.RequestLength != 0) {
                EXPECT_LE(f.Offset + f.Width, cmd.RequestLength - MgmtSuffixSize) << cmd.Code << " " << f.Name;
                EXPECT_EQ(cmd.RequestPayloadLength <= cmd.RequestLength - MgmtMinFrameSize, true) << cmd.Code;
            }
        }
    }
}

TEST(MgmtCommands, TableCoversEveryCodeOnce) {
    // Kept by hand and compared as a whole, so a command added to or removed from the table has to
    // be changed here too.
    const std::set<int> expected = {
        1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011,  1040,  1041,  1050,  1060,  1090, 1113,
        1122, 1123, 1124, 1125, 1126, 1127, 1128, 1129, 1211, 1221, 1222,  1231,  1241,  1251,  1261,  1269, 1271,
        1281, 1282, 1283, 1284, 1285, 1288, 1303, 1304, 1401, 1570, 1572,  1601,  1602,  1603,  1604,  1611, 1612,
        1800, 1850, 1851, 1852, 1857, 1901, 1902, 1903, 1904, 2000, 15002, 19000, 19001, 19002, 19003, 19004};
    std::set<int> seen;
    int previous = 0;
    for (const TMgmtCommand& c : MgmtCommands()) {
        // Strictly greater than the one before, which rules out a duplicate and a wrong order in
        // one step.
        EXPECT_GT(c.Code, previous) << "ascending and unique";
        previous = c.Code;
        seen.insert(c.Code);
        // Compares addresses: the lookup must return the table's own entry, not an equal copy.
        EXPECT_EQ(FindMgmtCommand(c.Code), &c);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(FindMgmtCommand(1000), nullptr);
    // 3000 answers 1001 but is no command itself, so reply codes are not found by this lookup.
    EXPECT_EQ(FindMgmtCommand(3000), nullptr);

    // The queued group runs without an answer.
    const std::set<int> queued = {1005, 1006, 1007, 1009, 1010,  1211,  1221,  1222,  1231,  1241, 1251,
                                  1901, 1902, 1903, 1904, 15002, 19000, 19001, 19002, 19003, 19004};
    for (const TMgmtCommand& c : MgmtCommands()) {
        // Two truth values are compared, so it fails both for a queued command absent from the
        // list and for a listed one that takes another path.
        EXPECT_EQ(c.Path == MgmtPath::Queued, queued.count(c.Code) == 1) << c.Code;
        if (c.Path == MgmtPath::Queued || c.Path == MgmtPath::IntakeOrQueued) {
            EXPECT_EQ(c.Reply, MgmtReplyKind::None) << c.Code;
        }
    }
    EXPECT_EQ(FindMgmtCommand(1040)->Path, MgmtPath::IntakeOrQueued);

    // Error codes of the replies that have them.
    const std::pair<int, int> errors[] = {{1041, 1}, {1122, 3}, {1123, 3},   {1124, 3},   {1127, 6},  {1128, 5},
                                          {1129, 5}, {1261, 4}, {1850, 729}, {1852, 731}, {1857, 736}};
    for (const auto& [code, error] : errors) {
        EXPECT_EQ(FindMgmtCommand(code)->ErrorCode, error) << code;
    }
    // Session values go out on the replies that carry them, never on the intake's.
    for (int code : {1003, 1060, 1090, 1122, 1123, 1124, 1128, 1129, 1261, 1288, 1570, 1850, 1857}) {
        EXPECT_TRUE(FindMgmtCommand(code)->SessionValues) << code;
    }
    for (int code : {1001, 1002, 1004, 1011, 1281, 1611, 1800}) {
        EXPECT_FALSE(FindMgmtCommand(code)->SessionValues) << code;
    }
}

} // namespace
} // namespace kro

namespace kro {
namespace {

TEST(MgmtLoginText, BuilderAndParserAgree) {
    struct Case {
        QString ID;
        QString Password;
    };
    // The text is the ID, a tab and the password, split at the first tab. A password may therefore
    // hold a tab of its own, as in the last case, and either part may be empty.
    const Case cases[] = {{"admin", "s3cret"}, {"op", ""}, {"", "pw"}, {"kim", "tab\tinside"}};
    for (const Case& c : cases) {
        const TMgmtPacket frame = MakeLoginRequest(cmdLogin, 7, c.ID, c.Password);
        EXPECT_EQ(frame.Size(), MgmtStandardSize);
        EXPECT_EQ(frame.Code(), cmdLogin);
        EXPECT_EQ(frame.U32(36), 7u);
        EXPECT_EQ(frame.Check(), mcNoError);
        const TLoginText text = ParseLoginText(frame);
        EXPECT_EQ(text.OperatorID, c.ID);
        EXPECT_EQ(text.Password, c.Password);
    }
    // An old console's frame: the operator ID alone means no password.
    const TLoginText bare = ParseLoginText(TMgmtPacket::Standard(cmdLogin, 0, 7, 0, QStringLiteral("admin")));
    EXPECT_EQ(bare.OperatorID, QStringLiteral("admin"));
    EXPECT_TRUE(bare.Password.isEmpty());
}

// The proof of an earlier login rides behind the text's NUL: the text reads as before, a frame without one (an
// older console's) has none, and nothing but a whole proof after its mark is taken for one.
TEST(MgmtLoginText, TheProofRidesBehindTheText) {
    const QByteArray proof(kLoginProofSize, 'x');
    const TMgmtPacket frame = MakeLoginRequest(cmdLogin, 7, QStringLiteral("admin"), QStringLiteral("s3cret"), proof);
    EXPECT_EQ(frame.Check(), mcNoError);
    // Reading the text stops at its NUL, so a reader that knows nothing of the proof sees the
    // plain login.
    EXPECT_EQ(frame.Text(), QStringLiteral("admin\ts3cret"));
    const TLoginText text = ParseLoginText(frame);
    EXPECT_EQ(text.Password, QStringLiteral("s3cret"));
    EXPECT_EQ(text.Proof, proof);
    EXPECT_TRUE(
        ParseLoginText(MakeLoginRequest(cmdLogin, 7, QStringLiteral("admin"), QStringLiteral("pw"))).Proof.isEmpty());

    // An answer keeps its text and carries the proof the same way.
    TMgmtPacket answer = TMgmtPacket::Standard(cmdLogin, 0, 7, 0, QStringLiteral("Login OK"));
    ASSERT_TRUE(SetLoginProof(answer, proof));
    EXPECT_EQ(answer.Text(), QStringLiteral("Login OK"));
    EXPECT_EQ(LoginProofOf(answer), proof);

    struct Case {
        const char* Name;
        QByteArray Behind; // the bytes after the text's NUL
    };
    const Case notProofs[] = {
        {"no mark", proof},
        {"too short", "proof=" + proof.left(kLoginProofSize - 1)},
        {"longer", "proof=" + proof + "y"},
        {"outside the alphabet", "proof=" + proof.left(kLoginProofSize - 1) + "+"},
    };
    for (const Case& c : notProofs) {
        TMgmtPacket forged = TMgmtPacket::Standard(cmdLogin, 0, 7, 0, QStringLiteral("admin\tpw"));
        // "admin", the tab and "pw" take 8 bytes and the NUL is the ninth, so offset 9 is the
        // first byte behind the text.
        forged.SetField(MgmtTextOffset + 9, c.Behind);
        EXPECT_TRUE(LoginProofOf(forged).isEmpty()) << c.Name;
    }
    EXPECT_FALSE(SetLoginProof(answer, "short")) << "only a proof is written";
    // A text that leaves no room behind it carries no proof.
    const TMgmtPacket full =
        MakeLoginRequest(cmdLogin, 7, QStringLiteral("admin"), QString(MgmtTextSize - 20, QLatin1Char('p')), proof);
    // The ID and tab take 6 bytes and the password MgmtTextSize - 20, which leaves 14. After the
    // NUL and the 6-byte mark 7 remain, too few for the proof, so the builder leaves it out and
    // keeps the password whole.
    EXPECT_TRUE(LoginProofOf(full).isEmpty());
    EXPECT_EQ(ParseLoginText(full).Password, QString(MgmtTextSize - 20, QLatin1Char('p')));
}

} // namespace
} // namespace kro
