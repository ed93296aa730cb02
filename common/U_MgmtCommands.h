#pragma once
// The command codes of the management protocol: for each request the path the server takes, the frame the
// console writes, the fields the server reads at their offsets, and the reply with its code and fields. The
// server's dispatch and the console's builders both follow this table.

#include <QString>

#include <cstdint>
#include <span>

namespace kro {

class TMgmtPacket;

// Request codes (and the reply codes that differ from them).
enum MgmtCommandCode : std::int32_t {
    cmdSessionConnect = 1001,
    cmdLogin = 1002,
    cmdLogout = 1003,
    cmdRelogin = 1004,
    cmdUpdateUserData = 1005,
    cmdSetGroupManagers = 1006,
    cmdSetAlertMailInterval = 1007,
    cmdSetFirmwareServer = 1008,
    cmdSetSiteName = 1009,
    cmdDeviceChanged = 1010,
    cmdSyslogServiceControl = 1011,
    cmdAccountChanged = 1040,
    cmdSaveAccount = 1041, // U_AccountRequest
    cmdSelectionNotice = 1050,
    cmdRequestNextID = 1060,
    cmdLiveSync = 1090,
    cmdSendToServerMDSPermitData = 1113,
    cmdRequestDeviceStateData_Block = 1122,
    cmdRequest_MdsDetectData = 1123,
    cmdRequestDeviceData = 1124, // 1124 to 1127
    cmdRequestHourTraffic = 1128,
    cmdRequestBackboneData = 1129,
    cmdIPMDataChanged = 1211, // also 1221, 1222, 1231, 1241, 1251
    cmdRequestOnlineHosts = 1261,
    cmdLogHostCommand = 1269,
    cmdSendSNMPUserProfile = 1271,
    cmdFirmwareTaskNew = 1281,
    cmdFirmwareTaskRetry = 1282,
    cmdFirmwareTaskDelete = 1283,
    cmdFirmwareTaskPause = 1284,
    cmdFirmwareTaskExtraData = 1285,
    cmdFirmwareUpgradeTaskState = 1288,
    cmdSetMaxDeviceCount = 1303,
    cmdSetOptionLimit = 1304,
    cmdRequestAutoConfigList = 1570,
    cmdSet_AutoCFG_Data = 1572,
    cmdScheduleTaskAdd = 1602,
    cmdScheduleTaskChange = 1603,
    cmdScheduleTaskDelete = 1604,
    cmdGetIPTListDownloadURL = 1611,
    cmdSetIPTListSettings = 1612,
    cmdRequestNotice = 1800,
    cmdRequestRadioState = 1850, // 1850 to 1852
    cmdRequestWirelessInfo = 1857,
    cmdSetBackupPath = 1901,
    cmdSetDataOver = 1902,
    cmdSetDataKeepDays = 1903,
    cmdStartDataManage = 1904,
    cmdCloseConnection = 2000,
    cmdSessionConnectReply = 3000,
    cmdSetServerRestart = 15002,
    cmdSetFolderSizeCheck = 19000,
    cmdSetDataPath = 19001,
    cmdSetLogPath = 19002,
    cmdSetCfgPath = 19003,
    cmdSetReportPath = 19004,
};

// Where the server handles a request.
enum class MgmtPath : std::uint8_t {
    Intake,         // answered by the connection intake before a session exists
    Immediate,      // handled at once on the session's connection thread
    Queued,         // stored in the session's command queue, run in order, never answered
    IntakeOrQueued, // 1040: at the intake before login, queued inside a session
};

enum class MgmtFieldType : std::uint8_t {
    I32,   // signed 32-bit
    U32,   // unsigned 32-bit
    U8,    // one byte
    I64,   // signed 64-bit
    F64,   // date value as a 64-bit float
    Text,  // NUL-terminated code page 949 text of Width bytes
    Bytes, // a record of Width bytes
    Zlib,  // a zlib stream whose length is the payload length field
};

struct TMgmtField {
    std::uint16_t Offset;
    std::uint16_t Width;
    MgmtFieldType Type;
    const char* Name;
};

enum class MgmtReplyKind : std::uint8_t {
    None,           // never answered
    Echo,           // the request frame sent back with fields changed and the checksum recomputed
    SessionConnect, // the 236-byte reply 3000
    ServerState,    // the 189-byte server-state frame
    Block,          // a frame of fixed length with the device's records
    Compressed,     // a zlib stream of raw records
    Records,        // uncompressed records from offset 32
};

struct TMgmtCommand {
    std::int32_t Code;
    const char* Name;
    MgmtPath Path;
    std::uint32_t RequestLength;         // total length as the console writes it; 0: as the frame announces
    std::uint32_t RequestPayloadLength;  // value of the payload length field as the console writes it
    std::span<const TMgmtField> Request; // what the server reads
    MgmtReplyKind Reply;
    std::int32_t ReplyCode;        // 0 when never answered
    bool SessionValues;            // the reply carries the session values at 8 and 12
    std::uint32_t ReplyLength;     // fixed reply length; 0 when it varies or equals the request's
    std::uint16_t ReplyDataOffset; // where compressed or record data start (40 or 32)
    std::span<const TMgmtField> ReplyFields;
    std::int32_t ErrorCode; // code at 40 of the error reply; 0 when there is none
};

// Every code of the protocol, one entry per code, in ascending order.
std::span<const TMgmtCommand> MgmtCommands();
// The entry of a code; none for a code outside the table.
const TMgmtCommand* FindMgmtCommand(std::int32_t Code);
// A numeric field of a frame by its table entry (Text, Bytes and Zlib fields read as 0).
std::int64_t ReadMgmtField(const TMgmtPacket& Frame, const TMgmtField& Field);

// The text field of Login (1002) and Relogin (1004): the operator ID, a TAB and the password. The server checks the
// password against the account of the operator key at 36 and answers with the whole field overwritten.
// A console that logged in before adds its login proof behind the text's terminating NUL, in the same field: an
// older console leaves those bytes zero, and an older server reads the text up to the NUL and never sees it. The
// answer of a login that passed carries the next proof the same way, behind "Login OK".
struct TLoginText {
    QString OperatorID;
    QString Password;
    QByteArray Proof; // empty: none, or not in the proof's form
};
// The length of a login proof in its text form (32 random bytes, base64url without padding).
inline constexpr int kLoginProofSize = 43;
// How long a login that has reached the server waits there for its password check at most: the logins of an address
// are checked one at a time, in the order they came, each after its address's wait, so a console behind a crowd of
// guessers at its own address may wait minutes. The console waits for the answer a little longer. Fixed, since the
// consoles cannot read the server's settings: the server fits its settings of an address's places and waits to it.
inline constexpr int kLoginCheckWaitMs = 360000;
// A login request of Code (1002 or 1004), with Proof when one is given and there is room for it behind the text;
// checksum stamped. A text longer than the field is cut by the field.
TMgmtPacket MakeLoginRequest(std::int32_t Code, std::uint32_t OperatorKey, const QString& OperatorID,
                             const QString& Password, const QByteArray& Proof = {});
// The operator ID, password and proof of a login request; a text without a TAB is all operator ID, with no
// password.
TLoginText ParseLoginText(const TMgmtPacket& Frame);
// Whether Proof has the form of a login proof (its length and alphabet).
bool IsLoginProofForm(QByteArrayView Proof);
// The proof behind the text of a login request or answer; empty when there is none in its form.
QByteArray LoginProofOf(const TMgmtPacket& Frame);
// Puts Proof behind the text of the frame's field (the text is kept); false, and nothing changed, when it is not
// in the proof's form or the text leaves no room. The checksum is the caller's.
bool SetLoginProof(TMgmtPacket& Frame, QByteArrayView Proof);

} // namespace kro
