/*
 * Picks a layout's state table and reads one speed code from it.
 */
#include "console/visual/U_SpeedStates.h"

namespace kro::console {

using namespace kro::ports;

std::span<const TPortState> SpeedStateTable(TSpeedLayout Layout) {
    switch (Layout) {
    case TSpeedLayout::Plain:
        return kPlainSpeedStates;
    case TSpeedLayout::GF:
        return kGFSpeedStates;
    case TSpeedLayout::XQ:
        return kXQSpeedStates;
    case TSpeedLayout::Combo:
        return kComboSpeedStates;
    }
    return {};
}

TPortState SpeedState(TSpeedLayout Layout, int SpeedCode) {
    const std::span<const TPortState> table = SpeedStateTable(Layout);
    // The plain table ends at code 7 and the others at 8, so code 8 gives pst_100 under Plain but
    // pst_40G under GF.
    if (SpeedCode < 0 || SpeedCode >= static_cast<int>(table.size())) {
        return pst_100;
    }
    return table[static_cast<std::size_t>(SpeedCode)];
}

} // namespace kro::console
