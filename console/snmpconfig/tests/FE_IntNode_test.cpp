#include "console/snmpconfig/FE_IntNode.h"

#include "console/core/U_AppOptions.h"
#include "testing/TestBlocks.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QScopeGuard>
#include <QTest>

namespace kro::console {
namespace {

class FE_IntNodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A threshold: minimum 1, maximum 1000, default 1.
    void ThresholdEdits() {
        int beeps = 0;
        const auto keep = TValueDialog::Beep();
        TValueDialog::Beep() = [&] { ++beeps; };
        {
            TFE_IntNode dialog(nullptr, QStringLiteral("Threshold"), QStringLiteral("Threshold"),
                               QStringLiteral("Default"), 1, 1, 1000, 50, true);
            dialog.show();
            kro::test::SaveWidgetShot(dialog, QStringLiteral("FE_IntNode"));
            QCOMPARE(dialog.SE_NewValue->value(), 50);
            QVERIFY(!dialog.BTN_New->isEnabled());
            QVERIFY(!dialog.cb_Default->isHidden());
            dialog.SE_NewValue->setValue(1);
            QVERIFY(dialog.cb_Default->isChecked());
            QVERIFY(dialog.BTN_New->isEnabled());
            dialog.SE_NewValue->setValue(300);
            QVERIFY(!dialog.cb_Default->isChecked());
            // Above the maximum: a beep, OK and the box as they were, the value back.
            dialog.SE_NewValue->setValue(2000);
            QCOMPARE(beeps, 1);
            QVERIFY(dialog.BTN_New->isEnabled());
            QVERIFY(!dialog.cb_Default->isChecked());
            QCOMPARE(dialog.SE_NewValue->value(), 300);
            // Ticking the box puts the default in.
            dialog.cb_Default->click();
            QCOMPARE(dialog.SE_NewValue->value(), 1);
            dialog.SE_NewValue->setValue(50);
            QVERIFY(!dialog.BTN_New->isEnabled());
            dialog.SE_NewValue->setValue(7);
            dialog.BTN_New->click();
            QCOMPARE(dialog.Result(), std::optional<int>(7));
        }
        TValueDialog::Beep() = keep;

        TFE_IntNode cancelled(nullptr, QStringLiteral("c"), QStringLiteral("l"), QString(), 1, 1, 10, 5, false);
        QVERIFY(cancelled.cb_Default->isHidden());
        cancelled.SE_NewValue->setValue(6);
        cancelled.reject();
        QVERIFY(!cancelled.Result().has_value());
    }

    // The main screen's key throttle is off while a value dialog exists.
    void KeyThrottleOffWhileTheDialogExists() {
        kro::test::TempHome home;
        // The console's instance block under a name of this test program's, gone with it at the latest.
        TAppOptionsSetup setup;
        setup.BlockPrefix = kro::test::UniqueBlockPrefix("KROTEST");
        const auto removeBlocks = qScopeGuard([&] { kro::test::RemoveBlocksWithPrefix(setup.BlockPrefix); });
        TAppOptions options(home.Path() + QLatin1Char('/'), setup);
        QCOMPARE(AppOptions(), &options);
        {
            TFE_IntNode dialog(nullptr, QStringLiteral("c"), QStringLiteral("l"), QString(), 1, 1, 10, 5, false);
            QVERIFY(!AppOptions()->KeyThrottle);
        }
        QVERIFY(AppOptions()->KeyThrottle);
    }
};

KRO_WIDGET_TEST(FE_IntNodeTest)

} // namespace
} // namespace kro::console

#include "FE_IntNode_test.moc"
