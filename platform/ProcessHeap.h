#pragma once
// How the process's heap keeps memory; both programs set it up first thing in main.

/// Keeps blocks below 1 GiB in the heap instead of in mappings of their own, and up to 1 GiB of
/// freed memory in the process: spectrum planes of tens or hundreds of megabytes are freed and
/// allocated again with every transform and filter step, and memory the heap has already used
/// is reused at once, where a fresh mapping is faulted in page by page at a cost of several
/// transforms. Call once, before other threads start; elsewhere than with glibc it does nothing.
void SetUpProcessHeap();

/// Gives the memory the heap keeps of freed blocks back to the system: for the moment a large
/// image has gone and what comes next may be small (the main program's document replaced by
/// the next file). Elsewhere than with glibc it does nothing.
void ReleaseFreeHeapMemory();
