// What kind of element a data-set walk has reached; shared by the length and write walks.
#pragma once

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"

namespace dicomwalk {

inline bool IsItem(const CDicomTag* tag)
{
    return tag->Key() == dicomtag::kItem;
}
inline bool IsPixelData(const CDicomTag* tag)
{
    return tag->Key() == dicomtag::kPixelData;
}
inline bool IsUndefined(const CDicomTag* tag)
{
    return tag->m_Data.LengthInUse() == kUndefinedLength;
}

} // namespace dicomwalk
