/*
 * Checks the gradient widget by rendering it to an image and comparing single pixels with colours
 * worked out by hand. A static table holds the style cases; the data function passes on a row's
 * index, and the test copies that row into a fresh widget, renders it and reads its probes.
 * Further tests call the static painters on a plain canvas, count paint events after setter calls
 * and try a value out of range. That last test needs the log folder which initTestCase points at a
 * temporary directory owned by the test object.
 */
#include "common/U_ExceptionLog.h"
#include "common/ui/LumaGradient.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace kro {
namespace {

// A pixel to read, counted from the widget's top left corner, and the colour it must have. X and Y
// have to stay below the Width and Height of the case.
struct Probe {
    int X;
    int Y;
    TColor Expected; // 0x00BBGGRR
};

// One row of the table. Start2, End2 and TowToneHeight matter to the cases with a lower strip,
// LightPoint to the light point cases; the other rows fill them with 0, 0, 3 and 3. TowToneHeight
// counts rows from the bottom: 3 of 20 makes rows 17 to 19 the strip.
struct StyleCase {
    const char* Name;
    TLumaGradientStyle Style;
    int Width;
    int Height;
    TColor Start;
    TColor End;
    TColor Start2;
    TColor End2;
    std::uint16_t Steps;
    int TowToneHeight;
    TLightPointValue LightPoint;
    std::vector<Probe> Probes;
};

// Puts V into all three colour bytes, so 128 gives 0x808080. V must lie in 0 to 255, because a
// larger value would spill into the next channel.
constexpr TColor Grey(int V) {
    return V | (V << 8) | (V << 16);
}

// Expected values follow the band arithmetic by hand: colour i of n is Round(i * (end - start) / n + start) per
// channel with halves to even, so 4.5 gives 4 and 127.5 gives 128.
const std::vector<StyleCase>& StyleCases() {
    using G = TLumaGradient;
    // clang-format off
    static const std::vector<StyleCase> cases = {
        // 170 bands of one pixel each, slope 1.5.
        {"horizontal one pixel per band", G::grHorizontal, 170, 6, clBlack, clWhite, 0, 0, 255, 3, 3,
         {{0, 3, Grey(0)}, {1, 3, Grey(2)}, {3, 3, Grey(4)}, {85, 0, Grey(128)}, {169, 5, Grey(254)}}},
        // Fewer steps than pixels: 100 bands of three pixels, slope 2.
        {"horizontal wide bands", G::grHorizontal, 300, 4, clBlack, Grey(200), 0, 0, 100, 3, 3,
         {{0, 0, Grey(0)}, {2, 0, Grey(0)}, {3, 0, Grey(2)}, {150, 2, Grey(100)}, {299, 3, Grey(198)}}},
        // 10 pixels wide: still 30 bands (slope 8); pixel k shows band 3k + 1.
        {"horizontal at least 30 bands", G::grHorizontal, 10, 4, clBlack, Grey(240), 0, 0, 255, 3, 3,
         {{0, 0, Grey(8)}, {1, 0, Grey(32)}, {4, 3, Grey(104)}, {9, 0, Grey(224)}}},
        // Red at the low byte, blue at the third; Round(1.5) = 2 and Round(253.5) = 254.
        {"horizontal channel order", G::grHorizontal, 170, 2, 0x0000FF, 0xFF0000, 0, 0, 255, 3, 3,
         {{0, 0, 0x0000FF}, {85, 0, 0x800080}, {169, 1, 0xFE0002}}},
        // 10 pixels high: 10 bands, not 30.
        {"vertical 10 high", G::grVertical, 4, 10, clBlack, Grey(240), 0, 0, 255, 3, 3,
         {{0, 0, Grey(0)}, {3, 1, Grey(24)}, {2, 5, Grey(120)}, {0, 9, Grey(216)}}},
        {"vertical one pixel per band", G::grVertical, 3, 170, clBlack, clWhite, 0, 0, 255, 3, 3,
         {{0, 0, Grey(0)}, {1, 3, Grey(4)}, {2, 85, Grey(128)}, {0, 169, Grey(254)}}},
        // 20 x 100: n = 10, shapes i at (i, 5i) - (20 - i, 100 - 5i), slope 25.5.
        {"pyramid", G::grPyramid, 20, 100, clBlack, clWhite, 0, 0, 255, 3, 3,
         {{0, 0, Grey(0)}, {19, 99, Grey(0)}, {10, 7, Grey(26)}, {10, 27, Grey(128)}, {10, 50, Grey(230)},
          {5, 25, Grey(128)}, {4, 25, Grey(102)}}},
        {"ellipse", G::grEllipse, 20, 100, clBlack, clWhite, 0, 0, 255, 3, 3,
         {{0, 0, Grey(0)}, {19, 99, Grey(0)}, {10, 7, Grey(26)}, {10, 27, Grey(128)}, {10, 50, Grey(230)}}},
        {"mount", G::grMount, 20, 100, clBlack, clWhite, 0, 0, 255, 3, 3,
         {{0, 0, Grey(0)}, {19, 99, Grey(0)}, {10, 7, Grey(26)}, {10, 27, Grey(128)}, {10, 50, Grey(230)}}},
        // Upper 17 rows black to white; lower 3 rows blue to white.
        {"two tone", G::grHorizontal2Tone, 170, 20, clBlack, clWhite, 0xFF0000, clWhite, 255, 3, 3,
         {{0, 0, Grey(0)}, {85, 10, Grey(128)}, {169, 16, Grey(254)}, {0, 17, 0xFF0000}, {85, 19, 0xFF8080}}},
        // Light point at 50 of 200 pixels: the left part (100 bands, slope 2) reaches 200 at pixel 99, where the
        // right part (101 bands) starts back down. Upper part: the slope 255 / 200 is taken first in double
        // precision, so band 100 is Round(127.49999...) = 127, not 128.
        {"light point 50", G::grHorizontalTwingcle, 200, 20, clBlack, clWhite, clBlack, Grey(200), 255, 4, 50,
         {{100, 0, Grey(127)}, {0, 16, Grey(0)}, {50, 17, Grey(100)}, {98, 18, Grey(196)}, {99, 19, Grey(200)},
          {149, 16, Grey(101)}, {199, 16, Grey(2)}}},
        {"light point 0", G::grHorizontalTwingcle, 200, 20, clBlack, clWhite, clBlack, Grey(200), 255, 4, 0,
         {{0, 16, Grey(200)}, {100, 18, Grey(100)}, {199, 19, Grey(1)}}},
        {"light point 100", G::grHorizontalTwingcle, 200, 20, clBlack, clWhite, clBlack, Grey(200), 255, 4, 100,
         {{0, 16, Grey(0)}, {100, 18, Grey(100)}, {199, 19, Grey(199)}}},
        {"filled", G::grFilled, 30, 10, 0x336699, clWhite, 0, 0, 255, 3, 3,
         {{0, 0, 0x336699}, {29, 9, 0x336699}}},
    };
    // clang-format on
    return cases;
}

QImage Render(TLumaGradient& Gradient) {
    return kro::test::RenderWidget(Gradient);
}

// Sets each property of the row, also those the style has no use for, so that no case leans on the
// widget's defaults.
void Configure(TLumaGradient& G, const StyleCase& C) {
    G.resize(C.Width, C.Height);
    G.SetStyle(C.Style);
    G.SetStartColor(C.Start);
    G.SetEndColor(C.End);
    G.SetStartColor2(C.Start2);
    G.SetEndColor2(C.End2);
    G.SetSteps(C.Steps);
    G.SetTowToneHeight(C.TowToneHeight);
    G.SetLightPoint(C.LightPoint);
}

class PaintCounter : public QObject {
public:
    int Count = 0;

protected:
    // Only counts and then passes the event on. The base filter returns false, so the watched
    // widget still receives its paint event and draws.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Paint) {
            ++Count;
        }
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

class LumaGradientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The log is redirected before the other tests run, and only once the directory is known
        // to exist, since lightPointAbove100IsRefused looks for a file in it.
        QVERIFY(FLogDir.isValid());
        SetExceptionLogFolder(FLogDir.path());
    }

    void defaults() {
        TLumaGradient g;
        QCOMPARE(g.Style(), TLumaGradient::grHorizontal);
        QCOMPARE(g.StartColor(), 0xC0C0C0);
        QCOMPARE(g.EndColor(), 0xFFFFFF);
        // Blue, not red: the low byte of a TColor is red and the third byte is blue.
        QCOMPARE(g.StartColor2(), 0xFF0000);
        QCOMPARE(g.EndColor2(), 0xFFFFFF);
        QCOMPARE(g.Steps(), std::uint16_t(255));
        QCOMPARE(g.TowToneHeight(), 3);
        QCOMPARE(g.LightPoint(), TLightPointValue(3));
        QCOMPARE(g.height(), 60);
        QCOMPARE(g.sizeHint().height(), 60);
        QCOMPARE(g.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(g.testAttribute(Qt::WA_OpaquePaintEvent));
    }

    void stylesColours_data() {
        // The column holds just an index, which QTest can store without a registered metatype.
        // Both functions read the same static table, so the index leads back to its row.
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < StyleCases().size(); ++i) {
            QTest::newRow(StyleCases()[i].Name) << static_cast<int>(i);
        }
    }
    void stylesColours() {
        QFETCH(int, index);
        const StyleCase& c = StyleCases()[static_cast<std::size_t>(index)];
        TLumaGradient g;
        Configure(g, c);
        const QImage image = Render(g);
        // Goes before the probes, because pixelColor outside the image returns an invalid colour
        // and the message would then mislead.
        QCOMPARE(image.size(), QSize(c.Width, c.Height));
        for (const Probe& p : c.Probes) {
            QVERIFY2(image.pixelColor(p.X, p.Y) == RGBToQColor(p.Expected),
                     qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4")
                                    .arg(p.X)
                                    .arg(p.Y)
                                    .arg(image.pixelColor(p.X, p.Y).name(), RGBToQColor(p.Expected).name())));
        }
    }

    // Equal start and end colours give one uniform colour in every style.
    void equalColoursAreUniform_data() {
        QTest::addColumn<int>("style");
        // The range must hold only styles that paint: grNone would leave the blank white bitmap
        // and fail the comparison.
        for (int s = TLumaGradient::grFilled; s <= TLumaGradient::grMount; ++s) {
            QTest::newRow(QMetaEnum::fromType<TLumaGradientStyle>().valueToKey(s)) << s;
        }
    }
    void equalColoursAreUniform() {
        QFETCH(int, style);
        const TColor colour = 0x3C78B4;
        TLumaGradient g;
        // With equal ends the slope is 0 and each band has the same colour, so a differing pixel
        // is one that no band covered. 97 x 41 does not divide evenly into bands, and the second
        // colour pair is set as well because the lower strip draws with it.
        g.resize(97, 41);
        g.SetStyle(static_cast<TLumaGradientStyle>(style));
        g.SetStartColor(colour);
        g.SetEndColor(colour);
        g.SetStartColor2(colour);
        g.SetEndColor2(colour);
        g.SetLightPoint(30);
        g.SetTowToneHeight(7);
        const QImage image = Render(g);
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 3) {
                QVERIFY2(image.pixelColor(x, y) == RGBToQColor(colour),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
    }

    // A system colour is resolved through the palette before the bands are computed.
    void systemColoursResolved() {
        // The high byte sets this value apart from a plain 0x00BBGGRR colour. The direct
        // conversion is compared first, so a later failure points at the gradient and not at the
        // palette lookup.
        const TColor buttonFace = static_cast<TColor>(0xFF00000F);
        const QColor expected = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
        QCOMPARE(TColorToQColor(buttonFace), expected);
        for (auto style : {TLumaGradient::grHorizontal, TLumaGradient::grFilled}) {
            TLumaGradient g;
            g.resize(40, 8);
            g.SetStyle(style);
            g.SetStartColor(buttonFace);
            g.SetEndColor(buttonFace);
            const QImage image = Render(g);
            QCOMPARE(image.pixelColor(0, 0), expected);
            QCOMPARE(image.pixelColor(39, 7), expected);
        }
    }

    // grNone paints nothing into the bitmap but still shows it: first the blank bitmap, then what an earlier style
    // left there.
    void noneShowsTheBitmapAsItIs() {
        TLumaGradient g;
        g.resize(50, 20);
        g.SetStyle(TLumaGradient::grNone);
        const QImage blank = Render(g);
        QCOMPARE(blank.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(blank.pixelColor(49, 19), QColor(Qt::white));

        g.SetStyle(TLumaGradient::grVertical);
        g.SetStartColor(clBlack);
        const QImage painted = Render(g);
        g.SetStyle(TLumaGradient::grNone);
        // Green would show up if grNone painted again. The whole image has to equal the vertical
        // gradient rendered before.
        g.SetStartColor(0x00FF00);
        QCOMPARE(Render(g), painted);
    }

    // The painters work on any canvas; a rectangle's bands stay inside it.
    void paintersStayInsideTheRectangle() {
        QImage canvas(60, 30, QImage::Format_RGB32);
        canvas.fill(Qt::green);
        {
            // The inner block ends the painter before the canvas is read. The first rectangle
            // covers x 10 to 39 and y 20 to 22, the second x 45 to 49 and y 2 to 11, so the green
            // probes lie one pixel outside an edge.
            QPainter p(&canvas);
            TLumaGradient::PaintHorizontalRect(p, clBlack, clWhite, 255, QRect(10, 20, 30, 3));
            TLumaGradient::PaintVertical(p, clBlack, clWhite, 255, QRect(45, 2, 5, 10));
        }
        QCOMPARE(canvas.pixelColor(10, 20), QColor(0, 0, 0));
        QCOMPARE(canvas.pixelColor(39, 22), RGBToQColor(Grey(246))); // band 29 of 30: Round(246.5)
        QCOMPARE(canvas.pixelColor(40, 21), QColor(Qt::green));
        QCOMPARE(canvas.pixelColor(9, 21), QColor(Qt::green));
        QCOMPARE(canvas.pixelColor(20, 19), QColor(Qt::green));
        QCOMPARE(canvas.pixelColor(20, 23), QColor(Qt::green));
        QCOMPARE(canvas.pixelColor(47, 2), QColor(0, 0, 0));
        // Row 11 is band 9 of 10 with slope 25.5: 229.5 goes to the even 230.
        QCOMPARE(canvas.pixelColor(47, 11), RGBToQColor(Grey(230)));
        QCOMPARE(canvas.pixelColor(47, 12), QColor(Qt::green));
        QCOMPARE(canvas.pixelColor(47, 1), QColor(Qt::green));
    }

    void settersRepaintOnChangeOnly_data() {
        QTest::addColumn<int>("property");
        // The position in this list is the number the switch in the test works with, so both have
        // to keep the same order.
        const char* names[] = {"Style",     "StartColor", "EndColor",      "StartColor2",
                               "EndColor2", "Steps",      "TowToneHeight", "LightPoint"};
        for (int i = 0; i < 8; ++i) {
            QTest::newRow(names[i]) << i;
        }
    }
    void settersRepaintOnChangeOnly() {
        QFETCH(int, property);
        TLumaGradient g;
        g.resize(80, 20);
        PaintCounter counter;
        g.installEventFilter(&counter);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QTRY_VERIFY(counter.Count > 0);
        // Without Change the setter gets back the value the widget already has. With it, the new
        // value must differ from the default, as 17 steps do from 255 and light point 60 from 3,
        // or no repaint would be due.
        auto set = [&](bool Change) {
            switch (property) {
            case 0:
                g.SetStyle(Change ? TLumaGradient::grPyramid : g.Style());
                break;
            case 1:
                g.SetStartColor(Change ? 0x123456 : g.StartColor());
                break;
            case 2:
                g.SetEndColor(Change ? 0x123456 : g.EndColor());
                break;
            case 3:
                g.SetStartColor2(Change ? 0x123456 : g.StartColor2());
                break;
            case 4:
                g.SetEndColor2(Change ? 0x123456 : g.EndColor2());
                break;
            case 5:
                g.SetSteps(Change ? 17 : g.Steps());
                break;
            case 6:
                g.SetTowToneHeight(Change ? 9 : g.TowToneHeight());
                break;
            default:
                g.SetLightPoint(Change ? 60 : g.LightPoint());
                break;
            }
        };
        // Paint events still queued from showing the widget are handled before the count is
        // cleared; a late one would otherwise be blamed on the setter.
        QCoreApplication::processEvents();
        counter.Count = 0;
        set(false);
        QCoreApplication::processEvents();
        QCOMPARE(counter.Count, 0);
        set(true);
        // A repaint request is served later by the event loop, so this waits for the paint instead
        // of checking at once.
        QTRY_VERIFY(counter.Count > 0);
    }

    void lightPointAbove100IsRefused() {
        TLumaGradient g;
        g.SetLightPoint(40);
        // 101 is one above the range. The property keeps 40 and the refusal leaves a file in the
        // log folder, while 100 below is still accepted.
        g.SetLightPoint(101);
        QCOMPARE(g.LightPoint(), TLightPointValue(40));
        QVERIFY(!QDir(FLogDir.path()).entryList(QDir::Files).isEmpty());
        g.SetLightPoint(100);
        QCOMPARE(g.LightPoint(), TLightPointValue(100));
    }

    void screenshots() {
        for (int s = TLumaGradient::grNone; s <= TLumaGradient::grMount; ++s) {
            TLumaGradient g;
            g.resize(240, 60);
            g.SetStyle(static_cast<TLumaGradientStyle>(s));
            g.SetStartColor(0x996400);
            g.SetEndColor(clWhite);
            g.SetTowToneHeight(8);
            g.SetLightPoint(20);
            g.SetStartColor2(0x2020C0);
            // No pixels are compared here; a result that is not empty counts as a saved picture.
            // The enum key in the name keeps the pictures of the styles apart.
            QVERIFY(!test::SaveWidgetShot(
                         g, QStringLiteral("LumaGradient-") +
                                QString::fromLatin1(QMetaEnum::fromType<TLumaGradientStyle>().valueToKey(s)))
                         .isEmpty());
        }
    }

private:
    // Deletes the folder and its logs when the test object goes, so it has to be a member that
    // outlives the single tests.
    QTemporaryDir FLogDir;
};

// The moc include at the end is needed because a class with Q_OBJECT is defined in a .cpp file.
KRO_WIDGET_TEST(LumaGradientTest)

} // namespace kro

#include "LumaGradient_test.moc"
