// The button row and menu the two list windows share: each button and menu item runs its own handler, Close
// rejects the window, and each list shows its own first controls before the shared ones, in order.

#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/UL_IPUser.h"
#include "console/ipm/U_ListButtons.h"
#include "console/ipm/tests/IpmFixture.h"

#include "testing/WidgetTest.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <map>

namespace kro::console {
namespace {

// Collects the object names in layout order. Spacers and nested layouts have no widget and are
// left out, so only the order of the controls counts.
QStringList RowNames(const QHBoxLayout* Row) {
    QStringList names;
    for (int i = 0; i < Row->count(); ++i) {
        if (const QWidget* w = Row->itemAt(i)->widget()) {
            names << w->objectName();
        }
    }
    return names;
}

// An entry that opens a submenu gets " >" after its text, which tells a New with choices from a
// New that acts at once.
QStringList MenuTexts(const QMenu* Menu) {
    QStringList texts;
    for (const QAction* a : Menu->actions()) {
        texts << (a->menu() != nullptr ? a->text() + QStringLiteral(" >") : a->text());
    }
    return texts;
}

class U_ListButtonsTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

private Q_SLOTS:
    void EachCommandRunsItsHandler() {
        QDialog window;
        // Shown first, so that the window being hidden at the end proves that Close did it.
        window.show();
        QMenu menu;
        std::map<QString, int> ran;
        // Makes a handler that adds one to the count under its name. It keeps the bare pointer,
        // which is fine for string literals as they last for the whole run; ran must outlive the
        // handlers.
        const auto count = [&ran](const char* Name) { return [&ran, Name] { ++ran[QString::fromLatin1(Name)]; }; };
        const TListCommands c =
            MakeListCommands(window, &window, menu, {}, {},
                             {count("Edit"), count("Delete"), count("Find"), count("Import"), count("Export")});
        // Installing the row as the window's layout makes its buttons children of the window,
        // which then frees them.
        window.setLayout(c.ButtonRow);
        const std::vector<std::pair<QPushButton*, QString>> buttons{{c.BTN_Edit, "Edit"},
                                                                    {c.BTN_Delete, "Delete"},
                                                                    {c.BTN_Find, "Find"},
                                                                    {c.BTN_Import, "Import"},
                                                                    {c.BTN_Export, "Export"}};
        for (const auto& [button, name] : buttons) {
            // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would
            // then press one of them.
            QVERIFY(!button->autoDefault());
            button->click();
            QCOMPARE(ran[name], 1);
        }
        // The shared menu items have no Find, so these four reach a count of 2 while Find stays at
        // the 1 from its button.
        const std::vector<std::pair<QAction*, QString>> items{
            {c.MI_Edit, "Edit"}, {c.MI_Delete, "Delete"}, {c.MI_Import, "Import"}, {c.MI_Export, "Export"}};
        for (const auto& [item, name] : items) {
            item->trigger();
            // Exactly 2, one from the button and one from the menu item; a handler wired to two
            // items would show up as a higher count.
            QCOMPARE(ran[name], 2);
        }
        QCOMPARE(ran.size(), std::size_t{5});
        QCOMPARE(ran["Find"], 1);
        c.BTN_Cancel->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Rejected));
    }

    // Both lists: their own controls first, then the shared ones in the same order.
    void BothListsShowTheSharedRow() {
        QVERIFY(D.Open("sqlite"));
        // Both windows are built but not shown: the row and the menu are complete after
        // construction.
        TFL_IPMgmt hosts(nullptr, D.Context(), QString(), false);
        TFL_IPUser users(nullptr, D.Context(), false);
        const QStringList shared{"BTN_Edit", "BTN_Delete", "BTN_Find", "BTN_Import", "BTN_Export", "BTN_Cancel"};
        // The lists are compared whole, so a missing, extra or swapped control fails as well as a
        // wrong name.
        QCOMPARE(RowNames(hosts.ButtonRow), QStringList({"cb_ShowPhoneNo", "La_Count", "BTN_New"}) + shared);
        QCOMPARE(RowNames(users.ButtonRow), QStringList({"La_Count", "BTN_NewUser", "BTN_NewGroup"}) + shared);
        const QStringList items{"Edit", "Delete", "Import List", "Export List"};
        QCOMPARE(MenuTexts(hosts.PopupMenu), QStringList({"Find IP or MAC", "New"}) + items);
        QCOMPARE(MenuTexts(users.PopupM_New), QStringList({"New >"}) + items);
        // The button opens the very same menu object as the list's popup, so an item added to one
        // appears in both.
        QCOMPARE(hosts.BTN_New->menu(), hosts.PopupMenu);
        QCOMPARE(users.BTN_NewUser->menu(), users.PopupM_New);
    }
};

KRO_WIDGET_TEST(U_ListButtonsTest)

} // namespace
} // namespace kro::console

#include "U_ListButtons_test.moc"
