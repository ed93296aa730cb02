// The upgrade log page over generated monthly log tables on each engine: which months and bounds a range reads,
// the entries it leaves out, and the names of devices the device list no longer holds.

#include "console/fwupgrade/UF_FWUpgradeLog.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Utils.h"
#include "common/FirmwareRecords.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"
#include "testing/EngineDatabase.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDateEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

namespace kro::console {
namespace {

// Both listed devices report this model, so Rows can compare the task's model cell with
// ModelDisplayName(kModel).
constexpr int kModel = 93;

// One log row to insert. Day does double duty: its month picks the table the row goes into, and it
// fills both LogDate and LogDateTime.
struct TEntry {
    int TaskID;
    // The ranges expect entries of type 2 only; "type1" lies inside several of them and must still
    // be missing.
    int LogType;
    int DeviceID;
    QDate Day;
    // Codes 0 and 1 are expected to be left out, so "mar05" with code 2 is the lowest one shown.
    int LogCode;
    // Identifies the entry in the expected lists, so each message has to be unique.
    const char* Msg;
};

// March and May hold entries; April too; February has no table.
const TEntry kEntries[] = {
    {7, 2, 1001, QDate(2026, 3, 5), 2, "mar05"},  {7, 2, 1001, QDate(2026, 3, 20), 3, "mar20"},
    {7, 1, 1001, QDate(2026, 3, 21), 3, "type1"}, {7, 2, 1002, QDate(2026, 3, 22), 1, "code1"},
    {7, 2, 1002, QDate(2026, 3, 23), 0, "code0"}, {8, 2, 1005, QDate(2026, 4, 2), 4, "apr02"},
    {8, 2, 1001, QDate(2026, 4, 15), 4, "apr15"}, {7, 2, 1002, QDate(2026, 5, 1), 5, "may01"},
};

// Each test calls Open first, which builds and fills a database, and then creates a page over it.
// The order matters because the page's hooks take the raw pointer held by Db, so a page must be
// gone before the next Open replaces that connection.
class FWUpgradeLogTest : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;
    // Declared before Db and therefore destroyed after it: the connection closes before the
    // scratch database object goes.
    std::unique_ptr<test::ScratchPgDatabase> Pg;
    std::unique_ptr<TKroDatabase> Db;

    bool Exec(const QString& Sql, const QString& Table = QString()) {
        TKroQuery q(*Db);
        if (!q.Exec(Sql, Table)) {
            qWarning() << q.LastError();
            return false;
        }
        return true;
    }

    // Returns false both for an engine that gives no settings and for a statement that fails, so
    // the callers decide whether that means a skip or a failure.
    bool Open(const std::string& Engine) {
        // The previous test's connection is closed first, since the same SQLite path and the same
        // Pg are handed to EngineSettings next.
        Db.reset();
        const std::optional<TDbSettings> settings =
            test::EngineSettings(Engine, Dir.filePath(QStringLiteral("log.sqlite3")), Pg);
        if (!settings) {
            return false;
        }
        Db = std::make_unique<TKroDatabase>(*settings);
        // A range that touches February 2026 meets a month without a table. Every name listed here
        // needs a layout, because the result of LayoutOf is dereferenced directly.
        for (const QString& table : {QStringLiteral("FWUpgradeProfile"), QStringLiteral("KROLog_202603"),
                                     QStringLiteral("KROLog_202604"), QStringLiteral("KROLog_202605")}) {
            for (const QString& sql :
                 KroSchema::CreateStatements(*KroSchema::LayoutOf(table), table, settings->Engine)) {
                if (!Exec(sql)) {
                    return false;
                }
            }
        }
        // The times are seconds of the day: 3600 on 1 March is what Rows reads back as "2026.03.01
        // 01:00:00".
        return AddProfile(7, QStringLiteral("night upgrade"), QDate(2026, 3, 1), 3600) &&
               AddProfile(8, QStringLiteral("retry"), QDate(2026, 4, 1), 7200) && AddEntries();
    }

    // The task name is written only inside the ProfileData record, while ImageName has its own
    // column. The name shown in a task row therefore proves that the stored record was decoded.
    bool AddProfile(int TaskID, const QString& Name, const QDate& Day, int Time) {
        TFirmwareTaskRec rec = NewFirmwareTask();
        rec.TaskID = TaskID;
        SetFirmwareTaskName(rec, Name);
        TKroQuery q(*Db);
        return q.Prepare(QStringLiteral("INSERT INTO FWUpgradeProfile (TaskID, ImageName, TaskDate, TaskTime, "
                                        "ProfileData) VALUES (:pTaskID, :pImageName, :pTaskDate, :pTaskTime, "
                                        ":pProfileData)")) &&
               q.Bind(QStringLiteral("pTaskID"), TaskID) &&
               q.Bind(QStringLiteral("pImageName"), QStringLiteral("system.px1xxg.v2.0.%1.encrypted").arg(TaskID)) &&
               q.Bind(QStringLiteral("pTaskDate"), qlonglong(DateToDayNumber(Day))) &&
               q.Bind(QStringLiteral("pTaskTime"), Time) &&
               q.Bind(QStringLiteral("pProfileData"), FirmwareTaskBytes(rec)) && q.Exec();
    }

    bool AddEntries() {
        for (const TEntry& e : kEntries) {
            // A fresh query for each entry, as the table name put in for [TableName] changes with
            // the month: "mar05" goes to KROLog_202603 and "apr02" to KROLog_202604.
            TKroQuery q(*Db);
            if (!q.Prepare(QStringLiteral("INSERT INTO [TableName] (TaskID, LogType, DeviceID, LogDate, LogTime, "
                                          "LogDateTime, LogCode, LogMsg) VALUES (:pTaskID, :pLogType, :pDeviceID, "
                                          ":pLogDate, 0, :pLogDateTime, :pLogCode, :pLogMsg)"),
                           TableNames::Dated(QStringLiteral("KROLog_"), e.Day)) ||
                !q.Bind(QStringLiteral("pTaskID"), e.TaskID) || !q.Bind(QStringLiteral("pLogType"), e.LogType) ||
                !q.Bind(QStringLiteral("pDeviceID"), e.DeviceID) ||
                !q.Bind(QStringLiteral("pLogDate"), qlonglong(DateToDayNumber(e.Day))) ||
                !q.Bind(QStringLiteral("pLogDateTime"), e.Day.toString(QStringLiteral("yyyy.MM.dd 00:00:00"))) ||
                !q.Bind(QStringLiteral("pLogCode"), e.LogCode) ||
                !q.Bind(QStringLiteral("pLogMsg"), QLatin1String(e.Msg)) || !q.Exec()) {
                qWarning() << q.LastError();
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<TFM_FWUpgradeLog> Page() {
        TFWUpgradeLogHooks hooks;
        hooks.Database = Db.get();
        hooks.TableExists = [this](const QString& Table) {
            const std::optional<bool> exists = Db->TableExists(Table, nullptr);
            // A lookup that gives no answer counts as a missing table.
            return exists.value_or(false);
        };
        // Device 1005, which wrote "apr02", gets no result here, and its row must then show the
        // text from MarkedName.
        hooks.ListedDevice = [](int ID) -> std::optional<TFWUpgradeLogHooks::TListed> {
            if (ID == 1001 || ID == 1002) {
                return TFWUpgradeLogHooks::TListed{QStringLiteral("sw-%1").arg(ID), kModel};
            }
            return std::nullopt;
        };
        hooks.MarkedName = [](int ID) { return QStringLiteral("**gone-%1").arg(ID); };
        // A fixed day keeps the page's starting range independent of the clock.
        hooks.Today = [] { return QDate(2026, 5, 20); };
        return std::make_unique<TFM_FWUpgradeLog>(hooks);
    }

    // The messages of the tree, sorted.
    static QStringList Messages(const QTreeWidget& Tree) {
        QStringList out;
        for (int t = 0; t < Tree.topLevelItemCount(); ++t) {
            const QTreeWidgetItem* task = Tree.topLevelItem(t);
            for (int d = 0; d < task->childCount(); ++d) {
                for (int m = 0; m < task->child(d)->childCount(); ++m) {
                    out << task->child(d)->child(m)->text(TFM_FWUpgradeLog::Col_Log);
                }
            }
        }
        // Sorting frees the comparison from the order of tasks and devices in the tree. Expected
        // lists must be in alphabetical order too, hence "apr02" before "mar20".
        std::sort(out.begin(), out.end());
        return out;
    }

private Q_SLOTS:
    void Ranges_data() {
        QTest::addColumn<QString>("Engine");
        for (const std::string& e : test::DatabaseEngines()) {
            const QString engine = QString::fromStdString(e);
            QTest::newRow(qPrintable(engine)) << engine;
        }
    }
    void Ranges() {
        QFETCH(QString, Engine);
        if (!Open(Engine.toStdString())) {
            // Where PostgreSQL is required, failing to open it is a test failure; otherwise the
            // row is skipped.
            QVERIFY2(!test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        // Both bounds are inclusive: "mar20" is read by a range ending on 20 March and "may01" by
        // one ending on 1 May. In the three-month case "apr15" must appear although 15 is past the
        // last bound's day of the month, so the bounds may cut only the first and last months.
        const struct {
            const char* Case;
            QDate First;
            QDate Last;
            QStringList Expected;
        } cases[] = {
            {"one month, both bounds", QDate(2026, 3, 1), QDate(2026, 3, 31), {"mar05", "mar20"}},
            {"inside one month", QDate(2026, 3, 6), QDate(2026, 3, 20), {"mar20"}},
            {"15 March to 10 April", QDate(2026, 3, 15), QDate(2026, 4, 10), {"apr02", "mar20"}},
            {"three months, the middle one whole",
             QDate(2026, 3, 10),
             QDate(2026, 5, 1),
             {"apr02", "apr15", "mar20", "may01"}},
            {"a month without its table", QDate(2026, 2, 1), QDate(2026, 3, 10), {"mar05"}},
            {"end before the start", QDate(2026, 4, 10), QDate(2026, 3, 1), {}},
        };
        // One page serves all cases, so each load must also clear the one before: the reversed
        // range has to leave an empty tree right after "mar05" was shown.
        std::unique_ptr<TFM_FWUpgradeLog> page = Page();
        for (const auto& c : cases) {
            page->LoadRange(c.First, c.Last);
            QVERIFY2(
                Messages(*page->TL_Log) == c.Expected,
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.Case), Messages(*page->TL_Log).join(','))));
        }
    }

    // Task, device and message rows; a device the list lost shows its stored name marked, and a task whose first
    // entry is of such a device shows no model.
    void Rows() {
        if (!Open("sqlite")) {
            QFAIL("no database");
        }
        std::unique_ptr<TFM_FWUpgradeLog> page = Page();
        page->resize(720, 360);
        // Unlike Ranges, this goes through the date editors and Refresh, the way an operator does.
        page->DE_Date1->setDate(QDate(2026, 3, 1));
        page->DE_Date2->setDate(QDate(2026, 5, 31));
        QSignalSpy done(page.get(), &TFM_FWUpgradeLog::RefreshDone);
        page->Refresh();
        // Checked without waiting, so the signal must have been emitted exactly once before
        // Refresh returned.
        QCOMPARE(done.count(), 1);
        QTreeWidget& tree = *page->TL_Log;
        QCOMPARE(tree.topLevelItemCount(), 2);
        const QTreeWidgetItem* night = tree.topLevelItem(0);
        QCOMPARE(night->text(TFM_FWUpgradeLog::Col_Log), QStringLiteral("night upgrade"));
        QCOMPARE(night->text(TFM_FWUpgradeLog::Col_Time), QStringLiteral("2026.03.01 01:00:00"));
        QCOMPARE(night->text(TFM_FWUpgradeLog::col_Model), ModelDisplayName(kModel));
        QCOMPARE(night->text(TFM_FWUpgradeLog::col_ImageName), QStringLiteral("system.px1xxg.v2.0.7.encrypted"));
        QCOMPARE(night->childCount(), 2);
        QCOMPARE(night->child(0)->text(TFM_FWUpgradeLog::Col_Log), QStringLiteral("sw-1001"));
        // "mar05" and "mar20"; "type1" belongs to the same device and task but is left out.
        QCOMPARE(night->child(0)->childCount(), 2);
        QCOMPARE(night->child(0)->child(1)->text(TFM_FWUpgradeLog::Col_Time), QStringLiteral("2026.03.20 00:00:00"));
        const QTreeWidgetItem* retry = tree.topLevelItem(1);
        QCOMPARE(retry->text(TFM_FWUpgradeLog::Col_Log), QStringLiteral("retry"));
        // Device 1001 also has an entry in this task and its model is known, but it comes second
        // and does not fill the cell.
        QCOMPARE(retry->text(TFM_FWUpgradeLog::col_Model), QString());
        QCOMPARE(retry->child(0)->text(TFM_FWUpgradeLog::Col_Log), QStringLiteral("**gone-1005"));
        QCOMPARE(retry->child(1)->text(TFM_FWUpgradeLog::Col_Log), QStringLiteral("sw-1001"));
        QVERIFY(retry->isExpanded() && retry->child(0)->isExpanded());
        // Devices are counted per task: 1001 and 1002 under the first, 1005 and 1001 under the
        // second. That makes 4, though only three different devices occur.
        QCOMPARE(page->HeaderComment(), QStringLiteral("2 Task - 4 Device"));
        QCOMPARE(page->HeaderTitle(), QStringLiteral("Range : 2026-03-01 - 2026-05-31"));
        test::SaveWidgetShot(*page, QStringLiteral("fwupgrade_log"));
    }

    // The page starts on the current month up to today.
    void StartsOnTheCurrentMonth() {
        if (!Open("sqlite")) {
            QFAIL("no database");
        }
        std::unique_ptr<QWidget> sheet = std::make_unique<QWidget>();
        // Only Database and Today are set; the entries must load with the other hooks left as they
        // are by default.
        TFWUpgradeLogHooks hooks;
        hooks.Database = Db.get();
        hooks.Today = [] { return QDate(2026, 3, 25); };
        TFM_FWUpgradeLog* page = TFM_FWUpgradeLog::CreateInSheet(sheet.get(), hooks);
        QCOMPARE(page->DE_Date1->date(), QDate(2026, 3, 1));
        QCOMPARE(page->DE_Date2->date(), QDate(2026, 3, 25));
        // Nothing here calls LoadRange or Refresh, so creating the page must already have read the
        // range. The entries of 21 to 23 March fall inside it and are still left out by type or
        // code.
        QCOMPARE(Messages(*page->TL_Log), (QStringList{"mar05", "mar20"}));
    }
};

KRO_WIDGET_TEST(FWUpgradeLogTest)

} // namespace
} // namespace kro::console

#include "UF_FWUpgradeLog_test.moc"
