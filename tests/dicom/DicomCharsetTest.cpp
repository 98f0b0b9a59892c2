#include "dicom/DicomCharset.h"

#include "PeerRunner.h"
#include "dicom/CDicomTag.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string Utf8(const QString& text)
{
    return text.toStdString();
}
QString Wide(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(DicomCharsetTest, CodePageOfTheFirstMatchingRow)
{
    struct Case
    {
        const char* charset;
        WORD codePage;
    };
    const Case cases[] = {
        {"", 0},
        {"ISO_IR 6", 0},
        {"ISO_IR 100", 28591},
        {"ISO_IR 101", 28592},
        {"ISO_IR 109", 28593},
        {"ISO_IR 110", 28594},
        {"ISO_IR 144", 28595}, // contains "ISO_IR 14", which comes later
        {"ISO_IR 127", 28596},
        {"ISO_IR 126", 28597},
        {"ISO_IR 138", 28598}, // contains "ISO_IR 13"
        {"ISO_IR 148", 28599},
        {"ISO 2022 IR 149", 949},
        {"ISO_IR 192", 65001},
        {"ISO_IR 196", 65001},
        {"GB18030", 54936},
        {"ISO_IR 166", 874},
        {"ISO_IR 13", 932},
        {"ISO 2022 IR 87", 50222},
        {"ISO 2022 IR 159", 50222},
        {"ISO 2022 IR 100\\ISO 2022 IR 87", 28591}, // the row, not the value, decides
        {"ISO 2022 IR 13\\ISO 2022 IR 87", 932},
        {"iso_ir 100", 0}, // case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCodePageForCharset(QString::fromLatin1(c.charset)), c.codePage) << c.charset;
}

// ---------------------------------------------------------------------------------------
// pydicom's decoding of its character-set corpus

struct CorpusValue
{
    std::string file;
    std::string tag;
    std::string charset;
    std::string bytes;
    std::string pydicomText; // UTF-8
};

std::string FromHex(const std::string& hex)
{
    return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

std::vector<CorpusValue> ReadCorpus()
{
    std::vector<CorpusValue> values;
    const PeerRun run = RunCommand(TestScriptCommand("dicom/charset_values.py", "2>/dev/null"));
    for (const QByteArray& line : QByteArray::fromStdString(run.output).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() != 5)
            continue;
        values.push_back({fields[0].toStdString(), fields[2].toStdString(), FromHex(fields[1].toStdString()),
                          FromHex(fields[3].toStdString()), FromHex(fields[4].toStdString())});
    }
    return values;
}

QString TrimTrailingBlanks(QString text)
{
    while (!text.isEmpty() && text.back() == QLatin1Char(' '))
        text.chop(1);
    return text;
}

TEST(DicomCharsetTest, CorpusDecodesAsPydicomDecodes)
{
    const std::vector<CorpusValue> values = ReadCorpus();
    if (values.empty())
        GTEST_SKIP() << "pydicom's corpus is not available";
    EXPECT_GE(values.size(), 30u);
    for (const CorpusValue& v : values) {
        const QString charset = QString::fromStdString(v.charset);
        QString ours = TrimTrailingBlanks(DecodeDicomText(v.bytes, charset));
        // A person name keeps the "=" of an empty last group here, so that it encodes back to
        // the same bytes; pydicom drops it ("Wang^XiaoDong=王^小東= " in chrX1 and chrX2).
        if (v.tag == "00100010" && !QString::fromStdString(v.pydicomText).endsWith(QLatin1Char('=')))
            while (ours.endsWith(QLatin1Char('=')))
                ours.chop(1);
        EXPECT_EQ(Utf8(ours), Utf8(TrimTrailingBlanks(QString::fromStdString(v.pydicomText))))
            << v.file << " " << v.tag << " under \"" << v.charset << "\"";
    }
}

TEST(DicomCharsetTest, CorpusValuesEncodeBackToTheirBytes)
{
    const std::vector<CorpusValue> values = ReadCorpus();
    if (values.empty())
        GTEST_SKIP() << "pydicom's corpus is not available";
    for (const CorpusValue& v : values) {
        const QString charset = QString::fromStdString(v.charset);
        const QString text = DecodeDicomText(v.bytes, charset);
        const std::string bytes = EncodeDicomText(text, charset);
        EXPECT_EQ(DecodeDicomText(bytes, charset), text) << v.file << " " << v.tag;
        // Two files encode the same text in another valid way, so only the text is compared:
        // chrKoreanMulti ends its name with a redundant ESC ( B (G0 never left ASCII), and
        // the chrSQEncoding files return from JIS X 0208 with ESC ( B where the first value
        // ISO 2022 IR 13 makes JIS X 0201 Romaji (ESC ( J) the initial G0 set.
        if (v.file == "chrKoreanMulti.dcm" || (v.file.starts_with("chrSQEncoding") && v.tag == "00100010"))
            continue;
        EXPECT_EQ(bytes, v.bytes) << v.file << " " << v.tag << " under \"" << v.charset << "\"";
    }
}

// ---------------------------------------------------------------------------------------
// Round trips and group rules

struct RoundTripCase
{
    const char* name;
    const char* charset;
    const char* text;  // UTF-8
    std::string bytes; // expected encoding; empty: only the round trip is checked
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class CharsetRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{};

TEST_P(CharsetRoundTripTest, EncodesAndDecodesBack)
{
    const RoundTripCase& c = GetParam();
    const QString charset = QString::fromLatin1(c.charset);
    const std::string bytes = EncodeDicomText(Wide(c.text), charset);
    if (!c.bytes.empty()) {
        EXPECT_EQ(bytes, c.bytes);
    }
    EXPECT_EQ(Utf8(DecodeDicomText(bytes, charset)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, CharsetRoundTripTest,
    ::testing::Values(
        RoundTripCase{"Default", "", "Doe^John==", "Doe^John=="},
        RoundTripCase{"Latin1", "ISO_IR 100", "Buc^Jérôme=", "Buc^J\xe9r\xf4me="},
        // With one value, the first group is ISO_IR 100 and the others take the value.
        RoundTripCase{"Latin2", "ISO_IR 101", "Lodz=Łódź", "Lodz=\xa3\xf3\x64\xbc"},
        RoundTripCase{"Latin3", "ISO_IR 109", "Ħ^ĉ", ""}, RoundTripCase{"Latin4", "ISO_IR 110", "ĸ^Ŗ", ""},
        RoundTripCase{"Latin5", "ISO_IR 148", "ğ^Ş", ""},
        RoundTripCase{"Cyrillic", "ISO_IR 144", "Doe=Люк=Люк", "Doe=\xbb\xee\xda=\xbb\xee\xda"},
        RoundTripCase{"Arabic", "ISO_IR 127", "قباني^لنزار", ""},
        RoundTripCase{"Greek", "ISO_IR 126", "Διονυσιος", "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2"},
        RoundTripCase{"Hebrew", "ISO_IR 138", "שרון^דבורה", ""}, RoundTripCase{"Thai", "ISO_IR 166", "กข^ค", ""},
        RoundTripCase{"Katakana", "ISO_IR 13", "ﾔﾏﾀﾞ^ﾀﾛｳ", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3"},
        RoundTripCase{"Utf8", "ISO_IR 192",
                      "Wang^XiaoDong=王^小東=", "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1="},
        RoundTripCase{"GB18030", "GB18030", "Wang^XiaoDong=王^小东=", "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab="},
        RoundTripCase{"Kanji", "\\ISO 2022 IR 87", "山田^太郎", "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B"},
        RoundTripCase{"KanjiEmptyIdeographicGroup", "\\ISO 2022 IR 87", "Yamada^Tarou==やまだ", ""},
        RoundTripCase{"Hojo", "\\ISO 2022 IR 159", "Doe=丂", "Doe=\x1b$(D0!\x1b(B"},
        RoundTripCase{"KanjiAfterLatin1", "ISO 2022 IR 100\\ISO 2022 IR 87", "é山", "\xe9\x1b$B;3\x1b(B"},
        RoundTripCase{"KatakanaAndKanji", "ISO 2022 IR 13\\ISO 2022 IR 87", "ﾔﾏﾀﾞ山田",
                      "\xd4\xcf\xc0\xde\x1b$B;3ED\x1b(J"},
        RoundTripCase{"Hangul", "\\ISO 2022 IR 149", "김희중^홍", "\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf^\x1b$)C\xc8\xab"},
        RoundTripCase{"HangulGroups", "\\ISO 2022 IR 149", "Hong^Gildong=洪^吉洞=홍^길동",
                      "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf"},
        RoundTripCase{"ThreeSeparators", "ISO_IR 100", "a=b=c=d", "a=b=c=d"},
        RoundTripCase{"OnlySeparators", "ISO_IR 100", "==", "=="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DicomCharsetTest, GroupsTakeTheCodePagesOfTheirValues)
{
    // One value: the first group defaults to ISO_IR 100, the others take the value.
    EXPECT_EQ(Utf8(DecodeDicomText("\xe9=\xbb", Wide("ISO_IR 144"))), "é=Л");
    // No value: ISO_IR 100 in every group, but the ANSI code page without groups.
    EXPECT_EQ(Utf8(DecodeDicomText("\xe9=\xe9", QString())), "é=é");
    EXPECT_EQ(Utf8(DecodeDicomText("\xe9", QString())), "é");
    // Blanks around the single UTF-8 value are trimmed; with a second value it goes through
    // the map like any other.
    EXPECT_EQ(Utf8(DecodeDicomText("\xc3\xa9=\xc3\xa9", Wide("  ISO_IR 192 "))), "é=é");
    EXPECT_EQ(Utf8(DecodeDicomText("\xc3\xa9", Wide("ISO_IR 192\\GB18030"))), "é");
    // An "=" inside a JIS X 0208 character is no group separator.
    EXPECT_EQ(Utf8(DecodeDicomText("\x1b$B=U\x1b(B", Wide("\\ISO 2022 IR 87"))), "春");
}

TEST(DicomCharsetTest, EscapeSequencesInsideAValueAreHonoured)
{
    // Without "=" the whole value takes the code page of the first matching row (28591
    // here), and the escape sequence still switches to JIS X 0208.
    EXPECT_EQ(Utf8(DecodeDicomText("A\x1b$B;3ED\x1b(B", Wide("ISO 2022 IR 100\\ISO 2022 IR 87"))), "A山田");
    EXPECT_EQ(Utf8(DecodeCharsetText("\xd4\x1b$B;3\x1b(J", Wide("ISO 2022 IR 13\\ISO 2022 IR 87"))), "ﾔ山");
    // Korean: the designation is read, not cut out four bytes at a time, so the trailing
    // ESC ( B goes too.
    EXPECT_EQ(Utf8(DecodeDicomText("\x1b$)C\xb1\xe8\x1b(B ", Wide("\\ISO 2022 IR 149"))), "김 ");
    // Without escape sequences the code page converts alone, Shift JIS included.
    EXPECT_EQ(Utf8(DecodeDicomText("\xd4\xcf", Wide("ISO 2022 IR 13\\ISO 2022 IR 87"))), "ﾔﾏ");
}

TEST(DicomCharsetTest, InvalidInputGivesReplacementCharacters)
{
    EXPECT_EQ(Utf8(DecodeDicomText("A\xe9Z", Wide("ISO_IR 192"))), "A\xef\xbf\xbdZ");
    EXPECT_EQ(Utf8(DecodeDicomText("\x1b$B;3\x1b$Z", Wide("\\ISO 2022 IR 87"))), "山\xef\xbf\xbd");
    EXPECT_EQ(Utf8(DecodeDicomText("A\x1b", Wide("\\ISO 2022 IR 87"))), "A\xef\xbf\xbd");
    EXPECT_EQ(Utf8(DecodeDicomText("\x1b$)C\xb1", Wide("\\ISO 2022 IR 149"))), "\xef\xbf\xbd");
    // Characters the character set lacks become '?', the rest still converts.
    EXPECT_EQ(EncodeDicomText(Wide("Łx"), Wide("ISO_IR 100")), "?x");
    // é goes to the G1 set (ISO-8859-1 for the empty first value) while G0 holds JIS X 0208.
    EXPECT_EQ(EncodeDicomText(Wide("山é"), Wide("\\ISO 2022 IR 87")), "\x1b$B;3\xe9\x1b(B");
    EXPECT_EQ(Utf8(DecodeDicomText("\x1b$B;3\xe9\x1b(B", Wide("\\ISO 2022 IR 87"))), "山é");
}

TEST(DicomCharsetTest, ReadsStopAtTheValueLengthAndTheFirstZero)
{
    // An exact-size heap block without a terminator: the sanitizers catch any over-read.
    const std::string value = "Doe^J\xc3\xa9";
    std::unique_ptr<char[]> block(new char[value.size()]);
    std::copy(value.begin(), value.end(), block.get());
    EXPECT_EQ(Utf8(DecodeDicomText(std::string_view(block.get(), value.size()), Wide("ISO_IR 192"))), "Doe^Jé");
    EXPECT_EQ(Utf8(DecodeDicomText(std::string_view("ab\0cd", 5), Wide("ISO_IR 100"))), "ab");
    EXPECT_TRUE(DecodeDicomText(static_cast<const char*>(nullptr), Wide("ISO_IR 100")).isEmpty());
    EXPECT_TRUE(DecodeCharsetText(static_cast<const char*>(nullptr), Wide("ISO_IR 100")).isEmpty());
}

TEST(DicomCharsetTest, CEncodingsAreZeroTerminatedHeapStrings)
{
    char* bytes = EncodeCharsetText(Wide("Jé"), Wide("ISO_IR 100"));
    ASSERT_NE(bytes, nullptr);
    EXPECT_STREQ(bytes, "J\xe9");
    std::free(bytes);
    bytes = CDicomTag::EncodeText(Wide(" \\ISO 2022 IR 87 "), Wide("山=山"));
    ASSERT_NE(bytes, nullptr);
    // The first group takes ISO_IR 100 first, then any set the character set names.
    EXPECT_STREQ(bytes, "\x1b$B;3\x1b(B=\x1b$B;3\x1b(B");
    std::free(bytes);
    EXPECT_EQ(Utf8(CDicomTag::DecodeText("\xe9", Wide("ISO_IR 100"))), "é");
}

} // namespace
