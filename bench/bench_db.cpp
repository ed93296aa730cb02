// Rows per second into a daily alert table through the database layer (named ":p" parameters, statement
// rewriting, per-thread connection), beside a bare prepared-statement loop of Qt Sql on the same connection,
// on SQLite and, when KRO_TEST_PG_HOST names a server, on PostgreSQL. Rows go in transactions of 500.
#include "bench/BenchDatabase.h"

#include "common/CU_Str.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Both insert loops commit at this count, so the cost of committing weighs equally on each.
constexpr int kBatch = 500;
const QString kTable = kro::TableNames::Dated(QStringLiteral("Alert_"), QDate(2025, 1, 10));

// One engine serves both of its benchmarks, and the library may call each several times while it
// looks for an iteration count. NextTicket lives here so that the numbers go on rising through all
// those calls; the table is never emptied, and a counter local to a benchmark would repeat
// tickets.
struct Engine {
    std::unique_ptr<kro::TKroDatabase> Db;
    qint64 NextTicket = 1;
};

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

// A fresh database with the day's alert table; the PostgreSQL one is a throw-away database on the server.
std::unique_ptr<Engine> MakeEngine(kro::TDbEngine Kind, const QString& Tag) {
    auto engine = std::make_unique<Engine>();
    engine->Db = kro::bench::OpenScratchDatabase(Kind, Folder().filePath(Tag + QStringLiteral(".sqlite3")), "bench_db");
    kro::TColumnOps ops(*engine->Db, [](const QString&) {});
    ops.CreateTable(kTable);
    return engine;
}

// The positions follow the column list in BM_BareInsert. The values are the same as those
// BM_LayerInsert binds by name, and must stay so for the two to be comparable.
void Bind(QSqlQuery& Q, qint64 Ticket) {
    Q.bindValue(0, Ticket);
    Q.bindValue(1, 45666);
    Q.bindValue(2, 43200);
    Q.bindValue(3, 1001);
    Q.bindValue(4, QStringLiteral("Port 3 link down"));
}

void BM_BareInsert(benchmark::State& State, Engine* E) {
    QSqlDatabase db = E->Db->Connection();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO %1 (TicketNo, LogDate, LogTime, DEVICE_ID, Msg) VALUES (?, ?, ?, ?, ?)")
                  .arg(E->Db->Quote(kTable)));
    int inBatch = 0;
    // Opened before the loop so that the first row is already inside a transaction.
    db.transaction();
    for (auto _ : State) {
        Bind(q, E->NextTicket++);
        if (!q.exec()) {
            State.SkipWithError("insert failed");
            break;
        }
        // With 1,200 rows the commits come after row 500 and row 1,000, and the last 200 rows are
        // left to the commit after the loop.
        if (++inBatch == kBatch) {
            db.commit();
            db.transaction();
            inBatch = 0;
        }
    }
    // Closes the last, partly filled batch, or an empty one when the count is a multiple of 500.
    // Without it the next benchmark on this connection would start inside an open transaction.
    db.commit();
    State.SetItemsProcessed(State.iterations());
}

void BM_LayerInsert(benchmark::State& State, Engine* E) {
    QStringList lines;
    QString sql;
    // The statement is built and prepared before the loop, so the timed part is binding, executing
    // and committing. The parameters carry the column names with a leading p, as the binds below
    // show.
    kro::BuildInsertSQL(lines, QStringLiteral("[TableName]"), QString(), sql,
                        QStringLiteral("TicketNo, LogDate, LogTime, DEVICE_ID, Msg"));
    kro::TKroQuery q(*E->Db);
    if (!q.Prepare(sql, kTable)) {
        State.SkipWithError(qPrintable(q.LastError()));
        return;
    }
    int inBatch = 0;
    auto transaction = std::make_unique<kro::TKroTransaction>(*E->Db);
    for (auto _ : State) {
        q.Bind(QStringLiteral("pTicketNo"), E->NextTicket++);
        q.Bind(QStringLiteral("pLogDate"), 45666);
        q.Bind(QStringLiteral("pLogTime"), 43200);
        q.Bind(QStringLiteral("pDEVICE_ID"), 1001);
        q.Bind(QStringLiteral("pMsg"), QStringLiteral("Port 3 link down"));
        if (!q.Exec()) {
            State.SkipWithError(qPrintable(q.LastError()));
            break;
        }
        if (++inBatch == kBatch) {
            transaction->Commit();
            // The new transaction is constructed before the assignment destroys the old object, so
            // the old one must have been committed by then. Swapping these two lines would begin a
            // batch while the last is still open.
            transaction = std::make_unique<kro::TKroTransaction>(*E->Db);
            inBatch = 0;
        }
    }
    transaction->Commit();
    State.SetItemsProcessed(State.iterations());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::pair<QString, std::unique_ptr<Engine>>> engines;
    engines.emplace_back(QStringLiteral("sqlite"), MakeEngine(kro::TDbEngine::SQLite, QStringLiteral("bench")));
    if (kro::bench::PostgresNamed()) {
        engines.emplace_back(QStringLiteral("postgres"), MakeEngine(kro::TDbEngine::Postgres, QString()));
    }
    // Each benchmark holds a raw Engine pointer. The engines sit behind unique_ptr, so their
    // addresses held still while the vector grew.
    for (auto& [name, engine] : engines) {
        benchmark::RegisterBenchmark(("BM_BareInsert/" + name).toStdString().c_str(), BM_BareInsert, engine.get())
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_LayerInsert/" + name).toStdString().c_str(), BM_LayerInsert, engine.get())
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [name, engine] : engines) {
        // Only the database is moved out; the Engine stays behind with a null Db, so no benchmark
        // may run after this.
        kro::bench::DropScratchDatabase(std::move(engine->Db));
    }
    return 0;
}
