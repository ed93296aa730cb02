// The task list's state cells and command rules, the target picker over a device list, and the task setup's
// input rules and the record it fills.

#include "console/fwupgrade/UF_FWUpgradeSelectDevice.h"
#include "console/fwupgrade/UF_FWUpgradeSetup.h"
#include "console/fwupgrade/U_FWUpgradeStates.h"

#include "console/core/U_KRO_OBJ.h"

#include "common/CU_Utils.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <memory>

namespace kro::console {
namespace {

// Checks the task list's texts, colours and command rules on records built by hand, then drives
// the two dialogs through their widgets and public methods. Counted fills a fresh task record with
// device counts and a state, which the state functions turn into a cell or a set of allowed
// commands. The picker is built over an in-memory device list made anew for each test; its result
// is read from the ticks and from Task(). The setup form gets its images and its message and beep
// callbacks in a context, so a refusal lands in a list here, and the record it filled is compared
// field by field.
TFirmwareTaskRec Counted(int Devices, int Upgrading, int Rebooting, int Completed, int Failed, int State,
                         bool RebootOnly = false) {
    TFirmwareTaskRec t = NewFirmwareTask();
    t.DeviceCount = Devices;
    t.Upgrading = Upgrading;
    t.Rebooting = Rebooting;
    t.Completed = Completed;
    t.Failed = Failed;
    t.TaskState = static_cast<std::uint8_t>(State);
    t.RebootOnly = RebootOnly ? 1 : 0;
    return t;
}

// These tests need no form or device list: each table row is one input with its expected result.
// The last two tables give each row a name, which QVERIFY2 prints so that a failure tells which
// row broke.
class FWUpgradeStatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A cell depends on the pair of job and result codes. The tone does not simply follow
    // progress: job 3 with result 1 is still upgrading yet has the Done tone, while job 9 with
    // result 2, rebooting, stays Plain like a waiting device.
    void DeviceCells() {
        using Tone = TStateCell::Tone;
        const struct {
            int Job;
            int Result;
            const char* Text;
            Tone Colour;
        } cases[] = {
            {5, 6, "Upgrade Fail(Image Download Error)", Tone::Failed},
            {6, 8, "Upgrade Stop(SNMP Request Error)", Tone::Failed},
            {3, 1, "Upgrading...", Tone::Done},
            {4, 4, "Upgrade Complete", Tone::Done},
            {7, 0, "Reboot StandBy", Tone::Done},
            {12, 3, "Reboot Complete(Reboot Only)", Tone::Done},
            {0, 0, "Wait", Tone::Plain},
            {9, 2, "Rebooting...", Tone::Plain},
        };
        for (const auto& c : cases) {
            const TStateCell cell =
                DeviceStateCell(static_cast<std::uint8_t>(c.Job), static_cast<std::uint8_t>(c.Result));
            QCOMPARE(cell.Text, QLatin1String(c.Text));
            QCOMPARE(cell.Colour, c.Colour);
        }
        // Plain hands back the colour passed in as the third argument. The second argument turns
        // Done from blue to yellow and leaves Plain as it was.
        QCOMPARE(ToneColour(Tone::Failed, false, Qt::black), QColor(Qt::red));
        QCOMPARE(ToneColour(Tone::Done, false, Qt::black), QColor(Qt::blue));
        QCOMPARE(ToneColour(Tone::Done, true, Qt::black), QColor(Qt::yellow));
        QCOMPARE(ToneColour(Tone::Plain, true, Qt::black), QColor(Qt::black));
    }

    // The number before the slash is the devices at work, not those finished: one upgrading plus
    // one rebooting of four gives ( 2 / 4 ). State 2 reads as working even with no device counted,
    // and a state outside the known range, here 9, falls back to Idle. A reboot-only task leaves
    // the upgrading count out, so two upgrading devices in state 1 still give StandBy with ( 0 / 2
    // ).
    void TaskCells() {
        const struct {
            const char* Case;
            TFirmwareTaskRec Task;
            const char* Text;
            const char* State;
        } cases[] = {
            {"one upgrading, one rebooting", Counted(4, 1, 1, 0, 0, 1), "Working... ( 2 / 4 )", "Working..."},
            {"state 2 alone", Counted(3, 0, 0, 0, 0, 2), "Working... ( 0 / 3 )", "Working..."},
            {"a state above 7", Counted(3, 0, 0, 0, 0, 9), "Idle. ( 0 / 3 )", "Idle."},
            {"paused", Counted(2, 0, 0, 0, 0, 3), "Pause ( 0 / 2 )", "Pause"},
            {"reboot only counts rebooting", Counted(2, 2, 0, 0, 0, 1, true), "StandBy. ( 0 / 2 )", "StandBy."},
            {"reboot only, rebooting", Counted(2, 0, 1, 0, 0, 1, true), "Working... ( 1 / 2 )", "Working..."},
        };
        for (const auto& c : cases) {
            QVERIFY2(TaskStateCell(c.Task).Text == QLatin1String(c.Text), c.Case);
            QVERIFY2(TaskStateText(c.Task) == QLatin1String(c.State), c.Case);
        }
    }

    // Retry and Delete go together, which is why the table has one column for both. A working
    // device blocks them unless completed and failed together reach the device count: in the
    // second row 2 + 2 = 4 of 4, so the one still counted as upgrading no longer matters. In the
    // first row only 1 of 4 has ended, so everything is blocked. States 3, 5, 6 and 7 allow a
    // retry but no pause.
    void Commands() {
        const struct {
            const char* Case;
            TFirmwareTaskRec Task;
            bool Retry;
            bool Pause;
        } cases[] = {
            {"devices working", Counted(4, 1, 1, 1, 0, 2), false, false},
            {"all ended though counted working", Counted(4, 1, 0, 2, 2, 2), true, true},
            {"nothing working", Counted(4, 0, 0, 1, 0, 1), true, true},
            {"paused", Counted(4, 0, 0, 0, 0, 3), true, false},
            {"failed", Counted(4, 0, 0, 0, 4, 5), true, false},
            {"completed", Counted(4, 0, 0, 4, 0, 6), true, false},
            {"succeeded", Counted(4, 0, 0, 4, 0, 7), true, false},
        };
        for (const auto& c : cases) {
            const TTaskCommands commands = TaskCommands(c.Task);
            QVERIFY2(commands.Retry == c.Retry && commands.Delete == c.Retry, c.Case);
            QVERIFY2(commands.Pause == c.Pause, c.Case);
        }
    }
};

// Groups 1 ("Floor") and own switches of model 93 and 50, a generic SNMP device of model 93 and a chassis switch.
class FWUpgradeSelectDeviceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TDeviceList> List;

    // With Own false the device gets type 3 in place of the own-switch type and keeps its model
    // code, so a test can tell filtering by type from filtering by model.
    void AddDevice(int ID, int Model, bool Own = true) {
        auto d = std::make_unique<TKRODevice>(1, 1, 1, ID, QStringLiteral("sw-%1").arg(ID));
        d->SetDeviceType(Own ? kDeviceTypeOwnSwitch : 3);
        d->SetModelCode(static_cast<std::uint8_t>(Model));
        QVERIFY(List->AddObject(std::move(d)) > 0);
    }

    // Reads the texts of one column from top to bottom over the top-level rows, so that comparing
    // the result checks the order of the rows as well as their content.
    static QStringList Column(const QTreeWidget& Tree, int Column) {
        QStringList out;
        for (int i = 0; i < Tree.topLevelItemCount(); ++i) {
            out << Tree.topLevelItem(i)->text(Column);
        }
        return out;
    }

private Q_SLOTS:
    // Runs before each test function, so ticks or changes made in one test cannot reach the next.
    // Model 93 is added before model 50 on purpose for the order check: the picker is expected to
    // list 50 first.
    void init() {
        List = std::make_unique<TDeviceList>(TDeviceList::TTickEvent{}, 50);
        QVERIFY(List->AddObject(std::make_unique<TManageGroup>(0, 0, 0, 1, QStringLiteral("Floor"))) > 0);
        AddDevice(1001, 93);
        AddDevice(1002, 93);
        AddDevice(1003, 93, false);
        AddDevice(1004, 133);
        AddDevice(1005, 50);
        // Built once all objects are in the list, and before a test opens a picker over it.
        List->RebuildTree();
    }
    // The pickers receive a plain pointer to this list. They are locals of the test functions and
    // so are already destroyed when the list goes here.
    void cleanup() { List.reset(); }

    // Of the five devices only three count. 1003 is of model 93 but not an own switch, so that
    // model shows 2 and not 3, and 1004 of model 133 is not offered at all. Choosing a model fills
    // the device list without ticking anything, hence Next stays disabled and the comment starts
    // at 0 / 2.
    void ModelsAndDevicesOffered() {
        TFirmwareTaskRec task = NewFirmwareTask();
        TFM_FWUpgradeSelectDevice form(nullptr, List.get(), task, {});
        QCOMPARE(Column(*form.TL_ModelList, TFM_FWUpgradeSelectDevice::col_ModelNo), (QStringList{"50", "93"}));
        QCOMPARE(Column(*form.TL_ModelList, TFM_FWUpgradeSelectDevice::col_Count), (QStringList{"1", "2"}));
        form.ChooseModel(93);
        QCOMPARE(Column(*form.TL_DeviceList, TFM_FWUpgradeSelectDevice::Col_ID), (QStringList{"1001", "1002"}));
        QCOMPARE(form.TL_DeviceList->topLevelItem(0)->text(TFM_FWUpgradeSelectDevice::Col_Group),
                 QStringLiteral("Floor"));
        QCOMPARE(form.La_Title->text(), QStringLiteral("Selected Model : ") + ModelDisplayName(93));
        QVERIFY(!form.BTN_Next->isEnabled());
        QCOMPARE(form.La_Comment->text(), QStringLiteral("Selected device : 0 / 2"));
        // The tick column is in view whole, as wide as its caption.
        form.show();
        // The column positions are measured only after the window is on screen, since the header
        // has its final layout and viewport width only then.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QHeaderView* header = form.TL_DeviceList->header();
        const int left = header->sectionViewportPosition(TFM_FWUpgradeSelectDevice::col_Select);
        const int width = header->sectionSize(TFM_FWUpgradeSelectDevice::col_Select);
        // Both edges must lie inside the viewport: a negative left edge would mean the column is
        // scrolled off, a right edge past the width that it is cut.
        QVERIFY2(left >= 0 && left + width <= form.TL_DeviceList->viewport()->width(),
                 qPrintable(QStringLiteral("the tick column spans %1 to %2 of %3")
                                .arg(left)
                                .arg(left + width)
                                .arg(form.TL_DeviceList->viewport()->width())));
        QVERIFY(width >= header->fontMetrics().horizontalAdvance(QStringLiteral("Select All")));
        test::SaveWidgetShot(form, QStringLiteral("fwupgrade_picker"));
    }

    // Walks through one form in a fixed order: all on, all off, one row by key, the same model
    // again, that row off, another model. Each step starts from the ticks the previous one left,
    // so a step moved or removed changes what the later ones expect.
    void Ticks() {
        TFirmwareTaskRec task = NewFirmwareTask();
        TFM_FWUpgradeSelectDevice form(nullptr, List.get(), task, {});
        form.ChooseModel(93);
        QTreeWidgetItem* header = form.TL_DeviceList->headerItem();
        form.HeaderClick();
        QCOMPARE(header->text(TFM_FWUpgradeSelectDevice::col_Select), QStringLiteral("Unselect All"));
        QCOMPARE(form.Ticked(), (std::vector<std::int32_t>{1001, 1002}));
        QVERIFY(form.BTN_Next->isEnabled());
        // The record's device count follows the ticks at once, without Next being pressed.
        QCOMPARE(form.Task().DeviceCount, 2);
        form.HeaderClick();
        QCOMPARE(header->text(TFM_FWUpgradeSelectDevice::col_Select), QStringLiteral("Select All"));
        QVERIFY(form.Ticked().empty());
        QVERIFY(!form.BTN_Next->isEnabled());

        form.TL_DeviceList->setFocus();
        form.TL_DeviceList->setCurrentItem(form.TL_DeviceList->topLevelItem(1));
        // Space acts on the current row. Row 1 was made current just before, so 1002 is ticked and
        // 1001 is not.
        QTest::keyClick(form.TL_DeviceList, Qt::Key_Space);
        QCOMPARE(form.Ticked(), std::vector<std::int32_t>{1002});
        QCOMPARE(form.La_Comment->text(), QStringLiteral("Selected device : 1 / 2"));
        form.ChooseModel(93);
        QCOMPARE(form.Ticked(), std::vector<std::int32_t>{1002}); // the chosen model again keeps the ticks
        form.ToggleRow(form.TL_DeviceList->topLevelItem(1));
        QVERIFY(form.Ticked().empty());
        QCOMPARE(header->text(TFM_FWUpgradeSelectDevice::col_Select), QStringLiteral("Select All"));
        form.ChooseModel(50);
        QCOMPARE(Column(*form.TL_DeviceList, TFM_FWUpgradeSelectDevice::Col_ID), QStringList{"1005"});
    }

    // A task that already has an ID and a model opens with its model chosen and the model list
    // locked. The device IDs passed in are ticked where the list still has them.
    void RetryStartsTicked() {
        TFirmwareTaskRec task = NewFirmwareTask();
        task.TaskID = 5;
        task.ModelCode = 93;
        {
            // 1999 is in no list, so it is dropped without an error: one tick remains of the two
            // devices of model 93, and Next is enabled.
            TFM_FWUpgradeSelectDevice form(nullptr, List.get(), task, {1002, 1999});
            QVERIFY(!form.TL_ModelList->isEnabled());
            QCOMPARE(form.TL_ModelList->currentItem()->text(TFM_FWUpgradeSelectDevice::col_ModelNo),
                     QStringLiteral("93"));
            QCOMPARE(form.Ticked(), std::vector<std::int32_t>{1002});
            QVERIFY(form.BTN_Next->isEnabled());
            QCOMPARE(form.La_Comment->text(), QStringLiteral("Selected device : 1 / 2"));
        }
        // When none of the earlier devices is left, the form still opens but cannot go on until
        // something is ticked.
        TFM_FWUpgradeSelectDevice gone(nullptr, List.get(), task, {1999});
        QVERIFY(gone.Ticked().empty());
        QVERIFY(!gone.BTN_Next->isEnabled());
    }
};

class FWUpgradeSetupTest : public QObject {
    Q_OBJECT

    QStringList Errors;
    // Counts calls of the form's beep callback, which makes an otherwise audible signal testable.
    int Beeps = 0;

    // The callbacks write into this test object, which outlives the forms the tests create. The
    // images carry the numbers 92, 92, 93 and 25 so that the choice made for a model 93 task can
    // be told from a plain match on 93.
    TFWUpgradeSetupContext Context() {
        TFWUpgradeSetupContext c;
        c.Images = {
            {QStringLiteral("PX401"), 92, {QStringLiteral("system.px401.v1.0.0.encrypted")}},
            {QStringLiteral("PX1XXG"),
             92,
             {QStringLiteral("system.px1xxg.v1.2.3.encrypted"), QStringLiteral("system.px1xxg.L3.4.5.6.encrypted")}},
            {QStringLiteral("PX402"), 93, {QStringLiteral("system.px402.v9.0.0.encrypted")}},
            {QStringLiteral("KQ2XXG"), 25, {QStringLiteral("system.kq2xxg.v1.0.0.encrypted")}}};
        // 23 characters long, to show that the record keeps the first 20.
        c.OperatorID = QStringLiteral("operator-with-a-long-id");
        c.ShowError = [this](const QString&, const QString& Text) { Errors << Text; };
        c.Beep = [this] { ++Beeps; };
        return c;
    }

    static TFirmwareTaskRec Task93() {
        TFirmwareTaskRec t = NewFirmwareTask();
        t.ModelCode = 93;
        t.DeviceCount = 2;
        return t;
    }

    static QStringList Items(const QComboBox& Box) {
        QStringList out;
        for (int i = 0; i < Box.count(); ++i) {
            out << Box.itemText(i);
        }
        return out;
    }

private Q_SLOTS:
    void init() {
        Errors.clear();
        Beeps = 0;
    }

    // A task of model 93 is offered the three images listed under 92, not the one under 93. The
    // resulting order matters to the other tests, which choose by index: 0 is the prompt, 1 the
    // PX401 image, 2 and 3 the two PX1XXG images, and the last entry is reboot only.
    void OffersTheImagesOfTheImageModel() {
        TFM_FWUpgradeSetup form(nullptr, Context(), Task93());
        QCOMPARE(Items(*form.CB_ImageFile),
                 (QStringList{TFM_FWUpgradeSetup::kSelectImage, "system.px401.v1.0.0.encrypted",
                              "system.px1xxg.v1.2.3.encrypted", "system.px1xxg.L3.4.5.6.encrypted",
                              TFM_FWUpgradeSetup::kRebootOnly}));
        QCOMPARE(form.CB_ImageFile->currentIndex(), 0);
        QVERIFY(!form.BTN_Ok->isEnabled());
        QCOMPARE(Items(*form.CB_UpgradeFlash), (QStringList{"1 : Primary", "2 : Secondary"}));
        QCOMPARE(form.La_Comment->text(), QStringLiteral("2 Devices"));
        test::SaveWidgetShot(form, QStringLiteral("fwupgrade_setup"));
    }

    // Without a reboot the upgrade window must be at least ten minutes: 1:00 to 1:09 is refused,
    // 1:00 to 1:10 accepted. An end before the start is refused too, so a window cannot run past
    // midnight.
    void UpgradeWindowRule() {
        TFM_FWUpgradeSetup form(nullptr, Context(), Task93());
        form.EB_TaskName->setText(QStringLiteral("night"));
        form.CB_ImageFile->setCurrentIndex(2);
        const struct {
            QTime From;
            QTime To;
            bool Reboot;
            bool Ok;
        } cases[] = {
            {QTime(1, 0), QTime(1, 9), false, false},
            {QTime(1, 0), QTime(1, 10), false, true},
            {QTime(2, 0), QTime(1, 0), false, false},
            {QTime(1, 0), QTime(1, 5), true, true}, // the reboot rule replaces the window rule
        };
        for (const auto& c : cases) {
            form.EB_UpgradeTime1->setTime(c.From);
            form.EB_UpgradeTime2->setTime(c.To);
            form.CB_Reboot->setChecked(c.Reboot);
            // A reboot needs a weekday, so one is ticked together with it; otherwise the last case
            // would be refused for that reason instead of testing the times.
            form.cb_Days[0]->setChecked(c.Reboot);
            form.EB_RebootTime1->setTime(QTime(3, 0));
            form.EB_RebootTime2->setTime(QTime(4, 0));
            QVERIFY2(form.BTN_Ok->isEnabled() == c.Ok, qPrintable(c.To.toString()));
        }
        // Builds on the last case, which left the reboot and its weekday on. Only the end of the
        // reboot window moves, from 4:00 to 3:00, making it empty.
        form.EB_RebootTime2->setTime(QTime(3, 0));
        QVERIFY2(!form.BTN_Ok->isEnabled(), "equal reboot times");
    }

    void StoresTheSettings() {
        const struct {
            const char* Case;
            int Image;
            std::uint16_t Major;
            std::uint16_t Minor;
            std::int32_t Patch;
        } cases[] = {{"v and three parts", 2, 1, 2, 3}, {"L3 carries its version later", 3, 4, 5, 6}};
        for (const auto& c : cases) {
            TFM_FWUpgradeSetup form(nullptr, Context(), Task93());
            form.EB_TaskName->setText(QStringLiteral("  night  "));
            form.EB_Comments->setText(QStringLiteral("floor 2"));
            form.CB_ImageFile->setCurrentIndex(c.Image);
            form.CB_UpgradeFlash->setCurrentIndex(1);
            form.EB_UpgradeTime1->setTime(QTime(1, 0));
            form.EB_UpgradeTime2->setTime(QTime(2, 0));
            QVERIFY2(form.CheckAndStore(), c.Case);
            const TFirmwareTaskRec& t = form.Task();
            QCOMPARE(FirmwareTaskName(t), QStringLiteral("night"));
            QCOMPARE(FirmwareTaskComments(t), QStringLiteral("floor 2"));
            QCOMPARE(FirmwareTaskUser(t), QStringLiteral("operator-with-a-long"));
            QCOMPARE(FirmwareTaskImage(t), form.CB_ImageFile->currentText());
            QCOMPARE(t.ImageMajor, c.Major);
            QCOMPARE(t.ImageMinor, c.Minor);
            QCOMPARE(t.ImageBuild, c.Patch);
            QCOMPARE(t.FlashBank, 2);
            QCOMPARE(t.UpgradeStart, 3600);
            QCOMPARE(t.UpgradeEnd, 7200);
            QCOMPARE(t.RebootAfter, std::uint8_t(0));
            QCOMPARE(t.RebootDays, std::uint8_t(0));
            QCOMPARE(t.RebootStart, -1);
            QCOMPARE(t.RebootEnd, -1);
        }
        QVERIFY(Errors.isEmpty());
    }

    // Choosing the last entry ticks the reboot box by itself, yet OK waits for a weekday and a
    // valid reboot window. The record then holds no image, a version of 0.0.0 and -1 as the
    // upgrade start.
    void RebootOnly() {
        TFM_FWUpgradeSetup form(nullptr, Context(), Task93());
        form.EB_TaskName->setText(QStringLiteral("reboot"));
        form.CB_ImageFile->setCurrentIndex(form.CB_ImageFile->count() - 1);
        QVERIFY(form.CB_Reboot->isChecked());
        QVERIFY(!form.BTN_Ok->isEnabled());
        form.cb_Days[6]->setChecked(true);
        form.EB_RebootTime1->setTime(QTime(3, 0));
        form.EB_RebootTime2->setTime(QTime(4, 0));
        QVERIFY(form.BTN_Ok->isEnabled());
        QVERIFY(form.CheckAndStore());
        const TFirmwareTaskRec& t = form.Task();
        QCOMPARE(t.RebootOnly, std::uint8_t(1));
        QCOMPARE(t.RebootAfter, std::uint8_t(1));
        // A weekday box at index i sets bit i + 1: index 6 gives 1 << 7, or 128, which still fits
        // the 8-bit field.
        QCOMPARE(t.RebootDays, std::uint8_t(1 << 7));
        QCOMPARE(t.UpgradeStart, -1);
        QCOMPARE(FirmwareTaskImage(t), QString());
        QCOMPARE(FirmwareTaskVersion(t), QStringLiteral("0.0.0"));
        QCOMPARE(t.RebootStart, 3 * 3600);
    }

    // An empty name shows its message and beeps even when the rest is valid; nothing chosen stops at once.
    void Refusals() {
        // OK is enabled although the name is empty, so the name is checked only on the click. The
        // refused click must leave the dialog unaccepted.
        TFM_FWUpgradeSetup form(nullptr, Context(), Task93());
        form.CB_ImageFile->setCurrentIndex(1);
        form.EB_UpgradeTime1->setTime(QTime(1, 0));
        form.EB_UpgradeTime2->setTime(QTime(2, 0));
        QVERIFY(form.BTN_Ok->isEnabled());
        form.BTN_OkClick();
        QCOMPARE(Errors, QStringList{" Task name must be entered."});
        QCOMPARE(Beeps, 1);
        QVERIFY(form.result() != QDialog::Accepted);

        // The name is now filled in, so the missing weekday is the one complaint left.
        Errors.clear();
        form.EB_TaskName->setText(QStringLiteral("x"));
        form.CB_Reboot->setChecked(true);
        form.BTN_OkClick();
        QCOMPARE(Errors, QStringList{" You must select the day of the week."});

        // The weekday is still missing here, but only the image message appears: the check ends at
        // the missing image before it reaches the reboot settings.
        Errors.clear();
        form.CB_ImageFile->setCurrentIndex(0);
        QVERIFY(!form.CheckAndStore());
        QCOMPARE(Errors, QStringList{"Please, Select Image file."});
    }

    // The reverse of storing: 600 seconds show as 0:10, 9000 as 2:30, and bit 3 of the days ticks
    // the box at index 2. OK is enabled without any input, so a task can be repeated unchanged.
    void RetryShowsItsSettings() {
        TFirmwareTaskRec t = Task93();
        t.TaskID = 12;
        SetFirmwareTaskName(t, QStringLiteral("again"));
        SetFirmwareTaskImage(t, QStringLiteral("system.px1xxg.v1.2.3.encrypted"));
        t.FlashBank = 1;
        t.UpgradeStart = 600;
        t.UpgradeEnd = 4200;
        t.RebootAfter = 1;
        t.RebootDays = 1 << 3; // Wednesday
        t.RebootStart = 7200;
        t.RebootEnd = 9000;
        TFM_FWUpgradeSetup form(nullptr, Context(), t);
        QCOMPARE(form.EB_TaskName->text(), QStringLiteral("again"));
        QCOMPARE(form.CB_ImageFile->currentText(), QStringLiteral("system.px1xxg.v1.2.3.encrypted"));
        QCOMPARE(form.CB_UpgradeFlash->currentText(), QStringLiteral("1 : Primary"));
        QCOMPARE(form.EB_UpgradeTime1->time(), QTime(0, 10));
        QVERIFY(form.cb_Days[2]->isChecked() && !form.cb_Days[0]->isChecked());
        QCOMPARE(form.EB_RebootTime2->time(), QTime(2, 30));
        QVERIFY(form.BTN_Ok->isEnabled());

        // A model without a bank choice stores none.
        t.ModelCode = 18;
        TFM_FWUpgradeSetup noBank(nullptr, Context(), t);
        // Asks for visibility relative to the form, because the form is never shown and isVisible
        // would be false for every widget in it.
        QVERIFY(!noBank.CB_UpgradeFlash->isVisibleTo(&noBank));
        // Reboot only is the last entry whichever images the model is offered. The reboot window
        // comes from the record, 2:00 to 2:30, so the check passes and the bank 1 the record came
        // with is replaced by -1.
        noBank.CB_ImageFile->setCurrentIndex(noBank.CB_ImageFile->count() - 1);
        noBank.cb_Days[0]->setChecked(true);
        QVERIFY(noBank.CheckAndStore());
        QCOMPARE(noBank.Task().FlashBank, -1);
    }
};

KRO_WIDGET_TEST(FWUpgradeStatesTest)
KRO_WIDGET_TEST(FWUpgradeSelectDeviceTest)
KRO_WIDGET_TEST(FWUpgradeSetupTest)

} // namespace
} // namespace kro::console

#include "UF_FWUpgradeDialogs_test.moc"
