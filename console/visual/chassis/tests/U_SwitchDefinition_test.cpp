/*
 * Tests the card definition as plain data, without creating a card widget: which JSON texts are
 * refused and with what message, and whether a definition survives writing and reading.
 * ParseCardDefinition gives either a Card or an Error with a Detail, and WriteCardDefinition turns
 * a Card back into JSON. Two helpers are covered as well, the one that moves port outlines inwards
 * and the check for valid names. The tests are tables of cases run through one loop, with the case
 * name as the failure message where one is given.
 */
#include "console/visual/chassis/U_SwitchDefinition.h"
#include "console/visual/chassis/U_SwitchUtils.h"
#include "testing/WidgetTest.h"

#include <QFile>
#include <QTest>

#include <vector>

namespace kro::chassis {
namespace {

QByteArray ReadData(const char* Name) {
    QFile file(QStringLiteral(KRO_CARD_TEST_DATA "/") + QLatin1String(Name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Makes a switch card of Count modules with Ports ports each. Modules(2, 8) gives M0 and M1 with a
// PortCount of 8; the names differ, so such a definition is never refused for a duplicate name.
QByteArray Modules(int Count, int Ports) {
    QByteArray modules;
    for (int i = 0; i < Count; ++i) {
        // The first literal has to be a QByteArray, because adding two plain character pointers
        // would not compile.
        modules += (i > 0 ? "," : "") + QByteArray("{\"Name\": \"M") + QByteArray::number(i) +
                   "\", \"PortCount\": " + QByteArray::number(Ports) + "}";
    }
    return R"({"class": "TKRO_Switch", "PortModules": [)" + modules + "]}";
}

struct RefusedCase {
    const char* Name;
    QByteArray Json;
    QString Error;
};

// Kept outside the test class: the meta-object compiler does not read raw strings that span lines.
std::vector<RefusedCase> RefusedCases() {
    const QString tree = TreeErrorText();
    // The size cases go over one limit at a time: 129 ports in one module, 5 x 128 = 640 on the
    // card, or 33 modules with only 33 ports between them. Errors in names quote the name, so the
    // message for an empty name starts with a space.
    const std::vector<RefusedCase> cases = {
        {"not JSON", "object TKRO_Switch end", tree},
        {"a list at the root", "[1, 2]", tree},
        {"another root kind", R"({"class": "TForm"})", tree},
        {"no kind", R"({"Width": 800})", tree},
        {"width 0", R"({"class": "TKRO_Switch", "Width": 0})", tree},
        {"width as text", R"({"class": "TKRO_Switch", "Width": "wide"})", tree},
        {"fractional size", R"({"class": "TKRO_Switch", "Height": 13.5})", tree},
        {"huge coordinate", R"({"class": "TBackboneMP", "LED_PosX": 1e12})", tree},
        {"bad colour", R"({"class": "TKRO_Switch", "FrameColor": "#12345"})", tree},
        {"bad enumeration", R"({"class": "TKRO_Switch", "PortModules": [{"Name": "A", "PortType": 3}]})", tree},
        {"too many ports in a module", Modules(1, 129), tree},
        {"too many ports on the card", Modules(5, 128), tree},
        {"too many modules", Modules(33, 1), tree},
        {"more port entries than ports",
         R"({"class": "TKRO_Switch", "PortModules": [{"Name": "A", "PortCount": 1,
                 "Ports": [{"Name": "P1"}, {"Name": "P2"}]}]})",
         tree},
        {"front picture not base64", R"({"class": "TKRO_Switch", "FrontImage": "@@@"})", tree},
        {"bigger than the limit", QByteArray(kMaxDefinitionBytes + 1, ' '), tree},
        {"module name not an identifier", R"({"class": "TKRO_Switch", "PortModules": [{"Name": "1st"}]})",
         "1st is not a valid Button name !"},
        {"duplicate module names", R"({"class": "TKRO_Switch", "PortModules": [{"Name": "A"}, {"Name": "A"}]})",
         "A is not a valid Button name !"},
        {"duplicate port names",
         R"({"class": "TKRO_Switch", "PortModules": [{"Name": "A", "PortCount": 2,
                 "Ports": [{"Name": "P"}, {"Name": "P"}]}]})",
         "P is not a valid Button name !"},
        {"empty loose port name", R"({"class": "TKRO_Switch", "SwitchPorts": [{"Name": ""}]})",
         " is not a valid Button name !"},
    };
    return cases;
}

class SwitchDefinitionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedDefinitions() {
        for (const RefusedCase& c : RefusedCases()) {
            const TCardDefResult result = ParseCardDefinition(c.Json);
            QVERIFY2(!result.Card.has_value(), c.Name);
            // The error text has to match exactly, while Detail only has to hold something.
            QVERIFY2(result.Error == c.Error, qPrintable(QString::fromLatin1(c.Name) + ": " + result.Error));
            QVERIFY2(!result.Detail.isEmpty(), c.Name);
        }
    }

    void roundTrip() {
        for (const char* file : {"line_card.json", "mp_card.json", "fabric_card.json"}) {
            const TCardDefResult first = ParseCardDefinition(ReadData(file));
            QVERIFY2(first.Card.has_value(), qPrintable(first.Detail));
            // The two structures are compared, not the texts, so the files may differ from the
            // writer in spacing and order of keys.
            const TCardDefResult second = ParseCardDefinition(WriteCardDefinition(*first.Card));
            QVERIFY2(second.Card.has_value(), qPrintable(second.Detail));
            QVERIFY2(*first.Card == *second.Card, file);
        }
        // The loop above has already ended the test if this file did not parse, so the card can be
        // taken without asking.
        const TCardDef line = *ParseCardDefinition(ReadData("line_card.json")).Card;
        QCOMPARE(line.PortModules.size(), std::size_t(3));
        QCOMPARE(line.PortModules[1].Ports.front().Name, QStringLiteral("Uplink13"));
        // The optional is compared as a whole, so a flag that is absent from the file fails here
        // just as false would.
        QCOMPARE(line.PortModules[1].Ports.front().IsUplink, std::optional<bool>(true));
        QCOMPARE(line.PortModules[0].PortImages, std::optional<QString>(QStringLiteral("CopperImages")));
    }

    void outlineInsets() {
        struct Case {
            const char* Name;
            TOutlineKind Kind;
            QPoint Point;
            int Inset;
            QPoint Expected;
        };
        // The point is placed second so that the first-point rule does not apply.
        const std::vector<Case> cases = {
            {"copper left, top", ok_Copper, {14, 5}, 2, {16, 7}},
            {"copper right, bottom", ok_Copper, {15, 20}, 2, {13, 18}},
            {"y 12 moves down", ok_Copper, {3, 12}, 1, {4, 13}},
            {"fibre band 1", ok_Fibre, {7, 1}, 1, {8, 2}},
            {"fibre band 2", ok_Fibre, {10, 19}, 1, {9, 18}},
            {"fibre band 3", ok_Fibre, {17, 17}, 2, {19, 15}},
            {"fibre band 4", ok_Fibre, {26, 1}, 1, {25, 2}},
            {"double fibre band 2", ok_FibreII, {9, 3}, 1, {8, 4}},
            {"double fibre band 3", ok_FibreII, {15, 1}, 1, {16, 2}},
            {"double fibre band 4", ok_FibreII, {23, 3}, 1, {22, 4}},
            {"double fibre band 5", ok_FibreII, {29, 17}, 2, {31, 15}},
            {"double fibre band 6", ok_FibreII, {37, 17}, 2, {35, 15}},
        };
        for (const Case& c : cases) {
            // The first point is always moved right and down, whatever the kind. By the copper
            // rule x 30 would move left, which is why the tested point goes second.
            const std::vector<QPoint> moved = InsetOutline({QPoint(30, 30), c.Point}, c.Kind, c.Inset);
            QVERIFY2(moved[1] == c.Expected, c.Name);
            QCOMPARE(moved[0], QPoint(30 + c.Inset, 30 + c.Inset));
        }
        QCOMPARE(PortOutline(ok_Copper, true).size(), std::size_t(13));
        QCOMPARE(PortOutline(ok_Fibre, false)[2], QPoint(10, 3));
        // The double fibre outline is the same for both values of the flag.
        QCOMPARE(PortOutline(ok_FibreII, true), PortOutline(ok_FibreII, false));
    }

    void identifiers() {
        struct Case {
            const char* Name;
            bool Valid;
        };
        const std::vector<Case> cases = {{"SwitchPort1", true}, {"_a9", true}, {"9a", false},
                                         {"a b", false},        {"", false},   {"ä", false}};
        for (const Case& c : cases) {
            // Decoding as UTF-8 makes "ä" a single letter, which is still refused: being a letter
            // is not enough.
            QCOMPARE(IsValidIdent(QString::fromUtf8(c.Name)), c.Valid);
        }
    }
};

} // namespace
} // namespace kro::chassis

using kro::chassis::SwitchDefinitionTest;
KRO_WIDGET_TEST(SwitchDefinitionTest)
#include "U_SwitchDefinition_test.moc"
