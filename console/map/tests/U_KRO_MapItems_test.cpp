// The map's shapes: what a management shape and its lamp paint for the state of their object (a table over the
// state sets, then pixels of both blink phases), linking and unlinking, lamps that go, and where pictures come
// from.

#include "console/map/U_KRO_MapItems.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/map/U_MapScene.h"

#include "common/DeviceRecords.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

// Which object a case paints: nullptr for None, device 1001 for Own, Chassis and Other, group 10
// for Group and GroupAlarm. GroupAlarm differs from Group by the extra device 1002 that CaseObject
// puts below the group.
enum class TKind { None, Own, Chassis, Other, Group, GroupAlarm };

// A device list with Root, group 10 and the object a case paints (device 1001 in group 10, or group 10 itself).
struct TSite {
    // Root goes in before Floor, and the devices AddDevice makes later carry group number 10, so
    // both groups are in the list before a device refers to them.
    TSite() : List({}, 100) {
        List.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root")));
        List.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 10, QStringLiteral("Floor")));
    }
    // Builds the device, hands it to the list and returns a plain pointer that the list's
    // ownership keeps valid, so callers must not delete it or use it after the TSite is gone. The
    // active flag, link state and agent state are set once the device is in the list. When Own is
    // false the device gets type 3.
    TKRODevice* AddDevice(int ID, bool Own, std::uint8_t Model, bool Active, std::uint8_t Link, std::uint8_t Agent) {
        auto d = std::make_unique<TKRODevice>(10, 10, 10, ID, QStringLiteral("Dev%1").arg(ID));
        d->SetDeviceType(Own ? kDeviceTypeOwnSwitch : 3);
        d->SetModelCode(Model);
        // Taken before the move, because d is null once AddObject has received it.
        TKRODevice* raw = d.get();
        List.AddObject(std::move(d));
        raw->SetActive(Active);
        raw->SetLinkState(Link);
        raw->SetAgentState(Agent);
        return raw;
    }
    TManageObj* Group() { return List.GetObject(10); }
    TDeviceList List;
};

// One row of ShapeLookTable: the first fields describe the object and its blink counter, the rest
// the expected look. The rows are filled by position, so a new or moved field shifts the meaning
// of the values in the table. An empty Text means no state text is expected, and TextColor is then
// ignored; MarkerColor likewise counts only with Marker set.
struct TShapeCase {
    const char* Name;
    TKind Kind;
    bool Active;
    std::uint8_t Link, Agent;
    bool SNMP;
    int Counter;
    QString Text;
    QColor TextColor;
    bool Marker;
    QColor MarkerColor;
    bool NameRed;   // the name blinks red and bold
    bool NameBlack; // the name's blink phase: black without style
    bool NotLinked;
    int Next;
};

// Turns a row's kind into an object inside Site. Active, Link, Agent and SNMP matter only for the
// device kinds; None, Group and GroupAlarm ignore them. The result belongs to Site.List and is
// valid as long as Site lives.
const TManageObj* CaseObject(TSite& Site, TKind Kind, bool Active, std::uint8_t Link, std::uint8_t Agent, bool SNMP) {
    switch (Kind) {
    case TKind::None:
        return nullptr;
    case TKind::Group:
        return Site.Group();
    case TKind::GroupAlarm:
        // Link state 2 with agent state 1 is the same pair that paints "Not Connect" on an own
        // switch in ShapeLookTable; here it has to make the group above it blink.
        Site.AddDevice(1002, true, 0, true, 2, 1); // a disconnected own switch below the group
        return Site.Group();
    default: {
        // A chassis is added as an own switch, since Own is true for whatever is not Other, and
        // differs from TKind::Own just by model code 133. That is enough to change the result:
        // link 2 with agent 1 gives "Not Connect" for Own but no text for Chassis.
        TKRODevice* d =
            Site.AddDevice(1001, Kind != TKind::Other, Kind == TKind::Chassis ? 133 : 0, Active, Link, Agent);
        d->SupportSNMP = SNMP;
        return d;
    }
    }
}

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. The tests build their own device lists and scenes, but share the loaded
// pictures and the map loading flag, so a test that changes one of these has to put it back.
class U_KRO_MapItemsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MapItemsStartUp(QString()); }
    void cleanupTestCase() { MapItemsShutDown(); }

    // One paint over the state sets: state text and its colour, the "SNMP" marker and its colour, the blinking
    // name, "Device Not linked !" and the counter after the paint.
    void ShapeLookTable() {
        // White, black, yellow and red are the marker's colours for counters 0, 1, 2 and 3. Red
        // also serves the state texts and the blinking name, gray the text "InActive".
        const QColor red(Qt::red), gray(128, 128, 128), white(Qt::white), black(Qt::black), yellow(Qt::yellow);
        // The counter runs 0, 1, 2, 3 and back to 0. State texts and "Device Not linked !" show at
        // even counters and vanish at odd ones, while the marker stays in all four phases and
        // changes colour. A quiet group is the exception to the counting: it goes in with 2 and
        // comes out with 2. Rows with state 16 pin that values above 15 give no state text, marker
        // or name override on an active device, while an inactive one still reads "InActive".
        const std::vector<TShapeCase> cases = {
            {"own switch not connected, even",
             TKind::Own,
             true,
             2,
             1,
             false,
             0,
             "Not Connect",
             red,
             false,
             {},
             false,
             false,
             false,
             1},
            {"own switch not connected, odd",
             TKind::Own,
             true,
             2,
             1,
             false,
             1,
             "",
             {},
             false,
             {},
             false,
             false,
             false,
             2},
            {"own switch asleep", TKind::Own, true, 5, 1, false, 2, "Sleep", red, false, {}, false, false, false, 3},
            {"own switch running, device state Init",
             TKind::Own,
             true,
             4,
             0,
             false,
             0,
             "Init",
             red,
             false,
             {},
             false,
             false,
             false,
             1},
            {"own switch running and normal",
             TKind::Own,
             true,
             4,
             1,
             true,
             0,
             "",
             {},
             false,
             {},
             false,
             false,
             false,
             1},
            {"own switch SNMP fault: marker 1 white",
             TKind::Own,
             true,
             4,
             2,
             true,
             0,
             "",
             {},
             true,
             white,
             false,
             false,
             false,
             1},
            {"own switch SNMP fault: marker 2 black",
             TKind::Own,
             true,
             4,
             9,
             true,
             1,
             "",
             {},
             true,
             black,
             false,
             false,
             false,
             2},
            {"own switch SNMP fault: marker 3 yellow",
             TKind::Own,
             true,
             4,
             11,
             true,
             2,
             "",
             {},
             true,
             yellow,
             false,
             false,
             false,
             3},
            {"own switch SNMP fault: marker 4 red, back to 0",
             TKind::Own,
             true,
             4,
             3,
             true,
             3,
             "",
             {},
             true,
             red,
             false,
             false,
             false,
             0},
            {"own switch SNMP fault without SNMP support",
             TKind::Own,
             true,
             4,
             3,
             false,
             0,
             "",
             {},
             false,
             {},
             false,
             false,
             false,
             1},
            {"own switch receive error, even",
             TKind::Own,
             true,
             7,
             1,
             false,
             0,
             "",
             {},
             false,
             {},
             true,
             false,
             false,
             1},
            {"own switch unknown error, odd",
             TKind::Own,
             true,
             10,
             1,
             false,
             1,
             "",
             {},
             false,
             {},
             false,
             true,
             false,
             2},
            {"own switch receive error wraps",
             TKind::Own,
             true,
             7,
             1,
             false,
             3,
             "",
             {},
             false,
             {},
             false,
             true,
             false,
             0},
            {"own switch states above 15",
             TKind::Own,
             true,
             16,
             16,
             true,
             0,
             "",
             {},
             false,
             {},
             false,
             false,
             false,
             1},
            {"inactive own switch, even",
             TKind::Own,
             false,
             4,
             1,
             false,
             0,
             "InActive",
             gray,
             false,
             {},
             false,
             false,
             false,
             1},
            {"inactive own switch, odd", TKind::Own, false, 2, 1, false, 1, "", {}, false, {}, false, false, false, 2},
            {"inactive device above 15",
             TKind::Other,
             false,
             16,
             16,
             true,
             2,
             "InActive",
             gray,
             false,
             {},
             false,
             false,
             false,
             3},
            {"chassis disconnected, normal: other makers' rule",
             TKind::Chassis,
             true,
             2,
             1,
             false,
             0,
             "",
             {},
             false,
             {},
             false,
             false,
             false,
             1},
            {"chassis no response: own switch's text",
             TKind::Chassis,
             true,
             3,
             2,
             false,
             0,
             "Disconnect",
             red,
             false,
             {},
             false,
             false,
             false,
             1},
            {"other device no response",
             TKind::Other,
             true,
             4,
             2,
             true,
             0,
             "SNMP No Response",
             red,
             false,
             {},
             false,
             false,
             false,
             1},
            {"other device service stop",
             TKind::Other,
             true,
             4,
             7,
             false,
             0,
             "Service Stop",
             red,
             false,
             {},
             false,
             false,
             false,
             1},
            {"other device blocked: marker",
             TKind::Other,
             true,
             4,
             3,
             true,
             1,
             "",
             {},
             true,
             black,
             false,
             false,
             false,
             2},
            {"other device state above 15",
             TKind::Other,
             true,
             4,
             16,
             true,
             0,
             "",
             {},
             false,
             {},
             false,
             false,
             false,
             1},
            {"group with an alarm below, even",
             TKind::GroupAlarm,
             true,
             0,
             0,
             false,
             0,
             "",
             {},
             false,
             {},
             true,
             false,
             false,
             1},
            {"group with an alarm below, odd",
             TKind::GroupAlarm,
             true,
             0,
             0,
             false,
             3,
             "",
             {},
             false,
             {},
             false,
             true,
             false,
             0},
            {"group without alarm", TKind::Group, true, 0, 0, false, 2, "", {}, false, {}, false, false, false, 2},
            {"no object, even", TKind::None, true, 0, 0, false, 0, "", {}, false, {}, false, false, true, 1},
            {"no object, odd", TKind::None, true, 0, 0, false, 3, "", {}, false, {}, false, false, false, 0},
        };
        for (const TShapeCase& c : cases) {
            // A fresh site for each row, because the device 1002 left by an alarm row would
            // otherwise make "group without alarm" blink, and device 1001 would be added again and
            // again.
            TSite site;
            const TManageObj* object = CaseObject(site, c.Kind, c.Active, c.Link, c.Agent, c.SNMP);
            // The look is worked out from the object and a counter value alone, without a shape or
            // scene, so a row can start in whichever phase it wants to check.
            const TShapeLook look = DecideShapeLook(object, c.Counter);
            QVERIFY2(look.StateText == c.Text, c.Name);
            // Rows without text hold a default QColor as a filler, so the colour is compared only
            // where a text is expected.
            if (!c.Text.isEmpty()) {
                QVERIFY2(look.StateColor == c.TextColor, c.Name);
            }
            QVERIFY2(look.Marker == c.Marker, c.Name);
            if (c.Marker) {
                QVERIFY2(look.MarkerColor == c.MarkerColor, c.Name);
            }
            // The override holds in both blink phases of an alarm, not just in the red one. For
            // receive error, counter 0 gives red and bold, and counter 3 gives black and plain,
            // still with NameOverride set.
            QVERIFY2(look.NameOverride == (c.NameRed || c.NameBlack), c.Name);
            if (c.NameRed) {
                QVERIFY2(look.NameColor == red && look.NameBold, c.Name);
            }
            if (c.NameBlack) {
                QVERIFY2(look.NameColor == black && !look.NameBold, c.Name);
            }
            QVERIFY2(look.NotLinked == c.NotLinked, c.Name);
            // The message carries the counter that came back, since QVERIFY2 would otherwise
            // report the row's name without the wrong value.
            QVERIFY2(look.NextCounter == c.Next,
                     qPrintable(QStringLiteral("%1: %2").arg(c.Name).arg(look.NextCounter)));
        }
    }

    // The lamp: alarm frames, detection frames, none; the health texts of an own switch with its colour; the
    // counter advancing only where the lamp animates.
    void LampLookTable() {
        // One row of LampLookTable, filled by position. Frame -1 means that no lamp picture is
        // drawn; in the rows that do draw one, the frame equals the counter. Detect tells a
        // detection frame from an alarm frame. Colour is compared only when Texts is not empty.
        struct TCase {
            const char* Name;
            TKind Kind;
            std::uint8_t Link, Agent;
            std::uint64_t Mask;
            std::uint8_t Flags;
            bool Health;
            int Counter;
            int Frame;
            bool Detect;
            QStringList Texts;
            QColor Colour;
            int Next;
        };
        // An own switch moves its counter on even when it shows nothing (0 becomes 1), while a
        // quiet group, a normal other device and a missing object keep theirs. Flags 0x0B has the
        // bits 0x01, 0x02 and 0x08 set and gives three texts; 0x10 gives "Power(2)" alone. The
        // texts need both Health and a running switch: with link state 2 the same flags give the
        // alarm frame and no text. Their colour follows the counter, yellow at 0 and red at 2.
        const std::vector<TCase> cases = {
            {"group with an alarm below", TKind::GroupAlarm, 0, 0, 0, 0, false, 2, 2, false, {}, {}, 3},
            {"group without alarm", TKind::Group, 0, 0, 0, 0, false, 2, -1, false, {}, {}, 2},
            {"own switch with detections", TKind::Own, 4, 1, 0x4, 0, false, 1, 1, true, {}, {}, 2},
            {"own switch disconnected", TKind::Own, 3, 1, 0, 0, false, 3, 3, false, {}, {}, 0},
            {"own switch running quietly still advances", TKind::Own, 4, 1, 0, 0, false, 0, -1, false, {}, {}, 1},
            {"own switch link above 15", TKind::Own, 16, 1, 0, 0, false, 0, -1, false, {}, {}, 1},
            {"own switch fan, heat, power 1",
             TKind::Own,
             4,
             1,
             0,
             0x0B,
             true,
             0,
             -1,
             false,
             {"FAN OFF", "Hot 47C", "Power(1)"},
             QColor(Qt::yellow),
             1},
            {"own switch power 2 only",
             TKind::Own,
             4,
             1,
             0,
             0x10,
             true,
             2,
             -1,
             false,
             {"Power(2)"},
             QColor(Qt::red),
             3},
            {"own switch health not shown", TKind::Own, 4, 1, 0, 0x0B, false, 0, -1, false, {}, {}, 1},
            {"own switch health while not running", TKind::Own, 2, 1, 0, 0x0B, true, 0, 0, false, {}, {}, 1},
            {"other device dead", TKind::Other, 4, 6, 0, 0, false, 1, 1, false, {}, {}, 2},
            {"other device normal", TKind::Other, 4, 1, 0, 0, false, 1, -1, false, {}, {}, 1},
            {"other device above 15", TKind::Other, 4, 16, 0, 0, false, 1, -1, false, {}, {}, 1},
            {"no object", TKind::None, 0, 0, 0, 0, false, 1, -1, false, {}, {}, 1},
        };
        for (const TCase& c : cases) {
            TSite site;
            const TManageObj* object = CaseObject(site, c.Kind, true, c.Link, c.Agent, false);
            if (c.Kind == TKind::Own) {
                // CaseObject returns a pointer to const, so the device is fetched from the list
                // again to be changed. It is the same device that object points to, and the look
                // decided below sees the new values.
                auto* d = site.List.GetObject(1001) != nullptr ? static_cast<TKRODevice*>(site.List.GetObject(1001))
                                                               : nullptr;
                QVERIFY(d != nullptr);
                d->AlarmMask = c.Mask;
                d->AlarmFlags = c.Flags;
                d->HealthShown = c.Health;
                // Set for each own switch row but visible only with the heat flag: 47 is the
                // number in "Hot 47C".
                d->StateRecord().TempCurrent = 47;
            }
            const TLampLook look = DecideLampLook(object, c.Counter);
            QVERIFY2(look.Frame == c.Frame, c.Name);
            QVERIFY2(look.Detect == c.Detect, c.Name);
            // The whole list is compared, so the order of the texts counts, and a row with an
            // empty list also proves that no health text appears.
            QVERIFY2(look.HealthTexts == c.Texts,
                     qPrintable(QStringLiteral("%1: %2").arg(c.Name, look.HealthTexts.join('|'))));
            if (!c.Texts.isEmpty()) {
                QVERIFY2(look.HealthColor == c.Colour, c.Name);
            }
            QVERIFY2(look.NextCounter == c.Next, c.Name);
        }
    }

    // The state text blinks: red pixels below a disconnected switch's shape in one phase, none in the next; the
    // counter moves once per tick however often Qt paints; in design mode the shape paints plain.
    void BlinkPhasesInPixels() {
        // Declared before the scene and so destroyed after it. The scene deletes its shapes, and a
        // shape that goes clears MapShape on its device, which must still exist then.
        TSite site;
        TKRODevice* device = site.AddDevice(1001, true, 0, true, 2, 1);
        TMapScene scene;
        // The scene rectangle has the size of the image in render, so one scene unit is one pixel
        // and scene coordinates can be used directly to look up pixels.
        scene.setSceneRect(0, 0, 300, 200);
        auto* shape = new TKQ106;
        scene.addItem(shape);
        shape->setPos(100, 40);
        shape->SetLinkObj(device);
        // SetLinkObj leaves the shape selected; the selection is dropped so that the pixels show
        // the unselected look.
        scene.clearSelection();
        // The strip under the shape, 50 high and 40 wider on both sides, because a state text may
        // be broader than the shape above it.
        const QRectF below(100 - 40, 40 + shape->Size().height(), shape->Size().width() + 80, 50);
        auto render = [&] {
            QImage image(300, 200, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            scene.render(&painter, QRectF(0, 0, 300, 200), QRectF(0, 0, 300, 200));
            return image;
        };
        // Counts clearly red pixels in the strip. Pure red (255, 0, 0) counts, while an edge pixel
        // blended halfway with white, about (255, 128, 128), does not, so the faint rim of a
        // letter is left out.
        auto redPixels = [&](const QImage& Image) {
            int count = 0;
            for (int y = int(below.top()); y < int(below.bottom()); ++y) {
                for (int x = int(below.left()); x < int(below.right()); ++x) {
                    const QColor c = Image.pixelColor(x, y);
                    count += c.red() > 200 && c.green() < 80 && c.blue() < 80 ? 1 : 0;
                }
            }
            return count;
        };
        QVERIFY(redPixels(render()) > 0); // counter 0: "Not Connect" in red
        QCOMPARE(shape->Counter(), 0);
        render();
        QCOMPARE(shape->Counter(), 0); // painting does not advance
        // The tick is what moves the counter, here from 0 to 1, an odd phase in which "Not
        // Connect" is hidden.
        scene.Tick();
        QCOMPARE(shape->Counter(), 1);
        QCOMPARE(redPixels(render()), 0);
        scene.Tick();
        QVERIFY(redPixels(render()) > 0);
        // The counter stands at 2, a phase that has just shown red. That no red is left now is
        // therefore due to design mode and not to the blinking.
        scene.SetDesignMode(true);
        QCOMPARE(redPixels(render()), 0);
    }

    // A running switch whose agent does not answer and whose fan stopped: over a whole colour cycle the "SNMP"
    // marker stands above "FAN OFF", never on it, and each colour of "FAN OFF" is drawn on a plate that sets it
    // apart from a light grey map.
    void MarkerAndFanOffApart() {
        TSite site;
        // Link state 4 with agent state 2 and SNMP support shows the marker in all four phases, so
        // the marker check below applies at each tick.
        TKRODevice* device = site.AddDevice(1001, true, 0, true, 4, 2);
        device->SupportSNMP = true;
        device->HealthShown = true;
        device->AlarmFlags = 0x01;
        TMapScene scene;
        scene.setSceneRect(0, 0, 300, 200);
        // The same grey as the image fill and the comparison in the marker search. The three must
        // stay equal, or the bare map would be counted as marker pixels.
        scene.setBackgroundBrush(QColor(200, 200, 200));
        auto* shape = new TKQ106;
        scene.addItem(shape);
        shape->setPos(100, 60);
        shape->SetLinkObj(device);
        auto* lamp = new TStateLamp;
        // The lamp becomes a child of the shape, so the scene that owns the shape takes care of
        // the lamp too.
        shape->SetStateLamp(lamp);
        scene.clearSelection();
        const QRectF icon = shape->mapRectToScene(shape->ShapeRect());
        // Four ticks take the counters through 0, 1, 2 and 3, one full round of marker and health
        // colours.
        for (int tick = 0; tick < 4; ++tick) {
            // Both looks are read before the tick at the end of the loop, from the counters the
            // paints below use, so the expected colours belong to the phase that is drawn.
            const TShapeLook shapeLook = DecideShapeLook(device, shape->Counter());
            const TLampLook lampLook = DecideLampLook(device, lamp->Counter());
            const auto render = [&] {
                QImage image(300, 200, QImage::Format_ARGB32);
                image.fill(QColor(200, 200, 200));
                QPainter painter(&image);
                scene.render(&painter, QRectF(0, 0, 300, 200), QRectF(0, 0, 300, 200));
                return image;
            };
            // The search area is 70 columns wide, starts just right of the icon and reaches from
            // the top of the image to 20 rows below the icon's top.
            const int left = int(icon.right()) + 1;
            const int rows = int(icon.top()) + 20;
            // The marker alone: the lamp hidden, whatever differs from the map beside the icon.
            lamp->setVisible(false);
            const QImage alone = render();
            lamp->setVisible(true);
            int markerBottom = -1;
            int markerPixels = 0;
            for (int y = 0; y < rows; ++y) {
                for (int x = left; x < left + 70; ++x) {
                    // An exact comparison, so even a faint edge pixel counts as marker. As the
                    // rows are read downwards, the last hit leaves markerBottom at the lowest row
                    // the marker touches.
                    if (alone.pixelColor(x, y) != QColor(200, 200, 200)) {
                        ++markerPixels;
                        markerBottom = y;
                    }
                }
            }
            // The health text on its plate.
            const QImage image = render();
            int plateTop = -1;
            int plateText = 0;
            for (int y = 0; y < rows; ++y) {
                int plate = 0;
                for (int x = left; x < left + 70; ++x) {
                    plate += image.pixelColor(x, y) == lampLook.HealthPlate ? 1 : 0;
                }
                // A row counts as plate once ten of its pixels have exactly the plate colour,
                // which keeps a few stray pixels from being taken for it. The first such row is
                // kept as the top edge.
                if (plate >= 10 && plateTop < 0) {
                    plateTop = y;
                }
            }
            // plateTop is still -1 when no plate was found, and that is checked further down,
            // after the picture is saved. The max keeps the loop from asking for pixels of row -1
            // until then.
            for (int y = std::max(plateTop, 0); y < rows; ++y) {
                for (int x = left; x < left + 70; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const QColor& want = lampLook.HealthColor;
                    // Each channel may be off by less than 40, to accept smoothed letters. The
                    // search starts at the plate's top, so marker pixels of a similar colour above
                    // it are not taken for text.
                    plateText += std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                                         std::abs(c.blue() - want.blue()) < 40
                                     ? 1
                                     : 0;
                }
            }
            const QString at = QStringLiteral("tick %1").arg(tick);
            // The picture is written before the checks, because a failing QVERIFY2 leaves the
            // function at once and the image of the failing tick is the one worth looking at.
            QDir().mkpath(kro::test::WidgetShotFolder());
            image.save(
                QDir(kro::test::WidgetShotFolder()).filePath(QStringLiteral("map_marker_fan_off_%1.png").arg(tick)));
            QVERIFY2(plateTop >= 0, qPrintable(at + ": no plate under FAN OFF"));
            QVERIFY2(plateText > 5, qPrintable(at + ": FAN OFF not drawn on its plate"));
            if (shapeLook.Marker) {
                QVERIFY2(markerPixels > 5, qPrintable(at + ": no SNMP marker"));
                // Strictly less, so the two may touch but not share a row: a marker ending at row
                // 50 passes with a plate from 51 and fails with one from 50.
                QVERIFY2(markerBottom < plateTop, qPrintable(QStringLiteral("%1: marker down to %2, plate from %3")
                                                                 .arg(at)
                                                                 .arg(markerBottom)
                                                                 .arg(plateTop)));
            }
            scene.Tick();
        }
    }

    // Linking renames the shape unless a map is loading, sets DeviceID and the object's MapShape, and selects
    // the shape again; the same object again changes nothing; unlinking keeps the text and sets DeviceID 0.
    void LinkingAndRelinking() {
        TSite site;
        TKRODevice* device = site.AddDevice(1001, true, 0, true, 4, 1);
        TMapScene scene;
        auto* shape = new TBW601;
        scene.addItem(shape);
        shape->Text = QStringLiteral("stored text");
        // Created after the shape is in the scene, so it records the selection changes that
        // linking causes.
        QSignalSpy selections(&scene, &QGraphicsScene::selectionChanged);

        SetMapLoading(true);
        shape->SetLinkObj(device);
        // Switched off before the first check, since a failing QCOMPARE returns from the test and
        // would leave the flag set for the tests after it.
        SetMapLoading(false);
        QCOMPARE(shape->Text, QStringLiteral("stored text"));
        QCOMPARE(shape->DeviceID, 1001);
        QCOMPARE(device->MapShape, static_cast<void*>(shape));
        QVERIFY(shape->isSelected());
        // Kept as a baseline instead of a fixed number: how many signals the first link sends is
        // left open, but linking the same object again must add none.
        const int selected = selections.count();
        QVERIFY(selected > 0);

        // Map loading is off by now, so a real link would rename the shape to "Dev1001". The
        // unchanged text proves that the repeated call does nothing.
        shape->SetLinkObj(device);
        QCOMPARE(selections.count(), selected);
        QCOMPARE(shape->Text, QStringLiteral("stored text"));

        // Unlinking first makes the next SetLinkObj a real change, so the same device now does
        // rename the shape.
        shape->SetLinkObj(nullptr);
        QCOMPARE(shape->DeviceID, 0);
        QCOMPARE(device->MapShape, nullptr);
        shape->SetLinkObj(device);
        QCOMPARE(shape->Text, QStringLiteral("Dev1001"));

        // Deleting an item directly is allowed: QGraphicsItem's destructor takes it out of the
        // scene, which then does not delete it a second time.
        delete shape;
        QCOMPARE(device->MapShape, nullptr); // the object never names a shape that is gone
    }

    // A lamp that goes on its own unbinds its shape and clears the shape's StateLamp; a shape that goes takes its
    // lamp along without the lamp calling back.
    void LampsThatGo() {
        TSite site;
        TKRODevice* device = site.AddDevice(1001, true, 0, true, 4, 1);
        TMapScene scene;
        auto* shape = new TKQ106;
        scene.addItem(shape);
        auto* lamp = new TStateLamp;
        shape->SetStateLamp(lamp);
        QCOMPARE(lamp->parentItem(), shape);
        shape->SetLinkObj(device);
        // The lamp goes while its shape lives on, so the shape has to drop both its pointer to the
        // lamp and its link.
        delete lamp;
        QCOMPARE(shape->StateLamp(), nullptr);
        QCOMPARE(shape->Link(), nullptr);
        QCOMPARE(shape->DeviceID, 0);
        // Counter 0 is used because "Device Not linked !" shows in even phases; at counter 3 the
        // flag would be false without an object too.
        QCOMPARE(DecideShapeLook(shape->Link(), 0).NotLinked, true);

        auto* second = new TStateLamp;
        shape->SetStateLamp(second);
        // Needed again, because deleting the first lamp also unlinked the shape.
        shape->SetLinkObj(device);
        // Child items are deleted by the QGraphicsItem destructor, when the shape's own part is
        // already destroyed. A lamp calling back at that point would reach into a shape that no
        // longer exists.
        delete shape;
        QCOMPARE(device->MapShape, nullptr);
        QVERIFY(scene.items().isEmpty());
    }

    // ".SVG" before ".BMP" before ".JPG" in the picture folder; a site file wins over our drawing; our drawing
    // when the folder has none; nothing when there is no picture of that name at all.
    void PictureOrder() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" height=\"30\"><rect "
                                           "width=\"50\" height=\"30\"/></svg>");
        // The lambda returns nothing because QVERIFY expands to a plain return; a failure in it
        // marks the test as failed and leaves the lambda.
        auto write = [&](const QString& Name, const QByteArray& Bytes) {
            QFile file(folder.filePath(Name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Bytes);
        };
        // Encodes a square picture into memory. The edge length works as a label: 20 stands for
        // BMP and 10 for JPG, so the size of a loaded picture tells which file it came from.
        auto image = [](int Size, const char* Format) {
            QImage i(Size, Size, QImage::Format_RGB32);
            i.fill(Qt::green);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            i.save(&buffer, Format);
            return bytes;
        };
        // Router has all three formats, Hub lacks the SVG and Server has just the JPG, so each
        // name must fall to the next format in the order.
        write(QStringLiteral("Router.SVG"), svg.toUtf8());
        write(QStringLiteral("Router.BMP"), image(20, "BMP"));
        write(QStringLiteral("Router.JPG"), image(10, "JPG"));
        write(QStringLiteral("Hub.BMP"), image(20, "BMP"));
        write(QStringLiteral("Hub.JPG"), image(10, "JPG"));
        write(QStringLiteral("Server.JPG"), image(10, "JPG"));
        LoadStatePictures(folder.path());
        struct TCase {
            QString Name;
            QSize Size;
        };
        for (const TCase& c : std::vector<TCase>{{"Router", {50, 30}}, {"Hub", {20, 20}}, {"Server", {10, 10}}}) {
            QImage picture;
            QVERIFY(LoadShapePicture(picture, c.Name));
            QCOMPARE(picture.size(), c.Size);
        }
        QImage ours;
        // The folder holds no Firewall file, so this picture can come only from the drawing built
        // in.
        QVERIFY(LoadShapePicture(ours, QStringLiteral("Firewall")));
        QVERIFY(!ours.isNull());
        // The 3 by 3 image shows that a failed load leaves the caller's image as it was.
        QImage kept(3, 3, QImage::Format_RGB32);
        QVERIFY(!LoadShapePicture(kept, QStringLiteral("No Such Picture")));
        QCOMPARE(kept.size(), QSize(3, 3));
        // A shape sizes itself to its picture.
        TRouter router;
        // 50 by 30 is the size of Router.SVG, so the shape follows the same order as
        // LoadShapePicture.
        QCOMPARE(router.Size(), QSizeF(50, 30));
        // Loads the shared pictures again for the tests that follow, as the temporary folder is
        // deleted when this function ends.
        MapItemsStartUp(QString());
        // Index 3 is the highest frame a lamp reaches in LampLookTable, so the set has to hold a
        // picture there.
        QVERIFY(!StatePictures()[3].isNull());
        QVERIFY(!DetectPictures()[1].isNull());
    }

    // The gallery "Network Item" in its order; every kind made by name with its device kind; unknown names none.
    void GalleryAndFactory() {
        QStringList kinds;
        for (const TGalleryEntry& e : NetworkItemGallery()) {
            kinds << QString::fromLatin1(e.Kind);
            // The shape is put in no scene, so the unique_ptr is its sole owner and deletes it at
            // the end of the round.
            std::unique_ptr<TNetworkShape> shape = CreateMapShape(QString::fromLatin1(e.Kind));
            QVERIFY(shape != nullptr);
            // The name has to survive the round trip: the kind a shape reports must create the
            // same kind again.
            QCOMPARE(shape->KindName(), QString::fromLatin1(e.Kind));
            QCOMPARE(int(shape->DeviceType()), int(e.Type));
            QVERIFY(!NetworkDeviceTypeName(e.Type).isEmpty());
        }
        // Compared as a whole, so both the order and the set of kinds are fixed; a new gallery
        // entry has to be added here in its place.
        QCOMPARE(kinds, QStringList({"TInternet", "TManagementGroup", "TRouter", "TBW601", "TKQ106", "TiBW602",
                                     "TKQBackbone169", "TKQBackbone170", "TSwitch", "THub", "TFirewall", "TServer",
                                     "TOtherDevice", "TStateLamp"}));
        QCOMPARE(NetworkDeviceTypeName(4), QStringLiteral("KQ Switch"));
        QCOMPARE(NetworkDeviceTypeName(16), QString());
        // An unknown name gives a null pointer, which callers have to check before they use the
        // shape.
        QVERIFY(CreateMapShape(QStringLiteral("TForm")) == nullptr);
        // This kind is not in the gallery list above but can still be made, so the factory accepts
        // more names than the gallery offers.
        QVERIFY(CreateMapShape(QStringLiteral("TNetDeviceShape")) != nullptr);
    }
};

// The class sits in an unnamed namespace and cannot be named from another source file, so the
// macro stands here. The moc file included at the end supplies the code that Q_OBJECT needs for a
// class defined in a .cpp file.
KRO_WIDGET_TEST(U_KRO_MapItemsTest)

} // namespace
} // namespace kro::console

#include "U_KRO_MapItems_test.moc"
