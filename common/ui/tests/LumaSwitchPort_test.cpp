/*
 * Tests the port widgets, their LEDs and the picture set they share by rendering them and reading
 * single pixels. MakeSet builds a set from flat pictures in distinct colours, so one pixel tells
 * which picture or line was drawn there. A set draws in picture mode or, with its painter enabled,
 * in outline mode; a port gets it as a plain pointer while the test keeps ownership. Other tests
 * cover the parsing and fitting of outlines, port numbers, blinking, hover and menu signals, and
 * what ports do once their set is destroyed.
 */
#include "common/ui/LumaSwitchPort.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <memory>
#include <vector>

namespace kro::ports {
namespace {

// The shades differ so that an exact comparison tells the up, down and selected pictures apart. A
// new picture needs a colour not used here or for the LEDs in MakeSet.
const QColor kBodyUp(100, 100, 100);
const QColor kBodyDn(90, 90, 90);
const QColor kSelBody(60, 60, 60);
const QColor kMark(200, 0, 200);
const QColor kGreen(0, 255, 0);

// A picture of Size: a white one-pixel border around Body, and an optional green block at (3, 8)-(8, 12) that
// the link colours replace.
QImage Picture(QSize Size, const QColor& Body, bool GreenBlock) {
    QImage image(Size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Width and height shrink by 2 to leave the white border free: a 33 x 28 picture has its body
    // at x 1 to 31 and y 1 to 26.
    painter.fillRect(QRect(1, 1, Size.width() - 2, Size.height() - 2), Body);
    if (GreenBlock) {
        painter.fillRect(QRect(3, 8, 6, 5), kGreen);
    }
    return image;
}

QImage Solid(QSize Size, const QColor& Color) {
    QImage image(Size, QImage::Format_ARGB32);
    image.fill(Color);
    return image;
}

// A closed outline of 13 points whose last repeats the first. Tests rely on places in the list:
// index 0 is (1, 25) and index 6 is (21, 1).
QStringList CopperOutline() {
    return {"1,25", "31,25", "31,8", "24,8", "24,4", "21,4", "21,1", "11,1", "11,4", "8,4", "8,8", "1,8", "1,25"};
}

// A set as the data module makes one: colours, then pictures, then Loaded.
std::unique_ptr<TPortImages> MakeSet(bool Outline, QSize Size = QSize(28, 24)) {
    // The caller owns the set; ports and LEDs are given only its raw pointer.
    auto set = std::make_unique<TPortImages>();
    set->Color_State().Set(stc_Frame, QColor(10, 20, 30));
    if (Outline) {
        set->PortPainter().SetEnable(true);
        set->PortPainter().SetImgOffsetX(1);
        set->PortPainter().SetImgOffsetY(1);
        set->PortPainter().SetDraw_Up(CopperOutline());
    }
    set->SetPicture(pp_Normal_UP, Picture(Size, kBodyUp, false));
    set->SetPicture(pp_Normal_DN, Picture(Size, kBodyDn, false));
    set->SetPicture(pp_Selected_UP, Picture(Size, kSelBody, true));
    set->SetPicture(pp_Selected_DN, Picture(Size, kSelBody, true));
    // Each LED picture has its own near-black grey, so a probe of (7, 7, 7) can only be the 5G
    // picture and (8, 8, 8) the one for a port that is off.
    const std::vector<std::pair<TPortPicture, QColor>> leds = {
        {pp_LED_10, QColor(1, 1, 1)},  {pp_LED_100, QColor(2, 2, 2)}, {pp_LED_1G, QColor(3, 3, 3)},
        {pp_LED_10G, QColor(4, 4, 4)}, {pp_LED_40G, QColor(5, 5, 5)}, {pp_LED_24G, QColor(6, 6, 6)},
        {pp_LED_5G, QColor(7, 7, 7)},  {pp_PortOff, QColor(8, 8, 8)},
    };
    for (const auto& [which, color] : leds) {
        set->SetPicture(which, Solid(QSize(6, 4), color));
    }
    set->SetPicture(pp_PortDown, Solid(QSize(12, 12), kMark));
    set->SetPicture(pp_AttckFlag, Picture(QSize(12, 12), kMark, false));
    set->Loaded();
    return set;
}

int CountColor(const QImage& Image, const QColor& Color) {
    int count = 0;
    for (int y = 0; y < Image.height(); ++y) {
        for (int x = 0; x < Image.width(); ++x) {
            count += Image.pixelColor(x, y) == Color ? 1 : 0;
        }
    }
    return count;
}

// Pixels of the red number, its smoothed edges included.
int CountRed(const QImage& Image) {
    // The limits let blended edge pixels count, yet keep out the other test colours: the body
    // greys stay at or below 100 in red, and kMark has 200 in blue.
    int count = 0;
    for (int y = 0; y < Image.height(); ++y) {
        for (int x = 0; x < Image.width(); ++x) {
            const QColor c = Image.pixelColor(x, y);
            count += c.red() > 150 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
    }
    return count;
}

// Brings the shots to the format of the pictures built above, so pixels are read from the same
// layout whatever the renderer returns.
QImage Shot(QWidget& Widget) {
    return test::RenderWidget(Widget).convertToFormat(QImage::Format_ARGB32);
}

class LumaSwitchPortTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outlineParsing() {
        struct Case {
            const char* Name;
            QStringList Lines;
            TDrawPointAry Expected;
        };
        // Each line yields one point, even a blank one, so the points keep the positions of their
        // lines. Spaces around a number are ignored, and a line without a comma has x 0.
        const std::vector<Case> cases = {
            {"pairs", {"1,25", " 31 , 8 "}, {{1, 25}, {31, 8}}},
            {"no comma: y is the line", {"17"}, {{0, 17}}},
            {"blank line keeps (0, 0)", {"3,4", "   ", "5,6"}, {{3, 4}, {0, 0}, {5, 6}}},
            {"not a number gives 0", {"x,7", "8,y"}, {{0, 7}, {8, 0}}},
            {"empty", {}, {}},
        };
        for (const Case& c : cases) {
            QVERIFY2(ParseOutline(c.Lines) == c.Expected, c.Name);
        }
    }

    void ledPairFitsTheOutline() {
        struct Case {
            const char* Name;
            TDrawPointAry Outline;
            TInnerLed_Pair Expected;
        };
        // The numbers serve as markers: FitToOutline changes the pair in place, and only an early
        // exit can leave 7s and 9s behind.
        const TInnerLed_Pair untouched{{7, 7, 7, 7}, {9, 9, 9, 9}};
        const std::vector<Case> cases = {
            {"copper jack", ParseOutline(CopperOutline()), {{1, 4, 5, 8}, {24, 4, 5, 8}}},
            {"empty outline changes nothing", {}, untouched},
            // Two distinct x and y values: the empty places (-1) sort first.
            {"rectangle", {{2, 3}, {20, 3}, {20, 9}, {2, 9}}, {{-1, -1, 5, 1}, {2, -1, 5, 1}}},
        };
        for (const Case& c : cases) {
            TInnerLed_Pair pair = untouched;
            // In the copper jack the distinct x values are 1, 8, 11, 21, 24, 31 and the y values
            // 1, 4, 8, 25. The expected LEDs start at x 1 and 24 with top 4; the third number, the
            // height, is 8 - 4 + 1 = 5 and the fourth, the width, 8 - 1 + 1 = 8.
            FitToOutline(pair, c.Outline);
            QVERIFY2(pair == c.Expected, c.Name);
        }
    }

    void outlinesOfTheSet() {
        auto set = MakeSet(true, QSize(33, 28));
        QWidget parent;
        TSwitchPort port(&parent);
        port.SetImages(set.get());
        // Must follow SetImages, because the LED pair checked below is fitted only when a jack
        // uses the set.
        set->PortPainter().RebuildOutline();
        const TPortPainter& painter = set->PortPainter();
        QCOMPARE(painter.UpOutline().size(), std::size_t(13));
        // No down lines: the up outline mirrored in the picture's height.
        QCOMPARE(painter.DnOutline().front(), QPoint(1, 28 - 25 - 1));
        // Point 6 of the up outline is (21, 1). Mirroring keeps x and turns y into 28 - 1 - 1 =
        // 26.
        QCOMPARE(painter.DnOutline()[6], QPoint(21, 28 - 1 - 1));
        QVERIFY((painter.Led_UpPort() == TInnerLed_Pair{{1, 4, 5, 8}, {24, 4, 5, 8}}));
        // One line without comma: a one-point down outline at (0, 12).
        set->PortPainter().SetDraw_Dn({"12"});
        // The new lines take effect without another RebuildOutline, and they replace the mirrored
        // outline altogether.
        QCOMPARE(painter.DnOutline(), TDrawPointAry{QPoint(0, 12)});
    }

    void ledOnAndOwnerDrawnColours() {
        QWidget parent;
        TSpeedLed led(&parent);
        QCOMPARE(led.size(), QSize(10, 10));
        QVERIFY(!led.Led_ON());
        led.SetSpeed(pst_1G);
        QVERIFY(led.Led_ON());
        // Led_ON has no value of its own but follows from the speed. Switching on overwrites 1G
        // with pst_100, and switching off below gives pst_Down even where the LED was at pst_Off.
        led.SetLed_ON(true);
        QCOMPARE(led.Speed(), pst_100);
        led.SetSpeed(pst_Off);
        QVERIFY(!led.Led_ON());
        led.SetLed_ON(false);
        QCOMPARE(led.Speed(), pst_Down);

        led.SetShape(led_Retc);
        struct Case {
            TPortState State;
            QColor Expected;
        };
        // Only this colour is set by the test; the other expected values are the LED's defaults.
        led.SetColor_24G(QColor(11, 22, 33));
        const std::vector<Case> cases = {
            {pst_Down, QColor(192, 192, 192)}, {pst_10, QColor(255, 255, 230)}, {pst_100, kGreen},
            {pst_10G, QColor(255, 0, 0)},      {pst_24G, QColor(11, 22, 33)},
        };
        for (const Case& c : cases) {
            led.SetSpeed(c.State);
            QCOMPARE(Shot(led).pixelColor(5, 5), c.Expected);
        }
        // Picture mode: the state's picture stretched over the LED.
        auto set = MakeSet(false);
        led.SetPortImages(set.get());
        led.SetOwnerDraw(false);
        // The pictures are flat, so stretching 6 x 4 pixels onto the 10 x 10 LED leaves the probed
        // colour exact.
        led.SetSpeed(pst_5G);
        QCOMPARE(Shot(led).pixelColor(5, 5), QColor(7, 7, 7));
        led.SetSpeed(pst_Off);
        QCOMPARE(Shot(led).pixelColor(5, 5), QColor(8, 8, 8));
    }

    void portNumbersAndOrder() {
        QWidget parent;
        TSwitchPort a(&parent);
        TSwitchPort b(&parent);
        TSwitchPort c(&parent);
        QCOMPARE(a.PortID(), 1);
        QCOMPARE(b.PortID(), 2);
        QCOMPARE(c.PortID(), 3);
        QCOMPARE(a.InternalNo(), 0);
        // The first number assigned also becomes InternalNo, which was 0 until then. The second
        // one, 7, leaves it at 5.
        a.SetPortID(5);
        QCOMPARE(a.InternalNo(), 5);
        a.SetPortID(7);
        QCOMPARE(a.InternalNo(), 5);
        TSwitchPort d(&parent);
        // The next number is the highest in use plus one: 7 + 1 = 8, although only three ports
        // came before.
        QCOMPARE(d.PortID(), 8);

        // pst_Down brings the port in front of its siblings; pst_Off leaves the order.
        const QObjectList before = parent.children();
        // b has later siblings at this point, so moving it to the end of the child list, which is
        // the front of the stacking order, can be noticed.
        b.SetPortState(pst_Off);
        QCOMPARE(parent.children(), before);
        b.SetPortState(pst_Down);
        QCOMPARE(parent.children().last(), static_cast<QObject*>(&b));

        // A QSFP number taken by an SFP port of the panel: the QSFP port takes its class's next number.
        TSFP_Port s1(&parent);
        TSFP_Port s2(&parent);
        // Numbers are counted per class: the switch ports on this parent do not push s2 beyond 2.
        QCOMPARE(s2.PortID(), 2);
        TSFPQ_Port q1(&parent);
        q1.SetPortID(10);
        TSFPQ_Port q2(&parent);
        QCOMPARE(q2.PortID(), 11);
        q2.SetPortID(20);
        // 2 belongs to s2, so q2 gets 10 + 1 = 11 from q1. Its own 20 does not count, or the
        // result would be 21.
        q2.SetPortID(2);
        QCOMPARE(q2.PortID(), 11);
        q2.SetPortID(12);
        QCOMPARE(q2.PortID(), 12);
        // Without a parent the number is not taken.
        TSFPQ_Port loose;
        loose.SetPortID(40);
        QVERIFY(loose.PortID() != 40);

        // Combo partners.
        a.SetComboPort(&s1);
        QVERIFY(s1.IsComboSlave());
        // Choosing a new partner has to release the old one, otherwise s1 would go on counting as
        // a slave.
        a.SetComboPort(&s2);
        QVERIFY(!s1.IsComboSlave());
        QVERIFY(s2.IsComboSlave());
    }

    void pictureModeProbes() {
        auto set = MakeSet(false);
        set->Color_Speed().Set(sc_100, QColor(40, 50, 60));
        set->Color_Speed().Set(sc_OFF, QColor(70, 80, 90));
        QWidget parent;
        TSwitchPort port(&parent);
        port.SetImages(set.get());
        // The number is switched off so that its digits cannot cover a probed pixel.
        port.SetShowID(false);
        struct Case {
            const char* Name;
            TPortStyle Style;
            TPortState State;
            bool Uplink;
            QPoint Probe;
            QColor Expected;
        };
        // ps_Down: own LEDs at the bottom (left 1..6 x 16..20 with link, right 21..25 x 16..19, one up without).
        const std::vector<Case> cases = {
            {"down picture", ps_Down, pst_Down, false, {3, 3}, kBodyDn},
            {"up picture", ps_Up, pst_Off, false, {3, 20}, kBodyUp},
            {"link picture keeps green until link changes", ps_Down, pst_100, false, {5, 10}, kGreen},
            {"link picture corner takes the background", ps_Down, pst_100, false, {27, 0}, QColor(128, 128, 128)},
            {"uplink picture", ps_Down, pst_100, true, {5, 10}, QColor(0, 0, 255)},
            {"left LED with link", ps_Down, pst_100, false, {3, 18}, QColor(40, 50, 60)},
            {"left LED without link", ps_Down, pst_Down, false, {4, 18}, QColor(70, 80, 90)},
            {"right LED with link", ps_Down, pst_100, false, {23, 17}, QColor(40, 50, 60)},
            {"right LED without link", ps_Down, pst_Off, false, {23, 16}, QColor(70, 80, 90)},
            {"left LED of an up port", ps_Up, pst_100, false, {3, 5}, QColor(40, 50, 60)},
        };
        // One port serves all the cases, so style, state and uplink are each set every time; a
        // value left out would carry over from the case before.
        for (const Case& c : cases) {
            port.SetPortStyle(c.Style);
            port.SetPortState(c.State);
            port.SetIsUplink(c.Uplink);
            QVERIFY2(Shot(port).pixelColor(c.Probe) == c.Expected, c.Name);
        }
        // A state colour change rebuilds the pictures of that colour.
        port.SetIsUplink(false);
        port.SetPortStyle(ps_Down);
        port.SetPortState(pst_100);
        // The probe (5, 10) lies in the green block of the selected picture. Up to here the block
        // was shown as it is; a new link colour makes the port draw it recoloured.
        port.SetStateColor(stc_link, QColor(0, 0, 200));
        QCOMPARE(Shot(port).pixelColor(5, 10), QColor(0, 0, 200));
        // Power takes precedence over link at the same pixel: the block turns from the link colour
        // to the PoE colour.
        port.SetPOEPowerEnable(pls_ON);
        port.SetStateColor(stc_PoE, QColor(250, 100, 0));
        QCOMPARE(Shot(port).pixelColor(5, 10), QColor(250, 100, 0));
        // The PoE LED: the PoE colour while powered.
        port.SetLedOptions(lo_Link | lo_POE);
        QCOMPARE(Shot(port).pixelColor(23, 17), QColor(250, 100, 0));
        // Without power the right LED goes to grey. (40, 50, 60) here would mean that it still
        // showed the speed.
        port.SetPOEPowerEnable(pls_OFF);
        QCOMPARE(Shot(port).pixelColor(23, 17), QColor(128, 128, 128));

        // Geometry of the own LEDs from an LED position.
        TInnerLedPos pos;
        pos.SetLeft_X(2);
        pos.SetDn_Top(10);
        pos.SetWidth(7);
        pos.SetHeight(4);
        pos.SetRight_X(15);
        // The position replaces the default LED places. Left_X 2 and Dn_Top 10 with 7 x 4 pixels
        // cover x 2 to 8 and y 10 to 13, which contains the probe (4, 11).
        port.SetInnerLedPos(&pos);
        QCOMPARE(pos.PortCount(), 1);
        QCOMPARE(Shot(port).pixelColor(4, 11), QColor(40, 50, 60));
        // Signs the port off again. The count has to drop to 0 because pos is a local object
        // declared after the port and is destroyed before it.
        port.SetInnerLedPos(nullptr);
        QCOMPARE(pos.PortCount(), 0);
    }

    void outlineModeProbes() {
        auto set = MakeSet(true, QSize(33, 28));
        set->Color_Speed().Set(sc_1G, QColor(40, 50, 60));
        QWidget parent;
        TSwitchPort port(&parent);
        // The port gets the size of the pictures, so outline coordinates and widget pixels agree
        // without scaling.
        port.resize(33, 28);
        port.SetImages(set.get());
        set->PortPainter().RebuildOutline(); // fits the LED pair now that a jack uses the set
        port.SetShowID(false);
        port.SetPortStyle(ps_Up);
        const QColor frame(10, 20, 30);
        struct Case {
            const char* Name;
            TPortState State;
            bool Uplink;
            QPoint Probe;
            QColor Expected;
        };
        // Led_L (1, 4, 8 x 5) and Led_R (24, 4, 8 x 5) moved by the offsets (1, 1); the bottom line of the
        // outline is y 25 + 1 at inset 0 and 24 + 1 at inset 1.
        const std::vector<Case> cases = {
            {"left LED linked", pst_1G, false, {4, 7}, kGreen},
            {"right LED speed colour", pst_1G, false, {27, 7}, QColor(40, 50, 60)},
            {"left LED without link", pst_Off, false, {4, 7}, QColor(128, 128, 128)},
            {"right LED without link", pst_Off, false, {27, 7}, QColor(128, 128, 128)},
            {"frame line", pst_1G, false, {16, 26}, frame},
            {"state line", pst_1G, false, {16, 25}, kGreen},
            {"second state line", pst_1G, false, {16, 24}, kGreen},
            {"uplink state line", pst_1G, true, {16, 25}, QColor(0, 0, 255)},
            {"no outline without link", pst_Down, false, {16, 26}, kBodyUp},
        };
        // Row 26 is the last body row of a picture 28 high, so with no outline drawn it shows
        // kBodyUp. Inset lines run upwards from there: frame at 26, state colour at 25 and 24.
        for (const Case& c : cases) {
            port.SetPortState(c.State);
            port.SetIsUplink(c.Uplink);
            QVERIFY2(Shot(port).pixelColor(c.Probe) == c.Expected, c.Name);
        }
    }

    void numberColourAndBlink() {
        // Runs in picture mode and in outline mode, since both must follow the same rules for
        // number and blinking.
        for (const bool outline : {false, true}) {
            auto set = MakeSet(outline, outline ? QSize(33, 28) : QSize(28, 24));
            QWidget parent;
            TSwitchPort port(&parent);
            if (outline) {
                port.resize(33, 28);
            }
            port.SetImages(set.get());
            port.SetPortStyle(ps_Up);
            const QColor red(255, 0, 0);
            port.SetAdminState(uds_Down);
            port.SetPortState(pst_Down);
            QVERIFY(CountRed(Shot(port)) > 0);
            // With link and an attack, the number hides on the blink phase and shows between.
            port.SetPortState(pst_100);
            port.SetMdsDetecting(true);
            // Detection starts on the phase that hides the number, so no toggle is needed before
            // the first check.
            QVERIFY(port.BlinkPhase());
            QCOMPARE(CountRed(Shot(port)), 0);
            // The blink message arrives as a user event. sendEvent delivers it before returning,
            // so the phase can be checked on the next line.
            QEvent blink(static_cast<QEvent::Type>(QEvent::User + kMsgToggleBlink));
            QCoreApplication::sendEvent(&port, &blink);
            QVERIFY(!port.BlinkPhase());
            QVERIFY(CountRed(Shot(port)) > 0);
            port.ToggleBlink();
            QVERIFY(port.BlinkPhase());
            if (outline) {
                QVERIFY(CountColor(Shot(port), kMark) > 0); // the attack flag
            }
            // The end of the attack clears the phase, and a further toggle then has no effect, so
            // the number cannot remain hidden.
            port.SetMdsDetecting(false);
            QVERIFY(!port.BlinkPhase());
            port.ToggleBlink();
            QVERIFY(!port.BlinkPhase());
            // The argument comes back unchanged while the port is administratively down with link.
            // Once it is up the port picks a grey itself, lighter with link than in pst_Off.
            QCOMPARE(port.NumberColor(red), red);
            port.SetAdminState(uds_Up);
            QCOMPARE(port.NumberColor(red), QColor(192, 192, 192));
            port.SetPortState(pst_Off);
            QCOMPARE(port.NumberColor(red), QColor(128, 128, 128));
        }
    }

    void hoverAndPopupReachTheParentAtOnce() {
        QWidget parent;
        parent.resize(100, 60);
        TSwitchPort port(&parent);
        port.SetPortID(9);
        parent.show();
        std::vector<QString> heard;
        connect(
            &port, &TCustomPort::PortMouseEnter, &parent,
            [&](int ID, TCustomPort* P) { heard.push_back(QStringLiteral("enter %1 %2").arg(ID).arg(P == &port)); },
            Qt::DirectConnection);
        connect(
            &port, &TCustomPort::PortMouseLeave, &parent,
            [&](int ID, TCustomPort*) { heard.push_back(QStringLiteral("leave %1").arg(ID)); }, Qt::DirectConnection);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(&port, &enter);
        QVERIFY(port.Hovered());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&port, &leave);
        QVERIFY(!port.Hovered());
        // Entering reports the port's number and the port, leaving reports 0 and not 9, so a
        // listener cannot tell from the number which port was left. The brackets keep the commas
        // of the list from splitting the macro's arguments.
        QCOMPARE(heard, (std::vector<QString>{"enter 9 1", "leave 0"}));

        // Without a menu nothing happens; with one, the text event, the menu's tag and 2024 come before it pops.
        heard.clear();
        connect(
            &port, &TCustomPort::OnGetPopupText, &parent, [&](TCustomPort*) { heard.push_back("text"); },
            Qt::DirectConnection);
        QMenu menu;
        connect(
            &port, &TCustomPort::PopupPreparing, &parent,
            [&](TCustomPort*) {
                heard.push_back(
                    QStringLiteral("2024 tag %1 shown %2").arg(menu.property("Tag").toInt()).arg(menu.isVisible()));
            },
            Qt::DirectConnection);
        port.PopupAtPort();
        // Without a menu even the text signal stays out, so listeners do no work for a popup that
        // will not come.
        QVERIFY(heard.empty());
        port.SetDropdownMenu(&menu);
        QTest::mouseClick(&port, Qt::RightButton);
        // The port's number 9 is already in the menu's Tag, and the menu is still hidden, when
        // PopupPreparing is sent. A listener can thus adapt the menu to the port before it is
        // seen.
        QCOMPARE(heard, (std::vector<QString>{"text", "2024 tag 9 shown 0"}));
        menu.hide();
    }

    void otherPortKinds() {
        auto set = MakeSet(false);
        QWidget parent;
        TSFP_Port sfp(&parent);
        QCOMPARE(sfp.size(), QSize(28, 19));
        QCOMPARE(sfp.InterfaceType(), it_ge);
        sfp.SetImages(set.get());
        sfp.SetShowID(false);
        sfp.SetPortState(pst_1G);
        // The selected picture itself (green kept), stretched from 28 x 24 onto 28 x 19.
        QCOMPARE(Shot(sfp).pixelColor(5, 8), kGreen);
        sfp.SetPortType(pt_SFPX);
        QVERIFY(sfp.Is_10G());

        TSFPQ_Port qsfp(&parent);
        QCOMPARE(qsfp.size(), QSize(50, 24));
        qsfp.SetImages(set.get());
        qsfp.SetShowID(false);
        qsfp.SetPortState(pst_10G);
        const QImage linked = Shot(qsfp);
        // This kind draws itself from outside in: the frame colour of the set on the outermost
        // pixel, then the link colour, then grey in the middle.
        QCOMPARE(linked.pixelColor(0, 0), QColor(10, 20, 30));
        QCOMPARE(linked.pixelColor(1, 1), kGreen);
        QCOMPARE(linked.pixelColor(25, 12), QColor(128, 128, 128));
        qsfp.SetIsUplink(true);
        QCOMPARE(Shot(qsfp).pixelColor(1, 1), QColor(0, 0, 255));

        TWifi_Port wifi(&parent);
        QLabel on;
        QLabel off;
        QLabel flag;
        on.setPixmap(QPixmap::fromImage(Solid(QSize(28, 24), QColor(0, 0, 180))));
        off.setPixmap(QPixmap::fromImage(Solid(QSize(28, 24), QColor(180, 0, 0))));
        flag.setPixmap(QPixmap::fromImage(Solid(QSize(8, 8), kMark)));
        wifi.SetLinkOnImage(&on);
        wifi.SetLinkOffImage(&off);
        wifi.SetAttackFlagImage(&flag);
        // (10, 8) centres the 8 x 8 flag in 28 x 24 pixels: (28 - 8) / 2 = 10 and (24 - 8) / 2 =
        // 8. The probe (12, 10) below falls inside it.
        QCOMPARE(wifi.MarkPlace(), QPoint(10, 8));
        wifi.SetPortState(pst_1G);
        QCOMPARE(Shot(wifi).pixelColor(2, 2), QColor(0, 0, 180));
        wifi.SetMdsDetecting(true);
        QCOMPARE(Shot(wifi).pixelColor(12, 10), kMark);
        // A radio's number may not be any port's number.
        wifi.SetPortID(sfp.PortID());
        QVERIFY(wifi.PortID() != sfp.PortID());
    }

    // A radio without pictures of its form draws itself, differently with its link up (green waves) and down (a
    // red stroke); the number of a port reads on its own plate, its digits 7 pixels high or more.
    void radioAndNumberReadAtAGlance() {
        QWidget parent;
        TWifi_Port wifi(&parent);
        wifi.resize(28, 24);
        const auto count = [](const QImage& Image, auto Test) {
            int n = 0;
            for (int y = 0; y < Image.height(); ++y) {
                for (int x = 0; x < Image.width(); ++x) {
                    n += Test(Image.pixelColor(x, y)) ? 1 : 0;
                }
            }
            return n;
        };
        const auto green = [](const QColor& C) { return C.green() > 150 && C.red() < 80 && C.blue() < 80; };
        const auto red = [](const QColor& C) { return C.red() > 180 && C.green() < 60 && C.blue() < 60; };
        wifi.SetPortState(pst_1G);
        const QImage up = Shot(wifi);
        wifi.SetPortState(pst_Down);
        const QImage down = Shot(wifi);
        // More than 10 pixels are asked for so that a few stray ones do not pass as a sign, and
        // the colour of the opposite state must be missing completely.
        QVERIFY(count(up, green) > 10 && count(up, red) == 0);
        QVERIFY(count(down, red) > 10 && count(down, green) == 0);

        auto set = MakeSet(false, QSize(28, 24));
        TSwitchPort port(&parent);
        port.SetImages(set.get());
        port.SetPortID(48);
        port.SetPortStyle(ps_Up);
        port.SetAdminState(uds_Down);
        port.SetPortState(pst_1G);
        const QImage shot = Shot(port);
        // White digits on the admin-down plate: the rows that hold them.
        int top = -1;
        int bottom = -1;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 230 && c.green() > 230 && c.blue() > 230) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        QVERIFY2(top >= 0 && bottom - top + 1 >= 7, qPrintable(QStringLiteral("digits %1 to %2").arg(top).arg(bottom)));
        QVERIFY(!test::SaveWidgetShot(port, QStringLiteral("port_number_admin_down")).isEmpty());
    }

    void removedSetAndGeometryLeaveThePortsDrawing() {
        QWidget parent;
        TSwitchPort port(&parent);
        TSpeedLed led(&parent);
        auto set = MakeSet(true, QSize(33, 28));
        auto pos = std::make_unique<TInnerLedPos>();
        port.SetImages(set.get());
        port.SetInnerLedPos(pos.get());
        led.SetPortImages(set.get());
        led.SetOwnerDraw(false);
        port.SetSpeedLED(&led);
        // Both objects go while the port and the LED still live. Their pointers must read null
        // afterwards, or the next paint would use freed memory.
        set.reset();
        pos.reset();
        QCOMPARE(port.Images(), nullptr);
        QCOMPARE(port.InnerLedPos(), nullptr);
        QCOMPARE(led.PortImages(), nullptr);
        port.SetPortState(pst_1G);
        // The port passes its state on to the LED attached to it.
        QCOMPARE(led.Speed(), pst_1G);
        // Without pictures the port shows its background colour.
        QCOMPARE(Shot(port).pixelColor(14, 2), QColor(128, 128, 128));
        // OwnerDraw is still false here, but with the set gone the LED falls back to its own
        // colour for 1G.
        QCOMPARE(Shot(led).pixelColor(5, 5), QColor(255, 255, 0));
    }
};

} // namespace
} // namespace kro::ports

using kro::ports::LumaSwitchPortTest;
// The macro stands outside the namespace, so it depends on the using declaration above to find the
// class by its short name.
KRO_WIDGET_TEST(LumaSwitchPortTest)
#include "LumaSwitchPort_test.moc"
