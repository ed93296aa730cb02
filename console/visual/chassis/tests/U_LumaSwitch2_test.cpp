/*
 * Checks the chassis card widgets from outside: the geometry and naming of port modules, the
 * colours and LEDs of single ports, the loading and saving of definitions, and the pixels a
 * rendered card shows. The tests for the switch card build a TCardForm, add modules or load a JSON
 * file, change states through setters, then compare getters or probe single points of a Shot. The
 * backbone cards are tested on a bare form. Within a test the order of steps counts, because later
 * checks build on states set earlier.
 */
#include "console/visual/chassis/U_LumaSwitch2.h"
#include "console/visual/chassis/U_SwitchImages.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <memory>
#include <vector>

namespace kro::chassis {
namespace {

const QColor kBack(20, 30, 40);
const QColor kLime(0, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kYellow(255, 255, 0);

// A file that cannot be opened gives an empty array, just as an empty file does, so a missing test
// file shows up only in the checks made on the load that follows.
QByteArray ReadData(const char* Name) {
    QFile file(QStringLiteral(KRO_CARD_TEST_DATA "/") + QLatin1String(Name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// RGB32 has no transparency, so a probed pixel compares equal to the opaque QColor constants
// above.
QImage Shot(QWidget& Widget) {
    return test::RenderWidget(Widget).convertToFormat(QImage::Format_RGB32);
}

// A form hosting a card whose front is one plain colour.
struct TCardForm {
    // Form is declared first because the other members are created as its children in the
    // constructor. It also owns them: they go when Form is destroyed, so nothing here deletes
    // them.
    QWidget Form;
    TKRO_Switch* Card;
    QMenu* Menu;
    TSwitchPortImages* Images;

    TCardForm() : Card(new TKRO_Switch(&Form)), Menu(new QMenu(&Form)), Images(new TSwitchPortImages(&Form)) {
        Form.resize(820, 160);
        // loadingDefinitions relies on these two object names: the definition it loads refers to
        // the pictures and the menu by name, and the test expects these very objects back.
        Menu->setObjectName(QStringLiteral("PortMenu"));
        Images->setObjectName(QStringLiteral("CopperImages"));
        // A probe that reads (20, 30, 40) therefore means that nothing was painted over the front
        // at that point.
        QImage front(800, 138, QImage::Format_RGB32);
        front.fill(kBack);
        Card->FrontImage = front;
        // A blank card shows only its front, so without this call no port or LED would reach the
        // probed pixels.
        Card->SetIsBlank(false);
    }
};

class LumaSwitch2Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moduleLayout() {
        TCardForm f;
        // The reference is used long after the second Add(), so the collection must not move its
        // items when it grows.
        TSwitchPortModule& first = f.Card->PortModules().Add();
        QCOMPARE(first.Name(), QStringLiteral("SwitchPortModule1"));
        QCOMPARE(first.PortCount(), 8);
        QCOMPARE(first.Rect().topLeft(), QPoint(300, 20));
        // Two rows of 4 ports 28 wide, 1 apart, borders 3: 4 x 29 + 6 - 1 wide, 6 + 48 + 5 high.
        QCOMPARE(first.Rect().size(), QSize(121, 59));
        const TSwitchModulePort& p1 = first.Ports().Items(0)->Port();
        const TSwitchModulePort& p2 = first.Ports().Items(1)->Port();
        QCOMPARE(p1.PortStyle(), ps_Up);
        QCOMPARE(p2.PortStyle(), ps_Down);
        // The module starts at (300, 20) and its border is 3, which puts port 1 at (303, 23).
        QCOMPARE(p1.RectOnCard(), QRect(303, 23, 28, 24));
        // Numbering runs down before it runs right: port 2 stands below port 1. A port height of
        // 24 plus the gap of 5 between the rows gives the step of 29.
        QCOMPARE(p2.RectOnCard(), QRect(303, 23 + 29, 28, 24));
        QCOMPARE(p1.Alias(), QStringLiteral("Port 01"));
        QCOMPARE(first.Ports().Items(7)->Port().PortNo(), 8);

        // The next module stands 7 pixels right and goes on numbering.
        TSwitchPortModule& second = f.Card->PortModules().Add();
        QCOMPARE(second.Name(), QStringLiteral("SwitchPortModule2"));
        QCOMPARE(second.Rect().left(), 300 + 121 + 7);
        QCOMPARE(second.Ports().Items(0)->Port().PortNo(), 9);

        // TopFirst false: port 1 in the lower row, latch down.
        f.Card->SetLoading(true);
        // The setters are bracketed by SetLoading, and the ports must stand in their new places by
        // the time loading has ended, since the rectangles are read straight afterwards.
        f.Card->SetTopFirst(false);
        f.Card->SetLoading(false);
        QCOMPARE(first.Ports().Items(0)->Port().PortStyle(), ps_Down);
        QCOMPARE(first.Ports().Items(0)->Port().RectOnCard().top(), 23 + 29);
        QCOMPARE(first.Ports().Items(1)->Port().RectOnCard().top(), 23);

        // One line: every port latch up, side by side.
        f.Card->SetLoading(true);
        // g is a copy, so the change reaches the module only through SetGeometry. Starting from
        // the current geometry keeps the sizes and borders as they were.
        TSwitchPortModule::TGeometry g = first.Geometry();
        g.SingleLine = true;
        first.SetGeometry(g);
        f.Card->SetLoading(false);
        // Eight ports in one row: 6 + 232 - 1 = 237 wide, and a port height of 24 plus both
        // borders gives 30.
        QCOMPARE(first.Rect().size(), QSize(6 + 8 * 29 - 1, 30));
        QCOMPARE(first.Ports().Items(3)->Port().RectOnCard().topLeft(), QPoint(300 + 3 + 3 * 29, 23));

        // Type defaults outside loading.
        second.SetPortType(pt_FiberII);
        QCOMPARE(second.Geometry().PortWidth, 40);
        QCOMPARE(second.Geometry().PortSpaceW, 49);
        QCOMPARE(second.LinkLED_Top(), 50);
        QCOMPARE(second.Ports().Items(0)->Port().LED_Link().Shape, led_Circle);
        second.SetPortType(pt_Fiber);
        QCOMPARE(second.Geometry().PortHeight, 21);
        QCOMPARE(second.Ports().Items(0)->Port().LED_Link().Top, 32);

        // Names: refused when not an identifier or taken; kept as they were.
        QString error;
        // Index 1 is the second module, and the name it asks for belongs to the first. Refusal
        // means a false return and a message; the wording is the same for modules and ports.
        QVERIFY(!f.Card->PortModules().SetItemName(1, QStringLiteral("SwitchPortModule1"), &error));
        QCOMPARE(error, QStringLiteral("SwitchPortModule1 is not a valid Button name !"));
        QVERIFY(!first.Ports().SetItemName(0, QStringLiteral("2x"), &error));
        QCOMPARE(error, QStringLiteral("2x is not a valid Button name !"));
        // Spaces around the name are cut off before it is stored, so they do not make it invalid.
        QVERIFY(f.Card->PortModules().SetItemName(1, QStringLiteral("  Fibre "), &error));
        QCOMPARE(second.Name(), QStringLiteral("Fibre"));
        // Deleting a port item: the module counts one less.
        first.Ports().Delete(0);
        QCOMPARE(first.PortCount(), 7);
        // Seven ports left: "SwitchPort8" is taken, so the new item is "SwitchPort9".
        QCOMPARE(first.Ports().Add().Name(), QStringLiteral("SwitchPort9"));
    }

    void portStatesAndLeds() {
        TCardForm f;
        TSwitchPortModule& module = f.Card->PortModules().Add();
        TSwitchModulePort& port = module.Ports().Items(0)->Port();
        port.SetLedOptions(lo_Link | lo_Speed);
        port.SetPortSpeed(ps_1G);
        port.SetPortState(pst_LinkOn);
        // The speed LED needs the link as well as the speed: 1G shows yellow with the link on and
        // silver once it is off, although the port speed has not changed in between.
        QCOMPARE(port.LED_Speed().SpeedColor(), kYellow);
        QVERIFY(port.LED_Link().LED_On);
        port.SetPortState(pst_LinkOff);
        QCOMPARE(port.LED_Speed().SpeedColor(), kSilver);
        QVERIFY(!port.LED_Link().LED_On);
        port.SetPortSpeed(ps_10G);
        QCOMPARE(port.LED_Speed().Speed, ps_10G); // passed on whatever the link

        struct Case {
            TPortState State;
            bool Mds;
            bool Hover;
            QColor Expected;
        };
        // The rows pin down which condition wins. Detection turns the number of a linked port from
        // silver to yellow, and hovering replaces the grey of an unlinked port with the selected
        // colour of the port's own colour set.
        const std::vector<Case> numbers = {
            {pst_AdminDown, false, false, kSilver},
            {pst_LinkOff, false, false, QColor(128, 128, 128)},
            {pst_LinkOn, true, false, kYellow},
            {pst_LinkOn, false, false, kSilver},
            {pst_LinkOff, false, true, port.ColorSet().Selected()},
        };
        // All three properties are set for each row, so no row depends on what the one before it
        // left behind.
        for (const Case& c : numbers) {
            port.SetPortState(c.State);
            port.SetMdsDetecting(c.Mds);
            port.SetHovered(c.Hover);
            QCOMPARE(port.NumberColor(), c.Expected);
        }
    }

    void cardPixels() {
        TCardForm f;
        TSwitchPortModule& module = f.Card->PortModules().Add();
        for (int i = 0; i < module.Ports().Count(); ++i) {
            // Port numbers are switched off so that their digits cannot cover a probed pixel.
            module.Ports().Items(i)->Port().SetShowID(false);
        }
        TSwitchModulePort& port = module.Ports().Items(0)->Port(); // copper, latch up, no pictures
        const QPoint o = port.RectOnCard().topLeft();
        // The link LED of a copper port, latch up: 8 x 7 at left 16 (from the port), top 65, a triangle up.
        const QRect ledRect = port.LED_Link().RectOnCard();
        QCOMPARE(ledRect, QRect(o.x() + 16, 65, 8, 7));
        QCOMPARE(port.LED_Link().Shape, led_TriAngleUp);
        // With o at (303, 23) the LED covers x 319 to 326 and y 65 to 71, so the probe is (322,
        // 69). It lies near the base of the upward triangle, where the shape is wide; the corners
        // of the rectangle may lie outside it.
        const QPoint led(ledRect.center().x(), ledRect.bottom() - 2);
        f.Form.show();
        struct Case {
            const char* Name;
            TPortState State;
            bool Uplink;
            QPoint Probe;
            QColor Expected;
        };
        // Top edge of the outline: y 1 at inset 0, y 2 at inset 1; bottom edge y 21 at inset 1, y 20 at inset 2.
        const std::vector<Case> cases = {
            {"link off: no outline", pst_LinkOff, false, o + QPoint(13, 1), kBack},
            {"link off: link LED off", pst_LinkOff, false, led, QColor(182, 206, 170)},
            {"link on: outer line", pst_LinkOn, false, o + QPoint(13, 1), QColor(0, 0, 0)},
            {"link on: state line", pst_LinkOn, false, o + QPoint(13, 2), kLime},
            {"link on: bottom state line", pst_LinkOn, false, o + QPoint(13, 21), kLime},
            {"link on: link LED on", pst_LinkOn, false, led, kLime},
            {"admin down: red", pst_AdminDown, false, o + QPoint(13, 2), QColor(255, 0, 0)},
            {"uplink: blue", pst_LinkOn, true, o + QPoint(13, 2), QColor(0, 0, 255)},
            {"uplink: silver inner line", pst_LinkOn, true, o + QPoint(13, 20), kSilver},
        };
        for (const Case& c : cases) {
            port.SetPortState(c.State);
            port.SetIsUplink(c.Uplink);
            const QImage shot = Shot(*f.Card);
            // The message adds the colour that was found, since the comparison alone would report
            // only that it failed.
            QVERIFY2(shot.pixelColor(c.Probe) == c.Expected,
                     qPrintable(QStringLiteral("%1: %2").arg(c.Name, shot.pixelColor(c.Probe).name())));
        }
        // Hovering marks the port in yellow at inset 2; moving off clears the mark.
        port.SetIsUplink(false);
        // The point is in card coordinates, (308, 28), which lies inside port 1. The later point
        // (5, 5) is outside every port, so the hovered port becomes null.
        f.Card->MouseOverAt(o.x() + 5, o.y() + 5);
        QCOMPARE(f.Card->HoveredPort(), &port);
        QCOMPARE(Shot(*f.Card).pixelColor(o + QPoint(13, 20)), kYellow);
        f.Card->MouseOverAt(5, 5);
        QCOMPARE(f.Card->HoveredPort(), nullptr);
        QVERIFY(!port.Hovered());

        // Suspended updates paint nothing; the end paints the batch.
        f.Card->BeginUpdate();
        // The shot is a new image, not what was last on screen, so a card that paints nothing
        // leaves the window colour there and not even its own front.
        QCOMPARE(Shot(*f.Card).pixelColor(o + QPoint(13, 2)), f.Form.palette().color(QPalette::Window));
        f.Card->EndUpdate();
        QCOMPARE(Shot(*f.Card).pixelColor(o + QPoint(13, 2)), kLime);

        // Selection frame; a blank card shows its front only.
        f.Card->SetSelected(true);
        // The point (1, 60) lies on the frame at the card's left edge, far from the ports.
        QCOMPARE(Shot(*f.Card).pixelColor(1, 60), QColor(0, 128, 255));
        // The card is still selected and its port still linked, so these checks show that blank
        // wins over both.
        f.Card->SetIsBlank(true);
        const QImage blank = Shot(*f.Card);
        QCOMPARE(blank.pixelColor(1, 60), kBack);
        QCOMPARE(blank.pixelColor(o + QPoint(13, 2)), kBack);
        QCOMPARE(blank.pixelColor(led), kBack);
    }

    void portListCap() {
        TCardForm f;
        for (int i = 0; i < 5; ++i) {
            // Five modules of 16 make 80 ports, more than the list takes.
            f.Card->PortModules().Add().SetPortCount(16);
        }
        f.Card->BuildPortList();
        QCOMPARE(f.Card->PortListCount(), kMaxCardPorts);
        QCOMPARE(f.Card->PortByIndex(0)->PortNo(), 1);
        QCOMPARE(f.Card->PortByIndex(63)->PortNo(), 64);
        // An index past the end or below zero gives null, so callers can probe without checking
        // the range first.
        QCOMPARE(f.Card->PortByIndex(64), nullptr);
        QCOMPARE(f.Card->PortByIndex(-1), nullptr);
        // Four modules of 16 now fit exactly. The ports keep their numbers when a module before
        // them goes, so index 0 holds port 17: an index in the list is not a port number minus
        // one.
        f.Card->PortModules().Delete(0);
        // The list is built again after the deletion, before anything is read from it.
        f.Card->BuildPortList();
        QCOMPARE(f.Card->PortListCount(), 64);
        QCOMPARE(f.Card->PortByIndex(0)->PortNo(), 17);
    }

    void loadingDefinitions() {
        TCardForm f;
        // Moved away first, so that the position (1, 1) checked below can only come from loading.
        f.Card->move(40, 40);
        const TLoadResult loaded = LoadSwitchFromStream(*f.Card, ReadData("line_card.json"));
        QVERIFY2(loaded.Ok, qPrintable(loaded.Error));
        QCOMPARE(f.Card->pos(), QPoint(1, 1));
        QCOMPARE(f.Card->PortModules().Count(), 3);
        QCOMPARE(f.Card->PortListCount(), 28);
        const TSwitchPortModule& copper = *f.Card->PortModules().Items(0);
        QCOMPARE(copper.PortImages(), f.Images);
        QCOMPARE(copper.DropdownMenu.data(), f.Menu);
        QCOMPARE(f.Images->PortCount(), 24);
        // A name the form does not hold stays empty.
        QCOMPARE(f.Card->PortModules().Items(2)->PortImages(), nullptr);
        const TSwitchPortCollectionItem& uplink = *f.Card->PortModules().Items(1)->Ports().Items(0);
        QCOMPARE(uplink.Name(), QStringLiteral("Uplink13"));
        QVERIFY(uplink.Port().IsUplink());
        QCOMPARE(uplink.Port().PortNo(), 13);
        QCOMPARE(f.Card->PortByIndex(24)->PortType(), pt_Fiber);

        // Refused definitions leave the card as it was.
        const QByteArray before = SaveSwitchToStream(*f.Card);
        struct Case {
            const char* Name;
            QByteArray Json;
            QString Error;
        };
        // The cases fail at different depths: text that does not parse, a definition of another
        // class that a TBackboneMP accepts, and a readable one whose module name contains a
        // hyphen.
        const std::vector<Case> cases = {
            {"not JSON", "{", "Internal Error reading Tree."},
            {"another card kind", ReadData("mp_card.json"), "Internal Error reading Tree."},
            {"bad name", R"({"class": "TKRO_Switch", "PortModules": [{"Name": "a-b"}]})",
             "a-b is not a valid Button name !"},
        };
        for (const Case& c : cases) {
            const TLoadResult refused = LoadSwitchFromStream(*f.Card, c.Json);
            QVERIFY2(!refused.Ok, c.Name);
            QCOMPARE(refused.Error, c.Error);
            QCOMPARE(SaveSwitchToStream(*f.Card), before);
        }

        // Round trip through a second card.
        TCardForm g;
        // The second form holds a menu and pictures under the same names, so the references by
        // name can be resolved there too.
        QVERIFY(LoadSwitchFromStream(*g.Card, before).Ok);
        const QByteArray after = SaveSwitchToStream(*g.Card);
        // Both versions go to the temporary folder for comparison by hand. The files are closed at
        // the end of this block, before the check below can end the test.
        if (after != before) {
            QFile a(QDir::temp().filePath("card-before.json"));
            QFile b(QDir::temp().filePath("card-after.json"));
            QVERIFY(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
            a.write(before);
            b.write(after);
        }
        QCOMPARE(after, before);
    }

    void backboneCards() {
        QWidget form;
        // The card belongs to the form, which deletes it at the end of the test.
        auto* mp = new TBackboneMP(&form);
        QCOMPARE(mp->size(), QSize(800, 138));
        QCOMPARE(mp->LedRect(0), QRect(644, 34, 7, 7));
        // The other layout has its LEDs elsewhere: LED 2 is now at x 337 and y 55.
        mp->SetIsKQ170(false);
        QCOMPARE(mp->LedRect(2), QRect(337, 35 + 20, 7, 7));
        QVERIFY(LoadSwitchFromStream(*mp, ReadData("mp_card.json")).Ok);
        // Loading brings the LEDs back to the column at x 644, with LED 1 standing 12 below LED 0.
        QCOMPARE(mp->LedRect(1), QRect(644, 34 + 12, 7, 7));
        mp->SetIsMaster(true);
        // LED 1 shows the master state; its centre is (647, 49).
        const QPoint master = mp->LedRect(1).center();
        QCOMPARE(Shot(*mp).pixelColor(master), kLime);
        mp->SetIsMaster(false);
        QCOMPARE(Shot(*mp).pixelColor(master), QColor(182, 206, 170));

        auto* fabric = new TBackboneFabric(&form);
        QCOMPARE(fabric->LED_Count(), 8);
        QCOMPARE(fabric->LedRect(1), QRect(651 + 20, 30, 7, 7));
        QVERIFY(LoadSwitchFromStream(*fabric, ReadData("fabric_card.json")).Ok);
        QCOMPARE(fabric->LED_Count(), 16);
        // Sixteen LEDs stand in steps of 14, so the last one starts at 562 + 210 = 772.
        QCOMPARE(fabric->LedRect(15), QRect(562 + 15 * 14, 51, 7, 7));
        fabric->SetLedState(15, true);
        // Index 16 is one past the last LED. Setting it must change nothing, and reading it back
        // gives false.
        fabric->SetLedState(16, true);
        QVERIFY(fabric->LedState(15));
        QVERIFY(!fabric->LedState(16));
        QCOMPARE(Shot(*fabric).pixelColor(fabric->LedRect(15).center()), kLime);
        fabric->SetIsBlank(true);
        // No front picture is set in this test, so blanking the card leaves the window colour
        // where the lit LED was.
        QCOMPARE(Shot(*fabric).pixelColor(fabric->LedRect(15).center()), fabric->palette().color(QPalette::Window));
    }

    void mouseCrossings() {
        TCardForm f;
        f.Form.show();
        QStringList heard;
        // The slots note the signals in the order they arrive, so the final comparison also
        // catches a doubled or swapped signal.
        connect(f.Card, &TCustomSwitch::OnMouseEnter, &f.Form, [&](TCustomSwitch*) { heard << "enter"; });
        connect(f.Card, &TCustomSwitch::OnMouseLeave, &f.Form, [&](TCustomSwitch*) { heard << "leave"; });
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // sendEvent delivers at once, so the state can be checked on the next line without a real
        // pointer or an event loop.
        QCoreApplication::sendEvent(f.Card, &enter);
        QVERIFY(f.Card->MouseOn());
        // The same edge pixel that shows the selection frame in cardPixels turns lime while the
        // mouse is on the card.
        QCOMPARE(Shot(*f.Card).pixelColor(1, 60), kLime);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(f.Card, &leave);
        QVERIFY(!f.Card->MouseOn());
        QCOMPARE(heard, QStringList({"enter", "leave"}));
    }

    void resourcePicturesAndShots() {
        TSwitchPortImages images;
        QCOMPARE(images.Picture(sp_Normal_UP).size(), QSize(28, 24));
        QCOMPARE(images.Picture(sp_LED_10G).size(), QSize(6, 4));
        QCOMPARE(images.Picture(sp_PortOff).size(), QSize(18, 12));
        // A picture the set does not have comes back as a null image, and so does an unknown
        // resource name.
        QVERIFY(images.Picture(sp_Uplink_UP).isNull());
        QCOMPARE(images.DumyImage().size(), QSize(800, 138));
        QVERIFY(SwitchResourcePicture(QStringLiteral("NoSuchPicture")).isNull());

        TCardForm f;
        // Room for three cards of 800 x 138, one every 140 pixels from y 1, with a margin of 1 on
        // either side.
        f.Form.resize(802, 3 * 140 + 2);
        QVERIFY(LoadSwitchFromStream(*f.Card, ReadData("line_card.json")).Ok);
        f.Card->FrontImage = images.DumyImage();
        // The states of all ports are changed inside one update, so the card paints them as a
        // batch.
        f.Card->BeginUpdate();
        for (int i = 0; i < f.Card->PortListCount(); ++i) {
            TSwitchModulePort* port = f.Card->PortByIndex(i);
            port->SetPortSpeed(i % 3 == 0 ? ps_1G : ps_100M);
            // Link off is tested first: port index 19 meets both conditions (19 % 4 is 3, 19 % 7
            // is 5) and ends up off, while index 5 is admin down.
            port->SetPortState(i % 4 == 3 ? pst_LinkOff : (i % 7 == 5 ? pst_AdminDown : pst_LinkOn));
        }
        f.Card->EndUpdate();
        f.Card->SetSelected(true);
        auto* mp = new TBackboneMP(&f.Form);
        QVERIFY(LoadSwitchFromStream(*mp, ReadData("mp_card.json")).Ok);
        mp->FrontImage = images.DumyImage();
        mp->move(1, 141);
        mp->SetSystemOn(true);
        mp->SetPowerOn(true);
        auto* fabric = new TBackboneFabric(&f.Form);
        QVERIFY(LoadSwitchFromStream(*fabric, ReadData("fabric_card.json")).Ok);
        fabric->FrontImage = images.DumyImage();
        fabric->move(1, 281);
        // Lights LEDs 0, 3, 6, 9, 12 and 15.
        for (int i = 0; i < 16; i += 3) {
            fabric->SetLedState(i, true);
        }
        f.Form.show();
        // Only the saving is checked; the picture itself is for looking at.
        QVERIFY(!test::SaveWidgetShot(f.Form, QStringLiteral("chassis_cards")).isEmpty());
    }
};

} // namespace
} // namespace kro::chassis

using kro::chassis::LumaSwitch2Test;
// The test class is defined in a .cpp file, so its moc output has to be included below, after the
// class.
KRO_WIDGET_TEST(LumaSwitch2Test)
#include "U_LumaSwitch2_test.moc"
