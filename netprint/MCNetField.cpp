/*
 * Keeps one DICOM element as its tag, VR, dictionary name, a malloc-owned value and nested items,
 * and works out its encoded size in the three modes. The setters reset the field, look up the VR
 * and name, and store a padded copy of the value. Copy and move keep exactly one owner of each
 * value buffer. The length walks here follow the same layout as the field array's writer, which
 * checks their saturated result before writing a sequence or item.
 */
#include "netprint/MCNetField.h"

#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"
#include "netprint/NetDictionary.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace dicomtag;

namespace {

bool VRIs(const char* pszVR, const char* pszWanted)
{
    // Exactly two letters must match and the third byte must be the terminator, so an empty or
    // one-letter VR never matches a two-letter one.
    return pszVR[0] == pszWanted[0] && pszVR[1] == pszWanted[1] && pszVR[2] == '\0';
}

std::uint64_t Saturate32(std::uint64_t n)
{
    // The clamp value equals kNetUndefinedLength, and the writer treats it as a size that does not
    // fit.
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n;
}

} // namespace

bool IsNetLongLengthVR(const char* pszVR)
{
    // OD, OL, OV, SV and UV came later than the rest but have the same long header.
    static constexpr const char* kLong[] = {"OB", "OW", "OF", "SQ", "UN", "UC", "UR",
                                            "UT", "OD", "OL", "OV", "SV", "UV"};
    // A null VR counts as a short one.
    if (!pszVR)
        return false;
    for (const char* vr : kLong)
        if (VRIs(pszVR, vr))
            return true;
    return false;
}

// This is the same character set that Reset puts back.
MCNetField::MCNetField() : m_strCharset(QStringLiteral("ISO_IR 100")) {}

MCNetField::MCNetField(WORD nGroup, WORD nElement) : MCNetField()
{
    m_nGroup = nGroup;
    m_nElement = nElement;
    LookupVR();
    LookupName();
}

MCNetField::MCNetField(const MCNetField& other)
{
    CopyFrom(other);
}

MCNetField& MCNetField::operator=(const MCNetField& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// The members start at their defaults, so the move assignment frees a null pointer.
MCNetField::MCNetField(MCNetField&& other) noexcept
{
    *this = std::move(other);
}

MCNetField& MCNetField::operator=(MCNetField&& other) noexcept
{
    if (this == &other)
        return *this;
    // The source is left without a value and with zero lengths, so its destructor frees nothing
    // twice.
    std::free(m_pValue);
    m_nGroup = other.m_nGroup;
    m_nElement = other.m_nElement;
    std::memcpy(m_szVR, other.m_szVR, sizeof m_szVR);
    m_szName = other.m_szName;
    m_nLength16 = other.m_nLength16;
    m_nLength32 = other.m_nLength32;
    m_pValue = other.m_pValue;
    other.m_pValue = nullptr;
    other.m_nLength16 = 0;
    other.m_nLength32 = 0;
    m_strCharset = std::move(other.m_strCharset);
    m_arrItems = std::move(other.m_arrItems);
    return *this;
}

MCNetField::~MCNetField()
{
    std::free(m_pValue);
}

void MCNetField::CopyFrom(const MCNetField& other)
{
    std::free(m_pValue);
    m_pValue = nullptr;
    m_nGroup = other.m_nGroup;
    m_nElement = other.m_nElement;
    std::memcpy(m_szVR, other.m_szVR, sizeof m_szVR);
    m_szName = other.m_szName;
    m_nLength16 = other.m_nLength16;
    m_nLength32 = other.m_nLength32;
    m_strCharset = other.m_strCharset;
    const DWORD length = other.GetValueLength();
    // An undefined length has no bytes behind it; any other length is copied in full.
    if (other.m_pValue && length != kNetUndefinedLength) {
        m_pValue = static_cast<BYTE*>(std::malloc(length));
        if (m_pValue) // without the copy the length stays and the field refuses to encode
            std::memcpy(m_pValue, other.m_pValue, length);
    }
    m_arrItems = other.m_arrItems;
}

void MCNetField::Reset()
{
    std::free(m_pValue);
    m_pValue = nullptr;
    m_arrItems.clear();
    m_strCharset = QStringLiteral("ISO_IR 100");
    m_nLength16 = 0;
    m_nLength32 = 0;
}

void MCNetField::SetValue(WORD nGroup, WORD nElement, DWORD nLength, const void* pBytes)
{
    // Resetting first means a field reused for another tag keeps no old value, items or character
    // set.
    Reset();
    m_nGroup = nGroup;
    m_nElement = nElement;
    LookupVR();
    LookupName();
    // No value is stored for an undefined length; the field then encodes as a sequence.
    if (nLength == kNetUndefinedLength) {
        m_nLength32 = kNetUndefinedLength;
        return;
    }
    if (nLength == 0)
        return;
    // Example: a 5-byte UI value is stored as 6 bytes with a trailing NUL in m_nLength16, while a
    // 70000-byte LO value goes to m_nLength32 because it exceeds 0xFFFF.
    const bool bPad = (nLength & 1) != 0;
    const DWORD stored = nLength + (bPad ? 1 : 0); // at most 0xFFFFFFFE + ... never the undefined length
    // A value too long for the 16-bit member keeps its length in the 32-bit one.
    if (HasLongLengthVR() || stored > 0xFFFF)
        m_nLength32 = stored;
    else
        m_nLength16 = static_cast<WORD>(stored);
    m_pValue = static_cast<BYTE*>(std::malloc(stored));
    if (!m_pValue)
        return;
    if (pBytes)
        std::memcpy(m_pValue, pBytes, nLength);
    else
        std::memset(m_pValue, 0, nLength);
    if (bPad)
        m_pValue[nLength] = VRIs(m_szVR, "UI") ? 0x00 : 0x20;
}

void MCNetField::SetText(WORD nGroup, WORD nElement, const char* pszText)
{
    const std::size_t n = pszText ? std::strlen(pszText) : 0;
    SetValue(nGroup, nElement, static_cast<DWORD>(n), pszText);
}

void MCNetField::SetUS(WORD nGroup, WORD nElement, WORD nValue)
{
    // Values are held little endian; big endian is produced only when they are written.
    const BYTE bytes[2] = {static_cast<BYTE>(nValue & 0xFF), static_cast<BYTE>(nValue >> 8)};
    SetValue(nGroup, nElement, 2, bytes);
}

void MCNetField::LookupVR()
{
    const char* pszVR = nullptr;
    // An unknown tag keeps its previous VR, except that element 0000 of any group becomes UL.
    if (LookupNetDictionary(m_nGroup, m_nElement, nullptr, &pszVR) && pszVR) {
        std::strncpy(m_szVR, pszVR, 2);
        m_szVR[2] = '\0';
    } else if (m_nElement == 0x0000) {
        std::memcpy(m_szVR, "UL", 3);
    }
}

void MCNetField::LookupName()
{
    const char* pszName = nullptr;
    if (LookupNetDictionary(m_nGroup, m_nElement, &pszName, nullptr) && pszName) {
        m_szName = pszName;
    }
}

bool MCNetField::HasLongLengthVR() const
{
    return IsNetLongLengthVR(m_szVR);
}

bool MCNetField::IsSequence() const
{
    return VRIs(m_szVR, "SQ");
}

bool MCNetField::EncodesAsSequence() const
{
    // Example: an SQ with no items and no raw bytes still encodes as an empty sequence, while an
    // SQ that holds raw bytes and no items is written as a plain value.
    return !m_arrItems.empty() || m_nLength32 == kNetUndefinedLength || (IsSequence() && !m_pValue);
}

bool MCNetField::GetUS(WORD* pnValue) const
{
    // A field whose value allocation failed keeps its length but has no bytes, and it is refused
    // too.
    if (GetValueLength() != 2 || !m_pValue)
        return false;
    *pnValue = static_cast<WORD>(m_pValue[0] | (m_pValue[1] << 8));
    return true;
}

namespace {

std::uint64_t EncodedLength64(const MCNetField& field, BYTE nMode);

// Items: the tag and length, then either raw bytes (a fragment) or the elements, and the
// delimiter of an item of undefined length.
std::uint64_t ItemLength64(const MCNetField& item, BYTE nMode)
{
    // The 8 bytes are the item tag plus its 32-bit length in every mode. A raw fragment adds only
    // its bytes; otherwise each element is summed, plus 8 for the delimiter of an undefined-length
    // item.
    std::uint64_t n = 8;
    if (item.m_pValue && item.m_arrItems.empty())
        return n + item.GetValueLength();
    for (const MCNetField& element : item.m_arrItems)
        n += EncodedLength64(element, nMode);
    if (item.m_nLength32 == kNetUndefinedLength)
        n += 8;
    return n;
}

std::uint64_t EncodedLength64(const MCNetField& field, BYTE nMode)
{
    const bool bExplicit = nMode == NET_EXPLICIT_LITTLE || nMode == NET_EXPLICIT_BIG;
    // A long-length VR in explicit mode takes 12 bytes: tag, VR, two reserved bytes and a 32-bit
    // length. Everything else takes 8.
    const std::uint64_t header = bExplicit && field.HasLongLengthVR() ? 12 : 8;
    if (field.Key() == kItem)
        return ItemLength64(field, nMode);
    const bool bUndefined = field.m_nLength32 == kNetUndefinedLength;
    if (field.EncodesAsSequence()) {
        std::uint64_t n = bExplicit ? 12 : 8; // explicit sequences always carry a 32-bit length
        for (const MCNetField& item : field.m_arrItems)
            n += ItemLength64(item, nMode);
        // Example: an explicit sequence of undefined length holding one empty item of defined
        // length takes 12 + 8 + 8 = 28 bytes.
        if (bUndefined)
            n += 8;
        return n;
    }
    return header + field.GetValueLength();
}

} // namespace

DWORD MCNetField::GetEncodedLength(BYTE nMode) const
{
    // Summing in 64 bits keeps long or deeply nested contents from wrapping before the clamp.
    return static_cast<DWORD>(Saturate32(EncodedLength64(*this, nMode)));
}

bool MCNetField::AddItem(BYTE nMode, const MCNetField* pChild)
{
    if (!pChild)
        return false;
    // The length is recomputed over all items on each call. Any undefined length the field had is
    // replaced by the sum, so it is then written with a defined length.
    m_arrItems.push_back(*pChild);
    std::uint64_t sum = 0;
    for (const MCNetField& item : m_arrItems)
        sum += EncodedLength64(item, nMode);
    m_nLength16 = 0;
    m_nLength32 = static_cast<DWORD>(Saturate32(sum));
    return true;
}

QString MCNetField::GetValueText() const
{
    const DWORD length = GetValueLength();
    // The decoded bytes include any padding byte that SetValue added.
    if (!m_pValue || length == 0 || length == kNetUndefinedLength)
        return {};
    return DecodeDicomText(std::string_view(reinterpret_cast<const char*>(m_pValue), length), m_strCharset);
}
