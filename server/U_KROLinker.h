#pragma once
// The session of a logged-in console: it takes over the connection's read loop, checks every frame, answers the
// requests on the connection's thread and queues the settings and notice commands for its runner thread, which
// runs them one at a time in arrival order.

#include "server/U_CmdQueue.h"
#include "server/U_SessionHooks.h"
#include "server/U_StateBlockReply.h"
#include "server/U_UserAccount.h"

#include "common/U_AccountRequest.h"
#include "common/U_MgmtPacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kro {

class TApp_Options;
class TConfigSpooler;
class TFilterSpooler;
class TIP_Storage;
class TLoginGate;
class TKRO_Server;
class TSystemInfoBlocks;
class TSystemMonitors;
class TTcpConnection;
class TUserManager;
struct TMgmtCommand;

// Bounds of the values that consoles may store in the options.
inline constexpr int kMaxDeviceCountLimit = 700; // the options reader cuts a larger count to this
inline constexpr int kMinGetheringCount = 10;    // fewer slots leave the host store's hash without buckets
inline constexpr int kMinDataKeepDays = 1;       // the retention keeps at least today and yesterday

// What a session reaches of the server. Everything may be left out: a command whose part is missing is
// logged and answered with its error reply where it expects a reply.
struct TLinkerContext {
    TKRO_Server* Server = nullptr;
    TApp_Options* Options = nullptr;
    TUserManager* Users = nullptr;
    TIP_Storage* Hosts = nullptr;
    TConfigSpooler* ConfigSpool = nullptr;
    TFilterSpooler* FilterSpool = nullptr;
    TSystemInfoBlocks* SystemBlocks = nullptr; // the server-state frame (1090)
    TSystemMonitors* Monitors = nullptr;       // the slots-full flag of the server-state frame
    TFirmwareTaskService* Firmware = nullptr;  // 1008, 1281 to 1285, 1288

    // The task type of the scheduled task ID in the schedule manager's list; none when it is not there.
    std::function<std::optional<std::uint8_t>(std::int32_t ID)> ScheduledTaskType;
    // Command 1904: starts the clean-up of the dated tables and old files with the request's payload.
    std::function<void(QByteArrayView Request)> StartDataManage;
    // Commands 1303 and 1304 with 1 at 32: restarts the server host (CU_SysAPI's ShutdownWindows when unset).
    std::function<bool()> RebootHost;
    // Command 1011 on the syslog receiver's service (CU_Service's calls when unset): start (true when it
    // started), stop and wait (true when it stopped), still running.
    std::function<bool(const QString& Service)> ServiceStart;
    std::function<bool(const QString& Service)> ServiceStopAndWait;
    std::function<bool(const QString& Service)> ServiceRunning;
    // Command 1009: the site name the consoles are greeted with.
    std::function<void(const QString& Name)> SetSiteName;
    // Command 1007: the mail sender's timer takes the new interval.
    std::function<void(int Seconds)> AlertMailIntervalChanged;
    // The chassis block (1,309 bytes) of a backbone device and the traffic area (122,880 bytes) of one of its
    // line cards 1 to 8; empty when the device has none.
    std::function<QByteArray(std::int32_t DeviceID)> ChassisBlock;
    std::function<QByteArray(std::int32_t DeviceID, int Card)> ChassisTraffic;
    // Whole seconds since 1899-12-30, local time (the timed restart of 15002); the system clock when unset.
    std::function<std::int64_t()> Time64;
    // How long a window message may wait for the receiving program.
    int WindowTimeoutMs = 2000;
    // Pause of the runner between two queued commands.
    int RunnerPauseMs = 10;
    // Today as a day number (since 1899-12-30), for the password's age; the system clock when unset.
    std::function<std::int64_t()> Today;
    // Command 1005 (an administrator's, for another operator) and 1041 (one's own password): stores the new
    // password's hash in the account's row and signs the row. The caller has checked who may change it. False (logged)
    // when the row could not be written.
    std::function<bool(const std::shared_ptr<TUserAccount>& Account, const QString& Hash, bool ByAdministrator)>
        StorePassword;
    // Command 1040 from an administrator's session: signs the account's row as it stands before it is re-read.
    std::function<bool(std::uint32_t Key)> SignAccount;
    // The management port's gate of password checks: a session's check of its operator's old password (1041) takes
    // its turn there as a login's check does. Unset: no old password is checked, so no own password changes.
    std::shared_ptr<TLoginGate> LoginGate;
    // Command 1041, an operator added or edited: writes and signs the row when the sender may (ByAdministrator:
    // the sender's session is an administrator's) and answers the outcome (TAccountRequestResult).
    std::function<std::int32_t(const TAccountRequest& Request, const TUserAccount& Sender, bool ByAdministrator)>
        SaveAccount;
    // An operator's password is now Hash: his login proofs are spent but Kept (the proof of the console that
    // changed its own password; empty: none), which holds for the new password.
    std::function<void(std::uint32_t Key, const QString& Hash, const QByteArray& Kept)> PasswordChanged;
};

class TKRO_Linker final : public TConnectionSession,
                          public TAccountSession,
                          public std::enable_shared_from_this<TKRO_Linker> {
public:
    static constexpr int kReadTimeoutMs = 60000;
    // How long a check of the session's own password waits for its turn at most: a console waits a minute for the
    // answer.
    static constexpr int kPasswordCheckWaitMs = 45000;
    static constexpr const char* kSyslogService = "KRO_SyslogServer";

    using TFactory =
        std::function<std::shared_ptr<TConnectionSession>(TTcpConnection&, const std::shared_ptr<TUserAccount>&)>;

    // Builds the session of a connection that logged in with Account and attaches it to the account (the new
    // session always takes the account over). The connection and the context outlive the session.
    static std::shared_ptr<TKRO_Linker> Create(const TLinkerContext& Context, TTcpConnection& Connection,
                                               const std::shared_ptr<TUserAccount>& Account);
    // What the listener calls after a login.
    static TFactory Factory(const TLinkerContext& Context);

    ~TKRO_Linker() override;
    TKRO_Linker(const TKRO_Linker&) = delete;
    TKRO_Linker& operator=(const TKRO_Linker&) = delete;

    // TConnectionSession: the receive loop.
    QString Execute() override;
    void KeepLoginProof(const QByteArray& Proof) override;

    // TAccountSession
    QString PeerAddress() const override;
    void LoseAccount() override;
    void SetSessionValues(std::uint32_t Value1, std::uint32_t Value2) override;

    std::shared_ptr<TUserAccount> Account() const;
    QByteArray LoginProof() const;
    std::uint32_t SessionValue1() const { return FValue1.load(); }
    std::uint32_t SessionValue2() const { return FValue2.load(); }
    int QueuedCount() { return FQueue.Count(); }
    // The operator's password had expired at the login: only its change (1041 with the old password) and the
    // logout are served until the change.
    bool PasswordOnly() const { return FPasswordOnly.load(); }

    // Routes one frame that passed the check (connection thread).
    void DispatchCommand(TMgmtPacket& Frame);
    // Runs the oldest queued command, if any (runner thread).
    void RunQueuedCommand();
    // Sends a window message to the program whose process id the shared configuration block names as the
    // syslog receiver's window, and waits for it at most the context's time-out. False when none is named or
    // it did not answer in time.
    bool SendToWindow(std::int32_t Message, std::int64_t WParam, std::int64_t LParam);

    // Reply builders (connection thread).
    void Do_LogOut(TMgmtPacket& Frame);
    void Do_GetNextID(TMgmtPacket& Frame);
    void Do_LiveSync(TMgmtPacket& Frame);
    void Do_GetStateBlock(TMgmtPacket& Frame);
    void Do_GetDetectedMdsFilter(TMgmtPacket& Frame);
    void Do_GetDeviceData(TMgmtPacket& Frame);
    void Do_GetHourTraffic(TMgmtPacket& Frame);
    void Do_GetBackboneData(TMgmtPacket& Frame);
    void Do_GetOnlineHosts(TMgmtPacket& Frame);
    void Do_GetFirmwareTaskState(TMgmtPacket& Frame);
    void Do_GetAutoConfigList(TMgmtPacket& Frame);
    void Do_GetIPTListDownloadURL(TMgmtPacket& Frame);
    // The error reply: code and 32 kept, 8 and 12 := the two values, 40 := the error code; checksum; sent.
    void SendErrorReply(std::int32_t Value1, std::int32_t Value2, TMgmtPacket& Frame, std::int32_t ErrorCode);
    // The host records of slots 1 .. Count as one zlib stream; none when there are none or packing failed.
    std::optional<QByteArray> CompressIPList(int Count);
    // The detection records (16 bytes each) of the detection filter spool as one zlib stream and their number;
    // none when there are none or packing failed.
    std::optional<QByteArray> CompressStateData(int& Records);

private:
    TKRO_Linker(const TLinkerContext& Context, TTcpConnection& Connection, std::shared_ptr<TUserAccount> Account);

    bool Finishing() const;
    // A password change (1005) runs on the connection's thread once the commands queued before it have run, so
    // that the next frame (a logout, say) is read only when the new password is stored and signed.
    void RunPasswordChange(const TMgmtPacket& Frame);
    // Stores Password as Target's new one (row first, then the account) on behalf of this session's operator;
    // false (logged) when the row was not written.
    bool StoreNewPassword(const std::shared_ptr<TUserAccount>& Target, const QString& Password, std::int32_t Code);
    // Command 1041: the operator editor's row or the sender's own password, answered with the outcome.
    void DoSaveAccount(TMgmtPacket& Frame);
    std::int32_t ChangeOwnPassword(const TAccountRequest& Request);
    // Checks the session's own operator's password as a login's is checked: it waits for a check of the login gate,
    // in a lane of the operator's sessions at this address, whose failures make the next check wait and are logged
    // counted. None (logged) when no check came (no gate, the session ends, or the wait was too long).
    std::optional<bool> CheckOwnPassword(const TUserAccount& Account, const QString& Password);
    bool IsAdministrator() const;
    // The next identifier of a kind from the account's identifier source; none without an account or source.
    std::optional<std::int32_t> NextID(std::int32_t Kind) const;
    // Logs a refused command and answers it with its error reply when it expects a reply.
    void Refuse(TMgmtPacket& Frame, const TMgmtCommand* Command, const QString& Why);
    // The reply a request gets when it cannot be served: its error code at 40 when the table gives one, else its
    // reply fields zeroed; the session values where the reply carries them.
    void SendFailureReply(TMgmtPacket& Frame, const TMgmtCommand* Command);
    // Whether the frame holds every field the command reads.
    static bool HoldsFields(const TMgmtPacket& Frame, const TMgmtCommand& Command);
    bool NeedsAdministrator(const TMgmtPacket& Frame) const;
    void Send(const TMgmtPacket& Frame);
    void SendWithSessionValues(TMgmtPacket& Frame);
    // A compressed reply: the stream at 40, its length at 24, Count at 16, the session values.
    void SendCompressed(std::int32_t Code, const QByteArray& Stream, std::uint32_t Count);
    void CloseConnection();
    void RunCommand(const TMgmtPacket& Frame);
    void RunDeviceChanged(const TMgmtPacket& Frame);
    void RunSetGroupManagers(const TMgmtPacket& Frame);
    void RunFolderChange(std::int32_t Code, const TMgmtPacket& Frame);
    void DoImmediate(TMgmtPacket& Frame, const TMgmtCommand& Command);
    void DoSetServiceControl(TMgmtPacket& Frame);
    void DoSetOptionLimit(TMgmtPacket& Frame);
    void DoFirmwareTask(TMgmtPacket& Frame, const TMgmtCommand& Command);
    void DoRequestNotice(TMgmtPacket& Frame, const TMgmtCommand& Command);
    void DoAutoConfig(const TMgmtPacket& Frame);
    void DoLogHostCommand(const TMgmtPacket& Frame);
    void DebugLog(const QString& Text) const;
    void LogCommandFailure(std::int32_t Code, const QString& Message) const;
    std::int64_t Now64() const;

    const TLinkerContext FContext;
    TTcpConnection& FConnection;
    const QString FPeerAddress;
    mutable std::mutex FAccountLock;
    std::shared_ptr<TUserAccount> FAccount;
    QByteArray FLoginProof; // the console's, given with its login; under FAccountLock
    std::atomic<std::uint32_t> FValue1{0};
    std::atomic<std::uint32_t> FValue2{0};
    std::atomic<bool> FClosed{false};
    std::atomic<bool> FPasswordOnly{false};
    TCMD_Queue FQueue;
    // The state block as this console was last sent it; the receive thread's alone.
    TKeptStateStream FStateStream;
    // Last: it runs queued commands on this object and is stopped first.
    std::unique_ptr<TCMD_Runner> FRunner;
};

// Hands a console's answer to an automatic-configuration request (command 1572, the whole frame) to the
// server's event queue. The configuration spool's lock is not held meanwhile: the queue's drain takes the two
// locks the other way round. False (logged) when the frame is malformed or the queue is full.
bool QueueAutoCFG(TKRO_Server& Server, const TMgmtPacket& Frame);

} // namespace kro
