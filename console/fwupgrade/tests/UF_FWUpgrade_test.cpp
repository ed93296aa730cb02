// The firmware upgrade manager against the real KRO_Server: a new task reaches the server with its devices and is
// stored for the log, the poll keeps the list in step with the server's tasks (and leaves out a task the table
// lacks), deletion, the detail panel and the buttons, and the failures that leave no task behind.

#include "console/fwupgrade/UF_FWUpgrade.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "testing/console/ConsoleLinkFixture.h"

#include "common/CU_DateUtils.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"
#include "testing/FtpFixture.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <vector>

namespace kro::console {
namespace {

constexpr int kModel = 93;
const QString kImage = QStringLiteral("system.px1xxg.v1.2.3.encrypted");

// The server with an administrator and a viewer, the administrator's link, the server's database and a device
// list of two switches.
struct TWorld {
    kro::test::ServerProcess Server;
    std::vector<std::unique_ptr<test::TConsoleSide>> Sides; // one per link, living as long as the world
    std::unique_ptr<TManageSocket> Link;
    std::unique_ptr<TKroDatabase> Db;
    std::unique_ptr<TDeviceList> Devices;
    std::vector<std::unique_ptr<kro::test::FakeSwitchAgent>> Agents;
    std::vector<std::int32_t> Ids{1001, 1002}; // the devices the picker takes
    QStringList Errors;
    QStringList Sent; // the task commands the window sent, by code
    // The upgrade window the setup gives a task: 01:00 to 02:00 unless a test moves it.
    std::int32_t UpgradeStart = 3600;

    explicit TWorld(const std::string& Engine) : Server(Engine) {}

    bool Start() {
        if (!Server.Ok() ||
            !Server.AddOperator({1, QStringLiteral("admin"), QStringLiteral("s3cret admin"), 1, QString()}) ||
            !Server.AddOperator({2, QStringLiteral("viewer"), QStringLiteral("s3cret viewer"), 0, QString()}) ||
            !Server.Start()) {
            qWarning() << Server.Error() << Server.Output();
            return false;
        }
        Link = Connect(1, QStringLiteral("admin"), QStringLiteral("s3cret admin"));
        Db = std::make_unique<TKroDatabase>(Server.Database());
        Devices = std::make_unique<TDeviceList>(TDeviceList::TTickEvent{}, 50);
        for (const std::int32_t id : Ids) {
            AddDevice(id, QStringLiteral("sw-%1").arg(id));
        }
        return Link != nullptr;
    }

    void AddDevice(std::int32_t ID, const QString& Name) {
        auto d = std::make_unique<TKRODevice>(0, 0, 0, ID, Name);
        d->SetDeviceType(kDeviceTypeOwnSwitch);
        d->SetModelCode(kModel);
        Devices->AddObject(std::move(d));
    }

    // Two switches that the server knows and polls, in place of the console's own two. A task whose devices the
    // server cannot use counts them as not started and ends at its next pass; one with running switches waits for
    // its upgrade window, which the test puts half a day away, so the task stays for as long as the test looks.
    bool ConnectSwitches() {
        Ids.clear();
        Devices = std::make_unique<TDeviceList>(TDeviceList::TTickEvent{}, 50);
        for (std::uint32_t n = 1; n <= 2; ++n) {
            const QString name = QStringLiteral("fw-%1").arg(n);
            Agents.push_back(Server.ConnectAgent(n, name));
            if (!Agents.back() || !Agents.back()->Echo()) {
                return false;
            }
            std::int32_t id = 0;
            for (int tries = 0; tries < 200 && id == 0; ++tries) {
                TKroQuery q(*Db);
                if (q.Prepare(QStringLiteral("SELECT DEVICE_ID FROM Device WHERE MANAGE_NAME = :pName")) &&
                    q.Bind(QStringLiteral("pName"), name) && q.Exec() && q.Next()) {
                    id = q.Value(0).toInt();
                }
                if (id == 0) {
                    QTest::qWait(100);
                }
            }
            if (id == 0) {
                return false;
            }
            Ids.push_back(id);
            AddDevice(id, name);
        }
        UpgradeStart = ((QTime::currentTime().hour() + 12) % 24) * 3600;
        return true;
    }

    std::unique_ptr<TManageSocket> Connect(int Key, const QString& ID, const QString& Password) {
        Sides.push_back(std::make_unique<test::TConsoleSide>(Server.MgmtPort()));
        test::TConsoleSide& side = *Sides.back();
        side.LogIn(Key, ID, Password);
        auto link = std::make_unique<TManageSocket>(side.Options(), side.State(), &side.Bus(), &side.Users());
        // The session, then the login.
        return link->Connect(true) && link->Connect(false) ? std::move(link) : nullptr;
    }

    // The window's context over a link: the picker takes both devices, the setup names the task.
    TFWUpgradeContext Context(TManageSocket& Over, TKroDatabase* Database) {
        TFWUpgradeContext c;
        c.SendTask = [this, &Over](std::int32_t Code, const QByteArray& Task) {
            Sent << QString::number(Code);
            return Over.SendToServer_FWUpgradeData(Code, Task);
        };
        c.SubmitTask = [this, &Over](std::int32_t Code, const QByteArray& Task, TFWUpgradeContext::TTaskDone Done) {
            Sent << QString::number(Code);
            return Over.FirmwareTaskInBackground(Code, Task, std::move(Done));
        };
        c.SendDevices = [this, &Over](std::int32_t TaskID, const std::vector<std::int32_t>& IDs) {
            Sent << QStringLiteral("1285");
            return Over.SendFirmwareTaskData(TaskID, IDs);
        };
        c.Poll = [&Over](TFWUpgradeContext::TPollDone Done) {
            return Over.FirmwareTaskStateInBackground(std::move(Done));
        };
        c.Database = Database;
        c.Devices = Devices.get();
        c.OperatorID = QStringLiteral("admin");
        c.PickTargets = [this](QWidget*, TFirmwareTaskRec& Task, std::vector<std::int32_t>& IDs) {
            Task.ModelCode = kModel;
            IDs = Ids;
            return true;
        };
        c.SetupTask = [this](QWidget*, TFirmwareTaskRec& Task, const TFM_FTPClient*) {
            SetFirmwareTaskName(Task, QStringLiteral("night"));
            SetFirmwareTaskComments(Task, QStringLiteral("floor 2"));
            SetFirmwareTaskUser(Task, QStringLiteral("admin"));
            SetFirmwareTaskImage(Task, kImage);
            Task.ImageMajor = 1;
            Task.ImageMinor = 2;
            Task.ImageBuild = 3;
            Task.UpgradeStart = UpgradeStart;
            Task.UpgradeEnd = UpgradeStart + 3600;
            Task.RebootAfter = 1;
            Task.RebootDays = 1 << 1;
            Task.RebootStart = 10800;
            Task.RebootEnd = 14400;
            return true;
        };
        c.ShowError = [this](const QString&, const QString& Text) { Errors << Text; };
        c.AskYesNo = [](const QString&, const QString&) { return true; };
        c.Now = [] { return QDateTime(QDate(2026, 3, 5), QTime(10, 20, 30)); };
        return c;
    }

    // The server's task identifiers.
    std::vector<std::int32_t> ServerTasks() {
        QByteArray buffer;
        const int n = Link->FirmwareUpgradeTaskState(buffer);
        std::vector<std::int32_t> ids;
        for (const TFirmwareTaskRec& t : FirmwareTasksOf(buffer, n)) {
            ids.push_back(t.TaskID);
        }
        return ids;
    }

    // The stored row of a task: its device blob and deleted mark; nothing without a row.
    std::optional<std::pair<QByteArray, int>> Stored(std::int32_t TaskID) {
        TKroQuery q(*Db);
        if (!q.Prepare(QStringLiteral("SELECT Devices, Deleted, TaskDate, TaskTime FROM FWUpgradeProfile WHERE "
                                      "TaskID = :pTaskID")) ||
            !q.Bind(QStringLiteral("pTaskID"), TaskID) || !q.Exec() || !q.Next()) {
            return std::nullopt;
        }
        return std::make_pair(q.Value(0).toByteArray(), q.Value(1).toInt());
    }
};

// One poll of the window, its answer taken.
bool PollNow(TFM_FWUpgrade& Form) {
    QSignalSpy done(&Form, &TFM_FWUpgrade::PollDone);
    Form.Timer1Timer();
    return !done.isEmpty() || done.wait(10000);
}

// New clicked; true once the server's answer was taken. The buttons rest meanwhile.
bool NewTask(TFM_FWUpgrade& Form) {
    Form.BTN_RetryClick(false);
    if (Form.Busy() && Form.BTN_New->isEnabled()) {
        return false;
    }
    return QTest::qWaitFor([&] { return !Form.Busy(); }, 10000);
}

class FWUpgradeManagerTest : public QObject {
    Q_OBJECT

    static bool Available(const QString& Engine) {
        return Engine == QLatin1String("sqlite") || kro::test::PostgresFromEnv().has_value();
    }

private Q_SLOTS:
    void NewTaskFollowsTheServer_data() {
        QTest::addColumn<QString>("Engine");
        for (const std::string& e : kro::test::DatabaseEngines()) {
            QTest::newRow(e.c_str()) << QString::fromStdString(e);
        }
    }
    // New sends 1281 and 1285, stores the row, shows the task with its devices; the poll keeps it and its
    // device cells follow the devices' state records; Delete removes it on the server and marks the row.
    void NewTaskFollowsTheServer() {
        QFETCH(QString, Engine);
        if (!Available(Engine)) {
            QVERIFY2(!kro::test::PostgresRequired(), "no PostgreSQL server");
            QSKIP("no PostgreSQL server");
        }
        TWorld world(Engine.toStdString());
        QVERIFY(world.Start());
        QVERIFY(world.ConnectSwitches());
        TFM_FWUpgrade form(nullptr, world.Context(*world.Link, world.Db.get()));
        form.resize(900, 600);
        QVERIFY(NewTask(form));
        QVERIFY2(world.Errors.isEmpty(), qPrintable(world.Errors.join('|')));
        QCOMPARE(world.Sent, (QStringList{"1281", "1285"}));
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), 1);
        QTreeWidgetItem* row = form.TL_InPrograss->topLevelItem(0);
        const std::int32_t id = row->text(TFM_FWUpgrade::TLp1_Col_DeviceID).toInt();
        QVERIFY(id > 0);
        QCOMPARE(world.ServerTasks(), std::vector<std::int32_t>{id});
        QCOMPARE(row->text(TFM_FWUpgrade::TLp1_Col_Device),
                 QStringLiteral("night [ Model :") + ModelDisplayName(kModel) + QStringLiteral(" ]"));
        QCOMPARE(row->childCount(), 2);
        QCOMPARE(row->child(1)->text(TFM_FWUpgrade::TLp1_Col_Device), QStringLiteral("fw-2"));
        const auto stored = world.Stored(id);
        QVERIFY(stored.has_value());
        QCOMPARE(FirmwareDevicesOf(stored->first, 2), world.Ids);
        QCOMPARE(stored->second, 0);
        QCOMPARE(form.La_Comment->text(), QStringLiteral("1 Model - 2 Device"));

        // The poll keeps the row; the device cells follow the state records.
        auto* device = static_cast<TKRODevice*>(world.Devices->GetObjectByID(world.Ids[0]));
        device->StateRecord().FWJobState = 5;
        device->StateRecord().SwitchUpgradeState = 6;
        QVERIFY(PollNow(form));
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), 1);
        row = form.TL_InPrograss->topLevelItem(0);
        QCOMPARE(row->text(TFM_FWUpgrade::TLp1_Col_UpateFlag), QStringLiteral("1"));
        QCOMPARE(row->child(0)->text(TFM_FWUpgrade::TLp1_Col_State),
                 QStringLiteral("Upgrade Fail(Image Download Error)"));
        QVERIFY(form.StateCellOf(row->child(0)).Colour == TStateCell::Tone::Failed);
        QVERIFY(row->text(TFM_FWUpgrade::TLp1_Col_State).endsWith(QLatin1String("( 0 / 2 )")));

        // The panel shows the task; a device row allows no command.
        form.TL_InPrograss->setCurrentItem(row);
        QCOMPARE(form.EB_ImageFile->text(), kImage);
        QCOMPARE(form.EB_NewVersion->text(), QStringLiteral("1.2.3"));
        QCOMPARE(form.EB_Comments->text(), QStringLiteral("floor 2"));
        QCOMPARE(form.EB_UpgradeTime1->time(), QTime(world.UpgradeStart / 3600, 0));
        QVERIFY(form.CB_Reboot->isChecked() && form.cb_Days[0]->isChecked() && !form.cb_Days[1]->isChecked());
        QCOMPARE(form.La_Selected->text(), QStringLiteral("2"));
        QVERIFY(form.BTN_Retry->isEnabled() && form.BTN_Delete->isEnabled());
        form.TL_InPrograss->setCurrentItem(row->child(1));
        QVERIFY(!form.BTN_Retry->isEnabled() && !form.BTN_Delete->isEnabled() && !form.BTN_Pause->isEnabled());
        kro::test::SaveWidgetShot(form, QStringLiteral("fwupgrade_manager_") + Engine);

        // Pause reaches the server with the task.
        form.TL_InPrograss->setCurrentItem(row);
        form.BTN_PauseClick();
        QCOMPARE(world.Sent.back(), QStringLiteral("1284"));
        QVERIFY(world.Errors.isEmpty());

        // Deleting the last task clears the panel; the row stays for the log, marked.
        form.BTN_DeleteClick();
        QCOMPARE(world.Sent.back(), QStringLiteral("1283"));
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), 0);
        QVERIFY(form.EB_ImageFile->text().isEmpty());
        QVERIFY(!form.CB_Reboot->isChecked());
        QVERIFY(!form.BTN_Retry->isEnabled());
        QCOMPARE(world.Stored(id)->second, 1);
        QVERIFY(world.ServerTasks().empty());
        QVERIFY(world.Errors.isEmpty());
    }

    // A task that the server lists and the table lacks is not shown; the others of the same poll are, with the
    // devices of their row.
    void PollShowsOnlyStoredTasks() {
        TWorld world("sqlite");
        QVERIFY(world.Start());
        TFirmwareTaskRec task = NewFirmwareTask();
        task.ModelCode = kModel;
        task.DeviceCount = 1;
        SetFirmwareTaskName(task, QStringLiteral("stored"));
        const std::int32_t stored = world.Link->SendToServer_FWUpgradeData(cmdFirmwareTaskNew, FirmwareTaskBytes(task));
        SetFirmwareTaskName(task, QStringLiteral("unstored"));
        const std::int32_t unstored =
            world.Link->SendToServer_FWUpgradeData(cmdFirmwareTaskNew, FirmwareTaskBytes(task));
        QVERIFY(stored > 0 && unstored > 0);
        task.TaskID = stored;
        QString error;
        QVERIFY(TFWUpgradeStore(world.Db.get()).Save(task, {1002, 1001}, false, QDateTime::currentDateTime(), error));

        TFM_FWUpgrade form(nullptr, world.Context(*world.Link, world.Db.get()));
        QVERIFY(PollNow(form));
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), 1);
        QTreeWidgetItem* row = form.TaskRow(stored);
        QVERIFY(row != nullptr);
        QVERIFY(form.TaskRow(unstored) == nullptr);
        QCOMPARE(row->childCount(), 1); // the server's count bounds the stored devices
        QCOMPARE(row->child(0)->text(TFM_FWUpgrade::TLp1_Col_DeviceID), QStringLiteral("1002"));
        QVERIFY(row->text(TFM_FWUpgrade::TLp1_Col_Device).startsWith(QLatin1String("stored")));
    }

    // A task that ends leaves the server's list at once: the window keeps it with the outcome the server stored,
    // "Success.", its State column wide enough to read, and the log page shows its entries without a Refresh.
    void EndedTaskShowsItsOutcome() {
        kro::test::FtpFixture ftp;
        QVERIFY2(ftp.Start(), qPrintable(ftp.Error()));
        TWorld world("sqlite");
        QVERIFY(world.Start());
        TFirmwareTaskRec task = NewFirmwareTask();
        task.ModelCode = kModel;
        task.DeviceCount = 2;
        SetFirmwareTaskName(task, QStringLiteral("ends"));
        task.TaskID = world.Link->SendToServer_FWUpgradeData(cmdFirmwareTaskNew, FirmwareTaskBytes(task));
        QVERIFY(task.TaskID > 0);
        QString error;
        QVERIFY(TFWUpgradeStore(world.Db.get()).Save(task, world.Ids, false, QDateTime::currentDateTime(), error));

        TFWUpgradeContext context = world.Context(*world.Link, world.Db.get());
        context.Ftp.Site = {QStringLiteral("127.0.0.1"), ftp.Port(), QLatin1String(kro::test::FtpFixture::Reader),
                            QLatin1String(kro::test::FtpFixture::ReaderPassword)};
        context.Log.Database = world.Db.get();
        TFM_FWUpgrade form(nullptr, context);
        QVERIFY(form.CreatePages());
        form.resize(900, 600);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(PollNow(form));
        QVERIFY(form.TaskRow(task.TaskID) != nullptr);

        // The server ends the task as its upgraders do: the outcome stored, the log written, the task dropped.
        const QDate today = QDate::currentDate();
        const QString log = TableNames::Dated(QStringLiteral("KROLog_"), today);
        if (!world.Db->TableExists(log, nullptr).value_or(false)) {
            for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(log), log, world.Db->Engine())) {
                QVERIFY(TKroQuery(*world.Db).Exec(sql));
            }
        }
        const QString reason = QStringLiteral("Upgrade Complete(Upgrade Success after the image check)");
        TKroQuery entry(*world.Db);
        QVERIFY(entry.Prepare(QStringLiteral("INSERT INTO [TableName] (TaskID, LogType, DeviceID, LogDate, LogTime, "
                                             "LogDateTime, LogCode, LogMsg) VALUES (:pTaskID, 2, :pDeviceID, "
                                             ":pLogDate, 0, '', 4, :pLogMsg)"),
                              log) &&
                entry.Bind(QStringLiteral("pTaskID"), task.TaskID) &&
                entry.Bind(QStringLiteral("pDeviceID"), world.Ids[0]) &&
                entry.Bind(QStringLiteral("pLogDate"), qlonglong(DateToDayNumber(today))) &&
                entry.Bind(QStringLiteral("pLogMsg"), reason) && entry.Exec());
        TKroQuery outcome(*world.Db);
        QVERIFY(outcome.Prepare(QStringLiteral("UPDATE FWUpgradeProfile SET TaskState = 7, SuccessCount = 2 WHERE "
                                               "TaskID = :pTaskID")) &&
                outcome.Bind(QStringLiteral("pTaskID"), task.TaskID) && outcome.Exec());
        QVERIFY(world.Link->SendToServer_FWUpgradeData(cmdFirmwareTaskDelete, FirmwareTaskBytes(task)) == 0);
        QVERIFY(world.ServerTasks().empty());

        QVERIFY(PollNow(form));
        QTreeWidgetItem* row = form.TaskRow(task.TaskID);
        QVERIFY2(row != nullptr, "the ended task left the list");
        QCOMPARE(row->text(TFM_FWUpgrade::TLp1_Col_State), QStringLiteral("Success. ( 0 / 2 )"));
        form.TL_InPrograss->setCurrentItem(row);
        QCOMPARE(form.La_State->text(), QStringLiteral("Success."));
        QCOMPARE(form.La_Success->text(), QStringLiteral("2"));
        // The server reset its devices' upgrade state as it dropped the task: a device row shows the state the server
        // last logged for it, a device without an entry its own.
        QCOMPARE(row->child(0)->text(TFM_FWUpgrade::TLp1_Col_State), QStringLiteral("Upgrade Complete"));
        QCOMPARE(row->child(1)->text(TFM_FWUpgrade::TLp1_Col_State), QStringLiteral("Wait"));
        QVERIFY(PollNow(form));
        QVERIFY(form.TaskRow(task.TaskID) != nullptr);
        QCOMPARE(row->child(0)->text(TFM_FWUpgrade::TLp1_Col_State), QStringLiteral("Upgrade Complete"));

        // Every state is read whole.
        const QHeaderView* header = form.TL_InPrograss->header();
        for (int i = 0; i < 2; ++i) {
            QTreeWidgetItem* cell = i == 0 ? row : row->child(0);
            const int needed = header->fontMetrics().horizontalAdvance(cell->text(TFM_FWUpgrade::TLp1_Col_State));
            QVERIFY2(header->sectionSize(TFM_FWUpgrade::TLp1_Col_State) >= needed,
                     qPrintable(cell->text(TFM_FWUpgrade::TLp1_Col_State)));
        }

        // The log page has the ended task's entry, its reason in a column as wide as it.
        form.cxPageControl1->setCurrentIndex(TFM_FWUpgrade::pgLog);
        QTreeWidget* tree = form.UpgradeLog->TL_Log;
        const QModelIndex message = tree->model()->index(0, 0, tree->model()->index(0, 0, tree->model()->index(0, 0)));
        QCOMPARE(message.data().toString(), reason);
        QVERIFY(tree->columnWidth(TFM_FWUpgradeLog::Col_Log) >= tree->visualRect(message).left() -
                                                                    tree->visualRect(message.parent().parent()).left() +
                                                                    tree->fontMetrics().horizontalAdvance(reason));
        kro::test::SaveWidgetShot(form, QStringLiteral("fwupgrade_ended_task_log"));
    }

    // A refused 1281 (a viewer's session) stops the flow: no 1285, no row, nothing stored, a message.
    void RefusedNewStoresNothing() {
        TWorld world("sqlite");
        QVERIFY(world.Start());
        std::unique_ptr<TManageSocket> viewer =
            world.Connect(2, QStringLiteral("viewer"), QStringLiteral("s3cret viewer"));
        QVERIFY(viewer);
        TFM_FWUpgrade form(nullptr, world.Context(*viewer, world.Db.get()));
        QVERIFY(NewTask(form));
        QCOMPARE(world.Sent, QStringList{"1281"});
        QCOMPARE(world.Errors, QStringList{" The server did not take the task."});
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), 0);
        TKroQuery q(*world.Db);
        QVERIFY(q.Exec(QStringLiteral("SELECT COUNT(*) FROM FWUpgradeProfile")) && q.Next());
        QCOMPARE(q.Value(0).toInt(), 0);
        QVERIFY(world.ServerTasks().empty());
    }

    // A task whose row cannot be written is deleted on the server again and the failure shown.
    void FailedStoreLeavesNoTask() {
        TWorld world("sqlite");
        QVERIFY(world.Start());
        QTemporaryDir dir;
        TDbSettings empty;
        empty.FileName = dir.filePath(QStringLiteral("empty.sqlite3"));
        TKroDatabase noTable(empty);
        TFM_FWUpgrade form(nullptr, world.Context(*world.Link, &noTable));
        QVERIFY(NewTask(form));
        QCOMPARE(world.Sent, (QStringList{"1281", "1285", "1283"}));
        QCOMPARE(world.Errors.size(), 1);
        QVERIFY(world.Errors.front().startsWith(QLatin1String(" The task was not stored and was removed")));
        QCOMPARE(form.TL_InPrograss->topLevelItemCount(), 0);
        QVERIFY(world.ServerTasks().empty());
        QVERIFY(!form.Busy());
    }

    // Without an answering image server the window closes with its result once the server failed to answer, and
    // the operator is told where; without an image server address it is not made at all.
    void UnreachableImageServer() {
        TFWUpgradeContext context;
        context.Ftp.Site.Host = QStringLiteral("127.0.0.1");
        context.Ftp.Site.Port = kro::test::FreeListenPort();
        QStringList errors;
        context.Ftp.ShowError = [&errors](const QString&, const QString& Text) { errors << Text; };
        {
            TFM_FWUpgrade form(nullptr, context);
            QSignalSpy finished(&form, &QDialog::finished);
            QVERIFY(form.CreatePages());
            QVERIFY(!form.BTN_New->isEnabled());
            QVERIFY(finished.wait(30000));
            QCOMPARE(finished.front().front().toInt(), TFM_FWUpgrade::kImageServerSilent);
        }
        QCOMPARE(
            errors,
            QStringList{QStringLiteral(" The image server 127.0.0.1:%1 did not answer.").arg(context.Ftp.Site.Port)});
        context.Ftp.Site.Host.clear();
        QVERIFY(!TFM_FWUpgrade::Execute(nullptr, context));
        QCOMPARE(errors.size(), 2);
    }

    // An image server whose failure comes while the pages are still being made (the log page's read lets events
    // through) ends the window then: it is not shown afterwards to wait for a close that never comes.
    void ImageServerFailsWhileThePagesAreMade() {
        TFWUpgradeContext context;
        context.Ftp.Site.Host = QStringLiteral("127.0.0.1");
        context.Ftp.Site.Port = kro::test::FreeListenPort();
        QStringList errors;
        context.Ftp.ShowError = [&errors](const QString&, const QString& Text) { errors << Text; };
        QTemporaryDir dir;
        TDbSettings empty;
        empty.FileName = dir.filePath(QStringLiteral("empty.sqlite3"));
        TKroDatabase noTable(empty);
        context.Log.Database = &noTable;
        context.Log.TableExists = [&errors](const QString&) {
            (void)QTest::qWaitFor([&errors] { return !errors.isEmpty(); }, 30000);
            return false;
        };
        // A window shown after all is closed by hand, and the test fails.
        bool shown = false;
        QTimer watch;
        watch.setInterval(100);
        connect(&watch, &QTimer::timeout, [&shown] {
            if (auto* window = qobject_cast<TFM_FWUpgrade*>(QApplication::activeModalWidget())) {
                shown = true;
                window->reject();
            }
        });
        watch.start();
        QVERIFY(TFM_FWUpgrade::Execute(nullptr, context));
        QVERIFY(!shown);
        QCOMPARE(errors.size(), 1);
    }

    // With the image server the pages are made and the headers follow the page.
    void PagesAndHeaders() {
        kro::test::FtpFixture ftp;
        QVERIFY2(ftp.Start(), qPrintable(ftp.Error()));
        ftp.Put(kImage, QByteArray(2048, 'i'));
        TFWUpgradeContext context;
        context.Ftp.Site = {QStringLiteral("127.0.0.1"), ftp.Port(), QLatin1String(kro::test::FtpFixture::Reader),
                            QLatin1String(kro::test::FtpFixture::ReaderPassword)};
        TFM_FWUpgrade form(nullptr, context);
        QVERIFY(form.CreatePages());
        QVERIFY(QTest::qWaitFor([&] { return !form.ImageStore->Busy(); }, 30000));
        QVERIFY(form.BTN_New->isEnabled());
        QCOMPARE(form.La_Title->text(), QStringLiteral("A Task in progress."));
        QCOMPARE(form.La_Comment->text(), QStringLiteral("0 Model - 0 Device"));
        form.cxPageControl1->setCurrentIndex(TFM_FWUpgrade::pgImages);
        QCOMPARE(form.La_Comment->text(), QStringLiteral("1 Model : 1 File"));
        QVERIFY(form.La_Title->text().startsWith(QLatin1String(" Image file naming rule")));
        form.cxPageControl1->setCurrentIndex(TFM_FWUpgrade::pgLog);
        QCOMPARE(form.La_Comment->text(), QStringLiteral("0 Task - 0 Device"));
        QVERIFY(form.La_Title->text().startsWith(QLatin1String("Range : ")));
    }
};

KRO_WIDGET_TEST(FWUpgradeManagerTest)

} // namespace
} // namespace kro::console

#include "UF_FWUpgrade_test.moc"
