#pragma once

// How the program's memory goes back to the system. glibc's allocator gives every new thread an arena of its
// own, up to eight per core, and keeps what a thread freed in its arena for the next one; large blocks that
// it once returned to the system raise its threshold until blocks of that size stay in the arenas too. A
// program that lives for weeks in the tray, reads a screenshot now and then on threads that come and go, and
// is otherwise idle would keep the peak of every read in memory. These two calls bound that.

namespace herald::desktop {

// Where the system leaves transparent huge pages to each program to ask for, restarts the process once, the
// very first thing it does, with glibc's allocator told to ask for them for its large blocks and its heap
// (GLIBC_TUNABLES, which glibc reads only when a process starts), and returns at once otherwise: when the
// system gives huge pages to every program anyway or to none, when the user's GLIBC_TUNABLES says already, or
// when the restart fails. In the restarted process it puts the user's GLIBC_TUNABLES back, so that the
// programs the process starts get the environment it was given. Reading a screenshot fills about a hundred
// megabytes that were given back after the last one; in 2 MB pages instead of 4 KB ones that takes a few
// hundred page faults instead of tens of thousands, about a tenth of a read's CPU.
//
// The program does not use it. Between reads, khugepaged folds the ranges that release_freed_memory gave back
// into whole huge pages again within seconds (with its max_ptes_none at 511, the kernel's default), so a
// program that lives in the tray grew by 20 MB and more over a few minutes of reads instead of staying flat;
// and a restart through /proc/self/exe fails when the program was started through the dynamic loader, which
// /proc/self/exe then names. The benchmarks that time single reads may still ask for it.
void use_huge_pages(char** argv);

// The arenas and thresholds of the allocator: two arenas for the whole process, and blocks of half a
// megabyte or more always mapped on their own, so that freeing one gives it back at once. Call it first
// thing in the process, while it still has a single thread: arenas made before it are not merged.
void configure_allocator();

// Gives the pages that the allocator holds free, in every arena, back to the system. Called after each
// screenshot is read, when what the read allocated has been freed.
void release_freed_memory();

} // namespace herald::desktop
