/*
 * Keeps the top-level elements of a data set as an owned vector of CDicomTag pointers in ascending
 * tag order. While m_bHoldLate is set, elements that arrive out of order wait in the side map
 * m_mapLate, and lookups use binary search over the list plus that map. AppendTag appends elements
 * in order and sends late ones to HoldLateTag or StoreTagCopy; MergeLateTags folds the map back
 * into the list. GetElementSize and UpdateGroupLength compute encoded sizes and maintain group
 * length elements. The getters read the transfer syntax and photometric interpretation from the
 * stored elements.
 */
#include "dicom/CTagArray.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

using namespace dicomtag;

namespace {

bool TagLess(WORD g1, WORD e1, WORD g2, WORD e2)
{
    return g1 < g2 || (g1 == g2 && e1 < e2);
}

bool IsItem(const CDicomTag* tag)
{
    return tag->Key() == kItem;
}

/// The value's bytes as TrimBlanks(GetValueText()) has them: up to a first zero byte, without
/// the blanks at either end. GetValueText reads the bytes as ISO 8859-1, byte for byte, so a
/// text compared with these bytes compares as with that text, without making it.
std::string_view TrimmedValueBytes(const CDicomTag& tag)
{
    // Steps: cut at the first zero byte, then drop the blanks at the front and at the back.
    std::string_view bytes = tag.m_Data.Bytes();
    if (const std::size_t zero = bytes.find('\0'); zero != std::string_view::npos)
        bytes = bytes.substr(0, zero);
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!bytes.empty() && isBlank(bytes.front()))
        bytes.remove_prefix(1);
    while (!bytes.empty() && isBlank(bytes.back()))
        bytes.remove_suffix(1);
    return bytes;
}

/// Whether bytes equal the ASCII text pszText, ASCII letters in either case (as SameName
/// compares an ISO 8859-1 text with an ASCII one: no other letter folds to an ASCII one).
bool SameAsciiName(std::string_view bytes, const char* pszText)
{
    const std::size_t length = std::strlen(pszText);
    // Lengths differ means no match; a byte of 0x80 or above never equals an ASCII letter.
    if (bytes.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(pszText[i]);
        const auto lower = [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
        };
        if (a >= 0x80 || lower(a) != lower(b))
            return false;
    }
    return true;
}

/// Writes a 4-byte little-endian value, in place when the element already has 4 bytes.
/// False, and nothing changed, when memory runs out.
bool StoreUL(CDicomTag* tag, DWORD value, bool shortField)
{
    BYTE* data = tag->m_Data.m_pData;
    // The buffer is reused only when exactly four bytes are in use. Otherwise a new one is
    // allocated, and the old one is freed only after that succeeds.
    if (!data || tag->m_Data.LengthInUse() != 4) {
        data = static_cast<BYTE*>(DicomMalloc(4));
        if (!data)
            return false;
        std::free(tag->m_Data.m_pData);
        tag->m_Data.m_pData = data;
    }
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<BYTE>(value >> (8 * i));
    // shortField puts the length 4 in the 16-bit field, otherwise in the 32-bit field, and zeroes
    // the other field.
    tag->m_Data.m_wLength = shortField ? 4 : 0;
    tag->m_Data.m_dwLength = shortField ? 0 : 4;
    return true;
}

} // namespace

CTagArray::~CTagArray()
{
    DeleteAllTags();
}

void CTagArray::DeleteAllTags()
{
    // Deletes the held elements as well as the listed ones, then ends holding.
    for (CDicomTag* tag : *this)
        delete tag;
    clear();
    for (const auto& [key, tag] : m_mapLate)
        delete tag;
    m_mapLate.clear();
    m_bHoldLate = false;
}

CDicomTag* CTagArray::FindInOrder(WORD wGroup, WORD wElement) const
{
    const DicomTagKey key{wGroup, wElement};
    // Binary search: the list must be sorted and free of null entries, because the comparator
    // dereferences every pointer it visits.
    const auto it = std::lower_bound(begin(), end(), key,
                                     [](const CDicomTag* tag, DicomTagKey k) { return tag->Key() < k; });
    return it != end() && (*it)->Key() == key ? *it : nullptr;
}

CDicomTag* CTagArray::FindTag(WORD wGroup, WORD wElement) const
{
    // While holding, the list is sorted, so a binary search is followed by the map. Otherwise the
    // linear scan tolerates null entries and any order.
    if (m_bHoldLate) {
        if (CDicomTag* tag = FindInOrder(wGroup, wElement))
            return tag;
        const auto it = m_mapLate.find(DicomTagKey{wGroup, wElement}.Packed());
        return it != m_mapLate.end() ? it->second : nullptr;
    }
    const std::ptrdiff_t index = FindTagIndex(wGroup, wElement);
    return index < 0 ? nullptr : (*this)[static_cast<std::size_t>(index)];
}

std::ptrdiff_t CTagArray::FindTagIndex(WORD wGroup, WORD wElement) const
{
    if (m_bHoldLate) {
        const CDicomTag* tag = FindInOrder(wGroup, wElement);
        // An element that is only in the map has no index, so it gives -1 here even though FindTag
        // finds it.
        return tag ? std::find(begin(), end(), tag) - begin() : -1;
    }
    for (std::size_t i = 0; i < size(); ++i) {
        const CDicomTag* tag = (*this)[i];
        if (tag && tag->m_wGroup == wGroup && tag->m_wElement == wElement)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::size_t CTagArray::InsertionIndex(WORD wGroup, WORD wElement) const
{
    std::size_t i = 0;
    // Skips null entries and lower groups, then lower elements of the same group. Inserting
    // (0008,0020) before (0008,0016), (0008,0018), (0008,0030) gives index 2.
    while (i < size() && (!(*this)[i] || (*this)[i]->m_wGroup < wGroup))
        ++i;
    while (i < size() && (*this)[i] && (*this)[i]->m_wGroup == wGroup && (*this)[i]->m_wElement < wElement)
        ++i;
    return i;
}

CDicomTag* CTagArray::MakeCopy(const CDicomTag* pTag) const
{
    try {
        CDicomTag* copy = nullptr;
        bool complete = false;
        // Pixel Data gets the frame-holding class unless the syntax is MPEG. A failed CopyFrom or
        // an allocation failure gives null.
        if (pTag->Key() == kPixelData && !IsMPEG()) {
            auto* pixels = new CDicomTag7FE0;
            copy = pixels;
            complete = pixels->CopyFrom(pTag);
        } else {
            copy = new CDicomTag(pTag->m_wGroup, pTag->m_wElement);
            complete = copy->CopyFrom(pTag);
        }
        if (!complete) {
            delete copy;
            return nullptr;
        }
        copy->m_pParent = nullptr; // a top-level element has no parent
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CTagArray::AppendTag(CDicomTag** ppTag)
{
    if (!ppTag || !*ppTag)
        return false;
    CDicomTag* tag = *ppTag;
    // A VR is fixed now so that later size and write steps find one set.
    if (tag->m_VR.m_strVR.isEmpty() && tag->m_VR.m_strGuessedVR.isEmpty())
        tag->SetVR(tag->GetVR());
    try {
        const CDicomTag* last = empty() ? nullptr : back();
        // An element not below the last one is appended, so one whose key equals the last is
        // appended as well. On every false return the caller still owns *ppTag.
        if (!last || !TagLess(tag->m_wGroup, tag->m_wElement, last->m_wGroup, last->m_wElement)) {
            push_back(tag);
            tag->m_pParent = nullptr;
            return true;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Out of order: kept in the side map while holding, otherwise copied into its sorted place.
    if (m_bHoldLate)
        return HoldLateTag(ppTag);
    if (!InsertTagCopy(tag))
        return false;
    // StoreTagCopy stored a copy or merged into an element already there. The caller's element is
    // then deleted, and *ppTag points at the one the array owns.
    CDicomTag* stored = FindTag(tag->m_wGroup, tag->m_wElement);
    if (stored != tag) {
        delete tag;
        *ppTag = stored;
    }
    return true;
}

bool CTagArray::HoldLateTag(CDicomTag** ppTag)
{
    CDicomTag* tag = *ppTag;
    const std::uint32_t key = tag->Key().Packed();
    // Looks in the list first and then in the map, so a key never ends up in both.
    CDicomTag* stored = FindInOrder(tag->m_wGroup, tag->m_wElement);
    if (!stored) {
        const auto it = m_mapLate.find(key);
        stored = it != m_mapLate.end() ? it->second : nullptr;
    }
    if (stored) {
        // As InsertTagCopy would: the element already there takes the content over and keeps
        // its identity (and, for Pixel Data, its frames).
        stored->TakeContentFrom(*tag);
        delete tag;
        *ppTag = stored;
        return true;
    }
    // The element is kept itself, except Pixel Data, whose class follows the data set as the
    // copy InsertTagCopy makes would.
    CDicomTag* held = tag;
    if (tag->Key() == kPixelData && !(held = MakeCopy(tag)))
        return false;
    try {
        // MergeLateTags walks m_mapLate in ascending key order and relies on that to keep the list
        // sorted.
        m_mapLate.emplace(key, held);
    } catch (const std::bad_alloc&) {
        if (held != tag)
            delete held;
        return false;
    }
    held->m_pParent = nullptr;
    if (held != tag) {
        delete tag;
        *ppTag = held;
    }
    return true;
}

bool CTagArray::MergeLateTags(bool bKeepHolding)
{
    // The flag is set before the early return, so ending holding works even with an empty map.
    m_bHoldLate = bKeepHolding;
    if (m_mapLate.empty())
        return true;
    std::vector<CDicomTag*> merged;
    try {
        // If the reserve fails, the held elements are deleted and lost, and the list is left
        // unchanged.
        merged.reserve(size() + m_mapLate.size());
    } catch (const std::bad_alloc&) {
        for (const auto& [key, tag] : m_mapLate)
            delete tag;
        m_mapLate.clear();
        return false;
    }
    // The held tags are absent from the list, so no two compare equal.
    auto held = m_mapLate.begin();
    for (CDicomTag* tag : *this) {
        // A two-way merge: held keys below each listed key are placed before it. With list
        // (0008,0016), (0010,0010) and held (0008,0020), the order becomes 0016, 0020, 0010.
        for (; held != m_mapLate.end() && held->first < tag->Key().Packed(); ++held)
            merged.push_back(held->second);
        merged.push_back(tag);
    }
    for (; held != m_mapLate.end(); ++held)
        merged.push_back(held->second);
    m_mapLate.clear();
    // The merged vector takes the place of the list; the old storage goes with merged.
    std::vector<CDicomTag*>::swap(merged);
    return true;
}

bool CTagArray::InsertTagCopy(const CDicomTag* pTag)
{
    return StoreTagCopy(pTag) != nullptr;
}

CDicomTag* CTagArray::StoreTagCopy(const CDicomTag* pTag)
{
    if (!pTag)
        return nullptr;
    if (CDicomTag* existing = FindTag(pTag->m_wGroup, pTag->m_wElement)) {
        // Copied first, then taken over without allocating: a failed copy changes nothing,
        // and the element keeps its identity (and, for Pixel Data, its frames).
        CDicomTag* copy = nullptr;
        try {
            copy = new CDicomTag;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (!copy->CopyFrom(pTag)) {
            delete copy;
            return nullptr;
        }
        existing->TakeContentFrom(*copy);
        delete copy;
        return existing;
    }
    // The new copy is owned by the array; pTag itself is never taken over.
    CDicomTag* copy = MakeCopy(pTag);
    if (!copy)
        return nullptr;
    try {
        insert(begin() + static_cast<std::ptrdiff_t>(InsertionIndex(pTag->m_wGroup, pTag->m_wElement)), copy);
    } catch (const std::bad_alloc&) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void CTagArray::DeleteTagAtIndex(std::size_t index)
{
    // index must be below size(); the element is deleted, then its slot is removed.
    delete (*this)[index];
    erase(begin() + static_cast<std::ptrdiff_t>(index));
}

DWORD CTagArray::GetElementSize(CDicomTag* pTag)
{
    if (!pTag)
        return 0;
    const DWORD length = pTag->m_Data.LengthInUse();
    const bool undefined = length == kUndefinedLength;
    const QString& vr = pTag->m_VR.Effective();
    // The header is 12 bytes in explicit VR and 8 in implicit VR and for item tags.
    const DWORD header = (m_bExplicitVR && pTag->m_wGroup != kItem.group && pTag->m_wElement != kItem.element) ? 12 : 8;
    const bool isPixelData = pTag->Key() == kPixelData;
    // Encapsulated OB: each fragment adds an 8-byte item header and its bytes, plus 8 for the
    // delimiter. Two fragments of 100 and 200 in explicit VR give 12 + 108 + 208 + 8 = 336.
    if (vr == QLatin1String("OB") && undefined) {
        DWORD size = header;
        for (const CDicomTag* child : pTag->m_arrChildren)
            if (child)
                size += 8 + child->m_Data.m_dwLength;
        return size + 8;
    }
    // Sequences, and undefined-length values in implicit VR or as UN, are sized from their
    // children recursively; an undefined length adds 8 for the delimiter.
    if (vr == QLatin1String("SQ") || (undefined && (!m_bExplicitVR || vr == QLatin1String("UN")))) {
        DWORD size = header;
        for (CDicomTag* child : pTag->m_arrChildren)
            size += GetElementSize(child);
        return size + (pTag->m_Data.m_dwLength == kUndefinedLength ? 8 : 0);
    }
    if (isPixelData && pTag->m_Data.m_dwLength == kUndefinedLength) {
        DWORD size = m_bExplicitVR ? 12 : 8;
        for (const CDicomTag* child : pTag->m_arrChildren)
            if (child)
                size += 8 + child->m_Data.m_dwLength;
        return size + 8;
    }
    if (isPixelData) {
        // Native frames made in memory carry the value length, where the syntax keeps pixel
        // data native; a plain element, or one that holds its value bytes, keeps the length of
        // those bytes. The writer decides the same way (WriteElement).
        auto* pixels = dynamic_cast<CDicomTag7FE0*>(pTag);
        // This branch writes the summed frame sizes into the length fields, so the element's
        // reported length changes as a side effect of asking its size.
        if (!pTag->m_pParent && !IsEncapsulatedSyntax() && pixels && !pixels->m_arrFrames.empty()
            && !pTag->m_Data.m_pData) {
            DWORD sum = 0;
            for (int frameSize : pixels->m_arrFrameSizes)
                sum += static_cast<DWORD>(frameSize);
            pTag->m_Data.m_wLength = 0;
            pTag->m_Data.m_dwLength = sum;
        }
        return (m_bExplicitVR ? 12 : 8) + pTag->m_Data.LengthInUse();
    }
    if (IsItem(pTag)) {
        DWORD size = 8;
        for (CDicomTag* child : pTag->m_arrChildren)
            size += GetElementSize(child);
        return size + (pTag->m_Data.m_dwLength == kUndefinedLength ? 8 : 0);
    }
    // Implicit VR outside group 0002 has an 8-byte header and no VR field.
    if (!m_bExplicitVR && pTag->m_wGroup != 0x0002)
        return 8 + length;
    // Explicit VR: 10 bytes of LO give 18, and 10 bytes of OB give 22 with the reserved bytes and
    // the 32-bit length.
    return 8 + length + (HasLongLengthField(vr, length) ? 4 : 0);
}

void CTagArray::UpdateGroupLength(WORD wGroup)
{
    // Group FFFE holds items and delimiters, which get no group length.
    if (wGroup == kItem.group)
        return;
    DWORD sum = 0;
    for (CDicomTag* tag : *this) {
        if (!tag)
            continue;
        // Item group lengths are updated inside every sequence, whatever the sequence's own group.
        if (tag->m_VR.Effective() == QLatin1String("SQ"))
            UpdateItemGroupLengths(tag, wGroup);
        // Element 0 is the group length itself and is left out of its own sum.
        if (tag->m_wGroup == wGroup && tag->m_wElement != 0)
            sum += GetElementSize(tag);
    }
    const std::ptrdiff_t existing = FindTagIndex(wGroup, 0);
    // An empty group, or group lengths turned off outside group 0002, removes any group length
    // already there.
    if (sum == 0 || (!m_bGroupLengths && wGroup != 0x0002)) {
        if (existing >= 0)
            DeleteTagAtIndex(static_cast<std::size_t>(existing));
        return;
    }
    if (!m_bGroupLengths && existing < 0)
        return; // the file meta group keeps a group length it has, but gets none
    // The 16-bit field is used in explicit VR, and for group 0002 when the file has a preamble.
    const bool shortField = m_bExplicitVR || (m_bHasPreamble && wGroup == 0x0002);
    if (existing >= 0) {
        StoreUL((*this)[static_cast<std::size_t>(existing)], sum, shortField);
        return;
    }
    try {
        // Built on the stack and copied in by InsertTagCopy. An allocation failure leaves the
        // group without a length.
        CDicomTag length(wGroup, 0x0000);
        length.SetVR(QStringLiteral("UL"));
        if (!StoreUL(&length, sum, shortField))
            return;
        InsertTagCopy(&length);
    } catch (const std::bad_alloc&) {
    }
}

void CTagArray::UpdateItemGroupLengths(CDicomTag* pSequence, WORD wGroup)
{
    if (!pSequence)
        return;
    // Updates only group lengths that items already hold; none is created here.
    for (CDicomTag* item : pSequence->m_arrChildren) {
        if (!item || item->m_arrChildren.empty())
            continue;
        const CDicomTag* first = item->m_arrChildren.front();
        if (first && first->m_wGroup == wGroup && first->m_wElement != 0)
            continue; // no group length for this group in this item
        DWORD sum = 0;
        CDicomTag* groupLength = nullptr;
        for (CDicomTag* element : item->m_arrChildren) {
            if (!element || element->m_wGroup != wGroup)
                continue;
            // Only sequences of this same group are descended into, because elements of other
            // groups are skipped above.
            if (element->m_VR.Effective() == QLatin1String("SQ"))
                UpdateItemGroupLengths(element, wGroup);
            if (element->m_wElement != 0)
                sum += GetElementSize(element);
            else
                groupLength = element;
        }
        if (groupLength)
            StoreUL(groupLength, sum, true);
    }
}

// ---------------------------------------------------------------------------------------
// Getters and predicates

QString CTagArray::GetSpecificCharacterSet() const
{
    const CDicomTag* tag = FindTag(kSpecificCharacterSet);
    return tag ? tag->GetValueText() : QString();
}

QString CTagArray::GetModality() const
{
    const CDicomTag* tag = FindTag(kModality);
    return tag ? TrimBlanks(tag->GetValueText()) : QString();
}

QString CTagArray::GetManufacturer() const
{
    const CDicomTag* tag = FindTag(kManufacturer);
    // The manufacturer is decoded with the data set's character set, unlike modality and
    // photometric interpretation.
    return tag ? TrimBlanks(tag->GetDisplayText(GetSpecificCharacterSet())) : QString();
}

QString CTagArray::GetPhotometricInterpretation() const
{
    const CDicomTag* tag = FindTag(kPhotometricInterpretation);
    return tag ? TrimBlanks(tag->GetValueText()) : QString();
}

const TransferSyntaxRow* CTagArray::FindTransferSyntaxRow() const
{
    const CDicomTag* tag = FindTag(kTransferSyntaxUID);
    if (!tag)
        return nullptr;
    // The UID bytes are compared in place, ignoring ASCII case, so no QString is built. The rows
    // are scanned linearly and the first match wins.
    const std::string_view uid = TrimmedValueBytes(*tag);
    for (const TransferSyntaxRow& row : TransferSyntaxRows())
        if (SameAsciiName(uid, row.pszUID))
            return &row;
    return nullptr;
}

bool CTagArray::TransferSyntaxOf(CodecFamily family, bool bLossy) const
{
    const TransferSyntaxRow* pRow = FindTransferSyntaxRow();
    // The codec family and lossiness must both match, so an unknown or missing syntax is false for
    // every predicate.
    return pRow && pRow->family == family && pRow->bLossy == bLossy;
}

bool CTagArray::IsRLE() const
{
    return TransferSyntaxOf(CodecFamily::Rle, false);
}
bool CTagArray::IsMPEG() const
{
    const TransferSyntaxRow* pRow = FindTransferSyntaxRow();
    return pRow && SameName(pRow->pszCompression, "MPEG");
}
bool CTagArray::IsJPEGLossy() const
{
    return TransferSyntaxOf(CodecFamily::Jpeg, true);
}
bool CTagArray::IsJPEGLossless() const
{
    return TransferSyntaxOf(CodecFamily::Jpeg, false);
}
bool CTagArray::IsJPEGLSLossy() const
{
    return TransferSyntaxOf(CodecFamily::JpegLs, true);
}
bool CTagArray::IsJPEGLSLossless() const
{
    return TransferSyntaxOf(CodecFamily::JpegLs, false);
}
bool CTagArray::IsJPEG2000Lossy() const
{
    return TransferSyntaxOf(CodecFamily::Jpeg2000, true);
}
bool CTagArray::IsJPEG2000Lossless() const
{
    return TransferSyntaxOf(CodecFamily::Jpeg2000, false);
}

const TransferSyntaxRow* CTagArray::PixelSyntaxRow() const
{
    // A big-endian data set has no pixel syntax row, so it counts as uncompressed and not
    // encapsulated.
    return m_bLittleEndian ? FindTransferSyntaxRow() : nullptr;
}

bool CTagArray::IsUncompressed() const
{
    const TransferSyntaxRow* pRow = PixelSyntaxRow();
    return !pRow || pRow->family == CodecFamily::None;
}

bool CTagArray::IsEncapsulatedSyntax() const
{
    const TransferSyntaxRow* pRow = PixelSyntaxRow();
    return pRow && pRow->encoding.bEncapsulated;
}

const TransferSyntaxRow* CTagArray::UndecodedSyntaxRow() const
{
    const TransferSyntaxRow* pRow = PixelSyntaxRow();
    // An encapsulated syntax with no codec family: the pixel data can be carried but not decoded.
    return pRow && pRow->encoding.bEncapsulated && pRow->family == CodecFamily::None ? pRow : nullptr;
}

bool CTagArray::PhotometricIs(const char* pszText, bool& bPresent) const
{
    const CDicomTag* tag = FindTag(kPhotometricInterpretation);
    bPresent = tag != nullptr;
    // Unlike the transfer syntax, the photometric text is compared exactly, case included.
    // bPresent is set even when the text does not match.
    return tag && TrimmedValueBytes(*tag) == std::string_view(pszText);
}

bool CTagArray::IsRGB() const
{
    bool present;
    const bool match = PhotometricIs("RGB", present);
    // With no Photometric Interpretation element, three samples a pixel count as RGB.
    return present ? match : m_nSamplesPerPixel == 3;
}
bool CTagArray::IsCMYK() const
{
    bool present;
    return PhotometricIs("CMYK", present);
}
bool CTagArray::IsARGB() const
{
    bool present;
    const bool match = PhotometricIs("ARGB", present);
    return present ? match : m_nSamplesPerPixel == 4;
}
bool CTagArray::IsRGBA() const
{
    bool present;
    return PhotometricIs("RGBA", present);
}
bool CTagArray::IsYBRFull() const
{
    bool present;
    return PhotometricIs("YBR_FULL", present);
}
bool CTagArray::IsYBRFull422() const
{
    bool present;
    return PhotometricIs("YBR_FULL_422", present);
}
bool CTagArray::IsYBRPartial422() const
{
    bool present;
    return PhotometricIs("YBR_PARTIAL_422", present);
}
bool CTagArray::IsYBRICT() const
{
    bool present;
    return PhotometricIs("YBR_ICT", present);
}
bool CTagArray::IsPaletteColor() const
{
    bool present;
    const bool match = PhotometricIs("PALETTE COLOR", present);
    // With no element, one sample and a loaded blue palette count as palette colour.
    return present ? match : (m_nSamplesPerPixel <= 1 && m_aPalette.pData[2] != nullptr);
}
bool CTagArray::IsMonochrome1() const
{
    bool present;
    return PhotometricIs("MONOCHROME1", present);
}
bool CTagArray::IsMonochrome2() const
{
    bool present;
    const bool match = PhotometricIs("MONOCHROME2", present);
    if (present)
        return match;
    // With no element, no bits allocated is not MONOCHROME2, more than 8 bits always is, and
    // otherwise a single sample without a blue palette is.
    if (m_nBitsAllocated == 0)
        return false;
    if (m_nBitsAllocated > 8)
        return true;
    return m_nSamplesPerPixel <= 1 && m_aPalette.pData[2] == nullptr;
}
