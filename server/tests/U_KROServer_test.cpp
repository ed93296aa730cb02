#include "server/U_KROServer.h"
#include "server/U_SNMPObserverSvr.h"

#include "server/U_DeviceBlocks.h"
#include "server/U_SystemInfo.h"
#include "server/tests/FakeDeviceHost.h"
#include "server/tests/ServerTestSupport.h"

#include "common/CU_ShareMem.h"
#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/U_SNMPv3.h"
#include "testing/SilentUdpPort.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace kro {
namespace {

constexpr std::int64_t kNow = 3955000000; // some moment in 2025, seconds since 1899-12-30

// A field of a packed record as a value: the test macros take references, which a packed field cannot give.
template <typename T> T Copy(T Value) {
    return Value;
}

// A clock that never moves: no timer of the server ticks by itself in these tests.
class StillClock : public TTimerClock {
public:
    std::int64_t SteadySeconds() override { return 0; }
    std::int64_t LocalTime64() override { return kNow; }
};

class FakeSpooler : public TServerEventSpooler {
public:
    struct Item {
        TDeviceDataRec* Data;
        std::int32_t Code;
        QByteArray Payload;
    };
    bool Add(TDeviceDataRec* Data, std::int32_t, std::int32_t Code, QByteArrayView Payload) override {
        std::lock_guard lock(FLock);
        Items.push_back({Data, Code, Payload.toByteArray()});
        ++FCount;
        return true;
    }
    int TakeBatch() override {
        std::lock_guard lock(FLock);
        FBatch = FCount;
        FCount = 0;
        return FBatch;
    }
    const TEventSpoolerItem* GetItem(int) override { return nullptr; }
    void KeepFrom(int) override {}
    void EndBatch() override { FBatch = 0; }
    void UpdateStatistics() override { ++Statistics; }
    int GetAverage() override { return 0; }
    int GetPeak() override { return 0; }
    void SetOnTimer(TOnThreadTimerEvent Drain) override {
        Drain_ = std::move(Drain);
        ++HandlerChanges;
    }
    void SetEnabled(bool Value) override { Enabled = Value; }
    void Stop() override { Stopped = true; }
    int Count() {
        std::lock_guard lock(FLock);
        return FCount;
    }

    std::vector<Item> Items;
    TOnThreadTimerEvent Drain_;
    int HandlerChanges = 0;
    int Statistics = 0;
    bool Enabled = false;
    bool Stopped = false;

private:
    std::mutex FLock;
    int FCount = 0;
    int FBatch = 0; // the drain's
};

struct QueuedEntry {
    std::int32_t DeviceID;
    std::int64_t Time;
};

class FakeFilterSpool : public TServerFilterSpool {
public:
    void Lock() override { FLock.lock(); }
    void Unlock() override { FLock.unlock(); }
    int Count() override { return static_cast<int>(Entries.size()); }
    std::int32_t DeviceIDAt(int I) override { return Entries[static_cast<size_t>(I)].DeviceID; }
    std::int64_t TimeAt(int I) override { return Entries[static_cast<size_t>(I)].Time; }
    void RemoveAt(int I) override { Entries.erase(Entries.begin() + I); }
    bool IsEmpty() override { return Empty; }
    void SetEmpty(bool Value) override { Empty = Value; }
    int CountOfDevice(std::int64_t ID) override {
        std::lock_guard lock(FLock);
        return static_cast<int>(
            std::count_if(Entries.begin(), Entries.end(), [ID](const QueuedEntry& E) { return E.DeviceID == ID; }));
    }
    void RemoveDevice(std::int64_t ID) override {
        std::lock_guard lock(FLock);
        std::erase_if(Entries, [ID](const QueuedEntry& E) { return E.DeviceID == ID; });
    }
    std::vector<QueuedEntry> Entries;
    bool Empty = false;

private:
    std::recursive_mutex FLock;
};

class FakeConfigSpool : public TServerConfigSpool {
public:
    struct Entry {
        std::int32_t DeviceID;
        std::int64_t Due;
        std::int32_t SecondsLeft;
    };
    void Lock() override { FLock.lock(); }
    void Unlock() override { FLock.unlock(); }
    int Count() override { return static_cast<int>(Entries.size()); }
    std::int32_t DeviceIDAt(int I) override { return Entries[static_cast<size_t>(I)].DeviceID; }
    std::int64_t DueTimeAt(int I) override { return Entries[static_cast<size_t>(I)].Due; }
    void SetSecondsLeft(int I, std::int32_t S) override { Entries[static_cast<size_t>(I)].SecondsLeft = S; }
    void RemoveAt(int I) override { Entries.erase(Entries.begin() + I); }
    void SetEmpty(bool Value) override { Empty = Value; }
    std::vector<Entry> Entries;
    bool Empty = false;

private:
    std::recursive_mutex FLock;
};

// A server of Slots slots on blocks of its own, with fake queues and a clock that stands still.
class ServerTest : public ::testing::Test {
protected:
    void Make(int Slots, std::int32_t MaxdeviceID = 0, TKRO_ServerEvents Events = {}) {
        Server.reset();
        Spoolers.clear();
        FBlocks = std::make_unique<TSystemInfoBlocks>(
            false, [] { return kNow; }, test::UniqueBlockName("WatchDogFlag"), test::UniqueBlockName("KROServerState"));
        FMonitors = std::make_unique<TSystemMonitors>(*FBlocks, FHome.Path(), kReportSlots, 10, 1,
                                                      TSystemSources::Host(), false);
        TKRO_ServerParts parts;
        parts.SystemBlocks = FBlocks.get();
        parts.Monitors = FMonitors.get();
        parts.MakeEventSpooler = [this](const QString& Name, int, TOnThreadTimerEvent Drain) {
            auto s = std::make_unique<FakeSpooler>();
            s->Drain_ = std::move(Drain);
            Spoolers[Name] = s.get();
            return s;
        };
        auto filter = std::make_unique<FakeFilterSpool>();
        Filter = filter.get();
        parts.FilterSpool = std::move(filter);
        auto config = std::make_unique<FakeConfigSpool>();
        Config = config.get();
        parts.ConfigSpool = std::move(config);
        parts.TimerClock = std::make_shared<StillClock>();
        parts.Time64 = [this] { return Now.load(); };
        parts.StartProgram = [this](const QString& Program) {
            Started << Program;
            return true;
        };
        if (RealObservers) {
            parts.MakeObserver = RealObservers;
        } else if (WithObservers) {
            parts.MakeObserver = [this](TKRO_Device&, int, TPortStateTable*, TDeviceDataRec*, const QString&) {
                return std::make_unique<test::FakeObserver>(&ObserverLog, &ObserverLock);
            };
        }
        parts.BlockSuffix = test::UniqueBlockName("");
        FSuffix = parts.BlockSuffix;
        Server = std::make_unique<TKRO_Server>(Slots, MaxdeviceID, 300000, false, std::move(Events), std::move(parts));
    }

    // Registers the slot of ID as a switch with a MAC address, the way registration does.
    TKRO_Device* Register(std::int64_t ID, std::uint8_t Kind = 1) {
        TKRO_Device* device = Server->ID_Of(ID);
        EXPECT_NE(device, nullptr) << ID;
        device->SetDeviceKind(Kind);
        device->SetMacAddr(QStringLiteral("00-11-22-33-%1-%2")
                               .arg((ID >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg(ID & 0xFF, 2, 16, QLatin1Char('0')));
        device->SetDeleted(false);
        Server->Add(device);
        return device;
    }

    TKROServerState State() { return FBlocks->ServerStateSnapshot().value(); }

    test::TempHome FHome;
    std::unique_ptr<TSystemInfoBlocks> FBlocks;
    std::unique_ptr<TSystemMonitors> FMonitors;
    // Before the server: its observers write here until the server is gone.
    bool WithObservers = false;
    decltype(TKRO_ServerParts::MakeObserver) RealObservers; // instead of the fake ones when set
    std::mutex ObserverLock;
    QStringList ObserverLog;
    std::unique_ptr<TKRO_Server> Server;
    std::map<QString, FakeSpooler*> Spoolers;
    FakeFilterSpool* Filter = nullptr;
    FakeConfigSpool* Config = nullptr;
    std::atomic<std::int64_t> Now{kNow};
    QStringList Started;
    QString FSuffix;
};

TEST_F(ServerTest, SlotsAreMadeUpFront) {
    Make(5);
    EXPECT_EQ(Server->GetMaxdeviceID(), 1000);
    EXPECT_EQ(Server->ID_Of(1000), nullptr);
    EXPECT_EQ(Server->ID_Of(1006), nullptr);
    for (int n = 0; n < 5; ++n) {
        TKRO_Device* device = Server->ID_Of(1001 + n);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetID(), 1001 + n);
        EXPECT_EQ(device->GetDeviceKind(), 1);
        EXPECT_EQ(device->GetModelName(), QStringLiteral("KQ106"));
        EXPECT_EQ(device->GetDevState(), asNotAssigned);
        EXPECT_EQ(device->GetDeviceData(), Server->GetDeviceDataPtr(1001 + n));
        const TDeviceStateRec state = device->GetDeviceState();
        EXPECT_EQ(std::memcmp(&state, Server->Blocks().State(n), sizeof(state)), 0);
    }
    EXPECT_EQ(Server->GetDeviceDataPtr(1006), nullptr);
    EXPECT_EQ(Server->GetKRO_Device(0), nullptr);
    EXPECT_EQ(Server->RegisteredCount(), 0);
    // The three spoolers with their names.
    EXPECT_EQ(Spoolers.size(), 3u);
    EXPECT_TRUE(Spoolers.count(QStringLiteral("EventSpooler")) && Spoolers.count(QStringLiteral("SNMPEventSpooler")) &&
                Spoolers.count(QStringLiteral("IPMDataSpooler")));
    // A slot count below one still gives one slot.
    Server.reset();
    Make(0);
    EXPECT_EQ(Server->MaxDeviceCount(), 1);
}

struct NextIDCase {
    const char* Name;
    int Slots;
    std::int32_t MaxdeviceID; // given at creation
    std::vector<std::int64_t> Registered;
    std::vector<std::int64_t> Deleted;
    std::int32_t Expected;
    std::int32_t MaxAfter;
};

TEST_F(ServerTest, NextDeviceIDTable) {
    const std::vector<NextIDCase> cases = {
        {"fresh", 5, 0, {}, {}, 1001, 1001},
        {"next fresh slot", 5, 1002, {1001, 1002}, {}, 1003, 1003},
        {"the last slot", 5, 1004, {1001, 1002, 1003, 1004}, {}, 1005, 1005},
        {"full", 5, 1005, {1001, 1002, 1003, 1004, 1005}, {}, 0, 1005},
        {"deleted first slot", 5, 1005, {1001, 1002, 1003, 1004, 1005}, {1001}, 1001, 1005},
        {"deleted middle slot", 5, 1005, {1001, 1002, 1003, 1004, 1005}, {1003}, 1003, 1005},
        {"deleted slots beyond the registered count",
         5,
         1005,
         {1001, 1002, 1003, 1004, 1005},
         {1005, 1004},
         1004,
         1005},
        {"deleted last slot only", 5, 1005, {1001, 1002, 1003, 1004, 1005}, {1005}, 1005, 1005},
        {"everything deleted", 3, 1003, {1001, 1002, 1003}, {1003, 1002, 1001}, 1001, 1003},
        {"maximum raised past the slots", 3, 1500, {1001, 1002, 1003}, {1002}, 1002, 1500},
        {"maximum raised past the slots, nothing free", 3, 1500, {1001, 1002, 1003}, {}, 0, 1500},
    };
    for (const NextIDCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.reset();
        Make(c.Slots, c.MaxdeviceID);
        for (std::int64_t id : c.Registered) {
            Register(id);
        }
        for (std::int64_t id : c.Deleted) {
            ASSERT_TRUE(Server->DeleteByID(id));
        }
        EXPECT_EQ(Server->NextDeviceID(), c.Expected);
        EXPECT_EQ(Server->GetMaxdeviceID(), c.MaxAfter);
    }
}

// The daily log as written so far.
QByteArray DailyLog() {
    QFile f(ExceptionLogFileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ServerTest, MaxdeviceIDBelowTheFirstDeviceIsRefused) {
    const std::int32_t bad[] = {999, 500, 1, -1, std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t value : bad) {
        SCOPED_TRACE(value);
        // At creation: logged, and counted from 1000 as if none were given.
        Make(5, value);
        EXPECT_EQ(Server->GetMaxdeviceID(), 1000);
        EXPECT_TRUE(DailyLog().contains(QStringLiteral("MaxdeviceID %1 below 1000").arg(value).toUtf8()));
        EXPECT_EQ(Server->NextDeviceID(), 1001);
        // Later: logged, and the maximum stays.
        Server->SetMaxdeviceID(value);
        EXPECT_EQ(Server->GetMaxdeviceID(), 1001);
        EXPECT_TRUE(DailyLog().contains(QStringLiteral("MaxdeviceID %1 below 1000 refused").arg(value).toUtf8()));
        EXPECT_EQ(Server->NextDeviceID(), 1002);
    }
    // 0 is what a table without switches gives: no complaint.
    const QByteArray before = DailyLog();
    Make(5, 0);
    EXPECT_EQ(Server->GetMaxdeviceID(), 1000);
    EXPECT_EQ(DailyLog(), before);
}

// Callers that ask for identifiers at once (registrations on connection threads, console requests) each get
// their own, from fresh slots and from deleted ones alike.
TEST_F(ServerTest, ConcurrentNextDeviceIDCallersGetDistinctIdentifiers) {
    constexpr int kSlots = 24;
    constexpr int kThreads = 4;
    Make(kSlots);
    auto drawAll = [this] {
        std::vector<std::int32_t> drawn;
        std::mutex lock;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                // As many draws per thread as there are slots: a slot handed out twice shows as a duplicate.
                for (int i = 0; i < kSlots; ++i) {
                    if (const std::int32_t id = Server->NextDeviceID(); id != 0) {
                        std::lock_guard guard(lock);
                        drawn.push_back(id);
                    }
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        std::sort(drawn.begin(), drawn.end());
        return drawn;
    };
    std::vector<std::int32_t> every(kSlots);
    std::iota(every.begin(), every.end(), 1001);

    EXPECT_EQ(drawAll(), every) << "fresh slots";
    std::vector<QString> macs;
    for (std::int32_t id : every) {
        macs.push_back(Register(id)->GetMacAddr());
    }
    for (std::int32_t id : every) {
        ASSERT_TRUE(Server->DeleteByID(id));
    }
    EXPECT_EQ(drawAll(), every) << "deleted slots";
    // A reused slot is claimed: no longer free, and no longer found as the deleted switch.
    for (int n = 0; n < kSlots; ++n) {
        TKRO_Device* device = Server->ID_Of(every[static_cast<size_t>(n)]);
        EXPECT_FALSE(device->GetDeleted());
        EXPECT_EQ(device->GetMacValue(), 0);
        EXPECT_EQ(Server->MacOf(macs[static_cast<size_t>(n)], true), nullptr);
    }
    EXPECT_EQ(Server->NextDeviceID(), 0);
    EXPECT_EQ(Server->GetMaxdeviceID(), 1000 + kSlots);
}

TEST_F(ServerTest, FillingEverySlotAndReusingThem) {
    Make(4);
    for (std::int32_t expected = 1001; expected <= 1004; ++expected) {
        const std::int32_t id = Server->NextDeviceID();
        ASSERT_EQ(id, expected);
        Register(id);
    }
    EXPECT_EQ(Server->NextDeviceID(), 0);
    // The registration path notes the full slots; a deletion frees one and clears the flag.
    FMonitors->SetSlotsFull(true);
    ASSERT_TRUE(Server->DeleteByID(1002));
    EXPECT_FALSE(FMonitors->GetSlotsFull());
    const std::int32_t reused = Server->NextDeviceID();
    EXPECT_EQ(reused, 1002);
    Register(reused);
    EXPECT_EQ(Server->NextDeviceID(), 0);
    EXPECT_EQ(Server->RegisteredCount(), 4);
}

TEST_F(ServerTest, DeleteByID) {
    Make(5);
    EXPECT_FALSE(Server->DeleteByID(1001)); // nothing registered
    Register(1001);
    Register(1002, 3); // another kind of device
    Register(1003);
    EXPECT_EQ(Server->OwnSwitchCount(), 2);
    EXPECT_EQ(Server->OtherDeviceCount(), 1);
    EXPECT_FALSE(Server->DeleteByID(1004)); // a free slot: nothing to delete
    EXPECT_FALSE(Server->DeleteByID(999));  // a group identifier
    EXPECT_FALSE(Server->DeleteByID(1006)); // outside the slots
    EXPECT_EQ(Server->OwnSwitchCount(), 2);
    EXPECT_FALSE(Server->ID_Of(1004)->GetDeleted());

    EXPECT_TRUE(Server->DeleteByID(1002));
    EXPECT_EQ(Server->OtherDeviceCount(), 0);
    EXPECT_TRUE(Server->ID_Of(1002)->GetDeleted());
    EXPECT_TRUE(Server->DeleteByID(1001));
    EXPECT_EQ(Server->OwnSwitchCount(), 1);
    EXPECT_FALSE(Server->DeleteByID(1001)); // twice: counted once
    EXPECT_EQ(Server->OwnSwitchCount(), 1);
    EXPECT_EQ(Server->RegisteredCount(), 1);
    EXPECT_EQ(Server->GetKRO_Device(0), Server->ID_Of(1003));
    EXPECT_EQ(Server->GetKRO_Device(1), nullptr);
    // The slot and its object stay.
    EXPECT_EQ(Server->ID_Of(1001)->GetID(), 1001);
    EXPECT_EQ(Copy(State().DeletedCount), 2);
}

TEST_F(ServerTest, FindByMacAndNotActiveList) {
    Make(5);
    TKRO_Device* device = Register(1002);
    const QString mac = device->GetMacAddr();
    EXPECT_EQ(Server->MacOf(mac, false), device);
    EXPECT_EQ(Server->MacOf(mac, true), nullptr);
    const std::uint8_t bytes[6] = {0x00, 0x11, 0x22, 0x33, 0x03, 0xEA}; // 1002 = 0x3EA
    EXPECT_EQ(Server->MacOf1(bytes, false), device);
    EXPECT_EQ(Server->MacOf1(nullptr, false), nullptr);
    // Free slots hold MAC 0; a switch reporting no usable MAC must not be taken for one of them.
    const std::uint8_t zero[6] = {};
    EXPECT_EQ(Server->MacOf1(zero, false), nullptr);
    EXPECT_EQ(Server->MacOf(QStringLiteral("not a mac"), false), nullptr);
    Server->DeleteByID(1002);
    EXPECT_EQ(Server->MacOf(mac, true), device);
    EXPECT_EQ(Server->MacOf(mac, false), nullptr);

    const std::int64_t value = device->GetMacValue();
    EXPECT_EQ(Server->UpdateNotActiveList(1003, true, 5), 0); // not in the list: nothing changes
    EXPECT_EQ(Server->UpdateNotActiveList(1002, false, value), 1);
    EXPECT_EQ(Server->UpdateNotActiveList(1004, false, 77), 2);
    EXPECT_EQ(Server->UpdateNotActiveList(1002, false, value), 3);
    EXPECT_EQ(Server->FindNotActiveDevice(bytes), 1002);
    EXPECT_EQ(Server->UpdateNotActiveList(1002, true, value), 2); // the last record of 1002 goes
    EXPECT_EQ(Server->NotActiveDevices()[0].ID, 1002);
    EXPECT_EQ(Server->NotActiveDevices()[1].ID, 1004);
    EXPECT_EQ(Server->UpdateNotActiveList(1002, true, value), 1);
    EXPECT_EQ(Server->FindNotActiveDevice(bytes), -1);
    EXPECT_EQ(Server->FindNotActiveDevice(nullptr), -1);
}

QByteArray SharedStateBytes(const QString& Suffix, int Slots) {
    TSharedMem view(TDeviceBlocks::BlockName(kDeviceStateBlockName, Suffix), ShareMemMode::OpenOnly, false,
                    static_cast<std::size_t>(Slots) * kDeviceStateSize);
    return QByteArray(reinterpret_cast<const char*>(view.Data()), static_cast<qsizetype>(view.Size()));
}

TEST_F(ServerTest, StateBlockOf700DevicesInflatesToTheSharedBytes) {
    Make(700);
    QByteArray packed;
    // Right after start no record is covered.
    ASSERT_GT(Server->CompressStateData(packed), 0);
    EXPECT_EQ(ZlibDecompress(packed, 1 << 20), QByteArray());

    for (std::int64_t id = 1001; id <= 1700; ++id) {
        TKRO_Device* device = Register(id, id % 7 == 0 ? 3 : 1);
        device->SetTempCurrent(static_cast<std::int32_t>(id % 90));
        device->SetActive(id % 3 != 0);
    }
    ASSERT_EQ(Server->GetMaxdeviceID(), 1700);
    const int length = Server->CompressStateData(packed);
    ASSERT_GT(length, 0);
    EXPECT_EQ(length, packed.size());
    const std::optional<QByteArray> inflated = ZlibDecompress(packed, 1 << 20);
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(inflated->size(), 700 * static_cast<int>(kDeviceStateSize));
    EXPECT_EQ(*inflated, SharedStateBytes(FSuffix, 700));

    // A maximum raised past the slots never reads past the block.
    Server->SetMaxdeviceID(5000);
    ASSERT_GT(Server->CompressStateData(packed), 0);
    EXPECT_EQ(ZlibDecompress(packed, 1 << 22)->size(), 700 * static_cast<int>(kDeviceStateSize));
}

// Requests while no record changed share one packed stream; any change of a record, by any of its writers, gives
// the new bytes at the next request, and a write that leaves the bytes as they were packs nothing again.
TEST_F(ServerTest, StateStreamIsPackedAgainOnlyAfterARecordChanged) {
    Make(10);
    Register(1001);
    TKRO_Device* device = Register(1002);
    QByteArray first;
    QByteArray second;
    ASSERT_GT(Server->CompressStateData(first), 0);
    ASSERT_GT(Server->CompressStateData(second), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second.constData(), first.constData()) << "the unchanged records were packed again";

    const struct {
        const char* Change;
        std::function<void()> Apply;
        bool Changes;
    } changes[] = {
        {"a setter", [&] { device->SetTempCurrent(44); }, true},
        {"a setter giving the value the record holds", [&] { device->SetTempCurrent(44); }, false},
        {"an update of the record", [&] { device->UpdateState([](TDeviceStateRec& S) { S.CPUUsage = 77; }); }, true},
        {"an update that puts the value back",
         [&] {
             device->UpdateState([](TDeviceStateRec& S) {
                 S.CPUUsage = 5;
                 S.CPUUsage = 77;
             });
         },
         false},
        {"a write inside another call's lock",
         [&] {
             device->UpdateState(
                 [&](TDeviceStateRec&) { device->UpdateState([](TDeviceStateRec& S) { S.MemUsed = 9; }); });
         },
         true},
        {"a new identifier", [&] { Register(1003); }, true},
    };
    QByteArray last = first;
    for (const auto& c : changes) {
        c.Apply();
        QByteArray packed;
        ASSERT_GT(Server->CompressStateData(packed), 0) << c.Change;
        if (c.Changes) {
            EXPECT_NE(packed, last) << c.Change;
        } else {
            EXPECT_EQ(packed.constData(), last.constData()) << c.Change;
        }
        const std::optional<QByteArray> inflated = ZlibDecompress(packed, 1 << 20);
        ASSERT_TRUE(inflated.has_value()) << c.Change;
        EXPECT_EQ(*inflated, SharedStateBytes(FSuffix, Server->GetMaxdeviceID() - 1000)) << c.Change;
        last = packed;
    }
}

// Consoles asking while switches change their records: each console keeps its own stream and gets a whole
// block every time, and once the writers stop the next request of every console has their last bytes.
TEST_F(ServerTest, ConsolesAskingWhileRecordsChangeEndWithTheLastBytes) {
    Make(16);
    std::vector<TKRO_Device*> devices;
    for (std::int64_t id = 1001; id <= 1016; ++id) {
        devices.push_back(Register(id));
    }
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 400; ++i) {
                TKRO_Device* device = devices[static_cast<std::size_t>((i * 2 + w) % devices.size())];
                device->SetTempCurrent(i % 90);
                device->UpdateState([i](TDeviceStateRec& S) { S.CPUUsage = static_cast<std::uint8_t>(i % 100); });
            }
        });
    }
    constexpr int kConsoles = 4;
    std::array<TKeptStateStream, kConsoles> kept;
    std::array<int, kConsoles> broken{};
    std::vector<std::thread> consoles;
    for (int c = 0; c < kConsoles; ++c) {
        consoles.emplace_back([&, c] {
            while (writing.load()) {
                if (!Server->CompressStateData(kept[static_cast<std::size_t>(c)])) {
                    ++broken[static_cast<std::size_t>(c)];
                    continue;
                }
                const std::optional<QByteArray> records =
                    ZlibDecompress(kept[static_cast<std::size_t>(c)].Stream, 1 << 20);
                if (!records || records->size() != 16 * static_cast<int>(kDeviceStateSize)) {
                    ++broken[static_cast<std::size_t>(c)];
                }
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    writing = false;
    for (auto& c : consoles) {
        c.join();
    }
    const QByteArray last = SharedStateBytes(FSuffix, 16);
    for (int c = 0; c < kConsoles; ++c) {
        EXPECT_EQ(broken[static_cast<std::size_t>(c)], 0) << c;
        TKeptStateStream& mine = kept[static_cast<std::size_t>(c)];
        ASSERT_TRUE(Server->CompressStateData(mine)) << c;
        EXPECT_EQ(ZlibDecompress(mine.Stream, 1 << 20), std::optional<QByteArray>(last)) << c;
    }
    // Nothing changed since: every console's stream is the one kept stream.
    EXPECT_EQ(kept[0].Stream.constData(), kept[kConsoles - 1].Stream.constData());
}

TEST_F(ServerTest, StateBlockCoversTheIdentifiersHandedOut) {
    Make(10);
    Register(1001);
    Register(1002);
    QByteArray packed;
    ASSERT_GT(Server->CompressStateData(packed), 0);
    const QByteArray records = *ZlibDecompress(packed, 1 << 20);
    ASSERT_EQ(records.size(), 2 * static_cast<int>(kDeviceStateSize));
    EXPECT_EQ(test::ReadLE<std::int32_t>(records, kDeviceStateSize + 0), 1002);
}

TEST_F(ServerTest, CountersOfTheServerStateBlock) {
    Make(2);
    const QByteArray before = FBlocks->ServerStateFrame();
    EXPECT_EQ(Server->IncConectedCount(), 1);
    EXPECT_EQ(Server->IncConectedCount(), 2);
    EXPECT_EQ(Server->IncDisconectedCount(), 1);
    EXPECT_EQ(Server->IncDeletedCount(), 1);
    EXPECT_EQ(Server->IncAlertEventCount(), 1);
    EXPECT_EQ(Server->IncTodayDetectCount(), 1);
    EXPECT_EQ(Server->IncCurrDetectCount(), 1);
    EXPECT_EQ(Server->DecCurrDetectCount(), 0);
    EXPECT_EQ(Server->DecCurrDetectCount(), -1);
    const QByteArray after = FBlocks->ServerStateFrame();
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 153), 2);
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 157), 1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 161), 1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 165), 1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 173), 1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 177), -1);
    EXPECT_EQ(test::ReadLE<std::int32_t>(after, 181), 3); // one change per rise or fall
    // Nothing else moved.
    for (int offset : {0, 4, 16, 20, 24, 32, 68, 72, 96, 185}) {
        EXPECT_EQ(test::ReadLE<std::int32_t>(after, offset), test::ReadLE<std::int32_t>(before, offset)) << offset;
    }
    FBlocks->UpdateServerState([](TKROServerState& S) { S.DetectChangeCount = 2147483647; });
    Server->IncCurrDetectCount();
    EXPECT_EQ(Copy(State().DetectChangeCount), 0);
}

TEST_F(ServerTest, DrainsHandTheirEventsOnAndStamp) {
    std::vector<std::pair<QString, int>> drained;
    TKRO_ServerEvents events;
    events.OnEventSpooling = [&](TServerEventSpooler&, int Count) { drained.emplace_back("event", Count); };
    events.OnSNMPEventSpooling = [&](TServerEventSpooler&, int Count) { drained.emplace_back("snmp", Count); };
    events.OnIPMDataSpooling = [&](TServerEventSpooler&, int Count) { drained.emplace_back("ipm", Count); };
    Make(3, 0, events);
    TKRO_Device* device = Register(1001);
    device->SetDevState(asRunning); // queues the state pair in the EventSpooler
    FakeSpooler* events1 = Spoolers[QStringLiteral("EventSpooler")];
    ASSERT_EQ(events1->Items.size(), 1u);
    EXPECT_EQ(events1->Items[0].Code, kEventAgentState);
    EXPECT_EQ(events1->Items[0].Data, device->GetDeviceData());
    EXPECT_EQ(events1->Items[0].Payload, QByteArray("\x00\x04", 2));

    Server->ProcessEventSpoolingPlain(kNow + 1);
    Server->ProcessSNMPEventSpoolingData(kNow + 2); // empty: the handler is not called
    Spoolers[QStringLiteral("IPMDataSpooler")]->Add(nullptr, 0, 1, "x");
    Server->ProcessIPMDataSpoolingData(kNow + 3);
    EXPECT_EQ(drained, (std::vector<std::pair<QString, int>>{{"event", 1}, {"ipm", 1}}));
    EXPECT_EQ(events1->Count(), 0);
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdEventSpooler].Time), kNow + 1);
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdSNMPEventSpooler].Time), kNow + 2);
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdIPMDataSpooler].Time), kNow + 3);
    EXPECT_EQ(Spoolers[QStringLiteral("SNMPEventSpooler")]->Statistics, 1);
    // The agent events' handler runs on every tick, so that writes that waited for the database go in.
    Server->ProcessEventSpoolingPlain(kNow + 4);
    EXPECT_EQ(drained.back(), (std::pair<QString, int>{QStringLiteral("event"), 0}));
    // So does the host reports' handler, so that new hosts that waited for the database go in.
    Server->ProcessIPMDataSpoolingData(kNow + 5);
    EXPECT_EQ(drained.back(), (std::pair<QString, int>{QStringLiteral("ipm"), 0}));

    std::vector<std::int64_t> linkOff;
    TKRO_ServerEvents linkEvents;
    linkEvents.OnLinkOffIPCheck = [&](std::int64_t T) { linkOff.push_back(T); };
    Make(1, 0, linkEvents);
    Server->Check_LinkOffIPList(kNow + 60);
    EXPECT_EQ(linkOff, std::vector<std::int64_t>{kNow + 60});
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdIPLoger].Time), kNow + 60);
}

TEST_F(ServerTest, TimedRestartRunsOnce) {
    Make(1);
    FHome.WriteFile(QStringLiteral("KRO_Restart.Exe"), "#!/bin/sh\n");
    Server->SetServerRestart(1, 60, kNow);
    EXPECT_EQ(Server->GetRestartMode(), 1);
    EXPECT_EQ(Server->GetRestartTime(), static_cast<std::uint32_t>(kNow + 60));
    EXPECT_EQ(Server->GetRestartSeconds(), 60);
    Server->ProcessEventSpoolingData(kNow + 30);
    Server->ProcessEventSpoolingData(kNow + 60); // not after the moment yet
    EXPECT_TRUE(Started.isEmpty());
    Server->ProcessEventSpoolingData(kNow + 61);
    Server->ProcessEventSpoolingData(kNow + 62);
    Server->ProcessEventSpoolingPlain(kNow + 63);
    ASSERT_EQ(Started.size(), 1);
    EXPECT_EQ(Started[0], FHome.FilePath(QStringLiteral("KRO_Restart.Exe")));
    EXPECT_EQ(Server->GetRestartMode(), 1); // still reported as set

    // Armed again by the next command.
    Server->SetServerRestart(1, 0, kNow + 100);
    Server->ProcessEventSpoolingPlain(kNow + 101);
    EXPECT_EQ(Started.size(), 2);

    // Mode 0 switches it off and clears the moment; negative values change nothing.
    Server->SetServerRestart(1, 10, kNow + 200);
    Server->SetServerRestart(0, 10, kNow + 200);
    EXPECT_EQ(Server->GetRestartTime(), 0u);
    Server->SetServerRestart(-1, 10, kNow + 200);
    Server->SetServerRestart(1, -10, kNow + 200);
    EXPECT_EQ(Server->GetRestartMode(), 0);
    Server->ProcessEventSpoolingPlain(kNow + 300);
    EXPECT_EQ(Started.size(), 2);

    // A missing program is logged and not started.
    QFile::remove(FHome.FilePath(QStringLiteral("KRO_Restart.Exe")));
    Server->SetServerRestart(1, 0, kNow + 400);
    Server->ProcessEventSpoolingPlain(kNow + 401);
    EXPECT_EQ(Started.size(), 2);
}

TEST_F(ServerTest, InitStateCheckActsOnTheTenthAndNinetiethTick) {
    std::vector<std::int32_t> notConnected;
    TKRO_ServerEvents events;
    events.OnDeviceNotConnected = [&](std::int32_t ID) { notConnected.push_back(ID); };
    Make(4, 0, events);
    TKRO_Device* quiet = Register(1001);
    TKRO_Device* running = Register(1002);
    TKRO_Device* other = Register(1003, 3);
    running->SetDevState(asRunning);
    FakeSpooler* spooler = Spoolers[QStringLiteral("EventSpooler")];
    const int handlerChanges = spooler->HandlerChanges;

    for (int tick = 1; tick <= 9; ++tick) {
        Server->InitStateCheck();
    }
    EXPECT_EQ(quiet->GetSNMPState(), kSNMPStateNotAssigned); // nothing before the 10th tick
    Server->InitStateCheck();                                // 10th: no options, so SNMP counts as off
    EXPECT_EQ(quiet->GetSNMPState(), kSNMPStateNormal);
    EXPECT_EQ(other->GetSNMPState(), kSNMPStateNormal);
    EXPECT_EQ(Server->ID_Of(1004)->GetSNMPState(), kSNMPStateNotAssigned); // not registered

    for (int tick = 11; tick <= 89; ++tick) {
        Server->InitStateCheck();
    }
    EXPECT_EQ(quiet->GetDevState(), asNotAssigned);
    EXPECT_TRUE(notConnected.empty());
    Server->InitStateCheck(); // 90th
    EXPECT_EQ(quiet->GetDevState(), asNotConnect);
    EXPECT_EQ(running->GetDevState(), asRunning);
    EXPECT_EQ(notConnected, std::vector<std::int32_t>{1001});
    EXPECT_EQ(spooler->HandlerChanges, handlerChanges + 1); // the plain drain from now on
    Server->InitStateCheck();
    EXPECT_EQ(notConnected.size(), 1u);
    EXPECT_EQ(Server->TickCount(), 91);
}

TEST_F(ServerTest, ErrorListAppliesDueStates) {
    Make(4);
    TKRO_Device* a = Register(1001);
    TKRO_Device* b = Register(1002);
    a->SetPendingError(kNow - 1, asDisconnect, QStringLiteral("gone"));
    b->SetPendingError(kNow + 100, asSleep, QStringLiteral("later"));
    Server->AddErrDeviceList(a);
    Server->AddErrDeviceList(b);
    Server->AddErrDeviceList(nullptr);
    EXPECT_EQ(Server->ErrDeviceCount(), 2);
    Server->ApplyErrDeviceState(kNow);
    EXPECT_EQ(a->GetDevState(), asDisconnect);
    EXPECT_EQ(b->GetDevState(), asNotAssigned);
    EXPECT_EQ(Server->ErrDeviceCount(), 1);
    // Without a disconnect wait time nothing is taken off the list by identifier.
    Server->RemoveErrDeviceList(1002, 0);
    EXPECT_EQ(Server->ErrDeviceCount(), 1);
    Server->ProcessEventSpoolingWithErrors(kNow + 101);
    EXPECT_EQ(b->GetDevState(), asSleep);
    EXPECT_EQ(Server->ErrDeviceCount(), 0);
}

TEST_F(ServerTest, FilterSpoolSaverDropsWhatHasSettled) {
    std::vector<std::pair<TDeviceDataRec*, std::int32_t>> saved;
    TKRO_ServerEvents events;
    events.OnFilterSpoolSave = [&](TDeviceDataRec* Data, TServerFilterSpool& Spool, int I) {
        saved.emplace_back(Data, Spool.DeviceIDAt(I));
        return true;
    };
    Make(3, 0, events);
    Filter->Entries = {{1001, kNow - 500}, {1002, kNow + 300}, {4000, kNow - 500}, {1003, kNow - 500}};
    // Within 180 s of the start nothing is due, whatever the entry's time.
    Server->On_FilterSpoolSaverTimer(kNow + 100);
    EXPECT_EQ(Filter->Entries.size(), 4u);
    Server->On_FilterSpoolSaverTimer(kNow + 181);
    // Last to first; an entry whose device is unknown is dropped without saving.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].second, 1003);
    EXPECT_EQ(saved[0].first, Server->GetDeviceDataPtr(1003));
    EXPECT_EQ(saved[1].second, 1001);
    ASSERT_EQ(Filter->Entries.size(), 1u);
    EXPECT_EQ(Filter->Entries[0].DeviceID, 1002);
    EXPECT_FALSE(Filter->Empty);
    Server->On_FilterSpoolSaverTimer(kNow + 500);
    EXPECT_TRUE(Filter->Entries.empty());
    EXPECT_TRUE(Filter->Empty);
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdFilterSpoolSaver].Time), kNow + 500);

    // The detection counters follow what is queued.
    Filter->Entries = {{1002, kNow}, {1002, kNow}};
    EXPECT_EQ(Server->ResetDetectCount(1002), 2);
    EXPECT_EQ(Server->ID_Of(1002)->GetDetectTotal(), 2);
    // With none queued the per-filter counters go with the mask, so the next detection sets its bit again.
    TKRO_Device* other = Server->ID_Of(1003);
    other->IncDetectCount(3);
    other->IncDetectCount(3);
    EXPECT_EQ(Server->ResetDetectCount(1003), 0);
    EXPECT_EQ(other->GetDetectMask(), 0u);
    EXPECT_EQ(other->GetDetectCounter(3), 0u);
    EXPECT_EQ(other->GetDetectTotal(), 0);
    other->IncDetectCount(3);
    EXPECT_EQ(other->GetDetectMask(), 1u << 3);
    EXPECT_EQ(Server->ResetDetectCount(999), 0);
}

// An end that waits for the database ends the pass's tries (each may take the database's whole timeout, with the
// list held); the entries left wait for the next pass, which ends them all once the database is back.
TEST_F(ServerTest, FilterSpoolSaverStopsTryingOnceAnEndWaits) {
    bool away = true;
    std::vector<std::int32_t> tried;
    TKRO_ServerEvents events;
    events.OnFilterSpoolSave = [&](TDeviceDataRec*, TServerFilterSpool& Spool, int I) {
        tried.push_back(Spool.DeviceIDAt(I));
        return !away;
    };
    Make(3, 0, events);
    Filter->Entries = {{1001, kNow - 500}, {1002, kNow - 500}, {1003, kNow - 500}};
    Server->On_FilterSpoolSaverTimer(kNow + 181);
    EXPECT_EQ(tried, std::vector<std::int32_t>{1003});
    EXPECT_EQ(Filter->Entries.size(), 3u);
    Server->On_FilterSpoolSaverTimer(kNow + 182);
    EXPECT_EQ(tried, (std::vector<std::int32_t>{1003, 1003}));
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdFilterSpoolSaver].Time), kNow + 182);

    away = false;
    Server->On_FilterSpoolSaverTimer(kNow + 183);
    EXPECT_EQ(tried, (std::vector<std::int32_t>{1003, 1003, 1003, 1002, 1001}));
    EXPECT_TRUE(Filter->Entries.empty());
    EXPECT_TRUE(Filter->Empty);
}

TEST_F(ServerTest, FilterSpoolSaverDoesNotWaitForTheDeviceList) {
    // Deleting a switch holds the device list while it clears the switch's queued detections from the spool, so
    // the saver, which holds the spool, must not need the device list: both would wait for ever.
    int saves = 0;
    TKRO_ServerEvents events;
    events.OnFilterSpoolSave = [&](TDeviceDataRec*, TServerFilterSpool&, int) {
        ++saves;
        return true;
    };
    Make(3, 0, events);
    TKRO_Device* device = Register(1002);
    Filter->Entries = {{1002, kNow - 500}, {1003, kNow - 500}};

    Server->LockDeviceList(QStringLiteral("Reg_NewDevice"));
    auto sweep = std::async(std::launch::async, [&] { Server->On_FilterSpoolSaverTimer(kNow + 500); });
    // Only a failure waits out this bound: a saver that does not need the list returns at once.
    const bool finished = sweep.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    Server->UnLockDeviceList();
    sweep.get();
    EXPECT_TRUE(finished) << "the saver waited for the device-list lock while holding the spool";
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(Filter->Entries.empty());

    // Deleting the switch, which takes the two locks the other way round, clears its queued detections.
    Filter->Entries = {{1002, kNow - 500}, {1002, kNow - 500}, {1003, kNow - 500}};
    EXPECT_TRUE(Server->DeleteByID(1002));
    EXPECT_TRUE(device->GetDeleted());
    ASSERT_EQ(Filter->Entries.size(), 1u);
    EXPECT_EQ(Filter->Entries[0].DeviceID, 1003);
}

TEST_F(ServerTest, ClearDetectCountResetsTheObserverAndTheDevice) {
    WithObservers = true;
    Make(3);
    TKRO_Device* device = Register(1002);
    device->IncDetectCount(3);
    device->SetPower1State(2);
    device->SetFanState(4, 0);
    ObserverLog.clear();

    Server->ClearDetectCount(1002);
    EXPECT_EQ(ObserverLog, QStringList{QStringLiteral("ResetPollStates")});
    EXPECT_EQ(device->GetDetectTotal(), 0);
    EXPECT_EQ(device->GetDetectMask(), 0u);
    EXPECT_EQ(device->GetPower1State(), 1);
    EXPECT_EQ(device->GetFanState(4), 1);

    ObserverLog.clear();
    Server->ClearDetectCount(1000 + 4); // past the slots
    EXPECT_TRUE(ObserverLog.isEmpty());
}

TEST_F(ServerTest, AutoConfigSaverCountsDownAndExpires) {
    Make(2);
    Config->Entries = {{1001, kNow + 30, 180}, {1002, kNow - 1, 180}, {1001, kNow, 180}};
    Server->On_AutoCfgSaverTimer(kNow);
    ASSERT_EQ(Config->Entries.size(), 2u);
    EXPECT_EQ(Config->Entries[0].SecondsLeft, 30);
    EXPECT_EQ(Config->Entries[1].SecondsLeft, 0); // due now: not after it yet
    Server->On_AutoCfgSaverTimer(kNow + 31);
    EXPECT_TRUE(Config->Entries.empty());
    EXPECT_TRUE(Config->Empty);
    EXPECT_EQ(Copy(FBlocks->WatchDog()->Entries[wdAutoCFGSaver].Time), kNow + 31);
}

TSNMPUserProfile Profile(std::int32_t ID, const char* User) {
    TSNMPUserProfile p{};
    p.ProfileIDX = ID;
    std::strncpy(p.UserName, User, sizeof p.UserName - 1);
    return p;
}

TEST_F(ServerTest, SNMPUserProfiles) {
    Make(3);
    TKRO_Device* a = Register(1001);
    TKRO_Device* b = Register(1002);
    Server->SNMPUserProfileInfoChange(10, 0, Profile(7, "alpha"), 0);
    Server->SNMPUserProfileInfoChange(10, 0, Profile(8, "beta"), 0);
    EXPECT_EQ(Server->SNMPUserProfileCount(), 2);
    const std::shared_ptr<const TSNMPUserProfile> seven = Server->GetSNMPUserProfile(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_STREQ(seven->UserName, "alpha");
    EXPECT_EQ(Server->GetSNMPUserProfile(9), nullptr);

    // Kind 52: the device at a position of the registered list takes the profile.
    Server->SNMPUserProfileInfoChange(52, 1, TSNMPUserProfile{}, 7);
    EXPECT_EQ(b->GetUserProfile(), seven);
    EXPECT_EQ(b->GetDeviceData()->SNMPVersion, 3);
    Server->ChangeSNMPUserProfile(0, 8);
    EXPECT_EQ(a->GetUserProfile(), Server->GetSNMPUserProfile(8));
    Server->ChangeSNMPUserProfile(5, 8); // no device at that position

    // Kind 20 replaces the record: the devices that held it take the new one, and a reader of the old one
    // still has it whole.
    Server->SNMPUserProfileInfoChange(20, 0, Profile(7, "alpha-2"), 0);
    ASSERT_NE(b->GetUserProfile(), nullptr);
    EXPECT_STREQ(b->GetUserProfile()->UserName, "alpha-2");
    EXPECT_EQ(b->GetUserProfile(), Server->GetSNMPUserProfile(7));
    EXPECT_STREQ(seven->UserName, "alpha");
    EXPECT_STREQ(a->GetUserProfile()->UserName, "beta"); // another profile: untouched

    // Kind 30: devices that held it get none, then it goes.
    Server->SNMPUserProfileInfoChange(30, 0, TSNMPUserProfile{}, 7);
    EXPECT_EQ(b->GetUserProfile(), nullptr);
    EXPECT_EQ(b->GetDeviceData()->SNMPVersion, 2);
    EXPECT_EQ(Copy(b->GetDeviceData()->UserProfileID), -1);
    EXPECT_EQ(Server->GetSNMPUserProfile(7), nullptr);
    EXPECT_NE(a->GetUserProfile(), nullptr);
    Server->SNMPUserProfileInfoChange(99, 0, Profile(9, "x"), 9); // other kinds do nothing
    EXPECT_EQ(Server->SNMPUserProfileCount(), 1);
}

// Profile records whose three texts carry one generation number: a torn record shows as a mismatch.
TSNMPUserProfile ProfileGeneration(std::int32_t ID, int Generation) {
    TSNMPUserProfile p{};
    p.ProfileIDX = ID;
    const std::string tail = std::to_string(Generation) + std::string(40, static_cast<char>('a' + Generation % 26));
    std::strncpy(p.UserName, ("user-" + tail).c_str(), sizeof p.UserName - 1);
    std::strncpy(p.AuthPW, ("auth-" + tail).c_str(), sizeof p.AuthPW - 1);
    std::strncpy(p.EncrPW, ("encr-" + tail).c_str(), sizeof p.EncrPW - 1);
    p.AuthProtocol = kSnmpAuthMD5;
    p.EncrAlgorithm = kSnmpPrivNone;
    return p;
}

// The generation of a whole record, -1 for a torn one.
int GenerationOf(const TSNMPUserProfile& P) {
    const std::string user(P.UserName, ::strnlen(P.UserName, sizeof P.UserName));
    const std::string auth(P.AuthPW, ::strnlen(P.AuthPW, sizeof P.AuthPW));
    const std::string encr(P.EncrPW, ::strnlen(P.EncrPW, sizeof P.EncrPW));
    if (user.rfind("user-", 0) != 0 || auth != "auth-" + user.substr(5) || encr != "encr-" + user.substr(5)) {
        return -1;
    }
    return std::atoi(user.c_str() + 5);
}

using test::SilentUdpPort;

// Real SNMP observers of the devices, all asking the silent port, with no poll of their own: a test runs the
// polls it needs.
auto ObserversOf(const SilentUdpPort& Silent, int TimeoutSeconds) {
    return [&Silent, TimeoutSeconds](TKRO_Device& Device, int, TPortStateTable* Ports, TDeviceDataRec* Data,
                                     const QString&) -> std::unique_ptr<TDeviceObserver> {
        TNetObserverParts parts;
        parts.Clock = std::make_shared<StillClock>();
        parts.AgentPort = Silent.Port();
        parts.AgentTimeout = TimeoutSeconds;
        parts.Ping = [](const QString&) { return true; };
        return std::make_unique<TNetDeviceObserver>(Device, QStringLiteral("127.0.0.1"), Data, Ports, parts);
    };
}

// A poll of a device that does not answer holds its observer's agent for the whole SNMP time-out. Profile
// changes for that device are handed over without waiting for the agent, one after another, and the state block
// that the consoles read stays prompt; the poll's thread gives the agent the latest profile before its next
// request.
TEST_F(ServerTest, AProfileChangeDuringAPollOfASilentDeviceLeavesTheStateBlockPrompt) {
    SilentUdpPort silent;
    ASSERT_NE(silent.Port(), 0);
    constexpr int kPollSeconds = 8;
    RealObservers = ObserversOf(silent, kPollSeconds);
    Make(2);
    TKRO_Device* device = Register(1001);
    device->CreateObserver();
    auto* observer = dynamic_cast<TNetDeviceObserver*>(device->GetObserver());
    ASSERT_NE(observer, nullptr);
    Server->AddSNMPUserProfile(ProfileGeneration(7, 0));
    Server->ChangeSNMPUserProfile(0, 7);
    const std::shared_ptr<const TSNMPUserProfile> before = device->GetUserProfile();
    ASSERT_NE(before, nullptr);

    std::promise<void> polling;
    std::atomic<bool> pollEnded{false};
    std::thread poll([&] {
        observer->WithAgent([&](TSimpleSNMPAgent& Agent) {
            polling.set_value();
            Agent.MakeOidList(QString(), {QStringLiteral("1.3.6.1.2.1.1.3.0")});
            Agent.SendRequest(kSnmpActionGet); // unanswered: returns after the time-out
            pollEnded = true;
        });
    });
    polling.get_future().wait();
    // Two changes in a row: the second would wait behind the first if the first waited for the agent.
    auto update = std::async(std::launch::async, [&] {
        Server->UpdateSNMPUserProfile(ProfileGeneration(7, 1));
        Server->UpdateSNMPUserProfile(ProfileGeneration(7, 2));
    });
    while (update.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !pollEnded) {
    }
    const bool handedOverDuringThePoll =
        update.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !pollEnded;

    auto packed = std::async(std::launch::async, [&] {
        QByteArray buffer;
        return Server->CompressStateData(buffer);
    });
    while (packed.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !pollEnded) {
    }
    const bool answeredDuringThePoll =
        packed.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !pollEnded;
    poll.join();
    update.get();
    EXPECT_GT(packed.get(), 0);
    EXPECT_TRUE(handedOverDuringThePoll) << "a profile change waited for the poll of a silent device";
    EXPECT_TRUE(answeredDuringThePoll);
    const std::shared_ptr<const TSNMPUserProfile> latest = Server->GetSNMPUserProfile(7);
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(GenerationOf(*latest), 2);
    EXPECT_EQ(device->GetUserProfile(), latest);
    std::shared_ptr<const TSNMPUserProfile> used;
    observer->WithAgent([&](TSimpleSNMPAgent& Agent) { used = Agent.UserProfile(); });
    EXPECT_EQ(used, latest) << "the agent did not take the latest profile after the poll";
}

// Re-applying a device's settings reads them before it takes the agent; a profile the device hands over in
// between is the newer one and must not be overwritten by the copy read before it.
TEST_F(ServerTest, ReapplyingTheSettingsKeepsAProfileHandedOverAfterTheyWereRead) {
    constexpr int kPollSeconds = 2;
    SilentUdpPort silent;
    ASSERT_NE(silent.Port(), 0);
    RealObservers = ObserversOf(silent, kPollSeconds);
    Make(2);
    TKRO_Device* device = Register(1001);
    device->CreateObserver();
    auto* observer = dynamic_cast<TNetDeviceObserver*>(device->GetObserver());
    ASSERT_NE(observer, nullptr);
    Server->AddSNMPUserProfile(ProfileGeneration(7, 0));
    Server->ChangeSNMPUserProfile(0, 7);
    const std::shared_ptr<const TSNMPUserProfile> read = device->GetUserProfile();
    ASSERT_NE(read, nullptr);
    const auto newer = std::make_shared<const TSNMPUserProfile>(ProfileGeneration(7, 1));

    // The device's copy still says generation 0 when the observer is handed generation 1.
    observer->SetUserProfile(newer);
    observer->ApplySNMPSettings();
    std::shared_ptr<const TSNMPUserProfile> used;
    observer->WithAgent([&](TSimpleSNMPAgent& Agent) { used = Agent.UserProfile(); });
    EXPECT_EQ(used, newer) << "the settings' older copy replaced a profile handed over after it";

    // Back to community strings: the device hands over no profile, and the agent keeps none.
    device->SetUserProfile(nullptr);
    observer->ApplySNMPSettings();
    observer->WithAgent([&](TSimpleSNMPAgent& Agent) { used = Agent.UserProfile(); });
    EXPECT_EQ(used, nullptr);
}

// Devices, their observers and an SNMP agent read the profile they were given while the console updates,
// deletes and adds it again; run under ThreadSanitizer and AddressSanitizer.
TEST_F(ServerTest, ProfileReadersSeeWholeRecordsWhileItIsUpdatedAndDeleted) {
    WithObservers = true;
    Make(3);
    TKRO_Device* a = Register(1001);
    TKRO_Device* b = Register(1002);
    a->CreateObserver();
    b->CreateObserver();
    Server->AddSNMPUserProfile(ProfileGeneration(7, 0));
    Server->ChangeSNMPUserProfile(0, 7);
    Server->ChangeSNMPUserProfile(1, 7);
    TSimpleSNMPAgent agent(QStringLiteral("127.0.0.1"), 9, {});
    agent.Set_UserProfileData(Server->GetSNMPUserProfile(7), false);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (TKRO_Device* device : {a, b}) {
        readers.emplace_back([&, device] {
            while (!stop) {
                for (const auto& p : {device->GetUserProfile(), Server->GetSNMPUserProfile(7)}) {
                    if (p != nullptr) {
                        torn += GenerationOf(*p) < 0 ? 1 : 0;
                        ++reads;
                    }
                }
                if (const auto p = agent.UserProfile(); p == nullptr || GenerationOf(*p) != 0) {
                    ++torn; // the agent keeps the record it was given
                }
            }
        });
    }
    constexpr int kRounds = 300;
    // The console's notices, on a thread of their own as the command runner would send them.
    std::thread console([&] {
        for (int i = 1; i <= kRounds; ++i) {
            Server->SNMPUserProfileInfoChange(20, 0, ProfileGeneration(7, i), 0);
            if (i % 10 == 0) {
                Server->SNMPUserProfileInfoChange(30, 0, TSNMPUserProfile{}, 7);
                Server->SNMPUserProfileInfoChange(10, 0, ProfileGeneration(7, i), 0);
                Server->SNMPUserProfileInfoChange(52, 0, TSNMPUserProfile{}, 7);
                Server->SNMPUserProfileInfoChange(52, 1, TSNMPUserProfile{}, 7);
            }
        }
        // Readers go on until they have seen records, so that the updates above met them.
        while (reads.load() < 1000) {
            std::this_thread::yield();
        }
        stop = true;
    });
    console.join();
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(torn.load(), 0);
    // Every holder ends with the newest record.
    const auto last = Server->GetSNMPUserProfile(7);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(GenerationOf(*last), kRounds);
    EXPECT_EQ(a->GetUserProfile(), last);
    EXPECT_EQ(b->GetUserProfile(), last);
    EXPECT_EQ(Server->SNMPUserProfileCount(), 1);
    EXPECT_EQ(GenerationOf(*agent.UserProfile()), 0);
}

TEST_F(ServerTest, CommunitiesReportedKindsAndStop) {
    Make(2);
    Server->SetReadCommunity(QStringLiteral("public"));
    Server->SetWriteCommunity(QStringLiteral("private"));
    EXPECT_EQ(Server->GetReadCommunity(), QStringLiteral("public"));
    EXPECT_EQ(Server->GetWriteCommunity(), QStringLiteral("private"));
    EXPECT_TRUE(Server->AddReportedKind(QStringLiteral("77")));
    EXPECT_FALSE(Server->AddReportedKind(QStringLiteral("77")));
    Server->LockDeviceList(QStringLiteral("test"));
    EXPECT_EQ(Server->LockOwner(), QStringLiteral("test"));
    Server->UnLockDeviceList();

    TKRO_Device* device = Register(1001);
    device->SetIPMgmtMode(1);
    Server->StopServer();
    EXPECT_EQ(device->GetIPMgmtMode(), 0);
    EXPECT_FALSE(device->GetActive());
    for (const auto& [name, spooler] : Spoolers) {
        EXPECT_TRUE(spooler->Stopped) << qPrintable(name);
    }
}

// Registrations, deletions, look-ups and state compression on several threads at once; run under
// ThreadSanitizer.
TEST_F(ServerTest, SlotsUnderConcurrentUse) {
    Make(64);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Server->LockDeviceList(QStringLiteral("Reg_NewDevice"));
                const std::int32_t id = Server->NextDeviceID();
                if (id != 0) {
                    TKRO_Device* device = Server->ID_Of(id);
                    device->SetMacAddr(QStringLiteral("00-00-00-00-00-%1").arg(id & 0xFF, 2, 16, QLatin1Char('0')));
                    device->SetDeleted(false);
                    Server->Add(device);
                }
                Server->UnLockDeviceList();
                if (id != 0 && i % 2 == 0) {
                    Server->DeleteByID(id);
                }
            }
        });
    }
    threads.emplace_back([&] {
        QByteArray packed;
        while (!stop) {
            Server->CompressStateData(packed);
            Server->GetKRO_Device(3);
            Server->MacOf_Array(true, 0);
            Server->IncConectedCount();
        }
    });
    for (int t = 0; t < 3; ++t) {
        threads[static_cast<size_t>(t)].join();
    }
    stop = true;
    threads.back().join();
    // Every slot is either registered or deleted, never both, never lost.
    int registered = 0;
    for (int n = 0; n < 64; ++n) {
        TKRO_Device* device = Server->ID_Of(1001 + n);
        bool listed = false;
        for (int i = 0; i < Server->RegisteredCount(); ++i) {
            listed = listed || Server->GetKRO_Device(i) == device;
        }
        registered += listed ? 1 : 0;
        EXPECT_NE(listed, device->GetDeleted()) << n;
    }
    EXPECT_EQ(registered, Server->RegisteredCount());
    EXPECT_EQ(Server->GetMaxdeviceID(), 1064);
}

TEST_F(ServerTest, OwnsTheRuleManagerAndKeepsTheRuleEvents) {
    Make(4);
    std::promise<std::int32_t> reloaded;
    Server->RuleManager().SetOnReloadGroup([&](std::int32_t ID) { reloaded.set_value(ID); });
    Server->RuleManager().QueueCommand(TMDSRuleManager::kReloadGroup, 77);
    auto done = reloaded.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), 77);

    std::vector<std::int64_t> indexes;
    TMDSRuleEvents events;
    events.OnSavePermitIndex = [&](std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int64_t Index) {
        indexes.push_back(Index);
    };
    Server->SetRuleEvents(events);
    const TMDSRuleEvents copy = Server->RuleEvents();
    ASSERT_TRUE(copy.OnSavePermitIndex);
    EXPECT_FALSE(copy.OnSaveRuleSettingLog);
    copy.OnSavePermitIndex(0, 1, 1001, 2, 12345);
    EXPECT_EQ(indexes, std::vector<std::int64_t>{12345});
}

} // namespace
} // namespace kro
