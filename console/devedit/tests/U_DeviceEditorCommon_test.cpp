// What the device editors share: the enterprise id of an object id, the SNMP block's enabling, the manager block
// over the operator list, and the Enter key.

#include "console/devedit/U_DeviceEditorCommon.h"

#include "console/core/U_UserList.h"

#include "testing/WidgetTest.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

class U_DeviceEditorCommonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void EnterpriseMIB() {
        // The second case holds the prefix twice: without 1.3.6.1.4.1. at both places it leaves
        // 9.1. and 5, hence 9.1.5. The fourth lies in another branch of the tree, and like the
        // empty id it has no enterprise part, so the result is empty.
        const std::vector<std::pair<QString, QString>> cases{
            {"1.3.6.1.4.1.59046.1.2", "59046.1.2"},
            {"1.3.6.1.4.1.9.1.1.3.6.1.4.1.5", "9.1.5"},
            {"enterprises.59046.1", "59046.1"},
            {"1.3.6.1.2.1.1", ""},
            {"", ""},
        };
        for (const auto& [oid, id] : cases) {
            QVERIFY2(GetEnterpriseMIB(oid) == id, qPrintable(oid + " -> " + GetEnterpriseMIB(oid)));
        }
    }

    // Version 3 enables the profile, versions 1 and 2 the community, and no row of the table
    // enables both. A block that is not in use has both off, whatever its version.
    void SNMPBlockFollowsVersionAndUse() {
        struct TCase {
            int Version;
            bool InUse;
            bool Profile;
            bool Community;
        };
        for (const TCase& c : std::vector<TCase>{{1, true, false, true},
                                                 {2, true, false, true},
                                                 {3, true, true, false},
                                                 {2, false, false, false},
                                                 {3, false, false, false}}) {
            const TSNMPBlockEnabling e = SNMPBlockEnabling(c.Version, c.InUse);
            QCOMPARE(e.Profile, c.Profile);
            QCOMPARE(e.Community, c.Community);
            // The labels are black exactly when the community is enabled, so with version 3 they
            // are not, although the block is in use.
            QCOMPARE(e.LabelsBlack, c.Community);
        }
    }

    // "  None" and the operators in list order; an unknown or missing manager shows "  None" when editing and
    // no selection for a new object; reading gives the key and phone, -1 and empty for none.
    void ManagerBlock() {
        TUser_List users;
        for (const auto& [key, id, phone] :
             std::vector<std::tuple<int, QString, QString>>{{4, "kim", "010-1"}, {9, "lee", "010-2"}}) {
            auto u = std::make_unique<TUserObj>();
            u->UserKey = key;
            u->UserID = id;
            u->PhoneNo = phone;
            users.Add(std::move(u));
        }
        QComboBox first;
        QComboBox second;
        FillManagerBoxes(&users, first, second);
        QCOMPARE(second.count(), 3);
        QCOMPARE(first.itemText(0), QStringLiteral("  None"));
        // Keys 4 and 9 stand in rows 1 and 2 behind the none entry. The two leading blanks are
        // part of the text, so a comparison without them fails.
        QCOMPARE(first.itemText(2), QStringLiteral("  lee"));

        SelectManager(first, 9, true);
        QCOMPARE(first.currentText(), QStringLiteral("  lee"));
        TManagerChoice chosen = ReadManager(&users, first);
        QCOMPARE(chosen.Key, 9);
        QCOMPARE(chosen.SMS, QStringLiteral("010-2"));
        // -1 stands for no manager and 77 is a key that no operator of the list has; both must end
        // alike.
        for (const int key : {-1, 77}) {
            SelectManager(first, key, true);
            QCOMPARE(first.currentIndex(), 0);
            QCOMPARE(ReadManager(&users, first).Key, -1);
            // With false nothing is selected, index -1, and the read below must still give the
            // same answer as the none entry.
            SelectManager(second, key, false);
            QCOMPARE(second.currentIndex(), -1);
            chosen = ReadManager(&users, second);
            QCOMPARE(chosen.Key, -1);
            QVERIFY(chosen.SMS.isEmpty());
        }
    }

    // Enter moves to the next control; in the memo only with Ctrl.
    void EnterMovesTheFocus() {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* name = new QLineEdit(&form);
        auto* memo = new QPlainTextEdit(&form);
        auto* last = new QLineEdit(&form);
        layout->addWidget(name);
        layout->addWidget(memo);
        layout->addWidget(last);
        TEnterKeyMover::Install(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        name->setFocus();
        QTest::keyClick(name, Qt::Key_Return);
        // The form's own focus widget is compared, not the application's, so the check does not
        // depend on the window manager making the window active.
        QCOMPARE(form.focusWidget(), memo);
        // The key goes to the viewport as well as to the memo itself, since a scroll area has
        // both; neither may move the focus or add a line.
        QTest::keyClick(memo->viewport(), Qt::Key_Return);
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(form.focusWidget(), memo);
        QVERIFY(memo->toPlainText().isEmpty());
        QTest::keyClick(memo, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(form.focusWidget(), last);
    }
};

KRO_WIDGET_TEST(U_DeviceEditorCommonTest)

} // namespace
} // namespace kro::console

#include "U_DeviceEditorCommon_test.moc"
