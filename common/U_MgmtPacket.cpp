/*
 * Builds, checks and reads management frames as little-endian bytes. A builder lays down a
 * zero-filled frame with its lengths and suffix, writes the fields and stamps the checksum last,
 * since the sum covers what lies between header and suffix. On the receiving side the total length
 * at offset 20 is checked first, because it decides where the suffix is and how far the sum runs.
 * The stream reader cuts frames out without checking suffix or checksum, while the blocking read
 * does the full check before it hands a frame over.
 */
#include "common/U_MgmtPacket.h"

#include "common/CU_Cp949.h"
#include "common/CU_Zlib.h"
#include "common/U_KROCommProtocols.h"

#include <QIODevice>

#include <bit>
#include <cstring>

namespace kro {

namespace {

// An offset outside the frame reads as 0. Taken as a total length, that 0 then fails the length
// check, so a frame too short for the field is refused.
std::uint32_t LoadU32(QByteArrayView Frame, qsizetype Offset) {
    if (Offset < 0 || Offset + 4 > Frame.size()) {
        return 0;
    }
    return qFromLittleEndian<std::uint32_t>(Frame.data() + Offset);
}

} // namespace

QString MgmtCheckMessage(int Result) {
    // mcBadLength (5) lies past the codes of the message table, so it gets its text before the
    // table is indexed.
    if (Result == mcBadLength) {
        return QStringLiteral("Invalid frame length.");
    }
    if (Result < 0 || static_cast<std::size_t>(Result) >= FrameCheckMessages.size()) {
        return QStringLiteral("Unknown check result %1.").arg(Result);
    }
    return QString::fromLatin1(FrameCheckMessages[static_cast<std::size_t>(Result)]);
}

// Header (with the checksum field) and suffix stay out of the sum, so storing the checksum does
// not change it. Weights start at 1: bytes 2 and 3 at offsets 32 and 33 give 2 x 1 + 3 x 2 = 8. A
// 48-byte frame sums offsets 32 to 43.
std::uint64_t MgmtWeightedSum(QByteArrayView Frame, qsizetype Total) {
    const qsizetype end = std::min(Total - MgmtSuffixSize, Frame.size()); // exclusive
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Frame.data());
    std::uint64_t sum = 0;
    for (qsizetype i = MgmtHeaderSize; i < end; ++i) {
        sum += static_cast<std::uint64_t>(bytes[i]) * static_cast<std::uint64_t>(i - (MgmtHeaderSize - 1));
    }
    return sum;
}

int MgmtLengthCheck(std::uint32_t TotalLength) {
    // Has to come before the minimum test, which would turn 5 into mcBadLength: 5 gives 1, 35
    // gives 5, 36 gives 0.
    if (TotalLength == 5) {
        return mcInvalidDataType;
    }
    if (TotalLength < static_cast<std::uint32_t>(MgmtMinFrameSize) ||
        TotalLength > static_cast<std::uint32_t>(MgmtMaxFrameSize)) {
        return mcBadLength;
    }
    return mcNoError;
}

std::uint32_t CalcPacketChecksum(QByteArrayView Frame) {
    const std::uint32_t total = LoadU32(Frame, 20);
    if (total == 5) {
        return 1;
    }
    // Must precede the suffix test: once total is at least 36, total - 4 cannot wrap below zero.
    if (MgmtLengthCheck(total) != mcNoError || total > static_cast<std::uint32_t>(Frame.size())) {
        return 0;
    }
    if (LoadU32(Frame, total - MgmtSuffixSize) != MgmtSuffix) {
        return 3;
    }
    return static_cast<std::uint32_t>(MgmtWeightedSum(Frame, total));
}

int MgmtCheckCode(QByteArrayView Frame, std::uint32_t ExpectedSuffix) {
    const std::uint32_t total = LoadU32(Frame, 20);
    // A total of 5 passes on to the length check even with an incomplete header: 24 bytes that
    // announce 5 give mcInvalidDataType, not mcBadLength.
    if (total != 5 && Frame.size() < MgmtHeaderSize) {
        return mcBadLength;
    }
    const int lengthCheck = MgmtLengthCheck(total);
    if (lengthCheck != mcNoError) {
        return lengthCheck;
    }
    // Only missing bytes are refused; surplus bytes after the total length play no part in the
    // suffix test or the sum.
    if (total > static_cast<std::uint32_t>(Frame.size())) {
        return mcBadLength;
    }
    if (LoadU32(Frame, total - MgmtSuffixSize) != ExpectedSuffix) {
        return mcSuffixMismatch;
    }
    // Writers store the low 32 bits of the sum, so the low 32 bits are compared: a payload of a few kilobytes
    // already sums beyond 32 bits, and every large reply would fail a comparison of the whole sum.
    return static_cast<std::uint32_t>(MgmtWeightedSum(Frame, total)) == LoadU32(Frame, 28) ? mcNoError
                                                                                           : mcChecksumMismatch;
}

bool CheckMgmtPacket(QByteArrayView Frame, std::uint32_t ExpectedSuffix, QString& Message) {
    const int result = MgmtCheckCode(Frame, ExpectedSuffix);
    Message = MgmtCheckMessage(result);
    return result == mcNoError;
}

std::int32_t MgmtReplyCode(std::int32_t RequestCode) {
    if (RequestCode == 1001) {
        return 3000;
    }
    // Both ends of each range count: 1122 becomes 1132, 1129 becomes 1139, and 1130 stays 1130.
    if ((RequestCode >= 1122 && RequestCode <= 1129) || (RequestCode >= 1850 && RequestCode <= 1852) ||
        RequestCode == 1857) {
        return RequestCode + 10;
    }
    return RequestCode;
}

TMgmtPacket TMgmtPacket::Create(std::int32_t Code, int TotalLength, int PayloadLength) {
    // A refused length gives an empty packet, on which the setters do nothing.
    if (TotalLength < MgmtMinFrameSize || TotalLength > MgmtMaxFrameSize) {
        return TMgmtPacket();
    }
    TMgmtPacket p(QByteArray(TotalLength, '\0'));
    p.SetU32(0, MgmtPrefix);
    p.SetCode(Code);
    p.SetCount(1);
    p.SetU32(20, static_cast<std::uint32_t>(TotalLength));
    // A negative length asks for the default: 306 gives 306 - 36 = 270, and 48 gives 12.
    p.SetPayloadLength(static_cast<std::uint32_t>(PayloadLength >= 0 ? PayloadLength : TotalLength - MgmtMinFrameSize));
    p.SetU32(TotalLength - MgmtSuffixSize, MgmtSuffix);
    return p;
}

TMgmtPacket TMgmtPacket::Standard(std::int32_t Code, std::int32_t Value32, std::int32_t Value36, std::int32_t Value40,
                                  const QString& Text, std::int32_t Value44) {
    TMgmtPacket p = Create(Code, MgmtStandardSize);
    p.SetI32(32, Value32);
    p.SetI32(36, Value36);
    p.SetI32(40, Value40);
    p.SetI32(44, Value44);
    // The text field ends at offset 301, just before the suffix at 302, so a long text is cut and
    // leaves the suffix intact.
    p.SetText(Text);
    p.StampChecksum();
    return p;
}

TMgmtPacket TMgmtPacket::Short(std::int32_t Code, std::int32_t Value32, std::int32_t Value36, std::int32_t Value40,
                               int PayloadLength) {
    // PayloadLength fills only the header field. The frame stays 48 bytes long and the sum covers
    // offsets 32 to 43 whatever it says.
    TMgmtPacket p = Create(Code, MgmtShortSize, PayloadLength);
    p.SetI32(32, Value32);
    p.SetI32(36, Value36);
    p.SetI32(40, Value40);
    p.StampChecksum();
    return p;
}

std::optional<TMgmtPacket> TMgmtPacket::Compressed(std::int32_t Code, QByteArrayView Data, std::uint32_t Count,
                                                   int DataOffset) {
    if (DataOffset < MgmtHeaderSize) {
        return std::nullopt;
    }
    const std::optional<QByteArray> stream = ZlibCompress(Data, 9);
    // Compared before the cast to int. A DataOffset beyond the limit makes the right side
    // negative, so it is refused too.
    if (!stream || stream->size() > MgmtMaxFrameSize - DataOffset - MgmtSuffixSize) {
        return std::nullopt;
    }
    // A stream of 100 bytes at offset 40 gives 40 + 100 + 4 = 144.
    const int total = DataOffset + static_cast<int>(stream->size()) + MgmtSuffixSize;
    TMgmtPacket p = Create(Code, total, static_cast<int>(stream->size()));
    p.SetCount(Count);
    p.SetField(DataOffset, *stream);
    // With DataOffset 40 the words at 32 and 36 are still zero here; a caller that fills them has
    // to stamp again.
    p.StampChecksum();
    return p;
}

// Both values lie in the header, outside the sum, so a frame already stamped keeps a matching
// checksum.
void TMgmtPacket::SetSessionValues(std::uint32_t Value1, std::uint32_t Value2) {
    SetU32(8, Value1);
    SetU32(12, Value2);
}

void TMgmtPacket::StampChecksum() {
    // Needs the total length and suffix in place, and has to be repeated after a change to the
    // bytes between header and suffix.
    SetU32(28, CalcPacketChecksum(FBytes));
}

// The bounds check behind the field accessors. The sum is widened from int so that a large Offset
// plus Size does not wrap; a Size of 0 fits even at the very end.
bool TMgmtPacket::Fits(int Offset, int Size) const {
    return Offset >= 0 && Size >= 0 && static_cast<qsizetype>(Offset) + Size <= FBytes.size();
}

std::uint8_t TMgmtPacket::U8(int Offset) const {
    return Fits(Offset, 1) ? static_cast<std::uint8_t>(FBytes[Offset]) : 0;
}

void TMgmtPacket::SetU8(int Offset, std::uint8_t Value) {
    if (Fits(Offset, 1)) {
        FBytes[Offset] = static_cast<char>(Value);
    }
}

std::uint16_t TMgmtPacket::U16(int Offset) const {
    return Fits(Offset, 2) ? qFromLittleEndian<std::uint16_t>(FBytes.constData() + Offset) : 0;
}

void TMgmtPacket::SetU16(int Offset, std::uint16_t Value) {
    if (Fits(Offset, 2)) {
        // data() detaches the bytes from copies that share them, so the write does not show in
        // another packet.
        qToLittleEndian(Value, FBytes.data() + Offset);
    }
}

std::uint32_t TMgmtPacket::U32(int Offset) const {
    return Fits(Offset, 4) ? qFromLittleEndian<std::uint32_t>(FBytes.constData() + Offset) : 0;
}

void TMgmtPacket::SetU32(int Offset, std::uint32_t Value) {
    if (Fits(Offset, 4)) {
        qToLittleEndian(Value, FBytes.data() + Offset);
    }
}

std::uint64_t TMgmtPacket::U64(int Offset) const {
    return Fits(Offset, 8) ? qFromLittleEndian<std::uint64_t>(FBytes.constData() + Offset) : 0;
}

void TMgmtPacket::SetU64(int Offset, std::uint64_t Value) {
    if (Fits(Offset, 8)) {
        qToLittleEndian(Value, FBytes.data() + Offset);
    }
}

double TMgmtPacket::F64(int Offset) const {
    // The bits are taken over, not converted; a field outside the frame reads as 0.0.
    return std::bit_cast<double>(U64(Offset));
}

void TMgmtPacket::SetF64(int Offset, double Value) {
    SetU64(Offset, std::bit_cast<std::uint64_t>(Value));
}

QString TMgmtPacket::Text(int Offset, int Size) const {
    return Fits(Offset, Size) ? ReadCp949Field(FBytes.constData() + Offset, static_cast<std::size_t>(Size)) : QString();
}

void TMgmtPacket::SetText(const QString& Text, int Offset, int Size) {
    if (Fits(Offset, Size)) {
        WriteCp949Field(FBytes.data() + Offset, static_cast<std::size_t>(Size), Text);
    }
}

QByteArray TMgmtPacket::Field(int Offset, int Size) const {
    return Fits(Offset, Size) ? FBytes.mid(Offset, Size) : QByteArray();
}

void TMgmtPacket::SetField(int Offset, QByteArrayView Bytes) {
    // All or nothing: bytes that would cross the end are dropped, not cut. The size is held
    // against the limit before it is narrowed to int.
    if (!Bytes.isEmpty() && Bytes.size() <= MgmtMaxFrameSize && Fits(Offset, static_cast<int>(Bytes.size()))) {
        std::memcpy(FBytes.data() + Offset, Bytes.data(), static_cast<std::size_t>(Bytes.size()));
    }
}

void TMgmtPacket::MakeErrorReply(std::uint32_t Value1, std::uint32_t Value2, std::int32_t ErrorCode) {
    SetSessionValues(Value1, Value2);
    SetI32(40, ErrorCode);
    // Offset 40 belongs to the summed bytes, so the stamp comes after the error code.
    StampChecksum();
}

std::optional<QByteArray> TMgmtPacket::Inflate(int DataOffset, qsizetype MaxSize) const {
    const std::uint32_t length = PayloadLength();
    const std::uint32_t total = TotalLength();
    // Added up in 64 bits so that a huge length cannot wrap. In a frame of 144 bytes, 40 + 100 + 4
    // just passes; a length of 101 would reach into the suffix and is refused.
    if (DataOffset < MgmtHeaderSize || total > static_cast<std::uint32_t>(FBytes.size()) ||
        length > static_cast<std::uint32_t>(MgmtMaxFrameSize) ||
        static_cast<std::uint64_t>(DataOffset) + length + MgmtSuffixSize > total) {
        return std::nullopt;
    }
    return ZlibDecompress(QByteArrayView(FBytes).sliced(DataOffset, length), MaxSize);
}

TMgmtFrameReader::Status TMgmtFrameReader::Next(TMgmtPacket& Frame, int& Result) {
    Result = FRefused;
    if (FRefused != mcNoError) {
        return Status::Refused;
    }
    if (FBuffer.size() < MgmtHeaderSize) {
        return Status::NeedMore;
    }
    const std::uint32_t total = qFromLittleEndian<std::uint32_t>(FBuffer.constData() + 20);
    const int check = MgmtLengthCheck(total);
    if (check != mcNoError) {
        // With an impossible length the start of the next frame cannot be found, so the buffer is
        // dropped and the refusal remembered.
        FRefused = check;
        Result = check;
        FBuffer.clear();
        return Status::Refused;
    }
    if (FBuffer.size() < static_cast<qsizetype>(total)) {
        return Status::NeedMore;
    }
    // One frame per call: with 100 bytes buffered and a total of 48, 52 bytes stay, so call again
    // until NeedMore.
    Frame = TMgmtPacket(FBuffer.left(total));
    FBuffer.remove(0, total);
    return Status::Frame;
}

void TMgmtFrameReader::Reset() {
    FBuffer.clear();
    FRefused = mcNoError;
}

namespace {

// Reads exactly Size bytes into Out, waiting at most TimeoutMs for each arrival.
bool ReadExactly(QIODevice& Device, qsizetype Size, int TimeoutMs, QByteArray& Out, QString& Error) {
    Out.resize(Size);
    qsizetype got = 0;
    while (got < Size) {
        // Bytes already buffered are taken first, because waitForReadyRead waits for new data and
        // could time out with enough at hand.
        if (Device.bytesAvailable() <= 0 && !Device.waitForReadyRead(TimeoutMs)) {
            Error = QStringLiteral("Read timed out or connection closed");
            return false;
        }
        const qint64 n = Device.read(Out.data() + got, Size - got);
        if (n < 0) {
            Error = Device.errorString();
            return false;
        }
        got += n;
    }
    return true;
}

} // namespace

bool ReadMgmtFrame(QIODevice& Device, int TimeoutMs, TMgmtPacket& Frame, QString& Error) {
    QByteArray header;
    if (!ReadExactly(Device, MgmtHeaderSize, TimeoutMs, header, Error)) {
        return false;
    }
    const std::uint32_t total = qFromLittleEndian<std::uint32_t>(header.constData() + 20);
    // After a refusal the rest of that frame is still unread, so the device no longer stands at
    // the start of a frame.
    const int lengthCheck = MgmtLengthCheck(total);
    if (lengthCheck != mcNoError) {
        Error = MgmtCheckMessage(lengthCheck);
        return false;
    }
    QByteArray rest;
    if (!ReadExactly(Device, static_cast<qsizetype>(total) - MgmtHeaderSize, TimeoutMs, rest, Error)) {
        return false;
    }
    TMgmtPacket frame(header + rest);
    // Error receives a text on success too; only the return value tells the outcome. Frame is left
    // alone unless the check passes.
    if (!CheckMgmtPacket(frame.Bytes(), MgmtSuffix, Error)) {
        return false;
    }
    Frame = std::move(frame);
    return true;
}

} // namespace kro
