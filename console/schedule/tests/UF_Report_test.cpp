// The on-screen report window: which choices it offers for each kind of node, the dates of each term, the stop
// box when there is nothing to show, the devices it counts in each group view, and the printed text of a report
// built from detections and traffic rows stored as the server stores them, on each database engine.

#include "console/schedule/UF_Report.h"

#include "console/admin/tests/AdminFixture.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMQueries.h"
#include "console/data/UD_DMTables.h"

#include "server/DM_Traffic.h"

#include "common/CU_DateUtils.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"
#include "testing/SchemaOptions.h"
#include "testing/TrafficHourBuilder.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

using test::TAdminWorld;

// An own switch of Ports ports with the given model code.
std::unique_ptr<TKRODevice> OwnSwitch(int ID, const QString& Name, int ModelCode, int Ports) {
    // The node is created under logical group 5. The model record is read into a local, changed
    // and set again, because the port count has to be in the node's record before a form reads it.
    // The caller owns the result and must keep it alive as long as a form uses the pointer.
    auto d = std::make_unique<TKRODevice>(5, 0, 0, ID, Name);
    d->SetDeviceType(kDeviceTypeOwnSwitch);
    d->SetModelCode(static_cast<std::uint8_t>(ModelCode));
    TConsoleModelRecord model = d->ModelRecord();
    model.PortCount = Ports;
    d->SetModelRecord(model);
    return d;
}

// Returns the texts of the entries a user could tick, in list order. Disabled entries are left
// out, which is how the tests see what a node really offers.
QStringList EnabledItems(const QListWidget& List) {
    QStringList items;
    for (int i = 0; i < List.count(); ++i) {
        if (List.item(i)->flags().testFlag(Qt::ItemIsEnabled)) {
            items << List.item(i)->text().trimmed();
        }
    }
    return items;
}

// Two kinds of tests share this class. Those about choices and dates use Offline and need no
// database; the others call Start, store detections or traffic as needed, select a node and create
// the form with Context. The object lives through all tests, and OnPreview usually refers to
// locals of the test that set it, so every test that may reach the preview has to install its own
// handler before it clicks OK.
class ReportWindowTest : public QObject {
    Q_OBJECT

    static inline const QDate kToday = TAdminWorld::kToday;

    // Without sessions and queries the form can be created and its boxes clicked, but no report
    // can be built. The fixed day makes the expected dates independent of the clock.
    TReportWindowContext Offline() {
        TReportWindowContext c;
        c.Today = [] { return kToday; };
        c.Exec = [](QDialog&) { return int(QDialog::Rejected); };
        return c;
    }

    // The server's side: the group tree of three views, the day's detections and the switch's traffic.
    std::unique_ptr<TAdminWorld> World;
    // The later members work on the earlier ones, and destruction runs backwards, so the queries
    // go first and the world last.
    std::unique_ptr<TDMTables> Tables;
    std::unique_ptr<TDMDevices> Dm;
    std::unique_ptr<TDMQueries> Queries;
    QStringList Stops;
    std::function<void(QDialog&)> OnPreview;
    // The preview's file choice and print output, and its result boxes.
    QString PdfFile;
    QString PrintFile;
    QStringList Infos;

    // Logs the failing statement, since the callers pass on just false and the test would
    // otherwise not show which one it was.
    bool Exec(const QString& Sql) {
        if (!World->Exec(Sql)) {
            qWarning("failed: %s", qPrintable(Sql));
            return false;
        }
        return true;
    }

    // Groups 5 (logical), 6 (network class) and 7 (department); own switches 1001 "코어" (under 5 and 6, 28
    // ports), 1003 (under 5, 6 and 7) and 1004 (under 6); 1005 is deleted, 1002 is another maker's device.
    bool Start() {
        Dm.reset();
        Queries.reset();
        Tables.reset();
        // The world goes last: the three modules above it were built on its sessions, its devices
        // and its link.
        World.reset();
        World = TAdminWorld::OnCurrentEngine();
        if (!World) {
            return false;
        }
        // The marker %1 occurs twice, so the first arg call fills both DEVICE_ID and SortIDX. Each
        // further call replaces the lowest marker left, so the order of the arg calls must follow
        // the numbers, and no value may itself contain a percent sign followed by a digit.
        const QString insert = QStringLiteral(
            "INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_Department, PID_NetClass, IP, DeviceType, "
            "SNMP_Ver, SortIDX, DELETED, IPMGMTMODE, Is_PoE, ActiveDevice) VALUES (%1, '%2', %3, %4, %5, '%6', %7, 2, "
            "%1, %8, 0, 0, 1)");
        // The parents are listed as logical, department, network class, the same order as in the
        // statement. The rows are laid out so that each view gives its group another number of own
        // switches, which lets DeviceCountInEveryView catch a mixed-up parent column.
        const struct {
            int ID;
            const char* Name;
            int Logical, Department, NetClass;
            const char* IP;
            int Type, Deleted;
        } rows[] = {
            {5, "Floor 1", 0, 0, 0, "Group", 0, 0},       {6, "Class A", 0, 0, 0, "Group", 0, 0},
            {7, "Sales", 0, 0, 0, "Group", 0, 0},         {1001, "\xec\xbd\x94\xec\x96\xb4", 5, 0, 6, "10.0.0.1", 1, 0},
            {1002, "Printer", 5, 0, 0, "10.0.0.2", 3, 0}, {1003, "Edge", 5, 7, 6, "10.0.0.3", 1, 0},
            {1004, "Lobby", 0, 0, 6, "10.0.0.4", 1, 0},   {1005, "Gone", 5, 7, 6, "10.0.0.5", 1, 1},
        };
        for (const auto& r : rows) {
            if (!Exec(insert.arg(r.ID)
                          .arg(QString::fromUtf8(r.Name))
                          .arg(r.Logical)
                          .arg(r.Department)
                          .arg(r.NetClass)
                          .arg(QLatin1String(r.IP))
                          .arg(r.Type)
                          .arg(r.Deleted))) {
                return false;
            }
        }
        Dm = std::make_unique<TDMDevices>(*World->Sessions, World->Devices, World->Link.get());
        Dm->ReloadDevices();
        // The lookup returns a general object, so the cast also guards against a node that is
        // missing or is not a device. The port count is not among the inserted columns; it is set
        // on the loaded object and has to come after ReloadDevices.
        auto* core = dynamic_cast<TKRODevice*>(World->Devices.GetObjectByID(1001));
        if (core == nullptr) {
            qWarning("switch 1001 not listed");
            return false;
        }
        TConsoleModelRecord model = core->ModelRecord();
        model.PortCount = 28;
        core->SetModelRecord(model);
        Tables = std::make_unique<TDMTables>(*World->Sessions);
        QString error;
        // The history table is created before the queries that are built on these tables. A
        // failure ends Start here with the database's message.
        if (!Tables->CreateMDSHistoryTable(TDMQueries::HistoryTable(true), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        Queries = std::make_unique<TDMQueries>(
            *World->Sessions, *Tables, &World->Devices,
            [this](qint64 ID) { return Dm->GetDeviceNameMarked(static_cast<int>(ID)); },
            [] { return QDateTime(kToday, QTime(12, 0)); });
        // Just Stops is cleared here. A test that checks Infos has to clear it itself.
        Stops.clear();
        return true;
    }

    // Everything a user would answer is replaced by a callback: the dialogs run through Exec, the
    // file and printer choices come from members, and message boxes are collected as text.
    TReportWindowContext Context() {
        TReportWindowContext c;
        c.Sessions = World->Sessions.get();
        c.Queries = Queries.get();
        c.Devices = &World->Devices;
        c.Today = [] { return kToday; };
        // No modal loop is run. The preview is recognised by its object name and given to
        // OnPreview, which does its work before the call returns; then the form gets Rejected, as
        // if the window had been closed.
        c.Exec = [this](QDialog& Dialog) {
            if (OnPreview && Dialog.objectName() == QLatin1String("FM_ReportPreview")) {
                OnPreview(Dialog);
            }
            return int(QDialog::Rejected);
        };
        c.ShowStop = [this](const QString& Caption, const QString& Text) {
            Stops << Caption + QLatin1Char('|') + Text;
        };
        c.Preview.ChoosePdfFile = [this](QWidget*) { return PdfFile; };
        // Plays a user who picks a printer and confirms. Printing goes to PrintFile as a PDF, so
        // no real printer is needed.
        c.Preview.ChoosePrinter = [this](QWidget*, QPrinter& Printer) {
            Printer.setOutputFormat(QPrinter::PdfFormat);
            Printer.setOutputFileName(PrintFile);
            return true;
        };
        c.Preview.ShowInfo = [this](const QString&, const QString& Text) { Infos << Text; };
        // Errors of the preview join the stop boxes in one list, so a check that Stops is empty
        // also covers a failed export or print.
        c.Preview.ShowError = [this](const QString&, const QString& Text) { Stops << Text; };
        return c;
    }

    void Select(int ID) { World->Devices.SetSelected(World->Devices.GetObjectByID(ID)); }

    // Detections of a day as the server keeps them.
    bool StoreDetections(const QDate& Day) {
        TDM_Create create(World->Db(), kro::test::QuickSchemaOptions());
        // The table of the day must exist before the rows go in; its name is then built from the
        // same day, so both refer to the same table.
        create.CreateDetectTables(0, Day, 0);
        const QString table = TableNames::Dated(QStringLiteral("MDS_"), Day);
        // Switch 1001 has two rows and is therefore first by detection count. One of them carries
        // an ssid, which the report prints in place of the port. The row of 1004 has no logical
        // parent, so a report on group 5 must leave it out.
        const struct {
            int Device, Seq, Parent, Sig;
            const char* SigName;
            const char* Ssid;
            int PortIndex; // from 0
            qint64 Drop;
        } rows[] = {
            {1001, 1, 5, 11, "Flood", "", 2, 900},
            {1001, 2, 5, 11, "Flood", "guest-net", 4, 100},
            {1003, 3, 5, 12, "Scan", "", 0, 50},
            {1004, 4, 0, 12, "Scan", "", 1, 10},
        };
        for (const auto& r : rows) {
            TKroQuery q(World->Db());
            // The sequence number serves as the minute, which gives the rows the times 10:01 to
            // 10:04 and so a definite order.
            const qint64 packed = DateTimeToPackedTime(ToDateValue(QDateTime(Day, QTime(10, r.Seq, 0))));
            // The dated table name replaces [TableName] in the text, since a table cannot be a
            // bound value. The parameter pSv stands twice in the statement and is bound once, so
            // both time columns hold the same moment.
            if (!q.Prepare(QStringLiteral("INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, DetectDate, "
                                          "SvTime1, SvTime2, Duration, ParentGrp, grp_code, grp_name, ssid, "
                                          "sig_code, sig_name, smac, protocol, sip, dip, sport, dport, port_no, "
                                          "spoofing, drop_sum, PktPerSec, FlowAction, DataType, ActionValue) "
                                          "VALUES (:pID, :pDT, :pSeq, :pDay, :pSv, :pSv, 30, :pParent, 0, 'rules', "
                                          ":pSsid, :pSig, :pSigName, 0, 6, 16820416, 33554442, 0, 20480, :pPort, 0, "
                                          ":pDrop, 5, 0, 17, 0)"),
                           table) ||
                !q.Bind(QStringLiteral("pID"), r.Device) || !q.Bind(QStringLiteral("pDT"), 1781000000 + r.Seq) ||
                !q.Bind(QStringLiteral("pSeq"), r.Seq) ||
                !q.Bind(QStringLiteral("pDay"), static_cast<int>(DateToDayNumber(Day))) ||
                !q.Bind(QStringLiteral("pSv"), packed) || !q.Bind(QStringLiteral("pParent"), r.Parent) ||
                !q.Bind(QStringLiteral("pSsid"), QString::fromLatin1(r.Ssid)) ||
                !q.Bind(QStringLiteral("pSig"), r.Sig) ||
                !q.Bind(QStringLiteral("pSigName"), QString::fromLatin1(r.SigName)) ||
                !q.Bind(QStringLiteral("pPort"), r.PortIndex) || !q.Bind(QStringLiteral("pDrop"), r.Drop) ||
                !q.Exec()) {
                qWarning("%s", qPrintable(q.LastError()));
                return false;
            }
        }
        // The rights come after the table was made, because they are given on tables that exist.
        // The report reads with the consoles' account and not with the one that stored the rows.
        return GrantConsoleRights();
    }

    // The server gives the consoles' account its rights on the tables it makes.
    bool GrantConsoleRights() {
        QString error;
        if (!World->Database->GrantConsoleRights(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

    // An hour of traffic of switch 1001 on ports 1 and 2.
    bool StoreTraffic(const QDate& Day) {
        const QString table = TableNames::Dated(QStringLiteral("Trf_"), Day);
        for (const QString& sql :
             KroSchema::CreateStatements(*KroSchema::LayoutOf(table), table, World->Db().Engine())) {
            if (!Exec(sql)) {
                return false;
            }
        }
        if (!GrantConsoleRights()) {
            return false;
        }
        kro::test::TrafficHour hour;
        // The two ports get different values, so that their charts are not the same. The other
        // ports are not set.
        hour.SetAll(1, 40, 20);
        hour.SetAll(2, 300, 100);
        const QByteArray image = hour.Wide();
        // The traffic column holds the compressed image, so the test compresses it the same way
        // before storing it. The result is optional, and the return below tests it first, so
        // nothing is bound when the compression failed.
        const auto stored = CompressTrafficData(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                                static_cast<std::size_t>(image.size()), {});
        TKroQuery q(World->Db());
        return stored &&
               q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES (1001, 9, :pT)"), table) &&
               q.Bind(QStringLiteral("pT"), *stored) && q.Exec();
    }

private Q_SLOTS:
    // What each kind of node offers: the device top 10 and its list only for a group, the ports only for an own
    // switch (those it has), a wireless model's named items.
    void ChoicesByNode() {
        TManageGroup group(0, 0, 0, 5, QStringLiteral("Floor 1"));
        TKRODevice other(5, 0, 0, 1002, QStringLiteral("Printer"));
        other.SetDeviceType(3);
        const auto own = OwnSwitch(1001, QStringLiteral("Core"), 0, 28);
        // Both wireless models are given 13 ports, yet they offer three and four named entries:
        // the model code and not the port count decides what can be ticked.
        const auto wan = OwnSwitch(1006, QStringLiteral("AP-1"), 101, 13);
        const auto eth = OwnSwitch(1007, QStringLiteral("AP-2"), 102, 13);
        QStringList own28;
        for (int p = 1; p <= 28; ++p) {
            own28 << QStringLiteral("Port %1").arg(p);
        }
        const struct {
            TManageObj* Node;
            bool Device; // device top 10 and its list: enabled and checked
            bool Ports;  // the port list and its "Check ALL"
            QStringList Items;
        } cases[] = {
            {&group, true, false, {}},
            {&other, false, false, {}},
            {own.get(), false, true, own28},
            {wan.get(), false, true, {"WAN", "2.4G", "5G"}},
            {eth.get(), false, true, {"ETH0", "ETH1", "2.4G", "5G"}},
        };
        for (const auto& c : cases) {
            TFM_Report form(nullptr, c.Node, TReportTerm::Week, Offline());
            const QString node = c.Node->Manage_Name;
            QVERIFY2(form.cb_Device->isEnabled() == c.Device && form.cb_Device->isChecked() == c.Device,
                     qPrintable(node));
            QVERIFY2(form.CB_Det_Device->isEnabled() == c.Device && form.CB_Det_Device->isChecked() == c.Device,
                     qPrintable(node));
            QCOMPARE(form.CLB_Port->isEnabled(), c.Ports);
            QCOMPARE(form.CB_PortALL->isEnabled(), c.Ports);
            QCOMPARE(form.PN_NodeName->text(), node);
            if (c.Ports) {
                QStringList items = EnabledItems(*form.CLB_Port);
                // One-digit ports are listed with two blanks after "Port"; reducing them to one
                // lets the entries be compared with plain numbered names.
                items.replaceInStrings(QStringLiteral("Port  "), QStringLiteral("Port "));
                QCOMPARE(items, c.Items);
                form.CB_PortALL->setChecked(true);
                form.CB_PortALLClick();
                // "Check ALL" may tick just the entries that are enabled. For the model with 13
                // ports and three named entries the result is 3.
                QCOMPARE(int(form.CheckedPorts().size()), c.Items.size());
            }
            // "Check ALL" of the query methods: the four others, and the device box only where it is offered.
            form.cb_Device->setChecked(false);
            form.CB_QryALL->setChecked(true);
            form.CB_QryALLClick();
            QCOMPARE(form.cb_Device->isChecked(), c.Device);
            QVERIFY(form.cb_MDSFilter->isChecked() && form.cb_SourceIP->isChecked() && form.cb_DestIP->isChecked() &&
                    form.cb_DestPort->isChecked());
            // The detection list does not belong to the query methods, so "Check ALL" must leave
            // it as it is.
            QVERIFY(!form.cb_Det_Mds->isChecked());
            if (c.Node == own.get()) {
                kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FM_Report"));
            }
        }
    }

    // Each term's caption, title and dates; the daily term hides the end date.
    void TermDates() {
        TManageGroup group(0, 0, 0, 5, QStringLiteral("Floor 1"));
        const struct {
            TReportTerm Term;
            const char* Caption;
            QDate Start;
            bool EndShown;
        } cases[] = {
            {TReportTerm::Day, "Daily Report", kToday, false},
            {TReportTerm::Week, "Weekly Report", kToday.addDays(-7), true},
            {TReportTerm::Month, "Monthly Report", kToday.addMonths(-1), true},
        };
        for (const auto& c : cases) {
            TFM_Report form(nullptr, &group, c.Term, Offline());
            // A child widget reports itself as not visible while its window is hidden, so the
            // window has to be shown before the end date's visibility is checked.
            form.show();
            QCOMPARE(form.windowTitle(), QLatin1String(c.Caption));
            QCOMPARE(form.EB_Title->text(), QLatin1String(c.Caption));
            QCOMPARE(form.DE_Date1->date(), c.Start);
            // The end date is today in each term, also in the daily one, where its field is hidden
            // but still holds a value.
            QCOMPARE(form.DE_Date2->date(), kToday);
            QCOMPARE(form.DE_Date2->isVisible(), c.EndShown);
        }
    }

    // The cases fix an order of rules: an ssid wins over everything, then the wireless models name
    // some of their ports, and what is left shows the plain number. Model 101 gives port 2 an
    // empty text while 102 calls it ETH1, and port 12 is "5 GHz" for model 102 but just "12" for
    // model 0. Ports count from 1 here, unlike the stored port index.
    void PhyTexts() {
        const struct {
            int Model;
            int Port;
            const char* Ssid;
            const char* Text;
        } cases[] = {
            {101, 1, "", "WAN"},      {102, 1, "", "ETH0"},       {101, 2, "", ""},           {102, 2, "", "ETH1"},
            {101, 11, "", "2.4 GHz"}, {102, 12, "", "5 GHz"},     {101, 5, "", "5"},          {0, 1, "", "1"},
            {0, 12, "", "12"},        {101, 1, "guest", "guest"}, {0, 3, "office", "office"},
        };
        for (const auto& c : cases) {
            QCOMPARE(ReportPhyText(c.Model, c.Port, QLatin1String(c.Ssid)), QLatin1String(c.Text));
        }
    }

    // The devices of the report in each group view: those whose parent in that view is in the selection.
    void DeviceCountInEveryView_data() { TAdminWorld::EngineRows(); }
    void DeviceCountInEveryView() {
        QVERIFY(Start());
        const struct {
            std::uint8_t View;
            int Node;
            qint64 Count;
        } cases[] = {
            {ViewLogical, 5, 2},    // 1001 and 1003; another maker's device and the deleted switch are not counted
            {ViewNetClass, 6, 3},   // 1001, 1003 and 1004, none of which has 6 as its logical parent
            {ViewDepartment, 7, 1}, // 1003
            {ViewLogical, 1001, 1}, // a switch alone
            {ViewLogical, 0, 3},    // the root: every undeleted own switch
        };
        for (const auto& c : cases) {
            // The old selection belongs to the previous view, so it is dropped before the view
            // changes, and the node is selected afterwards in the new one.
            World->Devices.SetSelected(nullptr);
            World->Devices.SetViewMode(c.View);
            Select(c.Node);
            TFM_Report form(nullptr, World->Devices.Selection(), TReportTerm::Week, Context());
            QString error;
            // An empty result means that the query failed and is different from a count of zero;
            // the error text is shown in that case.
            const std::optional<qint64> count = form.AllDevCnt(&error);
            QVERIFY2(count.has_value(), qPrintable(error));
            QCOMPARE(*count, c.Count);
        }
    }

    // The preview's controls: print (through the print dialog, to a PDF printer here), export to PDF, zoom and
    // paging. Both files are whole PDF documents that hold the report.
    void PreviewPrintsAndExports_data() { TAdminWorld::EngineRows(); }
    void PreviewPrintsAndExports() {
        QVERIFY(Start());
        // Two days back lies inside the week, which begins seven days before today, so the report
        // has something to show.
        QVERIFY(StoreDetections(kToday.addDays(-2)));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The name is given without an extension on purpose: the message and the file checked
        // below show that the export adds ".pdf".
        PdfFile = dir.filePath(QStringLiteral("exported"));
        PrintFile = dir.filePath(QStringLiteral("printed.pdf"));
        Infos.clear();
        bool previewed = false;
        OnPreview = [&](QDialog& Dialog) {
            // A failed QVERIFY in the handler leaves just the handler, and the click goes on. The
            // flag is set first so that the test can tell a preview that never opened from one
            // that failed a check.
            previewed = true;
            auto* preview = qobject_cast<TFM_ReportPreview*>(&Dialog);
            QVERIFY(preview != nullptr);
            preview->resize(900, 900);
            preview->show();
            // The page fit and the visibility of the actions depend on a window that is really on
            // screen, so the test waits for it before it reads the zoom factor.
            QVERIFY(QTest::qWaitForWindowExposed(preview));
            for (QAction* a : {preview->AC_Print, preview->AC_ExportPdf, preview->AC_ZoomIn, preview->AC_ZoomOut,
                               preview->AC_FitWidth, preview->AC_FitPage}) {
                QVERIFY2(a->isVisible() && a->isEnabled(), qPrintable(a->objectName()));
            }
            // Zoom.
            const qreal fitted = preview->Preview->zoomFactor();
            preview->AC_ZoomIn->trigger();
            QVERIFY(preview->Preview->zoomFactor() > fitted);
            // The first step out undoes the step in; the second one is needed to get below the
            // fitted size.
            preview->AC_ZoomOut->trigger();
            preview->AC_ZoomOut->trigger();
            QVERIFY(preview->Preview->zoomFactor() < fitted);
            // Pages: the detail list takes a page of its own.
            const int pages = preview->PageCount();
            QVERIFY(pages >= 2);
            QCOMPARE(preview->LB_Page->text(), QStringLiteral("Page 1 / %1").arg(pages));
            QVERIFY(!preview->AC_PrevPage->isEnabled() && preview->AC_NextPage->isEnabled());
            preview->AC_NextPage->trigger();
            QCOMPARE(preview->CurrentPage(), 2);
            preview->AC_LastPage->trigger();
            // Both markers are %1, so one arg call fills the page and the total with the same
            // number, as expected on the last page.
            QCOMPARE(preview->LB_Page->text(), QStringLiteral("Page %1 / %1").arg(pages));
            QVERIFY(!preview->AC_NextPage->isEnabled());
            preview->AC_FirstPage->trigger();
            QCOMPARE(preview->CurrentPage(), 1);
            kro::test::SaveWidgetShot(*preview, QStringLiteral("Dialog_FM_ReportPreview_controls"));
            // Export and print.
            preview->AC_ExportPdf->trigger();
            preview->AC_Print->trigger();
        };
        // The node is selected before the form is created, because the form is handed the current
        // selection.
        Select(5);
        TFM_Report form(nullptr, World->Devices.Selection(), TReportTerm::Week, Context());
        form.EB_Title->setText(QStringLiteral("Exported week"));
        form.CB_Det_Device->setChecked(true);
        // Builds the report and opens the preview through Exec in the same call, so the handler
        // has already run on the next line.
        form.BTN_OKClick();
        QVERIFY(previewed);
        QVERIFY2(Stops.isEmpty(), qPrintable(Stops.join(u'\n')));
        QCOMPARE(Infos, QStringList{QStringLiteral("The report was written to %1.pdf.").arg(PdfFile)});
        for (const QString& file : {PdfFile + QStringLiteral(".pdf"), PrintFile}) {
            QFile pdf(file);
            QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(file));
            const QByteArray bytes = pdf.readAll();
            // The header at the start and the end mark at the end show that the file was written
            // completely. The end is trimmed because a line break may follow the mark.
            QVERIFY2(bytes.startsWith("%PDF-") && bytes.trimmed().endsWith("%%EOF"), qPrintable(file));
            QProcess pdftotext;
            // The external program pdftotext must be found on the path of the machine running the
            // tests. The last argument "-" sends the text to standard output instead of a file.
            pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
            QVERIFY(pdftotext.waitForFinished(60000));
            QCOMPARE(pdftotext.exitCode(), 0);
            const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
            QVERIFY2(text.contains(QStringLiteral("Exported week")) && text.contains(QStringLiteral("Detect List")),
                     qPrintable(file + QStringLiteral(":\n") + text));
        }
    }

    // Nothing in the days and no ports: the stop box, no preview.
    void NothingToShowStops_data() { TAdminWorld::EngineRows(); }
    void NothingToShowStops() {
        QVERIFY(Start());
        Select(5);
        bool previewed = false;
        OnPreview = [&previewed](QDialog&) { previewed = true; };
        // No detections or traffic were stored after Start, and a group offers no ports, so
        // neither half of the report has data.
        TFM_Report form(nullptr, World->Devices.Selection(), TReportTerm::Week, Context());
        form.BTN_OKClick();
        QCOMPARE(Stops, QStringList{QStringLiteral("confirmation...|Not Find Attack Data or Traffic Datas...")});
        QVERIFY(!previewed);
        QVERIFY(!form.EnableAttackRep() && !form.EnableTrafficRep());
        // After the stop box the window has to stay usable, so that the user can choose other days
        // and try again.
        QVERIFY(form.BTN_OK->isEnabled() && form.BTN_Exit->isEnabled());
    }

    // A week of the group and of its switch, printed from the preview's printer: the title, the term, the range,
    // the top 10 by detection count, a detail row of the switch with the Korean name, in that order; the switch's
    // traffic charts under the window's titles.
    void PrintedReport_data() { TAdminWorld::EngineRows(); }
    void PrintedReport() {
        QVERIFY(Start());
        const QDate day = kToday.addDays(-2);
        QVERIFY(StoreDetections(day));
        QVERIFY(StoreTraffic(day));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        // The text of the report printed from the preview, kept in Text.
        QString text;
        // Installs a preview handler that prints to a file named after the step and reads its text
        // back. Name is copied into the handler because the parameter is gone when the preview
        // opens; the rest is captured by reference and lives as long as the test.
        const auto printTo = [&](const QString& Name) {
            // Empties the text of the step before, so that a preview that never opens cannot pass
            // with old content.
            text.clear();
            OnPreview = [&, Name](QDialog& Dialog) {
                auto* preview = qobject_cast<TFM_ReportPreview*>(&Dialog);
                QVERIFY(preview != nullptr);
                QVERIFY(preview->Preview->pageCount() >= 1);
                if (Name == QLatin1String("group")) {
                    kro::test::SaveWidgetShot(*preview, QStringLiteral("Dialog_FM_ReportPreview"));
                }
                const QString file = dir.filePath(Name + QStringLiteral(".pdf"));
                // The printer is redirected to the file before print is called, since print uses
                // the preview's own printer.
                preview->Printer().setOutputFormat(QPrinter::PdfFormat);
                preview->Printer().setOutputFileName(file);
                preview->Preview->print();
                QProcess pdftotext;
                pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
                QVERIFY(pdftotext.waitForFinished(60000));
                QCOMPARE(pdftotext.exitCode(), 0);
                text = QString::fromUtf8(pdftotext.readAllStandardOutput());
            };
        };

        {
            Select(5);
            printTo(QStringLiteral("group"));
            TFM_Report form(nullptr, World->Devices.Selection(), TReportTerm::Week, Context());
            form.EB_Title->setText(QStringLiteral("  Floor 1 week  "));
            form.RG_2ndMethod->button(3)->setChecked(true);
            form.BTN_OKClick();
            QVERIFY2(Stops.isEmpty(), qPrintable(Stops.join(u'\n')));
            QVERIFY(form.EnableAttackRep());
            // Traffic of switch 1001 is stored, but the report is about the group, where no port
            // can be ticked, so there is no traffic part.
            QVERIFY(!form.EnableTrafficRep());
            const QString t = text;
            const QString korean = QString::fromUtf8("\xec\xbd\x94\xec\x96\xb4");
            // The Korean name comes last on purpose: it also stands in the top 10, and finding it
            // after "Detect List" shows that a detail row has it too.
            const QStringList inOrder{
                QStringLiteral("Floor 1 week"),    QStringLiteral("Term : 2026.06.08 - 2026.06.15"),
                QStringLiteral("Range : Floor 1"), QStringLiteral("Detect Count"),
                QStringLiteral("Detect List"),     korean};
            QString flat = t;
            // The layout option pads columns with blanks. They are reduced to one, while line
            // breaks stay, so the pattern for the top 10 row below can still be held to a single
            // line.
            flat.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
            qsizetype at = 0;
            for (const QString& part : inOrder) {
                // Each search starts where the previous match ended, which makes the loop check
                // the order and not just the presence of the texts.
                const qsizetype found = flat.indexOf(part, at);
                QVERIFY2(found >= 0, qPrintable(QStringLiteral("%1 after %2 in:\n%3").arg(part).arg(at).arg(flat)));
                at = found + part.size();
            }
            // The top 10 by device: the switch with two detections first, counted under "Detect Count".
            QVERIFY2(flat.contains(QRegularExpression(QStringLiteral("1 ") + korean + QStringLiteral(" [^\\n]* 2\\b"))),
                     qPrintable(flat));
            // The row with an ssid shows it as its Phy; the others their port.
            QVERIFY(flat.contains(QStringLiteral("guest-net")));
            // The two are 1001 and 1003, the same count as for the logical view in
            // DeviceCountInEveryView.
            QCOMPARE(form.LastInput().AllDevCnt, qint64(2));
            QCOMPARE(form.LastInput().TargetName, QStringLiteral("Floor 1"));
            QVERIFY(!form.LastInput().TargetIsRoot);
        }
        {
            // The switch with ports 1 and 2: the summed chart and a chart per port.
            Select(1001);
            printTo(QStringLiteral("switch"));
            TFM_Report form(nullptr, World->Devices.Selection(), TReportTerm::Week, Context());
            // Entries count from 0, so these are ports 1 and 2, the ones StoreTraffic filled.
            form.CLB_Port->item(0)->setCheckState(Qt::Checked);
            form.CLB_Port->item(1)->setCheckState(Qt::Checked);
            form.BTN_OKClick();
            QVERIFY(form.EnableTrafficRep());
            // The switch has detections of its own on the same day, so its report has both parts.
            QVERIFY(form.EnableAttackRep());
            const QString t = text;
            // The heading is compared letter by letter with what the report prints, so a change of
            // its wording has to be made in both places.
            QVERIFY2(t.contains(QStringLiteral("Total Traffic Trand")), qPrintable(t));
            QVERIFY(t.contains(QStringLiteral("Port # 1")));
            QVERIFY(t.contains(QStringLiteral("Port # 2")));
            QCOMPARE(form.LastInput().AllDevCnt, qint64(1));
        }
    }
};

// As the class is declared in a source file, the code moc generates for it is included below,
// after the class.
KRO_WIDGET_TEST(ReportWindowTest)

} // namespace
} // namespace kro::console

#include "UF_Report_test.moc"
