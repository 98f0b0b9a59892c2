#include "engine/PlaneBuffer.h"

#include "platform/ParallelFor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

namespace {

constexpr std::size_t kAlign = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCopyChunk = std::size_t{1} << 16; // doubles a parallel copy task takes

} // namespace

double* AllocPlane(std::size_t count)
{
    if (count > SIZE_MAX / sizeof(double) - kHugePage)
        return nullptr;
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(double);
    if (bytes < kHugePage)
        return static_cast<double*>(std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE); // a hint; without huge pages the block still works
    return static_cast<double*>(p);
}

double* CopyPlane(const double* src, std::size_t count)
{
    if (!src)
        return nullptr;
    double* copy = AllocPlane(count);
    if (!copy)
        return nullptr;
    const std::size_t chunks = (count + kCopyChunk - 1) / kCopyChunk;
    parallel_for(std::size_t{0}, chunks, [&](std::size_t i) {
        const std::size_t first = i * kCopyChunk;
        const std::size_t n = std::min(kCopyChunk, count - first);
        std::memcpy(copy + first, src + first, n * sizeof(double));
    });
    return copy;
}
