#pragma once
// The one comparison of program and firmware versions that the console and the server share, so that both decide
// alike which firmware takes a feature.

#include "common/U_KROCommProtocols.h"

namespace kro {

// Version is (Major, Minor, Build) or later, compared part by part: a build number never outweighs the minor.
bool VersionAtLeast(const TVersionRec& Version, quint16 Major, quint16 Minor, quint32 Build);

} // namespace kro
