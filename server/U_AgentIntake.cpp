/*
 * Turns the frames of the switches into device state, spooled events and registrations.
 * DispatchAgentFrame looks at the first body byte: an echo is written straight back, two kinds go
 * on as a whole frame, and the rest is split into messages. Both ways meet in
 * DispatchAgentMessage, where a registration binds a device to the connection and other messages
 * use that device or find it by MAC. Failures travel as text, empty for success, and HandleRxError
 * turns the text that ended a connection into the device's next state. Connection and device point
 * at each other, and that pair changes only under FBindLock.
 */
#include "server/U_AgentIntake.h"

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_EventSpooler2.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserAccount.h"

#include "common/CU_Cp949.h"
#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/U_AgentPacket.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"

#include <QtEndian>

#include <algorithm>
#include <exception>

namespace kro {

namespace {

// Agent kinds that go to the event spooler as they are.
bool IsEventKind(std::uint8_t Kind) {
    // DispatchAgentProtocol01 uses this list to decide what it gathers, and DispatchAgentMessage
    // to decide what it hands to AddEvent. Both must see the same answer, or a message would be
    // handled out of its order in the frame.
    switch (Kind) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
    case 15:
    case 16:
    case 17:
    case 18:
    case 21:
    case 22:
    case 23:
    case 24:
    case 31:
    case 51:
    case 52:
    case 53:
    case 54:
    case 55:
    case 56:
    case 61:
    case 62:
    case 64:
    case 65:
    case 66:
    case 68:
    case 70:
    case 96:
    case 109:
    case 110:
        return true;
    default:
        return false;
    }
}

// Errors reach this code as text, not as a code, so they are recognised by comparing with the
// fixed texts of TcpErrorText.
bool IsTimeout(const QString& Text) {
    return Text == TcpErrorText(TTcpError::TimedOut);
}

// A reset is recognised anywhere in the text, the two closed cases only when they are the whole
// text.
bool IsClosedText(const QString& Text) {
    return Text == TcpErrorText(TTcpError::ClosedHere) || Text == TcpErrorText(TTcpError::ClosedByPeer) ||
           Text.contains(TcpErrorText(TTcpError::Reset));
}

// Why a connection ended, as one of a few fixed texts: the reason of its count line.
QString EndReason(bool Wait, const QString& Text) {
    // The free text can hold details that differ each time; mapping it to a few fixed reasons
    // keeps the number of count lines small.
    const QString where = QLatin1String(Wait ? "Run5 / " : "Run1 / ");
    for (const TTcpError e :
         {TTcpError::TimedOut, TTcpError::ClosedByPeer, TTcpError::Reset, TTcpError::ClosedHere, TTcpError::Failed}) {
        if (Text == TcpErrorText(e)) {
            return where + Text;
        }
    }
    return where + QStringLiteral("other failure");
}

QString Kind2(int Kind) {
    // Pads to two digits and does not cut: 7 becomes 07, 166 stays 166.
    return QStringLiteral("%1").arg(Kind, 2, 10, QLatin1Char('0'));
}

// Must be called with a caught exception, since rethrowing a null pointer is not allowed; the
// callers pass std::current_exception() from within a catch block.
QString ExceptionText(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Other_Error");
    }
}

std::int32_t ReadI32(QByteArrayView Bytes, int Offset) {
    // A field that does not fit whole into the bytes reads as 0.
    return Offset + 4 <= Bytes.size() ? qFromLittleEndian<std::int32_t>(Bytes.data() + Offset) : 0;
}

QString ReadText(QByteArrayView Bytes, int Offset, int Size) {
    if (Offset >= Bytes.size()) {
        return {};
    }
    // A field cut short by the end of the message is read as far as it goes: offset 10 and size 20
    // in a message of 25 bytes reads 15.
    const int size = static_cast<int>(std::min<qsizetype>(Size, Bytes.size() - Offset));
    return ReadCp949Field(Bytes.data() + Offset, static_cast<std::size_t>(size)).trimmed();
}

} // namespace

TAgentIntake::TAgentIntake(TAgentIntakeParts Parts) : FParts(std::move(Parts)) {}

bool TAgentIntake::Finishing() const {
    // Without options the intake counts as finishing, so DispatchAgentMessage then ignores what it
    // is given.
    return FParts.Options == nullptr || FParts.Options->IsAppFinish();
}

bool TAgentIntake::Debugging() const {
    return FParts.Options != nullptr && FParts.Options->GetDebug();
}

int TAgentIntake::DisconnectWaitTime() const {
    return FParts.Options != nullptr ? FParts.Options->GetDisconnectWaitTime() : 0;
}

void TAgentIntake::Message(const QString& Text) const {
    if (FParts.OnMessage) {
        FParts.OnMessage(Text);
    }
}

void TAgentIntake::DebugLog(const QString& Key, const QString& Text) const {
    if (Debugging()) {
        WriteExceptionLog(LogDebug, Key, Text);
    }
}

// ---- binding ------------------------------------------------------------------------------------------------

void TAgentIntake::Bind(TTcpConnection& Connection, TKRO_Device* Device) {
    // Every bind and release of the port takes the lock. The address goes to the device, and through it to its
    // poller, under the same lock as the binding: only the connection that holds the device sets it, so an older
    // connection of the switch never puts back the address that a newer one replaced. Setting it only hands the
    // address to the poller; nothing waits on the network here.
    std::lock_guard lock(FBindLock);
    TKRO_Device* old = Connection.Device();
    // The old device is cleared only while it still points at this connection. If a newer
    // connection has taken it over, its binding must stay.
    if (old != nullptr && old != Device && old->GetContext() == &Connection) {
        old->SwapContext(nullptr);
    }
    if (Device != nullptr) {
        // Unbinds the device's previous connection (its device becomes none).
        Device->SwapContext(&Connection);
        // A connection reset before its peer could be read has no address: the device keeps the one it has.
        if (const QString peer = Connection.PeerAddress(); !peer.isEmpty()) {
            Device->SetRegIPPstr(peer);
        }
    }
    // Closes the pair from the connection's side. A null Device, as after a failed registration,
    // leaves the connection unbound.
    Connection.SetDevice(Device);
}

void TAgentIntake::Release(TTcpConnection& Connection) {
    std::lock_guard lock(FBindLock);
    TKRO_Device* device = Connection.Device();
    // When the switch has already reconnected, the device points at the newer connection; the late
    // end of the old one must not unbind that.
    if (device != nullptr && device->GetContext() == &Connection) {
        device->SwapContext(nullptr);
    }
    Connection.SetDevice(nullptr);
}

// ---- dispatch -----------------------------------------------------------------------------------------------

QString TAgentIntake::DispatchAgentFrame(TTcpConnection& Connection, QByteArrayView Frame) {
    TAgentHeaderInfo header{};
    // The length is checked before the kind is read, because the kind is the first byte of the
    // body.
    if (!ReadAgentHeader(Frame, header) || header.BodyLength == 0) {
        return {}; // a frame without messages hands nothing on
    }
    const auto kind = static_cast<std::uint8_t>(Frame[AgentHeaderSize]);
    if (kind == akEcho) {
        Connection.Write(Frame); // a failed echo shows in the next read
        return {};
    }
    // These two kinds are not split: the message handed on is the whole frame with its header.
    // Only this path can return a failure to the caller.
    if (kind == akDetection31 || kind == akHostData) {
        return DispatchAgentProtocol02(Connection, kind, header.Mac, Frame);
    }
    // Failures of a split frame are counted inside, so the caller gets an empty text even when
    // some messages were not handled.
    DispatchAgentProtocol01(Connection, Frame);
    return {};
}

// Handles the messages of a frame in their order and stops at the first failure. Event messages
// are gathered and handed over in one call; other messages act at once, which is why the gathered
// ones must be flushed before them.
void TAgentIntake::DispatchAgentProtocol01(TTcpConnection& Connection, QByteArrayView Frame) {
    // The message being handled, for the log line of a failure; its text is made only then.
    int index = -1;
    int kind = 0;
    const auto fail = [&](int Index, int Kind, const QString& Failure) {
        // A frame cut by a full event buffer or configuration spool is counted and logged by the spooler.
        if (Failure != QLatin1String(kErrEventBuffer) && Failure != QLatin1String(kErrConfigBuffer)) {
            AgentRecordRefusals().Count(QStringLiteral("Agent frame"),
                                        QStringLiteral("PNo : %1 / CMD : %2 / ").arg(Index).arg(Kind2(Kind)) + Failure);
        }
    };
    try {
        TAgentHeaderInfo header{};
        if (!ReadAgentHeader(Frame, header)) {
            return;
        }
        const TAgentSplit split = SplitAgentMessages(Frame);
        // The frame's event messages go to the spooler together, before any other message and at the end.
        TFrameEvents events;
        // Reports a failure itself and returns whether the handling may go on; with nothing
        // gathered it succeeds.
        const auto flush = [&] {
            const TFrameEvents::TFlushResult result = FlushEvents(events);
            if (!result.Failure.isEmpty()) {
                fail(result.Index, result.Kind, result.Failure);
            }
            return result.Failure.isEmpty();
        };
        events.Items.reserve(split.Messages.size());
        events.Indexes.reserve(split.Messages.size());
        for (const TAgentMessageRef& m : split.Messages) {
            // Asked again before each message, so a shutdown during a long frame takes effect in
            // the middle of it.
            if (Finishing()) {
                flush(); // what was handed on before stays handed on
                return;
            }
            index = static_cast<int>(&m - split.Messages.data());
            kind = m.Kind;
            const bool gathered = IsEventKind(m.Kind);
            // With kinds 5, 7, 60 and 9, the events 5 and 7 reach the spooler together before 60
            // changes the device, and 9 follows in the last flush.
            if (!gathered && !flush()) {
                return;
            }
            // AddEvent stores this number beside the event, so that a failure found only at the
            // flush can still name the right message.
            events.Index = index;
            const QString failure = DispatchAgentMessage(Connection, m.Kind, header.Mac, Frame.sliced(m.Offset, m.Size),
                                                         gathered ? &events : nullptr);
            if (!failure.isEmpty()) {
                // A gathered message can fail by its size while earlier events still wait. Those
                // are flushed first; if that fails too, only the earlier failure is reported.
                if (!gathered || flush()) {
                    fail(index, kind, failure);
                }
                return;
            }
        }
        if (!flush()) {
            return;
        }
        // Reached only when all known messages went through, and only with Debug on.
        if (split.UnknownKind >= 0 && Debugging()) {
            const QString text = QStringLiteral("--------> PNo : %1 / CMD : %2 = %3 : Unknown Protocol 01(%4 Bytes)")
                                     .arg(split.UnknownIndex)
                                     .arg(Kind2(split.UnknownKind))
                                     .arg(Connection.PeerAddress())
                                     .arg(Frame.size());
            // The text holds the address and the frame size, so a change of either replaces the
            // device's stored message.
            if (TKRO_Device* device = Connection.Device(); device != nullptr && device->GetLastUnknownMsg() != text) {
                device->SetLastUnknownMsg(text);
            }
            if (Server().AddReportedKind(QStringLiteral("01:%1").arg(split.UnknownKind))) {
                WriteExceptionLog(LogLog, text);
            }
        }
    } catch (...) {
        // No exception of the frame's handling leaves this method. An index of -1 in the line
        // means that it failed before the first message.
        AgentRecordRefusals().Count(QStringLiteral("Agent frame"),
                                    QStringLiteral("PNo : %1 / CMD : %2 / ").arg(index).arg(Kind2(kind)) +
                                        ExceptionText(std::current_exception()));
    }
}

// Hands over the gathered events and empties the lists in any case, so events that found no room
// are dropped, not tried again.
TAgentIntake::TFrameEvents::TFlushResult TAgentIntake::FlushEvents(TFrameEvents& Events) {
    TFrameEvents::TFlushResult result;
    if (Events.Items.empty()) {
        return result;
    }
    TServerEventSpooler* spooler = Server().EventSpooler();
    const int added = spooler != nullptr ? spooler->AddFrame(Events.Items) : 0;
    // AddFrame's count is also the position of the first event left out: with 5 events and 3
    // added, entry 3 is reported with its kind and its place in the frame. A missing spooler
    // counts as 0 added.
    if (added < static_cast<int>(Events.Items.size())) {
        result.Index = Events.Indexes[static_cast<std::size_t>(added)];
        result.Kind = Events.Items[static_cast<std::size_t>(added)].Code;
        result.Failure = QString::fromLatin1(kErrEventBuffer);
    }
    Events.Items.clear();
    Events.Indexes.clear();
    return result;
}

// Returns an empty text when the message was added or gathered. For a gathered one that is no
// promise yet: a full buffer shows only in FlushEvents.
QString TAgentIntake::AddEvent(TKRO_Device& Device, int Kind, QByteArrayView Message, bool HostData,
                               TFrameEvents* Events) {
    TServerEventSpooler* spooler = HostData ? Server().IPMDataSpooler() : Server().EventSpooler();
    if (Message.size() > kEventPayloadSize) {
        // Not a full spooler: the message can never fit a slot.
        const QString text = QStringLiteral("message of kind %1 with %2 bytes exceeds the event slot of %3 bytes")
                                 .arg(Kind)
                                 .arg(Message.size())
                                 .arg(kEventPayloadSize);
        AgentRecordRefusals().Count(QStringLiteral("AgentIntake.AddEvent"), text);
        return text;
    }
    // Host data is not gathered, because FlushEvents writes to the event spooler and host data
    // belongs in the other one.
    if (Events != nullptr && !HostData) {
        Events->Items.push_back({Device.GetDeviceData(), Kind, Message});
        Events->Indexes.push_back(Events->Index);
        return {};
    }
    // A missing spooler gives the same text as a full one. Callers compare with exactly this text
    // to avoid counting the failure again.
    if (spooler == nullptr || !spooler->Add(Device.GetDeviceData(), 0, Kind, Message)) {
        return QString::fromLatin1(kErrEventBuffer);
    }
    return {};
}

void TAgentIntake::UnknownKind02(TTcpConnection& Connection, TKRO_Device& Device, std::uint8_t Kind, int Size) {
    if (!Debugging()) {
        return;
    }
    const QString text = QStringLiteral("CMD : %1 = %2 : Unknown Protocol 02 (%3 Bytes)")
                             .arg(Kind2(Kind))
                             .arg(Connection.PeerAddress())
                             .arg(Size);
    Message(text);
    // The same kind, address and size in a row makes one log line; the message above is sent each
    // time.
    if (Device.GetLastUnknownMsg() != text) {
        Device.SetLastUnknownMsg(text);
        WriteExceptionLog(LogError, text);
    }
}

QString TAgentIntake::DispatchAgentProtocol02(TTcpConnection& Connection, std::uint8_t Kind, const std::uint8_t* Mac,
                                              QByteArrayView Message) {
    // Without a gathering list an event goes straight to the spooler, so its failure is known when
    // this returns.
    return DispatchAgentMessage(Connection, Kind, Mac, Message, nullptr);
}

// An empty result means handled or deliberately ignored; a text means that the message could not
// be handed on.
QString TAgentIntake::DispatchAgentMessage(TTcpConnection& Connection, std::uint8_t Kind, const std::uint8_t* Mac,
                                           QByteArrayView Message, TFrameEvents* Events) {
    if (Finishing()) {
        return {};
    }
    // Comes before the device lookup, because a registration may arrive on a connection that has
    // no device yet. If it yields none, Bind with null also drops a device bound earlier.
    if (Kind == akRegister) {
        TKRO_Device* device = Reg_NewDevice(Connection, Mac, Message);
        Bind(Connection, device);
        if (device != nullptr && FParts.Options != nullptr) {
            // The option's wait time is scaled by 1000, so 30 becomes 30000. It is set only once a
            // device is registered.
            Connection.SetReadTimeout(FParts.Options->GetWaitTime() * 1000);
        }
        return {};
    }
    TKRO_Device* device = Connection.Device();
    if (device == nullptr) {
        // A switch whose slot was deleted comes back on the slot it had.
        device = Server().MacOf1(Mac, true);
        // A MAC without a slot cannot be served until the switch registers, so its message is
        // dropped without an error.
        if (device == nullptr) {
            return {};
        }
        Bind(Connection, device);
        Server().Add(device); // only when its identifier has no device in the list
    }
    // Both are set before the check below, so a deleted or inactive device also shows as running
    // and keeps its last kind, which HandleRxError puts into its text.
    device->SetDevState(asRunning);
    device->SetLastAgentKind(Kind);
    if (device->GetDeleted() || !device->GetActive()) {
        return {};
    }
    if (IsEventKind(Kind)) {
        return AddEvent(*device, Kind, Message, false, Events);
    }
    switch (Kind) {
    // Accepted without effect; the case keeps this kind from being reported as unknown.
    case 26:
        return {};
    case 59:
        device->SetRadioBlock(Message);
        return {};
    case 60:
        device->SetWirelessInfo(Message);
        return {};
    case 166:
        device->SetAgentInfo166(Message);
        return {};
    case kConfigRequestKind: {
        // The MAC follows the kind byte and takes bytes 1 to 6, so at least 7 bytes are needed. A
        // shorter message skips this check and goes to the spool.
        if (Message.size() > 6 && Server().MacOf1(reinterpret_cast<const std::uint8_t*>(Message.data()) + 1, false)) {
            return {}; // the switch asking for its configuration is already registered
        }
        if (FParts.ConfigSpool == nullptr || !FParts.ConfigSpool->Add(Message, device->GetID())) {
            return QString::fromLatin1(kErrConfigBuffer);
        }
        return {};
    }
    case akHostData:
        // Kept only when both the server's option and the device's own mode ask for it; otherwise
        // it is dropped without a failure.
        if (FParts.Options != nullptr && FParts.Options->GetIPM() && device->GetIPMgmtMode() != 0) {
            return AddEvent(*device, Kind, Message, true);
        }
        return {};
    default:
        UnknownKind02(Connection, *device, Kind, static_cast<int>(Message.size()));
        return {};
    }
}

// ---- registration -------------------------------------------------------------------------------------------

TKRO_Device* TAgentIntake::Reg_NewDevice(TTcpConnection& Connection, const std::uint8_t* Mac, QByteArrayView Message) {
    // Stays null if the MAC is refused or no slot is found, and the caller then unbinds the
    // connection. A failure after the lookup succeeded still returns the device.
    TKRO_Device* device = nullptr;
    try {
        const MacBytes mac(Mac, 6);
        // An all-zero MAC would make different switches share one identity, so it is refused
        // before any lookup.
        if (MacBytesToInt64(mac) == 0) {
            throw std::runtime_error(kErrInvalidMac);
        }
        const QString macText = MacToStr(mac);
        const QString model = ReadText(Message, AgentRegModelOffset, AgentRegModelSize);
        device = Server().MacOf(macText, false);
        if (device != nullptr) {
            // A known switch reconnects.
            if (device->GetDevState() != 1) {
                Server().RemoveErrDeviceList(device->GetID(), 0);
            }
            if (device->GetActive()) {
                device->SetDevState(asRunning);
            }
            // Must be worked out before Bind, which writes the new address into the device and
            // would hide the change. An empty model is compared as the default name, so it is not
            // taken for a change from that name.
            const bool changed =
                device->GetModelName() != (model.isEmpty() ? QString::fromLatin1(kDefaultModelName) : model) ||
                device->GetRegIPPstr() != Connection.PeerAddress();
            Bind(Connection, device);
            // A reconnect with the same model and address makes no event, so a switch that often
            // drops its connection does not fill the buffer.
            if (changed) {
                device->SetModelName(model);
                const QString failure = AddEvent(*device, kRegEventChanged, Message, false);
                if (!failure.isEmpty()) {
                    throw std::runtime_error(failure.toStdString());
                }
            }
        } else {
            device = RegisterNew(Connection, Mac, macText, Message, model);
        }
    } catch (...) {
        // The failure stops here and is logged only with Debug on; the caller sees it only as a
        // missing device.
        DebugLog(QStringLiteral("Reg_NewDevice"), ExceptionText(std::current_exception()));
    }
    if (device != nullptr) {
        device->SetDeviceKind(1);
        device->UpdateState([&](TDeviceStateRec& State) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(Message.data());
            // The fields below take the ten bytes 65 to 74, the word being bytes 68 to 71. A
            // shorter message leaves the values of an earlier registration in place.
            if (Message.size() >= AgentRegBytesOffset + 10) {
                State.AgentByteA = b[65];
                State.AgentByteB = b[66];
                State.AgentByteC = b[67];
                State.AgentWord = qFromLittleEndian<std::uint32_t>(b + 68);
                State.AgentByteD = b[72];
                State.AgentByteE = b[73];
                State.AgentByteF = b[74];
            }
        });
    }
    return device;
}

// Fills a slot for a switch that has no active entry: its own old slot if there is one, else the
// next free number. Throws when neither exists; a full event buffer does not undo the
// registration.
TKRO_Device* TAgentIntake::RegisterNew(TTcpConnection& Connection, const std::uint8_t* Mac, const QString& MacText,
                                       QByteArrayView Message, const QString& ModelName) {
    // Counts in the destructor, so the attempt is counted on each way out, also when no slot is
    // found and the method throws.
    struct CountOnExit {
        TKRO_Server& Server;
        ~CountOnExit() { Server.IncConectedCount(); }
    } count{Server()};

    int eventKind = kRegEventReturned;
    // The lookup with true also finds a deleted slot, so a returning switch gets its old place and
    // does not use up a new one.
    TKRO_Device* device = Server().MacOf(MacText, true);
    if (device == nullptr) {
        eventKind = kRegEventNew;
        device = Server().ID_Of(Server().NextDeviceID());
    }
    if (device == nullptr) {
        if (FParts.Monitors != nullptr) {
            FParts.Monitors->SetSlotsFull(true);
        }
        if (FParts.OnNoSlot) {
            FParts.OnNoSlot(MacText, Connection.PeerAddress());
        }
        DebugLog(QStringLiteral("Reg_NewDevice"),
                 QStringLiteral("%1 : %2").arg(QString::fromLatin1(kErrNoDeviceIndex), MacText));
        throw std::runtime_error(kErrNoDeviceIndex);
    }
    const QString peer = Connection.PeerAddress();
    // Read here because SetPeerIPstr below overwrites it; the choice between a new and a moved
    // device needs the old value.
    const QString previousPeer = device->GetPeerIPstr();
    device->SetModelName(ModelName);
    device->SetDeleted(false);

    QString name = ReadText(Message, AgentRegNameOffset, AgentRegNameSize);
    if (name.isEmpty()) {
        name = device->GetModelName();
    }
    // Several switches named only after their model could not be told apart in a list, so the
    // address is appended: a switch named just like its model becomes the model name, a dash and
    // the address.
    if (name.toUpper() == ModelDisplayName(device->GetModelID())) {
        name = name + QStringLiteral(" - ") + peer;
    }
    device->SetDeviceName(name);
    device->SetMacAddr(MacText);
    // This mode is what DispatchAgentMessage later checks before it keeps the device's host data.
    device->SetIPMgmtMode(FParts.Options != nullptr && FParts.Options->GetIPM() ? 1 : 0);
    Server().Add(device);
    const auto [manager1, manager2] = Server().DefaultManagers();
    // Key 0 stands in when there is no default manager, so the pointer must be looked at to tell
    // this from an operator whose key is 0.
    device->SetManager1(manager1, manager1 != nullptr ? static_cast<std::int32_t>(manager1->Key()) : 0);
    device->SetManager2(manager2, manager2 != nullptr ? static_cast<std::int32_t>(manager2->Key()) : 0);

    device->SetDevState(asNew);
    device->SetPeerIPstr(peer);
    device->SetSNMPState(kSNMPStateNew);

    // The MAC as a number is the key of the configuration spool, used for the lookup and for the
    // delete at the end.
    const std::int64_t key = MacBytesToInt64(MacBytes(Mac, 6));
    if (eventKind == kRegEventNew) {
        std::optional<TConfigItem> item;
        if (FParts.ConfigSpool != nullptr) {
            item = FParts.ConfigSpool->FindByKey(key);
        }
        // A waiting configuration request supplies the settings: its one group goes into all three
        // groupings.
        if (item) {
            const QByteArrayView record(reinterpret_cast<const char*>(item->Data().data()),
                                        static_cast<qsizetype>(item->Data().size()));
            const std::int32_t group = ReadI32(record, kConfigItemGroup);
            device->SetPIDLogical(group);
            device->SetPIDNetClass(group);
            device->SetPIDDepartment(group);
            // A community given for both directions wins. Without it, reading uses the record's
            // own field and writing the server's default.
            const QString both = ReadText(record, kConfigItemCommunityBoth, kConfigItemTextSize);
            if (!both.isEmpty()) {
                device->SetCommunityR(both);
                device->SetCommunityW(both);
            } else {
                device->SetCommunityR(ReadText(record, kConfigItemCommunity, kConfigItemTextSize));
                device->SetCommunityW(Server().GetWriteCommunity());
            }
        } else {
            device->SetPIDLogical(0);
            device->SetPIDNetClass(0);
            device->SetPIDDepartment(0);
            device->SetUserProfile(Server().DefaultSNMPProfile());
            device->SetCommunityR(Server().GetReadCommunity());
            device->SetCommunityW(Server().GetWriteCommunity());
            // A slot that still holds another address makes the event a move; an empty old address
            // leaves it a new device. This is asked only when no configuration request was found.
            if (!previousPeer.isEmpty() && previousPeer != peer) {
                eventKind = kRegEventMoved;
            }
        }
    } else {
        // A returning switch keeps the groups and the profile of its old slot; only the
        // communities go back to the server's defaults.
        device->SetCommunityR(Server().GetReadCommunity());
        device->SetCommunityW(Server().GetWriteCommunity());
    }

    // The observer was made for an empty slot: it polls with the registration's communities and profile.
    if (const std::shared_ptr<TDeviceObserver> observer = device->SharedObserver()) {
        observer->ApplySNMPSettings();
    }
    // Binding comes after the settings, so a device reached through the connection already has its
    // name, managers and communities.
    Bind(Connection, device);
    device->SetDeleted(false);
    device->SetActive(true);
    device->UpdateState([](TDeviceStateRec& State) { State.FirmwareBuild = 0; });
    // Added once the device is bound and active, so whoever handles the event finds the
    // registration complete.
    const QString failure = AddEvent(*device, eventKind, Message, false);
    if (FParts.ConfigSpool != nullptr) {
        // Deleted whether or not it was used, so a later registration of this MAC does not pick up
        // an old request. The record read above is needed no more by now.
        FParts.ConfigSpool->DeleteDeviceData(key);
    }
    if (!failure.isEmpty()) {
        // Anyone may register a MAC while the event buffer is full: a count line, not a line each.
        AgentRecordRefusals().Count(QStringLiteral("Reg_NewDevice"), failure);
    }
    return device;
}

// ---- read failures ------------------------------------------------------------------------------------------

QString TAgentIntake::HandleAgentRxError(TTcpConnection& Connection, TIntakeState& State, const QString& ErrorText) {
    return HandleRxError(Connection, State, ErrorText, false);
}

QString TAgentIntake::HandleAgentRxErrorEx(TTcpConnection& Connection, TIntakeState& State, const QString& ErrorText) {
    return HandleRxError(Connection, State, ErrorText, true);
}

// Records why a connection ended and decides the device's next state, at once or after a delay.
// Wait selects the variant that may delay. KeepAgentState is set on the paths that gave the device
// a state or left one pending; the early returns leave it alone.
QString TAgentIntake::HandleRxError(TTcpConnection& Connection, TIntakeState& State, const QString& ErrorText,
                                    bool Wait) {
    const QString peer = Connection.PeerAddress();
    TKRO_Device* device = Connection.Device();
    try {
        // Without a device there is no state to change, so the end is only counted, and not even
        // that during a shutdown.
        if (device == nullptr) {
            if (!Finishing()) {
                AgentConnectionEnds().Count(
                    QLatin1String(Wait ? "Run8 / unknown connection" : "Run3 / unknown connection"),
                    peer + QStringLiteral(" / ") + ErrorText);
            }
            return ErrorText;
        }
        const std::uint8_t state = device->GetDevState();
        if (Finishing() || state == asShutdown || state == asDeleted) {
            // With the outer condition this leaves one case: the device is shut down while the
            // server runs on. The connection is closed here and the fixed text replaces the real
            // one. A deleted device or a finishing server gets its text back unchanged.
            if (!Finishing() && state != asDeleted) {
                Connection.Close();
                device->SetLastError(QString::fromLatin1(kErrUnknown));
                return QString::fromLatin1(kErrUnknown);
            }
            return ErrorText;
        }
        const std::int32_t id = device->GetID();
        const QString text = Wait ? QStringLiteral("[ID : %1 / %2] %3").arg(id).arg(peer, ErrorText)
                                  : QStringLiteral("[ID : %1 / %2] [Last CMD : %3] %4")
                                        .arg(id)
                                        .arg(peer)
                                        .arg(device->GetLastAgentKind())
                                        .arg(ErrorText);
        device->SetLastError(text);
        // A frame cut by a full event buffer is counted and logged by the spooler, once a second. Other ends are
        // counted too: whoever sends a MAC is a switch, and a crowd that connects and drops again must not
        // write a line each; a single end still makes its line at once.
        if (ErrorText != QLatin1String(kErrEventBuffer)) {
            AgentConnectionEnds().Count(EndReason(Wait, ErrorText), text);
        }
        // A device without a MAC is set to disconnected at once, whatever the error was and even
        // with Wait.
        if (device->GetMacAddr().isEmpty()) {
            WriteExceptionLog(LogError, QLatin1String(Wait ? "Run6" : "Run2"), text);
            device->SetDevState(asDisconnect);
            State.KeepAgentState = true;
            return ErrorText;
        }
        // Device number 0 gets its last error and its count line, but no new state.
        if (id == 0) {
            return ErrorText;
        }
        const bool timeout = IsTimeout(ErrorText);
        // A time-out means a silent switch and gives sleep, a closed or reset connection gives
        // disconnect, and other errors give a receive error.
        const std::uint8_t next = timeout ? asSleep : IsClosedText(ErrorText) ? asDisconnect : asRxErr;
        // A device in an SNMP fault state takes the dropped connection's state at once, even with a disconnect wait.
        if (Wait && !timeout && !IsSNMPFaultState(device->GetSNMPState())) {
            // The state is not changed yet. With a local time of 1000 and a wait of 30 it falls
            // due at 1030; a switch that registers again before that is taken off the list by
            // Reg_NewDevice when its state is not 1.
            const std::int64_t due = Server().DeviceHost().LocalTime64() + DisconnectWaitTime();
            device->SetPendingError(due, next, ErrorText.left(TKRO_Device::kPendingErrorTextMax));
            Server().AddErrDeviceList(device);
            State.KeepAgentState = true;
            return ErrorText;
        }
        device->SetDevState(next);
        State.KeepAgentState = true;
    } catch (...) {
        // The label tells how far it got: Run9 or Run4 without a device, Run7 with one. The caller
        // still gets the original error text.
        WriteExceptionLog(LogError, QLatin1String(device == nullptr ? (Wait ? "Run9" : "Run4") : "Run7"),
                          ExceptionText(std::current_exception()));
    }
    return ErrorText;
}

} // namespace kro
