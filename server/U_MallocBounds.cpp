#include "server/U_MallocBounds.h"

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kro {

bool BoundMalloc(const TMallocBounds& Bounds) {
    // A threshold set by hand also stops glibc from moving it (and the trim threshold with it).
    const bool arenas = Bounds.Arenas > 0 && mallopt(M_ARENA_MAX, Bounds.Arenas) == 1;
    const bool mapped = Bounds.MapThreshold > 0 && Bounds.MapThreshold <= static_cast<std::size_t>(INT_MAX) &&
                        mallopt(M_MMAP_THRESHOLD, static_cast<int>(Bounds.MapThreshold)) == 1;
    return arenas && mapped;
}

int MallocArenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr) {
        return -1;
    }
    const bool written = malloc_info(0, out) == 0;
    std::fclose(out);
    int arenas = -1;
    if (written) {
        // One <heap nr="..."> element per arena.
        arenas = 0;
        for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
            ++arenas;
        }
    }
    std::free(text);
    return arenas;
}

} // namespace kro
