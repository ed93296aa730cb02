/*
 * Keeps the live picture of one switch in the five records of its slot, and passes changes on to
 * an observer that watches the device and to the server that hosts it. Values are read and written
 * under FLock; when the observer or the server must hear of a change, what they need is collected
 * under that lock and handed over after its release. Where FObserverOrderLock is also used it is
 * taken before FLock, so that observer calls arrive in the order in which the records changed.
 * Agent records arrive as raw bytes and are checked for length before they are copied into the
 * state, port and PoE tables. A delete runs through the same state change path, which also cuts
 * the connection of a kind 1 device and stops the observer.
 */
#include "server/U_KRODevice.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"
#include "common/U_SNMPv3.h"
#include "server/U_AppOptions.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace kro {

namespace {

// Sizes of the agent record bodies the setters read (the last byte each reads, plus one).
constexpr qsizetype kHWStatus24Size = 407;
// This record is longer because its PoE entries start at byte 273 instead of 137 and both port
// tables are filled whole.
constexpr qsizetype kHWStatus48Size = 849;
// Selector at byte 1, block number at byte 2 and a four-byte length at bytes 3 to 6, so the radio
// data starts at byte 7.
constexpr qsizetype kRadioHeaderSize = 7;
// The last field read is the two-byte value at offset 241, and 241 + 2 = 243.
constexpr qsizetype kWirelessRecordSize = 243;
// The last field read is the two-byte value at offset 21, and 21 + 2 = 23.
constexpr qsizetype kAgentInfo166RecordSize = 23;

// The two chassis models. Their traffic is cleared through the observer and not in the slot's own
// tables, see ClearBuf.
constexpr int kBackboneModel1 = kModelChassis1;
constexpr int kBackboneModel2 = kModelChassis2;

// Goes through an unsigned type so that a byte of 200 reads as 200 and not as -56. The offset is
// not checked against the record here: the setters compare the record's size first.
std::uint8_t Byte(QByteArrayView Record, qsizetype Offset) {
    return static_cast<std::uint8_t>(Record[Offset]);
}
// For the temperatures, which can be below zero: the byte 0xF6 reads as -10.
std::int8_t SignedByte(QByteArrayView Record, qsizetype Offset) {
    return static_cast<std::int8_t>(Record[Offset]);
}

// Copies the bytes because a field in an agent record can lie at an odd offset, where reading
// through a cast pointer would be undefined. The bytes are taken in the host's own order, which
// must therefore be little-endian.
template <typename T> T ReadLE(QByteArrayView Record, qsizetype Offset) {
    T value{};
    std::memcpy(&value, Record.data() + Offset, sizeof(T));
    return value;
}

const TPortLayoutProfile& ProfileOf(int ModelCode) {
    return ModelLayout(ModelCode);
}

} // namespace

// The constructor takes the creation time from here when it has a host, and calls GetLocalTime64
// itself when it has none.
std::int64_t TKRO_DeviceHost::LocalTime64() {
    return GetLocalTime64();
}

// Host and observer calls that a state change needs, made after the device's lock is released.
struct TKRO_Device::StateChange {
    // Set for a kind 1 device that is active and moves to a state other than asDeleted or asNew.
    bool QueueEvent = false;
    // The previous state, then the new one; these two bytes are the whole data of the event.
    std::uint8_t Pair[2] = {0, 0};
    // Makes RunStateChange raise the server's deleted count and stop the observer.
    bool Deleted = false;
    // Looked at only together with Deleted; SetDeleteState sets it, SetDevState does not.
    bool DetachTrace = false;
};

void TKRO_Device::LogFailure(const char* Operation, const QString& Message) const {
    WriteExceptionLog(LogError, QStringLiteral("KRO_Device.") + QLatin1String(Operation), Message);
}

namespace {
// Runs an operation's body; what it raises is logged under "KRO_Device." + the operation and not passed on.
template <typename Body> void Guarded(const char* Operation, Body&& body) {
    // The body is a lambda, so a return inside it ends only the body and the calling method goes
    // on after Guarded. Locks taken in the body are released before a handler here runs, so the
    // log is written without them.
    try {
        body();
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_Device.") + QLatin1String(Operation),
                          QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to log, so a fixed word
        // stands in its place.
        WriteExceptionLog(LogError, QStringLiteral("KRO_Device.") + QLatin1String(Operation),
                          QStringLiteral("Other_Error"));
    }
}
} // namespace

// ---- construction -------------------------------------------------------------------------------------------

TKRO_Device::TKRO_Device(TKRO_DeviceHost* Server, std::int64_t ID, const QString& MacText, const QString& DeviceName,
                         const QString& ModelName, std::shared_ptr<TUserAccount> Manager1,
                         std::shared_ptr<TUserAccount> Manager2, const TDeviceSlotRecords& Records)
    : FLock(Records.State, Records.StateChanges), FData(Records.Data), FState(FLock), FPortState(Records.PortState),
      FPoEState(Records.PoEState), FTraffic(Records.Traffic), FTrafficZeroed(Records.Zeroed) {
    // Stops before the constructor body writes through any of these pointers. The pointers stay
    // those of the slot for the device's whole life, and the class does not free them.
    if (FData == nullptr || Records.State == nullptr || FPortState == nullptr || FPoEState == nullptr ||
        FTraffic == nullptr) {
        throw std::invalid_argument("TKRO_Device needs the five records of its slot");
    }
    // Stored this early because CreateObserver below asks the server for the observer;
    // SetKRO_Server at the end stores it again along with the debug flag.
    FServer.store(Server);
    FState->PID_Logical = -1;
    FState->PID_NetClass = -1;
    FState->PID_Department = -1;
    SetID(ID);
    // Must come before CreateObserver: SetDevState ignores a kind 1 device that has no MAC text,
    // so the initial state of a chassis would be lost.
    SetMacAddr(MacText);
    WriteCp949Field(FData->DeviceName, sizeof(FData->DeviceName), DeviceName);
    FData->TrafficAddr = 0; // addresses never leave the process
    FData->ChassisAddr = 0;
    FData->Deleted = 0;
    FDetectCounters.fill(0);
    FWirelessInfo.fill(0);
    FAgentInfo166.fill(0);
    // An hour of -1 marks a control block as holding no data. Both the 24 and the 48 port form are
    // marked, as the model is not known yet, and the clears skipped during construction rely on
    // these marks.
    FTraffic->Control24()->Hour = -1;
    FTraffic->Control24()->Minute = -1;
    FTraffic->Control48()->Hour = -1;
    FTraffic->Control48()->Minute = -1;
    // Version 2 without a profile, the same values that SetUserProfile writes for a null profile.
    FData->SNMPVersion = 2;
    FData->UserProfileID = -1;
    FData->UserProfileAddr = 0;
    FState->TempOutside = -100;
    FState->AgentValue65 = -1;
    FState->AgentState = asNotAssigned;
    FState->SNMPState = kSNMPStateNotAssigned;
    FState->DetectMask = 0;
    // Active from the start, so the first real state change of a kind 1 device can already queue
    // an event.
    FState->Active = 1;
    FState->PortLinkMask = 0;
    FState->Power1State = 1;
    FState->Power2State = 0;
    TApp_Options* options = Server != nullptr ? Server->Options() : nullptr;
    // Without options the limits are 0 and 60. They are written directly, because SetTempLow would
    // compare the low limit with whatever high limit the record held before.
    FState->TempLow = options != nullptr ? options->GetTempMin() : 0;
    FState->TempHigh = options != nullptr ? options->GetTempMax() : 60;
    FState->TempStatus = 1;
    FState->CPUUsage = 0;
    FState->MemTotal = 0;
    FState->MemUsed = 0;
    // A starting value that SetHWMax can only raise: a report of 3 leaves 5, a report of 8 makes
    // it 8.
    FState->HWMax = 5;
    std::memset(FState->SWVersion, 0, sizeof(FState->SWVersion));
    std::memset(FState->Reserved200, 0, sizeof(FState->Reserved200));
    // GetFanState takes 2 on fan 1 to mean that the fan is absent. All fans start with 2 and fan 1
    // is then set to 1, so it counts as present.
    std::memset(FState->FanState, 2, sizeof(FState->FanState));
    FState->FanState[0] = 1;
    FCreationTime = Server != nullptr ? Server->LocalTime64() : GetLocalTime64();
    // Runs while FTrafficZeroed still has the value given for the slot, so the clears inside it
    // leave an already zero-filled traffic slice untouched.
    SetModelName(ModelName);
    // From here on the slice can hold data, so later clears must really write it. Moving this line
    // above SetModelName would bring back the full write at every start.
    FTrafficZeroed = false;
    // Set before CreateObserver, since SetObserver hands both managers to the new observer.
    FManager1 = std::move(Manager1);
    FManager2 = std::move(Manager2);
    FData->Manager1ID = -1; // identifiers arrive with SetManager1 and SetManager2
    FData->Manager2ID = -1;
    FStatePair[0] = 0;
    FStatePair[1] = 0;
    FData->OwnerAddr = 0;
    // The record was filled before the device was shared: the state block's readers learn of it now.
    FLock.PublishUnlocked();
    // Comes last but one because the observer is given the device name, the address, the managers
    // and the record pointers, which must all be in place.
    CreateObserver();
    // Needs the observer to exist, because it also binds the server's events to it.
    SetKRO_Server(Server);
}

TKRO_Device::~TKRO_Device() {
    std::shared_ptr<TDeviceObserver> observer;
    {
        // Taking the pointer out under the lock means that ObserverRef gives null to whoever asks
        // later.
        std::lock_guard lock(FLock);
        observer = std::move(FObserver);
        FManager1 = nullptr;
        FManager2 = nullptr;
        FStartupCFG.clear();
        FStartupCFGHash.clear();
        FData->TrafficAddr = 0;
    }
    // Freed outside the lock: the observer's thread may be waiting for it.
    try {
        // Stopped explicitly, because dropping this reference frees the observer only when nobody
        // else still holds a copy obtained from ObserverRef.
        if (observer && observer->GetActive()) {
            observer->SetActive(false);
        }
        observer.reset();
    } catch (...) {
        // An exception that left a destructor would end the process, so it is logged here and goes
        // no further.
        TApp_Options* options = Server() != nullptr ? Server()->Options() : nullptr;
        WriteExceptionLog(LogDeviceFree, QString::number(options != nullptr ? options->GetLogCounter() : 0),
                          QStringLiteral("Device.Destroy(0) : ") + QString::number(FState->DeviceID));
    }
}

// ---- identity -----------------------------------------------------------------------------------------------

void TKRO_Device::SetID(std::int64_t ID) {
    // The state record has 32 bits for the identifier, so only the low 32 bits of ID are kept.
    Locked([&] { FState->DeviceID = static_cast<std::int32_t>(ID); });
}
std::int32_t TKRO_Device::GetID() const {
    return Locked([&] { return FState->DeviceID; });
}
void TKRO_Device::SetPIDLogical(std::int32_t ID) {
    Locked([&] { FState->PID_Logical = ID; });
}
void TKRO_Device::SetPIDNetClass(std::int32_t ID) {
    Locked([&] { FState->PID_NetClass = ID; });
}
void TKRO_Device::SetPIDDepartment(std::int32_t ID) {
    Locked([&] { FState->PID_Department = ID; });
}
std::int32_t TKRO_Device::GetPIDLogical() const {
    return Locked([&] { return FState->PID_Logical; });
}
std::int32_t TKRO_Device::GetPIDNetClass() const {
    return Locked([&] { return FState->PID_NetClass; });
}
std::int32_t TKRO_Device::GetPIDDepartment() const {
    return Locked([&] { return FState->PID_Department; });
}
void TKRO_Device::SetDeviceKind(std::uint8_t Kind) {
    Locked([&] { FState->DeviceKind = Kind; });
}
std::uint8_t TKRO_Device::GetDeviceKind() const {
    return Locked([&] { return FState->DeviceKind; });
}
bool TKRO_Device::Get_TVE_Device() const {
    // Kind 1 is what SetModelID gives to the model codes 16 to 134; SetDevState and SetDeleteState
    // choose their full path by it.
    return GetDeviceKind() == 1;
}

// ---- model --------------------------------------------------------------------------------------------------

void TKRO_Device::SetModelName(const QString& Name) {
    Guarded("SetModelName", [&] {
        // Held over the whole change, so that two calls racing with different names cannot leave
        // the name of one and the model code of the other.
        std::lock_guard order(FObserverOrderLock);
        QString name = Name.trimmed();
        // A blank name, or one of spaces only, becomes the default model name, so the parser is
        // not called with an empty text.
        if (name.isEmpty()) {
            name = QString::fromLatin1(kDefaultModelName);
        }
        bool changed = false;
        {
            std::lock_guard lock(FLock);
            if (name != FModelName) {
                FModelName = name;
                changed = true;
            }
        }
        if (changed) {
            // Done after FLock is released, because SetModelID goes on to call the observer.
            // Get_ModelNo clears the traffic slice on the way, still by the layout of the old
            // model code.
            SetModelID(Get_ModelNo(name));
        }
        // Runs even when the name did not change: setting the same name again wipes the port, PoE
        // and traffic data of a device that is not a chassis.
        ClearBuf();
    });
}

QString TKRO_Device::GetModelName() const {
    return Locked([&] { return FModelName; });
}

void TKRO_Device::SetModelID(int Code) {
    Guarded("SetModelID", [&] {
        // The code is stored in one byte. Without this check 256 would be cut to 0 and would
        // select another model.
        if (Code < 0 || Code > std::numeric_limits<std::uint8_t>::max()) {
            LogFailure("SetModelID", QStringLiteral("model code %1 out of range").arg(Code));
            return;
        }
        {
            std::lock_guard lock(FLock);
            // The same code again returns at once, so the kind and the model flags keep what may
            // have been set since, for example by SetDeviceKind.
            if (Code == FState->ModelID) {
                return;
            }
            FState->ModelID = static_cast<std::uint8_t>(Code);
            // Code 95 gives kind 1 with the PX flag set, and code 101 gives kind 1 with the
            // wireless flag set. A code outside 16 to 134, such as 12, leaves the kind and both
            // flags as they were.
            if (Code >= 16 && Code <= 134) {
                FState->DeviceKind = 1;
                FState->IsPXModel = (Code >= 88 && Code <= 100) ? 1 : 0;
                FState->IsWirelessModel = Code == 101 ? 1 : 0;
            }
        }
        // Asked for after the lock is released; the reference keeps the observer alive through the
        // call even if SetObserver replaces it meanwhile.
        if (const auto observer = ObserverRef()) {
            observer->SetChassisModel(Code == kBackboneModel1 || Code == kBackboneModel2);
        }
    });
}

std::uint8_t TKRO_Device::GetModelID() const {
    return Locked([&] { return FState->ModelID; });
}

int TKRO_Device::Get_ModelNo(const QString& Name) {
    // The answer when parsing throws, since Guarded logs the exception and the return below is
    // still reached.
    int code = 18;
    Guarded("Get_ModelNo", [&] {
        // The parser fills this too, but only the model code is used.
        TModelOptions options;
        code = ParseSwitchModel(Name, options);
        // A side effect that the name does not show: looking up a model code also clears this
        // device's traffic slice.
        ClearTrafficBuf();
    });
    return code;
}

bool TKRO_Device::Get_Is24Port() const {
    return ProfileOf(GetModelID()).Is24PortClass();
}
bool TKRO_Device::Get_Is48Port() const {
    // The limit is 32 ports, not 48, so a model with 32 ports is handled as the wide class as
    // well.
    return ProfileOf(GetModelID()).PortCount >= 32;
}
bool TKRO_Device::Get_IsBackbone() const {
    const int code = GetModelID();
    return code == kBackboneModel1 || code == kBackboneModel2;
}
bool TKRO_Device::IsIKQModel() const {
    return GetModelID() < 16;
}
int TKRO_Device::GetIfIndexBase() const {
    // Splits at the same code as IsIKQModel: code 15 gives 1000000 and code 16 gives 5000.
    return GetModelID() < 16 ? 1000000 : 5000;
}
int TKRO_Device::GetPortCount() const {
    return ProfileOf(GetModelID()).PortCount;
}
QByteArray TKRO_Device::GetPortProfile() const {
    const TPortLayoutProfile& p = ProfileOf(GetModelID());
    // Hands out the profile struct's memory as it is, so a change to the fields of
    // TPortLayoutProfile also changes the bytes callers receive.
    return QByteArray(reinterpret_cast<const char*>(&p), sizeof(TPortLayoutProfile));
}
bool TKRO_Device::HasPowerStatus() const {
    return ProfileOf(GetModelID()).ReportsPowerState();
}

// ---- data record --------------------------------------------------------------------------------------------

void TKRO_Device::SetDeviceName(const QString& Name) {
    Locked([&] { WriteCp949Field(FData->DeviceName, sizeof(FData->DeviceName), Name); });
}
QString TKRO_Device::GetDeviceName() const {
    return Locked([&] { return ReadCp949Field(FData->DeviceName, sizeof(FData->DeviceName)); });
}

void TKRO_Device::SetMacAddr(const QString& Text) {
    std::lock_guard lock(FLock);
    // The texts are compared, not the addresses: the same address in another notation is stored
    // and parsed again.
    if (Text == FMacText) {
        return;
    }
    FMacText = Text;
    // An empty text gives 0 without being parsed. It also makes SetDevState and SetDeleteState
    // ignore a kind 1 device, because they test this text and not the number.
    FData->MacValue = Text.isEmpty() ? 0 : static_cast<std::uint64_t>(MacStrToInt64(Text));
}
QString TKRO_Device::GetMacAddr() const {
    return Locked([&] { return FMacText; });
}
std::int64_t TKRO_Device::GetMacValue() const {
    return Locked([&] { return static_cast<std::int64_t>(FData->MacValue); });
}

void TKRO_Device::SetCommunityR(const QString& Text) {
    Locked([&] { WriteCp949Field(FData->CommunityR, sizeof(FData->CommunityR), Text); });
}
void TKRO_Device::SetCommunityW(const QString& Text) {
    Locked([&] { WriteCp949Field(FData->CommunityW, sizeof(FData->CommunityW), Text); });
}
QString TKRO_Device::GetCommunityR() const {
    return Locked([&] { return ReadCp949Field(FData->CommunityR, sizeof(FData->CommunityR)); });
}
QString TKRO_Device::GetCommunityW() const {
    return Locked([&] { return ReadCp949Field(FData->CommunityW, sizeof(FData->CommunityW)); });
}

void TKRO_Device::SetManager1(std::shared_ptr<TUserAccount> Manager, std::int32_t ManagerID) {
    // The ordering lock keeps racing calls from reaching the observer in another order than the record.
    std::lock_guard order(FObserverOrderLock);
    std::shared_ptr<TUserAccount> other;
    {
        std::lock_guard lock(FLock);
        FManager1 = Manager;
        // A null manager clears the identifier to -1 whatever ManagerID says, so the record does
        // not name a manager who is not there.
        FData->Manager1ID = Manager != nullptr ? ManagerID : -1;
        // Read in the same locked step, because the observer takes both managers at once and must
        // not get a pair that never existed.
        other = FManager2;
    }
    if (const auto observer = ObserverRef()) {
        observer->SetManagers(Manager, other);
    }
}
// Mirrors SetManager1; the observer still gets manager 1 first and manager 2 second.
void TKRO_Device::SetManager2(std::shared_ptr<TUserAccount> Manager, std::int32_t ManagerID) {
    std::lock_guard order(FObserverOrderLock);
    std::shared_ptr<TUserAccount> other;
    {
        std::lock_guard lock(FLock);
        FManager2 = Manager;
        FData->Manager2ID = Manager != nullptr ? ManagerID : -1;
        other = FManager1;
    }
    if (const auto observer = ObserverRef()) {
        observer->SetManagers(other, Manager);
    }
}
std::shared_ptr<TUserAccount> TKRO_Device::GetManager1() const {
    return Locked([&] { return FManager1; });
}
std::shared_ptr<TUserAccount> TKRO_Device::GetManager2() const {
    return Locked([&] { return FManager2; });
}

void TKRO_Device::SetUserProfile(std::shared_ptr<const TSNMPUserProfile> Profile) {
    Guarded("SetUserProfile", [&] {
        // Makes the observer see racing profile changes in the order in which FProfile changed, so
        // both end with the same profile.
        std::lock_guard order(FObserverOrderLock);
        {
            std::lock_guard lock(FLock);
            if (Profile != nullptr) {
                // A profile implies version 3 and its absence version 2. SetSNMPVersion changes
                // the version alone, so a call to it after this one overrides the value.
                FData->SNMPVersion = 3;
                FData->UserProfileID = Profile->ProfileIDX;
            } else {
                FData->SNMPVersion = 2;
                FData->UserProfileID = -1;
            }
            // Kept at 0, because the data record must not carry an address of this process; the
            // pointer itself is in FProfile.
            FData->UserProfileAddr = 0;
            FProfile = Profile;
        }
        if (const auto observer = ObserverRef()) {
            // Moved only here, after FProfile has taken its copy; moving it earlier would store a
            // null profile.
            observer->SetUserProfile(std::move(Profile));
        }
    });
}
std::shared_ptr<const TSNMPUserProfile> TKRO_Device::GetUserProfile() const {
    return Locked([&] { return FProfile; });
}
void TKRO_Device::SetSNMPVersion(std::uint8_t Version) {
    Locked([&] { FData->SNMPVersion = Version; });
}
std::uint8_t TKRO_Device::GetSNMPVersion() const {
    return Locked([&] { return FData->SNMPVersion; });
}

void TKRO_Device::SetDeleted(bool Value) {
    // Changes nothing but the flag. The agent state, the connection and the observer are left
    // alone, unlike with SetDevState(asDeleted).
    std::lock_guard lock(FLock);
    const std::uint8_t v = Value ? 1 : 0;
    if (FData->Deleted != v) {
        FData->Deleted = v;
    }
}
bool TKRO_Device::GetDeleted() const {
    return Locked([&] { return FData->Deleted != 0; });
}

// ---- addresses and connection -------------------------------------------------------------------------------

void TKRO_Device::SetPeerIPstr(const QString& Text) {
    Guarded("SetPeerIPstr", [&] {
        // AdoptContextAddress calls in here with this lock already held, so it has to be
        // re-entrant.
        std::lock_guard order(FObserverOrderLock);
        {
            std::lock_guard lock(FLock);
            // An unchanged address ends the whole operation, so the observer is not given the same
            // host again.
            if (Text == FPeerIP) {
                return;
            }
            FPeerIP = Text;
        }
        if (const auto observer = ObserverRef()) {
            observer->SetHost(Text);
        }
    });
}
QString TKRO_Device::GetPeerIPstr() const {
    return Locked([&] { return FPeerIP; });
}

QString TKRO_Device::AdoptContextAddress() {
    // The order lock keeps a binding's own address set (SetRegIPPstr after SwapContext) behind this one.
    std::lock_guard order(FObserverOrderLock);
    QString peer;
    {
        std::lock_guard lock(FLock);
        // The connection is asked under FLock, so SwapContext cannot replace it between the test
        // and the call.
        if (FContext != nullptr) {
            peer = FContext->PeerAddress();
        }
    }
    // With no connection, or one that gives no address, the address known so far is kept and the
    // caller gets an empty text.
    if (!peer.isEmpty()) {
        SetPeerIPstr(peer);
    }
    return peer;
}

void TKRO_Device::SetRegIPPstr(const QString& Text) {
    Guarded("SetRegIPPstr", [&] {
        {
            std::lock_guard lock(FLock);
            // The same text also skips SetPeerIPstr at the end, so a peer address taken from the
            // connection in the meantime stays in force.
            if (Text == FRegIP) {
                return;
            }
            FRegIP = Text;
            // A colon occurs in IPv6 text but not in dotted IPv4, so it chooses the parser. IPv6
            // text that does not parse is logged and leaves the address bytes as they were.
            if (Text.contains(QLatin1Char(':'))) {
                std::array<quint8, 16> groups{};
                if (StrToIPv6(Text, groups)) {
                    std::memcpy(FState->IPAddress, groups.data(), groups.size());
                } else {
                    LogFailure("SetRegIPPstr", QStringLiteral("not an IPv6 address: %1").arg(Text));
                }
            } else {
                // First octet at byte 16: the low byte of the little-endian value.
                const auto v4 = static_cast<std::uint32_t>(StrToIPv4(Text, false));
                std::memcpy(FState->IPAddress, &v4, 4);
                // Clears the rest of the 16-byte field, where the tail of an earlier IPv6 address
                // would otherwise remain.
                std::memset(FState->IPAddress + 4, 0, 12);
            }
        }
        // Called after FLock is released: it takes FObserverOrderLock, and taking that while
        // holding FLock would reverse the lock order and could deadlock with SetManager1 or
        // SetUserProfile.
        SetPeerIPstr(Text);
    });
}
QString TKRO_Device::GetRegIPPstr() const {
    return Locked([&] { return FRegIP; });
}
void TKRO_Device::SetLocalIP(const QString& Text) {
    Locked([&] { FLocalIP = Text; });
}
QString TKRO_Device::GetLocalIP() const {
    return Locked([&] { return FLocalIP; });
}

void TKRO_Device::SetContext(TDeviceConnection* Connection) {
    Guarded("SetContext", [&] {
        SwapContext(Connection);
        // Passing null only unbinds the connection; the registered address and the peer address
        // stay as they were.
        if (Connection != nullptr) {
            SetRegIPPstr(Connection->PeerAddress());
        }
    });
}
void TKRO_Device::SwapContext(TDeviceConnection* Connection) {
    std::lock_guard lock(FLock);
    // Binding the same connection again must not detach it, hence the second test. A connection
    // that is replaced is told to forget this device before the pointer is overwritten.
    if (FContext != nullptr && FContext != Connection) {
        FContext->DetachDevice();
    }
    FContext = Connection;
}
TDeviceConnection* TKRO_Device::GetContext() const {
    return Locked([&] { return FContext; });
}
bool TKRO_Device::SendToAgent(QByteArrayView Frame) {
    // Held during the send, so the connection cannot be unbound halfway. A slow send therefore
    // delays everyone who waits for this device's lock. The result is false when no connection is
    // bound.
    std::lock_guard lock(FLock);
    return FContext != nullptr && FContext->Send(Frame);
}

// ---- states -------------------------------------------------------------------------------------------------

void TKRO_Device::RunStateChange(const StateChange& Change) {
    // The callers have released FLock by now, so the server and the observer may call back into
    // the device without blocking on it. A device without a server skips the event and the count
    // but still stops its observer.
    if (Change.QueueEvent && Server() != nullptr) {
        Server()->AddDeviceEvent(*this, kEventAgentState,
                                 QByteArrayView(reinterpret_cast<const char*>(Change.Pair), sizeof(Change.Pair)));
    }
    if (Change.Deleted) {
        if (Server() != nullptr) {
            Server()->IncDeletedCount();
        }
        if (const auto observer = ObserverRef()) {
            observer->SetActive(false);
            // Comes after the stop, and applies only to the delete of a kind 1 device through
            // SetDeleteState.
            if (Change.DetachTrace) {
                observer->DetachTrace();
            }
        }
    }
}

void TKRO_Device::SetDevState(std::uint8_t State) {
    Guarded("SetDevState", [&] {
        StateChange change;
        bool removeDetections = false;
        std::int32_t id = 0;
        {
            std::lock_guard lock(FLock);
            // Copied under the lock, because the detections are removed after the lock has been
            // released.
            id = FState->DeviceID;
            if (FState->DeviceKind == 1) {
                // Without a MAC, or when the state is the current one, nothing happens at all: no
                // event, no delete steps. SetActive works around the second test by storing
                // asInActive.
                if (FMacText.isEmpty() || State == FStatePair[1]) {
                    return;
                }
                // Moves the current state into the previous place. With the pair 1, 2 a new state
                // of 3 gives 2, 3, and the event carries those two bytes.
                FStatePair[0] = FStatePair[1];
                FStatePair[1] = State;
                FState->AgentState = State;
                // An inactive device changes state silently, and asDeleted and asNew queue no
                // event even for an active one.
                if (FState->Active != 0 && State != asDeleted && State != asNew) {
                    change.QueueEvent = true;
                    change.Pair[0] = FStatePair[0];
                    change.Pair[1] = FStatePair[1];
                }
                if (State == asDeleted) {
                    change.Deleted = true;
                    FData->Deleted = 1;
                    removeDetections = true;
                    // The Locked form is used because FLock is already held at this point.
                    ClearDetectCountLocked();
                    if (FContext != nullptr) {
                        // Let the agent's connection thread end soon.
                        FContext->DetachDevice();
                        FContext->SetReadTimeout(1000);
                        FContext->ClearInput();
                        // Forgotten at once, so that SendToAgent returns false from now on and
                        // does not use a connection that is about to end.
                        FContext = nullptr;
                    }
                }
            } else {
                // Devices of other kinds need no MAC, keep no previous state and queue no event.
                if (State != FStatePair[1]) {
                    FState->AgentState = State;
                    FStatePair[1] = State;
                }
                if (State == asDeleted) {
                    change.Deleted = true;
                    FData->Deleted = 1;
                }
            }
        }
        RunStateChange(change);
        // Only the delete of a kind 1 device gets here with the flag set. It runs after
        // RunStateChange, so the observer has been told to stop before its detections are removed.
        if (removeDetections && Server() != nullptr) {
            Server()->RemoveDeviceDetections(id);
        }
    });
}

void TKRO_Device::SetDeleteState() {
    Guarded("SetDeleteState", [&] {
        // Does the delete steps of SetDevState and also resets the readings, the three PID values
        // and the observer's trace, so the slot's record does not keep showing the old device.
        StateChange change;
        bool removeDetections = false;
        std::int32_t id = 0;
        {
            std::lock_guard lock(FLock);
            id = FState->DeviceID;
            if (FState->DeviceKind == 1) {
                // A second call finds asDeleted already stored and returns, so a kind 1 device is
                // counted as deleted once by this path.
                if (FMacText.isEmpty() || FStatePair[1] == asDeleted) {
                    return;
                }
                FStatePair[0] = FStatePair[1];
                FStatePair[1] = asDeleted;
                FState->AgentState = asDeleted;
                change.Deleted = true;
                change.DetachTrace = true;
                FData->Deleted = 1;
                removeDetections = true;
                FState->TempStatus = 1;
                FState->TempLow = -20;
                FState->TempHigh = -50;
                FState->TempCurrent = 0;
                ResetPowerStatesLocked();
                ResetFanStatesLocked();
                // Clears by the layout of the current model code, which the delete leaves in
                // place.
                ClearTrafficBufLocked();
                ClearDetectCountLocked();
                // Back to the -1 that the constructor starts with.
                FState->PID_Logical = -1;
                FState->PID_NetClass = -1;
                FState->PID_Department = -1;
                if (FContext != nullptr) {
                    FContext->DetachDevice();
                    FContext->SetReadTimeout(1000);
                    FContext->ClearInput();
                    FContext = nullptr;
                }
            } else {
                // For other kinds only the state, the deleted flag and the power and fan values
                // change; temperatures, traffic, PID values and the connection are not touched.
                if (FStatePair[1] != asDeleted) {
                    FState->AgentState = asDeleted;
                    FStatePair[1] = asDeleted;
                }
                change.Deleted = true;
                FData->Deleted = 1;
                ResetPowerStatesLocked();
                ResetFanStatesLocked();
            }
        }
        RunStateChange(change);
        if (removeDetections && Server() != nullptr) {
            Server()->RemoveDeviceDetections(id);
        }
    });
}

std::uint8_t TKRO_Device::GetDevState() const {
    return Locked([&] { return FStatePair[1]; });
}
std::uint8_t TKRO_Device::GetPrevDevState() const {
    return Locked([&] { return FStatePair[0]; });
}

void TKRO_Device::SetActive(bool Active) {
    Guarded("SetActive", [&] {
        const std::uint8_t value = Active ? 1 : 0;
        bool changed = false;
        std::int32_t id = 0;
        std::int64_t mac = 0;
        {
            std::lock_guard lock(FLock);
            // Only a real switch resets the counts and moves the state pair, while the observer
            // part further down runs on every call.
            if (FState->Active != value) {
                FState->Active = value;
                FStatePair[0] = FStatePair[1];
                FStatePair[1] = asInActive; // the next SetDevState always counts as a change
                ClearDetectCountLocked();
                changed = true;
            }
            // Copied here, because the server calls below are made without the lock.
            id = FState->DeviceID;
            mac = static_cast<std::int64_t>(FData->MacValue);
        }
        TApp_Options* options = Server() != nullptr ? Server()->Options() : nullptr;
        // No event and no list update when the value was already set or while the application is
        // finishing. A server without options counts as not finishing.
        if (changed && Server() != nullptr && (options == nullptr || !options->IsAppFinish())) {
            const char data = static_cast<char>(value);
            Server()->AddDeviceEvent(*this, kEventActive, QByteArrayView(&data, 1));
            Server()->UpdateNotActiveList(id, Active, mac);
        }
        const auto observer = ObserverRef();
        // With SNMP enabled the observer follows the flag. Otherwise, also when there are no
        // options, the observer is left alone and the SNMP state is set to normal, since no
        // polling would ever update it.
        if (options != nullptr && options->GetEnableSNMP()) {
            if (observer) {
                observer->SetActive(Active);
            }
        } else {
            std::lock_guard lock(FLock);
            FState->SNMPState = kSNMPStateNormal;
        }
    });
}

bool TKRO_Device::GetActive() const {
    return Locked([&] { return FState->Active != 0; });
}
std::uint8_t TKRO_Device::GetSNMPState() const {
    return Locked([&] { return FState->SNMPState; });
}
void TKRO_Device::SetSNMPState(std::uint8_t State) {
    Locked([&] { FState->SNMPState = State; });
}
void TKRO_Device::SetIPMgmtMode(std::uint8_t Mode) {
    Locked([&] { FState->IPMgmtMode = Mode; });
}
std::uint8_t TKRO_Device::GetIPMgmtMode() const {
    return Locked([&] { return FState->IPMgmtMode; });
}

void TKRO_Device::SetFanState(int N, std::uint8_t Value) {
    // Fans are numbered from 1, so fan N is stored at index N - 1. A number outside the range is
    // logged and changes nothing.
    if (N < 1 || N > kFanCount) {
        LogFailure("SetFanState", QStringLiteral("fan %1 out of range").arg(N));
        return;
    }
    std::lock_guard lock(FLock);
    FState->FanState[N - 1] = Value;
}
std::uint8_t TKRO_Device::GetFanState(int N) {
    if (N < 1 || N > kFanCount) {
        return 0;
    }
    std::lock_guard lock(FLock);
    const std::uint8_t v = FState->FanState[N - 1];
    // Reading fan 1 also refreshes FFan1Present, which is why this getter is not const.
    if (N == 1) {
        FFan1Present = v != 2 ? 1 : 0;
    }
    return v;
}
std::uint8_t TKRO_Device::GetFan1Present() const {
    // The value of the latest GetFanState(1) call; setting a fan state does not update it by
    // itself.
    return Locked([&] { return FFan1Present; });
}

void TKRO_Device::SetAuxStateLocked(int N, std::uint8_t Value) {
    // Does not check N: callers hold FLock and have made sure that N lies in 1 to kAuxStates. The
    // first two states are also copied to the state record for its readers.
    FAuxStates[static_cast<std::size_t>(N - 1)] = Value;
    if (N == 1) {
        FState->AuxState1 = Value;
    } else if (N == 2) {
        FState->AuxState2 = Value;
    }
}
void TKRO_Device::SetAuxState(int N, std::uint8_t Value) {
    if (N < 1 || N > kAuxStates) {
        LogFailure("SetAuxState", QStringLiteral("auxiliary state %1 out of range").arg(N));
        return;
    }
    std::lock_guard lock(FLock);
    SetAuxStateLocked(N, Value);
}
std::uint8_t TKRO_Device::GetAuxState(int N) const {
    if (N < 1 || N > kAuxStates) {
        return 0;
    }
    std::lock_guard lock(FLock);
    return FAuxStates[static_cast<std::size_t>(N - 1)];
}
std::array<std::uint8_t, TKRO_Device::kAuxStates> TKRO_Device::GetAuxStates() const {
    return Locked([&] { return FAuxStates; });
}
void TKRO_Device::SetAuxStates(const std::array<std::uint8_t, kAuxStates>& States) {
    Locked([&] { FAuxStates = States; });
}

void TKRO_Device::SetPower1State(std::uint8_t Value) {
    Locked([&] { FState->Power1State = Value; });
}
void TKRO_Device::SetPower2State(std::uint8_t Value) {
    Locked([&] { FState->Power2State = Value; });
}
std::uint8_t TKRO_Device::GetPower1State() const {
    return Locked([&] { return FState->Power1State; });
}
std::uint8_t TKRO_Device::GetPower2State() const {
    return Locked([&] { return FState->Power2State; });
}

void TKRO_Device::SetTempHighLocked(std::int32_t T) {
    if (FState->TempHigh != T) {
        FState->TempHigh = T;
    }
}
void TKRO_Device::SetTempLowLocked(std::int32_t T) {
    // A low limit must stay below the high one, and any other is dropped without a log entry. With
    // a high limit of 60, a low of 59 is taken and a low of 60 is ignored. Whoever sets both
    // should set the high limit first.
    if (FState->TempLow != T && T < FState->TempHigh) {
        FState->TempLow = T;
    }
}
void TKRO_Device::SetTempHigh(std::int32_t T) {
    Locked([&] { SetTempHighLocked(T); });
}
void TKRO_Device::SetTempLow(std::int32_t T) {
    Locked([&] { SetTempLowLocked(T); });
}
void TKRO_Device::SetTempCurrent(std::int32_t T) {
    Locked([&] { FState->TempCurrent = T; });
}
std::int32_t TKRO_Device::GetTempCurrent() const {
    return Locked([&] { return FState->TempCurrent; });
}
std::int32_t TKRO_Device::GetTempHigh() const {
    return Locked([&] { return FState->TempHigh; });
}
std::int32_t TKRO_Device::GetTempLow() const {
    return Locked([&] { return FState->TempLow; });
}
void TKRO_Device::SetTempStatus(std::uint8_t Value) {
    Locked([&] { FState->TempStatus = Value; });
}
std::uint8_t TKRO_Device::GetTempStatus() const {
    return Locked([&] { return FState->TempStatus; });
}

void TKRO_Device::SetHWMaxLocked(std::int32_t Value) {
    // Keeps the largest value seen; a smaller report does not lower it.
    if (Value > FState->HWMax) {
        FState->HWMax = Value;
    }
}
void TKRO_Device::SetHWMax(std::int32_t Value) {
    Locked([&] { SetHWMaxLocked(Value); });
}
std::int32_t TKRO_Device::GetHWMax() const {
    return Locked([&] { return FState->HWMax; });
}

void TKRO_Device::SetSWVersion(const std::array<std::uint8_t, 8>& Version) {
    Locked([&] { std::memcpy(FState->SWVersion, Version.data(), Version.size()); });
}
std::array<std::uint8_t, 8> TKRO_Device::GetSWVersion() const {
    std::lock_guard lock(FLock);
    std::array<std::uint8_t, 8> v{};
    std::memcpy(v.data(), FState->SWVersion, v.size());
    return v;
}
void TKRO_Device::SetVersionFlag(std::uint8_t Value) {
    Locked([&] { FState->VersionFlag = Value; });
}
std::uint64_t TKRO_Device::GetPortLinkMask() const {
    return Locked([&] { return FState->PortLinkMask; });
}

TPortStateTable TKRO_Device::GetPortState() const {
    // Returns a copy of the whole table, so the caller can read it at leisure while the device
    // goes on changing.
    return Locked([&] { return *FPortState; });
}
void TKRO_Device::UpdatePortState(const std::function<void(TPortStateTable&)>& Change) {
    // The callback runs with FLock held. It should be short and must not call a method that takes
    // FObserverOrderLock, which would reverse the lock order.
    Locked([&] { Change(*FPortState); });
}
TPoEStateTable TKRO_Device::GetPoEState() const {
    return Locked([&] { return *FPoEState; });
}
TDeviceStateRec TKRO_Device::CopyState() const {
    return Locked([&] { return *FState; });
}
void TKRO_Device::UpdateState(const std::function<void(TDeviceStateRec&)>& Change) {
    // The same rule as for UpdatePortState: the callback works on the live record under the lock
    // and must not keep the reference.
    Locked([&] { Change(*FState); });
}

void TKRO_Device::GetTrafficBuf(TTrafficSlice& Into) const {
    // Copies into a slice the caller provides, so a buffer of this size need not be returned by
    // value.
    Locked([&] { std::memcpy(Into.Bytes, FTraffic->Bytes, sizeof(Into.Bytes)); });
}
void TKRO_Device::UpdateTrafficBuf(const std::function<void(TTrafficSlice&)>& Change) {
    Locked([&] { Change(*FTraffic); });
}
void TKRO_Device::SetAgentTrafficWide(bool Wide) {
    Locked([&] { FAgentTrafficWide = Wide ? 1 : 0; });
}
bool TKRO_Device::TrafficSliceWide() const {
    // Negative means that the agent has not reported its width since the last ClearBuf; the port
    // count of the model then decides.
    const std::int8_t reported = Locked([&] { return FAgentTrafficWide; });
    return reported >= 0 ? reported == 1 : Get_Is48Port();
}
void TKRO_Device::SwapTrafficBuf(TTrafficSlice& Other) {
    // The contents are exchanged and not the pointers, because FTraffic must go on pointing to the
    // slot's own record.
    Locked([&] { std::swap_ranges(FTraffic->Bytes, FTraffic->Bytes + sizeof(FTraffic->Bytes), Other.Bytes); });
}

// ---- agent records ------------------------------------------------------------------------------------------

void TKRO_Device::SetHW_Staus(QByteArrayView Record) {
    // Checked before anything is read, since the byte helpers and the copies below rely on the
    // length. A short record is logged and changes nothing.
    if (Record.size() < kHWStatus24Size) {
        LogFailure("SetHW_Staus",
                   QStringLiteral("record of %1 bytes, %2 needed").arg(Record.size()).arg(kHWStatus24Size));
        return;
    }
    std::lock_guard lock(FLock);
    // Layout of the record: byte 0 the HW maximum, 1 to 10 the fans, 11 and 12 the auxiliary
    // states, 13 the current temperature, 14 the low limit, 15 the high limit, ports from 16 and
    // PoE from 137.
    for (int fan = 1; fan <= 10; ++fan) {
        FState->FanState[fan - 1] = Byte(Record, fan);
    }
    SetAuxStateLocked(1, Byte(Record, 11));
    SetAuxStateLocked(2, Byte(Record, 12));
    SetHWMaxLocked(Byte(Record, 0));
    // The high limit goes first, because a low limit is accepted only below it. After ResetStatus
    // the high limit is -50: a record with 0 and 60 taken in the other order would lose its low
    // limit, as 0 is not below -50.
    SetTempHighLocked(SignedByte(Record, 15));
    SetTempLowLocked(SignedByte(Record, 14));
    FState->TempCurrent = SignedByte(Record, 13);
    // Replaces the first kPorts24 entries only; entries beyond them keep their content.
    std::memcpy(FPortState->Ports, Record.data() + 16, kPorts24 * sizeof(TPortStateEntry));
    std::memcpy(FPoEState->Ports, Record.data() + 137, kPorts24 * sizeof(TPoEStateEntry));
}

void TKRO_Device::SetHW_Staus48(QByteArrayView Record) {
    if (Record.size() < kHWStatus48Size) {
        LogFailure("SetHW_Staus48",
                   QStringLiteral("record of %1 bytes, %2 needed").arg(Record.size()).arg(kHWStatus48Size));
        return;
    }
    std::lock_guard lock(FLock);
    // The head is laid out as in the 24 port record, but bytes 11 and 12 are not taken over as
    // auxiliary states here.
    for (int fan = 1; fan <= 10; ++fan) {
        FState->FanState[fan - 1] = Byte(Record, fan);
    }
    SetHWMaxLocked(Byte(Record, 0));
    // High before low, for the same reason as in SetHW_Staus.
    SetTempHighLocked(SignedByte(Record, 15));
    SetTempLowLocked(SignedByte(Record, 14));
    FState->TempCurrent = SignedByte(Record, 13);
    // Here the whole port table is replaced, and likewise the PoE table from byte 273.
    std::memcpy(FPortState->Ports, Record.data() + 16, sizeof(TPortStateTable));
    std::memcpy(FPoEState->Ports, Record.data() + 273, sizeof(TPoEStateTable));
}

void TKRO_Device::SetRadioBlock(QByteArrayView Record) {
    // Only the header is required at first; the data length it announces is tested further down.
    if (Record.size() < kRadioHeaderSize) {
        LogFailure("SetRadioBlock", QStringLiteral("record of %1 bytes").arg(Record.size()));
        return;
    }
    const int selector = Byte(Record, 1);
    const int block = Byte(Record, 2);
    const std::uint32_t length = ReadLE<std::uint32_t>(Record, 3);
    std::lock_guard lock(FLock);
    // Selector 0 clears the stored data of all selectors. The buffer stays allocated, and when
    // none exists there is nothing to clear.
    if (selector == 0) {
        if (FRadio != nullptr) {
            FRadio->fill(0);
        }
        return;
    }
    // Accepted are the selectors 10 to 12 with blocks 0 to 9. Others are dropped without a log
    // entry, and the test keeps the offset below within the buffer.
    if (selector < 10 || selector > 12 || block > 9) {
        return;
    }
    // The length comes from the switch: it must fit both the block and the bytes received.
    if (length > static_cast<std::uint32_t>(kRadioBlockSize) ||
        length > static_cast<std::uint64_t>(Record.size() - kRadioHeaderSize)) {
        LogFailure("SetRadioBlock", QStringLiteral("radio data of %1 bytes refused (block %2, %3 bytes received)")
                                        .arg(length)
                                        .arg(kRadioBlockSize)
                                        .arg(Record.size() - kRadioHeaderSize));
        return;
    }
    // Selectors follow one another, each with kRadioBlocks blocks. Selector 11 with block 2 starts
    // kRadioBlocks + 2 blocks into the buffer.
    const std::size_t offset = static_cast<std::size_t>(selector - 10) * kRadioBlocks * kRadioBlockSize +
                               static_cast<std::size_t>(block) * kRadioBlockSize;
    // Allocated with the first data, so devices without radios do not pay for it. make_unique
    // zero-fills it, so blocks not yet received read as zeros.
    if (FRadio == nullptr) {
        FRadio = std::make_unique<std::array<std::uint8_t, kRadioSelectors * kRadioBlocks * kRadioBlockSize>>();
    }
    // Writes just the bytes received: a block shorter than the one before leaves the old tail
    // behind it.
    std::memcpy(FRadio->data() + offset, Record.data() + kRadioHeaderSize, length);
}

void TKRO_Device::SetWirelessInfo(QByteArrayView Record) {
    if (Record.size() < kWirelessRecordSize) {
        LogFailure("SetWirelessInfo", QStringLiteral("record of %1 bytes").arg(Record.size()));
        return;
    }
    std::lock_guard lock(FLock);
    // Byte 0 of the record is skipped. The first information byte is stored twice, at the start of
    // this array and in the state record.
    std::memcpy(FWirelessInfo.data(), Record.data() + 1, kWirelessInfoSize);
    FWirelessValue = ReadLE<std::uint16_t>(Record, 241);
    FState->WirelessInfo = Byte(Record, 1);
}

void TKRO_Device::SetAgentInfo166(QByteArrayView Record) {
    if (Record.size() < kAgentInfo166RecordSize) {
        LogFailure("SetAgentInfo166", QStringLiteral("record of %1 bytes").arg(Record.size()));
        return;
    }
    std::lock_guard lock(FLock);
    // Built like the wireless record: byte 0 is skipped, then the information, then a two-byte
    // value at offset 21.
    std::memcpy(FAgentInfo166.data(), Record.data() + 1, kAgentInfo166Size);
    FAgentInfo166Value = ReadLE<std::uint16_t>(Record, 21);
}

QByteArray TKRO_Device::GetRadioArea(int Selector) const {
    if (Selector < 10 || Selector > 12) {
        return {};
    }
    std::lock_guard lock(FLock);
    const std::size_t size = static_cast<std::size_t>(kRadioBlocks) * kRadioBlockSize;
    // Without radio data the caller still gets a full area, of zeros, so an empty result means
    // only a selector outside 10 to 12.
    if (FRadio == nullptr) {
        return QByteArray(static_cast<qsizetype>(size), '\0');
    }
    return QByteArray(reinterpret_cast<const char*>(FRadio->data()) + (Selector - 10) * size,
                      static_cast<qsizetype>(size));
}
QByteArray TKRO_Device::GetWirelessInfo(std::uint16_t& Value) const {
    std::lock_guard lock(FLock);
    // The value is read in the same locked step as the bytes, so both come from the same agent
    // record.
    Value = FWirelessValue;
    return QByteArray(reinterpret_cast<const char*>(FWirelessInfo.data()), kWirelessInfoSize);
}
QByteArray TKRO_Device::GetAgentInfo166(std::uint16_t& Value) const {
    std::lock_guard lock(FLock);
    Value = FAgentInfo166Value;
    return QByteArray(reinterpret_cast<const char*>(FAgentInfo166.data()), kAgentInfo166Size);
}

// ---- detections ---------------------------------------------------------------------------------------------

int TKRO_Device::IncDetectCount(int Index) {
    int result = 0;
    {
        std::lock_guard lock(FLock);
        // An index outside the filters changes no counter and returns 0, but the detection still
        // counts in the totals of the device and the server.
        if (Index >= 0 && Index < kDetectFilters) {
            auto& counter = FDetectCounters[static_cast<std::size_t>(Index)];
            // The mask has one bit per filter, set while its counter is above zero. The first
            // detection of filter 3 sets bit 3, value 8. The 64-bit one is needed for indexes from
            // 31 up.
            if (counter == 0) {
                FState->DetectMask = FState->DetectMask | (std::uint64_t{1} << Index);
            }
            // Stops at the largest 32-bit signed value, since the result is returned as an int and
            // must not turn negative.
            if (counter < std::numeric_limits<std::int32_t>::max()) {
                ++counter;
            }
            result = static_cast<int>(counter);
        }
        if (FState->DetectCount < std::numeric_limits<std::int32_t>::max()) {
            FState->DetectCount = FState->DetectCount + 1;
        }
    }
    // After the lock is released, so the server can take its own locks without waiting on a
    // device.
    if (Server() != nullptr) {
        Server()->IncCurrDetectCount();
    }
    return result;
}

int TKRO_Device::DecDetectCount(int Index) {
    int result = 0;
    {
        std::lock_guard lock(FLock);
        if (Index >= 0 && Index < kDetectFilters) {
            auto& counter = FDetectCounters[static_cast<std::size_t>(Index)];
            if (counter > 0) {
                // The last detection of the filter is going, so its mask bit goes with it; a fall
                // from 2 to 1 leaves the bit set.
                if (counter == 1) {
                    FState->DetectMask = FState->DetectMask & ~(std::uint64_t{1} << Index);
                }
                --counter;
            }
            result = static_cast<int>(counter);
        }
        // The total stays at 0 when there is nothing left to take away.
        if (FState->DetectCount > 0) {
            FState->DetectCount = FState->DetectCount - 1;
        }
    }
    if (Server() != nullptr) {
        Server()->DecCurrDetectCount();
    }
    return result;
}

void TKRO_Device::ClearDetectCountLocked() {
    // Counters, total and mask are cleared together, so that a set bit goes on meaning a counter
    // above zero. The caller holds FLock.
    FDetectCounters.fill(0);
    FState->DetectCount = 0;
    FState->DetectMask = 0;
}
void TKRO_Device::ClearDetectCount() {
    Locked([&] { ClearDetectCountLocked(); });
}
void TKRO_Device::ResetDetectCount(std::int32_t Count) {
    std::lock_guard lock(FLock);
    // Zero or less clears everything. A positive count replaces only the total and leaves the
    // filter counters and the mask as they are.
    if (Count <= 0) {
        ClearDetectCountLocked();
        return;
    }
    FState->DetectCount = Count;
}
std::uint32_t TKRO_Device::GetDetectCounter(int Index) const {
    // An index out of range gives 0, the same as a filter without detections.
    if (Index < 0 || Index >= kDetectFilters) {
        return 0;
    }
    std::lock_guard lock(FLock);
    return FDetectCounters[static_cast<std::size_t>(Index)];
}
std::int32_t TKRO_Device::GetDetectTotal() const {
    return Locked([&] { return FState->DetectCount; });
}
std::uint64_t TKRO_Device::GetDetectMask() const {
    return Locked([&] { return FState->DetectMask; });
}

// ---- resets and buffers -------------------------------------------------------------------------------------

void TKRO_Device::ResetFanStatesLocked() {
    // Sets 1 for the ten fans and not the 2 of the constructor, so fan 1 counts as present at the
    // next read.
    std::memset(FState->FanState, 1, 10);
}
void TKRO_Device::ResetPowerStatesLocked() {
    // Both supplies become 1, while a newly made device starts with the second at 0.
    FState->Power1State = 1;
    FState->Power2State = 1;
}
void TKRO_Device::ResetFanStates() {
    Locked([&] { ResetFanStatesLocked(); });
}
void TKRO_Device::ResetPowerStates() {
    Locked([&] { ResetPowerStatesLocked(); });
}

void TKRO_Device::ResetStatus() {
    // Resets the same readings as SetDeleteState, but the agent state, the PID values and the
    // connection stay, so the device goes on working.
    std::lock_guard lock(FLock);
    FState->TempStatus = 1;
    FState->TempLow = -20;
    FState->TempHigh = -50;
    FState->TempCurrent = 0;
    ResetPowerStatesLocked();
    ResetFanStatesLocked();
    ClearTrafficBufLocked();
    ClearDetectCountLocked();
}

void TKRO_Device::ClearTrafficBufLocked() {
    // Exactly one of the two control layouts is chosen, by the model code stored at this moment.
    // The caller holds FLock.
    const bool is24 = ProfileOf(FState->ModelID).Is24PortClass();
    ClearTrafficLocked(is24, !is24);
}

void TKRO_Device::ClearTrafficLocked(bool Control24, bool Control48) {
    // A zero-filled slice, whose hours the constructor marked as none, is clear already: writing its 120 KB again
    // would touch every page of it, for each of the server's slots at every start.
    if (FTrafficZeroed) {
        return;
    }
    ClearTrafficSlice(*FTraffic, Control24, Control48);
}
void TKRO_Device::ClearTrafficBuf() {
    Locked([&] { ClearTrafficBufLocked(); });
}

void TKRO_Device::ClearBufLocked(bool Backbone) {
    // A chassis keeps these tables; its traffic is cleared by the observer, which ClearBuf asks
    // after the lock is released.
    if (Backbone) {
        return;
    }
    std::memset(FPortState, 0, sizeof(TPortStateTable));
    std::memset(FPoEState, 0, sizeof(TPoEStateTable));
    // Both layouts are cleared, because the slice may have been filled for another model than the
    // present one.
    ClearTrafficLocked(true, true);
    // Back to not reported, so TrafficSliceWide goes by the model until the agent states its width
    // again.
    FAgentTrafficWide = -1;
}

void TKRO_Device::ClearBuf() {
    Guarded("ClearBuf", [&] {
        // Read before FLock is taken, so that one answer serves both the locked part and the
        // observer call after it.
        const bool backbone = Get_IsBackbone();
        {
            std::lock_guard lock(FLock);
            ClearBufLocked(backbone);
        }
        if (backbone) {
            if (const auto observer = ObserverRef()) {
                observer->ClearChassisTraffic();
            }
        }
    });
}

// ---- observer and server ------------------------------------------------------------------------------------

TDeviceObserver* TKRO_Device::GetObserver() const {
    // A plain pointer that does not keep the observer alive: SetObserver can free it at any time.
    // Methods here that call the observer use ObserverRef.
    return Locked([&] { return FObserver.get(); });
}

std::shared_ptr<TDeviceObserver> TKRO_Device::ObserverRef() const {
    // The copy of the shared pointer is made under the lock, and the observer can then be used
    // without it.
    return Locked([&] { return FObserver; });
}

void TKRO_Device::CreateObserver() {
    Guarded("CreateObserver", [&] {
        int flags = kObserverAgent;
        // A chassis and any device not of kind 1 is watched over SNMP only. It gets the state
        // asInit here, while the others keep the state they have.
        if (Get_IsBackbone() || GetDeviceKind() != 1) {
            SetDevState(asInit);
            flags = kObserverSNMPOnly;
        }
        std::unique_ptr<TDeviceObserver> observer;
        if (Server() != nullptr) {
            // The observer receives pointers to the slot's port and data records, so it must not
            // outlive them. Without a server no observer is made.
            observer = Server()->MakeObserver(*this, flags, FPortState, FData, GetPeerIPstr());
        }
        // A null observer is passed on too; it removes the old one and puts nothing in its place.
        SetObserver(std::move(observer));
    });
}

void TKRO_Device::SetObserver(std::unique_ptr<TDeviceObserver> Observer) {
    Guarded("SetObserver", [&] {
        std::shared_ptr<TDeviceObserver> old;
        std::shared_ptr<TDeviceObserver> fresh(std::move(Observer));
        {
            std::lock_guard lock(FLock);
            // Old and new change places in one locked step, so ObserverRef gives either the one or
            // the other.
            old = std::move(FObserver);
            FObserver = fresh;
        }
        if (old) {
            // Stopped and released after the lock, for the observer's thread may be waiting for
            // that lock and a stop under it could hang.
            old->SetActive(false);
            old.reset();
        }
        if (!fresh) {
            return;
        }
        TApp_Options* options = Server() != nullptr ? Server()->Options() : nullptr;
        // Without options the intervals are 10 for ping and 30 for SNMP.
        const int pingInterval = options != nullptr ? options->GetPingInterval() : 10;
        const int snmpInterval = options != nullptr ? options->GetSNMPInterval() : 30;
        fresh->SetPingInterval(pingInterval);
        fresh->SetNormalInterval(snmpInterval);
        {
            std::lock_guard lock(FLock);
            // The old value came from before this observer, so it is reset until a new one is
            // found.
            FState->FirmwareBuild = 0;
        }
        fresh->SetDeviceName(GetDeviceName());
        fresh->ClearPortList();
        fresh->SetInterval(snmpInterval);
        fresh->SetDeviceState(kSNMPStateNotAssigned);
        // The new observer is only prepared here; starting it is left to SetActive.
        fresh->SetManagers(GetManager1(), GetManager2());
    });
}

void TKRO_Device::SetKRO_Server(TKRO_DeviceHost* Server) {
    Guarded("SetKRO_Server", [&] {
        // Asked before FLock is taken, so the server is not called while the device is locked.
        const bool debug = Server != nullptr && Server->GetDebugFlag();
        {
            std::lock_guard lock(FLock);
            FServer.store(Server);
            FDebugFlag = debug;
        }
        if (const auto observer = ObserverRef()) {
            // A null server unbinds the events, so the observer no longer reports to it.
            observer->BindServerEvents(Server != nullptr);
        }
    });
}

TKRO_DeviceHost* TKRO_Device::GetKRO_Server() const {
    // Reads the atomic pointer without FLock, so it can be called with or without that lock held.
    return Server();
}

// ---- plain values -------------------------------------------------------------------------------------------

void TKRO_Device::SetSerialNo(const QString& Text) {
    // Longer text is cut to kShortTextMax characters without a log entry; the hardware version is
    // treated the same way.
    Locked([&] { FSerialNo = Text.left(kShortTextMax); });
}
QString TKRO_Device::GetSerialNo() const {
    return Locked([&] { return FSerialNo; });
}
void TKRO_Device::SetHWVersion(const QString& Text) {
    Locked([&] { FHWVersion = Text.left(kShortTextMax); });
}
QString TKRO_Device::GetHWVersion() const {
    return Locked([&] { return FHWVersion; });
}
void TKRO_Device::SetLastError(const QString& Text) {
    Locked([&] { FLastError = Text; });
}
QString TKRO_Device::GetLastError() const {
    return Locked([&] { return FLastError; });
}
void TKRO_Device::SetLastUnknownMsg(const QString& Text) {
    Locked([&] { FLastUnknownMsg = Text; });
}
QString TKRO_Device::GetLastUnknownMsg() const {
    return Locked([&] { return FLastUnknownMsg; });
}
void TKRO_Device::SetStartupCFG(const QString& Text) {
    Locked([&] { FStartupCFG = Text; });
}
QString TKRO_Device::GetStartupCFG() const {
    return Locked([&] { return FStartupCFG; });
}
void TKRO_Device::SetStartupCFGHash(const QString& Text) {
    Locked([&] { FStartupCFGHash = Text; });
}
QString TKRO_Device::GetStartupCFGHash() const {
    return Locked([&] { return FStartupCFGHash; });
}
void TKRO_Device::SetSystemValues(std::int32_t Value1, std::int32_t Value2) {
    // Both values are stored in one locked step. GetSystemValue numbers them from 1 and gives 0
    // for any other number.
    std::lock_guard lock(FLock);
    FSystemValues[0] = Value1;
    FSystemValues[1] = Value2;
}
std::int32_t TKRO_Device::GetSystemValue(int N) const {
    if (N < 1 || N > 2) {
        return 0;
    }
    std::lock_guard lock(FLock);
    return FSystemValues[N - 1];
}
void TKRO_Device::SetReloadFlag(bool Value) {
    Locked([&] { FReloadFlag = Value; });
}
bool TKRO_Device::GetReloadFlag() const {
    return Locked([&] { return FReloadFlag; });
}
void TKRO_Device::SetLastAgentKind(std::int32_t Kind) {
    Locked([&] { FLastAgentKind = Kind; });
}
std::int32_t TKRO_Device::GetLastAgentKind() const {
    return Locked([&] { return FLastAgentKind; });
}
bool TKRO_Device::GetDebugFlag() const {
    // A copy made by SetKRO_Server; a later change of the server's flag is not seen until that
    // method runs again.
    return Locked([&] { return FDebugFlag; });
}
void TKRO_Device::SetPendingError(std::int64_t DueTime, std::uint8_t State, const QString& Text) {
    // Due time, state and text are replaced together. Their getters lock one by one, so a caller
    // that reads them in turn can get values from two different calls.
    std::lock_guard lock(FLock);
    FErrorDueTime = DueTime;
    FPendingErrorState = State;
    FPendingErrorText = Text.left(kPendingErrorTextMax);
}
std::int64_t TKRO_Device::GetErrorDueTime() const {
    return Locked([&] { return FErrorDueTime; });
}
std::uint8_t TKRO_Device::GetPendingErrorState() const {
    return Locked([&] { return FPendingErrorState; });
}
QString TKRO_Device::GetPendingErrorText() const {
    return Locked([&] { return FPendingErrorText; });
}

} // namespace kro
