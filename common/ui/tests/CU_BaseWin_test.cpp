/*
 * Checks TFM_BaseWin through its properties and through single pixels of the rendered window. Each
 * case builds its own window, changes the header's height, style or colours, renders it and
 * compares points inside and below the header. The handler returned by OnPaintGradient serves as a
 * second witness: it is empty while the header is hidden.
 */
#include "common/ui/CU_BaseWin.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QLabel>
#include <QTest>

namespace kro {
namespace {

QColor At(const QImage& Image, int X, int Y) {
    return Image.pixelColor(X, Y);
}

class CU_BaseWinTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void Defaults() {
        TFM_BaseWin w(nullptr, 600, 400);
        QCOMPARE(w.GradientStep(), 200);
        QCOMPARE(w.GradientStyle(), TLumaGradient::grHorizontal2Tone);
        // In decimal, 12632256 is clSilver and 16777215 is clWhite, so the header runs from silver
        // to white by default.
        QCOMPARE(w.HeaderColorStart(), TColor{12632256});
        QCOMPARE(w.HeaderColorEnd(), TColor{16777215});
        QCOMPARE(w.LineColorStart(), TColor{10052864});
        QCOMPARE(w.LineColorEnd(), TColor{16777215});
        QCOMPARE(w.LineWidth(), 4);
        QCOMPARE(w.La_Title->pos(), QPoint(28, 8));
        QCOMPARE(w.La_Comment->pos(), QPoint(41, 28));
        QVERIFY(w.La_Title->font().bold());
        // The expected step is a third of the width in whole numbers: 600 gives 200, 100 gives 33.
        TFM_BaseWin narrow(nullptr, 100, 100);
        QCOMPARE(narrow.GradientStep(), 33);
    }

    // Shown: a 50-pixel header, the band from the header colours and the line from the line colours.
    void HeaderAndLineColours() {
        TFM_BaseWin w(nullptr, 600, 300);
        w.SetTitle(QStringLiteral("Operators"));
        w.SetComment(QStringLiteral("Add, edit and remove operators"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.GetHeaderHeight(), 50);
        QVERIFY(w.HeaderVisible());
        QVERIFY(static_cast<bool>(w.OnPaintGradient()));
        QCOMPARE(w.La_Title->text(), QStringLiteral("Operators"));
        w.SetLineColorStart(0x0000FF); // red (TColor: 0x00BBGGRR)
        const QImage shot = test::RenderWidget(w);
        test::SaveWidgetShot(w, QStringLiteral("BaseWin_2Tone"));
        QCOMPARE(At(shot, 0, 20), TColorToQColor(clSilver));
        // Row 20 lies in the header band and row 47 in the line along the header's lower edge, so
        // the two checks tell the bands apart.
        QCOMPARE(At(shot, 0, 47), QColor(255, 0, 0));
        // Towards the right both bands come near white.
        QVERIFY(At(shot, 598, 20).red() > 240 && At(shot, 598, 20).blue() > 240);
        // The line starts as pure red with no green, so high green near the right edge shows that
        // it has run towards its white end.
        QVERIFY(At(shot, 598, 47).green() > 200);
        // Below the header: the form's silver.
        QCOMPARE(At(shot, 300, 200), TColorToQColor(clSilver));

        // One band without a line in the horizontal style.
        w.SetGradientStyle(TLumaGradient::grHorizontal);
        const QImage flat = test::RenderWidget(w);
        QCOMPARE(At(flat, 0, 47), TColorToQColor(clSilver));
        w.SetGradientStyle(TLumaGradient::grHorizontalTwingcle);
        QVERIFY(static_cast<bool>(w.OnPaintGradient()));
        test::SaveWidgetShot(w, QStringLiteral("BaseWin_Twingcle"));
    }

    void HiddenHeaderPaintsNothing() {
        TFM_BaseWin w(nullptr, 600, 300);
        // This window is not shown, so the height is set by hand.
        w.SetHeaderHeight(50);
        QVERIFY(w.HeaderVisible());
        const QImage painted = test::RenderWidget(w);
        w.SetHeaderHeight(0);
        QVERIFY(!w.HeaderVisible());
        QVERIFY(!w.OnPaintGradient());
        // A style chosen while hidden stays unpainted until the header has a height again.
        w.SetGradientStyle(TLumaGradient::grHorizontal);
        QVERIFY(!w.OnPaintGradient());
        // A red line would stand out from the background if the hidden header were still painted.
        w.SetLineColorStart(0x0000FF);
        const QImage hidden = test::RenderWidget(w);
        const QColor background = At(hidden, 300, 200);
        for (const QPoint p : {QPoint(0, 0), QPoint(0, 20), QPoint(0, 47), QPoint(599, 49)}) {
            QCOMPARE(At(hidden, p.x(), p.y()), background);
        }
        // The counter-check: the same point did differ from the background while the header was
        // visible, so the comparisons above can fail.
        QVERIFY(At(painted, 0, 47) != background);
        w.SetHeaderHeight(30);
        QVERIFY(static_cast<bool>(w.OnPaintGradient()));
        QCOMPARE(At(test::RenderWidget(w), 0, 10), TColorToQColor(clSilver));
    }

    void HeaderColourStartIsOnlyStored() {
        TFM_BaseWin w(nullptr, 300, 200);
        w.SetHeaderHeight(50);
        // Green sits in the middle byte, so the expected QColor is the same whichever end red is
        // at.
        w.SetHeaderColorStart(0x00FF00);
        QCOMPARE(w.HeaderColorStart(), TColor{0x00FF00});
        // It shows at the next painting.
        QCOMPARE(At(test::RenderWidget(w), 0, 10), QColor(0, 255, 0));
    }
};

KRO_WIDGET_TEST(CU_BaseWinTest)

} // namespace
} // namespace kro

#include "CU_BaseWin_test.moc"
