#pragma once
// What the management port does with the frames of the switch agents: hands each message to the spoolers or the
// device object, registers switches (Reg_NewDevice), binds a connection to its device, and turns a failed read
// into the device's agent state. Every routine runs on the thread of the connection it is given.

#include "server/U_EchoAhead.h"
#include "server/U_ServerHooks.h"
#include "server/U_SessionHooks.h"
#include "server/U_TcpConnection.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

class TApp_Options;
class TConfigSpooler;
class TKRO_Device;
class TKRO_Server;
class TSystemMonitors;

// Offsets in the record of a pending automatic-configuration request that registration reads: the group field
// (int32, the configuration block's value that the console does not show; the switch's three parent groups all
// take it) and the read-only and read-write community texts of 64 bytes.
inline constexpr int kConfigItemGroup = 89;
inline constexpr int kConfigItemCommunity = 105;
inline constexpr int kConfigItemCommunityBoth = 169;
inline constexpr int kConfigItemTextSize = 64;

// Event kinds of a registration in the event spooler.
inline constexpr int kRegEventNew = 1;
inline constexpr int kRegEventChanged = 4;
inline constexpr int kRegEventReturned = -201;
inline constexpr int kRegEventMoved = -202;

// Failure texts that end the handling of a frame.
inline constexpr const char* kErrInvalidMac = "Invalid Mac Addr ";
inline constexpr const char* kErrNoDeviceIndex = "Enough to Device Index ";
inline constexpr const char* kErrEventBuffer = "enough to event buffer";
inline constexpr const char* kErrConfigBuffer = "enough to Config buffer";
inline constexpr const char* kErrUnknown = "MDS_UnknownErr";

// What the intake keeps of one connection besides its socket.
struct TIntakeState {
    bool Refused = false; // an inactive device's agent: closed without a state change
    // The failure that ends the connection has set the device's agent state, or left it to the server's
    // disconnect decision (a disconnect wait): the close of the connection does not set it again.
    bool KeepAgentState = false;
    // The console's session after login; it then reads the connection instead of the intake.
    std::shared_ptr<TConnectionSession> Session;
    // A console before its login: counted among the waiting management connections, and the moment by which it
    // must have sent its next login (one read time-out from its first frame or from the answer to its last login,
    // whatever else it sends meanwhile).
    bool MgmtPending = false;
    // A switch bound to its device: it holds a switch's slot of the listener.
    bool SwitchSlot = false;
    // The echoes answered ahead of the frames queued before them.
    TEchoAhead EchoAhead;
    std::optional<std::chrono::steady_clock::time_point> LoginDeadline;
    // Until its first valid frame, the moment by which it must have sent one: one read time-out from its accept,
    // however its bytes trickle in.
    std::optional<std::chrono::steady_clock::time_point> FrameDeadline;
};

struct TAgentIntakeParts {
    TKRO_Server* Server = nullptr;
    TApp_Options* Options = nullptr;       // finish flag, debug, [Init] WaitTime and IPM, [Alert] DisconnectWaitTime
    TSystemMonitors* Monitors = nullptr;   // the device-limit flag
    TConfigSpooler* ConfigSpool = nullptr; // pending automatic-configuration requests (kind 71)
    std::function<void(const QString& Text)> OnMessage; // the status window's message line
    // A switch (MAC text, peer address) found every device slot taken (may be unset).
    std::function<void(const QString& Mac, const QString& Address)> OnNoSlot;
};

class TAgentIntake {
public:
    explicit TAgentIntake(TAgentIntakeParts Parts);

    // A frame that passed the check: echo (kind 2), whole-frame messages (kinds 31 and 101) or a body of
    // messages. A non-empty result is the failure text that ends the connection.
    QString DispatchAgentFrame(TTcpConnection& Connection, QByteArrayView Frame);
    // Splits the body and hands each message on; failures are logged and drop the rest of the frame.
    void DispatchAgentProtocol01(TTcpConnection& Connection, QByteArrayView Frame);
    // Hands one message on; returns the failure text, empty on success.
    QString DispatchAgentProtocol02(TTcpConnection& Connection, std::uint8_t Kind, const std::uint8_t* Mac,
                                    QByteArrayView Message);
    // Registers the switch of a kind-1 message; the device, or none (failures are logged).
    TKRO_Device* Reg_NewDevice(TTcpConnection& Connection, const std::uint8_t* Mac, QByteArrayView Message);
    // A failed read of an agent connection as the agent state of its device; returns the text that ends the
    // connection.
    QString HandleAgentRxError(TTcpConnection& Connection, TIntakeState& State, const QString& ErrorText);
    QString HandleAgentRxErrorEx(TTcpConnection& Connection, TIntakeState& State, const QString& ErrorText);

    // Binds a device to the connection (or, with none, releases the connection's device). Every binding goes
    // through here under one lock, so that a release never takes a device from a newer connection.
    void Bind(TTcpConnection& Connection, TKRO_Device* Device);
    // Makes the device forget the connection when it still names it; after this the connection may be freed.
    void Release(TTcpConnection& Connection);

    bool Finishing() const;
    bool Debugging() const;
    int DisconnectWaitTime() const;
    TKRO_Server& Server() const { return *FParts.Server; }
    TApp_Options* Options() const { return FParts.Options; }
    void Message(const QString& Text) const;

private:
    // The event messages of one frame, gathered to go to the event spooler together.
    struct TFrameEvents {
        std::vector<TSpoolEvent> Items;
        std::vector<int> Indexes; // each item's place among the frame's messages
        int Index = 0;            // the place of the message being handled
        struct TFlushResult {
            QString Failure; // empty when every event was added
            int Index = -1;  // the first message not added
            int Kind = 0;
        };
    };
    // Hands one message on; an event message goes into Events when given, else straight to the spooler.
    QString DispatchAgentMessage(TTcpConnection& Connection, std::uint8_t Kind, const std::uint8_t* Mac,
                                 QByteArrayView Message, TFrameEvents* Events);
    TFrameEvents::TFlushResult FlushEvents(TFrameEvents& Events);
    QString AddEvent(TKRO_Device& Device, int Kind, QByteArrayView Message, bool HostData,
                     TFrameEvents* Events = nullptr);
    void UnknownKind02(TTcpConnection& Connection, TKRO_Device& Device, std::uint8_t Kind, int Size);
    TKRO_Device* RegisterNew(TTcpConnection& Connection, const std::uint8_t* Mac, const QString& MacText,
                             QByteArrayView Message, const QString& ModelName);
    QString HandleRxError(TTcpConnection& Connection, TIntakeState& State, const QString& ErrorText, bool Wait);
    void DebugLog(const QString& Key, const QString& Text) const;

    TAgentIntakeParts FParts;
    std::mutex FBindLock;
};

} // namespace kro
