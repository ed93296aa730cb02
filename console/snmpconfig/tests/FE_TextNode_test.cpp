/*
 * Tests the large text dialog in its two modes, chosen by the second constructor argument.
 * Read-only, it is a viewer with a copy button, no Cancel and OK enabled from the start. Editable,
 * it has Cancel, and OK waits for a change.
 */
#include "console/snmpconfig/FE_TextNode.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace kro::console {
namespace {

class FE_TextNodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ReadOnlyAndEditable() {
        TFE_TextNode view(nullptr, true, QStringLiteral("hostname sw1\ninterface ge1\n"), QStringLiteral("20260105"),
                          QStringLiteral("Saved"));
        view.show();
        kro::test::SaveWidgetShot(view, QStringLiteral("FE_TextNode"));
        QVERIFY(view.EB_TextMsg->isReadOnly());
        QVERIFY(view.BTN_New->isEnabled());
        QVERIFY(view.BTN_Cancel->isHidden());
        QCOMPARE(view.EB_TextMsg->palette().color(QPalette::Active, QPalette::Base), QColor(0xF7, 0xF7, 0xF7));
        view.Btn_Copy->click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("hostname sw1\ninterface ge1\n"));
        QVERIFY(view.EB_TextMsg->textCursor().hasSelection());
        view.BTN_New->click();
        // The final newline is missing from the result, although the copy on the clipboard kept
        // it.
        QCOMPARE(view.Result(), std::optional<QString>(QStringLiteral("hostname sw1\ninterface ge1")));

        TFE_TextNode edit(nullptr, false, QStringLiteral("Null"), QStringLiteral("l"), QStringLiteral("c"));
        QVERIFY(!edit.BTN_Cancel->isHidden());
        // "Null" counts as empty here too, so there is nothing to accept until text is entered.
        QVERIFY(!edit.BTN_New->isEnabled());
        edit.EB_TextMsg->setPlainText(QStringLiteral(" text "));
        QVERIFY(edit.BTN_New->isEnabled());
        edit.reject();
        QVERIFY(!edit.Result().has_value());
    }
};

KRO_WIDGET_TEST(FE_TextNodeTest)

} // namespace
} // namespace kro::console

#include "FE_TextNode_test.moc"
