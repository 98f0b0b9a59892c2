#pragma once
// How the process's heap keeps memory; both programs set it up first thing in main.
#include <cstddef>

/// Once SetUpProcessHeap has run: the smallest block the heap maps by itself, and the most
/// freed memory it keeps before giving some back to the system.
constexpr std::size_t kHeapKeptBytes = std::size_t{1} << 30;

/// Keeps blocks below 1 GiB in the heap instead of in mappings of their own, and up to 1 GiB of
/// freed memory in the process: spectrum planes of tens or hundreds of megabytes are freed and
/// allocated again with every transform and filter step, and memory the heap has already used
/// is reused at once, where a fresh mapping is faulted in page by page at a cost of several
/// transforms. Call once, before other threads start; elsewhere than with glibc it does nothing.
void SetUpProcessHeap();

/// Makes every thread allocate from the main heap, which SetUpProcessHeap sets up: a thread's
/// own arena grows in pieces of at most 64 MiB and maps every larger block by itself, so a
/// worker's planes would be faulted in afresh for every file. Call before any other thread
/// allocates: threads that did keep arenas of their own, and threads made later may be handed
/// one of those instead of the main heap. Elsewhere than with glibc it does nothing.
void ShareOneHeapAcrossThreads();

/// Gives the memory the heap keeps of freed blocks back to the system: for the moment a large
/// image has gone and what comes next may be small (the main program's document replaced by
/// the next file). Elsewhere than with glibc it does nothing.
void ReleaseFreeHeapMemory();

/// Asks for the huge pages that lie wholly inside the block of bytes bytes at p to be backed by
/// huge pages as they are touched (a hint; blocks under two huge pages are left as they are): a
/// large buffer filled in one sweep then faults in 2 MiB at a time instead of 4 KiB at a time,
/// and each fault is costly (more so in a virtual machine). Elsewhere than on Linux it does
/// nothing.
void AdviseHugePages(void* p, std::size_t bytes);

/// Marks fresh memory at the top of the heap, about bytes of it, for huge pages (as
/// AdviseHugePages), so that the blocks a new run of work takes from there next, small ones
/// included, fault in 2 MiB at a time: a short process's first file otherwise faults its
/// planes, pictures and buffers in 4 KiB at a time, and those faults cost more than its whole
/// transform. The memory stays free in the heap; the heap's next block is moved to the first
/// marked page by a block of under 2 MiB held for good and never touched (addresses, no
/// memory). Call after SetUpProcessHeap (which keeps the heap's freed top); later calls mark
/// more but move nothing. Elsewhere than with glibc on Linux it does nothing.
void AdviseHugePagesAtHeapTop(std::size_t bytes);
