// Editing a data set in memory: storing, replacing and deleting elements with the group
// lengths, the pixel module and the character set of text values kept consistent.
#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

using namespace dicomtag;

namespace {

// True only for SH, LO, ST, LT, PN and UT, the VRs whose bytes ReencodeTexts and ReencodeItemTexts
// convert when the character set changes; every other VR keeps its bytes.
bool IsReencodedVR(const QString& vr)
{
    for (const char* code : {"SH", "LO", "ST", "LT", "PN", "UT"})
        if (vr == QLatin1String(code))
            return true;
    return false;
}

bool IsCharsetTag(WORD group, WORD element)
{
    return DicomTagKey{group, element} == kSpecificCharacterSet;
}

} // namespace

// Runs after each store made by SetTag or PutTag. A group length element (element 0) returns at
// once, so a value the caller gave for it is not recomputed over. A new Specific Character Set
// converts every text value from the set read before the store to the one read now. The touched
// group's length is then recomputed.
void CDicomHeader::AfterChange(WORD wGroup, WORD wElement, const QString& strOldCharset)
{
    if (wElement == 0)
        return; // a group length is stored as given
    if (IsCharsetTag(wGroup, wElement))
        ReencodeTexts(strOldCharset, GetSpecificCharacterSet());
    UpdateGroupLength(wGroup);
}

bool CDicomHeader::SetTag(const CDicomTag* pTag)
{
    if (!pTag)
        return false;
    // Read before the store: afterwards GetSpecificCharacterSet gives the new set, and AfterChange
    // would have nothing to convert from.
    const QString oldCharset = GetSpecificCharacterSet();
    // From here on only the stored element is used. A null result means nothing was stored, so
    // neither ApplyTag nor AfterChange runs.
    CDicomTag* stored = StoreTagCopy(pTag);
    if (!stored)
        return false;
    ApplyTag(stored);
    AfterChange(pTag->m_wGroup, pTag->m_wElement, oldCharset);
    return true;
}

// On success pTag belongs to the data set. An element with the same group and element is replaced
// and deleted; otherwise pTag is inserted at InsertionIndex, which keeps the list ordered. Unlike
// SetTag, no ApplyTag runs here.
bool CDicomHeader::PutTag(CDicomTag* pTag)
{
    if (!pTag)
        return false;
    const QString oldCharset = GetSpecificCharacterSet();
    const std::ptrdiff_t index = FindTagIndex(pTag->m_wGroup, pTag->m_wElement);
    if (index >= 0) {
        CDicomTag*& slot = (*this)[static_cast<std::size_t>(index)];
        // Putting the pointer that is already stored would otherwise delete the element being
        // kept.
        if (slot != pTag) {
            delete slot;
            slot = pTag;
        }
    } else {
        try {
            insert(begin() + static_cast<std::ptrdiff_t>(InsertionIndex(pTag->m_wGroup, pTag->m_wElement)), pTag);
        } catch (const std::bad_alloc&) {
            return false; // the caller still owns pTag
        }
    }
    // A top-level element has no container, so a parent pointer from an earlier place is cleared.
    pTag->m_pParent = nullptr;
    AfterChange(pTag->m_wGroup, pTag->m_wElement, oldCharset);
    return true;
}

bool CDicomHeader::DeleteTagAt(std::size_t nIndex)
{
    if (nIndex >= size())
        return false;
    // Group and element are taken before the delete, as the element is freed before its slot is
    // erased. An empty slot deletes nothing and updates no group length.
    CDicomTag* tag = (*this)[nIndex];
    const WORD group = tag ? tag->m_wGroup : 0;
    const WORD element = tag ? tag->m_wElement : 0;
    delete tag;
    erase(begin() + static_cast<std::ptrdiff_t>(nIndex));
    // Removing a group length element itself triggers no recount.
    if (tag && element != 0)
        UpdateGroupLength(group);
    return true;
}

bool CDicomHeader::GetPixelPaddingValue(std::int32_t* pnValue) const
{
    return GetPaddingElement(kPixelPaddingValue, pnValue);
}

bool CDicomHeader::GetPixelPaddingRangeLimit(std::int32_t* pnValue) const
{
    return GetPaddingElement(kPixelPaddingRangeLimit, pnValue);
}

// Reads the first value in little-endian byte order. US and SS need 2 bytes; bytes 0x18 0xFC give
// -1000 when signed and 64536 when not. Other VRs are read by size alone: exactly 2 bytes
// unsigned, exactly 4 bytes as 32 bits, any other size false. A null pnValue, a missing element or
// an empty value also give false.
bool CDicomHeader::GetPaddingElement(DicomTagKey key, std::int32_t* pnValue) const
{
    const CDicomTag* tag = FindTag(key);
    if (!pnValue || !tag)
        return false;
    const std::string_view bytes = tag->m_Data.Bytes();
    if (bytes.empty())
        return false;
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
    const QString& vr = tag->m_VR.Effective();
    const auto u16 = [&] { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); };
    if (vr == QLatin1String("US") || vr == QLatin1String("SS")) {
        if (bytes.size() < 2)
            return false;
        // In CT a US padding value is read as signed when Pixel Representation is 1.
        const bool isSigned = vr == QLatin1String("SS")
                              || (SameName(GetModality(), "CT") && m_nPixelRepresentation == 1);
        *pnValue = isSigned ? static_cast<std::int16_t>(u16()) : static_cast<std::int32_t>(u16());
        return true;
    }
    if (bytes.size() == 2) {
        *pnValue = u16();
        return true;
    }
    if (bytes.size() == 4) {
        *pnValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
                                             | (static_cast<std::uint32_t>(p[2]) << 16)
                                             | (static_cast<std::uint32_t>(p[3]) << 24));
        return true;
    }
    return false;
}

// Only 0 or 1 is accepted. The cached m_nPlanarConfiguration changes only after SetTag succeeds,
// so a failed store leaves data set and cache in agreement. A null value pointer after
// construction counts as a failed store.
bool CDicomHeader::SetPlanarConfiguration(WORD wValue)
{
    if (wValue > 1)
        return false;
    const BYTE bytes[2] = {static_cast<BYTE>(wValue & 0xFF), static_cast<BYTE>(wValue >> 8)};
    const CDicomTag tag(kPlanarConfiguration, 2, bytes);
    if (!tag.m_Data.m_pData || !SetTag(&tag))
        return false;
    m_nPlanarConfiguration = static_cast<BYTE>(wValue);
    return true;
}

// Example: the non-UT value "AB\0CD " loses its trailing blank, then "AB" and "CD" are converted
// on their own and joined again with one zero byte.
bool CDicomHeader::ReencodeValue(CDicomTag* pTag, const QString& strOldCharset, const QString& strNewCharset)
{
    // Each piece between zero bytes is converted on its own and nothing is trimmed: only
    // the character set of the bytes changes.
    std::string_view bytes = pTag->m_Data.Bytes();
    if (bytes.empty())
        return false;
    // Trailing blanks are padding except in UT; dropped here, the new value is padded anew.
    std::string_view text = bytes;
    if (pTag->m_VR.Effective() != QLatin1String("UT"))
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
    std::string converted;
    std::size_t start = 0;
    while (true) {
        const std::size_t zero = text.find('\0', start);
        const std::string_view piece = text.substr(start, zero == std::string_view::npos ? std::string_view::npos
                                                                                         : zero - start);
        converted += EncodeDicomText(DecodeDicomText(piece, strOldCharset), strNewCharset);
        if (zero == std::string_view::npos)
            break;
        converted += '\0';
        start = zero + 1;
    }
    // Returns false with the tag untouched when nothing was converted (an all-blank value, say),
    // when the conversion changed no byte, or when the new length would reach kUndefinedLength.
    if (converted.empty() || converted == text || converted.size() >= kUndefinedLength - 1)
        return false;
    // The new block is filled before the old one is freed, so a failed allocation leaves the value
    // as it was.
    BYTE* value = static_cast<BYTE*>(DicomMalloc(converted.size()));
    if (!value)
        return false;
    std::memcpy(value, converted.data(), converted.size());
    // The long length field is kept if the tag already used it, or is taken when the value no
    // longer fits 16 bits. The other field is zeroed, so exactly one of them holds the length.
    const bool longField = pTag->m_Data.m_dwLength != 0 || converted.size() > 0xFFFF;
    std::free(pTag->m_Data.m_pData);
    pTag->m_Data.m_pData = value;
    pTag->m_Data.m_wLength = longField ? 0 : static_cast<WORD>(converted.size());
    pTag->m_Data.m_dwLength = longField ? static_cast<DWORD>(converted.size()) : 0;
    pTag->PadToEven();
    return true;
}

// Top-level text values are converted, and sequences recurse through ReencodeItemTexts. Converted
// values may change size, so afterwards each group holding a group length element (element 0) is
// recounted. Groups without one are not touched.
void CDicomHeader::ReencodeTexts(const QString& strOldCharset, const QString& strNewCharset)
{
    for (CDicomTag* tag : *this) {
        if (!tag)
            continue;
        const QString& vr = tag->m_VR.Effective();
        if (IsReencodedVR(vr) && tag->m_Data.m_pData)
            ReencodeValue(tag, strOldCharset, strNewCharset);
        else if (vr == QLatin1String("SQ"))
            ReencodeItemTexts(tag, strOldCharset, strNewCharset);
    }
    std::set<WORD> groups;
    for (const CDicomTag* tag : *this)
        if (tag && tag->m_wElement == 0)
            groups.insert(tag->m_wGroup);
    for (WORD group : groups)
        UpdateGroupLength(group);
}

// An item with its own non-empty Specific Character Set is skipped whole, nested sequences
// included, since its texts are not in the outer set. For the other items, each value that changed
// updates the item group lengths inside the sequence.
void CDicomHeader::ReencodeItemTexts(CDicomTag* pSequence, const QString& strOldCharset, const QString& strNewCharset)
{
    if (!pSequence || pSequence->m_VR.Effective() != QLatin1String("SQ"))
        return;
    for (CDicomTag* item : pSequence->m_arrChildren) {
        if (!item)
            continue;
        bool ownCharset = false;
        for (const CDicomTag* element : item->m_arrChildren)
            if (element && IsCharsetTag(element->m_wGroup, element->m_wElement)
                && !DecodeDicomText(element->m_Data.Bytes(), QStringLiteral("ISO_IR 100")).isEmpty())
                ownCharset = true;
        if (ownCharset)
            continue;
        bool changed = false;
        for (CDicomTag* element : item->m_arrChildren) {
            if (!element)
                continue;
            const QString& vr = element->m_VR.Effective();
            if (IsReencodedVR(vr) && element->m_Data.m_pData) {
                if (ReencodeValue(element, strOldCharset, strNewCharset)) {
                    UpdateItemGroupLengths(pSequence, element->m_wGroup);
                    changed = true;
                }
            } else if (vr == QLatin1String("SQ")) {
                ReencodeItemTexts(element, strOldCharset, strNewCharset);
            }
        }
        // A defined item length must follow values that changed size.
        if (changed)
            UpdateContainerLength(item);
    }
    // Runs even when nothing changed. Through the parent walk it also refreshes the lengths of
    // enclosing containers and the top-level group.
    UpdateContainerLength(pSequence);
}

// Walks from pContainer up through m_pParent. A container with a defined length gets the sum of
// its children's encoded lengths in the long field: children of 10 and 14 bytes give 24. An
// undefined length is kept. At the topmost container the group length of its group is updated and
// the walk stops.
void CDicomHeader::UpdateContainerLength(CDicomTag* pContainer)
{
    for (CDicomTag* container = pContainer; container; container = container->m_pParent) {
        if (container->m_Data.LengthInUse() != kUndefinedLength) {
            DWORD sum = 0;
            for (CDicomTag* child : container->m_arrChildren)
                sum += GetEncodedLength(child);
            container->m_Data.m_wLength = 0;
            container->m_Data.m_dwLength = sum;
        }
        if (!container->m_pParent) {
            UpdateGroupLength(container->m_wGroup);
            break;
        }
    }
}
