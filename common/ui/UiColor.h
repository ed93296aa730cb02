#pragma once
// Colour values as forms and painters give them: 32-bit numbers whose low byte is red, the next green and the
// next blue. A negative value (high byte 0xFF) names a system colour by its low byte; the application palette
// resolves it.

#include <QColor>

#include <cstdint>

namespace kro {

using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clWhite = 0xFFFFFF;

// A system colour turned into its red, green and blue value; any other value unchanged.
TColor ColorToRGB(TColor Color);
// The Qt colour of a value, system colours resolved: what a brush of that colour paints.
QColor TColorToQColor(TColor Color);
// The Qt colour of the three low bytes alone (no system colour lookup).
QColor RGBToQColor(TColor Color);

} // namespace kro
