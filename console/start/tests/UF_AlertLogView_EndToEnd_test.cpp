// The alert log view in the logged-in console against the real KRO_Server on each engine: the page holds it, it
// reads the server's open tickets through the console's session, names their devices from the device list, and
// its count of untouched tickets and its sound button reach the main screen's alert manager.

#include "console/alerts/UF_AlertLogView.h"
#include "console/alerts/U_AlertManager.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/start/U_KROStart.h"

#include "common/CU_DateUtils.h"
#include "common/db/KroQuery.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetTest.h"

#include <QTest>
#include <QToolButton>

#include "ui_UF_AlertLogView.h"

namespace kro::console {
namespace {

using test::ConsoleSession;

// Keys both the insert and the later lookup in the view's model, so the test finds its own row
// among whatever tickets the server has already opened.
constexpr qint64 kTicket = 900001;

// The untouched tickets of CurrentAlert; -1 when it cannot be read.
int FreshTickets(TKroDatabase& Db) {
    TKroQuery q(Db);
    // COUNT(*) gives a row even for an empty table, so 0 means no untouched tickets, while -1
    // means that the query or the fetch failed.
    return q.Exec(QStringLiteral("SELECT COUNT(*) FROM CurrentAlert WHERE State=0")) && q.Next() ? q.Value(0).toInt()
                                                                                                 : -1;
}

// Writes one ticket with State 0, the state that FreshTickets counts. The && chain stops at the
// first failed bind, so the insert never runs with a parameter missing. LogTime is in whole
// seconds since midnight: 01:02:03 is stored as 3723.
bool AddTicket(TKroDatabase& Db, int DeviceID) {
    const QDateTime now = QDateTime::currentDateTime();
    TKroQuery q(Db);
    return q.Prepare(
               QStringLiteral("INSERT INTO CurrentAlert (TicketNo, LogDate, LogTime, DEVICE_ID, LogType, LogCode, "
                              "State, UpdateTime, Msg) VALUES (:pTicketNo, :pLogDate, :pLogTime, :pDevice, 1, "
                              "2, 0, :pUpdate, 'No Response')")) &&
           q.Bind(QStringLiteral("pTicketNo"), kTicket) &&
           q.Bind(QStringLiteral("pLogDate"), static_cast<qint64>(DateToDayNumber(now.date()))) &&
           q.Bind(QStringLiteral("pLogTime"), now.time().msecsSinceStartOfDay() / 1000) &&
           q.Bind(QStringLiteral("pDevice"), DeviceID) && q.Bind(QStringLiteral("pUpdate"), now) && q.Exec();
}

class UF_AlertLogView_EndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    // Supplies the data rows for the test below, which takes its engine column from them and
    // starts a new session for each row.
    void ViewInTheLoggedInConsole_data() { ConsoleSession::EngineRows(); }
    void ViewInTheLoggedInConsole() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        // A failed check inside the lambda returns from the lambda only; the end value is still
        // compared after Run.
        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr && Start.DataModule() != nullptr);
            auto* view = Window->findChild<TFM_AlertLogView*>();
            QVERIFY(view != nullptr);
            auto* manager = dynamic_cast<TAlertManager*>(main->Screen()->AlertManager());
            QVERIFY(manager != nullptr);
            TKroDatabase& db = Start.DataModule()->Sessions()->Server();

            const test::SeededObject& router = ConsoleSession::Seeded(QStringLiteral("gw-router"));
            // Taken before the insert, because the count is compared as a difference: with 3
            // untouched tickets here, the manager must report 4 after the refresh.
            const int before = FreshTickets(db);
            QVERIFY(before >= 0);
            QVERIFY(AddTicket(db, router.ID));
            view->Refresh();
            const TAlertTreeModel& model = view->CurrentModel();
            const int row = model.FindTicket(kTicket);
            // The row must be checked before it is used as an index into the model below.
            QVERIFY(row >= 0);
            // The inserted row carries only the device's ID and State 0, so the name and the state
            // text must have been worked out by the console.
            QCOMPARE(model.Ticket(row)[col_DeviceName].toString(), router.Name);
            QCOMPARE(model.Ticket(row)[col_StateMsg].toString(), QStringLiteral("Generation"));
            QCOMPARE(manager->GetNewAlertCount(), before + 1);

            // The starting state is read, not assumed; the second click puts it back.
            const bool sound = manager->GetSoundOn();
            view->ui->BTN_SoundOn->click();
            QCOMPARE(manager->GetSoundOn(), !sound);
            QCOMPARE(view->ui->BTN_SoundOn->isChecked(), !sound);
            view->ui->BTN_SoundOn->click();
            QCOMPARE(manager->GetSoundOn(), sound);
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(UF_AlertLogView_EndToEndTest)

} // namespace
} // namespace kro::console

#include "UF_AlertLogView_EndToEnd_test.moc"
