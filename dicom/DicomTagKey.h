#pragma once
// The (group, element) pair of a data element as one small value, so code names a tag once
// (kBitsStored from dicom/DicomTags.h) instead of spelling two numbers.
#include "platform/WinTypes.h"

#include <compare>
#include <cstdint>

struct DicomTagKey
{
    WORD group;
    WORD element;

    /// Ordered as data sets order their elements: by group, then element.
    constexpr auto operator<=>(const DicomTagKey&) const = default;
    /// Group in the high 16 bits, element in the low: one number to switch on.
    constexpr std::uint32_t Packed() const { return (static_cast<std::uint32_t>(group) << 16) | element; }
};
