#include "platform/CodePageConverter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Utf8(const QString& text)
{
    return text.toStdString();
}

struct RoundTripCase
{
    const char* name;
    UINT codePage;
    const char* text;  // UTF-8
    std::string bytes; // the text in the code page
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class CodePageRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{};

TEST_P(CodePageRoundTripTest, EncodesAndDecodes)
{
    const RoundTripCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(WideToCodePage(c.codePage, text), c.bytes);
    EXPECT_EQ(Utf8(CodePageToWide(c.codePage, c.bytes)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, CodePageRoundTripTest,
    ::testing::Values(
        RoundTripCase{"Ansi", CodePage::kAnsi, "Jérôme", "J\xe9r\xf4me"},
        RoundTripCase{"Latin1", 28591, "Äneas", "\xc4neas"}, RoundTripCase{"Latin2", 28592, "Łódź", "\xa3\xf3\x64\xbc"},
        RoundTripCase{"Latin3", 28593, "Ħ", "\xa1"}, RoundTripCase{"Latin4", 28594, "ĸ", "\xa2"},
        RoundTripCase{"Cyrillic", 28595, "Люк", "\xbb\xee\xda"}, RoundTripCase{"Arabic", 28596, "قبا", "\xe2\xc8\xc7"},
        RoundTripCase{"Greek", 28597, "Διο", "\xc4\xe9\xef"},
        RoundTripCase{"Hebrew", 28598, "שרון", "\xf9\xf8\xe5\xef"}, RoundTripCase{"Latin5", 28599, "ğ", "\xf0"},
        RoundTripCase{"Thai", 874, "ก", "\xa1"}, RoundTripCase{"ShiftJis", 932, "ﾔﾏﾀﾞ^山", "\xd4\xcf\xc0\xde^\x8e\x52"},
        RoundTripCase{"Korean", 949, "홍^길동", "\xc8\xab^\xb1\xe6\xb5\xbf"},
        RoundTripCase{"Iso2022Jp", 50222, "山田^たろう", "\x1b$B;3ED\x1b(B^\x1b$B$?$m$&\x1b(B"},
        RoundTripCase{"Iso2022JpHojo", 50222, "丂", "\x1b$(D0!\x1b(B"},
        RoundTripCase{"GB18030", 54936, "王^小东", "\xcd\xf5^\xd0\xa1\xb6\xab"},
        RoundTripCase{"Utf8", 65001, "王^小東", "\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePageConverterTest, BytesThatDoNotConvertBecomeReplacementCharacters)
{
    struct Case
    {
        UINT codePage;
        std::string bytes;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {65001, "A\xe9Z", "A\xef\xbf\xbdZ"},           // a lone 0xE9 under UTF-8
        {65001, "AB\xe7\x8e", "AB\xef\xbf\xbd\xef\xbf\xbd"}, // cut-off sequence at the end
        {28598, "\xf9\xfc\xf9", "ש\xef\xbf\xbdש"},        // 0xFC is unassigned in ISO-8859-8
        {50222, "A\x1b(ZB", "A\xef\xbf\xbd" "B"},         // unknown escape sequence, skipped whole
        {50222, "A\x1b\x01" "B", "A\xef\xbf\xbd\x01" "B"},     // a lone ESC
        {50222, "\x1b$B;", "\xef\xbf\xbd"},               // half a JIS X 0208 character
        {50222, "A\xb1", "A\xef\xbf\xbd"},                // 8-bit byte with no G1 set
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(CodePageToWide(c.codePage, c.bytes)), c.expected) << c.codePage;
}

TEST(CodePageConverterTest, CharactersACodePageLacksBecomeQuestionMarks)
{
    EXPECT_EQ(WideToCodePage(28591, QString::fromUtf8("a山b")), "a?b");
    EXPECT_EQ(WideToCodePage(28595, QString::fromUtf8("Jérôme")), "J?r?me");
    EXPECT_EQ(WideToCodePage(50222, QString::fromUtf8("山ก")), "\x1b$B;3\x1b(B?");
    // A lone surrogate has no form in any code page.
    const QChar lone[] = {QChar(u'x'), QChar(char16_t(0xD800)), QChar(u'y')};
    EXPECT_EQ(WideToCodePage(65001, QString(lone, 3)), "x?y");
}

TEST(CodePageConverterTest, ReadsJisX0201KatakanaInEitherHalf)
{
    // ESC ) I puts the half-width katakana into the 8-bit half, ESC ( I into the 7-bit one.
    EXPECT_EQ(Utf8(CodePageToWide(50222, "\x1b)I\xd4\xcf")), "ﾔﾏ");
    EXPECT_EQ(Utf8(CodePageToWide(50222, "\x1b(IT\x1b(BA")), "ﾔA");
    EXPECT_EQ(Utf8(Iso2022ToWide("\xd4\xcf^\x1b$B;3\x1b(J", Iso2022Set::JisRoman, Iso2022Set::JisKatakana)), "ﾔﾏ^山");
}

TEST(CodePageConverterTest, Iso2022DesignatesG1SetsAndResetsAtDelimiters)
{
    const Iso2022Encoding korean{Iso2022Set::Ascii, Iso2022Set::None, {Iso2022Set::Ksx1001}};
    const std::string bytes = WideToIso2022(QString::fromUtf8("洪^吉洞 A"), korean);
    EXPECT_EQ(bytes, "\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7 A");
    EXPECT_EQ(Utf8(Iso2022ToWide(bytes, Iso2022Set::Ascii, Iso2022Set::None)), "洪^吉洞 A");

    const Iso2022Encoding greek{Iso2022Set::Ascii, Iso2022Set::Latin1, {Iso2022Set::Greek}};
    EXPECT_EQ(WideToIso2022(QString::fromUtf8("éΔé"), greek), "\xe9\x1b-F\xc4\x1b-A\xe9");
}

TEST(CodePageConverterTest, ZeroBytesAndEmptyInput)
{
    EXPECT_TRUE(CodePageToWide(65001, "").isEmpty());
    EXPECT_EQ(WideToCodePage(28591, QString()), "");
    EXPECT_EQ(CodePageToWide(28591, std::string_view("a\0b", 3)).size(), 3);
}

} // namespace

// ISO 8859-1 (also the code page of an unknown or empty character set) is every byte as its
// own code point; the other code pages decode alike on several threads at once and text after
// text, a broken text leaving no trace in the next one.
TEST(CodePageConverterTest, DecodesAlikeOnEveryThreadTextAfterText)
{
    std::string every(256, '\0');
    for (int b = 0; b < 256; ++b)
        every[static_cast<std::size_t>(b)] = static_cast<char>(b);
    for (const UINT codePage : {0u, 28591u, 12345u}) {
        const QString decoded = CodePageToWide(codePage, every);
        ASSERT_EQ(decoded.size(), 256) << codePage;
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(decoded.at(b).unicode(), b) << codePage << " byte " << b;
    }
    struct Case
    {
        UINT codePage;
        std::string bytes;
        const char* expected; // UTF-8
    };
    const Case cases[] = {
        {65001, "A\xe9", "A\xef\xbf\xbd"}, // ends inside a sequence: the next text starts afresh
        {65001, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {28595, "\xbf\xe0\xd8", "\xd0\x9f\xd1\x80\xd0\xb8"},
        {932, "\x83\x65\x83\x58\x83\x67", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
        {28591, "caf\xe9", "caf\xc3\xa9"},
    };
    const auto decodeAll = [&](int rounds) {
        int wrong = 0;
        for (int round = 0; round < rounds; ++round)
            for (const Case& c : cases)
                wrong += Utf8(CodePageToWide(c.codePage, c.bytes)) != c.expected;
        return wrong;
    };
    EXPECT_EQ(decodeAll(1), 0);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, -1);
    for (std::size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] { wrong[t] = decodeAll(200); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
