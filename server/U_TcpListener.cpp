#include "server/U_TcpListener.h"

#include "server/U_AppOptions.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserAccount.h"
#include "server/U_UserManager.h"

#include "common/CU_DateUtils.h"
#include "common/U_AgentPacket.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro {

namespace {

constexpr int kListenQueue = 65535;
constexpr char kLoginOK[] = "Login OK";
constexpr char kLoginTaken[] = "Another user is already logged.";
constexpr char kUnknownUser[] = "Unknown User";

void NameThisThread(const QString& Name) {
    ::pthread_setname_np(::pthread_self(), Name.left(15).toLatin1().constData());
}

std::uint32_t U32At(const char* Bytes) {
    return qFromLittleEndian<std::uint32_t>(Bytes);
}

TAgentIntakeParts WithSlotHook(TAgentIntakeParts Parts, std::function<void(const QString&, const QString&)> Hook) {
    Parts.OnNoSlot = [Hook = std::move(Hook), Chained = std::move(Parts.OnNoSlot)](const QString& Mac,
                                                                                   const QString& Address) {
        Hook(Mac, Address);
        if (Chained) {
            Chained(Mac, Address);
        }
    };
    return Parts;
}

TAdmissionLimits AdmissionLimits(const TListenerParts& Parts) {
    TAdmissionLimits limits;
    limits.MaxUnidentified = Parts.MaxUnidentified;
    limits.MaxUnidentifiedPerAddress = Parts.MaxUnidentifiedPerAddress;
    limits.MaxPendingLogins = Parts.MaxPendingLogins;
    limits.MaxPendingLoginsPerAddress = Parts.MaxPendingLoginsPerAddress;
    limits.MaxConsoles = Parts.MaxConsoles;
    limits.MaxAgents = Parts.MaxConnections;
    return limits;
}

} // namespace

TKRO_Listener::TKRO_Listener(TListenerParts Parts)
    : FParts(std::move(Parts)), FIntake(WithSlotHook(FParts.Intake,
                                                     [this](const QString& Mac, const QString& Address) {
                                                         FSlotRefusals.Refused(Mac, Address, FParts.MaxConnections);
                                                     })),
      FIdleTimeout(FParts.IdleTimeoutMs),
      FLoginGate(FParts.SharedGate ? FParts.SharedGate : std::make_shared<TLoginGate>(FParts.LoginGate)),
      FLoginProofs(FParts.LoginProofs),
      FAdmission(AdmissionLimits(FParts), [this](const QString& Address) { return FLoginGate->Failures(Address); }) {
    FParts.MaxConnections = std::max(1, FParts.MaxConnections);
    FParts.MaxPendingLogins = std::max(1, FParts.MaxPendingLogins);
    FParts.MaxPendingLoginsPerAddress = std::max(1, FParts.MaxPendingLoginsPerAddress);
    FParts.LoginCheckWaitMs = std::max(1, FParts.LoginCheckWaitMs);
}

TKRO_Listener::~TKRO_Listener() {
    Stop();
}

bool TKRO_Listener::Finishing() const {
    return FStopping.load() || FIntake.Finishing();
}

bool TKRO_Listener::Start(int Port, const QString& Address) {
    if (FListenSocket >= 0) {
        return true;
    }
    const auto fail = [this](const QString& What) {
        WriteExceptionLog(LogError, QStringLiteral("Socket Err "),
                          What + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(errno)));
        if (FListenSocket >= 0) {
            ::close(FListenSocket);
            FListenSocket = -1;
        }
        return false;
    };
    FListenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenSocket < 0) {
        return fail(QStringLiteral("socket"));
    }
    const int one = 1;
    ::setsockopt(FListenSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    if (::inet_pton(AF_INET, Address.toLatin1().constData(), &address.sin_addr) != 1) {
        errno = EINVAL;
        return fail(QStringLiteral("address ") + Address);
    }
    if (::bind(FListenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return fail(QStringLiteral("bind %1:%2").arg(Address).arg(Port));
    }
    if (::listen(FListenSocket, kListenQueue) != 0) {
        return fail(QStringLiteral("listen"));
    }
    socklen_t length = sizeof(address);
    ::getsockname(FListenSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort.store(ntohs(address.sin_port));
    if (::pipe2(FWakePipe, O_CLOEXEC) != 0) {
        return fail(QStringLiteral("pipe"));
    }
    FStopping.store(false);
    try {
        FAcceptThread = std::thread([this] {
            NameThisThread(QStringLiteral("TCP_Server"));
            AcceptLoop();
        });
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return fail(QStringLiteral("accept thread"));
    }
    return true;
}

void TKRO_Listener::Stop() {
    FStopping.store(true);
    FlushCounts(true);
    if (FWakePipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(FWakePipe[1], &wake, 1);
    }
    if (FAcceptThread.joinable()) {
        FAcceptThread.join();
    }
    // No thread adds a slot any more: end every connection, then wait for each thread.
    std::list<std::unique_ptr<TConnectionSlot>> slots;
    {
        std::lock_guard lock(FSlotsLock);
        for (auto& slot : FSlots) {
            slot->Connection->Abort();
        }
        slots.swap(FSlots);
    }
    for (auto& slot : slots) {
        if (slot->Thread.joinable()) {
            slot->Thread.join();
        }
    }
    FlushCounts(true);
    for (int& fd : FWakePipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (FListenSocket >= 0) {
        ::close(FListenSocket);
        FListenSocket = -1;
    }
}

int TKRO_Listener::ConnectionCount() {
    std::lock_guard lock(FSlotsLock);
    int n = 0;
    for (const auto& slot : FSlots) {
        n += slot->Done.load() ? 0 : 1;
    }
    return n;
}

void TKRO_Listener::SetAgentReadTimeout(int Milliseconds) {
    std::lock_guard lock(FSlotsLock);
    for (const auto& slot : FSlots) {
        if (!slot->Done.load() && slot->Connection->Device() != nullptr) {
            slot->Connection->SetReadTimeout(Milliseconds);
        }
    }
}

void TKRO_Listener::AcceptLoop() {
    // The counted lines are written once a second, not once per connection: the gate's walks every lane, and a
    // flood of connections must not make it run at the flood's rate.
    auto nextFlush = std::chrono::steady_clock::now();
    while (!FStopping.load()) {
        pollfd entries[2] = {{FListenSocket, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
        const int ready = ::poll(entries, 2, 1000);
        ReapFinished();
        if (const auto now = std::chrono::steady_clock::now(); now >= nextFlush) {
            FlushCounts(false);
            nextFlush = now + std::chrono::seconds(1);
        }
        if (ready <= 0 || FStopping.load()) {
            continue;
        }
        if ((entries[0].revents & POLLIN) == 0) {
            continue;
        }
        const int descriptor = ::accept4(FListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        TCP_ServerConnect(descriptor);
    }
}

void TKRO_Listener::ReapFinished() {
    std::list<std::unique_ptr<TConnectionSlot>> finished;
    {
        std::lock_guard lock(FSlotsLock);
        for (auto it = FSlots.begin(); it != FSlots.end();) {
            if ((*it)->Done.load()) {
                finished.push_back(std::move(*it));
                it = FSlots.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& slot : finished) {
        slot->Thread.join();
    }
}

void TKRO_Listener::FlushCounts(bool Force) {
    FRefusals.Flush(Force);
    FHellos.Flush(Force);
    FPreLogin.Flush(Force);
    FLogins.Flush(Force);
    FLoginGate->Flush(Force);
}

void TKRO_Listener::TCP_ServerConnect(int Descriptor) {
    auto slot = std::make_unique<TConnectionSlot>();
    slot->Connection = std::make_unique<TTcpConnection>(Descriptor);
    // A connection keeps its thread and descriptor until its thread has ended, however long ago the peer hung up or
    // a newcomer displaced it: their number stays within the sum of the port's bounds even when handlers are slow.
    if (LiveConnectionThreads() >= MaxConnectionThreads()) {
        ++FRefused;
        FRefusals.Count(
            QStringLiteral("every one of the %1 connection threads is still busy").arg(MaxConnectionThreads()),
            slot->Connection->PeerAddress());
        slot->Connection->Close();
        return;
    }
    // A connection that has not said what it is holds neither a switch's slot nor a console's place.
    if (Admit(*slot->Connection, TAdmissionClass::Unidentified) != TAdmission::Admitted) {
        ++FRefused;
        slot->Connection->Close();
        return;
    }
    slot->Connection->SetReadTimeout(FIdleTimeout.load());
    TConnectionSlot* raw = slot.get();
    std::lock_guard lock(FSlotsLock);
    const std::uint64_t number = ++FThreadNumber;
    // Counted before its thread starts, which may serve the peer before this thread runs on.
    ++FConnects;
    try {
        raw->Thread = StartConnectionThread([this, raw, number] {
            NameThisThread(QStringLiteral("KROConn-%1").arg(number));
            TCP_ServerExecute(*raw);
            raw->Done.store(true);
        });
    } catch (const std::system_error& e) {
        // The system has no thread to give (its thread or memory limit): this one connection is refused, the port
        // goes on.
        WriteExceptionLog(LogSocketErr, QStringLiteral("TCP_Server.Connect"),
                          QStringLiteral("%1 : refused, no thread for the connection: %2")
                              .arg(slot->Connection->PeerAddress(), QString::fromLocal8Bit(e.what())));
        --FConnects;
        ++FRefused;
        FAdmission.Leave(*slot->Connection);
        slot->Connection->Close();
        return;
    }
    FSlots.push_back(std::move(slot));
}

std::thread TKRO_Listener::StartConnectionThread(std::function<void()> Body) {
    return FParts.StartThread ? FParts.StartThread(std::move(Body)) : std::thread(std::move(Body));
}

int TKRO_Listener::MaxConnectionThreads() const {
    const TAdmissionLimits& limits = FAdmission.Limits();
    return std::max(1, limits.MaxUnidentified) + std::max(1, limits.MaxPendingLogins) +
           std::max(1, limits.MaxConsoles) + std::max(1, limits.MaxAgents);
}

int TKRO_Listener::LiveConnectionThreads() {
    std::lock_guard lock(FSlotsLock);
    return static_cast<int>(
        std::count_if(FSlots.begin(), FSlots.end(), [](const auto& Slot) { return !Slot->Done.load(); }));
}

void TKRO_Listener::TCP_ServerExecute(TConnectionSlot& Slot) {
    TTcpConnection& connection = *Slot.Connection;
    TIntakeState state;
    state.FrameDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FIdleTimeout.load());
    QString error;
    try {
        while (!Finishing() && connection.Connected()) {
            if (state.Session) {
                error = state.Session->Execute();
                break;
            }
            if (!ProcessTcpPacket(connection, state, error)) {
                break;
            }
        }
    } catch (...) {
        error = QStringLiteral("Other_Error");
    }
    if (!error.isEmpty() && FIntake.Debugging()) {
        WriteExceptionLog(LogSocketLog, connection.PeerAddress(), error);
    }
    connection.Close();
    TCP_ServerDisconnect(connection, state);
}

void TKRO_Listener::TCP_ServerDisconnect(TTcpConnection& Connection, TIntakeState& State) {
    ++FDisconnects;
    State.MgmtPending = false;
    FAdmission.Leave(Connection);
    const char* kind = State.Session ? "Mgmt" : "Device";
    try {
        if (State.Session) {
            State.Session.reset();
        }
        TKRO_Device* device = Connection.Device();
        if (device != nullptr && !FIntake.Finishing()) {
            if (device->GetDevState() != asSleep && !State.KeepAgentState && !State.Refused) {
                device->SetDevState(asDisconnect);
            }
            FIntake.Message(QStringLiteral("* Disconnect IP : ") + Connection.PeerAddress());
            FIntake.Server().IncDisconectedCount();
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogDeviceDisconnect,
                          QString::number(FIntake.Options() ? FIntake.Options()->GetLogCounter() : 0),
                          QString::fromLocal8Bit(e.what()) + QStringLiteral(" : ") + QLatin1String(kind));
    } catch (...) {
        WriteExceptionLog(LogDeviceDisconnect,
                          QString::number(FIntake.Options() ? FIntake.Options()->GetLogCounter() : 0),
                          QStringLiteral("Other_Error : ") + QLatin1String(kind));
    }
    // Whatever happened above, the device must not name the connection once it is freed.
    FIntake.Release(Connection);
}

void TKRO_Listener::TReadTrace::Add(const char* Bytes, std::int64_t Size) {
    const std::int64_t keep = std::min<std::int64_t>(Size, kErrorDataShown - Head.size());
    if (keep > 0) {
        Head.append(Bytes, static_cast<qsizetype>(keep));
    }
    Count += Size;
}

int TKRO_Listener::PendingLogins() const {
    return FAdmission.Count(TAdmissionClass::PendingLogin);
}

TAdmission TKRO_Listener::Admit(TTcpConnection& Connection, TAdmissionClass Class, bool Preferred) {
    QString displaced;
    const TAdmission result = FAdmission.Enter(Connection, Class, &displaced, Preferred);
    const TAdmissionLimits& limits = FAdmission.Limits();
    if (result != TAdmission::Admitted) {
        QString reason;
        switch (Class) {
        case TAdmissionClass::Console:
            reason = QStringLiteral("every one of the %1 console places is held").arg(limits.MaxConsoles);
            break;
        case TAdmissionClass::PendingLogin:
            // Only logins that stay for a newcomer (those with a proof, the longest waiting of an address) hold them.
            reason = QStringLiteral("every place of consoles waiting for their login that it could take is held");
            break;
        default:
            reason = QStringLiteral("every one of the %1 switch slots is held").arg(limits.MaxAgents);
            break;
        }
        FRefusals.Count(reason, Connection.PeerAddress());
    } else if (!displaced.isEmpty()) {
        const bool pending = Class == TAdmissionClass::PendingLogin;
        const QString pool = pending ? QStringLiteral("consoles waiting for their login")
                                     : QStringLiteral("connections that have not logged in or registered");
        FRefusals.Count(displaced == Connection.PeerAddress()
                            ? QStringLiteral("ended for a newcomer of their address, which held all its %1 places "
                                             "of %2")
                                  .arg(pending ? limits.MaxPendingLoginsPerAddress : limits.MaxUnidentifiedPerAddress)
                                  .arg(pool)
                            : QStringLiteral("ended for a newcomer: the %1 places of %2 were all taken, and their "
                                             "address held most")
                                  .arg(pending ? limits.MaxPendingLogins : limits.MaxUnidentified)
                                  .arg(pool),
                        displaced);
    }
    return result;
}

bool TKRO_Listener::EnterPending(TTcpConnection& Connection, TIntakeState& State, bool Preferred) {
    // A console already waiting enters again with each login, which waits behind those that came before it.
    State.MgmtPending = Admit(Connection, TAdmissionClass::PendingLogin, Preferred) == TAdmission::Admitted;
    return State.MgmtPending;
}

bool TKRO_Listener::AdmitAgent(TTcpConnection& Connection, TIntakeState& State, QString& Error) {
    if (State.SwitchSlot || Connection.Device() == nullptr) {
        return true;
    }
    if (Admit(Connection, TAdmissionClass::Agent) == TAdmission::Admitted) {
        State.SwitchSlot = true;
        // What the system holds unread stays within reach of the read-ahead that answers echoes early.
        Connection.SetReceiveBuffer(kAgentReceiveBuffer);
        return true;
    }
    ++FRefused;
    Connection.Close();
    Error = QStringLiteral("%1 : every switch slot is held").arg(Connection.PeerAddress());
    return false;
}

bool TKRO_Listener::ArmLoginDeadline(TTcpConnection& Connection, const TIntakeState& State) {
    if (!State.LoginDeadline) {
        return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*State.LoginDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    Connection.SetReadTimeout(static_cast<int>(left.count()));
    return true;
}

bool TKRO_Listener::CloseForLateLogin(TTcpConnection& Connection, QString& Error) {
    FPreLogin.Count(QStringLiteral("no login within %1 ms").arg(FIdleTimeout.load()), Connection.PeerAddress());
    Connection.Close();
    Error = QStringLiteral("%1 : no login within the read time-out").arg(Connection.PeerAddress());
    return false;
}

bool TKRO_Listener::ArmReadDeadline(TTcpConnection& Connection, const TIntakeState& State) {
    std::optional<std::chrono::steady_clock::time_point> deadline = State.FrameDeadline;
    if (State.LoginDeadline && !State.Session && (!deadline || *State.LoginDeadline < *deadline)) {
        deadline = State.LoginDeadline;
    }
    if (!deadline) {
        return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    Connection.SetReadTimeout(static_cast<int>(left.count()));
    return true;
}

bool TKRO_Listener::ReadPart(TTcpConnection& Connection, const TIntakeState& State, char* Buffer, std::int64_t Size,
                             TReadTrace& Read, QString& Error) {
    if (!ArmReadDeadline(Connection, State)) {
        Read.DeadlinePassed = true;
        Error = TcpErrorText(TTcpError::TimedOut);
        return false;
    }
    std::int64_t got = 0;
    const bool ok = Connection.ReadExact(Buffer, Size, &got);
    Read.Add(Buffer, got);
    if (!ok) {
        Error = Connection.LastErrorText();
    }
    return ok;
}

bool TKRO_Listener::ProcessTcpPacket(TTcpConnection& Connection, TIntakeState& State, QString& Error) {
    Error.clear();
    if (Finishing()) {
        Connection.ClearInput();
        return false;
    }
    TReadTrace read;
    char prefixBytes[4];
    bool agent = Connection.Device() != nullptr;
    if (const TKRO_Device* device = Connection.Device(); device != nullptr && device->GetActive()) {
        State.EchoAhead.Answer(Connection);
    }
    const std::int64_t frameAt = Connection.InputOffset();
    bool failed = !ReadPart(Connection, State, prefixBytes, 4, read, Error);
    if (!failed) {
        const std::uint32_t prefix = U32At(prefixBytes);
        if (prefix == AgentPrefix) {
            agent = true;
            QByteArray frame(AgentHeaderSize, '\0');
            std::memcpy(frame.data(), prefixBytes, 4);
            failed = !ReadPart(Connection, State, frame.data() + 4, AgentHeaderSize - 4, read, Error);
            if (!failed) {
                const int total = qFromLittleEndian<std::uint16_t>(frame.constData() + 15);
                if (total > AgentHeaderSize && !ArmReadDeadline(Connection, State)) {
                    failed = true;
                    read.DeadlinePassed = true;
                    Error = TcpErrorText(TTcpError::TimedOut);
                } else if (total > AgentHeaderSize) {
                    failed = !Connection.ReadAppend(frame, total - AgentHeaderSize);
                    read.Add(frame.constData() + AgentHeaderSize, frame.size() - AgentHeaderSize);
                    if (failed) {
                        Error = Connection.LastErrorText();
                    }
                }
            }
            if (!failed) {
                QString message;
                TKRO_Device* device = Connection.Device();
                if (!CheckAgentPacket(frame, AgentSuffix, message)) {
                    Connection.Close();
                    if (device != nullptr) {
                        device->SetDevState(asRxErr);
                        State.KeepAgentState = true;
                    }
                    Error = message;
                    return false;
                }
                if (State.FrameDeadline) {
                    // Its first valid frame: from now on each read has the whole read time-out.
                    State.FrameDeadline.reset();
                    Connection.SetReadTimeout(FIdleTimeout.load());
                }
                const auto* mac = reinterpret_cast<const std::uint8_t*>(frame.constData() + 8);
                const bool refuse =
                    device == nullptr ? FIntake.Server().FindNotActiveDevice(mac) >= 0 : !device->GetActive();
                if (refuse) {
                    State.Refused = true;
                    Connection.Close();
                    Error = QStringLiteral("Refused : inactive device %1").arg(Connection.PeerAddress());
                    return false;
                }
                const bool answered = frame.size() > AgentHeaderSize &&
                                      static_cast<std::uint8_t>(frame[AgentHeaderSize]) == akEcho &&
                                      State.EchoAhead.Answered(frameAt);
                Error = answered ? QString() : FIntake.DispatchAgentFrame(Connection, frame);
                if (Error.isEmpty() && !AdmitAgent(Connection, State, Error)) {
                    return false;
                }
                if (TKRO_Device* now = Connection.Device(); now != nullptr && !Finishing()) {
                    now->SetDevState(asRunning);
                }
                failed = !Error.isEmpty();
            }
        } else if (prefix == MgmtPrefix) {
            if (!State.LoginDeadline) {
                State.LoginDeadline = State.FrameDeadline.value_or(std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(FIdleTimeout.load()));
            }
            QByteArray frame(MgmtHeaderSize, '\0');
            std::memcpy(frame.data(), prefixBytes, 4);
            if (!ArmLoginDeadline(Connection, State)) {
                return CloseForLateLogin(Connection, Error);
            }
            failed = !ReadPart(Connection, State, frame.data() + 4, MgmtHeaderSize - 4, read, Error);
            if (!failed) {
                const std::uint32_t total = qFromLittleEndian<std::uint32_t>(frame.constData() + 20);
                if (MgmtLengthCheck(total) != mcNoError || total > static_cast<std::uint32_t>(kMaxPreLoginFrameSize)) {
                    FPreLogin.Count(QStringLiteral("a frame longer than %1 bytes announced").arg(kMaxPreLoginFrameSize),
                                    QStringLiteral("%1, %2 bytes").arg(Connection.PeerAddress()).arg(total));
                    Connection.Close();
                    Error = MgmtLengthCheck(total) != mcNoError
                                ? MgmtCheckMessage(MgmtLengthCheck(total))
                                : QStringLiteral("Frame of %1 bytes before login").arg(total);
                    return false;
                }
                frame.resize(static_cast<qsizetype>(total));
                failed =
                    !ReadPart(Connection, State, frame.data() + MgmtHeaderSize, total - MgmtHeaderSize, read, Error);
            }
            if (!failed) {
                QString message;
                if (!CheckMgmtPacket(frame, MgmtSuffix, message)) {
                    Connection.Close();
                    Error = message;
                    return false;
                }
                State.FrameDeadline.reset(); // the login's deadline goes on
                if (!ProcessMgmtConnect(Connection, State, TMgmtPacket(frame), Error)) {
                    return false;
                }
                if (State.Session) {
                    State.MgmtPending = false;
                    return true;
                }
                // Nothing but the answer to a login moves its deadline: the next read gets only what is left of it.
                return ArmLoginDeadline(Connection, State) || CloseForLateLogin(Connection, Error);
            }
        } else {
            TKRO_Device* device = Connection.Device();
            if (device != nullptr) {
                Error = QStringLiteral("%1(%2) : Invalid Packet #1 (Last CMD : %3)")
                            .arg(device->GetDeviceName(), Connection.PeerAddress())
                            .arg(device->GetLastAgentKind());
                // Anyone may register a MAC and then send garbage: a count line, not a line each.
                AgentConnectionEnds().Count(QStringLiteral("Invalid Packet #1"), Error);
            } else {
                Error = QStringLiteral("Invalid Packet #1 : %1 / Known Device %2")
                            .arg(static_cast<std::int32_t>(prefix))
                            .arg(Connection.PeerAddress());
            }
            Connection.Close();
            return false;
        }
    }
    if (!failed) {
        return true;
    }
    // Every read after a console's first frame is armed with what is left of its login deadline, so one that times
    // out has run out of it; the clocks are not compared again, since the read's own deadline is whole milliseconds.
    if (!agent && State.LoginDeadline && !State.Session &&
        (read.DeadlinePassed || Connection.LastError() == TTcpError::TimedOut)) {
        return CloseForLateLogin(Connection, Error);
    }
    if (agent && !State.Refused) {
        const QString text = FIntake.DisconnectWaitTime() > 0 ? FIntake.HandleAgentRxErrorEx(Connection, State, Error)
                                                              : FIntake.HandleAgentRxError(Connection, State, Error);
        if (FIntake.Debugging()) {
            TKRO_Device* device = Connection.Device();
            const QString key = device != nullptr
                                    ? QStringLiteral("%1(%2)").arg(device->GetDeviceName(), Connection.PeerAddress())
                                    : Connection.PeerAddress() + QLatin1Char(')');
            WriteExceptionLog(LogDebug, key, Error);
        }
        Error = text;
    } else if (read.Count == 0) {
        Error = QStringLiteral("%1(%2)").arg(Connection.PeerAddress(), Error);
    } else {
        // The first bytes tell what the peer was; the rest would only fill the log.
        Error = QStringLiteral("%1(%2) DATA : %3%4")
                    .arg(Connection.PeerAddress(), Error, QString::fromLatin1(read.Head.toHex()))
                    .arg(read.Count > read.Head.size() ? QStringLiteral(" ... (%1 bytes)").arg(read.Count) : QString());
    }
    return false;
}

// ---- consoles before login ----------------------------------------------------------------------------------

void TKRO_Listener::Refuse(TTcpConnection& Connection, const TMgmtPacket& Frame, const QString& Why) {
    FPreLogin.Count(Why, QStringLiteral("%1, code %2").arg(Connection.PeerAddress()).arg(Frame.Code()));
    const TMgmtCommand* command = FindMgmtCommand(Frame.Code());
    if (command != nullptr && command->Reply != MgmtReplyKind::None) {
        TMgmtPacket reply = Frame;
        reply.MakeErrorReply(0, 0, command->ErrorCode);
        Connection.Write(reply.Bytes());
    }
}

TMgmtPacket TKRO_Listener::MakeSessionConnectReply() const {
    TMgmtPacket reply = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
    reply.SetCount(1);
    reply.SetText(FParts.SiteName ? FParts.SiteName() : QString(), offsetof(TSessionConnectReply, SiteName), 100);
    if (const TSystemMonitors* monitors = FParts.Intake.Monitors) {
        reply.SetF64(offsetof(TSessionConnectReply, MonitorCreated), ToDateValue(monitors->GetCreationTime()));
    }
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    reply.SetF64(offsetof(TSessionConnectReply, ServerUtc), ToDateValue(utc.date(), utc.time()));
    if (TApp_Options* options = FIntake.Options()) {
        reply.SetU8(offsetof(TSessionConnectReply, SiteNameFromTag), options->HasAppTag() ? 1 : 0);
        reply.SetI32(offsetof(TSessionConnectReply, MaxDeviceCount), options->GetMaxDeviceCount());
        reply.SetI32(offsetof(TSessionConnectReply, GetheringCount), options->GetGetheringCount());
        reply.SetI32(offsetof(TSessionConnectReply, EventSpoolSize), options->GetEvent_SpoolSize());
        reply.SetI32(offsetof(TSessionConnectReply, IPMSpoolSize), options->GetIPM_SpoolSize());
        reply.SetU8(offsetof(TSessionConnectReply, IPM), options->GetIPM() ? 1 : 0);
        reply.SetU8(offsetof(TSessionConnectReply, EnableSNMP), options->GetEnableSNMP() ? 1 : 0);
        reply.SetU8(offsetof(TSessionConnectReply, SYSLOG), options->GetSyslog() ? 1 : 0);
    }
    return reply;
}

bool TKRO_Listener::ProcessMgmtConnect(TTcpConnection& Connection, TIntakeState& State, const TMgmtPacket& Frame,
                                       QString& Error) {
    if (FIntake.Finishing()) {
        return false;
    }
    try {
        switch (Frame.Code()) {
        case cmdSessionConnect: {
            // Consoles wait without a limit here; the listener keeps the login deadline, which this does not move.
            FHellos.Count(QStringLiteral("1001 before login"), Connection.PeerAddress());
            TMgmtPacket reply = FParts.MakeConnectReply ? FParts.MakeConnectReply() : MakeSessionConnectReply();
            reply.StampChecksum();
            if (!Connection.Write(reply.Bytes())) {
                Error = Connection.LastErrorText();
                return false;
            }
            return true;
        }
        case cmdLogin:
        case cmdRelogin:
            return Login(Connection, State, Frame, Error);
        default:
            Refuse(Connection, Frame, QStringLiteral("not logged in"));
            return true;
        }
    } catch (const std::exception& e) {
        State.Session.reset();
        Error = QStringLiteral("Mgmt - Rx Exception : ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        State.Session.reset();
        Error = QStringLiteral("Mgmt - Rx Exception : Other_Error");
    }
    return false;
}

bool TKRO_Listener::Login(TTcpConnection& Connection, TIntakeState& State, TMgmtPacket Frame, QString& Error) {
    const std::uint32_t key = Frame.U32(36);
    const TLoginText login = ParseLoginText(Frame);
    // A console that logged in before is known by the proof this server gave it, never by the key it claims: only
    // such a login goes first and is not ended for a newcomer without one. The login takes the proof until its
    // check is done, so that a second login presenting it meanwhile counts as one without; it is given back when
    // no check runs.
    const std::shared_ptr<TUserAccount> known = FParts.Users != nullptr ? FParts.Users->FindByKey(key) : nullptr;
    const std::shared_ptr<const TAccountSettings> knownAs = known != nullptr ? known->SettingsSnapshot() : nullptr;
    const bool proven =
        knownAs != nullptr && FLoginProofs.Take(key, knownAs->UserID, knownAs->PasswordHash, login.Proof);
    auto giveBack = qScopeGuard([&] {
        if (proven) {
            FLoginProofs.Release(key, login.Proof);
        }
    });
    // From its first login on, the console waits among the pending logins; before, it holds no more than a
    // connection that has not said what it is.
    if (!EnterPending(Connection, State, proven)) {
        ++FRefused;
        Connection.Close();
        Error = QStringLiteral("%1 : too many consoles waiting for a login").arg(Connection.PeerAddress());
        return false;
    }
    // Every attempt goes through the gate, so that an address that guesses keys waits as one that guesses passwords.
    // The login has come whole: its wait for the check is bounded on its own, not by the read time-out, since the
    // logins of a crowded address are checked one after another.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FParts.LoginCheckWaitMs);
    std::optional<TLoginGate::TTicket> ticket = FLoginGate->Enter(
        Connection.PeerAddress(), key, proven, deadline, [&] { return Finishing() || Connection.PeerClosed(); });
    if (!ticket && Finishing()) {
        return false;
    }
    if (!ticket && Connection.PeerClosed()) {
        Error = QStringLiteral("%1 : hung up before its login was checked").arg(Connection.PeerAddress());
        return false;
    }
    if (!ticket) {
        // The check wait passed before the login's turn came.
        FPreLogin.Count(QStringLiteral("no password check within %1 ms").arg(FParts.LoginCheckWaitMs),
                        Connection.PeerAddress());
        Connection.Close();
        Error = QStringLiteral("%1 : the login waited for its password check too long").arg(Connection.PeerAddress());
        return false;
    }
    if (Connection.PeerClosed()) {
        // A guesser that gave up waiting costs no check.
        ticket->Done(false);
        Error = QStringLiteral("%1 : hung up before its login was checked").arg(Connection.PeerAddress());
        return false;
    }
    // Counted before the password is read: a change made after it leaves this login no proof to take.
    const std::uint64_t changes = FLoginProofs.Changes();
    // The password is checked against the account as this server holds it; only a login that passes there (or
    // names an operator the server does not hold, or one whose held row it refused) reads the row as it is now, so that
    // an operator deleted or changed meanwhile, also past the server, is judged as he now is, while a guess costs the
    // database nothing. A row that was changed past the server is refused whatever the password, so a wrong one needs
    // no read to fail. While the database cannot be read, the row as this server last read it stands.
    std::shared_ptr<TUserAccount> account = FParts.Users != nullptr ? FParts.Users->FindByKey(key) : nullptr;
    const std::shared_ptr<const TAccountSettings> heldAs = account != nullptr ? account->SettingsSnapshot() : nullptr;
    const bool heldPassed =
        account != nullptr && heldAs->RowSigned && !login.Password.isEmpty() && account->VerifyPassword(login.Password);
    if (FParts.Users != nullptr && FParts.ReloadAccount && (account == nullptr || heldPassed || !heldAs->RowSigned)) {
        if (std::optional<std::shared_ptr<TUserAccount>> read = FParts.ReloadAccount(key)) {
            account = std::move(*read);
        }
    }
    // The password checked, as it is now: the proof given for it is bound to it, so that a change meanwhile leaves
    // that proof worth nothing.
    const std::shared_ptr<const TAccountSettings> checkedAs =
        account != nullptr ? account->SettingsSnapshot() : nullptr;
    const bool signedRow = checkedAs == nullptr || checkedAs->RowSigned;
    if (!signedRow) {
        WriteExceptionLog(LogKROConnect, QStringLiteral("Refused login"),
                          QStringLiteral("operator %1 from %2: the account's row is not signed by this server")
                              .arg(key)
                              .arg(Connection.PeerAddress()));
    }
    // The held check stands when the row read holds the hash it checked; another hash is checked anew.
    const bool samePassword = heldPassed && checkedAs != nullptr && checkedAs->PasswordHash == heldAs->PasswordHash;
    const bool passed = account != nullptr && signedRow && !login.Password.isEmpty() &&
                        (samePassword || account->VerifyPassword(login.Password));
    ticket->Done(passed);
    // The whole field is overwritten, so the password never travels back.
    Frame.SetField(MgmtTextOffset, QByteArray(MgmtTextSize, '\0'));
    if (!passed) {
        // A wrong password is counted on the proof, which its last allowed failure spends; while it still holds, the
        // answer carries it back, so that the console keeps it for its next try. A refused row confirms nothing.
        giveBack.dismiss();
        const bool stillProven = proven && FLoginProofs.Fail(key, login.Proof) && account != nullptr && signedRow;
        FAdmission.Answered(Connection);
        // The gate logs the failures of an address once a minute.
        Frame.SetText(QString::fromLatin1(kUnknownUser));
        if (stillProven) {
            SetLoginProof(Frame, login.Proof);
        }
        Frame.StampChecksum();
        if (!Connection.Write(Frame.Bytes())) {
            Error = Connection.LastErrorText();
            return false;
        }
        // The login came in time; how long it then waited for its check was the server's doing, however far that
        // ran past the deadline. The console has a whole read time-out from this answer for its next try.
        State.LoginDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FIdleTimeout.load());
        return true;
    }
    if (Admit(Connection, TAdmissionClass::Console) != TAdmission::Admitted) {
        // The operator's password was right: he is told why he is not let in, and the connection ends.
        ++FRefused;
        Frame.SetText(QString::fromLatin1(kLoginNoPlace));
        Frame.StampChecksum();
        Connection.Write(Frame.Bytes());
        Connection.Close();
        Error = QStringLiteral("%1 : every console place is taken").arg(Connection.PeerAddress());
        return false;
    }
    const bool taken = Frame.Code() == cmdLogin && account->LoggedIn();
    if (!FParts.MakeSession) {
        Error = QStringLiteral("Mgmt - Rx Exception : no session factory");
        return false;
    }
    // The new session takes the account over before the console hears of its login, so that an older console's
    // next reply already carries this console's address.
    State.Session = FParts.MakeSession(Connection, account);
    if (!State.Session) {
        Error = QStringLiteral("Mgmt - Rx Exception : no session");
        return false;
    }
    FLogins.Logged(key, Connection.PeerAddress(), taken);
    Frame.SetText(QString::fromLatin1(taken ? kLoginTaken : kLoginOK));
    // The proof this login presented is spent, and the console is given its next one, which its session keeps
    // through a change of the operator's password.
    giveBack.dismiss();
    const QByteArray next =
        FLoginProofs.Renew(key, checkedAs->UserID, checkedAs->PasswordHash, proven ? login.Proof : "", changes);
    State.Session->KeepLoginProof(next);
    SetLoginProof(Frame, next);
    Frame.StampChecksum();
    if (!Connection.Write(Frame.Bytes())) {
        Error = Connection.LastErrorText();
        return false;
    }
    return true;
}

} // namespace kro
