// The progress window: its cancel flag, its bar and count, its notices to the window that opened it.

#include "console/services/FM_Prograss.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include "ui_FM_Prograss.h"

namespace kro::console {
namespace {

class FM_PrograssTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;
    TAppOptions* Options = nullptr;

private Q_SLOTS:
    void init() {
        Fixture = std::make_unique<test::TestOptions>("[Init]\nHost=127.0.0.1\n");
        Options = &Fixture->Options();
    }
    void cleanup() {
        Options = nullptr;
        Fixture.reset();
    }

    // Cancel (button or Escape) marks the window cancelled and sets the console's flag while the window lasts: a
    // window made later, or none, stops on nothing.
    void CancelMarksItsWindowOnly() {
        for (const bool escape : {false, true}) {
            TConsoleBus bus;
            TFM_Prograss* form = ShowProgressForm(QStringLiteral("Loading devices"), nullptr, 10, &bus);
            QVERIFY(!Options->IsCancelled());
            QVERIFY(!form->Cancelled());
            if (escape) {
                QTest::keyClick(form, Qt::Key_Escape);
            } else {
                form->ui->BTN_Cancel->click();
            }
            QVERIFY(form->Cancelled());
            QVERIFY(Options->IsCancelled());
            QVERIFY(!form->isVisible());
            CloseProgressForm(form);
            QCOMPARE(form, nullptr);
            QVERIFY(!Options->IsCancelled());
            TFM_Prograss* next = ShowProgressForm(QStringLiteral("Again"), nullptr, 5, &bus);
            QVERIFY(!next->Cancelled());
            CloseProgressForm(next);
        }
    }

    // Opening and closing are told to the notified window (5027 with 1 and with 0); closing none does nothing.
    void OpeningAndClosingAreTold() {
        TConsoleBus bus;
        QSignalSpy told(&bus, &TConsoleBus::ProgressWindow);
        TFM_Prograss* form = ShowProgressForm(QStringLiteral("Export"), nullptr, 3, &bus);
        QCOMPARE(form->ui->La_Caption->text(), QStringLiteral("Export"));
        QVERIFY(form->isVisible());
        QCOMPARE(form->windowTitle(), QStringLiteral(" Loading...."));
        CloseProgressForm(form);
        QCOMPARE(told.count(), 2);
        QCOMPARE(told.at(0).at(0).toBool(), true);
        QCOMPARE(told.at(1).at(0).toBool(), false);
        TFM_Prograss* none = nullptr;
        CloseProgressForm(none);
        QCOMPARE(told.count(), 2);
    }

    // The bar moves only when the whole percent changes; the count shows value " / " maximum.
    void BarFollowsTheWholePercent() {
        TFM_Prograss form(nullptr, Options);
        form.SetMaxValue(300);
        QCOMPARE(form.MaxText(), QStringLiteral(" / 300"));
        QCOMPARE(form.ui->ProgressBar->maximum(), 300);
        struct Step {
            int Value;
            int Percent;
            int Bar;
        };
        // 1 of 300 rounds to 0 %: the bar stays; 2 is 1 %: it moves to 2; 3 is still 1 %: it stays at 2.
        for (const Step& s : {Step{1, 0, 0}, Step{2, 1, 2}, Step{3, 1, 2}, Step{5, 2, 5}, Step{300, 100, 300}}) {
            form.SetValue(s.Value);
            QCOMPARE(form.Value(), s.Value);
            QCOMPARE(form.Percent(), s.Percent);
            QCOMPARE(form.ui->ProgressBar->value(), s.Bar);
        }
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("La_Count"))->text(), QStringLiteral("300 / 300"));
        form.SetValue(0);
        QCOMPARE(form.StepIt(), 1);
        QCOMPARE(form.StepIt(), 2);
        form.show();
        kro::test::SaveWidgetShot(form, QStringLiteral("FM_Prograss"));
    }

    // A maximum of 0 is a loop of unknown length: a busy bar, steps counted, no division by zero.
    void MaximumZeroRunsABusyBar() {
        TFM_Prograss form(nullptr, Options);
        form.SetMaxValue(0);
        QCOMPARE(form.ui->ProgressBar->minimum(), 0);
        QCOMPARE(form.ui->ProgressBar->maximum(), 0);
        QCOMPARE(form.StepIt(), 1);
        QCOMPARE(form.StepIt(), 2);
        form.SetValue(7);
        QCOMPARE(form.Percent(), 0);
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("La_Count"))->text(), QStringLiteral("7 / 0"));
        // A real maximum later turns it into a measured bar.
        form.SetMaxValue(14);
        QCOMPARE(form.Percent(), 50);
        QCOMPARE(form.ui->ProgressBar->value(), 7);
    }

    // The body drags the window; a press on the cancel button does not.
    void BodyDragsTheWindow() {
        TFM_Prograss form(nullptr, Options);
        form.SetMaxValue(10);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint start = form.pos();
        const QPoint body = form.ui->La_Caption->geometry().center();
        QTest::mousePress(&form, Qt::LeftButton, {}, body);
        QMouseEvent move(QEvent::MouseMove, QPointF(body + QPoint(30, 20)),
                         form.mapToGlobal(QPointF(body + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&form, &move);
        QTest::mouseRelease(&form, Qt::LeftButton, {}, body + QPoint(30, 20));
        QCOMPARE(form.pos(), start + QPoint(30, 20));
        QVERIFY(!Options->IsCancelled());
    }
};

KRO_WIDGET_TEST(FM_PrograssTest)

} // namespace
} // namespace kro::console

#include "FM_Prograss_test.moc"
