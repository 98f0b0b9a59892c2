#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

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
