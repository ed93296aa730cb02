#include "tools/inwender/UF_Main.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "tools/inwender/tests/FakeSystemd.h"
#include "ui_UF_Main.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace kro {
namespace {

class InwenderFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void CaptionAndPanelsFollowTheEdition() {
        QTemporaryDir folder;
        TFM_Main customer(folder.path(), {}, QLocale(QLocale::C));
        QCOMPARE(customer.windowTitle(), QStringLiteral("iBWKR Node Manager - Server Install"));
        QCOMPARE(customer.Form()->PN_1->text(), QStringLiteral(" iBWKR DB Server Installing..."));
        QCOMPARE(customer.Form()->PN_2->text(), QStringLiteral(" iBWKR Server Installing..."));
        QCOMPARE(customer.size(), QSize(353, 152));
        QVERIFY(customer.Form()->PN_1->font().bold());
        QVERIFY(customer.Form()->BTN_Failed->isHidden());
        QCOMPARE(customer.Form()->BTN_Failed->text(), QStringLiteral("Install Failed."));
    }

    // Without the server program nothing can be installed: the failure button replaces the progress bar.
    void FailureShowsTheButton() {
        test::FakeSystemd systemd;
        QVERIFY(systemd.Ok());
        QTemporaryDir folder;
        TFM_Main form(folder.path(), {}, QLocale(QLocale::C));
        TInwenderEvents events;
        events.Line = [&form](int Panel, const QString& Text, bool) {
            (Panel == PanelDatabase ? form.Form()->PN_1 : form.Form()->PN_2)->setText(Text);
        };
        events.Progress = [&form](int Percent) { form.Form()->sGauge1->setValue(Percent); };
        events.Wait = [](int) {};
        events.Pause = [](int) {};
        form.Installer().SetEvents(events);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.RunInstall());
        QVERIFY(form.Done());
        QVERIFY(form.Form()->sGauge1->isHidden());
        QVERIFY(!form.Form()->BTN_Failed->isHidden());
        QCOMPARE(form.Form()->BTN_Failed->toolTip(), form.Installer().FailReason());
        QVERIFY(form.Form()->BTN_Failed->toolTip().contains(QStringLiteral("is missing")));
        QCOMPARE(form.Form()->PN_1->text(), QStringLiteral(" iBWKR Database Server Install..... OK."));
        QCOMPARE(form.Form()->PN_2->text(), QStringLiteral(" iBWKR Server Install..... Fail !"));
        QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("TFM_Main-failed")).isEmpty());
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("iBWKR.INI"))));
    }

    void InitialPicture() {
        QTemporaryDir folder;
        QFile program(folder.filePath(QStringLiteral("KRO_Server")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        TFM_Main form(folder.path(), {}, QLocale(QLocale::C));
        form.Form()->sGauge1->setValue(50);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("KRO Node Manager - Server Install"));
        QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("TFM_Main-installing")).isEmpty());
    }
};

KRO_WIDGET_TEST(InwenderFormTest)

} // namespace
} // namespace kro

#include "UF_Main_test.moc"
