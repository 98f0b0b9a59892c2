/*
 * Converts text between byte encodings and UTF-16 QStrings. Plain code pages go through iconv,
 * except ISO 8859-1, which is widened byte for byte. ISO 2022 text is handled by a state machine
 * over G0 and G1 registers: on decoding it follows the designation escape sequences, and on
 * encoding it writes one only when a register must change. iconv descriptors live in an IconvCache
 * that is reset before each reuse. Bytes that do not decode become U+FFFD, and characters that
 * cannot be encoded become '?'.
 */
#include "platform/CodePageConverter.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include <iconv.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kEsc = 0x1B;

// Unknown code pages, 0 among them, fall back to ISO-8859-1, so CodePageToWide widens them byte
// for byte and WideToCodePage encodes them as Latin-1.
const char* IconvNameOfCodePage(UINT nCodePage)
{
    switch (nCodePage) {
    case 874: return "CP874";
    case 932: return "CP932";
    case 949: return "CP949";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: return "ISO-8859-1";
    }
}

/// The iconv character set of a single-byte G1 set; null for the others.
const char* IconvNameOfG1(Iso2022Set set)
{
    // JisKatakana and Ksx1001 get null here although they sit in G1, so callers treat them as
    // multi-byte or special cases before any iconv call.
    switch (set) {
    case Iso2022Set::Latin1: return "ISO-8859-1";
    case Iso2022Set::Latin2: return "ISO-8859-2";
    case Iso2022Set::Latin3: return "ISO-8859-3";
    case Iso2022Set::Latin4: return "ISO-8859-4";
    case Iso2022Set::Cyrillic: return "ISO-8859-5";
    case Iso2022Set::Arabic: return "ISO-8859-6";
    case Iso2022Set::Greek: return "ISO-8859-7";
    case Iso2022Set::Hebrew: return "ISO-8859-8";
    case Iso2022Set::Latin5: return "ISO-8859-9";
    case Iso2022Set::Thai: return "TIS-620";
    default: return nullptr;
    }
}

// Picks the register that designate updates: these four sets go to G0, and every other set goes to
// G1, JisKatakana included, even though the decoder also accepts it into G0.
bool IsG0Set(Iso2022Set set)
{
    return set == Iso2022Set::Ascii || set == Iso2022Set::JisRoman || set == Iso2022Set::Jis0208
           || set == Iso2022Set::Jis0212;
}

// Every sequence here is also in ParseEscape's table with the same set and side, so encoded text
// decodes back into the same registers. An unknown set gives an empty string, so nothing is
// written.
const char* DesignationOf(Iso2022Set set)
{
    switch (set) {
    case Iso2022Set::Ascii: return "\x1b(B";
    case Iso2022Set::JisRoman: return "\x1b(J";
    case Iso2022Set::Jis0208: return "\x1b$B";
    case Iso2022Set::Jis0212: return "\x1b$(D";
    case Iso2022Set::JisKatakana: return "\x1b)I";
    case Iso2022Set::Ksx1001: return "\x1b$)C";
    case Iso2022Set::Latin1: return "\x1b-A";
    case Iso2022Set::Latin2: return "\x1b-B";
    case Iso2022Set::Latin3: return "\x1b-C";
    case Iso2022Set::Latin4: return "\x1b-D";
    case Iso2022Set::Cyrillic: return "\x1b-L";
    case Iso2022Set::Arabic: return "\x1b-G";
    case Iso2022Set::Greek: return "\x1b-F";
    case Iso2022Set::Hebrew: return "\x1b-H";
    case Iso2022Set::Latin5: return "\x1b-M";
    case Iso2022Set::Thai: return "\x1b-T";
    default: return "";
    }
}

/// iconv descriptors opened on demand and closed with the object; one conversion call
/// owns one cache, so no descriptor is shared between threads.
class IconvCache
{
public:
    IconvCache() = default;
    // Closes every descriptor this cache opened; none outlive the cache.
    ~IconvCache()
    {
        for (auto& entry : m_open)
            iconv_close(entry.second);
    }
    IconvCache(const IconvCache&) = delete;
    IconvCache& operator=(const IconvCache&) = delete;

    /// Null when iconv does not know the pair.
    iconv_t Get(const char* to, const char* from)
    {
        // The key includes direction, so the decoding and encoding descriptors of one charset are
        // cached separately.
        const std::string key = std::string(to) + '<' + from;
        const auto found = m_open.find(key);
        if (found != m_open.end()) {
            // Resets the shift state so a stateful charset does not carry state from the previous
            // text into this one.
            iconv(found->second, nullptr, nullptr, nullptr, nullptr); // back to the initial state
            return found->second;
        }
        iconv_t cd = iconv_open(to, from);
        // iconv_open reports failure as (iconv_t)-1. A failed pair is not cached, so every later
        // Get for it tries iconv_open again.
        if (cd == reinterpret_cast<iconv_t>(-1))
            return nullptr;
        m_open.emplace(key, cd);
        return cd;
    }

private:
    std::map<std::string, iconv_t> m_open;
};

/// Bytes of charset to UTF-16; bytes that do not convert give U+FFFD each.
std::u16string DecodeBytes(IconvCache& cache, const char* charset, std::string_view bytes)
{
    std::u16string result;
    // The target is UTF-16LE, and the units are assembled low byte first below, so the host byte
    // order does not matter.
    iconv_t cd = cache.Get("UTF-16LE", charset);
    // Without a converter, ASCII bytes pass through and every other byte becomes U+FFFD: bytes
    // 0x41 0xE9 give "A" then U+FFFD.
    if (!cd) {
        for (char c : bytes)
            result.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : kReplacement);
        return result;
    }
    // Starts with 4 output bytes per input byte plus slack; E2BIG below doubles the buffer.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t produced = 0;
    // Progress is kept as an offset, not a pointer, because out.resize may move the buffer; outPtr
    // is rebuilt from out.data() on every pass.
    const auto take = [&](char* outEnd) { produced = static_cast<std::size_t>(outEnd - out.data()); };
    while (inLeft > 0) {
        char* outPtr = out.data() + produced;
        std::size_t outLeft = out.size() - produced;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        take(outPtr);
        // A call that does not fail has consumed all the input, so the loop ends.
        if (rc != static_cast<std::size_t>(-1))
            break;
        // The output is full: the buffer is doubled and iconv resumes where it stopped, with in
        // and inLeft already advanced.
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or an incomplete sequence at the end: one replacement for the first byte,
        // then go on with the next one.
        if (out.size() - produced < 2)
            out.resize(out.size() * 2);
        // U+FFFD is written low byte first to match the UTF-16LE output.
        out[produced] = static_cast<char>(kReplacement & 0xFF);
        out[produced + 1] = static_cast<char>(kReplacement >> 8);
        produced += 2;
        // Only one byte is skipped, so a multi-byte sequence with a bad trailing byte gives one
        // replacement, and the following byte is decoded afresh.
        ++in;
        --inLeft;
        // Clears any partial shift state left by the failed sequence before decoding resumes.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Each two output bytes form one UTF-16 unit.
    result.resize(produced / 2);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i])
                                          | (static_cast<unsigned char>(out[2 * i + 1]) << 8));
    return result;
}

/// One character (one or two UTF-16 units) to charset; false when it has no form there.
bool EncodeChar(IconvCache& cache, const char* charset, const char16_t* units, std::size_t count, std::string& bytes)
{
    bytes.clear();
    iconv_t cd = cache.Get(charset, "UTF-16LE");
    if (!cd)
        return false;
    // CharLength gives 1 or 2, so at most 4 input bytes are needed.
    char in[4];
    for (std::size_t i = 0; i < count; ++i) {
        in[2 * i] = static_cast<char>(units[i] & 0xFF);
        in[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    char out[16];
    char* inPtr = in;
    std::size_t inLeft = count * 2;
    char* outPtr = out;
    std::size_t outLeft = sizeof(out);
    // A character that has no form in the charset, or whose form does not fit in 16 bytes, fails
    // here.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return false;
    // The flush call appends any closing shift sequence of a stateful charset to the same buffer.
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        return false;
    bytes.assign(out, outPtr);
    // Empty output counts as failure, so the caller writes '?'.
    return !bytes.empty();
}

/// Length of the character at units[i]: 2 for a valid surrogate pair, else 1.
std::size_t CharLength(QStringView text, qsizetype i)
{
    // A lone surrogate of either kind counts as one unit and goes to the encoder by itself.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return 2;
    return 1;
}

std::string EncodeWithIconv(const char* charset, QStringView text)
{
    IconvCache cache;
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    std::string bytes;
    // Per character, so that one that does not convert becomes '?' without disturbing its
    // neighbours; text values are short.
    for (qsizetype i = 0; i < text.size();) {
        const std::size_t count = CharLength(text, i);
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16()) + i;
        // Units below 0x80 are copied as their own byte without consulting the charset, and no
        // descriptor is opened for purely ASCII text.
        if (units[0] < 0x80)
            result.push_back(static_cast<char>(units[0]));
        else if (EncodeChar(cache, charset, units, count, bytes))
            result += bytes;
        else
            result.push_back('?');
        i += static_cast<qsizetype>(count);
    }
    return result;
}

QString ToQString(const std::u16string& text)
{
    // QChar is one UTF-16 unit, so the units are taken over one for one.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

/// Bytes of a G0 or G1 set to one character, or U+FFFD.
char16_t DecodeOne(IconvCache& cache, const char* charset, std::string_view bytes, std::u16string& out)
{
    const std::u16string decoded = DecodeBytes(cache, charset, bytes);
    // Any replacement in the result discards the whole decoding and gives exactly one U+FFFD, so a
    // bad two-byte character counts once, not twice.
    if (decoded.empty() || decoded.find(kReplacement) != std::u16string::npos) {
        out.push_back(kReplacement);
        return kReplacement;
    }
    out += decoded;
    return decoded[0];
}

/// Recognises the escape sequence at bytes[i]; sets the designated set and its side.
/// Returns its length, 0 when it is not one this decoder knows.
std::size_t ParseEscape(std::string_view bytes, std::size_t i, Iso2022Set& set, bool& isG1)
{
    // Reads past the end give '\0', so a truncated sequence simply fails to match.
    const auto at = [&](std::size_t k) { return i + k < bytes.size() ? bytes[i + k] : '\0'; };
    struct Sequence
    {
        const char* text;
        Iso2022Set set;
        bool g1;
    };
    // ESC $ @ also designates JIS X 0208. Katakana goes into G0 or G1 depending on the
    // intermediate byte, matching how Iso2022ToWide looks up the two registers.
    static const Sequence kSequences[] = {
        {"\x1b(B", Iso2022Set::Ascii, false},       {"\x1b(J", Iso2022Set::JisRoman, false},
        {"\x1b(I", Iso2022Set::JisKatakana, false}, {"\x1b$B", Iso2022Set::Jis0208, false},
        {"\x1b$@", Iso2022Set::Jis0208, false},     {"\x1b$(D", Iso2022Set::Jis0212, false},
        {"\x1b)I", Iso2022Set::JisKatakana, true},  {"\x1b$)C", Iso2022Set::Ksx1001, true},
        {"\x1b-A", Iso2022Set::Latin1, true},       {"\x1b-B", Iso2022Set::Latin2, true},
        {"\x1b-C", Iso2022Set::Latin3, true},       {"\x1b-D", Iso2022Set::Latin4, true},
        {"\x1b-L", Iso2022Set::Cyrillic, true},     {"\x1b-G", Iso2022Set::Arabic, true},
        {"\x1b-F", Iso2022Set::Greek, true},        {"\x1b-H", Iso2022Set::Hebrew, true},
        {"\x1b-M", Iso2022Set::Latin5, true},       {"\x1b-T", Iso2022Set::Thai, true},
    };
    for (const Sequence& sequence : kSequences) {
        const std::size_t length = std::strlen(sequence.text);
        bool match = true;
        for (std::size_t k = 0; k < length && match; ++k)
            match = at(k) == sequence.text[k] && i + k < bytes.size();
        if (match) {
            set = sequence.set;
            isG1 = sequence.g1;
            return length;
        }
    }
    return 0;
}

// After one of these characters, WideToIso2022 resets its idea of G1 to the initial set without
// writing a sequence, so a later G1 character designates its set anew.
bool IsDelimiter(char16_t c)
{
    return c < 0x20 || c == '\\' || c == '^' || c == '=';
}

} // namespace

QString CodePageToWide(UINT nCodePage, std::string_view bytes)
{
    // Decoding starts with ASCII in G0 and nothing in G1; high bytes decode as U+FFFD until an
    // escape sequence designates a G1 set.
    if (nCodePage == CodePage::kIso2022Jp)
        return Iso2022ToWide(bytes, Iso2022Set::Ascii, Iso2022Set::None);
    const char* pszCharset = IconvNameOfCodePage(nCodePage);
    // ISO 8859-1 is the first 256 code points byte for byte, the most common character set
    // of a file's texts (the default one included): no converter needed.
    if (std::strcmp(pszCharset, "ISO-8859-1") == 0)
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The thread's converters are kept from one text to the next: a file's texts would
    // otherwise open and close one each.
    thread_local IconvCache t_cache;
    // The thread_local cache outlives the call, while the ISO 2022 paths make a fresh cache per
    // call.
    return ToQString(DecodeBytes(t_cache, pszCharset, bytes));
}

std::string WideToCodePage(UINT nCodePage, QStringView text)
{
    if (nCodePage == CodePage::kIso2022Jp)
        return WideToIso2022(text,
                             Iso2022Encoding{Iso2022Set::Ascii, Iso2022Set::None, Iso2022SetsOfCodePage(nCodePage)});
    // Unlike decoding, ISO-8859-1 is not short-cut here and goes through iconv like any other
    // charset.
    return EncodeWithIconv(IconvNameOfCodePage(nCodePage), text);
}

std::vector<Iso2022Set> Iso2022SetsOfCodePage(UINT nCodePage)
{
    // Code pages 0 and 28591 both give Latin-1, 932 gives only half-width katakana, and 50222
    // gives the three JIS sets. Every other code page gives an empty list.
    switch (nCodePage) {
    case 0:
    case 28591: return {Iso2022Set::Latin1};
    case 28592: return {Iso2022Set::Latin2};
    case 28593: return {Iso2022Set::Latin3};
    case 28594: return {Iso2022Set::Latin4};
    case 28595: return {Iso2022Set::Cyrillic};
    case 28596: return {Iso2022Set::Arabic};
    case 28597: return {Iso2022Set::Greek};
    case 28598: return {Iso2022Set::Hebrew};
    case 28599: return {Iso2022Set::Latin5};
    case 874: return {Iso2022Set::Thai};
    case 932: return {Iso2022Set::JisKatakana};
    case 949: return {Iso2022Set::Ksx1001};
    case 50222: return {Iso2022Set::Jis0208, Iso2022Set::Jis0212, Iso2022Set::JisKatakana};
    default: return {};
    }
}

QString Iso2022ToWide(std::string_view bytes, Iso2022Set g0, Iso2022Set g1)
{
    IconvCache cache;
    std::u16string out;
    out.reserve(bytes.size());
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = byteAt(i);
        if (b == static_cast<unsigned char>(kEsc)) {
            Iso2022Set set = Iso2022Set::None;
            bool isG1 = false;
            const std::size_t length = ParseEscape(bytes, i, set, isG1);
            if (length == 0) {
                // An unknown sequence is skipped whole (intermediate bytes 0x20..0x2F, then
                // its final byte) when it is complete; otherwise only the ESC goes.
                std::size_t end = i + 1;
                // For example ESC $ ) A: the intermediates 0x24 and 0x29 are skipped, the final
                // 'A' completes the sequence, and four bytes become one U+FFFD. A lone ESC at the
                // end is not complete, so only the ESC is dropped.
                while (end < bytes.size() && byteAt(end) >= 0x20 && byteAt(end) <= 0x2F)
                    ++end;
                const bool complete = end > i + 1 && end < bytes.size() && byteAt(end) >= 0x30 && byteAt(end) <= 0x7E;
                out.push_back(kReplacement);
                i = complete ? end + 1 : i + 1;
                continue;
            }
            (isG1 ? g1 : g0) = set;
            i += length;
            continue;
        }
        const bool hasNext = i + 1 < bytes.size();
        if (b < 0x80) {
            // Control bytes, space and DEL pass through whatever G0 holds. JIS Roman bytes are
            // passed unchanged as ASCII.
            if (b <= 0x20 || b == 0x7F || g0 == Iso2022Set::Ascii || g0 == Iso2022Set::JisRoman) {
                out.push_back(b);
                ++i;
            } else if (g0 == Iso2022Set::JisKatakana) {
                // Katakana in G0 maps 0x21..0x5F onto U+FF61..U+FF9F: 0x21 gives U+FF61 and 0x5F
                // gives U+FF9F; 0x60..0x7E give U+FFFD.
                out.push_back(b <= 0x5F ? static_cast<char16_t>(0xFF61 + (b - 0x21)) : kReplacement);
                ++i;
            } else if ((g0 == Iso2022Set::Jis0208 || g0 == Iso2022Set::Jis0212) && hasNext && byteAt(i + 1) > 0x20
                       && byteAt(i + 1) < 0x7F) {
                std::string euc;
                if (g0 == Iso2022Set::Jis0212)
                    euc.push_back(static_cast<char>(0x8F));
                // Setting the high bit turns the two 7-bit JIS bytes into EUC-JP (0x30 0x21
                // becomes 0xB0 0xA1), and JIS X 0212 takes the extra 0x8F prefix. A first byte
                // without a valid partner falls to the replacement below.
                euc.push_back(static_cast<char>(b | 0x80));
                euc.push_back(static_cast<char>(byteAt(i + 1) | 0x80));
                DecodeOne(cache, "EUC-JP", euc, out);
                i += 2;
            } else {
                out.push_back(kReplacement);
                ++i;
            }
            continue;
        }
        // Bytes from 0x80 up are read through G1; a single-byte set decodes one byte at a time.
        if (const char* charset = IconvNameOfG1(g1)) {
            DecodeOne(cache, charset, bytes.substr(i, 1), out);
            ++i;
        } else if (g1 == Iso2022Set::JisKatakana) {
            // Katakana in G1 maps 0xA1..0xDF onto U+FF61..U+FF9F.
            out.push_back(b >= 0xA1 && b <= 0xDF ? static_cast<char16_t>(0xFF61 + (b - 0xA1)) : kReplacement);
            ++i;
        } else if (g1 == Iso2022Set::Ksx1001 && b >= 0xA1 && b <= 0xFE && hasNext && byteAt(i + 1) >= 0xA1
                   && byteAt(i + 1) <= 0xFE) {
            DecodeOne(cache, "EUC-KR", bytes.substr(i, 2), out);
            i += 2;
        } else {
            out.push_back(kReplacement);
            ++i;
        }
    }
    return ToQString(out);
}

std::string WideToIso2022(QStringView text, const Iso2022Encoding& encoding)
{
    IconvCache cache;
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    // The registers start at the values the receiver is assumed to start with, so no initial
    // sequences are written.
    Iso2022Set g0 = encoding.initialG0;
    Iso2022Set g1 = encoding.initialG1;
    // An escape sequence is written only when the target register holds a different set.
    const auto designate = [&](Iso2022Set set) {
        Iso2022Set& current = IsG0Set(set) ? g0 : g1;
        if (current != set) {
            result += DesignationOf(set);
            current = set;
        }
    };
    // Runs before every ASCII character, before every '?' and at the end, so the output always
    // returns to the initial G0. A JIS X 0208 character followed by 'A' therefore gives ESC $ B,
    // two bytes, ESC ( B, 'A'.
    const auto backToInitialG0 = [&] {
        if (g0 != encoding.initialG0)
            designate(encoding.initialG0);
    };
    std::string bytes;
    for (qsizetype i = 0; i < text.size();) {
        const std::size_t count = CharLength(text, i);
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16()) + i;
        i += static_cast<qsizetype>(count);
        if (units[0] < 0x80) {
            backToInitialG0();
            result.push_back(static_cast<char>(units[0]));
            if (IsDelimiter(units[0]))
                g1 = encoding.initialG1;
            continue;
        }
        bool done = false;
        // The G1 set already designated needs no escape sequence, so it goes first.
        std::vector<Iso2022Set> order;
        // Candidates go in this order: the current G1, then the initial G1, then the listed sets.
        // A set may appear twice, but the loop stops at the first that encodes.
        if (g1 != Iso2022Set::None)
            order.push_back(g1);
        if (encoding.initialG1 != Iso2022Set::None)
            order.push_back(encoding.initialG1);
        order.insert(order.end(), encoding.sets.begin(), encoding.sets.end());
        for (Iso2022Set set : order) {
            if (set == Iso2022Set::JisKatakana) {
                // Half-width katakana U+FF61..U+FF9F becomes the single byte 0xA1..0xDF in G1:
                // U+FF61 gives 0xA1.
                if (count == 1 && units[0] >= 0xFF61 && units[0] <= 0xFF9F) {
                    designate(set);
                    result.push_back(static_cast<char>(0xA1 + (units[0] - 0xFF61)));
                    done = true;
                }
            } else if (set == Iso2022Set::Jis0208 || set == Iso2022Set::Jis0212) {
                if (EncodeChar(cache, "EUC-JP", units, count, bytes)) {
                    // EUC-JP is used to find the JIS bytes. JIS X 0208 is two bytes from 0xA1,
                    // which rules out the 0x8E half-width form, and JIS X 0212 is 0x8F plus two
                    // bytes. The prefix is dropped and the high bits are cleared to give 7-bit
                    // output.
                    const bool is0212 = bytes.size() == 3 && static_cast<unsigned char>(bytes[0]) == 0x8F;
                    const bool is0208 = bytes.size() == 2 && static_cast<unsigned char>(bytes[0]) >= 0xA1
                                        && static_cast<unsigned char>(bytes[1]) >= 0xA1;
                    if ((set == Iso2022Set::Jis0208 && is0208) || (set == Iso2022Set::Jis0212 && is0212)) {
                        designate(set);
                        for (std::size_t k = is0212 ? 1 : 0; k < bytes.size(); ++k)
                            result.push_back(static_cast<char>(bytes[k] & 0x7F));
                        done = true;
                    }
                }
            } else if (set == Iso2022Set::Ksx1001) {
                // KS X 1001 bytes keep their high bit because the set sits in G1.
                if (EncodeChar(cache, "EUC-KR", units, count, bytes) && bytes.size() == 2
                    && static_cast<unsigned char>(bytes[0]) >= 0xA1) {
                    designate(set);
                    result += bytes;
                    done = true;
                }
            } else if (const char* charset = IconvNameOfG1(set)) {
                // A single-byte G1 set is used only when the character is one byte from 0x80 up;
                // lower forms are ASCII, which was handled earlier.
                if (EncodeChar(cache, charset, units, count, bytes) && bytes.size() == 1
                    && static_cast<unsigned char>(bytes[0]) >= 0x80) {
                    designate(set);
                    result += bytes;
                    done = true;
                }
            }
            if (done)
                break;
        }
        if (!done) {
            // No listed set can encode the character, so G0 is restored and '?' is written in its
            // place.
            backToInitialG0();
            result.push_back('?');
        }
    }
    // Restores G0 at the end so that concatenated or following text starts in the initial state.
    backToInitialG0();
    return result;
}
