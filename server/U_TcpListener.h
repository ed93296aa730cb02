#pragma once
// The server's management port: one TCP listener that takes the switches' agent frames and the consoles'
// management frames on the same port. Each connection has its own named thread that reads one frame per call of
// ProcessTcpPacket, tells agent and console apart by the first four bytes, and after a console's login runs the
// session's loop instead. Stop ends every connection and joins every thread.

#include "server/U_AdmissionPolicy.h"
#include "server/U_AgentIntake.h"
#include "server/U_LoginGate.h"
#include "server/U_LoginLog.h"
#include "server/U_LoginProofs.h"
#include "server/U_RefusalLog.h"
#include "server/U_SessionHooks.h"
#include "server/U_SlotRefusals.h"
#include "server/U_TcpConnection.h"

#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kro {

class TUserAccount;
class TUserManager;

// A connection's read time-out while it has sent no valid frame yet, and the bound that replaces "no limit"
// after SessionConnect: a console is expected to log in within it.
inline constexpr int kListenerIdleTimeoutMs = 60000;
// The longest request served before login (connect and login are standard frames): a longer frame before login
// closes the connection.
inline constexpr int kMaxPreLoginFrameSize = MgmtStandardSize;
// Management connections whose login is under way (sent and not yet passed), over all and from one address.
inline constexpr int kDefaultMaxPendingLogins = 64;
inline constexpr int kDefaultMaxPendingLoginsPerAddress = 24;
// Connections that have not said what they are (no switch's registration, no console's login yet), over all and
// from one address.
inline constexpr int kDefaultMaxUnidentified = 1024;
inline constexpr int kDefaultMaxUnidentifiedPerAddress = 128;
// Logged-in consoles, apart from the switches' slots.
inline constexpr int kDefaultMaxConsoles = 64;
// The answer to a login that found every console place taken.
inline constexpr char kLoginNoPlace[] = "Too many consoles are logged in.";
// What an error text shows of the bytes of a failed read.
inline constexpr int kErrorDataShown = 64;

struct TListenerParts {
    TAgentIntakeParts Intake;
    TUserManager* Users = nullptr;
    // Reads an operator's row afresh into the user manager, so that a login is judged by the row as the database
    // holds it now and not as it was read before: the account, null when there is no such row, nothing when the
    // database cannot be read now (the account held is then judged as this server last read it). May be unset.
    std::function<std::optional<std::shared_ptr<TUserAccount>>(std::uint32_t Key)> ReloadAccount;
    // Builds the session of a logged-in console and attaches it to the account (the new session takes it over).
    std::function<std::shared_ptr<TConnectionSession>(TTcpConnection&, const std::shared_ptr<TUserAccount>&)>
        MakeSession;
    // The reply 3000 to SessionConnect; unset: built from the options, the monitor and SiteName.
    std::function<TMgmtPacket()> MakeConnectReply;
    std::function<QString()> SiteName; // the site-name option (may be unset: empty)
    int MaxConnections = 0;            // MaxDeviceCount: the switches' slots; below 1 counts as 1
    // Read time-out of a connection until its first valid frame, and after SessionConnect.
    int IdleTimeoutMs = kListenerIdleTimeoutMs;
    // How long a login that came whole waits for its password check at most.
    int LoginCheckWaitMs = kLoginCheckWaitMs;
    int MaxPendingLogins = kDefaultMaxPendingLogins;
    int MaxPendingLoginsPerAddress = kDefaultMaxPendingLoginsPerAddress;
    int MaxUnidentified = kDefaultMaxUnidentified;
    int MaxUnidentifiedPerAddress = kDefaultMaxUnidentifiedPerAddress;
    int MaxConsoles = kDefaultMaxConsoles;
    TLoginGateSettings LoginGate;
    // The gate of the port's password checks, shared with the sessions' checks of an old password; unset: the
    // listener makes its own from LoginGate.
    std::shared_ptr<TLoginGate> SharedGate;
    TLoginProofSettings LoginProofs;
    // Starts the thread of a connection; unset: a std::thread. A std::system_error from it (the system has no
    // thread to give) refuses that one connection.
    std::function<std::thread(std::function<void()> Body)> StartThread;
};

class TKRO_Listener {
public:
    explicit TKRO_Listener(TListenerParts Parts);
    ~TKRO_Listener();
    TKRO_Listener(const TKRO_Listener&) = delete;
    TKRO_Listener& operator=(const TKRO_Listener&) = delete;

    // Binds Address:Port (port 0: a free port) and starts accepting. False with the reason logged.
    bool Start(int Port, const QString& Address = QStringLiteral("0.0.0.0"));
    // Closes the port, ends every connection and joins every thread. The finish flag is the caller's.
    void Stop();
    int Port() const { return FPort.load(); }
    int ConnectionCount();
    std::int64_t ConnectCount() const { return FConnects.load(); }
    std::int64_t DisconnectCount() const { return FDisconnects.load(); }
    std::int64_t RefusedCount() const { return FRefused.load(); }
    // Management connections that have not logged in.
    int PendingLogins() const;
    const TAdmissionPolicy& Admission() const { return FAdmission; }
    // Connections refused or displaced by a bound, since the start.
    std::int64_t LimitRefusals() const { return FRefusals.Total(); }
    TLoginGate& LoginGate() { return *FLoginGate; }
    TLoginProofs& LoginProofs() { return FLoginProofs; }
    void SetIdleTimeout(int Milliseconds) { FIdleTimeout.store(Milliseconds); }
    // The agents' wait time changed: every open connection that a device owns takes the new read time-out.
    void SetAgentReadTimeout(int Milliseconds);
    TAgentIntake& Intake() { return FIntake; }

    // One frame of a connection (its own thread): read, check, hand on. False when the connection is to end,
    // with the reason in Error (empty for an orderly end).
    bool ProcessTcpPacket(TTcpConnection& Connection, TIntakeState& State, QString& Error);
    // A checked management frame before login. False when the connection is to end.
    bool ProcessMgmtConnect(TTcpConnection& Connection, TIntakeState& State, const TMgmtPacket& Frame, QString& Error);

private:
    struct TConnectionSlot {
        std::unique_ptr<TTcpConnection> Connection;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void AcceptLoop();
    void TCP_ServerConnect(int Descriptor);
    void TCP_ServerExecute(TConnectionSlot& Slot);
    std::thread StartConnectionThread(std::function<void()> Body);
    // Connection threads that have not ended, and the most there may be: the sum of the port's bounds.
    int LiveConnectionThreads();
    int MaxConnectionThreads() const;
    void TCP_ServerDisconnect(TTcpConnection& Connection, TIntakeState& State);
    void ReapFinished();
    // Writes the count lines that are due (all of them with Force).
    void FlushCounts(bool Force);
    bool Finishing() const;
    // What a connection sent of a frame that failed: its first bytes and how many came.
    struct TReadTrace {
        QByteArray Head;
        std::int64_t Count = 0;
        bool DeadlinePassed = false; // the read was not tried: the connection's deadline had passed
        void Add(const char* Bytes, std::int64_t Size);
    };
    bool ReadPart(TTcpConnection& Connection, const TIntakeState& State, char* Buffer, std::int64_t Size,
                  TReadTrace& Read, QString& Error);
    // Gives the connection's next read what is left until its first frame's or its login's deadline, whichever
    // comes first; false when none is left.
    bool ArmReadDeadline(TTcpConnection& Connection, const TIntakeState& State);
    // Counts the connection among those waiting for a login, its latest login behind those that came before it;
    // Preferred: the login presented a valid proof.
    bool EnterPending(TTcpConnection& Connection, TIntakeState& State, bool Preferred);
    // Moves the connection into Class; a refusal or a displacement is counted for the log.
    TAdmission Admit(TTcpConnection& Connection, TAdmissionClass Class, bool Preferred = false);
    // A switch bound to its device takes a switch's slot; false (closed) when none is left.
    bool AdmitAgent(TTcpConnection& Connection, TIntakeState& State, QString& Error);
    // Gives the connection's next read the time left until its login deadline; false when none is left.
    bool ArmLoginDeadline(TTcpConnection& Connection, const TIntakeState& State);
    // Logs and closes a console that did not log in within its deadline; always false.
    bool CloseForLateLogin(TTcpConnection& Connection, QString& Error);
    bool Login(TTcpConnection& Connection, TIntakeState& State, TMgmtPacket Frame, QString& Error);
    TMgmtPacket MakeSessionConnectReply() const;
    void Refuse(TTcpConnection& Connection, const TMgmtPacket& Frame, const QString& Why);

    TListenerParts FParts;
    TAgentIntake FIntake;
    std::atomic<int> FIdleTimeout;
    int FListenSocket = -1;
    int FWakePipe[2] = {-1, -1};
    std::atomic<int> FPort{0};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;
    std::mutex FSlotsLock;
    std::list<std::unique_ptr<TConnectionSlot>> FSlots;
    std::atomic<std::int64_t> FConnects{0};
    std::atomic<std::int64_t> FDisconnects{0};
    std::atomic<std::int64_t> FRefused{0};
    std::atomic<std::uint64_t> FThreadNumber{0};
    std::shared_ptr<TLoginGate> FLoginGate;
    TLoginProofs FLoginProofs;
    TAdmissionPolicy FAdmission;
    TRefusalLog FRefusals{LogSocketErr};
    // What strangers may repeat before login: connect requests, and frames and connections refused.
    TRefusalLog FHellos{LogKROConnect, QStringLiteral("Connect MGMT"), QStringLiteral("connect requests")};
    TRefusalLog FPreLogin{LogSocketErr, QStringLiteral("Refused before login")};
    TSlotRefusals FSlotRefusals;
    TLoginLog FLogins;
};

} // namespace kro
