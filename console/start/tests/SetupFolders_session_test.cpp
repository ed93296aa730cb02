// The Setup page's folders as the operator reaches them from the main window of a console on the server's host,
// logged in as an administrator to the real KRO_Server: a folder that the request's code-page text cannot carry
// whole is refused before it is sent, with the reason; one that it carries, Hangul and all, is made by the server as
// asked.

#include "console/admin/UF_Setup.h"
#include "console/main/UF_KRO_Main.h"
#include "console/start/U_KROStart.h"

#include "common/CU_IniFile.h"
#include "testing/ConsoleSession.h"
#include "testing/HomePairs.h"
#include "testing/TestSupport.h"
#include "testing/WidgetTest.h"
#include "testing/console/MainWindowSteps.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

namespace kro::console {
namespace {

using test::ConsoleSession;

// Types Folder into the Backup Path box of the Setup page's Data page, reached as the operator reaches it, and
// clicks Save.
void SaveBackupFolder(TFM_Setup& Form, const QString& Folder) {
    auto* pages = Form.findChild<QTabWidget*>(QStringLiteral("cxPageControl1"));
    QVERIFY(pages != nullptr);
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(TFM_Setup::pgData).center());
    QCOMPARE(pages->currentIndex(), int(TFM_Setup::pgData));
    auto* menu = Form.findChild<QTreeWidget*>(QStringLiteral("TL_VSMenu"));
    QVERIFY(menu != nullptr && menu->topLevelItemCount() > 0);
    QTreeWidgetItem* node = menu->topLevelItem(0);
    QCOMPARE(node->data(0, Qt::UserRole).toInt(), TFM_Setup::kNodeBackup);
    QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(node).center());
    auto* box = Form.findChild<QLineEdit*>(QStringLiteral("TE_Backup"));
    QVERIFY(box != nullptr);
    QVERIFY(box->isVisible() && box->isEnabled());
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    // Letter by letter, each key carrying its text (the Latin-1 key clicks would drop the Hangul).
    for (const QChar letter : Folder) {
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    }
    QCOMPARE(box->text(), Folder);
    auto* save = Form.findChild<QPushButton*>(QStringLiteral("BTN_Save"));
    QVERIFY(save != nullptr && save->isVisible() && save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
}

class SetupFoldersSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    // "Data_backup ü" is refused with the reason and the page stays open; the same save with "Data_backup 백업"
    // goes through, and the server makes that folder and writes it into KRO_SVC.INI. Once it stands, the server has
    // handled whatever the console sent before it: it made nothing else, and refused nothing.
    void AFolderTheRequestCannotCarryIsRefusedBeforeItIsSent() {
        ConsoleSession session("sqlite");
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const QString asked = session.Server().FilePath(QStringLiteral("asked"));
        const QString outside = asked + QStringLiteral("/Data_backup \u00FC");
        const QString whole = asked + QStringLiteral("/Data_backup 백업");
        const auto stored = [&] {
            const TIniFile ini(session.Server().FilePath(QStringLiteral("KRO_SVC.INI")));
            return QDir(session.Server().Home())
                .filePath(ini.ReadString(QStringLiteral("BackUp"), QStringLiteral("Data"), QString()));
        };
        QStringList boxes;
        const test::TModalAnswers answers([&](QWidget* Modal) { return test::AnswerMessageBox(Modal, boxes); });
        bool refusedOpen = false;

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart&) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr);
            const bool ran = test::InModalOfMenu(
                *main, "MN_KROOptions", [](QWidget& Modal) { return qobject_cast<TFM_Setup*>(&Modal) != nullptr; },
                [&](QWidget& Modal) {
                    auto& form = static_cast<TFM_Setup&>(Modal);
                    SaveBackupFolder(form, outside);
                    refusedOpen = form.isVisible() && form.result() != QDialog::Accepted;
                    SaveBackupFolder(form, whole);
                    QCOMPARE(form.result(), int(QDialog::Accepted));
                });
            QVERIFY(ran);
            QVERIFY2(ConsoleSession::WaitUntil([&] { return stored() == whole && QFileInfo(whole).isDir(); }),
                     qPrintable(stored()));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
        QVERIFY(refusedOpen);
        // The seeded site's alert mail interval draws a stop box of its own at each save.
        const QStringList folderBoxes = boxes.filter(QStringLiteral("The folder"));
        QVERIFY2(folderBoxes.size() == 1, qPrintable(boxes.join(QStringLiteral(" | "))));
        QVERIFY2(folderBoxes.front().contains(QStringLiteral("\"\u00FC\" is not in code page 949")),
                 qPrintable(folderBoxes.front()));
        QVERIFY2(folderBoxes.front().contains(outside), qPrintable(folderBoxes.front()));
        QCOMPARE(test::EntriesOf(asked), QStringList{QStringLiteral("Data_backup 백업")});
        const QString journal = session.Server().Journal();
        QVERIFY2(!journal.contains(QRegularExpression(QStringLiteral("folder \".*\" refused: "))), qPrintable(journal));
    }
};

KRO_WIDGET_TEST(SetupFoldersSessionTest)

} // namespace
} // namespace kro::console

#include "SetupFolders_session_test.moc"
