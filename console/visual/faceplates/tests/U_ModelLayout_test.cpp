// The console's model layout: the shipped data agree with their derivation from the faceplates and with the
// shared model tables, a device's record merges them under the shared fields, and a home folder's file
// replaces them only when it reads as a whole.

#include "console/core/U_ConsoleModelRecord.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "console/visual/faceplates/U_ModelLayout.h"
#include "testing/WidgetTest.h"

#include "common/CU_Utils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace kro::console {
namespace {

using TRange = TModelLayoutEntry::TRange;

bool Inside(const TRange& R, int First, int Last) {
    return (R[0] == 0 && R[1] == 0) || (R[0] >= First && R[1] <= Last);
}

void Write(const QString& Path, const QByteArray& Text) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Text);
}

TConsoleModelRecord RecordOf(int Code) {
    TKRODevice d(0, 0, 0, 1001, QStringLiteral("sw"));
    d.SetDeviceType(kDeviceTypeOwnSwitch);
    d.SetModelCode(static_cast<std::uint8_t>(Code));
    return d.ModelRecord();
}

const QList<int> kPoEOutsideCopper{36, 84};

class FaceplateModelLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { SetConsoleModelRecordProvider({}); }

    void shippedDataAreTheDerivation() {
        const TModelLayoutTable& shipped = BuiltInModelLayout();
        QCOMPARE(shipped.size(), std::size_t{128});
        const TModelLayoutTable derived = DeriveModelLayout(BuiltInFaceplates());
        for (const auto& [code, entry] : derived) {
            QVERIFY2(shipped.count(code) == 1 && shipped.at(code) == entry, qPrintable(QString::number(code)));
        }
        QCOMPARE(derived.size(), shipped.size());
        // A few rows read as the family table says.
        QCOMPARE(shipped.at(66).SFP2, (TRange{1, 48})); // KQ147: fibre in the second range, quad after
        QCOMPARE(shipped.at(66).SFPQ, (TRange{49, 52}));
        QCOMPARE(shipped.at(66).Flags[1] & 0x80, 0x80);      // XQ
        QCOMPARE(shipped.at(22).Flags[1] & 0x10, 0x10);      // KQ108: GF
        QCOMPARE(shipped.at(84).SFP2, (TRange{37, 44}));     // KQ165's second fibre run
        QCOMPARE(shipped.at(101).Flags[4], std::uint8_t{1}); // radios
        QCOMPARE(shipped.at(35).Flags[2] & 0xC2, 0xC2);      // KQ123: back row, slots, two supplies
        QCOMPARE(shipped.at(85).Flags[2] & 0x40, 0);         // the second panel draws no back row
    }

    void derivedDataAgreeWithTheSharedTables() {
        QList<int> poeOutside;
        for (const auto& [code, e] : BuiltInModelLayout()) {
            const TPortLayoutProfile& shared = ModelLayout(code);
            const int ports = shared.PortCount;
            const QByteArray where = "model " + QByteArray::number(code) + " of " + QByteArray::number(ports);
            for (const TRange* r : {&e.Ge, &e.Xe, &e.Copper, &e.SFP, &e.SFP2, &e.SFPQ}) {
                QVERIFY2(Inside(*r, 0, ports), where.constData());
            }
            if (shared.PoELast != 0 && (shared.PoEFirst < e.Copper[0] || shared.PoELast > e.Copper[1])) {
                poeOutside << code;
            }
        }
        // The shared profiles of these models give a PoE range past the faceplate's copper ports (KQ125: 1 to 28
        // on copper 1 to 24; KQ165: 5 to 8 on copper 25 to 36); the shared tables keep their range.
        QCOMPARE(poeOutside, kPoEOutsideCopper);
    }

    void recordsMergeUnderTheSharedFields() {
        QTemporaryDir home;
        InstallModelLayout(home.path()); // no file there: the shipped data
        const TConsoleModelRecord kq123 = RecordOf(35);
        QCOMPARE(kq123.CopperRange[1], std::uint8_t{24});
        QCOMPARE(kq123.SFPRange[0], std::uint8_t{21});
        QCOMPARE(kq123.PortCount, ModelLayout(35).PortCount);
        // A file that sets the PoE bit of a model without PoE: the bit stays the shared table's.
        const int plain = 16;
        QVERIFY(!ModelLayout(plain).IsPoE());
        Write(home.filePath(QStringLiteral("model-layout.json")),
              R"({"models": {"16": {"copper": [1, 8], "sfp": [9, 10], "flags": [0, 40, 0, 0, 0]}}})");
        InstallModelLayout(home.path());
        const TConsoleModelRecord rec = RecordOf(plain);
        QCOMPARE(rec.CopperRange[1], std::uint8_t{8});
        QCOMPARE(rec.Flags[1], std::uint8_t{0x20});
        QCOMPARE(rec.PoEFirst, ModelLayout(plain).PoEFirst);
        // The file replaces the shipped data as a whole: a model it does not name gets no ranges.
        QCOMPARE(RecordOf(35).CopperRange[1], std::uint8_t{0});
        SetConsoleModelRecordProvider({});
        QCOMPARE(RecordOf(35).CopperRange[1], std::uint8_t{0});
        QCOMPARE(RecordOf(35).PortCount, ModelLayout(35).PortCount);
    }

    void badHomeFilesAreRefusedWhole() {
        struct TCase {
            const char* Name;
            QByteArray Text;
            const char* Why;
        };
        const TCase cases[] = {
            {"not JSON", "{\"models\": {", "not a JSON object"},
            {"no models", R"({"model": {}})", "no \"models\""},
            {"unknown model", R"({"models": {"140": {}}})", "unknown model"},
            {"negative model", R"({"models": {"-1": {}}})", "unknown model"},
            {"model name", R"({"models": {"KQ106": {}}})", "unknown model"},
            {"leading zero", R"({"models": {"016": {}}})", "unknown model"},
            {"range past the tables", R"({"models": {"16": {"copper": [1, 65]}}})", "copper is not a range"},
            {"backwards range", R"({"models": {"16": {"sfp": [10, 9]}}})", "sfp is not a range"},
            {"fraction", R"({"models": {"16": {"ge": [1, 2.5]}}})", "ge is not a range"},
            {"number past any integer", R"({"models": {"16": {"copper": [1, 87777777777777777777777777]}}})",
             "copper is not a range"},
            {"huge first", R"({"models": {"16": {"fe": [-1e300, 4]}}})", "fe is not a range"},
            {"flag byte", R"({"models": {"16": {"flags": [0, 256, 0, 0, 0]}}})", "flag byte"},
            {"four flags", R"({"models": {"16": {"flags": [0, 0, 0, 0]}}})", "five bytes"},
            {"unknown field", R"({"models": {"16": {"copperr": [1, 2]}}})", "unknown field"},
            {"one good one bad", R"({"models": {"16": {"copper": [1, 8]}, "17": {"copper": [3]}}})", "model 17"},
            {"too large", QByteArray(kMaxModelLayoutDocument + 1, ' '), "larger than 1 MiB"},
        };
        QTemporaryDir home;
        const QString file = home.filePath(QStringLiteral("model-layout.json"));
        for (const TCase& c : cases) {
            QString why;
            QVERIFY2(!ReadModelLayout(c.Text, &why).has_value(), c.Name);
            QVERIFY2(why.contains(QLatin1String(c.Why)),
                     qPrintable(QLatin1String(c.Name) + QStringLiteral(": ") + why));
            Write(file, c.Text);
            QVERIFY2(LoadModelLayout(file) == BuiltInModelLayout(), c.Name);
        }
        InstallModelLayout(home.path());
        QCOMPARE(RecordOf(35).CopperRange[1], std::uint8_t{24}); // the built-in data stayed
    }
};

} // namespace
} // namespace kro::console

using kro::console::FaceplateModelLayoutTest;
KRO_WIDGET_TEST(FaceplateModelLayoutTest)
#include "U_ModelLayout_test.moc"
