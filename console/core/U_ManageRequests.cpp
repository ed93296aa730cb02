/*
 * Builds the request frames the console sends and takes apart the replies that come back, without
 * touching the socket itself. The builders put fields at fixed byte offsets, and those that fill a
 * created frame themselves stamp the checksum last, so that it covers the finished content.
 * Builders that return an optional give nothing when the caller's record or code does not fit. The
 * Read functions check code and size before the first field is taken and also give nothing on a
 * mismatch. No state is kept between calls.
 */
#include "console/core/U_ManageRequests.h"

#include "common/CU_Zlib.h"
#include "common/U_MgmtCommands.h"

#include <QtEndian>

namespace kro::console {

namespace {

// A total is the payload plus 36 bytes, 32 before it and 4 after: 245 + 36 = 281 here. The profile
// frame is 8 bytes longer for the two values before its record, and the config frame 4 longer for
// the identifier, while the payload length given to Create counts the record alone.
constexpr int kPermitFrameSize = 281;
constexpr int kPermitNameOffset = 60;
// The name fills the record to its end: 60 + 217 = 277, which is 32 + 245.
constexpr int kPermitNameSize = 217;
constexpr int kProfileFrameSize = 290;
constexpr int kFirmwareFrameSize = 359;
constexpr int kConfigFrameSize = 211;
constexpr int kScheduleFrameSize = 140;
constexpr int kFTPFrameSize = 194;

constexpr int kPortTableShort = 120;
constexpr int kPortTable = 256;
constexpr int kPortTail = 24;
constexpr int kPoETableShort = 270;
constexpr int kPoETable = 576;

// A frame of a fixed size whose payload is Record at 32.
TMgmtPacket RecordFrame(std::int32_t Code, int Total, int Payload, QByteArrayView Record) {
    // The checksum is left to the caller, who stamps it once the frame is complete.
    TMgmtPacket p = TMgmtPacket::Create(Code, Total, Payload);
    p.SetField(MgmtHeaderSize, Record);
    return p;
}

} // namespace

TMgmtPacket MakeStandardRequest(std::int32_t Code, std::int32_t Value32, std::int32_t Value36, std::int32_t Value40,
                                const QString& Text) {
    return TMgmtPacket::Standard(Code, Value32, Value36, Value40, Text);
}

TMgmtPacket MakeSessionConnect() {
    return TMgmtPacket::Standard(cmdSessionConnect, 0, 0, 0);
}

TMgmtPacket MakeLogin(std::uint32_t OperatorKey, const QString& OperatorID, const QString& Password,
                      const QByteArray& Proof) {
    return MakeLoginRequest(cmdLogin, OperatorKey, OperatorID, Password, Proof);
}

TMgmtPacket MakeLogout(std::uint32_t OperatorKey, const QString& OperatorID) {
    return TMgmtPacket::Standard(cmdLogout, 0, static_cast<std::int32_t>(OperatorKey), 0, OperatorID);
}

// For a move ID is the new parent and Value the device. ViewMode 0 then gives tree 1, so that the
// tree value 0 stays with the kinds that are no move.
TMgmtPacket MakeDeviceChanged(std::int32_t Kind, std::int32_t ID, std::int32_t Value, int ViewMode) {
    // The server files a moved device under the tree of the view it was moved in.
    const std::int32_t tree = Kind == dcParentChanged ? ViewMode + 1 : 0;
    return TMgmtPacket::Standard(cmdDeviceChanged, Kind, ID, Value, QString(), tree);
}

TMgmtPacket MakeAccountChanged(std::int32_t Kind, std::uint32_t OperatorKey) {
    QString word;
    switch (Kind) {
    case ckAdd:
        word = QStringLiteral("Add");
        break;
    case ckEdit:
        word = QStringLiteral("Edited");
        break;
    // Any kind other than add and edit is announced with this word, while the number sent stays
    // the caller's.
    default:
        word = QStringLiteral("Deleted");
        break;
    }
    return TMgmtPacket::Standard(cmdAccountChanged, Kind, static_cast<std::int32_t>(OperatorKey), Kind, word);
}

TMgmtPacket MakeNextIDRequest(std::int32_t Kind) {
    return TMgmtPacket::Standard(cmdRequestNextID, 0, Kind, 0);
}

TMgmtPacket MakeLiveSync(std::int32_t SelectedDeviceID) {
    return TMgmtPacket::Standard(cmdLiveSync, SelectedDeviceID, 0, 0);
}

TMgmtPacket MakeMDSPermitRequest(std::int32_t Mark, std::int32_t Action, std::int32_t GroupCode,
                                 const QString& GroupName) {
    TMgmtPacket p = TMgmtPacket::Create(cmdSendToServerMDSPermitData, kPermitFrameSize, kPermitRecordSize);
    p.SetI32(32, Mark);
    p.SetI32(36, Action);
    p.SetI32(44, GroupCode);
    p.SetText(GroupName, kPermitNameOffset, kPermitNameSize);
    p.StampChecksum();
    return p;
}

TMgmtPacket MakeStateBlockRequest(std::int32_t FirstID, std::int32_t Count) {
    return TMgmtPacket::Short(cmdRequestDeviceStateData_Block, FirstID, 0, Count);
}

TMgmtPacket MakeDetectionRequest() {
    return TMgmtPacket::Short(cmdRequest_MdsDetectData, 0, 0);
}

TMgmtPacket MakeDeviceDataRequest(std::int32_t Code, std::int32_t DeviceID) {
    return TMgmtPacket::Short(Code, DeviceID, 0, 0, 8);
}

TMgmtPacket MakeHourTrafficRequest(std::int32_t DeviceID, std::int32_t Slot) {
    return TMgmtPacket::Short(cmdRequestHourTraffic, DeviceID, Slot);
}

TMgmtPacket MakeBackboneRequest(std::int32_t DeviceID) {
    return TMgmtPacket::Short(cmdRequestBackboneData, DeviceID, 0);
}

TMgmtPacket MakeOnlineHostsRequest() {
    return TMgmtPacket::Short(cmdRequestOnlineHosts, 0, 0);
}

std::optional<TMgmtPacket> MakeSNMPUserProfile(std::int32_t Kind, std::int32_t ProfileIndex, QByteArrayView Record,
                                               std::int32_t ProfileID) {
    TMgmtPacket p = TMgmtPacket::Create(cmdSendSNMPUserProfile, kProfileFrameSize, kProfileRecordSize);
    p.SetI32(32, Kind);
    p.SetI32(36, ProfileIndex);
    if (Kind == ckDelete) {
        // The server deletes by the identifier in the record's first field.
        p.SetI32(40, ProfileID);
    } else {
        // The size is tested for add and edit alone; a delete ignores Record, so its caller may
        // pass an empty one.
        if (Record.size() != kProfileRecordSize) {
            return std::nullopt;
        }
        p.SetField(40, Record);
    }
    p.StampChecksum();
    return p;
}

std::optional<TMgmtPacket> MakeFirmwareTask(std::int32_t Code, QByteArrayView Task) {
    // The range test relies on the four task codes being consecutive, 1281 to 1284.
    if (Code < cmdFirmwareTaskNew || Code > cmdFirmwareTaskPause || Task.size() != kFirmwareTaskSize) {
        return std::nullopt;
    }
    TMgmtPacket p = RecordFrame(Code, kFirmwareFrameSize, kFirmwareTaskSize, Task);
    p.StampChecksum();
    return p;
}

std::optional<TMgmtPacket> MakeFirmwareTaskDevices(std::int32_t TaskID, std::span<const std::int32_t> DeviceIDs) {
    // Bounding the count first keeps the byte size below, four per identifier, within
    // MgmtMaxFrameSize and far from overflowing.
    if (DeviceIDs.empty() || DeviceIDs.size() > static_cast<std::size_t>(MgmtMaxFrameSize / 4)) {
        return std::nullopt;
    }
    QByteArray ids(static_cast<qsizetype>(DeviceIDs.size()) * 4, '\0');
    for (std::size_t n = 0; n < DeviceIDs.size(); ++n) {
        // Identifiers are stored in little-endian order whatever the host's own: 1 becomes the
        // bytes 1, 0, 0, 0.
        qToLittleEndian(DeviceIDs[n], ids.data() + n * 4);
    }
    const std::optional<QByteArray> stream = ZlibCompress(ids);
    // The compressed size is known only now, and the frame around it adds MgmtMinFrameSize bytes,
    // so the limit for the stream is lower by that much.
    if (!stream || stream->isEmpty() || stream->size() > MgmtMaxFrameSize - MgmtMinFrameSize) {
        return std::nullopt;
    }
    const int total = static_cast<int>(stream->size()) + MgmtMinFrameSize;
    TMgmtPacket p = TMgmtPacket::Create(cmdFirmwareTaskExtraData, total, static_cast<int>(stream->size()));
    // Widened through the signed 64-bit type, so a negative identifier keeps its value: -1 fills
    // all eight bytes with ones.
    p.SetU64(8, static_cast<std::uint64_t>(static_cast<std::int64_t>(TaskID)));
    p.SetCount(static_cast<std::uint32_t>(DeviceIDs.size()));
    p.SetField(MgmtHeaderSize, *stream);
    p.StampChecksum();
    return p;
}

TMgmtPacket MakeFirmwareStateRequest() {
    return TMgmtPacket::Short(cmdFirmwareUpgradeTaskState, 0, 0);
}

TMgmtPacket MakeAutoConfigListRequest() {
    return TMgmtPacket::Short(cmdRequestAutoConfigList, 0, 0);
}

std::optional<TMgmtPacket> MakeAutoConfigItem(QByteArrayView Record) {
    if (Record.size() != kConfigRecordSize) {
        return std::nullopt;
    }
    TMgmtPacket p = TMgmtPacket::Create(cmdSet_AutoCFG_Data, kConfigFrameSize, kConfigRequestSize);
    // The identifier is the record's first field. It must be copied separately because the slice
    // sent below starts at offset 76.
    p.SetI32(32, qFromLittleEndian<std::int32_t>(Record.data()));
    // The slice ends exactly at the record's end, 76 + 171 = 247, which the size test above
    // guarantees. Item offset 244 thus lands at frame offset 36 + 168 = 204.
    p.SetField(36, Record.sliced(kConfigRequestOffset, kConfigRequestSize));
    p.StampChecksum();
    return p;
}

std::optional<TMgmtPacket> MakeScheduleTask(std::int32_t Code, std::int32_t ScheduleID, QByteArrayView Record) {
    // Handled before the size test, since a delete carries the identifier alone and its Record is
    // not looked at.
    if (Code == cmdScheduleTaskDelete) {
        TMgmtPacket p = TMgmtPacket::Create(Code, kScheduleFrameSize, kScheduleRecordSize);
        p.SetI32(32, ScheduleID);
        p.StampChecksum();
        return p;
    }
    if ((Code != cmdScheduleTaskAdd && Code != cmdScheduleTaskChange) || Record.size() != kScheduleRecordSize) {
        return std::nullopt;
    }
    TMgmtPacket p = RecordFrame(Code, kScheduleFrameSize, kScheduleRecordSize, Record);
    p.StampChecksum();
    return p;
}

TMgmtPacket MakeFTPServerRequest(const TFTPServerBlock& Block) {
    // The fields follow one another without gaps: 32 + 50 = 82, + 4 = 86, + 50 = 136, + 50 = 186,
    // + 4 = 190, which is 32 + 158. Changing one width moves all that come after it.
    TMgmtPacket p = TMgmtPacket::Create(cmdSetFirmwareServer, kFTPFrameSize, kFTPBlockSize);
    p.SetText(Block.ServerIP, 32, 50);
    p.SetU32(82, Block.Port);
    p.SetText(Block.UserID, 86, 50);
    p.SetText(Block.Password, 136, 50);
    p.SetU32(186, Block.RunningCount);
    p.StampChecksum();
    return p;
}

TMgmtPacket MakeServerRestart(bool On, std::int32_t DelaySeconds) {
    return TMgmtPacket::Standard(cmdSetServerRestart, 0, On ? 1 : 0, On ? DelaySeconds : 0, QStringLiteral("0"));
}

TMgmtPacket MakeIPTRequest(std::int32_t Ticket) {
    return TMgmtPacket::Standard(cmdGetIPTListDownloadURL, 0, Ticket, Ticket);
}

std::optional<TConnectReply> ReadConnectReply(const TMgmtPacket& Reply) {
    if (Reply.Code() != cmdSessionConnectReply || Reply.Size() < MgmtSessionConnectReplySize) {
        return std::nullopt;
    }
    TConnectReply r;
    r.SiteName = Reply.Text(32, 100);
    r.SiteNameFromServer = Reply.U8(132) != 0;
    r.ServerTime = Reply.F64(197);
    r.ServerUtc = Reply.F64(205);
    r.MaxDeviceCount = Reply.I32(213);
    r.IPMEnabled = Reply.U8(229) != 0;
    // This raw copy spans offsets 32 to 231 and so holds the bytes of the fields read above as
    // well.
    r.ConnectInfo = Reply.Field(32, kConnectInfoSize);
    return r;
}

std::optional<TLiveStateReply> ReadLiveStateReply(const TMgmtPacket& Reply) {
    // One test covers all reads below: the values at 105, 113 and 117 lie inside the block, which
    // ends at 184.
    if (Reply.Code() != cmdLiveSync || Reply.Size() < MgmtHeaderSize + kLiveStateSize + MgmtSuffixSize) {
        return std::nullopt;
    }
    TLiveStateReply r;
    r.Block = Reply.Field(MgmtHeaderSize, kLiveStateSize);
    r.AlertMailInterval = Reply.I32(105);
    r.RestartMode = Reply.I32(113);
    r.RestartTime = Reply.U32(117);
    return r;
}

std::optional<TIPTReply> ReadIPTReply(const TMgmtPacket& Reply) {
    if (Reply.Code() != cmdGetIPTListDownloadURL || Reply.Size() < MgmtStandardSize) {
        return std::nullopt;
    }
    TIPTReply r;
    // Just the low 8 bits of the value at 36 are kept.
    r.Vendor = static_cast<std::uint8_t>(Reply.I32(36));
    // The number of texts is not checked here; whoever uses them must test it before indexing.
    r.Texts = Reply.Text().split(QLatin1Char('\t'));
    r.Ticket = Reply.I32(40);
    return r;
}

std::optional<TDeviceDataReply> ReadDeviceDataReply(std::int32_t RequestCode, const TMgmtPacket& Reply) {
    TDeviceDataReply r;
    r.Code = Reply.Code();
    // A data reply has the request's code plus 10, 1134 for 1124. A reply that echoes the
    // request's own code is a refusal and gives nothing.
    if (r.Code != RequestCode + 10) {
        return std::nullopt;
    }
    // The port and PoE replies have the 8-byte link mask at 36 and their table at 44. The radio
    // and wireless replies have no mask, so their table starts at 36.
    int tableOffset = 44;
    int tableSize = 0;
    int tailOffset = 0;
    int tailSize = 0;
    switch (RequestCode) {
    case 1124:
        tableSize = kPortTableShort;
        tailOffset = 164;
        tailSize = kPortTail;
        break;
    case 1125:
        tableSize = kPortTable;
        tailOffset = 300;
        tailSize = kPortTail;
        break;
    case 1126:
        tableSize = kPoETableShort;
        break;
    case 1127:
        tableSize = kPoETable;
        break;
    case 1850:
    case 1851:
    case 1852:
        tableOffset = 36;
        tableSize = kRadioTextSize;
        break;
    case cmdRequestWirelessInfo:
        tableOffset = 36;
        tableSize = kWirelessInfoSize;
        tailOffset = 278;
        tailSize = kWirelessAgentSize;
        break;
    default:
        return std::nullopt;
    }
    // The end of the furthest field. For the wireless reply the tail ends at 278 + 20 = 298 and
    // the last 16-bit value follows it, hence the 2 more; for 1125 it is 300 + 24 = 324.
    const int end =
        std::max(tableOffset + tableSize, tailOffset + tailSize) + (RequestCode == cmdRequestWirelessInfo ? 2 : 0);
    if (Reply.Size() < end + MgmtSuffixSize) {
        return std::nullopt;
    }
    if (RequestCode <= 1127) {
        r.LinkMask = Reply.U64(36);
    }
    r.Table = Reply.Field(tableOffset, tableSize);
    if (tailSize > 0) {
        r.Tail = Reply.Field(tailOffset, tailSize);
    }
    if (RequestCode == cmdRequestWirelessInfo) {
        r.Value1 = Reply.U16(276);
        r.Value2 = Reply.U16(298);
    }
    return r;
}

std::optional<QByteArray> InflateReply(const TMgmtPacket& Reply, int DataOffset, qsizetype MaxSize) {
    // A bound computed from a record count of 0 ends here, before the stream is touched. Larger
    // bounds are cut to MgmtMaxInflatedSize below.
    if (MaxSize <= 0) {
        return std::nullopt;
    }
    return Reply.Inflate(DataOffset, std::min<qsizetype>(MaxSize, MgmtMaxInflatedSize));
}

} // namespace kro::console
