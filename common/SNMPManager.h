#pragma once
// The SNMP manager stack under the SNMP agent: one Net-SNMP single session towards one device, the settings
// kept in it (version, community or SNMPv3 user, remote host and port, time-out) and blocking get, get-next,
// get-bulk, set and subtree walk. A failed request raises ESNMPStackError; the agent decides what to do.

#include <QByteArray>
#include <QString>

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

class TSNMPManager {
public:
    TSNMPManager();
    ~TSNMPManager();
    TSNMPManager(const TSNMPManager&) = delete;
    TSNMPManager& operator=(const TSNMPManager&) = delete;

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
    // Forgets the session, so that the next request opens a new one and discovers the SNMPv3 engine again.
    void DiscoverEngine();
    bool SessionOpen() const { return FSession != nullptr; }

    std::vector<TSNMPObject>& RequestObjects() { return FRequest; }
    void SendGet();
    void SendGetNext();
    void SendSet();
    void SendGetBulk(int NonRepeaters, int MaxRepetitions);
    // Get-next from Root until the answer leaves the subtree or the view ends; every object found inside
    // the subtree is in Response().
    void Walk(const QString& Root);

    int ErrorStatus() const { return FErrorStatus; }
    int ErrorIndex() const { return FErrorIndex; }
    const QString& ErrorDescription() const { return FErrorDescription; }
    const std::vector<TSNMPObject>& Response() const { return FResponse; }

private:
    void* OpenSession();
    void CloseSession();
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

    void* FSession = nullptr;
    bool FSessionIsV3 = false;

    std::vector<TSNMPObject> FRequest;
    std::vector<TSNMPObject> FResponse;
    int FErrorStatus = 0;
    int FErrorIndex = 0;
    QString FErrorDescription;
};

} // namespace kro
