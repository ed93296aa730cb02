/*
 * Checks the lamp widget by sampling single pixels of its templates, its on and off images and its
 * rendered look, and by comparing how often it was shown. The centre pixel stands for the face,
 * the corner pixels for the frame, and (1, 1) for the surround. Mouse behaviour is driven by
 * events sent directly to the lamp, and the last test saves a sheet of lamp variants as a picture.
 */
#include "console/visual/chassis/ALed.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

#include <vector>

namespace kro::chassis {
namespace {

const QColor kLime(0, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);
const QColor kWhite(255, 255, 255);

// QColor equality includes alpha, and RGB32 makes the pixels opaque, so samples can be compared
// with the constants above.
QImage Shot(QWidget& Widget) {
    return test::RenderWidget(Widget).convertToFormat(QImage::Format_RGB32);
}

class LedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stylesAndTemplates() {
        struct Case {
            TLEDStyle Style;
            QSize Size;
        };
        const std::vector<Case> cases = {
            {LEDSmall, {16, 16}},   {LEDLarge, {22, 22}},    {LEDSqSmall, {16, 16}},
            {LEDSqLarge, {22, 22}}, {LEDVertical, {16, 22}}, {LEDHorizontal, {22, 16}},
        };
        for (const Case& c : cases) {
            for (const bool bordered : {true, false}) {
                const QImage t = LedTemplate(c.Style, bordered);
                QCOMPARE(t.size(), c.Size);
                // The face is lime at the centre; the surround silver next to the corner.
                QCOMPARE(t.pixelColor(c.Size.width() / 2, c.Size.height() / 2), kLime);
                QCOMPARE(t.pixelColor(1, 1), kSilver);
                QCOMPARE(t.pixelColor(0, 0), bordered ? kWhite : kSilver);
                // For LEDVertical, 16 x 22, this is pixel (15, 21), and the face was sampled at
                // (8, 11). Without a border the silver surround runs into both corners.
                QCOMPARE(t.pixelColor(c.Size.width() - 1, c.Size.height() - 1), bordered ? kGrey : kSilver);
            }
        }
        // A lamp that was sized otherwise takes the style's size.
        TLed led;
        led.resize(30, 30);
        led.SetLEDStyle(LEDVertical);
        QCOMPARE(led.size(), QSize(16, 22));
    }

    void valuePaintsOnceAndAtOnce() {
        QWidget form;
        // Declared after its parent so that it is destroyed first; in the reverse order the form
        // would delete a lamp that lives on the stack.
        TLed led(&form);
        form.show();
        QCOMPARE(led.size(), QSize(16, 16));
        QVERIFY(!led.Value());
        QCOMPARE(Shot(led).pixelColor(8, 8), kSilver); // the off face
        const int shown = led.ShowCount();
        led.SetValue(true);
        led.SetValue(true);
        // The second call with the same value must not show the lamp again, hence one more and not
        // two.
        QCOMPARE(led.ShowCount(), shown + 1);
        QCOMPARE(led.CurrentImage().pixelColor(8, 8), kLime);
        QCOMPARE(Shot(led).pixelColor(8, 8), kLime);
        led.SetFalseColor(QColor(90, 0, 0));
        led.SetValue(false);
        // The off colour was changed while the lamp was on and must appear once it is switched
        // off.
        QCOMPARE(led.CurrentImage().pixelColor(8, 8), QColor(90, 0, 0));

        // The same colour again does nothing; another colour while off keeps the off face and shows the new
        // colour at the next switch on.
        const int before = led.ShowCount();
        led.SetTrueColor(kLime);
        QCOMPARE(led.ShowCount(), before);
        led.SetTrueColor(QColor(0, 0, 250));
        QCOMPARE(led.CurrentImage().pixelColor(8, 8), QColor(90, 0, 0));
        QVERIFY(led.Blink());
        led.SetValue(true);
        QCOMPARE(Shot(led).pixelColor(8, 8), QColor(0, 0, 250));
    }

    void bordersAndCorners() {
        TLed bordered;
        bordered.SetBorderColor(QColor(10, 90, 10));
        // A bordered lamp keeps its frame and silver surround.
        QCOMPARE(bordered.OffImage().pixelColor(0, 0), kWhite);
        QCOMPARE(bordered.OffImage().pixelColor(15, 15), kGrey);
        QCOMPARE(bordered.OffImage().pixelColor(1, 1), kSilver);

        TLed plain;
        plain.SetBordered(false);
        plain.SetBorderColor(QColor(10, 90, 10));
        // The corner colour must reach both images, not just the one for the current value.
        for (const QImage* image : {&plain.OnImage(), &plain.OffImage()}) {
            QCOMPARE(image->pixelColor(0, 0), QColor(10, 90, 10));
            QCOMPARE(image->pixelColor(15, 15), QColor(10, 90, 10));
        }
        QCOMPARE(plain.OnImage().pixelColor(8, 8), kLime);
    }

    void mouseCrossingsAndClick() {
        QWidget form;
        TLed led(&form);
        form.show();
        QStringList heard;
        // Logs "?" if the signal carries a lamp other than its sender, which makes the comparison
        // below fail.
        connect(&led, &TLed::OnMouseEnter, &form, [&](TLed* L) { heard << (L == &led ? "enter" : "?"); });
        connect(&led, &TLed::OnMouseLeave, &form, [&](TLed*) { heard << "leave"; });
        connect(&led, &TLed::OnClick, &form, [&](TLed*) { heard << "click"; });
        // Built by hand so that the test does not depend on where the real pointer is.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(&led, &enter);
        QTest::mouseClick(&led, Qt::LeftButton);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&led, &leave);
        // Comparing the whole list checks the order and also that no signal came twice.
        QCOMPARE(heard, QStringList({"enter", "click", "leave"}));
    }

    void shots() {
        QWidget form;
        form.resize(6 * 26, 4 * 26);
        form.setAutoFillBackground(true);
        QPalette palette = form.palette();
        palette.setColor(QPalette::Window, QColor(40, 60, 90));
        form.setPalette(palette);
        // Relies on the style enumerators being consecutive, and on their values as column numbers
        // in the move below.
        for (int style = LEDSmall; style <= LEDHorizontal; ++style) {
            for (int row = 0; row < 4; ++row) {
                // The form owns these lamps and deletes them when the test ends.
                auto* led = new TLed(&form);
                led->SetLEDStyle(static_cast<TLEDStyle>(style));
                led->SetBordered(row < 2);
                // Same colour as the form's background, so the corners of the unbordered lamps
                // blend into it.
                led->SetBorderColor(QColor(40, 60, 90));
                // Rows from the top: bordered on, bordered off, unbordered on, unbordered off.
                led->SetValue(row % 2 == 0);
                // A 26 pixel cell holds the largest lamp, 22, with 2 to spare on both sides: row 3
                // starts at 80 and ends at 102, within the form's 104.
                led->move(style * 26 + 2, row * 26 + 2);
            }
        }
        // Asserts only that the result is not empty; the picture's content is not compared here.
        QVERIFY(!test::SaveWidgetShot(form, QStringLiteral("chassis_leds")).isEmpty());
    }
};

} // namespace
} // namespace kro::chassis

using kro::chassis::LedTest;
KRO_WIDGET_TEST(LedTest)
#include "ALed_test.moc"
