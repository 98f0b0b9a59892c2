#include "dicom/DicomCharset.h"

#include "platform/CodePageConverter.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct CharsetRow
{
    std::vector<const char*> terms;
    WORD codePage;
};

// Tried in this order: "ISO_IR 13" is part of "ISO_IR 138", and "ISO_IR 14" of "ISO_IR 144",
// "ISO_IR 148" and "ISO_IR 149", which therefore come first.
const CharsetRow kCharsetRows[] = {
    {{"ISO_IR 126", "ISO 2022 IR 126"}, 28597},
    {{"ISO_IR 100", "ISO 2022 IR 100"}, 28591},
    {{"ISO_IR 101", "ISO 2022 IR 101"}, 28592},
    {{"ISO_IR 109", "ISO 2022 IR 109"}, 28593},
    {{"ISO_IR 110", "ISO 2022 IR 110"}, 28594},
    {{"ISO_IR 148", "ISO 2022 IR 148"}, 28599},
    {{"ISO_IR 127", "ISO 2022 IR 127"}, 28596},
    {{"ISO_IR 138", "ISO 2022 IR 138"}, 28598},
    {{"ISO_IR 144", "ISO 2022 IR 144"}, 28595},
    {{"ISO_IR 149", "ISO 2022 IR 149"}, 949},
    {{"ISO_IR 192", "ISO 2022 IR 192", "ISO_IR 196"}, 65001},
    {{"GB18030"}, 54936},
    {{"ISO_IR 166", "ISO 2022 IR 166"}, 874},
    {{"ISO_IR 13", "ISO 2022 IR 13", "ISO_IR 14", "ISO 2022 IR 14"}, 932},
    {{"ISO_IR 87", "ISO 2022 IR 87", "ISO_IR 159", "ISO 2022 IR 159"}, 50222},
};

constexpr char kEsc = 0x1B;
const QString kDefaultFirstValue = QStringLiteral("ISO_IR 100");

bool IsUtf8Charset(const QString& charset)
{
    return charset == QLatin1String("ISO_IR 192") || charset == QLatin1String("ISO_IR 196");
}

/// The value up to its first zero byte.
std::string_view UpToZero(std::string_view value)
{
    const std::size_t zero = value.find('\0');
    return zero == std::string_view::npos ? value : value.substr(0, zero);
}

std::string_view FromCString(const char* pszText)
{
    return pszText ? std::string_view(pszText) : std::string_view();
}

/// What the whole Specific Character Set says about escape sequences and initial sets.
struct CharsetContext
{
    bool iso2022 = false;       // the text names a character set with code extensions
    UINT firstCodePage = 28591; // of the first value, an empty one standing for ISO_IR 100
    std::vector<UINT> valueCodePages;
};

QStringList SplitValues(const QString& charset)
{
    return charset.split(QLatin1Char('\\'));
}

CharsetContext MakeContextOnce(const QString& charset)
{
    CharsetContext context;
    context.iso2022 = charset.contains(QLatin1String("ISO 2022"));
    const QStringList values = SplitValues(charset);
    const QString first = TrimBlanks(values.value(0));
    context.firstCodePage = GetCodePageForCharset(first.isEmpty() ? kDefaultFirstValue : first);
    for (const QString& value : values)
        context.valueCodePages.push_back(GetCodePageForCharset(TrimBlanks(value)));
    return context;
}

/// The context of a character-set text. The values of a data set share one text, so each
/// thread keeps the last one it made: a value decoded or encoded costs no split of the text.
/// The context stays as it is until the thread asks for another text's.
const CharsetContext& MakeContext(const QString& charset)
{
    struct Last
    {
        bool bMade = false;
        QString charset;
        CharsetContext context;
    };
    thread_local Last last;
    if (!last.bMade || last.charset != charset) {
        last.context = MakeContextOnce(charset);
        last.charset = charset;
        last.bMade = true;
    }
    return last.context;
}

bool UsesEscapes(const CharsetContext& context, UINT codePage)
{
    if (codePage == CodePage::kUtf8 || codePage == CodePage::kGB18030)
        return false;
    return context.iso2022 || codePage == CodePage::kKorean || codePage == CodePage::kIso2022Jp;
}

Iso2022Set G1SetOf(UINT codePage)
{
    for (Iso2022Set set : Iso2022SetsOfCodePage(codePage))
        if (set != Iso2022Set::Jis0208 && set != Iso2022Set::Jis0212)
            return set;
    return Iso2022Set::None;
}

/// One run of bytes (a whole value or one person-name group) in codePage. Escape
/// sequences switch sets inside the run; the run starts with the code page's own G1 set.
QString DecodeRun(std::string_view bytes, UINT codePage, const CharsetContext& context)
{
    if (bytes.empty())
        return QString();
    if (UsesEscapes(context, codePage) && bytes.find(kEsc) != std::string_view::npos) {
        // 50222 brings G0 sets only (JIS X 0208, JIS X 0212); its runs start with the G1
        // set of the first value, as EncodeRun assumes.
        const Iso2022Set g1 = codePage == CodePage::kIso2022Jp ? G1SetOf(context.firstCodePage) : G1SetOf(codePage);
        return Iso2022ToWide(bytes, Iso2022Set::Ascii, g1);
    }
    return CodePageToWide(codePage, bytes);
}

/// The inverse of DecodeRun. Characters go to the code page's own sets first, then to
/// those of the other values of the character set; each value and each name component
/// starts in the state the first value designates, so decoding needs no earlier context.
std::string EncodeRun(const QString& text, UINT codePage, const CharsetContext& context)
{
    if (!UsesEscapes(context, codePage))
        return WideToCodePage(codePage, text);
    Iso2022Encoding encoding;
    encoding.initialG0 = context.firstCodePage == CodePage::kShiftJis ? Iso2022Set::JisRoman : Iso2022Set::Ascii;
    encoding.initialG1 = G1SetOf(context.firstCodePage);
    const auto add = [&](UINT page) {
        for (Iso2022Set set : Iso2022SetsOfCodePage(page))
            if (std::find(encoding.sets.begin(), encoding.sets.end(), set) == encoding.sets.end())
                encoding.sets.push_back(set);
    };
    add(codePage);
    for (UINT page : context.valueCodePages)
        add(page);
    return WideToIso2022(text, encoding);
}

/// The three values of a character set as person-name groups use them, with the empty
/// first value standing for ISO_IR 100 and an empty later value repeating the one before.
struct GroupCharsets
{
    QString values[3];
};

GroupCharsets SplitGroupCharsets(const QString& charset)
{
    GroupCharsets result;
    const qsizetype slash = charset.indexOf(QLatin1Char('\\'));
    const QString first = slash < 0 ? QString() : charset.left(slash);
    const QString rest = slash < 0 ? charset : charset.mid(slash + 1);
    const qsizetype slash2 = rest.indexOf(QLatin1Char('\\'));
    result.values[0] = first;
    result.values[1] = slash2 < 0 ? rest : rest.left(slash2);
    result.values[2] = slash2 < 0 ? rest : rest.mid(slash2 + 1);
    if (result.values[0].isEmpty())
        result.values[0] = kDefaultFirstValue;
    if (result.values[1].isEmpty())
        result.values[1] = result.values[0];
    if (result.values[2].isEmpty())
        result.values[2] = result.values[1];
    return result;
}

/// Splits bytes at "=" into at most three groups (further "=" stay in the third). An "="
/// inside a two-byte character of an ISO 2022 G0 set (after ESC $) is no separator.
int SplitGroupBytes(std::string_view bytes, std::string_view groups[3])
{
    std::size_t starts[3] = {0, 0, 0};
    std::size_t ends[3] = {bytes.size(), 0, 0};
    int separators = 0;
    bool multiByteG0 = false;
    for (std::size_t i = 0; i < bytes.size() && separators < 2; ++i) {
        if (bytes[i] == kEsc && i + 1 < bytes.size()) {
            if (bytes[i + 1] == '$' && i + 2 < bytes.size() && bytes[i + 2] != ')')
                multiByteG0 = true;
            else if (bytes[i + 1] == '(')
                multiByteG0 = false;
            continue;
        }
        if (bytes[i] == '=' && !multiByteG0) {
            ends[separators] = i;
            ++separators;
            starts[separators] = i + 1;
            ends[separators] = bytes.size();
        }
    }
    for (int k = 0; k < 3; ++k)
        groups[k] = k <= separators ? bytes.substr(starts[k], ends[k] - starts[k]) : std::string_view();
    return separators;
}

char* CopyToCHeap(const std::string& bytes)
{
    char* result = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!result)
        return nullptr;
    std::memcpy(result, bytes.data(), bytes.size());
    result[bytes.size()] = '\0';
    return result;
}

} // namespace

WORD GetCodePageForCharset(const QString& strCharset)
{
    for (const CharsetRow& row : kCharsetRows)
        for (const char* term : row.terms)
            if (strCharset.contains(QLatin1String(term)))
                return row.codePage;
    return 0;
}

QString DecodeCharsetText(const char* pszText, const QString& strCharset)
{
    return DecodeCharsetText(FromCString(pszText), strCharset);
}

QString DecodeCharsetText(std::string_view value, const QString& strCharset)
{
    const std::string_view bytes = UpToZero(value);
    return DecodeRun(bytes, GetCodePageForCharset(strCharset), MakeContext(strCharset));
}

QString DecodeDicomText(const char* pszText, const QString& strCharset)
{
    return DecodeDicomText(FromCString(pszText), strCharset);
}

QString DecodeDicomText(std::string_view value, const QString& strCharset)
{
    const QString charset = TrimBlanks(strCharset);
    const std::string_view bytes = UpToZero(value);
    if (IsUtf8Charset(charset))
        return DecodeTagCharsetText(bytes, charset);
    std::string_view groups[3];
    const int separators = SplitGroupBytes(bytes, groups);
    if (separators == 0)
        return DecodeCharsetText(bytes, charset);

    const GroupCharsets values = SplitGroupCharsets(charset);
    const CharsetContext& context = MakeContext(charset);
    QString result = DecodeRun(groups[0], GetCodePageForCharset(values.values[0]), context);
    for (int k = 1; k <= separators; ++k) {
        result += QLatin1Char('=');
        result += DecodeRun(groups[k], GetCodePageForCharset(values.values[k]), context);
    }
    return result;
}

char* EncodeCharsetText(const QString& strText, const QString& strCharset)
{
    return CopyToCHeap(EncodeRun(strText, GetCodePageForCharset(strCharset), MakeContext(strCharset)));
}

std::string EncodeDicomText(const QString& strText, const QString& strCharset)
{
    const QString charset = TrimBlanks(strCharset);
    const CharsetContext& context = MakeContext(charset);
    // A value without groups takes the code page of the whole character-set text, exactly
    // as decoding chooses it, so that every value decodes back to the text.
    if (IsUtf8Charset(charset) || !strText.contains(QLatin1Char('=')))
        return EncodeRun(strText, GetCodePageForCharset(charset), context);

    const GroupCharsets values = SplitGroupCharsets(charset);
    const qsizetype first = strText.indexOf(QLatin1Char('='));
    const qsizetype second = strText.indexOf(QLatin1Char('='), first + 1);
    const QString groups[3] = {strText.left(first),
                               second < 0 ? strText.mid(first + 1) : strText.mid(first + 1, second - first - 1),
                               second < 0 ? QString() : strText.mid(second + 1)};
    std::string result = EncodeRun(groups[0], GetCodePageForCharset(values.values[0]), context);
    result += '=';
    result += EncodeRun(groups[1], GetCodePageForCharset(values.values[1]), context);
    if (second >= 0) {
        result += '=';
        result += EncodeRun(groups[2], GetCodePageForCharset(values.values[2]), context);
    }
    return result;
}

bool SameName(const char* a, const char* b)
{
    return QLatin1String(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

bool SameName(QStringView a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString TrimBlanks(const QString& strText)
{
    const auto isBlank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
               || c == QLatin1Char('\v') || c == QLatin1Char('\f');
    };
    qsizetype first = 0;
    qsizetype last = strText.size();
    while (first < last && isBlank(strText[first]))
        ++first;
    while (last > first && isBlank(strText[last - 1]))
        --last;
    return strText.mid(first, last - first);
}
