// Rows numbered by their table: one statement of N rows given no number into a table made just before it (a new
// day's alert-handling table, whose size the planner knows nothing of), on SQLite and, when KRO_TEST_PG_HOST names
// a server, on PostgreSQL. The time per row stays flat as N grows when the numbering is linear.
#include "bench/BenchDatabase.h"

#include "common/db/ColumnOps.h"
#include "common/db/KroDatabase.h"
#include "common/db/TableNames.h"

#include <QCoreApplication>
#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The date is fixed, so each run works on the same table name. Every use in SQL passes through
// Quote().
const QString kTable = kro::TableNames::Dated(QStringLiteral("AlertMgmt_"), QDate(2025, 1, 10));

// The directory is made at the first call and removed when the static is destroyed, after main has
// returned and so after the scratch databases have been dropped.
QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

// On failure the benchmark is already marked as skipped with the driver's message. SkipWithError
// does not leave the timing loop by itself, so a caller must break when this returns false.
bool Run(kro::TKroDatabase& Db, const QString& Sql, benchmark::State& State) {
    QSqlQuery q(Db.Connection());
    if (!q.exec(Sql)) {
        State.SkipWithError(qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

void BM_NumberRowsInOneStatement(benchmark::State& State, kro::TKroDatabase* Db) {
    const qint64 rows = State.range(0);
    // The recursion adds a row while n is below the limit: with 1000 rows the last step starts
    // from n = 999 and yields 1000, so exactly 1000 rows are inserted.
    const QString insert = QStringLiteral("INSERT INTO %1 (SNo, ALERTDATE, MailStone) WITH RECURSIVE s(n) AS "
                                          "(SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < %2) SELECT n, 1, 1 FROM s")
                               .arg(Db->Quote(kTable))
                               .arg(rows);
    for (auto _ : State) {
        State.PauseTiming();
        kro::TColumnOps ops(*Db, [](const QString&) {});
        // The table of the previous size is still there, since nothing drops it after the insert.
        // Dropping it while the clock is paused gives each size an empty table without adding to
        // the measured time.
        if (!Run(*Db, QStringLiteral("DROP TABLE IF EXISTS ") + Db->Quote(kTable), State)) {
            break;
        }
        ops.CreateTable(kTable);
        State.ResumeTiming();
        if (!Run(*Db, insert, State)) {
            break;
        }
    }
    State.SetItemsProcessed(State.iterations() * rows);
    // The row count is the N against which Complexity() fits the times of the six sizes.
    State.SetComplexityN(rows);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::pair<QString, std::unique_ptr<kro::TKroDatabase>>> engines;
    engines.emplace_back(QStringLiteral("sqlite"),
                         kro::bench::OpenScratchDatabase(kro::TDbEngine::SQLite,
                                                         Folder().filePath(QStringLiteral("bench.sqlite3")),
                                                         "bench_autoinc"));
    if (kro::bench::PostgresNamed()) {
        engines.emplace_back(QStringLiteral("postgres"),
                             kro::bench::OpenScratchDatabase(kro::TDbEngine::Postgres, QString(), "bench_autoinc"));
    }
    // The benchmarks keep the raw pointer from db.get(), so engines must stay alive and unchanged
    // until the run is over. Real time is used because PostgreSQL works in another process, whose
    // effort this process's CPU time would miss.
    for (auto& [name, db] : engines) {
        benchmark::RegisterBenchmark(("BM_NumberRowsInOneStatement/" + name).toStdString().c_str(),
                                     BM_NumberRowsInOneStatement, db.get())
            ->Arg(1000)
            ->Arg(2000)
            ->Arg(4000)
            ->Arg(8000)
            ->Arg(32000)
            ->Arg(100000)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Complexity();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ownership moves into the drop and leaves null pointers behind, so this has to follow the
    // last benchmark.
    for (auto& [name, db] : engines) {
        kro::bench::DropScratchDatabase(std::move(db));
    }
    return 0;
}
