// A query's progress in the progress window: nothing on screen until the query asks for the window, the window
// follows the query's steps, and it is gone (and told gone) with the query's progress.

#include "console/services/U_QueryProgressForm.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/services/FM_Prograss.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

#include "ui_FM_Prograss.h"

namespace kro::console {
namespace {

class U_QueryProgressFormTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;

private Q_SLOTS:
    void init() { Fixture = std::make_unique<test::TestOptions>("[Init]\nHost=127.0.0.1\n"); }
    void cleanup() { Fixture.reset(); }

    // A load at or below the limit never asks for the window: steps and the end show and tell nothing.
    void AShortLoadShowsNothing() {
        TConsoleBus bus;
        QSignalSpy told(&bus, &TConsoleBus::ProgressWindow);
        {
            TQueryProgressForm progress(QStringLiteral(" Loading...MDS History data"), nullptr, &bus);
            progress.SetMaximum(3);
            for (int i = 0; i < 3; ++i) {
                progress.Step();
            }
            QCOMPARE(progress.Form(), nullptr);
        }
        QCOMPARE(told.count(), 0);
    }

    // A long load: the window opens with the caption and the count when asked, once, over the owner; it counts
    // the steps and closes with the progress, telling the notified window both times.
    void ALongLoadShowsTheWindowUntilItEnds() {
        TConsoleBus bus;
        QSignalSpy told(&bus, &TConsoleBus::ProgressWindow);
        QWidget owner;
        owner.resize(600, 400);
        owner.show();
        QPointer<TFM_Prograss> shown;
        {
            TQueryProgressForm progress(QStringLiteral(" Loading...MDS History data"), &owner, &bus);
            progress.SetMaximum(400);
            progress.Show();
            progress.Show();
            shown = progress.Form();
            QVERIFY(shown != nullptr);
            QVERIFY(shown->isVisible());
            QCOMPARE(shown->parentWidget(), &owner);
            QCOMPARE(shown->ui->La_Caption->text(), QStringLiteral(" Loading...MDS History data"));
            QCOMPARE(shown->MaxValue(), 400);
            for (int i = 0; i < 200; ++i) {
                progress.Step();
            }
            QCOMPARE(shown->Value(), 200);
            QCOMPARE(shown->Percent(), 50);
            progress.SetMaximum(800);
            QCOMPARE(shown->MaxValue(), 800);
            QCOMPARE(told.count(), 1);
        }
        QVERIFY(shown.isNull());
        QCOMPARE(told.count(), 2);
        QCOMPARE(told.at(1).at(0).toBool(), false);
    }

    // Cancel in the window stops the load it belongs to, and it stays cancelled once the window is gone; the
    // load's further steps and its end are safe after the window was hidden, and after the owner was closed with
    // it. Another load's progress is not cancelled by it.
    void CancelStopsTheLoadAndTheEndStaysSafe() {
        TAppOptions& options = Fixture->Options();
        auto owner = std::make_unique<QWidget>();
        TQueryProgressForm progress(QStringLiteral("Loading"), owner.get());
        TQueryProgressForm other(QStringLiteral("Loading more"), owner.get());
        progress.SetMaximum(10);
        progress.Show();
        other.Show();
        QVERIFY(!progress.Cancelled());
        progress.Form()->ui->BTN_Cancel->click();
        QVERIFY(progress.Cancelled());
        QVERIFY(!other.Cancelled());
        progress.Step();
        owner.reset();
        QCOMPARE(progress.Form(), nullptr);
        QVERIFY(progress.Cancelled());
        progress.Step();
        options.SetCancelled(false);
    }
};

KRO_WIDGET_TEST(U_QueryProgressFormTest)

} // namespace
} // namespace kro::console

#include "U_QueryProgressForm_test.moc"
