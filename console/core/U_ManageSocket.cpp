/*
 * Carries the console's conversation with the management server over one TCP connection, one
 * request and one reply at a time. Blocking calls run between BeginRequest and EndRequest and wait
 * for their answer; background calls write their frame, return, and leave a callback in FPending
 * that FinishPending runs when the whole reply is there. Both ways share the socket, so a blocking
 * call first reads a reply still due, and a background call is refused while one is. A failed
 * exchange drops the link, after which a timer can log the operator in again. Queued messages go
 * out one by one from a pace timer that gives way to other traffic.
 */
#include "console/core/U_ManageSocket.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"

#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <utility>

namespace kro::console {

namespace {

// The login texts are compared whole with what the server sends, so a change of a single character
// here turns a granted login into a refused one.
constexpr char kLoginOK[] = "Login OK";
constexpr char kLoginTaken[] = "Another user is already logged.";
constexpr char kUnknownUser[] = "Unknown User";
// Not a text from the server: Interpret sets it once the session reply was read, and Connect
// compares with it to see that the session stands.
constexpr char kSessionConnectOK[] = "SessionConnectOK";

QString NetworkError(std::int32_t Code) {
    return QStringLiteral("Network Error - %1").arg(Code);
}

// Lists the codes whose reply is waited for; other codes are written and forgotten. A code that is
// answered but not listed would leave its reply in the socket, where the next WriteFrame finds
// unexpected bytes and drops the link.
bool ReadsReply(std::int32_t Code) {
    switch (Code) {
    case cmdSessionConnect:
    case cmdLogin:
    case cmdLogout:
    case cmdLiveSync:
    case cmdRequestAutoConfigList:
    case cmdGetIPTListDownloadURL:
        return true;
    default:
        return false;
    }
}

// These requests share the rule that the reply code is the request's plus 10. The set must match
// the cases in ReadDeviceDataReply, which gives nothing for other codes.
bool IsDeviceDataCode(std::int32_t Code) {
    return (Code >= 1124 && Code <= 1127) || (Code >= 1850 && Code <= 1852) || Code == cmdRequestWirelessInfo;
}

// A view without ownership: the array must outlive the span and must not be changed while it is
// used.
std::span<const std::uint8_t> BytesOf(const QByteArray& Bytes) {
    return {reinterpret_cast<const std::uint8_t*>(Bytes.constData()), static_cast<std::size_t>(Bytes.size())};
}

template <std::size_t N> void CopyInto(std::array<std::uint8_t, N>& Into, const QByteArray& From) {
    // Cleared first, so a source shorter than N leaves zeros behind it and not bytes of the
    // previous reply. A longer source is cut at N.
    Into.fill(0);
    std::copy_n(From.constData(), std::min<std::size_t>(N, static_cast<std::size_t>(From.size())),
                reinterpret_cast<char*>(Into.data()));
}

void ApplyDeviceData(TKRODevice& Device, const TDeviceDataReply& Data) {
    const std::int32_t code = Data.Code;
    // The other replies carry no link mask and leave it 0, so setting it for them would wipe the
    // mask the device has.
    if (code >= 1134 && code <= 1137) {
        // The low half goes first: a mask of 0x0000000100000002 is handed on as 2 and 1.
        Device.SetPortLinkMask(static_cast<std::int32_t>(Data.LinkMask & 0xFFFFFFFFu),
                               static_cast<std::int32_t>(Data.LinkMask >> 32));
    }
    switch (code) {
    case 1134:
        Device.SetPortTableShort(BytesOf(Data.Table));
        Device.SetPortTail(BytesOf(Data.Tail));
        break;
    case 1135:
        Device.SetPortTable(BytesOf(Data.Table));
        Device.SetPortTail(BytesOf(Data.Tail));
        break;
    case 1136:
        Device.SetPoETableShort(BytesOf(Data.Table));
        break;
    case 1137:
        Device.SetPoETable(BytesOf(Data.Table));
        break;
    case 1860:
        Device.RadioText1 = Data.Table;
        break;
    case 1861:
        Device.RadioText2 = Data.Table;
        break;
    case 1862:
        Device.RadioText3 = Data.Table;
        break;
    case 1867:
        CopyInto(Device.WirelessInfo, Data.Table);
        Device.WirelessValue1 = Data.Value1;
        CopyInto(Device.WirelessBytes, Data.Tail);
        Device.WirelessValue2 = Data.Value2;
        break;
    default:
        break;
    }
}

} // namespace

TLinkDeviceHooks LinkDeviceHooks(TDeviceList& List) {
    // The hooks may outlive the list. The guarded pointer turns null when the list is destroyed,
    // and each hook then answers as if the object did not exist.
    QPointer<TDeviceList> list(&List);
    TLinkDeviceHooks hooks;
    hooks.Exists = [list](std::int32_t ID) {
        // The cast matters because an identifier may belong to an object in the list that is no
        // device.
        return list && dynamic_cast<TKRODevice*>(list->GetObject(ID)) != nullptr;
    };
    hooks.Apply = [list](std::int32_t ID, const TDeviceDataReply& Data) {
        if (auto* device = list ? dynamic_cast<TKRODevice*>(list->GetObject(ID)) : nullptr) {
            ApplyDeviceData(*device, Data);
        }
    };
    hooks.ProfileRecord = [list](std::int32_t ProfileID) {
        const std::shared_ptr<const TSNMPUserProfile> profile = list ? list->FindProfile(ProfileID) : nullptr;
        // The record is a copy of the structure's bytes as they lie in memory, so its size must be
        // exactly kProfileRecordSize or MakeSNMPUserProfile refuses it. An unknown profile gives
        // an empty array, which is refused for add and edit in the same way.
        return profile ? QByteArray(reinterpret_cast<const char*>(profile.get()), sizeof(TSNMPUserProfile))
                       : QByteArray();
    };
    return hooks;
}

TManageSocket::TManageSocket(TAppOptions& Options, TServerState& State, TConsoleBus* Bus, TUser_List* Users,
                             QObject* Parent)
    : QObject(Parent), FOptions(Options), FState(State), FBus(Bus), FUsers(Users),
      FProofs(Options.LoginProofFileName()) {
    // The pace timer repeats until FlushNext stops it. The other two fire once, and whoever still
    // needs them starts them again.
    FPaceTimer.setInterval(kSpoolPaceMs);
    connect(&FPaceTimer, &QTimer::timeout, this, &TManageSocket::FlushNext);
    FPendingTimer.setSingleShot(true);
    connect(&FPendingTimer, &QTimer::timeout, this, &TManageSocket::PendingTimedOut);
    FReconnectTimer.setSingleShot(true);
    connect(&FReconnectTimer, &QTimer::timeout, this, &TManageSocket::ReloginInBackground);
}

TManageSocket::~TManageSocket() {
    FPaceTimer.stop();
    FReconnectTimer.stop();
    // A reply still due is no one's any more.
    FPendingTimer.stop();
    // Cleared before the abort below: closing the socket can raise its disconnected signal, and
    // FinishPending would then run a callback whose owner may already be gone.
    FPending.reset();
    if (FClient) {
        FClient->abort();
    }
}

void TManageSocket::SetSpoolPace(int Milliseconds) {
    FPaceTimer.setInterval(std::max(0, Milliseconds));
}

bool TManageSocket::Closing() const {
    return FOptions.IsClosing();
}

QStringList TManageSocket::BusyList() const {
    // BeginRequest keeps this lock until EndRequest, so a call from another thread waits here
    // until the running request is over.
    std::lock_guard lock(FRequestLock);
    return FBusyList;
}

// When this returns true the lock is held, and exactly one EndRequest with the same name must
// follow. When it returns false nothing was taken and EndRequest must not be called. A request
// nested in another locks again from the same thread, which FRequestLock has to allow.
bool TManageSocket::BeginRequest(const QString& Name) {
    if (QThread::currentThread() != thread()) {
        // The connection belongs to the link's thread; a request from elsewhere would race on it.
        WriteExceptionLog(LogError, QStringLiteral("TManageSocket.BeginRequest"),
                          Name + QStringLiteral(": refused outside the link's thread"));
        return false;
    }
    FRequestLock.lock();
    FBusyList << Name;
    // Just the outermost request changes the cursor: depth 0 to 1 sets it, 1 to 2 leaves it, and
    // EndRequest restores it on the way back to 0. A program without a GUI application has no
    // cursor to set.
    if (FDepth++ == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // A timer's reply still due comes first, so that this request reads its own.
    FinishPending(true);
    return true;
}

void TManageSocket::EndRequest(const QString& Name) {
    // Removes a single occurrence, since nested requests may carry the same name.
    FBusyList.removeOne(Name);
    if (--FDepth == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QGuiApplication::restoreOverrideCursor();
    }
    FRequestLock.unlock();
}

void TManageSocket::SetLinkUp(bool Up) {
    // Callers report the link as up after each good reply; returning here keeps those repeats from
    // being posted as changes.
    if (Up == FLinkUp) {
        return;
    }
    // The flag is set even when no one is told of it, because DropLink and the firmware polls
    // decide by it.
    FLinkUp = Up;
    if (!Closing() && FBus && FBus->MainFormOpen()) {
        FBus->Post(&TConsoleBus::LinkStateChanged, Up);
    }
}

void TManageSocket::DropLink(const QString& Why) {
    WriteExceptionLog(LogKRODisconnect, QStringLiteral("TManageSocket.DropLink"), Why);
    // Read before SetLinkUp clears it. The automatic login further down is meant for a link that
    // was up, not for one that fails again while already down.
    const bool wasUp = FLinkUp;
    SetLinkUp(false);
    if (FClient) {
        // The error is saved before the abort, while it still names what ended the connection.
        // ServerEndedConnection reads it later, when the socket may have been replaced.
        FDropError = FClient->error();
        FClient->abort();
    }
    FServerAway = FDropError == QAbstractSocket::RemoteHostClosedError;
    // A server that stops or restarts ends every console's connection: the operator is logged in again once it is
    // back, without his Retry.
    if (wasUp && FServerAway && FLoggedIn && !FReconnect && !Closing()) {
        // This merely arms a timer, so the new login starts from the event loop and not inside the
        // request that has just failed. A timeout or a malformed reply does not lead here, because
        // the server did not close the connection then.
        BeginReconnect(true);
    }
}

void TManageSocket::CreateClient(const QString& Host, int Port) {
    FClient.reset();
    auto client = std::make_unique<QTcpSocket>();
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A colon in the host text can only come from an IPv6 literal, as GetHostText gives the port
    // separately; names and dotted addresses go over IPv4.
    const QAbstractSocket::NetworkLayerProtocol protocol =
        Host.contains(QLatin1Char(':')) ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol;
    client->connectToHost(Host, static_cast<quint16>(Port), QIODevice::ReadWrite, protocol);
    // Blocks for up to kConnectTimeoutMs. On failure FClient stays null, which is how Connect
    // learns of it; the socket is handed over only when it is connected.
    if (!client->waitForConnected(kConnectTimeoutMs)) {
        FServerAway = true;
        WriteExceptionLog(LogKRODisconnect, QStringLiteral("TManageSocket.CreateClient"),
                          QStringLiteral("%1:%2 : %3").arg(Host).arg(Port).arg(client->errorString()));
        return;
    }
    FClient = std::move(client);
    WatchClient();
}

void TManageSocket::WatchClient() {
    // Both signals lead to the same place. After a disconnect FinishPending no longer waits for a
    // whole frame, fails to read one and gives the callback its null, so a background request does
    // not hang until its timeout.
    connect(FClient.get(), &QTcpSocket::readyRead, this, [this] { FinishPending(false); });
    connect(FClient.get(), &QTcpSocket::disconnected, this, [this] { FinishPending(false); });
}

bool TManageSocket::ClientConnected() const {
    return FClient && FClient->state() == QAbstractSocket::ConnectedState;
}

// With Session true the connection is opened if needed and the session request sent. With Session
// false the operator from the user list is logged in through Login, and success also needs
// FOptions.SessionConnected, which the session branch sets.
bool TManageSocket::Connect(bool Session) {
    if (Closing()) {
        return false;
    }
    if (!ClientConnected()) {
        CreateClient(FOptions.GetHostText(), FOptions.GetMgmtPort());
    }
    if (!FClient) {
        return false;
    }
    if (Session) {
        FOptions.SessionConnected = SendToServer(cmdSessionConnect) == QLatin1String(kSessionConnectOK);
        // The connection is tested again because the request just made may itself have dropped it.
        return ClientConnected() && FOptions.SessionConnected;
    }
    const TUserObj* user = FUsers != nullptr ? FUsers->LogInUser() : nullptr;
    if (user == nullptr) {
        WriteExceptionLog(LogError, QStringLiteral("TManageSocket.Connect"), QStringLiteral("no operator logged in"));
        return false;
    }
    const bool accepted = IsLoginAccepted(Login(static_cast<std::uint32_t>(user->UserKey), user->UserID, user->PW()));
    // A login made by the operator settles the matter, so a relogin still scheduled is called off.
    if (accepted && FReconnect) {
        SetReconnect(false);
    }
    return ClientConnected() && FOptions.SessionConnected && accepted;
}

bool TManageSocket::SendInBackground(const TMgmtPacket& Request, std::int32_t Expected,
                                     std::function<void(const TMgmtPacket* Reply)> Done) {
    // Replies carry no request number and are matched by order and code, so a second request may
    // not be written while one is unanswered. False means that nothing is pending and Done will
    // not run; after true it runs with the reply, or with null when the link fails or the time is
    // up.
    if (Closing() || Outstanding() || FDepth > 0) {
        return false;
    }
    // A connection found closed drops the link here.
    if (!WriteFrame(Request, Request.Code())) {
        return false;
    }
    // Set after the frame has been written, so a signal raised during the write finds no request
    // to finish.
    FPending = TPending{Expected, Request.Code(), std::move(Done)};
    FPendingTimer.start(FReplyTimeoutMs);
    return true;
}

void TManageSocket::FinishPending(bool Wait) {
    if (!FPending) {
        return;
    }
    // The path taken from the socket's signals, which must not block. With Wait true this is
    // skipped, and ReadReply below waits for what is missing.
    if (!Wait && ClientConnected()) {
        // Only a whole frame is read here; the rest of it comes with a later signal.
        if (FClient->bytesAvailable() < MgmtHeaderSize) {
            return;
        }
        // The header is peeked at and stays in the buffer for ReadReply. Its total length stands
        // at offset 20: with a total of 306 and 200 bytes there, nothing is done until a later
        // signal finds all 306.
        const QByteArray header = FClient->peek(MgmtHeaderSize);
        const std::uint32_t total = qFromLittleEndian<std::uint32_t>(header.constData() + 20);
        // A length that fails the check is not waited for. It falls through to ReadReply, which
        // refuses it and drops the link.
        if (MgmtLengthCheck(total) == mcNoError && FClient->bytesAvailable() < static_cast<qint64>(total)) {
            return;
        }
    }
    // Taken out before anything is read. A link dropped during the read can raise disconnected and
    // enter this method again, which must then find nothing; and the callback may start a new
    // background request, for which the place has to be free.
    TPending pending = std::move(*FPending);
    FPending.reset();
    FPendingTimer.stop();
    const std::optional<TMgmtPacket> reply = ReadReply(pending.Expected, pending.Alternate);
    if (reply) {
        TakeSessionValues(*reply);
    } else if (FLinkUp) {
        DropLink(QStringLiteral("reply to %1: the connection closed").arg(pending.Alternate));
    }
    if (pending.Done) {
        pending.Done(reply ? &*reply : nullptr);
    }
}

void TManageSocket::PendingTimedOut() {
    if (!FPending) {
        return;
    }
    // Emptied before DropLink for the same reason as in FinishPending: the abort can raise
    // disconnected, and Done must not run twice.
    TPending pending = std::move(*FPending);
    FPending.reset();
    DropLink(QStringLiteral("reply to %1: none within %2 ms").arg(pending.Alternate).arg(FReplyTimeoutMs));
    if (pending.Done) {
        pending.Done(nullptr);
    }
}

bool TManageSocket::LiveSyncInBackground(std::int32_t SelectedDeviceID, std::function<void()> Answered) {
    return SendInBackground(MakeStandardRequest(cmdLiveSync, SelectedDeviceID, 0, 0, QString()),
                            MgmtReplyCode(cmdLiveSync),
                            [this, Answered = std::move(Answered)](const TMgmtPacket* Reply) {
                                // Answered is not told of a failure; the link state is how that
                                // becomes known.
                                if (Reply == nullptr) {
                                    return;
                                }
                                QString text;
                                // The new state is stored before the link is reported up, so
                                // whoever reacts to that already reads this reply's values.
                                Interpret(cmdLiveSync, *Reply, text);
                                SetLinkUp(true);
                                if (Answered) {
                                    Answered();
                                }
                            });
}

bool TManageSocket::StateBlockInBackground(std::int32_t FirstID, std::int32_t Count,
                                           std::function<void(int Size, const QByteArray& Records)> Done) {
    // The bound for inflating follows the larger of the asked and the announced count: 10 asked
    // and 100 announced allow 100 * 232 = 23200 bytes. The 1 keeps the bound above zero, which
    // InflateReply would refuse.
    const qsizetype slots = std::max<qsizetype>({Count, FOptions.MaxDeviceCount, 1});
    return SendInBackground(MakeStateBlockRequest(FirstID, Count), 1132,
                            [slots, Done = std::move(Done)](const TMgmtPacket* Reply) {
                                std::optional<QByteArray> data;
                                if (Reply != nullptr && Reply->Code() == 1132) {
                                    data = InflateReply(*Reply, MgmtCompressedOffset, slots * kDeviceStateRecordSize);
                                }
                                // Done gets the size in bytes, or -1 for a missing reply, a
                                // refusal or a stream that did not inflate. It is called without a
                                // test, so it must not be empty.
                                Done(data ? static_cast<int>(data->size()) : -1, data.value_or(QByteArray()));
                            });
}

bool TManageSocket::BackboneDataInBackground(std::int32_t DeviceID, std::function<void(const QByteArray& Block)> Done) {
    return SendInBackground(MakeBackboneRequest(DeviceID), 1139, [Done = std::move(Done)](const TMgmtPacket* Reply) {
        std::optional<QByteArray> data;
        if (Reply != nullptr && Reply->Code() == 1139) {
            data = InflateReply(*Reply, MgmtCompressedOffset, kChassisReplySize);
        }
        // An empty block stands for no reply, a refusal and a failed inflation alike; the caller
        // cannot tell them apart.
        Done(data.value_or(QByteArray()));
    });
}

bool TManageSocket::HourTrafficInBackground(std::int32_t DeviceID, std::int32_t Slot,
                                            std::function<void(int Size, const QByteArray& Block)> Done) {
    return SendInBackground(
        MakeHourTrafficRequest(DeviceID, Slot), 1138, [Done = std::move(Done)](const TMgmtPacket* Reply) {
            if (Reply == nullptr) {
                // A missing reply is -1 here, while the blocking RequestHourTraffic gives 0 for
                // it. Callers of the two must not share one reading of the result.
                Done(-1, QByteArray());
                return;
            }
            if (Reply->Code() != 1138) {
                Done(0, QByteArray()); // the server's refusal
                return;
            }
            const std::optional<QByteArray> data = InflateReply(*Reply, MgmtCompressedOffset, kHourBlockMaxSize);
            Done(data ? static_cast<int>(data->size()) : -1, data.value_or(QByteArray()));
        });
}

QString TManageSocket::ServerText() const {
    return QStringLiteral("KRO Server %1:%2").arg(FOptions.GetHostText()).arg(FOptions.GetMgmtPort());
}

void TManageSocket::SetReconnect(bool Value) {
    if (Value) {
        BeginReconnect(false);
        return;
    }
    // Cancelling stops future tries. One already under way still runs to its end, where
    // ReloginFailed finds FReconnect false and schedules nothing.
    FReconnect = false;
    FReconnectSchedule.Stop();
    FReconnectTimer.stop();
    FReconnectState = TReconnectState::None;
    Q_EMIT ReconnectChanged();
}

void TManageSocket::BeginReconnect(bool Automatic) {
    // The flags and the schedule are set before the timer is armed, since ReloginInBackground
    // returns without a try when FReconnect is false or the schedule is not due.
    FReconnect = true;
    FReconnectAutomatic = Automatic;
    FReconnectWhy.clear();
    FReconnectSchedule.Start(TReconnectSchedule::TClock::now(), FReconnectBudget);
    FReconnectState = TReconnectState::Waiting;
    WriteExceptionLog(LogKROConnect, QStringLiteral("TManageSocket.Relogin"),
                      QStringLiteral("%1: logging in again for at most %2 s%3")
                          .arg(ServerText())
                          .arg(FReconnectBudget.count() / 1000)
                          .arg(Automatic ? QStringLiteral(" once it has started anew") : QString()));
    // A wait of 0 lets the first try start as soon as control is back in the event loop.
    ArmReconnect(std::chrono::milliseconds(0));
    Q_EMIT ReconnectChanged();
}

void TManageSocket::ArmReconnect(std::chrono::milliseconds After) {
    FReconnectTimer.start(static_cast<int>(std::max<std::int64_t>(0, After.count())));
}

QString TManageSocket::ReconnectStatus() const {
    const auto now = TReconnectSchedule::TClock::now();
    // Rounded up to whole seconds, so a wait not yet over does not show as 0: 1 ms gives 1, 1001
    // ms gives 2, and 0 stays 0.
    const auto seconds = [](std::chrono::milliseconds Span) { return QString::number((Span.count() + 999) / 1000); };
    const int tries = FReconnectSchedule.Attempts();
    const QString triesText = tries == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(tries);
    switch (FReconnectState) {
    case TReconnectState::None:
        return {};
    case TReconnectState::Trying:
        return QStringLiteral("Logging in again to %1, try %2...").arg(ServerText()).arg(tries + 1);
    case TReconnectState::Waiting:
        // The texts are filled in by one arg call, so a percent sign and digit inside a server
        // name or reason are not taken for a further place. Before the first failed try there is
        // no reason to show, and that part is left out.
        return QStringLiteral("Waiting for %1 to come back: %2next try in %3 s, giving up in %4 s.")
            .arg(ServerText(),
                 tries == 0 ? QString() : QStringLiteral("%1 so far (last: %2); ").arg(triesText, FReconnectWhy),
                 seconds(FReconnectSchedule.UntilNext(now)), seconds(FReconnectSchedule.Left(now)));
    case TReconnectState::GaveUp:
        return QStringLiteral("%1 did not come back within %2 s (%3; last try: %4).")
            .arg(ServerText(), seconds(FReconnectSchedule.Budget()), triesText, FReconnectWhy);
    case TReconnectState::Refused:
        return QStringLiteral("%1 refused the login again: %2").arg(ServerText(), FLastReloginReply);
    }
    return {};
}

// Each failed step of a relogin ends here. The reason is stored for ReconnectStatus, the socket is
// closed, and the schedule decides whether another try fits into the budget.
void TManageSocket::ReloginFailed(const QString& Why) {
    FReconnectWhy = Why;
    FServerAway = true;
    WriteExceptionLog(LogKRODisconnect, QStringLiteral("TManageSocket.Relogin"),
                      ServerText() + QStringLiteral(": ") + Why);
    if (FClient) {
        FClient->abort();
    }
    if (!FReconnect) {
        return;
    }
    const auto now = TReconnectSchedule::TClock::now();
    if (FReconnectSchedule.Failed(now)) {
        FReconnectState = TReconnectState::Waiting;
        ArmReconnect(FReconnectSchedule.UntilNext(now));
    } else {
        FReconnect = false;
        // Set before the log line below, because ReconnectStatus words its text by this state.
        FReconnectState = TReconnectState::GaveUp;
        WriteExceptionLog(LogKRODisconnect, QStringLiteral("TManageSocket.Relogin"), ReconnectStatus());
    }
    Q_EMIT ReconnectChanged();
}

// The server has answered, so the tries end whether it said yes or no. A refusal is not repeated
// by itself; the operator sees it through ReconnectStatus.
void TManageSocket::ReloginAnswered(const QString& ReplyText) {
    FLastReloginReply = ReplyText;
    FServerAway = false;
    WriteExceptionLog(LogKROConnect, QStringLiteral("TManageSocket.Relogin"), ReplyText);
    FReconnect = false;
    FReconnectSchedule.Stop();
    FReconnectTimer.stop();
    if (IsLoginAccepted(ReplyText)) {
        FReconnectState = TReconnectState::None;
        SetLinkUp(true);
    } else {
        FReconnectState = TReconnectState::Refused;
        DropLink(QStringLiteral("login again refused: ") + ReplyText);
    }
    Q_EMIT ReconnectChanged();
}

// One try as a chain of steps, each returning to the event loop: connect, session request, login.
// The chain must end in ReloginFailed or ReloginAnswered, since these two are what schedules the
// next try or ends the series.
void TManageSocket::ReloginInBackground() {
    const TUserObj* user = FUsers != nullptr ? FUsers->LogInUser() : nullptr;
    if (Closing() || user == nullptr || !FReconnect) {
        return;
    }
    if (Outstanding() || FDepth > 0) {
        // An attempt under way ends with its own outcome; a request of the operator's comes first.
        if (!Outstanding()) {
            // A blocking request gives no signal at its end that this could wait for, so the timer
            // looks again after one pace interval.
            ArmReconnect(std::chrono::milliseconds(kSpoolPaceMs));
        }
        return;
    }
    const auto now = TReconnectSchedule::TClock::now();
    if (!FReconnectSchedule.Due(now)) {
        // The timer may fire before the schedule is due. It is armed for the rest of the wait,
        // unless it already runs or the schedule has been stopped.
        if (FReconnectSchedule.Active() && !FReconnectTimer.isActive()) {
            ArmReconnect(FReconnectSchedule.UntilNext(now));
        }
        return;
    }
    FReconnectState = TReconnectState::Trying;
    Q_EMIT ReconnectChanged();
    // A fresh connection: whatever the old one still held is not read as this login's reply.
    FClient.reset();
    auto client = std::make_unique<QTcpSocket>();
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QTcpSocket* socket = client.get();
    FClient = std::move(client);
    FConnecting = true;
    // Built now and copied into the lambdas, so the user object is not needed any more when the
    // later steps run.
    const TMgmtPacket login = MakeProvenLogin(static_cast<std::uint32_t>(user->UserKey), user->UserID, user->PW());
    // No answer: the server ended the connection, or said nothing in time.
    const auto unanswered = [this](std::int32_t Code) {
        // Read before ReloginFailed aborts the socket, so that the reason tells a closed
        // connection from a silent server.
        const bool ended = FClient && FClient->error() == QAbstractSocket::RemoteHostClosedError;
        ReloginFailed(ended ? QStringLiteral("the server ended the connection before its answer to %1").arg(Code)
                            : QStringLiteral("no answer to %1 within %2 s").arg(Code).arg(FReplyTimeoutMs / 1000));
    };
    const auto sendLogin = [this, login, unanswered] {
        const bool sent =
            SendInBackground(login, MgmtReplyCode(cmdLogin), [this, unanswered](const TMgmtPacket* Reply) {
                if (Reply == nullptr) {
                    unanswered(cmdLogin);
                    return;
                }
                QString text;
                Interpret(cmdLogin, *Reply, text);
                ReloginAnswered(text);
            });
        if (!sent) {
            // SendInBackground does not run its callback when it returns false. Without this call
            // the try would have no outcome and no further one would be scheduled.
            unanswered(cmdLogin);
        }
    };
    connect(socket, &QTcpSocket::connected, this, [this, sendLogin, unanswered] {
        // From here on the two connect guards below stand down; a later error reaches the try
        // through the pending request instead.
        FConnecting = false;
        // The signals are wired before the session request goes out, so that its reply finds
        // FinishPending listening.
        WatchClient();
        // The server may have started again meanwhile: its session values (its start among them) are asked anew
        // before the login, as at the console's start.
        const double startedBefore = FState.ServerTime();
        const bool sent =
            SendInBackground(MakeSessionConnect(), MgmtReplyCode(cmdSessionConnect),
                             [this, sendLogin, unanswered, startedBefore](const TMgmtPacket* Reply) {
                                 if (Reply == nullptr) {
                                     unanswered(cmdSessionConnect);
                                     return;
                                 }
                                 QString text;
                                 Interpret(cmdSessionConnect, *Reply, text);
                                 // FState was updated by Interpret just before, which is why the
                                 // earlier value had to be saved ahead of the request. Comparing
                                 // doubles exactly is right here, as an unchanged value is the
                                 // same number received again. A relogin asked for by the operator
                                 // skips this test and logs in regardless.
                                 if (FReconnectAutomatic && FState.ServerTime() == startedBefore) {
                                     // The server that ended this console's session still runs: it is not logged into
                                     // again unasked.
                                     ReloginFailed(QStringLiteral("the server that ended the session still runs"));
                                     return;
                                 }
                                 sendLogin();
                             });
        if (!sent) {
            unanswered(cmdSessionConnect);
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        // Two conditions keep late signals out: FConnecting limits this to the connect phase, and
        // the pointer test ignores a socket that FClient no longer holds.
        if (FConnecting && FClient.get() == socket) {
            FConnecting = false;
            ReloginFailed(socket->errorString());
        }
    });
    // A connect that neither succeeds nor fails in time is given up.
    QTimer::singleShot(kConnectTimeoutMs, socket, [this, socket] {
        if (FConnecting && FClient.get() == socket) {
            FConnecting = false;
            ReloginFailed(QStringLiteral("no connection within %1 ms").arg(kConnectTimeoutMs));
        }
    });
    const QString host = FOptions.GetHostText();
    // Called last, after all handlers are connected, so that a connect that fails at once is
    // noticed too.
    socket->connectToHost(host, static_cast<quint16>(FOptions.GetMgmtPort()), QIODevice::ReadWrite,
                          host.contains(QLatin1Char(':')) ? QAbstractSocket::IPv6Protocol
                                                          : QAbstractSocket::IPv4Protocol);
}

bool TManageSocket::IsLoginAccepted(const QString& ReplyText) {
    // The second text counts as a login as well, so its reply also updates the kept proof and sets
    // FLoggedIn.
    return ReplyText == QLatin1String(kLoginOK) || ReplyText == QLatin1String(kLoginTaken);
}

bool TManageSocket::OpenForLogin() {
    if (ClientConnected()) {
        // The server sends nothing before the login: this only reads the end of a connection it has closed.
        FClient->waitForReadyRead(0);
        if (ClientConnected()) {
            return true;
        }
        WriteExceptionLog(LogKROConnect, QStringLiteral("TManageSocket.Login"),
                          QStringLiteral("the server ended the waiting connection; the login goes on a new one"));
    }
    // A new connection needs its own session request before the login, which Connect makes when
    // called with true.
    return Connect(true);
}

// Gives the server's text, a network error text, or an empty one when the console is closing. A
// new connection is tried only when the server closed the last one; a timeout, a failed connect or
// any answer ends the loop, which makes at most kLoginConnections passes.
QString TManageSocket::Login(std::uint32_t OperatorKey, const QString& OperatorID, const QString& Password) {
    QString reply;
    for (int connection = 1; connection <= kLoginConnections && !Closing(); ++connection) {
        // Reset on each pass, or an error left by an earlier drop would be taken for the end of
        // this connection.
        FDropError = QAbstractSocket::UnknownSocketError;
        FServerAway = false;
        // Connections from this address that have not logged in make room for newer ones: the one the login
        // dialog waited on may be gone, or a new one may go before its session request or the login is answered.
        std::int32_t unanswered = cmdSessionConnect;
        if (OpenForLogin()) {
            unanswered = cmdLogin;
            // WriteFrame and ReadReply both take their limit from this member, so it is exchanged
            // for the login alone and put back before the result is looked at.
            const int usualTimeoutMs = std::exchange(FReplyTimeoutMs, FLoginReplyTimeoutMs);
            const bool answered = SendStandard(cmdLogin, MakeProvenLogin(OperatorKey, OperatorID, Password), reply);
            FReplyTimeoutMs = usualTimeoutMs;
            if (answered) {
                break;
            }
        } else {
            reply = NetworkError(cmdLogin);
        }
        if (!ServerEndedConnection()) {
            break;
        }
        WriteExceptionLog(LogKROConnect, QStringLiteral("TManageSocket.Login"),
                          QStringLiteral("the server ended the connection before its answer to %1").arg(unanswered));
    }
    return reply;
}

bool TManageSocket::ServerEndedConnection() const {
    // DropLink leaves the error in FDropError. The second half covers a socket found closed
    // without a drop, whose own error still tells who ended it.
    return FDropError == QAbstractSocket::RemoteHostClosedError ||
           (FClient && !ClientConnected() && FClient->error() == QAbstractSocket::RemoteHostClosedError);
}

TMgmtPacket TManageSocket::MakeProvenLogin(std::uint32_t OperatorKey, const QString& OperatorID,
                                           const QString& Password) {
    // With no proof kept for this server and operator an empty one is passed, and the login goes
    // out without it.
    return MakeLogin(OperatorKey, OperatorID, Password, FProofs.Proof(FOptions.ServerName(), OperatorKey));
}

void TManageSocket::TakeLoginProof(const TMgmtPacket& Reply, const QString& ReplyText) {
    // A granted login carries the next proof. A refused one carries back the proof it presented while the server still
    // honours it (a mistyped password costs the console nothing), and none once the server spent it or never gave
    // one: the console keeps what the answer carries. Other answers (no console place free) leave the proof as it is.
    if (IsLoginAccepted(ReplyText) || ReplyText == QLatin1String(kUnknownUser)) {
        // The key is taken from the reply, not from the request. An empty proof in the reply makes
        // Keep remove the stored one.
        FProofs.Keep(FOptions.ServerName(), Reply.U32(36), LoginProofOf(Reply));
    }
}

QString TManageSocket::SendToServer(std::int32_t Code, std::int32_t Value32, std::int32_t Value36, std::int32_t Value40,
                                    const QString& Text) {
    QString reply;
    SendStandard(Code, MakeStandardRequest(Code, Value32, Value36, Value40, Text), reply);
    return reply;
}

// True only when a reply was read. A code without a reply gives false even after a good write, so
// such a caller has to look at ReplyText: empty for written, the network error otherwise. It is
// also empty when nothing was tried because the console closes or BeginRequest refused.
bool TManageSocket::SendStandard(std::int32_t Code, const TMgmtPacket& Frame, QString& ReplyText) {
    ReplyText.clear();
    if (Closing()) {
        return false;
    }
    const QString name = QStringLiteral("SendToServer - %1").arg(Code);
    if (!BeginRequest(name)) {
        return false;
    }
    bool answered = false;
    if (!ReadsReply(Code)) {
        if (!WriteFrame(Frame, Code)) {
            ReplyText = NetworkError(Code);
        }
    } else if (const std::optional<TMgmtPacket> reply = Transact(Frame, MgmtReplyCode(Code), Code)) {
        Interpret(Code, *reply, ReplyText);
        SetLinkUp(true);
        FServerAway = false;
        answered = true;
    } else {
        ReplyText = NetworkError(Code);
    }
    EndRequest(name);
    return answered;
}

void TManageSocket::TakeSessionValues(const TMgmtPacket& Reply) {
    FState.SetNewerLogin(Reply.SessionValue1(), Reply.SessionValue2());
}

// Shared by the blocking and the background paths, so a reply has the same effect whichever way it
// came. ReplyText is set for the session and login codes and left alone for the others.
void TManageSocket::Interpret(std::int32_t Code, const TMgmtPacket& Reply, QString& ReplyText) {
    switch (Code) {
    case cmdSessionConnect:
        if (const std::optional<TConnectReply> r = ReadConnectReply(Reply)) {
            FOptions.SiteName = r->SiteName;
            FOptions.SiteNameFromServer = r->SiteNameFromServer;
            TakeSessionValues(Reply);
            FState.SetConnectInfo(*r);
            FOptions.SetIPMEnabled(r->IPMEnabled);
            FOptions.MaxDeviceCount = r->MaxDeviceCount;
            ReplyText = QString::fromLatin1(kSessionConnectOK);
        }
        break;
    case cmdLogin:
        TakeSessionValues(Reply);
        ReplyText = Reply.Text();
        TakeLoginProof(Reply, ReplyText);
        // Once true it stays true, also after a later refused login. DropLink needs it to tell a
        // lost session from a connection on which no one had logged in yet.
        FLoggedIn = FLoggedIn || IsLoginAccepted(ReplyText);
        break;
    case cmdLiveSync:
        if (const std::optional<TLiveStateReply> r = ReadLiveStateReply(Reply)) {
            FState.Update(r->Block);
            TakeSessionValues(Reply);
            FOptions.SetAlertMailInterval(r->AlertMailInterval);
            FState.SetRestart(r->RestartMode, r->RestartTime);
        }
        break;
    case cmdGetIPTListDownloadURL:
        if (const std::optional<TIPTReply> r = ReadIPTReply(Reply)) {
            FOptions.SetIPTVendor(r->Vendor);
            // The texts are replaced together or not at all; with another count the former ones
            // stay, though the vendor above is already taken.
            if (r->Texts.size() == 3) {
                FOptions.SetIPTURL(r->Texts[0]);
                FOptions.SetIPTText2(r->Texts[1]);
                FOptions.SetIPTText3(r->Texts[2]);
            }
        }
        break;
    case cmdRequestAutoConfigList:
        if (FConfigSpooler != nullptr) {
            FConfigSpooler->Update(Reply.Field(MgmtHeaderSize, static_cast<int>(Reply.PayloadLength())),
                                   static_cast<int>(Reply.Count()));
        }
        break;
    default:
        break;
    }
}

bool TManageSocket::WriteFrame(const TMgmtPacket& Frame, std::int32_t Code) {
    // This is the one refusal that leaves the link alone: nothing was written, so requests and
    // replies are still in step. The failures below drop it.
    if (Frame.Size() < MgmtMinFrameSize || Frame.Check() != mcNoError) {
        WriteExceptionLog(LogError, QStringLiteral("TManageSocket.WriteFrame"),
                          QStringLiteral("request %1 not built: nothing sent").arg(Code));
        return false;
    }
    if (!ClientConnected()) {
        DropLink(QStringLiteral("request %1: not connected").arg(Code));
        return false;
    }
    if (FClient->bytesAvailable() > 0) {
        // Nothing is due before this request: bytes waiting now would be read as its reply.
        DropLink(
            QStringLiteral("request %1: %2 unexpected bytes from the server").arg(Code).arg(FClient->bytesAvailable()));
        return false;
    }
    // A frame accepted in part would make the server read the next request as its remainder, so
    // the connection is given up.
    if (FClient->write(Frame.Bytes()) != Frame.Size()) {
        DropLink(QStringLiteral("request %1: %2").arg(Code).arg(FClient->errorString()));
        return false;
    }
    QDeadlineTimer deadline(FReplyTimeoutMs);
    while (FClient->bytesToWrite() > 0) {
        // Each wait gets what is left of a single deadline, but at least 1 ms, so a server that
        // takes no more bytes fails the write.
        if (!FClient->waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            DropLink(QStringLiteral("request %1: write failed: %2").arg(Code).arg(FClient->errorString()));
            return false;
        }
    }
    return true;
}

// RemainingMs goes in as the time allowed and comes out as the time left, so header and body share
// one limit: with 10000 ms and a header that took 300, the body has 9700. On failure it is
// unchanged and Into may be partly filled.
bool TManageSocket::ReadExactly(char* Into, qint64 Size, int& RemainingMs) {
    QDeadlineTimer deadline(RemainingMs);
    qint64 got = 0;
    while (got < Size) {
        // Bytes already received are read without looking at the clock; the deadline counts only
        // when there is something to wait for.
        if (FClient->bytesAvailable() <= 0) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !FClient->waitForReadyRead(static_cast<int>(left))) {
                return false;
            }
        }
        const qint64 n = FClient->read(Into + got, Size - got);
        if (n < 0) {
            return false;
        }
        got += n;
    }
    RemainingMs = static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
    return true;
}

// Reads one frame in stages: header, length, body, checks, code. After a failure on the way the
// position in the stream is unknown, so the link is dropped. A connection already closed gives
// nothing without a drop, and the caller deals with it.
std::optional<TMgmtPacket> TManageSocket::ReadReply(std::int32_t Expected, std::int32_t Alternate) {
    if (Closing() || !ClientConnected()) {
        return std::nullopt;
    }
    int remaining = FReplyTimeoutMs;
    QByteArray bytes(MgmtHeaderSize, '\0');
    if (!ReadExactly(bytes.data(), MgmtHeaderSize, remaining)) {
        DropLink(QStringLiteral("reply to %1: no header within %2 ms").arg(Alternate).arg(FReplyTimeoutMs));
        return std::nullopt;
    }
    const std::uint32_t total = qFromLittleEndian<std::uint32_t>(bytes.constData() + 20);
    // Tested before the buffer is resized, so a corrupt length neither allocates memory nor makes
    // the body size below negative.
    if (const int check = MgmtLengthCheck(total); check != mcNoError) {
        DropLink(QStringLiteral("reply to %1: total length %2 refused").arg(Alternate).arg(total));
        return std::nullopt;
    }
    bytes.resize(static_cast<qsizetype>(total));
    if (!ReadExactly(bytes.data() + MgmtHeaderSize, static_cast<qint64>(total) - MgmtHeaderSize, remaining)) {
        DropLink(QStringLiteral("reply to %1: %2 bytes announced, fewer came").arg(Alternate).arg(total));
        return std::nullopt;
    }
    TMgmtPacket reply(std::move(bytes));
    if (const int check = reply.Check(); check != mcNoError) {
        DropLink(QStringLiteral("reply to %1: %2").arg(Alternate).arg(MgmtCheckMessage(check)));
        return std::nullopt;
    }
    // Callers pass the request's own code as Alternate, under which the server sends its refusals.
    // Both are let through, so a caller for whom they differ must look at the code. Anything else
    // belongs to another request, and later replies would be off by one as well.
    if (reply.Code() != Expected && reply.Code() != Alternate) {
        DropLink(QStringLiteral("reply to %1: code %2 out of step").arg(Alternate).arg(reply.Code()));
        return std::nullopt;
    }
    return reply;
}

std::optional<TMgmtPacket> TManageSocket::Transact(const TMgmtPacket& Request, std::int32_t Expected,
                                                   std::int32_t Alternate) {
    // To be called between BeginRequest and EndRequest, which make sure that no other reply is due
    // on the socket.
    if (!WriteFrame(Request, Request.Code())) {
        return std::nullopt;
    }
    return ReadReply(Expected, Alternate);
}

// Frame for blocking requests with a numeric result. Initial comes back when the console closes,
// the request is refused or no reply is read; otherwise Take decides. Take runs while the request
// is still open, with the lock held.
int TManageSocket::Exchange(const QString& Name, const TMgmtPacket& Request, std::int32_t Expected, int Initial,
                            const std::function<int(const TMgmtPacket&)>& Take) {
    if (Closing() || !BeginRequest(Name)) {
        return Initial;
    }
    int result = Initial;
    if (const std::optional<TMgmtPacket> reply = Transact(Request, Expected, Request.Code())) {
        result = Take(*reply);
        TakeSessionValues(*reply);
    }
    EndRequest(Name);
    return result;
}

bool TManageSocket::SendOnly(const QString& Name, const std::optional<TMgmtPacket>& Frame) {
    // The builders give nothing for a record or code that does not fit. That ends here with a log
    // line and without touching the link.
    if (!Frame) {
        WriteExceptionLog(LogError, QStringLiteral("TManageSocket.") + Name, QStringLiteral("request not built"));
        return false;
    }
    if (Closing() || !BeginRequest(Name)) {
        return false;
    }
    // True says that the frame was written, not that the server has acted on it.
    const bool written = WriteFrame(*Frame, Frame->Code());
    EndRequest(Name);
    return written;
}

std::int32_t TManageSocket::RequestNextID(std::int32_t Kind) {
    const QString name = QStringLiteral("RequestNextID");
    if (Closing() || !BeginRequest(name)) {
        return 0;
    }
    std::int32_t id = 0;
    // The answer has the same code as the request, so there is no second code to allow and 0 is
    // passed for it.
    if (const std::optional<TMgmtPacket> reply = Transact(MakeNextIDRequest(Kind), cmdRequestNextID, 0)) {
        // The refusal echoes the request with 0 at 40: 0 is no identifier.
        id = std::max(0, reply->I32(40));
        SetLinkUp(true);
    }
    EndRequest(name);
    if (id == 0) {
        WriteExceptionLog(LogError, QStringLiteral("TManageSocket.RequestNextID"),
                          QStringLiteral("no identifier of kind %1").arg(Kind));
    }
    return id;
}

std::int32_t TManageSocket::SaveAccount(const TAccountRequest& Request) {
    // -1 stands for no answer; the log line below is written for it as for each result other than
    // arrStored.
    const std::int32_t result = Exchange(QStringLiteral("SaveAccount"), MakeAccountRequest(Request), cmdSaveAccount, -1,
                                         [](const TMgmtPacket& Reply) { return Reply.I32(kAccountResultOffset); });
    if (result != arrStored) {
        WriteExceptionLog(LogError, QStringLiteral("TManageSocket.SaveAccount"),
                          QStringLiteral("operator %1: %2").arg(Request.Key).arg(AccountResultText(result)));
    }
    return result;
}

QString TManageSocket::SendToServerMDSPermitData(std::int32_t Mark, std::int32_t Action, std::int32_t GroupCode,
                                                 const QString& GroupName) {
    if (Closing()) {
        return {};
    }
    // An empty text means the frame was written. The same comes back above when the console is
    // closing and nothing was sent.
    return SendOnly(QStringLiteral("SendToServerMDSPermitData"),
                    MakeMDSPermitRequest(Mark, Action, GroupCode, GroupName))
               ? QString()
               : QStringLiteral("Network Error");
}

std::int32_t TManageSocket::SendToServer_FWUpgradeData(std::int32_t Code, QByteArrayView Task) {
    const QString name = QStringLiteral("SendToServer_FWUpgradeData");
    const std::optional<TMgmtPacket> frame = MakeFirmwareTask(Code, Task);
    // New and retry are answered with the task's identifier at 32 and are waited for. The other
    // codes are just written and give 0, or -1 when that failed. A frame that could not be built
    // also goes to SendOnly, which logs it.
    if (frame && (Code == cmdFirmwareTaskNew || Code == cmdFirmwareTaskRetry)) {
        return Exchange(name, *frame, Code, -1, [](const TMgmtPacket& Reply) { return Reply.I32(32); });
    }
    return SendOnly(name, frame) ? 0 : -1;
}

bool TManageSocket::SendFirmwareTaskData(std::int32_t TaskID, std::span<const std::int32_t> DeviceIDs) {
    // An empty list is turned away first, so that it is not logged as a request that could not be
    // built.
    return !DeviceIDs.empty() &&
           SendOnly(QStringLiteral("SendFirmwareTaskData"), MakeFirmwareTaskDevices(TaskID, DeviceIDs));
}

int TManageSocket::RequestDeviceData(std::int32_t DeviceID, std::int32_t Code) {
    // Without a known device the reply could not be stored, so nothing is sent.
    if (!IsDeviceDataCode(Code) || !FDevices.Exists || !FDevices.Exists(DeviceID)) {
        return -1;
    }
    return Exchange(QStringLiteral("RequestDeviceData"), MakeDeviceDataRequest(Code, DeviceID), Code + 10, -1,
                    [&](const TMgmtPacket& Reply) {
                        const std::optional<TDeviceDataReply> data = ReadDeviceDataReply(Code, Reply);
                        // A refusal comes with the request's own code, which ReadDeviceDataReply
                        // does not take as data, so it ends here as well.
                        if (!data) {
                            return -1;
                        }
                        if (FDevices.Apply) {
                            FDevices.Apply(DeviceID, *data);
                        }
                        return 0;
                    });
}

int TManageSocket::InflateInto(const QString& Name, const TMgmtPacket& Request, std::int32_t Expected, int NoReply,
                               int DataOffset, qsizetype MaxSize, QByteArray& Buffer) {
    // Cleared before the exchange, so every failure leaves an empty buffer and not the data of an
    // earlier call. The result is the size in bytes, -1 for a stream that does not inflate, and
    // NoReply for a missing reply as well as a refusal.
    Buffer.clear();
    return Exchange(Name, Request, Expected, NoReply, [&](const TMgmtPacket& Reply) {
        if (Reply.Code() != Expected) {
            return NoReply; // the server's refusal
        }
        std::optional<QByteArray> data = InflateReply(Reply, DataOffset, MaxSize);
        if (!data) {
            return -1;
        }
        Buffer = std::move(*data);
        return static_cast<int>(Buffer.size());
    });
}

int TManageSocket::RequestDeviceStateData_Block(std::int32_t FirstID, std::int32_t Count, QByteArray& Buffer) {
    // The server sends its slots from the first; never more than the device count it announced.
    const qsizetype slots = std::max<qsizetype>({Count, FOptions.MaxDeviceCount, 1});
    // The result counts bytes, not devices: 464 means two records of 232.
    return InflateInto(QStringLiteral("RequestDeviceStateData_Block"), MakeStateBlockRequest(FirstID, Count), 1132, -1,
                       MgmtCompressedOffset, slots * kDeviceStateRecordSize, Buffer);
}

int TManageSocket::RequestOnlineHosts(QByteArray& Buffer) {
    Buffer.clear();
    return Exchange(QStringLiteral("RequestOnlineHosts"), MakeOnlineHostsRequest(), cmdRequestOnlineHosts, -1,
                    [&](const TMgmtPacket& Reply) {
                        // The refusal echoes the request with its error at 40 and no hosts; a list carries its
                        // zlib stream there.
                        if (Reply.PayloadLength() == 0 || (Reply.Count() == 0 && Reply.I32(40) != 0)) {
                            return -1;
                        }
                        // The header's count bounds what is inflated; only whole records are handed on, so a
                        // reply that claims more than it carries gives what it carries.
                        const qsizetype claimed = static_cast<qsizetype>(Reply.Count());
                        std::optional<QByteArray> hosts =
                            InflateReply(Reply, MgmtCompressedOffset, claimed * kHostRecordSize);
                        if (!hosts) {
                            return -1;
                        }
                        // With three hosts claimed and 250 bytes inflated, 250 % 112 = 26 bytes
                        // are cut and the remaining 224 make two records. Unlike the block
                        // requests above, this one returns records and not bytes.
                        hosts->truncate(hosts->size() - hosts->size() % kHostRecordSize);
                        Buffer = std::move(*hosts);
                        return static_cast<int>(Buffer.size() / kHostRecordSize);
                    });
}

int TManageSocket::SendSNMPUserProfile(std::int32_t Kind, std::int32_t ProfileID) {
    const QByteArray record =
        Kind != ckDelete && FDevices.ProfileRecord ? FDevices.ProfileRecord(ProfileID) : QByteArray();
    // ProfileID is sent both as the index at 36 and, for a delete, as the identifier at 40. The
    // return value is -1 whatever happens, so it says nothing about the sending.
    SendOnly(QStringLiteral("SendSNMPUserProfile"), MakeSNMPUserProfile(Kind, ProfileID, record, ProfileID));
    return -1;
}

int TManageSocket::RequestHourTraffic(std::int32_t DeviceID, std::int32_t Slot, QByteArray& Buffer) {
    // A result of 0 covers both no reply and a refusal, while -1 means that data came but did not
    // inflate.
    return InflateInto(QStringLiteral("RequestHourTraffic"), MakeHourTrafficRequest(DeviceID, Slot), 1138, 0,
                       MgmtCompressedOffset, kHourBlockMaxSize, Buffer);
}

int TManageSocket::RequestBackboneData(std::int32_t DeviceID, QByteArray& Buffer) {
    return InflateInto(QStringLiteral("RequestBackboneData"), MakeBackboneRequest(DeviceID), 1139, 0,
                       MgmtCompressedOffset, kChassisReplySize, Buffer);
}

int TManageSocket::Request_MdsDetectData(QByteArray& Buffer) {
    Buffer.clear();
    return Exchange(
        QStringLiteral("Request_MdsDetectData"), MakeDetectionRequest(), 1133, 0, [&](const TMgmtPacket& Reply) {
            if (Reply.Code() != 1133 || Reply.Count() == 0) {
                return 0;
            }
            const qsizetype count = static_cast<qsizetype>(Reply.Count());
            // The count in the header sets the bound: 5 records allow 80 bytes, and a stream that
            // holds more fails as a whole. The result is again in bytes.
            std::optional<QByteArray> records = InflateReply(Reply, MgmtCompressedOffset, count * kDetectionRecordSize);
            if (!records) {
                return -1;
            }
            Buffer = std::move(*records);
            return static_cast<int>(Buffer.size());
        });
}

int TManageSocket::RequestAutoConfigList() {
    Exchange(QStringLiteral("RequestAutoConfigList"), MakeAutoConfigListRequest(), cmdRequestAutoConfigList, -1,
             [&](const TMgmtPacket& Reply) {
                 QString ignored;
                 // The list goes to the spooler through Interpret, not to the caller, whose result
                 // is -1 in every case.
                 Interpret(cmdRequestAutoConfigList, Reply, ignored);
                 return -1;
             });
    return -1;
}

void TManageSocket::Set_AutoCFG_Data(const TSpoolMsg& Entry) {
    // An entry without an item is skipped without a log line. A good write is enough here to
    // report the link up, since no reply is read.
    if (Entry.Item && SendOnly(QStringLiteral("Set_AutoCFG_Data"), MakeAutoConfigItem(Entry.Item->Record()))) {
        SetLinkUp(true);
    }
}

namespace {

// The task records of a 1288 reply into Buffer: their count (0 for none), -1 when they did not inflate. Inflated up
// to the frame's bound, so that data beyond the count does not fail the reply; a count that the data does not hold
// is cut to the whole records inflated.
int TakeFirmwareTasks(const TMgmtPacket& Reply, QByteArray& Buffer) {
    const qsizetype count = static_cast<qsizetype>(Reply.Count());
    if (count == 0) {
        return 0;
    }
    std::optional<QByteArray> tasks = InflateReply(Reply, MgmtHeaderSize, MgmtMaxInflatedSize);
    if (!tasks) {
        return -1;
    }
    // With a count of 5 and 1000 bytes inflated, 1000 / 323 gives 3 whole records, and the data is
    // cut to 969 bytes.
    const qsizetype whole = std::min(count, tasks->size() / kFirmwareTaskSize);
    tasks->truncate(whole * kFirmwareTaskSize);
    Buffer = std::move(*tasks);
    return static_cast<int>(whole);
}

} // namespace

int TManageSocket::FirmwareUpgradeTaskState(QByteArray& Buffer) {
    Buffer.clear();
    return Exchange(QStringLiteral("FirmwareUpgradeTaskState"), MakeFirmwareStateRequest(), cmdFirmwareUpgradeTaskState,
                    -1, [&](const TMgmtPacket& Reply) { return TakeFirmwareTasks(Reply, Buffer); });
}

bool TManageSocket::FirmwareTaskStateInBackground(std::function<void(int Count, const QByteArray& Records)> Done) {
    // A dropped link is left to the login again: a poll written to it would only be logged as not connected.
    if (!FLinkUp || !ClientConnected()) {
        return false;
    }
    return SendInBackground(MakeFirmwareStateRequest(), cmdFirmwareUpgradeTaskState,
                            [Done = std::move(Done)](const TMgmtPacket* Reply) {
                                QByteArray records;
                                const int count = Reply != nullptr ? TakeFirmwareTasks(*Reply, records) : -1;
                                Done(count, records);
                            });
}

bool TManageSocket::FirmwareTaskInBackground(std::int32_t Code, QByteArrayView Task,
                                             std::function<void(std::int32_t ID)> Done) {
    // Just these two codes are answered with an identifier to hand to Done; the others give no
    // frame, and the call returns false without running Done.
    const std::optional<TMgmtPacket> frame =
        Code == cmdFirmwareTaskNew || Code == cmdFirmwareTaskRetry ? MakeFirmwareTask(Code, Task) : std::nullopt;
    if (!frame || !FLinkUp || !ClientConnected()) {
        return false;
    }
    return SendInBackground(*frame, Code, [Done = std::move(Done)](const TMgmtPacket* Reply) {
        Done(Reply != nullptr ? Reply->I32(32) : -1);
    });
}

int TManageSocket::SendScheduleTask(std::int32_t Code, std::int32_t ScheduleID, QByteArrayView Record) {
    SendOnly(QStringLiteral("Send ScheduleTaskData"), MakeScheduleTask(Code, ScheduleID, Record));
    return -1;
}

int TManageSocket::SendUpdateFTPServerData() {
    TFTPServerBlock block;
    // The values are read from the options at the moment of sending. A queued entry of this code
    // only triggers the request, so changes made after it was queued are sent too.
    block.ServerIP = FOptions.FTPServerIP;
    block.Port = static_cast<std::uint32_t>(FOptions.FTPServerPort);
    block.UserID = FOptions.FTPUserID;
    block.Password = FOptions.FTPUserPW;
    block.RunningCount = static_cast<std::uint32_t>(FOptions.FWUpdateRunningCount);
    SendOnly(QStringLiteral("Send Update FTP Server Data"), MakeFTPServerRequest(block));
    return -1;
}

int TManageSocket::PostRequest(TSpoolMsg Msg) {
    // Nothing is sent here: the entry stays in the spool until FlushSpool or FlushSpoolNow takes
    // it.
    return FSpool.Add(std::move(Msg));
}

void TManageSocket::FlushSpool() {
    if (Closing()) {
        return;
    }
    std::vector<TSpoolMsg> entries = FSpool.TakeAll();
    if (entries.empty()) {
        return;
    }
    // Determined before the new entries are added. If some were still waiting, the pace timer is
    // already at work on them, and a direct call would send one ahead of its turn.
    const bool idle = FFlushing.empty();
    for (TSpoolMsg& entry : entries) {
        FFlushing.push_back(std::move(entry));
    }
    if (idle) {
        FlushNext();
    }
}

void TManageSocket::FlushSpoolNow() {
    if (Closing()) {
        return;
    }
    // New entries go behind those a paced flush has left, so the order in which they were queued
    // is kept.
    for (TSpoolMsg& entry : FSpool.TakeAll()) {
        FFlushing.push_back(std::move(entry));
    }
    FPaceTimer.stop();
    // An operator's request: it may wait for the reply that is due, as every operator's request does.
    while (!FFlushing.empty() && !Closing()) {
        // An entry may leave a reply outstanding, and SendInBackground refuses the next one while
        // it is. Without this wait that entry would be lost, as it is already off the queue.
        FinishPending(true);
        const TSpoolMsg entry = std::move(FFlushing.front());
        FFlushing.pop_front();
        SendEntry(entry);
    }
    // The last entry's reply is read too, so that SpoolFlushed is emitted with nothing left
    // outstanding.
    FinishPending(true);
    FFlushing.clear();
    FAwaitingLastReply = false;
    Q_EMIT SpoolFlushed();
}

// Sends at most one entry per call and lets the pace timer bring the next. SpoolFlushed is emitted
// once per flush, either right after a last entry without a reply or on a later tick when the
// awaited reply is over.
void TManageSocket::FlushNext() {
    if (Closing()) {
        FPaceTimer.stop();
        FFlushing.clear();
        FAwaitingLastReply = false;
        return;
    }
    if (Outstanding() || FDepth > 0) {
        // A timer never waits behind a reply the server still owes, nor inside an operator's request: the entries
        // go once it is over.
        if (!FFlushing.empty() || FAwaitingLastReply) {
            FPaceTimer.start();
        }
        return;
    }
    if (FFlushing.empty()) {
        FPaceTimer.stop();
        // The exchange clears the flag as it is read, so a further tick with an empty queue does
        // not announce the same flush again.
        if (std::exchange(FAwaitingLastReply, false)) {
            Q_EMIT SpoolFlushed();
        }
        return;
    }
    // Moved out of the queue before sending, because a callback run meanwhile may add entries.
    const TSpoolMsg entry = std::move(FFlushing.front());
    FFlushing.pop_front();
    SendEntry(entry);
    if (FFlushing.empty() && !Outstanding()) {
        FPaceTimer.stop();
        Q_EMIT SpoolFlushed();
        return;
    }
    // The last entry's reply still due: the flush ends when it came (or the link dropped without it).
    FAwaitingLastReply = FFlushing.empty();
    if (!FPaceTimer.isActive()) {
        FPaceTimer.start();
    }
}

// Chooses the sending method by code. The numbered values mean different things from branch to
// branch: Value12 is the device, profile or schedule identifier in the special cases, while for a
// standard request Value8, Value12 and Value16 go to offsets 32, 36 and 40.
void TManageSocket::SendEntry(const TSpoolMsg& Entry) {
    // The flush runs from a timer: an entry whose reply is read goes out as a background request, so that a
    // server that stops answering after the entry was written never holds up the window.
    const std::int32_t code = Entry.Code;
    if (code == cmdSetFirmwareServer) {
        SendUpdateFTPServerData();
    } else if (code == cmdSendToServerMDSPermitData) {
        // Permit rules go directly; a queued one carries nothing to send.
    } else if ((code >= 1124 && code <= 1127) || (code >= 1850 && code <= 1852) || code == cmdRequestWirelessInfo) {
        DeviceDataInBackground(Entry.Value12, code, Entry.Done);
    } else if (code == cmdSendSNMPUserProfile) {
        SendSNMPUserProfile(Entry.Value8, Entry.Value12);
    } else if (code == cmdSet_AutoCFG_Data) {
        Set_AutoCFG_Data(Entry);
    } else if (code >= cmdScheduleTaskAdd && code <= cmdScheduleTaskDelete) {
        SendScheduleTask(code, Entry.Value12, Entry.Record);
    } else {
        // A moved device's notice names the tree it was moved in.
        const TMgmtPacket frame =
            code == cmdDeviceChanged
                ? MakeDeviceChanged(Entry.Value8, Entry.Value12, Entry.Value16, Entry.Value20)
                : MakeStandardRequest(code, Entry.Value8, Entry.Value12, Entry.Value16, Entry.Text);
        // Codes without a reply are finished once written, and their Done is not called.
        if (!ReadsReply(code)) {
            SendOnly(QStringLiteral("SendToServer - %1").arg(code), frame);
            return;
        }
        SendInBackground(frame, MgmtReplyCode(code), [this, code, Done = Entry.Done](const TMgmtPacket* Reply) {
            // Done is not called when no reply came; an entry's sender hears of success alone.
            if (Reply == nullptr) {
                return;
            }
            QString text;
            Interpret(code, *Reply, text);
            SetLinkUp(true);
            if (Done) {
                Done(0);
            }
        });
    }
}

void TManageSocket::DeviceDataInBackground(std::int32_t DeviceID, std::int32_t Code,
                                           const std::function<void(std::int32_t)>& Done) {
    // The device may have been deleted since the entry was queued. It is looked up again by its
    // identifier when the reply is applied, so no pointer to it is held while waiting.
    if (!IsDeviceDataCode(Code) || !FDevices.Exists || !FDevices.Exists(DeviceID)) {
        return;
    }
    SendInBackground(MakeDeviceDataRequest(Code, DeviceID), Code + 10,
                     [this, DeviceID, Code, Done](const TMgmtPacket* Reply) {
                         const std::optional<TDeviceDataReply> data =
                             Reply != nullptr ? ReadDeviceDataReply(Code, *Reply) : std::nullopt;
                         // A missing reply, a refusal and a reply too short all end here, leaving
                         // the device as it was and Done uncalled.
                         if (!data) {
                             return;
                         }
                         if (FDevices.Apply) {
                             FDevices.Apply(DeviceID, *data);
                         }
                         if (Done) {
                             Done(DeviceID);
                         }
                     });
}

bool TManageSocket::AutoConfigListInBackground() {
    return SendInBackground(MakeAutoConfigListRequest(), cmdRequestAutoConfigList, [this](const TMgmtPacket* Reply) {
        // Without a reply the spooler keeps the list it has. The returned true says only that the
        // request went out.
        if (Reply != nullptr) {
            QString ignored;
            Interpret(cmdRequestAutoConfigList, *Reply, ignored);
        }
    });
}

} // namespace kro::console
