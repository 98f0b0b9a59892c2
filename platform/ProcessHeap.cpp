#include "platform/ProcessHeap.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

void SetUpProcessHeap()
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Fixed values also stop glibc from moving the thresholds by itself (it would map every
    // block above 32 MiB and unmap it on free).
    constexpr int kLargeBlock = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    mallopt(M_TRIM_THRESHOLD, kLargeBlock);
#endif
}

void ReleaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
