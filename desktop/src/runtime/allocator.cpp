#include "runtime/allocator.hpp"

#include <malloc.h>

namespace herald::desktop {

namespace {

    // The main arena and one more: the threads that allocate much (the pipeline, the import, the
    // recognisers' helpers) rarely run at once, and when they do they wait a moment for the arena's lock
    // instead of each keeping memory of its own.
    constexpr int kArenas = 2;
    // Decoded screenshots, their grey and scaled copies and the recognisers' large buffers lie above this;
    // a fixed value also keeps glibc from raising it after the first large free.
    constexpr int kMapThreshold = 512 * 1024;

} // namespace

void configure_allocator()
{
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

void release_freed_memory() { malloc_trim(0); }

} // namespace herald::desktop
