#pragma once
// The port state a front panel shows for a port's speed code (the byte above the link byte of its state value).
// Each layout reads the code its own way; the tables are kept apart so that a correction is one line. A code
// beyond its table shows pst_100.

#include "common/ui/LumaSwitchPort.h"

#include <cstdint>
#include <span>

namespace kro::console {

enum class TSpeedLayout : std::uint8_t {
    Plain, // copper and fibre ports of the plain layout: the code plus one
    GF,    // combo pairs of the GF layout: the code itself
    XQ,    // fibre ranges of the XQ layout: the code itself
    Combo  // the active medium of a combo pair on the models that report it per port: the code itself
};

// Speed codes: 0 none, 1 10M, 2 100M, 3 1G, 4 10G, 5 40G, 6 2.5G, 7 5G. The plain layout shows each code at its
// own speed (the states run in another order from 10G on: pst_24G is 2.5G).
inline constexpr kro::ports::TPortState kPlainSpeedStates[] = {
    kro::ports::pst_Off, kro::ports::pst_10,  kro::ports::pst_100, kro::ports::pst_1G,
    kro::ports::pst_10G, kro::ports::pst_40G, kro::ports::pst_24G, kro::ports::pst_5G};
inline constexpr kro::ports::TPortState kGFSpeedStates[] = {
    kro::ports::pst_Down, kro::ports::pst_Off, kro::ports::pst_10,  kro::ports::pst_100, kro::ports::pst_1G,
    kro::ports::pst_24G,  kro::ports::pst_5G,  kro::ports::pst_10G, kro::ports::pst_40G};
inline constexpr kro::ports::TPortState kXQSpeedStates[] = {
    kro::ports::pst_Down, kro::ports::pst_Off, kro::ports::pst_10,  kro::ports::pst_100, kro::ports::pst_1G,
    kro::ports::pst_24G,  kro::ports::pst_5G,  kro::ports::pst_10G, kro::ports::pst_40G};
inline constexpr kro::ports::TPortState kComboSpeedStates[] = {
    kro::ports::pst_Down, kro::ports::pst_Off, kro::ports::pst_10,  kro::ports::pst_100, kro::ports::pst_1G,
    kro::ports::pst_24G,  kro::ports::pst_5G,  kro::ports::pst_10G, kro::ports::pst_40G};

std::span<const kro::ports::TPortState> SpeedStateTable(TSpeedLayout Layout);

// The state for SpeedCode under Layout.
kro::ports::TPortState SpeedState(TSpeedLayout Layout, int SpeedCode);

// The speed code of a port state value.
inline int SpeedCodeOf(std::int32_t PortStateValue) {
    return PortStateValue >> 8 & 0xFF;
}
// The link byte of a port state value (1: link up).
inline int LinkOf(std::int32_t PortStateValue) {
    return PortStateValue & 0xFF;
}

} // namespace kro::console
