// The faceplate data against the family table of the switch models, typed here as the table reads (a row per
// layout: classes with their model codes, parent, copper and fibre ports with internal numbers where they
// differ, other ports, combo pairs), the named LEDs, the aliases, the panel class table, and the loader's
// refusal of bad documents.

#include "console/main/U_PanelClassTable.h"
#include "console/visual/faceplates/U_FaceplateRegistry.h"
#include "testing/WidgetTest.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace kro::console {
namespace {

// Checks the built-in faceplate plans against tables typed in this test, so that a change in the
// data shows up as a mismatch with a named class. The rows are compact text: RowClasses and
// ParseGroup turn them into codes and port lists, PlanGroup brings a loaded plan into the same
// shape, and the two are compared field by field. The other tests cover single ports, LED names,
// aliases, the code-to-class table, the automatic layout and the loader's refusals. Adding or
// removing a faceplate means changing the family rows, the LED rows and the counts together.
struct TFamilyRow {
    // Class names separated by commas, each with its model codes in brackets and an optional star,
    // as in "TVFM_KQ154 (73)*". All classes of a row share the remaining columns, so a class that
    // differs in one of them needs a row of its own.
    const char* Classes;
    // "-" and "TFM_VisualKQSwitchV2" both mean that the plan names no parent; they differ in the
    // engine the plan must have. Any other text is the parent plan's name, compared literally.
    const char* Parent;
    // The count, the numbers printed on the front and, where they differ, the internal numbers:
    // "10: 1-10 (internal 1-8, 11-12)" pairs printed port 9 with internal 11.
    const char* Copper;
    const char* Fibre;
    // The leading word decides the group this text is checked against, quad or wireless; the group
    // that is not named must be absent from the plan.
    const char* Other;
    // Compared as text with the joined output of ComboText, so the wording, the order of the pairs
    // and the "; " between them must match exactly.
    const char* Combos;
};

// clang-format off
const TFamilyRow kFamily[] = {
    {"TVFM_KQ101 (100)",
     "-", "5: 1-5", "-", "-", "-"},
    {"TVFM_KQ103 (16), TVFM_KQ104 (17)",
     "-", "10: 1-10 (internal 1-8, 11-12)", "2: 9-10", "-", "-"},
    {"TVFM_KQ106 (18, 103, 121, 129), TVFM_KQ110 (20, 105, 122, 130)",
     "-", "26: 1-26", "2: 25-26", "-", "-"},
    {"TVFM_KQ107 (19, 104, 123, 131)",
     "-", "24: 1-24", "4: 21-24", "-", "copper 21-24 with fibre 21-24"},
    {"TVFM_KQ108 (22, 107)",
     "-", "12: 13-24", "24: 1-24", "-", "fibre 13-24 with copper 13-24"},
    {"TVFM_KQ109 (21, 106, 124), TVFM_KQ114 (26, 111)",
     "-", "24: 1-24", "4: 21-24", "-", "-"},
    {"TVFM_KQ111 (23, 108, 132), TVFM_KQ112 (24, 109)",
     "-", "48: 1-48", "4: 45-48", "-", "-"},
    {"TVFM_KQ113 (25, 110)",
     "-", "26: 1-26 (internal 0, 2-26)", "2: 27-28", "-", "-"},
    {"TVFM_KQ115 (28, 113)",
     "-", "24: 1-24 (internal 1-17, 19-24)", "4: 21-24", "-", "copper 21-24 with fibre 21-24"},
    {"TVFM_KQ116 (29, 114)",
     "-", "24: 1-24 (internal 0-1, 3-24)", "6: 21-26", "-", "-"},
    {"TVFM_KQ117 (31, 116)",
     "-", "12: 13-24", "26: 1-26", "-", "-"},
    {"TVFM_KQ118 (30, 115, 127)",
     "-", "24: 1-24", "6: 21-26", "-", "-"},
    {"TVFM_KQ119 (27, 112), TVFM_KQ140 (52), TVFM_KQ143 (53)",
     "-", "26: 1-26", "2: 27-28", "-", "-"},
    {"TVFM_KQ120 (32), TVFM_KQ121 (33), TVFM_KQ141 (54), TVFM_KQ142 (55, 128), TVFM_KQ152 (71), TVFM_KQ153 (72), TVFM_KQ154 (73)*, TVFM_KQ155 (74)",
     "-", "24: 1-24", "4: 25-28", "-", "copper 21-24 with fibre 25-28"},
    {"TVFM_KQ122 (34)",
     "-", "24: 1-24 (internal 0, 3-4, 7-8, 11-12, 15-16, 19-20, 23-24)", "4: 25-28 (internal 0, 26-28)", "-", "copper 21-24 with fibre 25-28"},
    {"TVFM_KQ123 (35), TVFM_KQ125 (36)",
     "-", "24: 1-24", "4: 21-24", "-", "copper 21-24 with fibre 21-24; fibre 21-24 with copper 21-24"},
    {"TVFM_KQ124 (37)",
     "-", "12: 13-24", "24: 1-24", "-", "-"},
    {"TVFM_KQ126 (38, 117), TVFM_KQ129 (39, 118)",
     "-", "50: 1-50", "2: 51-52", "-", "-"},
    {"TVFM_KQ127 (40, 119, 125), TVFM_KQ128 (41, 120, 126), TVFM_KQ146 (64, 65)",
     "-", "48: 1-48", "4: 47-50", "-", "copper 47-48 with fibre 47-48"},
    {"TVFM_KQ130 (42)",
     "-", "48: 1-48", "4: 49-52", "-", "copper 47-48 with fibre 49-50"},
    {"TVFM_KQ131 (43), TVFM_KQ132 (44)",
     "-", "48: 1-48", "4: 45-48", "-", "copper 47-48 with fibre 45-46"},
    {"TVFM_KQ133 (45)",
     "-", "48: 1-48", "4: 45-48", "-", "copper 45-48 with fibre 45-48"},
    {"TVFM_KQ134 (46), TVFM_KQ135 (47)",
     "-", "10: 1-8, 11-12", "2: 9-10", "-", "-"},
    {"TVFM_KQ136 (48), TVFM_KQ137 (49)",
     "-", "18: 1-16, 19-20", "2: 17-18", "-", "-"},
    {"TVFM_KQ138 (50)",
     "-", "24: 1-24", "6: 21-26", "-", "copper 21-24 with fibre 21-24"},
    {"TVFM_KQ139 (51)",
     "-", "24: 1-24 (internal 0, 3-4, 7-8, 11-12, 15-16, 19-20, 23-24)", "6: 21-26", "-", "copper 21-24 with fibre 21-24"},
    {"TVFM_KQ144 (62)",
     "-", "24: 1-24 (internal 1-12, 14-16, 18-24, 27)", "4: 25-28", "-", "copper 21-24 with fibre 25-28"},
    {"TVFM_KQ145 (63)",
     "-", "24: 1-24 (internal 1-21, 23-24)", "4: 25-28", "-", "copper 21-24 with fibre 25-28"},
    {"TVFM_KQ147 (66)*",
     "-", "-", "48: 1-48", "quad 4: 49-52", "-"},
    {"TVFM_KQ148 (67)*, TVFM_KQ149 (68)*",
     "-", "10: 1-10", "2: 11-12", "-", "-"},
    {"TVFM_KQ150 (69)*, TVFM_KQ151 (70)*",
     "-", "18: 1-18", "2: 19-20", "-", "-"},
    {"TVFM_KQ156 (75), TVFM_PX403 (90, 96), TVFM_PX404 (91, 97)",
     "-", "24: 1-24", "4: 25-28", "-", "-"},
    {"TVFM_KQ157 (76)",
     "TVFM_KQ156", "24: 1-24", "4: 25-28", "-", "-"},
    {"TVFM_KQ158 (77)*",
     "-", "48: 1-48", "4: 49-52", "-", "-"},
    {"TVFM_KQ159 (78), TVFM_KQ160 (79), TVFM_KQ161 (80)",
     "TVFM_KQ158", "48: 1-48", "4: 49-52", "-", "-"},
    {"TVFM_KQ162 (81)*",
     "-", "48: 1-48 (internal 1-29, 31-48)", "4: 49-52", "-", "-"},
    {"TVFM_KQ163 (82)",
     "TVFM_KQ162", "48: 1-48 (internal 1-29, 31-48)", "4: 49-52", "-", "-"},
    {"TVFM_KQ164 (83)",
     "TFM_VisualKQSwitchV2", "10: 1-10", "2: 11-12", "-", "-"},
    {"TVFM_KQ165 (84)",
     "TFM_VisualKQSwitchV2", "12: 25-36", "32: 1-24, 37-44", "-", "-"},
    {"TVFM_KQ166 (85)*",
     "TFM_VisualKQSwitchV2", "24: 1-24", "2: 25-26", "-", "-"},
    {"TVFM_KQ167 (87), TVFM_KQ168 (86)",
     "TVFM_KQ166", "24: 1-24", "2: 25-26", "-", "-"},
    {"TVFM_PX401 (88, 92), TVFM_PX402 (89, 93)",
     "-", "8: 1-8", "2: 9-10", "-", "-"},
    {"TVFM_PX405 (94)",
     "-", "14: 1-14", "2: 15-16", "-", "-"},
    {"TVFM_PX406 (95)",
     "TVFM_PX405", "14: 1-14", "2: 15-16", "-", "-"},
    {"TVFM_PX407 (98)*",
     "TVFM_PX403", "24: 1-24", "4: 25-28", "-", "-"},
    {"TVFM_PX408 (99)",
     "TVFM_PX404", "24: 1-24", "4: 25-28", "-", "-"},
    {"TVFM_RKQ301 (101)*",
     "-", "1: 1", "-", "wireless 2: 11-12 (internal 0, 11)", "-"},
    {"TVFM_RKQ302 (102)*",
     "-", "2: 1-2", "-", "wireless 2: 11-12 (internal 0, 11)", "-"},
    {"TVFM_DV501 (135)",
     "-", "8: 0-7 (internal 0, 3-6)", "-", "-", "-"},
    {"TVFM_iKQ201 (-)*",
     "TFM_VisualKQSwitchV2", "-", "-", "-", "-"},
    {"TVFM_iKQ202 (0)",
     "TVFM_iKQ201", "4: 1-4", "2: 5-6", "-", "-"},
    {"TVFM_iKQ203 (2), TVFM_iKQ205 (1)",
     "TVFM_iKQ201", "8: 1-8", "2: 9-10", "-", "-"},
    {"TVFM_iKQ204 (3)",
     "TVFM_iKQ203", "8: 1-8", "2: 9-10", "-", "-"},
    {"TVFM_iKQ206 (4)",
     "TVFM_iKQ201", "2: 9-10 (internal 25-26)", "28: 1-16 (internal 1-24, 27-30)", "-", "-"},
    {"TVFM_iKQ207 (5)",
     "TVFM_iKQ206", "2: 9-10 (internal 25-26)", "28: 1-16 (internal 1-24, 27-30)", "-", "-"},
    {"TVFM_iKQ208 (6)",
     "TVFM_iKQ201", "4: 1-4", "2: 1-2 (internal 5-6)", "-", "-"},
    {"TVFM_iKQ209 (8), TVFM_iKQ210 (7)",
     "TVFM_iKQ208", "4: 1-4", "2: 1-2 (internal 5-6)", "-", "-"},
    {"TVFM_iKQ211 (9)*",
     "TVFM_iKQ201", "8: 1-8", "2: 1-2 (internal 9-10)", "-", "-"},
    {"TVFM_iKQ212 (11), TVFM_iKQ213 (10)",
     "TVFM_iKQ211", "8: 1-8", "2: 1-2 (internal 9-10)", "-", "-"},
    {"TVFM_iKQ214 (12)",
     "TVFM_iKQ201", "8: 1-8", "4: 1-2, 9-10 (internal 9-12)", "-", "-"},
    {"TVFM_iKQ215 (13), TVFM_iKQ216 (15)*, TVFM_iKQ217 (14)",
     "TVFM_iKQ214", "8: 1-8", "4: 1-2, 9-10 (internal 9-12)", "-", "-"},
};

// The LEDs each form looks up by name; KQ149's attack LED carries the name the base looks for.
struct TLedRow {
    // Compared with the plan's list as a whole, so order and letter case count: "Led_sys" and
    // "Led_Sys" are different names.
    QStringList Names;
    QStringList Classes;
};
// Both ends are included: Span("KQ", 103, 104) gives TVFM_KQ103 and TVFM_KQ104. Numbers between
// the ends that have no faceplate would fail the lookup in the test, so gaps are written as
// separate spans.
QStringList Span(const char* Prefix, int First, int Last) {
    QStringList out;
    for (int n = First; n <= Last; ++n) {
        out << QStringLiteral("TVFM_%1%2").arg(QLatin1String(Prefix)).arg(n);
    }
    return out;
}
QStringList Named(std::initializer_list<const char*> Names) {
    QStringList out;
    for (const char* n : Names) {
        out << QStringLiteral("TVFM_") + QLatin1String(n);
    }
    return out;
}
// Together the rows have to cover all 94 faceplates; a class that no row names leaves the test's
// count of seen names short.
std::vector<TLedRow> LedRows() {
    return {
        {{"LED_Power", "Led_Alarm"},
         Named({"DV501", "KQ124", "PX401", "PX402"}) + Span("KQ", 103, 104) + Span("KQ", 106, 119) + Span("KQ", 126, 131) +
             Span("KQ", 134, 147) + Span("KQ", 152, 155) + Span("iKQ", 202, 204)},
        {{"LED_Power", "Led_sys"}, Named({"iKQ205"}) + Span("iKQ", 208, 213)},
        {{"LED_Power", "Led_Run"}, Named({"PX403", "PX404", "PX407", "PX408"})},
        {{}, Named({"PX405", "PX406", "iKQ201"})},
        {{"LED_Cloud", "LED_MDS", "LED_Power", "Led_Alarm"}, Named({"KQ148", "KQ149", "KQ150", "KQ151", "KQ164"})},
        {{"LED_Power1", "LED_Power2", "Led_Sys"}, Named({"KQ156", "KQ157", "KQ162", "KQ163"})},
        {{"LED_Power", "Led_Sys"}, Span("KQ", 158, 161)},
        {{"LED_Alarm", "LED_Power"}, Span("iKQ", 214, 217)},
        {{"LED_Power", "LED_Run", "Led_Alarm"}, Span("KQ", 120, 122)},
        {{"LED_Power1", "LED_Power2", "LED_Run", "LED_Slot1", "LED_Slot2", "Led_Alarm"}, Named({"KQ123", "KQ132"})},
        {{"LED_Power1", "LED_Power2", "LED_Run", "LED_Slot1", "LED_Slot2", "Led_Alarm", "LED_IsPoE"}, Named({"KQ125"})},
        {{"LED_Power1", "LED_Power2", "LED_Run", "LED_Slot1", "LED_Slot2", "Led_Alarm", "LED_PoE"}, Named({"KQ133"})},
        {{"LED_Run", "Led_Alarm"}, Span("KQ", 166, 168)},
        {{"LED_Power"}, Named({"RKQ301", "RKQ302"})},
        {{"LED_Power1"}, Named({"iKQ206", "iKQ207"})},
        {{"LED_Power", "LED_sys", "Led_Alarm"}, Named({"KQ101"})},
        {{"LED_Power1", "LED_Power2", "LED_Run", "Led_Alarm"}, Named({"KQ165"})},
    };
}

struct TAliasRow {
    const char* Class;
    const char* Port;
    // Compared literally, including the "#" in texts such as "ge #", which is part of the stored
    // alias.
    const char* Alias;
};
// On TVFM_KQ140 the fibre aliases run against the port order: UTP_25 shares "ge 1" with SFP_28,
// and UTP_26 shares "ge 2" with SFP_27. Sorting these rows by port number must not swap them.
const TAliasRow kAliases[] = {
    {"TVFM_KQ104", "UTP_09", "ge 1"}, {"TVFM_KQ104", "UTP_10", "ge 2"}, {"TVFM_KQ104", "SFP_09", "ge 1"},
    {"TVFM_KQ104", "SFP_10", "ge 2"}, {"TVFM_KQ103", "UTP_09", ""},     {"TVFM_KQ106", "UTP_25", "ge 1"},
    {"TVFM_KQ106", "SFP_26", "ge 2"}, {"TVFM_KQ110", "SFP_25", "ge 1"}, {"TVFM_KQ140", "UTP_25", "ge 1"},
    {"TVFM_KQ140", "SFP_28", "ge 1"}, {"TVFM_KQ140", "UTP_26", "ge 2"}, {"TVFM_KQ140", "SFP_27", "ge 2"},
    {"TVFM_KQ128", "SFP_49", "xe 1"}, {"TVFM_KQ128", "SFP_50", "xe 2"}, {"TVFM_KQ127", "SFP_49", ""},
    {"TVFM_DV501", "UTP_00", "ETH0"}, {"TVFM_DV501", "UTP_07", "ETH7"}, {"TVFM_KQ143", "UTP_01", "fe"},
    {"TVFM_KQ143", "SFP_27", "ge"},   {"TVFM_iKQ206", "SFP_03", "ge #"}, {"TVFM_iKQ207", "SFP_30", "ge #"},
    {"TVFM_KQ165", "SFP_40", "xe # (2.5g)"},
};
// clang-format on

struct TGroupText {
    bool Present = false;
    // Stays 0 for an absent group; ParseGroup sets it to -1 when a row's text cannot be read, so a
    // typing error is not mistaken for an absent group.
    int Count = 0;
    // Ports holds the printed numbers and Internal the device's numbers. Internal may be longer or
    // shorter than Ports, because some groups list only part of their numbers.
    std::vector<int> Ports, Internal;
};

// The tables put a space after each comma, so spaces are removed before parsing. A list that
// cannot be parsed becomes the single number -1, which no list of real port numbers equals.
std::vector<int> Expand(const QString& Text) {
    std::optional<std::vector<int>> list = ParsePortList(QString(Text).remove(QLatin1Char(' ')));
    return list.value_or(std::vector<int>{-1});
}

// "24: 1-24 (internal 0, 3-4)", "-", "quad 4: 49-52".
TGroupText ParseGroup(QString Text) {
    TGroupText g;
    Text = Text.trimmed();
    // The result equals what PlanGroup returns for a group the plan lacks, so absent groups go
    // through the same comparisons as present ones.
    if (Text == QLatin1String("-")) {
        return g;
    }
    // The pattern takes an optional leading word, the count, the port list up to a bracket and an
    // optional internal list. "24: 1-24 (internal 0, 3-4)" yields "24", "1-24" and "0, 3-4"; for
    // "quad 4: 49-52" the word is skipped and the third part stays empty.
    static const QRegularExpression re(QStringLiteral(R"(^(?:\w+ )?(\d+): ([^(]+?)(?: \(internal ([^)]+)\))?$)"));
    const QRegularExpressionMatch m = re.match(Text);
    if (!m.hasMatch()) {
        // A count of -1 fails the test's first check on the group, which points at the row text
        // and not at the plan.
        return {true, -1, {}, {}};
    }
    g.Present = true;
    g.Count = m.captured(1).toInt();
    g.Ports = Expand(m.captured(2));
    // Without an internal list the internal numbers are the printed ones. PlanGroup uses the same
    // rule, so leaving the list out in the row and in the plan compares as equal.
    g.Internal = m.captured(3).isEmpty() ? g.Ports : Expand(m.captured(3));
    return g;
}

TGroupText PlanGroup(const TFaceplatePlan& Plan, TPortKind Kind) {
    const auto it = Plan.Groups.find(Kind);
    if (it == Plan.Groups.end()) {
        return {};
    }
    // The count is taken from the plan as it stands and not from the length of the list, because a
    // group can have more ports than its list names.
    TGroupText g{true, it->second.Count, Expand(it->second.Ports), {}};
    g.Internal = it->second.Internal.isEmpty() ? g.Ports : Expand(it->second.Internal);
    return g;
}

// Builds the text the Combos column uses, for example "copper 21-24 with fibre 25-28". The primary
// side comes first, so exchanging the two sides counts as a difference.
QString ComboText(const TComboPlan& C) {
    return QStringLiteral("%1 %2 with %3 %4")
        .arg(PortKindKey(C.Primary), C.Ports, PortKindKey(C.Partner), C.PartnerPorts);
}

// Each class of a row with its codes ("(-)" for none) and whether it is marked as having code of its own.
struct TRowClass {
    QString Name;
    // Kept in the order of the row, since the comparison with the plan's codes depends on order;
    // the first code is also the one the gallery test makes its device from.
    QList<int> Codes;
    bool OwnCode = false;
};
QList<TRowClass> RowClasses(const char* Text) {
    QList<TRowClass> out;
    // The codes are everything between the brackets and the star is optional. globalMatch steps
    // over the commas between classes, so "TVFM_KQ103 (16), TVFM_KQ104 (17)" gives two matches.
    static const QRegularExpression re(QStringLiteral(R"((TVFM_\w+) \(([^)]*)\)(\*?))"));
    for (auto it = re.globalMatch(QString::fromUtf8(Text)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        TRowClass c{m.captured(1), {}, !m.captured(3).isEmpty()};
        for (const QString& code : m.captured(2).split(QStringLiteral(", "))) {
            // "(-)" leaves the list empty instead of adding 0, which is a real code, that of
            // TVFM_iKQ202.
            if (code != QLatin1String("-")) {
                c.Codes << code.toInt();
            }
        }
        out << c;
    }
    return out;
}

class FaceplateFamilyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyClassAgreesWithItsRow() {
        int classes = 0;
        for (const TFamilyRow& row : kFamily) {
            for (const TRowClass& c : RowClasses(row.Classes)) {
                ++classes;
                const TFaceplatePlan* plan = FindFaceplate(c.Name);
                QVERIFY2(plan != nullptr, qPrintable(c.Name));
                const char* name = qPrintable(c.Name);
                QVERIFY2(plan->Codes == c.Codes, name);
                const QString parent = QString::fromUtf8(row.Parent);
                // The parent column also fixes the engine: a root plan marked "-" must run on V1,
                // RKQ301 or RKQ302, and one marked TFM_VisualKQSwitchV2 on V2 or IKQ. For a plan
                // with a parent plan only the parent's name is compared.
                if (parent == QLatin1String("-")) {
                    QVERIFY2(plan->Parent.isEmpty(), name);
                    QVERIFY2(plan->Engine == TFaceplateEngine::V1 || plan->Engine == TFaceplateEngine::RKQ301 ||
                                 plan->Engine == TFaceplateEngine::RKQ302,
                             name);
                } else if (parent == QLatin1String("TFM_VisualKQSwitchV2")) {
                    QVERIFY2(plan->Parent.isEmpty(), name);
                    QVERIFY2(plan->Engine == TFaceplateEngine::V2 || plan->Engine == TFaceplateEngine::IKQ, name);
                } else {
                    QCOMPARE(plan->Parent, parent);
                }
                // All four kinds are checked for every class, so a plan with a group the row does
                // not mention fails just like a plan that lacks one.
                const std::pair<TPortKind, QString> groups[] = {
                    {TPortKind::Copper, QString::fromUtf8(row.Copper)},
                    {TPortKind::Fibre, QString::fromUtf8(row.Fibre)},
                    {TPortKind::Quad, QString::fromUtf8(row.Other).startsWith(QLatin1String("quad"))
                                          ? QString::fromUtf8(row.Other)
                                          : QStringLiteral("-")},
                    {TPortKind::Wireless, QString::fromUtf8(row.Other).startsWith(QLatin1String("wireless"))
                                              ? QString::fromUtf8(row.Other)
                                              : QStringLiteral("-")}};
                for (const auto& [kind, text] : groups) {
                    const TGroupText want = ParseGroup(text);
                    const TGroupText have = PlanGroup(*plan, kind);
                    const QByteArray where = c.Name.toUtf8() + ' ' + PortKindKey(kind).toUtf8();
                    QVERIFY2(want.Count >= 0, where.constData());
                    // Presence is compared before the contents, so a missing group is reported as
                    // such and not as a wrong count.
                    QVERIFY2(want.Present == have.Present, where.constData());
                    QVERIFY2(want.Count == have.Count, where.constData());
                    QVERIFY2(want.Ports == have.Ports, where.constData());
                    QVERIFY2(want.Internal == have.Internal, where.constData());
                }
                QStringList combos;
                // A plan may hold several pairs: TVFM_KQ123 has copper 21-24 with fibre 21-24 and
                // then the reverse. They are joined in the plan's order, and a plan without pairs
                // reads "-" like the table.
                for (const TComboPlan& combo : plan->Combos) {
                    combos << ComboText(combo);
                }
                const QString wantCombos = QString::fromUtf8(row.Combos);
                QCOMPARE(combos.isEmpty() ? QStringLiteral("-") : combos.join(QStringLiteral("; ")), wantCombos);
            }
        }
        QCOMPARE(classes, 94);
        // Each class in the table was found in the registry above, so as long as no name is
        // repeated, equal counts mean that no built-in faceplate is left without a row.
        QCOMPARE(BuiltInFaceplates().size(), std::size_t{94});
    }

    // Every port group becomes controls: numbers paired in order, a marked group keeping the rest, the combo
    // partner named on the primary.
    void portsCarryTheirNumbersAndPartners() {
        const TFaceplatePlan* kq122 = FindFaceplate(QStringLiteral("TVFM_KQ122"));
        QVERIFY(kq122 != nullptr);
        // The copper group has 24 ports but lists only 13 internal numbers: 0, 3-4, 7-8, 11-12,
        // 15-16, 19-20 and 23-24. They are dealt out in order, so port 1 gets 0, port 2 gets 3 and
        // port 13 gets the last one, 24; from port 14 on a port keeps its own number.
        QCOMPARE(kq122->Port(QStringLiteral("UTP_01"))->InternalNo, 0);
        QCOMPARE(kq122->Port(QStringLiteral("UTP_02"))->InternalNo, 3);
        QCOMPARE(kq122->Port(QStringLiteral("UTP_13"))->InternalNo, 24);
        QCOMPARE(kq122->Port(QStringLiteral("UTP_14"))->InternalNo, 14); // past the listed numbers
        // Partners are paired by position: copper 21-24 with fibre 25-28 makes SFP_25 the partner
        // of UTP_21.
        QCOMPARE(kq122->Port(QStringLiteral("UTP_21"))->ComboPartner, QStringLiteral("SFP_25"));
        QCOMPARE(kq122->Port(QStringLiteral("SFP_25"))->InternalNo, 0);
        QVERIFY(kq122->Groups.at(TPortKind::Copper).InternalPaired);

        const TFaceplatePlan* ikq206 = FindFaceplate(QStringLiteral("TVFM_iKQ206"));
        QVERIFY(ikq206 != nullptr);
        QCOMPARE(ikq206->Port(QStringLiteral("UTP_09"))->InternalNo, 25);
        // The fibre group counts 28 ports but lists only the printed numbers 1 to 16; the ports
        // beyond them still get controls. With the two copper ports that makes the 30 checked
        // below.
        QCOMPARE(ikq206->Port(QStringLiteral("SFP_16"))->InternalNo, 16);
        QCOMPARE(ikq206->Port(QStringLiteral("SFP_30"))->InternalNo, 30); // past the listed port numbers
        QCOMPARE(ikq206->Ports.size(), std::size_t{30});

        const TFaceplatePlan* rkq = FindFaceplate(QStringLiteral("TVFM_RKQ302"));
        QVERIFY(rkq != nullptr);
        // The wireless ports have names of their own, so the name does not give the number:
        // Wifi_24 is port 11 with internal number 0, and Wifi_51 is port 12.
        QCOMPARE(rkq->Port(QStringLiteral("Wifi_24"))->PortID, 11);
        QCOMPARE(rkq->Port(QStringLiteral("Wifi_24"))->InternalNo, 0);
        QCOMPARE(rkq->Port(QStringLiteral("Wifi_51"))->PortID, 12);
        QVERIFY(rkq->Port(QStringLiteral("Wifi_52")) == nullptr);

        const TFaceplatePlan* px407 = FindFaceplate(QStringLiteral("TVFM_PX407"));
        QVERIFY(px407 != nullptr);
        // Each port carries the names of its LEDs, and the number in them is written without a
        // leading zero: port UTP_03 belongs to PoELed3.
        QCOMPARE(px407->Port(QStringLiteral("SFP_25"))->LinkLedName, QStringLiteral("Link_Led25"));
        QCOMPARE(px407->Port(QStringLiteral("UTP_03"))->PoELedName, QStringLiteral("PoELed3"));
        QCOMPARE(px407->ExtraLeds.size(), 4);
        QCOMPARE(FindFaceplate(QStringLiteral("TVFM_KQ166"))->ExtraLeds,
                 QStringList({"SLed_25_1G", "SLed_25_10G", "SLed_26_1G", "SLed_26_10G"}));
    }

    void namedLedsAsTheFormsLookThemUp() {
        QSet<QString> seen;
        for (const TLedRow& row : LedRows()) {
            for (const QString& name : row.Classes) {
                const TFaceplatePlan* plan = FindFaceplate(name);
                QVERIFY2(plan != nullptr, qPrintable(name));
                QVERIFY2(plan->Leds == row.Names,
                         qPrintable(name + QLatin1Char(' ') + plan->Leds.join(QLatin1Char(','))));
                seen.insert(name);
            }
        }
        // The set counts each class once, so 94 is reached only when the rows between them name
        // every faceplate.
        QCOMPARE(seen.size(), 94);
    }

    void aliases() {
        for (const TAliasRow& row : kAliases) {
            const TFaceplatePlan* plan = FindFaceplate(QString::fromLatin1(row.Class));
            QVERIFY2(plan != nullptr, row.Class);
            const TFaceplatePort* port = plan->Port(QString::fromLatin1(row.Port));
            QVERIFY2(port != nullptr, row.Port);
            QVERIFY2(port->Alias == QString::fromUtf8(row.Alias), row.Port);
        }
    }

    void registryAgainstThePanelClassTable() {
        const QList<int> codes = FaceplateCodes();
        QCOMPARE(codes.size(), 128);
        QList<int> missing;
        // Each code is looked up in both tables, which must give the same text even for a code
        // without a faceplate. A class that the panel table names must also exist in the registry,
        // or a device with that code would have no form to open.
        for (int code = 0; code < kPanelClassCount; ++code) {
            if (!codes.contains(code)) {
                missing << code;
            }
            const QString panelClass = PanelClassOf(code);
            QCOMPARE(FaceplateClassOfCode(code), panelClass);
            if (!panelClass.isEmpty()) {
                QVERIFY2(FindFaceplate(panelClass) != nullptr, qPrintable(panelClass));
            }
        }
        // These twelve codes have no faceplate. Giving one of them a faceplate means taking it out
        // of this list and raising the count of 128 above.
        QCOMPARE(missing, QList<int>({56, 57, 58, 59, 60, 61, 133, 134, 136, 137, 138, 139}));
        for (int code : {18, 103, 121, 129}) {
            QCOMPARE(FaceplateClassOfCode(code), QStringLiteral("TVFM_KQ106"));
        }
        QVERIFY(FindFaceplate(QStringLiteral("TVFM_iKQ201"))->Abstract);
    }

    // The automatic layout keeps every port on the 800-pixel front and no two ports overlap.
    void layoutFitsTheFront() {
        for (const auto& [name, plan] : BuiltInFaceplates()) {
            for (std::size_t i = 0; i < plan.Ports.size(); ++i) {
                const QRect a(plan.Ports[i].Position, plan.Ports[i].Size);
                // QRect's right and bottom are the last pixels inside the rectangle, so "less
                // than" the width still allows a port that ends exactly at the edge; a port of
                // width 20 at x 780 has right 799.
                QVERIFY2(!a.isEmpty() && a.left() >= kFaceplateLeft && a.right() < kFaceplateWidth && a.top() >= 0 &&
                             a.bottom() < 82,
                         qPrintable(name + QLatin1Char(' ') + plan.Ports[i].Name));
                // Starting at i + 1 compares each pair once and never a port with itself. Ports
                // that only touch do not intersect and are accepted.
                for (std::size_t j = i + 1; j < plan.Ports.size(); ++j) {
                    QVERIFY2(!a.intersects(QRect(plan.Ports[j].Position, plan.Ports[j].Size)),
                             qPrintable(name + QLatin1Char(' ') + plan.Ports[i].Name + QLatin1Char('/') +
                                        plan.Ports[j].Name));
                }
            }
        }
    }

    void badDocumentsAreRefused() {
        struct TCase {
            const char* Name;
            const char* Json;
            const char* Error;
        };
        // Each document breaks one rule, and Error is the part of the message that names it. The
        // parent loop is refused even though B names an engine, a count of 3 does not fit the
        // ports 1-2, "2-1" runs backwards, the combo's fibre port does not exist, and "x" and "X"
        // count as the same name although their case differs.
        const TCase cases[] = {
            {"not JSON", "{", "not a JSON object"},
            {"unknown parent", R"({"A": {"parent": "B", "codes": []}})", "B: no such faceplate"},
            {"parent loop", R"({"A": {"parent": "B"}, "B": {"parent": "A", "engine": "V1"}})", "parent loop"},
            {"unknown engine", R"({"A": {"engine": "V9"}})", "unknown engine"},
            {"count against numbers", R"({"A": {"engine": "V1", "copper": {"count": 3, "ports": "1-2"}}})",
             "count does not match"},
            {"bad list", R"({"A": {"engine": "V1", "copper": {"count": 2, "ports": "2-1"}}})", "bad port list"},
            {"combo to a missing port",
             R"({"A": {"engine": "V1", "copper": {"count": 1, "ports": "1"}, "combos": [{"primary": "copper",
                "ports": "1", "partner": "fibre", "partnerPorts": "1"}]}})",
             "missing port"},
            {"two names", R"({"A": {"engine": "V1", "copper": {"count": 2, "ports": "1-2", "names": ["x", "X"]}}})",
             "two ports named"},
        };
        for (const TCase& c : cases) {
            QString error;
            QVERIFY2(!LoadFaceplatePlans(QByteArray(c.Json), &error).has_value(), c.Name);
            // Only a fragment has to appear, so the message may name the faceplate or port around
            // it; a refusal for a different reason still fails.
            QVERIFY2(error.contains(QLatin1String(c.Error)),
                     qPrintable(QLatin1String(c.Name) + QStringLiteral(": ") + error));
        }
        // Both ends count, so 0-255 gives 256 numbers; the next check adds one more entry and must
        // be refused.
        QCOMPARE(ParsePortList(QStringLiteral("0-255"))->size(), std::size_t{256});
        QVERIFY(!ParsePortList(QStringLiteral("0-255,1")).has_value());
        // The upper end does not fit a 32-bit int, so the parser has to refuse it instead of
        // wrapping round or trying to build the list.
        QVERIFY(!ParsePortList(QStringLiteral("1-99999999999")).has_value());
        QVERIFY(!ParsePortList(QString()).has_value());
    }
};

} // namespace
} // namespace kro::console

using kro::console::FaceplateFamilyTest;
KRO_WIDGET_TEST(FaceplateFamilyTest)
#include "U_FaceplateRegistry_test.moc"
