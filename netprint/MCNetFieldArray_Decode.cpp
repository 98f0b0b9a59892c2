// Rebuilding a field list from received bytes. Everything here is outside input: every
// length is checked against the bytes left before anything is read or allocated.
#include "netprint/MCNetFieldArray.h"

#include "dicom/DicomTags.h"
#include "netprint/NetFieldCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace dicomtag;

namespace {

bool VRIs(const char* pszVR, const char* pszWanted)
{
    return pszVR[0] == pszWanted[0] && pszVR[1] == pszWanted[1] && pszVR[2] == '\0';
}

// Puts the value length into the member the field's VR keeps it in.
void PlaceLength(MCNetField& field, DWORD nLength)
{
    // Both members are cleared first, because GetValueLength prefers m_nLength32 and would
    // otherwise read an old value.
    field.m_nLength16 = 0;
    field.m_nLength32 = 0;
    if (field.HasLongLengthVR() || nLength > 0xFFFF)
        field.m_nLength32 = nLength;
    else
        field.m_nLength16 = static_cast<WORD>(nLength);
}

class NetDecoder
{
public:
    // m_nEnd is the whole buffer; nested reads pass tighter limits of their own.
    NetDecoder(const BYTE* pData, std::size_t nLength) : m_pData(pData), m_nEnd(nLength) {}

    /// Counts one more element or item; false once the bound is passed.
    bool Count()
    {
        // Every element and item counts, at all depths. The flag stays set so the caller can
        // report OverBound.
        if (++m_nElements <= kMaxNetDecodedElements)
            return true;
        m_bOverBound = true;
        return false;
    }
    bool OverBound() const { return m_bOverBound; }
    bool TooDeep() const { return m_bTooDeep; }

    bool AtEnd() const { return m_nPos >= m_nEnd; }
    /// One element; bTop: a top-level element of the list, else one inside an item.
    bool Element(BYTE nMode, MCNetField& field, bool bTop, int nDepth, std::size_t nLimit);
    std::size_t End() const { return m_nEnd; }

private:
    // The test is written as a subtraction so a huge n cannot wrap the sum.
    bool Has(std::size_t n, std::size_t nLimit) const { return n <= nLimit - m_nPos; }
    // U16 and U32 read without bounds checks; each caller tests Has for those bytes first.
    WORD U16(BYTE nMode)
    {
        const BYTE* p = m_pData + m_nPos;
        m_nPos += 2;
        return nMode == NET_EXPLICIT_BIG ? static_cast<WORD>(p[0] << 8 | p[1]) : static_cast<WORD>(p[1] << 8 | p[0]);
    }
    DWORD U32(BYTE nMode)
    {
        const DWORD a = U16(nMode);
        const DWORD b = U16(nMode);
        // Example: little-endian bytes 01 00 02 00 give a = 1, b = 2 and the value 0x00020001.
        return nMode == NET_EXPLICIT_BIG ? (a << 16 | b) : (b << 16 | a);
    }
    bool Sequence(BYTE nMode, MCNetField& field, DWORD nLength, bool bRawItems, int nDepth, std::size_t nLimit);
    bool Item(BYTE nMode, MCNetField& sequence, DWORD nLength, bool bRaw, int nDepth, std::size_t nLimit);

    const BYTE* m_pData;
    std::size_t m_nEnd;
    std::size_t m_nPos = 0;
    std::size_t m_nElements = 0;
    bool m_bOverBound = false;
    bool m_bTooDeep = false;
};

bool NetDecoder::Element(BYTE nMode, MCNetField& field, bool bTop, int nDepth, std::size_t nLimit)
{
    // 8 bytes cover the tag plus either the implicit 32-bit length or the explicit VR and 16-bit
    // length.
    if (!Count() || !Has(8, nLimit))
        return false;
    field.m_nGroup = U16(nMode);
    field.m_nElement = U16(nMode);
    DWORD length = 0;
    if (nMode == NET_IMPLICIT_LITTLE) {
        length = U32(nMode);
        field.LookupVR(); // only the dictionary can tell a sequence here
    } else {
        field.m_szVR[0] = static_cast<char>(m_pData[m_nPos]);
        field.m_szVR[1] = static_cast<char>(m_pData[m_nPos + 1]);
        field.m_szVR[2] = '\0';
        m_nPos += 2;
        length = U16(nMode);
        // For a long VR the 16 bits just read are the reserved bytes; the real 32-bit length
        // follows after its own bounds check.
        if (field.HasLongLengthVR()) {
            if (!Has(4, nLimit))
                return false;
            length = U32(nMode);
        }
    }
    field.LookupName();

    const bool bUndefined = length == kNetUndefinedLength;
    bool bSequence = false;
    bool bRawItems = false;
    BYTE itemMode = nMode;
    if (bTop) {
        // At top level only an SQ counts as a sequence, and in implicit VR an SQ of length 0 stays
        // a plain empty value.
        bSequence = field.IsSequence() && (nMode != NET_IMPLICIT_LITTLE || length != 0);
    } else if (field.IsSequence()) {
        bSequence = true;
    } else if (bUndefined) {
        bSequence = true;
        if (VRIs(field.m_szVR, "UN"))
            itemMode = NET_IMPLICIT_LITTLE; // an unknown sequence is always implicit VR little endian
        else if (VRIs(field.m_szVR, "OB"))
            bRawItems = true; // encapsulated fragments
    }
    if (bSequence)
        return Sequence(itemMode, field, length, bRawItems, nDepth + 1, nLimit);

    // A plain value needs a defined length that fits in the bytes left before nLimit.
    if (bUndefined || !Has(length, nLimit))
        return false;
    if (length != 0) {
        field.m_pValue = static_cast<BYTE*>(std::malloc(length));
        if (!field.m_pValue)
            return false;
        std::memcpy(field.m_pValue, m_pData + m_nPos, length);
        // Values are kept little endian, matching NetWriter::Value, which swaps them back on
        // output.
        if (nMode == NET_EXPLICIT_BIG)
            SwapNetValue(field.m_pValue, length, NetSwapUnit(field.m_szVR));
        m_nPos += length;
    }
    PlaceLength(field, length);
    return true;
}

bool NetDecoder::Sequence(BYTE nMode, MCNetField& field, DWORD nLength, bool bRawItems, int nDepth, std::size_t nLimit)
{
    // TooDeep lets the caller tell this failure from a malformed one.
    if (nDepth > kMaxNetSequenceDepth) {
        m_bTooDeep = true;
        return false;
    }
    // Keeping the received length, undefined included, tells the writer later whether to close the
    // sequence with a delimiter.
    field.m_nLength16 = 0;
    field.m_nLength32 = nLength;
    if (nLength == kNetUndefinedLength) {
        // Items are read until the sequence delimiter. Any other tag fails, and the delimiter's
        // length field is not checked.
        for (;;) {
            if (!Has(8, nLimit))
                return false;
            const WORD group = U16(nMode);
            const WORD element = U16(nMode);
            const DWORD itemLength = U32(nMode);
            if (DicomTagKey{group, element} == kSequenceDelimitationItem)
                return true;
            if (DicomTagKey{group, element} != kItem)
                return false;
            if (!Item(nMode, field, itemLength, bRawItems, nDepth, nLimit))
                return false;
        }
    }
    if (!Has(nLength, nLimit))
        return false;
    // end lies within nLimit by the check above; the items must finish exactly there.
    const std::size_t end = m_nPos + nLength;
    if (nLength == 8) { // a lone delimiter with a zero length stands for an empty sequence
        const std::size_t start = m_nPos;
        const WORD group = U16(nMode);
        const WORD element = U16(nMode);
        const DWORD zero = U32(nMode);
        if ((DicomTagKey{group, element} == kItemDelimitationItem
             || DicomTagKey{group, element} == kSequenceDelimitationItem)
            && zero == 0) {
            field.m_nLength32 = 0;
            return true;
        }
        m_nPos = start;
    }
    while (m_nPos < end) {
        // Each item header must fit before end, so no item can claim bytes past its sequence.
        if (!Has(8, end))
            return false;
        const WORD group = U16(nMode);
        const WORD element = U16(nMode);
        const DWORD itemLength = U32(nMode);
        if (DicomTagKey{group, element} != kItem)
            return false;
        // The item is bounded by the sequence's end, not by the outer limit.
        if (!Item(nMode, field, itemLength, bRawItems, nDepth, end))
            return false;
    }
    return true;
}

bool NetDecoder::Item(BYTE nMode, MCNetField& sequence, DWORD nLength, bool bRaw, int nDepth, std::size_t nLimit)
{
    // Items count toward the same bound as elements.
    if (!Count())
        return false;
    MCNetField item;
    item.m_nGroup = kItem.group;
    item.m_nElement = kItem.element;
    item.m_nLength32 = nLength;
    if (bRaw) {
        // A raw fragment needs a defined length that fits; its bytes are kept as received, not
        // swapped.
        if (nLength == kNetUndefinedLength || !Has(nLength, nLimit))
            return false;
        if (nLength != 0) {
            item.m_pValue = static_cast<BYTE*>(std::malloc(nLength));
            if (!item.m_pValue)
                return false;
            std::memcpy(item.m_pValue, m_pData + m_nPos, nLength);
            m_nPos += nLength;
        }
    } else if (nLength == kNetUndefinedLength) {
        for (;;) {
            if (!Has(8, nLimit))
                return false;
            const std::size_t start = m_nPos;
            const WORD group = U16(nMode);
            const WORD element = U16(nMode);
            // The delimiter's 4-byte length is skipped unread. Any other tag rewinds, so Element
            // reads that element whole.
            if (DicomTagKey{group, element} == kItemDelimitationItem) {
                m_nPos += 4;
                break;
            }
            m_nPos = start;
            MCNetField child;
            if (!Element(nMode, child, false, nDepth, nLimit))
                return false;
            item.m_arrItems.push_back(std::move(child));
        }
    } else {
        if (!Has(nLength, nLimit))
            return false;
        const std::size_t end = m_nPos + nLength;
        // An element that would cross end fails, because end is passed as its limit.
        while (m_nPos < end) {
            MCNetField child;
            if (!Element(nMode, child, false, nDepth, end))
                return false;
            item.m_arrItems.push_back(std::move(child));
        }
    }
    // The item joins the sequence only when it is complete, so a failed item leaves nothing
    // half-read there.
    sequence.m_arrItems.push_back(std::move(item));
    return true;
}

} // namespace

bool MCNetFieldArray::Decode(BYTE nMode, const BYTE* pData, std::size_t nLength)
{
    bool overBound = false;
    // The overflow flag is dropped here.
    return Decode(nMode, pData, nLength, &overBound);
}

bool MCNetFieldArray::Decode(BYTE nMode, const BYTE* pData, std::size_t nLength, bool* pbOverBound)
{
    NetDecodeProblem problem = NetDecodeProblem::None;
    const bool bOk = Decode(nMode, pData, nLength, &problem);
    *pbOverBound = problem == NetDecodeProblem::OverBound;
    return bOk;
}

bool MCNetFieldArray::Decode(BYTE nMode, const BYTE* pData, std::size_t nLength, NetDecodeProblem* pProblem)
{
    *pProblem = NetDecodeProblem::None;
    // Clearing first means even a failed decode shows no earlier fields; zero bytes give an empty
    // list and success.
    Clear();
    if (nLength == 0)
        return true;
    if (nMode > NET_EXPLICIT_BIG || !pData) {
        *pProblem = NetDecodeProblem::Malformed;
        return false;
    }
    // Holding the fields in unique_ptr frees them all if bad_alloc is thrown before they are
    // handed to the list.
    std::vector<std::unique_ptr<MCNetField>> read;
    bool bOk = true;
    try {
        NetDecoder decoder(pData, nLength);
        while (!decoder.AtEnd()) {
            auto field = std::make_unique<MCNetField>();
            // On failure the field being read is dropped, and the reason comes from the decoder's
            // flags, with OverBound checked before TooDeep.
            if (!decoder.Element(nMode, *field, true, 0, decoder.End())) {
                bOk = false;
                *pProblem = decoder.OverBound() ? NetDecodeProblem::OverBound
                            : decoder.TooDeep() ? NetDecodeProblem::TooDeep
                                                : NetDecodeProblem::Malformed;
                break;
            }
            // A known tag takes the dictionary's VR whatever was sent.
            field->LookupVR();
            field->LookupName();
            // The dictionary VR may differ from the one sent, so the length of a plain value is
            // placed again. A value sent under a long VR but known as a short one moves to
            // m_nLength16 when it fits.
            if (field->m_arrItems.empty() && field->m_nLength32 != kNetUndefinedLength && !field->IsSequence())
                PlaceLength(*field, field->GetValueLength());
            read.push_back(std::move(field));
        }
        // Peers send ascending tags; anything else is put in order in one go, not field by
        // field, so that no order of many small elements costs quadratic time. The last
        // element of a tag wins, as with Add.
        std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) {
            return a->m_nGroup < b->m_nGroup || (a->m_nGroup == b->m_nGroup && a->m_nElement < b->m_nElement);
        });
        // The space is reserved inside the try, so the push_back calls below cannot throw.
        m_arrFields.reserve(read.size());
    } catch (const std::bad_alloc&) {
        *pProblem = NetDecodeProblem::Malformed;
        return false; // read frees what it holds; the list stays empty
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        // After the stable sort, equal tags sit next to each other in arrival order. A field is
        // kept only when the next one has a different tag. Example: A, B, A becomes A, A, B, and
        // only the second A is kept.
        const bool bReplaced = i + 1 < read.size() && read[i + 1]->m_nGroup == read[i]->m_nGroup
                               && read[i + 1]->m_nElement == read[i]->m_nElement;
        if (!bReplaced)
            m_arrFields.push_back(read[i].release()); // capacity reserved above: never throws
    }
    // On failure the fields read before the failing one are still in the list.
    return bOk;
}
