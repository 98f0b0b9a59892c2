#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A plane of a 4096 x 4096 spectrum comes from the heap, not from a mapping of its own, and
// the memory of a freed one serves the next.
TEST(ProcessHeapTest, LargePlanesAreReusedAfterFree)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the C library's own heap is not in use";
#else
    SetUpProcessHeap();
    constexpr std::size_t kPlane = std::size_t{4096} * 4096 * sizeof(double);
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* pFirst = std::malloc(kPlane);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
    const auto first = reinterpret_cast<std::uintptr_t>(pFirst);
    std::free(pFirst);
    void* pSecond = std::malloc(kPlane);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pSecond), first);
    std::free(pSecond);
#endif
}

// After the hint, the blocks the heap hands out next from its top start on a huge page and lie
// in memory marked for huge pages, the first small block as well as the large ones after it.
TEST(ProcessHeapTest, FreshTopOfTheHeapIsMarkedForHugePagesFromItsFirstBlock)
{
#if !defined(__GLIBC__) || !defined(__linux__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the C library's own heap on Linux is not in use";
#else
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "no huge pages in this kernel";
    SetUpProcessHeap();
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    AdviseHugePagesAtHeapTop(std::size_t{64} << 20);
    // Whether the page of address a lies in a mapping marked for huge pages.
    const auto marked = [](std::uintptr_t a) {
        std::ifstream maps("/proc/self/smaps");
        bool bInside = false;
        for (std::string line; std::getline(maps, line);) {
            unsigned long first = 0, last = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx ", &first, &last) == 2 && line.find(' ') > line.find('-'))
                bInside = first <= a && a < last;
            else if (bInside && line.rfind("VmFlags:", 0) == 0)
                return line.find(" hg") != std::string::npos;
        }
        return false;
    };
    // A block of a few kilobytes, as a file's first small buffers are, then planes.
    void* pSmall = std::malloc(std::size_t{200} << 10);
    void* pPlane = std::malloc(std::size_t{4} << 20);
    void* pSecond = std::malloc(std::size_t{3} << 20);
    ASSERT_TRUE(pSmall && pPlane && pSecond);
    const auto small = reinterpret_cast<std::uintptr_t>(pSmall);
    EXPECT_LT(small % kHugePage, std::uintptr_t{64}) << std::hex << small;
    for (void* p : {pSmall, pPlane, pSecond})
        for (std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p); a < reinterpret_cast<std::uintptr_t>(p) + 4096;
             a += 4095)
            EXPECT_TRUE(marked(a)) << std::hex << a;
    std::free(pSecond);
    std::free(pPlane);
    std::free(pSmall);
#endif
}
