#include "server/DM_AgentEvents.h"

#include "server/DM_HostData.h"
#include "server/DM_Main.h"
#include "server/DM_ScheduleActions.h"
#include "server/DM_Traffic.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_EventSpooler2.h"
#include "server/U_IPMHashList2.h"
#include "server/U_RefusalLog.h"
#include "server/U_TcpListener.h"
#include "server/tests/DataModuleFixture.h"
#include "server/tests/HostDataTestSupport.h"
#include "testing/DetectionMessages.h"

#include "common/CU_MD5.h"
#include "common/CU_Zlib.h"
#include "common/U_AgentPacket.h"
#include "common/U_PeerConst.h"
#include "common/db/TableNames.h"
#include "testing/FakeSwitchAgent.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace kro {
namespace {

using test::FakeSwitchAgent;
using test::TestMac;

QByteArray Message(std::uint8_t Kind, const std::function<void(QByteArray&)>& Fill = {}) {
    QByteArray m = BuildAgentMessage(Kind, 0);
    if (Fill) {
        Fill(m);
    }
    return m;
}
void PutU32(QByteArray& M, int Offset, std::uint32_t Value) {
    qToLittleEndian(Value, M.data() + Offset);
}
void PutText(QByteArray& M, int Offset, const char* Text) {
    std::memcpy(M.data() + Offset, Text, std::strlen(Text));
}

// One chunk of a startup configuration as the agent sends it: reversed and masked.
QByteArray ConfigChunk(const QByteArray& Text, std::uint32_t Position, std::uint32_t Total) {
    QByteArray m(9 + kStartupCFGChunk, '\0');
    m[0] = 66;
    PutU32(m, 1, Total);
    PutU32(m, 5, Position);
    QByteArray plain = Text.mid(Position, kStartupCFGChunk);
    plain.resize(kStartupCFGChunk, '\0');
    for (int k = 0; k < kStartupCFGChunk; ++k) {
        m[9 + kStartupCFGChunk - 1 - k] = static_cast<char>(static_cast<std::uint8_t>(plain[k]) ^ kStartupCFGMask);
    }
    return m;
}
QByteArray ConfigText(int Size, char Salt = 'a') {
    QByteArray t;
    for (int i = 0; t.size() < Size; ++i) {
        t += QByteArray("interface ge") + QByteArray::number(i) + ' ' + Salt + '\n';
    }
    t.resize(Size);
    return t;
}
QByteArray CrLf(QByteArray Text) {
    if (!Text.endsWith('\n')) {
        Text += '\n';
    }
    return Text.replace("\n", "\r\n");
}

// The handlers over the fixture's database and a server whose spoolers, configuration spool and agent listener
// are real; the drain runs when the test calls it (the timers' clock never moves).
class AgentEventsTest : public test::HostDataModuleTest {
protected:
    void SetUp() override {
        DataModuleTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        Alerts.reset();
        Detections.reset();
        Server.reset();
        TKRO_ServerParts parts;
        parts.Options = FOptions.get();
        parts.SystemBlocks = FSysBlocks.get();
        auto filters = std::make_unique<TFilterSpooler>(Clock.Clock());
        Filters = filters.get();
        parts.FilterSpool = std::move(filters);
        auto config = std::make_unique<TConfigSpooler>(Clock.Clock());
        ConfigSpool = config.get();
        parts.ConfigSpool = std::move(config);
        auto still = std::make_shared<StillClock>();
        parts.TimerClock = still;
        // The saver's start is the hand clock's; it ends no detection in the first 180 s.
        parts.Time64 = [this] { return Time64(); };
        parts.BlockSuffix = test::UniqueBlockName("");
        parts.MakeEventSpooler = [this, still](const QString& Name, int Capacity, TOnThreadTimerEvent Drain) {
            TEventSpoolerSupport support;
            support.TimerClock = still;
            support.Clock = Clock.Clock();
            support.DeviceIDOf = [this](const TDeviceDataRec* Data) {
                const TDeviceDataRec* first = FFirstData.load();
                return first != nullptr ? DeviceIDOfBlock(first, kSlots)(Data) : 0;
            };
            return TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, std::move(Drain), false, 1, Capacity,
                                            support);
        };
        TKRO_ServerEvents events;
        events.OnEventSpooling = [this](TServerEventSpooler& S, int N) { Handlers->EventProcess(S, N); };
        events.OnIPMDataSpooling = [this](TServerEventSpooler& S, int N) { Handlers->IPMEventProcess(S, N); };
        // As the start-up binds it: the saver ends a detection no longer reported.
        events.OnFilterSpoolSave = [this](TDeviceDataRec* Data, TServerFilterSpool&, int Index) {
            TMDS_Filter* filter = Filters->Item(Index);
            return filter == nullptr || Detections->SaveLostFilterLeaveData(Data, *filter);
        };
        Server = std::make_unique<TKRO_Server>(kSlots, 0, 300000, false, events, std::move(parts));
        FFirstData.store(Server->GetDeviceDataPtr(1001));
        MakeStores();

        TDM_KROParts mp;
        mp.Database = &Db();
        mp.Server = Server.get();
        mp.Options = FOptions.get();
        mp.Clock = [this] { return Clock.Now(); };
        Main = std::make_unique<TDM_KRO>(std::move(mp));

        // The storage that the start-up binds into the handlers.
        Actions = std::make_unique<TDM_ScheduleActions>(Db(), *FOptions, Server.get(), [this] { return Clock.Now(); });
        Traffic = std::make_unique<TDM_Traffic>(TDM_TrafficParts{Db(), *Server, *Actions, FOptions.get()});
        HostStore = std::make_unique<TIP_Storage>(kHostCapacity, test::UniqueBlockName("SM_IPM_Data"));
        HostData = std::make_unique<TDM_HostData>(HostDataParts(HostStore.get()));
        MakeHandlers();
    }

    void MakeHandlers() {
        TAgentEventParts p;
        p.Database = &Db();
        p.Server = Server.get();
        p.Main = Main.get();
        p.Alerts = Alerts.get();
        p.Detections = Detections.get();
        p.Filters = Filters;
        p.ConfigSpool = ConfigSpool;
        p.Options = FOptions.get();
        p.Clock = [this] { return Clock.Now(); };
        p.Error = [this](const QString& Text, const QString& Detail) { Errors << Text + QLatin1Char('|') + Detail; };
        p.Debug = [this](const QString& Text) { DebugLines << Text; };
        p.Hosts = HostStore.get();
        BindAgentEventStorage(p, *Traffic, *HostData);
        // The calls are recorded on their way to the storage; a false of TrafficResults fails a call unstored.
        p.SaveTraffic24 = [this, save = p.SaveTraffic24](const TEventSpoolerItem& Slot, QByteArrayView M) {
            TrafficCalls.push_back({Slot.DeviceID, M.toByteArray()});
            if (TrafficCalls.size() <= TrafficResults.size() && !TrafficResults[TrafficCalls.size() - 1]) {
                return false;
            }
            return save(Slot, M);
        };
        p.SaveIPMgmtData = [this, save = p.SaveIPMgmtData](TKRO_Device& Device, QByteArrayView M) {
            HostCalls.push_back({Device.GetID(), M.toByteArray()});
            save(Device, M);
        };
        Handlers = std::make_unique<TDM_AgentEvents>(std::move(p));
    }

    void TearDown() override {
        if (Listener) {
            Listener->Stop();
        }
        Listener.reset();
        Handlers.reset();
        HostData.reset();
        HostStore.reset();
        Traffic.reset();
        Actions.reset();
        Main.reset();
        DataModuleTest::TearDown();
    }

    void StartListener() {
        TListenerParts listener;
        listener.Intake.Server = Server.get();
        listener.Intake.Options = FOptions.get();
        listener.Intake.ConfigSpool = ConfigSpool;
        listener.Users = Users.get();
        listener.MaxConnections = kSlots;
        Listener = std::make_unique<TKRO_Listener>(std::move(listener));
        ASSERT_TRUE(Listener->Start(0, QStringLiteral("127.0.0.1")));
    }
    std::unique_ptr<FakeSwitchAgent> Registered(std::uint32_t N) {
        auto agent = std::make_unique<FakeSwitchAgent>(TestMac(N));
        EXPECT_TRUE(agent->Connect(Listener->Port()));
        EXPECT_TRUE(agent->Register(QStringLiteral("sw-%1").arg(N)));
        EXPECT_TRUE(agent->Echo());
        return agent;
    }

    // The daily log with every refusal counted so far written.
    static QByteArray FlushedLog() {
        AgentRecordRefusals().Flush(true);
        FlushExceptionLog();
        return test::DailyLogText();
    }
    // Seconds since 1899-12-30 of the hand clock, as the server's timers count them.
    std::int64_t Time64() const { return DateTimeToSeconds(ToDateValue(Clock.Now())); }
    // The server's own drains of the EventSpooler and the IPMDataSpooler.
    void Drain() {
        Server->ProcessEventSpoolingData(3955000000);
        Server->ProcessIPMDataSpoolingData(3955000000);
    }
    // Queues an event as an agent producer would and drains.
    void Deliver(std::int32_t ID, const QByteArray& M, std::int32_t Code = 0) {
        ASSERT_TRUE(Server->EventSpooler()->Add(Data(ID), 0, Code != 0 ? Code : static_cast<std::uint8_t>(M[0]), M));
        Drain();
    }
    void DeliverAll(std::int32_t ID, const std::vector<QByteArray>& Ms) {
        for (const QByteArray& m : Ms) {
            ASSERT_TRUE(Server->EventSpooler()->Add(Data(ID), 0, static_cast<std::uint8_t>(m[0]), m));
        }
        Drain();
    }

    // Creates a trigger that makes the database refuse to store Address as a device's local address.
    void RefuseLocalIP(const QString& Address) {
        RunSql(Db().Engine() == TDbEngine::Postgres
                   ? QStringList{QStringLiteral("CREATE FUNCTION refuse_ip() RETURNS trigger AS $$ BEGIN RAISE "
                                                "EXCEPTION 'address refused'; END $$ LANGUAGE plpgsql"),
                                 QStringLiteral("CREATE TRIGGER refuse_ip BEFORE UPDATE ON device FOR EACH ROW WHEN "
                                                "(NEW.localip = '%1') EXECUTE FUNCTION refuse_ip()")
                                     .arg(Address)}
                   : QStringList{QStringLiteral("CREATE TRIGGER refuse_ip BEFORE UPDATE ON Device WHEN NEW.LocalIP = "
                                                "'%1' BEGIN SELECT RAISE(ABORT, 'address refused'); END")
                                     .arg(Address)});
    }

    // A registered device with its Device row, as after a registration.
    TKRO_Device* Stored(std::int32_t ID) {
        TKRO_Device* device = Device(ID);
        device->SetModelName(QStringLiteral("KQ106"));
        device->SetActive(true);
        Main->SaveNewDevice(Data(ID), QString());
        return device;
    }
    QVariantMap DeviceRow(std::int32_t ID) {
        for (const QVariantMap& r : Rows(QStringLiteral("Device"))) {
            if (r.value(QStringLiteral("device_id")).toLongLong() == ID) {
                return r;
            }
        }
        return {};
    }
    std::vector<QVariantMap> ConfigRows() {
        return Rows(QStringLiteral("StartupCFG"), QStringLiteral("DeviceID, SaveDate"));
    }

    // The rows of the tables as one text; a table not made yet reads as its name.
    QString Dump(const QStringList& Tables) {
        QString text;
        for (const QString& t : Tables) {
            text += t + QLatin1Char(':');
            if (Db().TableExists(t, nullptr) != std::optional<bool>(true)) {
                continue;
            }
            for (const QVariantMap& r : Rows(t)) {
                for (auto it = r.begin(); it != r.end(); ++it) {
                    text += it.key() + QLatin1Char('=') + it.value().toString() + QLatin1Char(',');
                }
                text += QLatin1Char(';');
            }
        }
        return text;
    }
    // The rows (or other parts) of After that Before does not hold.
    static QString ChangedParts(const QString& Before, const QString& After) {
        const QStringList before = Before.split(QLatin1Char(';'));
        QStringList changed;
        for (const QString& part : After.split(QLatin1Char(';'))) {
            if (!before.contains(part)) {
                changed << part.left(300);
            }
        }
        return changed.join(QStringLiteral(" | "));
    }

    static constexpr int kSlots = 4;
    static constexpr int kHostCapacity = 20;
    TConfigSpooler* ConfigSpool = nullptr;
    std::atomic<const TDeviceDataRec*> FFirstData{nullptr};
    std::unique_ptr<TDM_KRO> Main;
    std::unique_ptr<TDM_ScheduleActions> Actions;
    std::unique_ptr<TDM_Traffic> Traffic;
    std::unique_ptr<TIP_Storage> HostStore;
    std::unique_ptr<TDM_HostData> HostData;
    std::unique_ptr<TDM_AgentEvents> Handlers;
    std::unique_ptr<TKRO_Listener> Listener;
    QStringList Errors;
    QStringList DebugLines;
    std::vector<std::pair<std::int32_t, QByteArray>> TrafficCalls;
    std::vector<bool> TrafficResults;
    std::vector<std::pair<std::int32_t, QByteArray>> HostCalls;
};

// Each message kind as a switch sends it, end to end: the agent's frame goes through the listener into the
// EventSpooler, the server's drain hands it to the handlers, and the state, device row or table shows it. Then
// every message is sent again after the stored values were changed behind the handlers' back: a replay that
// matches what the handlers last stored writes nothing, so the changes survive.
TEST_P(AgentEventsTest, EveryKindFromTheAgentToItsStoreAndReplaysWriteNothing) {
    StartListener();
    auto agent = Registered(1);
    Drain(); // the registration (code 1) writes the Device row
    TKRO_Device* device = Server->MacOf1(TestMac(1).data(), false);
    ASSERT_NE(device, nullptr);
    const std::int32_t id = device->GetID();
    ASSERT_FALSE(DeviceRow(id).isEmpty()) << "registration stored no Device row";

    const QByteArray config = ConfigText(2500);
    device->SetIPMgmtMode(1); // takes part in host management: its host reports reach the host store
    const QDate today = Clock.Now().date();
    const auto seconds = static_cast<std::int32_t>(QDateTime(today, QTime(9, 0)).toSecsSinceEpoch());
    auto filter = [&](std::int32_t Seq) { return Filters->FindDetection(id, Seq); };
    auto detectionRows = [&] {
        return Dump({QStringLiteral("MDS_Tmp"), TableNames::Dated(QStringLiteral("MDS_"), today),
                     TableNames::Dated(QStringLiteral("MDSL_"), today),
                     TableNames::Dated(QStringLiteral("MDSS_"), today), QStringLiteral("CurrentAlert")});
    };
    // A detection log report is counted: the detection's log row is replaced with the next log number, never
    // added to.
    auto logRows = [&] { return detectionRows().remove(QRegularExpression(QStringLiteral("ino=\\d+,"))); };
    auto hardware = [&] {
        const TDeviceStateRec st = device->CopyState();
        return Dump({QStringLiteral("CurrentAlert")}) +
               QByteArray(reinterpret_cast<const char*>(st.FanState), sizeof(st.FanState)).toHex() +
               QString::number(device->GetHWMax()) + QString::number(device->GetTempCurrent());
    };
    auto slice = [&] {
        TTrafficSlice t;
        device->GetTrafficBuf(t);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(t.Bytes), sizeof(t.Bytes)).toBase64()) +
               Dump({TableNames::Dated(QStringLiteral("Trf_"), today)});
    };
    auto untouched = [&] {
        const TDeviceStateRec st = device->CopyState();
        return Dump({QStringLiteral("Device"), QStringLiteral("CurrentAlert"), QStringLiteral("StartupCFG")}) +
               QStringLiteral("%1/%2/%3/%4")
                   .arg(st.CPUUsage)
                   .arg(st.MemUsed)
                   .arg(device->GetHWMax())
                   .arg(st.TempOutside);
    };
    // Host entries of kind 101: MAC at 1, IPv4 at 7, VLAN at 11, up time at 13, unit, port and status at 17.
    auto hostEntry = [](std::uint8_t Last, std::uint8_t Port) {
        return Message(101, [&](QByteArray& m) {
            const std::uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, Last};
            std::memcpy(m.data() + 1, mac, 6);
            qToBigEndian<std::uint32_t>(0x0A000000u + Last, m.data() + 7);
            qToLittleEndian<std::uint16_t>(1, m.data() + 11);
            qToLittleEndian<std::uint32_t>(100, m.data() + 13);
            m[17] = 1;
            m[18] = static_cast<char>(Port);
        });
    };
    auto hostSlot = [&](std::uint8_t Last) {
        return HostStore->FindHost(id, 0x005056000000ll + Last, 0x0A000000 + Last);
    };
    QByteArray minute24 = Message(51, [](QByteArray& m) {
        for (int i = 5; i < 965; ++i) {
            m[i] = static_cast<char>(1 + i % 251);
        }
        m[965] = 12;
    });
    QByteArray minute48 = Message(52, [](QByteArray& m) {
        for (int i = 5; i < 2053; ++i) {
            m[i] = static_cast<char>(1 + i % 241);
        }
    });
    QByteArray radio = Message(59, [](QByteArray& m) {
        m[1] = 11; // selector 11, block 2, a whole block of data
        m[2] = 2;
        PutU32(m, 3, 1024);
        for (int i = 7; i < 1031; ++i) {
            m[i] = static_cast<char>(i % 97);
        }
    });
    const std::int64_t requestMac = 0x02DDEEFF0011ll;
    QByteArray request = Message(71, [](QByteArray& m) {
        const std::uint8_t mac[6] = {0x02, 0xDD, 0xEE, 0xFF, 0x00, 0x11};
        std::memcpy(m.data() + 1, mac, 6);
    });

    struct Case {
        const char* Name;
        std::vector<QByteArray> Messages;
        std::function<void()> Check;
        // What the case stored; sent again at once, the identical messages must leave it as it is. Cases without
        // it are sent again at the end, after their stored values were changed behind the handlers' back.
        std::function<QString()> Stored = {};
        bool ChangesNothing = false;         // ignored by design: what Stored shows is the same before the messages
        std::function<void()> Replayed = {}; // what the messages sent again must change
    };
    // PoE status of 24 (kind 8) or 48 ports (kind 62): fans, current temperature and the limits.
    auto poeStatus = [&](std::uint8_t Kind, int Temp, int Low, int High) {
        return Case{Kind == 8 ? "8 PoE status" : "62 PoE status of 48 ports",
                    {Message(Kind,
                             [&](QByteArray& m) {
                                 for (int fan = 1; fan <= 10; ++fan) {
                                     m[fan] = 1;
                                 }
                                 m[13] = static_cast<char>(Temp);
                                 m[14] = static_cast<char>(Low);
                                 m[15] = static_cast<char>(High);
                             })},
                    [&, Kind, Temp, Low, High] {
                        EXPECT_EQ(device->GetHWMax(), Kind);
                        EXPECT_EQ(device->GetTempCurrent(), Temp);
                        EXPECT_EQ(device->GetTempLow(), Low);
                        EXPECT_EQ(device->GetTempHigh(), High);
                    },
                    hardware};
    };
    // A detection's start report (kinds 11, 15, 17, 18): the detection is open, with its row in MDS_Tmp.
    auto detectionStart = [&](const char* Name, std::uint8_t Kind, std::int32_t Seq, test::KindTail Tail) {
        return Case{Name,
                    {test::Message(Kind, test::Detection(Seq, seconds), Tail)},
                    [&, Seq] {
                        ASSERT_NE(filter(Seq), nullptr);
                        EXPECT_EQ(Dump({QStringLiteral("MDS_Tmp")}).count(QStringLiteral("seqno=%1,").arg(Seq)), 1);
                    },
                    detectionRows};
    };
    const std::vector<Case> cases = {
        {"3 link mask",
         {Message(3, [](QByteArray& m) { qToLittleEndian<std::uint64_t>(0x8000000000000005ull, m.data() + 1); })},
         [&] { EXPECT_EQ(+device->GetDeviceState().PortLinkMask, 0x8000000000000005ull); }},
        {"53 link mask",
         {Message(53, [](QByteArray& m) { m[1] = 0x0F; })},
         [&] { EXPECT_EQ(+device->GetDeviceState().PortLinkMask, 0x0Fu); }},
        {"54 cpu",
         {Message(54, [](QByteArray& m) { m[1] = static_cast<char>(200); })},
         [&] { EXPECT_EQ(+device->GetDeviceState().CPUUsage, 200); }},
        {"55 memory",
         {Message(55,
                  [](QByteArray& m) {
                      PutU32(m, 1, 4096);
                      PutU32(m, 5, 1024);
                  })},
         [&] {
             EXPECT_EQ(+device->GetDeviceState().MemTotal, 4096u);
             EXPECT_EQ(+device->GetDeviceState().MemUsed, 1024u);
         }},
        {"65 value",
         {Message(65, [](QByteArray& m) { PutU32(m, 1, 0xFFFFFFFE); })},
         [&] { EXPECT_EQ(+device->GetDeviceState().AgentValue65, -2); }},
        {"68 outside temperature",
         {Message(68, [](QByteArray& m) { PutU32(m, 1, static_cast<std::uint32_t>(-100)); })},
         [&] { EXPECT_EQ(+device->GetDeviceState().TempOutside, -100); }},
        {"96 status bytes",
         {Message(96,
                  [](QByteArray& m) {
                      m[1] = 7;
                      m[2] = 0;
                  })},
         [&] {
             EXPECT_EQ(+device->GetDeviceState().StatusByte1, 1);
             EXPECT_EQ(+device->GetDeviceState().StatusByte2, 0);
         }},
        {"16 status texts",
         {Message(16,
                  [](QByteArray& m) {
                      m[1] = 3;
                      PutText(m, 2, "uplink");
                      m[22] = 4;
                      PutText(m, 23, "backup");
                  })},
         [&] {
             const TDeviceStateRec s = device->GetDeviceState();
             EXPECT_EQ(s.Reserved75[0], 3);
             EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Reserved75) + 1), QByteArray("uplink"));
             EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Reserved75) + 22), QByteArray("backup"));
         }},
        {"61 auxiliary states",
         {Message(61,
                  [](QByteArray& m) {
                      for (int i = 1; i <= 24; ++i) {
                          m[i] = static_cast<char>(i);
                      }
                  })},
         [&] {
             EXPECT_EQ(device->GetAuxStates()[0], 1);
             EXPECT_EQ(device->GetAuxStates()[23], 24);
         }},
        {"5 hardware status",
         {Message(5,
                  [](QByteArray& m) {
                      m[1] = 1;
                      m[2] = 2;
                      m[3] = 3;
                      m[4] = static_cast<char>(-5);
                  })},
         [&] {
             EXPECT_EQ(device->GetFanState(1), 1);
             EXPECT_EQ(device->GetAuxState(2), 3);
             EXPECT_EQ(device->GetTempCurrent(), -5);
             EXPECT_EQ(device->GetHWMax(), 5);
             EXPECT_EQ(device->GetSystemValue(1), -1);
         },
         hardware},
        {"7 local address",
         {Message(7, [](QByteArray& m) { qToBigEndian<std::uint32_t>(0x0A000102, m.data() + 1); })},
         [&] {
             EXPECT_EQ(device->GetLocalIP(), QStringLiteral("10.0.1.2"));
             EXPECT_EQ(DeviceRow(id).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.1.2"));
         }},
        {"64 versions",
         {Message(64,
                  [](QByteArray& m) {
                      PutText(m, 1, "SN-77");
                      m[62] = 9;
                      PutText(m, 65, "v1.2.3");
                      PutText(m, 129, "HW-B");
                  })},
         [&] {
             EXPECT_EQ(+device->GetDeviceState().VersionFlag, 9);
             const QVariantMap row = DeviceRow(id);
             EXPECT_EQ(row.value(QStringLiteral("ver_sw")).toString(), QStringLiteral("1.2.3"));
             EXPECT_EQ(row.value(QStringLiteral("ver_hw")).toString(), QStringLiteral("HW-B"));
             EXPECT_EQ(row.value(QStringLiteral("serialno")).toString(), QStringLiteral("SN-77"));
         }},
        {"66 startup configuration",
         {ConfigChunk(config, 0, 2500), ConfigChunk(config, 1000, 2500), ConfigChunk(config, 2000, 2500)},
         [&] {
             const auto rows = ConfigRows();
             ASSERT_EQ(rows.size(), 1u);
             EXPECT_EQ(rows[0].value(QStringLiteral("deviceid")).toInt(), id);
             EXPECT_EQ(rows[0].value(QStringLiteral("savedate")).toInt(), 20250314);
             EXPECT_EQ(rows[0].value(QStringLiteral("cfg_data")).toByteArray(), CrLf(config));
             EXPECT_EQ(DeviceRow(id).value(QStringLiteral("startupcfghash")).toString(),
                       MD5DigestToHex(MD5String(QString::fromLatin1(config))));
         }},
        {"56 device time (ignored)", {Message(56)}, [] {}, untouched, true},
        {"26 (ignored)",
         {Message(26, [](QByteArray& m) { m[1] = 9; })},
         [&] { EXPECT_EQ(device->GetLastAgentKind(), 26); },
         untouched,
         true},
        {"2 echo comes back whole", {}, [&] { EXPECT_TRUE(agent->Echo(0x33)); }, untouched, true},
        {"6 extended hardware status",
         {Message(6,
                  [](QByteArray& m) {
                      m[1] = 1;
                      m[2] = 1;
                      m[3] = 0;
                      PutU32(m, 5, 1234);
                      m[9] = 41;
                  })},
         [&] {
             EXPECT_EQ(device->GetHWMax(), 6);
             EXPECT_EQ(device->GetTempCurrent(), 41);
             EXPECT_EQ(device->GetSystemValue(1), 1234);
             EXPECT_EQ(device->GetAuxState(2), 0);
         },
         hardware},
        poeStatus(8, 30, 5, 70),
        poeStatus(62, 31, 6, 71),
        {"9 power status",
         {Message(9,
                  [](QByteArray& m) {
                      m[1] = 1;
                      m[2] = 2;
                  })},
         [&] {
             // Only models with power status take it; the others keep theirs.
             if (device->HasPowerStatus()) {
                 EXPECT_EQ(device->GetPower1State(), 1);
                 EXPECT_EQ(device->GetPower2State(), 2);
             } else {
                 EXPECT_EQ(device->GetPower1State(), 1);
                 EXPECT_EQ(device->GetPower2State(), 0);
             }
         },
         hardware},
        {"70 extended fans",
         {Message(70,
                  [](QByteArray& m) {
                      m[1] = 0;
                      m[2] = 1;
                  })},
         [&] {
             EXPECT_EQ(device->GetFanState(11), 0);
             EXPECT_EQ(device->GetFanState(12), 1);
             bool raised = false;
             for (const QVariantMap& r : Rows(QStringLiteral("CurrentAlert"))) {
                 raised = raised || r.value(QStringLiteral("msg")).toString().contains(QStringLiteral("Fan OFF(11)"));
             }
             EXPECT_TRUE(raised) << "no alert for fan 11";
         },
         hardware},
        detectionStart("11 detection start", 11, 601, {}),
        detectionStart("15 detection start, scrambled texts", 15, 602, {}),
        detectionStart("17 detection start with its flow action", 17, 603, {0, 3, 0}),
        detectionStart("18 detection start with age and action", 18, 604, {30, 2, 7}),
        {"21..24 detection logs",
         {Message(21, [](QByteArray& m) { PutU32(m, 1, 601); }), Message(22, [](QByteArray& m) { PutU32(m, 1, 602); }),
          Message(23, [](QByteArray& m) { PutU32(m, 1, 603); }), Message(24, [](QByteArray& m) { PutU32(m, 1, 604); })},
         [&] {
             for (std::int32_t seq : {601, 602, 603, 604}) {
                 ASSERT_NE(filter(seq), nullptr);
                 EXPECT_EQ(filter(seq)->GetLogType(), seq - 580);
             }
             EXPECT_EQ(Rows(TableNames::Dated(QStringLiteral("MDSL_"), today)).size(), 4u);
         },
         logRows},
        {"31 drops of a minute",
         {Message(31,
                  [&](QByteArray& m) {
                      PutU32(m, 1, 601);
                      PutU32(m, 5, static_cast<std::uint32_t>(seconds));
                      PutU32(m, 9, 40);
                  })},
         [&] {
             ASSERT_NE(filter(601), nullptr);
             EXPECT_EQ(filter(601)->GetDropSum(), 40);
         },
         [&] { return detectionRows().remove(QRegularExpression(QStringLiteral("drop_sum=\\d+,"))); },
         false,
         // Drops are counted: the same report again adds its drops to the open detection, and no row.
         [&] { EXPECT_EQ(filter(601)->GetDropSum(), 80); }},
        {"12 detection end",
         {Message(12,
                  [](QByteArray& m) {
                      PutU32(m, 1, 602);
                      PutU32(m, 9, 75);
                      qToLittleEndian<std::uint64_t>(99, m.data() + 13);
                  })},
         [&] {
             EXPECT_EQ(filter(602), nullptr);
             EXPECT_EQ(Dump({QStringLiteral("MDS_Tmp")}).count(QStringLiteral("seqno=602,")), 0);
             const auto ended = Rows(TableNames::Dated(QStringLiteral("MDS_"), today));
             ASSERT_EQ(ended.size(), 1u);
             EXPECT_EQ(ended[0].value(QStringLiteral("seqno")).toInt(), 602);
             EXPECT_EQ(ended[0].value(QStringLiteral("drop_sum")).toLongLong(), 99);
         },
         detectionRows},
        {"51 traffic minute of 24 ports",
         {minute24},
         [&] {
             TTrafficSlice t;
             device->GetTrafficBuf(t);
             const int at = Clock.Now().time().minute() * 960;
             EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(t.Bytes) + at, 928), minute24.mid(5, 928));
             EXPECT_EQ(+device->GetDeviceState().CPUUsage, 12);
         },
         slice},
        {"52 traffic minute of 48 ports",
         {minute48},
         [&] {
             TTrafficSlice t;
             device->GetTrafficBuf(t);
             const int at = Clock.Now().time().minute() * 2048;
             EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(t.Bytes) + at, 2016), minute48.mid(5, 2016));
         },
         slice},
        {"101 host report",
         {hostEntry(5, 3), hostEntry(6, 4)},
         [&] {
             ASSERT_GE(hostSlot(5), 0);
             ASSERT_GE(hostSlot(6), 0);
             EXPECT_EQ(HostStore->GetRecord(hostSlot(6))->RxPort, 4);
             EXPECT_EQ(Rows(QStringLiteral("IPM_DATA")).size(), 2u);
         },
         [&] {
             return Dump({QStringLiteral("IPM_DATA"), QStringLiteral("RegIP_DATA")});
         }},
        {"109 and 110 host names",
         {Message(109,
                  [](QByteArray& m) {
                      qToBigEndian<std::uint32_t>(0x0A000005, m.data() + 1);
                      PutText(m, 6, "PC-5");
                  }),
          Message(110,
                  [](QByteArray& m) {
                      qToBigEndian<std::uint32_t>(0x0A000006, m.data() + 1);
                      PutText(m, 6, "PRN-6");
                  })},
         [&] {
             ASSERT_GE(hostSlot(5), 0);
             EXPECT_EQ(QByteArray(HostStore->GetRecord(hostSlot(5))->NetBIOSName), QByteArray("PC-5"));
             EXPECT_EQ(QByteArray(HostStore->GetRecord(hostSlot(6))->NetBIOSName), QByteArray("PRN-6"));
         },
         [&] { return Dump({QStringLiteral("IPM_DATA")}); }},
        {"59 radio block",
         {radio},
         [&] { EXPECT_EQ(device->GetRadioArea(11).mid(2 * 1024, 1024), radio.mid(7, 1024)); },
         untouched},
        {"60 wireless information",
         {Message(60,
                  [](QByteArray& m) {
                      m[1] = 4;
                      PutText(m, 2, "ap-east");
                      qToLittleEndian<std::uint16_t>(515, m.data() + 241);
                  })},
         [&] {
             std::uint16_t value = 0;
             const QByteArray info = device->GetWirelessInfo(value);
             EXPECT_EQ(value, 515);
             EXPECT_EQ(info.mid(1, 7), QByteArray("ap-east"));
         },
         untouched},
        {"166 agent information",
         {Message(166,
                  [](QByteArray& m) {
                      PutText(m, 1, "agent-2.1");
                      qToLittleEndian<std::uint16_t>(77, m.data() + 21);
                  })},
         [&] {
             std::uint16_t value = 0;
             const QByteArray info = device->GetAgentInfo166(value);
             EXPECT_EQ(value, 77);
             EXPECT_EQ(info.left(9), QByteArray("agent-2.1"));
         },
         untouched},
        {"71 configuration request of a new switch",
         {request},
         [&] { EXPECT_TRUE(ConfigSpool->FindByKey(requestMac).has_value()); },
         [&] { return QString::number(ConfigSpool->Count()) + untouched(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString before = c.Stored ? c.Stored() : QString();
        if (!c.Messages.empty()) {
            ASSERT_TRUE(agent->SendMessages(c.Messages));
        }
        ASSERT_TRUE(agent->Echo());
        Drain();
        c.Check();
        if (!c.Stored) {
            continue;
        }
        const QString stored = c.Stored();
        if (c.ChangesNothing) {
            EXPECT_EQ(stored, before);
        }
        if (!c.Messages.empty()) {
            ASSERT_TRUE(agent->SendMessages(c.Messages));
        }
        ASSERT_TRUE(agent->Echo());
        Drain();
        const QString again = c.Stored();
        EXPECT_TRUE(again == stored) << "the same messages again changed what was stored: "
                                     << qPrintable(ChangedParts(stored, again));
        if (c.Replayed) {
            c.Replayed();
        }
    }
    EXPECT_TRUE(Errors.isEmpty()) << qPrintable(Errors.join(QLatin1Char('\n')));

    // Stored values changed behind the handlers' back; identical messages must leave them so.
    Exec(QStringLiteral("UPDATE Device SET LocalIP='kept', Ver_SW='kept', StartupCFGHash=StartupCFGHash WHERE "
                        "Device_ID=:pID"),
         {{QStringLiteral("pID"), id}});
    Exec(QStringLiteral("DELETE FROM StartupCFG"));
    const qint64 alerts = Count(QStringLiteral("CurrentAlert"));
    for (const Case& c : cases) {
        if (!c.Stored) {
            ASSERT_TRUE(agent->SendMessages(c.Messages));
        }
    }
    ASSERT_TRUE(agent->Echo());
    Drain();
    EXPECT_EQ(DeviceRow(id).value(QStringLiteral("localip")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(DeviceRow(id).value(QStringLiteral("ver_sw")).toString(), QStringLiteral("kept"));
    EXPECT_TRUE(ConfigRows().empty());
    EXPECT_EQ(Count(QStringLiteral("CurrentAlert")), alerts);
}

// Command 1572 answers the waiting request in the configuration spool and sends exactly one valid kind-72
// frame to the agent of the device named in the command; a request no longer pending still sends it.
TEST_P(AgentEventsTest, AutoConfigurationAnswerReachesTheAgentAsOneValidFrame) {
    StartListener();
    auto agent = Registered(2);
    Drain();
    TKRO_Device* device = Server->MacOf1(TestMac(2).data(), false);
    ASSERT_NE(device, nullptr);
    const std::array<std::uint8_t, 6> newMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    QByteArray request(kConfigRequestSize, '\0');
    request[0] = kConfigRequestKind;
    std::memcpy(request.data() + 1, newMac.data(), 6);
    ASSERT_TRUE(ConfigSpool->Add(request, device->GetID()).has_value());

    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "pending" : "no longer pending");
        if (!pending) {
            ConfigSpool->ClearList();
        }
        QByteArray frame(kAutoCFGFrameSize, '\0');
        PutU32(frame, kAutoCFGDeviceOffset, static_cast<std::uint32_t>(device->GetID()));
        for (int i = kAutoCFGRecordOffset; i < kAutoCFGRecordOffset + kAutoCFGRecordSize; ++i) {
            frame[i] = static_cast<char>(i * 7);
        }
        std::memcpy(frame.data() + kAutoCFGMacOffset, newMac.data(), 6);
        ASSERT_TRUE(Handlers->QueueAutoCFG(frame));
        Drain();
        const QByteArray sent = agent->Read(kAutoCFGAgentFrameSize, 20000);
        ASSERT_EQ(sent.size(), kAutoCFGAgentFrameSize);
        EXPECT_EQ(AgentCheckCode(sent), 0);
        EXPECT_EQ(AgentChecksum(sent), qFromLittleEndian<std::uint32_t>(sent.constData() + 19));
        EXPECT_EQ(static_cast<std::uint8_t>(sent[23]), kAutoCFGAgentKind);
        EXPECT_EQ(sent.mid(24, kAutoCFGRecordSize - 1), frame.mid(kAutoCFGRecordOffset + 1, kAutoCFGRecordSize - 1));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(TestMac(2).data()), 6).toHex(), [&] {
            QByteArray mac = sent.mid(8, 6);
            std::reverse(mac.begin(), mac.end());
            return mac.toHex();
        }()) << "MAC in memory order of the 64-bit value";
        if (pending) {
            const auto item = ConfigSpool->FindByKey(0x02AABBCCDDEEll);
            ASSERT_TRUE(item.has_value());
            EXPECT_EQ(
                QByteArray(reinterpret_cast<const char*>(item->Data().data()) + kConfigAnswerOffset, kConfigAnswerSize),
                frame.mid(kAutoCFGRecordOffset, kAutoCFGRecordSize));
        }
    }
    // Nothing more arrives: exactly one frame per command.
    EXPECT_TRUE(agent->Read(1, 300).isEmpty());
    EXPECT_FALSE(Handlers->QueueAutoCFG(QByteArray(100, '\0')));
}

// Configuration chunks: in order, a repeated chunk, a missing chunk, an oversize total, a chunk after the
// end, and the same configuration again.
TEST_P(AgentEventsTest, ConfigurationChunksAssembleOnlyInOrderAndWithinBounds) {
    TKRO_Device* device = Stored(kDevice);
    const QByteArray text = ConfigText(2500);
    struct Case {
        const char* Name;
        std::vector<QByteArray> Chunks;
        bool RowWritten;
        bool ErrorLogged;
    };
    const std::vector<Case> cases = {
        {"repeated chunk drops the assembly",
         {ConfigChunk(text, 0, 2500), ConfigChunk(text, 1000, 2500), ConfigChunk(text, 1000, 2500),
          ConfigChunk(text, 2000, 2500)},
         false,
         true},
        {"missing chunk drops the assembly", {ConfigChunk(text, 0, 2500), ConfigChunk(text, 2000, 2500)}, false, true},
        {"oversize total refused", {ConfigChunk(text, 0, kStartupCFGMaxLength + 1)}, false, true},
        {"in order",
         {ConfigChunk(text, 0, 2500), ConfigChunk(text, 1000, 2500), ConfigChunk(text, 2000, 2500)},
         true,
         false},
        {"a chunk after the end adds nothing", {ConfigChunk(text, 2500, 2500)}, false, false},
        {"resent unchanged",
         {ConfigChunk(text, 0, 2500), ConfigChunk(text, 1000, 2500), ConfigChunk(text, 2000, 2500)},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Exec(QStringLiteral("DELETE FROM StartupCFG"));
        Errors.clear();
        // A chunk that a switch (or a stranger) sends out of order or beyond the bounds is counted among the
        // refused agent records.
        const std::int64_t refused = AgentRecordRefusals().Total();
        DeliverAll(kDevice, c.Chunks);
        const auto rows = ConfigRows();
        ASSERT_EQ(rows.size(), c.RowWritten ? 1u : 0u);
        if (c.RowWritten) {
            EXPECT_EQ(rows[0].value(QStringLiteral("cfg_data")).toByteArray(), CrLf(text));
        }
        EXPECT_EQ(!Errors.isEmpty() || AgentRecordRefusals().Total() != refused, c.ErrorLogged)
            << qPrintable(Errors.join(QLatin1Char('\n')));
    }
    EXPECT_EQ(device->GetStartupCFG().size(), 2500);

    // A changed configuration replaces today's row and the digest together; yesterday's row stays.
    Exec(QStringLiteral("INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) VALUES (:pD, 20250313, :pB)"),
         {{QStringLiteral("pD"), kDevice}, {QStringLiteral("pB"), QByteArray("old\r\n")}});
    const QByteArray changed = ConfigText(1200, 'b');
    DeliverAll(kDevice, {ConfigChunk(changed, 0, 1200), ConfigChunk(changed, 1000, 1200)});
    DeliverAll(kDevice, {ConfigChunk(text, 0, 2500), ConfigChunk(text, 1000, 2500), ConfigChunk(text, 2000, 2500)});
    const auto rows = ConfigRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value(QStringLiteral("cfg_data")).toByteArray(), QByteArray("old\r\n"));
    EXPECT_EQ(rows[1].value(QStringLiteral("cfg_data")).toByteArray(), CrLf(text));
    EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("startupcfghash")).toString(), device->GetStartupCFGHash());
}

// One bad message never drops the rest of its batch; an inactive device's messages are skipped except its
// registration; unknown codes and -101 are consumed without effect.
TEST_P(AgentEventsTest, BadMessageInactiveDeviceAndIgnoredCodes) {
    TKRO_Device* device = Stored(kDevice);
    TKRO_Device* other = Stored(kOtherDevice);
    auto* spooler = Server->EventSpooler();
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 55, QByteArray(3, '\x37'))); // too short for kind 55
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, kEventActive, QByteArray(1, '\0')));
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 9999, QByteArray(4, '\0')));
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 54, Message(54, [](QByteArray& m) { m[1] = 42; })));
    Drain();
    EXPECT_EQ(+device->GetDeviceState().CPUUsage, 42);
    AgentRecordRefusals().Flush(true); // a message that cannot be handled is counted, a line per second
    const QByteArray log = test::DailyLogText();
    EXPECT_TRUE(log.contains("TDM_KRO.EventProcess") && log.contains("Do_CMD_Memory_No55")) << log.toStdString();

    other->SetActive(false);
    Deliver(kOtherDevice, Message(54, [](QByteArray& m) { m[1] = 17; }));
    EXPECT_NE(+other->GetDeviceState().CPUUsage, 17);
    const std::int32_t connected = FSysBlocks->ServerStateSnapshot()->ConnectedCount;
    Deliver(kOtherDevice, BuildRegisterMessage(QStringLiteral("sw"), QStringLiteral("KQ106")), kEventNewDevice);
    EXPECT_EQ(static_cast<std::int32_t>(FSysBlocks->ServerStateSnapshot()->ConnectedCount), connected + 1);
}

// A registration met by another session's lock stays in the spooler: nothing of it is stored or counted then, and
// the next drain stores it and counts it once. The addresses handled before it wait too (their set met the lock
// first): the next drain stores each device's last one and counts every message once.
TEST_P(AgentEventsTest, ARegistrationKeptForALockIsStoredAfterItAndCountedOnce) {
    Stored(kDevice);
    TKRO_Device* device = Device(kOtherDevice);
    device->SetModelName(QStringLiteral("KQ106"));
    device->SetActive(true);
    const auto connected = [this] {
        return static_cast<std::int32_t>(FSysBlocks->ServerStateSnapshot()->ConnectedCount);
    };
    auto address = [](std::uint32_t IPv4) {
        return Message(7, [IPv4](QByteArray& m) { qToBigEndian<std::uint32_t>(IPv4, m.data() + 1); });
    };
    auto* spooler = Server->EventSpooler();
    const std::int32_t before = connected();
    const std::int64_t stored = spooler->StoredEvents();
    {
        test::DeviceTableLock lock(FDb->Settings());
        ASSERT_TRUE(lock.Held()) << lock.Error().toStdString();
        ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 7, address(0x0A000101)));
        ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 7, address(0x0A000102)));
        Deliver(kOtherDevice, BuildRegisterMessage(QStringLiteral("sw"), QStringLiteral("KQ106")), kEventNewDevice);
        EXPECT_EQ(connected(), before);
        EXPECT_TRUE(DeviceRow(kOtherDevice).isEmpty());
        EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("localip")).toString(), QString());
        EXPECT_EQ(spooler->StoredEvents(), stored);
    }
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 7, address(0x0A000103)));
    Drain();
    EXPECT_FALSE(DeviceRow(kOtherDevice).isEmpty());
    EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.1.3"));
    EXPECT_EQ(connected(), before + 1);
    EXPECT_EQ(spooler->StoredEvents(), stored + 4);
}

// The drain stores a batch in one transaction, each message in a savepoint: a message whose write the database
// refuses is undone alone and every other message of the batch is stored, on either engine (on PostgreSQL the
// refused statement would void the rest of an open transaction).
TEST_P(AgentEventsTest, ARefusedWriteUndoesOnlyItsOwnMessageOfTheBatch) {
    Stored(kDevice);
    Stored(kOtherDevice);
    RefuseLocalIP(QStringLiteral("10.9.9.9"));
    auto address = [](std::uint32_t IPv4) {
        return Message(7, [IPv4](QByteArray& m) { qToBigEndian<std::uint32_t>(IPv4, m.data() + 1); });
    };
    auto* spooler = Server->EventSpooler();
    const std::int64_t stored = spooler->StoredEvents();
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 7, address(0x0A000001)));
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 7, address(0x0A090909))); // refused
    ASSERT_TRUE(spooler->Add(Data(kOtherDevice), 0, 7, address(0x0A000002)));
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 64, Message(64, [](QByteArray& m) {
                                 PutText(m, 1, "SN-9");
                                 PutText(m, 65, "v2.0.1");
                             })));
    ASSERT_TRUE(spooler->Add(Data(kOtherDevice), 0, 54, Message(54, [](QByteArray& m) { m[1] = 61; })));
    Drain();

    EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("ver_sw")).toString(), QStringLiteral("2.0.1"));
    EXPECT_EQ(DeviceRow(kOtherDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(+Device(kOtherDevice)->GetDeviceState().CPUUsage, 61);
    EXPECT_TRUE(test::DailyLogText().contains("Save Local IP")) << "the refused write was not logged";
    EXPECT_EQ(spooler->StoredEvents(), stored + 4) << "the refused message counts as stored";

    // The next batch is stored as usual.
    Deliver(kOtherDevice, address(0x0A000003));
    EXPECT_EQ(DeviceRow(kOtherDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.0.3"));
}

// A batch stores the local addresses of each device as one set: only each device's last address reaches the
// Device row (a trigger logs every address stored). When the database refuses the set, every message's address is
// stored on its own instead, so that the refused one alone is lost: every other address reaches the database
// exactly once, and the refusal is logged once.
TEST_P(AgentEventsTest, ABatchStoresEachDevicesLastAddressAndARefusedOneAlonePerMessage) {
    Stored(kDevice);
    Stored(kOtherDevice);
    RefuseLocalIP(QStringLiteral("10.0.0.31"));
    const QStringList log =
        Db().Engine() == TDbEngine::Postgres
            ? QStringList{QStringLiteral("CREATE TABLE ip_log (device_id BIGINT, localip VARCHAR(40))"),
                          QStringLiteral("CREATE FUNCTION log_ip() RETURNS trigger AS $$ BEGIN INSERT INTO ip_log "
                                         "VALUES (NEW.device_id, NEW.localip); RETURN NEW; END $$ LANGUAGE plpgsql"),
                          QStringLiteral("CREATE TRIGGER log_ip AFTER UPDATE OF localip ON device FOR EACH ROW "
                                         "EXECUTE FUNCTION log_ip()")}
            : QStringList{QStringLiteral("CREATE TABLE ip_log (device_id BIGINT, localip VARCHAR(40))"),
                          QStringLiteral("CREATE TRIGGER log_ip AFTER UPDATE OF LocalIP ON Device BEGIN INSERT INTO "
                                         "ip_log VALUES (NEW.Device_ID, NEW.LocalIP); END")};
    RunSql(log);
    struct Case {
        int First;            // addresses 10.0.0.First .. First + 11, odd ones kDevice's, even ones the other's
        int Refused;          // 0: none
        QStringList Expected; // "<device> <address>" logged by the trigger
        QString Last;         // kDevice's address after the batch
        int Stored;           // messages counted stored
    };
    QStringList everyButRefused;
    for (int n = 21; n <= 32; ++n) {
        if (n != 31) {
            everyButRefused << QStringLiteral("%1 10.0.0.%2").arg(n % 2 == 1 ? kDevice : kOtherDevice).arg(n);
        }
    }
    const Case cases[] = {
        {1,
         0,
         {QStringLiteral("%1 10.0.0.11").arg(kDevice), QStringLiteral("%1 10.0.0.12").arg(kOtherDevice)},
         QStringLiteral("10.0.0.11"),
         13},
        {21, 31, everyButRefused, QStringLiteral("10.0.0.29"), 12},
    };
    auto* spooler = Server->EventSpooler();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.First);
        RunSql({QStringLiteral("DELETE FROM ip_log")});
        const std::int64_t before = spooler->StoredEvents();
        for (int n = c.First; n < c.First + 12; ++n) {
            const std::int32_t id = n % 2 == 1 ? kDevice : kOtherDevice;
            ASSERT_TRUE(spooler->Add(Data(id), 0, 7, Message(7, [n](QByteArray& m) {
                                         qToBigEndian<std::uint32_t>(0x0A000000u + static_cast<std::uint32_t>(n),
                                                                     m.data() + 1);
                                     })));
            if (n == c.First + 8) {
                ASSERT_TRUE(spooler->Add(Data(kOtherDevice), 0, 64, Message(64, [n](QByteArray& m) {
                                             PutText(m, 1, "SN-7");
                                             PutText(m, 65, QStringLiteral("v3.1.%1").arg(n).toLatin1().constData());
                                         })));
            }
        }
        Drain();

        QString error;
        QSqlQuery q(Db().Connection(&error));
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT device_id, localip FROM ip_log")))
            << q.lastError().text().toStdString();
        QStringList stored;
        while (q.next()) {
            stored << QStringLiteral("%1 %2").arg(q.value(0).toLongLong()).arg(q.value(1).toString());
        }
        stored.sort();
        QStringList expected = c.Expected;
        expected.sort();
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("localip")).toString(), c.Last);
        EXPECT_EQ(DeviceRow(kOtherDevice).value(QStringLiteral("localip")).toString(),
                  QStringLiteral("10.0.0.%1").arg(c.First + 11));
        EXPECT_EQ(DeviceRow(kOtherDevice).value(QStringLiteral("ver_sw")).toString(),
                  QStringLiteral("3.1.%1").arg(c.First + 8));
        EXPECT_EQ(spooler->StoredEvents(), before + c.Stored);
        EXPECT_EQ(test::DailyLogText().count("Save Local IP"), c.Refused != 0 ? 1 : 0);
    }
}

// A batch whose writes fail for a full disk is kept, not dropped: while the disk stays full nothing is counted as
// stored, and once space returns the next drain stores every message of it once and nothing was cut. On SQLite the
// database's page limit makes the engine's own "database or disk is full"; PostgreSQL's disk-full error (53100)
// comes from a trigger, since the fixture's disk cannot be filled.
TEST_P(AgentEventsTest, ABatchMetByAFullDiskIsStoredOnceSpaceReturns) {
    Stored(kDevice);
    Stored(kOtherDevice);
    const bool postgres = Db().Engine() == TDbEngine::Postgres;
    if (postgres) {
        RunSql({QStringLiteral("CREATE FUNCTION disk_full() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'could not "
                               "extend file: No space left on device' USING ERRCODE = 'disk_full'; END $$ "
                               "LANGUAGE plpgsql"),
                QStringLiteral("CREATE TRIGGER disk_full BEFORE UPDATE ON device FOR EACH ROW EXECUTE FUNCTION "
                               "disk_full()")});
    } else {
        // Each stored address takes new pages, beyond the limit set at the database's size now.
        RunSql({QStringLiteral("CREATE TABLE pad (b BLOB)"),
                QStringLiteral("CREATE TRIGGER pad AFTER UPDATE OF LocalIP ON Device BEGIN INSERT INTO pad VALUES "
                               "(zeroblob(65536)); END")});
        QSqlQuery size(Db().Connection());
        ASSERT_TRUE(size.exec(QStringLiteral("PRAGMA page_count")) && size.next());
        RunSql({QStringLiteral("PRAGMA max_page_count = %1").arg(size.value(0).toLongLong())});
    }
    auto* spooler = Server->EventSpooler();
    const std::int64_t stored = spooler->StoredEvents();
    const std::int64_t cut = spooler->CutFrames();
    for (int n = 1; n <= 6; ++n) {
        const std::int32_t id = n % 2 == 1 ? kDevice : kOtherDevice;
        ASSERT_TRUE(spooler->Add(Data(id), 0, 7, Message(7, [n](QByteArray& m) {
                                     qToBigEndian<std::uint32_t>(0x0A000000u + static_cast<std::uint32_t>(n),
                                                                 m.data() + 1);
                                 })));
    }
    for (int pass = 0; pass < 2; ++pass) {
        Drain();
        EXPECT_EQ(spooler->StoredEvents(), stored) << pass;
        EXPECT_NE(DeviceRow(kDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.0.5"));
    }

    RunSql({postgres ? QStringLiteral("DROP TRIGGER disk_full ON device")
                     : QStringLiteral("PRAGMA max_page_count = 1073741823")});
    Drain();
    EXPECT_EQ(DeviceRow(kDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(DeviceRow(kOtherDevice).value(QStringLiteral("localip")).toString(), QStringLiteral("10.0.0.6"));
    EXPECT_EQ(spooler->StoredEvents(), stored + 6);
    EXPECT_EQ(spooler->CutFrames(), cut);
}

// A detection that starts while the database takes no writes (a full disk) waits in the spooler with its filter
// and is stored once space returns, once: the filter it made does not pass for a reported one.
TEST_P(AgentEventsTest, ADetectionStartMetByAFullDiskIsStoredOnceSpaceReturns) {
    Stored(kDevice);
    FillDisk({{QStringLiteral("MDS_Tmp"), QStringLiteral("INSERT")}});
    const auto seconds = static_cast<std::int32_t>(QDateTime(Clock.Now().date(), QTime(9, 0)).toSecsSinceEpoch());
    auto* spooler = Server->EventSpooler();
    const std::int64_t stored = spooler->StoredEvents();
    ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 11, test::Message(11, test::Detection(601, seconds), {})));
    for (int pass = 0; pass < 2; ++pass) {
        Drain();
        EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty()) << pass;
        EXPECT_EQ(spooler->StoredEvents(), stored) << pass;
        EXPECT_EQ(Filters->Count(), 1) << pass;
    }

    SpaceReturns();
    Drain();
    const auto open = Rows(QStringLiteral("MDS_Tmp"));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value(QStringLiteral("seqno")).toInt(), 601);
    EXPECT_EQ(Filters->Count(), 1);
    EXPECT_EQ(spooler->StoredEvents(), stored + 1);
    // A later start report of the same detection finds it reported: nothing more is written.
    Deliver(kDevice, test::Message(11, test::Detection(601, seconds), {}));
    EXPECT_EQ(Rows(QStringLiteral("MDS_Tmp")).size(), 1u);
    EXPECT_EQ(Filters->Count(), 1);
}

// The drops per minute that a switch sends while the database takes no writes wait, in order with the rest: once
// space returns every drop is counted once and every minute keeps its row, both for a detection that started
// before the outage and for one that started during it, and the drops sent later find both. No record that waited
// is called refused.
TEST_P(AgentEventsTest, DropsPerMinuteThatMeetAnOutageKeepTheirMinutes) {
    Stored(kDevice);
    const QString minutes = TableNames::Dated(QStringLiteral("MDSS_"), Clock.Now().date());
    const auto seconds = static_cast<std::int32_t>(QDateTime(Clock.Now().date(), QTime(9, 0)).toSecsSinceEpoch());
    const auto start = [&](std::int32_t Seq) {
        ASSERT_TRUE(
            Server->EventSpooler()->Add(Data(kDevice), 0, 11, test::Message(11, test::Detection(Seq, seconds), {})));
    };
    const auto drops = [&](std::int32_t Seq, std::uint32_t Count) {
        ASSERT_TRUE(Server->EventSpooler()->Add(Data(kDevice), 0, TDetectionStore::kMinSumKind,
                                                test::MinSumEntry(Seq, seconds, Count)));
    };
    const auto openDrops = [this](std::int32_t Seq) {
        for (const QVariantMap& row : Rows(QStringLiteral("MDS_Tmp"))) {
            if (row.value(QStringLiteral("seqno")).toInt() == Seq) {
                return row.value(QStringLiteral("drop_sum")).toLongLong();
            }
        }
        return qint64(-1);
    };
    const auto minuteDrops = [&](std::int32_t Seq) {
        QList<qint64> sums;
        for (const QVariantMap& row : Rows(minutes, QStringLiteral("SvTime"))) {
            if (row.value(QStringLiteral("seqno")).toInt() == Seq) {
                sums << row.value(QStringLiteral("dropsum")).toLongLong();
            }
        }
        return sums;
    };
    const QByteArray logBefore = FlushedLog();
    start(603);
    Drain();
    ASSERT_EQ(openDrops(603), 0);

    FillDisk({{QStringLiteral("MDS_Tmp"), QStringLiteral("INSERT")},
              {QStringLiteral("MDS_Tmp"), QStringLiteral("UPDATE")},
              {minutes, QStringLiteral("INSERT")}});
    drops(603, 4); // the minute 603 started in
    for (int pass = 0; pass < 3; ++pass) {
        Drain();
    }
    Clock.Advance(60);
    drops(603, 6); // the next minute: its entry writes the first minute's row
    start(602);
    drops(602, 6); // the minute 602 started in
    for (int pass = 0; pass < 3; ++pass) {
        Drain();
        EXPECT_EQ(openDrops(602), -1) << pass;
        EXPECT_EQ(openDrops(603), 0) << pass;
        EXPECT_EQ(Count(minutes), 0) << pass;
    }

    SpaceReturns();
    Drain();
    EXPECT_EQ(openDrops(603), 4 + 6);
    EXPECT_EQ(minuteDrops(603), QList<qint64>{4 + 6});
    EXPECT_EQ(openDrops(602), 6);
    EXPECT_EQ(minuteDrops(602), QList<qint64>{});
    // Sent after the outage, in a later minute: found, and each writes its last minute's row.
    Clock.Advance(60);
    drops(603, 5);
    drops(602, 5);
    Drain();
    EXPECT_EQ(openDrops(603), 4 + 6 + 5);
    EXPECT_EQ(minuteDrops(603), (QList<qint64>{4 + 6, 5}));
    EXPECT_EQ(openDrops(602), 6 + 5);
    EXPECT_EQ(minuteDrops(602), QList<qint64>{6 + 5});
    const QByteArray written = FlushedLog().mid(logBefore.size());
    EXPECT_FALSE(written.contains("refused")) << written.constData();
}

// During a four-minute outage (the database takes no writes) a switch's last drops of a detection, the drops of a
// second that goes on and the start and drops of a third wait in the spooler. Once the database is back, the
// server's end of the first and the start of the third are stored with their own times: the first ends at its
// last report, and the third starts when its report arrived, with one row per minute of drops. The second is not
// judged silent while its drops wait, not even by a saver that runs before the drain.
TEST_P(AgentEventsTest, DetectionsThatEndOrStartDuringAnOutageKeepTheirOwnTimes) {
    TKRO_Device* device = Stored(kDevice);
    const QDate today = Clock.Now().date();
    const QString minutes = TableNames::Dated(QStringLiteral("MDSS_"), today);
    const QString ended = TableNames::Dated(QStringLiteral("MDS_"), today);
    const auto seconds = static_cast<std::int32_t>(QDateTime(today, QTime(9, 0)).toSecsSinceEpoch());
    const QDateTime t0 = Clock.Now(); // on a minute
    constexpr std::int32_t kSilent = 620;
    constexpr std::int32_t kNew = 621;
    constexpr std::int32_t kGoingOn = 622;
    const auto packedAt = [&](int Offset) {
        return static_cast<qint64>(DateTimeToPackedTime(ToDateValue(t0.addSecs(Offset))));
    };
    // The clock moves to t0 + Offset, the records of that moment arrive, and the drain and the saver take turns.
    const auto at = [&](int Offset, const std::vector<QByteArray>& Records) {
        Clock.Advance(Offset - t0.secsTo(Clock.Now()));
        for (const QByteArray& r : Records) {
            ASSERT_TRUE(Server->EventSpooler()->Add(Data(kDevice), 0, static_cast<std::uint8_t>(r[0]), r));
        }
        Drain();
        Server->On_FilterSpoolSaverTimer(Time64());
    };
    const auto start = [&](std::int32_t Seq) { return test::Message(11, test::Detection(Seq, seconds), {}); };
    const auto drops = [&](std::int32_t Seq, std::uint32_t Count) { return test::MinSumEntry(Seq, seconds, Count); };
    const auto row = [this](const QString& Table, std::int32_t Seq) {
        for (const QVariantMap& r : Rows(Table)) {
            if (r.value(QStringLiteral("seqno")).toInt() == Seq) {
                return r;
            }
        }
        return QVariantMap();
    };
    const auto minuteRows = [&](std::int32_t Seq) {
        QList<QPair<qint64, qint64>> rows; // time, drops
        for (const QVariantMap& r : Rows(minutes, QStringLiteral("SvTime"))) {
            if (r.value(QStringLiteral("seqno")).toInt() == Seq) {
                rows.append(
                    {r.value(QStringLiteral("svtime")).toLongLong(), r.value(QStringLiteral("dropsum")).toLongLong()});
            }
        }
        return rows;
    };
    const QByteArray logBefore = FlushedLog();

    at(0, {start(kSilent), drops(kSilent, 2000), start(kGoingOn)});
    ASSERT_FALSE(row(QStringLiteral("MDS_Tmp"), kSilent).isEmpty());
    ASSERT_FALSE(row(QStringLiteral("MDS_Tmp"), kGoingOn).isEmpty());

    FillDisk({{QStringLiteral("MDS_Tmp"), QStringLiteral("INSERT")},
              {QStringLiteral("MDS_Tmp"), QStringLiteral("UPDATE")},
              {minutes, QStringLiteral("INSERT")},
              {ended, QStringLiteral("INSERT")}});
    at(30, {});
    at(65, {drops(kSilent, 3000)}); // its last report, a minute on
    at(70, {start(kNew), drops(kNew, 4000)});
    at(90, {drops(kGoingOn, 100)});
    at(130, {drops(kNew, 6000)});
    at(150, {drops(kGoingOn, 100)});
    at(190, {drops(kNew, 5000)});
    for (int offset = 200; offset <= 240; offset += 10) {
        at(offset, {drops(kGoingOn, 100)}); // nothing reported since t0 has been handled
    }
    at(250, {drops(kNew, 3000)});
    // Nothing was lost or stored while the database was away.
    EXPECT_EQ(Filters->Count(), 2);
    EXPECT_FALSE(row(QStringLiteral("MDS_Tmp"), kSilent).isEmpty());
    EXPECT_FALSE(row(QStringLiteral("MDS_Tmp"), kGoingOn).isEmpty());
    EXPECT_TRUE(row(QStringLiteral("MDS_Tmp"), kNew).isEmpty());
    EXPECT_EQ(Count(ended), 0);
    EXPECT_EQ(device->GetDetectCounter(6), 2u);

    SpaceReturns(); // four minutes after it went
    Clock.Advance(20);
    Server->On_FilterSpoolSaverTimer(Time64()); // before the drain: the reports that waited are not handled yet
    EXPECT_EQ(Count(ended), 0);
    at(270, {});
    EXPECT_TRUE(row(ended, kGoingOn).isEmpty()) << "a detection whose reports waited was ended";
    EXPECT_EQ(row(QStringLiteral("MDS_Tmp"), kGoingOn).value(QStringLiteral("drop_sum")).toLongLong(), 700);
    const QVariantMap silent = row(ended, kSilent);
    ASSERT_FALSE(silent.isEmpty()) << "the server's end of a silent detection was lost";
    EXPECT_EQ(silent.value(QStringLiteral("svtime1")).toLongLong(), packedAt(0));
    EXPECT_EQ(silent.value(QStringLiteral("svtime2")).toLongLong(), packedAt(65));
    EXPECT_EQ(silent.value(QStringLiteral("duration")).toLongLong(), 65);
    EXPECT_EQ(silent.value(QStringLiteral("drop_sum")).toLongLong(), 5000);
    EXPECT_TRUE(row(QStringLiteral("MDS_Tmp"), kSilent).isEmpty());
    EXPECT_EQ(minuteRows(kSilent), (QList<QPair<qint64, qint64>>{{packedAt(65), 5000}}));

    const QVariantMap open = row(QStringLiteral("MDS_Tmp"), kNew);
    ASSERT_FALSE(open.isEmpty());
    EXPECT_EQ(open.value(QStringLiteral("svtime1")).toLongLong(), packedAt(70));
    EXPECT_EQ(open.value(QStringLiteral("svtime2")).toLongLong(), packedAt(70));
    EXPECT_EQ(open.value(QStringLiteral("drop_sum")).toLongLong(), 18000);
    // One row per minute: the first minute's two reports make one.
    EXPECT_EQ(minuteRows(kNew),
              (QList<QPair<qint64, qint64>>{{packedAt(130), 10000}, {packedAt(190), 5000}, {packedAt(250), 3000}}));

    // Silent since its last drops: the server ends it 180 s after them, with its own span.
    at(430, {});
    EXPECT_TRUE(row(ended, kNew).isEmpty());
    at(431, {});
    const QVariantMap last = row(ended, kNew);
    ASSERT_FALSE(last.isEmpty());
    EXPECT_EQ(last.value(QStringLiteral("svtime1")).toLongLong(), packedAt(70));
    EXPECT_EQ(last.value(QStringLiteral("svtime2")).toLongLong(), packedAt(250));
    EXPECT_EQ(last.value(QStringLiteral("duration")).toLongLong(), 180);
    EXPECT_EQ(last.value(QStringLiteral("pktpersec")).toDouble(), 100.0);
    EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
    EXPECT_EQ(Filters->Count(), 0);
    EXPECT_EQ(device->GetDetectCounter(6), 0u);
    const QByteArray written = FlushedLog().mid(logBefore.size());
    EXPECT_FALSE(written.contains("refused")) << written.constData();
    EXPECT_FALSE(written.contains("Not Found")) << written.constData();
}

// A switch that goes out of service has its open detections ended at once; while the database takes no writes
// their ends wait, the detections stay open (and counted), and the saver ends them once the database is back, at
// their last report.
TEST_P(AgentEventsTest, ASwitchOutOfServiceHasItsDetectionsEndedOnceTheDatabaseIsBack) {
    TKRO_Device* device = Stored(kDevice);
    const QDate today = Clock.Now().date();
    const QString ended = TableNames::Dated(QStringLiteral("MDS_"), today);
    const auto seconds = static_cast<std::int32_t>(QDateTime(today, QTime(9, 0)).toSecsSinceEpoch());
    const auto endedRows = [&](std::int32_t Seq) {
        std::vector<QVariantMap> rows;
        for (const QVariantMap& r : Rows(ended)) {
            if (r.value(QStringLiteral("seqno")).toInt() == Seq) {
                rows.push_back(r);
            }
        }
        return rows;
    };
    const QByteArray logBefore = FlushedLog();
    Deliver(kDevice, test::Message(11, test::Detection(640, seconds), {}));
    const qint64 started = DateTimeToPackedTime(ToDateValue(Clock.Now()));
    Deliver(kDevice, test::Message(11, test::Detection(641, seconds), {}));
    ASSERT_EQ(Filters->Count(), 2);
    ASSERT_EQ(device->GetDetectCounter(6), 2u);

    // With the database there: ended at once.
    Clock.Advance(30);
    Detections->CloseDeviceDetections(Data(kDevice), kDevice);
    ASSERT_EQ(endedRows(640).size(), 1u);
    EXPECT_EQ(Filters->Count(), 0);
    EXPECT_EQ(device->GetDetectCounter(6), 0u);

    // With the database away: the ends wait.
    Deliver(kDevice, test::Message(11, test::Detection(642, seconds), {}));
    const qint64 lastReport = DateTimeToPackedTime(ToDateValue(Clock.Now()));
    FillDisk({{ended, QStringLiteral("INSERT")}});
    Clock.Advance(30);
    Detections->CloseDeviceDetections(Data(kDevice), kDevice);
    EXPECT_EQ(Filters->Count(), 1);
    EXPECT_EQ(device->GetDetectCounter(6), 1u);
    Clock.Advance(200);
    Server->On_FilterSpoolSaverTimer(Time64()); // due, and waits again
    EXPECT_TRUE(endedRows(642).empty());
    EXPECT_EQ(Filters->Count(), 1);
    ASSERT_EQ(Rows(QStringLiteral("MDS_Tmp")).size(), 1u);

    SpaceReturns();
    Clock.Advance(5);
    Server->On_FilterSpoolSaverTimer(Time64());
    const auto rows = endedRows(642);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(QStringLiteral("svtime2")).toLongLong(), lastReport);
    EXPECT_EQ(rows[0].value(QStringLiteral("duration")).toLongLong(), 0);
    EXPECT_EQ(endedRows(641).size(), 1u);
    EXPECT_EQ(endedRows(640)[0].value(QStringLiteral("svtime1")).toLongLong(), started);
    EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
    EXPECT_EQ(Filters->Count(), 0);
    EXPECT_EQ(device->GetDetectCounter(6), 0u);
    const QByteArray written = FlushedLog().mid(logBefore.size());
    EXPECT_FALSE(written.contains("refused")) << written.constData();
}

// Ends that wait for the database stop at the first: the others of the switch go back on the list untried, as
// each try may take the database's whole timeout. All are ended once the database is back.
TEST_P(AgentEventsTest, ASwitchOutOfServiceTriesTheDatabaseOnceForEndsThatWait) {
    TKRO_Device* device = Stored(kDevice);
    const QString ended = TableNames::Dated(QStringLiteral("MDS_"), Clock.Now().date());
    const auto seconds = static_cast<std::int32_t>(QDateTime(Clock.Now().date(), QTime(9, 0)).toSecsSinceEpoch());
    for (std::int32_t seq = 650; seq < 653; ++seq) {
        Deliver(kDevice, test::Message(11, test::Detection(seq, seconds), {}));
    }
    ASSERT_EQ(Filters->Count(), 3);
    FillDisk({{ended, QStringLiteral("INSERT")}});
    const quint64 failuresBefore = Db().PassingFailures();
    Clock.Advance(30);
    Detections->CloseDeviceDetections(Data(kDevice), kDevice);
    EXPECT_EQ(Db().PassingFailures() - failuresBefore, 1u);
    EXPECT_EQ(Filters->Count(), 3);
    EXPECT_EQ(device->GetDetectCounter(6), 3u);
    EXPECT_EQ(Count(ended), 0);

    SpaceReturns();
    Clock.Advance(200);
    Server->On_FilterSpoolSaverTimer(Time64());
    EXPECT_EQ(Count(ended), 3);
    EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
    EXPECT_EQ(Filters->Count(), 0);
    EXPECT_EQ(device->GetDetectCounter(6), 0u);
}

// The alerts a batch's messages open are written together at its end, in the order of their tickets; a message
// that closes alerts of its device that the batch opened finds them written. When the database refuses the
// group (a ticket taken already), each message's alerts go again on their own and only the refused ones are lost.
TEST_P(AgentEventsTest, ABatchOpensItsAlertsTogetherAndARefusedMessageAlone) {
    constexpr std::int32_t kThird = kOtherDevice + 1;
    const int temp = (FOptions->GetTempMin() + FOptions->GetTempMax()) / 2;
    const auto fan = [temp](int State) {
        return Message(5, [=](QByteArray& m) {
            m[1] = static_cast<char>(State);
            m[4] = static_cast<char>(temp);
        });
    };
    for (const std::int32_t id : {kDevice, kOtherDevice, kThird}) {
        Stored(id);
    }
    const QDate day = Clock.Now().date();
    struct Case {
        bool TicketTaken; // the second message's ticket is held by a row already there
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.TicketTaken);
        for (const std::int32_t id : {kDevice, kOtherDevice, kThird}) {
            Deliver(id, fan(1)); // fans running, temperature in range
        }
        RunSql({QStringLiteral("DELETE FROM CurrentAlert")});
        Errors.clear();
        const std::int32_t first = FIDs->NextTicket() + 1;
        if (c.TicketTaken) {
            Exec(QStringLiteral("INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, State, Msg) "
                                "VALUES (:pT, 1, 1, 9999, 0, 'held')"),
                 {{QStringLiteral("pT"), first + 1}});
        }
        const std::int64_t stored = Server->EventSpooler()->StoredEvents();
        const qint64 closed = Count(AlertTable(day));
        auto* spooler = Server->EventSpooler();
        ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 5, fan(0)));
        ASSERT_TRUE(spooler->Add(Data(kOtherDevice), 0, 5, fan(0)));
        ASSERT_TRUE(spooler->Add(Data(kDevice), 0, 5, fan(1)));
        ASSERT_TRUE(spooler->Add(Data(kThird), 0, 5, fan(0)));
        Drain();

        QStringList open;
        for (const QVariantMap& r : Rows(QStringLiteral("CurrentAlert"), QStringLiteral("TicketNo"))) {
            open << QStringLiteral("%1 %2 %3 %4")
                        .arg(r.value(QStringLiteral("ticketno")).toLongLong() - first)
                        .arg(r.value(QStringLiteral("device_id")).toLongLong())
                        .arg(r.value(QStringLiteral("state")).toInt())
                        .arg(r.value(QStringLiteral("msg")).toString());
        }
        const QString held = QStringLiteral("1 9999 0 held");
        const QString second = QStringLiteral("1 %1 0 Fan OFF(-)").arg(kOtherDevice);
        const QString third = QStringLiteral("2 %1 0 Fan OFF(-)").arg(kThird);
        EXPECT_EQ(open, c.TicketTaken ? QStringList({held, third}) : QStringList({second, third}));
        // The first device's alert was written before its fan came back, closed and moved to its day.
        const std::vector<QVariantMap> history = Rows(AlertTable(day), QStringLiteral("TicketNo"));
        ASSERT_EQ(static_cast<qint64>(history.size()), closed + 1);
        EXPECT_EQ(history.back().value(QStringLiteral("ticketno")).toLongLong(), first);
        EXPECT_EQ(history.back().value(QStringLiteral("device_id")).toLongLong(), kDevice);
        EXPECT_EQ(history.back().value(QStringLiteral("state")).toInt(), 4);
        EXPECT_EQ(spooler->StoredEvents(), stored + (c.TicketTaken ? 3 : 4));
        EXPECT_EQ(
            Errors
                .filter(QStringLiteral("new alerts and 0 traffic hours of device %1 were not stored").arg(kOtherDevice))
                .size(),
            c.TicketTaken ? 1 : 0)
            << Errors.join(QLatin1Char('\n')).toStdString();
    }
}

// The hours that a batch's traffic minutes close are written together at its end, each replacing the stored row
// of its device and hour; when one is refused, the others are written on their own and only it is lost.
TEST_P(AgentEventsTest, ABatchWritesItsClosedTrafficHoursTogetherAndARefusedOneAlone) {
    const std::int32_t devices[] = {kDevice, kOtherDevice, kOtherDevice + 1};
    for (const std::int32_t id : devices) {
        Stored(id);
    }
    const auto minute = [](std::int32_t ID, int Seed) {
        return Message(51, [=](QByteArray& m) {
            for (int i = 0; i < 960; ++i) {
                m[5 + i] = static_cast<char>(1 + (ID + Seed + i) % 251);
            }
        });
    };
    const QDate day = Clock.Now().date();
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), day);
    const auto hourRows = [&](int Hour) {
        std::map<std::int32_t, QByteArray> rows;
        for (const QVariantMap& r : Rows(table)) {
            if (r.value(QStringLiteral("hh")).toInt() == Hour) {
                const auto image = ZlibDecompress(r.value(QStringLiteral("traffic")).toByteArray(), 1 << 20);
                EXPECT_TRUE(image.has_value());
                EXPECT_EQ(rows.count(r.value(QStringLiteral("id")).toInt()), 0u) << "one row a device and hour";
                rows[r.value(QStringLiteral("id")).toInt()] = image.value_or(QByteArray()).mid(59 * 960, 960);
            }
        }
        return rows;
    };
    struct Case {
        int Hour;
        std::int32_t Refused; // 0: none
    };
    for (const Case c : {Case{10, 0}, Case{11, kOtherDevice}}) {
        SCOPED_TRACE(c.Hour);
        Errors.clear();
        Clock.Advance(Clock.Now().secsTo(QDateTime(day, QTime(c.Hour, 59, 30))));
        // An older row of the hour that the new one replaces.
        Exec(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES (:pID, :pHH, :pT)"),
             {{QStringLiteral("pID"), kDevice},
              {QStringLiteral("pHH"), c.Hour},
              {QStringLiteral("pT"), QByteArray("old")}},
             table);
        if (c.Refused != 0) {
            RunSql(Db().Engine() == TDbEngine::Postgres
                       ? QStringList{QStringLiteral("CREATE FUNCTION refuse_hour() RETURNS trigger AS $$ BEGIN RAISE "
                                                    "EXCEPTION 'hour refused'; END $$ LANGUAGE plpgsql"),
                                     QStringLiteral("CREATE TRIGGER refuse_hour BEFORE INSERT ON %1 FOR EACH ROW WHEN "
                                                    "(NEW.id = %2) EXECUTE FUNCTION refuse_hour()")
                                         .arg(table.toLower())
                                         .arg(c.Refused)}
                       : QStringList{QStringLiteral("CREATE TRIGGER refuse_hour BEFORE INSERT ON %1 WHEN NEW.ID = %2 "
                                                    "BEGIN SELECT RAISE(ABORT, 'hour refused'); END")
                                         .arg(table)
                                         .arg(c.Refused)});
        }
        auto* spooler = Server->EventSpooler();
        const std::int64_t stored = spooler->StoredEvents();
        for (const std::int32_t id : devices) {
            ASSERT_TRUE(spooler->Add(Data(id), 0, 51, minute(id, c.Hour)));
        }
        Drain();

        const std::map<std::int32_t, QByteArray> rows = hourRows(c.Hour);
        for (const std::int32_t id : devices) {
            SCOPED_TRACE(id);
            if (id == c.Refused) {
                EXPECT_EQ(rows.count(id), 0u);
                continue;
            }
            ASSERT_EQ(rows.count(id), 1u);
            EXPECT_EQ(rows.at(id), minute(id, c.Hour).mid(5, 960));
        }
        EXPECT_EQ(spooler->StoredEvents(), stored + (c.Refused != 0 ? 2 : 3));
        EXPECT_EQ(
            Errors
                .filter(QStringLiteral("0 new alerts and 1 traffic hours of device %1 were not stored").arg(c.Refused))
                .size(),
            c.Refused != 0 ? 1 : 0)
            << Errors.join(QLatin1Char('\n')).toStdString();
    }
}

// Traffic minutes go to the traffic storage, retried once on failure; the CPU and memory tail of kind 51 is
// stored before the minute. Host data (kind 101) goes to the host storage through its own drain.
TEST_P(AgentEventsTest, TrafficAndHostDataAreHandedToTheirStorage) {
    TKRO_Device* device = Stored(kDevice);
    QByteArray minute = Message(51, [](QByteArray& m) {
        m[965] = 33;
        PutU32(m, 966, 8000);
        PutU32(m, 970, 2000);
    });
    TrafficResults = {false, true};
    Deliver(kDevice, minute);
    ASSERT_EQ(TrafficCalls.size(), 2u);
    EXPECT_EQ(TrafficCalls[0].first, kDevice);
    EXPECT_EQ(TrafficCalls[1].second, minute);
    EXPECT_EQ(+device->GetDeviceState().CPUUsage, 33);
    EXPECT_EQ(+device->GetDeviceState().MemTotal, 8000u);
    EXPECT_EQ(+device->GetDeviceState().MemUsed, 2000u);

    const QByteArray host = Message(101, [](QByteArray& m) { m[1] = 1; });
    ASSERT_TRUE(Server->IPMDataSpooler()->Add(Data(kDevice), 0, 101, host));
    ASSERT_TRUE(Server->IPMDataSpooler()->Add(Data(kDevice), 0, 101, host));
    Server->ProcessIPMDataSpoolingData(3955000000);
    ASSERT_EQ(HostCalls.size(), 2u);
    EXPECT_EQ(HostCalls[0].first, kDevice);
    EXPECT_EQ(HostCalls[1].second, host);
}

// Configuration files left in the Cfg folder are added to StartupCFG (other rows stay) and deleted; a file
// whose name is not "<id>-<yyyyMMdd>.CFG" is logged and left alone; no file at all changes nothing.
TEST_P(AgentEventsTest, ConfigurationFilesAtStartAddToTheStoredOnes) {
    Exec(QStringLiteral("INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) VALUES (1009, 20250101, :pB)"),
         {{QStringLiteral("pB"), QByteArray("keep\r\n")}});
    EXPECT_EQ(Handlers->Do_SaveStartupCFG_FromFile(), 0);
    EXPECT_EQ(ConfigRows().size(), 1u);

    FHome.WriteFile(QStringLiteral("CFG/1005-20250314.CFG"), "hostname a\nvlan 2\n");
    FHome.WriteFile(QStringLiteral("CFG/1009-20250101.CFG"), "hostname b\r\n");
    FHome.WriteFile(QStringLiteral("CFG/notes.CFG"), "stray\n");
    EXPECT_EQ(Handlers->Do_SaveStartupCFG_FromFile(), 2);
    const auto rows = ConfigRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value(QStringLiteral("deviceid")).toInt(), 1005);
    EXPECT_EQ(rows[0].value(QStringLiteral("savedate")).toInt(), 20250314);
    EXPECT_EQ(rows[0].value(QStringLiteral("cfg_data")).toByteArray(), QByteArray("hostname a\r\nvlan 2\r\n"));
    EXPECT_EQ(rows[1].value(QStringLiteral("cfg_data")).toByteArray(), QByteArray("hostname b\r\n"));
    EXPECT_FALSE(QFile::exists(FHome.FilePath(QStringLiteral("CFG/1005-20250314.CFG"))));
    EXPECT_TRUE(QFile::exists(FHome.FilePath(QStringLiteral("CFG/notes.CFG"))));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("notes.CFG")));
}

// A detection opens with its start report and closes with its end report; an end report or a log for a
// detection that is not open changes nothing but the log entry of the missing filter.
TEST_P(AgentEventsTest, DetectionsOpenAndCloseThroughTheirReports) {
    TKRO_Device* device = Stored(kDevice);
    const QDate today = Clock.Now().date();
    const auto seconds = static_cast<std::int32_t>(QDateTime(today, QTime(9, 0)).toSecsSinceEpoch());
    Deliver(kDevice, test::Message(11, test::Detection(501, seconds), {}));
    ASSERT_EQ(Rows(QStringLiteral("MDS_Tmp")).size(), 1u);
    EXPECT_EQ(Filters->Count(), 1);
    EXPECT_EQ(device->GetDetectCounter(6), 1u);
    // A repeated start report finds the open filter: still one.
    Deliver(kDevice, test::Message(11, test::Detection(501, seconds), {}));
    EXPECT_EQ(Filters->Count(), 1);

    QByteArray unknownEnd = Message(12, [](QByteArray& m) { PutU32(m, 1, 999); });
    Deliver(kDevice, unknownEnd);
    EXPECT_EQ(Filters->Count(), 1);
    // The log of a detection that is not open is counted among the refused agent records.
    const std::int64_t refused = AgentRecordRefusals().Total();
    Deliver(kDevice, Message(21, [](QByteArray& m) {
                PutU32(m, 1, 999);
                PutU32(m, 5, 7);
            }));
    EXPECT_TRUE(Errors.isEmpty()) << qPrintable(Errors.join(QLatin1Char('\n')));
    EXPECT_EQ(AgentRecordRefusals().Total(), refused + 1);
    AgentRecordRefusals().Flush(true);
    EXPECT_TRUE(QString::fromUtf8(test::DailyLogText())
                    .contains(QStringLiteral("(last from %1-999-7 - DetectLog21(Filter Not Found))").arg(kDevice)));

    Deliver(kDevice, Message(12, [](QByteArray& m) {
                PutU32(m, 1, 501);
                PutU32(m, 9, 75);
                qToLittleEndian<std::uint64_t>(1234, m.data() + 13);
            }));
    EXPECT_EQ(Filters->Count(), 0);
    EXPECT_TRUE(Rows(QStringLiteral("MDS_Tmp")).empty());
    const auto ended = Rows(TableNames::Dated(QStringLiteral("MDS_"), today));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].value(QStringLiteral("seqno")).toInt(), 501);
    EXPECT_EQ(ended[0].value(QStringLiteral("duration")).toLongLong(), 75);
    EXPECT_EQ(ended[0].value(QStringLiteral("drop_sum")).toLongLong(), 1234);
}

// Kinds 109 and 110 name the hosts of this device at an address; another address or device changes nothing.
TEST_P(AgentEventsTest, HostNamesReachOnlyTheHostsOfTheirDeviceAndAddress) {
    Stored(kDevice);
    TIP_Storage hosts(20, test::UniqueBlockName("SM_IPM_Data"));
    auto addHost = [&](std::int32_t DeviceID, std::int64_t IPv4) {
        hosts.Lock();
        const int slot = hosts.AllocateSlot();
        THostRecord* r = hosts.GetRecord(slot);
        r->DeviceID = DeviceID;
        r->IPv4 = IPv4;
        r->Mac = 0x020000000000 + slot;
        r->IndexRef = 1;
        hosts.AddToIndex(slot);
        hosts.Unlock();
        return slot;
    };
    const int mine = addHost(kDevice, 0xC0A80105);
    const int other = addHost(kOtherDevice, 0xC0A80105);
    const int elsewhere = addHost(kDevice, 0xC0A80106);
    TAgentEventParts p;
    p.Database = &Db();
    p.Server = Server.get();
    p.Hosts = &hosts;
    Handlers = std::make_unique<TDM_AgentEvents>(std::move(p));
    for (const std::uint8_t kind : {109, 110}) {
        SCOPED_TRACE(kind);
        const QByteArray name = kind == 109 ? QByteArray("PC-ACCOUNTING") : QByteArray("PRINTER-2");
        Deliver(kDevice, Message(kind, [&](QByteArray& m) {
                    qToBigEndian<std::uint32_t>(0xC0A80105, m.data() + 1);
                    std::memcpy(m.data() + 6, name.constData(), name.size());
                }));
        EXPECT_EQ(QByteArray(hosts.GetRecord(mine)->NetBIOSName, 20).left(name.size()), name);
        EXPECT_EQ(hosts.GetRecord(other)->NetBIOSName[0], '\0');
        EXPECT_EQ(hosts.GetRecord(elsewhere)->NetBIOSName[0], '\0');
    }
}

// PoE status with upper limit 0 carries the server's [Temp] limits; a power report from a model without the
// power-status flag changes nothing; kind 5 with unchanged values raises no alert and changes nothing.
TEST_P(AgentEventsTest, HardwareStatusEdges) {
    TKRO_Device* device = Stored(kDevice);
    QByteArray poe = Message(8, [](QByteArray& m) {
        m[14] = 0;
        m[15] = 0;
    });
    Deliver(kDevice, poe);
    EXPECT_EQ(device->GetTempLow(), FOptions->GetTempMin());
    EXPECT_EQ(device->GetTempHigh(), FOptions->GetTempMax());

    if (!device->HasPowerStatus()) {
        const std::uint8_t before = device->GetPower1State();
        Deliver(kDevice, Message(9, [](QByteArray& m) {
                    m[1] = 2;
                    m[2] = 2;
                }));
        EXPECT_EQ(device->GetPower1State(), before);
    }

    const QByteArray same = Message(5, [&](QByteArray& m) {
        m[1] = static_cast<char>(device->GetFanState(1));
        m[2] = static_cast<char>(device->GetAuxState(1));
        m[3] = static_cast<char>(device->GetAuxState(2));
        m[4] = static_cast<char>(device->GetTempCurrent());
    });
    device->SetHWMax(77);
    const qint64 alerts = Count(QStringLiteral("CurrentAlert"));
    Deliver(kDevice, same);
    EXPECT_EQ(device->GetHWMax(), 77);
    EXPECT_EQ(Count(QStringLiteral("CurrentAlert")), alerts);
}

INSTANTIATE_TEST_SUITE_P(Engines, AgentEventsTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
