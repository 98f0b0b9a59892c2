/*
 * Tests for the VR class: guessing a VR from raw value bytes, the set of VRs with long length
 * fields, VRIsAnyOf's comparison of a text against code lists, and the class predicates. The
 * guessing cases run as a parameterized suite over the GuessCase table. Each case feeds bytes and
 * a length to GuessFromValue and checks only the guessed VR. The predicates are checked row by row
 * against a table, including lower-case, empty and unknown codes.
 */
#include "dicom/CDicomVR.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Copies the characters as bytes, without a terminating zero.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}
// Makes count copies of byte with the byte at oddIndex set to 0x01. The default SIZE_MAX replaces
// none.
std::vector<std::uint8_t> Repeat(std::size_t count, std::uint8_t byte, std::size_t oddIndex = SIZE_MAX)
{
    std::vector<std::uint8_t> value(count, byte);
    if (oddIndex < count)
        value[oddIndex] = 0x01;
    return value;
}

struct GuessCase
{
    const char* name;
    std::vector<std::uint8_t> value;
    std::uint32_t length; // 0 means value.size()
    // Passed to GuessFromValue as the flag that the value came with a long length field.
    bool longLength;
    const char* expected;
    friend void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.name; }
};

class GuessFromValueTest : public ::testing::TestWithParam<GuessCase>
{};

TEST_P(GuessFromValueTest, GuessesVR)
{
    const GuessCase& c = GetParam();
    CDicomVR vr;
    const auto length = c.length ? c.length : static_cast<std::uint32_t>(c.value.size());
    // An empty value is passed as null. GuessFromValue must succeed for every row, fill only
    // m_strGuessedVR, and leave m_strVR empty.
    EXPECT_TRUE(vr.GuessFromValue(c.value.empty() ? nullptr : c.value.data(), length, c.longLength));
    EXPECT_EQ(vr.m_strGuessedVR.toStdString(), c.expected);
    EXPECT_TRUE(vr.m_strVR.isEmpty());
}

// Worked rows: length 0xFFFFFFFF gives SQ whatever the bytes. Long printable text gives UT, but
// one control byte makes it OB. Short printable text goes by length: 65 gives ST, 1024 gives LT,
// 10240 gives CS. Two or four bytes go by the high bit of the last byte: US or SS, UL or SL.
// "19991232" and "18991231" fail the date check. "253000" fails the time check, since hour 25, and
// becomes IS. 16 letters give CS, while 17 give LO.
INSTANTIATE_TEST_SUITE_P(
    Rules, GuessFromValueTest,
    ::testing::Values(
        GuessCase{"NoBytes", {}, 0, false, "CS"}, GuessCase{"UndefinedLength", Bytes("ab"), 0xFFFFFFFFu, false, "SQ"},
        GuessCase{"LongPrintable", Repeat(200, 'A'), 0, true, "UT"},
        GuessCase{"LongWithControlByte", Repeat(200, 'A', 17), 0, true, "OB"},
        GuessCase{"Length65", Repeat(65, 'A'), 0, false, "ST"},
        GuessCase{"Length1024", Repeat(1024, 'A'), 0, false, "LT"},
        GuessCase{"Length10240", Repeat(10240, 'A'), 0, false, "CS"},
        GuessCase{"TwoBytesHighBitClear", {0x01, 0x00}, 0, false, "US"},
        GuessCase{"TwoBytesHighBitSet", {0xFF, 0xFF}, 0, false, "SS"},
        GuessCase{"FourBytesHighBitSet", {0x00, 0x00, 0x00, 0x80}, 0, false, "SL"},
        GuessCase{"FourBytesHighBitClear", {0x00, 0x00, 0x00, 0x10}, 0, false, "UL"},
        GuessCase{"AgeString", Bytes("043Y"), 0, false, "AS"}, GuessCase{"TwoDigits", Bytes("12"), 0, false, "IS"},
        GuessCase{"OneByte", Bytes("A"), 0, false, "CS"}, GuessCase{"ValidDate", Bytes("19991231"), 0, false, "DA"},
        GuessCase{"DayTooLarge", Bytes("19991232"), 0, false, "CS"},
        GuessCase{"YearTooEarly", Bytes("18991231"), 0, false, "CS"},
        GuessCase{"EightDigits", Bytes("12345678"), 0, false, "CS"},
        GuessCase{"DigitsWithBlank", Bytes("1234 678"), 0, false, "IS"},
        GuessCase{"EightBytesOneControl", {'1', '2', '3', 0x07, '5', '6', '7', '8'}, 0, false, "FD"},
        GuessCase{"SixDigitTime", Bytes("123000"), 0, false, "TM"},
        GuessCase{"SixDigitsNotTime", Bytes("253000"), 0, false, "IS"},
        GuessCase{"TimeWithFraction", Bytes("12:30:00.000"), 0, false, "TM"},
        GuessCase{"EightCharTime", Bytes("12:30:00"), 0, false, "CS"},
        GuessCase{"PersonName", Bytes("DOE^JOHNNY"), 0, false, "PN"},
        GuessCase{"SixteenLetters", Bytes("ABCDEFGH\\IJKLMNO"), 0, false, "CS"},
        GuessCase{"SeventeenLetters", Bytes("ABCDEFGH\\IJKLMNOP"), 0, false, "LO"},
        GuessCase{"Uid", Bytes("1.2.840.10008"), 0, false, "UI"},
        GuessCase{"TwoDotsShort", Bytes("1.2.5"), 0, false, "SH"},
        GuessCase{"DottedDate", Bytes("2020.01.01"), 0, false, "DT"},
        GuessCase{"TwoDecimals", Bytes("1.5\\2.5"), 0, false, "DS"},
        GuessCase{"OneDecimal", Bytes("-1.25"), 0, false, "DS"}, GuessCase{"Negative", Bytes("-1234"), 0, false, "IS"},
        GuessCase{"TwoIntegers", Bytes("12\\34"), 0, false, "CS"},
        GuessCase{"AllSpaces", Bytes("     "), 0, false, "CS"},
        GuessCase{"ThreeDigitTime", Bytes("123"), 0, false, "TM"}, // 12, 3, 0
        GuessCase{"SpacedTime", Bytes(" 9 5 7"), 0, false, "TM"},  // 9, 5, 7
        GuessCase{"TwoColonsElsewhere", Bytes("1:2:3"), 0, false, "SH"},
        GuessCase{"DotsWithExponent", Bytes("1.2.3.4E5"), 0, false, "DS"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CDicomVRTest, LongLengthFollowsTheStandard)
{
    // Codes are matched exactly and case-sensitively: "ob" is not long while "OB" is, and the
    // empty VR counts as long.
    for (const char* vr : {"", "OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
        EXPECT_TRUE(IsLongLengthVR(QString::fromLatin1(vr))) << vr;
    for (const char* vr : {"ob", "UL", "US", "AE", "LT", "DS", "FD", "XX"})
        EXPECT_FALSE(IsLongLengthVR(QString::fromLatin1(vr))) << vr;
}

// The character-wise test says what comparing with each code as a Latin-1 text says: lengths
// that differ by one either way, case, a character beyond Latin-1 whose low byte is a code's
// letter, an empty text against an empty code.
TEST(CDicomVRTest, AnyOfComparesAsLatinText)
{
    const std::initializer_list<const char*> codes = {"OB", "OW", "UN", "SQ", ""};
    const QString texts[] = {QStringLiteral("OB"),
                             QStringLiteral("OW"),
                             QStringLiteral("SQ"),
                             QStringLiteral("O"),
                             QStringLiteral("OBX"),
                             QStringLiteral("ob"),
                             QStringLiteral("Ob"),
                             QString(),
                             QString(QChar(0x14F)) + QLatin1Char('B'),
                             QLatin1Char('O') + QString(QChar(0x142)),
                             QString(QChar(0xD3)) + QLatin1Char('B'),
                             QStringLiteral("UN\0")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The expected result is plain QString equality with each code as Latin-1. Without the ""
        // code, an empty text never matches.
        bool expected = false;
        for (const char* code : codes)
            expected = expected || text == QLatin1String(code);
        EXPECT_EQ(VRIsAnyOf(text, codes), expected);
        EXPECT_EQ(VRIsAnyOf(text, {"OB", "OW", "UN", "SQ"}), expected && !text.isEmpty());
    }
    EXPECT_TRUE(VRIsAnyOf(QStringLiteral("SQ"), {"OB", "SQ"}));
    EXPECT_FALSE(VRIsAnyOf(QString(), {"OB", "SQ"}));
    // An empty code list never matches.
    EXPECT_FALSE(VRIsAnyOf(QStringLiteral("OB"), {}));
}

TEST(CDicomVRTest, ClassPredicates)
{
    struct Row
    {
        const char* vr;
        bool text, ds, is, at, flt, f32, f64, integer, i16, i32;
    };
    // Rows include lower-case, empty and unknown codes. IsTextVR is true for anything not of a
    // binary class. The other predicates ignore case, so "ds" counts as DS and "fd" as a 64-bit
    // float, while OF counts as a 32-bit float. OB, OL, SV and SQ fall in no class.
    const Row rows[] = {
        {"PN", true, false, false, false, false, false, false, false, false, false},
        {"UN", true, false, false, false, false, false, false, false, false, false},
        {"", true, false, false, false, false, false, false, false, false, false},
        {"ZZ", true, false, false, false, false, false, false, false, false, false},
        {"ds", true, true, false, false, false, false, false, false, false, false},
        {"IS", true, false, true, false, false, false, false, false, false, false},
        {"AT", false, false, false, true, false, false, false, false, false, false},
        {"FL", false, false, false, false, true, true, false, false, false, false},
        {"OF", false, false, false, false, true, true, false, false, false, false},
        {"fd", true, false, false, false, true, false, true, false, false, false}, // IsTextVR is exact
        {"US", false, false, false, false, false, false, false, true, true, false},
        {"SS", false, false, false, false, false, false, false, true, true, false},
        {"UL", false, false, false, false, false, false, false, true, false, true},
        {"SL", false, false, false, false, false, false, false, true, false, true},
        {"OB", false, false, false, false, false, false, false, false, false, false},
        {"OL", false, false, false, false, false, false, false, false, false, false},
        {"SV", false, false, false, false, false, false, false, false, false, false},
        {"SQ", false, false, false, false, false, false, false, false, false, false},
    };
    for (const Row& r : rows) {
        const QString vr = QString::fromLatin1(r.vr);
        SCOPED_TRACE(r.vr);
        EXPECT_EQ(CDicomVR::IsTextVR(vr), r.text);
        EXPECT_EQ(CDicomVR::IsDS(vr), r.ds);
        EXPECT_EQ(CDicomVR::IsIS(vr), r.is);
        EXPECT_EQ(CDicomVR::IsAT(vr), r.at);
        EXPECT_EQ(CDicomVR::IsFloatVR(vr), r.flt);
        EXPECT_EQ(CDicomVR::IsFloat32VR(vr), r.f32);
        EXPECT_EQ(CDicomVR::IsFloat64VR(vr), r.f64);
        EXPECT_EQ(CDicomVR::IsIntegerVR(vr), r.integer);
        EXPECT_EQ(CDicomVR::Is16BitIntegerVR(vr), r.i16);
        EXPECT_EQ(CDicomVR::Is32BitIntegerVR(vr), r.i32);
    }
}

} // namespace
