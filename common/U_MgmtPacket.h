#pragma once
// The management frame that consoles and the server exchange over the management port: a 32-byte header,
// a payload and a 4-byte suffix, protected by a weighted checksum. Both sides build, read and check frames
// with the routines here.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <optional>

class QIODevice;

namespace kro {

inline constexpr std::uint32_t MgmtPrefix = 0x5E2D2D5Fu; // "_--^" in storage order
inline constexpr std::uint32_t MgmtSuffix = 0x2D5E5E2Eu; // ".^^-" in storage order

inline constexpr int MgmtHeaderSize = 32;
inline constexpr int MgmtSuffixSize = 4;
// Header and suffix with no payload: the smallest frame that can be read (reply 1288 without tasks).
inline constexpr int MgmtMinFrameSize = MgmtHeaderSize + MgmtSuffixSize;
// Frames announcing more are refused before anything beyond the header is read.
inline constexpr int MgmtMaxFrameSize = 16 * 1024 * 1024;
inline constexpr int MgmtStandardSize = 306;
inline constexpr int MgmtShortSize = 48;
inline constexpr int MgmtTextOffset = 48;
inline constexpr int MgmtTextSize = 254;
// Offset of the zlib stream in the compressed list and block replies (two words ahead of it).
inline constexpr int MgmtCompressedOffset = 40;
inline constexpr int MgmtSessionConnectReplySize = 236;
// The largest block a compressed reply carries once inflated (host list of the largest host store).
inline constexpr qsizetype MgmtMaxInflatedSize = 64 * 1024 * 1024;

// Results of the frame check; 0 to 4 are the codes of the check-message table.
enum MgmtCheckResult : int {
    mcNoError = 0,
    mcInvalidDataType = 1, // total length 5
    mcPrefixMismatch = 2,  // never produced: the prefix has already decided how the frame is read
    mcSuffixMismatch = 3,
    mcChecksumMismatch = 4,
    mcBadLength = 5, // total length below the header and suffix, above the limit or beyond the bytes at hand
};

// Text of a check result.
QString MgmtCheckMessage(int Result);

#pragma pack(push, 1)
struct TMgmtHeader {
    quint32_le Prefix;
    qint32_le Code;
    quint32_le SessionValue1;
    quint32_le SessionValue2;
    quint32_le Count;
    quint32_le TotalLength;
    quint32_le PayloadLength;
    quint32_le Checksum;
};
static_assert(sizeof(TMgmtHeader) == 32);
static_assert(offsetof(TMgmtHeader, Code) == 4);
static_assert(offsetof(TMgmtHeader, SessionValue1) == 8);
static_assert(offsetof(TMgmtHeader, SessionValue2) == 12);
static_assert(offsetof(TMgmtHeader, Count) == 16);
static_assert(offsetof(TMgmtHeader, TotalLength) == 20);
static_assert(offsetof(TMgmtHeader, PayloadLength) == 24);
static_assert(offsetof(TMgmtHeader, Checksum) == 28);

// Most requests and several replies.
struct TMgmtStandardFrame {
    TMgmtHeader Header;
    qint32_le Arg1;
    qint32_le Arg2;
    qint32_le Arg3;
    qint32_le Arg4;
    char Text[MgmtTextSize];
    quint32_le Suffix;
};
static_assert(sizeof(TMgmtStandardFrame) == MgmtStandardSize);
static_assert(offsetof(TMgmtStandardFrame, Arg1) == 32);
static_assert(offsetof(TMgmtStandardFrame, Arg4) == 44);
static_assert(offsetof(TMgmtStandardFrame, Text) == MgmtTextOffset);
static_assert(offsetof(TMgmtStandardFrame, Suffix) == 302);

// The console's data requests.
struct TMgmtShortFrame {
    TMgmtHeader Header;
    qint32_le Arg1;
    qint32_le Arg2;
    qint32_le Arg3;
    quint32_le Suffix;
};
static_assert(sizeof(TMgmtShortFrame) == MgmtShortSize);
static_assert(offsetof(TMgmtShortFrame, Suffix) == 44);

// Reply 3000 to SessionConnect.
struct TSessionConnectReply {
    TMgmtHeader Header;
    char SiteName[100];
    std::uint8_t SiteNameFromTag;
    std::uint8_t Reserved[64];
    quint64_le MonitorCreated; // date value (days since 1899-12-30, local time) as the bits of a 64-bit float
    quint64_le ServerUtc;      // the same kind of value, UTC
    qint32_le MaxDeviceCount;
    qint32_le GetheringCount;
    qint32_le EventSpoolSize;
    qint32_le IPMSpoolSize;
    std::uint8_t IPM;
    std::uint8_t EnableSNMP;
    std::uint8_t SYSLOG;
    quint32_le Suffix;
};
static_assert(sizeof(TSessionConnectReply) == MgmtSessionConnectReplySize);
static_assert(offsetof(TSessionConnectReply, SiteNameFromTag) == 132);
static_assert(offsetof(TSessionConnectReply, Reserved) == 133);
static_assert(offsetof(TSessionConnectReply, MonitorCreated) == 197);
static_assert(offsetof(TSessionConnectReply, ServerUtc) == 205);
static_assert(offsetof(TSessionConnectReply, MaxDeviceCount) == 213);
static_assert(offsetof(TSessionConnectReply, GetheringCount) == 217);
static_assert(offsetof(TSessionConnectReply, EventSpoolSize) == 221);
static_assert(offsetof(TSessionConnectReply, IPMSpoolSize) == 225);
static_assert(offsetof(TSessionConnectReply, IPM) == 229);
static_assert(offsetof(TSessionConnectReply, EnableSNMP) == 230);
static_assert(offsetof(TSessionConnectReply, SYSLOG) == 231);
static_assert(offsetof(TSessionConnectReply, Suffix) == 232);
#pragma pack(pop)

// The 64-bit weighted sum of a frame: byte[i] x (i - 31) over offsets 32 .. Total - 5. Reads only offsets
// below Total and below the size of Frame.
std::uint64_t MgmtWeightedSum(QByteArrayView Frame, qsizetype Total);

// The checksum that writers store at offset 28: the low 32 bits of the weighted sum over a frame whose total
// length and suffix are in place. A frame of total length 5 yields 1 and one whose suffix is wrong yields 3
// instead of a sum; a total length below 37 yields 0, as does one that the bytes at hand do not cover.
std::uint32_t CalcPacketChecksum(QByteArrayView Frame);

// The check of a received frame: total length 5 gives 1; a total length below 36, above the limit or beyond
// the bytes at hand gives 5 (nothing past the header is read); a wrong suffix gives 3; a weighted sum whose
// low 32 bits differ from the checksum field gives 4; else 0.
int MgmtCheckCode(QByteArrayView Frame, std::uint32_t ExpectedSuffix = MgmtSuffix);
// True when the frame passes; Message receives the text of the result either way.
bool CheckMgmtPacket(QByteArrayView Frame, std::uint32_t ExpectedSuffix, QString& Message);

// Check of the total length taken from a header, before the rest of the frame is read: mcNoError,
// mcInvalidDataType (5) or mcBadLength.
int MgmtLengthCheck(std::uint32_t TotalLength);

// The reply code of a request: 3000 for SessionConnect (1001), the request code + 10 for the device-data,
// state-block, detection, traffic and chassis requests, else the request's own code.
std::int32_t MgmtReplyCode(std::int32_t RequestCode);

// One frame as bytes, with typed access to its fields. Every access is bounds-checked: a field that does not
// lie inside the frame reads as 0 (or empty) and is not written.
class TMgmtPacket {
public:
    TMgmtPacket() = default;
    explicit TMgmtPacket(QByteArray Bytes) : FBytes(std::move(Bytes)) {}

    // A zero-filled frame: prefix, code, count 1, total length, payload length (total - 36 unless given) and
    // suffix; no checksum yet.
    static TMgmtPacket Create(std::int32_t Code, int TotalLength, int PayloadLength = -1);
    // The console's generic sender: a 306-byte frame with the arguments at 32, 36, 40 and 44 and the text at
    // 48; checksum stamped.
    static TMgmtPacket Standard(std::int32_t Code, std::int32_t Value32, std::int32_t Value36, std::int32_t Value40,
                                const QString& Text = QString(), std::int32_t Value44 = 0);
    // A 48-byte data request; checksum stamped. The payload length field is 12, or 8 for the device-data
    // requests as the console writes them.
    static TMgmtPacket Short(std::int32_t Code, std::int32_t Value32, std::int32_t Value36, std::int32_t Value40 = 0,
                             int PayloadLength = 12);
    // A reply carrying Data as one zlib stream (level 9) at DataOffset (40, or 32 for 1285 and 1288), the
    // stream's length at 24 and Count at 16; checksum stamped. Nothing when compression fails or the frame
    // would exceed the limit.
    static std::optional<TMgmtPacket> Compressed(std::int32_t Code, QByteArrayView Data, std::uint32_t Count,
                                                 int DataOffset = MgmtCompressedOffset);

    const QByteArray& Bytes() const { return FBytes; }
    QByteArray& Bytes() { return FBytes; }
    int Size() const { return static_cast<int>(FBytes.size()); }

    std::uint32_t Prefix() const { return U32(0); }
    std::int32_t Code() const { return I32(4); }
    void SetCode(std::int32_t Code) { SetI32(4, Code); }
    std::uint32_t SessionValue1() const { return U32(8); }
    std::uint32_t SessionValue2() const { return U32(12); }
    void SetSessionValues(std::uint32_t Value1, std::uint32_t Value2);
    std::uint32_t Count() const { return U32(16); }
    void SetCount(std::uint32_t Count) { SetU32(16, Count); }
    std::uint32_t TotalLength() const { return U32(20); }
    std::uint32_t PayloadLength() const { return U32(24); }
    void SetPayloadLength(std::uint32_t Length) { SetU32(24, Length); }
    std::uint32_t Checksum() const { return U32(28); }
    // Computes the checksum (CalcPacketChecksum) and stores it at 28.
    void StampChecksum();
    int Check(std::uint32_t ExpectedSuffix = MgmtSuffix) const { return MgmtCheckCode(FBytes, ExpectedSuffix); }

    std::uint8_t U8(int Offset) const;
    void SetU8(int Offset, std::uint8_t Value);
    std::uint16_t U16(int Offset) const;
    void SetU16(int Offset, std::uint16_t Value);
    std::uint32_t U32(int Offset) const;
    void SetU32(int Offset, std::uint32_t Value);
    std::int32_t I32(int Offset) const { return static_cast<std::int32_t>(U32(Offset)); }
    void SetI32(int Offset, std::int32_t Value) { SetU32(Offset, static_cast<std::uint32_t>(Value)); }
    std::uint64_t U64(int Offset) const;
    void SetU64(int Offset, std::uint64_t Value);
    double F64(int Offset) const;
    void SetF64(int Offset, double Value);
    // A NUL-terminated code page 949 text field; writing cuts the text to Size - 1 bytes and pads with NULs.
    QString Text(int Offset = MgmtTextOffset, int Size = MgmtTextSize) const;
    void SetText(const QString& Text, int Offset = MgmtTextOffset, int Size = MgmtTextSize);
    QByteArray Field(int Offset, int Size) const;
    void SetField(int Offset, QByteArrayView Bytes);

    // The error reply made of a request: code and 32 unchanged, 8 and 12 := the session values, 40 := the
    // error code, checksum stamped.
    void MakeErrorReply(std::uint32_t Value1, std::uint32_t Value2, std::int32_t ErrorCode);
    // Inflates the zlib stream at DataOffset whose length is the payload length field. Nothing when the stream
    // does not lie inside the frame or does not inflate.
    std::optional<QByteArray> Inflate(int DataOffset = MgmtCompressedOffset,
                                      qsizetype MaxSize = MgmtMaxInflatedSize) const;

private:
    bool Fits(int Offset, int Size) const;

    QByteArray FBytes;
};

// Takes frames out of a byte stream as it arrives: the header's total length is checked before the rest is
// awaited, so a frame announcing an impossible length is refused at once. Frames are returned unchecked
// otherwise; run the check on each.
class TMgmtFrameReader {
public:
    enum class Status { NeedMore, Frame, Refused };

    void Append(QByteArrayView Bytes) { FBuffer.append(Bytes.data(), Bytes.size()); }
    // Frame: Frame holds the next whole frame. Refused: the stream cannot be read on (Result tells why: 1 or 5);
    // the reader keeps refusing until Reset.
    Status Next(TMgmtPacket& Frame, int& Result);
    qsizetype Buffered() const { return FBuffer.size(); }
    void Reset();

private:
    QByteArray FBuffer;
    int FRefused = mcNoError;
};

// Reads one frame from a device: 32 bytes, then the rest that the header announces (after the length check),
// each part within TimeoutMs (negative: no limit), then checks it. False with Error set on a time-out, a
// closed device, a refused length or a failed check.
bool ReadMgmtFrame(QIODevice& Device, int TimeoutMs, TMgmtPacket& Frame, QString& Error);

} // namespace kro
