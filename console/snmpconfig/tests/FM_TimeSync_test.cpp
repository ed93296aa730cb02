/*
 * Tests the time dialog against a clock the test controls. The dialog gets its time from a
 * function, and the test calls the timer's handler itself, so no real second has to pass.
 */
#include "console/snmpconfig/FM_TimeSync.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

class FM_TimeSyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void FollowsTheClockWhileSynced() {
        QDateTime now(QDate(2026, 12, 31), QTime(23, 59, 59));
        // The clock function captures the variable by reference, so moving the variable moves the
        // dialog's time.
        TFM_TimeSync dialog(nullptr, [&] { return now; });
        dialog.show();
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FM_TimeSync"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("  Set Time"));
        QVERIFY(dialog.cb_Sync->isChecked());
        QVERIFY(dialog.BTN_New->isEnabled());
        QCOMPARE(dialog.Timer1.interval(), 1000);
        QCOMPARE(dialog.DE_Date->date(), QDate(2026, 12, 31));
        // A second later the picker shows the next day.
        now = now.addSecs(1);
        dialog.Timer1Timer();
        // One second after 23:59:59 on 31 December changes day, month and year together, so date
        // and time must both be refreshed.
        QCOMPARE(dialog.DE_Date->date(), QDate(2027, 1, 1));
        QCOMPARE(dialog.TE_Time->time(), QTime(0, 0, 0));
        // Unticked, it stays where the operator puts it.
        dialog.cb_Sync->setChecked(false);
        dialog.DE_Date->setDate(QDate(2026, 3, 4));
        dialog.TE_Time->setTime(QTime(7, 5, 9));
        now = now.addSecs(3600);
        dialog.Timer1Timer();
        dialog.BTN_New->click();
        // The hour, minute and second are padded to two digits, the day and month are not, and the
        // day comes first. The hour added to the clock leaves no trace.
        QCOMPARE(dialog.Result(), std::optional<QString>(QStringLiteral("07:05:09 4 3 2026")));

        TFM_TimeSync cancelled(nullptr, [&] { return now; });
        cancelled.reject();
        QVERIFY(!cancelled.Result().has_value());
    }
};

KRO_WIDGET_TEST(FM_TimeSyncTest)

} // namespace
} // namespace kro::console

#include "FM_TimeSync_test.moc"
