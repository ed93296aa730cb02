// The faceplate forms with code of their own: KQ166's uplink speed LEDs, PX407's 10G LEDs, the wireless
// captions and status boxes, the iKQ captions and one-colour link states, KQ149's attack LED and iKQ211's
// system LED, and the data-driven offsets and heights.

#include "console/visual/faceplates/UVF_Faceplate.h"
#include "console/visual/faceplates/UVF_Hooks.h"
#include "console/visual/faceplates/UVF_Wireless.h"
#include "console/visual/faceplates/UVF_iKQ201.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/tests/PanelFixtures.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QLabel>
#include <QSet>
#include <QTest>

namespace kro::console {
namespace {

using namespace kro::ports;
using namespace kro::console::paneltest;

// Builds single faceplate forms through the registry's factory and checks the behaviour that goes
// beyond the shared drawing. TMade owns one form with its host widget and temporary folder; a test
// binds a device with Set_Switch, writes port states or state bytes into it, then calls the form's
// refresh or display step and reads LEDs, captions or pixels back. Writing to the device alone
// changes nothing the tests rely on: the step that follows carries the values to the form.
template <class TForm> struct TMade {
    explicit TMade(const char* ClassName) {
        Host = std::make_unique<THost>();
        auto made = MakeFaceplate(QString::fromLatin1(ClassName), Host.get(), true, nullptr, Host.get());
        // Form stays null when the factory makes nothing or makes a form that is not a TForm, so
        // Prepare runs only behind the check below.
        Form = dynamic_cast<TForm*>(made.release());
        if (Form != nullptr) {
            Prepare(*Form, &Errors, Dir.path());
        }
    }
    // The destructor body runs before the members are destroyed, so the form goes while the host
    // and the folder it was given still exist.
    ~TMade() { delete Form; }
    QTemporaryDir Dir;
    std::unique_ptr<THost> Host;
    TForm* Form = nullptr;
    QStringList Errors;
};

class FaceplateHooksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uplinkSpeedLedsOfKQ166() {
        struct TRow {
            const char* Name;
            int Link, Speed;
            TPortState Want1G, Want10G;
        };
        // Only speed codes 2 and 3 touch the LEDs while the link is up: 2 lights the 1G LED and
        // turns the other off, 3 does the reverse. Without a link both go off, whatever the speed
        // code says.
        const TRow rows[] = {
            {"no link", 0, 3, pst_Off, pst_Off},
            {"1G", 1, 2, pst_1G, pst_Off},
            {"10G", 1, 3, pst_Off, pst_10G},
            {"other speed leaves both", 1, 1, pst_100, pst_5G},
            {"other speed 6 leaves both", 1, 6, pst_100, pst_5G},
        };
        for (const TRow& r : rows) {
            auto d = MakeDevice(85, Record(26));
            SetPort(*d, 25, r.Link, r.Speed);
            TSpeedLed one, ten;
            // The LEDs start in two states the handler is not expected to set, so an LED it left
            // alone can be told from one it switched off.
            one.SetSpeed(pst_100);
            ten.SetSpeed(pst_5G);
            SetUplinkSpeedLeds(*d, 25, &one, &ten);
            QVERIFY2(one.Speed() == r.Want1G && ten.Speed() == r.Want10G, r.Name);
        }
        // A child form runs its parent's handler after each refresh.
        TMade<TVFM_Faceplate2> kq167("TVFM_KQ167");
        QVERIFY(kq167.Form != nullptr);
        TConsoleModelRecord rec = Record(26);
        SetRange(rec.CopperRange, 1, 24);
        SetRange(rec.SFPRange, 25, 26);
        auto d = MakeDevice(87, rec);
        kq167.Form->Set_Switch(d.get());
        SetPort(*d, 25, 1, 3);
        SetPort(*d, 26, 1, 2);
        // The refresh runs the handler for both uplinks: port 25 with code 3 ends with its 10G LED
        // lit and its 1G LED off, and port 26 with code 2 lights its 1G LED.
        kq167.Form->RefreshDevice(d->DEVICE_ID);
        QCOMPARE(NamedLed(*kq167.Form, QStringLiteral("SLed_25_10G"))->Speed(), pst_10G);
        QCOMPARE(NamedLed(*kq167.Form, QStringLiteral("SLed_25_1G"))->Speed(), pst_Off);
        QCOMPARE(NamedLed(*kq167.Form, QStringLiteral("SLed_26_1G"))->Speed(), pst_1G);
    }

    // Each fibre port of this form has two LEDs, and DisplayState chooses which one the port
    // drives: the 10G LED at 10G, the ordinary link LED otherwise. The LED not chosen must end up
    // off. Speed codes read differently here than in the uplink test above: 4 is 10G and 3 is 1G.
    void tenGigabitLedsOfPX407() {
        TMade<TVFM_Faceplate1> px("TVFM_PX407");
        QVERIFY(px.Form != nullptr);
        TConsoleModelRecord rec = Record(28);
        SetRange(rec.CopperRange, 1, 24);
        SetRange(rec.SFPRange, 25, 28);
        auto d = MakeDevice(98, rec);
        px.Form->Set_Switch(d.get());
        SetPort(*d, 24, 1, 4); // a copper port at 10G touches no 10G LED
        SetPort(*d, 25, 1, 4); // 10G
        SetPort(*d, 26, 1, 3); // 1G
        SetPort(*d, 27, 0, 4); // down
        TSpeedLed* ten25 = NamedLed(*px.Form, QStringLiteral("SpeedLed25_10G"));
        TSpeedLed* link25 = NamedLed(*px.Form, QStringLiteral("Link_Led25"));
        TSpeedLed* ten26 = NamedLed(*px.Form, QStringLiteral("SpeedLed26_10G"));
        TSpeedLed* link26 = NamedLed(*px.Form, QStringLiteral("Link_Led26"));
        QVERIFY(ten25 && link25 && ten26 && link26);
        // Lit beforehand, so the test shows that DisplayState turns a stale 10G LED off when the
        // port runs at 1G, instead of merely leaving it dark.
        ten26->SetSpeed(pst_10G);
        px.Form->DisplayState();
        TCustomPort* p25 = px.Form->FindPortByName(QStringLiteral("SFP_25"));
        TCustomPort* p26 = px.Form->FindPortByName(QStringLiteral("SFP_26"));
        QCOMPARE(p25->PortState(), pst_10G);
        QCOMPARE(p25->SpeedLED(), ten25);
        QVERIFY(!link25->Led_ON());
        QCOMPARE(p26->SpeedLED(), link26);
        QVERIFY(!ten26->Led_ON());
        // Port 27 has the 10G code but no link, so neither of its LEDs may light.
        QVERIFY(!NamedLed(*px.Form, QStringLiteral("SpeedLed27_10G"))->Led_ON());
        QVERIFY(!NamedLed(*px.Form, QStringLiteral("Link_Led27"))->Led_ON());
        QCOMPARE(px.Form->FindPortByName(QStringLiteral("UTP_24"))->SpeedLED(), nullptr);
        // The 10G LEDs belong to the fibre ports only; a copper number must not find one by name.
        for (int n = 1; n <= 24; ++n) {
            QVERIFY(NamedLed(*px.Form, QStringLiteral("SpeedLed%1_10G").arg(n)) == nullptr);
        }
        // Its parent keeps the generic DisplayState.
        QVERIFY(!FindFaceplate(QStringLiteral("TVFM_PX403"))->ExtraLeds.contains(QStringLiteral("SpeedLed25_10G")));
    }

    void wirelessCaptionsAndBoxes() {
        TMade<TVFM_RKQ302> rkq("TVFM_RKQ302");
        QVERIFY(rkq.Form != nullptr);
        auto d = MakeDevice(102, Record(12));
        rkq.Form->Set_Switch(d.get());
        auto* mode = rkq.Form->findChild<QLabel*>(QStringLiteral("PN_WiFIMode"));
        auto* mesh = rkq.Form->findChild<QLabel*>(QStringLiteral("PN_MeshStatus"));
        QVERIFY(mode != nullptr && mesh != nullptr);
        QCOMPARE(mesh->text(), QStringLiteral("N/A"));
        // The known value 1 comes again after the unknown 7, which shows that an unknown mode does
        // not keep the caption from changing later.
        const std::pair<int, const char*> modes[] = {{1, "AP"}, {2, "ROUTER"}, {7, ""}, {1, "AP"}};
        for (const auto& [value, text] : modes) {
            rkq.Form->SetWifiMode(static_cast<std::uint32_t>(value));
            QCOMPARE(mode->text(), QString::fromLatin1(text));
        }
        // Values without a name of their own, here 0 and 5, fall back to "N/A", the same text the
        // caption shows before any value is set.
        const std::pair<int, const char*> meshes[] = {{1, "ROOT"}, {2, "REPEATER"}, {0, "N/A"}, {5, "N/A"}};
        for (const auto& [value, text] : meshes) {
            rkq.Form->SetMeshStatus(static_cast<std::uint32_t>(value));
            QCOMPARE(mesh->text(), QString::fromLatin1(text));
        }
        // State bytes 146 and 147 feed the captions before each refresh.
        SetStateByte(*d, 146, 2);
        SetStateByte(*d, 147, 1);
        // BeforeRefresh alone must carry the bytes over: 146 holds 2 and gives ROUTER, 147 holds 1
        // and gives ROOT.
        rkq.Form->BeforeRefresh();
        QCOMPARE(mode->text(), QStringLiteral("ROUTER"));
        QCOMPARE(mesh->text(), QStringLiteral("ROOT"));

        // The boxes are sampled relative to Panel1, so the sample points move along if the panel
        // is placed elsewhere.
        const int x = rkq.Form->findChild<QWidget*>(QStringLiteral("Panel1"))->x();
        // The thresholds accept a range of greens, so the check does not hang on one exact colour
        // value.
        const auto green = [](QRgb Pixel) { return qGreen(Pixel) > 100 && qRed(Pixel) < 60 && qBlue(Pixel) < 60; };
        // With DC power on, the first box is green for every class from 0 to 4, while the second
        // is green only for classes 1 to 4; class 0 means no PoE supply is shown.
        for (int poeClass = 0; poeClass <= 4; ++poeClass) {
            rkq.Form->SetWirelessStatus(1, static_cast<std::uint32_t>(poeClass));
            QImage canvas(800, 100, QImage::Format_RGB32);
            canvas.fill(Qt::black);
            {
                // The inner scope ends the painter before the pixels are read, so all drawing has
                // reached the image.
                QPainter painter(&canvas);
                rkq.Form->PaintStatusBoxes(painter);
            }
            const QByteArray where = "PoE class " + QByteArray::number(poeClass);
            QVERIFY2(green(canvas.pixel(x + 62, 75)), where.constData()); // the lit DC box
            QVERIFY2(green(canvas.pixel(x + 145, 75)) == (poeClass != 0), where.constData());
        }
        // With both arguments 0 the DC box must not be green either, which proves that the earlier
        // green came from the status and not from a fixed background.
        rkq.Form->SetWirelessStatus(0, 0);
        QImage canvas(800, 100, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        {
            QPainter painter(&canvas);
            rkq.Form->PaintStatusBoxes(painter);
        }
        QVERIFY(!green(canvas.pixel(x + 62, 75)));
    }

    void iKQCaptionsAndLinkColour() {
        TMade<TVFM_iKQ201> ikq("TVFM_iKQ214");
        QVERIFY(ikq.Form != nullptr);
        TConsoleModelRecord rec = Record(12);
        SetRange(rec.GeRange, 1, 8);
        SetRange(rec.XeRange, 9, 12);
        // Port 10 lies in both the xe and the qe range on purpose: its caption must read "xle 2",
        // so the qe range wins.
        SetRange(rec.QeRange, 10, 10);
        auto d = MakeDevice(12, rec);
        ikq.Form->Set_Switch(d.get());
        QCOMPARE(ikq.Form->height(), 100);
        TCustomPort* sfp1 = ikq.Form->GetPort(9); // internal 9 is fibre port 1
        QVERIFY(sfp1 != nullptr);
        QCOMPARE(sfp1->objectName(), QStringLiteral("SFP_01"));
        QCOMPARE(ikq.Form->GetPortCaption(ikq.Form->GetPort(1), 1), QStringLiteral("    ge 1"));
        QCOMPARE(ikq.Form->GetPortCaption(sfp1, 9), QStringLiteral("    xe 1"));
        QCOMPARE(ikq.Form->GetPortCaption(ikq.Form->GetPort(10), 10), QStringLiteral("    xle 2"));
        // The caption counts by the number on the front, not the internal one: the fibre ports 1,
        // 2, 9 and 10 have internal numbers 9 to 12, so internal 11 reads as 9.
        QCOMPARE(ikq.Form->GetPortCaption(ikq.Form->GetPort(11), 11), QStringLiteral("    xe 9 (2.5g)"));
        QCOMPARE(ikq.Form->GetDetectPort(11), ikq.Form->GetPort(11));
        // Four different speed codes must all give the same state, since these panels show a link
        // in one colour. Port 5 has a speed but no link and stays off.
        const int speeds[] = {0, 2, 3, 6};
        for (int i = 0; i < 4; ++i) {
            SetPort(*d, i + 1, 1, speeds[i]);
        }
        SetPort(*d, 5, 0, 2);
        ikq.Form->DisplayState();
        for (int n = 1; n <= 4; ++n) {
            QCOMPARE(ikq.Form->GetPort(n)->PortState(), pst_100);
        }
        QCOMPARE(ikq.Form->GetPort(5)->PortState(), pst_Off);
        QVERIFY(!ikq.Form->Popup_Menu->actions().isEmpty());
        QVERIFY(!ikq.Form->N1->isVisible() && !ikq.Form->N2->isVisible());
    }

    // Every iKQ panel shows each number once: fibre ports that share a copper port's number read "F1", "F2".
    void iKQNumbersAreUnique() {
        for (const char* name : {"TVFM_iKQ202", "TVFM_iKQ203", "TVFM_iKQ205", "TVFM_iKQ208", "TVFM_iKQ211",
                                 "TVFM_iKQ214", "TVFM_iKQ216"}) {
            TMade<TVFM_iKQ201> ikq(name);
            QVERIFY2(ikq.Form != nullptr, name);
            QStringList shown;
            for (const TCustomPort* port : ikq.Form->findChildren<TCustomPort*>()) {
                shown << port->NumberText();
            }
            QVERIFY2(!shown.isEmpty(), name);
            // A set drops repeats, so it is as large as the list only when no number is shown
            // twice; on failure the message lists all the numbers.
            QVERIFY2(QSet<QString>(shown.begin(), shown.end()).size() == shown.size(),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), shown.join(','))));
        }
        TMade<TVFM_iKQ201> ikq("TVFM_iKQ211");
        TCustomPort* sfp1 = ikq.Form->findChild<TCustomPort*>(QStringLiteral("SFP_01"));
        QVERIFY(sfp1 != nullptr);
        QCOMPARE(sfp1->NumberText(), QStringLiteral("F1"));
        auto d = MakeDevice(9, Record(10));
        ikq.Form->Set_Switch(d.get());
        // The form is given a height of 100 before the picture is taken.
        ikq.Form->resize(ikq.Form->width(), 100);
        QVERIFY(!kro::test::SaveWidgetShot(*ikq.Form, QStringLiteral("ikq211_numbers")).isEmpty());
    }

    void attackLedOfKQ149AndSystemLedOfIKQ211() {
        TMade<TVFM_Faceplate1> kq149("TVFM_KQ149");
        QVERIFY(kq149.Form != nullptr);
        auto d = MakeDevice(68, Record(12));
        kq149.Form->Set_Switch(d.get());
        TSpeedLed* mds = NamedLed(*kq149.Form, QStringLiteral("LED_MDS"));
        QVERIFY(mds != nullptr);
        // State byte 149 drives the LED in both directions; setting it back to 0 checks that the
        // LED does not stay lit once the byte has cleared.
        SetStateByte(*d, 149, 1);
        kq149.Form->SetStatusLeds();
        QVERIFY(mds->Led_ON());
        SetStateByte(*d, 149, 0);
        kq149.Form->SetStatusLeds();
        QVERIFY(!mds->Led_ON());

        // No device is bound here, so the system LED's state comes from making and preparing the
        // form alone. TVFM_iKQ213 is lit like its parent TVFM_iKQ211, while TVFM_iKQ208, which
        // does not descend from it, stays dark.
        for (const auto& [name, lit] :
             {std::pair{"TVFM_iKQ211", true}, {"TVFM_iKQ213", true}, {"TVFM_iKQ208", false}}) {
            TMade<TVFM_iKQ201> ikq(name);
            QVERIFY2(ikq.Form != nullptr, name);
            TSpeedLed* sys = NamedLed(*ikq.Form, QStringLiteral("Led_sys"));
            QVERIFY2(sys != nullptr, name);
            QVERIFY2(sys->Led_ON() == lit, name);
        }
    }

    void offsetsHeightsAndTheAbstractParent() {
        TMade<TVFM_Faceplate1> kq154("TVFM_KQ154");
        QCOMPARE(kq154.Form->OffsetX(), -2);
        TMade<TVFM_Faceplate1> kq159("TVFM_KQ159");
        QCOMPARE(kq159.Form->GetOffsetY(), 3);
        TMade<TVFM_Faceplate1> kq148("TVFM_KQ148");
        QCOMPARE(kq148.Form->height(), 84);
        QCOMPARE(kq148.Form->FaceplateClass(), QStringLiteral("TVFM_KQ148"));
        THost host;
        // The factory answers an abstract faceplate just as it answers an unknown name, with no
        // form, so callers need only one null check.
        QVERIFY(MakeFaceplate(QStringLiteral("TVFM_iKQ201"), &host, true, nullptr, &host) == nullptr);
        QVERIFY(MakeFaceplate(QStringLiteral("TVFM_Nothing"), &host, true, nullptr, &host) == nullptr);
    }
};

} // namespace
} // namespace kro::console

using kro::console::FaceplateHooksTest;
KRO_WIDGET_TEST(FaceplateHooksTest)
#include "UVF_Hooks_test.moc"
