// The scheduled-task windows on each database engine: the rows of table Schedule they write, the requests they
// queue for the server (and their frames), the editor's and the options' rules, the data backup schedule, and
// failures that leave the table, the list and the queue as they were.

#include "console/schedule/UE_ScheduleTask.h"
#include "console/schedule/UFE_ReportOption.h"
#include "console/schedule/UF_Backup.h"
#include "console/schedule/UF_SchedulingList.h"

#include "console/core/U_ManageRequests.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/devedit/tests/DevEditFixture.h"

#include "common/U_MgmtCommands.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kro::console {
namespace {

using test::TAdminWorld;

// What a queued request carries: its code, the task's ID and, for 1602 and 1603, the record.
struct TSent {
    std::int32_t Code;
    std::int32_t ID;
    std::optional<TScheduleTaskData> Task;
};

// Qt Test runs all slots on one object, so these members carry over from one test to the next
// until Start rebuilds them. World is declared first and therefore destroyed last, after the data
// modules that were given its sessions, device list and link. A test calls Start, drives a window
// through its public widgets and click handlers, then compares three things: the table (Rows,
// Blob), the list on screen and the queue (Sent).
class ScheduleWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TAdminWorld> World;
    std::unique_ptr<TDMIdentifiers> Ids;
    std::shared_ptr<TNextIDManager> IDs;
    std::unique_ptr<TDMDevices> Dm;
    TSchedulingContext Context;

    // Group 5 "Floor 1" and device 1002 "Edge"; the administrator logged in over the link, whose account hands
    // out task identifiers from 41.
    bool Start() {
        // The data modules go before the world because they were built on its sessions, devices
        // and link; the other order would leave them pointing at freed objects for a moment.
        Dm.reset();
        Ids.reset();
        World.reset();
        World = TAdminWorld::OnCurrentEngine();
        if (!World) {
            return false;
        }
        TUserObj* admin = World->AddOperator(1, QStringLiteral("admin"), kAdminLevel);
        IDs = std::make_shared<TNextIDManager>(World->Peer.Options());
        // With the counter at 40 the first identifier handed out is 41, the next 42 and so on. The
        // tests compare against these numbers, so a changed start value breaks the expected rows
        // and requests.
        IDs->SetCounter(TScheduleStore::kIdentifierKind, 40);
        if (!test::LogInWithServerIDs(*World, admin, IDs)) {
            return false;
        }
        World->LogInAs(admin);
        if (!World->Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, "
                                        "PID_NetClass, IP, DeviceType, SNMP_Ver, SortIDX, DELETED, IPMGMTMODE, Is_PoE) "
                                        "VALUES (5, 'Floor 1', 0, 0, 0, 'Group', 0, 2, 5, 0, 0, 0)")) ||
            !World->Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, "
                                        "PID_NetClass, IP, DeviceType, SNMP_Ver, SortIDX, DELETED, IPMGMTMODE, Is_PoE) "
                                        "VALUES (1002, 'Edge', 5, 0, 0, '10.0.0.2', 3, 1, 1002, 0, 0, 0)"))) {
            return false;
        }
        Dm = std::make_unique<TDMDevices>(*World->Sessions, World->Devices, World->Link.get());
        // The reload comes after the two INSERTs: it is what brings nodes 5 and 1002 into the
        // device list, where Focused below and the report options look for them.
        Dm->ReloadDevices();
        Ids = std::make_unique<TDMIdentifiers>(World->Link.get());
        // The context is made anew on every Start, so a test that wants another callback, such as
        // its own AskDownloadServer, must set it after Start and before it creates the window.
        Context = TSchedulingContext();
        Context.Editor.Admin = World->Context;
        // The lambda reads Ids when it is called, not when it is made, so it uses whichever
        // identifier module Start created last. It captures this and must not be called after
        // cleanup.
        Context.Editor.WithNextID = [this](std::int32_t Kind, const std::function<bool(std::int32_t)>& Write,
                                           QString* Error) { return Ids->WithNextID(Kind, Write, Error); };
        Context.Editor.LoadObject = [](int) {};
        // The node is looked up on each call instead of being kept as a pointer, which a reload of
        // the devices could leave stale. Report tasks made in these tests take their NodeID 5 from
        // here.
        Context.Focused = [this] { return World->Devices.GetObjectByID(5); };
        Context.AskDownloadServer = [] { return true; };
        return true;
    }

    // TakeAll empties the queue, so each call returns just the requests posted since the previous
    // one, oldest first. That is why a test can expect exactly one entry after each click, and why
    // a bare call serves to throw away requests that are of no interest.
    std::vector<TSent> Sent() {
        std::vector<TSent> sent;
        for (const TSpoolMsg& m : World->Link->Spool().TakeAll()) {
            sent.push_back({m.Code, m.Value12, TScheduleTaskData::FromBytes(m.Record)});
        }
        return sent;
    }

    // The rows of a task type as "ID name type day time".
    QStringList Rows(std::uint8_t Type) {
        // The rows come from the database through a store of their own and not from the window, so
        // a list that was updated without its table, or a table without its list, shows up as a
        // difference. When the load fails, the result is a single line with the error text, which
        // a failed QCOMPARE then prints.
        TScheduleStore store(Context.Editor);
        QString error;
        const std::optional<std::vector<TStoredTask>> loaded = store.Load(Type, &error);
        if (!loaded) {
            return {QStringLiteral("no rows: ") + error};
        }
        QStringList rows;
        for (const TStoredTask& t : *loaded) {
            rows << QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(t.Task.ID)
                        .arg(t.Task.Name())
                        .arg(t.Task.ScheduleType)
                        .arg(t.Task.DayOfWeek)
                        .arg(t.Task.RunTime);
        }
        return rows;
    }

    QByteArray Blob(std::int32_t ID) {
        // A NULL column turns into an empty array, so callers check for "no data" with isEmpty.
        return World->Scalar(QStringLiteral("SELECT Data FROM Schedule WHERE ID=:pID"), {{QStringLiteral("pID"), ID}})
            .toByteArray();
    }

    // The editor's answer: name, period, day entry and time, then OK; the report options are confirmed as shown.
    void Answer(const QString& Name, int Type, int Day, const QTime& Time, const QString& Shot = QString()) {
        // Everything is captured by value because the handler runs later, inside a click, when the
        // arguments are gone. It stays installed until the next Answer call, so a second click
        // without a new Answer gives the same reply. A report task opens two windows one after the
        // other, the editor and then the options, and the handler tells them apart by their class.
        World->OnExec = [=](QDialog& Dialog) {
            if (auto* e = qobject_cast<TFE_ScheduleTask*>(&Dialog)) {
                e->EB_Name->setText(Name);
                // The period is set before the day because the same day index means different
                // things: 2 is Wednesday in a weekly task, while 14 is the 15th and 31 the end of
                // the month in a monthly one.
                e->cb_SchType->setCurrentIndex(Type);
                // A negative day leaves the day box alone; daily tasks pass -1, since their day
                // box is disabled.
                if (Day >= 0) {
                    e->cb_DaySelect->setCurrentIndex(Day);
                }
                e->te_Time->setTime(Time);
                if (!Shot.isEmpty()) {
                    kro::test::SaveWidgetShot(*e, Shot);
                }
                // accept is called directly and would close the window even with OK disabled, so
                // the button is asked first. A refused input thus stays refused, as it would for a
                // user at the screen.
                if (e->BTN_OK->isEnabled()) {
                    e->accept();
                }
            } else if (auto* o = qobject_cast<TFM_ReportOptions*>(&Dialog)) {
                if (o->BTN_OK->isEnabled()) {
                    o->BTN_OKClick();
                }
            }
        };
    }

private Q_SLOTS:
    void cleanup() {
        // Qt Test calls this slot after every test and every data row, also after a failed check.
        // The windows are locals of the tests and are already gone by then, so nothing still uses
        // the world being released.
        Dm.reset();
        Ids.reset();
        World.reset();
    }

    // Each list adds a task, edits it, runs its job once and deletes it: the rows, the list and the requests
    // with their records; the frames are the ones the server reads.
    void ListAddEditRunDelete_data() { TAdminWorld::EngineRows(); }
    void ListAddEditRunDelete() {
        for (const std::uint8_t type : {ttConfigBackup, ttReport, ttPhoneList}) {
            // Each task type gets a new world, so its table starts empty and its identifiers start
            // again at 41. The list of the previous round is destroyed at the end of the loop
            // body, before its world goes.
            QVERIFY(Start());
            // A phone list depends on a download address; PhoneListWithoutAddressOpensTheSetup
            // shows what happens when there is none. The address is set for all three types to
            // keep the rounds alike.
            World->Context.Sessions->Options().SetIPTURL(QStringLiteral("http://10.0.0.9/list"));
            TFM_Scheduling list(nullptr, type, Context);
            list.LoadTasks();
            QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 0);
            QVERIFY(!list.BTN_Edit->isEnabled());

            Answer(QStringLiteral("Nightly"), skWeekly, 6, QTime(2, 30), QStringLiteral("Dialog_FE_ScheduleTask"));
            list.BTN_NewClick(true);
            // The stored day counts from 1 while the day box counts from 0, so entry 6 (Sunday) is
            // stored as 7. Type 1 is the weekly period and 9000 is 02:30 in seconds.
            QCOMPARE(Rows(type), QStringList{QStringLiteral("41 Nightly 1 7 9000")});
            QTreeWidgetItem* item = list.TL_ScheduleList->topLevelItem(0);
            QVERIFY(item != nullptr);
            QCOMPARE(item->text(TFM_Scheduling::Col_DayOfWeek), QStringLiteral("Sun"));
            QCOMPARE(item->text(TFM_Scheduling::Col_Time), QStringLiteral("02:30:00"));
            std::vector<TSent> sent = Sent();
            QCOMPARE(sent.size(), std::size_t(1));
            QCOMPARE(sent[0].Code, cmdScheduleTaskAdd);
            // The record has to be there before it is dereferenced below; without this check a
            // request that carries no record would end in undefined behaviour instead of a failed
            // test.
            QVERIFY(sent[0].Task.has_value());
            QCOMPARE(sent[0].Task->ID, 41);
            QCOMPARE(int(sent[0].Task->TaskType), int(type));
            QCOMPARE(sent[0].Task->Manager01, -1);
            QCOMPARE(sent[0].Task->OptionData, 0);
            // What lands in the Data column depends on the type: a report stores its option block,
            // a config backup the very record bytes sent to the server, and a phone list nothing.
            const QByteArray blob = Blob(41);
            if (type == ttReport) {
                QCOMPARE(blob.size(), TReportOptionData::Size);
                const TReportOptionData block = TReportOptionData::FromBlob(blob);
                // The options were confirmed as shown, so these values are the defaults taken over
                // from elsewhere: the node from Focused, the term from the weekly period and the
                // title from the task's name.
                QCOMPARE(block.NodeID, 5);
                QCOMPARE(block.Term, TReportOptionData::Weekly);
                QCOMPARE(block.Title, QStringLiteral("Nightly"));
                QCOMPARE(item->text(TFM_Scheduling::col_NodeName), QStringLiteral("Floor 1"));
            } else if (type == ttConfigBackup) {
                QCOMPARE(blob, sent[0].Task->ToBytes());
            } else {
                QVERIFY(blob.isEmpty());
            }
            // The frame as it goes to the server: 140 bytes, the record at 32.
            const std::optional<TMgmtPacket> frame = MakeScheduleTask(cmdScheduleTaskAdd, 41, sent[0].Task->ToBytes());
            QVERIFY(frame.has_value());
            QCOMPARE(frame->Bytes().size(), 140);
            QCOMPARE(int(frame->TotalLength()), 140);
            // The 104 bytes of the record fill offsets 32 to 135, which leaves four bytes of the
            // 140 after it.
            QCOMPARE(frame->Bytes().mid(32, 104), sent[0].Task->ToBytes());

            // Edited to the end of the month, keeping its own name.
            list.FocusRow(0);
            Answer(QStringLiteral("Nightly"), skMonthly, 31, QTime(23, 0));
            list.BTN_NewClick(false);
            // The identifier is still 41, so the row was updated and not replaced. Entry 31 is
            // stored as 32, the value of kLastDayOfMonth, and 23:00 is 23 * 3600 = 82800 seconds.
            // Keeping the name must not count as a duplicate of the task itself.
            QCOMPARE(Rows(type), QStringList{QStringLiteral("41 Nightly 2 32 82800")});
            QCOMPARE(list.TL_ScheduleList->topLevelItem(0)->text(TFM_Scheduling::Col_DayOfWeek), QStringLiteral("32"));
            sent = Sent();
            QCOMPARE(sent.size(), std::size_t(1));
            QCOMPARE(sent[0].Code, cmdScheduleTaskChange);
            QCOMPARE(sent[0].Task->DayOfWeek, kLastDayOfMonth);

            // A name differing only in case is another name.
            Answer(QStringLiteral("NIGHTLY"), skDaily, -1, QTime(1, 0));
            list.BTN_NewClick(true);
            // This task takes identifier 42, which matters for the number expected from the single
            // run below.
            QCOMPARE(Rows(type).size(), 2);
            QCOMPARE(Sent().size(), std::size_t(1));

            if (type != ttReport) {
                // The value answers the confirmation box that the click brings up.
                World->Answer = true;
                list.BTN_NowClick();
                sent = Sent();
                QCOMPARE(sent.size(), std::size_t(1));
                // A single run goes out as an ordinary add request whose period is skManually and
                // whose name is empty. It uses up an identifier, 43 after 41 and 42, but writes no
                // row, so both the table and the list stay at two tasks.
                QCOMPARE(sent[0].Code, cmdScheduleTaskAdd);
                QCOMPARE(int(sent[0].Task->ScheduleType), int(skManually));
                QCOMPARE(int(sent[0].Task->TaskType), int(type));
                QCOMPARE(sent[0].Task->Name(), QString());
                QCOMPARE(sent[0].Task->ID, 43);
                QCOMPARE(Rows(type).size(), 2);
                QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 2);
            }

            list.FocusRow(0);
            list.BTN_DeleteClick();
            QCOMPARE(Rows(type).size(), 1);
            QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 1);
            sent = Sent();
            QCOMPARE(sent.size(), std::size_t(1));
            QCOMPARE(sent[0].Code, cmdScheduleTaskDelete);
            // The deleted task is the one in row 0, the edited 41; the task with 42 is the one
            // that remains.
            QCOMPARE(sent[0].ID, 41);
            const std::optional<TMgmtPacket> deleted = MakeScheduleTask(cmdScheduleTaskDelete, 41, QByteArrayView());
            QCOMPARE(deleted->Bytes().size(), 140);
            QCOMPARE(deleted->I32(32), 41);
            // A delete has the same 140-byte length as an add, but its record area holds just the
            // identifier at offsets 32 to 35, and the 100 bytes from 36 to 135 are zero.
            QCOMPARE(deleted->Bytes().mid(36, 100), QByteArray(100, '\0'));
            if (type == ttConfigBackup) {
                kro::test::SaveWidgetShot(list, QStringLiteral("Dialog_FM_Scheduling"));
            }
        }
    }

    // The editor: a duplicate name keeps OK disabled and says why, the period texts, and Cancel leaves the record
    // alone.
    void EditorChecksAndPeriodTexts() {
        // Stands in for the lookup in the table and returns how many other tasks have the name.
        // Identifier 7 plays the owner of "Taken", so the name would be refused for every task
        // except that one.
        const auto inUse = [](std::int32_t ID, const QString& Name) {
            return Name == QLatin1String("Taken") && ID != 7 ? 1 : 0;
        };
        TScheduleTaskData task = TScheduleTaskData::New(ttReport);
        TFE_ScheduleTask editor(nullptr, true, inUse, task);
        // An empty name blocks OK from the start, before anything has been typed.
        QVERIFY(!editor.BTN_OK->isEnabled());
        QCOMPARE(editor.La_Comment->text(), QStringLiteral("Please, input Schedule name."));
        QCOMPARE(editor.BTN_OK->text(), QStringLiteral("C&ontinue"));
        editor.EB_Name->setText(QStringLiteral("Taken"));
        QVERIFY(!editor.BTN_OK->isEnabled());
        QCOMPARE(editor.La_Comment->text(),
                 QStringLiteral(" A task named \"Taken\" exists already; choose another name."));
        editor.EB_Name->setText(QStringLiteral("Free"));
        QVERIFY(editor.BTN_OK->isEnabled());
        QCOMPARE(editor.La_Comment->text(), QStringLiteral("  Set the Report scheduling task"));
        // The time is set once and appears at the end of each expected text, as 06 : 05, because
        // changing the period or the day must not reset it.
        editor.te_Time->setTime(QTime(6, 5));
        const struct {
            int Type;
            int Day;
            const char* Text;
        } cases[] = {
            {skDaily, -1, "Last Day - 00 : 00 ~ 06 : 05"},
            {skWeekly, 2, "6 days ago - 00 : 00 ~ Last week  Wednesday 06 : 05"},
            {skMonthly, 14, "The first day of the month - 00 : 00 ~ The 15th of each month 06 : 05"},
            {skMonthly, 31, "The first day of the month - 00 : 00 ~ End of the month 06 : 05"},
        };
        // One editor goes through all the cases, so each change of period also has to replace what
        // the previous case left in the day box and in the text. The period is set before the day
        // for the same reason as in Answer.
        for (const auto& c : cases) {
            editor.cb_SchType->setCurrentIndex(c.Type);
            if (c.Day >= 0) {
                editor.cb_DaySelect->setCurrentIndex(c.Day);
            }
            QCOMPARE(editor.PN_DateRange->text(), QLatin1String(c.Text));
            QCOMPARE(editor.cb_DaySelect->isEnabled(), c.Type != skDaily);
        }
        QVERIFY(!editor.cb_SchType->isEditable());
        // Cancelled: the caller's record is untouched.
        const QByteArray before = task.ToBytes();
        // The last argument takes the place of the modal loop: it rejects the window at once and
        // hands back its result, which Execute turns into false.
        QVERIFY(!TFE_ScheduleTask::Execute(nullptr, true, inUse, task, [](QDialog& D) {
            D.reject();
            return D.result();
        }));
        QCOMPARE(task.ToBytes(), before);
    }

    // A statement that fails (the identifier is taken), no identifier or a full queue: the box, nothing queued,
    // the table and the list unchanged.
    void FailuresChangeNothing_data() { TAdminWorld::EngineRows(); }
    void FailuresChangeNothing() {
        QVERIFY(Start());
        // The row takes 41, the first identifier the account will hand out, so the INSERT of the
        // new task collides with it. It has another task type, so the config backup list does not
        // show it and is expected to stay empty.
        QVERIFY(World->Exec(QStringLiteral("INSERT INTO Schedule (ID, TaskType, ScheduleName, ScheduleType, DayOfWeek, "
                                           "RunTime) VALUES (41, 2, 'Other', 0, 1, 0)")));
        TFM_Scheduling list(nullptr, ttConfigBackup, Context);
        list.LoadTasks();
        Answer(QStringLiteral("Weekly"), skWeekly, 0, QTime(3, 0));
        list.BTN_NewClick(true);
        QCOMPARE(World->Shown.size(), 1);
        QVERIFY2(World->Shown[0].startsWith(QLatin1String(" Error|The task is not saved: ")),
                 qPrintable(World->Shown[0]));
        QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 0);
        QVERIFY(Rows(ttConfigBackup).isEmpty());
        // No request may go out for a task that was not stored, or the server would run something
        // the table does not know.
        QVERIFY(Sent().empty());

        // A full queue: nothing is written.
        for (int i = 0; i < World->Link->Spool().Capacity(); ++i) {
            TSpoolMsg m;
            m.Code = 1010;
            World->Link->PostRequest(m);
        }
        World->Shown.clear();
        // The reply set for "Weekly" is still installed, so this click enters the same task again.
        list.BTN_NewClick(true);
        QCOMPARE(World->Shown.size(), 1);
        QVERIFY(World->Shown[0].contains(QLatin1String("queue")));
        QVERIFY(Rows(ttConfigBackup).isEmpty());
        // The queue has to be emptied here, or the next task would be refused for lack of room as
        // well.
        World->Link->Spool().Clear();

        // The row of a task whose DELETE fails stays with its node.
        Answer(QStringLiteral("Keep"), skDaily, -1, QTime(3, 0));
        list.BTN_NewClick(true);
        // The row with 41 is still in the table, so the success here also shows that the account
        // has moved on to another identifier after the failures.
        QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 1);
        // Drops the add request of "Keep", so that the check at the end sees just what the
        // deletion queued.
        Sent();
        World->Shown.clear();
        World->Answer = true;
        // Without the table the DELETE statement must fail. The list still has its row from
        // before, which is what the click works on.
        QVERIFY(World->Exec(QStringLiteral("DROP TABLE Schedule")));
        list.FocusRow(0);
        list.BTN_DeleteClick();
        QCOMPARE(World->Shown.size(), 1);
        QCOMPARE(list.TL_ScheduleList->topLevelItemCount(), 1);
        QVERIFY(Sent().empty());
    }

    // The phone-list update without a download address: the error box, then the main screen opens the setup.
    void PhoneListWithoutAddressOpensTheSetup_data() { TAdminWorld::EngineRows(); }
    void PhoneListWithoutAddressOpensTheSetup() {
        QVERIFY(Start());
        bool asked = false;
        // The assignment is also the return value, so the callback notes that it was asked and
        // answers yes in one step. The new world has no download address, and that yes is what
        // makes ShowSchedulingList return OpenSetupTelephony.
        Context.AskDownloadServer = [&asked] { return asked = true; };
        QCOMPARE(ShowSchedulingList(nullptr, ttPhoneList, Context), TOperationResult::OpenSetupTelephony);
        QVERIFY(asked);
        QCOMPARE(World->Shown, QStringList{QStringLiteral(" Error|Please set the properties of Download servers.")});
    }

    // The options by the focused node's kind, the title of an empty one, an unknown node, and Cancel.
    void ReportOptionsByNode() {
        // The nodes are built by hand and the forms get no device list, so this test needs no
        // database and does not call Start.
        TManageGroup group(0, 0, 0, 5, QStringLiteral("Floor 1"));
        TKRODevice other(5, 0, 0, 1002, QStringLiteral("Edge"));
        other.SetDeviceType(3);
        TKRODevice own(5, 0, 0, 1003, QStringLiteral("Core"));
        own.SetDeviceType(kDeviceTypeOwnSwitch);
        // ModelRecord is changed in a local variable and written back with SetModelRecord. The
        // port count matters here: it decides that "Check ALL" selects ports 1 to 28.
        TConsoleModelRecord model = own.ModelRecord();
        model.PortCount = 28;
        own.SetModelRecord(model);
        const struct {
            TManageObj* Focused;
            bool Device;  // detect device: enabled and ticked
            bool Ports;   // the port list
            bool PortAll; // "Check ALL" of the ports
        } cases[] = {{&group, true, false, false}, {&other, false, true, false}, {&own, false, true, true}};
        for (const auto& c : cases) {
            TReportOptionData block = TReportOptionData::New();
            block.Term = TReportOptionData::Weekly;
            // All methods are switched on in the block, so the device box being unticked for a
            // device or a switch comes from the kind of node and not from the stored options.
            block.QueryMethods = 0xFF;
            TFM_ReportOptions form(nullptr, false, block, c.Focused, nullptr, QStringLiteral("MDS"));
            QCOMPARE(form.QueryBoxes[0]->isEnabled(), c.Device);
            // The first query row keeps a caption that can be read on the shown (silver) window, also disabled.
            form.show();
            QCOMPARE(form.QueryBoxes[0]->text(), QStringLiteral("Detect Device -----------"));
            const QPalette::ColorGroup group = c.Device ? QPalette::Active : QPalette::Disabled;
            const int caption = form.QueryBoxes[0]->palette().color(group, QPalette::WindowText).lightness();
            const int window = form.palette().color(QPalette::Active, QPalette::Window).lightness();
            // Lightness runs from 0 to 255, so the caption must differ from the window by roughly
            // a third of the range.
            QVERIFY2(std::abs(window - caption) >= 80, qPrintable(QStringLiteral("%1 on %2").arg(caption).arg(window)));
            QCOMPARE(form.QueryBoxes[0]->isChecked(), c.Device);
            QCOMPARE(form.DetailBoxes[0]->isChecked(), c.Device);
            QCOMPARE(form.CLB_Port->isEnabled(), c.Ports);
            QCOMPARE(form.CB_PortALL->isEnabled(), c.PortAll);
            form.QueryBoxes[0]->setChecked(false);
            // setChecked does not emit clicked, so the handler is called by hand. The device box
            // was cleared just before: it has to come back for the group and stay off where it is
            // disabled.
            form.CB_QryALL->setChecked(true);
            form.CB_QryALLClick();
            QCOMPARE(form.QueryBoxes[0]->isChecked(), c.Device);
            if (c.PortAll) {
                form.CB_PortALL->setChecked(true);
                form.CB_PortALLClick();
                form.BTN_OKClick();
                std::vector<int> ports;
                for (int p = 1; p <= 28; ++p) {
                    ports.push_back(p);
                }
                QCOMPARE(form.Block().SelectedPorts(), ports);
                const QByteArray bytes = form.Block().ToBlob();
                // The zero stretch starts at 131 + 50 = 181 and covers 14 bytes up to 194, so the
                // byte checked next, 195, follows it directly.
                QCOMPARE(bytes.mid(131 + 50, 14), QByteArray(14, '\0'));
                QCOMPARE(int(bytes[195]), 1);
                // No title was entered, so the form made one from the node's name and the term.
                QCOMPARE(form.Block().Title, QStringLiteral("Core Weekly Report"));
                kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FM_ReportOptions"));
            }
        }

        // A node that is gone: its name unknown, OK enabled with no method ticked, the focused node stored.
        TReportOptionData block = TReportOptionData::New();
        // The device list handed over is empty, so node 77 cannot be found in it. The second
        // argument of the form is false for existing options and true for new ones; just the new
        // ones insist on a query method.
        block.NodeID = 77;
        block.QueryMethods = 0;
        TDeviceList devices;
        TFM_ReportOptions gone(nullptr, false, block, &other, &devices, QStringLiteral("MDS"));
        QCOMPARE(gone.PN_NodeName->text(), QStringLiteral(" Unknown Management Object ==> Edge"));
        QVERIFY(gone.BTN_OK->isEnabled());
        gone.BTN_OKClick();
        QCOMPARE(gone.Block().NodeID, 1002);
        // A new report with no method ticked cannot be confirmed.
        TReportOptionData fresh = TReportOptionData::New();
        TFM_ReportOptions none(nullptr, true, fresh, &other, nullptr, QStringLiteral("MDS"));
        QVERIFY(!none.BTN_OK->isEnabled());
        // Cancel leaves the caller's block as it was.
        TReportOptionData kept = TReportOptionData::New();
        kept.Title = QStringLiteral("Kept");
        const QByteArray before = kept.ToBlob();
        QVERIFY(
            !TFM_ReportOptions::Execute(nullptr, false, kept, &group, nullptr, QStringLiteral("MDS"), [](QDialog& D) {
                // Execute passes its own form to the callback, so the cast needs no check. Title
                // and format are changed before the rejection to show that the form works on its
                // own copy of the block.
                auto& f = static_cast<TFM_ReportOptions&>(D);
                f.EB_Title->setText(QStringLiteral("Changed"));
                f.cb_CSVFormat->click();
                f.reject();
                return f.result();
            }));
        QCOMPARE(kept.ToBlob(), before);
    }

    // The data backup: the first weekly save inserts and sends 1602, the next updates and sends 1603; a weekly
    // one needs its day; "&Now" asks for one run; "None" deletes the task, or does nothing without one.
    void BackupSchedule_data() { TAdminWorld::EngineRows(); }
    void BackupSchedule() {
        QVERIFY(Start());
        {
            // Each step opens the form in its own scope, so the next form has to read its values
            // from the table and cannot inherit them from widgets.
            TFM_Backup form(nullptr, Context.Editor);
            // FormShow is called by hand because the form is never executed or shown here; it
            // loads the stored task into the widgets.
            form.FormShow();
            QCOMPARE(form.cb_SchType->currentText(), QStringLiteral("None"));
            form.BTN_OKClick(); // "None" without a task
            QVERIFY(Sent().empty());
            form.cb_SchType->setCurrentIndex(TFM_Backup::Weekly);
            QVERIFY(!form.BTN_OK->isEnabled());
            form.Days->button(2)->click();
            QVERIFY(form.BTN_OK->isEnabled());
            form.te_Time->setTime(QTime(4, 15));
            form.CB_Override->setChecked(true);
            kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FM_Backup"));
            form.BTN_OKClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        // Button 2 is stored as day 3, counting from 1, and 04:15 is 4 * 3600 + 15 * 60 = 15300
        // seconds. The name is fixed by the form, which has no field for it.
        QCOMPARE(Rows(ttDatabaseBackup), QStringList{QStringLiteral("41 BackUpSchedule 1 3 15300")});
        QCOMPARE(World->Scalar(QStringLiteral("SELECT IsOverride FROM Schedule WHERE ID=41")).toInt(), 1);
        std::vector<TSent> sent = Sent();
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].Code, cmdScheduleTaskAdd);
        QCOMPARE(sent[0].Task->Overwrite, 1);
        QCOMPARE(Blob(41), sent[0].Task->ToBytes());
        {
            TFM_Backup form(nullptr, Context.Editor);
            form.FormShow();
            QCOMPARE(form.BTN_OK->text(), QStringLiteral("&Edit"));
            // The way back from the table: stored day 3 ticks button 2 again.
            QCOMPARE(form.Days->checkedId(), 2);
            QVERIFY(form.CB_Override->isChecked());
            form.cb_SchType->setCurrentIndex(TFM_Backup::Daily);
            form.te_Time->setTime(QTime(5, 0));
            form.BTN_OKClick();
        }
        // Identifier 41 is kept, so the save was an update. A daily task is stored with day 1 in
        // place of the old 3, and 05:00 is 18000 seconds.
        QCOMPARE(Rows(ttDatabaseBackup), QStringList{QStringLiteral("41 BackUpSchedule 0 1 18000")});
        sent = Sent();
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].Code, cmdScheduleTaskChange);
        {
            World->Answer = true;
            TFM_Backup form(nullptr, Context.Editor);
            form.FormShow();
            form.BTN_NowClick();
            sent = Sent();
            QCOMPARE(sent.size(), std::size_t(1));
            QCOMPARE(int(sent[0].Task->ScheduleType), int(skManually));
            QCOMPARE(int(sent[0].Task->TaskType), int(ttDatabaseBackup));
            // The single run is just a request; the stored daily schedule stays as the one row of
            // its type.
            QCOMPARE(Rows(ttDatabaseBackup).size(), 1);
        }
        {
            TFM_Backup form(nullptr, Context.Editor);
            form.FormShow();
            // With a task in the table "None" means deletion, whereas the same choice at the start
            // of the test queued nothing.
            form.cb_SchType->setCurrentIndex(TFM_Backup::None);
            form.BTN_OKClick();
        }
        QVERIFY(Rows(ttDatabaseBackup).isEmpty());
        sent = Sent();
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].Code, cmdScheduleTaskDelete);
        QCOMPARE(sent[0].ID, 41);
    }
};

// The class with Q_OBJECT is declared in a source file, so the code moc generates for it has to be
// included below, after the class is complete.
KRO_WIDGET_TEST(ScheduleWindowsTest)

} // namespace
} // namespace kro::console

#include "ScheduleWindows_test.moc"
