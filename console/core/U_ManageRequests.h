#pragma once
// The frames the console writes to the management server and the fields it reads from the replies. Every frame
// is built through common's management frame, with the layout the server's command table reads; every reply is
// read with bounds, and compressed replies inflate only up to a bound given by the request.

#include "common/U_MgmtPacket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>

namespace kro::console {

// Sizes of the records that requests and replies carry.
inline constexpr int kDeviceStateRecordSize = 232;
inline constexpr int kLiveStateSize = 153;     // frame offsets 32 to 184 of reply 1090
inline constexpr int kConnectInfoSize = 200;   // frame offsets 32 to 231 of reply 3000
inline constexpr int kConfigRecordSize = 247;  // one record of reply 1570
inline constexpr int kConfigRequestSize = 171; // item offsets 76 to 246, sent by 1572
inline constexpr int kConfigRequestOffset = 76;
inline constexpr int kProfileRecordSize = 246;   // SNMPv3 profile, 1271
inline constexpr int kFirmwareTaskSize = 323;    // 1281 to 1284
inline constexpr int kScheduleRecordSize = 104;  // 1602, 1603
inline constexpr int kFTPBlockSize = 158;        // 1008
inline constexpr int kPermitRecordSize = 245;    // 1113
inline constexpr int kDetectionRecordSize = 16;  // 1133
inline constexpr int kHostRecordSize = 112;      // 1261
inline constexpr int kChassisReplySize = 1309;   // 1139
inline constexpr int kHourBlockMaxSize = 122880; // 1138: 60 minutes of 64 ports
inline constexpr int kRadioTextSize = 10240;     // 1860 to 1862
inline constexpr int kWirelessInfoSize = 240;    // 1867
inline constexpr int kWirelessAgentSize = 20;

// Kinds of DeviceChanged (1010).
enum DeviceChangeKind : std::int32_t {
    dcAdded = 10,
    dcDeleted = 30,
    dcChanged = 40,
    dcActivation = 50,
    dcParentChanged = 51,
};

// Kinds of SendSNMPUserProfile (1271) and AccountChanged (1040).
enum ChangeKind : std::int32_t { ckAdd = 10, ckEdit = 20, ckDelete = 30 };

// The standard 306-byte request: values at 32, 36 and 40, the text at 48 (cut so that its NUL fits).
TMgmtPacket MakeStandardRequest(std::int32_t Code, std::int32_t Value32 = 0, std::int32_t Value36 = 0,
                                std::int32_t Value40 = 0, const QString& Text = QString());
// 1001 and the login of an operator (1002: key at 36, "ID<TAB>password" at 48).
TMgmtPacket MakeSessionConnect();
// With the proof of an earlier login at that server, when the console keeps one.
TMgmtPacket MakeLogin(std::uint32_t OperatorKey, const QString& OperatorID, const QString& Password,
                      const QByteArray& Proof = {});
TMgmtPacket MakeLogout(std::uint32_t OperatorKey, const QString& OperatorID);
// 1010. Kind 51 carries the new parent at 36, the device at 40 and the tree of the view (ViewMode + 1) at 44.
TMgmtPacket MakeDeviceChanged(std::int32_t Kind, std::int32_t ID, std::int32_t Value = 0, int ViewMode = 0);
TMgmtPacket MakeAccountChanged(std::int32_t Kind, std::uint32_t OperatorKey);
TMgmtPacket MakeNextIDRequest(std::int32_t Kind);
TMgmtPacket MakeLiveSync(std::int32_t SelectedDeviceID);
// 1113: 281 bytes; the sender's mark at 32 (1113 from the group editor, 0 in a delete notice), the action at 36,
// the group code at 44 and the group name at 60 (at most 216 bytes, the 217th always 0).
TMgmtPacket MakeMDSPermitRequest(std::int32_t Mark, std::int32_t Action, std::int32_t GroupCode,
                                 const QString& GroupName);
TMgmtPacket MakeStateBlockRequest(std::int32_t FirstID, std::int32_t Count);
TMgmtPacket MakeDetectionRequest();
// 1124 to 1127, 1850 to 1852 and 1857: short frame, payload length 8.
TMgmtPacket MakeDeviceDataRequest(std::int32_t Code, std::int32_t DeviceID);
TMgmtPacket MakeHourTrafficRequest(std::int32_t DeviceID, std::int32_t Slot);
TMgmtPacket MakeBackboneRequest(std::int32_t DeviceID);
TMgmtPacket MakeOnlineHostsRequest();
// 1271: 290 bytes; kind at 32, profile index at 36; the profile record at 40 for add and edit, the profile
// identifier alone at 40 for delete. Nothing for a record of the wrong size.
std::optional<TMgmtPacket> MakeSNMPUserProfile(std::int32_t Kind, std::int32_t ProfileIndex, QByteArrayView Record,
                                               std::int32_t ProfileID);
// 1281 to 1284: 359 bytes, the task record at 32. Nothing for another code or a record of the wrong size.
std::optional<TMgmtPacket> MakeFirmwareTask(std::int32_t Code, QByteArrayView Task);
// 1285: the task's device identifiers as one zlib stream at 32; task identifier at 8 as a 64-bit number, the
// identifier count at 16. Nothing for an empty list or a failed compression.
std::optional<TMgmtPacket> MakeFirmwareTaskDevices(std::int32_t TaskID, std::span<const std::int32_t> DeviceIDs);
TMgmtPacket MakeFirmwareStateRequest();
TMgmtPacket MakeAutoConfigListRequest();
// 1572: 211 bytes; the item's identifier at 32 and the 171 bytes from its record offset 76 at 36 (configuration
// block, then the 16-bit value of item offset 244 and the byte of 246). Nothing for a record of the wrong size.
std::optional<TMgmtPacket> MakeAutoConfigItem(QByteArrayView Record);
// 1602 and 1603: 140 bytes, the schedule record at 32; 1604: the schedule identifier at 32.
std::optional<TMgmtPacket> MakeScheduleTask(std::int32_t Code, std::int32_t ScheduleID, QByteArrayView Record);
// 1008: 194 bytes, the FTP server block at 32.
struct TFTPServerBlock {
    QString ServerIP;
    std::uint32_t Port = 0;
    QString UserID;
    QString Password;
    std::uint32_t RunningCount = 0;
};
TMgmtPacket MakeFTPServerRequest(const TFTPServerBlock& Block);
// 15002: mode at 36, delay in seconds at 40 (0 when off), "0" at 48.
TMgmtPacket MakeServerRestart(bool On, std::int32_t DelaySeconds);
// 1611: the asking form's ticket at 36 and 40 (the server echoes 40).
TMgmtPacket MakeIPTRequest(std::int32_t Ticket);

// ---- replies ----

// Reply 3000.
struct TConnectReply {
    QString SiteName;
    bool SiteNameFromServer = false;
    double ServerTime = 0; // date value, the server's local time
    double ServerUtc = 0;  // date value, UTC
    std::int32_t MaxDeviceCount = 0;
    bool IPMEnabled = false;
    QByteArray ConnectInfo; // frame offsets 32 to 231
};
std::optional<TConnectReply> ReadConnectReply(const TMgmtPacket& Reply);

// Reply 1090.
struct TLiveStateReply {
    QByteArray Block; // kLiveStateSize bytes
    std::int32_t AlertMailInterval = 0;
    std::int32_t RestartMode = 0;
    std::uint32_t RestartTime = 0; // whole seconds since 1899-12-30
};
std::optional<TLiveStateReply> ReadLiveStateReply(const TMgmtPacket& Reply);

// Reply 1611.
struct TIPTReply {
    std::uint8_t Vendor = 0;
    QStringList Texts; // the tab-separated texts at 48
    std::int32_t Ticket = 0;
};
std::optional<TIPTReply> ReadIPTReply(const TMgmtPacket& Reply);

// Replies 1134 to 1137, 1860 to 1862 and 1867: what each carries for the device.
struct TDeviceDataReply {
    std::int32_t Code = 0; // the reply code
    std::uint64_t LinkMask = 0;
    QByteArray Table;         // port table (120 or 256 bytes), PoE table (270 or 576), radio text or wireless info
    QByteArray Tail;          // port tail (24 bytes), or the 20 agent bytes of 1867
    std::uint16_t Value1 = 0; // 1867: 16-bit value at 276
    std::uint16_t Value2 = 0; // 1867: 16-bit value at 298
};
// Nothing when the reply is not the data reply of RequestCode or is too short for its fields.
std::optional<TDeviceDataReply> ReadDeviceDataReply(std::int32_t RequestCode, const TMgmtPacket& Reply);

// The zlib stream of a compressed reply, inflated up to MaxSize bytes; nothing when it does not inflate or
// exceeds the bound.
std::optional<QByteArray> InflateReply(const TMgmtPacket& Reply, int DataOffset, qsizetype MaxSize);

} // namespace kro::console
