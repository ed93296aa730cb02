// The server's lock order. A thread that holds a lock of this list takes only locks further down it, never one
// above; none of them is held across network or database I/O, except the observer's agent lock (the poll itself).
//   1. the data module's event lock (a drain holds it for its batch; DM_Main)
//   2. the device-list lock (FListLock)
//   3. the server's leaf locks: FProfileLock, FMiscLock, FNotActiveLock, FErrorLock (one at a time), the packed
//      state block's lock, and a spool's own lock (filter spool, configuration spool, an event spooler's array)
//   4. a device's observer-order lock, then its record lock (TKRO_Device)
//   5. an observer's agent lock, then its field lock (TNetDeviceObserver)
// The profile-change lock (FProfileChangeLock) sits beside 2, never with it: it is taken without the device-list
// lock and then takes 4; an observer's agent lock (5) is only tried, never waited for, since a poll holds it for
// its SNMP time-out (the poll's own thread hands the profile to the agent after it). No code waits for a device's
// observer while it holds the device-list lock: devices are collected under it and handed anything after it.
#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"

#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_SystemInfo.h"

#include "common/CU_AppHome.h"
#include "common/CU_Net.h"
#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <exception>
#include <malloc.h>

namespace kro {

namespace {

QString MessageOf(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Other_Error");
    }
}

// Walks a spool from its last entry to its first under the spool's lock and removes each entry that Expired
// reports as due. A failure on one entry is reported (with its message through OnLogText in debug mode) and the
// walk goes on.
template <typename Spool, typename Expire>
void SweepSpool(Spool& S, bool Debug, const std::function<void(const QString&)>& OnLogText, const QString& Label,
                const QString& QuietLabel, Expire Expired) {
    S.Lock();
    for (int i = S.Count() - 1; i >= 0; --i) {
        const std::int32_t id = S.DeviceIDAt(i);
        try {
            if (Expired(i, id)) {
                S.RemoveAt(i);
                if (S.Count() == 0) {
                    S.SetEmpty(true);
                }
                if (Debug) {
                    WriteExceptionLog(LogLog, Label + QString::number(id));
                }
            }
        } catch (...) {
            if (Debug && OnLogText) {
                OnLogText(Label + QString::number(id) + QLatin1Char('/') + MessageOf(std::current_exception()));
            } else {
                WriteExceptionLog(LogLog, QuietLabel + QString::number(id));
            }
        }
    }
    S.Unlock();
}

constexpr std::int32_t kFirstIDBase = kFirstDeviceID - 1; // 1000: MaxdeviceID before any device

bool HoldsProfile(const TKRO_Device& Device, std::int32_t ProfileID) {
    const std::shared_ptr<const TSNMPUserProfile> held = Device.GetUserProfile();
    return held != nullptr && held->ProfileIDX == ProfileID;
}

} // namespace

std::unique_ptr<TDeviceObserver> TKRO_Server::DeviceHostAdapter::MakeObserver(TKRO_Device& Device, int Flags,
                                                                              TPortStateTable* PortState,
                                                                              TDeviceDataRec* Data,
                                                                              const QString& PeerAddress) {
    const auto& make = FServer.FParts.MakeObserver;
    return make ? make(Device, Flags, PortState, Data, PeerAddress) : nullptr;
}

TKRO_Server::TKRO_Server(int MaxDeviceCount, std::int32_t MaxdeviceID, std::int32_t AgentReadTimeout, bool Debug,
                         TKRO_ServerEvents Events, TKRO_ServerParts Parts)
    : FMaxDeviceCount(std::max(MaxDeviceCount, 1)), FAgentReadTimeout(AgentReadTimeout), FDebug(Debug),
      FEvents(std::move(Events)), FParts(std::move(Parts)) {
    FMaxdeviceID = MaxdeviceID;
    if (MaxdeviceID < kFirstIDBase) {
        // Identifiers below 1001 are groups: counting from one of them would hand out a group's identifier.
        if (MaxdeviceID != 0) {
            LogFailure(QStringLiteral("KRO_Server.Create"),
                       QStringLiteral("MaxdeviceID %1 below %2, taken as %2").arg(MaxdeviceID).arg(kFirstIDBase));
        }
        FMaxdeviceID = kFirstIDBase;
    }
    FStartTime64 = Now64();
    FRuleManager = std::make_unique<TMDSRuleManager>();
    FFilterSpool = std::move(FParts.FilterSpool);
    FConfigSpool = std::move(FParts.ConfigSpool);

    // The timers start disabled and are enabled once every slot exists: a tick must never meet a half-made server.
    const auto clock = FParts.TimerClock;
    FIPLoger = std::make_unique<TThread_Timer>(
        QStringLiteral("IP_Loger"), TThreadPriority::tpHigher, [this](std::int64_t T) { Check_LinkOffIPList(T); }, true,
        60, true, clock);
    const int eventSize = FParts.Options ? FParts.Options->GetEvent_SpoolSize() : 5000;
    const int ipmSize = FParts.Options ? FParts.Options->GetIPM_SpoolSize() : eventSize;
    if (FParts.MakeEventSpooler) {
        FEventSpooler = FParts.MakeEventSpooler(QStringLiteral("EventSpooler"), eventSize,
                                                [this](std::int64_t T) { ProcessEventSpoolingData(T); });
        FSNMPEventSpooler = FParts.MakeEventSpooler(QStringLiteral("SNMPEventSpooler"), eventSize / 5,
                                                    [this](std::int64_t T) { ProcessSNMPEventSpoolingData(T); });
        FIPMDataSpooler = FParts.MakeEventSpooler(QStringLiteral("IPMDataSpooler"), ipmSize,
                                                  [this](std::int64_t T) { ProcessIPMDataSpoolingData(T); });
        FEventSpoolerAt.store(FEventSpooler.get());
        FSNMPEventSpoolerAt.store(FSNMPEventSpooler.get());
        FIPMDataSpoolerAt.store(FIPMDataSpooler.get());
    }
    FFilterSpoolSaver = std::make_unique<TThread_Timer>(
        QStringLiteral("FilterSpoolSaver"), TThreadPriority::tpNormal,
        [this](std::int64_t T) { On_FilterSpoolSaverTimer(T); }, false, 5, true, clock);
    FAutoCFGSaver = std::make_unique<TThread_Timer>(
        QStringLiteral("Auto_CFG_Saver"), TThreadPriority::tpNormal,
        [this](std::int64_t T) { On_AutoCfgSaverTimer(T); }, false, 1, true, clock);

    FBlocks = std::make_unique<TDeviceBlocks>(FMaxDeviceCount, FParts.BlockSuffix);
    FSlots.reserve(static_cast<std::size_t>(FMaxDeviceCount));
    for (int n = 0; n < FMaxDeviceCount; ++n) {
        const TDeviceSlotRecords records{FBlocks->Data(n),     FBlocks->State(n),   FBlocks->PortState(n),
                                         FBlocks->PoEState(n), FBlocks->Traffic(n), &FBlocks->StateChanges(),
                                         true};
        auto device = std::make_unique<TKRO_Device>(&FDeviceHost, DeviceIDOfSlot(n), QString(), QString(),
                                                    QString::fromLatin1(kDefaultModelName), nullptr, nullptr, records);
        device->SetDeviceKind(1);
        device->SetDevState(asNotAssigned);
        FSlots.push_back(std::move(device));
    }
    FStateReply = std::make_unique<TStateBlockReply>(FBlocks->StateChanges(), [this] { return CopyStateRecords(); });
    FIPLoger->SetEnabled(true);
    FFilterSpoolSaver->SetEnabled(true);
    FAutoCFGSaver->SetEnabled(true);
}

TKRO_Server::~TKRO_Server() {
    DebugLog(QStringLiteral("KRO_Server.Destroy : Start"));
    try {
        StopServer();
        FIPLoger.reset();
        FFilterSpoolSaver.reset();
        FAutoCFGSaver.reset();
        DebugLog(QStringLiteral("KRO_Server.Destroy : FPermitRuleList.Free"));
        FRuleManager.reset();
        DebugLog(QStringLiteral("KRO_Server.Destroy : Spooler.Free"));
        FEventSpoolerAt.store(nullptr);
        FSNMPEventSpoolerAt.store(nullptr);
        FIPMDataSpoolerAt.store(nullptr);
        FEventSpooler.reset();
        FSNMPEventSpooler.reset();
        FIPMDataSpooler.reset();
        FFilterSpool.reset();
        FConfigSpool.reset();
        {
            std::lock_guard lock(FListLock);
            FRegistered.clear();
        }
        {
            std::lock_guard lock(FErrorLock);
            FErrorList.clear();
        }
        DebugLog(QStringLiteral("KRO_Server.Destroy : Index.Free"));
        for (std::size_t n = 0; n < FSlots.size(); ++n) {
            try {
                FSlots[n].reset();
            } catch (...) {
                WriteExceptionLog(LogFinishServer, QStringLiteral("KRO_Server.Destroy - KRO_Device.Free : %1").arg(n),
                                  MessageOf(std::current_exception()));
            }
        }
        FSlots.clear();
        FBlocks.reset();
    } catch (...) {
        WriteExceptionLog(LogFinishServer, QStringLiteral("KRO_Server.Destroy"), MessageOf(std::current_exception()));
    }
    DebugLog(QStringLiteral("KRO_Server.Destroy : End"));
}

void TKRO_Server::SetRuleEvents(TMDSRuleEvents Events) {
    std::lock_guard lock(FMiscLock);
    FRuleEvents = std::move(Events);
}

TMDSRuleEvents TKRO_Server::RuleEvents() {
    std::lock_guard lock(FMiscLock);
    return FRuleEvents;
}

bool TKRO_Server::Finishing() const {
    return FParts.Options != nullptr && FParts.Options->IsAppFinish();
}

std::int64_t TKRO_Server::Now64() {
    return FParts.Time64 ? FParts.Time64() : GetLocalTime64();
}

void TKRO_Server::LogFailure(const QString& Operation, const QString& Message) {
    WriteExceptionLog(LogError, Operation, Message);
}

void TKRO_Server::DebugLog(const QString& Text) {
    if (FParts.Options != nullptr) {
        FParts.Options->WriteDebugState(Text);
    }
}

int TKRO_Server::DisconnectWaitTime() {
    return FParts.Options ? FParts.Options->GetDisconnectWaitTime() : 0;
}

void TKRO_Server::LockDeviceList(const QString& Owner) {
    FListLock.lock();
    FLockOwner = Owner;
}

void TKRO_Server::UnLockDeviceList() {
    FListLock.unlock();
}

QString TKRO_Server::LockOwner() {
    std::lock_guard lock(FListLock);
    return FLockOwner;
}

std::vector<TKRO_Device*> TKRO_Server::RegisteredSnapshot() {
    std::lock_guard lock(FListLock);
    return FRegistered;
}

void TKRO_Server::Add(TKRO_Device* Device) {
    if (Device == nullptr) {
        return;
    }
    std::lock_guard lock(FListLock);
    if (std::find(FRegistered.begin(), FRegistered.end(), Device) != FRegistered.end()) {
        return;
    }
    Device->SetKRO_Server(&FDeviceHost);
    FRegistered.push_back(Device);
    (Device->GetDeviceKind() == 1 ? FOwnSwitchCount : FOtherDeviceCount) += 1;
    SetMaxdeviceID(Device->GetID());
}

TKRO_Device* TKRO_Server::GetKRO_Device(int Index) {
    std::lock_guard lock(FListLock);
    return Index >= 0 && static_cast<std::size_t>(Index) < FRegistered.size()
               ? FRegistered[static_cast<std::size_t>(Index)]
               : nullptr;
}

int TKRO_Server::RegisteredCount() {
    std::lock_guard lock(FListLock);
    return static_cast<int>(FRegistered.size());
}

int TKRO_Server::OwnSwitchCount() {
    std::lock_guard lock(FListLock);
    return FOwnSwitchCount;
}

int TKRO_Server::OtherDeviceCount() {
    std::lock_guard lock(FListLock);
    return FOtherDeviceCount;
}

bool TKRO_Server::DeleteByID(std::int64_t ID) {
    DebugLog(QStringLiteral("KRO_Server.DeleteByID - 1"));
    bool result = false;
    {
        std::lock_guard lock(FListLock);
        FLockOwner = QStringLiteral("DeleteByID");
        TKRO_Device* device = ID_Of(ID);
        const auto it = std::find(FRegistered.begin(), FRegistered.end(), device);
        // Only a registered device is deleted: a free slot has no count to lower.
        if (device != nullptr && it != FRegistered.end()) {
            try {
                device->SetDeleteState();
                // The flag is what marks the slot free: a device without a MAC text, or one still in the deleted
                // state from an earlier run through this slot, is left unmarked by SetDeleteState.
                device->SetDeleted(true);
                (device->GetDeviceKind() == 1 ? FOwnSwitchCount : FOtherDeviceCount) -= 1;
                FRegistered.erase(it);
                DebugLog(QStringLiteral("KRO_Server.DeleteByID - 4"));
                result = true;
            } catch (...) {
                DebugLog(QStringLiteral("KRO_Server.DeleteByID - Except"));
                LogFailure(QStringLiteral("KRO_Server.DeleteByDeviceId"), MessageOf(std::current_exception()));
            }
        }
    }
    DebugLog(QStringLiteral("KRO_Server.DeleteByID - UnLockDeviceList"));
    // The slot is free again: a device that registers now finds it.
    if (result && FParts.Monitors != nullptr && FParts.Monitors->GetSlotsFull()) {
        FParts.Monitors->SetSlotsFull(false);
    }
    return result;
}

TKRO_Device* TKRO_Server::ID_Of(std::int64_t ID) {
    const std::int64_t slot = DeviceSlotOf(ID, FMaxDeviceCount);
    return slot >= 0 ? FSlots[static_cast<std::size_t>(slot)].get() : nullptr;
}

TDeviceObserver* TKRO_Server::IndexOfSnmpAgent(std::int64_t ID) {
    std::lock_guard lock(FListLock);
    TKRO_Device* device = ID_Of(ID);
    return device != nullptr && !device->Get_IsBackbone() ? device->GetObserver() : nullptr;
}

namespace {
std::shared_ptr<TDeviceObserver> BackboneObserver(TKRO_Device* Device) {
    return Device != nullptr && Device->Get_IsBackbone() ? Device->SharedObserver() : nullptr;
}
} // namespace

QByteArray TKRO_Server::ChassisBlockOf(std::int64_t ID) {
    std::shared_ptr<TDeviceObserver> observer;
    {
        std::lock_guard lock(FListLock);
        observer = BackboneObserver(ID_Of(ID));
    }
    return observer ? observer->ChassisBlockCopy() : QByteArray();
}

QByteArray TKRO_Server::ChassisTrafficOf(std::int64_t ID, int Card) {
    std::shared_ptr<TDeviceObserver> observer;
    {
        std::lock_guard lock(FListLock);
        observer = BackboneObserver(ID_Of(ID));
    }
    return observer ? observer->ChassisTrafficCopy(Card) : QByteArray();
}

TKRO_Device* TKRO_Server::MacOf_Array(bool Deleted, std::int64_t Mac) {
    // Slots that were never handed out hold MAC 0: an all-zero or unreadable MAC names no device.
    if (Mac == 0) {
        return nullptr;
    }
    // The slots are made with the server and freed only by its destructor, so the search needs no list lock: a
    // switch's connection never waits for a holder of the list lock, which may be writing to the database.
    for (const auto& device : FSlots) {
        if (device->GetDeleted() == Deleted && device->GetMacValue() == Mac) {
            return device.get();
        }
    }
    return nullptr;
}

TKRO_Device* TKRO_Server::MacOf(const QString& MacText, bool Deleted) {
    return MacOf_Array(Deleted, MacStrToInt64(MacText));
}

TKRO_Device* TKRO_Server::MacOf1(const std::uint8_t* MacBytes, bool Deleted) {
    if (MacBytes == nullptr) {
        return nullptr;
    }
    return MacOf_Array(Deleted, MacBytesToInt64(kro::MacBytes(MacBytes, 6)));
}

TDeviceDataRec* TKRO_Server::GetDeviceDataPtr(std::int64_t ID) {
    std::lock_guard lock(FListLock);
    const std::int64_t slot = DeviceSlotOf(ID, FMaxDeviceCount);
    return slot >= 0 ? FBlocks->Data(static_cast<int>(slot)) : nullptr;
}

std::int32_t TKRO_Server::GetMaxdeviceID() {
    std::lock_guard lock(FListLock);
    return FMaxdeviceID;
}

void TKRO_Server::SetMaxdeviceID(std::int32_t ID) {
    if (ID < kFirstIDBase) {
        LogFailure(QStringLiteral("KRO_Server.SetMaxdeviceID"),
                   QStringLiteral("MaxdeviceID %1 below %2 refused").arg(ID).arg(kFirstIDBase));
        return;
    }
    std::lock_guard lock(FListLock);
    if (ID > FMaxdeviceID) {
        FMaxdeviceID = ID;
        FBlocks->StateChanges().fetch_add(1, std::memory_order_release); // the state block covers more records
    }
}

std::int32_t TKRO_Server::NextDeviceID() {
    std::int32_t result = 0;
    {
        std::lock_guard lock(FListLock);
        FLockOwner = QStringLiteral("NextDeviceID");
        if (FMaxdeviceID - kFirstIDBase < FMaxDeviceCount) {
            // A fresh slot, the last one included.
            result = ++FMaxdeviceID;
            FBlocks->StateChanges().fetch_add(1, std::memory_order_release); // the state block covers more records
        } else {
            // Every slot handed out so far may have been deleted, wherever it lies.
            const int handedOut = std::min(FMaxdeviceID - kFirstIDBase, FMaxDeviceCount);
            for (int n = 0; n < handedOut; ++n) {
                TKRO_Device* slot = FSlots[static_cast<std::size_t>(n)].get();
                if (slot->GetDeleted()) {
                    // Claimed before the lock is left, as a fresh slot is by raising the maximum: the next caller
                    // must not find it free. The deleted switch's MAC goes too, so that it is not found here.
                    slot->SetMacAddr(QString());
                    slot->SetDeleted(false);
                    result = DeviceIDOfSlot(n);
                    break;
                }
            }
        }
    }
    if (FParts.Monitors != nullptr) {
        FParts.Monitors->NoteDeviceID(result);
    }
    return result;
}

std::int32_t TKRO_Server::FindNotActiveDevice(const std::uint8_t* MacBytes) {
    if (MacBytes == nullptr) {
        return -1;
    }
    const std::int64_t mac = MacBytesToInt64(kro::MacBytes(MacBytes, 6));
    std::lock_guard lock(FNotActiveLock);
    for (const TNotActiveDevice& d : FNotActive) {
        if (d.Mac == mac) {
            return d.ID;
        }
    }
    return -1;
}

int TKRO_Server::UpdateNotActiveList(std::int64_t ID, bool Active, std::int64_t Mac) {
    std::lock_guard lock(FNotActiveLock);
    if (Active) {
        for (auto it = FNotActive.rbegin(); it != FNotActive.rend(); ++it) {
            if (it->ID == ID) {
                FNotActive.erase(std::next(it).base());
                break;
            }
        }
    } else {
        FNotActive.push_back({static_cast<std::int32_t>(ID), Mac});
    }
    return static_cast<int>(FNotActive.size());
}

std::vector<TNotActiveDevice> TKRO_Server::NotActiveDevices() {
    std::lock_guard lock(FNotActiveLock);
    return FNotActive;
}

void TKRO_Server::ClearDetectCount(std::int64_t ID) {
    std::lock_guard lock(FListLock);
    if (TKRO_Device* device = ID_Of(ID)) {
        if (TDeviceObserver* observer = device->GetObserver()) {
            observer->ResetPollStates();
        }
        device->ClearDetectCount();
        device->ResetPowerStates();
        device->ResetFanStates();
    }
}

int TKRO_Server::ResetDetectCount(std::int64_t ID) {
    TKRO_Device* device = ID_Of(ID);
    if (device == nullptr) {
        return 0;
    }
    const int count = FFilterSpool ? FFilterSpool->CountOfDevice(ID) : 0;
    device->ResetDetectCount(count);
    return count;
}

int TKRO_Server::CompressStateData(QByteArray& Buffer) {
    TKeptStateStream kept;
    if (!CompressStateData(kept)) {
        return -1;
    }
    Buffer = kept.Stream;
    return static_cast<int>(Buffer.size());
}

bool TKRO_Server::CompressStateData(TKeptStateStream& Kept) {
    try {
        if (FStateReply->Refresh(Kept)) {
            return true;
        }
        WriteExceptionLog(LogError, QStringLiteral("CompressStateData : "), QStringLiteral("compression failed"));
        return false;
    } catch (...) {
        KRO_ASSERT(false, QStringLiteral("ErrorKRO_Server.CompressStateData : ") + MessageOf(std::current_exception()));
        return false;
    }
}

QByteArray TKRO_Server::CopyStateRecords() {
    int count = 0;
    {
        std::lock_guard lock(FListLock);
        // Add may have raised MaxdeviceID past the slots: never read past the block.
        count = std::clamp(FMaxdeviceID - kFirstIDBase, 0, FMaxDeviceCount);
    }
    // The slots live as long as the server; each record is copied under its device's lock, so none is half-written.
    QByteArray records(static_cast<qsizetype>(count) * static_cast<qsizetype>(kDeviceStateSize), Qt::Uninitialized);
    for (int n = 0; n < count; ++n) {
        const TDeviceStateRec state = FSlots[static_cast<std::size_t>(n)]->CopyState();
        std::memcpy(records.data() + static_cast<qsizetype>(n) * kDeviceStateSize, &state, kDeviceStateSize);
    }
    return records;
}

std::int32_t TKRO_Server::AddCounter(int Offset, std::int32_t Delta) {
    if (FParts.SystemBlocks == nullptr) {
        return 0;
    }
    std::uint32_t value = 0;
    FParts.SystemBlocks->UpdateServerState([&](TKROServerState& State) {
        auto* field = reinterpret_cast<std::uint8_t*>(&State) + Offset;
        std::memcpy(&value, field, sizeof value);
        value += static_cast<std::uint32_t>(Delta); // wraps instead of overflowing
        std::memcpy(field, &value, sizeof value);
        if (Offset == offsetof(TKROServerState, CurrDetectCount)) {
            const std::int32_t change = State.DetectChangeCount;
            State.DetectChangeCount = change >= 2147483647 ? 0 : change + 1;
        }
    });
    return static_cast<std::int32_t>(value);
}

std::int32_t TKRO_Server::IncConectedCount() {
    return AddCounter(offsetof(TKROServerState, ConnectedCount), 1);
}
std::int32_t TKRO_Server::IncDisconectedCount() {
    return AddCounter(offsetof(TKROServerState, DisconnectedCount), 1);
}
std::int32_t TKRO_Server::IncDeletedCount() {
    return AddCounter(offsetof(TKROServerState, DeletedCount), 1);
}
std::int32_t TKRO_Server::IncAlertEventCount() {
    return AddCounter(offsetof(TKROServerState, AlertEventCount), 1);
}
std::int32_t TKRO_Server::IncTodayDetectCount() {
    return AddCounter(offsetof(TKROServerState, TodayDetectCount), 1);
}
std::int32_t TKRO_Server::IncCurrDetectCount() {
    return AddCounter(offsetof(TKROServerState, CurrDetectCount), 1);
}
std::int32_t TKRO_Server::DecCurrDetectCount() {
    return AddCounter(offsetof(TKROServerState, CurrDetectCount), -1);
}

std::shared_ptr<const TSNMPUserProfile> TKRO_Server::GetSNMPUserProfile(std::int32_t ProfileID) {
    std::lock_guard lock(FProfileLock);
    for (const auto& p : FProfiles) {
        if (p->ProfileIDX == ProfileID) {
            return p;
        }
    }
    return nullptr;
}

void TKRO_Server::SNMPUserProfileInfoChange(int Kind, int Value, const TSNMPUserProfile& Record,
                                            std::int32_t ProfileID) {
    switch (Kind) {
    case 10:
        AddSNMPUserProfile(Record);
        break;
    case 20:
        UpdateSNMPUserProfile(Record);
        break;
    case 30:
        DeleteSNMPUserProfile(ProfileID);
        break;
    case 52:
        ChangeSNMPUserProfile(Value, ProfileID);
        break;
    default:
        break;
    }
}

void TKRO_Server::AddSNMPUserProfile(const TSNMPUserProfile& Record) {
    auto fresh = std::make_shared<const TSNMPUserProfile>(Record);
    std::lock_guard lock(FProfileLock);
    FProfiles.push_back(std::move(fresh));
}

void TKRO_Server::UpdateSNMPUserProfile(const TSNMPUserProfile& Record) {
    // A new record replaces the old one: a thread that still reads the old one reads it whole.
    const auto fresh = std::make_shared<const TSNMPUserProfile>(Record);
    // One change of profiles at a time, so that a device ends with the last one; only these changes wait here.
    std::lock_guard order(FProfileChangeLock);
    {
        std::lock_guard lock(FProfileLock);
        const auto it = std::find_if(FProfiles.begin(), FProfiles.end(),
                                     [&Record](const auto& P) { return P->ProfileIDX == Record.ProfileIDX; });
        if (it == FProfiles.end()) {
            return;
        }
        *it = fresh;
    }
    // The observer takes the new settings under its agent lock, which a poll holds for its SNMP time-out: the
    // devices are handed over after the device-list lock is left.
    for (TKRO_Device* device : RegisteredHolding(Record.ProfileIDX)) {
        device->SetUserProfile(fresh);
    }
}

void TKRO_Server::DeleteSNMPUserProfile(std::int32_t ProfileID) {
    std::lock_guard order(FProfileChangeLock);
    {
        std::lock_guard lock(FProfileLock);
        const auto it = std::find_if(FProfiles.begin(), FProfiles.end(),
                                     [ProfileID](const auto& P) { return P->ProfileIDX == ProfileID; });
        if (it == FProfiles.end()) {
            return;
        }
        FProfiles.erase(it);
    }
    // The devices drop it: the record itself lives on until its last holder lets it go. The slots live as long as
    // the server, so they are walked without the device-list lock.
    for (const auto& device : FSlots) {
        if (HoldsProfile(*device, ProfileID)) {
            device->SetUserProfile(nullptr);
        }
    }
}

std::vector<TKRO_Device*> TKRO_Server::RegisteredHolding(std::int32_t ProfileID) {
    std::vector<TKRO_Device*> devices;
    std::lock_guard listLock(FListLock);
    for (TKRO_Device* device : FRegistered) {
        if (HoldsProfile(*device, ProfileID)) {
            devices.push_back(device);
        }
    }
    return devices;
}

void TKRO_Server::ChangeSNMPUserProfile(int Index, std::int32_t ProfileID) {
    try {
        TKRO_Device* device = nullptr;
        {
            std::lock_guard listLock(FListLock);
            device = GetKRO_Device(Index);
        }
        if (device != nullptr) {
            std::lock_guard order(FProfileChangeLock);
            device->SetUserProfile(GetSNMPUserProfile(ProfileID));
        }
    } catch (...) {
        LogFailure(QStringLiteral("KRO_Server.Change_DeviceSNMPUserProfile"), MessageOf(std::current_exception()));
    }
}

int TKRO_Server::SNMPUserProfileCount() {
    std::lock_guard lock(FProfileLock);
    return static_cast<int>(FProfiles.size());
}

QString TKRO_Server::GetReadCommunity() {
    std::lock_guard lock(FMiscLock);
    return FReadCommunity;
}

void TKRO_Server::SetReadCommunity(const QString& Text) {
    std::lock_guard lock(FMiscLock);
    FReadCommunity = Text;
}

QString TKRO_Server::GetWriteCommunity() {
    std::lock_guard lock(FMiscLock);
    return FWriteCommunity;
}

void TKRO_Server::SetWriteCommunity(const QString& Text) {
    std::lock_guard lock(FMiscLock);
    FWriteCommunity = Text;
}

std::shared_ptr<const TSNMPUserProfile> TKRO_Server::DefaultSNMPProfile() {
    std::lock_guard lock(FMiscLock);
    return FDefaultProfile;
}

void TKRO_Server::SetDefaultSNMPProfile(std::shared_ptr<const TSNMPUserProfile> Profile) {
    std::lock_guard lock(FMiscLock);
    FDefaultProfile = std::move(Profile);
}

std::pair<std::shared_ptr<TUserAccount>, std::shared_ptr<TUserAccount>> TKRO_Server::DefaultManagers() {
    std::lock_guard lock(FMiscLock);
    return {FDefaultManager1, FDefaultManager2};
}

void TKRO_Server::SetGroupManagers(std::shared_ptr<TUserAccount> Manager1, std::shared_ptr<TUserAccount> Manager2) {
    std::lock_guard lock(FMiscLock);
    FDefaultManager1 = std::move(Manager1);
    FDefaultManager2 = std::move(Manager2);
}

void TKRO_Server::SetEvents() {
    for (const auto& device : FSlots) {
        if (TDeviceObserver* observer = device->GetObserver()) {
            observer->BindServerEvents(true);
        }
    }
}

void TKRO_Server::SpoolSaverStart() {
    FFilterSpoolSaver->SetEnabled(true);
    for (TServerEventSpooler* s : {EventSpooler(), SNMPEventSpooler(), IPMDataSpooler()}) {
        if (s != nullptr) {
            s->SetEnabled(true);
        }
    }
    FAutoCFGSaver->SetEnabled(true);
}

void TKRO_Server::SNMP_EndPolling() {
    // The devices are told outside the list lock: they queue events, whose drain takes the list lock in turn.
    for (TKRO_Device* device : RegisteredSnapshot()) {
        try {
            device->SetIPMgmtMode(0);
            device->SetActive(false);
            if (TDeviceObserver* observer = device->GetObserver()) {
                observer->BindServerEvents(false);
            }
        } catch (...) {
            LogFailure(QStringLiteral("KRO_Server.SNMP_EndPolling"), MessageOf(std::current_exception()));
        }
    }
}

void TKRO_Server::StopServer() {
    SNMP_EndPolling();
    // The host pass reads the host data module, which the program frees right after the stop.
    if (FIPLoger) {
        FIPLoger->Stop();
    }
    if (FFilterSpoolSaver) {
        FFilterSpoolSaver->Stop();
    }
    if (FAutoCFGSaver) {
        FAutoCFGSaver->Stop();
    }
    StopSpoolerDrains();
}

void TKRO_Server::StopSpoolerDrains() {
    for (TServerEventSpooler* s : {EventSpooler(), SNMPEventSpooler(), IPMDataSpooler()}) {
        if (s != nullptr) {
            s->Stop();
        }
    }
}

void TKRO_Server::AddErrDeviceList(TKRO_Device* Device) {
    if (Device == nullptr) {
        return;
    }
    std::lock_guard lock(FErrorLock);
    FErrorList.push_back(Device);
}

void TKRO_Server::ApplyErrDeviceState(std::int64_t Now) {
    std::vector<TKRO_Device*> due;
    {
        std::lock_guard lock(FErrorLock);
        for (auto i = FErrorList.size(); i-- > 0;) {
            if (FErrorList[i]->GetErrorDueTime() < Now) {
                due.push_back(FErrorList[i]);
                FErrorList.erase(FErrorList.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // Outside the list's lock: a state change queues an event.
    for (TKRO_Device* device : due) {
        try {
            device->SetDevState(device->GetPendingErrorState());
        } catch (...) {
            // failures are ignored: the device is off the list either way
        }
    }
}

void TKRO_Server::RemoveErrDeviceList(std::int64_t ID, int Flag) {
    if (DisconnectWaitTime() <= 0 || Flag != 0) {
        return;
    }
    std::lock_guard lock(FErrorLock);
    for (auto i = FErrorList.size(); i-- > 0;) {
        if (FErrorList[i]->GetID() == ID) {
            FErrorList.erase(FErrorList.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

int TKRO_Server::ErrDeviceCount() {
    std::lock_guard lock(FErrorLock);
    return static_cast<int>(FErrorList.size());
}

bool TKRO_Server::AddReportedKind(const QString& Text) {
    std::lock_guard lock(FMiscLock);
    if (FReportedKinds.contains(Text)) {
        return false;
    }
    FReportedKinds << Text;
    return true;
}

void TKRO_Server::SetServerRestart(std::int32_t Mode, std::int32_t Seconds, std::int64_t Now) {
    if (Mode < 0 || Seconds < 0) {
        return;
    }
    std::lock_guard lock(FMiscLock);
    FRestartMode = Mode;
    FRestartSeconds = Seconds;
    FRestartArmed = Mode == 1;
    FRestartTime = Mode == 1 ? static_cast<std::uint32_t>(Now + Seconds) : 0;
}

std::int32_t TKRO_Server::GetRestartMode() {
    std::lock_guard lock(FMiscLock);
    return FRestartMode;
}

std::uint32_t TKRO_Server::GetRestartTime() {
    std::lock_guard lock(FMiscLock);
    return FRestartTime;
}

std::int32_t TKRO_Server::GetRestartSeconds() {
    std::lock_guard lock(FMiscLock);
    return FRestartSeconds;
}

void TKRO_Server::RestartCheck(std::int64_t Time64) {
    bool start = false;
    {
        std::lock_guard lock(FMiscLock);
        // Once: the moment is disarmed when the program starts, so later ticks do not start it again.
        if (FRestartMode == 1 && FRestartArmed && static_cast<std::uint32_t>(Time64) > FRestartTime) {
            FRestartArmed = false;
            start = true;
        }
    }
    if (start) {
        StartRestartProgram();
    }
}

void TKRO_Server::StartRestartProgram() {
    try {
        const QString folder = FParts.Options ? FParts.Options->GetProgramFolder() : AppHome::Path();
        const QString program = QDir(folder).filePath(QLatin1String(kRestartProgram));
        if (!QFileInfo::exists(program)) {
            WriteExceptionLog(LogError, QStringLiteral("File Not Found "), program);
            return;
        }
        const bool started =
            FParts.StartProgram ? FParts.StartProgram(program) : QProcess::startDetached(program, QStringList());
        if (!started) {
            LogFailure(QStringLiteral("KRO_Server.StartRestartProgram"), program);
        }
    } catch (...) {
        LogFailure(QStringLiteral("KRO_Server.StartRestartProgram"), MessageOf(std::current_exception()));
    }
}

void TKRO_Server::Stamp(int Entry, std::int64_t Time64) {
    if (FParts.SystemBlocks != nullptr) {
        FParts.SystemBlocks->Stamp(Entry, Time64);
    }
}

void TKRO_Server::Drain(TServerEventSpooler* Spooler, const std::function<void(TServerEventSpooler&, int)>& Handler,
                        int WatchDogEntry, std::int64_t Time64, bool CheckRestart, bool EveryTick) {
    if (Spooler == nullptr || Finishing()) {
        return;
    }
    // The batch is taken out at once and stored without the spooler's lock: the intake goes on filling the other
    // array (and answering its agents) however long the database takes.
    Spooler->UpdateStatistics();
    const int count = Spooler->TakeBatch();
    try {
        if (CheckRestart) {
            RestartCheck(Time64);
        }
        if ((count > 0 || EveryTick) && Handler) {
            Handler(*Spooler, count);
        }
        Stamp(WatchDogEntry, Time64);
    } catch (...) {
        LogFailure(QStringLiteral("KRO_Server.ProcessSpoolingData"), MessageOf(std::current_exception()));
    }
    Spooler->EndBatch();
}

void TKRO_Server::ProcessEventSpoolingData(std::int64_t Time64) {
    InitStateCheck();
    ProcessEventSpoolingPlain(Time64);
    RestartCheck(Time64);
}

void TKRO_Server::ProcessEventSpoolingPlain(std::int64_t Time64) {
    // The agent events' drain keeps the writes of handled messages that met a busy or full database.
    Drain(EventSpooler(), FEvents.OnEventSpooling, wdEventSpooler, Time64, true, true);
    // Each pass writes the counts of what agents' frames made refused or ended that are a second old.
    AgentRecordRefusals().Flush();
    AgentConnectionEnds().Flush();
}

void TKRO_Server::ProcessEventSpoolingWithErrors(std::int64_t Time64) {
    ApplyErrDeviceState(Time64);
    ProcessEventSpoolingPlain(Time64);
}

void TKRO_Server::ProcessSNMPEventSpoolingData(std::int64_t Time64) {
    Drain(SNMPEventSpooler(), FEvents.OnSNMPEventSpooling, wdSNMPEventSpooler, Time64, false);
}

void TKRO_Server::ProcessIPMDataSpoolingData(std::int64_t Time64) {
    if (FParts.Options != nullptr && !FParts.Options->GetIPM()) {
        return;
    }
    // Every tick: new hosts that waited for the database are stored even when no switch reports again.
    Drain(IPMDataSpooler(), FEvents.OnIPMDataSpooling, wdIPMDataSpooler, Time64, false, true);
}

void TKRO_Server::On_FilterSpoolSaverTimer(std::int64_t Time64) {
    if (!FFilterSpool || Finishing()) {
        return;
    }
    // While events wait for the database no detection is judged silent: its reports may be among them.
    if (const TServerEventSpooler* events = EventSpooler(); events != nullptr && events->KeptCount() > 0) {
        Stamp(wdFilterSpoolSaver, Time64);
        return;
    }
    TServerFilterSpool& spool = *FFilterSpool;
    // Once one end waits for the database the rest of the pass waits too: each try may take the database's whole
    // timeout, with the list held.
    bool waiting = false;
    SweepSpool(spool, FDebug, FEvents.OnLogText, QStringLiteral("Delete Lost Filter : "),
               QStringLiteral("Delete Lost Filter : "), [&](int I, std::int32_t ID) {
                   const std::int64_t due = std::max(spool.TimeAt(I), FStartTime64 + kFilterSettleSeconds);
                   if (due >= Time64 || waiting) {
                       return false;
                   }
                   // The slot blocks never change while the server lives, so the record is found without the
                   // device-list lock: deleting a device takes that lock first and then this spool's, and waiting
                   // for it here, with the spool held, would deadlock both.
                   TDeviceDataRec* data = FBlocks->DataByID(ID);
                   if (data == nullptr || !FEvents.OnFilterSpoolSave) {
                       return true;
                   }
                   waiting = !FEvents.OnFilterSpoolSave(data, spool, I);
                   return !waiting;
               });
    Stamp(wdFilterSpoolSaver, Time64);
}

void TKRO_Server::On_AutoCfgSaverTimer(std::int64_t Time64) {
    if (!FConfigSpool || Finishing()) {
        return;
    }
    TServerConfigSpool& spool = *FConfigSpool;
    SweepSpool(spool, FDebug, FEvents.OnLogText, QStringLiteral("Delete Lost Auto Config : "),
               QStringLiteral("Delete Lost Auto Config  : "), [&](int I, std::int32_t) {
                   const std::int64_t due = spool.DueTimeAt(I);
                   spool.SetSecondsLeft(I, static_cast<std::int32_t>(due - Time64));
                   return Time64 > due;
               });
    Stamp(wdAutoCFGSaver, Time64);
}

void TKRO_Server::Check_LinkOffIPList(std::int64_t Time64) {
    try {
        const bool ipm = FParts.Options == nullptr || FParts.Options->GetIPM();
        if (ipm && FEvents.OnLinkOffIPCheck) {
            FEvents.OnLinkOffIPCheck(Time64);
        }
        Stamp(wdIPLoger, Time64);
    } catch (...) {
        LogFailure(QStringLiteral("KRO_Server.Check_LinkOffIPList"), MessageOf(std::current_exception()));
    }
}

void TKRO_Server::InitStateCheck() {
    const int before = FTickCount.fetch_add(1);
    if (before != 9 && before != 89) {
        return;
    }
    // The devices are changed outside the list lock: a state change queues an event.
    const std::vector<TKRO_Device*> devices = RegisteredSnapshot();
    if (before == 9) {
        const bool snmpOff = FParts.Options == nullptr || !FParts.Options->GetEnableSNMP();
        for (TKRO_Device* device : devices) {
            if (snmpOff) {
                device->SetSNMPState(kSNMPStateNormal);
            } else if (TDeviceObserver* observer = device->GetObserver();
                       observer != nullptr && device->GetActive() && !observer->GetActive()) {
                observer->SetActive(true);
            }
        }
    } else {
        for (TKRO_Device* device : devices) {
            if (device->GetDeviceKind() != 1) {
                continue;
            }
            if (device->Get_IsBackbone() && device->GetSNMPState() == kSNMPStateNormal) {
                device->SetDevState(asRunning);
            } else if (device->GetDevState() < asNotConnect) {
                device->SetDevState(asNotConnect);
                if (FEvents.OnDeviceNotConnected) {
                    FEvents.OnDeviceNotConnected(device->GetID());
                }
            }
        }
    }
    malloc_trim(0);
    if (TServerEventSpooler* spooler = EventSpooler(); before == 89 && spooler != nullptr) {
        if (DisconnectWaitTime() > 0) {
            spooler->SetOnTimer([this](std::int64_t T) { ProcessEventSpoolingWithErrors(T); });
        } else {
            spooler->SetOnTimer([this](std::int64_t T) { ProcessEventSpoolingPlain(T); });
        }
    }
}

void TKRO_Server::AddDeviceEvent(TKRO_Device& Device, int EventType, QByteArrayView Data) {
    if (TServerEventSpooler* spooler = EventSpooler()) {
        spooler->Add(Device.GetDeviceData(), 0, EventType, Data);
    }
}

void TKRO_Server::RemoveDeviceDetections(std::int64_t DeviceID) {
    if (FFilterSpool) {
        FFilterSpool->RemoveDevice(DeviceID);
    }
}

} // namespace kro
