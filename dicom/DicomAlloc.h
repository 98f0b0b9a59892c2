#pragma once
// The C-heap allocation of element values, frame buffers and palette tables. Blocks are
// freed with std::free. Tests replace the functions to make an allocation fail; nothing
// else changes them.
#include <cstddef>

struct DicomAllocator
{
    void* (*pfnMalloc)(std::size_t);
    void* (*pfnRealloc)(void*, std::size_t);
};

/// std::malloc and std::realloc unless a test has put others in.
extern DicomAllocator g_DicomAllocator;

inline void* DicomMalloc(std::size_t nSize)
{
    return g_DicomAllocator.pfnMalloc(nSize);
}
inline void* DicomRealloc(void* pBlock, std::size_t nSize)
{
    return g_DicomAllocator.pfnRealloc(pBlock, nSize);
}
