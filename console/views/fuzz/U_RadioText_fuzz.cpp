// libFuzzer target for the radio-state texts of a wireless switch: any bytes, read only within ten blocks of
// 1,024 bytes; no section or key may hold more than its block.
#include "console/views/U_RadioText.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArray text(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    kro::console::TRadioStore store;
    kro::console::ParseRadioText(text, store);
    if (store.size() > kro::console::kRadioBlockCount) {
        __builtin_trap();
    }
    for (auto s = store.cbegin(); s != store.cend(); ++s) {
        if (s.key().size() > kro::console::kRadioBlockSize) {
            __builtin_trap();
        }
        for (auto k = s.value().cbegin(); k != s.value().cend(); ++k) {
            if (k.key().size() + k.value().size() > kro::console::kRadioBlockSize) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
