/*
 * Serves one console connection as a session: it reads frames, checks the sender's rights and
 * either answers at once or queues the command for a runner. Execute loops over frames and passes
 * them to DispatchCommand, which tests size, expired password and administrator rights before
 * anything is executed. Immediate commands run on the reading thread through DoImmediate; queued
 * ones reach RunCommand through FQueue and the runner. Password changes wait until the queue has
 * drained and then run on the reading thread. The account and login proof are shared under
 * FAccountLock, and an ended connection, an application finish or CloseConnection ends the loop.
 */
#include "server/U_KROLinker.h"

#include "server/U_AppOptions.h"
#include "server/U_EventSpooler2.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROServer.h"
#include "server/U_LoginGate.h"
#include "server/U_SpoolCommon.h"
#include "server/U_TcpConnection.h"
#include "server/U_UserManager.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/CU_WindowMessage.h"
#include "common/ScheduleRecords.h"
#include "common/U_ExceptionLog.h"
#include "common/U_FolderRequest.h"
#include "common/U_MgmtCommands.h"
#include "common/U_SNMPv3.h"

#include <QDate>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

namespace kro {

namespace {

// The commands that only an administrator may send (besides 1005, 1040 but for an edit of the sender's own account,
// and the kinds of 1010 that change a device or the tree).
bool AdministratorOnly(std::int32_t Code) {
    // A code missing here counts as open to every operator unless NeedsAdministrator decides
    // otherwise from the frame's contents, so a new restricted command has to be added in one of
    // the two places.
    switch (Code) {
    case cmdSetGroupManagers:
    case cmdSendToServerMDSPermitData:
    case cmdFirmwareTaskNew:
    case cmdFirmwareTaskRetry:
    case cmdFirmwareTaskDelete:
    case cmdFirmwareTaskPause:
    case cmdFirmwareTaskExtraData:
    case cmdIPMDataChanged:
    case 1221:
    case 1222:
    case 1231:
    case 1241:
    case 1251:
    case cmdSetAlertMailInterval:
    case cmdSetFirmwareServer:
    case cmdSetSiteName:
    case cmdSet_AutoCFG_Data:
    case cmdSendSNMPUserProfile:
    case cmdSetMaxDeviceCount:
    case cmdSetOptionLimit:
    case cmdSyslogServiceControl:
    case cmdSetIPTListSettings:
    case cmdSetServerRestart:
    case cmdSetBackupPath:
    case cmdSetDataOver:
    case cmdSetDataKeepDays:
    case cmdStartDataManage:
    case cmdSetFolderSizeCheck:
    case cmdSetDataPath:
    case cmdSetLogPath:
    case cmdSetCfgPath:
    case cmdSetReportPath:
        return true;
    default:
        return false;
    }
}

// A whole decimal number of a text field; none for anything else.
std::optional<int> NumberOf(const QString& Text) {
    // toInt clears ok for empty text, trailing letters and values outside int, so " 30 " gives 30
    // while "30x" and "" give none.
    bool ok = false;
    const int value = Text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

// The connection is held by reference and has to outlive the session. The peer address is copied
// once, so log lines can name the console without asking the connection again.
TKRO_Linker::TKRO_Linker(const TLinkerContext& Context, TTcpConnection& Connection,
                         std::shared_ptr<TUserAccount> Account)
    : FContext(Context), FConnection(Connection), FPeerAddress(Connection.PeerAddress()), FAccount(std::move(Account)) {
    FConnection.SetReadTimeout(kReadTimeoutMs);
}

// Builds the session in the order its parts depend on each other: the object, then the runner that
// calls into it, then the password restriction, and last the link from the account. A null account
// is allowed; such a session gets neither the expiry test nor the link.
std::shared_ptr<TKRO_Linker> TKRO_Linker::Create(const TLinkerContext& Context, TTcpConnection& Connection,
                                                 const std::shared_ptr<TUserAccount>& Account) {
    std::shared_ptr<TKRO_Linker> session(new TKRO_Linker(Context, Connection, Account));
    // The runner calls into the session; the session stops and joins it before anything of it goes.
    TKRO_Linker* raw = session.get();
    // The pause is at least 1 ms: a configured 0 or a negative value would otherwise leave the
    // runner without any pause between its calls.
    session->FRunner =
        std::make_unique<TCMD_Runner>([raw] { raw->RunQueuedCommand(); }, [raw] { return raw->Finishing(); },
                                      std::chrono::milliseconds(std::max(1, Context.RunnerPauseMs)));
    if (Account) {
        const std::int64_t today = Context.Today ? Context.Today() : DateToDayNumber(QDate::currentDate());
        // Expiry is tested once, here. A password that runs out while the session is open does not
        // restrict it; the next session of that account is the one affected.
        if (Account->SettingsSnapshot()->PasswordExpired(today)) {
            session->FPasswordOnly.store(true);
            WriteKeptLog(LogKROConnect, QStringLiteral("Password expired"),
                         QStringLiteral("operator %1 from %2: only the password change is served")
                             .arg(Account->Key())
                             .arg(Connection.PeerAddress()));
        }
        // Attached after the restriction is decided, so whoever reaches the session through its
        // account finds FPasswordOnly already set.
        Account->AttachSession(session);
    }
    return session;
}

// The returned function keeps its own copy of the context, so the caller's TLinkerContext may go
// away. Pointers inside the context are copied as pointers, and what they point to has to stay
// alive as long as the factory and its sessions.
TKRO_Linker::TFactory TKRO_Linker::Factory(const TLinkerContext& Context) {
    return [Context](TTcpConnection& Connection, const std::shared_ptr<TUserAccount>& Account) {
        return std::static_pointer_cast<TConnectionSession>(Create(Context, Connection, Account));
    };
}

TKRO_Linker::~TKRO_Linker() {
    // Items still queued are dropped unexecuted.
    if (FRunner) {
        FRunner->Stop();
    }
}

QString TKRO_Linker::PeerAddress() const {
    return FPeerAddress;
}

// Later calls of Account() return null, which makes the administrator test fail and the commands
// that need an account refuse or drop. A command already running keeps its own shared pointer and
// finishes with the account it started with.
void TKRO_Linker::LoseAccount() {
    std::lock_guard lock(FAccountLock);
    FAccount.reset();
}

// The proof is handed on by StoreNewPassword when the operator changes the password of the account
// this session belongs to.
void TKRO_Linker::KeepLoginProof(const QByteArray& Proof) {
    std::lock_guard lock(FAccountLock);
    FLoginProof = Proof;
}

// These two values go into the replies that carry the session's values; other error replies repeat
// the values of the request instead.
void TKRO_Linker::SetSessionValues(std::uint32_t Value1, std::uint32_t Value2) {
    FValue1 = Value1;
    FValue2 = Value2;
}

// Returns a copy made under the lock. Callers work on that copy without the lock, and the account
// cannot vanish under them when LoseAccount runs on another thread.
std::shared_ptr<TUserAccount> TKRO_Linker::Account() const {
    std::lock_guard lock(FAccountLock);
    return FAccount;
}

QByteArray TKRO_Linker::LoginProof() const {
    std::lock_guard lock(FAccountLock);
    return FLoginProof;
}

// Without options there is nothing that could announce the end of the application, so the answer
// is false.
bool TKRO_Linker::Finishing() const {
    return FContext.Options != nullptr && FContext.Options->IsAppFinish();
}

// Gives none when the account, its handlers or the identifier source is missing. Callers refuse
// the command then, because a made-up identifier could clash with a real one.
std::optional<std::int32_t> TKRO_Linker::NextID(std::int32_t Kind) const {
    const std::shared_ptr<TUserAccount> account = Account();
    const std::shared_ptr<const TAccountHandlers> handlers = account ? account->HandlersSnapshot() : nullptr;
    if (!handlers || !handlers->NextID) {
        return std::nullopt;
    }
    return handlers->NextID(Kind);
}

// Reads the settings snapshot at each call and keeps no copy of the level, so a changed power
// level counts from the next test on. Without an account the answer is false.
bool TKRO_Linker::IsAdministrator() const {
    const std::shared_ptr<TUserAccount> account = Account();
    return account && account->SettingsSnapshot()->PowerLevel == kPowerLevelAdministrator;
}

std::int64_t TKRO_Linker::Now64() const {
    return FContext.Time64 ? FContext.Time64() : GetLocalTime64();
}

void TKRO_Linker::DebugLog(const QString& Text) const {
    if (FContext.Options != nullptr) {
        FContext.Options->WriteDebugState(Text);
    }
}

void TKRO_Linker::LogCommandFailure(std::int32_t Code, const QString& Message) const {
    DebugLog(QStringLiteral("KRO Commnd : %1 / %2").arg(Code).arg(Message));
    WriteExceptionLog(LogError, QStringLiteral("KRO Commnd : "), QStringLiteral("%1 / %2").arg(Code).arg(Message));
}

// A failed write is logged and not reported to the caller. Ending the session is left to Execute,
// whose connection test or next read notices a broken connection.
void TKRO_Linker::Send(const TMgmtPacket& Frame) {
    if (!FConnection.Write(Frame.Bytes())) {
        DebugLog(QStringLiteral("KRO_Linker.Send : %1 (%2)").arg(FConnection.LastErrorText(), FPeerAddress));
    }
}

// The checksum is stamped after the session values are in place; stamping first would leave a
// checksum made over the old contents.
void TKRO_Linker::SendWithSessionValues(TMgmtPacket& Frame) {
    Frame.SetSessionValues(FValue1.load(), FValue2.load());
    Frame.StampChecksum();
    Send(Frame);
}

void TKRO_Linker::CloseConnection() {
    // The flag is set before the close: a read that fails because of the close then finds FClosed
    // true, and Execute takes it as a wanted end and not as a receive error.
    FClosed = true;
    FConnection.Close();
}

// Reads and dispatches frames one after another until the session ends. The result is empty for a
// wanted end, which is a close by command, a lost connection seen between frames or the
// application finishing; otherwise it is the text of the receive error.
QString TKRO_Linker::Execute() {
    while (!FClosed.load()) {
        if (!FConnection.Connected() || Finishing()) {
            break;
        }
        QString error;
        TMgmtPacket frame;
        QByteArray header(MgmtHeaderSize, '\0');
        if (!FConnection.ReadExact(header.data(), MgmtHeaderSize)) {
            error = FConnection.LastErrorText();
        } else {
            // The length at offset 20 is little-endian and counts the header too, so total -
            // MgmtHeaderSize bytes are still to come. It is checked before that subtraction, which
            // is unsigned and would wrap to a huge count for a total smaller than the header.
            const std::uint32_t total = qFromLittleEndian<std::uint32_t>(header.constData() + 20);
            if (MgmtLengthCheck(total) != mcNoError) {
                error = QStringLiteral("Invalid frame length %1").arg(total);
            } else {
                QByteArray bytes = header;
                if (!FConnection.ReadAppend(bytes, total - MgmtHeaderSize)) {
                    error = FConnection.LastErrorText();
                } else {
                    frame = TMgmtPacket(std::move(bytes));
                    QString message;
                    // A frame that fails here ends the session and is not skipped: with a wrong
                    // length or contents the start of the next frame can no longer be relied on.
                    if (!CheckMgmtPacket(frame.Bytes(), MgmtSuffix, message)) {
                        error = QStringLiteral("Checksum mismatch");
                    }
                }
            }
        }
        if (error.isEmpty()) {
            try {
                DispatchCommand(frame);
                continue;
            } catch (...) {
                // DispatchCommand guards each command; what escapes it ends the session.
                error = SpoolFailureText(std::current_exception());
            }
        }
        // An error that arrives after a wanted close or during the application's finish is only
        // its consequence, so it is left out of the result.
        if (FClosed.load() || Finishing()) {
            break;
        }
        FConnection.Close();
        return QStringLiteral("KRO - Rx Exception : ") + error;
    }
    return {};
}

// Tells whether the frame reaches to the end of the farthest request field, with the suffix after
// it. A field at offset 36 of width 4 needs 40 bytes plus MgmtSuffixSize. Handlers read at fixed
// offsets, so a field that a handler uses has to be in the command's request table for this test
// to cover it.
bool TKRO_Linker::HoldsFields(const TMgmtPacket& Frame, const TMgmtCommand& Command) {
    int needed = MgmtHeaderSize;
    for (const TMgmtField& field : Command.Request) {
        needed = std::max(needed, field.Offset + field.Width);
    }
    if (Frame.Size() < needed + MgmtSuffixSize) {
        return false;
    }
    if (Command.Code == cmdFirmwareTaskExtraData) {
        // The stream's length is the payload length field: it must lie inside the frame.
        const std::uint32_t length = Frame.PayloadLength();
        // The cast cannot wrap: the test above has already made sure that the frame holds at least
        // header and suffix.
        return length <= static_cast<std::uint32_t>(Frame.Size() - MgmtHeaderSize - MgmtSuffixSize);
    }
    return true;
}

// Decides from the code and, for some codes, from fields inside the frame. The fields are read
// without a length test, so HoldsFields has to pass first.
bool TKRO_Linker::NeedsAdministrator(const TMgmtPacket& Frame) const {
    const std::int32_t code = Frame.Code();
    if (AdministratorOnly(code)) {
        return true;
    }
    if (code == cmdDeviceChanged) {
        // Added, deleted, renamed or edited, activated, moved to another group: every kind a console sends
        // follows an administrator's change.
        switch (Frame.I32(32)) {
        case 10:
        case 30:
        case 40:
        case 50:
        case 51:
            return true;
        // Other kinds change no device in RunDeviceChanged; they only lead to the window message
        // sent at its end.
        default:
            return false;
        }
    }
    if (code == cmdScheduleTaskAdd || code == cmdScheduleTaskChange || code == cmdScheduleTaskDelete) {
        // Configuration backups and phone-list updates start programs on the server host: only reports and the
        // data backup are every operator's.
        std::optional<std::uint8_t> type;
        // A delete request gives only the task's number at offset 32, so its type has to be looked
        // up. Add and change carry the type themselves, in the byte at 36.
        if (code == cmdScheduleTaskDelete) {
            if (FContext.ScheduledTaskType) {
                type = FContext.ScheduledTaskType(Frame.I32(32));
            }
        } else {
            type = Frame.U8(36);
        }
        return type.has_value() && *type != ttReport && *type != ttDatabaseBackup;
    }
    if (code == cmdSaveAccount) {
        // Any operator his own entry and password (what he may change of them is checked with the row); an
        // administrator every operator's entry.
        const std::shared_ptr<TUserAccount> account = Account();
        // For operator 7 an edit with key 7 passes without administrator rights, an edit with key
        // 8 needs them, and adding needs them whatever the key. A request to change one's own
        // password is neither kind and passes here, to be checked in ChangeOwnPassword.
        return !account || Frame.I32(32) == arkAdd || (Frame.I32(32) == arkEdit && account->Key() != Frame.U32(36));
    }
    if (code == cmdUpdateUserData) {
        // Another operator's password; the sender's own is refused before.
        return true;
    }
    if (code == cmdAccountChanged) {
        const std::shared_ptr<TUserAccount> account = Account();
        if (!account || account->Key() != Frame.U32(36)) {
            return true;
        }
        // Adding or deleting an account is the administrator's, even the sender's own key.
        constexpr std::int32_t kAccountEdited = 20;
        // Operator 7 may announce kind 20 for key 7; with another kind or another key the
        // announcement needs an administrator.
        return Frame.I32(32) != kAccountEdited;
    }
    return false;
}

// Turns the request frame itself into the error reply. Commands that have no reply get none here
// either, so a console is not sent an answer it does not wait for.
void TKRO_Linker::SendFailureReply(TMgmtPacket& Frame, const TMgmtCommand* Command) {
    if (Command == nullptr || Command->Reply == MgmtReplyKind::None) {
        return;
    }
    if (Command->Code == cmdRequestNotice && Frame.I32(32) != 55) {
        return; // only kind 55 is answered
    }
    // Reply fields in the payload are blanked first, because the frame still holds the request and
    // its values could be taken for results. Fields inside the header are left alone here.
    for (const TMgmtField& field : Command->ReplyFields) {
        if (field.Offset < MgmtHeaderSize) {
            continue;
        }
        if (field.Type == MgmtFieldType::Text) {
            Frame.SetText(QString(), field.Offset, field.Width);
        } else {
            Frame.SetField(field.Offset, QByteArray(field.Width, '\0'));
        }
    }
    // Commands marked with SessionValues answer with the session's own pair; the others give back
    // the pair that came with the request.
    const bool values = Command->SessionValues;
    Frame.MakeErrorReply(values ? FValue1.load() : Frame.SessionValue1(),
                         values ? FValue2.load() : Frame.SessionValue2(), Command->ErrorCode);
    Send(Frame);
}

// Logs the reason with the sender's address and account key, then answers if the command has a
// reply. The connection stays open, so one refused command does not cost the operator the session.
void TKRO_Linker::Refuse(TMgmtPacket& Frame, const TMgmtCommand* Command, const QString& Why) {
    const std::shared_ptr<TUserAccount> account = Account();
    WriteExceptionLog(LogError, QStringLiteral("KRO_Linker.Refused"),
                      QStringLiteral("%1 from %2 (operator %3): %4")
                          .arg(Frame.Code())
                          .arg(FPeerAddress)
                          .arg(account ? QString::number(account->Key()) : QStringLiteral("none"))
                          .arg(Why));
    SendFailureReply(Frame, Command);
}

void TKRO_Linker::SendErrorReply(std::int32_t Value1, std::int32_t Value2, TMgmtPacket& Frame, std::int32_t ErrorCode) {
    Frame.MakeErrorReply(static_cast<std::uint32_t>(Value1), static_cast<std::uint32_t>(Value2), ErrorCode);
    Send(Frame);
}

// The order of the tests matters: known code, frame size, expired password, own password,
// administrator rights, and only then execution. An exception from one command is caught and
// logged, and the session goes on with the next frame.
void TKRO_Linker::DispatchCommand(TMgmtPacket& Frame) {
    const std::int32_t code = Frame.Code();
    const TMgmtCommand* command = FindMgmtCommand(code);
    // Commands with the path Intake are not served by a session and are treated like unknown ones:
    // logged and left without an answer.
    if (command == nullptr || command->Path == MgmtPath::Intake) {
        WriteExceptionLog(LogSocketErr, QStringLiteral("KRO : Unknown protocol (%1)").arg(FPeerAddress),
                          QString::number(code));
        return;
    }
    try {
        // Has to stay the first test on the contents, since the ones below read fields at 32 and
        // 36.
        if (!HoldsFields(Frame, *command)) {
            Refuse(Frame, command, QStringLiteral("frame of %1 bytes too short for its fields").arg(Frame.Size()));
            return;
        }
        if (FPasswordOnly.load()) {
            if (code == cmdSaveAccount && Frame.I32(32) == arkOwnPassword) {
                // Checked and answered there, the old password with it; a changed password ends the restriction.
                DoSaveAccount(Frame);
                return;
            }
            if (code != cmdLogout) {
                Refuse(Frame, command, QStringLiteral("password expired: only its change and the logout are served"));
                return;
            }
        }
        // Stands before the rights test because it applies to administrators as well: being one
        // does not free anybody from giving the old password.
        if (code == cmdUpdateUserData) {
            const std::shared_ptr<TUserAccount> account = Account();
            if (account && account->Key() == Frame.U32(36)) {
                // 1005 carries no old password: one's own password changes only through 1041, which gives it.
                Refuse(Frame, command, QStringLiteral("the own password changes only with the old one (1041)"));
                return;
            }
        }
        // Rights are tested on arrival, before a command is queued; RunCommand does not repeat
        // this test for queued commands in general.
        if (NeedsAdministrator(Frame) && !IsAdministrator()) {
            Refuse(Frame, command, QStringLiteral("administrators only"));
            return;
        }
        // Run here and not queued, so the next frame is read only after the change has succeeded
        // or failed.
        if (code == cmdUpdateUserData) {
            RunPasswordChange(Frame);
            return;
        }
        if (command->Path == MgmtPath::Queued || command->Path == MgmtPath::IntakeOrQueued) {
            // The runner takes the command later on its own thread. DispatchCommand returns
            // without an answer, and a failure in the command shows up in the log only.
            FQueue.Add(Frame.Bytes());
            return;
        }
        DoImmediate(Frame, *command);
    } catch (...) {
        LogCommandFailure(code, SpoolFailureText(std::current_exception()));
    }
}

// Runs on the reading thread, so the next frame waits until the command is done. Cases that answer
// send their reply from here or from the Do_ method they call.
void TKRO_Linker::DoImmediate(TMgmtPacket& Frame, const TMgmtCommand& Command) {
    const std::int32_t code = Frame.Code();
    switch (code) {
    case cmdLogout:
        WriteKeptLog(LogKRODisconnect, QStringLiteral("Disconnect MGMT : ") + FPeerAddress);
        Do_LogOut(Frame);
        WriteKeptLog(LogKRODisconnect, QStringLiteral("Disconnect Success"));
        return;
    case cmdSetFirmwareServer: {
        // Limited while still unsigned: 5000 becomes 1024, and so does 0xFFFFFFFF, which as a
        // signed number would be -1. A 0 stays 0.
        const int upgrades = static_cast<int>(std::min<std::uint32_t>(Frame.U32(186), 1024));
        if (FContext.Options != nullptr) {
            // Only the low 16 bits of the field at 82 are passed on, so 65616 arrives as 80.
            FContext.Options->SetFWServer(Frame.Text(32, 50), static_cast<int>(Frame.U32(82) & 0xFFFF),
                                          Frame.Text(86, 50), Frame.Text(136, 50), upgrades);
        }
        if (FContext.Firmware != nullptr) {
            FContext.Firmware->SetPoolSize(upgrades);
        }
        return;
    }
    case cmdSyslogServiceControl:
        DoSetServiceControl(Frame);
        return;
    // Accepted without any action or reply; without these cases they would end in the unknown
    // protocol log at the bottom.
    case cmdSelectionNotice:
    case 1401:
    case 1601:
        return;
    case cmdRequestNextID:
        Do_GetNextID(Frame);
        return;
    case cmdSaveAccount:
        DoSaveAccount(Frame);
        return;
    case cmdLiveSync: {
        Do_LiveSync(Frame);
        // A shown number of 0 names no device and does not reach SetShownDevice. The detect count
        // is reset only when SetShownDevice returns true, not at each live sync.
        const std::int32_t shown = Frame.I32(32);
        const std::shared_ptr<TUserAccount> account = Account();
        if (shown != 0 && account && account->SetShownDevice(shown) && FContext.Server != nullptr) {
            FContext.Server->ResetDetectCount(shown);
        }
        return;
    }
    case cmdRequestDeviceStateData_Block:
        Do_GetStateBlock(Frame);
        return;
    case cmdRequest_MdsDetectData:
        Do_GetDetectedMdsFilter(Frame);
        return;
    case cmdRequestHourTraffic:
        Do_GetHourTraffic(Frame);
        return;
    case cmdRequestBackboneData:
        Do_GetBackboneData(Frame);
        return;
    case cmdRequestOnlineHosts:
        Do_GetOnlineHosts(Frame);
        return;
    case cmdFirmwareUpgradeTaskState:
        Do_GetFirmwareTaskState(Frame);
        return;
    case cmdRequestAutoConfigList:
        Do_GetAutoConfigList(Frame);
        return;
    case cmdGetIPTListDownloadURL:
        Do_GetIPTListDownloadURL(Frame);
        return;
    case cmdSendToServerMDSPermitData:
        if (FContext.Server != nullptr) {
            FContext.Server->RuleManager().QueueCommand(Frame.I32(36), Frame.I32(44));
        }
        return;
    case cmdLogHostCommand:
        DoLogHostCommand(Frame);
        return;
    case cmdSendSNMPUserProfile: {
        if (FContext.Server == nullptr) {
            return;
        }
        TSNMPUserProfile profile{};
        // The bytes from offset 40 are taken as the record itself, so the layout of
        // TSNMPUserProfile is part of the protocol and changing it breaks the consoles. memcpy is
        // used because payload bytes need not be aligned for the structure. The last argument
        // below reads the first four bytes of the same record.
        std::memcpy(&profile, Frame.Bytes().constData() + 40, sizeof(profile));
        FContext.Server->SNMPUserProfileInfoChange(Frame.I32(32), Frame.I32(36), profile, Frame.I32(40));
        return;
    }
    case cmdFirmwareTaskNew:
    case cmdFirmwareTaskRetry:
    case cmdFirmwareTaskDelete:
    case cmdFirmwareTaskPause:
    case cmdFirmwareTaskExtraData:
        DoFirmwareTask(Frame, Command);
        return;
    case cmdSetMaxDeviceCount:
    case cmdSetOptionLimit:
        DoSetOptionLimit(Frame);
        return;
    case cmdSet_AutoCFG_Data:
        DoAutoConfig(Frame);
        return;
    case cmdScheduleTaskAdd:
    case cmdScheduleTaskChange:
    case cmdScheduleTaskDelete: {
        const std::shared_ptr<TUserAccount> account = Account();
        if (!account) {
            DebugLog(QStringLiteral("KRO Commnd : %1 dropped: the session has no account").arg(code));
            return;
        }
        // The handler gets a view of bytes 32 to 135, not a copy; it is valid only during the
        // call, so a handler that works later has to copy it. The frame must hold at least 136
        // bytes.
        if (const TUserAccount::TScheduleHandler handler = account->ScheduleHandler()) {
            handler(code, QByteArrayView(Frame.Bytes()).sliced(32, 104));
        }
        return;
    }
    case cmdSetIPTListSettings: {
        const QStringList parts = Frame.Text().split(QLatin1Char('\t'));
        if (FContext.Options == nullptr) {
            return;
        }
        FContext.Options->SetIPTServerType(Frame.U8(36));
        // The three texts are taken only when the field splits into exactly three parts; the
        // server type above is set in either case.
        if (parts.size() == 3) {
            FContext.Options->SetIPTServerIP(parts[0]);
            FContext.Options->SetIPTUserID(parts[1]);
            FContext.Options->SetIPTUserPW(parts[2]);
        }
        return;
    }
    case cmdRequestNotice:
        DoRequestNotice(Frame, Command);
        return;
    case cmdCloseConnection:
        CloseConnection();
        return;
    default:
        break;
    }
    // Block replies are driven by the command table: a code without a case above whose table entry
    // has the reply kind Block is answered by Do_GetDeviceData.
    if (Command.Reply == MgmtReplyKind::Block) {
        Do_GetDeviceData(Frame);
        return;
    }
    // Reached by a code that is in the command table but has neither a case above nor a block
    // reply.
    WriteExceptionLog(LogSocketErr, QStringLiteral("KRO : Unknown protocol (%1)").arg(FPeerAddress),
                      QString::number(code));
}

// The value 1 at offset 32 starts the service, another value stops it. The reply puts the outcome
// in the same field: after a start whether it succeeded, after a stop whether the service is still
// running, so 0 is the good answer to a stop.
void TKRO_Linker::DoSetServiceControl(TMgmtPacket& Frame) {
    const QString service = QString::fromLatin1(kSyslogService);
    bool result = false;
    if (Frame.I32(32) == 1) {
        result = FContext.ServiceStart ? FContext.ServiceStart(service) : ServiceStart(QString(), service);
    } else {
        if (FContext.ServiceStopAndWait) {
            FContext.ServiceStopAndWait(service);
        } else {
            StopServiceAndWait(service);
        }
        result = FContext.ServiceRunning ? FContext.ServiceRunning(service) : IsServiceRunning(QString(), service);
    }
    Frame.SetI32(32, result ? 1 : 0);
    Frame.StampChecksum();
    Send(Frame);
}

// Serves both limits, told apart by the code. A value out of bounds is refused before anything is
// stored, and a restart asked for in the same frame is then not carried out.
void TKRO_Linker::DoSetOptionLimit(TMgmtPacket& Frame) {
    const std::int32_t code = Frame.Code();
    const std::int32_t value = Frame.I32(36);
    const bool maxDevices = code == cmdSetMaxDeviceCount;
    // The device count has a lower and an upper bound, 1 to kMaxDeviceCountLimit inclusive; the
    // other limit has only a lower one.
    const bool inBounds = maxDevices ? value >= 1 && value <= kMaxDeviceCountLimit : value >= kMinGetheringCount;
    if (!inBounds) {
        Refuse(Frame, FindMgmtCommand(code), QStringLiteral("value %1 out of bounds").arg(value));
        return;
    }
    if (FContext.Options == nullptr) {
        return;
    }
    if (maxDevices) {
        FContext.Options->SetMaxDeviceCount(value);
    } else {
        FContext.Options->SetGetheringCount(value);
    }
    // The restart comes after the value has been handed to the options, so that the host comes up
    // again under the new limit.
    if (Frame.I32(32) == 1) {
        WriteExceptionLog(LogEvent, QStringLiteral("KRO Client %1").arg(FPeerAddress),
                          QStringLiteral("Host restart after command %1").arg(code));
        const bool accepted = FContext.RebootHost ? FContext.RebootHost() : ShutdownWindows(EWX_REBOOT);
        if (!accepted) {
            LogCommandFailure(code, QStringLiteral("the host refused to restart"));
        }
    }
}

void TKRO_Linker::DoFirmwareTask(TMgmtPacket& Frame, const TMgmtCommand& Command) {
    const std::int32_t code = Frame.Code();
    TFirmwareTaskService* firmware = FContext.Firmware;
    if (firmware == nullptr) {
        Refuse(Frame, &Command, QStringLiteral("no firmware task service"));
        return;
    }
    switch (code) {
    case cmdFirmwareTaskNew: {
        const std::optional<std::int32_t> id = NextID(42);
        if (!id) {
            Refuse(Frame, &Command, QStringLiteral("no account or identifier source"));
            return;
        }
        // The new identifier is written into the frame before both uses, so the task service and
        // the console get the same number. The checksum is stamped again because the frame has
        // changed.
        Frame.SetI32(32, *id);
        if (FContext.Options != nullptr && FContext.Options->GetDebug()) {
            DebugLog(QStringLiteral("TaskID : %1").arg(*id));
        }
        Frame.StampChecksum();
        // The task is handed over before the reply goes out, so a console that reads the
        // identifier can already refer to the task.
        firmware->AddTask(QByteArrayView(Frame.Bytes()).sliced(32, 323));
        Send(Frame);
        return;
    }
    case cmdFirmwareTaskRetry:
        firmware->RetryTask(QByteArrayView(Frame.Bytes()).sliced(32, 323));
        Frame.StampChecksum();
        Send(Frame);
        return;
    case cmdFirmwareTaskDelete:
        firmware->DeleteTask(Frame.I32(32));
        return;
    case cmdFirmwareTaskPause:
        firmware->PauseTask(Frame.I32(32));
        return;
    default:
        // A negative result means that the target list could not be read. This is logged and not
        // answered.
        if (firmware->SetTaskDevices(Frame.Bytes()) < 0) {
            LogCommandFailure(code, QStringLiteral("malformed target list"));
        }
        return;
    }
}

// Kind 55 asks for an identifier and gets it in both fields, 36 and 40. Other kinds are passed on
// as a window message and have no reply, which SendFailureReply allows for too.
void TKRO_Linker::DoRequestNotice(TMgmtPacket& Frame, const TMgmtCommand& Command) {
    if (Frame.I32(32) != 55) {
        SendToWindow(9026, Frame.I32(36), Frame.I32(36));
        return;
    }
    const std::optional<std::int32_t> id = NextID(41);
    if (!id) {
        Refuse(Frame, &Command, QStringLiteral("no account or identifier source"));
        return;
    }
    Frame.SetI32(36, *id);
    Frame.SetI32(40, *id);
    Frame.StampChecksum();
    Send(Frame);
}

// The account's own handler comes first; the server's event queue is used only if the account has
// none. The frame goes to one of the two, never to both.
void TKRO_Linker::DoAutoConfig(const TMgmtPacket& Frame) {
    const std::shared_ptr<TUserAccount> account = Account();
    if (!account) {
        DebugLog(QStringLiteral("KRO Commnd : 1572 dropped: the session has no account"));
        return;
    }
    const std::shared_ptr<const TAccountHandlers> handlers = account->HandlersSnapshot();
    if (handlers->OnAutoConfig) {
        handlers->OnAutoConfig(Frame);
    } else if (FContext.Server != nullptr) {
        QueueAutoCFG(*FContext.Server, Frame);
    }
}

void TKRO_Linker::DoLogHostCommand(const TMgmtPacket& Frame) {
    TIP_Storage* hosts = FContext.Hosts;
    if (hosts == nullptr) {
        return;
    }
    const std::int32_t index = Frame.I32(36);
    QString name;
    bool held = false;
    // The record belongs to the storage and is read only under its lock. The name is copied into a
    // QString there, so the log can be written after the unlock without holding up other users of
    // the storage.
    hosts->Lock();
    if (const THostRecord* record = hosts->GetRecord(index)) {
        held = record->IndexRef != 0;
        // The length is capped at 20 because a name that fills the field has no terminating zero.
        name = QString::fromLatin1(record->NetBIOSName, static_cast<qsizetype>(qstrnlen(record->NetBIOSName, 20)));
    }
    hosts->Unlock();
    DebugLog(held ? QStringLiteral("KRO Commnd : %1 / %2").arg(index).arg(name)
                  : QStringLiteral("KRO Commnd : %1 / no host").arg(index));
}

// False means that no receiver window is known or that the message brought no result. Callers here
// ignore it: the window is told about a change but does not decide it.
bool TKRO_Linker::SendToWindow(std::int32_t Message, std::int64_t WParam, std::int64_t LParam) {
    const std::uint32_t window = FContext.Options != nullptr ? FContext.Options->GetSyslogReceiverWindow() : 0;
    if (window == 0) {
        return false;
    }
    return SendWindowMessage(window, Message, WParam, LParam, FContext.WindowTimeoutMs).has_value();
}

void TKRO_Linker::RunPasswordChange(const TMgmtPacket& Frame) {
    // Nothing is added to the queue meanwhile (this thread adds), so the runner runs no command beside this one.
    if (!FQueue.WaitDrained([this] { return Finishing() || FClosed.load(); })) {
        return;
    }
    // The frame passes through a queue item so that RunCommand gets it in the same form as from
    // the queue.
    const TMgmtPacket item = TCmdQueueItem(Frame.Bytes()).Packet();
    try {
        RunCommand(item);
    } catch (...) {
        LogCommandFailure(item.Code(), SpoolFailureText(std::current_exception()));
    }
}

// Stores a new password for the sender or another operator, in the order hash, row, account in
// memory, notice, audit line. A failed hash or row ends it with false before the account in memory
// is touched.
bool TKRO_Linker::StoreNewPassword(const std::shared_ptr<TUserAccount>& Target, const QString& Password,
                                   std::int32_t Code) {
    const std::shared_ptr<TUserAccount> account = Account();
    const QString hash = TUserAccount::HashPassword(Password);
    if (hash.isEmpty()) {
        LogCommandFailure(Code, QStringLiteral("the password could not be stored"));
        return false;
    }
    // The row first: the account's signature covers the hash that the row holds. A row that could not be written
    // leaves the old password in force, here as after a restart.
    if (FContext.StorePassword && !FContext.StorePassword(Target, hash, IsAdministrator())) {
        LogCommandFailure(Code, QStringLiteral("the password's row could not be written"));
        return false;
    }
    // The day of the change goes in with the hash, counted in the same day numbers that Create
    // uses for its expiry test.
    Target->SetPasswordHash(hash, FContext.Today ? FContext.Today() : DateToDayNumber(QDate::currentDate()));
    if (FContext.PasswordChanged) {
        // The login proof belongs to the account of this session, so it is passed on only for a
        // change of its own password; for another operator's it is empty.
        FContext.PasswordChanged(Target->Key(), hash, account == Target ? LoginProof() : QByteArray());
    }
    // From here on logins check the new password: the audit trail records who changed whose.
    WriteKeptLog(LogKROConnect, QStringLiteral("Password changed"),
                 QStringLiteral("operator %1 by operator %2 from %3")
                     .arg(Target->Key())
                     .arg(account ? QString::number(account->Key()) : QStringLiteral("-"))
                     .arg(FPeerAddress));
    return true;
}

// Has three outcomes: true or false for a password that was checked, none when no check took
// place. The caller must keep them apart, since none says nothing about the password and must not
// be answered as a wrong one.
std::optional<bool> TKRO_Linker::CheckOwnPassword(const TUserAccount& Account, const QString& Password) {
    if (!FContext.LoginGate) {
        LogCommandFailure(cmdSaveAccount, QStringLiteral("no gate for password checks"));
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPasswordCheckWaitMs);
    // The wait for a place ends at the deadline, or earlier if the session or application ends or
    // the console hangs up, so a departed console does not keep its place in the wait.
    std::optional<TLoginGate::TTicket> ticket =
        FContext.LoginGate->EnterSessionCheck(FPeerAddress, Account.Key(), deadline, [this] {
            return Finishing() || FClosed.load() || FConnection.PeerClosed();
        });
    if (!ticket) {
        LogCommandFailure(
            cmdSaveAccount,
            QStringLiteral("no password check: the session ended or waited %1 ms").arg(kPasswordCheckWaitMs));
        return std::nullopt;
    }
    // Checked without any lock: the ticket only holds the check's place.
    const bool right = Account.VerifyPassword(Password);
    // The outcome is reported back to the gate, which counts the wrong ones.
    ticket->Done(right);
    return right;
}

// Goes from cheap tests to costly ones: right account, non-empty password, old password, then the
// comparison of the two. The old password is verified before the comparison, so the answer
// arrSamePassword is given only to somebody who knows it.
std::int32_t TKRO_Linker::ChangeOwnPassword(const TAccountRequest& Request) {
    const std::shared_ptr<TUserAccount> account = Account();
    if (!account || account->Key() != Request.Key) {
        return arrNotAllowed;
    }
    if (Request.Password.isEmpty()) {
        return arrInvalid;
    }
    const std::optional<bool> right = CheckOwnPassword(*account, Request.OldPassword);
    // No check took place, so the answer is that nothing was stored and not that the password was
    // wrong.
    if (!right) {
        return arrNotStored;
    }
    if (!*right) {
        return arrWrongPassword;
    }
    if (Request.Password == Request.OldPassword) {
        return arrSamePassword; // a forced change must leave the old (perhaps the built-in) password behind
    }
    // The queued commands before it run first, as the runner would have run them.
    if (!FQueue.WaitDrained([this] { return Finishing() || FClosed.load(); })) {
        return arrNotStored;
    }
    if (!StoreNewPassword(account, Request.Password, cmdSaveAccount)) {
        return arrNotStored;
    }
    // The operator has chosen a new password: from now on the session is an ordinary one.
    FPasswordOnly.store(false);
    return arrStored;
}

// Answers in each case, with a result code in place of the general error reply. The starting value
// arrInvalid covers a request that cannot be read and a session without an account.
void TKRO_Linker::DoSaveAccount(TMgmtPacket& Frame) {
    const std::optional<TAccountRequest> request = ReadAccountRequest(Frame);
    const std::shared_ptr<TUserAccount> account = Account();
    std::int32_t result = arrInvalid;
    if (request && account) {
        if (request->Kind == arkOwnPassword) {
            result = ChangeOwnPassword(*request);
        } else if (FPasswordOnly.load()) {
            result = arrNotAllowed;
        } else if (request->Kind != arkAdd && request->Kind != arkEdit) {
            result = arrInvalid;
        } else if (!FContext.SaveAccount) {
            result = arrNotStored;
        } else {
            // The rights are passed along because the row has to be compared with the request: an
            // operator editing his own entry may change less of it than an administrator.
            result = FContext.SaveAccount(*request, *account, IsAdministrator());
        }
    }
    const QString what = QStringLiteral("operator %1 (request %2) by operator %3 from %4")
                             .arg(request ? request->Key : 0)
                             .arg(request ? request->Kind : 0)
                             .arg(account ? QString::number(account->Key()) : QStringLiteral("-"))
                             .arg(FPeerAddress);
    if (result == arrStored) {
        WriteKeptLog(LogKROConnect, QStringLiteral("Account saved"), what);
    } else if (result != arrWrongPassword) {
        // Wrong old passwords are logged by the gate, counted, as wrong logins are: a line each would let a session
        // fill the log.
        WriteExceptionLog(LogError, QStringLiteral("KRO_Linker.Refused"),
                          QStringLiteral("%1 %2: %3").arg(cmdSaveAccount).arg(what, AccountResultText(result)));
    }
    MakeAccountReply(Frame, FValue1.load(), FValue2.load(), result);
    Send(Frame);
}

// Called by the runner and executes at most one command. The queue stays locked while it runs, and
// the item is removed only afterwards, so a drained queue means that its last command has
// finished, which the password changes rely on.
void TKRO_Linker::RunQueuedCommand() {
    std::deque<TCmdQueueItem>& items = FQueue.Lock();
    if (items.empty()) {
        FQueue.Unlock();
        return;
    }
    const TMgmtPacket frame = items.front().Packet();
    try {
        RunCommand(frame);
    } catch (...) {
        // The failed command is removed below like a successful one, so it is not tried again and
        // does not block those behind it.
        LogCommandFailure(frame.Code(), SpoolFailureText(std::current_exception()));
    }
    items.pop_front();
    FQueue.Unlock();
}

// Runs on the runner's thread for queued commands and on the reading thread for a password change,
// which has drained the queue first. The account and handlers are fetched once, so the whole
// command sees the same ones even if LoseAccount is called meanwhile.
void TKRO_Linker::RunCommand(const TMgmtPacket& Frame) {
    const std::int32_t code = Frame.Code();
    TApp_Options* options = FContext.Options;
    const std::shared_ptr<TUserAccount> account = Account();
    const std::shared_ptr<const TAccountHandlers> handlers = account ? account->HandlersSnapshot() : nullptr;
    switch (code) {
    case cmdUpdateUserData: {
        // An administrator sets another operator's password; one's own changes only with the old one (1041).
        const std::shared_ptr<TUserAccount> target =
            FContext.Users != nullptr ? FContext.Users->FindByKey(Frame.U32(36)) : nullptr;
        // Ends quietly for an unknown key. The sender's own key has already been refused in
        // DispatchCommand; the rule is kept here as well, next to the change itself.
        if (!target || (account && account->Key() == target->Key())) {
            return;
        }
        if (Frame.Text().isEmpty()) {
            LogCommandFailure(code, QStringLiteral("empty password refused"));
            return;
        }
        StoreNewPassword(target, Frame.Text(), code);
        return;
    }
    case cmdSetGroupManagers:
        RunSetGroupManagers(Frame);
        return;
    case cmdSetAlertMailInterval: {
        const std::int32_t seconds = Frame.I32(32);
        // Intervals of 0 or below are refused before the options, the callback and the window hear
        // of them, so the three do not end up with different values.
        if (seconds < 1) {
            LogCommandFailure(code, QStringLiteral("interval %1 refused").arg(seconds));
            return;
        }
        if (options != nullptr) {
            options->SetAlertMailInterval(seconds);
        }
        if (FContext.AlertMailIntervalChanged) {
            FContext.AlertMailIntervalChanged(seconds);
        }
        SendToWindow(3025, seconds, seconds);
        return;
    }
    case cmdSetSiteName:
        if (FContext.SetSiteName) {
            FContext.SetSiteName(Frame.Text());
        }
        return;
    case cmdDeviceChanged:
        RunDeviceChanged(Frame);
        return;
    case cmdAccountChanged:
        // An administrator vouches for the row as the console wrote it; anyone else's notice only re-reads it.
        if (Frame.I32(32) != 30 && FContext.SignAccount && IsAdministrator()) {
            // Operators may announce an edit of their own account and so get this far; the
            // administrator test in the condition keeps their notice from signing the row. Kind 30
            // is not signed at all.
            if (FContext.SignAccount(Frame.U32(36))) {
                WriteKeptLog(LogKROConnect, QStringLiteral("Account changed"),
                             QStringLiteral("operator %1's account signed as stored by operator %2 from %3")
                                 .arg(Frame.U32(36))
                                 .arg(account ? QString::number(account->Key()) : QStringLiteral("-"))
                                 .arg(FPeerAddress));
            } else {
                LogCommandFailure(code, QStringLiteral("the account's row could not be signed"));
            }
        }
        if (handlers && handlers->OnAccountNotice) {
            handlers->OnAccountNotice(Frame.I32(32), Frame.U32(36));
        }
        if (account) {
            // Done for the sender's account whatever the kind, so mail failures counted under the
            // old settings do not weigh on the new ones.
            account->SetMailFailureCount(0);
        }
        return;
    case 1211:
    case 1221:
    case 1222:
    case 1231:
    case 1241:
    case 1251:
        // The handler is given only the account and not the code, so these six commands have the
        // same effect here.
        if (handlers && handlers->OnHostNotice) {
            handlers->OnHostNotice(account);
        }
        return;
    case cmdSetBackupPath:
    case cmdSetDataPath:
    case cmdSetLogPath:
    case cmdSetCfgPath:
    case cmdSetReportPath:
        RunFolderChange(code, Frame);
        return;
    case cmdSetDataOver:
    case cmdSetDataKeepDays: {
        const std::optional<int> value = NumberOf(Frame.Text());
        // 0 is a valid value for cmdSetDataOver, while the days have the minimum kMinDataKeepDays.
        // Text that is not a number is refused along with values that are too small.
        const int minimum = code == cmdSetDataOver ? 0 : kMinDataKeepDays;
        if (!value || *value < minimum) {
            LogCommandFailure(code, QStringLiteral("value \"%1\" refused").arg(Frame.Text().left(20)));
            return;
        }
        if (options != nullptr) {
            code == cmdSetDataOver ? options->SetDataOver(*value) : options->SetDataKeepDays(*value);
        }
        return;
    }
    case cmdStartDataManage:
        if (FContext.StartDataManage) {
            // Passes a view of bytes 32 to 301; it is valid during the call only.
            FContext.StartDataManage(QByteArrayView(Frame.Bytes()).sliced(32, 270));
        }
        return;
    case cmdSetServerRestart: {
        const std::int32_t mode = Frame.I32(36);
        const std::int32_t seconds = Frame.I32(40);
        // Negative values are refused; 0 is let through for both. The current time goes along with
        // the seconds, so the server has a starting point for them.
        if (mode < 0 || seconds < 0) {
            LogCommandFailure(code, QStringLiteral("mode %1, seconds %2 refused").arg(mode).arg(seconds));
            return;
        }
        if (FContext.Server != nullptr) {
            FContext.Server->SetServerRestart(mode, seconds, Now64());
        }
        return;
    }
    case cmdSetFolderSizeCheck:
        if (options != nullptr) {
            // Only the number 1 switches the check on. Other numbers and unreadable text switch it
            // off, because an empty optional does not equal 1.
            options->SetSizeCheck(NumberOf(Frame.Text()) == 1);
        }
        return;
    default:
        // Shows a table entry marked as queued for which no case was written above.
        LogCommandFailure(code, QStringLiteral("not a queued command"));
        return;
    }
}

void TKRO_Linker::RunFolderChange(std::int32_t Code, const TMgmtPacket& Frame) {
    TApp_Options* options = FContext.Options;
    if (options == nullptr) {
        return;
    }
    // A console that did not check may have sent a folder the request could not carry whole: making what came
    // would make another folder than the one asked.
    QString refusal;
    // Works on the raw field and not on Frame.Text(), so the check sees the bytes as they came.
    const std::optional<QString> folder = FolderOfRequest(Frame.Field(MgmtTextOffset, MgmtTextSize), refusal);
    if (!folder) {
        LogCommandFailure(Code, QStringLiteral("folder \"%1\" refused: %2").arg(Frame.Text(), refusal));
        return;
    }
    QString what;
    switch (Code) {
    case cmdSetBackupPath:
        options->SetBackupFolder(*folder);
        what = QStringLiteral("Backup path Changed");
        break;
    case cmdSetDataPath:
        options->SetDBFolder(*folder);
        what = QStringLiteral("Data path Changed");
        break;
    case cmdSetLogPath:
        options->SetLogFolder(*folder);
        what = QStringLiteral("Log path Changed");
        break;
    case cmdSetCfgPath:
        options->SetCfgFolder(*folder);
        what = QStringLiteral("Cfg path Changed");
        break;
    // Stands for cmdSetReportPath, the last of the five codes that RunCommand sends here. A
    // further folder command needs a case of its own, or it would change the report folder.
    default:
        options->SetReportFolder(*folder);
        what = QStringLiteral("Report path Changed");
        break;
    }
    options->WriteEventState(QStringLiteral("KRO Client ") + FPeerAddress, what);
}

// Kind 2 sets the two communities and clears the default profile; kind 3 sets the default profile
// from the number at 36 and leaves the communities. The managers are read from the third and
// fourth part in both kinds, so a kind 3 text still needs the two tabs before them.
void TKRO_Linker::RunSetGroupManagers(const TMgmtPacket& Frame) {
    TKRO_Server* server = FContext.Server;
    const std::int32_t kind = Frame.I32(32);
    if (server == nullptr || (kind != 2 && kind != 3)) {
        return;
    }
    const QStringList parts = Frame.Text().split(QLatin1Char('\t'));
    if (kind == 2) {
        // A missing part and the word ---none--- both give an empty community. The text "public",
        // "---none---", "5", "6", joined by tabs, sets read to public, write to empty and the
        // managers to keys 5 and 6.
        const auto community = [&parts](int Index) {
            const QString text = Index < parts.size() ? parts[Index].trimmed() : QString();
            return text == QLatin1String("---none---") ? QString() : text;
        };
        server->SetDefaultSNMPProfile(nullptr);
        server->SetReadCommunity(community(0));
        server->SetWriteCommunity(community(1));
    } else {
        server->SetDefaultSNMPProfile(server->GetSNMPUserProfile(Frame.I32(36)));
    }
    const auto manager = [&](int Index) -> std::shared_ptr<TUserAccount> {
        // A missing or unreadable part gives key 0, since toUInt returns 0 when it fails.
        const std::uint32_t key = Index < parts.size() ? parts[Index].trimmed().toUInt() : 0;
        return FContext.Users != nullptr ? FContext.Users->FindByKey(key) : nullptr;
    };
    server->SetGroupManagers(manager(2), manager(3));
}

// Applies the change to the server's device first and then tells the account's handler and the
// receiver window. The field at 36 holds the device for kinds 10, 30, 40 and 50, but for kind 51
// it holds the new value and the device is at 40.
void TKRO_Linker::RunDeviceChanged(const TMgmtPacket& Frame) {
    const std::int32_t kind = Frame.I32(32);
    const std::int32_t value36 = Frame.I32(36);
    TKRO_Server* server = FContext.Server;
    const std::shared_ptr<TUserAccount> account = Account();
    const std::shared_ptr<const TAccountHandlers> handlers = account ? account->HandlersSnapshot() : nullptr;
    const auto notify = [&handlers](std::int32_t Kind, std::int32_t ID, std::int32_t Value) {
        if (handlers && handlers->OnDeviceNotice) {
            handlers->OnDeviceNotice(Kind, ID, Value);
        }
    };
    switch (kind) {
    case 10:
    case 40:
        notify(kind, value36, 0);
        break;
    case 30: {
        // Device numbers count up from kFirstDeviceID: with a maximum of 100, numbers up to
        // kFirstDeviceID + 99 pass and kFirstDeviceID + 100 is ignored. The sum is made in 64 bits
        // so that a large maximum cannot overflow.
        const std::int64_t limit = kFirstDeviceID + std::int64_t(server != nullptr ? server->MaxDeviceCount() : 0);
        if (value36 < limit) {
            try {
                if (server != nullptr) {
                    server->DeleteByID(value36);
                }
                // Comes after the deletion, so a handler is not told of a device whose deletion
                // threw. The exception is caught below, and the window message still goes out.
                notify(30, value36, 0);
            } catch (...) {
                DebugLog(QStringLiteral("Delete MDS Agent : ") + SpoolFailureText(std::current_exception()));
            }
        }
        break;
    }
    case 50: {
        // The device is looked up under the list lock; SetActive queues an event and runs after it is left.
        TKRO_Device* device = server != nullptr ? server->ID_Of(value36) : nullptr;
        if (device != nullptr) {
            // Only the value 1 activates; another value deactivates. The notice below is sent even
            // if the device was not found.
            device->SetActive(Frame.I32(40) == 1);
        }
        notify(50, value36, 0);
        break;
    }
    case 51: {
        const std::int32_t deviceID = Frame.I32(40);
        TKRO_Device* device = server != nullptr ? server->ID_Of(deviceID) : nullptr;
        if (device != nullptr) {
            // The field at 44 selects which of the three assignments changes. With another value
            // the device stays as it is, but the notice is still sent.
            switch (Frame.I32(44)) {
            case 1:
                device->SetPIDLogical(value36);
                break;
            case 2:
                device->SetPIDNetClass(value36);
                break;
            case 3:
                device->SetPIDDepartment(value36);
                break;
            default:
                break;
            }
        }
        notify(51, deviceID, value36);
        break;
    }
    default:
        break;
    }
    // Sent for unknown kinds too, and after a failed deletion. For kind 51 the second value is the
    // one from field 36, not the device number.
    SendToWindow(3125, kind, value36);
}

// Hands the frame to the server's event spooler for later work. The size is tested here as well,
// so callers need not have passed HoldsFields. False means that the frame was not queued, and the
// reason is then in the log; nothing is tried again.
bool QueueAutoCFG(TKRO_Server& Server, const TMgmtPacket& Frame) {
    constexpr int kFrameSize = 211;
    if (Frame.Size() < kFrameSize) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_Linker.QueueAutoCFG"),
                          QStringLiteral("frame of %1 bytes").arg(Frame.Size()));
        return false;
    }
    TServerEventSpooler* spooler = Server.EventSpooler();
    TDeviceDataRec* record = Server.GetDeviceDataPtr(Frame.I32(32));
    if (spooler == nullptr || !spooler->Add(record, -1, cmdSet_AutoCFG_Data, Frame.Bytes())) {
        WriteExceptionLog(LogError, QStringLiteral("KRO Commnd : "),
                          QStringLiteral("%1 / enough to event buffer").arg(cmdSet_AutoCFG_Data));
        return false;
    }
    return true;
}

} // namespace kro
