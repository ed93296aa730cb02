#pragma once
// The console's one connection to the management server. Each request is written and its reply read before the
// call returns, on the thread that owns the link (the GUI thread), within the connect and reply time-outs and
// under a busy cursor; nothing else runs meanwhile. A time-out, a short read or a reply that fails its check
// drops the link, so that no reply is ever read out of step; the next Connect opens a fresh connection.

#include "console/core/U_LoginProofFile.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_MsgSpooler.h"
#include "console/core/U_ReconnectSchedule.h"

#include "common/U_AccountRequest.h"
#include "common/U_MgmtCommands.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

class QTcpSocket;

namespace kro::console {

class TAppOptions;
class TConfigSpooler;
class TDeviceList;
class TConsoleBus;
class TServerState;
class TUser_List;

// What the link needs of the device list; each hook may be unset (then no device is known).
struct TLinkDeviceHooks {
    std::function<bool(std::int32_t DeviceID)> Exists;
    // The data of a device-data reply for that device.
    std::function<void(std::int32_t DeviceID, const TDeviceDataReply& Data)> Apply;
    // The 246-byte SNMPv3 profile record of a profile identifier; empty when there is none.
    std::function<QByteArray(std::int32_t ProfileID)> ProfileRecord;
};

// The hooks over the console's device list: devices are looked up by identifier on the link's thread, and the
// replies' tables go into the device objects.
TLinkDeviceHooks LinkDeviceHooks(TDeviceList& List);

class TManageSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 500;
    static constexpr int kReplyTimeoutMs = 60000;
    static constexpr int kSpoolPaceMs = 30;
    // Connections a login tries at most: the first, and new ones when the server ended the last before its answer
    // to the login or to the new connection's session request.
    static constexpr int kLoginConnections = 3;
    // How long a login waits for its answer: the server checks the logins of an address one at a time, so behind
    // others of this address the answer may take minutes.
    static constexpr int kLoginReplyTimeoutMs = kLoginCheckWaitMs + 30000;

    TManageSocket(TAppOptions& Options, TServerState& State, TConsoleBus* Bus, TUser_List* Users,
                  QObject* Parent = nullptr);
    ~TManageSocket() override;

    void SetDeviceHooks(TLinkDeviceHooks Hooks) { FDevices = std::move(Hooks); }
    // The spool shown by the main screen (none: 1570 replies are read and dropped); it must outlive the link or be
    // unset first.
    void SetConfigSpooler(TConfigSpooler* Spooler) { FConfigSpooler = Spooler; }
    TConfigSpooler* ConfigSpooler() const { return FConfigSpooler; }
    void SetReplyTimeout(int Milliseconds) { FReplyTimeoutMs = Milliseconds; }
    void SetLoginReplyTimeout(int Milliseconds) { FLoginReplyTimeoutMs = Milliseconds; }
    int ReplyTimeout() const { return FReplyTimeoutMs; }
    void SetSpoolPace(int Milliseconds);

    // Opens the connection when needed, then a server session (Session: 1001) or a new login of the logged-in
    // operator (1002 with his password). True when connected with a session (and, for a login, accepted).
    bool Connect(bool Session);
    bool GetConnected() const { return FLinkUp; }
    // Logging in again after a lost link. True begins a bounded wait (ReconnectBudget) in which the logged-in
    // operator's login is tried again, at once and then after growing pauses, until it is answered: the disconnect
    // notice's Retry, or the start whose login the server left unanswered. A logged-in link that the server ended
    // begins such a wait by itself, and logs in again only into a server that has started anew since (one that still
    // runs ended this console's session on purpose). The flag clears when the login is answered or the wait is over.
    void SetReconnect(bool Value);
    bool GetReconnect() const { return FReconnect; }
    void SetReconnectBudget(int Milliseconds) { FReconnectBudget = std::chrono::milliseconds(Milliseconds); }
    int ReconnectBudget() const { return static_cast<int>(FReconnectBudget.count()); }
    // What the console does to get its link back, in words for the operator: what it waits for and how long still,
    // or why it stopped. Empty when no such wait began.
    QString ReconnectStatus() const;
    // The last request or connection failed because the server was not there: the connection was refused or not
    // made in time, or the server ended it before its answer.
    bool ServerAway() const { return FServerAway; }
    // The server's answer to the last login made again; empty while none came.
    const QString& LastReloginReply() const { return FLastReloginReply; }
    // "KRO Server" and the address and port the link connects to.
    QString ServerText() const;
    // The operator's login at start: "Login OK", "Another user is already logged.", "Unknown User", or
    // "Network Error - 1002". A connection that the server ended while the operator typed is opened again
    // (with its session request) unseen, and a login whose connection the server ended before the answer to the
    // login or to that session request is sent again on a new one, up to kLoginConnections in all.
    QString Login(std::uint32_t OperatorKey, const QString& OperatorID, const QString& Password);
    static bool IsLoginAccepted(const QString& ReplyText);

    // The standard request; for 1001, 1002, 1003, 1090, 1570 and 1611 the reply is read and interpreted.
    // Returns the reply text ("SessionConnectOK" for 1001, "Network Error - <code>" after a failure).
    QString SendToServer(std::int32_t Code, std::int32_t Value32 = 0, std::int32_t Value36 = 0,
                         std::int32_t Value40 = 0, const QString& Text = QString());

    // The next free identifier of a kind; 0 when none came (0 is never an identifier).
    std::int32_t RequestNextID(std::int32_t Kind);
    // 1041: the server writes an operator's row, or the logged-in operator's own password; the outcome
    // (TAccountRequestResult), -1 when none came.
    std::int32_t SaveAccount(const TAccountRequest& Request);
    // 1113, written at once (MakeMDSPermitRequest); "Network Error" after a failure, else empty.
    QString SendToServerMDSPermitData(std::int32_t Mark, std::int32_t Action, std::int32_t GroupCode,
                                      const QString& GroupName);
    // 1281 to 1284: the new task's identifier for 1281 and 1282, 0 for the others, -1 on a failure.
    std::int32_t SendToServer_FWUpgradeData(std::int32_t Code, QByteArrayView Task);
    // 1285; false when nothing was sent.
    bool SendFirmwareTaskData(std::int32_t TaskID, std::span<const std::int32_t> DeviceIDs);
    // 1124 to 1127, 1850 to 1852, 1857: 0, or -1 when the server refused or nothing came; the data go to the
    // device through the hooks. Nothing is sent for an unknown device.
    int RequestDeviceData(std::int32_t DeviceID, std::int32_t Code);
    // 1122: the inflated state records (at most MaxRecords of them); -1 when none came.
    int RequestDeviceStateData_Block(std::int32_t FirstID, std::int32_t Count, QByteArray& Buffer);
    // 1261: the number of whole 112-byte records in Buffer (at most the reply's count); -1 when no reply came, it
    // was refused or did not inflate.
    int RequestOnlineHosts(QByteArray& Buffer);
    // 1271 (the profile record from the hooks for add and edit); always -1.
    int SendSNMPUserProfile(std::int32_t Kind, std::int32_t ProfileID);
    // 1128 and 1129: the inflated size; 0 when no reply, -1 when it did not inflate.
    int RequestHourTraffic(std::int32_t DeviceID, std::int32_t Slot, QByteArray& Buffer);
    int RequestBackboneData(std::int32_t DeviceID, QByteArray& Buffer);
    // 1123: the inflated size of the detection records; 0 for none, -1 when they did not inflate.
    int Request_MdsDetectData(QByteArray& Buffer);
    // 1570 into the configuration spool; always -1.
    int RequestAutoConfigList();
    // 1572 of a queued entry (its item); nothing without an item.
    void Set_AutoCFG_Data(const TSpoolMsg& Entry);
    // 1288: the number of whole task records in Buffer, never more than the reply counts; 0 for none, -1 on a
    // failure.
    int FirmwareUpgradeTaskState(QByteArray& Buffer);
    // 1602 to 1604; always -1.
    int SendScheduleTask(std::int32_t Code, std::int32_t ScheduleID, QByteArrayView Record);
    // 1008 from the options' FTP settings; always -1.
    int SendUpdateFTPServerData();

    // The requests that timers start never wait for the server: each is written and its reply read when it has
    // arrived, so that the window keeps painting while the server is hung. One is outstanding at a time; a
    // request that an operator starts meanwhile first reads the outstanding reply (within the reply time-out).
    // No reply within the reply time-out drops the link.
    bool Outstanding() const { return FPending.has_value() || FConnecting; }
    // 1090 with the selected device: the live state taken as SendToServer takes it, then Answered runs. False
    // when nothing was sent (link down, closing, or a request outstanding).
    bool LiveSyncInBackground(std::int32_t SelectedDeviceID, std::function<void()> Answered = {});
    // 1122: Done gets the inflated records' size and the records (-1 when none came or they did not inflate).
    bool StateBlockInBackground(std::int32_t FirstID, std::int32_t Count,
                                std::function<void(int Size, const QByteArray& Records)> Done);
    // 1128: Done gets the inflated hour block's size and the block (0 when the server refused, -1 when no reply
    // came or it did not inflate).
    bool HourTrafficInBackground(std::int32_t DeviceID, std::int32_t Slot,
                                 std::function<void(int Size, const QByteArray& Block)> Done);
    // 1129 for the chassis view's refresh: Done gets the inflated chassis block, empty when none came, the server
    // refused or it did not inflate.
    bool BackboneDataInBackground(std::int32_t DeviceID, std::function<void(const QByteArray& Block)> Done);
    // The login again of the logged-in operator while the reconnect flag is set and a try is due: a fresh
    // connection opened without waiting, its session request, then 1002. An accepted login brings the link up and
    // clears the flag; a refused one clears it too; a try that found no server leaves it for the next one, after its
    // pause. Nothing starts while a request is outstanding. The link calls it itself when a try is due.
    void ReloginInBackground();
    // 1570 into the configuration spool, for the timer that follows the server's waiting count. False when
    // nothing was sent.
    bool AutoConfigListInBackground();
    // 1288 for the firmware manager's poll: Done gets what FirmwareUpgradeTaskState returns and the records (-1
    // when no reply came). False when nothing was sent: the link is down, or another request is under way.
    bool FirmwareTaskStateInBackground(std::function<void(int Count, const QByteArray& Records)> Done);
    // 1281 or 1282 for the firmware manager's New and Retry: Done gets the task identifier of the answer (0 when
    // the server refused, -1 when no answer came). False when nothing was sent: the link is down, or another
    // request is under way.
    bool FirmwareTaskInBackground(std::int32_t Code, QByteArrayView Task, std::function<void(std::int32_t ID)> Done);

    // Queues a request for the next flush; 0 when the queue is full.
    int PostRequest(TSpoolMsg Msg);
    // Sends the queued requests in order, one every pace interval from a timer; entries posted meanwhile follow.
    // An entry with a reply is a background request: the next one waits until its reply came.
    void FlushSpool();
    // Sends every queued request now, in order, each after the reply that is due, and reads the last one's reply:
    // for an operator's step that must reach the server before the next one (the forced password change).
    void FlushSpoolNow();
    bool FlushRunning() const { return !FFlushing.empty() || FAwaitingLastReply; }
    TMsgSpooler& Spool() { return FSpool; }

    QStringList BusyList() const;

Q_SIGNALS:
    // The last queued entry has been sent and its reply, if it has one, has come (or the link dropped).
    void SpoolFlushed();
    // A wait to log in again began or ended, or one of its tries ended (ReconnectStatus tells).
    void ReconnectChanged();

private:
    bool BeginRequest(const QString& Name);
    void EndRequest(const QString& Name);
    void SetLinkUp(bool Up);
    void DropLink(const QString& Why);
    void CreateClient(const QString& Host, int Port);
    // A connection with a session for a login: the open one unless the server has ended it, else a new one.
    bool OpenForLogin();
    bool ClientConnected() const;
    // Whether the last request failed because the server ended its connection (not a time-out or a refusal).
    bool ServerEndedConnection() const;
    bool WriteFrame(const TMgmtPacket& Frame, std::int32_t Code);
    // The next frame from the server, whose code must be Expected or (an error reply) Alternate; anything else,
    // a time-out or a failed check drops the link.
    std::optional<TMgmtPacket> ReadReply(std::int32_t Expected, std::int32_t Alternate);
    bool ReadExactly(char* Into, qint64 Size, int& RemainingMs);
    // Writes Request and reads its reply; nothing when the request failed or the link is closing.
    std::optional<TMgmtPacket> Transact(const TMgmtPacket& Request, std::int32_t Expected, std::int32_t Alternate);
    bool SendStandard(std::int32_t Code, const TMgmtPacket& Frame, QString& ReplyText);
    // One request with a reply: the closing test, the request lock under Name, write and read; Take turns the
    // reply into the result (Initial when none came) and the reply's session values go to the server state.
    int Exchange(const QString& Name, const TMgmtPacket& Request, std::int32_t Expected, int Initial,
                 const std::function<int(const TMgmtPacket&)>& Take);
    // The compressed reply Expected inflated into Buffer (at most MaxSize bytes): its size, NoReply when none
    // came or the server refused, -1 when it did not inflate.
    int InflateInto(const QString& Name, const TMgmtPacket& Request, std::int32_t Expected, int NoReply, int DataOffset,
                    qsizetype MaxSize, QByteArray& Buffer);
    // One request without a reply; false when it was not built or not written (the failure is logged).
    bool SendOnly(const QString& Name, const std::optional<TMgmtPacket>& Frame);
    void Interpret(std::int32_t Code, const TMgmtPacket& Reply, QString& ReplyText);
    // The login request of the operator, with the proof kept for him at this server.
    TMgmtPacket MakeProvenLogin(std::uint32_t OperatorKey, const QString& OperatorID, const QString& Password);
    // Keeps the proof that a login's answer carries: an accepted login gives the next one, and any answer of the
    // server spends the one presented.
    void TakeLoginProof(const TMgmtPacket& Reply, const QString& ReplyText);
    void TakeSessionValues(const TMgmtPacket& Reply);
    // Writes a timer's request; Done gets its reply, or null when none came. False when nothing was written.
    bool SendInBackground(const TMgmtPacket& Request, std::int32_t Expected,
                          std::function<void(const TMgmtPacket* Reply)> Done);
    // Reads the outstanding reply once it is whole (Wait: blocks for it, for a request that an operator started).
    void FinishPending(bool Wait);
    void PendingTimedOut();
    void WatchClient();
    void SendEntry(const TSpoolMsg& Entry);
    // A queued port or PoE table request: the reply goes to the device, then Done gets the device's identifier.
    void DeviceDataInBackground(std::int32_t DeviceID, std::int32_t Code,
                                const std::function<void(std::int32_t)>& Done);
    void FlushNext();
    bool Closing() const;
    // A wait to log in again; Automatic: begun by the link itself, for a server that started anew.
    void BeginReconnect(bool Automatic);
    void ArmReconnect(std::chrono::milliseconds After);
    // A try to log in again found no server (Why says how), or none that started anew.
    void ReloginFailed(const QString& Why);
    // The server answered a try to log in again.
    void ReloginAnswered(const QString& ReplyText);

    TAppOptions& FOptions;
    TServerState& FState;
    QPointer<TConsoleBus> FBus;
    TUser_List* FUsers;
    TLinkDeviceHooks FDevices;
    TLoginProofFile FProofs;
    TConfigSpooler* FConfigSpooler = nullptr;
    std::unique_ptr<QTcpSocket> FClient;
    TMsgSpooler FSpool;
    std::deque<TSpoolMsg> FFlushing;
    QTimer FPaceTimer;
    bool FAwaitingLastReply = false;
    mutable std::recursive_mutex FRequestLock;
    QStringList FBusyList; // changed only under FRequestLock
    int FDepth = 0;
    int FReplyTimeoutMs = kReplyTimeoutMs;
    int FLoginReplyTimeoutMs = kLoginReplyTimeoutMs;
    bool FReconnect = false;
    bool FLinkUp = false;
    // A login was accepted on this link: a link the server ends afterwards is one to get back.
    bool FLoggedIn = false;
    bool FServerAway = false;
    // The wait to log in again.
    enum class TReconnectState { None, Waiting, Trying, GaveUp, Refused };
    TReconnectState FReconnectState = TReconnectState::None;
    TReconnectSchedule FReconnectSchedule;
    std::chrono::milliseconds FReconnectBudget = TReconnectSchedule::kDefaultBudget;
    bool FReconnectAutomatic = false;
    QString FReconnectWhy; // how the last try failed
    QString FLastReloginReply;
    QTimer FReconnectTimer;
    // Why the last dropped connection failed: a login goes out again only on a connection the server ended.
    QAbstractSocket::SocketError FDropError = QAbstractSocket::UnknownSocketError;
    struct TPending {
        std::int32_t Expected = 0;
        std::int32_t Alternate = 0;
        std::function<void(const TMgmtPacket* Reply)> Done;
    };
    std::optional<TPending> FPending;
    QTimer FPendingTimer;
    bool FConnecting = false;
};

} // namespace kro::console
