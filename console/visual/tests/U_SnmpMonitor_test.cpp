#include "console/visual/U_SnmpMonitor.h"

#include "common/tests/SnmpTestSupport.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/U_SnmpSettings.h"
#include "testing/SnmpdFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kro::console {
namespace {

using kro::test::PassValue;
using kro::test::SnmpdFixture;

const QString kAdmin = QString::fromLatin1(kIfAdminStatusOid);
const QString kPoEAdmin = QString::fromLatin1(kPethPsePortAdminOid);
const QString kPoEIndex = QString::fromLatin1(kPethPsePortIndexOid) + QLatin1Char('.');
const QString kPortName = QStringLiteral("1.3.6.1.4.1.59046.1.3.2.1.1.1.2.");
const QString kVersion = QStringLiteral("1.3.6.1.4.1.59046.1.1.1.9.0");
const QString kIKQVersion = QStringLiteral("1.3.6.1.4.1.5190.1.1.1.9.0");

PassValue Int(const QString& Oid, int Value) {
    return {Oid, QStringLiteral("integer"), QString::number(Value)};
}
PassValue Str(const QString& Oid, const QString& Value) {
    return {Oid, QStringLiteral("string"), Value};
}

// Runs the GUI thread's events until Done holds (reading the device there while the timer thread polls).
template <class Pred> bool WaitFor(Pred Done) {
    QDeadlineTimer deadline(60000);
    while (!Done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A switch of the maker's own kind with four ports (interface indexes 5001..5004) and, when PoE, ports 3 and 4
// as PoE ports 25.. of a 28-port record.
std::unique_ptr<TKRODevice> MakeSwitch(int ID, const SnmpdFixture& Agent, bool PoE, int ModelCode = 56) {
    auto d = std::make_unique<TKRODevice>(0, 0, 0, ID, QStringLiteral("sw%1").arg(ID));
    d->SetDeviceType(kDeviceTypeOwnSwitch);
    d->SetModelCode(static_cast<std::uint8_t>(ModelCode));
    TConsoleModelRecord rec{};
    rec.PortCount = 28;
    if (PoE) {
        rec.PoEFirst = 25;
        rec.PoELast = 28;
        rec.Flags[1] |= 0x08;
    }
    d->SetModelRecord(rec);
    d->PortAdminStates.assign(28, 0);
    d->PortPoEStates.assign(28, 0);
    d->PortIndexNames = QStringList{"5001", "5002", "5003", "5004"};
    d->PoEIndexNames = PoE ? QStringList{"7", "3", "5", "1"} : QStringList{};
    d->SetIP(Agent.Host());
    d->Comunity_R = QString::fromLatin1(SnmpdFixture::ReadCommunity);
    d->Comunity_W = QString::fromLatin1(SnmpdFixture::WriteCommunity);
    d->SetLinkState(kLinkStateConnected);
    d->SetAgentState(1);
    d->SetOSVersion(QStringLiteral("v2.1"));
    return d;
}

std::vector<PassValue> AgentValues() {
    return {Int(kAdmin + "5001", 1),
            Int(kAdmin + "5002", 2),
            Int(kAdmin + "5003", 2),
            Int(kAdmin + "5004", 1),
            Int(kPoEAdmin + "7", 1),
            Int(kPoEAdmin + "3", 2),
            Int(kPoEAdmin + "5", 2),
            Int(kPoEAdmin + "1", 1),
            Str(kVersion, QStringLiteral("KQ v3.7 L3")),
            Str(kIKQVersion, QStringLiteral("iKQ v1.2"))};
}

class PortAdminStateMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Device = std::make_unique<SnmpdFixture>();
        ASSERT_TRUE(Device->Start()) << Device->Error().toStdString();
    }
    static void TearDownTestSuite() { Device.reset(); }

    void SetUp() override { Device->SetValues(AgentValues()); }

    TPortMonitorHooks Hooks() {
        TPortMonitorHooks h;
        h.AgentPort = Device->Port();
        h.Interval = 1;
        h.Closing = [this] {
            PollStarting.store(true);
            return Closing.load();
        };
        h.SaveSnmpIndex = [this](TKRODevice& D, bool PoE) {
            Saves << QStringLiteral("%1 %2 %3").arg(D.DEVICE_ID).arg(PoE ? "poe" : "ports", D.GetPortNameText(PoE));
        };
        h.UpdateDeviceOSVersion = [this](int ID, const QString& Text) {
            Saves << QStringLiteral("%1 version %2").arg(ID).arg(Text);
        };
        return h;
    }

    static std::vector<int> Admin(const TKRODevice& D) {
        return {D.GetPortAdminState(1), D.GetPortAdminState(2), D.GetPortAdminState(3), D.GetPortAdminState(4)};
    }
    static std::vector<int> PoE(const TKRODevice& D) {
        return {D.GetPortPoEState(25), D.GetPortPoEState(26), D.GetPortPoEState(27), D.GetPortPoEState(28)};
    }

    static std::unique_ptr<SnmpdFixture> Device;
    std::atomic<bool> Closing{false};
    std::atomic<bool> PollStarting{false};
    QStringList Saves;
};

std::unique_ptr<SnmpdFixture> PortAdminStateMonitorTest::Device;

// A stored index list is polled without any walk; the version is read once.
TEST_F(PortAdminStateMonitorTest, StoredListsArePolledWithoutWalk) {
    {
        auto sw = MakeSwitch(1001, *Device, false);
        sw->SetOSVersion(QString());
        TPortAdminStateMonitor monitor(Hooks());
        monitor.SetDevice(sw.get());
        ASSERT_TRUE(WaitFor([&] { return Admin(*sw) == std::vector<int>({1, 2, 2, 1}); }));
        EXPECT_EQ(sw->Ver_OS(), QStringLiteral("KQ v3.7 L3"));
        EXPECT_TRUE(sw->IsL3);
        EXPECT_EQ(Saves, QStringList({"1001 version KQ v3.7 L3"}));
        EXPECT_EQ(sw->GetPortNameText(0), QStringLiteral("5001,5002,5003,5004"));
        // The version is not asked again once known.
        Device->SetValues([] {
            auto v = AgentValues();
            v[0] = Int(kAdmin + "5001", 2);
            v[8] = Str(kVersion, QStringLiteral("changed"));
            return v;
        }());
        ASSERT_TRUE(WaitFor([&] { return sw->GetPortAdminState(1) == 2; }));
        EXPECT_EQ(sw->Ver_OS(), QStringLiteral("KQ v3.7 L3"));
        monitor.SetDevice(nullptr);
    }
}

// A device reached over SNMPv3 (SHA with AES) is polled the same way: admin and PoE values arrive.
TEST_F(PortAdminStateMonitorTest, SnmpV3DeviceIsPolled) {
    auto sw = MakeSwitch(1001, *Device, true);
    sw->SNMPVersion = 3;
    sw->Comunity_R.clear();
    sw->Comunity_W.clear();
    sw->SNMPProfile =
        std::make_shared<const TSNMPUserProfile>(kro::test::ProfileOf(SnmpdFixture::User(kSnmpAuthSHA, kSnmpPrivAES)));
    TPortAdminStateMonitor monitor(Hooks());
    monitor.SetDevice(sw.get());
    ASSERT_TRUE(WaitFor([&] { return PoE(*sw) == std::vector<int>({1, 2, 2, 1}); }));
    ASSERT_TRUE(WaitFor([&] { return Admin(*sw) == std::vector<int>({1, 2, 2, 1}); }));
    monitor.SetDevice(nullptr);
}

// Missing lists are fetched and walked once and saved; the PoE values go to ports 25.. in PoE-list order at once.
TEST_F(PortAdminStateMonitorTest, MissingListsAreFetchedOnceAndSaved) {
    auto values = AgentValues();
    values.push_back(Int(QStringLiteral("1.3.6.1.2.1.2.1.0"), 4));
    for (int i = 1; i <= 4; ++i) {
        values.push_back(Str(kPortName + QString::number(5000 + i), QStringLiteral("ge1/0/%1").arg(i)));
    }
    for (const auto& [row, value] :
         std::vector<std::pair<QString, int>>{{"1.1", 7}, {"1.2", 3}, {"1.3", 5}, {"1.4", 1}}) {
        values.push_back(Int(kPoEIndex + row, value));
    }
    Device->SetValues(values);
    auto sw = MakeSwitch(1002, *Device, true);
    sw->PortIndexNames.clear();
    sw->PoEIndexNames.clear();
    TPortAdminStateMonitor monitor(Hooks());
    QSignalSpy poe(&monitor, &TPortAdminStateMonitor::PoEAdminValues);
    monitor.SetDevice(sw.get());
    ASSERT_TRUE(WaitFor([&] { return poe.count() >= 1; }));
    EXPECT_EQ(sw->GetPortNameText(0), QStringLiteral("5001,5002,5003,5004"));
    EXPECT_EQ(sw->GetPortNameText(1), QStringLiteral("7,3,5,1"));
    EXPECT_EQ(PoE(*sw), std::vector<int>({1, 2, 2, 1}));
    EXPECT_EQ(Saves, QStringList({"1002 ports 5001,5002,5003,5004", "1002 poe 7,3,5,1"}));
    ASSERT_TRUE(WaitFor([&] { return Admin(*sw) == std::vector<int>({1, 2, 2, 1}); }));
    ASSERT_TRUE(WaitFor([&] { return poe.count() >= 3; }));
    EXPECT_EQ(Saves.size(), 2) << Saves.join(QLatin1Char('|')).toStdString();
}

// Chassis switches, model codes above 135 and a closing console are not admin-polled; the PoE poll still runs.
TEST_F(PortAdminStateMonitorTest, DevicesThatAreNeverAdminPolled) {
    struct Case {
        const char* Name;
        int ModelCode;
        bool Closing;
    };
    for (const Case& c : {Case{"chassis", 133, false}, Case{"model 136", 136, false}, Case{"closing", 56, true}}) {
        SCOPED_TRACE(c.Name);
        Closing.store(c.Closing);
        auto sw = MakeSwitch(1003, *Device, false, c.ModelCode);
        sw->PortAdminStates.assign(28, 0);
        TPortAdminStateMonitor monitor(Hooks());
        QSignalSpy delivered(&monitor, &TPortAdminStateMonitor::Delivered);
        monitor.SetDevice(sw.get());
        ASSERT_TRUE(WaitFor([&] { return delivered.count() >= 2; }));
        EXPECT_EQ(Admin(*sw), std::vector<int>({0, 0, 0, 0}));
        EXPECT_EQ(sw->Ver_OS(), QStringLiteral("v2.1"));
    }
    Closing.store(false);
}

// The same device again asks nothing; another PoE device is PoE-polled at once and admin-polled at the next tick.
TEST_F(PortAdminStateMonitorTest, SwitchingDevices) {
    auto first = MakeSwitch(1004, *Device, true);
    auto second = MakeSwitch(1005, *Device, true);
    TPortMonitorHooks hooks = Hooks();
    hooks.Interval = 3600; // no tick in this test's time
    TPortAdminStateMonitor monitor(hooks);
    QSignalSpy delivered(&monitor, &TPortAdminStateMonitor::Delivered);
    monitor.SetDevice(first.get());
    monitor.SetDevice(first.get());
    monitor.SetDevice(second.get());
    // The observer works in order: had the repeated call asked anything, it would come before the second's.
    ASSERT_TRUE(WaitFor([&] { return delivered.count() >= 2; }));
    ASSERT_EQ(delivered.count(), 2);
    EXPECT_EQ(delivered[0], QVariantList({1004, false}));
    EXPECT_EQ(delivered[1], QVariantList({1005, true}));
    EXPECT_EQ(PoE(*second), std::vector<int>({1, 2, 2, 1}));
    EXPECT_EQ(PoE(*first), std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(Admin(*second), std::vector<int>({0, 0, 0, 0}));

    TPortAdminStateMonitor ticking(Hooks());
    ticking.SetDevice(second.get());
    ASSERT_TRUE(WaitFor([&] { return Admin(*second) == std::vector<int>({1, 2, 2, 1}); }));
}

// Values of a poll that was under way when the device was switched are dropped.
TEST_F(PortAdminStateMonitorTest, LateValuesOfAnotherDeviceAreDropped) {
    Device->SetValues(AgentValues(), {SnmpdFixture::Delay(kAdmin + "5001", 1.5)});
    auto first = MakeSwitch(1006, *Device, false);
    auto second = MakeSwitch(1007, *Device, false);
    second->SetAgentState(2); // not polled: only the late values of the first can arrive
    TPortAdminStateMonitor monitor(Hooks());
    QSignalSpy delivered(&monitor, &TPortAdminStateMonitor::Delivered);
    monitor.SetDevice(first.get());
    ASSERT_TRUE(WaitFor([&] { return PollStarting.load(); }));
    monitor.SetDevice(second.get());
    ASSERT_TRUE(WaitFor([&] { return delivered.count() >= 1; }));
    EXPECT_EQ(delivered[0], QVariantList({1006, false}));
    EXPECT_EQ(Admin(*first), std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(Admin(*second), std::vector<int>({0, 0, 0, 0}));
}

// Index lists with gaps and texts, and answers of other types or fewer values: only what came is stored.
TEST_F(PortAdminStateMonitorTest, BadListsAndAnswersKeepTheRest) {
    Device->SetValues({Int(kAdmin + "5001", 2), Str(kAdmin + "5002", QStringLiteral("down")), Int(kAdmin + "5004", 2)});
    auto sw = MakeSwitch(1008, *Device, false);
    sw->PortIndexNames = QStringList{"5001", "5002", "5003", "x5004"};
    sw->PortAdminStates.assign(28, 7);
    TPortAdminStateMonitor monitor(Hooks());
    QSignalSpy delivered(&monitor, &TPortAdminStateMonitor::Delivered);
    monitor.SetDevice(sw.get());
    ASSERT_TRUE(WaitFor([&] { return delivered.count() >= 1; }));
    EXPECT_EQ(Admin(*sw), std::vector<int>({2, 7, 7, 7}));
}

// The real monitor takes the registry's place and leaves it with the registry.
TEST_F(PortAdminStateMonitorTest, Registration) {
    RegisterPortMonitor(Hooks());
    auto* monitor = dynamic_cast<TPortAdminStateMonitor*>(ConsoleServices().PortMonitor.get());
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->TimerEnabled());
    monitor->SetTimerEnabled(false);
    EXPECT_FALSE(monitor->TimerEnabled());
    ConsoleServices().PortMonitor.reset();
}

} // namespace
} // namespace kro::console
