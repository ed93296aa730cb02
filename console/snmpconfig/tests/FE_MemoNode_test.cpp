/*
 * Drives the multi-line text dialog through its own widgets and reads Result() once it has closed.
 * The first dialog is typed into and accepted, the second is emptied and accepted, and the third
 * is left at its current value and rejected. Between them they pin when OK is enabled and what the
 * caller gets back.
 */
#include "console/snmpconfig/FE_MemoNode.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

class FE_MemoNodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void EditsUpTo255Characters() {
        TFE_MemoNode dialog(nullptr, QStringLiteral("Banner"), QStringLiteral("Null"), QStringLiteral("Motd"));
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("  Banner"));
        // A current value of "Null" shows as empty, so OK starts disabled: nothing differs yet.
        QCOMPARE(dialog.EB_NewMsg->toPlainText(), QString());
        QVERIFY(!dialog.BTN_New->isEnabled());
        dialog.EB_NewMsg->setPlainText(QString(300, QLatin1Char('a')));
        // The limit also cuts text set by the program, not only typed keys: 300 characters become
        // 255.
        QCOMPARE(dialog.EB_NewMsg->toPlainText().size(), 255);
        QVERIFY(dialog.BTN_New->isEnabled());
        dialog.EB_NewMsg->setPlainText(QStringLiteral("  welcome\nline two  "));
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FE_MemoNode"));
        // Ctrl+C clears the text.
        dialog.EB_NewMsg->setFocus();
        QTest::keyClick(dialog.EB_NewMsg, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(dialog.EB_NewMsg->toPlainText(), QString());
        dialog.EB_NewMsg->setPlainText(QStringLiteral("  welcome  "));
        dialog.BTN_New->click();
        QCOMPARE(dialog.Result(), std::optional<QString>(QStringLiteral("welcome")));

        // An emptied banner is a result too: the caller removes the value.
        TFE_MemoNode emptied(nullptr, QStringLiteral("c"), QStringLiteral("old"), QStringLiteral("Motd"));
        emptied.EB_NewMsg->setPlainText(QStringLiteral("   "));
        QVERIFY(emptied.BTN_New->isEnabled());
        emptied.BTN_New->click();
        // An optional holding an empty string, which the caller must keep apart from the empty
        // optional of a cancelled dialog.
        QCOMPARE(emptied.Result(), std::optional<QString>(QString()));

        TFE_MemoNode same(nullptr, QStringLiteral("c"), QStringLiteral("hello"), QStringLiteral("Motd"));
        same.EB_NewMsg->setPlainText(QStringLiteral(" hello "));
        // Outer blanks do not count as a change: " hello " still equals "hello".
        QVERIFY(!same.BTN_New->isEnabled());
        same.reject();
        QVERIFY(!same.Result().has_value());
    }
};

KRO_WIDGET_TEST(FE_MemoNodeTest)

} // namespace
} // namespace kro::console

#include "FE_MemoNode_test.moc"
