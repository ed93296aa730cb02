/*
 * Tests the one-line text dialog, whose checks depend on the label it is given and not on its
 * caption. The cases cover how the current value is cleaned on the way in, when each label enables
 * OK and which message it shows, and what Result() holds after OK or Cancel. The widgets are set
 * directly, and only the last case shows its dialogs and sends keys.
 */
#include "console/snmpconfig/FE_StrNode.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

class FE_StrNodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void CurrentValueIsCleaned() {
        TFE_StrNode dialog(nullptr, QStringLiteral("Contact"), QStringLiteral("a\tb\u00ed\uD55C c"),
                           QStringLiteral("System Contact"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("  Contact"));
        // The tab, the accented letter and the Korean syllable are dropped while the inner blank
        // stays, so the text becomes "ab c".
        QCOMPARE(dialog.EB_NewValue->text(), QStringLiteral("ab c"));
        QVERIFY(!dialog.BTN_New->isEnabled());
        // The dialog is not shown here, so isVisible() would be false in any case; isHidden()
        // tells whether the label itself was hidden.
        QVERIFY(dialog.La_Msg->isHidden());
        TFE_StrNode null(nullptr, QStringLiteral("x"), QStringLiteral("Null"), QStringLiteral("System Contact"));
        QCOMPARE(null.EB_NewValue->text(), QString());
    }

    void ChecksByLabel() {
        struct Case {
            const char* Label;
            const char* Current;
            const char* Typed;
            bool Ok;
            const char* Message;
        };
        // Blank text is refused with a message for a host name or description, but an empty
        // contact is a valid change. Text that only matches the current value, such as " desc "
        // against "desc", disables OK without a message.
        const Case cases[] = {
            {"Host Name", "sw1", "9sw", false, " Please specify string starting with alphabet."},
            {"Host Name", "sw1", ".sw", false, " Please specify string starting with alphabet."},
            {"Host Name", "sw1", "s w", false, " Blank is invalid value."},
            {"Host Name", "sw1", "", false, " Blank is invalid value."},
            {"Host Name", "sw1", "sw2", true, ""},
            {"Host Name", "sw1", "sw1", true, ""}, // the host name's rule looks only at the text
            {"System Description", "desc", "   ", false, " Blank is invalid value."},
            {"System Description", "desc", " desc ", false, ""},
            {"System Description", "desc", "other", true, ""},
            {"System Contact", "me", " me ", false, ""},
            {"System Contact", "me", "", true, ""},
        };
        for (const Case& c : cases) {
            TFE_StrNode dialog(nullptr, QStringLiteral("c"), QString::fromUtf8(c.Current), QString::fromUtf8(c.Label));
            // QLineEdit signals only a real change of text. Without this step, typing "sw1" over
            // "sw1" would run no check, and the case would see only the dialog's starting state.
            dialog.EB_NewValue->setText(QStringLiteral("zz"));
            dialog.EB_NewValue->setText(QString::fromUtf8(c.Typed));
            QCOMPARE(dialog.BTN_New->isEnabled(), c.Ok);
            QCOMPARE(dialog.La_Msg->text(), QString::fromUtf8(c.Message));
        }
        // This label gives the dialog its own size and shows the message line, which stays hidden
        // for "System Contact".
        TFE_StrNode description(nullptr, QStringLiteral("c"), QString(), QStringLiteral("System Description"));
        QCOMPARE(description.width(), 450);
        QCOMPARE(description.height(), 155);
        QVERIFY(!description.La_Msg->isHidden());
    }

    void ResultOnlyWhenChangedAndAccepted() {
        TFE_StrNode dialog(nullptr, QStringLiteral("c"), QStringLiteral("old"), QStringLiteral("System Contact"));
        dialog.show();
        dialog.EB_NewValue->setText(QStringLiteral("  new  "));
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FE_StrNode"));
        // Enter acts as OK while OK is enabled.
        QTest::keyClick(dialog.EB_NewValue, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The outer blanks typed around "new" are not part of the result.
        QCOMPARE(dialog.Result(), std::optional<QString>(QStringLiteral("new")));

        TFE_StrNode same(nullptr, QStringLiteral("c"), QStringLiteral("old"), QStringLiteral("System Contact"));
        // The dialog must be shown, since isVisible() is what proves below that Enter did not
        // close it.
        same.show();
        QTest::keyClick(same.EB_NewValue, Qt::Key_Return);
        QVERIFY(same.isVisible()); // OK disabled: Enter does nothing
        same.reject();
        QVERIFY(!same.Result().has_value());
    }
};

KRO_WIDGET_TEST(FE_StrNodeTest)

} // namespace
} // namespace kro::console

#include "FE_StrNode_test.moc"
