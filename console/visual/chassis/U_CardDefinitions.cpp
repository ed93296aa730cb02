/*
 * Builds the card definition of a unit kind from its name alone and writes the definitions out as
 * files. BackboneCardDefinition tells management, fabric and switch cards apart by the end of the
 * name. For a switch card PortMixOf reads the port numbers from the name, and AddModules lays them
 * out as port modules, copper first and fibre after it. WriteCardDefinitions goes through the
 * kinds from 1 up, writes one file for each and stops at the first failure.
 */
#include "console/visual/chassis/U_CardDefinitions.h"

#include "console/visual/chassis/U_BackboneBlock.h"
#include "console/visual/chassis/U_LumaSwitch2.h"
#include "console/visual/chassis/U_SwitchImages.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace kro::chassis {
namespace {

constexpr int kCardWidth = 800;
constexpr int kCardHeight = 81;
constexpr int kModulePorts = 12;
constexpr int kModuleGap = 7;
constexpr int kFirstModuleLeft = 44;

// The ports of a kind by its name: "24T24F" 24 copper and 24 fibre, "48T" copper, "48F"/"24F" fibre, "nXG" n
// ten-gigabit cages, "8POE" eight copper; the others carry two copper service ports.
struct TPortMix {
    int Copper = 0;
    int Fibre = 0;
    bool TenGig = false;
};

// The first matching pattern decides. The single patterns want a blank before the number, so none
// of them takes "24T24F-E", which only the combined pattern reads. A name that fits nothing, such
// as "KQ169 FAN", gives no ports and so a card without modules.
TPortMix PortMixOf(const QString& Name) {
    TPortMix mix;
    const QRegularExpressionMatch combo = QRegularExpression(QStringLiteral("(\\d+)T(\\d+)F")).match(Name);
    if (combo.hasMatch()) {
        mix.Copper = combo.captured(1).toInt();
        mix.Fibre = combo.captured(2).toInt();
        return mix;
    }
    if (const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" (\\d+)T-")).match(Name); m.hasMatch()) {
        mix.Copper = m.captured(1).toInt();
    } else if (const QRegularExpressionMatch f = QRegularExpression(QStringLiteral(" (\\d+)F-")).match(Name);
               f.hasMatch()) {
        mix.Fibre = f.captured(1).toInt();
    } else if (const QRegularExpressionMatch x = QRegularExpression(QStringLiteral(" (\\d+)XG-")).match(Name);
               x.hasMatch()) {
        mix.Fibre = x.captured(1).toInt();
        mix.TenGig = true;
    } else if (const QRegularExpressionMatch p = QRegularExpression(QStringLiteral(" (\\d+)POE")).match(Name);
               p.hasMatch()) {
        mix.Copper = p.captured(1).toInt();
    } else if (Name.endsWith(QLatin1String("NAM")) || Name.endsWith(QLatin1String("FWM"))) {
        mix.Copper = 2;
    }
    return mix;
}

// Up to this many ten-gigabit cages stand in one row, each with its lamp in the gap after it.
constexpr int kCageRowPorts = 8;

// Twelve copper ports in two rows make 6 columns: 2 * 3 + 6 * 28 + 5 * 1 = 179. An odd count
// rounds up to a whole column. The fields read here must be set, as they are dereferenced without
// a test.
int ModuleWidth(const TModuleDef& Module) {
    const int columns = Module.SingleLine.value_or(false) ? *Module.PortCount : (*Module.PortCount + 1) / 2;
    return 2 * *Module.BorderW + columns * *Module.PortWidth + (columns - 1) * *Module.PortSpaceW;
}

// Port modules of up to twelve ports numbered on from FirstNo, placed from Left to the right.
void AddModules(TCardDef& Card, int Count, TPortType Type, int& FirstNo, int& Left) {
    for (int done = 0; done < Count; done += kModulePorts) {
        TModuleDef m;
        m.Name = QStringLiteral("PortModule%1").arg(Card.PortModules.size() + 1);
        m.PortType = Type;
        // The last module takes the rest: 16 ports make one module of 12 and one of 4.
        m.PortCount = std::min(kModulePorts, Count - done);
        m.FirstNo = FirstNo;
        m.Left = Left;
        m.Top = 14;
        m.BorderH = 3;
        m.BorderW = 3;
        m.PortWidth = 28;
        m.PortHeight = Type == pt_Coper ? 24 : 21;
        m.PortSpaceW = 1;
        m.PortSpaceH = 5;
        m.SingleLine = false;
        // Count is the number for the whole card, not for this module, so the second module of a
        // 16-cage card keeps two rows although it has only 4 cages.
        if (Type == pt_FiberII && Count <= kCageRowPorts) {
            // A cage is wider than a port and its lamp stands beside it: one row, spaced for the lamps.
            m.PortWidth = 40;
            m.PortHeight = 19;
            m.PortSpaceW = 49;
            m.SingleLine = true;
        }
        m.TopFirst = true;
        m.PortImages = Type == pt_Coper ? QStringLiteral("CoperPortImages") : QStringLiteral("FiberPortImages");
        // PortCount and the width must be read before m is moved into the list below.
        FirstNo += *m.PortCount;
        Left += ModuleWidth(m) + kModuleGap;
        Card.PortModules.push_back(std::move(m));
    }
}

// Kind has to equal the KindName of the widget that will load the card, since LoadSwitchFromStream
// refuses any other.
TCardDef LampCard(const QString& Kind, const QString& Model, bool KQ170) {
    TCardDef card;
    card.Kind = Kind;
    card.Width = kCardWidth;
    card.Height = kCardHeight;
    card.ModelName = Model;
    card.IsBlank = false;
    card.IsKQ170 = KQ170;
    if (Kind == QLatin1String("TBackboneFabric")) {
        // The widget shows 16 lamps for a KQ170 and 8 otherwise. At a spacing of 14 from 560 the
        // last one starts at 770, and at 20 from 651 at 791, so both rows end within the width of
        // 800.
        card.LED_PosX = KQ170 ? 560 : 651;
        card.LED_PosY = 30;
        card.LED_Space = KQ170 ? 14 : 20;
    } else {
        card.LED_PosX = 644;
        card.LED_PosY = 34;
        card.LED_Space = 10;
    }
    card.LED_Width = 7;
    card.LED_Height = 7;
    return card;
}

} // namespace

std::optional<TCardDef> BackboneCardDefinition(int Kind) {
    const QString name = BackboneKindName(Kind);
    if (Kind <= 0 || name.isEmpty()) {
        return std::nullopt;
    }
    const bool kq170 = name.startsWith(QLatin1String("KQ170"));
    if (name.endsWith(QLatin1String(" MP"))) {
        TCardDef card = LampCard(QStringLiteral("TBackboneMP"), name, kq170);
        // This card is only 400 wide, so the lamp column at 644 from LampCard would fall outside
        // it.
        if (!kq170) {
            card.Width = 400;
            card.Height = 78;
            card.LED_PosX = 344;
        }
        return card;
    }
    if (name.endsWith(QLatin1String(" SF"))) {
        return LampCard(QStringLiteral("TBackboneFabric"), name, kq170);
    }
    TCardDef card;
    card.Kind = QStringLiteral("TKRO_Switch");
    card.Width = kCardWidth;
    card.Height = kCardHeight;
    card.ModelName = name;
    card.IsBlank = false;
    card.TopFirst = true;
    const TPortMix mix = PortMixOf(name);
    int first = 1;
    int left = kFirstModuleLeft;
    AddModules(card, mix.Copper, pt_Coper, first, left);
    // A count of 0 adds nothing in either call, so on a card without copper the fibre ports start
    // at number 1 and at the first module's place.
    AddModules(card, mix.Fibre, mix.TenGig ? pt_FiberII : pt_Fiber, first, left);
    return card;
}

bool WriteCardDefinitions(const QString& Folder, QStringList* Written, QString* Error) {
    if (!QDir().mkpath(Folder)) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot make the folder %1").arg(Folder);
        }
        return false;
    }
    // Kind 0 has neither a definition nor a file name, and the definition is dereferenced below
    // without a test.
    for (int kind = 1; kind < kBackboneKindCount; ++kind) {
        const QString path = QDir(Folder).filePath(BackboneDefinitionFile(kind));
        QFile file(path);
        const QByteArray text = WriteCardDefinition(*BackboneCardDefinition(kind));
        // An existing file is overwritten, and a short write counts as a failure too. Files
        // written before the failure stay in place and are listed in Written.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
            if (Error != nullptr) {
                *Error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            }
            return false;
        }
        if (Written != nullptr) {
            *Written << path;
        }
    }
    return true;
}

} // namespace kro::chassis
