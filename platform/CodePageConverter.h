#pragma once
// Conversion between wide text and the narrow character sets of DICOM text values. Code
// pages carry their Windows numbers; the conversions run on glibc iconv. Both directions
// never fail as a whole: bytes that do not convert become U+FFFD, characters a character
// set lacks become '?', and the rest of the text still converts.
#include "platform/WinTypes.h"

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

/// The code pages the DICOM character sets map to.
namespace CodePage {
constexpr UINT kAnsi = 0;   ///< the "ANSI code page": ISO-8859-1 here
constexpr UINT kThai = 874; ///< TIS-620 with the Windows additions
constexpr UINT kShiftJis = 932;
constexpr UINT kKorean = 949;   ///< KS X 1001 (Unified Hangul Code)
constexpr UINT kLatin1 = 28591; ///< 28591..28599 are ISO-8859-1..9
constexpr UINT kLatin9Last = 28599;
constexpr UINT kIso2022Jp = 50222; ///< ASCII, JIS X 0208, JIS X 0212, JIS X 0201 katakana
constexpr UINT kGB18030 = 54936;
constexpr UINT kUtf8 = 65001;
} // namespace CodePage

/// Decodes bytes of a code page; an unknown code page decodes as the ANSI code page.
/// Zero bytes convert like any other byte.
QString CodePageToWide(UINT nCodePage, std::string_view bytes);
/// Encodes text into a code page; an unknown code page encodes as the ANSI code page.
std::string WideToCodePage(UINT nCodePage, QStringView text);

/// The graphic character sets that ISO/IEC 2022 escape sequences designate in text values.
/// G0 sets occupy bytes 0x21..0x7E, G1 sets bytes 0xA0..0xFF.
enum class Iso2022Set : BYTE {
    None,        ///< nothing designated: bytes of that half do not convert
    Ascii,       ///< G0, ESC ( B
    JisRoman,    ///< G0, ESC ( J; read and written as ASCII
    Jis0208,     ///< G0, ESC $ B (ESC $ @ is read too)
    Jis0212,     ///< G0, ESC $ ( D
    JisKatakana, ///< G1, ESC ) I (ESC ( I puts it into G0 when reading)
    Ksx1001,     ///< G1, ESC $ ) C
    Latin1,      ///< G1, ESC - A (ISO-8859-1)
    Latin2,      ///< G1, ESC - B
    Latin3,      ///< G1, ESC - C
    Latin4,      ///< G1, ESC - D
    Cyrillic,    ///< G1, ESC - L (ISO-8859-5)
    Arabic,      ///< G1, ESC - G (ISO-8859-6)
    Greek,       ///< G1, ESC - F (ISO-8859-7)
    Hebrew,      ///< G1, ESC - H (ISO-8859-8)
    Latin5,      ///< G1, ESC - M (ISO-8859-9)
    Thai,        ///< G1, ESC - T (TIS-620)
};

/// The sets a code page brings to ISO 2022 text, G1 set first; empty for code pages that
/// are not used with escape sequences (UTF-8, GB18030).
std::vector<Iso2022Set> Iso2022SetsOfCodePage(UINT nCodePage);

/// Decodes text whose sets switch through escape sequences, starting with g0 and g1
/// designated. An escape sequence this decoder does not know gives U+FFFD for its ESC.
QString Iso2022ToWide(std::string_view bytes, Iso2022Set g0, Iso2022Set g1);

/// How WideToIso2022 writes: the sets designated at the start of a value and after each
/// delimiter, and the sets it may switch to, in order of preference.
struct Iso2022Encoding
{
    Iso2022Set initialG0 = Iso2022Set::Ascii;
    Iso2022Set initialG1 = Iso2022Set::None;
    std::vector<Iso2022Set> sets;
};

/// Encodes text, designating a set by its escape sequence before the first character that
/// needs it. Before control characters, '\', '^', '=' and at the end the initial G0 set is
/// designated again and the initial G1 set counts as designated, so each name component
/// and each value starts in the initial state.
std::string WideToIso2022(QStringView text, const Iso2022Encoding& encoding);
