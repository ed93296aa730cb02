// An import of 10,000 host lines (each a new user with a new host) through the import's reader and its one
// transaction, beside bare prepared inserts of the same users and hosts in one transaction of Qt Sql, on SQLite
// and, when KRO_TEST_PG_HOST names a server, on PostgreSQL. Each iteration starts from empty tables.
#include "bench/BenchDatabase.h"

#include "console/ipm/U_ImportFile.h"
#include "console/ipm/U_IpUserImport.h"

#include "common/CU_Net.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Lines per iteration in both benchmarks, and the count of new hosts that BM_Import demands before
// it accepts a run.
constexpr int kLines = 10000;

// Made on first use and removed when the statics are destroyed after main, so the databases in it
// have to be dropped before main returns.
QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

QByteArray ImportFile() {
    QByteArray file("\xEF\xBB\xBF");
    for (int i = 0; i < kLines; ++i) {
        file += QStringLiteral("user%1,10.%2.%3.%4,%5,1,Office,010-%1,u%1@example.com,desk %1\r\n")
                    .arg(i)
                    .arg((i >> 16) & 0xFF)
                    .arg((i >> 8) & 0xFF)
                    .arg(i & 0xFF)
                    .arg(kro::Int64ToMacStr(0x001A2B000000LL + i))
                    .toUtf8();
    }
    return file;
}

// Creates each table from the statements the schema gives for this engine, so both engines start
// from the same layouts. A statement that fails ends the whole program through qFatal, before
// anything is measured.
std::unique_ptr<kro::TKroDatabase> MakeDatabase(kro::TDbEngine Kind, const QString& Tag) {
    auto db =
        kro::bench::OpenScratchDatabase(Kind, Folder().filePath(Tag + QStringLiteral(".sqlite3")), "bench_ipm_import");
    for (const char* table : {"IP_Users", "RegIP_DATA", "IPM_DATA", "MgmtGroup"}) {
        const QString name = QString::fromLatin1(table);
        for (const QString& sql : kro::KroSchema::CreateStatements(*kro::KroSchema::LayoutOf(name), name, Kind)) {
            kro::TKroQuery q(*db);
            if (!q.Exec(sql)) {
                qFatal("bench_ipm_import: %s", qPrintable(q.LastError()));
            }
        }
    }
    return db;
}

void Empty(kro::TKroDatabase& Db) {
    for (const char* table : {"IP_Users", "RegIP_DATA"}) {
        kro::TKroQuery q(Db);
        q.Exec(QStringLiteral("DELETE FROM ") + QString::fromLatin1(table));
    }
}

// The file's bytes are built once, outside the loop. Reading them is timed together with the
// import, so the rate covers both.
void BM_Import(benchmark::State& State, kro::TKroDatabase* Db) {
    const QByteArray file = ImportFile();
    std::int32_t next = 1;
    for (auto _ : State) {
        // Clearing the rows of the iteration before stays out of the measured time.
        State.PauseTiming();
        Empty(*Db);
        State.ResumeTiming();
        const kro::console::TImportFile read = kro::console::ParseImportFile(file);
        // Codes come from a counter that runs on across iterations and is never reset, so no code
        // is handed out twice within a run.
        kro::console::TIpUserImporter importer(
            *Db, [&next](std::int32_t) { return std::optional<std::int32_t>(next++); }, nullptr, false);
        kro::console::TImportSummary summary;
        QString error;
        // An import that succeeds but adds fewer hosts than there are lines also stops the
        // benchmark, so skipped lines cannot pass for speed.
        if (!importer.Import(read.Lines, 0, summary, &error) || summary.NewHosts != kLines) {
            State.SkipWithError(qPrintable(error));
            break;
        }
    }
    State.SetItemsProcessed(State.iterations() * kLines);
}

// Users and hosts draw from one counter: the first line takes user code 1 and host id 2, the
// second 3 and 4.
void BM_BareInserts(benchmark::State& State, kro::TKroDatabase* Db) {
    QSqlDatabase db = Db->Connection();
    qint64 next = 1;
    for (auto _ : State) {
        State.PauseTiming();
        Empty(*Db);
        State.ResumeTiming();
        // Both statements are prepared once per iteration, inside the timed part, and reused for
        // every line.
        QSqlQuery user(db);
        user.prepare(QStringLiteral("INSERT INTO IP_USERS (IpUserCode, IpUserName, GROUPNAME, PHONE, eMail, DESCRIPT) "
                                    "VALUES (?, ?, ?, ?, ?, ?)"));
        QSqlQuery host(db);
        host.prepare(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_v6, MAC_No, IsDHCP, "
                                    "Registerd, DeviceType, IP_ADDR, MAC_ADDR, UserCode, UserName, PhoneNo, DESCRIPT, "
                                    "Changed) VALUES (?, 0, ?, 0, ?, 0, 1, 1, ?, ?, ?, ?, ?, ?, 1221)"));
        // Without an open transaction each insert would commit by itself, and the commits would
        // outweigh the inserts.
        db.transaction();
        for (int i = 0; i < kLines; ++i) {
            const qint64 code = next++;
            const QString name = QStringLiteral("user%1").arg(i);
            // Values bind by position, so the order of these calls must follow the question marks
            // of the statement: six for the user, nine for the host. After exec() the positions
            // start over.
            user.addBindValue(code);
            user.addBindValue(name);
            user.addBindValue(QStringLiteral("Office"));
            user.addBindValue(QStringLiteral("010-%1").arg(i));
            user.addBindValue(QStringLiteral("u%1@example.com").arg(i));
            user.addBindValue(QStringLiteral("desk %1").arg(i));
            host.addBindValue(next++);
            host.addBindValue(static_cast<qint64>(0x0A000000 + i));
            host.addBindValue(static_cast<qint64>(0x001A2B000000LL + i));
            host.addBindValue(QStringLiteral("10.0.0.%1").arg(i));
            host.addBindValue(kro::Int64ToMacStr(0x001A2B000000LL + i));
            host.addBindValue(code);
            host.addBindValue(name);
            host.addBindValue(QStringLiteral("010-%1").arg(i));
            host.addBindValue(QStringLiteral("desk %1").arg(i));
            if (!user.exec() || !host.exec()) {
                State.SkipWithError("insert failed");
                break;
            }
        }
        db.commit();
    }
    // A user and its host count as one item, as in BM_Import, so the two rates compare directly.
    State.SetItemsProcessed(State.iterations() * kLines);
}

} // namespace

int main(int argc, char** argv) {
    // Qt Sql needs an application object to load its database drivers, so this comes before the
    // first database is opened.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Owns the databases; the benchmarks registered below keep bare pointers to them, so the list
    // must stay intact until the run is over.
    std::vector<std::pair<QString, std::unique_ptr<kro::TKroDatabase>>> engines;
    engines.emplace_back(QStringLiteral("sqlite"), MakeDatabase(kro::TDbEngine::SQLite, QStringLiteral("ipm")));
    if (kro::bench::PostgresNamed()) {
        engines.emplace_back(QStringLiteral("postgres"), MakeDatabase(kro::TDbEngine::Postgres, QString()));
    }
    for (auto& [name, db] : engines) {
        // Registered at run time because the engines are known only now; the names come out as
        // BM_BareInserts/sqlite and so on.
        benchmark::RegisterBenchmark(("BM_BareInserts/" + name).toStdString().c_str(), BM_BareInserts, db.get())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Import/" + name).toStdString().c_str(), BM_Import, db.get())
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [name, db] : engines) {
        // Gives up ownership of each database, so no benchmark may run after this.
        kro::bench::DropScratchDatabase(std::move(db));
    }
    return 0;
}
