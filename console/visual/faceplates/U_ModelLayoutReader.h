#pragma once
// The reader of model-layout documents: per model code the console-only fields of its record (port-name
// ranges fe/ge/xe/qe, the copper, fibre, second fibre and quad fibre ranges, the five feature bytes). Bad input
// is refused as a whole.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace kro::console {

struct TModelLayoutEntry {
    using TRange = std::array<std::uint8_t, 2>;
    TRange Fe{}, Ge{}, Xe{}, Qe{}, Copper{}, SFP{}, SFP2{}, SFPQ{};
    std::array<std::uint8_t, 5> Flags{};
    bool operator==(const TModelLayoutEntry&) const = default;
};
using TModelLayoutTable = std::map<int, TModelLayoutEntry>;

inline constexpr qsizetype kMaxModelLayoutDocument = 1 << 20;

// Reads a model-layout document; none when it is not a JSON object with "models", names a model code outside
// the model table, holds a range outside 0 to the ports of a table or running backwards, a flag byte outside
// 0 to 255, an unknown field, or is larger than 1 MiB. Error says why.
std::optional<TModelLayoutTable> ReadModelLayout(const QByteArray& Json, QString* Error);

} // namespace kro::console
