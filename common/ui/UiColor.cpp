#include "common/ui/UiColor.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>

namespace kro {

namespace {

struct SystemColour {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// The system colour indexes in their platform order, each with the palette entry that plays its part here.
constexpr std::array<SystemColour, 31> kSystemColours = {{
    {QPalette::Active, QPalette::Button},            // scroll bar
    {QPalette::Active, QPalette::Dark},              // desktop
    {QPalette::Active, QPalette::Highlight},         // active caption
    {QPalette::Inactive, QPalette::Highlight},       // inactive caption
    {QPalette::Active, QPalette::Window},            // menu
    {QPalette::Active, QPalette::Base},              // window
    {QPalette::Active, QPalette::Shadow},            // window frame
    {QPalette::Active, QPalette::WindowText},        // menu text
    {QPalette::Active, QPalette::Text},              // window text
    {QPalette::Active, QPalette::HighlightedText},   // caption text
    {QPalette::Active, QPalette::Window},            // active border
    {QPalette::Inactive, QPalette::Window},          // inactive border
    {QPalette::Active, QPalette::Mid},               // application workspace
    {QPalette::Active, QPalette::Highlight},         // highlight
    {QPalette::Active, QPalette::HighlightedText},   // highlight text
    {QPalette::Active, QPalette::Button},            // button face
    {QPalette::Active, QPalette::Dark},              // button shadow
    {QPalette::Disabled, QPalette::Text},            // grey text
    {QPalette::Active, QPalette::ButtonText},        // button text
    {QPalette::Inactive, QPalette::HighlightedText}, // inactive caption text
    {QPalette::Active, QPalette::Light},             // button highlight
    {QPalette::Active, QPalette::Shadow},            // 3D dark shadow
    {QPalette::Active, QPalette::Midlight},          // 3D light
    {QPalette::Active, QPalette::ToolTipText},       // info text
    {QPalette::Active, QPalette::ToolTipBase},       // info background
    {QPalette::Active, QPalette::Button},            // (unused index)
    {QPalette::Active, QPalette::Link},              // hot light
    {QPalette::Active, QPalette::Highlight},         // gradient active caption
    {QPalette::Inactive, QPalette::Highlight},       // gradient inactive caption
    {QPalette::Active, QPalette::Highlight},         // menu highlight
    {QPalette::Active, QPalette::Window},            // menu bar
}};

TColor FromQColor(const QColor& C) {
    return C.red() | (C.green() << 8) | (C.blue() << 16);
}

} // namespace

TColor ColorToRGB(TColor Color) {
    if (Color >= 0) {
        return Color;
    }
    const auto index = static_cast<std::size_t>(Color & 0xFF);
    if (index >= kSystemColours.size()) {
        return clBlack;
    }
    const SystemColour& entry = kSystemColours[index];
    return FromQColor(QGuiApplication::palette().color(entry.Group, entry.Role));
}

QColor RGBToQColor(TColor Color) {
    return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

QColor TColorToQColor(TColor Color) {
    return RGBToQColor(ColorToRGB(Color));
}

} // namespace kro
