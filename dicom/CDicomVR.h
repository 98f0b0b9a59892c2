#pragma once
// The value representation of one element and the VR classes the library distinguishes.
#include "platform/WinTypes.h"

#include <QString>

#include <cstddef>
#include <initializer_list>

/// The VR of one element: as read or from the dictionary, and the guess made from the
/// value for an element neither knows.
class CDicomVR
{
public:
    CDicomVR() = default;
    // Not virtual: nothing derives from it, and every element holds one.
    ~CDicomVR() = default;
    CDicomVR(const CDicomVR&) = default;
    CDicomVR& operator=(const CDicomVR&) = default;

    /// Sets m_strGuessedVR from the value; always true. Reads at most nLength bytes of
    /// pData (which may be null). bLongLength: the element keeps its length in the 32-bit field.
    bool GuessFromValue(const BYTE* pData, DWORD nLength, bool bLongLength);

    /// m_strVR when it is set, else the guess.
    const QString& Effective() const { return m_strVR.isEmpty() ? m_strGuessedVR : m_strVR; }

    /// True except for the binary VRs; so true for text VRs, UN, unknown codes and empty
    /// text. Compared exactly.
    static bool IsTextVR(const QString& vr);
    // The class predicates below compare the upper-case form.
    static bool IsDS(const QString& vr);
    static bool IsIS(const QString& vr);
    static bool IsAT(const QString& vr);
    static bool IsFloatVR(const QString& vr);   ///< FL, OF, FD
    static bool IsFloat32VR(const QString& vr); ///< FL, OF
    static bool IsFloat64VR(const QString& vr); ///< FD
    static bool IsIntegerVR(const QString& vr); ///< SS, US, SL, UL
    static bool Is16BitIntegerVR(const QString& vr);
    static bool Is32BitIntegerVR(const QString& vr);

    QString m_strVR;        ///< as read or from the dictionary, upper case; empty when unknown
    QString m_strGuessedVR; ///< empty until the first guess
};

/// The text of the VR code of nLength bytes at pCode. A code the standard defines comes as
/// a text made once and shared, so that an element holding it allocates nothing for it.
QString SharedVRText(const char* pCode, std::size_t nLength);

/// Whether vr is exactly one of codes (ASCII texts, compared as they are, case included), as
/// vr == QLatin1String(code) would say, character by character: a VR is asked about for every
/// element read or written.
bool VRIsAnyOf(const QString& vr, std::initializer_list<const char*> codes);

/// Whether explicit VR encoding gives vr two reserved bytes and a 32-bit length (PS3.5
/// 7.1.2); also true for an empty text. Compared exactly, so lower case is false.
bool IsLongLengthVR(const QString& vr);
/// Whether explicit VR writes a value of this VR and length with two reserved bytes and a
/// 32-bit length: the long-length VRs, and a value too long for a 16-bit length field, which
/// the writer gives a VR of 32-bit length instead of cutting it.
bool HasLongLengthField(const QString& vr, DWORD nLength);
