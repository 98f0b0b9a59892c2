// Encoded lengths of elements, sequences and items in the data set's current encoding.
#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "dicom/ElementKinds.h"

using namespace dicomtag;
using namespace dicomwalk;

// Bytes between tag and value: always 4 in implicit VR. In explicit VR it is 8 where
// HasLongLengthField says the VR and length need the long form, else 4.
int CDicomHeader::GetLengthFieldSize(const CDicomTag* pTag) const
{
    if (!m_bExplicitVR)
        return 4;
    return HasLongLengthField(pTag->m_VR.Effective(), pTag->m_Data.LengthInUse()) ? 8 : 4;
}

// Bytes the element takes when written, its header included. A sequence, or an undefined-length
// element read as one, is summed from its items: each item adds 8 bytes for its header plus its
// content, and 8 more for an item delimiter when undefined. The sequence adds 8 for its own
// delimiter when undefined. Example, explicit VR: an undefined sequence holding one defined item
// with a 20-byte element gives 12 + (8 + 20) + 8 = 48.
DWORD CDicomHeader::GetEncodedLength(CDicomTag* pTag)
{
    if (!pTag)
        return 0;
    const QString& vr = pTag->m_VR.Effective();
    const bool undefined = IsUndefined(pTag);
    const DWORD header = m_bExplicitVR ? 12 : 8;
    const DWORD length = pTag->m_Data.LengthInUse();
    const bool isOB = vr == QLatin1String("OB");
    if ((vr == QLatin1String("SQ") && !IsItem(pTag))
        || (undefined && (!m_bExplicitVR || vr == QLatin1String("UN") || isOB))) {
        DWORD size = header;
        for (CDicomTag* child : pTag->m_arrChildren) {
            if (!child)
                continue;
            if (IsItem(child) || IsUndefined(child)) {
                DWORD content = 0;
                // OB items are fragments: their stored byte count is their content; no children
                // are summed.
                if (isOB) {
                    content = child->m_Data.m_dwLength;
                } else {
                    for (CDicomTag* element : child->m_arrChildren)
                        content += static_cast<DWORD>(GetNestedEncodedLength(element));
                }
                size += 8 + content + (IsUndefined(child) ? 8 : 0);
            } else {
                size += static_cast<DWORD>(GetNestedEncodedLength(child));
            }
        }
        return size + (undefined ? 8 : 0);
    }
    // Encapsulated pixel data: header, then 8 + length for each fragment, then 8 for the sequence
    // delimiter.
    if (IsPixelData(pTag) && undefined) {
        DWORD size = header;
        for (const CDicomTag* child : pTag->m_arrChildren)
            if (child)
                size += 8 + child->m_Data.m_dwLength;
        return size + 8;
    }
    if (IsPixelData(pTag))
        return GetElementSize(pTag); // refreshes native frames' length, then header + length
    if (!m_bExplicitVR && pTag->m_wGroup == 0x0002)
        return 8 + (HasLongLengthField(vr, length) ? 4 : 0) + length; // the file meta group is explicit VR
    if (IsItem(pTag))
        return isOB ? pTag->m_Data.m_dwLength + 8 : GetItemLength(pTag);
    if (!m_bExplicitVR)
        return 8 + length;
    return 8 + (HasLongLengthField(vr, length) ? 4 : 0) + length;
}

// Besides returning 8 + content (+8 when undefined), a defined-length item gets its content sum
// written into its long length field. Anything that is not an item falls back to GetEncodedLength.
DWORD CDicomHeader::GetItemLength(CDicomTag* pTag)
{
    if (!pTag || !IsItem(pTag))
        return GetEncodedLength(pTag);
    DWORD content = 0;
    for (CDicomTag* child : pTag->m_arrChildren)
        content += GetEncodedLength(child);
    if (IsUndefined(pTag))
        return 8 + content + 8;
    pTag->m_Data.m_wLength = 0;
    pTag->m_Data.m_dwLength = content;
    return 8 + content;
}

// Size of an element inside an item, in 64 bits. Pixel data with fragments is 12 + (8 + length per
// fragment) + 8. An empty VR, SQ, or an undefined length that is read as a sequence goes through
// GetNestedSequenceLength.
std::int64_t CDicomHeader::GetNestedEncodedLength(CDicomTag* pTag)
{
    if (!pTag)
        return 0;
    if (IsPixelData(pTag) && !pTag->m_arrChildren.empty()) {
        std::int64_t size = 12;
        for (const CDicomTag* child : pTag->m_arrChildren)
            if (child)
                size += 8 + child->m_Data.LengthInUse();
        return size + 8;
    }
    const QString& vr = pTag->m_VR.Effective();
    const bool undefined = IsUndefined(pTag);
    if (vr.isEmpty() || vr == QLatin1String("SQ") || (undefined && !m_bExplicitVR)
        || (undefined && (vr == QLatin1String("OB") || vr == QLatin1String("UN"))))
        return GetNestedSequenceLength(pTag);
    return 4 + GetLengthFieldSize(pTag) + static_cast<std::int64_t>(pTag->m_Data.LengthInUse());
}

// The children of a UN sequence are measured as implicit VR. The flag is restored before the
// header is added, so the header follows the outer encoding. As a side effect, stored lengths of
// defined items, and of the sequence itself, are corrected where they differ from what was summed.
std::int64_t CDicomHeader::GetNestedSequenceLength(CDicomTag* pTag)
{
    if (!pTag)
        return 0;
    const bool savedExplicit = m_bExplicitVR;
    if (pTag->m_VR.Effective() == QLatin1String("UN"))
        m_bExplicitVR = false; // UN contents are implicit VR
    std::int64_t sum = 0;
    for (CDicomTag* child : pTag->m_arrChildren) {
        if (!child)
            continue;
        if (IsItem(child) || child->m_Data.m_dwLength == kUndefinedLength) {
            if (child->m_VR.Effective() == QLatin1String("OB") && child->m_Data.m_dwLength != kUndefinedLength) {
                sum += 8 + static_cast<std::int64_t>(child->m_Data.m_dwLength);
            } else {
                std::int64_t content = 0;
                for (CDicomTag* element : child->m_arrChildren)
                    content += GetNestedEncodedLength(element);
                sum += 8 + content;
                if (!IsUndefined(child) && static_cast<std::int64_t>(child->m_Data.LengthInUse()) != content) {
                    child->m_Data.m_wLength = 0;
                    child->m_Data.m_dwLength = static_cast<DWORD>(content);
                }
            }
            if (child->m_Data.m_dwLength == kUndefinedLength)
                sum += 8;
        } else {
            sum += GetNestedEncodedLength(child);
        }
    }
    m_bExplicitVR = savedExplicit;
    if (IsUndefined(pTag)) {
        sum += 8;
    } else if (static_cast<std::int64_t>(pTag->m_Data.LengthInUse()) != sum) {
        // The long field is used if the sequence already had a long length or the sum exceeds
        // 0xFFFF; otherwise the short one is used, and the unused field is zeroed.
        if (pTag->HasLongLength() || sum > 0xFFFF) {
            pTag->m_Data.m_wLength = 0;
            pTag->m_Data.m_dwLength = static_cast<DWORD>(sum);
        } else {
            pTag->m_Data.m_dwLength = 0;
            pTag->m_Data.m_wLength = static_cast<WORD>(sum);
        }
    }
    return sum + (m_bExplicitVR ? 12 : 8);
}
