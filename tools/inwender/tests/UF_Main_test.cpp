/*
 * Drives the install window over temporary program folders and checks its texts, its visible
 * controls and the exit code of a run. An empty folder leads to the iBWKR edition, a file named
 * KRO_Server to the KRO one. Where an install runs, a FakeSystemd is built first, because
 * systemctl is found through PATH, and the waits are replaced by empty functions so the polls cost
 * no time. No database is configured in these folders, so its line counts as SQLite and failures
 * come from the folder or the service.
 */
#include "tools/inwender/UF_Main.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "tools/inwender/tests/FakeSystemd.h"
#include "ui_UF_Main.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

namespace kro {
namespace {

// QtTest runs each private slot as a test of its own. The class is declared in a source file,
// which is why the moc output is included at the end.
class InwenderFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void CaptionAndPanelsFollowTheEdition() {
        QTemporaryDir folder;
        // The C locale keeps the result independent of the language set on the machine that runs
        // the test.
        TFM_Main customer(folder.path(), {}, QLocale(QLocale::C));
        QCOMPARE(customer.windowTitle(), QStringLiteral("iBWKR Node Manager - Server Install"));
        QCOMPARE(customer.Form()->PN_1->text(), QStringLiteral(" iBWKR DB Server Installing..."));
        QCOMPARE(customer.Form()->PN_2->text(), QStringLiteral(" iBWKR Server Installing..."));
        QCOMPARE(customer.size(), QSize(353, 152));
        QVERIFY(customer.Form()->PN_1->font().bold());
        // isHidden and not isVisible: the window was never shown, so isVisible would be false for
        // its children in any case.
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
        // SetEvents puts a whole new set in place of the former one, so the panels and the gauge
        // are fed from here along with the emptied waits.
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
        // The database line still reads OK: with no Driver setting it counts as sqlite, and the
        // service's failure does not touch it.
        QCOMPARE(form.Form()->PN_1->text(), QStringLiteral(" iBWKR Database Server Install..... OK."));
        QCOMPARE(form.Form()->PN_2->text(), QStringLiteral(" iBWKR Server Install..... Fail !"));
        QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("TFM_Main-failed")).isEmpty());
        // The console's options file exists although the install failed, since the first settings
        // are written before the service is tried.
        QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("iBWKR.INI"))));
    }

    // The window run, as from a file manager: a failure's cause is shown in a message box, whose closing ends the
    // run; an install that succeeds closes the window without one.
    void WindowRunShowsTheFailureInAMessageBox() {
        struct Case {
            const char* What;
            bool HomeBelowAFile; // a program folder that nobody, root neither, may make
            bool Installed;      // the service's unit is there already
            int Exit;
            QString Text; // in the box's text after the program folder; empty: no box
        };
        const Case cases[] = {
            {"a program folder that cannot be made", true, false, 1, QStringLiteral("/Backup cannot be made")},
            {"no server program to install", false, false, 1, QStringLiteral("/iBWKR_Server is missing")},
            {"a service installed already", false, true, 0, QString()},
        };
        for (const Case& c : cases) {
            test::FakeSystemd systemd;
            QVERIFY(systemd.Ok());
            if (c.Installed) {
                QVERIFY(systemd.AddUnit(QStringLiteral("iBWKR_SERVER"), "inactive"));
            }
            QTemporaryDir root;
            QString folder = root.path();
            if (c.HomeBelowAFile) {
                QFile file(root.filePath(QStringLiteral("file")));
                // Opening creates an empty regular file where the parent folder would have to be.
                // No folder can be made below a file, while missing write permission would not
                // stop a test run by root.
                QVERIFY(file.open(QIODevice::WriteOnly));
                folder = file.fileName() + QStringLiteral("/home");
            }
            TFM_Main form(folder, {}, QLocale(QLocale::C));
            TInwenderEvents events;
            events.Wait = [](int) {};
            events.Pause = [](int) {};
            form.Installer().SetEvents(events);
            struct Box {
                QString Title;
                QString Text;
                QMessageBox::Icon Icon = QMessageBox::NoIcon;
                bool FormShown = false;
            };
            // Stays empty when no box appeared, which is what the successful case checks.
            std::optional<Box> box;
            QTimer reader;
            reader.setInterval(10);
            // Run does not return while the message box is open, but the box's own event loop
            // still serves timers. So the timer must be started before Run; it reads the box and
            // closes it, and without it the test would hang in the failing cases.
            connect(&reader, &QTimer::timeout, &form, [&] {
                auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // Ticks that come before the box is on the screen find nothing to read and leave
                // the timer running.
                if (shown == nullptr || !shown->isVisible()) {
                    return;
                }
                reader.stop();
                // Copied before the click, since the box may be gone once Run returns. The form's
                // visibility belongs to the same moment: the box has to appear over a window that
                // is still shown.
                box = Box{shown->windowTitle(), shown->text(), shown->icon(), form.isVisible()};
                shown->button(QMessageBox::Ok)->click();
            });
            reader.start();
            QCOMPARE(form.Run(), c.Exit);
            if (c.Text.isEmpty()) {
                QVERIFY2(!box, c.What);
                QVERIFY2(form.isHidden(), c.What);
                continue;
            }
            QVERIFY2(box, c.What);
            QCOMPARE(box->Title, form.windowTitle());
            QCOMPARE(box->Icon, QMessageBox::Critical);
            QVERIFY2(box->FormShown, c.What);
            // The folder is part of the expected text, so the message must name the very path that
            // failed, as in the temporary folder followed by "/iBWKR_Server is missing".
            QVERIFY2(box->Text.contains(folder + c.Text), qPrintable(box->Text));
            // The cause as the silent run prints it, as a sentence of its own.
            const QString reason = form.Installer().FailReason();
            QCOMPARE(box->Text.front(), reason.front().toUpper());
            // The full stop is expected only when the cause does not end in one already, so the
            // box never shows two.
            QCOMPARE(box->Text.mid(1), reason.mid(1) + (reason.endsWith(QLatin1Char('.')) ? "" : "."));
            QVERIFY(!form.Form()->BTN_Failed->isHidden());
        }
    }

    void InitialPicture() {
        QTemporaryDir folder;
        // An empty file is enough, as the edition is chosen by the file's presence. It has to
        // exist before the form is built, because the prefix is read in the constructor.
        QFile program(folder.filePath(QStringLiteral("KRO_Server")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        TFM_Main form(folder.path(), {}, QLocale(QLocale::C));
        // Set by hand, as no install runs here: the picture shows the window halfway through.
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
