/*
 * Tests the dialog that picks one entry from a comma-separated list, with the current value
 * preselected when the list has it. OK needs a choice that differs from that value.
 */
#include "console/snmpconfig/FM_TimeZone.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

class FM_TimeZoneTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void PicksOneOfTheList() {
        const QString choices = QStringLiteral("GMT+9,GMT+8,GMT");
        TFM_TimeZone dialog(nullptr, QStringLiteral("Time Zone"), QStringLiteral("TimeZone"), choices,
                            QStringLiteral("GMT+1"));
        dialog.show();
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FM_TimeZone"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Time Zone"));
        QCOMPARE(dialog.cb_TimeZone->count(), 3);
        // "GMT+1" is not in the list, so no entry is selected and OK stays disabled.
        QCOMPARE(dialog.cb_TimeZone->currentIndex(), -1);
        QVERIFY(!dialog.BTN_New->isEnabled());
        dialog.cb_TimeZone->setCurrentIndex(1);
        QVERIFY(dialog.BTN_New->isEnabled());
        dialog.BTN_New->click();
        // Index 1 of "GMT+9,GMT+8,GMT" is the second entry.
        QCOMPARE(dialog.Result(), std::optional<QString>(QStringLiteral("GMT+8")));

        TFM_TimeZone same(nullptr, QStringLiteral("c"), QStringLiteral("l"), choices, QStringLiteral("GMT"));
        // The whole entry has to match: "GMT" selects the third one, not "GMT+9", which merely
        // starts with it.
        QCOMPARE(same.cb_TimeZone->currentText(), QStringLiteral("GMT"));
        QVERIFY(!same.BTN_New->isEnabled());
        same.reject();
        QVERIFY(!same.Result().has_value());
    }
};

KRO_WIDGET_TEST(FM_TimeZoneTest)

} // namespace
} // namespace kro::console

#include "FM_TimeZone_test.moc"
