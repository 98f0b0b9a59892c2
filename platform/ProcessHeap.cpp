#include "platform/ProcessHeap.h"

#include <cstdint>
#include <cstdlib>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

void SetUpProcessHeap()
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Fixed values also stop glibc from moving the thresholds by itself (it would map every
    // block above 32 MiB and unmap it on free).
    constexpr int kLargeBlock = static_cast<int>(kHeapKeptBytes);
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    mallopt(M_TRIM_THRESHOLD, kLargeBlock);
#endif
}

void ShareOneHeapAcrossThreads()
{
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void AdviseHugePages(void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    if (!p || bytes < 2 * kHugePage || begin > UINTPTR_MAX - bytes)
        return;
    const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // a hint only
#else
    (void)p;
    (void)bytes;
#endif
}

void AdviseHugePagesAtHeapTop(std::size_t bytes)
{
#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
    // A block this large comes from the top of the heap (SetUpProcessHeap keeps blocks below
    // 1 GiB out of mappings of their own), and once freed it joins the top again, where the
    // next blocks are cut from in address order.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    void* p = std::malloc(bytes);
    if (!p)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t gap = (kHugePage - begin % kHugePage) % kHugePage;
    AdviseHugePages(p, bytes);
    std::free(p);
    // Only whole huge pages are marked, so up to one huge page of the top, the first one the
    // next blocks take, would still fault 4 KiB at a time. A block held over that gap moves
    // the next block's start to the first marked page. Its own pages are never touched, so it
    // holds no memory, only addresses. The heap's block whose header starts 16 bytes before
    // its data takes 16 bytes more than its size rounded up to 16.
    static void* s_pGap = nullptr;
    if (gap < 4096 || s_pGap)
        return;
    void* pGap = std::malloc(gap + 8);
    if (pGap == p)
        s_pGap = pGap;
    else
        std::free(pGap); // taken from elsewhere in the heap: the gap stays as it was
#else
    (void)bytes;
#endif
}
