// Agent event messages per second from 200 switch connections stored in the database: each iteration every agent
// sends one frame of ten local-address messages (kind 7, each address new, so each one is a Device row update),
// the listener spools them, and the server's drain hands the batch to the agent-message handlers, which write
// them. Beside it, the database layer's bare insert rate (one statement per row, no transaction, as the handlers
// write) on the same database. SQLite always; PostgreSQL when KRO_TEST_PG_HOST names a server.
#include "server/DM_AgentEvents.h"
#include "server/DM_Main.h"
#include "server/U_AppOptions.h"
#include "server/U_EventSpooler2.h"
#include "server/U_KROServer.h"
#include "server/U_TcpListener.h"

#include "common/CU_AppHome.h"
#include "common/U_AgentPacket.h"
#include "common/U_ExceptionLog.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/FakeSwitchAgent.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kAgents = 200;
constexpr int kMessagesPerFrame = 10;

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

std::unique_ptr<kro::TKroDatabase> MakeDatabase(kro::TDbEngine Kind) {
    kro::TDbSettings s;
    s.Engine = Kind;
    if (Kind == kro::TDbEngine::SQLite) {
        s.FileName = Folder().filePath(QStringLiteral("agent-store.sqlite3"));
    } else {
        s.Host = qEnvironmentVariable("KRO_TEST_PG_HOST");
        s.Port = qEnvironmentVariableIntValue("KRO_TEST_PG_PORT");
        s.User = qEnvironmentVariableIsSet("KRO_TEST_PG_USER") ? qEnvironmentVariable("KRO_TEST_PG_USER")
                                                               : QStringLiteral("postgres");
        s.Name = QStringLiteral("kro_bench_") + QUuid::createUuid().toString(QUuid::Id128);
    }
    auto db = std::make_unique<kro::TKroDatabase>(s);
    QString err;
    if ((Kind == kro::TDbEngine::Postgres && !db->Create(&err)) || !db->Connection(&err).isOpen()) {
        qFatal("bench_agent_store: %s", qPrintable(err));
    }
    kro::TSchemaOptions o;
    o.BackupFolder = Folder().filePath(QStringLiteral("Backup"));
    o.LogFolder = Folder().filePath(QStringLiteral("Log"));
    kro::TDM_Create schema(*db, o);
    if (!schema.CreateBaseTables(&err)) {
        qFatal("bench_agent_store: %s", qPrintable(err));
    }
    return db;
}

void DropDatabase(std::unique_ptr<kro::TKroDatabase> Db) {
    if (Db->Engine() != kro::TDbEngine::Postgres) {
        return;
    }
    const kro::TDbSettings s = Db->Settings();
    Db.reset();
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        admin.setHostName(s.Host);
        admin.setPort(s.Port);
        admin.setUserName(s.User);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(s.Name));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
}

// The server with its listener, the data module's device-row writers and the handlers, and registered agents
// whose Device rows are stored.
struct StoreRig {
    explicit StoreRig(kro::TKroDatabase& Db) {
        kro::AppHome::Set(Folder().path());
        kro::SetExceptionLogFolder(QDir(Folder().path()).filePath(QStringLiteral("Log")));
        Options = std::make_unique<kro::TApp_Options>(
            Block, QDir(Folder().path()).filePath(QStringLiteral("KRO_Server")), Folder().path());
        kro::TKRO_ServerParts parts;
        parts.Options = Options.get();
        parts.MakeEventSpooler = [this](const QString& Name, int, kro::TOnThreadTimerEvent Drain) {
            kro::TEventSpoolerSupport support;
            support.DeviceIDOf = [this](const kro::TDeviceDataRec* Data) {
                const kro::TDeviceDataRec* first = FirstData.load();
                return first != nullptr ? kro::DeviceIDOfBlock(first, kAgents)(Data) : 0;
            };
            // Drained by the benchmark, not by the timer (an hour apart).
            auto spooler = kro::TEventSpooler::CreateNew(Name, kro::TThreadPriority::tpNormal, std::move(Drain), true,
                                                         3600, kAgents * (kMessagesPerFrame + 4), support);
            if (Name == QStringLiteral("EventSpooler")) {
                Spooler = spooler.get();
            }
            return spooler;
        };
        kro::TKRO_ServerEvents events;
        events.OnEventSpooling = [this](kro::TServerEventSpooler& S, int N) { Handlers->EventProcess(S, N); };
        Server = std::make_unique<kro::TKRO_Server>(kAgents, 0, 300000, false, events, std::move(parts));
        FirstData.store(Server->GetDeviceDataPtr(1001));
        kro::TDM_KROParts mp;
        mp.Database = &Db;
        mp.Server = Server.get();
        mp.Options = Options.get();
        Main = std::make_unique<kro::TDM_KRO>(std::move(mp));
        kro::TAgentEventParts hp;
        hp.Database = &Db;
        hp.Server = Server.get();
        hp.Main = Main.get();
        hp.Options = Options.get();
        Handlers = std::make_unique<kro::TDM_AgentEvents>(std::move(hp));

        kro::TListenerParts listener;
        listener.Intake.Server = Server.get();
        listener.Intake.Options = Options.get();
        listener.MaxConnections = kAgents;
        Listener = std::make_unique<kro::TKRO_Listener>(std::move(listener));
        Ok = Listener->Start(0, QStringLiteral("127.0.0.1"));
        for (int n = 0; Ok && n < kAgents; ++n) {
            auto agent =
                std::make_unique<kro::test::FakeSwitchAgent>(kro::test::TestMac(static_cast<std::uint32_t>(n + 1)));
            Ok = agent->Connect(Listener->Port()) && agent->Register(QStringLiteral("bench")) && agent->Echo();
            Agents.push_back(std::move(agent));
        }
        Drain(); // the registrations write the Device rows
    }
    ~StoreRig() {
        Agents.clear();
        Listener->Stop();
    }
    int Count() {
        const int count = Spooler->Lock();
        Spooler->Unlock();
        return count;
    }
    void Drain() { Server->ProcessEventSpoolingData(3955000000); }
    // Ten local addresses no earlier frame of the run carried.
    QByteArray Frame(int Agent) {
        std::vector<QByteArray> messages;
        for (int k = 0; k < kMessagesPerFrame; ++k) {
            QByteArray m = kro::BuildAgentMessage(7, 0);
            qToBigEndian<std::uint32_t>(0x0A000000u + static_cast<std::uint32_t>(NextAddress++), m.data() + 1);
            messages.push_back(m);
        }
        return kro::test::FakeSwitchAgent::Frame(Agents[static_cast<std::size_t>(Agent)]->Mac(), messages);
    }

    kro::TAppConfigData Block{};
    std::unique_ptr<kro::TApp_Options> Options;
    std::atomic<const kro::TDeviceDataRec*> FirstData{nullptr};
    kro::TServerEventSpooler* Spooler = nullptr;
    std::unique_ptr<kro::TKRO_Server> Server;
    std::unique_ptr<kro::TDM_KRO> Main;
    std::unique_ptr<kro::TDM_AgentEvents> Handlers;
    std::unique_ptr<kro::TKRO_Listener> Listener;
    std::vector<std::unique_ptr<kro::test::FakeSwitchAgent>> Agents;
    std::uint32_t NextAddress = 1;
    bool Ok = false;
};

void BM_AgentMessagesStored(benchmark::State& State, kro::TKroDatabase* Db) {
    StoreRig rig(*Db);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    const int expected = kAgents * kMessagesPerFrame;
    for (auto _ : State) {
        State.PauseTiming();
        std::vector<QByteArray> frames;
        for (int n = 0; n < kAgents; ++n) {
            frames.push_back(rig.Frame(n));
        }
        State.ResumeTiming();
        for (int n = 0; n < kAgents; ++n) {
            rig.Agents[static_cast<std::size_t>(n)]->SendRaw(frames[static_cast<std::size_t>(n)]);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (rig.Count() < expected) {
            if (std::chrono::steady_clock::now() > deadline) {
                State.SkipWithError("messages did not arrive");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        rig.Drain();
    }
    State.SetItemsProcessed(State.iterations() * expected);
}

// One INSERT per row through the database layer, no transaction around it.
void BM_LayerBareInsert(benchmark::State& State, kro::TKroDatabase* Db) {
    kro::TKroQuery q(*Db);
    if (!q.Prepare(QStringLiteral(
            "INSERT INTO StartupCFG (DeviceID, SaveDate, CFG_Data) VALUES (:pDeviceID, :pSaveDate, :pCFG_Data)"))) {
        State.SkipWithError(qPrintable(q.LastError()));
        return;
    }
    static int next = 0;
    const QByteArray blob("hostname bench\r\n");
    for (auto _ : State) {
        q.Bind(QStringLiteral("pDeviceID"), 1001);
        q.Bind(QStringLiteral("pSaveDate"), ++next);
        q.Bind(QStringLiteral("pCFG_Data"), blob);
        if (!q.Exec()) {
            State.SkipWithError(qPrintable(q.LastError()));
            break;
        }
    }
    State.SetItemsProcessed(State.iterations());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::pair<QString, std::unique_ptr<kro::TKroDatabase>>> engines;
    engines.emplace_back(QStringLiteral("sqlite"), MakeDatabase(kro::TDbEngine::SQLite));
    if (!qEnvironmentVariableIsEmpty("KRO_TEST_PG_HOST")) {
        engines.emplace_back(QStringLiteral("postgres"), MakeDatabase(kro::TDbEngine::Postgres));
    }
    for (auto& [name, db] : engines) {
        benchmark::RegisterBenchmark(("BM_AgentMessagesStored/" + name).toStdString().c_str(), BM_AgentMessagesStored,
                                     db.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LayerBareInsert/" + name).toStdString().c_str(), BM_LayerBareInsert, db.get())
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [name, db] : engines) {
        DropDatabase(std::move(db));
    }
    return 0;
}
