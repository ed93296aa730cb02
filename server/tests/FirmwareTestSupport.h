#pragma once
// Helpers of the firmware tests: device slots whose state records the test holds, switches played by snmpd
// instances on loopback addresses with a writable firmware subtree, a clock moved by hand, task records and
// 1285 frames.

#include "server/U_FirmwareUpgradeManager3.h"
#include "server/U_FirmwareUpgrader3.h"

#include "common/CU_Cp949.h"
#include "common/CU_Net.h"
#include "common/CU_Zlib.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "testing/FirmwareSwitch.h"
#include "testing/SnmpdFixture.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kro::test {

// Local time that moves only when the test moves it; it starts on a Monday at the given second of the day.
class FirmwareClock : public TTimerClock {
public:
    explicit FirmwareClock(std::int32_t SecondOfDay = 12 * 3600) : FBase(MondayMidnight() + SecondOfDay) {}
    std::int64_t SteadySeconds() override { return FSeconds.load(); }
    std::int64_t LocalTime64() override { return FBase + FSeconds.load(); }
    void Advance(std::int64_t Seconds) { FSeconds += Seconds; }

    // 2026-12-14, a Monday, as whole seconds since 1899-12-30.
    static std::int64_t MondayMidnight() { return QDate(1899, 12, 30).daysTo(QDate(2026, 12, 14)) * 86400; }

private:
    std::int64_t FBase;
    std::atomic<std::int64_t> FSeconds{0};
};

// Device slots 1001 .. 1000 + Slots; every device starts "Running" with SNMP state "Normal" and no switch.
class FirmwareDevices : public TFirmwareDevices {
public:
    explicit FirmwareDevices(int Slots) : FStates(static_cast<std::size_t>(Slots)), FLinks(FStates.size()) {
        for (int i = 0; i < Slots; ++i) {
            TDeviceStateRec& r = FStates[static_cast<std::size_t>(i)];
            std::memset(&r, 0, sizeof(r));
            r.DeviceID = DeviceIDOfSlot(i);
            r.AgentState = asRunning;
            r.SNMPState = kSNMPStateNormal;
            FLocks.push_back(std::make_unique<TLockedDeviceState>(r));
            FLinks[static_cast<std::size_t>(i)].DeviceID = DeviceIDOfSlot(i);
            FLinks[static_cast<std::size_t>(i)].State = FLocks.back().get();
        }
    }

    int MaxDeviceCount() const override { return static_cast<int>(FStates.size()); }
    std::optional<TFirmwareDeviceLink> DeviceOf(std::int32_t DeviceID) override {
        const std::int64_t slot = DeviceSlotOf(DeviceID, MaxDeviceCount());
        if (slot < 0) {
            return std::nullopt;
        }
        return FLinks[static_cast<std::size_t>(slot)];
    }

    // The device is the switch that Snmpd plays (SNMPv2c with its communities); set before any job runs.
    void Place(std::int32_t DeviceID, const SnmpdFixture& Snmpd) {
        TFirmwareDeviceLink& link = FLinks[static_cast<std::size_t>(DeviceID - kFirstDeviceID)];
        link.SNMPVersion = 2;
        link.CommunityR = QLatin1String(SnmpdFixture::ReadCommunity);
        link.CommunityW = QLatin1String(SnmpdFixture::WriteCommunity);
        link.Port = Snmpd.Port();
        const qint64 ip = StrToIPv4(Snmpd.Host(), false);
        Update(DeviceID, [ip](TDeviceStateRec& r) {
            for (int i = 0; i < 4; ++i) {
                r.IPAddress[i] = static_cast<std::uint8_t>(ip >> (8 * i));
            }
        });
    }
    TFirmwareDeviceLink& Link(std::int32_t DeviceID) {
        return FLinks[static_cast<std::size_t>(DeviceID - kFirstDeviceID)];
    }
    TDeviceStateRec State(std::int32_t DeviceID) { return Access(DeviceID).CopyState(); }
    void Update(std::int32_t DeviceID, const std::function<void(TDeviceStateRec&)>& Change) {
        Access(DeviceID).UpdateState(Change);
    }
    std::uint8_t JobState(std::int32_t DeviceID) { return State(DeviceID).FWJobState; }
    std::uint8_t StepResult(std::int32_t DeviceID) { return State(DeviceID).SwitchUpgradeState; }

private:
    TDeviceStateAccess& Access(std::int32_t DeviceID) {
        return *FLocks.at(static_cast<std::size_t>(DeviceID - kFirstDeviceID));
    }

    std::vector<TDeviceStateRec> FStates; // never resized: the locks keep references
    std::vector<std::unique_ptr<TLockedDeviceState>> FLocks;
    std::vector<TFirmwareDeviceLink> FLinks;
};

inline TFirmwareTaskRec MakeTask(std::int32_t TaskID, std::int32_t DeviceCount) {
    TFirmwareTaskRec t;
    std::memset(&t, 0, sizeof(t));
    t.TaskID = TaskID;
    WriteCp949Field(t.TaskName, sizeof(t.TaskName), QStringLiteral("task %1").arg(TaskID));
    WriteCp949Field(t.ImageFile, sizeof(t.ImageFile), QStringLiteral("kq106_v1.6.0.bin"));
    t.ModelCode = 136;
    t.FlashBank = -1;
    t.UpgradeStart = -1;
    t.UpgradeEnd = -1;
    t.RebootDays = 0xFE; // every day
    t.RebootStart = -1;
    t.RebootEnd = -1;
    t.DeviceCount = DeviceCount;
    t.TaskState = 7; // whatever the console sent: the server takes the task afresh
    t.Completed = 5; //
    t.ChangeTime = 1234;
    return t;
}

inline QByteArray RecordBytes(const TFirmwareTaskRec& Task) {
    return QByteArray(reinterpret_cast<const char*>(&Task), sizeof(Task));
}

// A 1285 frame: the task identifier at 8 and 12, Stream as the payload (its length at 24).
inline QByteArray DevicesFrame(std::int64_t TaskID, const QByteArray& Stream) {
    QByteArray frame(MgmtMinFrameSize + Stream.size(), '\0');
    TMgmtHeader h{};
    h.Prefix = MgmtPrefix;
    h.Code = cmdFirmwareTaskExtraData;
    h.SessionValue1 = static_cast<quint32>(TaskID & 0xFFFFFFFF);
    h.SessionValue2 = static_cast<quint32>(static_cast<std::uint64_t>(TaskID) >> 32);
    h.Count = 1;
    h.TotalLength = static_cast<quint32>(frame.size());
    h.PayloadLength = static_cast<quint32>(Stream.size());
    std::memcpy(frame.data(), &h, sizeof(h));
    std::memcpy(frame.data() + MgmtHeaderSize, Stream.constData(), static_cast<std::size_t>(Stream.size()));
    const quint32 suffix = qToLittleEndian(MgmtSuffix);
    std::memcpy(frame.data() + frame.size() - 4, &suffix, 4);
    return frame;
}

inline QByteArray DeviceIds(const std::vector<std::int32_t>& Ids) {
    QByteArray raw;
    for (const std::int32_t id : Ids) {
        const std::int32_t le = qToLittleEndian(id);
        raw.append(reinterpret_cast<const char*>(&le), 4);
    }
    return raw;
}

inline QByteArray DevicesFrame(std::int64_t TaskID, const std::vector<std::int32_t>& Ids) {
    return DevicesFrame(TaskID, *ZlibCompress(DeviceIds(Ids)));
}

// Waits up to 30 s for Condition, polling.
inline bool WaitFor(const std::function<bool()>& Condition) {
    QDeadlineTimer deadline(30000);
    while (!Condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

// One tick of every upgrader that has a job: the clock moves 3 s on, and the step waits until each of them has
// finished its tick.
inline void Tick(FirmwareClock& Clock, const std::vector<TFirmwareUpgrader*>& Upgraders) {
    std::vector<TFirmwareUpgrader*> working;
    for (TFirmwareUpgrader* u : Upgraders) {
        if (u->HasJob()) {
            working.push_back(u);
        }
    }
    Clock.Advance(TFirmwareUpgrader::kTimerInterval);
    const std::int64_t now = Clock.LocalTime64();
    ASSERT_TRUE(WaitFor([&] {
        for (TFirmwareUpgrader* u : working) {
            if (u->LastTickDone() != now) {
                return false;
            }
        }
        return true;
    })) << "an upgrader did not tick";
}

inline std::vector<TFirmwareUpgrader*> UpgradersOf(const TFirmwareUpgradeManager& Manager) {
    std::vector<TFirmwareUpgrader*> all;
    for (int i = 0; i < Manager.UpgraderCount(); ++i) {
        all.push_back(&Manager.Upgrader(i));
    }
    return all;
}

} // namespace kro::test
