/*
 * Builds the two port pickers on switches with different port groups and checks which boxes they
 * tick, grey out and hand back. Port texts such as fe1-3 go into the constructors as excluded and
 * current ports; the tests then tick boxes or change the operation and read Selection, Added and
 * Removed from Finish. On the FeGe and GeXe switches Row1 carries the numbered access ports and
 * Row2 the faster ports. ErrorBox is one hook shared by the pickers, so a test that expects an
 * error swaps it before building the form.
 */
#include "console/snmpconfig/UF_MDSEnablePort.h"
#include "console/snmpconfig/UF_PortRange.h"
#include "console/snmpconfig/tests/ConfigEditWorld.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace kro::console {
namespace {

// Collects the error boxes of the pickers while it lives.
class TPickerErrors {
public:
    // Has to be constructed before the form under test, because the pickers parse the current
    // value, and report errors, in their constructor.
    TPickerErrors() {
        FOld = TPortPickerBase::ErrorBox();
        // The function stored here captures this, so the object must stay where it is until the
        // destructor has put the former hook back.
        TPortPickerBase::ErrorBox() = [this](const QString& Text) { Texts << Text; };
    }
    ~TPickerErrors() { TPortPickerBase::ErrorBox() = FOld; }
    QStringList Texts;

private:
    std::function<void(const QString&)> FOld;
};

// Keeps the order of the row, so index 0 is the first port; callers compare the whole list or use
// count(true) for the number of ticked boxes.
QList<bool> Ticks(const std::vector<QCheckBox*>& Row) {
    QList<bool> ticks;
    for (const QCheckBox* box : Row) {
        ticks << box->isChecked();
    }
    return ticks;
}

QStringList Captions(const std::vector<QCheckBox*>& Row) {
    QStringList captions;
    for (const QCheckBox* box : Row) {
        captions << box->text();
    }
    return captions;
}

// 24 fe ports and 2 ge ports numbered 25 and 26.
std::unique_ptr<TKRODevice> FeGe() {
    // The ge ports are 25 and 26 on the device, yet their boxes read ge1 and ge2, which is why a
    // text may name them either way.
    auto device = EditedSwitch();
    SetPortGroups(*device, 1, 24, 25, 26);
    return device;
}

// 24 ge ports and 4 xe ports, named ge and xe.
std::unique_ptr<TKRODevice> GeXe() {
    auto device = EditedSwitch();
    SetPortGroups(*device, 0, 0, 1, 24, 1, 4, 0x60);
    return device;
}

// 48 ge ports named ge, no xe.
std::unique_ptr<TKRODevice> Ge48() {
    auto device = EditedSwitch();
    SetPortGroups(*device, 0, 0, 1, 48, 0, 0, 0x20);
    return device;
}

// Q_OBJECT stands in a .cpp here, so the moc output has to be included at the end of the file. Qt
// Test runs each private slot as a test of its own; each slot builds its own devices and forms, so
// none depends on another having run.
class UF_PortPickersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Which boxes a current value ticks, by port layout.
    void CurrentValueTicks() {
        // Device is a function and not a device, so that each case gets a fresh switch that no
        // earlier form has touched.
        struct Case {
            const char* What;
            std::unique_ptr<TKRODevice> (*Device)();
            QString Caption;
            QString Current;
            QStringList Row2;
            QList<bool> Row2Ticks;
            int Row1Ticked;
        };
        // The first two cases tick the same boxes, since ge25-26 gives device port numbers and
        // ge1-2 gives places in the row. In fe1-3,fe3 the port fe3 occurs twice but is one box, so
        // 3 are ticked. With the ARP caption ge1,xe2 ticks all four xe boxes although only xe2 is
        // named, while row 1 still follows the text and ticks ge1 alone; under another caption xe2
        // ticks just its own box.
        const Case cases[] = {
            {"ge25-26 ticks both ge boxes",
             FeGe,
             QStringLiteral("x"),
             QStringLiteral("ge25-26"),
             {QStringLiteral("ge1"), QStringLiteral("ge2")},
             {true, true},
             0},
            {"ge1-2 too",
             FeGe,
             QStringLiteral("x"),
             QStringLiteral("ge1-2"),
             {QStringLiteral("ge1"), QStringLiteral("ge2")},
             {true, true},
             0},
            {"fe ports in row 1",
             FeGe,
             QStringLiteral("x"),
             QStringLiteral("fe1-3,fe3"),
             {QStringLiteral("ge1"), QStringLiteral("ge2")},
             {false, false},
             3},
            {"arp mode ticks every xe port",
             GeXe,
             QStringLiteral("MDS - Arp Spoofing"),
             QStringLiteral("ge1,xe2"),
             {QStringLiteral("xe1"), QStringLiteral("xe2"), QStringLiteral("xe3"), QStringLiteral("xe4")},
             {true, true, true, true},
             1},
            {"xe ports outside arp mode",
             GeXe,
             QStringLiteral("x"),
             QStringLiteral("xe2"),
             {QStringLiteral("xe1"), QStringLiteral("xe2"), QStringLiteral("xe3"), QStringLiteral("xe4")},
             {false, true, false, false},
             0},
        };
        for (const Case& c : cases) {
            // The form gets a reference to the device, so the device is declared first and
            // outlives it.
            auto device = c.Device();
            TFM_PortRange form(nullptr, *device, false, QString(), c.Current, c.Caption);
            QVERIFY2(Captions(form.Row2) == c.Row2, c.What);
            QVERIFY2(Ticks(form.Row2) == c.Row2Ticks, c.What);
            QVERIFY2(Ticks(form.Row1).count(true) == c.Row1Ticked, c.What);
        }
        auto device = FeGe();
        TFM_PortRange form(nullptr, *device, false, QString(), QString(), QStringLiteral("x"));
        QCOMPARE(form.Row1.size(), std::size_t(24));
        QCOMPARE(form.Row1.front()->text(), QStringLiteral("fe1"));
    }

    // The selection and the added and removed ports after OK.
    void Differences() {
        // OK starts disabled, as the selection still equals the current value fe1-2; ticking fe3
        // is the change that enables it.
        auto device = FeGe();
        TFM_PortRange form(nullptr, *device, false, QString(), QStringLiteral("fe1-2"), QStringLiteral("x"));
        QVERIFY(!form.BTN_OK->isEnabled());
        form.Row1[2]->setChecked(true);
        QVERIFY(form.BTN_OK->isEnabled());
        auto r = form.Finish();
        QVERIFY(r.has_value());
        // The row 1 part ends in a comma even when nothing follows. Row 2 is appended behind it
        // without one, which gives fe2-3,ge2 further down.
        QCOMPARE(r->Selection, QStringLiteral("fe1-3,"));
        QCOMPARE(r->Added, QStringLiteral("fe3,"));
        QCOMPARE(r->Removed, QString());

        // The same form is changed and finished a second time. fe1 was in the current value and is
        // now unticked, so it is reported as removed.
        form.Row1[0]->setChecked(false);
        form.Row2[1]->setChecked(true);
        r = form.Finish();
        QCOMPARE(r->Selection, QStringLiteral("fe2-3,ge2"));
        QCOMPARE(r->Removed, QStringLiteral("fe1,"));
    }

    // Required selection, excluded ports, "Select All" and a part that does not parse.
    void OkExclusionsAndErrors() {
        auto device = FeGe();
        {
            // The third argument demands a selection: unticking fe1, the only ticked port, is a
            // change but leaves nothing selected, so OK stays off until fe2 is ticked.
            TFM_PortRange form(nullptr, *device, true, QString(), QStringLiteral("fe1"), QStringLiteral("x"));
            form.Row1[0]->setChecked(false);
            QVERIFY(!form.BTN_OK->isEnabled());
            form.Row1[1]->setChecked(true);
            QVERIFY(form.BTN_OK->isEnabled());
        }
        {
            // An excluded port is greyed by its device number too: ge26 is the second ge box.
            // "Select All" must pass over greyed boxes, so 24 fe ports less fe5 leave 23, and of
            // the two ge boxes only the first is ticked.
            TFM_PortRange form(nullptr, *device, false, QStringLiteral("fe5,ge26"), QString(), QStringLiteral("x"));
            QVERIFY(!form.Row1[4]->isEnabled());
            form.cb_ALL->click();
            QCOMPARE(Ticks(form.Row1).count(true), 23);
            QVERIFY(!form.Row1[4]->isChecked());
            QCOMPARE(Ticks(form.Row2), QList<bool>({true, false}));
        }
        {
            TPickerErrors errors;
            // The only part has no port number, so the constructor reports one error and ticks
            // nothing.
            TFM_PortRange form(nullptr, *device, false, QString(), QStringLiteral("fex"), QStringLiteral("x"));
            QCOMPARE(errors.Texts.size(), 1);
            QCOMPARE(Ticks(form.Row1).count(true), 0);
        }
    }

    // A part that does not parse: ticking stops there, while the added and removed ports pass over it.
    void BadPartInCurrentValue() {
        {
            auto device = FeGe();
            TPickerErrors errors;
            // Ticking handles fe2, reports fex and never reaches fe4. Finish reads the same text
            // again, skips fex and does find fe4, whose box is not ticked. So fe4 comes out as
            // removed although nobody touched a box.
            TFM_PortRange form(nullptr, *device, false, QString(), QStringLiteral("fe2,fex,fe4"), QStringLiteral("x"));
            QCOMPARE(errors.Texts.size(), 1);
            QCOMPARE(Ticks(form.Row1).count(true), 1);
            QVERIFY(form.Row1[1]->isChecked());
            const auto r = form.Finish();
            QVERIFY(r.has_value());
            QCOMPARE(r->Selection, QStringLiteral("fe2,"));
            QCOMPARE(r->Added, QString());
            QCOMPARE(r->Removed, QStringLiteral("fe4,"));
        }
        {
            auto device = GeXe();
            TPickerErrors errors;
            // The picker with an operation follows the same rule on ge ports: ge2 is ticked, gex
            // stops the ticking, and ge4 is reported as removed.
            TFM_MDSEnablePort form(nullptr, *device, QString(), QStringLiteral("ge2,gex,ge4"), QStringLiteral("Drop"),
                                   QStringLiteral("MDS - Enable Port Setting"));
            QCOMPARE(errors.Texts.size(), 1);
            QCOMPARE(Ticks(form.Row1).count(true), 1);
            QVERIFY(form.Row1[1]->isChecked());
            const auto r = form.Finish();
            QVERIFY(r.has_value());
            QCOMPARE(r->Selection, QStringLiteral("ge2,"));
            QCOMPARE(r->Added, QString());
            QCOMPARE(r->Removed, QStringLiteral("ge4,"));
        }
    }

    // The picker with an operation: Disable greys row 1 and allows OK; the uplink ports stay out.
    void OperationPicker() {
        auto device = GeXe();
        // ge24 is excluded and ge1-2 are the current ports, so two boxes start ticked and box 23,
        // counted from 0, starts greyed.
        TFM_MDSEnablePort form(nullptr, *device, QStringLiteral("ge24"), QStringLiteral("ge1-2"),
                               QStringLiteral("Drop"), QStringLiteral("MDS - Enable Port Setting"));
        QCOMPARE(form.Row1.size(), std::size_t(24));
        // This picker writes a blank between xe and the number, unlike TFM_PortRange, whose boxes
        // read xe1.
        QCOMPARE(form.Row2.front()->text(), QStringLiteral("xe 1"));
        QCOMPARE(Ticks(form.Row1).count(true), 2);
        QVERIFY(!form.Row1[23]->isEnabled());
        QVERIFY(!form.BTN_OK->isEnabled());
        QVERIFY(form.cb_ALL->isEnabled());
        // Index 0 is Disable. It needs no ports, so OK is allowed with the ticks unchanged, and
        // the boxes and "Select All" are locked.
        form.cb_Operation->setCurrentIndex(0);
        QVERIFY(form.BTN_OK->isEnabled());
        QVERIFY(!form.Row1[0]->isEnabled());
        QVERIFY(!form.cb_ALL->isEnabled());
        // Leaving Disable unlocks row 1 again, but it must not free the excluded ge24 along with
        // the rest.
        form.cb_Operation->setCurrentIndex(2);
        QVERIFY(form.Row1[0]->isEnabled());
        QVERIFY(!form.Row1[23]->isEnabled());
        form.Row1[2]->setChecked(true);
        const auto r = form.Finish();
        QVERIFY(r.has_value());
        // The operation comes back as the index of the combo box in text form, not as its label.
        QCOMPARE(r->Operation, QStringLiteral("2"));
        QCOMPARE(r->Selection, QStringLiteral("ge1-3,"));
        QCOMPARE(r->Added, QStringLiteral("ge3,"));
    }

    // Saves a picture of both pickers for each port layout. The only check is that a file name
    // came back, so a changed look does not fail here and has to be judged from the pictures.
    void Shots() {
        struct Case {
            const char* Name;
            std::unique_ptr<TKRODevice> (*Device)();
        };
        const Case cases[] = {{"FeGe", FeGe}, {"GeXe", GeXe}, {"Ge48", Ge48}};
        for (const Case& c : cases) {
            auto device = c.Device();
            TFM_PortRange range(nullptr, *device, false, QStringLiteral("ge2"), QStringLiteral("ge1,fe3-5"),
                                QStringLiteral("MDS - Uplink Port Setting"));
            // Brings the form to the size its contents ask for before the picture is taken.
            range.adjustSize();
            QVERIFY(
                !kro::test::SaveWidgetShot(range, QStringLiteral("UF_PortRange_") + QLatin1String(c.Name)).isEmpty());
            TFM_MDSEnablePort enable(nullptr, *device, QStringLiteral("ge2"), QStringLiteral("ge1,fe3-5"),
                                     QStringLiteral("Drop"), QStringLiteral("MDS - Enable Port Setting"));
            enable.adjustSize();
            QVERIFY(!kro::test::SaveWidgetShot(enable, QStringLiteral("UF_MDSEnablePort_") + QLatin1String(c.Name))
                         .isEmpty());
        }
    }
};

KRO_WIDGET_TEST(UF_PortPickersTest)

} // namespace
} // namespace kro::console

#include "UF_PortPickers_test.moc"
