/*
 * Picks the unit in which the bytes of a value are reversed, from its VR or, for native pixel
 * data, from its bits allocated; SwapUnits then reverses the buffer unit by unit.
 */
#include "dicom/ByteSwap.h"

#include "dicom/CDicomVR.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool IsAnyOf(const QString& vr, std::initializer_list<const char*> codes)
{
    return VRIsAnyOf(vr, codes);
}

} // namespace

std::size_t SwapUnitOfVR(const QString& vr)
{
    if (IsAnyOf(vr, {"OW", "US", "SS", "AT"}))
        return 2;
    if (IsAnyOf(vr, {"UL", "SL", "FL", "OF", "OL"}))
        return 4;
    if (IsAnyOf(vr, {"FD", "OD", "SV", "UV", "OV"}))
        return 8;
    return 1;
}

std::size_t PixelSwapUnit(unsigned bitsAllocated)
{
    if (bitsAllocated == 32)
        return 4;
    if (bitsAllocated == 64)
        return 8;
    return 2;
}

void SwapUnits(BYTE* p, std::uint64_t size, std::size_t unit)
{
    if (unit < 2)
        return;
    // With size 7 and unit 4, only bytes 0..3 are reversed, because i + unit <= size stops before
    // the partial unit.
    for (std::uint64_t i = 0; i + unit <= size; i += unit)
        std::reverse(p + i, p + i + unit);
}
