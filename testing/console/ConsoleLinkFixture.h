#pragma once
// Peers of the server-link tests: the server's own listener with real sessions on 127.0.0.1, a scripted peer
// that answers each request as a test tells it (for the faults a real server never makes), and the console's
// options in a temporary home pointing at either.

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"

#include "common/AppConfigData.h"
#include "common/U_MgmtPacket.h"
#include "testing/TestSupport.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kro {
class TApp_Options;
class TKRO_Listener;
class TKRO_Server;
class TUserAccount;
} // namespace kro

namespace kro::test {
class TManagementParts;
}

namespace kro::console {
class TManageSocket;
}

namespace kro::console::test {

// The management port of a real server (8 device slots unless told), with operator accounts.
class TServerPeer {
public:
    explicit TServerPeer(int Slots = 8);
    ~TServerPeer();
    int Port() const;
    std::shared_ptr<TUserAccount> AddAccount(std::uint32_t Key, const QString& ID, const QString& Password,
                                             std::int32_t Level);
    TKRO_Server& Server();
    TApp_Options& Options();
    TKRO_Listener& Listener();

private:
    std::unique_ptr<kro::test::TManagementParts> FParts;
};

// A peer on 127.0.0.1 that reads each request frame and writes what Answer returns for it (nothing: no answer).
// Closing: the connection is closed after that answer. Requests seen are kept in order.
class TScriptedPeer {
public:
    struct TAnswer {
        QByteArray Bytes;
        bool Close = false;
    };
    using TScript = std::function<TAnswer(const TMgmtPacket& Request)>;

    explicit TScriptedPeer(TScript Script);
    ~TScriptedPeer();
    int Port() const { return FPort; }
    // The codes of the requests read so far, over every connection.
    std::vector<TMgmtPacket> Requests() const;
    int Connections() const { return FConnections.load(); }
    // Waits until Count requests were read (false after TimeoutMs).
    bool WaitForRequests(std::size_t Count, int TimeoutMs = 10000) const;

private:
    void Run();
    void Serve(int Socket);

    TScript FScript;
    int FListen = -1;
    int FPort = 0;
    int FWake[2] = {-1, -1};
    std::atomic<int> FConnections{0};
    mutable std::mutex FLock;
    mutable std::condition_variable FArrived;
    std::vector<TMgmtPacket> FRequests;
    std::thread FThread;
};

// The console's options in a temporary home with the management port set, the server state and a bus whose main
// form is open, and an operator list.
class TConsoleSide {
public:
    explicit TConsoleSide(int Port);
    ~TConsoleSide();
    TAppOptions& Options() { return *FOptions; }
    TServerState& State() { return FState; }
    TConsoleBus& Bus() { return FBus; }
    TUser_List& Users() { return FUsers; }
    // Makes the account the logged-in operator with that password.
    void LogIn(int Key, const QString& ID, const QString& Password);

private:
    kro::test::TempHome FHome;
    QString FBlockPrefix;
    std::unique_ptr<TAppOptions> FOptions;
    TConsoleBus FBus;
    TServerState FState;
    TUser_List FUsers;
};

// A real server with an administrator account, and the console's link to it (not yet connected).
class TAdminOnServer {
public:
    static constexpr std::uint32_t kAdminKey = 1;
    static inline const QString kAdminID = QStringLiteral("admin");
    static inline const QString kAdminPassword = QStringLiteral("s3cret admin");

    TAdminOnServer();
    ~TAdminOnServer();
    // Opens a session and logs the administrator in; false when either failed.
    bool LogInAdmin();

    TServerPeer Peer;
    TConsoleSide Side;
    std::shared_ptr<TUserAccount> Account;
    std::unique_ptr<TManageSocket> Link;
};

// The session-connect reply of a scripted server.
TMgmtPacket SessionConnectReply();
// A frame with a chosen total length field and no more than the header (for refused lengths).
QByteArray HeaderClaiming(std::int32_t Code, std::uint32_t TotalLength);
// A valid reply frame of a code: standard size, text at 48, checksum stamped.
TMgmtPacket StandardReply(std::int32_t Code, const QString& Text = QString());
// The 189-byte reply 1090 whose live-state block is Block.
TMgmtPacket LiveSyncReply(const QByteArray& Block, std::uint32_t Value1 = 0);

} // namespace kro::console::test
