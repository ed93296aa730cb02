/*
 * Compares versions in lexicographic order: 2.0.1 passes a minimum of 1.9.500, while 1.9.499 fails
 * it.
 */
#include "common/U_KROVersion.h"

#include <tuple>

namespace kro {

bool VersionAtLeast(const TVersionRec& Version, quint16 Major, quint16 Minor, quint32 Build) {
    const auto have = std::make_tuple(quint16(Version.Major), quint16(Version.Minor), quint32(Version.Build));
    return have >= std::make_tuple(Major, Minor, Build);
}

} // namespace kro
