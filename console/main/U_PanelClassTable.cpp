/*
 * Turns a device's model code into the class name of its faceplate. The pairs are copied once into
 * a table indexed by code, so a lookup is a range check and one access. A code without a faceplate
 * yields an empty string, which TMainPages::ShowDevicePanel takes as the sign to hide the picture
 * area. Several codes may share a name: 64 and 65 both give TVFM_KQ146.
 */
#include "console/main/U_PanelClassTable.h"

#include <utility>

namespace kro::console {
namespace {

// Model code -> faceplate; codes not listed have none: 56 to 61 (models without a faceplate), 133 and 134 (the
// chassis switches, drawn by the chassis panel) and 136 to 139 (unregistered and foreign models). Code 18 (KQ106)
// is also what the model parser gives an unknown model name, so such a switch shows the KQ106 faceplate.
constexpr std::pair<int, const char*> kPanelClasses[] = {
    // iKQ family
    {0, "TVFM_iKQ202"},
    {1, "TVFM_iKQ205"},
    {2, "TVFM_iKQ203"},
    {3, "TVFM_iKQ204"},
    {4, "TVFM_iKQ206"},
    {5, "TVFM_iKQ207"},
    {6, "TVFM_iKQ208"},
    {7, "TVFM_iKQ210"},
    {8, "TVFM_iKQ209"},
    {9, "TVFM_iKQ211"},
    {10, "TVFM_iKQ213"},
    {11, "TVFM_iKQ212"},
    {12, "TVFM_iKQ214"},
    {13, "TVFM_iKQ215"},
    {14, "TVFM_iKQ217"},
    {15, "TVFM_iKQ216"},
    // KQ families
    {16, "TVFM_KQ103"},
    {17, "TVFM_KQ104"},
    {18, "TVFM_KQ106"},
    {19, "TVFM_KQ107"},
    {20, "TVFM_KQ110"},
    {21, "TVFM_KQ109"},
    {22, "TVFM_KQ108"},
    {23, "TVFM_KQ111"},
    {24, "TVFM_KQ112"},
    {25, "TVFM_KQ113"},
    {26, "TVFM_KQ114"},
    {27, "TVFM_KQ119"},
    {28, "TVFM_KQ115"},
    {29, "TVFM_KQ116"},
    {30, "TVFM_KQ118"},
    {31, "TVFM_KQ117"},
    {32, "TVFM_KQ120"},
    {33, "TVFM_KQ121"},
    {34, "TVFM_KQ122"},
    {35, "TVFM_KQ123"},
    {36, "TVFM_KQ125"},
    {37, "TVFM_KQ124"},
    {38, "TVFM_KQ126"},
    {39, "TVFM_KQ129"},
    {40, "TVFM_KQ127"},
    {41, "TVFM_KQ128"},
    {42, "TVFM_KQ130"},
    {43, "TVFM_KQ131"},
    {44, "TVFM_KQ132"},
    {45, "TVFM_KQ133"},
    {46, "TVFM_KQ134"},
    {47, "TVFM_KQ135"},
    {48, "TVFM_KQ136"},
    {49, "TVFM_KQ137"},
    {50, "TVFM_KQ138"},
    {51, "TVFM_KQ139"},
    {52, "TVFM_KQ140"},
    {53, "TVFM_KQ143"},
    {54, "TVFM_KQ141"},
    {55, "TVFM_KQ142"},
    {62, "TVFM_KQ144"},
    {63, "TVFM_KQ145"},
    {64, "TVFM_KQ146"},
    {65, "TVFM_KQ146"},
    {66, "TVFM_KQ147"},
    {67, "TVFM_KQ148"},
    {68, "TVFM_KQ149"},
    {69, "TVFM_KQ150"},
    {70, "TVFM_KQ151"},
    {71, "TVFM_KQ152"},
    {72, "TVFM_KQ153"},
    {73, "TVFM_KQ154"},
    {74, "TVFM_KQ155"},
    {75, "TVFM_KQ156"},
    {76, "TVFM_KQ157"},
    {77, "TVFM_KQ158"},
    {78, "TVFM_KQ159"},
    {79, "TVFM_KQ160"},
    {80, "TVFM_KQ161"},
    {81, "TVFM_KQ162"},
    {82, "TVFM_KQ163"},
    {83, "TVFM_KQ164"},
    {84, "TVFM_KQ165"},
    {85, "TVFM_KQ166"},
    {86, "TVFM_KQ168"},
    {87, "TVFM_KQ167"},
    // PX family
    {88, "TVFM_PX401"},
    {89, "TVFM_PX402"},
    {90, "TVFM_PX403"},
    {91, "TVFM_PX404"},
    {92, "TVFM_PX401"},
    {93, "TVFM_PX402"},
    {94, "TVFM_PX405"},
    {95, "TVFM_PX406"},
    {96, "TVFM_PX403"},
    {97, "TVFM_PX404"},
    {98, "TVFM_PX407"},
    {99, "TVFM_PX408"},
    {100, "TVFM_KQ101"},
    // wireless
    {101, "TVFM_RKQ301"},
    {102, "TVFM_RKQ302"},
    // later models on the layouts of lower codes
    {103, "TVFM_KQ106"},
    {104, "TVFM_KQ107"},
    {105, "TVFM_KQ110"},
    {106, "TVFM_KQ109"},
    {107, "TVFM_KQ108"},
    {108, "TVFM_KQ111"},
    {109, "TVFM_KQ112"},
    {110, "TVFM_KQ113"},
    {111, "TVFM_KQ114"},
    {112, "TVFM_KQ119"},
    {113, "TVFM_KQ115"},
    {114, "TVFM_KQ116"},
    {115, "TVFM_KQ118"},
    {116, "TVFM_KQ117"},
    {117, "TVFM_KQ126"},
    {118, "TVFM_KQ129"},
    {119, "TVFM_KQ127"},
    {120, "TVFM_KQ128"},
    {121, "TVFM_KQ106"},
    {122, "TVFM_KQ110"},
    {123, "TVFM_KQ107"},
    {124, "TVFM_KQ109"},
    {125, "TVFM_KQ127"},
    {126, "TVFM_KQ128"},
    {127, "TVFM_KQ118"},
    {128, "TVFM_KQ142"},
    {129, "TVFM_KQ106"},
    {130, "TVFM_KQ110"},
    {131, "TVFM_KQ107"},
    {132, "TVFM_KQ111"},
    {135, "TVFM_DV501"},
};

} // namespace

// Slots whose code is not listed keep their default empty QString, which is how gaps such as 56 to
// 61 come out as "no faceplate". If a code were listed twice, the later pair would win.
TPanelClassTable BuildPanelClassTable() {
    TPanelClassTable table;
    for (const auto& [code, name] : kPanelClasses) {
        // The code serves directly as the index, so a pair added to the list must stay within 0 to
        // kPanelClassCount - 1, the range that PanelClassOf accepts.
        table[static_cast<std::size_t>(code)] = QString::fromLatin1(name);
    }
    return table;
}

// Codes outside the table and codes without a faceplate give the same empty result, so a caller
// needs one isEmpty test: -1 and 60 both return an empty string, while 103 returns TVFM_KQ106. The
// range is checked while Code is still signed, because a negative value cast to size_t would
// become a huge index.
QString PanelClassOf(const TPanelClassTable& Table, int Code) {
    if (Code < 0 || Code >= kPanelClassCount) {
        return QString();
    }
    return Table[static_cast<std::size_t>(Code)];
}

// For callers without a table of their own. The static table is built on the first call and kept
// for the rest of the run; TMainPages passes the one it filled in its constructor to the other
// overload instead.
QString PanelClassOf(int Code) {
    static const TPanelClassTable table = BuildPanelClassTable();
    return PanelClassOf(table, Code);
}

} // namespace kro::console
