// The alert log view over the server's real database on each engine (tables made by the server's schema code):
// the current list follows CurrentAlert (gone tickets leave, untouched ones are counted for the alarm), the fixed
// list shows a day's handled tickets with their summaries, the charts count messages and hours, a summary added
// through the ticket editor changes the rows once it is committed, and the CSV export writes the visible columns.

#include "console/alerts/UF_AlertLogView.h"

#include "console/alerts/U_AlertManager.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMExport.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSessions.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"
#include "testing/console/DataModuleFixture.h"

#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"

#include <QAction>
#include <QChart>
#include <QDateEdit>
#include <QFile>
#include <QMenu>
#include <QPieSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>
#include <memory>

#include "ui_UF_AlertEditor.h"
#include "ui_UF_AlertLogView.h"

namespace kro::console {
namespace {

// Every seeded ticket and summary time belongs to this day unless a test passes another. The bench
// asks for dated tables starting here, so moving it moves the table names and the expected texts
// below as well.
const QDate kDay(2026, 6, 15);
// The ticket editor's clock, fixed so that whatever it stamps on a summary does not depend on when
// the test runs.
const QDateTime kNow(kDay, QTime(16, 0, 0));
const QString kCurrent = QStringLiteral("CurrentAlert");

// Builds a dated table name: "Alert_" with 15 June 2026 gives "Alert_20260615", "AlertMgmt_" gives
// "AlertMgmt_20260615".
QString DayTable(const QString& Prefix, const QDate& Day) {
    return Prefix + Day.toString(QStringLiteral("yyyyMMdd"));
}

// A ticket as the server writes it.
struct TSeedTicket {
    // The day is not part of the seed: TViewBench::Add takes it separately and writes it beside
    // LogTime. ManID and Management default to empty, so tickets nobody handled can leave them
    // out.
    qint64 TicketNo;
    int DeviceID;
    int LogType;
    int LogCode;
    int State;
    QTime LogTime;
    QString Msg;
    QString ManID = QString();
    QString Management = QString();
};

// Rows of one ticket differ by SNo, which the tests read back as the order of the child rows.
// MgmtTime is a time on kDay, the one day summaries are seeded for.
struct TSeedSummary {
    qint64 TicketNo;
    int SNo;
    int MailStone;
    QString User;
    QString Descript;
    QTime MgmtTime;
};

// The open tickets of the day: one of the server, two of a listed switch, one of a switch the device list no
// longer holds, one the server released (with a summary from before).
const TSeedTicket kCurrentTickets[] = {
    {1001, 0, 200, 150, kStateGeneration, QTime(8, 15, 0), QStringLiteral("Server restarted")},
    {1002, 1003, 1, 2, kStateHold, QTime(9, 30, 10), QStringLiteral("No Response"), QStringLiteral("admin1"),
     QStringLiteral("checking cable")},
    {1003, 1004, 2, 1, kStateGeneration, QTime(9, 45, 0), QStringLiteral("disk usage over 90%")},
    {1004, 1003, 2, 1, kStateProceed, QTime(14, 5, 30), QStringLiteral("disk full on /var, write failed")},
    {1005, 1005, 1, 4, kStateAutoRelease, QTime(23, 59, 59), QStringLiteral("Temperature over the limit (71 C)")},
};
// The summary of 1005 gives a released ticket a child row, which CheckMenu needs to show that the
// menu item stays disabled below such a ticket too.
const TSeedSummary kCurrentSummaries[] = {
    {1002, 1, kStateHold, QStringLiteral("admin1"), QStringLiteral("checking cable"), QTime(9, 40, 0)},
    {1005, 1, kStateHold, QStringLiteral("admin1"), QStringLiteral("fan ordered"), QTime(23, 0, 0)},
};

// The fixed tickets of the day: the list shows the handled kinds and every event of the server.
const TSeedTicket kFixedTickets[] = {
    {2001, 1003, 1, 2, kStateComplete, QTime(7, 0, 0), QStringLiteral("No Response")},
    {2002, 0, 200, 150, kStateAutoRelease, QTime(7, 30, 0), QStringLiteral("Server stopped")},
    {2003, 1004, 5, 2, kStateComplete, QTime(7, 40, 0), QStringLiteral("Link flap")},
    {2004, 1004, 0, 8, kStateComplete, QTime(7, 50, 0), QStringLiteral("Fan speed")},
    {2005, 1004, 103, 100, kStateComplete, QTime(11, 0, 0), QStringLiteral("Config saved")},
};
// 2001 has two summaries to check their order. The one of 2002 is there to be left out: its ticket
// was released automatically, and the fixed list shows no children for it.
const TSeedSummary kFixedSummaries[] = {
    {2001, 1, kStateHold, QStringLiteral("admin1"), QStringLiteral("cable checked"), QTime(7, 10, 0)},
    {2001, 2, kStateComplete, QStringLiteral("admin1"), QStringLiteral("port replaced"), QTime(7, 20, 0)},
    {2002, 1, kStateHold, QStringLiteral("admin1"), QStringLiteral("released later"), QTime(7, 35, 0)},
};

// The server's database of one engine with the dated tables of kDay and the next two days, the console's own
// session to it, and the view with everything it uses of the console answered here.
class TViewBench {
    // First: the view and the exporter below use them.
    test::TestOptions FOptions;
    // Built from FOptions, so it has to be declared after it; members are constructed in the order
    // of declaration, whatever the initializer list says.
    test::TServerDatabase FServer;
    // Stays null when the server's database could not be made or the session could not be opened;
    // Ok() tests for that.
    std::unique_ptr<TDMSessions> FSessions;

public:
    // Brings up the options, then the server's database, then the console's session from the same
    // options. The view is not made here, because it loads its list on creation and a test has to
    // seed the tables first.
    explicit TViewBench(const std::string& Engine)
        : FOptions("[Init]\nHost=127.0.0.1\n"),
          FServer(Engine, FOptions.Options(), test::TServerDatabaseSetup{true, kDay}),
          Engine(QString::fromStdString(Engine)), Exporter(FOptions.Home().Path()) {
        // Without a database nothing else is set up: FSessions and Manager stay null, and Ok()
        // reports false.
        if (!FServer.Ok()) {
            return;
        }
        QString error;
        FSessions = TDMSessions::Open(FOptions.Options(), &error);
        Manager =
            std::make_unique<TAlertManager>(FOptions.Options(), nullptr, std::make_unique<TAlertSpeaker>(nullptr));
        // Stands in for the file dialog: it records the name the exporter suggests and answers
        // with SaveAs. While SaveAs is empty the answer is no choice, so a test has to set it
        // before an export can write a file.
        Exporter.SetSaveDialog(
            [this](const QString&, const QString& Name, int) -> std::optional<TDMExporter::TSaveChoice> {
                SuggestedNames << Name;
                if (!SaveAs) {
                    return std::nullopt;
                }
                return SaveAs;
            });
        // A fixed size keeps the pictures of Screenshots comparable between runs.
        Sheet.resize(1000, 680);
        // A layout created with a widget as parent installs itself there and is deleted with it,
        // so the bare new needs no owner.
        new QVBoxLayout(&Sheet);
        Sheet.layout()->setContentsMargins(0, 0, 0, 0);
    }

    // To be checked before Console(), which dereferences the session without a test of its own.
    bool Ok() const { return FServer.Ok() && FSessions != nullptr; }
    QString Error() const { return FServer.Error(); }
    TKroDatabase& Console() { return FSessions->Server(); }
    // The server's own connection. Tests seed and delete through it while the view reads through
    // Console(), so the view meets changes made by another session, as it does in service.
    TKroDatabase& Server() { return FServer.Db(); }
    TAppOptions& Options() { return FOptions.Options(); }
    QString HomeFile(const QString& Name) const { return FOptions.Home().FilePath(Name); }

    // Makes the view with every outside dependency answered by the bench, and keeps it in View. A
    // second call builds the new view first and then destroys the old one, so a reference from an
    // earlier call must not be used afterwards.
    TFM_AlertLogView& MakeView() {
        TAlertLogViewHooks hooks;
        hooks.Database = &Console();
        hooks.Options = &Options();
        hooks.Bus = &Bus;
        hooks.Exporter = &Exporter;
        hooks.Images = &Images();
        // This hook and the ones for operator, link and day read the bench's fields at the moment
        // of the call. That lets a test change Operator, LinkUp or Today after the view exists.
        hooks.Manager = [this] { return Manager.get(); };
        hooks.Operator = [this] { return Operator; };
        hooks.Connected = [this] { return LinkUp; };
        hooks.Today = [this] { return Today; };
        // Knows two devices. 1005, used by a seeded ticket, yields an empty name like a switch
        // deleted from the list, and so does 0, the device number of the server's own tickets.
        hooks.DeviceName = [](int DeviceID) {
            static const std::map<int, QString> names{{1003, QStringLiteral("Core-SW-01")},
                                                      {1004, QStringLiteral("**Edge-SW-07")}};
            const auto it = names.find(DeviceID);
            return it != names.end() ? it->second : QString();
        };
        hooks.OpenInTextEditor = [this](const QString& File) {
            Opened << File;
            return true;
        };
        hooks.MessageBox = [this](const QString& Text) { Boxes << Text; };
        hooks.Beep = [this] { ++Beeps; };
        // The ticket editor gets its own set of hooks but the same session and options as the
        // view, so its commits are visible to the view's next load.
        hooks.Editor.Database = &Console();
        hooks.Editor.Options = &Options();
        hooks.Editor.Operator = &Admin;
        hooks.Editor.Now = [] { return kNow; };
        hooks.Editor.MessageBox = [this](const QString& Text) { Boxes << Text; };
        // Counts each time the editor is started, then lets the test act as the operator. With no
        // RunEditor set, the dialog is rejected at once, which is enough for CheckMenu to count
        // the starts.
        hooks.Editor.Run = [this](TFM_AlertEditor& Dialog) {
            ++EditorRuns;
            return RunEditor ? RunEditor(Dialog) : int(QDialog::Rejected);
        };
        View = std::make_unique<TFM_AlertLogView>(nullptr, &Sheet, std::move(hooks));
        return *View;
    }

    // Writes one ticket row. LogDate is the day number and LogTime the seconds since midnight, so
    // 08:15:00 is stored as 29700. UpdateTime lies five seconds later, which is where the expected
    // 08:15:05 comes from; for 23:59:59 it falls on the next day. Day has to match the day of a
    // dated Table, as nothing here compares them.
    bool Add(const QString& Table, const TSeedTicket& T, const QDate& Day = kDay) {
        TKroQuery q(Server());
        return q.Prepare(QStringLiteral("INSERT INTO [TableName] (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, "
                                        "LogCode, State, UpdateTime, Msg, MAN_ID, MANAGEMENT) VALUES (:pTicketNo, "
                                        ":pLogDate, :pLogTime, :pDevice, :pLogType, :pLogCode, :pState, :pUpdate, "
                                        ":pMsg, :pMan, :pMgmt)"),
                         Table) &&
               q.Bind(QStringLiteral("pTicketNo"), T.TicketNo) &&
               q.Bind(QStringLiteral("pLogDate"), static_cast<qint64>(DateToDayNumber(Day))) &&
               q.Bind(QStringLiteral("pLogTime"), T.LogTime.msecsSinceStartOfDay() / 1000) &&
               q.Bind(QStringLiteral("pDevice"), T.DeviceID) && q.Bind(QStringLiteral("pLogType"), T.LogType) &&
               q.Bind(QStringLiteral("pLogCode"), T.LogCode) && q.Bind(QStringLiteral("pState"), T.State) &&
               q.Bind(QStringLiteral("pUpdate"), QDateTime(Day, T.LogTime).addSecs(5)) &&
               q.Bind(QStringLiteral("pMsg"), T.Msg) && q.Bind(QStringLiteral("pMan"), T.ManID) &&
               q.Bind(QStringLiteral("pMgmt"), T.Management) && q.Exec();
    }
    // Writes one summary into the table of kDay, with the same user as author and saver. SaveTime
    // is 30 seconds after MgmtTime, so 07:20:00 gives the 07:20:30 expected in the update column.
    // QTime wraps at midnight without changing the date, so a seed time within the last 30 seconds
    // of the day would be stored on the wrong side of it.
    bool Add(const TSeedSummary& S) {
        TKroQuery q(Server());
        return q.Prepare(QStringLiteral("INSERT INTO [TableName] (TicketNo, SNo, ALERTDATE, MailStone, MGMTUSER_ID, "
                                        "MgmtTime, Descript, SAVEUSER_ID, SaveTime) VALUES (:pTicketNo, :pSNo, "
                                        ":pDate, :pMailStone, :pUser, :pMgmtTime, :pDescript, :pUser2, :pSaveTime)"),
                         DayTable(QStringLiteral("AlertMgmt_"), kDay)) &&
               q.Bind(QStringLiteral("pTicketNo"), S.TicketNo) && q.Bind(QStringLiteral("pSNo"), S.SNo) &&
               q.Bind(QStringLiteral("pDate"), static_cast<qint64>(DateToDayNumber(kDay))) &&
               q.Bind(QStringLiteral("pMailStone"), S.MailStone) && q.Bind(QStringLiteral("pUser"), S.User) &&
               q.Bind(QStringLiteral("pMgmtTime"), QDateTime(kDay, S.MgmtTime)) &&
               q.Bind(QStringLiteral("pDescript"), S.Descript) && q.Bind(QStringLiteral("pUser2"), S.User) &&
               q.Bind(QStringLiteral("pSaveTime"), QDateTime(kDay, S.MgmtTime.addSecs(30))) && q.Exec();
    }
    // Fills CurrentAlert and the day's summaries. It stops at the first row the engine refuses and
    // leaves the rows written before it, so a false result should end the test.
    bool SeedCurrent() {
        for (const TSeedTicket& t : kCurrentTickets) {
            if (!Add(kCurrent, t)) {
                return false;
            }
        }
        // Summaries of open tickets go into the same dated table as those of fixed ones; only the
        // ticket numbers tell them apart.
        for (const TSeedSummary& s : kCurrentSummaries) {
            if (!Add(s)) {
                return false;
            }
        }
        return true;
    }
    // Fills the day table with the five fixed tickets and then their summaries. The numbers start
    // at 2001, clear of the current tickets, so both seeds can be used in one bench.
    bool SeedFixed() {
        for (const TSeedTicket& t : kFixedTickets) {
            if (!Add(DayTable(QStringLiteral("Alert_"), kDay), t)) {
                return false;
            }
        }
        for (const TSeedSummary& s : kFixedSummaries) {
            if (!Add(s)) {
                return false;
            }
        }
        return true;
    }
    // Where is SQL text put behind the WHERE as it is. The default 1=1 matches every row, so
    // Delete(kCurrent) empties the table.
    bool Delete(const QString& Table, const QString& Where = QStringLiteral("1=1")) {
        TKroQuery q(Server());
        return q.Exec(QStringLiteral("DELETE FROM [TableName] WHERE ") + Where, Table);
    }
    // Returns -1 when the query fails, so that a failure cannot pass for a count of 0.
    int Count(const QString& Table, const QString& Where) {
        TKroQuery q(Server());
        return q.Exec(QStringLiteral("SELECT COUNT(*) FROM [TableName] WHERE ") + Where, Table) && q.Next()
                   ? q.Value(0).toInt()
                   : -1;
    }

    // One set of images is made on first use and shared by all benches, so it outlives each view
    // that points to it.
    static const TDMImages& Images() {
        static const TDMImages images;
        return images;
    }

    // Sets only the id and the level; the other fields of TUserObj keep their defaults.
    static TUserObj MakeOperator(const QString& UserID, int Level) {
        TUserObj user;
        user.UserID = UserID;
        user.Level = Level;
        return user;
    }

    QString Engine;
    TUserObj Admin = MakeOperator(QStringLiteral("admin1"), kAdminLevel);
    TUserObj Viewer = MakeOperator(QStringLiteral("viewer"), 0);
    // Points to a member of this bench or to null, and is read through the Operator hook.
    // CheckMenu switches it to Viewer for one case.
    const TUserObj* Operator = &Admin;
    // Answers the view's question whether the console is connected. When false, a reload sends its
    // notices but reads no rows, which some tests use to keep the list as it is.
    bool LinkUp = true;
    // The view's idea of the present day. It decides whether Refresh reads a fixed list again,
    // since a past day that is already loaded is left alone.
    QDate Today = kDay;
    TConsoleBus Bus;
    std::unique_ptr<TAlertManager> Manager;
    TDMExporter Exporter;
    std::optional<TDMExporter::TSaveChoice> SaveAs;
    QStringList SuggestedNames;
    QStringList Opened;
    QStringList Boxes;
    // Counts the beeps instead of making them; the export of an empty list is the case that uses
    // it.
    int Beeps = 0;
    int EditorRuns = 0;
    // What the operator does in the editor. The function may capture a test's locals by reference,
    // so it is only good for as long as they live.
    std::function<int(TFM_AlertEditor&)> RunEditor;
    // Declared before View so that the view is destroyed first. The other way round, the sheet
    // would delete its child widget and the unique_ptr would then delete it again.
    QWidget Sheet;
    std::unique_ptr<TFM_AlertLogView> View;
};

// The ticket numbers of a list's top-level rows, in order.
QList<qint64> Tickets(const TAlertTreeModel& Model) {
    // Keeps the model's order, so comparing the result checks the sorting of the list as well as
    // its contents.
    QList<qint64> tickets;
    for (int row = 0; row < Model.TicketCount(); ++row) {
        tickets << Model.Ticket(row)[col_No].toLongLong();
    }
    return tickets;
}

// Collects the summary numbers below a ticket in the order shown. A ticket without summaries gives
// an empty list.
QList<int> ChildNumbers(const TAlertTreeModel& Model, qint64 TicketNo) {
    QList<int> numbers;
    const int row = Model.FindTicket(TicketNo);
    for (int child = 0; child < Model.ChildCount(row); ++child) {
        numbers << Model.Child(row, child)[col_SNo].toInt();
    }
    return numbers;
}

// The index is in column 0 of the ticket's row; callers reach the other cells with siblingAtColumn
// and the summaries by using it as parent.
QModelIndex TicketIndex(const TAlertTreeModel& Model, qint64 TicketNo) {
    return Model.index(Model.FindTicket(TicketNo), 0);
}

// Focuses a row of a list as the operator's click does.
void Focus(QTreeView& List, const QModelIndex& Index) {
    List.setFocus();
    List.setCurrentIndex(Index);
}

// Pairs each pie label with its value so that the order of the slices does not matter in a
// comparison. The label carries the count too, as in "No Response : 1". Labels and values must run
// in parallel, because the label's position picks the value.
std::map<QString, double> Pie(const TFM_AlertLogView& View) {
    std::map<QString, double> slices;
    const QStringList labels = View.PieLabels();
    const std::vector<double> values = View.PieValues();
    for (int i = 0; i < labels.size(); ++i) {
        slices[labels.at(i)] = values[static_cast<std::size_t>(i)];
    }
    return slices;
}

// Each private slot is one test. Those that depend on the database's behaviour run once per engine
// with a fresh bench, so no rows carry over; the tick labels, the sound button and the pictures
// use SQLite alone, and the factory test needs no bench.
class UF_AlertLogViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TViewBench> OpenBench(const std::string& Engine) {
        // Returns null after logging the engine and its error, so the caller can fail with the
        // engine's name before touching a session that is not there.
        auto bench = std::make_unique<TViewBench>(Engine);
        if (!bench->Ok()) {
            qWarning() << "engine" << Engine.c_str() << bench->Error();
            return nullptr;
        }
        return bench;
    }

    // Walks through rows and operators and checks that the menu item, its action and a double
    // click agree. QVERIFY leaves only the function it stands in, so the calling slot has to ask
    // afterwards whether a check failed here.
    void CheckMenu(const std::string& Engine) {
        auto bench = OpenBench(Engine);
        QVERIFY2(bench != nullptr, Engine.c_str());
        QVERIFY(bench->SeedCurrent());
        TFM_AlertLogView& view = bench->MakeView();
        view.Refresh();
        const TAlertTreeModel& model = view.CurrentModel();
        QTreeView& list = *view.CurrentList();
        // These indexes are not persistent. They hold for the whole loop because the editor is
        // cancelled in every case and no ticket changes.
        const QModelIndex released = TicketIndex(model, 1005);
        const QModelIndex held = TicketIndex(model, 1002);
        struct TCase {
            const char* Name;
            QModelIndex Row;
            const TUserObj* Operator;
            bool Enabled;
        };
        // The first four cases vary the row for an administrator, the fifth varies only the
        // operator, and the last has no row at all. The summary rows are addressed in column 1, so
        // the result must not depend on the column that was clicked.
        const TCase cases[] = {
            {"ticket on hold", held, &bench->Admin, true},
            {"summary of a ticket on hold", model.index(0, 1, held), &bench->Admin, true},
            {"released ticket", released, &bench->Admin, false},
            {"summary of a released ticket", model.index(0, 1, released), &bench->Admin, false},
            {"ticket on hold, operator of level 0", held, &bench->Viewer, false},
            {"no row", QModelIndex(), &bench->Admin, false},
        };
        for (const TCase& c : cases) {
            // Set before the row changes, so that an item state worked out on the change already
            // sees this case's operator.
            bench->Operator = c.Operator;
            // Drops the previous case's row first, so that no case can pass on a state left over
            // from the one before.
            list.setCurrentIndex(QModelIndex());
            Focus(list, c.Row);
            QVERIFY2(view.AddMgmtSmryAction()->isEnabled() == c.Enabled, c.Name);
            // Neither the menu nor a double click opens the editor where the item is disabled.
            const int runs = bench->EditorRuns;
            // A disabled QAction ignores trigger(), so the editor's count rises by one only in the
            // enabled cases.
            view.AddMgmtSmryAction()->trigger();
            QVERIFY2(bench->EditorRuns == runs + (c.Enabled ? 1 : 0), c.Name);
            // The signal is sent directly and does not pass through the action, so the view has to
            // apply the same rule itself. Counted from before the trigger, an enabled case stands
            // at two starts now and a disabled one still at none.
            Q_EMIT list.doubleClicked(list.currentIndex());
            QVERIFY2(bench->EditorRuns == runs + (c.Enabled ? 2 : 0), c.Name);
        }
        QCOMPARE(view.Popup()->actions().size(), 1);
        QCOMPARE(view.AddMgmtSmryAction()->text(), QStringLiteral("Add -> Management Summary"));
    }

    // Exports an empty list, then the seeded one as CSV and as text. It is a separate function for
    // the same reason as CheckMenu.
    void CheckExport(const std::string& Engine) {
        auto bench = OpenBench(Engine);
        QVERIFY2(bench != nullptr, Engine.c_str());
        TFM_AlertLogView& view = bench->MakeView();
        view.Refresh();
        // Nothing is seeded yet. The export must end with a beep before the save dialog is asked,
        // which the empty SuggestedNames shows.
        view.ui->BTN_Export->click();
        QCOMPARE(bench->Beeps, 1);
        QVERIFY(bench->SuggestedNames.isEmpty());

        QVERIFY(bench->SeedCurrent());
        view.Refresh();
        // Given without an extension, because the export is expected to add ".CSV" itself.
        const QString target = bench->HomeFile(QStringLiteral("alerts"));
        bench->SaveAs = TDMExporter::TSaveChoice{target, efCSV};
        view.ui->BTN_Export->click();
        // The suggested name carries the day as yyMMdd, so 15 June 2026 appears as 260615.
        QCOMPARE(bench->SuggestedNames, QStringList{QStringLiteral("CurrentAlertLog(260615)")});
        QCOMPARE(bench->Opened, QStringList{target + QStringLiteral(".CSV")});
        QFile written(target + QStringLiteral(".CSV"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The expected file was made for the rows of kCurrentTickets and kCurrentSummaries. A
        // change to those seeds, to the visible columns or to a time format needs a matching
        // change in it.
        QFile golden(QStringLiteral(KRO_ALERT_TEST_DATA "/AlertLogView_current.csv"));
        QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(golden.fileName()));
        // Both files are opened without the Text flag, so line ends are compared along with the
        // content.
        QCOMPARE(QString::fromUtf8(written.readAll()), QString::fromUtf8(golden.readAll()));

        // The other formats are the data module's, with the visible columns only.
        bench->SaveAs = TDMExporter::TSaveChoice{bench->HomeFile(QStringLiteral("alerts-text")), efText};
        view.ui->BTN_Export->click();
        QFile text(bench->HomeFile(QStringLiteral("alerts-text")) + QLatin1Char('.') + TDMExporter::Extension(efText));
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QString firstLine = QString::fromUtf8(text.readLine());
        // Checks the caption line only. The number column is hidden, and the search for "No" is
        // case-sensitive and matches inside words, so a new visible caption containing those
        // letters would fail here.
        QVERIFY2(firstLine.contains(QStringLiteral("Management Time")) && !firstLine.contains(QStringLiteral("No")),
                 qPrintable(firstLine));
        // Still one entry: the CSV was opened in the text editor, the text export was not.
        QCOMPARE(bench->Opened.size(), 1);
        QVERIFY(bench->Boxes.isEmpty());
    }

private Q_SLOTS:
    // The current list over CurrentAlert: names, states, summaries, the alarm's count, both charts and the two
    // load notices; a ticket that left the table leaves the list; an empty table clears it.
    void CurrentTicketsFollowTheTable() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto bench = OpenBench(engine);
            QVERIFY2(bench != nullptr, engine.c_str());
            // Has to come before MakeView, whose first load is part of what is checked.
            QVERIFY(bench->SeedCurrent());
            // The view loads the current tickets when it is made.
            QSignalSpy load(&bench->Bus, &TConsoleBus::AlertLogLoad);
            TFM_AlertLogView& view = bench->MakeView();
            const TAlertTreeModel& model = view.CurrentModel();
            // One load sends two notices, false first and true second. The spy keeps counting, so
            // the Refresh below brings the total to 4.
            QCOMPARE(load.count(), 2);
            QCOMPARE(load.at(0).at(0).toBool(), false);
            QCOMPARE(load.at(1).at(0).toBool(), true);
            QCOMPARE(view.LastLoadedDate(), kDay);
            QCOMPARE(Tickets(model), (QList<qint64>{1001, 1002, 1003, 1004, 1005}));
            // Loaded again, nothing changes.
            view.Refresh();
            QCOMPARE(load.count(), 4);
            QCOMPARE(Tickets(model), (QList<qint64>{1001, 1002, 1003, 1004, 1005}));
            const TAlertRow& server = model.Ticket(model.FindTicket(1001));
            // Device 0 is the server itself. The current list writes it as "SERVER " with a
            // trailing blank, the fixed list as "KRO Server".
            QCOMPARE(server[col_DeviceName].toString(), QStringLiteral("SERVER "));
            QCOMPARE(server[col_StateMsg].toString(), QStringLiteral("Generation"));
            QCOMPARE(server[col_DetectTime].toString(), QStringLiteral("2026/06/15  08:15:00"));
            QCOMPARE(server[col_UpdatetIme].toString(), QStringLiteral("2026/06/15  08:15:05"));
            QCOMPARE(server[col_IsToday].toBool(), true);
            // The time column's hidden number is seconds since midnight, here 29700, the value Add
            // stored.
            QCOMPARE(server[col_LogTimeNo].toInt(), 8 * 3600 + 15 * 60);
            QCOMPARE(model.Ticket(model.FindTicket(1002))[col_DeviceName].toString(), QStringLiteral("Core-SW-01"));
            QCOMPARE(model.Ticket(model.FindTicket(1003))[col_DeviceName].toString(), QStringLiteral("**Edge-SW-07"));
            QCOMPARE(ChildNumbers(model, 1002), QList<int>{1});
            // The current list shows summaries below a released ticket too, unlike the fixed list,
            // where 2002 has none.
            QCOMPARE(ChildNumbers(model, 1005), QList<int>{1});
            // Untouched tickets stand out in red in the number and state columns only.
            const QModelIndex fresh = TicketIndex(model, 1001);
            QCOMPARE(model.data(fresh.siblingAtColumn(col_StateMsg), Qt::ForegroundRole).value<QColor>(),
                     QColor(Qt::red));
            QCOMPARE(model.data(fresh.siblingAtColumn(col_No), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
            // An invalid value means the model sets no colour and the list's own is used. The same
            // holds for the state cell of 1002, which is already on hold.
            QVERIFY(!model.data(fresh.siblingAtColumn(col_Msg), Qt::ForegroundRole).isValid());
            QVERIFY(!model.data(TicketIndex(model, 1002).siblingAtColumn(col_StateMsg), Qt::ForegroundRole).isValid());
            // Only tickets in state Generation count for the alarm, here 1001 and 1003. Held,
            // proceeding and released ones do not.
            QCOMPARE(bench->Manager->GetNewAlertCount(), 2);

            // Both "disk" messages share one slice; a long message counts as a temperature alert.
            const std::map<QString, double> pie{{QStringLiteral("Server restarted : 1"), 1},
                                                {QStringLiteral("No Response : 1"), 1},
                                                {QStringLiteral("disk space  : 2"), 2},
                                                {QStringLiteral("Temp Over  : 1"), 1}};
            // The four slices add up to the five tickets. "disk space  : 2" has two blanks because
            // the label itself ends in one. The message of 1004 is long as well, yet counts as a
            // disk message, so that rule goes first.
            QCOMPARE(Pie(view), pie);
            QCOMPARE(view.PieChart()->title(), QStringLiteral("Total Count : 5"));
            // One bar per hour of detection: 08:15 in bar 8, 09:30 and 09:45 in bar 9, 14:05 in
            // bar 14, and 23:59:59 in the last bar, 23.
            std::vector<int> hours(24, 0);
            hours[8] = 1, hours[9] = 2, hours[14] = 1, hours[23] = 1;
            QCOMPARE(view.HourCounts(), hours);
            // The highest bar is 2, and with a margin of 1 plus 1 the axis ends at 4.
            QCOMPARE(view.AxisMax(), 4);
            // The filters count only their kind; "No Response" is the one filter not offered.
            QVERIFY(!view.ui->RB_HW->isHidden() && !view.ui->RB_Sleep->isHidden());
            QVERIFY(view.ui->RB_NoResponse->isHidden());
            // Of the seeded tickets this filter keeps those of LogType 2, which are 1003 at 9 and
            // 1004 at 14. Bar 9 drops from 2 to 1 because 1002 is of type 1.
            view.ui->RB_HW->click();
            std::vector<int> hardware(24, 0);
            hardware[9] = 1, hardware[14] = 1;
            QCOMPARE(view.HourCounts(), hardware);
            view.ui->RB_ALL->click();
            QCOMPARE(view.HourCounts(), hours);

            // A ticket the server closed meanwhile leaves the list at the next load.
            QVERIFY(bench->Delete(kCurrent, QStringLiteral("TicketNo=1001")));
            view.Refresh();
            QCOMPARE(Tickets(model), (QList<qint64>{1002, 1003, 1004, 1005}));
            // With 1001 gone, 1003 is the only ticket left in Generation, so the alarm's count has
            // to fall without anyone handling a ticket.
            QCOMPARE(bench->Manager->GetNewAlertCount(), 1);
            QCOMPARE(ChildNumbers(model, 1002), QList<int>{1});

            // Without the link a reload only sends its notices.
            bench->LinkUp = false;
            // Clears the spy so that the two notices expected next can only come from the reload
            // without a link.
            load.clear();
            view.RefreshAlerts(TFM_AlertLogView::tabCurrent);
            QCOMPARE(load.count(), 2);
            bench->LinkUp = true;

            // No condition, so the whole table is emptied. The next load must also reset the
            // alarm's count and both charts, not just the rows.
            QVERIFY(bench->Delete(kCurrent));
            view.Refresh();
            QCOMPARE(model.TicketCount(), 0);
            QCOMPARE(bench->Manager->GetNewAlertCount(), 0);
            QCOMPARE(view.HourCounts(), std::vector<int>(24, 0));
            // With no bars the margin is 20, so the axis ends at 0 + 20 + 1 = 21 and the empty
            // chart still has a scale.
            QCOMPARE(view.AxisMax(), 21);
            QCOMPARE(view.PieChart()->title(), QStringLiteral("Total Count : 0"));
            QVERIFY(bench->Boxes.isEmpty());
        }
    }

    // The fixed list of a day: the handled kinds, the server's own events named as such, the summaries of the
    // tickets not released; a day the server kept no table for is an empty list and no box; Refresh reloads a
    // past day only when the day changed, today always.
    void FixedTicketsOfADay() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto bench = OpenBench(engine);
            QVERIFY2(bench != nullptr, engine.c_str());
            QVERIFY(bench->SeedFixed());
            // Makes kDay a past day while the new today still has a table, because the bench
            // creates tables for the two days after kDay as well.
            bench->Today = kDay.addDays(1);
            TFM_AlertLogView& view = bench->MakeView();
            QCOMPARE(view.ui->DE_Date->date(), kDay.addDays(1));
            QSignalSpy load(&bench->Bus, &TConsoleBus::AlertLogLoad);
            // A new day reloads the active tab, here the current one.
            view.ui->DE_Date->setDate(kDay);
            // Two notices are one load. The fixed tab is not active yet, so its list is read when
            // the tab is chosen below.
            QCOMPARE(load.count(), 2);
            view.ui->PC_Alert->setCurrentIndex(TFM_AlertLogView::tabFixed);
            const TAlertTreeModel& model = view.FixedModel();
            // 2003 of type 5 and 2004 of type 0 are left out. 2005 is listed although its device
            // is a switch, since its type and code mark it as an event of the server.
            QCOMPARE(Tickets(model), (QList<qint64>{2001, 2002, 2005}));
            QCOMPARE(model.Ticket(0)[col_DeviceName].toString(), QStringLiteral("Core-SW-01"));
            QCOMPARE(model.Ticket(1)[col_DeviceName].toString(), QStringLiteral("KRO Server"));
            // Device 1004 has a name in the bench, yet the row says "KRO Server": the kind of
            // event decides here, not the device number.
            QCOMPARE(model.Ticket(2)[col_DeviceName].toString(), QStringLiteral("KRO Server"));
            QCOMPARE(model.Ticket(0)[col_IsToday].toBool(), false);
            QCOMPARE(ChildNumbers(model, 2001), (QList<int>{1, 2}));
            // A summary of 2002 is stored, but the ticket was released automatically and its
            // summaries are not listed.
            QCOMPARE(ChildNumbers(model, 2002), QList<int>{});
            // The second summary of the first ticket, 2001. Its update column shows SaveTime, 30
            // seconds after the management time.
            const TAlertRow& summary = model.Child(0, 1);
            QCOMPARE(summary[col_StateMsg].toString(), QStringLiteral("Complete Action"));
            QCOMPARE(summary[col_Management].toString(), QStringLiteral("port replaced"));
            QCOMPARE(summary[col_MgmtTime].toString(), QStringLiteral("2026/06/15  07:20:00"));
            QCOMPARE(summary[col_UpdatetIme].toString(), QStringLiteral("2026/06/15  07:20:30"));
            QCOMPARE(summary[col_Person].toString(), QStringLiteral("admin1"));
            // The pie counts all five rows of the day table, though the list shows three. The bars
            // count only the listed ones: four tickets fall in hour 7, but 2003 and 2004 are not
            // listed, which leaves 2.
            QCOMPARE(view.PieChart()->title(), QStringLiteral("Total Count : 5"));
            QCOMPARE(view.HourCounts()[7], 2);
            QCOMPARE(view.HourCounts()[11], 1);
            QCOMPARE(view.LastLoadedDate(), kDay);

            // The day is loaded and past: Refresh leaves it, even after the table changed.
            QVERIFY(bench->Add(DayTable(QStringLiteral("Alert_"), kDay),
                               TSeedTicket{2006, 1003, 1, 2, kStateComplete, QTime(12, 0), QStringLiteral("Late")}));
            // From here the spy shows whether a load ran at all: no notice means that Refresh did
            // not start one.
            load.clear();
            view.ui->Btn_Refresh->click();
            QCOMPARE(load.count(), 0);
            QCOMPARE(model.TicketCount(), 3);

            // A day without its table: nothing listed, nothing shown to the operator, a line in the log.
            const QString logFolder = ExceptionLogFolder();
            SetExceptionLogFolder(bench->HomeFile(QStringLiteral("Log")));
            // Three days before kDay is 12 June, for which the bench created no table. The log
            // line names the day in ISO form.
            view.ui->DE_Date->setDate(kDay.addDays(-3));
            // The line has to be in the file before it is read.
            FlushExceptionLog();
            QFile log(ExceptionLogFileName());
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QString logged = QString::fromUtf8(log.readAll());
            log.close();
            SetExceptionLogFolder(logFolder);
            QVERIFY2(logged.contains(QStringLiteral("no alert table of 2026-06-12")), qPrintable(logged));
            // The spy was last cleared before the Refresh that loaded nothing, so these two
            // notices belong to the change of date alone.
            QCOMPARE(load.count(), 2);
            QCOMPARE(model.TicketCount(), 0);
            QCOMPARE(view.PieChart()->title(), QStringLiteral("Total Count : 0"));
            QVERIFY(view.PieLabels().isEmpty());
            QCOMPARE(view.HourCounts(), std::vector<int>(24, 0));
            QVERIFY(bench->Boxes.isEmpty());

            // Today: every Refresh reads the table again.
            view.ui->DE_Date->setDate(bench->Today);
            QCOMPARE(model.TicketCount(), 0);
            QVERIFY(
                bench->Add(DayTable(QStringLiteral("Alert_"), bench->Today),
                           TSeedTicket{3001, 1003, 1, 2, kStateComplete, QTime(6, 0), QStringLiteral("No Response")},
                           bench->Today));
            load.clear();
            view.ui->Btn_Refresh->click();
            QCOMPARE(load.count(), 2);
            QCOMPARE(Tickets(model), QList<qint64>{3001});
        }
    }

    // The left axis runs to the highest bar plus a margin plus one; a day's bars show it.
    void TimeChartAxis() {
        // Each pair is the highest bar and the axis top, chosen on both sides of a step in the
        // margin. The margin is 1 up to 10, 3 up to 50, 5 up to 99, 10 up to 300 and 20 at 301, so
        // 50 gives 50 + 3 + 1 = 54 and 51 gives 51 + 5 + 1 = 57. Zero takes the margin of 20.
        const std::pair<int, int> cases[] = {{0, 21},  {1, 3},    {10, 12},   {11, 15},   {50, 54},
                                             {51, 57}, {99, 105}, {100, 111}, {300, 311}, {301, 322}};
        for (const auto& [highest, top] : cases) {
            QVERIFY2(TFM_AlertLogView::TimeChartAxisMax(highest) == top, qPrintable(QString::number(highest)));
        }
        // A disk message and a long message each get a fixed label; others keep their text. Length
        // decides the second kind: the sample of exactly 20 characters stays as it is, while the
        // one of 26 becomes "Temp Over ".
        const std::pair<QString, QString> labels[] = {
            {QStringLiteral("disk full"), QStringLiteral("disk space ")},
            {QStringLiteral("Temperature over the limit"), QStringLiteral("Temp Over ")},
            {QStringLiteral("twenty characters ab"), QStringLiteral("twenty characters ab")},
            {QStringLiteral("No Response"), QStringLiteral("No Response")},
        };
        for (const auto& [msg, label] : labels) {
            QCOMPARE(TFM_AlertLogView::MessageLabel(msg), label);
        }
        // Thousands are grouped with commas, so 999 and 1234 lie on either side of the first
        // separator.
        const std::pair<qint64, QString> totals[] = {{0, QStringLiteral("Total Count : 0")},
                                                     {999, QStringLiteral("Total Count : 999")},
                                                     {1234, QStringLiteral("Total Count : 1,234")},
                                                     {1234567, QStringLiteral("Total Count : 1,234,567")}};
        for (const auto& [total, text] : totals) {
            QCOMPARE(TFM_AlertLogView::TotalCountText(total), text);
        }

        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto bench = OpenBench(engine);
            QVERIFY2(bench != nullptr, engine.c_str());
            const QString table = DayTable(QStringLiteral("Alert_"), kDay);
            // Ten tickets at 07:00 to 07:09 all fall into one bar, the last height with a margin
            // of 1.
            for (int i = 0; i < 10; ++i) {
                QVERIFY(bench->Add(table, TSeedTicket{4000 + i, 1003, 1, 2, kStateComplete, QTime(7, i),
                                                      QStringLiteral("No Response")}));
            }
            TFM_AlertLogView& view = bench->MakeView();
            view.ui->PC_Alert->setCurrentIndex(TFM_AlertLogView::tabFixed);
            QCOMPARE(view.HourCounts()[7], 10);
            QCOMPARE(view.AxisMax(), 12);
            // The eleventh ticket moves the bar into the next margin, so the top goes from 10 + 1
            // + 1 = 12 to 11 + 3 + 1 = 15.
            QVERIFY(bench->Add(
                table, TSeedTicket{4010, 1003, 1, 2, kStateComplete, QTime(7, 59), QStringLiteral("No Response")}));
            // Here kDay is also the bench's today, so Refresh reads the table again although the
            // day is already loaded.
            view.ui->Btn_Refresh->click();
            QCOMPARE(view.HourCounts()[7], 11);
            QCOMPARE(view.AxisMax(), 15);
            QCOMPARE(view.PieChart()->title(), QStringLiteral("Total Count : 11"));
        }
    }

    // The hour chart's value axis ticks at whole counts from 0, at most ten steps, the top at or above the highest
    // bar; the pie's label names the count.
    void TimeChartTicksAreWholeCounts() {
        struct TCase {
            int Tickets;
            QStringList Ticks;
        };
        // Tickets is the total in the table, not the number to add, so the cases have to be in
        // rising order. With 1 ticket the axis ends at 1 + 1 + 1 = 3. With 120 the margin rule
        // gives 131, and in steps of 20 the last tick below that is 120.
        const std::vector<TCase> cases{
            {1, {"0", "1", "2", "3"}},
            {3, {"0", "1", "2", "3", "4", "5"}},
            {7, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
            {120, {"0", "20", "40", "60", "80", "100", "120"}},
        };
        auto bench = OpenBench("sqlite");
        QVERIFY(bench != nullptr);
        const QString table = DayTable(QStringLiteral("Alert_"), kDay);
        // Lives outside the loop so that each case adds only what is missing: 1, then 2, 4 and 113
        // tickets.
        int added = 0;
        for (const TCase& c : cases) {
            // The running number gives a unique ticket number and a time within hour 9: number 119
            // becomes 5119 at 09:59:01. All tickets thus stay in one bar.
            for (; added < c.Tickets; ++added) {
                QVERIFY(
                    bench->Add(table, TSeedTicket{5000 + added, 1003, 1, 2, kStateComplete,
                                                  QTime(9, added % 60, added / 60), QStringLiteral("No Response")}));
            }
            // Each case gets a new view on the same bench; the view of the case before is
            // destroyed by the call.
            TFM_AlertLogView& view = bench->MakeView();
            view.ui->PC_Alert->setCurrentIndex(TFM_AlertLogView::tabFixed);
            view.ui->Btn_Refresh->click();
            QCOMPARE(view.HourCounts()[9], c.Tickets);
            QCOMPARE(view.AxisTickLabels(), c.Ticks);
            QVERIFY(view.AxisMax() >= c.Tickets);
            // All messages are the same, so there is a single slice and its label carries the full
            // count.
            QCOMPARE(view.PieLabels(), QStringList{QStringLiteral("No Response : %1").arg(c.Tickets)});
        }
    }

    // Only an administrator adds summaries, and never to a released ticket or below one.
    void MenuFollowsTheFocusedRow() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            CheckMenu(engine);
            // A failed check in CheckMenu returns only from there. Without this line the loop
            // would go on with the next engine, and the failing one would not be named.
            QVERIFY2(!QTest::currentTestFailed(), engine.c_str());
        }
    }

    // A summary added through the editor: the rows change once it is committed, the alarm's count follows the
    // state (one less when an untouched ticket is handled, one more when a ticket goes back to Generation), and
    // the reload that follows shows the database's state.
    void SummaryThroughTheEditor() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            auto bench = OpenBench(engine);
            QVERIFY2(bench != nullptr, engine.c_str());
            QVERIFY(bench->SeedCurrent());
            TFM_AlertLogView& view = bench->MakeView();
            view.Refresh();
            TAlertTreeModel& model = view.CurrentModel();
            QTreeView& list = *view.CurrentList();
            // The starting point for the counts in the cases: 1001 and 1003 are untouched.
            QCOMPARE(bench->Manager->GetNewAlertCount(), 2);
            // The reload after the editor would hide what the view did itself: the link is down meanwhile.
            bench->LinkUp = false;

            struct TCase {
                const char* Name;
                qint64 Ticket;
                int Chosen; // -1: cancel
                int Count;  // the alarm's count afterwards
                QList<int> Children;
                bool Removed;
            };
            // The cases build on each other. The count starts at 2, falls to 1 when 1001 is held,
            // rises to 2 when 1002 returns to Generation, and stays there for the cancelled 1003
            // and for 1004, which was already in progress. Children is not looked at for a removed
            // ticket.
            const TCase cases[] = {
                {"untouched ticket held", 1001, kStateHold, 1, {1}, false},
                {"held ticket back to generation", 1002, kStateGeneration, 2, {1, 2}, false},
                {"cancelled", 1003, -1, 2, {}, false},
                {"ticket in progress completed", 1004, kStateComplete, 2, {}, true},
            };
            for (const TCase& c : cases) {
                Focus(list, TicketIndex(model, c.Ticket));
                QVERIFY2(view.AddMgmtSmryAction()->isEnabled(), c.Name);
                const QList<int> before = ChildNumbers(model, c.Ticket);
                // Starts as true so that the check below also fails if the editor is never run.
                bool changedBeforeCommit = true;
                // Captures this pass's locals by reference, so each pass installs its own function
                // before it opens the editor.
                bench->RunEditor = [&](TFM_AlertEditor& Dialog) {
                    // Runs while the dialog is open and nothing is saved: the rows must be as
                    // before, and the view must report that it is editing.
                    changedBeforeCommit = ChildNumbers(model, c.Ticket) != before || !view.Editing();
                    if (c.Chosen < 0) {
                        Dialog.ui->BTN_Cancel->click();
                        return Dialog.result();
                    }
                    // Chosen is used as the index, so the buttons have to stand in the order of
                    // the state numbers.
                    QRadioButton* const buttons[] = {Dialog.ui->RB_Generation, Dialog.ui->RB_Hold,
                                                     Dialog.ui->RB_Proceed, Dialog.ui->RB_Complete};
                    buttons[c.Chosen]->click();
                    // The text differs from the ticket's present one, so OK is enabled even apart
                    // from the change of state.
                    Dialog.ui->mm_Descript->setPlainText(QStringLiteral("handled: %1").arg(QLatin1String(c.Name)));
                    Dialog.ui->BTN_OK->click();
                    return Dialog.result();
                };
                view.AddMgmtSummary();
                QVERIFY2(!changedBeforeCommit, c.Name);
                QVERIFY2(!view.Editing(), c.Name);
                QVERIFY2(bench->Manager->GetNewAlertCount() == c.Count, c.Name);
                QVERIFY2((model.FindTicket(c.Ticket) < 0) == c.Removed, c.Name);
                if (!c.Removed) {
                    QVERIFY2(ChildNumbers(model, c.Ticket) == c.Children, c.Name);
                    // A cancelled case expects Generation because its ticket, 1003, was seeded in
                    // that state; another ticket would need its own state here.
                    const int expectState = c.Chosen < 0 ? kStateGeneration : c.Chosen;
                    QVERIFY2(model.Ticket(model.FindTicket(c.Ticket))[col_State].toInt() == expectState, c.Name);
                }
            }
            QVERIFY(bench->Boxes.isEmpty());

            // With the link back, the list is read from the database and must match what the view
            // had changed by itself: the same children and the same count of 2, now from 1002 and
            // 1003.
            bench->LinkUp = true;
            view.Refresh();
            QCOMPARE(Tickets(model), (QList<qint64>{1001, 1002, 1003, 1005}));
            QCOMPARE(ChildNumbers(model, 1001), QList<int>{1});
            QCOMPARE(ChildNumbers(model, 1002), (QList<int>{1, 2}));
            QCOMPARE(bench->Manager->GetNewAlertCount(), 2);
            // Completing 1004 moved it out of CurrentAlert, so it is now found exactly once in the
            // day table.
            QCOMPARE(bench->Count(DayTable(QStringLiteral("Alert_"), kDay), QStringLiteral("TicketNo=1004")), 1);
        }
    }

    // The CSV export: the visible columns' captions, then every ticket followed by its summaries; opened in the
    // text editor. An empty list only beeps.
    void ExportWritesTheVisibleColumns() {
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            CheckExport(engine);
            QVERIFY2(!QTest::currentTestFailed(), engine.c_str());
        }
    }

    // The sound button switches the alarm's sound and shows its state.
    void SoundButtonToggles() {
        auto bench = OpenBench("sqlite");
        QVERIFY(bench != nullptr);
        TFM_AlertLogView& view = bench->MakeView();
        QVERIFY(!view.ui->BTN_SoundOn->isChecked());
        view.ui->BTN_SoundOn->click();
        QVERIFY(bench->Manager->GetSoundOn());
        QVERIFY(view.ui->BTN_SoundOn->isChecked());
        view.ui->BTN_SoundOn->click();
        QVERIFY(!bench->Manager->GetSoundOn());
        QVERIFY(!view.ui->BTN_SoundOn->isChecked());
        // Changed elsewhere (the setup window): the button shows it when told.
        bench->Manager->SetSoundOn(true);
        // The manager was changed directly and not through the button, so the view is told to read
        // the state again.
        view.ShowSoundState();
        QVERIFY(view.ui->BTN_SoundOn->isChecked());
        // The pie turns in steps of ten degrees.
        QCOMPARE(view.ui->sUpDown1->singleStep(), 10);
        QCOMPARE(view.ui->sUpDown1->maximum(), 360);
        // value(0) gives null for a chart without series and the cast gives null for another kind
        // of series, so the check below covers both.
        auto* pie = qobject_cast<QPieSeries*>(view.PieChart()->series().value(0));
        QVERIFY(pie != nullptr);
        view.ui->sUpDown1->stepUp();
        view.ui->sUpDown1->stepUp();
        // Two steps of ten degrees turn the start to 20. The end moves along to 380, which keeps
        // the pie a full circle.
        QCOMPARE(pie->pieStartAngle(), 20.0);
        QCOMPARE(pie->pieEndAngle(), 380.0);
    }

    // The registered factory puts the view into the alert page's sheet.
    void RegisteredForTheAlertPage() {
        // The services are global, so they are reset before the test for a known start and again
        // at its end, leaving no factory behind for other tests.
        ResetConsoleServices();
        RegisterAlertLogView();
        QWidget sheet;
        new QVBoxLayout(&sheet);
        // All arguments but the sheet are empty. The factory must still give a view, which the
        // unique_ptr owns although the sheet is its parent widget.
        std::unique_ptr<IAlertView> view = ConsoleServices().Factories.AlertView(nullptr, &sheet, QImage(), nullptr);
        QVERIFY(view != nullptr);
        QVERIFY(dynamic_cast<TFM_AlertLogView*>(view.get()) != nullptr);
        QCOMPARE(view->Widget()->parentWidget(), &sheet);
        QCOMPARE(view->Widget()->objectName(), QStringLiteral("FM_AlertLogView"));
        // Without a console behind it the view loads nothing and shows no error.
        view->Refresh();
        // Destroyed while the sheet still exists. The search afterwards shows that the widget has
        // left its parent, so the sheet will not delete it a second time.
        view.reset();
        QVERIFY(sheet.findChildren<TFM_AlertLogView*>().isEmpty());
        ResetConsoleServices();
    }

    // Pictures of both tabs with their charts.
    void Screenshots() {
        auto bench = OpenBench("sqlite");
        QVERIFY(bench != nullptr);
        // Both seeds go in before the view is made, so one bench serves both pictures.
        QVERIFY(bench->SeedCurrent());
        QVERIFY(bench->SeedFixed());
        TFM_AlertLogView& view = bench->MakeView();
        bench->Sheet.show();
        view.Refresh();
        // Tickets open collapsed would hide their summaries from the picture.
        view.CurrentList()->expandAll();
        // The charts' scenes take their new contents when the event loop turns.
        QCoreApplication::processEvents();
        // An empty result means that no picture was saved, and fails the test.
        QVERIFY(!kro::test::SaveWidgetShot(bench->Sheet, QStringLiteral("AlertLogView_current")).isEmpty());
        // Choosing the tab loads the fixed list, so its rows can be expanded only after this.
        view.ui->PC_Alert->setCurrentIndex(TFM_AlertLogView::tabFixed);
        view.FixedList()->expandAll();
        QCoreApplication::processEvents();
        QVERIFY(!kro::test::SaveWidgetShot(bench->Sheet, QStringLiteral("AlertLogView_fixed")).isEmpty());
    }
};

// A class with Q_OBJECT inside a .cpp file needs the moc include that ends the file; without it
// the program does not link.
KRO_WIDGET_TEST(UF_AlertLogViewTest)

} // namespace
} // namespace kro::console

#include "UF_AlertLogView_test.moc"
