// The configuration page's tree over a generated catalogue of 2,000 rows on SQLite: building the tree from the
// catalogue table and showing one answer for every item, each beside a bare loop over the same rows (the rows
// read with Qt Sql into plain records; the answers stored in a hash by OID).
#include "bench/BenchDatabase.h"
#include "bench/BenchMain.h"

#include "common/db/ColumnOps.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "console/snmpconfig/U_ConfigRead.h"
#include "console/snmpconfig/U_ConfigTree.h"

#include <QApplication>
#include <QHash>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <vector>

namespace {

constexpr int kFolders = 40;
// Folders are part of this count: rows 0 to 39 are folders and the other 1,960 are items below
// them.
constexpr int kRows = 2000;
const QString kTable = QStringLiteral("CONFIG_9916");

// Dir is declared before Db because members are destroyed in reverse order: the database goes
// first, then the directory that holds its file.
struct TFixture {
    QTemporaryDir Dir;
    std::unique_ptr<kro::TKroDatabase> Db;
    kro::console::TConfigValues Answers;

    TFixture() {
        Db = kro::bench::OpenScratchDatabase(kro::TDbEngine::SQLite, Dir.filePath(QStringLiteral("c.sqlite3")),
                                             "bench_configtree");
        kro::TColumnOps ops(*Db, [](const QString&) {});
        ops.CreateTable(kTable);
        // One transaction spans all the inserts. SQLite would otherwise commit each row by itself,
        // which makes the set-up far slower.
        kro::TKroTransaction tx(*Db);
        kro::TKroQuery q(*Db);
        // The parameter :pN stands twice in the statement, so one bind fills both DisplayName and
        // ConfigName.
        q.Prepare(QStringLiteral("INSERT INTO CONFIG_9916 (NodeLevel, IndexNo, PARENT, DisplayName, ConfigName, "
                                 "ImageIdx, ReadOnly, Oid_R, DataType, Discript) VALUES (:pL, :pI, :pP, :pN, :pN, -1, "
                                 "FALSE, :pO, :pT, '1=Enable,2=Disable')"));
        for (int i = 0; i < kRows; ++i) {
            const bool folder = i < kFolders;
            q.Bind(QStringLiteral("pL"), folder ? 0 : 1);
            q.Bind(QStringLiteral("pI"), 1000 + i);
            // An item's parent is the IndexNo of a folder. Row 85 gives 85 % 40 = 5 and so parent
            // 1005, the index of folder row 5. Each folder gets 49 items this way, and a folder's
            // own parent is 0.
            q.Bind(QStringLiteral("pP"), folder ? 0 : 1000 + i % kFolders);
            q.Bind(QStringLiteral("pN"), QStringLiteral("Item %1").arg(i));
            q.Bind(QStringLiteral("pO"), folder ? QString() : QStringLiteral("1.3.6.1.2.1.99.%1.0").arg(i));
            q.Bind(QStringLiteral("pT"), i % 2 == 0 ? QStringLiteral("INT_BOOL") : QStringLiteral("STR"));
            q.Exec();
            if (!folder) {
                // The OID is built just as in the row bound above, so each answer belongs to one
                // item. Change both together, or the answers no longer match the tree.
                Answers.push_back({QStringLiteral("1.3.6.1.2.1.99.%1.0").arg(i), QStringLiteral("2")});
            }
        }
        tx.Commit();
    }
};

TFixture& Fixture() {
    return kro::bench::SharedFixture<TFixture>();
}

void BM_BuildTree(benchmark::State& State) {
    kro::console::TConfigTree tree;
    for (auto _ : State) {
        // The same tree object is filled again at each pass, so the time includes whatever
        // BuildTree does with the items of the pass before.
        tree.BuildTree(*Fixture().Db, kTable, nullptr);
        benchmark::DoNotOptimize(tree.FScalarOids().size());
    }
    State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_BareRowLoop(benchmark::State& State) {
    struct TRecord {
        int Level, Index, Parent;
        QString Name, Oid, Kind;
    };
    for (auto _ : State) {
        std::vector<TRecord> records;
        // One query per level, five in each pass. The fixture only has rows at levels 0 and 1, so
        // the last three return nothing but still cost a prepare and an execution.
        for (int level = 0; level <= 4; ++level) {
            QSqlQuery q(Fixture().Db->Connection());
            q.prepare(QStringLiteral("SELECT * FROM CONFIG_9916 WHERE NodeLevel=? ORDER BY IndexNo"));
            q.addBindValue(level);
            q.exec();
            while (q.next()) {
                // Values are taken by position from SELECT *, so they depend on the column order
                // of the created table. A column added or moved before position 12 would put other
                // data into the records without any error.
                records.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString(),
                                   q.value(7).toString(), q.value(12).toString()});
            }
        }
        benchmark::DoNotOptimize(records.size());
    }
    State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_BareRowLoop)->Unit(benchmark::kMillisecond);

void BM_ApplyValues(benchmark::State& State) {
    kro::console::TConfigTree tree;
    // The tree is built once before the loop, so only the applying of answers is timed. It is
    // built before the reader is made on it.
    tree.BuildTree(*Fixture().Db, kTable, nullptr);
    kro::console::TConfigReader reader(tree);
    for (auto _ : State) {
        reader.ApplyValues(Fixture().Answers);
    }
    // Counted in answers, 1,960 a pass, since folders have none. The rate is therefore per answer
    // and not per catalogue row.
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Fixture().Answers.size()));
}
BENCHMARK(BM_ApplyValues)->Unit(benchmark::kMillisecond);

void BM_BareAnswerLoop(benchmark::State& State) {
    // The hash outlives the passes: the first one inserts 1,960 keys, and later ones only replace
    // the values under the same keys, so the size stays the same.
    QHash<QString, QString> values;
    for (auto _ : State) {
        for (const kro::console::TConfigValue& v : Fixture().Answers) {
            values.insert(v.Oid, v.Value);
        }
        benchmark::DoNotOptimize(values.size());
    }
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Fixture().Answers.size()));
}
BENCHMARK(BM_BareAnswerLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return kro::bench::RunInApplication<QApplication, TFixture>(argc, argv);
}
