// The summary's route view of 10,000 rows: four walked columns matched to their rows by the index after each
// column's OID and put into the result list's model, beside a positional fill of the same columns (the k-th value
// to the k-th row) into the same model, in the same run.

#include "BenchMain.h"

#include "console/views/U_SummaryViews.h"

#include <QGuiApplication>
#include <QStandardItemModel>

#include <vector>

namespace {

using namespace kro;
using namespace kro::console;

constexpr int kRoutes = 10000;

struct RouteFixture {
    std::vector<TSNMPObject> Dest, Mask, Hop, If;
    RouteFixture() {
        for (int i = 0; i < kRoutes; ++i) {
            const QString dest = QStringLiteral("10.%1.%2.0").arg(i / 256).arg(i % 256);
            const QString column = QStringLiteral("1.3.6.1.2.1.4.21.1.");
            Dest.push_back({column + QStringLiteral("1.") + dest, dest, SnmpIpAddress, {}});
            Mask.push_back({column + QStringLiteral("11.") + dest, QStringLiteral("255.255.255.0"), SnmpIpAddress, {}});
            Hop.push_back({column + QStringLiteral("7.") + dest, QStringLiteral("10.255.0.1"), SnmpIpAddress, {}});
            If.push_back({column + QStringLiteral("2.") + dest, QString::number(i % 48 + 1), SnmpInteger, {}});
        }
    }
};

RouteFixture& Fixture() {
    return kro::bench::SharedFixture<RouteFixture>();
}

// Answers the route view's walks from the fixture's columns.
class RouteAgent final : public ISummaryAgent {
public:
    bool Get(const QStringList&, std::vector<TSNMPObject>& Rows) override {
        Rows.clear();
        return false;
    }
    bool Walk(const QString& Oid, std::vector<TSNMPObject>& Rows) override {
        RouteFixture& f = Fixture();
        const QString last = Oid.section(QLatin1Char('.'), -1);
        Rows = last == QStringLiteral("1")    ? f.Dest
               : last == QStringLiteral("11") ? f.Mask
               : last == QStringLiteral("7")  ? f.Hop
                                              : f.If;
        return true;
    }
    void Pause(int) override {}
};

void BM_RouteViewByIndex(benchmark::State& State) {
    RouteAgent agent;
    const std::vector<TResultColumn> columns = SummaryColumns(svRoute, false, false);
    for (auto _ : State) {
        QStandardItemModel model;
        model.setColumnCount(static_cast<int>(columns.size()));
        const TSummaryResult r = ShowRouteTable(agent);
        AppendResultRows(model, r.Rows, columns);
        benchmark::DoNotOptimize(model.rowCount());
    }
    State.SetItemsProcessed(State.iterations() * kRoutes);
}
BENCHMARK(BM_RouteViewByIndex)->Unit(benchmark::kMillisecond);

// The same columns by position: the rows of the first walk, then the k-th value of each further walk.
void BM_RouteViewByPosition(benchmark::State& State) {
    RouteAgent agent;
    const std::vector<TResultColumn> columns = SummaryColumns(svRoute, false, false);
    for (auto _ : State) {
        QStandardItemModel model;
        model.setColumnCount(static_cast<int>(columns.size()));
        std::vector<TSNMPObject> values;
        agent.Walk(QStringLiteral("1.3.6.1.2.1.4.21.1.1"), values);
        std::vector<TResultRow> rows;
        rows.reserve(values.size());
        for (const TSNMPObject& v : values) {
            rows.push_back({QStringList{v.Value, {}, {}, {}}, 5, {}});
        }
        int cell = 1;
        for (const char* n : {"11", "7", "2"}) {
            agent.Walk(QStringLiteral("1.3.6.1.2.1.4.21.1.") + QString::fromLatin1(n), values);
            for (std::size_t k = 0; k < values.size() && k < rows.size(); ++k) {
                rows[k].Cells[cell] = values[k].Value;
            }
            ++cell;
        }
        AppendResultRows(model, rows, columns);
        benchmark::DoNotOptimize(model.rowCount());
    }
    State.SetItemsProcessed(State.iterations() * kRoutes);
}
BENCHMARK(BM_RouteViewByPosition)->Unit(benchmark::kMillisecond);

// Only the matching: the rows and the three columns by index, without the model.
void BM_RouteMatchOnly(benchmark::State& State) {
    RouteAgent agent;
    for (auto _ : State) {
        benchmark::DoNotOptimize(ShowRouteTable(agent).Rows.size());
    }
    State.SetItemsProcessed(State.iterations() * kRoutes);
}
BENCHMARK(BM_RouteMatchOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QGuiApplication, RouteFixture>(argc, argv);
}
