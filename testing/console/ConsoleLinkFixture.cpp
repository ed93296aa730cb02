/*
 * Runs both ends of a management link inside one test process: a server end that is either the
 * real listener or a script, and a console end in a temporary home. A test starts the peer first,
 * because the console side takes the peer's port when it is made. The scripted peer serves its
 * connections on one thread of its own, and that thread shares the list of requests with the test
 * under a lock. The free functions at the end build the frames a script can return, both
 * well-formed and deliberately short ones.
 */
#include "testing/console/ConsoleLinkFixture.h"

#include "console/core/U_ManageSocket.h"

#include "server/U_TcpListener.h"
#include "server/U_UserAccount.h"

#include "common/U_MgmtCommands.h"
#include "testing/ManagementParts.h"
#include "testing/TestBlocks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kro::console::test {

namespace {

// Fills Into completely or fails. A stream socket may hand over a frame in pieces, so recv is
// repeated for the remainder; a closed connection and an error both give false. A Size of 0
// succeeds without reading.
bool ReadAll(int Socket, char* Into, std::size_t Size) {
    std::size_t got = 0;
    while (got < Size) {
        const ssize_t n = ::recv(Socket, Into + got, Size - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The slot count is passed on twice, and the listener starts only after the parts exist, so Port()
// is meaningful as soon as the constructor returns.
TServerPeer::TServerPeer(int Slots) : FParts(std::make_unique<kro::test::TManagementParts>()) {
    FParts->MakeManagementParts(Slots, true, {}, Slots);
    FParts->StartListener();
}

// Defaulted here because the header only declares TManagementParts, and unique_ptr needs the
// complete type to delete it.
TServerPeer::~TServerPeer() = default;

int TServerPeer::Port() const {
    return FParts->ManagementListener->Port();
}

std::shared_ptr<TUserAccount> TServerPeer::AddAccount(std::uint32_t Key, const QString& ID, const QString& Password,
                                                      std::int32_t Level) {
    return FParts->AddAccount(Key, ID, Password, Level);
}

TKRO_Server& TServerPeer::Server() {
    return *FParts->Server;
}

TApp_Options& TServerPeer::Options() {
    return *FParts->Options;
}

TKRO_Listener& TServerPeer::Listener() {
    return *FParts->ManagementListener;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// FPort. FPort stays 0 when bind or listen fails.
TScriptedPeer::TScriptedPeer(TScript Script) : FScript(std::move(Script)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(FListen, 8) == 0) {
        socklen_t length = sizeof(address);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    if (::pipe2(FWake, O_CLOEXEC) != 0) {
        FWake[0] = FWake[1] = -1;
    }
    // Started last: the thread reads FListen and FWake without a lock, so both must have their
    // final values by now.
    FThread = std::thread([this] { Run(); });
}

// The byte written to the pipe is never read, so it stays readable and ends both loops, first the
// one in Serve and then the one in Run. The descriptors are closed only after the join, when the
// thread can no longer be using them.
TScriptedPeer::~TScriptedPeer() {
    if (FWake[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWake[1], &c, 1);
    }
    FThread.join();
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

// Accepts and serves until the wake pipe becomes readable. Serve runs on this same thread, so a
// second connection waits in the listen backlog until the first one ends.
void TScriptedPeer::Run() {
    // One connection at a time, as the console keeps one.
    while (true) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int socket = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        ++FConnections;
        Serve(socket);
        ::close(socket);
    }
}

// Handles one connection: read a header, take the length from it, read the rest, ask the script,
// record, answer. Every return leaves the closing of the socket to Run.
void TScriptedPeer::Serve(int Socket) {
    while (true) {
        pollfd fds[2] = {{Socket, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        QByteArray frame(MgmtHeaderSize, '\0');
        if (!ReadAll(Socket, frame.data(), MgmtHeaderSize)) {
            return;
        }
        // The total length is a little-endian number at offset 20 and counts the header too, so
        // only total - MgmtHeaderSize bytes remain to be read. A length under the minimum frame or
        // above 1048576 ends the connection before anything is allocated for it.
        const std::uint32_t total = qFromLittleEndian<std::uint32_t>(frame.constData() + 20);
        if (total < static_cast<std::uint32_t>(MgmtMinFrameSize) || total > 1024 * 1024) {
            return;
        }
        frame.resize(total);
        if (!ReadAll(Socket, frame.data() + MgmtHeaderSize, total - MgmtHeaderSize)) {
            return;
        }
        const TMgmtPacket request(frame);
        // The script runs on the peer's thread and outside FLock, so it may call Requests(), which
        // does not yet contain this request. Anything it shares with the test needs its own
        // synchronisation.
        const TAnswer answer = FScript(request);
        {
            // Recorded before the answer is sent, so a test that has seen the answer also finds
            // the request in Requests().
            std::lock_guard lock(FLock);
            FRequests.push_back(request);
        }
        FArrived.notify_all();
        if (!answer.Bytes.isEmpty()) {
            [[maybe_unused]] const ssize_t n =
                ::send(Socket, answer.Bytes.constData(), static_cast<std::size_t>(answer.Bytes.size()), MSG_NOSIGNAL);
        }
        if (answer.Close) {
            return;
        }
    }
}

std::vector<TMgmtPacket> TScriptedPeer::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

// The count covers all connections since the peer was made, as requests are never removed.
// Requests that have already arrived satisfy it at once.
bool TScriptedPeer::WaitForRequests(std::size_t Count, int TimeoutMs) const {
    std::unique_lock lock(FLock);
    return FArrived.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return FRequests.size() >= Count; });
}

// FState takes the address of FBus, which is declared before it. KRO.INI is written before the
// options are made on that home, and the prefix is kept because the destructor needs it after
// setup is gone.
TConsoleSide::TConsoleSide(int Port) : FState(&FBus) {
    TAppOptionsSetup setup;
    setup.UserIniFile = FHome.FilePath(QStringLiteral("user/KRO.INI"));
    setup.BlockPrefix = kro::test::UniqueBlockPrefix("KROLINKTEST");
    setup.ListenForMessages = false;
    FHome.WriteFile(QStringLiteral("KRO.INI"), "[Init]\nHost=127.0.0.1\n");
    FOptions = std::make_unique<TAppOptions>(FHome.Path(), setup);
    FBlockPrefix = setup.BlockPrefix;
    FOptions->SetMgmtPort(Port);
    FBus.SetMainFormOpen(true);
}

// The options are reset by hand because members are otherwise destroyed only after this body,
// which would remove the blocks while the options still exist.
TConsoleSide::~TConsoleSide() {
    FOptions.reset();
    // The instance block and its lock outlive the options: every block named with the prefix goes.
    kro::test::RemoveBlocksWithPrefix(FBlockPrefix);
}

// Changes only the console's own operator list and contacts no server. The list takes ownership,
// so the pointer returned by Add is used from then on; the level is kAdminLevel for every account.
void TConsoleSide::LogIn(int Key, const QString& ID, const QString& Password) {
    auto user = std::make_unique<TUserObj>();
    user->UserKey = Key;
    user->UserID = ID;
    user->Level = kAdminLevel;
    TUserObj* added = FUsers.Add(std::move(user));
    FUsers.SetLogInUser(added, Password);
}

// Writes the prefix at 0, the code at 4 and the length at 20, where Serve reads it; all other
// bytes stay zero and no checksum is stamped.
QByteArray HeaderClaiming(std::int32_t Code, std::uint32_t TotalLength) {
    QByteArray header(MgmtHeaderSize, '\0');
    qToLittleEndian(MgmtPrefix, header.data());
    qToLittleEndian(Code, header.data() + 4);
    qToLittleEndian(TotalLength, header.data() + 20);
    return header;
}

// Side is built from Peer.Port(), so Peer must stay declared before Side. Link comes last in the
// class and is therefore destroyed before the options, bus and users it was given.
TAdminOnServer::TAdminOnServer() : Side(Peer.Port()) {
    Account = Peer.AddAccount(kAdminKey, kAdminID, kAdminPassword, kPowerLevelAdministrator);
    Link = std::make_unique<TManageSocket>(Side.Options(), Side.State(), &Side.Bus(), &Side.Users());
}

TAdminOnServer::~TAdminOnServer() = default;

// The second Connect is tried only when the first one succeeded. The key, ID and password are the
// same constants the constructor used for the server's account.
bool TAdminOnServer::LogInAdmin() {
    Side.LogIn(static_cast<int>(kAdminKey), kAdminID, kAdminPassword);
    return Link->Connect(true) && Link->Connect(false);
}

TMgmtPacket SessionConnectReply() {
    TMgmtPacket reply = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
    reply.SetText(QStringLiteral("Scripted"), 32, 100);
    reply.SetI32(213, 50);
    reply.StampChecksum();
    return reply;
}

TMgmtPacket StandardReply(std::int32_t Code, const QString& Text) {
    return TMgmtPacket::Standard(Code, 0, 0, 0, Text);
}

// The frame length follows from the block, which lies directly behind the header. The checksum is
// stamped last so that it covers the block and the session values.
TMgmtPacket LiveSyncReply(const QByteArray& Block, std::uint32_t Value1) {
    TMgmtPacket reply = TMgmtPacket::Create(1090, MgmtHeaderSize + static_cast<int>(Block.size()) + MgmtSuffixSize);
    reply.SetField(MgmtHeaderSize, Block);
    reply.SetSessionValues(Value1, 0);
    reply.StampChecksum();
    return reply;
}

} // namespace kro::console::test
