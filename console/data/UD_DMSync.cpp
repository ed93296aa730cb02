#include "console/data/UD_DMSync.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/data/UD_DMSessions.h"

#include "common/U_ExceptionLog.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"

#include <QByteArray>
#include <QtEndian>

#include <exception>
#include <span>

namespace kro::console {

namespace {

constexpr int kFirstDeviceSlotID = 1001;
constexpr int kSecondsPerDay = 86400;
// Device state (SNMP state) of a device that does not answer.
constexpr std::uint8_t kDeviceStateDead = kSNMPStateDead;
// Front panels with more ports ask for the long tables.
constexpr int kShortTablePorts = 32;

TKRODevice* DeviceOf(TManageObj* Object) {
    return Object != nullptr && Object->IsDevice ? dynamic_cast<TKRODevice*>(Object) : nullptr;
}

// The selected switch of the maker's own kind, none for anything else.
TKRODevice* SelectedOwnSwitch(TDeviceList& Devices) {
    TKRODevice* device = Devices.GetSelectedDevice();
    return device != nullptr && device->IsTVEDevice() ? device : nullptr;
}

// A failure of the read goes to the daily log's assertion hook and no further.
void ReportReadFailure(const std::exception& Error) {
    KRO_ASSERT(false,
               QStringLiteral("eDM.FM_MainScreen.GetDeviceStateBlockRead : ") + QString::fromLocal8Bit(Error.what()));
}

} // namespace

TDMSync::TDMSync(TDMSessions& Sessions, TManageSocket& Link, TDeviceList& Devices, TServerState& State,
                 TConsoleBus* Bus, std::shared_ptr<TTimerClock> Clock)
    : FSessions(Sessions), FLink(Link), FDevices(Devices), FState(State), FBus(Bus), FClock(std::move(Clock)) {
    if (!FClock) {
        FClock = SystemTimerClock();
    }
}

void TDMSync::SyncWithServer() {
    TAppOptions& options = FSessions.Options();
    if (options.IsClosing()) {
        return;
    }
    try {
        FLink.FlushSpool();
        if (options.IsClosing()) {
            return;
        }
        if (!FLink.GetConnected()) {
            if (FLink.GetReconnect()) {
                FLink.ReloginInBackground();
            }
            return;
        }
        // The tick never waits for the server: while a reply is still due, nothing more goes out.
        if (FLink.Outstanding() || (ReloadCount && ReloadCount() != 0)) {
            return;
        }
        const std::int64_t now = FClock->LocalTime64();
        // The object count decides the intervals at every tick.
        const bool large = FDevices.GetCount() > kLargeListObjects;
        // One request is outstanding at a time: a live sync due as well follows the state block's reply.
        const bool liveSyncDue = now > FNextLiveSync;
        if (now > FNextStateRead) {
            FNextStateRead = now + (large ? kStateReadSecondsLarge : kStateReadSeconds);
            StateBlockReadInBackground(liveSyncDue
                                           ? std::function<void()>([this, large, now] { SendLiveSync(large, now); })
                                           : std::function<void()>());
        } else if (liveSyncDue) {
            SendLiveSync(large, now);
        }
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TeDM.SyncWithServer"), QString::fromLocal8Bit(e.what()));
    }
}

void TDMSync::SendLiveSync(bool LargeList, std::int64_t Now) {
    // A group (or nothing) selected shows no device.
    const TKRODevice* selected = FDevices.GetSelectedDevice();
    // The configuration list is looked at once the server has answered, never behind a reply still due.
    const std::weak_ptr<int> alive = FAlive;
    FLink.LiveSyncInBackground(selected != nullptr ? selected->DEVICE_ID : 0, [this, alive] {
        if (!alive.expired() && FBus != nullptr && FBus->MainFormOpen()) {
            FBus->Post(&TConsoleBus::RefreshPage, static_cast<int>(RefreshPageKind::ConfigList), 4);
        }
    });
    FNextLiveSync = Now + (LargeList ? kLiveSyncSecondsLarge : kLiveSyncSeconds);
}

void TDMSync::GetDeviceStateBlockRead() {
    if (!BeginStateRead()) {
        return;
    }
    const int first = FDevices.GetMinDeviceID();
    const int count = FDevices.TableSize() - first + 1;
    int size = -1;
    QByteArray block;
    if (FDevices.GetCount() > 0 && count > 0) {
        size = FLink.RequestDeviceStateData_Block(first, count, block);
        if (size == -1) {
            size = FLink.RequestDeviceStateData_Block(first, count, block);
        }
    }
    EndStateRead(first, count, size, block);
}

void TDMSync::StateBlockReadInBackground(const std::function<void()>& Then) {
    if (!BeginStateRead()) {
        return;
    }
    const int first = FDevices.GetMinDeviceID();
    const int count = FDevices.TableSize() - first + 1;
    const auto end = [this, first, count, Then](int Size, const QByteArray& Block) {
        EndStateRead(first, count, Size, Block);
        if (Then) {
            Then();
        }
    };
    if (count <= 0 || FDevices.GetCount() == 0) {
        end(-1, QByteArray());
        return;
    }
    // The list may have changed by the time the reply comes: its records are applied to the list as it is then.
    const std::weak_ptr<int> alive = FAlive;
    if (!FLink.StateBlockInBackground(first, count, [alive, end](int Size, const QByteArray& Block) {
            if (!alive.expired()) {
                end(Size, Block);
            }
        })) {
        end(-1, QByteArray());
    }
}

bool TDMSync::BeginStateRead() {
    if (FSessions.Options().IsClosing()) {
        return false;
    }
    FDevices.DownCount = 0;
    FDevices.WarnCount = 0;
    FDevices.InactiveCount = 0;
    FLastStateReadTime = static_cast<int>(((FClock->LocalTime64() % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay);
    return true;
}

void TDMSync::EndStateRead(int First, int Count, int Size, const QByteArray& Block) {
    if (FSessions.Options().IsClosing()) {
        return;
    }
    if (FDevices.GetCount() > 0) {
        // The counters reach the alert manager after a read that came through, or when there is nothing to read;
        // after a failed read it keeps the counts of the last good one.
        bool counted = false;
        int selectedID = 0;
        std::uint8_t selectedFlags = 0;
        bool selectedHealth = false;
        try {
            if (Count <= 0) {
                counted = true; // groups only
            } else if (Size >= 0) {
                if (const TKRODevice* selected = SelectedOwnSwitch(FDevices)) {
                    selectedID = selected->DEVICE_ID;
                    selectedFlags = selected->AlarmFlags;
                    selectedHealth = selected->HealthShown;
                }
                ApplyStateBlock(Block.left(Size), First);
                counted = true;
            }
        } catch (const std::exception& e) {
            ReportReadFailure(e);
        }
        try {
            HandOverCounters(counted);
            if (selectedID != 0) {
                const TKRODevice* selected = SelectedOwnSwitch(FDevices);
                // Its alarms, or whether it reports its health at all (the summary's status strip shows only
                // then: a switch selected before its first hardware state came must show the strip once it has).
                const bool changed = selected != nullptr && selected->DEVICE_ID == selectedID &&
                                     (selected->AlarmFlags != selectedFlags || selected->HealthShown != selectedHealth);
                if (changed && FBus != nullptr && FBus->MainFormOpen()) {
                    FBus->Post(&TConsoleBus::SelectedDeviceStateChanged, 0, 0);
                }
            }
        } catch (const std::exception& e) {
            ReportReadFailure(e);
        }
    }
    if (FBus != nullptr && FBus->MainFormOpen()) {
        FBus->Post(&TConsoleBus::StateBlockRead);
    }
}

void TDMSync::ApplyStateBlock(const QByteArray& Block, int First) {
    // The server sends its records from slot 0 whatever the first identifier asked for.
    FDevices.SetStateBlock(
        std::span(reinterpret_cast<const std::uint8_t*>(Block.constData()), static_cast<std::size_t>(Block.size())));
    const int records = static_cast<int>(Block.size() / static_cast<qsizetype>(kDeviceStateSize));
    for (int i = 0; i < records; ++i) {
        const int id = kFirstDeviceSlotID + i;
        if (id < First) {
            continue;
        }
        TKRODevice* device = DeviceOf(FDevices.GetObject(id));
        if (device == nullptr || !device->GetActive()) {
            continue;
        }
        device->UpdateFromStateRecord();
        if (device->LinkState() == asDeleted) {
            // Deleted on the server: it leaves the tree and the list.
            FDevices.RemoveObject(device);
        } else {
            CountDeviceState(*device);
        }
    }
}

void TDMSync::CountDeviceState(const TKRODevice& Device) {
    if (!Device.GetActive()) {
        return;
    }
    if (Device.IsTVEDevice()) {
        if (Device.IsBackboneModel()) {
            if (Device.LinkState() == asInActive) {
                ++FDevices.InactiveCount;
            } else if (Device.AgentState() == kDeviceStateDead) {
                ++FDevices.DownCount;
            }
        } else {
            switch (Device.LinkState()) {
            case asNotConnect:
            case asDisconnect:
            case asSleep:
                ++FDevices.DownCount;
                break;
            case asRxErr:
            case asUnknownErr:
                ++FDevices.WarnCount;
                break;
            case asInActive:
                ++FDevices.InactiveCount;
                break;
            default:
                break;
            }
        }
    } else if (Device.AgentState() == kDeviceStateDead) {
        ++FDevices.DownCount;
    }
    if (Device.AlarmFlags != 0) {
        ++FDevices.WarnCount;
    }
}

void TDMSync::HandOverCounters(bool Counted) {
    if (FAlertCounters == nullptr) {
        return;
    }
    const QByteArray& live = FState.Current();
    if (live.size() >= kLiveCurrentDetections + 4) {
        FAlertCounters->SetDetectionCount(qFromLittleEndian<std::int32_t>(live.constData() + kLiveCurrentDetections));
    }
    if (Counted) {
        FAlertCounters->SetDisconnectCount(FDevices.DownCount);
        FAlertCounters->SetWarningCount(FDevices.WarnCount);
        FAlertCounters->SetInactiveCount(FDevices.InactiveCount);
    }
}

void TDMSync::RequestPortData(const TKRODevice* Device, std::function<void(std::int32_t DeviceID)> Done) {
    if (Device == nullptr) {
        return;
    }
    const bool large = Device->GetPortCount() > kShortTablePorts;
    const std::int32_t ports = large ? 1125 : 1124;
    const std::int32_t poe = large ? 1127 : 1126;
    const auto post = [&](std::int32_t Code, std::function<void(std::int32_t)> Completion) {
        TSpoolMsg msg;
        msg.Code = Code;
        msg.Value12 = Device->DEVICE_ID;
        msg.Done = std::move(Completion);
        FLink.PostRequest(std::move(msg));
    };
    if (Device->SupportsPoE()) {
        // The panel shows its ports once the PoE table, the second of the two, has arrived.
        post(ports, {});
        post(poe, std::move(Done));
    } else {
        post(ports, std::move(Done));
    }
}

void TDMSync::RequestWirelessInfo(const TKRODevice* Device, std::function<void(std::int32_t DeviceID)> Done) {
    if (Device == nullptr) {
        return;
    }
    TSpoolMsg msg;
    msg.Code = cmdRequestWirelessInfo;
    msg.Value12 = Device->DEVICE_ID;
    msg.Done = std::move(Done);
    FLink.PostRequest(std::move(msg));
}

} // namespace kro::console
