#pragma once
// Memory that runs out at one chosen value: while a FailingValueAllocation lives, the DICOM
// library's allocations of element values (DicomMalloc, DicomRealloc) of one size fail, except
// the first few, and every allocation of that size is counted. A value of a size nothing else
// in the test allocates is thereby made to fail where it is copied, not where it is read.
#include "dicom/DicomAlloc.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

class FailingValueAllocation
{
public:
    /// Allocations of nSize bytes fail from the (nSpared + 1)-th on.
    explicit FailingValueAllocation(std::size_t nSize, int nSpared = 0) : m_saved(g_DicomAllocator)
    {
        s_nSize = nSize;
        s_nSpared = nSpared;
        s_nSeen = 0;
        g_DicomAllocator = {&Malloc, &Realloc};
    }
    ~FailingValueAllocation() { g_DicomAllocator = m_saved; }
    FailingValueAllocation(const FailingValueAllocation&) = delete;
    FailingValueAllocation& operator=(const FailingValueAllocation&) = delete;

    /// Allocations of the size asked for so far, the failed ones included.
    int Seen() const { return s_nSeen; }

private:
    static bool Fails(std::size_t nSize) { return nSize == s_nSize && ++s_nSeen > s_nSpared; }
    static void* Malloc(std::size_t nSize) { return Fails(nSize) ? nullptr : std::malloc(nSize); }
    static void* Realloc(void* pBlock, std::size_t nSize)
    {
        return Fails(nSize) ? nullptr : std::realloc(pBlock, nSize);
    }

    DicomAllocator m_saved;
    inline static std::atomic<std::size_t> s_nSize{0};
    inline static std::atomic<int> s_nSpared{0};
    inline static std::atomic<int> s_nSeen{0};
};
