#pragma once
// Conversion of text values between the bytes of a data set's Specific Character Set
// (0008,0005) and wide text: multi-valued character sets with ISO 2022 escape sequences,
// and the three component groups of person names separated by "=".
#include "platform/WinTypes.h"

#include <QString>

#include <string>
#include <string_view>

/// The code page of a Specific Character Set text: the first row of the map whose defined
/// term occurs anywhere in the text (so a multi-valued text gives the code page of the
/// value that comes first in the map); 0 (the ANSI code page) for none or an empty text.
WORD GetCodePageForCharset(const QString& strCharset);

/// Decodes a text value, person-name groups and multi-valued character sets included.
/// Never fails; a null string gives an empty text. Reads up to the first zero byte.
QString DecodeDicomText(const char* pszText, const QString& strCharset);
/// The same for a value of known length: reads at most value.size() bytes, up to the first
/// zero byte among them.
QString DecodeDicomText(std::string_view value, const QString& strCharset);

/// Decodes with the one code page of the whole character-set text (escape sequences of an
/// ISO 2022 character set honoured). A null string gives an empty text.
QString DecodeCharsetText(const char* pszText, const QString& strCharset);
QString DecodeCharsetText(std::string_view value, const QString& strCharset);
/// The single-code-page step of element text decoding; the same as DecodeCharsetText.
inline QString DecodeTagCharsetText(std::string_view value, const QString& strCharset)
{
    return DecodeCharsetText(value, strCharset);
}

/// Encodes with the code page of the whole character-set text, with escape sequences where
/// an ISO 2022 character set needs them. Returns a new zero-terminated string the caller
/// frees with free(); null when memory runs out.
char* EncodeCharsetText(const QString& strText, const QString& strCharset);

/// Encodes a text value, person-name groups included: the inverse of DecodeDicomText, which
/// gives back the text for every character the character set can hold.
std::string EncodeDicomText(const QString& strText, const QString& strCharset);

/// Whether two names are the same but for letter case (Latin-1 text; null is empty).
bool SameName(const char* a, const char* b);
bool SameName(QStringView a, const char* b);

/// strText without blanks (space, tab, CR, LF, VT, FF) at either end; other white space stays.
QString TrimBlanks(const QString& strText);
