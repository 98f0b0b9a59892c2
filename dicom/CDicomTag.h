#pragma once
// One data element of a data set, or one item of a sequence, with its value and children.
#include "dicom/CDicomVR.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>
#include <vector>

/// The undefined length of sequences, items and encapsulated pixel data.
constexpr DWORD kUndefinedLength = 0xFFFFFFFFu;

/// The raw value of an element: bytes as in a little-endian data set, from the C heap.
/// At most one of the two lengths is non-zero.
class CTagData
{
public:
    CTagData() = default;
    virtual ~CTagData();
    CTagData(const CTagData&) = delete;
    CTagData& operator=(const CTagData&) = delete;

    /// m_dwLength when it is not 0, else m_wLength.
    DWORD LengthInUse() const { return m_dwLength != 0 ? m_dwLength : m_wLength; }

    WORD m_wLength = 0;       ///< length when the value sits in the 16-bit field
    DWORD m_dwLength = 0;     ///< length when it sits in the 32-bit field; kUndefinedLength too
    BYTE* m_pData = nullptr;  ///< owned (malloc); null when there are no bytes
};

class CDicomTag
{
public:
    CDicomTag() = default;
    virtual ~CDicomTag();
    CDicomTag(const CDicomTag&) = delete;
    CDicomTag& operator=(const CDicomTag&) = delete;

    /// Group length elements (element 0) get "UL"; others the dictionary VR of the folded
    /// tag. False, and m_strVR unchanged, when the dictionary has none.
    bool SetVRFromDictionary();
    /// Group length elements get "Group Length"; others the dictionary name of the folded
    /// tag. False, and the name unchanged, when the dictionary has none.
    bool SetNameFromDictionary();
    /// Whether the value length belongs in the 32-bit field: items and delimiters, lengths
    /// above 0xFFFF (the undefined length included), else by the effective VR. Makes no guess.
    bool HasLongLength() const;

    WORD m_wGroup = 0;
    WORD m_wElement = 0;
    QString m_strName;
    std::vector<CDicomTag*> m_arrChildren; ///< owned: items of a sequence, elements of an item
    CDicomVR m_VR;
    CTagData m_Data;
    CDicomTag* m_pParent = nullptr;        ///< not owned
    std::int64_t m_nFilePosition = 0;      ///< offset of the value in the file it was read from
};
