#pragma once
// One data element of a data set, or one item of a sequence, with its value and children.
#include "dicom/CTagName.h"
#include "dicom/CDicomVR.h"
#include "dicom/DicomTagKey.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

/// The undefined length of sequences, items and encapsulated pixel data.
constexpr DWORD kUndefinedLength = 0xFFFFFFFFu;

/// The raw value of an element: bytes as in a little-endian data set, from the C heap.
/// At most one of the two lengths is non-zero.
class CTagData
{
public:
    CTagData() = default;
    // Not virtual: nothing derives from it, and every element holds one (a data set of
    // millions of items would pay for a table pointer in each).
    ~CTagData();
    CTagData(const CTagData&) = delete;
    CTagData& operator=(const CTagData&) = delete;

    /// m_dwLength when it is not 0, else m_wLength.
    DWORD LengthInUse() const { return m_dwLength != 0 ? m_dwLength : m_wLength; }
    /// The value bytes; empty without bytes and for the undefined length.
    std::string_view Bytes() const;

    WORD m_wLength = 0;      ///< length when the value sits in the 16-bit field
    DWORD m_dwLength = 0;    ///< length when it sits in the 32-bit field; kUndefinedLength too
    BYTE* m_pData = nullptr; ///< owned (malloc); null when there are no bytes
};

/// A data element, a sequence (its children are item nodes) or an item node (FFFE,E000)
/// (its children are the item's elements). Owns its value and its children; the parent
/// pointer never owns.
class CDicomTag
{
public:
    CDicomTag() = default;
    CDicomTag(WORD wGroup, WORD wElement);
    /// With a copy of nLength bytes as the value, padded to even length. Without a value
    /// when pData is null, nLength is 0 or the copy cannot be allocated.
    CDicomTag(WORD wGroup, WORD wElement, DWORD nLength, const BYTE* pData);
    /// With strText (trimmed unless it is all blanks) encoded in strCharset as the value.
    CDicomTag(WORD wGroup, WORD wElement, const QString& strText, const QString& strCharset);
    explicit CDicomTag(DicomTagKey key) : CDicomTag(key.group, key.element) {}
    CDicomTag(DicomTagKey key, DWORD nLength, const BYTE* pData) : CDicomTag(key.group, key.element, nLength, pData) {}
    CDicomTag(DicomTagKey key, const QString& strText, const QString& strCharset)
        : CDicomTag(key.group, key.element, strText, strCharset)
    {}
    /// A deep copy of pSource (an empty element for null).
    explicit CDicomTag(const CDicomTag* pSource);
    virtual ~CDicomTag();
    CDicomTag(const CDicomTag&) = delete;
    CDicomTag& operator=(const CDicomTag&) = delete;

    DicomTagKey Key() const { return {m_wGroup, m_wElement}; }

    /// Frees the value and the whole tree below, and resets every member.
    void Clear();
    /// Deep copy of pSource: tag, texts, lengths, value, children (their parents pointing
    /// into the copy) and pSource's parent pointer. pSource may lie inside this element's
    /// own tree. False when some value or child could not be allocated: that element of the
    /// copy then has no value (both lengths 0), that child is left out. Null: false, nothing
    /// changes.
    bool CopyFrom(const CDicomTag* pSource);
    /// Takes over the tag, texts, file position, value and children of other without
    /// allocating; other is left empty. The parent pointer stays this element's own.
    void TakeContentFrom(CDicomTag& other);
    /// Stores the upper-case form of strVR.
    void SetVR(const QString& strVR);
    /// Replaces the value with a copy of nLength bytes, padded to even length. False, and
    /// nothing changed, for null bytes or length 0; false, and no value, when the copy
    /// cannot be allocated.
    bool SetValue(const void* pBytes, DWORD nLength);
    /// SetValue without the copy: takes pBlock (C heap, nLength bytes, better nLength + 1 when
    /// nLength is odd, so padding does not move it) as the value, padded to even length. False,
    /// and pBlock not taken, for null or length 0.
    bool AdoptValue(BYTE* pBlock, DWORD nLength);
    /// Makes an odd length even by the effective VR; never touches the undefined length.
    /// When the buffer cannot grow the element loses its value.
    void PadToEven();
    /// "SQ" with children; else m_strVR; else the VR guessed from the value, made on the
    /// first call and kept.
    QString GetVR();
    /// Takes ownership of pChild and appends it; false for null.
    bool AddChild(CDicomTag* pChild);
    /// Copies pSource over the child with its tag, or inserts a copy in tag order; false
    /// for null.
    bool SetChild(const CDicomTag* pSource);

    /// Group length elements (element 0) get "UL"; others the dictionary VR of the folded
    /// tag. False, and m_strVR unchanged, when the dictionary has none.
    bool SetVRFromDictionary();
    /// Group length elements get "Group Length"; others the dictionary name of the folded
    /// tag. False, and the name unchanged, when the dictionary has none.
    bool SetNameFromDictionary();
    /// Whether the value length belongs in the 32-bit field: items and delimiters, lengths
    /// above 0xFFFF (the undefined length included), else by the effective VR. Makes no guess.
    bool HasLongLength() const;

    /// New zero-terminated copy of the value (free it with free()); an empty string for the
    /// undefined length; null when memory runs out.
    char* GetValueCopy() const;
    /// The value up to its first zero byte as ISO-8859-1 text, no character set applied.
    QString GetValueText() const;
    /// The value formatted for showing; texts decoded with strCharset.
    QString GetDisplayText(const QString& strCharset) const;
    /// First integer value (sign-extended: a US 0xFFFF gives -1), or the IS/DS text's.
    int GetInt() const;
    /// First FL, OF or FD value by the length in use (4 or 8 bytes); 0 otherwise.
    double GetDouble() const;
    /// IS parsed, DS parsed and truncated toward zero (saturated); 0 for other VRs.
    int GetIntFromText() const;
    /// DS parsed; 0 for other VRs.
    double GetDoubleFromText() const;

    /// DecodeDicomText: the same conversion for elements.
    static QString DecodeText(std::string_view value, const QString& strCharset);
    /// A new zero-terminated string (free it with free()) holding strText encoded in
    /// strCharset; null when memory runs out.
    static char* EncodeText(const QString& strCharset, const QString& strText);

    WORD m_wGroup = 0;
    WORD m_wElement = 0;
    /// Four bytes beside the tag, where padding would be: with the other members an empty
    /// item node takes 120 bytes, since a file may hold millions of them.
    CTagName m_strName;
    std::vector<CDicomTag*> m_arrChildren; ///< owned: items of a sequence, elements of an item
    CDicomVR m_VR;
    CTagData m_Data;
    CDicomTag* m_pParent = nullptr;   ///< not owned
    std::int64_t m_nFilePosition = 0; ///< offset of the value in the file it was read from

private:
    bool StoreValue(const void* pBytes, DWORD nLength);
    void DropValue();
    bool AppendPad(BYTE pad, DWORD count);
};

/// The Pixel Data element (7FE0,0010) with the frame or fragment buffers made from it.
class CDicomTag7FE0 : public CDicomTag
{
public:
    CDicomTag7FE0();
    ~CDicomTag7FE0() override;

    /// Appends a C-heap buffer of nSize bytes; the element owns it from then on.
    void AddFrame(BYTE* pBuffer, int nSize);
    /// Frees every buffer and empties both lists.
    void FreeFrames();
    /// Frees its buffers, copies the element part, then duplicates the buffers of pSource
    /// when it is a CDicomTag7FE0 (a plain Pixel Data element has none), stopping at the
    /// first one that cannot be allocated. False when something could not be allocated.
    bool CopyFrom(const CDicomTag* pSource);

    std::vector<BYTE*> m_arrFrames; ///< owned (malloc)
    std::vector<int> m_arrFrameSizes;
    /// Bytes each frame's malloc block holds in front of the frame; set by the reader for the
    /// frames it adds, 0 again once the frames are freed.
    std::size_t m_nFrameLead = 0;
};

/// Integer of an IS text (or of a decimal text, truncated toward zero); locale-free;
/// out-of-range values saturate; 0 when nothing converts. Reads up to the first zero byte.
int ParseIntText(std::string_view text);
int ParseIntText(const char* pszText);
/// The number a DS text starts with; locale-free; out-of-range values saturate to the
/// largest finite double; 0 when nothing converts. Reads up to the first zero byte.
double ParseDoubleText(std::string_view text);
double ParseDoubleText(const char* pszText);
/// Fixed notation with six decimals, locale-free ("%f").
QString FormatFixed6(double dValue);
