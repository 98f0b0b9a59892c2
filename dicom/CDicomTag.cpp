/*
 * Holds one data set element: its value bytes, its child elements, its VR and name, and the
 * reading of its little-endian value as numbers or display text. A value is one heap block whose
 * length sits in either the 16-bit or the 32-bit length field; AdoptValue picks the field, and
 * PadToEven and AppendPad move the length between the fields as the value grows. Children are
 * owned pointers, each with m_pParent pointing back, and they are deleted with their parent in
 * Clear. IS and DS texts are read by locale-free, saturating helpers. CDicomTag7FE0 adds a list of
 * frame buffers with their sizes.
 */
#include "dicom/CDicomTag.h"

#include "dicom/CDicom.h"
#include "dicom/CDicomDictionary.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"
#include "platform/CodePageConverter.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace dicomtag;

// Starts with the C library's own malloc and realloc; values and frames in this file are released
// with std::free, so every block they hold must be one that std::free can release.
DicomAllocator g_DicomAllocator{&std::malloc, &std::realloc};

namespace {

// Values padded with zero bytes stop at the first one, so "1.2\0" is read as "1.2".
std::string_view UpToZero(std::string_view text)
{
    const std::size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string_view FromCString(const char* pszText)
{
    return pszText ? std::string_view(pszText) : std::string_view();
}

bool IsDecimalChar(char c)
{
    // The blank counts as a decimal character, so a padded "1.5 " is taken whole before
    // conversion, where trailing blanks do no harm.
    return c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e';
}

/// Magnitude of a decimal number that from_chars found out of range: positive when it
/// overflowed, negative or zero when it underflowed.
long long DecimalMagnitude(std::string_view number)
{
    // Only the sign of the result is used. Integer digits are counted without leading zeros; with
    // no such digit, the zeros right after the point count negatively, and the exponent is added.
    // Example: "123e400" gives 3 + 400 = 403, an overflow; "0.000001e-400" gives -5 - 400 = -405,
    // an underflow.
    long long integerDigits = 0;
    std::size_t i = 0;
    bool leading = true;
    long long leadingFractionZeros = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        if (number[i] == '.') {
            for (++i; i < number.size() && number[i] == '0' && leading; ++i)
                ++leadingFractionZeros;
            break;
        }
        if (number[i] >= '0' && number[i] <= '9' && !(leading && number[i] == '0')) {
            leading = false;
            ++integerDigits;
        }
    }
    long long exponent = 0;
    const std::size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) {
        bool negative = false;
        std::size_t k = e + 1;
        if (k < number.size() && (number[k] == '+' || number[k] == '-'))
            negative = number[k++] == '-';
        for (; k < number.size() && number[k] >= '0' && number[k] <= '9'; ++k)
            exponent = std::min<long long>(exponent * 10 + (number[k] - '0'), 1000000000LL);
        if (negative)
            exponent = -exponent;
    }
    return (leading ? -leadingFractionZeros : integerDigits) + exponent;
}

/// Like the C library's strtod on the text (leading blanks, optional sign), but locale-free,
/// saturating, and never inf or NaN.
double ConvertDecimal(std::string_view text)
{
    // The sign is taken here because from_chars accepts no leading '+'; the rest of the parse then
    // needs no locale.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // An empty text, or a second sign as in "+-1", gives 0.
    if (i >= text.size() || text[i] == '+' || text[i] == '-')
        return 0.0;
    double value = 0.0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // On out of range, ptr still ends the matched number, so only that span is weighed: an
    // overflow saturates at DBL_MAX, an underflow gives 0, and the sign is applied after either.
    if (ec == std::errc::result_out_of_range)
        value = DecimalMagnitude(std::string_view(first, static_cast<std::size_t>(ptr - first))) > 0 ? DBL_MAX : 0.0;
    else if (ec != std::errc() || !std::isfinite(value))
        return 0.0;
    return negative ? -value : value;
}

int TruncateToInt(double value)
{
    // Truncates toward zero (2.9 gives 2, -2.9 gives -2) and saturates at the int limits instead
    // of casting an out-of-range value.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(value);
}

/// The "%d" scan: leading blanks, optional sign, digits; saturating.
int ScanInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 40);
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::uint16_t ReadU16(const BYTE* p)
{
    // Assembles bytes in little-endian order whatever the host's order, as element values are kept
    // little-endian.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t ReadU32(const BYTE* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsBlank(QChar c)
{
    // The same six characters that isspace takes in the C locale.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
           || c == QLatin1Char('\v') || c == QLatin1Char('\f');
}

bool VrIsAnyOf(const QString& vr, std::initializer_list<const char*> codes)
{
    return VRIsAnyOf(vr, codes);
}

/// Values joined by "\", each followed by a space.
template <class Format> QString JoinValues(std::string_view bytes, std::size_t width, Format format)
{
    // Only whole units are shown: a 5-byte US value gives two numbers and its last byte is
    // dropped. Six bytes holding 1, 2 and 3 give "1 \2 \3 ".
    QString text;
    const std::size_t count = bytes.size() / width;
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char('\\');
        text += format(p + i * width);
        text += QLatin1Char(' ');
    }
    return text;
}

QString Hex4(unsigned value)
{
    // Upper-case hex, zero-padded to four digits: 0x28 gives "0028".
    return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

// ---------------------------------------------------------------------------------------
// CTagData

CTagData::~CTagData()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_wLength = 0;
    m_dwLength = 0;
}

// Empty for a missing block, a zero length or the undefined-length marker, so no caller reads
// bytes for a length that has none behind it.
std::string_view CTagData::Bytes() const
{
    const DWORD length = LengthInUse();
    if (!m_pData || length == 0 || length == kUndefinedLength)
        return {};
    return {reinterpret_cast<const char*>(m_pData), length};
}

// ---------------------------------------------------------------------------------------
// Construction

CDicomTag::CDicomTag(WORD wGroup, WORD wElement) : m_wGroup(wGroup), m_wElement(wElement)
{
    // A tag missing from the dictionary keeps an empty VR and name.
    SetVRFromDictionary();
    SetNameFromDictionary();
}

CDicomTag::CDicomTag(WORD wGroup, WORD wElement, DWORD nLength, const BYTE* pData) : CDicomTag(wGroup, wElement)
{
    // A null pointer or zero length leaves the element without a value.
    if (pData && nLength != 0)
        StoreValue(pData, nLength);
}

CDicomTag::CDicomTag(WORD wGroup, WORD wElement, const QString& strText, const QString& strCharset)
    : CDicomTag(wGroup, wElement)
{
    // A text of blanks only is kept whole: it is the value, not padding around one.
    QString text = strText;
    qsizetype first = 0;
    qsizetype last = text.size();
    // Trimming stops with first == last only for a text of blanks, which the check below then
    // keeps whole: "  AB " is stored as "AB" and "   " stays "   ".
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    if (first < last)
        text = text.mid(first, last - first);
    char* bytes = EncodeText(strCharset, text);
    if (!bytes)
        return;
    // strlen ends the value at the first zero byte of the encoded text; an empty encoding stores
    // no value.
    const std::size_t length = std::strlen(bytes);
    if (length != 0 && length < kUndefinedLength)
        StoreValue(bytes, static_cast<DWORD>(length));
    std::free(bytes);
}

CDicomTag::CDicomTag(const CDicomTag* pSource)
{
    CopyFrom(pSource);
}

CDicomTag::~CDicomTag()
{
    Clear();
}

// ---------------------------------------------------------------------------------------
// Value and structure

void CDicomTag::DropValue()
{
    // Both length fields are zeroed, so neither can keep a stale length for a block that is gone.
    std::free(m_Data.m_pData);
    m_Data.m_pData = nullptr;
    m_Data.m_wLength = 0;
    m_Data.m_dwLength = 0;
}

bool CDicomTag::StoreValue(const void* pBytes, DWORD nLength)
{
    // The old value is dropped before the allocation, so a failed allocation leaves the element
    // empty rather than unchanged.
    DropValue();
    BYTE* copy = static_cast<BYTE*>(DicomMalloc(nLength));
    if (!copy)
        return false;
    std::memcpy(copy, pBytes, nLength);
    return AdoptValue(copy, nLength);
}

bool CDicomTag::AdoptValue(BYTE* pBlock, DWORD nLength)
{
    // Takes ownership of pBlock on success.
    if (!pBlock || nLength == 0)
        return false;
    DropValue();
    // Judged with both lengths 0, so by the group and the VR alone.
    const bool longField = HasLongLength() || nLength > 0xFFFF;
    // Examples: 4 bytes of US go into the 16-bit field, 10 bytes of OB or 70000 bytes of LO into
    // the 32-bit one.
    m_Data.m_pData = pBlock;
    if (longField)
        m_Data.m_dwLength = nLength;
    else
        m_Data.m_wLength = static_cast<WORD>(nLength);
    // An odd length may grow the block by a pad byte here, through realloc.
    PadToEven();
    return true;
}

void CDicomTag::Clear()
{
    DropValue();
    // Each child is owned: deleting it clears its own subtree in turn.
    for (CDicomTag* child : m_arrChildren)
        delete child;
    m_arrChildren.clear();
    m_wGroup = 0;
    m_wElement = 0;
    m_strName.clear();
    m_VR.m_strVR.clear();
    m_VR.m_strGuessedVR.clear();
    m_pParent = nullptr;
    m_nFilePosition = 0;
}

bool CDicomTag::CopyFrom(const CDicomTag* pSource)
{
    if (!pSource)
        return false;
    if (pSource == this)
        return true;
    // Everything is copied out of the source before this element is cleared: the source
    // may be one of this element's own descendants.
    bool complete = true;
    BYTE* value = nullptr;
    const std::string_view bytes = pSource->m_Data.Bytes();
    if (!bytes.empty()) {
        value = static_cast<BYTE*>(DicomMalloc(bytes.size()));
        if (value)
            std::memcpy(value, bytes.data(), bytes.size());
        else
            complete = false;
    }
    // A child that cannot be allocated is left out and the copy reported incomplete, as a value
    // is: the caller decides, and no exception leaves the copy.
    std::vector<CDicomTag*> children;
    try {
        children.reserve(pSource->m_arrChildren.size());
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    for (const CDicomTag* child : pSource->m_arrChildren) {
        if (!child)
            continue;
        // New children are made only within the reserved capacity, so push_back never reallocates
        // or throws; if reserve failed the capacity is 0 and every child is left out.
        auto* copy = children.size() < children.capacity() ? new (std::nothrow) CDicomTag : nullptr;
        if (!copy) {
            complete = false;
            continue;
        }
        // A child copied only in part is still kept, and its shortfall makes the whole copy report
        // incomplete.
        complete &= copy->CopyFrom(child);
        children.push_back(copy);
    }
    const WORD group = pSource->m_wGroup;
    const WORD element = pSource->m_wElement;
    const QString name = pSource->m_strName;
    const CDicomVR vr = pSource->m_VR;
    const std::int64_t position = pSource->m_nFilePosition;
    const WORD shortLength = pSource->m_Data.m_wLength;
    const DWORD longLength = pSource->m_Data.m_dwLength;
    // The copy takes the source's parent pointer, but it is not added to that parent's list of
    // children.
    CDicomTag* parent = pSource->m_pParent;

    Clear();
    m_wGroup = group;
    m_wElement = element;
    m_strName = name;
    m_VR.m_strVR = vr.m_strVR;
    m_VR.m_strGuessedVR = vr.m_strGuessedVR;
    m_nFilePosition = position;
    // When the value block could not be allocated, the lengths stay at the zeros Clear left, so no
    // length claims bytes that are absent.
    if (value || bytes.empty()) {
        m_Data.m_pData = value;
        m_Data.m_wLength = shortLength;
        m_Data.m_dwLength = longLength;
    }
    m_arrChildren = std::move(children);
    // The copied children are moved under this element, so their parent pointers must follow.
    for (CDicomTag* child : m_arrChildren)
        child->m_pParent = this;
    m_pParent = parent;
    return complete;
}

void CDicomTag::TakeContentFrom(CDicomTag& other)
{
    if (&other == this)
        return;
    // The element's own place in its tree is kept; only the content moves in from other.
    CDicomTag* parent = m_pParent;
    Clear();
    m_wGroup = other.m_wGroup;
    m_wElement = other.m_wElement;
    m_strName = other.m_strName;
    m_VR.m_strVR = other.m_VR.m_strVR;
    m_VR.m_strGuessedVR = other.m_VR.m_strGuessedVR;
    m_nFilePosition = other.m_nFilePosition;
    m_Data.m_pData = other.m_Data.m_pData;
    m_Data.m_wLength = other.m_Data.m_wLength;
    m_Data.m_dwLength = other.m_Data.m_dwLength;
    // The block now belongs to this element; nulling other's pointer keeps other.Clear from
    // freeing it.
    other.m_Data.m_pData = nullptr;
    // Clear already emptied this list, so the swap leaves other with no children to delete.
    m_arrChildren.swap(other.m_arrChildren);
    for (CDicomTag* child : m_arrChildren)
        if (child)
            child->m_pParent = this;
    other.Clear();
    m_pParent = parent;
}

void CDicomTag::SetVR(const QString& strVR)
{
    // Stored in upper case, so comparisons with codes such as "OB" also match a lower-case input.
    m_VR.m_strVR = strVR.toUpper();
}

bool CDicomTag::SetValue(const void* pBytes, DWORD nLength)
{
    // Unlike StoreValue, a null or empty value is refused and the old value stays.
    if (!pBytes || nLength == 0)
        return false;
    return StoreValue(pBytes, nLength);
}

bool CDicomTag::AppendPad(BYTE pad, DWORD count)
{
    const DWORD length = m_Data.LengthInUse();
    const std::uint64_t newLength = static_cast<std::uint64_t>(length) + count;
    // The grown length must stay below the undefined-length marker; on overflow or a failed
    // allocation the whole value is dropped and false returned.
    if (newLength >= kUndefinedLength) {
        DropValue();
        return false;
    }
    // realloc may move the block, so the pointer is stored again below.
    BYTE* grown = static_cast<BYTE*>(DicomRealloc(m_Data.m_pData, static_cast<std::size_t>(newLength)));
    if (!grown) {
        DropValue();
        return false;
    }
    std::memset(grown + length, pad, count);
    m_Data.m_pData = grown;
    // A 16-bit length that would pass 0xFFFF moves to the 32-bit field instead of wrapping.
    if (m_Data.m_wLength != 0 && newLength <= 0xFFFF) {
        m_Data.m_wLength = static_cast<WORD>(newLength);
    } else {
        m_Data.m_wLength = 0;
        m_Data.m_dwLength = static_cast<DWORD>(newLength);
    }
    return true;
}

void CDicomTag::PadToEven()
{
    const QString& vr = m_VR.Effective();
    const auto moveToLongField = [this] {
        if (m_Data.m_wLength != 0) {
            m_Data.m_dwLength = m_Data.m_wLength;
            m_Data.m_wLength = 0;
        }
    };
    // These VRs take the 32-bit length field in explicit VR encoding, so their length moves there
    // even when it is already even.
    if (VrIsAnyOf(vr, {"OB", "OW", "UN", "SQ"}))
        moveToLongField();
    const DWORD length = m_Data.LengthInUse();
    if (length == kUndefinedLength || length % 2 == 0)
        return;
    // An unknown VR is padded like text, with a blank. VRs named in none of these lists (US, FL
    // and the like) keep an odd length.
    if (vr.isEmpty()
        || VrIsAnyOf(
            vr, {"AE", "AS", "CS", "DS", "DT", "IS", "LO", "LT", "OF", "PN", "SH", "ST", "TM", "UC", "UR", "UT"})) {
        AppendPad(' ', 1);
    } else if (VrIsAnyOf(vr, {"AT", "UI", "OB", "OW"})) {
        // Zero-byte pad: a UI value of length 5 becomes 6 with a trailing zero.
        AppendPad(0, 1);
    } else if (vr == QLatin1String("DA")) {
        // A single date has 8 characters and a range of two years 10; longer values (several
        // dates) get one blank, so no character is lost.
        AppendPad(' ', length < 8 ? 8 - length : 1);
    }
}

// Children make an element a sequence whatever VR it holds; otherwise its own VR, else a guess
// made once and cached in m_strGuessedVR.
QString CDicomTag::GetVR()
{
    if (!m_arrChildren.empty())
        return QStringLiteral("SQ");
    if (!m_VR.m_strVR.isEmpty())
        return m_VR.m_strVR;
    if (m_VR.m_strGuessedVR.isEmpty()) {
        const std::string_view bytes = m_Data.Bytes();
        const DWORD length = m_Data.LengthInUse();
        // The undefined-length marker is passed through so the guess can see it, as well as
        // whether the length sits in the 32-bit field.
        m_VR.GuessFromValue(reinterpret_cast<const BYTE*>(bytes.data()),
                            length == kUndefinedLength ? length : static_cast<DWORD>(bytes.size()),
                            m_Data.m_dwLength != 0);
    }
    return m_VR.m_strGuessedVR;
}

bool CDicomTag::AddChild(CDicomTag* pChild)
{
    if (!pChild)
        return false;
    // A child without a VR gets its guessed one fixed as its own, so later writes use a stable VR.
    if (pChild->m_VR.Effective().isEmpty())
        pChild->SetVR(pChild->GetVR());
    pChild->m_pParent = this;
    // The child is owned from here on and deleted with this element.
    m_arrChildren.push_back(pChild);
    return true;
}

bool CDicomTag::SetChild(const CDicomTag* pSource)
{
    if (!pSource)
        return false;
    // A child with the same tag is overwritten with a copy of pSource; the caller keeps pSource.
    for (CDicomTag* child : m_arrChildren) {
        if (child && child->m_wGroup == pSource->m_wGroup && child->m_wElement == pSource->m_wElement) {
            child->CopyFrom(pSource);
            child->m_pParent = this;
            return true;
        }
    }
    auto position = m_arrChildren.begin();
    // Otherwise the copy goes before the first child with a greater (group, element), keeping the
    // list in ascending tag order; the walk also stops at a null entry.
    while (position != m_arrChildren.end() && *position
           && ((*position)->m_wGroup < pSource->m_wGroup
               || ((*position)->m_wGroup == pSource->m_wGroup && (*position)->m_wElement < pSource->m_wElement)))
        ++position;
    auto* copy = new CDicomTag(pSource->m_wGroup, pSource->m_wElement);
    copy->CopyFrom(pSource);
    copy->m_pParent = this;
    m_arrChildren.insert(position, copy);
    return true;
}

// ---------------------------------------------------------------------------------------
// Dictionary rules

bool CDicomTag::SetVRFromDictionary()
{
    // Element 0000 is the group length of any group, always UL.
    if (m_wElement == 0) {
        m_VR.m_strVR = QStringLiteral("UL");
        return true;
    }
    const QString vr = DicomDictLookupVR(FoldDictionaryGroup(m_wGroup), m_wElement);
    // A tag missing from the dictionary leaves the VR as it was and returns false.
    if (vr.isEmpty())
        return false;
    m_VR.m_strVR = vr.toUpper();
    return true;
}

bool CDicomTag::SetNameFromDictionary()
{
    if (m_wElement == 0) {
        m_strName = QStringLiteral("Group Length");
        return true;
    }
    const QString name = DicomDictLookupName(FoldDictionaryGroup(m_wGroup), m_wElement);
    if (name.isEmpty())
        return false;
    m_strName = name;
    return true;
}

bool CDicomTag::HasLongLength() const
{
    // Elements of the item group always take the 32-bit field, as does any length over 0xFFFF,
    // whatever the VR.
    if (m_wGroup == kItem.group)
        return true;
    if (m_Data.LengthInUse() > 0xFFFF)
        return true;
    return IsLongLengthVR(m_VR.Effective());
}

// ---------------------------------------------------------------------------------------
// Reading values

char* CDicomTag::GetValueCopy() const
{
    const std::string_view bytes = m_Data.Bytes();
    // The copy is always NUL-terminated, so an empty value gives a one-byte block holding only the
    // terminator; the caller owns the block.
    char* copy = static_cast<char*>(DicomMalloc(bytes.size() + 1));
    if (!copy)
        return nullptr;
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

QString CDicomTag::GetValueText() const
{
    // Stops at the first zero byte and decodes in the ANSI code page, whatever character set the
    // data set names.
    return CodePageToWide(CodePage::kAnsi, UpToZero(m_Data.Bytes()));
}

QString CDicomTag::GetDisplayText(const QString& strCharset) const
{
    const DWORD length = m_Data.LengthInUse();
    if (length == 0)
        return QString();
    const QString& vr = m_VR.Effective();
    const std::string_view bytes = m_Data.Bytes();
    const auto asText = [&] { return DecodeText(bytes, strCharset); };
    if (vr.isEmpty()) {
        // With no VR known, a value of 1, 2, 4 or 8 bytes holding a control byte or a byte above
        // 0xC8 is shown as a number: bytes 01 00 show "1".
        if (length == 1 || length == 2 || length == 4 || length == 8) {
            for (char c : bytes) {
                const auto b = static_cast<BYTE>(c);
                if (b < 0x20 || b > 0xC8)
                    return QString::number(GetInt());
            }
        }
        // Values of 128 bytes or more are not decoded; a placeholder is shown instead.
        return length < 128 ? asText() : QStringLiteral("(Long Size Data)");
    }
    // Numbers are formatted by the element's own VR only; a guessed VR never picks a number
    // format.
    const QString& ownVR = m_VR.m_strVR;
    if (CDicomVR::IsTextVR(ownVR)) {
        if (VrIsAnyOf(vr, {"OB", "OW", "SQ"}))
            return Key() == kPixelData ? QStringLiteral("(Frame Data)") : QStringLiteral("(Sequence Data)");
        return length >= 128 ? QStringLiteral("(Long Size Data)") : asText();
    }
    if (ownVR == QLatin1String("US"))
        return JoinValues(bytes, 2, [](const BYTE* p) { return QString::number(ReadU16(p)); });
    if (ownVR == QLatin1String("SS"))
        return JoinValues(bytes, 2,
                          [](const BYTE* p) { return QString::number(static_cast<std::int16_t>(ReadU16(p))); });
    if (ownVR == QLatin1String("UL"))
        return JoinValues(bytes, 4, [](const BYTE* p) { return QString::number(ReadU32(p)); });
    if (ownVR == QLatin1String("SL"))
        return JoinValues(bytes, 4,
                          [](const BYTE* p) { return QString::number(static_cast<std::int32_t>(ReadU32(p))); });
    if (ownVR == QLatin1String("FL") || ownVR == QLatin1String("OF"))
        return JoinValues(bytes, 4, [](const BYTE* p) {
            // memcpy reads the float without any alignment demand on the value block.
            float value;
            std::memcpy(&value, p, sizeof value);
            return FormatFixed6(value);
        });
    if (ownVR == QLatin1String("FD"))
        return JoinValues(bytes, 8, [](const BYTE* p) {
            double value;
            std::memcpy(&value, p, sizeof value);
            return FormatFixed6(value);
        });
    if (ownVR == QLatin1String("AT")) {
        // A value shorter than one tag holds nothing to show.
        if (bytes.size() < 4)
            return QString();
        const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
        // The group comes first, then the element: bytes 28 00 10 00 show "0028, 0010".
        return Hex4(ReadU16(p)) + QStringLiteral(", ") + Hex4(ReadU16(p + 2));
    }
    if (ownVR == QLatin1String("SQ"))
        return QStringLiteral("(Sequence Data)");
    // OB, OD, OW and the other binary VRs (OL, OV, SV, UV).
    return QString::number(GetInt());
}

int CDicomTag::GetInt() const
{
    // Binary integers are read as signed little-endian of 1, 2 or 4 bytes, so a US of 0xFFFF
    // returns -1; any other size gives 0.
    if (CDicomVR::IsIntegerVR(m_VR.m_strVR) || m_VR.Effective().isEmpty()) {
        const std::string_view bytes = m_Data.Bytes();
        const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
        switch (bytes.size()) {
        case 1: return static_cast<std::int8_t>(p[0]);
        case 2: return static_cast<std::int16_t>(ReadU16(p));
        case 4: return static_cast<std::int32_t>(ReadU32(p));
        default: return 0;
        }
    }
    return GetIntFromText();
}

double CDicomTag::GetDouble() const
{
    // Only a float VR of 4 or 8 bytes is read; every other case gives 0.
    if (!CDicomVR::IsFloatVR(m_VR.m_strVR))
        return 0.0;
    const std::string_view bytes = m_Data.Bytes();
    if (bytes.size() == 4) {
        float value;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }
    if (bytes.size() == 8) {
        double value;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }
    return 0.0;
}

int CDicomTag::GetIntFromText() const
{
    if (CDicomVR::IsIS(m_VR.m_strVR))
        return ParseIntText(m_Data.Bytes());
    if (CDicomVR::IsDS(m_VR.m_strVR))
        return TruncateToInt(ParseDoubleText(m_Data.Bytes()));
    return 0;
}

double CDicomTag::GetDoubleFromText() const
{
    return CDicomVR::IsDS(m_VR.m_strVR) ? ParseDoubleText(m_Data.Bytes()) : 0.0;
}

QString CDicomTag::DecodeText(std::string_view value, const QString& strCharset)
{
    return DecodeDicomText(value, strCharset);
}

char* CDicomTag::EncodeText(const QString& strCharset, const QString& strText)
{
    const std::string bytes = EncodeDicomText(strText, strCharset);
    char* result = static_cast<char*>(DicomMalloc(bytes.size() + 1));
    // The result is NUL-terminated and owned by the caller; a zero byte inside the encoding ends
    // the text for strlen users.
    if (!result)
        return nullptr;
    std::memcpy(result, bytes.data(), bytes.size());
    result[bytes.size()] = '\0';
    return result;
}

// ---------------------------------------------------------------------------------------
// CDicomTag7FE0

CDicomTag7FE0::CDicomTag7FE0() : CDicomTag(kPixelData) {}

CDicomTag7FE0::~CDicomTag7FE0()
{
    FreeFrames();
}

void CDicomTag7FE0::AddFrame(BYTE* pBuffer, int nSize)
{
    // The two vectors grow together, so index i pairs a buffer with its size; a null buffer with a
    // positive size is a frame held elsewhere or not read yet.
    m_arrFrames.push_back(pBuffer);
    m_arrFrameSizes.push_back(nSize);
}

void CDicomTag7FE0::FreeFrames()
{
    // Each stored pointer lies m_nFrameLead bytes past the start of its block, so the free steps
    // back by that much.
    for (BYTE* frame : m_arrFrames)
        if (frame)
            std::free(frame - m_nFrameLead);
    m_arrFrames.clear();
    m_arrFrameSizes.clear();
    m_nFrameLead = 0;
}

bool CDicomTag7FE0::CopyFrom(const CDicomTag* pSource)
{
    if (pSource == this)
        return true;
    // Frames are dropped before the base copy; if that copy returns early, no stale frames remain.
    FreeFrames();
    bool complete = CDicomTag::CopyFrom(pSource);
    const auto* source = dynamic_cast<const CDicomTag7FE0*>(pSource);
    if (!source)
        return complete;
    const std::size_t count = std::min(source->m_arrFrames.size(), source->m_arrFrameSizes.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int size = source->m_arrFrameSizes[i];
        // A frame not read yet (left for a layer above to read from the file) or taken by its
        // image stays so in the copy: a block of its size would hold no samples of it.
        const bool bHeld = size > 0 && source->m_arrFrames[i];
        BYTE* copy = bHeld ? static_cast<BYTE*>(DicomMalloc(static_cast<std::size_t>(size))) : nullptr;
        // A failed allocation returns at once, keeping the frames copied so far.
        if (bHeld && !copy)
            return false;
        if (copy)
            std::memcpy(copy, source->m_arrFrames[i], static_cast<std::size_t>(size));
        // Copies are allocated without a lead, which matches the m_nFrameLead of 0 that FreeFrames
        // left.
        AddFrame(copy, size);
    }
    return complete;
}

// ---------------------------------------------------------------------------------------
// Numbers in text

int ParseIntText(std::string_view text)
{
    text = UpToZero(text);
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    const std::string_view rest = text.substr(start);
    std::size_t i = 0;
    // The run of blanks, '-' and digits decides the path. "+5" stops at once on '+', "12.9" on
    // '.', and both are read as decimals and truncated (5 and 12); "12A" stops on 'A' and scans
    // 12.
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '-' || (rest[i] >= '0' && rest[i] <= '9')))
        ++i;
    // A text made only of that run goes to ScanInt whole.
    if (i == rest.size())
        return ScanInt(rest);
    const char c = rest[i];
    if (c == '+' || c == '.' || c == 'E' || c == 'e') {
        std::size_t end = 0;
        while (end < rest.size() && IsDecimalChar(rest[end]))
            ++end;
        return TruncateToInt(ConvertDecimal(rest.substr(0, end)));
    }
    return ScanInt(rest.substr(0, i));
}

int ParseIntText(const char* pszText)
{
    return ParseIntText(FromCString(pszText));
}

double ParseDoubleText(std::string_view text)
{
    text = UpToZero(text);
    std::size_t end = 0;
    // The span ends at the first non-decimal character, so a multi-valued "1.5\2.5" gives its
    // first value, 1.5.
    while (end < text.size() && IsDecimalChar(text[end]))
        ++end;
    return ConvertDecimal(text.substr(0, end));
}

double ParseDoubleText(const char* pszText)
{
    return ParseDoubleText(FromCString(pszText));
}

QString FormatFixed6(double dValue)
{
    // NaN and infinity are spelled as printf's "%f" spells them.
    if (std::isnan(dValue))
        return std::signbit(dValue) ? QStringLiteral("-nan") : QStringLiteral("nan");
    if (std::isinf(dValue))
        return dValue < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // 400 bytes hold any finite double in fixed notation with six decimals: DBL_MAX has 309
    // integer digits, plus sign, point and six decimals. 1.5 gives "1.500000".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, dValue, std::chars_format::fixed, 6);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}
