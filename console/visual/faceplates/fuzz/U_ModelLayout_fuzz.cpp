// libFuzzer target: the model-layout reader on arbitrary bytes (a home folder's model-layout.json).

#include "console/visual/faceplates/U_ModelLayoutReader.h"

#include <cstddef>
#include <cstdint>

// Feeds the raw bytes to ReadModelLayout and traps when an accepted table holds a negative code or
// a backwards copper range, or when a refusal comes without an error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    QString error;
    const auto table = kro::console::ReadModelLayout(
        QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)), &error);
    if (table) {
        for (const auto& [code, entry] : *table) {
            if (code < 0 || entry.Copper[0] > entry.Copper[1]) {
                __builtin_trap();
            }
        }
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
