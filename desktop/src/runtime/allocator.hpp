#pragma once

// How the program's memory goes back to the system. glibc's allocator gives every new thread an arena of its
// own, up to eight per core, and keeps what a thread freed in its arena for the next one; large blocks that
// it once returned to the system raise its threshold until blocks of that size stay in the arenas too. A
// program that lives for weeks in the tray, reads a screenshot now and then on threads that come and go, and
// is otherwise idle would keep the peak of every read in memory. These two calls bound that.

namespace herald::desktop {

// The arenas and thresholds of the allocator: two arenas for the whole process, and blocks of half a
// megabyte or more always mapped on their own, so that freeing one gives it back at once. Call it first
// thing in the process, while it still has a single thread: arenas made before it are not merged.
void configure_allocator();

// Gives the pages that the allocator holds free, in every arena, back to the system. Called after each
// screenshot is read, when what the read allocated has been freed.
void release_freed_memory();

} // namespace herald::desktop
