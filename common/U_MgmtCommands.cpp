/*
 * Holds the management protocol's commands as one table and handles the text field of login
 * frames. Short builder functions combine a request's field list with its frame size and path, and
 * wrappers around them add the reply. The finished rows are sorted by code once, and lookups
 * search them by halving. A row's field entries can then be used to read numbers from a frame by
 * type and offset. The login functions share one layout: what the writer puts behind the text's
 * NUL is what the reader expects there.
 */
#include "common/U_MgmtCommands.h"

#include "common/U_MgmtPacket.h"

#include <algorithm>
#include <array>

namespace kro {

namespace {

using F = TMgmtField;
using T = MgmtFieldType;
using P = MgmtPath;
using R = MgmtReplyKind;

// An empty list, so a loop over a row's fields simply runs zero times. The rows hold spans into
// these arrays and not copies, which is why the arrays stand at namespace scope and live as long
// as the table.
constexpr std::span<const TMgmtField> kNone;

// Requests.
constexpr F kLogin[] = {{36, 4, T::U32, "operator key"}, {48, 254, T::Text, "operator ID, TAB, password"}};
constexpr F kUpdateUserData[] = {{36, 4, T::U32, "operator key"}, {48, 254, T::Text, "new password"}};
constexpr F kSetGroupManagers[] = {{32, 4, T::I32, "kind"},
                                   {36, 4, T::I32, "SNMPv3 profile identifier"},
                                   {48, 254, T::Text, "communities and manager keys"}};
constexpr F kSeconds32[] = {{32, 4, T::I32, "seconds"}};
constexpr F kSetFirmwareServer[] = {{32, 50, T::Text, "server address"},
                                    {82, 4, T::U32, "port"},
                                    {86, 50, T::Text, "user"},
                                    {136, 50, T::Text, "password"},
                                    {186, 4, T::U32, "parallel upgrades"}};
constexpr F kText48[] = {{48, 254, T::Text, "text"}};
constexpr F kDeviceChanged[] = {{32, 4, T::I32, "kind"},
                                {36, 4, T::I32, "device or group identifier"},
                                {40, 4, T::I32, "active flag or device identifier"},
                                {44, 4, T::I32, "group tree"}};
constexpr F kKind32[] = {{32, 4, T::I32, "kind"}};
constexpr F kAccountChanged[] = {
    {32, 4, T::I32, "change kind"}, {36, 4, T::U32, "operator key"}, {48, 254, T::Text, "change word"}};
// The fields follow each other without gaps from 44 on, so changing one width moves every later
// offset. The last one ends at 836 + 255 = 1091, which the frame length of 1095 in the table has
// to cover.
constexpr F kSaveAccount[] = {{32, 4, T::I32, "request kind"},
                              {36, 4, T::U32, "operator key"},
                              {44, 4, T::I32, "level"},
                              {48, 4, T::I32, "password change date"},
                              {52, 4, T::I32, "password change term"},
                              {56, 41, T::Text, "operator ID"},
                              {97, 81, T::Text, "operator name"},
                              {178, 41, T::Text, "phone"},
                              {219, 161, T::Text, "mail address"},
                              {380, 201, T::Text, "description"},
                              {581, 255, T::Text, "new password"},
                              {836, 255, T::Text, "old password"}};
constexpr F kKind36[] = {{36, 4, T::I32, "kind"}};
constexpr F kDevice32[] = {{32, 4, T::I32, "device identifier"}};
constexpr F kPermitData[] = {{32, 4, T::I32, "sender mark"},
                             {36, 4, T::I32, "action"},
                             {44, 4, T::I32, "group code"},
                             {60, 217, T::Text, "group name"}};
constexpr F kStateBlock[] = {{32, 4, T::I32, "request flag"}, {40, 4, T::I32, "reply count"}};
constexpr F kHourTraffic[] = {{32, 4, T::I32, "device identifier"}, {36, 4, T::I32, "unit slot"}};
constexpr F kHostIndex[] = {{36, 4, T::I32, "host-store index"}};
// The last two entries start at the same offset on purpose of layout: the four bytes at 40 are
// both the start of the record and, read alone, an identifier.
constexpr F kSNMPUserProfile[] = {{32, 4, T::I32, "kind"},
                                  {36, 4, T::I32, "device position"},
                                  {40, 246, T::Bytes, "SNMPv3 profile record"},
                                  {40, 4, T::I32, "profile identifier"}};
constexpr F kFirmwareTask[] = {{32, 323, T::Bytes, "firmware task record"}};
constexpr F kTaskID32[] = {{32, 4, T::I32, "task identifier"}};
// The first two fields lie below 32, ahead of the data. The stream has width 0 because its length
// varies per frame and is taken from the field at 24.
constexpr F kFirmwareExtra[] = {{8, 8, T::I64, "task identifier"},
                                {24, 4, T::U32, "compressed length"},
                                {32, 0, T::Zlib, "target device identifiers"}};
constexpr F kReboot36[] = {{32, 4, T::I32, "reboot"}, {36, 4, T::I32, "value"}};
constexpr F kAutoCfg[] = {{32, 4, T::I32, "device identifier"}, {36, 171, T::Bytes, "configuration record"}};
// Both entries begin at 32, so the identifier is the first four bytes of the record and not a
// separate field.
constexpr F kSchedule[] = {{32, 104, T::Bytes, "schedule record"}, {32, 4, T::I32, "schedule identifier"}};
constexpr F kIPTSettings[] = {{36, 1, T::U8, "server type"}, {48, 254, T::Text, "settings"}};
constexpr F kNotice[] = {{32, 4, T::I32, "kind"}, {36, 4, T::I32, "value"}};
constexpr F kDataManage[] = {{32, 270, T::Bytes, "request record"}};
constexpr F kServerRestart[] = {{36, 4, T::I32, "mode"}, {40, 4, T::I32, "seconds"}};

// Replies.
constexpr F kConnectReply[] = {{32, 100, T::Text, "site name"},
                               {132, 1, T::U8, "site name from tag"},
                               {197, 8, T::F64, "monitor created"},
                               {205, 8, T::F64, "server UTC time"},
                               {213, 4, T::I32, "MaxDeviceCount"},
                               {217, 4, T::I32, "GetheringCount"},
                               {221, 4, T::I32, "Event_SpoolSize"},
                               {225, 4, T::I32, "IPM_SpoolSize"},
                               {229, 1, T::U8, "IPM"},
                               {230, 1, T::U8, "EnableSNMP"},
                               {231, 1, T::U8, "SYSLOG"}};
constexpr F kReplyText[] = {{48, 254, T::Text, "answer"}};
constexpr F kReply32[] = {{32, 4, T::I32, "result"}};
constexpr F kReplyNextID[] = {{40, 4, T::I32, "next identifier"}};
// The passwords are wiped from the answer, which is the request with the outcome at 40.
constexpr F kReplySaveAccount[] = {
    {40, 4, T::I32, "outcome"}, {581, 255, T::Text, "new password"}, {836, 255, T::Text, "old password"}};
// The server type is four bytes wide here, while the settings request lists only the single byte
// at 36.
constexpr F kReplyIPT[] = {{36, 4, T::I32, "server type"}, {48, 254, T::Text, "settings"}};
constexpr F kReplyNotice[] = {{36, 4, T::I32, "identifier"}, {40, 4, T::I32, "identifier"}};
// The mask fills bytes 36 to 43 and so runs across offset 40, where an error reply holds its code.
// The two replies cannot be read with the same field list.
constexpr F kReplyLinkMask[] = {{36, 8, T::I64, "port link mask"}};

// The values are given by position, so they must follow the member order of TMgmtCommand. The tail
// from R::None on describes a request that is never answered; the wrappers below overwrite parts
// of it for the others.
constexpr TMgmtCommand Std(std::int32_t Code, const char* Name, MgmtPath Path, std::span<const TMgmtField> Request) {
    return {Code, Name, Path, MgmtStandardSize, 270, Request, R::None, 0, false, 0, 0, kNone, 0};
}

// Length is the whole frame and Payload the value written in its length field, and neither is
// derived from the other. For SetFirmwareServer the fields end at 186 + 4 = 190, the payload
// counted from 32 is 158, and the frame is 194.
constexpr TMgmtCommand Fixed(std::int32_t Code, const char* Name, std::uint32_t Length, std::uint32_t Payload,
                             std::span<const TMgmtField> Request) {
    return {Code, Name, P::Immediate, Length, Payload, Request, R::None, 0, false, 0, 0, kNone, 0};
}

// C is taken by value, so the wrapper changes a copy and can be nested around any builder.
// ReplyLength stays 0, since an echo is as long as its request.
constexpr TMgmtCommand Echo(TMgmtCommand C, bool S, std::span<const TMgmtField> Fields) {
    C.Reply = R::Echo;
    C.ReplyCode = C.Code;
    C.SessionValues = S;
    C.ReplyFields = Fields;
    return C;
}

// The payload length is a parameter because requests of this one frame size announce different
// values: Block passes 8, the rows in the table 12.
constexpr TMgmtCommand ShortReq(std::int32_t Code, const char* Name, std::uint32_t Payload,
                                std::span<const TMgmtField> Request) {
    return {Code, Name, P::Immediate, MgmtShortSize, Payload, Request, R::None, 0, false, 0, 0, kNone, 0};
}

// ReplyLength stays 0, as the size of a compressed stream differs from reply to reply. The reply
// code is passed in because it follows no single rule: 1122 is answered with 1132, but 1261 with
// 1261.
constexpr TMgmtCommand Compressed(TMgmtCommand C, std::int32_t ReplyCode, std::uint16_t DataOffset,
                                  std::int32_t Error) {
    C.Reply = R::Compressed;
    C.ReplyCode = ReplyCode;
    C.SessionValues = true;
    C.ReplyDataOffset = DataOffset;
    C.ErrorCode = Error;
    return C;
}

// Reply and error codes are computed from the request code. Code 1124 gives reply 1134 and error
// 3, and 1127 gives reply 1137 and error 6, so a new row must fit this arithmetic or set its codes
// itself.
constexpr TMgmtCommand Block(std::int32_t Code, std::uint32_t ReplyLength, std::span<const TMgmtField> Fields) {
    // Every row starts with this name; the loop behind the table renames those for which it does
    // not fit.
    TMgmtCommand c = ShortReq(Code, "RequestDeviceData", 8, kDevice32);
    c.Reply = R::Block;
    c.ReplyCode = Code + 10;
    c.SessionValues = true;
    c.ReplyLength = ReplyLength;
    c.ReplyFields = Fields;
    c.ErrorCode = Code - 1121;
    return c;
}

// The lambda runs once and its result is const, so the order cannot be disturbed later. Nothing
// here forces the work to be done at compile time, so static initialisers in other source files
// must not rely on a filled table. Codes must be unique: a duplicate would compile, and a lookup
// would return just one of the two rows.
const auto kCommands = [] {
    auto t = std::to_array<TMgmtCommand>({
        [] {
            // Built by hand because the reply has its own code and length, which none of the
            // wrappers can express. SessionValues keeps the false that Std set.
            TMgmtCommand c = Std(cmdSessionConnect, "SessionConnect", P::Intake, kNone);
            c.Reply = R::SessionConnect;
            c.ReplyCode = cmdSessionConnectReply;
            c.ReplyLength = MgmtSessionConnectReplySize;
            c.ReplyFields = kConnectReply;
            return c;
        }(),
        Echo(Std(cmdLogin, "Login", P::Intake, kLogin), false, kReplyText),
        Echo(Std(cmdLogout, "Logout", P::Immediate, kNone), true, kReplyText),
        Echo(Std(cmdRelogin, "Relogin", P::Intake, kLogin), false, kReplyText),
        Std(cmdUpdateUserData, "UpdateUserData", P::Queued, kUpdateUserData),
        Std(cmdSetGroupManagers, "SetGroupManagers", P::Queued, kSetGroupManagers),
        Std(cmdSetAlertMailInterval, "SetAlertMailInterval", P::Queued, kSeconds32),
        Fixed(cmdSetFirmwareServer, "SetFirmwareServer", 194, 158, kSetFirmwareServer),
        Std(cmdSetSiteName, "SetSiteName", P::Queued, kText48),
        Std(cmdDeviceChanged, "DeviceChanged", P::Queued, kDeviceChanged),
        Echo(Std(cmdSyslogServiceControl, "SyslogServiceControl", P::Immediate, kKind32), false, kReply32),
        Std(cmdAccountChanged, "AccountChanged", P::IntakeOrQueued, kAccountChanged),
        [] {
            // Echo leaves ErrorCode at 0, so the code for a refusal has to be set on the finished
            // row.
            TMgmtCommand c =
                Echo(Fixed(cmdSaveAccount, "SaveAccount", 1095, 1059, kSaveAccount), true, kReplySaveAccount);
            c.ErrorCode = 1; // not allowed
            return c;
        }(),
        Std(cmdSelectionNotice, "(accepted without effect)", P::Immediate, kNone),
        Echo(Std(cmdRequestNextID, "RequestNextID", P::Immediate, kKind36), true, kReplyNextID),
        [] {
            // The reply uses the request's code but not its length, so it is no echo. The code
            // alone does not tell a request from a reply here.
            TMgmtCommand c = Std(cmdLiveSync, "LiveSync", P::Immediate, kDevice32);
            c.Reply = R::ServerState;
            c.ReplyCode = cmdLiveSync;
            c.SessionValues = true;
            c.ReplyLength = 189;
            return c;
        }(),
        Fixed(cmdSendToServerMDSPermitData, "SendToServerMDSPermitData", 281, 245, kPermitData),
        Compressed(ShortReq(cmdRequestDeviceStateData_Block, "RequestDeviceStateData_Block", 12, kStateBlock), 1132,
                   MgmtCompressedOffset, 3),
        Compressed(ShortReq(cmdRequest_MdsDetectData, "Request_MdsDetectData", 12, kNone), 1133, MgmtCompressedOffset,
                   3),
        Block(1124, 192, kReplyLinkMask),
        Block(1125, 328, kReplyLinkMask),
        Block(1126, 318, kReplyLinkMask),
        Block(1127, 624, kReplyLinkMask),
        Compressed(ShortReq(cmdRequestHourTraffic, "RequestHourTraffic", 12, kHourTraffic), 1138, MgmtCompressedOffset,
                   5),
        Compressed(ShortReq(cmdRequestBackboneData, "RequestBackboneData", 12, kDevice32), 1139, MgmtCompressedOffset,
                   5),
        Std(1211, "IPMDataChanged", P::Queued, kNone),
        Std(1221, "IPMDataChanged", P::Queued, kNone),
        Std(1222, "IPMDataChanged", P::Queued, kNone),
        Std(1231, "IPMDataChanged", P::Queued, kNone),
        Std(1241, "IPMDataChanged", P::Queued, kNone),
        Std(1251, "IPMDataChanged", P::Queued, kNone),
        Compressed(ShortReq(cmdRequestOnlineHosts, "RequestOnlineHosts", 12, kNone), cmdRequestOnlineHosts,
                   MgmtCompressedOffset, 4),
        Std(cmdLogHostCommand, "LogHostCommand", P::Immediate, kHostIndex),
        Fixed(cmdSendSNMPUserProfile, "SendSNMPUserProfile", 290, 246, kSNMPUserProfile),
        Echo(Fixed(cmdFirmwareTaskNew, "FirmwareTask", 359, 323, kFirmwareTask), false, kReply32),
        Echo(Fixed(cmdFirmwareTaskRetry, "FirmwareTask", 359, 323, kFirmwareTask), false, kNone),
        Fixed(cmdFirmwareTaskDelete, "FirmwareTask", 359, 323, kTaskID32),
        Fixed(cmdFirmwareTaskPause, "FirmwareTask", 359, 323, kTaskID32),
        Fixed(cmdFirmwareTaskExtraData, "FirmwareTask", 0, 0, kFirmwareExtra),
        Compressed(ShortReq(cmdFirmwareUpgradeTaskState, "FirmwareUpgradeTaskState", 12, kNone),
                   cmdFirmwareUpgradeTaskState, MgmtHeaderSize, 0),
        Std(cmdSetMaxDeviceCount, "SetMaxDeviceCount", P::Immediate, kReboot36),
        Std(cmdSetOptionLimit, "SetOptionLimit", P::Immediate, kReboot36),
        Std(1401, "(accepted without effect)", P::Immediate, kNone),
        [] {
            // ErrorCode keeps the 0 from ShortReq, which means this request has no error reply.
            // ReplyLength also stays 0, as the number of records varies.
            TMgmtCommand c = ShortReq(cmdRequestAutoConfigList, "RequestAutoConfigList", 12, kNone);
            c.Reply = R::Records;
            c.ReplyCode = cmdRequestAutoConfigList;
            c.SessionValues = true;
            c.ReplyDataOffset = MgmtHeaderSize;
            return c;
        }(),
        Fixed(cmdSet_AutoCFG_Data, "Set_AutoCFG_Data", 211, 171, kAutoCfg),
        Std(1601, "(accepted without effect)", P::Immediate, kNone),
        Fixed(cmdScheduleTaskAdd, "ScheduleTask", 140, 104, kSchedule),
        Fixed(cmdScheduleTaskChange, "ScheduleTask", 140, 104, kSchedule),
        Fixed(cmdScheduleTaskDelete, "ScheduleTask", 140, 104, kSchedule),
        Echo(Std(cmdGetIPTListDownloadURL, "GetIPTListDownloadURL", P::Immediate, kNone), false, kReplyIPT),
        Std(cmdSetIPTListSettings, "SetIPTListSettings", P::Immediate, kIPTSettings),
        Echo(Std(cmdRequestNotice, "RequestNotice", P::Immediate, kNotice), false, kReplyNotice),
        Block(1850, 10280, kNone),
        Block(1851, 10280, kNone),
        Block(1852, 10280, kNone),
        Block(1857, 304, kNone),
        Std(cmdSetBackupPath, "SetBackupPath", P::Queued, kText48),
        Std(cmdSetDataOver, "SetDataOver", P::Queued, kText48),
        Std(cmdSetDataKeepDays, "SetDataKeepDays", P::Queued, kText48),
        Std(cmdStartDataManage, "StartDataManage", P::Queued, kDataManage),
        Std(cmdCloseConnection, "CloseConnection", P::Immediate, kNone),
        Std(cmdSetServerRestart, "SetServerRestart", P::Queued, kServerRestart),
        Std(cmdSetFolderSizeCheck, "SetFolderSizeCheck", P::Queued, kText48),
        Std(cmdSetDataPath, "SetDataPath", P::Queued, kText48),
        Std(cmdSetLogPath, "SetLogPath", P::Queued, kText48),
        Std(cmdSetCfgPath, "SetCfgPath", P::Queued, kText48),
        Std(cmdSetReportPath, "SetReportPath", P::Queued, kText48),
    });
    // The loop needs a reference, since a copy would lose the new names. It changes names only and
    // leaves codes, lengths and fields as Block set them.
    for (TMgmtCommand& c : t) {
        // The radio-state and wireless requests share the device-data request's frame under their own names.
        if (c.Code >= 1850 && c.Code <= 1852) {
            c.Name = "RequestRadioState";
        } else if (c.Code == cmdRequestWirelessInfo) {
            c.Name = "RequestWirelessInfo";
        }
    }
    // FindMgmtCommand's binary search depends on this order. The rows above are already written in
    // ascending order, but sorting keeps lookups right when one is added out of place.
    std::sort(t.begin(), t.end(), [](const TMgmtCommand& A, const TMgmtCommand& B) { return A.Code < B.Code; });
    return t;
}();

} // namespace

// The span points into the static table, so it costs no copy and stays usable until the program
// ends.
std::span<const TMgmtCommand> MgmtCommands() {
    return kCommands;
}

const TMgmtCommand* FindMgmtCommand(std::int32_t Code) {
    // The search yields the first row whose code is not below Code, which need not be a match. For
    // 1130 it stops at 1211, and the comparison turns that into null.
    const auto it = std::lower_bound(kCommands.begin(), kCommands.end(), Code,
                                     [](const TMgmtCommand& C, std::int32_t V) { return C.Code < V; });
    // The end test must come first, because a code above the last row, 19004, leaves no row to
    // look at. Reply-only codes such as 3000 also give null.
    return it != kCommands.end() && it->Code == Code ? &*it : nullptr;
}

std::int64_t ReadMgmtField(const TMgmtPacket& Frame, const TMgmtField& Field) {
    switch (Field.Type) {
    case MgmtFieldType::I32:
        return Frame.I32(Field.Offset);
    case MgmtFieldType::U32:
        return Frame.U32(Field.Offset);
    case MgmtFieldType::U8:
        return Frame.U8(Field.Offset);
    case MgmtFieldType::I64:
        // The bits are kept and only the sign is reinterpreted, so a value with the top bit set
        // comes back negative.
        return static_cast<std::int64_t>(Frame.U64(Field.Offset));
    // These types are listed instead of using a default, so that a compiler can warn when a new
    // field type is not handled. A date in an F64 field also ends up here. The 0 returned looks
    // the same as a stored 0, so check the type first.
    case MgmtFieldType::F64:
    case MgmtFieldType::Text:
    case MgmtFieldType::Bytes:
    case MgmtFieldType::Zlib:
        break;
    }
    return 0;
}

namespace {

// What precedes the proof behind the text's NUL: a form that no console without proofs writes.
constexpr char kProofMark[] = "proof=";
// The array's size counts its terminating NUL, so one is taken off: 7 - 1 = 6. Mark and proof
// together need 6 + 43 = 49 bytes.
constexpr int kProofMarkSize = sizeof(kProofMark) - 1;

} // namespace

TMgmtPacket MakeLoginRequest(std::int32_t Code, std::uint32_t OperatorKey, const QString& OperatorID,
                             const QString& Password, const QByteArray& Proof) {
    // The key is cast to fit the signed parameter. Its bits do not change, so a key above
    // 2147483647 is still right when read as U32 at 36.
    TMgmtPacket frame = TMgmtPacket::Standard(Code, 0, static_cast<std::int32_t>(OperatorKey), 0,
                                              OperatorID + QLatin1Char('\t') + Password);
    // Adding the proof changes bytes of the finished frame, so the checksum has to be stamped
    // again afterwards. If the proof is refused, the frame goes out with its text alone and the
    // caller is not told.
    if (!Proof.isEmpty() && SetLoginProof(frame, Proof)) {
        frame.StampChecksum();
    }
    return frame;
}

TLoginText ParseLoginText(const TMgmtPacket& Frame) {
    const QString text = Frame.Text(MgmtTextOffset, MgmtTextSize);
    // The first TAB splits the text, so a password may contain TABs but an operator ID may not:
    // "ab", TAB, "c", TAB, "d" gives the ID "ab" and a password that keeps the second TAB.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab < 0) {
        return {text, QString(), LoginProofOf(Frame)};
    }
    return {text.left(tab), text.mid(tab + 1), LoginProofOf(Frame)};
}

// Tests length and characters only and says nothing about whether the proof is valid. 32 bytes are
// 256 bits, at 6 bits a character 43 characters. As NUL is not in the alphabet, a proof of this
// form cannot cut itself short.
bool IsLoginProofForm(QByteArrayView Proof) {
    return Proof.size() == kLoginProofSize && std::all_of(Proof.begin(), Proof.end(), [](char C) {
               return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
                      C == '_';
           });
}

QByteArray LoginProofOf(const TMgmtPacket& Frame) {
    // The raw bytes are needed here, since the decoded text ends at the NUL and would drop the
    // proof.
    const QByteArray field = Frame.Field(MgmtTextOffset, MgmtTextSize);
    const qsizetype nul = field.indexOf('\0');
    // Without a NUL the text fills the whole field, and nothing can stand behind it.
    if (nul < 0) {
        return {};
    }
    // When the NUL is the field's last byte, nul + 1 equals the size and the view is empty, which
    // the mark test below then rejects.
    const QByteArrayView behind = QByteArrayView(field).sliced(nul + 1);
    // The size test guards the slice that follows, which must lie inside the view: at least 49
    // bytes have to be there.
    if (!behind.startsWith(QByteArrayView(kProofMark, kProofMarkSize)) ||
        behind.size() < kProofMarkSize + kLoginProofSize) {
        return {};
    }
    const QByteArrayView proof = behind.sliced(kProofMarkSize, kLoginProofSize);
    // The proof ends the bytes in use: a NUL or the field's end follows.
    if (!IsLoginProofForm(proof) ||
        (behind.size() > kProofMarkSize + kLoginProofSize && behind[kProofMarkSize + kLoginProofSize] != '\0')) {
        return {};
    }
    // The views point into the local field, so the result must be a copy of its own.
    return proof.toByteArray();
}

bool SetLoginProof(TMgmtPacket& Frame, QByteArrayView Proof) {
    if (!IsLoginProofForm(Proof)) {
        return false;
    }
    const QByteArray field = Frame.Field(MgmtTextOffset, MgmtTextSize);
    const qsizetype nul = field.indexOf('\0');
    // All of NUL, mark and proof must fit. In a field of 254 bytes the NUL may stand at 204 at the
    // latest, since 204 + 1 + 49 = 254. This counts encoded bytes, not characters.
    if (nul < 0 || nul + 1 + kProofMarkSize + kLoginProofSize > field.size()) {
        return false;
    }
    // The buffer covers everything behind the NUL and starts out zeroed. That clears a longer
    // leftover and puts the NUL after the proof that LoginProofOf asks for, unless the field ends
    // there.
    QByteArray behind(field.size() - nul - 1, '\0');
    // Both replacements put in as many bytes as they take out, so the buffer keeps its size and
    // the write below ends exactly at the field's end.
    behind.replace(0, kProofMarkSize, kProofMark);
    behind.replace(kProofMarkSize, kLoginProofSize, Proof.toByteArray());
    // Writing starts one byte past the NUL, which leaves the text and its terminator as they were.
    Frame.SetField(MgmtTextOffset + static_cast<int>(nul) + 1, behind);
    return true;
}

} // namespace kro
