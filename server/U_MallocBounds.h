#pragma once
// The bounds the server puts on the C library's allocator before its first thread starts, so that its memory stays
// level over months. glibc gives threads arenas of their own, up to eight per core, and memory freed in one arena
// serves only that arena: with a thread per connection, per session and per observer, and threads that come and go
// with every login and every switch that reconnects, the allocations spread over ever more arenas. glibc also raises
// its threshold for mapping a large block of its own each time such a block is freed, after which large passing
// buffers are cut from the arenas and pin their memory. Both made the server's resident memory climb for hours while
// what it held stayed the same.

#include <cstddef>

namespace kro {

struct TMallocBounds {
    int Arenas = 2;                                    // arenas every thread shares, the first (main) arena among them
    std::size_t MapThreshold = std::size_t{128} << 10; // a block this large or larger is mapped on its own, always
};

// Sets the bounds for what is allocated from now on (call it before any thread starts). False when the allocator
// refused one of them (a sanitizer's allocator has neither).
bool BoundMalloc(const TMallocBounds& Bounds = {});

// Arenas the allocator has made so far (the first among them); -1 when it cannot tell.
int MallocArenaCount();

} // namespace kro
