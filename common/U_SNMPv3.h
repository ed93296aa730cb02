#pragma once
// The SNMP agent of every program: TSimpleSNMPAgent talks to one device in SNMPv1, SNMPv2c or SNMPv3 (get,
// get-next, set, walk, get-bulk), picks the community or SNMPv3 user of each request and collects results and
// error entries into TSNMP_Info lists. One agent is used by one thread at a time.

#include "common/SNMPManager.h"
#include "common/ThreadTimer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace kro {

static_assert(std::endian::native == std::endian::little, "the profile record is mapped as little-endian");

#pragma pack(push, 1)
// An SNMPv3 user as console and server keep it (table SNMPUserProfile; payload of command 1271). Texts are
// NUL-terminated single-byte fields; the selectors use the codes kSnmpAuth* and kSnmpPriv*.
struct TSNMPUserProfile {
    std::int32_t ProfileIDX;
    char Reserved4[60];
    char UserName[60];
    std::uint8_t AuthProtocol;
    std::uint8_t EncrAlgorithm;
    char AuthPW[60];
    char EncrPW[60];
};
#pragma pack(pop)
static_assert(sizeof(TSNMPUserProfile) == 246);
static_assert(offsetof(TSNMPUserProfile, Reserved4) == 4);
static_assert(offsetof(TSNMPUserProfile, UserName) == 64);
static_assert(offsetof(TSNMPUserProfile, AuthProtocol) == 124);
static_assert(offsetof(TSNMPUserProfile, EncrAlgorithm) == 125);
static_assert(offsetof(TSNMPUserProfile, AuthPW) == 126);
static_assert(offsetof(TSNMPUserProfile, EncrPW) == 186);

// Request actions of SendRequest and SendQuery.
inline constexpr int kSnmpActionGet = 160;
inline constexpr int kSnmpActionGetNext = 161;
inline constexpr int kSnmpActionSet = 164;

// Progress codes of OnProgress.
inline constexpr std::uint8_t kSnmpProgressAnswer = 1;  // a response without error status
inline constexpr std::uint8_t kSnmpProgressError = 2;   // error status, or a numbered stack error
inline constexpr std::uint8_t kSnmpProgressNoCreds = 9; // nothing sent: no community or no usable SNMPv3 user

// Process-wide defaults of new agents; programs load them from their INI file ([SNMP] AgentPort and
// DefaultCommunity) with LoadSNMPAgentDefaults.
struct TSNMPAgentDefaults {
    int Port = 161;
    QString Community = QStringLiteral("sivrax");
};
TSNMPAgentDefaults SNMPAgentDefaults();
void SetSNMPAgentDefaults(const TSNMPAgentDefaults& Defaults);
void LoadSNMPAgentDefaults(const QString& IniFileName);

class TSimpleSNMPAgent;

// Objects of a request or results of one: parallel lists of OIDs and values, each value with its type.
// Values may be longer than Oids (a stale tail); index i of Values belongs to index i of Oids.
class TSNMP_Info {
public:
    explicit TSNMP_Info(TSimpleSNMPAgent* Owner) : FOwner(Owner) {}

    TSimpleSNMPAgent* Owner() const { return FOwner; }
    void Clear();
    void Add(const QString& Oid, const QString& Value, int ValueType);
    // The same with the octets of an OCTET STRING as received.
    void Add(const TSNMPObject& Object);
    void Delete(int Index);
    // Count of Values.
    int GetCount() const { return static_cast<int>(FValues.size()); }
    int OidCount() const { return static_cast<int>(FOids.size()); }
    const QStringList& Oids() const { return FOids; }
    // std::out_of_range outside the lists.
    const QString& GetOid(int Index) const;
    const QString& GetValue(int Index) const;
    // The stored type; 4 when 0 was stored.
    int GetValueType(int Index) const;
    // The octets of an OCTET STRING result (empty for other values).
    const QByteArray& GetValueBytes(int Index) const;
    // Value of the first OID equal to Oid (case-insensitive); empty when absent.
    QString GetValueByOid(const QString& Oid) const;
    // 0 when the text is empty or not a number (std::out_of_range outside the list).
    int GetValueAsInteger(int Index) const;
    // 0 when the text is not a number or the index is outside the list.
    qint64 GetValueAsInt64(int Index) const;

private:
    struct Entry {
        QString Text;
        int Type = 0;
        QByteArray Raw;
    };
    void PadValues();
    void Put(const QString& Oid, Entry Value);

    TSimpleSNMPAgent* FOwner;
    QStringList FOids;
    std::vector<Entry> FValues;
};

class TSimpleSNMPAgent {
public:
    using TSNMPProgressEvent = std::function<void(std::uint8_t Code)>;

    TSimpleSNMPAgent(const QString& Host, int Port, TSNMPProgressEvent OnProgress);
    ~TSimpleSNMPAgent();
    TSimpleSNMPAgent(const TSimpleSNMPAgent&) = delete;
    TSimpleSNMPAgent& operator=(const TSimpleSNMPAgent&) = delete;

    const QString& CommunityR() const { return FCommunityR; }
    void SetCommunityR(const QString& Value);
    const QString& CommunityW() const { return FCommunityW; }
    void SetCommunityW(const QString& Value);
    // Ends the request in flight and fails every later one as a time-out; for an owner that is going away.
    void Abort() { FStack.Abort(); }
    // Set by the owner's thread while a poll on another thread may read it.
    std::uint8_t Paused() const { return FPaused.load(); }
    void SetPaused(std::uint8_t Value) { FPaused.store(Value); }
    // The profile is an immutable record shared with its owner: an update there replaces the record and hands
    // the agent the new one, so the agent never reads a record half-written or freed.
    std::shared_ptr<const TSNMPUserProfile> UserProfile() const;
    void SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile);
    void Set_UserProfileData(std::shared_ptr<const TSNMPUserProfile> Profile, bool Discover);
    // With a profile: SNMPv3 and the profile's user; without: SNMPv2c. Raises ESNMPStackError for a profile
    // the library cannot serve (3DES privacy, a short password, an unknown selector).
    void ApplyProfile();

    TSNMP_Info& RequestInfo() { return FRequestInfo; }
    TSNMP_Info& ResultInfo() { return FResultInfo; }
    const TSNMP_Info& ResultInfo() const { return FResultInfo; }

    QString HostIP() const { return FStack.RemoteHost(); }
    void SetHostIP(const QString& Host);
    int HostPort() const { return FStack.RemotePort(); }
    void SetHostPort(int Port) { FStack.SetRemotePort(Port); }
    int SNMPVersion() const { return FStack.SNMPVersion(); }
    void SetSNMPVersion(int Version) { FStack.SetSNMPVersion(Version); }
    int Timeout() const { return FStack.Timeout(); }
    void SetTimeout(int Seconds) { FStack.SetTimeout(Seconds); }
    bool UseIPv6() const { return FStack.UseIPv6(); }
    // The device's SNMPv3 engine identifier as far as learned; empty before the first discovery.
    QByteArray EngineID() const { return FStack.EngineID(); }

    TOn_DebugMsgEvent On_DebugMsgEvent; // kept for the owners; the agent never raises it

    bool SendRequest(int Action);
    bool SendQuery(int Action);
    bool GetRequest(const QString& Oid);
    bool QueryValue(const QString& Oid, QString& Value, bool WithProgress);
    bool SetMIBData(const QString& Oid, const QString& Value, int ValueType, bool WithProgress);
    // Request objects prefix + item (empty value, type 2): the list form trims each item, the string-list form
    // does not, the comma form splits the text first and trims.
    void MakeOidList(const QString& Prefix, std::initializer_list<QString> Items);
    void MakeOidList(const QString& Prefix, const QString& CommaText);
    void MakeOidList(const QString& Prefix, const QStringList& Items);
    // True when Oid lies in the subtree of Prefix (or equals it), arc by arc: 1.1 does not contain 1.10.
    static bool IsOidInSubtree(const QString& Prefix, const QString& Oid);
    // Walks a subtree: SNMPv1 by get-next, later versions by get-bulk passes of Count rows. Raises on failure.
    // A walk collects at most WalkRowCeiling() rows and logs when it stops there.
    bool Walk(const QString& RootOid, int Count, int TimeoutSec, bool Flag);
    bool Work_v1(const QString& RootOid, int Count, int TimeoutSec, bool Flag);
    bool Work_v2(const QString& RootOid, bool SinglePass, int Limit, int NonRepeaters, int MaxRepetitions, bool Flag);
    bool GetBulk(const QString& Oid, int NonRepeaters, int MaxRepetitions);
    int WalkRowCeiling() const { return FStack.WalkRowCeiling(); }
    void SetWalkRowCeiling(int Rows) { FStack.SetWalkRowCeiling(Rows); }
    // Failure handling of a request (the message reads "<code>: <text>"); always false.
    bool Do_Exception(const QString& Message, bool WithProgress);
    // Boot time and uptime: "yyyy.MM.dd  hh:nn:ss  (<days>Days hh h, nn m, ss s ) "; empty when Now <= 0.
    static QString FormatSysUpTime(qint64 Ticks, double Now);

private:
    bool PrepareRequest(bool Write);
    bool Send(int Action, bool WithProgress);
    bool CollectResults(bool WithProgress);
    bool GetQueryValue();
    void LoadRequestObjects();
    void Progress(std::uint8_t Code, bool WithProgress);
    void LogWalkCut(const QString& Walk, const QString& RootOid) const;
    void LogNotIncreasing(const QString& Walk, const QString& RootOid) const;

    TSNMPManager FStack;
    TSNMPProgressEvent FOnProgress;
    QString FCommunityR;
    QString FCommunityW;
    QByteArray FCommunityRBytes; // as sent: code page 949
    QByteArray FCommunityWBytes;
    std::atomic<std::uint8_t> FPaused{0};
    mutable std::mutex FProfileLock; // the pointer only; the record itself never changes
    std::shared_ptr<const TSNMPUserProfile> FProfile;
    TSNMP_Info FRequestInfo{this};
    TSNMP_Info FResultInfo{this};
};

} // namespace kro
