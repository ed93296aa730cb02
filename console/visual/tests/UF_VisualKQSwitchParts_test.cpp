// The generic front panels' back row, label files, port lookup by port number on faceplates with shifted
// internal numbers, the second panel's picture and repaint rules, and their screenshots.
#include "console/data/UD_DMImages.h"
#include "console/visual/UF_VisualKQSwitch.h"
#include "console/visual/UF_VisualKQSwitchV2.h"

#include "console/visual/UC_VisualSwitch.h"
#include "console/visual/U_SnmpMonitor.h"
#include "console/visual/tests/PanelFixtures.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include "common/CU_Utils.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace kro::console {
namespace {

using namespace kro::ports;
using namespace kro::console::paneltest;

QString PictureName(int Code) {
    return QString::fromLatin1(ModelTable()[static_cast<std::size_t>(Code)].PictureName);
}

const QStringList kBackLeds{"LED_Slot1", "LED_Slot2", "LED_Power1", "Led_Power2", "LED_Run", "Led_sys", "LED_PoE"};

// A 28-port model with a back row of two module slots (the second SFP range 25 to 28) and two supplies.
TConsoleModelRecord SlotRecord() {
    TConsoleModelRecord rec = Record(28);
    SetRange(rec.SFP2Range, 25, 28);
    rec.Flags[2] |= 0x40 | 0x80 | 0x02;
    return rec;
}

class VisualKQSwitchBackRowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Slot 2 of type 0 has a portless object and a lit LED, slot 1 none; a module change rebuilds its ports
    // with the same numbers in the second SFP array.
    void Slots() {
        TCase1 c(Row("UTP_", 1, 24, false), {}, kBackLeds);
        auto d = MakeDevice(56, SlotRecord());
        c.Bind(d.get());
        TSpeedLed* led1 = c.Panel->findChild<TSpeedLed*>(QStringLiteral("LED_Slot1"));
        TSpeedLed* led2 = c.Panel->findChild<TSpeedLed*>(QStringLiteral("LED_Slot2"));
        QCOMPARE(c.Panel->Slot(0), nullptr);
        QVERIFY(c.Panel->Slot(1) != nullptr);
        QVERIFY(!c.Panel->Slot(1)->Installed());
        QCOMPARE(c.Panel->Slot(1)->Fibre(0), nullptr);
        QCOMPARE(led1->Speed(), pst_Off);
        QCOMPARE(led2->Speed(), pst_100);

        // A combo module in slot 1: fibre and copper ports 25 and 26, named and aliased, in the array.
        SetStateByte(*d, 75, 3);
        SetPort(*d, 25, 1, 3);
        c.Refresh();
        TSwitchBackPlainSlot* slot = c.Panel->Slot(0);
        QVERIFY(slot != nullptr);
        QCOMPARE(led1->Speed(), pst_100);
        QCOMPARE(slot->Fibre(0)->PortID(), 25);
        QCOMPARE(slot->Fibre(1)->PortID(), 26);
        QCOMPARE(slot->Fibre(0)->objectName(), QStringLiteral("SFPX_25"));
        QCOMPARE(slot->Copper(1)->objectName(), QStringLiteral("UTP_26"));
        QCOMPARE(slot->Fibre(1)->Alias(), QStringLiteral("up 2"));
        QCOMPARE(slot->Fibre(0)->ComboPort(), slot->Copper(0));
        QCOMPARE(c.Panel->SFP2Ports()[0].data(), slot->Fibre(0));
        QCOMPARE(c.Panel->GetPort(25), slot->Fibre(0));
        QCOMPARE(c.Panel->GetPortCaption(slot->Fibre(0), 25), QStringLiteral("    up 1"));
        QCOMPARE(slot->Fibre(0)->DropdownMenu(), c.Panel->Popup_Menu);

        // Pulled and replaced by a two-SFP module: the old ports are gone, new ones carry the numbers.
        QPointer<TCustomPort> old = slot->Fibre(0);
        QPointer<TCustomPort> oldCopper = slot->Copper(0);
        SetStateByte(*d, 75, 1);
        c.Refresh();
        QVERIFY(old.isNull());
        QVERIFY(oldCopper.isNull());
        slot = c.Panel->Slot(0);
        QCOMPARE(slot->ModuleType(), std::uint8_t(1));
        QCOMPARE(slot->Copper(0), nullptr);
        QCOMPARE(c.Panel->GetPort(25), slot->Fibre(0));
        QCOMPARE(slot->Fibre(0)->PortState(), pst_1G);
        // A module type above 3: two fibre ports, no picture.
        SetStateByte(*d, 96, 7);
        c.Refresh();
        QCOMPARE(c.Panel->Slot(1)->Fibre(1)->PortID(), 28);
        QCOMPARE(c.Panel->Slot(1)->Copper(0), nullptr);
        // Empty again: the slot 1 object goes, its LED off.
        SetStateByte(*d, 75, 0);
        c.Refresh();
        QCOMPARE(c.Panel->Slot(0), nullptr);
        QCOMPARE(led1->Speed(), pst_Off);
    }

    // Supply LEDs exist only while the supply state is not 0; a fault on supply 2 shows red.
    void SupplyLeds() {
        TCase1 c(Row("UTP_", 1, 24, false), {}, kBackLeds);
        auto d = MakeDevice(56, SlotRecord());
        d->StateRecord().Power1State = 1;
        d->StateRecord().Power2State = 2;
        c.Bind(d.get());
        c.Refresh();
        QVERIFY(c.Panel->SupplyLed(1, 0) != nullptr);
        QCOMPARE(c.Panel->SupplyLed(1, 1)->Speed(), pst_100);
        QCOMPARE(c.Panel->SupplyLed(1, 0)->pos(), QPoint(393, 107));
        QCOMPARE(c.Panel->SupplyLed(2, 1)->pos(), QPoint(602, 132));
        QCOMPARE(c.Panel->SupplyLed(2, 0)->Speed(), pst_10);
        QPointer<TSpeedLed> gone = c.Panel->SupplyLed(1, 0);
        d->StateRecord().Power1State = 0;
        c.Refresh();
        QVERIFY(gone.isNull());
        QCOMPARE(c.Panel->SupplyLed(1, 0), nullptr);
        d->StateRecord().Power1State = 1;
        c.Refresh();
        QVERIFY(c.Panel->SupplyLed(1, 0) != nullptr);
        QCOMPARE(c.Panel->SupplyLed(1, 0)->Speed(), pst_100);
        // A switch that stops running switches the power LED off and keeps the supply LEDs.
        d->SetLinkState(3);
        c.Panel->SetPowerState1(2);
        QCOMPARE(c.Panel->findChild<TSpeedLed*>(QStringLiteral("LED_Power1"))->Speed(), pst_Off);
    }

    // The KQ14x group: fixed module, positions by slot, supply LEDs in the back row, back-row rectangles.
    void KQ14xPositions() {
        TCase1 c(Row("UTP_", 1, 24, false), {}, kBackLeds);
        auto d = MakeDevice(77, SlotRecord());
        SetStateByte(*d, 96, 2);
        d->StateRecord().Power1State = 1;
        c.Bind(d.get());
        TSwitchBackPlainSlot* s1 = c.Panel->Slot(0);
        TSwitchBackPlainSlot* s2 = c.Panel->Slot(1);
        QCOMPARE(s1->ModuleType(), std::uint8_t(1));
        QCOMPARE(s1->XBase(), 183);
        QCOMPARE(s2->XBase(), 370);
        QCOMPARE(s1->Fibre(0)->geometry(), QRect(254, 130, 28, 19));
        QCOMPARE(s1->Fibre(1)->geometry(), QRect(305, 129, 28, 19));
        QCOMPARE(s2->Fibre(0)->geometry(), QRect(451, 129, 28, 19));
        QCOMPARE(s2->Fibre(1)->pos(), QPoint(502, 128));
        QCOMPARE(s1->Fibre(0)->SpeedLED()->pos(), QPoint(305 + 48, 132));
        QCOMPARE(c.Panel->SupplyLed(1, 1)->pos(), QPoint(30, 128));
        // Models 75 and 76 have the fixed slot 2 and their rectangles.
        auto fixed = MakeDevice(75, SlotRecord(), 1002);
        SetStateByte(*fixed, 96, 2);
        c.Panel->Set_Switch(fixed.get());
        QCOMPARE(c.Panel->Power1Rect(), QRect(QPoint(1, 81), QPoint(211, 162)));
        QCOMPARE(c.Panel->Slot2Rect(), QRect(QPoint(411, 81), QPoint(591, 162)));
        QCOMPARE(c.Panel->Power2Rect(), QRect(QPoint(592, 81), QPoint(800, 162)));
        QCOMPARE(c.Panel->SlotType(1), std::uint8_t(0));
    }

    // Label files: UTF-8 texts, defaults for missing and non-numeric values, an empty section, a missing file.
    void Labels() {
        TCase1 c(Row("UTP_", 1, 4, false));
        QFile ini(c.Dir.filePath(PictureName(56) + QStringLiteral(".ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[\xED\x8F\xAC\xED\x8A\xB8 1]\nX=10\nY=abc\nSize=9\n[Uplink]\nFontName=DejaVu Sans\nX=$20\n[]\nX=5\n");
        ini.close();
        c.Panel->LoadLabelIni(56);
        const TTextDataAry& labels = c.Panel->Labels();
        QCOMPARE(int(labels.size()), 3);
        QCOMPARE(labels[0].Text, QStringLiteral("포트 1"));
        QCOMPARE(labels[0].X, 10);
        QCOMPARE(labels[0].Y, 0);
        QCOMPARE(labels[0].Size, 9);
        QCOMPARE(labels[0].FontName, QStringLiteral("굴림"));
        QCOMPARE(LabelFontFamily(labels[0].FontName), QStringLiteral("NanumGothic"));
        QCOMPARE(labels[1].FontName, QStringLiteral("DejaVu Sans"));
        QCOMPARE(labels[1].X, 32);
        QCOMPARE(labels[1].Size, 2);
        QCOMPARE(labels[2].Text, QString());
        QCOMPARE(labels[2].X, 0); // keys of an unnamed section are not read
        // The labels are drawn into the panel's picture.
        auto d = MakeDevice(56, Record(4));
        c.Bind(d.get());
        const QImage with = c.Panel->PanelBitmap();
        // A model without a label file: an empty list, a plain picture.
        c.Panel->LoadLabelIni(57);
        QVERIFY(c.Panel->Labels().empty());
        auto other = MakeDevice(56, Record(4), 1002);
        c.Panel->Set_Switch(other.get());
        QVERIFY(with != c.Panel->PanelBitmap());
        QCOMPARE(c.Panel->PanelBitmap().size(), QSize(800, 82));
    }
};

// Faceplates whose controls carry internal numbers that are 0 or shifted: the first panel finds every port
// by its port number; the second keeps the internal numbers.
struct TFaceplate {
    int Model;
    std::vector<TPortPlan> Ports;
    std::vector<std::pair<int, int>> Combos;
    TConsoleModelRecord Rec;
};

TFaceplate KQ116() {
    TFaceplate f{29, {}, {}, Record(26)};
    for (int n = 1; n <= 24; ++n) {
        f.Ports.push_back({"UTP_", n, n, n <= 2 ? n - 1 : n});
    }
    for (int n = 21; n <= 26; ++n) {
        f.Ports.push_back({"SFP_", n, n, n, true});
    }
    SetRange(f.Rec.SFPRange, 21, 26);
    return f;
}

TFaceplate KQ122() {
    TFaceplate f{34, {}, {}, Record(28)};
    for (int n = 1; n <= 24; ++n) {
        const bool kept = n % 4 == 0 || n % 4 == 3;
        f.Ports.push_back({"UTP_", n, n, kept ? n : 0});
    }
    f.Ports.push_back({"SFP_", 25, 25, 0, true});
    for (int n = 26; n <= 28; ++n) {
        f.Ports.push_back({"SFP_", n, n, n, true});
    }
    f.Combos = {{20, 24}, {21, 25}, {22, 26}, {23, 27}};
    SetRange(f.Rec.SFPRange, 25, 28);
    return f;
}

TFaceplate RKQ301() {
    TFaceplate f{101, {{"UTP_", 1, 1, 1}, {"Wifi_", 24, 11, 0}, {"Wifi_", 51, 12, 11}}, {}, Record(12)};
    f.Rec.Flags[4] |= 0x01;
    return f;
}

class InternalNumbersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ByPortNumber_data() {
        QTest::addColumn<int>("Face"); // 0 KQ116, 1 KQ122, 2 RKQ301
        QTest::addColumn<int>("PortNo");
        QTest::addColumn<QString>("Control");
        QTest::newRow("KQ116 port 1 (internal 0)") << 0 << 1 << "UTP_01";
        QTest::newRow("KQ116 port 2 (internal 1)") << 0 << 2 << "UTP_02";
        QTest::newRow("KQ116 port 3") << 0 << 3 << "UTP_03";
        QTest::newRow("KQ122 port 2 (internal 0)") << 1 << 2 << "UTP_02";
        QTest::newRow("KQ122 port 25 (fibre, internal 0)") << 1 << 25 << "SFP_25";
        QTest::newRow("KQ122 port 26 (fibre partner)") << 1 << 26 << "SFP_26";
        QTest::newRow("RKQ301 port 11 (internal 0)") << 2 << 11 << "Wifi_24";
        QTest::newRow("RKQ301 port 12 (internal 11)") << 2 << 12 << "Wifi_51";
    }
    void ByPortNumber() {
        QFETCH(int, Face);
        QFETCH(int, PortNo);
        QFETCH(QString, Control);
        const TFaceplate f = Face == 0 ? KQ116() : Face == 1 ? KQ122() : RKQ301();
        TCase1 c(f.Ports, f.Combos);
        auto d = MakeDevice(f.Model, f.Rec);
        TConsoleModelRecord rec = f.Rec;
        SetRange(rec.GeRange, 1, 30);
        d->SetModelRecord(rec);
        SetPort(*d, PortNo, 1, 3);
        c.Bind(d.get());
        TCustomPort* expected = c.P(Control);
        // The lookup, also through the main form's interface.
        QCOMPARE(c.Panel->GetPort(PortNo), expected);
        QCOMPARE(static_cast<IFrontPanel*>(c.Panel)->GetPort(PortNo), static_cast<QWidget*>(expected));
        // An attack on port N marks that control and no other.
        d->StateRecord().DetectMask = 1ULL << PortNo;
        c.Panel->Load_DetectingFilter();
        for (TCustomPort* p : c.Panel->All) {
            QCOMPARE(p->MdsDetecting(), p == expected);
        }
        // A stored description of port N is the hint of that control and no other.
        c.Panel->SetPortDescript(PortNo, QStringLiteral("to the core"));
        for (TCustomPort* p : c.Panel->All) {
            QCOMPARE(p->Descript(), p == expected ? QStringLiteral("to the core") : QString());
            QCOMPARE(p->toolTip(), p->Descript());
        }
        // Hovering shows port N's tables.
        c.Panel->Port_MouseEnter(expected);
        QCOMPARE(c.Panel->La_PortLink->text(), PortLinkNames[1]);
        QCOMPARE(c.Panel->La_PortSpeed->text(), PortSpeedNames[3]);
        // Every port answers a double-click with its own number.
        c.Host->Shown.clear();
        QList<int> expectedNumbers;
        for (TCustomPort* p : c.Panel->All) {
            p->show();
            QTest::mouseDClick(p, Qt::LeftButton);
            expectedNumbers << p->PortID();
        }
        QCOMPARE(c.Host->Shown, expectedNumbers);
    }

    // A combo slave's partner is the port that names it.
    void ComboMaster() {
        const TFaceplate f = KQ122();
        TCase1 c(f.Ports, f.Combos);
        auto d = MakeDevice(f.Model, f.Rec);
        c.Bind(d.get());
        QCOMPARE(c.Panel->ComboMaster(c.P(QStringLiteral("SFP_25"))), c.P(QStringLiteral("UTP_21")));
        QCOMPARE(c.Panel->ComboMaster(c.P(QStringLiteral("UTP_01"))), nullptr);
    }

    // The second panel binds by internal number: port 1 is the control with internal number 1.
    void SecondPanelKeepsInternalNumbers() {
        TCase2 c({{"P", 1, 5, 1}, {"P", 2, 1, 2}});
        auto d = MakeDevice(0, Record(2));
        SetPort(*d, 1, 1, 3);
        SetPort(*d, 2, 2, 0);
        c.Bind(d.get());
        QCOMPARE(c.Panel->GetPort(1), c.P(QStringLiteral("P01")));
        c.Refresh();
        QCOMPARE(c.P(QStringLiteral("P01"))->PortState(), pst_100); // iKQ code: pst_100 with link
        QCOMPARE(c.P(QStringLiteral("P02"))->PortState(), pst_Off);
        d->StateRecord().DetectMask = 1ULL << 1;
        c.Panel->Load_DetectingFilter();
        QVERIFY(c.P(QStringLiteral("P01"))->MdsDetecting());
        QVERIFY(!c.P(QStringLiteral("P02"))->MdsDetecting());
        c.Panel->SetPortDescript(1, QStringLiteral("printer"));
        QCOMPARE(c.P(QStringLiteral("P01"))->Descript(), QStringLiteral("printer"));
        QCOMPARE(c.P(QStringLiteral("P02"))->Descript(), QString());
    }
};

class VisualKQSwitchV2Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void Offsets_data() {
        QTest::addColumn<int>("Model");
        QTest::addColumn<QPoint>("Offset");
        QTest::newRow("103") << 103 << QPoint(0, 35);
        QTest::newRow("104") << 104 << QPoint(0, 14);
        QTest::newRow("105") << 105 << QPoint(0, 39);
        QTest::newRow("106") << 106 << QPoint(0, 14);
        QTest::newRow("107") << 107 << QPoint(0, 17);
        QTest::newRow("108") << 108 << QPoint(0, 14);
        QTest::newRow("109") << 109 << QPoint(2, 13);
        QTest::newRow("110") << 110 << QPoint(5, 15);
        QTest::newRow("115") << 115 << QPoint(5, 15);
        QTest::newRow("111") << 111 << QPoint(8, 15);
        QTest::newRow("113") << 113 << QPoint(8, 15);
        QTest::newRow("114") << 114 << QPoint(8, 15);
        QTest::newRow("116") << 116 << QPoint(6, 13);
        QTest::newRow("118") << 118 << QPoint(8, 12);
        QTest::newRow("other") << 56 << QPoint(2, 14);
    }
    void Offsets() {
        QFETCH(int, Model);
        QFETCH(QPoint, Offset);
        TCase2 c({});
        auto d = MakeDevice(Model, Record(2));
        c.Panel->SetModelImageOffset(d.get());
        QCOMPARE(c.Panel->ModelImageOffsetNow(), Offset);
        // Where only Y is named, X keeps the last value.
        auto first = MakeDevice(116, Record(2), 1002);
        TCase2 k({});
        k.Panel->SetModelImageOffset(first.get());
        k.Panel->SetModelImageOffset(d.get());
        const bool onlyY = Model >= 103 && Model <= 108;
        QCOMPARE(k.Panel->ModelImageOffsetNow().x(), onlyY ? 6 : Offset.x());
    }

    // A missing caption picture shows the box on each bind of another device; the same device again is a
    // no-op; a present picture is drawn at its offset.
    void CaptionPicture() {
        TCase2 c({});
        auto a = MakeDevice(103, Record(2), 1001);
        auto b = MakeDevice(103, Record(2), 1002);
        c.Bind(a.get());
        const QString file = c.Dir.filePath(QStringLiteral("M_") + PictureName(103) + QStringLiteral(".JPG"));
        const QString box = QStringLiteral(" Image Not Found \r   (") + file + QStringLiteral(" )");
        QCOMPARE(c.Errors, QStringList{box});
        c.Panel->Set_Switch(a.get());
        QCOMPARE(c.Errors.size(), 1);
        c.Panel->Set_Switch(b.get());
        QCOMPARE(c.Errors, QStringList({box, box}));
        // A model outside 103 to 120 has no caption picture.
        auto plain = MakeDevice(56, Record(2), 1003);
        c.Panel->Set_Switch(plain.get());
        QCOMPARE(c.Errors.size(), 2);
        // With the file: no box, the picture at (0, 35).
        QImage overlay(40, 10, QImage::Format_RGB32);
        overlay.fill(QColor(250, 0, 0));
        QVERIFY(overlay.save(file, "JPG", 100));
        c.Panel->Set_Switch(a.get());
        QCOMPARE(c.Errors.size(), 2);
        const QColor at = c.Panel->PanelBitmap().pixelColor(20, 40);
        QVERIFY2(at.red() > 200 && at.green() < 60, qPrintable(at.name()));
        // No device: the panel and its parent hide.
        c.Panel->Set_Switch(nullptr);
        QVERIFY(!c.Host->isVisible());
    }

    // Message 5024 from the monitor repaints at once.
    void MonitorRepaints() {
        auto monitor = std::make_shared<TPortAdminStateMonitor>();
        ConsoleServices().PortMonitor = monitor;
        TCase2 c({{"P", 1, 1, 1}});
        auto d = MakeDevice(0, Record(1));
        c.Bind(d.get());
        QVERIFY(QTest::qWaitForWindowExposed(c.Host.get()));
        const int before = c.Panel->Repaints();
        Q_EMIT monitor->PoEAdminValues();
        QCOMPARE(c.Panel->Repaints(), before + 1);
        ConsoleServices().PortMonitor.reset();
    }

    // Neither timer blinks the attack marks of the second panel; the first panel's do.
    void MarksStaySteady() {
        TCase2 two({{"P", 1, 1, 1}});
        TCase1 one(Row("UTP_", 1, 1, false));
        auto d = MakeDevice(0, Record(1));
        auto d1 = MakeDevice(56, Record(1), 1002);
        SetPort(*d, 1, 1, 3);
        SetPort(*d1, 1, 1, 3);
        two.Bind(d.get());
        one.Bind(d1.get());
        d->StateRecord().DetectMask = 1ULL << 1;
        d1->StateRecord().DetectMask = 1ULL << 1;
        two.Refresh();
        one.Refresh();
        TCustomPort* steady = two.P(QStringLiteral("P01"));
        TCustomPort* blinking = one.P(QStringLiteral("UTP_01"));
        QVERIFY(steady->MdsDetecting());
        QSignalSpy ticks(&two.Panel->DetectTimer, &QTimer::timeout);
        QSignalSpy ticks1(&one.Panel->DetectTimer, &QTimer::timeout);
        QVERIFY(ticks.wait(5000));
        QVERIFY(ticks1.count() > 0 || ticks1.wait(5000));
        // A detected port starts with its mark shown; the second panel keeps it so.
        QVERIFY(steady->BlinkPhase());
        QCOMPARE(blinking->BlinkPhase(), ticks1.count() % 2 == 0);
    }
};

// Screenshots: the first panel with its back row, slots and supplies in both blink phases, the second with
// its caption picture.
class GenericPanelShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void FirstPanel() {
        std::vector<TPortPlan> ports = Row("UTP_", 1, 24, false);
        TCase1 c(ports, {}, kBackLeds);
        TDMImages images;
        int x = 10;
        for (TCustomPort* p : c.Panel->All) {
            p->SetImages(images.PortImages(QStringLiteral("CooperImages")));
            p->SetInnerLedPos(images.InnerLedPos(QStringLiteral("LedPos_28x24")));
            p->setGeometry(x, 30, 28, 24);
            x += 28 + (p->PortID() % 6 == 0 ? 8 : 0);
        }
        auto d = MakeDevice(56, SlotRecord());
        SetStateByte(*d, 75, 3);
        SetStateByte(*d, 96, 2);
        d->StateRecord().Power1State = 1;
        d->StateRecord().Power2State = 2;
        for (int n = 1; n <= 24; ++n) {
            SetPort(*d, n, n % 5 == 0 ? 2 : 1, 1 + n % 4);
        }
        SetPort(*d, 25, 1, 3);
        d->SetPortAdminState(7, 2);
        d->StateRecord().DetectMask = 1ULL << 3;
        c.Host->resize(1000, 180);
        c.Bind(d.get());
        c.Refresh();
        c.Panel->resize(980, 175);
        QVERIFY(c.P(QStringLiteral("UTP_03"))->NumberHidden());
        kro::test::SaveWidgetShot(*c.Host, QStringLiteral("generic_panel_back_row"));
        c.P(QStringLiteral("UTP_03"))->ToggleBlink();
        QVERIFY(!c.P(QStringLiteral("UTP_03"))->NumberHidden());
        kro::test::SaveWidgetShot(*c.Host, QStringLiteral("generic_panel_back_row_blink"));
    }

    void SecondPanel() {
        TCase2 c({{"P", 1, 1, 1}, {"P", 2, 2, 2}, {"P", 3, 3, 3}, {"P", 4, 4, 4}});
        TDMImages images;
        int x = 300;
        for (TCustomPort* p : c.Panel->All) {
            p->SetImages(images.PortImages(QStringLiteral("CooperImages")));
            p->SetInnerLedPos(images.InnerLedPos(QStringLiteral("LedPos_28x24")));
            p->setGeometry(x, 40, 28, 24);
            x += 28;
        }
        QImage overlay(120, 20, QImage::Format_RGB32);
        overlay.fill(QColor(30, 30, 90));
        {
            QPainter painter(&overlay);
            painter.setPen(Qt::white);
            painter.drawText(overlay.rect(), Qt::AlignCenter, QStringLiteral("MODEL CAPTION"));
        }
        QVERIFY(overlay.save(c.Dir.filePath(QStringLiteral("M_") + PictureName(103) + QStringLiteral(".JPG")), "JPG"));
        TTextDataAry labels{{QStringLiteral("1  2  3  4"), 300, 66, 7, QStringLiteral("굴림")}};
        c.Panel->SetLabels(labels);
        auto d = MakeDevice(103, Record(4));
        for (int n = 1; n <= 4; ++n) {
            SetPort(*d, n, n == 3 ? 2 : 1, n);
        }
        d->StateRecord().DetectMask = 1ULL << 2;
        c.Host->resize(1000, 120);
        c.Bind(d.get());
        c.Refresh();
        kro::test::SaveWidgetShot(*c.Host, QStringLiteral("generic_panel_second"));
        c.P(QStringLiteral("P02"))->ToggleBlink();
        kro::test::SaveWidgetShot(*c.Host, QStringLiteral("generic_panel_second_blink"));
        QVERIFY(c.Errors.isEmpty());
    }
};

KRO_WIDGET_TEST(VisualKQSwitchBackRowTest)
KRO_WIDGET_TEST(InternalNumbersTest)
KRO_WIDGET_TEST(VisualKQSwitchV2Test)
KRO_WIDGET_TEST(GenericPanelShots)

} // namespace
} // namespace kro::console

#include "UF_VisualKQSwitchParts_test.moc"
