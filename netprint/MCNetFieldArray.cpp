/*
 * Encodes a field list into bytes. MCNetFieldArray owns its field pointers and keeps them in
 * ascending tag order. Encode first fills in the command group length from implicit-VR sizes, then
 * hands each field to NetWriter, which writes headers, values, sequences and items recursively in
 * the chosen byte order. NetSwapUnit and SwapNetValue are shared with the decoder, because values
 * are kept little endian in memory and swapped only at the big-endian boundary. Copying duplicates
 * every field; moving takes the pointers and leaves the source empty.
 */
#include "netprint/MCNetFieldArray.h"

#include "dicom/DicomTags.h"
#include "netprint/NetFieldCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

using namespace dicomtag;

namespace {

bool VRIs(const char* pszVR, const char* pszWanted)
{
    return pszVR[0] == pszWanted[0] && pszVR[1] == pszWanted[1] && pszVR[2] == '\0';
}

bool TagLess(const MCNetField& a, WORD nGroup, WORD nElement)
{
    // The group is compared first, then the element, so (0000,0000) sorts before every other tag
    // and (0008,0005) before (0010,0010).
    return a.m_nGroup < nGroup || (a.m_nGroup == nGroup && a.m_nElement < nElement);
}

class NetWriter
{
public:
    NetWriter(std::vector<BYTE>& out, BYTE nMode) : m_Out(out), m_nMode(nMode) {}

    // Both explicit modes count here; only the byte order tells them apart.
    bool Explicit() const { return m_nMode != NET_IMPLICIT_LITTLE; }
    void TagNumber(DicomTagKey key)
    {
        U16(key.group);
        U16(key.element);
    }
    void U16(WORD v)
    {
        // Example: 0x1234 is written as 12 34 in explicit big endian and as 34 12 otherwise.
        if (m_nMode == NET_EXPLICIT_BIG) {
            m_Out.push_back(static_cast<BYTE>(v >> 8));
            m_Out.push_back(static_cast<BYTE>(v));
        } else {
            m_Out.push_back(static_cast<BYTE>(v));
            m_Out.push_back(static_cast<BYTE>(v >> 8));
        }
    }
    // Example: 0x00010002 is written as 00 01 00 02 in big endian and as 02 00 01 00 in little
    // endian.
    void U32(DWORD v)
    {
        if (m_nMode == NET_EXPLICIT_BIG) {
            U16(static_cast<WORD>(v >> 16));
            U16(static_cast<WORD>(v));
        } else {
            U16(static_cast<WORD>(v));
            U16(static_cast<WORD>(v >> 16));
        }
    }
    void VR(const char* pszVR)
    {
        m_Out.push_back(static_cast<BYTE>(pszVR[0]));
        // An empty VR writes two NUL bytes without reading past its terminator.
        m_Out.push_back(static_cast<BYTE>(pszVR[0] ? pszVR[1] : 0));
    }
    void Raw(const BYTE* p, std::size_t n) { m_Out.insert(m_Out.end(), p, p + n); }
    // Only the copy in the output is swapped, in units chosen by the VR; the field's own bytes
    // stay little endian.
    void Value(const BYTE* p, std::size_t n, const char* pszVR)
    {
        const std::size_t start = m_Out.size();
        Raw(p, n);
        if (m_nMode == NET_EXPLICIT_BIG)
            SwapNetValue(m_Out.data() + start, n, NetSwapUnit(pszVR));
    }

    bool Field(const MCNetField& field, int nDepth);

private:
    bool Sequence(const MCNetField& field, int nDepth);
    bool Item(const MCNetField& item, int nDepth);

    std::vector<BYTE>& m_Out;
    BYTE m_nMode;
};

bool NetWriter::Field(const MCNetField& field, int nDepth)
{
    U16(field.m_nGroup);
    U16(field.m_nElement);
    if (field.EncodesAsSequence())
        return Sequence(field, nDepth + 1);
    const DWORD length = field.GetValueLength();
    if (length != 0 && !field.m_pValue)
        return false; // a header alone would make the peer read the next element as this value
    if (!Explicit()) {
        // In implicit VR a 4-byte length follows the tag, with no VR.
        U32(length);
    } else {
        VR(field.m_szVR);
        // A long VR has two reserved zero bytes and a 32-bit length. Any other VR has a 16-bit
        // length, so in explicit modes a short-VR value longer than 0xFFFF fails.
        if (field.HasLongLengthVR()) {
            U16(0);
            U32(length);
        } else {
            if (length > 0xFFFF)
                return false;
            U16(static_cast<WORD>(length));
        }
    }
    if (length != 0)
        Value(field.m_pValue, length, field.m_szVR);
    return true;
}

bool NetWriter::Sequence(const MCNetField& field, int nDepth)
{
    // The tag has already gone into out; on any failure Encode clears out.
    if (nDepth > kMaxNetSequenceDepth)
        return false;
    const bool bUndefined = field.m_nLength32 == kNetUndefinedLength;
    const DWORD header = Explicit() ? 12 : 8; // an explicit sequence header always has a 32-bit length
    const DWORD total = field.GetEncodedLength(m_nMode);
    if (total == 0xFFFFFFFFu)
        return false; // does not fit a 32-bit length
    // Example: an implicit sequence with one empty item of defined length has total 16 and writes
    // the length 8.
    const DWORD length = bUndefined ? kNetUndefinedLength : total - header;
    if (Explicit()) {
        // A short or empty VR is written as SQ, because an explicit sequence header always takes
        // the long form.
        VR(field.HasLongLengthVR() ? field.m_szVR : "SQ");
        U16(0);
    }
    U32(length);
    for (const MCNetField& item : field.m_arrItems)
        if (!Item(item, nDepth))
            return false;
    if (bUndefined) {
        TagNumber(kSequenceDelimitationItem);
        U32(0);
    }
    return true;
}

bool NetWriter::Item(const MCNetField& item, int nDepth)
{
    TagNumber(kItem);
    // A fragment's length and bytes go out as they stand, and they are never byte-swapped.
    if (item.m_pValue && item.m_arrItems.empty()) { // a raw fragment
        U32(item.GetValueLength());
        Raw(item.m_pValue, item.GetValueLength());
        return true;
    }
    const bool bUndefined = item.m_nLength32 == kNetUndefinedLength;
    const DWORD total = item.GetEncodedLength(m_nMode);
    if (total == 0xFFFFFFFFu)
        return false;
    // The item's length leaves out its own 8-byte tag and length.
    U32(bUndefined ? kNetUndefinedLength : total - 8);
    for (const MCNetField& element : item.m_arrItems)
        if (!Field(element, nDepth))
            return false;
    if (bUndefined) {
        TagNumber(kItemDelimitationItem);
        U32(0);
    }
    return true;
}

} // namespace

std::size_t NetSwapUnit(const char* pszVR)
{
    // Swap units are 2 for 16-bit VRs, 4 for 32-bit VRs and 8 for 64-bit VRs. Every other VR, text
    // and OB alike, is unit 1 and left unchanged.
    for (const char* vr : {"OW", "SS", "US", "AT"})
        if (VRIs(pszVR, vr))
            return 2;
    for (const char* vr : {"SL", "UL", "FL", "OF", "OL"})
        if (VRIs(pszVR, vr))
            return 4;
    for (const char* vr : {"FD", "OD", "SV", "UV", "OV"})
        if (VRIs(pszVR, vr))
            return 8;
    return 1;
}

void SwapNetValue(BYTE* pValue, std::size_t nLength, std::size_t nUnit)
{
    if (nUnit < 2)
        return;
    // Only whole units are reversed. Example: 6 bytes in units of 4 reverse bytes 0–3 and leave
    // bytes 4–5 as they are.
    for (std::size_t pos = 0; nLength - pos >= nUnit; pos += nUnit)
        std::reverse(pValue + pos, pValue + pos + nUnit);
}

MCNetFieldArray::MCNetFieldArray(const MCNetFieldArray& other)
{
    *this = other;
}

MCNetFieldArray& MCNetFieldArray::operator=(const MCNetFieldArray& other)
{
    if (this == &other)
        return *this;
    // Clear empties the character set, and the next line copies the other one.
    Clear();
    m_strCharset = other.m_strCharset;
    m_arrFields.reserve(other.m_arrFields.size());
    for (const MCNetField* pField : other.m_arrFields)
        m_arrFields.push_back(new MCNetField(*pField));
    return *this;
}

MCNetFieldArray::MCNetFieldArray(MCNetFieldArray&& other) noexcept
    : m_strCharset(std::move(other.m_strCharset)), m_arrFields(std::move(other.m_arrFields))
{
    // Clearing the source makes sure its destructor deletes nothing it no longer owns.
    other.m_arrFields.clear();
}

MCNetFieldArray& MCNetFieldArray::operator=(MCNetFieldArray&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_strCharset = std::move(other.m_strCharset);
        m_arrFields = std::move(other.m_arrFields);
        other.m_arrFields.clear();
    }
    return *this;
}

MCNetFieldArray::~MCNetFieldArray()
{
    Clear();
}

void MCNetFieldArray::Clear()
{
    for (MCNetField* pField : m_arrFields)
        delete pField;
    m_arrFields.clear();
    m_strCharset.clear();
}

void MCNetFieldArray::Add(const MCNetField& field)
{
    // A linear search finds the first field not below the new tag; inserting there keeps the list
    // sorted with one field per tag.
    const auto it = std::find_if(m_arrFields.begin(), m_arrFields.end(),
                                 [&](const MCNetField* p) { return !TagLess(*p, field.m_nGroup, field.m_nElement); });
    if (it != m_arrFields.end() && (*it)->m_nGroup == field.m_nGroup && (*it)->m_nElement == field.m_nElement) {
        **it = field;
        return;
    }
    m_arrFields.insert(it, new MCNetField(field));
}

void MCNetFieldArray::Add(MCNetField&& field)
{
    const auto it = std::find_if(m_arrFields.begin(), m_arrFields.end(),
                                 [&](const MCNetField* p) { return !TagLess(*p, field.m_nGroup, field.m_nElement); });
    if (it != m_arrFields.end() && (*it)->m_nGroup == field.m_nGroup && (*it)->m_nElement == field.m_nElement) {
        **it = std::move(field);
        return;
    }
    m_arrFields.insert(it, new MCNetField(std::move(field)));
}

void MCNetFieldArray::AddFront(const MCNetField& field)
{
    // The group length (0000,0000) is the lowest possible tag, so the ordinary insertion already
    // puts it first.
    Add(field);
}

const MCNetField* MCNetFieldArray::Find(WORD nGroup, WORD nElement) const
{
    // This is a linear scan; the tag order is not used.
    for (const MCNetField* p : m_arrFields)
        if (p->m_nGroup == nGroup && p->m_nElement == nElement)
            return p;
    return nullptr;
}

bool MCNetFieldArray::Encode(BYTE nMode, std::vector<BYTE>& out)
{
    out.clear();
    // An empty list fails rather than producing zero bytes.
    if (m_arrFields.empty())
        return false;
    if (nMode > NET_EXPLICIT_BIG)
        return true;
    // Command sets, the only lists with a group length, always go in implicit VR, so the
    // implicit sizes are the ones counted whatever the mode.
    for (MCNetField* pLength : m_arrFields) {
        if (pLength->m_nGroup != 0x0000 || pLength->m_nElement != 0x0000)
            continue;
        // The group length itself is left out of the sum. Example: two other fields with implicit
        // sizes 18 and 10 give the value 28.
        std::uint64_t sum = 0;
        for (const MCNetField* p : m_arrFields)
            if (p != pLength)
                sum += p->GetEncodedLength(NET_IMPLICIT_LITTLE);
        if (sum > 0xFFFFFFFFu)
            return false;
        const auto v = static_cast<DWORD>(sum);
        const BYTE bytes[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                               static_cast<BYTE>(v >> 24)};
        // SetValue stores the four bytes and looks up the tag's VR again, so the length element
        // then encodes like any other field.
        pLength->SetValue(kCommandGroupLength, 4, bytes);
        break;
    }
    // A bad_alloc from growing out is caught, so a failed encode leaves out empty instead of
    // partly written.
    try {
        NetWriter writer(out, nMode);
        for (const MCNetField* p : m_arrFields) {
            if (!writer.Field(*p, 0)) {
                out.clear();
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}
