/*
 * Runs the uninstall window against a fake systemd and follows its texts from the first paint to
 * the end of the run. No service is installed there, so the run stops nothing and its one result
 * comes from the server service.
 */
#include "tools/unwender/UF_Uninstall.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "tools/inwender/tests/FakeSystemd.h"
#include "ui_UF_Uninstall.h"

#include <QTemporaryDir>
#include <QTest>

namespace kro {
namespace {

class UnwenderFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ShowsTheEditionTextAndEachStep() {
        test::FakeSystemd systemd;
        QVERIFY(systemd.Ok());
        QTemporaryDir folder;
        // An empty file named KRO is all the folder needs to count as that edition.
        QFile console(folder.filePath(QStringLiteral("KRO")));
        QVERIFY(console.open(QIODevice::WriteOnly));
        console.close();
        TFM_Uninstall form(folder.path());
        QCOMPARE(form.windowTitle(), QStringLiteral("  Wait...."));
        QCOMPARE(form.size(), QSize(266, 82));
        // This text comes from the form itself; no step has run yet.
        QCOMPARE(form.Form()->La_Msg->text(), QStringLiteral("KRO Service Stop"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Painting may come a little after the window is exposed, so the comparison is retried.
        QTRY_COMPARE(form.DrawnText(), QStringLiteral("Kroleth Uninstalling...."));
        const std::vector<TUninstallResult> results = form.UninstallAll();
        QVERIFY(form.Done());
        QCOMPARE(results.size(), std::size_t(1));
        QCOMPARE(form.Form()->La_Msg->text(), QStringLiteral("Service : KRO_SERVER not installed"));
        // repaint() draws before it returns, so the second text can be compared directly.
        form.repaint();
        QCOMPARE(form.DrawnText(), QStringLiteral("KRO Uninstalling..."));
        QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("TFM_Uninstall")).isEmpty());
    }
};

KRO_WIDGET_TEST(UnwenderFormTest)

} // namespace
} // namespace kro

#include "UF_Uninstall_test.moc"
