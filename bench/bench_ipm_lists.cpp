// Opening the IP user list (groups, users and their hosts) and the registered-host list over 10,000 and 50,000 rows
// of SQLite, beside a bare loop that reads the same rows of the same statements into plain records, in the same run.
// Each opening also reports the largest gap of the GUI thread over it ("gap_ms"), as a freeze meter sees it. The
// "Shown" openings are the operator's: the window is on screen while it fills (the progress window over it), and the
// opening ends once the view has laid out and painted the rows. The closings close a list shown and painted (the user
// list opened to every address): their time is the GUI thread's in the close, and "gap_ms" its largest gap over the
// close and the events after it, while the rows are freed on a worker. The closings also run at 100,000 rows.
#include "bench/BenchDatabase.h"
#include "bench/BenchMain.h"

#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/UL_IPUser.h"

#include "testing/FreezeMeter.h"

#include "common/CU_Net.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace {

using namespace kro;
using namespace kro::console;

constexpr int kGroups = 20;

// Users in kGroups groups, each user with one registered host: Rows users and Rows hosts.
class TListData {
public:
    TKroDatabase& Database(int Rows) {
        std::unique_ptr<TKroDatabase>& db = FDatabases[Rows];
        if (!db) {
            db = Make(Rows);
        }
        return *db;
    }

private:
    std::unique_ptr<TKroDatabase> Make(int Rows) {
        auto db = bench::OpenScratchDatabase(
            TDbEngine::SQLite, FFolder.filePath(QStringLiteral("lists-%1.sqlite3").arg(Rows)), "bench_ipm_lists");
        for (const char* table : {"IP_Users", "RegIP_DATA", "IPM_DATA", "MgmtGroup"}) {
            const QString name = QString::fromLatin1(table);
            for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(name), name, db->Engine())) {
                Exec(*db, sql);
            }
        }
        TKroTransaction tx(*db);
        for (int g = 0; g < kGroups; ++g) {
            Exec(*db, QStringLiteral("INSERT INTO MgmtGroup (GroupType, GroupCode, GroupName, ParentCode, Descript) "
                                     "VALUES (30, %1, 'group %1', %2, '')")
                          .arg(g + 1)
                          .arg(g < 4 ? 0 : g % 4 + 1));
        }
        TKroQuery user(*db);
        TKroQuery host(*db);
        user.Prepare(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName, Phone, EMail, Descript) "
                                    "VALUES (:pCode, :pName, :pGroup, '010', 'u@example.com', 'desk')"));
        host.Prepare(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, "
                                    "DEVICETYPE, VLAN, RX_Port, On_line, UserCode, UserName, HOSTNAME, WORKGROUP, "
                                    "MacCompany, Descript, PhoneNo, IP_Addr, Mac_Addr) VALUES (:pID, 0, :pIP, 0, "
                                    ":pMac, 0, 1, -1, -1, 0, :pUser, :pName, 'pc', 'wg', 'Vendor', 'desk', '010', "
                                    ":pIPText, :pMacText)"));
        for (int i = 0; i < Rows; ++i) {
            // Stored in an order the lists have to sort.
            const int n = int((qint64(i) * 7919) % Rows);
            const QString name = QStringLiteral("user %1").arg(n, 6, 10, QLatin1Char('0'));
            user.Bind(QStringLiteral("pCode"), i + 1);
            user.Bind(QStringLiteral("pName"), name);
            user.Bind(QStringLiteral("pGroup"), QStringLiteral("group %1").arg(i % kGroups + 1));
            user.Exec();
            const qint64 ip = (10LL << 24) + n + 1;
            const qint64 mac = 0x001A2B000000LL + n;
            host.Bind(QStringLiteral("pID"), i + 1);
            host.Bind(QStringLiteral("pIP"), ip);
            host.Bind(QStringLiteral("pMac"), mac);
            host.Bind(QStringLiteral("pUser"), i + 1);
            host.Bind(QStringLiteral("pName"), name);
            host.Bind(QStringLiteral("pIPText"), IPv4ToStr(ip, true));
            host.Bind(QStringLiteral("pMacText"), Int64ToMacStr(mac));
            host.Exec();
        }
        tx.Commit();
        return db;
    }

    static void Exec(TKroDatabase& Db, const QString& Sql) {
        TKroQuery q(Db);
        if (!q.Exec(Sql)) {
            qFatal("bench_ipm_lists: %s", qPrintable(q.LastError()));
        }
    }

    QTemporaryDir FFolder;
    std::map<int, std::unique_ptr<TKroDatabase>> FDatabases;
};

TListData& Data() {
    return bench::SharedFixture<TListData>();
}

TIpmContext Context(TKroDatabase& Db) {
    TIpmContext c;
    c.Database = &Db;
    c.MayChange = [] { return true; };
    return c;
}

// Every row of the statement read into plain records, as any reader of the rows must.
qint64 ReadRows(TKroDatabase& Db, const QString& Sql) {
    TKroQuery q(Db);
    q.Exec(Sql);
    struct TRow {
        QVariant Values[18];
    };
    std::vector<TRow> rows;
    const int columns = q.Record().count();
    while (q.Next()) {
        TRow& r = rows.emplace_back();
        for (int c = 0; c < columns && c < 18; ++c) {
            r.Values[c] = q.Value(c);
        }
    }
    return qint64(rows.size());
}

const QString kUserRows =
    QStringLiteral("SELECT IpUserCode, IpUserName, GroupName, Phone, EMail, Descript FROM Ip_Users");
const QString kUserHostRows =
    QStringLiteral("SELECT UserCode, IP_Addr, MAC_Addr, VLan, RX_PORT, IP_No, PhoneNo, Descript FROM RegIP_DATA");
const QString kHostRows = QStringLiteral(
    "SELECT RegIP_DATA.Mgmt_ID, RegIP_DATA.Device_ID, RegIP_DATA.IP_No, RegIP_DATA.IP_No_V6, RegIP_DATA.Mac_No, "
    "RegIP_DATA.IsDHCP, RegIP_DATA.DEVICETYPE, RegIP_DATA.VLAN, RegIP_DATA.RX_Port, RegIP_DATA.On_line, "
    "RegIP_DATA.UserCode, RegIP_DATA.UserName, RegIP_DATA.HOSTNAME, RegIP_DATA.WORKGROUP, RegIP_DATA.MacCompany, "
    "RegIP_DATA.Descript, RegIP_DATA.PhoneNo, IP_Users.GroupName FROM RegIP_DATA LEFT JOIN IP_Users ON "
    "RegIP_DATA.UserCode=IP_Users.IPUserCode");

void BM_UserRowsBareLoop(benchmark::State& State) {
    TKroDatabase& db = Data().Database(int(State.range(0)));
    for (auto _ : State) {
        benchmark::DoNotOptimize(ReadRows(db, kUserRows) + ReadRows(db, kUserHostRows));
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

// The largest gap of the GUI thread over Fill, the window hidden.
std::chrono::milliseconds HiddenFill(const std::function<void()>& Fill) {
    kro::test::TFreezeMeter meter;
    meter.Start();
    Fill();
    return meter.Stop();
}

// Shows Window, fills it with Fill and serves the events until the view has laid the rows out and painted them: the
// largest gap of the GUI thread over it all.
std::chrono::milliseconds ShownFill(QWidget& Window, const std::function<void()>& Fill) {
    Window.show();
    QCoreApplication::processEvents();
    int passes = 0;
    // A few turns of the event loop after the fill: the delayed layout of the view, then its paint.
    return kro::test::LargestGapOver(Fill, [&passes] { return ++passes > 5; });
}

struct TUserList {
    static std::unique_ptr<TFL_IPUser> Make(TKroDatabase& Db) {
        return std::make_unique<TFL_IPUser>(nullptr, Context(Db), false);
    }
    static void Fill(TFL_IPUser& List) { List.Reload(); }
    // Every group and user opened: the tree holds a persistent index for each.
    static void OpenAll(TFL_IPUser& List) { List.Tree()->expandAll(); }
    static bool Whole(const TFL_IPUser& List, int Rows) {
        return List.La_Count->text().contains(QStringLiteral("User : ") + QLocale(QLocale::English).toString(Rows));
    }
    static constexpr const char* kMissing = "not every user was listed in its group";
};

struct THostList {
    static std::unique_ptr<TFL_IPMgmt> Make(TKroDatabase& Db) {
        auto list = std::make_unique<TFL_IPMgmt>(nullptr, Context(Db), QString(), false);
        list->DeviceName = [](std::int32_t) { return QString(); };
        return list;
    }
    static void Fill(TFL_IPMgmt& List) { List.LoadList(); }
    static void OpenAll(TFL_IPMgmt&) {}
    static bool Whole(const TFL_IPMgmt& List, int Rows) { return List.Model()->rowCount() == Rows; }
    static constexpr const char* kMissing = "not every host was listed";
};

// Opens a list of State's rows, made and filled anew each time, hidden or shown; its largest gap is "gap_ms".
template <class TList> void Openings(benchmark::State& State, bool Shown) {
    const int rows = int(State.range(0));
    TKroDatabase& db = Data().Database(rows);
    std::chrono::milliseconds gap{0};
    for (auto _ : State) {
        const auto list = TList::Make(db);
        const auto fill = [&list] { TList::Fill(*list); };
        gap = std::max(gap, Shown ? ShownFill(*list, fill) : HiddenFill(fill));
        if (!TList::Whole(*list, rows)) {
            State.SkipWithError(TList::kMissing);
        }
    }
    State.counters["gap_ms"] = double(gap.count());
    State.SetItemsProcessed(State.iterations() * rows);
}

// Closes a list of State's rows, filled and shown anew each time (not timed); manual time: the close on the GUI thread.
template <class TList> void Closings(benchmark::State& State) {
    const int rows = int(State.range(0));
    TKroDatabase& db = Data().Database(rows);
    std::chrono::milliseconds gap{0};
    for (auto _ : State) {
        auto list = TList::Make(db);
        TList::Fill(*list);
        if (!TList::Whole(*list, rows)) {
            State.SkipWithError(TList::kMissing);
            break;
        }
        TList::OpenAll(*list);
        list->show();
        QCoreApplication::processEvents();
        std::chrono::steady_clock::duration closing{};
        int passes = 0;
        const auto close = [&list, &closing] {
            const auto start = std::chrono::steady_clock::now();
            list.reset();
            closing = std::chrono::steady_clock::now() - start;
        };
        gap = std::max(gap, kro::test::LargestGapOver(close, [&passes] { return ++passes > 5; }));
        State.SetIterationTime(std::chrono::duration<double>(closing).count());
    }
    State.counters["gap_ms"] = double(gap.count());
    State.SetItemsProcessed(State.iterations() * rows);
}

void BM_IPUserListOpen(benchmark::State& State) {
    Openings<TUserList>(State, false);
}

void BM_IPUserListShown(benchmark::State& State) {
    Openings<TUserList>(State, true);
}

void BM_IPUserListClose(benchmark::State& State) {
    Closings<TUserList>(State);
}

void BM_HostRowsBareLoop(benchmark::State& State) {
    TKroDatabase& db = Data().Database(int(State.range(0)));
    for (auto _ : State) {
        benchmark::DoNotOptimize(ReadRows(db, kHostRows));
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_HostListOpen(benchmark::State& State) {
    Openings<THostList>(State, false);
}

void BM_HostListShown(benchmark::State& State) {
    Openings<THostList>(State, true);
}

void BM_HostListClose(benchmark::State& State) {
    Closings<THostList>(State);
}

} // namespace

BENCHMARK(BM_UserRowsBareLoop)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IPUserListOpen)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IPUserListShown)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IPUserListClose)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostRowsBareLoop)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostListOpen)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostListShown)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostListClose)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return kro::bench::RunInApplication<QApplication, TListData>(argc, argv);
}
