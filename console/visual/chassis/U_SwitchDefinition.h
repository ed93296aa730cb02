#pragma once
// Card definitions: the published properties of a chassis card, its port modules and ports as JSON. Reading
// gives plain records (Qt Core only) after every kind, name, size and count was checked, so a refused
// definition changes no card.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kro::chassis {

// Limits a definition must keep.
constexpr qsizetype kMaxDefinitionBytes = 4 * 1024 * 1024;
constexpr int kMaxModules = 32;
constexpr int kMaxModulePorts = 128;
constexpr int kMaxDefinitionPorts = 512;
constexpr int kMaxCoordinate = 4096;
constexpr int kMaxExtent = 4096;
constexpr int kMaxTextLength = 256;

// A colour as "#rrggbb"; none (kNoColor) as "none".
using TColorValue = std::int64_t;
constexpr TColorValue kNoColor = -1;

struct TLedDef {
    std::optional<int> Shape, Left, Top, Width, Height;
    std::optional<bool> Visible;
    std::optional<TColorValue> Color_On, Color_Off;
    bool operator==(const TLedDef&) const = default;
};

struct TPortDef {
    QString Name; // the collection item's name
    std::optional<int> PortNo, ModuleIndex, LedOptions, PortState, PortStyle, PortType, PortSpeed;
    std::optional<int> Left, Top, Width, Height;
    std::optional<bool> IsUplink, MdsDetecting, ShowID, Transparent, POEPowerON;
    std::optional<QString> Alias, Descript, SNMP_Index, DropdownMenu, PopupMenu, PortImages;
    std::optional<TColorValue> TransparentColor;
    // ColorSet: Uplink, linked, AdminState, Outerline, Selected, Background, Frame, Innerline.
    std::vector<std::optional<TColorValue>> ColorSet = std::vector<std::optional<TColorValue>>(8);
    TLedDef LED_Speed, LED_Link, LED_PoE;
    bool operator==(const TPortDef&) const = default;
};

struct TModuleDef {
    QString Name;
    std::optional<int> PortCount, Left, Top, LinkLED_Top, LinkLED_Up_Left, LinkLED_Dn_Left, FirstNo, PortType;
    std::optional<int> BorderH, BorderW, Frame, PortHeight, PortWidth, PortSpaceH, PortSpaceW;
    std::optional<bool> SingleLine, TopFirst;
    std::optional<TColorValue> FrameColor, BackColor;
    std::optional<QString> PortImages, DropdownMenu;
    std::vector<TPortDef> Ports; // overrides of the first ports of the module
    bool operator==(const TModuleDef&) const = default;
};

struct TCardDef {
    QString Kind; // TKRO_Switch, TBackboneMP or TBackboneFabric
    std::optional<int> Width, Height, FrameWidth, SlotNo;
    std::optional<bool> ImageStretch, IsBlank, TopFirst, IsKQ170;
    std::optional<TColorValue> FrameColor;
    std::optional<QString> ModelName, ClassImageName;
    QByteArray FrontImage; // picture file bytes (PNG, JPEG ...), empty for none
    // Lamps of the two backbone cards.
    std::optional<int> LED_PosX, LED_PosY, LED_Space, LED_Width, LED_Height;
    std::optional<TColorValue> LED_OnColor, LED_OffColor, LED_LineColor;
    std::vector<TModuleDef> PortModules;
    std::vector<TPortDef> SwitchPorts;
    bool operator==(const TCardDef&) const = default;
};

struct TCardDefResult {
    std::optional<TCardDef> Card;
    QString Error;  // the text shown: "Internal Error reading Tree." or "<name> is not a valid Button name !"
    QString Detail; // what was wrong, for the log
};

// The text of a definition that cannot be read as a card.
QString TreeErrorText();

TCardDefResult ParseCardDefinition(const QByteArray& Json);
QByteArray WriteCardDefinition(const TCardDef& Card);

} // namespace kro::chassis
