/*
 * Sends SNMP requests to one device through a protocol stack and keeps the answers as a list of
 * OIDs with values. For a get or set the request list is filled first; Send then clears the
 * results, resets the stack, applies the community or v3 user, copies the list over and sends.
 * Error texts land in the same result list as answers, so the return value has to be looked at
 * before the values. Walks and bulk requests bypass the request list and pass exceptions on to the
 * caller, while Send turns them into false.
 */
#include "common/U_SNMPv3.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_IniFile.h"
#include "common/CU_Str.h"
#include "common/U_ExceptionLog.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

// Failures of the agent go to the daily log through the assertion path: section = this file, text = the line.
#define SNMP_AGENT_LOG(message) KRO_ASSERT(false, (message))

namespace kro {

namespace {

// Guards g_defaults, which one thread may replace while others read it.
std::mutex g_defaultsLock;
TSNMPAgentDefaults g_defaults;

// A value the device marks as an exception (noSuchObject, noSuchInstance, endOfMibView); its text reads
// "error:" and the exception's name. Told by its type, so that a text that merely holds "error:" stays a value.
bool IsException(const TSNMPObject& Object) {
    return Object.ValueType == SnmpNoSuchObject || Object.ValueType == SnmpNoSuchInstance ||
           Object.ValueType == SnmpEndOfMibView;
}

// A text field of the profile record as the stack takes it: the bytes up to the first NUL, at most 60.
QByteArray ProfileText(const char* Field) {
    return QByteArray(Field, static_cast<qsizetype>(::strnlen(Field, 60)));
}

} // namespace

// Hands out a copy made under the lock, so the caller can use it without holding anything.
TSNMPAgentDefaults SNMPAgentDefaults() {
    std::lock_guard lock(g_defaultsLock);
    return g_defaults;
}

// An agent takes the default community in its constructor, so a change here reaches only agents
// made afterwards.
void SetSNMPAgentDefaults(const TSNMPAgentDefaults& Defaults) {
    std::lock_guard lock(g_defaultsLock);
    g_defaults = Defaults;
}

void LoadSNMPAgentDefaults(const QString& IniFileName) {
    const TIniFile ini(IniFileName);
    // Filled aside and published in one step at the end, so a reader gets either the old set or
    // the new one, not a mixture.
    TSNMPAgentDefaults d;
    const int port = ini.ReadInteger(QStringLiteral("SNMP"), QStringLiteral("AgentPort"), d.Port);
    // Ports such as 0 or 65536 are logged and d.Port keeps its initial value; the community is
    // still read and the defaults are still set.
    if (port >= 1 && port <= 65535) {
        d.Port = port;
    } else {
        WriteExceptionLog(LogError, QStringLiteral("SimpleSNMPAgent.LoadDefaults"),
                          QStringLiteral("[SNMP] AgentPort %1 is out of range; 161 is used").arg(port));
    }
    d.Community = ini.ReadString(QStringLiteral("SNMP"), QStringLiteral("DefaultCommunity"), d.Community);
    SetSNMPAgentDefaults(d);
}

// ---- TSNMP_Info ----

void TSNMP_Info::Clear() {
    FOids.clear();
    FValues.clear();
}

// OIDs and values are parallel lists matched by index. Empty entries are added until there are as
// many values as OIDs: 3 OIDs and 1 value gain two entries. Surplus values are left alone.
void TSNMP_Info::PadValues() {
    if (FValues.size() < static_cast<size_t>(FOids.size())) {
        FValues.resize(static_cast<size_t>(FOids.size()));
    }
}

void TSNMP_Info::Put(const QString& Oid, Entry Value) {
    PadValues();
    FOids.append(Oid);
    // The value belongs to the new OID's index, also when a stale tail already holds an entry there.
    const size_t index = static_cast<size_t>(FOids.size() - 1);
    if (index < FValues.size()) {
        FValues[index] = std::move(Value);
    } else {
        FValues.push_back(std::move(Value));
    }
}

void TSNMP_Info::Add(const QString& Oid, const QString& Value, int ValueType) {
    Put(Oid, Entry{Value, ValueType, {}});
}

void TSNMP_Info::Add(const TSNMPObject& Object) {
    Put(Object.Oid, Entry{Object.Value, Object.ValueType, Object.Raw});
}

void TSNMP_Info::Delete(int Index) {
    PadValues();
    if (Index < 0 || Index >= FOids.size()) {
        throw std::out_of_range("TSNMP_Info.Delete: index out of bounds");
    }
    // Both lists lose the same index, which keeps the later OIDs beside their own values.
    FOids.removeAt(Index);
    if (static_cast<size_t>(Index) < FValues.size()) {
        FValues.erase(FValues.begin() + Index);
    }
}

// The reference points into the list and holds only until the list changes; the same goes for
// GetValue and GetValueBytes.
const QString& TSNMP_Info::GetOid(int Index) const {
    if (Index < 0 || Index >= FOids.size()) {
        throw std::out_of_range("TSNMP_Info.GetOid: index out of bounds");
    }
    return FOids[Index];
}

// The bound is the number of values, not of OIDs, so an index valid for GetOid can still throw
// here.
const QString& TSNMP_Info::GetValue(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FValues.size()) {
        throw std::out_of_range("TSNMP_Info.GetValue: index out of bounds");
    }
    return FValues[static_cast<size_t>(Index)].Text;
}

int TSNMP_Info::GetValueType(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FValues.size()) {
        throw std::out_of_range("TSNMP_Info.GetValueType: index out of bounds");
    }
    const int type = FValues[static_cast<size_t>(Index)].Type;
    // Type 0 counts as not set and is reported as an octet string.
    return type == 0 ? SnmpOctetString : type;
}

const QByteArray& TSNMP_Info::GetValueBytes(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FValues.size()) {
        throw std::out_of_range("TSNMP_Info.GetValueBytes: index out of bounds");
    }
    // Empty for an entry that was added as text; only the Add that takes a TSNMPObject carries raw
    // bytes over.
    return FValues[static_cast<size_t>(Index)].Raw;
}

// Searches from the front, so the first of several equal OIDs wins. An unknown OID and an OID with
// an empty value both give an empty string.
QString TSNMP_Info::GetValueByOid(const QString& Oid) const {
    for (qsizetype i = 0; i < FOids.size(); ++i) {
        if (FOids[i].compare(Oid, Qt::CaseInsensitive) == 0) {
            return static_cast<size_t>(i) < FValues.size() ? FValues[static_cast<size_t>(i)].Text : QString();
        }
    }
    return QString();
}

// A bad index throws through GetValue, but text that is no int gives 0. That includes numbers out
// of range: "4294967295", the top of a 32-bit counter, reads as 0 here and needs GetValueAsInt64.
int TSNMP_Info::GetValueAsInteger(int Index) const {
    bool ok = false;
    const int v = GetValue(Index).trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Unlike GetValueAsInteger, a bad index gives 0 instead of throwing, so 0 can mean no entry, no
// number or a real zero.
qint64 TSNMP_Info::GetValueAsInt64(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FValues.size()) {
        return 0;
    }
    bool ok = false;
    const qint64 v = FValues[static_cast<size_t>(Index)].Text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// ---- TSimpleSNMPAgent ----

TSimpleSNMPAgent::TSimpleSNMPAgent(const QString& Host, int Port, TSNMPProgressEvent OnProgress)
    : FOnProgress(std::move(OnProgress)) {
    const TSNMPAgentDefaults defaults = SNMPAgentDefaults();
    // Version 2 is set ahead of SetHostIP, which on version 3 would prepare a request and might
    // start engine discovery from the constructor.
    FStack.SetSNMPVersion(2);
    FStack.SetTimeout(3);
    SetHostIP(Host);
    FStack.SetRemotePort(Port);
    // Reading and writing start out with the same community; the setters can part them later. The
    // encoded bytes are kept beside the text, so requests need no conversion.
    FCommunityR = defaults.Community;
    FCommunityW = defaults.Community;
    FCommunityRBytes = StringToCp949(FCommunityR);
    FCommunityWBytes = FCommunityRBytes;
    FStack.SetSNMPVersion(2);
    // Without a profile this leaves the stack on version 2 and contacts no device.
    SetUserProfile(nullptr);
}

TSimpleSNMPAgent::~TSimpleSNMPAgent() = default;

void TSimpleSNMPAgent::SetCommunityR(const QString& Value) {
    // A new community also drops the pending request list, so set it before filling the list. The
    // same value again changes nothing and keeps the list.
    if (Value != FCommunityR) {
        FCommunityR = Value;
        FCommunityRBytes = StringToCp949(Value);
        FRequestInfo.Clear();
    }
}

// This community goes out with set requests; gets, walks and bulk requests use the read community.
// A change empties the request list here too.
void TSimpleSNMPAgent::SetCommunityW(const QString& Value) {
    if (Value != FCommunityW) {
        FCommunityW = Value;
        FCommunityWBytes = StringToCp949(Value);
        FRequestInfo.Clear();
    }
}

std::shared_ptr<const TSNMPUserProfile> TSimpleSNMPAgent::UserProfile() const {
    // The shared pointer is copied under the lock, so the caller's profile stays alive even when
    // another thread swaps in a new one.
    std::lock_guard lock(FProfileLock);
    return FProfile;
}

void TSimpleSNMPAgent::SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) {
    Set_UserProfileData(std::move(Profile), true);
}

void TSimpleSNMPAgent::Set_UserProfileData(std::shared_ptr<const TSNMPUserProfile> Profile, bool Discover) {
    try {
        // Asked before the move below, which leaves Profile null.
        const bool withProfile = Profile != nullptr;
        {
            // The lock ends with this block because ApplyProfile takes it again through
            // UserProfile().
            std::lock_guard lock(FProfileLock);
            FProfile = std::move(Profile);
        }
        ApplyProfile();
        if (withProfile && Discover) {
            FStack.DiscoverEngine();
        }
    } catch (const std::exception& e) {
        SNMP_AGENT_LOG(QStringLiteral("[SimpleSNMPAgent.Set_UserProfileData : SNMP v3] Exception Msg : %1 ")
                           .arg(QString::fromStdString(e.what())));
        // The new profile is already stored at this point and stays so although the caller gets
        // the exception.
        throw;
    }
}

// Brings the stack in line with the stored profile: null selects version 2 whatever was set
// before, a profile selects version 3 and its user. Runs again before each version 3 request, so a
// swapped profile takes effect with the next one.
void TSimpleSNMPAgent::ApplyProfile() {
    const std::shared_ptr<const TSNMPUserProfile> profile = UserProfile();
    if (profile == nullptr) {
        FStack.SetSNMPVersion(2);
        return;
    }
    TSNMPUser user;
    user.UserName = ProfileText(profile->UserName);
    user.AuthProtocol = profile->AuthProtocol;
    user.AuthPassword = ProfileText(profile->AuthPW);
    user.PrivProtocol = profile->EncrAlgorithm;
    user.PrivPassword = ProfileText(profile->EncrPW);
    FStack.SetSNMPVersion(3);
    FStack.SetUser(user);
}

void TSimpleSNMPAgent::SetHostIP(const QString& Host) {
    try {
        // Remembered to see whether the host really changes; on version 3 the engine is discovered
        // again only then.
        const QString before = FStack.RemoteHost();
        QString host = Host.trimmed();
        // A colon is the sole sign of an IPv6 address, so Host must not carry a port.
        if (!host.contains(QLatin1Char(':'))) {
            FStack.SetUseIPv6(false);
            // The name is replaced by the IPv4 loopback address, in keeping with the mode just
            // chosen.
            if (host.compare(QLatin1String("LOCALHOST"), Qt::CaseInsensitive) == 0) {
                host = QStringLiteral("127.0.0.1");
            }
        } else {
            FStack.SetUseIPv6(true);
        }
        FStack.SetRemoteHost(host);
        if (FStack.SNMPVersion() == 3) {
            // Resets the stack and applies the profile again, so that the discovery below runs
            // with the right user.
            PrepareRequest(true);
            if (FStack.RemoteHost() != before) {
                FStack.DiscoverEngine();
            }
        }
    } catch (const std::exception& e) {
        SNMP_AGENT_LOG(QStringLiteral("[SimpleSNMPAgent.Set_Host ] Exception Msg [%1]: %2 ")
                           .arg(Host, QString::fromStdString(e.what())));
        throw;
    }
}

void TSimpleSNMPAgent::Progress(std::uint8_t Code, bool WithProgress) {
    if (WithProgress && FOnProgress) {
        FOnProgress(Code);
    }
}

// Has to run before the request objects are loaded and sent, since it resets the stack. False
// means that nothing may be sent. Write chooses between the two communities and makes no
// difference on version 3, where the profile's user serves both.
bool TSimpleSNMPAgent::PrepareRequest(bool Write) {
    FStack.Reset();
    if (FStack.SNMPVersion() == 3) {
        if (UserProfile() == nullptr) {
            // Missing credentials are reported even for quiet queries, because true is passed here
            // whatever the caller asked for.
            Progress(kSnmpProgressNoCreds, true);
            return false;
        }
        try {
            ApplyProfile();
        } catch (const ESNMPStackError& e) {
            // A profile the library cannot serve: nothing is sent, and the reason is in the results.
            FResultInfo.Add(QStringLiteral("Error"), QString::fromStdString(e.what()), SnmpInteger);
            Progress(kSnmpProgressNoCreds, true);
            return false;
        }
        return true;
    }
    FStack.SetCommunity(Write ? FCommunityWBytes : FCommunityRBytes);
    // An empty community counts as missing credentials, so the request is given up before anything
    // is sent.
    if (FStack.Community().isEmpty()) {
        Progress(kSnmpProgressNoCreds, true);
        return false;
    }
    return true;
}

void TSimpleSNMPAgent::LoadRequestObjects() {
    std::vector<TSNMPObject>& objects = FStack.RequestObjects();
    objects.clear();
    for (int i = 0; i < FRequestInfo.OidCount(); ++i) {
        TSNMPObject o;
        o.Oid = FRequestInfo.GetOid(i);
        // An OID beyond the last value is still sent, as an integer with empty text.
        if (i < FRequestInfo.GetCount()) {
            o.Value = FRequestInfo.GetValue(i);
            o.ValueType = FRequestInfo.GetValueType(i);
        } else {
            o.ValueType = SnmpInteger;
        }
        objects.push_back(std::move(o));
    }
}

bool TSimpleSNMPAgent::Send(int Action, bool WithProgress) {
    // Old results go first, so what is in the list afterwards belongs to this request, even when
    // it fails.
    FResultInfo.Clear();
    try {
        if (!PrepareRequest(Action == kSnmpActionSet)) {
            return false;
        }
        LoadRequestObjects();
        switch (Action) {
        case kSnmpActionGet:
            FStack.SendGet();
            break;
        case kSnmpActionGetNext:
            FStack.SendGetNext();
            break;
        case kSnmpActionSet:
            FStack.SendSet();
            break;
        default:
            throw ESNMPStackError(kSnmpErrBadSetting, QStringLiteral("Unknown request action %1").arg(Action));
        }
        if (Action == kSnmpActionSet) {
            // A set succeeded only when the device reports no error status.
            if (FStack.ErrorStatus() != 0) {
                // For a device error the status number takes the OID's place and the description
                // the value's.
                FResultInfo.Add(QString::number(FStack.ErrorStatus()), FStack.ErrorDescription(), SnmpInteger);
                Progress(kSnmpProgressError, WithProgress);
                return false;
            }
            Progress(kSnmpProgressAnswer, WithProgress);
            return true;
        }
        // The two differ on a missing object: CollectResults returns false for it, while
        // GetQueryValue stores an empty value and still succeeds.
        return WithProgress ? CollectResults(true) : GetQueryValue();
    } catch (const std::exception& e) {
        // Do_Exception returns false in every case, so a failed request does not throw to the
        // caller.
        return Do_Exception(QString::fromStdString(e.what()), WithProgress);
    }
}

bool TSimpleSNMPAgent::SendRequest(int Action) {
    return Send(Action, true);
}

bool TSimpleSNMPAgent::SendQuery(int Action) {
    return Send(Action, false);
}

bool TSimpleSNMPAgent::CollectResults(bool WithProgress) {
    if (FStack.ErrorStatus() != 0) {
        FResultInfo.Add(QString::number(FStack.ErrorStatus()), FStack.ErrorDescription(), SnmpInteger);
        Progress(kSnmpProgressError, WithProgress);
        return false;
    }
    Progress(kSnmpProgressAnswer, WithProgress);
    bool result = true;
    for (const TSNMPObject& o : FStack.Response()) {
        // Exceptions are kept in the list as well: three objects with the second one missing give
        // three results and false.
        FResultInfo.Add(o);
        if (IsException(o)) {
            result = false;
        }
    }
    return result;
}

bool TSimpleSNMPAgent::GetQueryValue() {
    if (FStack.ErrorStatus() != 0) {
        FResultInfo.Add(QString::number(FStack.ErrorStatus()), FStack.ErrorDescription(), SnmpInteger);
        return false;
    }
    bool result = true;
    for (const TSNMPObject& o : FStack.Response()) {
        if (IsException(o)) {
            if (o.ValueType == SnmpNoSuchObject || o.ValueType == SnmpNoSuchInstance) {
                // The "error:" text is replaced by an empty one but the type stays, so a caller
                // can still tell a missing object from an empty string. The end of the MIB view,
                // in contrast, makes the query fail.
                FResultInfo.Add(o.Oid, QString(), o.ValueType);
                continue;
            }
            result = false;
        }
        FResultInfo.Add(o);
    }
    return result;
}

bool TSimpleSNMPAgent::GetRequest(const QString& Oid) {
    FRequestInfo.Clear();
    // The list is replaced by this one OID; a read needs no value, so the text is empty.
    FRequestInfo.Add(Oid, QString(), SnmpInteger);
    return SendRequest(kSnmpActionGet);
}

bool TSimpleSNMPAgent::QueryValue(const QString& Oid, QString& Value, bool WithProgress) {
    // Cleared first, so Value is empty whenever false is returned.
    Value.clear();
    FRequestInfo.Clear();
    FRequestInfo.Add(Oid, QString(), SnmpInteger);
    // The choice also changes the outcome for a missing object: false with progress, true and an
    // empty Value without.
    if (!(WithProgress ? SendRequest(kSnmpActionGet) : SendQuery(kSnmpActionGet))) {
        return false;
    }
    if (FResultInfo.GetCount() == 0) {
        // An answer without the object is no value: reported as a failure.
        SNMP_AGENT_LOG(QStringLiteral("[SimpleSNMPAgent.QueryValue : Except] snmp version : %1 / Host IP : %2 / "
                                      "Except Msg : %3")
                           .arg(FStack.SNMPVersion())
                           .arg(HostIP(), QStringLiteral("no value for %1").arg(Oid)));
        return false;
    }
    Value = FResultInfo.GetValue(0);
    return true;
}

bool TSimpleSNMPAgent::SetMIBData(const QString& Oid, const QString& Value, int ValueType, bool WithProgress) {
    try {
        FRequestInfo.Clear();
        FRequestInfo.Add(Oid, Value, ValueType);
        return WithProgress ? SendRequest(kSnmpActionSet) : SendQuery(kSnmpActionSet);
    } catch (const std::exception& e) {
        SNMP_AGENT_LOG(
            QStringLiteral("[SimpleSNMPAgent.SetMIBData ] Exception Msg : %1 ").arg(QString::fromStdString(e.what())));
        throw;
    }
}

void TSimpleSNMPAgent::MakeOidList(const QString& Prefix, std::initializer_list<QString> Items) {
    FRequestInfo.Clear();
    for (const QString& item : Items) {
        // Nothing is put between the parts, so the dot has to be in Prefix or in the item:
        // "1.3.6.1." and "2" give "1.3.6.1.2".
        FRequestInfo.Add(Prefix + item.trimmed(), QString(), SnmpInteger);
    }
}

void TSimpleSNMPAgent::MakeOidList(const QString& Prefix, const QString& CommaText) {
    try {
        QStringList items;
        SplitString(CommaText, items, QLatin1Char(','));
        FRequestInfo.Clear();
        for (const QString& item : items) {
            // Trimming allows blanks after the commas: "1, 2" gives the items "1" and "2".
            FRequestInfo.Add(Prefix + item.trimmed(), QString(), SnmpInteger);
        }
    } catch (const std::exception& e) {
        SNMP_AGENT_LOG(
            QStringLiteral("[SimpleSNMPAgent.MakeOidList ] Exception Msg : %1 ").arg(QString::fromStdString(e.what())));
        throw;
    }
}

void TSimpleSNMPAgent::MakeOidList(const QString& Prefix, const QStringList& Items) {
    FRequestInfo.Clear();
    for (const QString& item : Items) {
        // Items are not trimmed in this form, so blanks around one would become part of the OID.
        FRequestInfo.Add(Prefix + item, QString(), SnmpInteger);
    }
}

bool TSimpleSNMPAgent::IsOidInSubtree(const QString& Prefix, const QString& Oid) {
    return OidInSubtree(Prefix, Oid);
}

bool TSimpleSNMPAgent::Walk(const QString& RootOid, int Count, int TimeoutSec, bool Flag) {
    // SNMP version 1 knows no GetBulk, so such a device is walked by the stack's own Walk.
    if (FStack.SNMPVersion() == 1) {
        return Work_v1(RootOid, Count, TimeoutSec, Flag);
    }
    // The timeout stays on the stack after the walk and holds for later requests too.
    FStack.SetTimeout(TimeoutSec);
    return Work_v2(RootOid, false, 0, 30, Count, Flag);
}

bool TSimpleSNMPAgent::Work_v1(const QString& RootOid, int Count, int TimeoutSec, bool Flag) {
    try {
        FStack.SetTimeout(TimeoutSec);
        FResultInfo.Clear();
        // Reads go with the read community, also when the request before was a set.
        if (!PrepareRequest(false)) {
            return false;
        }
        FStack.Walk(RootOid);
        // A walk that stopped early is only logged; the result still comes from CollectResults
        // below, so true does not prove that the subtree is complete.
        if (FStack.WalkEnd() == TSNMPManager::WalkCut) {
            LogWalkCut(QStringLiteral("Work_v1"), RootOid);
        } else if (FStack.WalkEnd() == TSNMPManager::WalkNotIncreasing) {
            LogNotIncreasing(QStringLiteral("Work_v1"), RootOid);
        }
        return CollectResults(Flag);
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        // Records the error in the results and adapts the timeout before the exception goes on, so
        // callers have to be ready to catch.
        Do_Exception(message, Flag);
        SNMP_AGENT_LOG(QStringLiteral("SimpleSNMPAgent.Work_v1 : %1 ").arg(message));
        throw;
    }
}

void TSimpleSNMPAgent::LogWalkCut(const QString& Walk, const QString& RootOid) const {
    SNMP_AGENT_LOG(QStringLiteral("SimpleSNMPAgent.%1 [%2] : walk of %3 stopped at the ceiling of %4 rows")
                       .arg(Walk, HostIP(), RootOid)
                       .arg(FStack.WalkRowCeiling()));
}

void TSimpleSNMPAgent::LogNotIncreasing(const QString& Walk, const QString& RootOid) const {
    SNMP_AGENT_LOG(QStringLiteral("SimpleSNMPAgent.%1 [%2] : walk of %3 stopped: OID not increasing")
                       .arg(Walk, HostIP(), RootOid));
}

bool TSimpleSNMPAgent::Work_v2(const QString& RootOid, bool SinglePass, int Limit, int NonRepeaters, int MaxRepetitions,
                               bool Flag) {
    try {
        // Each round asks from the last OID kept, until the subtree, the agent's view or the limit
        // ends the walk. On false, rows gathered so far stay in the results, with the device's
        // error or exception behind them if there was one.
        FResultInfo.Clear();
        QString current = RootOid;
        if (!PrepareRequest(false)) {
            return false;
        }
        // Limit 0 asks for the whole subtree; no walk goes past the ceiling.
        const int ceiling = FStack.WalkRowCeiling();
        // With a ceiling of 1000, limits of 0 and 5000 both become 1000, while 50 stays 50.
        const int limit = Limit <= 0 ? ceiling : std::min(Limit, ceiling);
        TSNMPWalkGuard guard(RootOid);
        for (;;) {
            std::vector<TSNMPObject>& objects = FStack.RequestObjects();
            objects.assign(1, TSNMPObject{current, QString(), SnmpOctetString, {}});
            FStack.SendGetBulk(NonRepeaters, MaxRepetitions);
            if (FStack.ErrorStatus() != 0) {
                FResultInfo.Add(QString::number(FStack.ErrorStatus()), FStack.ErrorDescription(), SnmpInteger);
                Progress(kSnmpProgressError, true);
                return false;
            }
            Progress(kSnmpProgressAnswer, true);
            // Without a new OID the next round would repeat the same request, so an empty answer
            // ends the walk.
            if (FStack.Response().empty()) {
                return true;
            }
            for (const TSNMPObject& o : FStack.Response()) {
                // The end of the agent's view is the end of the walk, not a failure.
                if (o.ValueType == SnmpEndOfMibView) {
                    return true;
                }
                if (IsException(o)) {
                    FResultInfo.Add(o);
                    return false;
                }
                // Tested before the limit, so a subtree that ends exactly at the limit finishes
                // without being logged as cut.
                const TSNMPWalkGuard::TStep step = guard.Step(o.Oid);
                if (step == TSNMPWalkGuard::LeftSubtree) {
                    return true;
                }
                if (FResultInfo.OidCount() >= limit) {
                    // Only the ceiling is worth a log line; a smaller limit is what the caller
                    // asked for.
                    if (limit == ceiling) {
                        LogWalkCut(QStringLiteral("Work_v2"), RootOid);
                    }
                    return true;
                }
                // An OID that does not increase could send the walk round in circles, so it ends
                // here as a failure and the row is not kept.
                if (step == TSNMPWalkGuard::NotIncreasing) {
                    LogNotIncreasing(QStringLiteral("Work_v2"), RootOid);
                    return false;
                }
                // An empty value is a value: it is kept and the walk goes on.
                FResultInfo.Add(o);
                current = o.Oid;
            }
            if (SinglePass) {
                return true;
            }
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        // Timeouts are thrown on without a log line. They are told by the message text, so a
        // change of its wording would make them appear in the log.
        if (!message.contains(QLatin1String("301: Timeout"))) {
            SNMP_AGENT_LOG(QStringLiteral("SimpleSNMPAgent.Work_v2 [%1] : %2").arg(HostIP(), message));
        }
        throw;
    }
}

bool TSimpleSNMPAgent::GetBulk(const QString& Oid, int NonRepeaters, int MaxRepetitions) {
    try {
        FResultInfo.Clear();
        if (!PrepareRequest(false)) {
            return false;
        }
        FStack.RequestObjects().assign(1, TSNMPObject{Oid, QString(), SnmpOctetString, {}});
        FStack.SendGetBulk(NonRepeaters, MaxRepetitions);
        // False stops progress reports for an answer or a device error; an exception below is
        // still reported as progress and then thrown on.
        return CollectResults(false);
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        Do_Exception(message, true);
        SNMP_AGENT_LOG(message);
        throw;
    }
}

bool TSimpleSNMPAgent::Do_Exception(const QString& Message, bool WithProgress) {
    int remembered = FStack.Timeout();
    try {
        // Applies only while the error is handled, above all to the engine discovery below; both
        // ways out put the remembered timeout back.
        FStack.SetTimeout(20);
        if (FStack.ErrorStatus() != 0) {
            FResultInfo.Add(FStack.ErrorDescription(), QString::number(FStack.ErrorStatus()), SnmpInteger);
        }
        // "301: Timeout" splits into the code "301" and the rest " Timeout". Without a colon the
        // whole message serves as both.
        const qsizetype colon = Message.indexOf(QLatin1Char(':'));
        const QString code = colon >= 0 ? Message.left(colon) : Message;
        const QString rest = colon >= 0 ? Message.mid(colon + 1) : Message;
        FResultInfo.Add(rest, code, SnmpInteger);
        bool isNumber = false;
        const int number = code.trimmed().toInt(&isNumber);
        // A message that does not start with a positive number is recorded, but triggers neither
        // progress nor recovery.
        if (isNumber && number > 0) {
            Progress(kSnmpProgressError, WithProgress);
            if (number == kSnmpErrTimeout) {
                // What was learned of the SNMPv3 engine stays: a silent device is asked for it again only when it
                // never answered, and a device that comes back with another engine shows it by its answer (311).
                if (remembered < 5) {
                    ++remembered;
                }
            } else if (number == kSnmpErrRediscover) {
                // A new session on the configured host discovers the engine again; nothing goes elsewhere.
                FStack.Reset();
                FStack.DiscoverEngine();
            }
        }
        FStack.SetTimeout(remembered);
    } catch (const std::exception& e) {
        // Discovery itself can fail, and the temporary timeout of 20 must not outlive it.
        FStack.SetTimeout(remembered);
        SNMP_AGENT_LOG(
            QStringLiteral("[SimpleSNMPAgent.Do_Exception : %1 / %2").arg(Message, QString::fromStdString(e.what())));
    }
    return false;
}

QString TSimpleSNMPAgent::FormatSysUpTime(qint64 Ticks, double Now) {
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!(Now > 0)) {
        return QString();
    }
    // sysUpTime counts hundredths of a second. 9006100 ticks are 90061 seconds: 1 day with 3661
    // seconds left over, shown as 01 h, 01 m, 01 s.
    const qint64 upSeconds = Ticks / 100;
    // The date shown is the moment of the last start: the current time less the time the device
    // has been up.
    const qint64 boot = RoundToSeconds(Now) - upSeconds;
    const qint64 days = upSeconds / SecsPerDay;
    const qint64 rest = upSeconds % SecsPerDay;
    return FormatDateTime(QStringLiteral("yyyy.MM.dd  hh:nn:ss  ("), IntToDateTime(boot)) + QString::number(days) +
           QStringLiteral("Days %1 h, %2 m, %3 s ) ")
               .arg(rest / 3600, 2, 10, QLatin1Char('0'))
               .arg((rest / 60) % 60, 2, 10, QLatin1Char('0'))
               .arg(rest % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kro
