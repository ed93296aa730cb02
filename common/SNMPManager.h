#pragma once
// The SNMP manager stack under the SNMP agent: one Net-SNMP single session towards one device, the settings
// kept in it (version, community or SNMPv3 user, remote host and port, time-out) and blocking get, get-next,
// get-bulk, set and subtree walk. A failed request raises ESNMPStackError; the agent decides what to do.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kro {

// Codes of ESNMPStackError. The agent reacts to the first two; the rest only carry the reason.
inline constexpr int kSnmpErrTimeout = 301;          // no answer within the time-out
inline constexpr int kSnmpErrRediscover = 311;       // SNMPv3 engine identifier or time window no longer valid
inline constexpr int kSnmpErrLibraryBase = 1000;     // + Net-SNMP's error number without its sign
inline constexpr int kSnmpErrBadSetting = 2001;      // a setting the stack cannot use (version, port, user)
inline constexpr int kSnmpErrUnsupportedPriv = 2002; // a privacy protocol the library does not offer (3DES)
inline constexpr int kSnmpErrBadValue = 2003;        // a request object whose OID or value cannot be encoded

class ESNMPStackError : public std::runtime_error {
public:
    // The message reads "<code>: <text>", as the agent's error entries expect.
    ESNMPStackError(int Code, const QString& Text);
    int Code() const { return FCode; }

private:
    int FCode;
};

// ASN.1 tags of the value types that results carry.
enum TSNMPValueType : int {
    SnmpInteger = 2,
    SnmpOctetString = 4,
    SnmpNull = 5,
    SnmpObjectId = 6,
    SnmpIpAddress = 64,
    SnmpCounter32 = 65,
    SnmpGauge32 = 66,
    SnmpTimeTicks = 67,
    SnmpOpaque = 68,
    SnmpCounter64 = 70,
    SnmpNoSuchObject = 128,
    SnmpNoSuchInstance = 129,
    SnmpEndOfMibView = 130,
};

// One object of a request or a response. Value is the text form (see FormatValue); Raw keeps the octets of
// an OCTET STRING exactly as received, since binary values (physical addresses) do not survive a text.
struct TSNMPObject {
    QString Oid;
    QString Value;
    int ValueType = SnmpOctetString;
    QByteArray Raw;
};

// Selector codes of the SNMPv3 user record (the profile editor's lists).
inline constexpr std::uint8_t kSnmpAuthNone = 0;
inline constexpr std::uint8_t kSnmpAuthMD5 = 1;
inline constexpr std::uint8_t kSnmpAuthSHA = 2;
inline constexpr std::uint8_t kSnmpPrivNone = 0;
inline constexpr std::uint8_t kSnmpPrivDES = 1;
inline constexpr std::uint8_t kSnmpPrivAES = 2;
inline constexpr std::uint8_t kSnmpPriv3DES = 3;

// An SNMPv3 user. The security level follows from the selectors: no authentication protocol gives
// noAuthNoPriv, no privacy protocol authNoPriv, both authPriv.
struct TSNMPUser {
    QByteArray UserName;
    std::uint8_t AuthProtocol = kSnmpAuthNone;
    QByteArray AuthPassword;
    std::uint8_t PrivProtocol = kSnmpPrivNone;
    QByteArray PrivPassword;

    bool operator==(const TSNMPUser&) const = default;
};

// Parses a dotted OID ("1.3.6.1", a leading dot allowed); false for anything else.
bool ParseOid(const QString& Text, std::vector<unsigned long>& Arcs);

// True when Arcs lies in the subtree of Root or equals it, compared arc by arc: 1.1 does not contain 1.10.
bool OidInSubtree(const std::vector<unsigned long>& Root, const std::vector<unsigned long>& Arcs);
// The same for texts; false when either is no OID.
bool OidInSubtree(const QString& Root, const QString& Oid);

// The most rows one walk collects. A device whose subtree never ends (or that counts on for ever) would otherwise
// fill memory; a walk that reaches it stops there, and the caller logs it.
inline constexpr int kSnmpWalkRowCeiling = 100000;

// The checks of every walk on each OID an agent returns: it must lie in the walked subtree and come after the OID
// before it. An agent that answers out of order would lead a walk round in a circle.
class TSNMPWalkGuard {
public:
    enum TStep { Accepted, LeftSubtree, NotIncreasing };

    // Valid() is false when Root is no OID.
    explicit TSNMPWalkGuard(const QString& Root);
    bool Valid() const { return FValid; }
    // Accepted: Oid becomes the OID the next one must follow.
    TStep Step(const QString& Oid);

private:
    std::vector<unsigned long> FRoot;
    std::vector<unsigned long> FLast;
    std::vector<unsigned long> FArcs;
    bool FValid = false;
};

class TSNMPManager {
public:
    TSNMPManager();
    ~TSNMPManager();
    TSNMPManager(const TSNMPManager&) = delete;
    TSNMPManager& operator=(const TSNMPManager&) = delete;

    // Ends the request in flight at once and fails every later one as a time-out: the owner is going away and
    // must not wait for a silent device. Safe from any thread.
    void Abort();

    // 1 = SNMPv1, 2 = SNMPv2c, 3 = SNMPv3.
    int SNMPVersion() const { return FVersion; }
    void SetSNMPVersion(int Version);
    const QByteArray& Community() const { return FCommunity; }
    void SetCommunity(const QByteArray& Community);
    const TSNMPUser& User() const { return FUser; }
    // Checks the user before storing it: 3DES privacy, privacy without authentication, an unknown selector
    // or a password shorter than the library's minimum raise ESNMPStackError and change nothing.
    void SetUser(const TSNMPUser& User);
    const QString& RemoteHost() const { return FHost; }
    void SetRemoteHost(const QString& Host);
    int RemotePort() const { return FPort; }
    void SetRemotePort(int Port);
    bool UseIPv6() const { return FUseIPv6; }
    void SetUseIPv6(bool On);
    // Whole seconds; one try, no retries, so a request never waits longer than this.
    int Timeout() const { return FTimeout; }
    void SetTimeout(int Seconds);

    // Clears the results of the previous request.
    void Reset();
    // Forgets the session and what was learned of the SNMPv3 engine, so that the next request discovers it again.
    // A time-out alone keeps both: a device that comes back answers on the engine it had.
    void DiscoverEngine();
    bool SessionOpen() const { return FSession != nullptr; }
    // The identifier of the device's SNMPv3 engine once discovered; empty before.
    const QByteArray& EngineID() const { return FEngineID; }

    std::vector<TSNMPObject>& RequestObjects() { return FRequest; }
    void SendGet();
    void SendGetNext();
    void SendSet();
    void SendGetBulk(int NonRepeaters, int MaxRepetitions);
    // Get-next from Root until the answer leaves the subtree, the view ends, an answer does not increase or
    // WalkRowCeiling() rows are in; every object found inside the subtree is in Response().
    void Walk(const QString& Root);
    // How the last Walk ended: at the end of the subtree or the view, at the row ceiling (the subtree went on), or
    // at an answer that did not increase.
    enum TWalkEnd { WalkComplete, WalkCut, WalkNotIncreasing };
    TWalkEnd WalkEnd() const { return FWalkEnd; }
    int WalkRowCeiling() const { return FWalkRowCeiling; }
    // Tests lower it to reach it quickly; at least 1.
    void SetWalkRowCeiling(int Rows);

    int ErrorStatus() const { return FErrorStatus; }
    int ErrorIndex() const { return FErrorIndex; }
    const QString& ErrorDescription() const { return FErrorDescription; }
    const std::vector<TSNMPObject>& Response() const { return FResponse; }

    // The request in flight on a session and what the library's answer handler delivered for it.
    struct TPending {
        bool Done = false;
        int Status = 0;          // the library's STAT_SUCCESS, STAT_ERROR or STAT_TIMEOUT
        int LibError = 0;        // the library's error number when not STAT_SUCCESS
        void* Answer = nullptr;  // a copy of the response PDU, freed by the manager
        QByteArray ReportEngine; // the engine identifier a report came from
    };

private:
    void* OpenSession();
    void CloseSession();
    // Asks the device for its SNMPv3 engine identifier on a session of its own.
    void ProbeEngine();
    // Sends Pdu (taken over) on Session and waits for the answer, without any lock while it waits; the outcome
    // is in FPending.
    void Transact(void* Session, bool Usm, void* Pdu);
    void Send(int Command, int NonRepeaters, int MaxRepetitions);
    // Sends one PDU built from the request objects and stores the answer; returns the answer's objects.
    void Exchange(int Command, const std::vector<TSNMPObject>& Objects, int NonRepeaters, int MaxRepetitions,
                  std::vector<TSNMPObject>& Into);

    int FVersion = 2;
    QByteArray FCommunity;
    TSNMPUser FUser;
    QString FHost = QStringLiteral("127.0.0.1");
    int FPort = 161;
    bool FUseIPv6 = false;
    int FTimeout = 3;

    std::atomic<bool> FAborted{false};
    int FAbortFd = -1; // event descriptor that wakes a waiting request at Abort

    void* FSession = nullptr;
    bool FSessionIsV3 = false;
    QByteArray FEngineID;
    TPending FPending;
    int FWalkRowCeiling = kSnmpWalkRowCeiling;
    TWalkEnd FWalkEnd = WalkComplete;

    std::vector<TSNMPObject> FRequest;
    std::vector<TSNMPObject> FResponse;
    int FErrorStatus = 0;
    int FErrorIndex = 0;
    QString FErrorDescription;
};

} // namespace kro
