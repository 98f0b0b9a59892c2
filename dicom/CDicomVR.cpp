/*
 * Guesses a VR code from an element's value bytes and sorts VR codes into classes. GuessFromValue
 * picks a branch from the length and the long-length flag. It hands values of 1, 2, 4 or 8 bytes
 * to GuessBinary and other values of up to 64 bytes to GuessText. It stores the result through
 * SharedVRText, so a guessed code reuses a prebuilt text. The class predicates all reach
 * VRIsAnyOf, which compares code by code without building a QString; IsAnyOfUpper upper-cases
 * first.
 */
#include "dicom/CDicomVR.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace {

bool IsAnyOf(const QString& vr, std::initializer_list<const char*> codes)
{
    return VRIsAnyOf(vr, codes);
}

bool IsAnyOfUpper(const QString& vr, std::initializer_list<const char*> codes)
{
    // The size test turns away any text not two characters long before toUpper makes a copy; every
    // code passed here has two letters, so VRIsAnyOf would reject it anyway.
    return vr.size() == 2 && IsAnyOf(vr.toUpper(), codes);
}

bool IsPrintable(BYTE b)
{
    // Printable here means 0x20 through 0xC0 inclusive. Control bytes and bytes above 0xC0 count
    // as binary in both guessers and in GuessFromValue.
    return b >= 0x20 && b <= 0xC0;
}
bool IsDigit(BYTE b)
{
    return b >= '0' && b <= '9';
}
bool IsDigitOrSpace(BYTE b)
{
    return IsDigit(b) || b == ' ';
}

/// Decimal number from the two-byte field at offset of a value of length bytes: leading
/// spaces skipped, digits read up to the field's end or the value's end, blank counts as 0.
int ReadTwoByteField(const BYTE* p, DWORD length, DWORD offset)
{
    DWORD pos = offset;
    // The end is clipped to the value, so a field past it reads nothing: with length 5 and offset
    // 4 one byte is read, and with offset 6 the result is 0.
    const DWORD end = offset + 2 < length ? offset + 2 : length;
    while (pos < end && p[pos] == ' ')
        ++pos;
    int value = 0;
    for (; pos < end && IsDigit(p[pos]); ++pos)
        value = value * 10 + (p[pos] - '0');
    return value;
}

// Expects count digit bytes; GuessBinary calls it only after checking that all 8 bytes are digits.
int ReadDecimal(const BYTE* p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// Takes length 1, 2, 4 or 8; the default branch is the 8-byte case. One pass sets three flags over
// the whole value.
const char* GuessBinary(const BYTE* p, DWORD length)
{
    bool nonPrintable = false;
    bool blank = false;
    bool digits = true;
    for (DWORD i = 0; i < length; ++i) {
        nonPrintable |= !IsPrintable(p[i]);
        blank |= p[i] == ' ';
        digits &= IsDigitOrSpace(p[i]);
    }
    // Tested before the switch, so an age such as "045Y" wins over the 4-byte integer and text
    // rules.
    if (length == 4 && IsDigitOrSpace(p[0]) && IsDigitOrSpace(p[1]) && IsDigitOrSpace(p[2])
        && std::string_view("DWMYdwmy").find(static_cast<char>(p[3])) != std::string_view::npos)
        return "AS";
    switch (length) {
    case 1: return "CS";
    case 2:
        // The second byte is the high byte of a little-endian value, so bytes 0x00 0xFF give SS
        // and 0xFF 0x00 give US.
        if (nonPrintable)
            return (p[1] & 0x80) ? "SS" : "US";
        return digits ? "IS" : "CS";
    case 4:
        if (nonPrintable)
            return (p[3] & 0x80) ? "SL" : "UL";
        return digits ? "IS" : "CS";
    // An 8-byte value with a non-printable byte is taken as a double.
    default: // 8
        if (nonPrintable)
            return "FD";
        if (!digits)
            return "CS";
        // A blank rules out a date, so digits with spaces are an integer string.
        if (blank)
            return "IS";
        // The bytes are read as YYYYMMDD: "20240131" gives 2024, 1, 31, so DA; "12345678" gives
        // year 1234, so CS.
        const int year = ReadDecimal(p, 4);
        const int month = ReadDecimal(p + 4, 2);
        const int day = ReadDecimal(p + 6, 2);
        return (year >= 1900 && year <= 2099 && month <= 12 && day <= 31) ? "DA" : "CS";
    }
}

// Takes values of up to 64 bytes other than 1, 2, 4 and 8 bytes. The tests run in order, and the
// first one that matches decides.
const char* GuessText(const BYTE* p, DWORD length)
{
    bool allSpaces = true;
    bool digits = true;
    for (DWORD i = 0; i < length; ++i) {
        allSpaces &= p[i] == ' ';
        digits &= IsDigitOrSpace(p[i]);
    }
    if (allSpaces)
        return "CS";
    // The HHMMSS fields are checked against 24, 60 and 60, and missing fields read 0. "123045"
    // gives 12, 30 and 45, so TM; "123" also gives TM; "999" gives 99 and falls through to IS.
    if (digits && ReadTwoByteField(p, length, 0) <= 24 && ReadTwoByteField(p, length, 2) <= 60
        && ReadTwoByteField(p, length, 4) <= 60)
        return "TM";

    // A histogram of byte values lets the rules below test characters by count.
    std::array<DWORD, 256> count{};
    for (DWORD i = 0; i < length; ++i)
        ++count[p[i]];
    // Bounds-checked, so a short value never reads past its end.
    const auto at = [&](DWORD i, char c) { return i < length && p[i] == static_cast<BYTE>(c); };

    if (count['^'] > 0)
        return "PN";
    // Any byte from 0x41 to 0xBF counts as a letter except E, e and backslash. That keeps
    // exponents such as "1.5E3" and multi-valued numbers such as "1\2" for the numeric rules
    // below.
    for (int b = 0x41; b <= 0xBF; ++b)
        if (count[b] > 0 && b != 'E' && b != '\\' && b != 'e')
            return length > 16 ? "LO" : "CS";
    // "12:30:45" has its colons at 2 and 5, so TM; any other text with two colons is SH.
    if (count[':'] == 2)
        return (at(2, ':') && at(5, ':')) ? "TM" : "SH";
    // Two dots with a backslash are read as two decimals, e.g. "0.5\0.5". Without one, dots at 4
    // and 7, as in "2024.01.31", give DT.
    if (count['.'] == 2) {
        if (count['\\'] > 0)
            return "DS";
        return (at(4, '.') && at(7, '.')) ? "DT" : "SH";
    }
    if (count['.'] >= 3 && count['\\'] == 0 && count['E'] == 0 && count['e'] == 0 && count['+'] == 0 && count['-'] == 0)
        return "UI";
    if (count['.'] > 0)
        return "DS";
    if (count['\\'] == 0)
        return "IS";
    // Reached only with a backslash and no dot, e.g. "12\34".
    return "CS";
}

} // namespace

bool CDicomVR::GuessFromValue(const BYTE* pData, DWORD nLength, bool bLongLength)
{
    const char* guess = "CS";
    // The null and zero checks come first, so an undefined length with no data also stays CS.
    if (!pData || nLength == 0) {
        // no value: stays CS
    } else if (nLength == 0xFFFFFFFFu) {
        // 0xFFFFFFFF is the undefined length, which only a sequence is guessed to have here.
        guess = "SQ";
    } else if (bLongLength) {
        // A 32-bit length field holds printable text as UT, but turns OB at the first
        // non-printable byte.
        guess = "UT";
        for (DWORD i = 0; i < nLength; ++i)
            if (!IsPrintable(pData[i])) {
                guess = "OB";
                break;
            }
    } else if (nLength > 64) {
        // Longer short-field values are sorted by size: 500 bytes give ST, 5000 give LT, and 10240
        // or more give CS.
        guess = nLength < 1024 ? "ST" : nLength < 10240 ? "LT" : "CS";
    } else if (nLength == 1 || nLength == 2 || nLength == 4 || nLength == 8) {
        guess = GuessBinary(pData, nLength);
    } else {
        guess = GuessText(pData, nLength);
    }
    // The result is always true, whatever branch was taken.
    m_strGuessedVR = SharedVRText(guess, 2);
    return true;
}

bool CDicomVR::IsTextVR(const QString& vr)
{
    // OL, OV, SV and UV are binary too: treating them as text would let character-set
    // conversion rewrite their bytes.
    return !IsAnyOf(vr,
                    {"AT", "FD", "FL", "OB", "OD", "OF", "OL", "OV", "OW", "SL", "SQ", "SS", "SV", "UL", "US", "UV"});
}

bool CDicomVR::IsDS(const QString& vr)
{
    return IsAnyOfUpper(vr, {"DS"});
}
bool CDicomVR::IsIS(const QString& vr)
{
    return IsAnyOfUpper(vr, {"IS"});
}
bool CDicomVR::IsAT(const QString& vr)
{
    return IsAnyOfUpper(vr, {"AT"});
}
bool CDicomVR::IsFloatVR(const QString& vr)
{
    return IsAnyOfUpper(vr, {"FL", "OF", "FD"});
}
bool CDicomVR::IsFloat32VR(const QString& vr)
{
    return IsAnyOfUpper(vr, {"FL", "OF"});
}
bool CDicomVR::IsFloat64VR(const QString& vr)
{
    return IsAnyOfUpper(vr, {"FD"});
}
bool CDicomVR::IsIntegerVR(const QString& vr)
{
    return IsAnyOfUpper(vr, {"SS", "US", "SL", "UL"});
}
bool CDicomVR::Is16BitIntegerVR(const QString& vr)
{
    return IsAnyOfUpper(vr, {"SS", "US"});
}
bool CDicomVR::Is32BitIntegerVR(const QString& vr)
{
    return IsAnyOfUpper(vr, {"SL", "UL"});
}

bool VRIsAnyOf(const QString& vr, std::initializer_list<const char*> codes)
{
    // The walk stops at the first mismatch or at the end of either side. A match needs both ends
    // reached together, so "OB" does not match the code "OBX".
    const qsizetype n = vr.size();
    const QChar* p = vr.constData();
    for (const char* code : codes) {
        qsizetype i = 0;
        while (i < n && code[i] != '\0' && p[i].unicode() == static_cast<unsigned char>(code[i]))
            ++i;
        if (i == n && code[i] == '\0')
            return true;
    }
    return false;
}

bool IsLongLengthVR(const QString& vr)
{
    return vr.isEmpty() || IsAnyOf(vr, {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"});
}

bool HasLongLengthField(const QString& vr, DWORD nLength)
{
    // A length above 0xFFFF needs the 32-bit field for any VR; 70000 bytes of LO give true.
    return nLength > 0xFFFF || IsLongLengthVR(vr);
}

QString SharedVRText(const char* pCode, std::size_t nLength)
{
    // Built once, on the first call; later calls only scan the 34 texts.
    static const std::array<QString, 34> kTexts = [] {
        constexpr std::array<const char*, 34> codes = {
            "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
            "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
        std::array<QString, 34> texts;
        for (std::size_t i = 0; i < codes.size(); ++i)
            texts[i] = QString::fromLatin1(codes[i], 2);
        return texts;
    }();
    if (pCode && nLength == 2)
        for (const QString& text : kTexts)
            if (text[0] == QLatin1Char(pCode[0]) && text[1] == QLatin1Char(pCode[1]))
                return text;
    // A code outside the table, a null pointer or a length other than 2 gets a new text of nLength
    // bytes.
    return QString::fromLatin1(pCode, static_cast<qsizetype>(nLength));
}
