#pragma once
// The front-panel class of each model code of the maker's own switches: the faceplate form the main screen makes
// for a selected switch. The same class serves several codes (the later codes repeat the layouts of lower ones);
// codes without a faceplate, and the two chassis models (shown by the chassis panel instead), have none.

#include <QString>

#include <array>

namespace kro::console {

inline constexpr int kPanelClassCount = 140;
using TPanelClassTable = std::array<QString, kPanelClassCount>;

// The table as the screen fills it at its creation: entry n is the class name of model code n, empty for none.
TPanelClassTable BuildPanelClassTable();
// The class of a model code; empty for a code without one, and for any code outside 0 to 139.
QString PanelClassOf(const TPanelClassTable& Table, int Code);
QString PanelClassOf(int Code);

} // namespace kro::console
