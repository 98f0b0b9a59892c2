#pragma once
// One element of a DIMSE command set or data set, with its value and, for a sequence, its
// items. Names and VRs come from the network dictionaries: the command elements of group
// 0000 and the data dictionary of the DICOM library.
#include "dicom/DicomTagKey.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

/// Encoding modes of the field layer.
enum : BYTE {
    NET_IMPLICIT_LITTLE = 0, ///< implicit VR little endian: every command set
    NET_EXPLICIT_LITTLE = 1, ///< explicit VR little endian
    NET_EXPLICIT_BIG = 2,    ///< explicit VR big endian
};

/// The undefined length of sequences, items and other elements.
constexpr DWORD kNetUndefinedLength = 0xFFFFFFFFu;

class MCNetField
{
public:
    MCNetField();
    /// A field of this tag without value, its VR and name looked up.
    MCNetField(WORD nGroup, WORD nElement);
    explicit MCNetField(DicomTagKey key) : MCNetField(key.group, key.element) {}
    MCNetField(const MCNetField& other);
    MCNetField& operator=(const MCNetField& other);
    MCNetField(MCNetField&& other) noexcept;
    MCNetField& operator=(MCNetField&& other) noexcept;
    virtual ~MCNetField();

    /// Resets the field, sets the tag, its VR and name, and a copy of nLength bytes as the
    /// value. kNetUndefinedLength keeps no value; an odd length is padded (NUL for UI, else a
    /// blank). The length goes to m_nLength32 for a long-length VR and whenever it needs more
    /// than 16 bits, else to m_nLength16. When the copy cannot be allocated the length stays but the value is missing,
    /// so the field refuses to encode.
    void SetValue(WORD nGroup, WORD nElement, DWORD nLength, const void* pBytes);
    /// The same for a text (no NUL copied).
    void SetText(WORD nGroup, WORD nElement, const char* pszText);
    /// A US value of two bytes.
    void SetUS(WORD nGroup, WORD nElement, WORD nValue);
    void SetValue(DicomTagKey key, DWORD nLength, const void* pBytes)
    {
        SetValue(key.group, key.element, nLength, pBytes);
    }
    void SetText(DicomTagKey key, const char* pszText) { SetText(key.group, key.element, pszText); }
    void SetUS(DicomTagKey key, WORD nValue) { SetUS(key.group, key.element, nValue); }
    DicomTagKey Key() const { return {m_nGroup, m_nElement}; }
    /// The dictionary VR; a tag in neither dictionary keeps its VR, a group length gets "UL".
    void LookupVR();
    /// The dictionary name; a tag in neither dictionary keeps its name.
    void LookupName();
    /// Bytes the field takes when encoded in nMode; saturates at 0xFFFFFFFF.
    DWORD GetEncodedLength(BYTE nMode) const;
    /// Appends a copy of pChild and sets m_nLength32 to the encoded length of all items.
    /// False for null.
    bool AddItem(BYTE nMode, const MCNetField* pChild);
    /// The value decoded under m_strCharset; empty without value.
    QString GetValueText() const;

    /// The larger of the two lengths.
    DWORD GetValueLength() const { return m_nLength32 != 0 ? m_nLength32 : m_nLength16; }
    /// Whether the VR keeps its length in 32 bits (see IsNetLongLengthVR).
    bool HasLongLengthVR() const;
    bool IsSequence() const;
    /// Whether the field is written as items (with delimiters where lengths are undefined):
    /// it has items, an undefined length, or is an SQ without raw value bytes.
    bool EncodesAsSequence() const;
    /// The first two value bytes as a little-endian number; only for values of exactly 2 bytes.
    bool GetUS(WORD* pnValue) const;

    WORD m_nGroup = 0;
    WORD m_nElement = 0;
    char m_szVR[3] = {};
    /// The dictionary name (static text; the tables live as long as the program); empty
    /// for a tag in neither dictionary. A pointer keeps the many fields a peer can send small.
    const char* m_szName = "";
    WORD m_nLength16 = 0;
    DWORD m_nLength32 = 0;
    BYTE* m_pValue = nullptr; ///< owned (malloc); null when empty
    QString m_strCharset;
    std::vector<MCNetField> m_arrItems; ///< items (FFFE,E000) of a sequence; elements of an item

private:
    void Reset();
    void CopyFrom(const MCNetField& other);
};

/// Whether a VR has the explicit header with a 32-bit length: OB, OW, OF, SQ, UN, UC, UR, UT,
/// and the later OD, OL, OV, SV, UV.
bool IsNetLongLengthVR(const char* pszVR);
