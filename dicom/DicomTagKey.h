#pragma once
// The (group, element) pair of a data element as one small value, so code names a tag once
// (kBitsStored from dicom/DicomTags.h) instead of spelling two numbers.
#include "platform/WinTypes.h"

struct DicomTagKey
{
    WORD group;
    WORD element;

    constexpr bool operator==(const DicomTagKey&) const = default;
};
