// Agent event messages per second from 200 switch connections stored in the database: each iteration every agent
// sends one frame of ten local-address messages (kind 7, each address new, so each one is a Device row update),
// the listener spools them, and the server's drain hands the batch to the agent-message handlers, which store
// it in one transaction, each device's last address of the batch in one multi-row statement. Beside it, the same Device
// row updates written by the database layer alone: each committed on its own (which measures the disk's syncs), all in
// one transaction, and as one multi-row statement per batch keeping each device's last address; and the layer's bare
// insert rate; and the bare form of the whole path: the same frames through a plain loopback echo, then the
// multi-row statement. The drain alone, of the same batch put into the spooler directly, shows the store's share.
// And new alerts, and closed traffic hours, from every switch at once, beside the same rows as multi-row statements.
// SQLite always; PostgreSQL when KRO_TEST_PG_HOST names a server.
#include "bench/BenchAgents.h"
#include "bench/BenchDatabase.h"
#include "bench/BenchEcho.h"

#include "server/DM_AgentEvents.h"
#include "server/DM_Alerts.h"
#include "server/DM_Main.h"
#include "server/DM_ScheduleActions.h"
#include "server/DM_Traffic.h"
#include "server/U_FilterSpool.h"
#include "server/U_KRODevice.h"
#include "server/U_NextID.h"
#include "server/U_UserManager.h"

#include "common/U_AgentPacket.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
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
    auto db = kro::bench::OpenScratchDatabase(Kind, Folder().filePath(QStringLiteral("agent-store.sqlite3")),
                                              "bench_agent_store");
    kro::TSchemaOptions o;
    o.BackupFolder = Folder().filePath(QStringLiteral("Backup"));
    o.LogFolder = Folder().filePath(QStringLiteral("Log"));
    kro::TDM_Create schema(*db, o);
    QString err;
    if (!schema.CreateBaseTables(&err) || !schema.CreateDateTables(&err)) {
        qFatal("bench_agent_store: %s", qPrintable(err));
    }
    return db;
}

// The server with its listener, the data module's device-row writers and the handlers, and registered agents
// whose Device rows are stored.
struct StoreRig : kro::bench::AgentListenerRig {
    explicit StoreRig(kro::TKroDatabase& Db)
        : AgentListenerRig(Folder().path(), kAgents, kAgents * (kMessagesPerFrame + 4), Events(this)) {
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
        // Each benchmark's server is new and registers its switches afresh: the rows of an earlier one go first.
        Exec(Db, QStringLiteral("DELETE FROM Device"));
        Drain(); // the registrations write the Device rows
        // Every benchmark of a run updates the same Device rows: on PostgreSQL each starts from a table written
        // afresh with fresh statistics, so none scans the dead row versions that an earlier one left or is planned
        // from the counts of another.
        if (Db.Engine() == kro::TDbEngine::Postgres) {
            Exec(Db, QStringLiteral("VACUUM (FULL, ANALYZE) Device"));
        }
    }
    static void Exec(kro::TKroDatabase& Db, const QString& Sql) {
        kro::TKroQuery q(Db);
        if (!q.Exec(Sql)) {
            qFatal("bench_agent_store: %s", qPrintable(q.LastError()));
        }
    }
    // Message from every device, as its agent's would come; false when the spooler is full.
    bool SpoolFromEach(std::uint8_t Kind, const QByteArray& Message) {
        for (int n = 0; n < kAgents; ++n) {
            if (!Server->EventSpooler()->Add(Server->GetDeviceDataPtr(1001 + n), 0, Kind, Message)) {
                return false;
            }
        }
        return true;
    }
    static qint64 Count(kro::TKroDatabase& Db, const QString& Sql) {
        kro::TKroQuery q(Db);
        return q.Exec(Sql) && q.Next() ? q.Value(0).toLongLong() : -1;
    }
    static kro::TKRO_ServerEvents Events(StoreRig* Rig) {
        kro::TKRO_ServerEvents events;
        events.OnEventSpooling = [Rig](kro::TServerEventSpooler& S, int N) { Rig->Handlers->EventProcess(S, N); };
        return events;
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

    std::unique_ptr<kro::TDM_KRO> Main;
    std::unique_ptr<kro::TDM_AgentEvents> Handlers;
    std::uint32_t NextAddress = 1;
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
        if (!rig.SendAndWait(frames, expected)) {
            State.SkipWithError("messages did not arrive");
            return;
        }
        rig.Drain();
    }
    State.SetItemsProcessed(State.iterations() * expected);
}

// The drain alone: the same batch put into the spooler directly (as the listener would), then stored.
void BM_AgentBatchDrained(benchmark::State& State, kro::TKroDatabase* Db) {
    StoreRig rig(*Db);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    kro::TServerEventSpooler& spooler = *rig.Server->EventSpooler();
    for (auto _ : State) {
        State.PauseTiming();
        for (int k = 0; k < kMessagesPerFrame; ++k) {
            for (int n = 0; n < kAgents; ++n) {
                QByteArray m = kro::BuildAgentMessage(7, 0);
                qToBigEndian<std::uint32_t>(0x0A000000u + static_cast<std::uint32_t>(rig.NextAddress++), m.data() + 1);
                if (!spooler.Add(rig.Server->GetDeviceDataPtr(1001 + n), 0, 7, m)) {
                    State.SkipWithError("the spooler is full");
                    return;
                }
            }
        }
        State.ResumeTiming();
        rig.Drain();
    }
    State.SetItemsProcessed(State.iterations() * kAgents * kMessagesPerFrame);
}

// How the bare baselines write a batch of the same Device row updates as the stored benchmark. EchoThenMultiRow is
// the bare form of the stored benchmark's whole path: the same frames over as many connections to a plain loopback
// echo, then the multi-row statement.
enum class BatchForm { EachCommitted, OneTransaction, MultiRow, EchoThenMultiRow };

// The addresses of one batch: kMessagesPerFrame new ones per agent's device, in the order they would arrive.
std::vector<std::pair<int, QString>> BatchAddresses(std::uint32_t& Next) {
    std::vector<std::pair<int, QString>> rows;
    for (int k = 0; k < kMessagesPerFrame; ++k) {
        for (int n = 0; n < kAgents; ++n) {
            const std::uint32_t a = 0x0A000000u + Next++;
            rows.emplace_back(
                1001 + n,
                QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF));
        }
    }
    return rows;
}

bool WriteSingly(kro::TKroDatabase& Db, const std::vector<std::pair<int, QString>>& Rows, QString& Error) {
    kro::TKroQuery q(Db);
    if (!q.Prepare(QStringLiteral("UPDATE Device SET LocalIP=:pLocalIP WHERE Device_ID=:pDevice_ID"))) {
        Error = q.LastError();
        return false;
    }
    for (const auto& [id, address] : Rows) {
        q.Bind(QStringLiteral("pLocalIP"), address);
        q.Bind(QStringLiteral("pDevice_ID"), id);
        if (!q.Exec()) {
            Error = q.LastError();
            return false;
        }
    }
    return true;
}

// Each device's last address of the batch in one UPDATE ... FROM (VALUES ...), which both engines take.
bool WriteMultiRow(kro::TKroDatabase& Db, const std::vector<std::pair<int, QString>>& Rows, QString& Error) {
    std::map<int, QString> last;
    for (const auto& [id, address] : Rows) {
        last[id] = address;
    }
    QString values;
    for (const auto& [id, address] : last) {
        values += QStringLiteral("%1(%2, '%3')")
                      .arg(values.isEmpty() ? QString() : QStringLiteral(", "))
                      .arg(id)
                      .arg(address);
    }
    kro::TKroQuery q(Db);
    if (!q.Exec(QStringLiteral("UPDATE Device SET LocalIP = v.column2 FROM (VALUES %1) AS v "
                               "WHERE Device.Device_ID = v.column1")
                    .arg(values))) {
        Error = q.LastError();
        return false;
    }
    return true;
}

void BM_DeviceUpdatesBare(benchmark::State& State, kro::TKroDatabase* Db, BatchForm Form) {
    StoreRig rig(*Db); // the registrations write the Device rows the updates find
    std::vector<QByteArray> frames;
    for (int n = 0; n < kAgents; ++n) {
        frames.push_back(rig.Frame(n));
    }
    std::optional<kro::bench::EchoRig> echo;
    if (Form == BatchForm::EchoThenMultiRow) {
        echo.emplace(kAgents, static_cast<int>(frames.front().size()));
    }
    if (!rig.Ok || (echo && !echo->Ok)) {
        State.SkipWithError("listener, agents or echo failed to start");
        return;
    }
    std::uint32_t next = 1;
    for (auto _ : State) {
        State.PauseTiming();
        const std::vector<std::pair<int, QString>> rows = BatchAddresses(next);
        State.ResumeTiming();
        if (echo && !echo->RoundTrip(frames)) {
            State.SkipWithError("echo did not come back");
            return;
        }
        QString error;
        bool ok = false;
        if (Form == BatchForm::EachCommitted) {
            ok = WriteSingly(*Db, rows, error);
        } else {
            kro::TKroTransaction t(*Db);
            ok = Form == BatchForm::OneTransaction ? WriteSingly(*Db, rows, error) : WriteMultiRow(*Db, rows, error);
            if (ok && !t.Commit()) {
                ok = false;
                error = t.LastError();
            }
        }
        if (!ok) {
            State.SkipWithError(qPrintable(error));
            return;
        }
    }
    State.SetItemsProcessed(State.iterations() * kAgents * kMessagesPerFrame);
}

// Every switch's fan stops at once: each iteration every device's hardware status with its fan off goes into the
// spooler and is drained, one new alert per message. Gathered: the server's drain, which writes the batch's new
// alerts together; one by one: the same drain writing each alert as its message comes (without the Device-row
// writer, as the drain ran before alerts were gathered). Between iterations, untimed, the alerts are deleted and
// the fans run again. Beside it, BM_AlertRowsBare: the same rows as one multi-row INSERT in one transaction.
struct AlertRig : StoreRig {
    AlertRig(kro::TKroDatabase& Db, bool Gathered)
        : StoreRig(Db), Users({}, 9, [] { return QStringLiteral("127.0.0.1"); }), IDs(*Options) {
        Alerts = std::make_unique<kro::TAlertStore>(
            kro::TDataModuleParts{Db, *Server, Users, IDs, *Options, Filters, EventLock, nullptr, nullptr, {}, {}, {}});
        kro::TAgentEventParts hp;
        hp.Database = &Db;
        hp.Server = Server.get();
        hp.Main = Gathered ? Main.get() : nullptr;
        hp.Alerts = Alerts.get();
        hp.Options = Options.get();
        Handlers = std::make_unique<kro::TDM_AgentEvents>(std::move(hp));
        Reset(Db);
    }
    // Fans running, no alert open.
    void Reset(kro::TKroDatabase& Db) {
        for (int n = 0; n < kAgents; ++n) {
            Server->ID_Of(1001 + n)->SetFanState(1, 1);
        }
        Exec(Db, QStringLiteral("DELETE FROM CurrentAlert"));
    }
    QByteArray FanOff() const {
        QByteArray m = kro::BuildAgentMessage(5, 0);
        m[1] = 0;
        m[4] = static_cast<char>((Options->GetTempMin() + Options->GetTempMax()) / 2);
        return m;
    }

    kro::TUserManager Users;
    kro::TNextIDManager IDs;
    kro::TFilterSpooler Filters;
    std::recursive_mutex EventLock;
    std::unique_ptr<kro::TAlertStore> Alerts;
};

void BM_AlertsOpened(benchmark::State& State, kro::TKroDatabase* Db, bool Gathered) {
    AlertRig rig(*Db, Gathered);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    const QByteArray off = rig.FanOff();
    rig.Drain(); // the first status sets each device's temperature state
    for (auto _ : State) {
        State.PauseTiming();
        rig.Reset(*Db);
        if (!rig.SpoolFromEach(5, off)) {
            State.SkipWithError("the spooler is full");
            return;
        }
        State.ResumeTiming();
        rig.Drain();
    }
    if (StoreRig::Count(*Db, QStringLiteral("SELECT COUNT(*) FROM CurrentAlert")) != kAgents) {
        State.SkipWithError("not every alert was stored");
    }
    State.SetItemsProcessed(State.iterations() * kAgents);
}

void BM_AlertRowsBare(benchmark::State& State, kro::TKroDatabase* Db) {
    StoreRig rig(*Db);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    qint64 ticket = 1;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (auto _ : State) {
        State.PauseTiming();
        StoreRig::Exec(*Db, QStringLiteral("DELETE FROM CurrentAlert"));
        QStringList values;
        for (int n = 0; n < kAgents; ++n) {
            values << QStringLiteral("(%1, 46000, 3600, %2, 2, 1, 1, 0, 0, '%3', 'Fan OFF(-)', 0, 0)")
                          .arg(ticket++)
                          .arg(1001 + n)
                          .arg(now);
        }
        const QString sql = QStringLiteral("INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, "
                                           "LogCode, LogCode2, LogCode3, State, UPDATETIME, Msg, LogNo, Change_LogNo) "
                                           "VALUES ") +
                            values.join(QStringLiteral(", "));
        State.ResumeTiming();
        kro::TKroTransaction t(*Db);
        kro::TKroQuery q(*Db);
        if (!q.Exec(sql) || !t.Commit()) {
            State.SkipWithError(qPrintable(q.LastError().isEmpty() ? t.LastError() : q.LastError()));
            return;
        }
    }
    State.SetItemsProcessed(State.iterations() * kAgents);
}

// Every switch's traffic hour closes at once: each iteration every device's traffic minute comes after its slice
// was left at another hour of the day, so each message writes that hour's row (replacing the one stored before).
// Gathered: the server's drain, which writes the batch's hours together; one by one: each hour in its own
// delete and insert as its message comes. Beside it, BM_TrafficHourRowsBare: each hour compressed by zlib, then the
// same rows' delete and multi-row insert in one transaction.
struct TrafficRig : StoreRig {
    TrafficRig(kro::TKroDatabase& Db, bool Gathered)
        : StoreRig(Db), Actions(Db, *Options, Server.get()),
          Traffic(kro::TDM_TrafficParts{Db, *Server, Actions, Options.get()}) {
        kro::TAgentEventParts hp;
        hp.Database = &Db;
        hp.Server = Server.get();
        hp.Main = Gathered ? Main.get() : nullptr;
        hp.Options = Options.get();
        hp.SaveTraffic24 = [this](const kro::TEventSpoolerItem& Slot, QByteArrayView M) {
            return Traffic.Do_Save_Traffic24Data(Slot, M);
        };
        Handlers = std::make_unique<kro::TDM_AgentEvents>(std::move(hp));
    }
    // Each device's slice holds minutes of an hour other than the present one.
    void LeaveSlicesAtAnotherHour() {
        const QTime now = QTime::currentTime();
        const std::int64_t day = QDate(1899, 12, 30).daysTo(QDate::currentDate());
        for (int n = 0; n < kAgents; ++n) {
            Server->ID_Of(1001 + n)->UpdateTrafficBuf([&](kro::TTrafficSlice& Slice) {
                auto* c = reinterpret_cast<kro::TTrafficControl*>(Slice.Bytes + kro::kTrafficControl24Offset);
                c->Day = day;
                c->Hour = now.hour() == 0 ? 1 : now.hour() - 1;
                c->Minute = 30;
                c->TotalMinutes = day * 1440 + c->Hour * 60 + 30;
                Slice.Bytes[0] = static_cast<std::uint8_t>(n + 1);
            });
        }
    }

    kro::TDM_ScheduleActions Actions;
    kro::TDM_Traffic Traffic;
};

void BM_TrafficHoursClosed(benchmark::State& State, kro::TKroDatabase* Db, bool Gathered) {
    TrafficRig rig(*Db, Gathered);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    const QByteArray minute = kro::BuildAgentMessage(51, 0);
    for (auto _ : State) {
        State.PauseTiming();
        rig.LeaveSlicesAtAnotherHour();
        if (!rig.SpoolFromEach(51, minute)) {
            State.SkipWithError("the spooler is full");
            return;
        }
        State.ResumeTiming();
        rig.Drain();
    }
    const QString table = kro::TableNames::Dated(QStringLiteral("Trf_"), QDate::currentDate());
    if (StoreRig::Count(*Db, QStringLiteral("SELECT COUNT(*) FROM ") + table) != kAgents) {
        State.SkipWithError("not one row a device was stored");
    }
    StoreRig::Exec(*Db, QStringLiteral("DELETE FROM ") + table);
    State.SetItemsProcessed(State.iterations() * kAgents);
}

void BM_TrafficHourRowsBare(benchmark::State& State, kro::TKroDatabase* Db) {
    StoreRig rig(*Db);
    if (!rig.Ok) {
        State.SkipWithError("listener or agents failed to start");
        return;
    }
    const QString table = kro::TableNames::Dated(QStringLiteral("Trf_"), QDate::currentDate());
    const bool postgres = Db->Engine() == kro::TDbEngine::Postgres;
    QStringList ids;
    for (int n = 0; n < kAgents; ++n) {
        ids << QString::number(1001 + n);
    }
    const QString remove =
        QStringLiteral("DELETE FROM %1 WHERE HH = 5 AND ID IN (%2)").arg(table, ids.join(QLatin1Char(',')));
    kro::TTrafficSlice slice{};
    std::vector<Bytef> packed(compressBound(kro::kTrafficSlice24Used));
    for (auto _ : State) {
        // Each device's hour compressed by zlib at the level the drain uses, then the old rows' delete and the new
        // rows as one insert.
        QStringList values;
        for (int n = 0; n < kAgents; ++n) {
            slice.Bytes[0] = static_cast<std::uint8_t>(n + 1);
            uLongf size = static_cast<uLongf>(packed.size());
            if (compress2(packed.data(), &size, slice.Bytes, kro::kTrafficSlice24Used, 9) != Z_OK) {
                State.SkipWithError("zlib failed");
                return;
            }
            const QString hex = QString::fromLatin1(
                QByteArray::fromRawData(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(size))
                    .toHex());
            values << (postgres ? QStringLiteral("(%1, 5, '\\x%2')") : QStringLiteral("(%1, 5, X'%2')"))
                          .arg(1001 + n)
                          .arg(hex);
        }
        kro::TKroTransaction t(*Db);
        kro::TKroQuery q(*Db);
        if (!q.Exec(remove) ||
            !q.Exec(QStringLiteral("INSERT INTO %1 (ID, HH, Traffic) VALUES %2")
                        .arg(table, values.join(QLatin1Char(',')))) ||
            !t.Commit()) {
            State.SkipWithError(qPrintable(q.LastError().isEmpty() ? t.LastError() : q.LastError()));
            return;
        }
    }
    StoreRig::Exec(*Db, QStringLiteral("DELETE FROM ") + table);
    State.SetItemsProcessed(State.iterations() * kAgents);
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
    if (kro::bench::PostgresNamed()) {
        engines.emplace_back(QStringLiteral("postgres"), MakeDatabase(kro::TDbEngine::Postgres));
    }
    for (auto& [name, db] : engines) {
        benchmark::RegisterBenchmark(("BM_AgentMessagesStored/" + name).toStdString().c_str(), BM_AgentMessagesStored,
                                     db.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_AgentBatchDrained/" + name).toStdString().c_str(), BM_AgentBatchDrained,
                                     db.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        const std::pair<const char*, BatchForm> forms[] = {{"EachCommitted", BatchForm::EachCommitted},
                                                           {"OneTransaction", BatchForm::OneTransaction},
                                                           {"MultiRow", BatchForm::MultiRow},
                                                           {"EchoThenMultiRow", BatchForm::EchoThenMultiRow}};
        for (const auto& [form, value] : forms) {
            benchmark::RegisterBenchmark(("BM_DeviceUpdatesBare/" + name + "/" + form).toStdString().c_str(),
                                         BM_DeviceUpdatesBare, db.get(), value)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const auto& [form, gathered] : {std::pair{"gathered", true}, std::pair{"one_by_one", false}}) {
            benchmark::RegisterBenchmark(("BM_AlertsOpened/" + name + "/" + form).toStdString().c_str(),
                                         BM_AlertsOpened, db.get(), gathered)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const auto& [form, gathered] : {std::pair{"gathered", true}, std::pair{"one_by_one", false}}) {
            benchmark::RegisterBenchmark(("BM_TrafficHoursClosed/" + name + "/" + form).toStdString().c_str(),
                                         BM_TrafficHoursClosed, db.get(), gathered)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("BM_TrafficHourRowsBare/" + name).toStdString().c_str(), BM_TrafficHourRowsBare,
                                     db.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_AlertRowsBare/" + name).toStdString().c_str(), BM_AlertRowsBare, db.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LayerBareInsert/" + name).toStdString().c_str(), BM_LayerBareInsert, db.get())
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [name, db] : engines) {
        kro::bench::DropScratchDatabase(std::move(db));
    }
    return 0;
}
