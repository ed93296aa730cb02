// Card definitions are files a site may edit: reading any bytes must end in a card or a refusal, and a card
// that was read must read back the same after writing.
#include "console/visual/chassis/U_SwitchDefinition.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* Data, unsigned long Size) {
    const QByteArray bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const kro::chassis::TCardDefResult result = kro::chassis::ParseCardDefinition(bytes);
    if (result.Card) {
        const kro::chassis::TCardDefResult again =
            kro::chassis::ParseCardDefinition(kro::chassis::WriteCardDefinition(*result.Card));
        if (!again.Card || !(*again.Card == *result.Card)) {
            std::abort();
        }
    } else if (result.Error.isEmpty()) {
        std::abort();
    }
    return 0;
}
