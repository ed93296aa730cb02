// A stored map is written by any administrator's console: reading any bytes must end in a map or a refusal with
// a reason, and a map that was read must write and read back to itself.
#include "console/map/U_MapDocument.h"

#include <cstdlib>

using namespace kro::console::map;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* Data, unsigned long Size) {
    const QByteArray bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    const TMapReadResult result = ReadMapDocument(bytes);
    if (!result.Document) {
        if (result.Error.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    // Texts are normalised by the first write (invalid UTF-16 from escapes); from then on nothing changes.
    const TMapReadResult once = ReadMapDocument(WriteMapDocument(*result.Document, Size % 2 == 0));
    if (!once.Document) {
        std::abort();
    }
    const TMapReadResult twice = ReadMapDocument(WriteMapDocument(*once.Document, true));
    if (!twice.Document || !(*twice.Document == *once.Document)) {
        std::abort();
    }
    return 0;
}
