/*
 * Tests for the DICOM tag element: how values are stored and padded, which length field is used,
 * how VRs are guessed, how numbers and display texts are read, and how element trees are copied.
 * ValueOf reads back the exact stored bytes, FailingAllocations makes the library's C-heap calls
 * fail for the span of a scope, and MakeSequence and CheckParents build a nested tree and check
 * its parent pointers. The storage and reading rules run as parameterized suites over the
 * StoreCase and ReadCase tables. The other tests cover construction from text, adding and
 * replacing children, copying whole trees, and frame buffers.
 */
#include "dicom/CDicomTag.h"

#include "DicomTestUtil.h"
#include "PeerRunner.h"
#include "dicom/DicomAlloc.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Builds the result from the view m_Data.Bytes() gives, so zero pad bytes are kept and compare
// exactly, e.g. "1.2.3" plus a trailing zero byte.
std::string ValueOf(const CDicomTag& tag)
{
    const std::string_view bytes = tag.m_Data.Bytes();
    return std::string(bytes);
}

/// Makes every C-heap allocation of the library fail while it lives.
class FailingAllocations
{
public:
    // Copies the whole allocator struct, so the destructor puts back every function pointer and
    // not only the two replaced here. The replacements are captureless lambdas that return null
    // for any size.
    FailingAllocations() : m_saved(g_DicomAllocator)
    {
        g_DicomAllocator.pfnMalloc = [](std::size_t) -> void* { return nullptr; };
        g_DicomAllocator.pfnRealloc = [](void*, std::size_t) -> void* { return nullptr; };
    }
    // Restoring in the destructor means a failed expectation inside the scope still leaves later
    // tests with a working allocator.
    ~FailingAllocations() { g_DicomAllocator = m_saved; }

private:
    DicomAllocator m_saved;
};

// ---------------------------------------------------------------------------------------
// Values and their lengths

struct StoreCase
{
    const char* name;
    WORD group;
    WORD element;
    std::string value;
    std::string stored;
    // Expected m_wLength and m_dwLength. In every row of the table exactly one of the two is
    // nonzero, because a value sits in only one length field.
    WORD shortLength;
    DWORD longLength;
    // Prints only the case name, so gtest output does not dump values such as the 70000-byte one.
    friend void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }
};

class StoreValueTest : public ::testing::TestWithParam<StoreCase>
{};

TEST_P(StoreValueTest, PadsAndChoosesTheLengthField)
{
    const StoreCase& c = GetParam();
    const CDicomTag tag(c.group, c.element, static_cast<DWORD>(c.value.size()),
                        reinterpret_cast<const BYTE*>(c.value.data()));
    EXPECT_EQ(ValueOf(tag), c.stored);
    EXPECT_EQ(tag.m_Data.m_wLength, c.shortLength);
    EXPECT_EQ(tag.m_Data.m_dwLength, c.longLength);
    // The same value goes in through SetValue on an element made empty. It must come out with the
    // same bytes and the same long length as through the constructor.
    CDicomTag set(c.group, c.element);
    ASSERT_TRUE(set.SetValue(c.value.data(), static_cast<DWORD>(c.value.size())));
    EXPECT_EQ(ValueOf(set), c.stored);
    EXPECT_EQ(set.m_Data.m_dwLength, c.longLength);
}

// Worked rows: "1.2.3" as UI is 5 bytes and gets a zero pad byte (6). As AE, "ABCDE" gets a space
// instead. US keeps its odd length 3. A DA value is padded to at least 8, so "2" becomes 8 bytes,
// while 9 bytes become 10. OB always uses the long field. 65535 odd bytes padded to 65536 no
// longer fit a WORD, so they move to the long field. A private tag with no guess stays in the long
// field.
INSTANTIATE_TEST_SUITE_P(
    Rules, StoreValueTest,
    ::testing::Values(
        StoreCase{"UIGetsZero", 0x0008, 0x0018, "1.2.3", std::string("1.2.3\0", 6), 6, 0},
        StoreCase{"AEGetsSpace", 0x0008, 0x0054, "ABCDE", "ABCDE ", 6, 0},
        StoreCase{"USStaysOdd", 0x0028, 0x0010, "abc", "abc", 3, 0},
        StoreCase{"DASevenBytesBecomeEight", 0x0008, 0x0020, "2020010", "2020010 ", 8, 0},
        StoreCase{"DAOneByteBecomesEight", 0x0008, 0x0020, "2", "2       ", 8, 0},
        StoreCase{"DANineBytesBecomeTen", 0x0008, 0x0020, "20200101-", "20200101- ", 10, 0},
        StoreCase{"DAMultipleDatesKeepEveryCharacter", 0x0008, 0x0020, "20200101\\20200102", "20200101\\20200102 ", 18,
                  0},
        StoreCase{"OBInLongFieldWhateverItsSize", 0x0042, 0x0011, std::string(100, 'x'), std::string(100, 'x'), 0, 100},
        StoreCase{"OBOddGetsZero", 0x0042, 0x0011, "abc", std::string("abc\0", 4), 0, 4},
        StoreCase{"ULInShortField", 0x0008, 0x0000, "abcd", "abcd", 4, 0},
        StoreCase{"LargeValueInLongField", 0x0008, 0x0070, std::string(70000, 'x'), std::string(70000, 'x'), 0, 70000},
        StoreCase{"OddLengthAtTheShortLimitMovesToTheLongField", 0x0008, 0x0070, std::string(65535, 'x'),
                  std::string(65535, 'x') + ' ', 0, 65536},
        StoreCase{"UnknownTagWithoutGuessInLongField", 0x0009, 0x1001, "ab", "ab", 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading and trailing blanks and tabs are cut, then odd lengths get a space. A text of only
// blanks is kept untrimmed: 3 blanks padded to 4. Under ISO_IR 192, é becomes two UTF-8 bytes, so
// "Jé" is 3 bytes and padded to 4.
TEST(CDicomTagTest, TextConstructorTrimsEncodesAndPads)
{
    EXPECT_EQ(ValueOf(CDicomTag(0x0010, 0x0010, QStringLiteral("DOE^JAN"), QString())), "DOE^JAN ");
    EXPECT_EQ(ValueOf(CDicomTag(0x0010, 0x0010, QStringLiteral("   "), QString())), "    ");
    EXPECT_EQ(ValueOf(CDicomTag(0x0010, 0x0010, QStringLiteral(" \tDOE  "), QString())), "DOE ");
    EXPECT_EQ(ValueOf(CDicomTag(0x0010, 0x0010, QString::fromUtf8("Jé"), QStringLiteral("ISO_IR 192"))), "J\xc3\xa9 ");
    // A null text leaves no buffer and zero length, yet the name still comes from the dictionary.
    const CDicomTag empty(0x0010, 0x0010, QString(), QStringLiteral("ISO_IR 100"));
    EXPECT_EQ(empty.m_Data.m_pData, nullptr);
    EXPECT_EQ(empty.m_Data.LengthInUse(), 0u);
    EXPECT_EQ(empty.m_strName, QStringLiteral("Patient's Name"));
}

// A null pointer or a zero length makes SetValue return false and leaves the old "AB" in place.
TEST(CDicomTagTest, SetValueRefusesNothingToStore)
{
    CDicomTag tag(0x0008, 0x0070, 2, reinterpret_cast<const BYTE*>("AB"));
    EXPECT_FALSE(tag.SetValue(nullptr, 4));
    EXPECT_FALSE(tag.SetValue("CD", 0));
    EXPECT_EQ(ValueOf(tag), "AB");
}

// Private tag 0x0009,0x1001 has no dictionary VR. After SetValue stores 2 bytes in the long field,
// GetVR guesses OB.
TEST(CDicomTagTest, GuessedVRFollowsTheLengthFieldAndStays)
{
    CDicomTag tag(0x0009, 0x1001);
    EXPECT_TRUE(tag.m_VR.m_strVR.isEmpty());
    const BYTE one[] = {0x01, 0x00};
    ASSERT_TRUE(tag.SetValue(one, 2));
    EXPECT_EQ(tag.m_Data.m_dwLength, 2u);
    EXPECT_EQ(tag.GetVR(), QStringLiteral("OB"));

    CDicomTag shortField(0x0009, 0x1001);
    // The fields are written directly to put two bytes in the short field, where SetValue would
    // not put them for this tag. From there the guess becomes US.
    shortField.m_Data.m_pData = static_cast<BYTE*>(std::malloc(2));
    std::memcpy(shortField.m_Data.m_pData, one, 2);
    shortField.m_Data.m_wLength = 2;
    EXPECT_EQ(shortField.GetVR(), QStringLiteral("US"));
    const BYTE text[] = {'A', 'B'};
    // Changing the bytes to letters after the first GetVR leaves the guess at US, so the guess is
    // made only on the first call.
    std::memcpy(shortField.m_Data.m_pData, text, 2);
    EXPECT_EQ(shortField.GetVR(), QStringLiteral("US")); // made once

    CDicomTag sequence(0x0008, 0x0070); // LO, but an element with children is a sequence
    sequence.AddChild(new CDicomTag(0xFFFE, 0xE000));
    EXPECT_EQ(sequence.GetVR(), QStringLiteral("SQ"));
}

// AddChild refuses null, sets the child's parent pointer, and gives the child a VR when it is
// added. A nested item that already holds a child gets SQ.
TEST(CDicomTagTest, AddChildGivesAVRAndAParent)
{
    CDicomTag item(0xFFFE, 0xE000);
    auto* child = new CDicomTag(0x0009, 0x1001, 2, reinterpret_cast<const BYTE*>("12"));
    EXPECT_FALSE(item.AddChild(nullptr));
    ASSERT_TRUE(item.AddChild(child));
    EXPECT_EQ(child->m_pParent, &item);
    EXPECT_FALSE(child->m_VR.m_strVR.isEmpty());
    auto* nested = new CDicomTag(0xFFFE, 0xE000);
    nested->AddChild(new CDicomTag(0x0008, 0x0100));
    item.AddChild(nested);
    EXPECT_EQ(nested->m_VR.m_strVR, QStringLiteral("SQ"));
}

// ---------------------------------------------------------------------------------------
// Numbers and display texts

struct ReadCase
{
    const char* name;
    WORD group;
    WORD element;
    const char* vr; // null: keep the dictionary's
    std::string value;
    // intValue is what GetInt must give; display is the GetDisplayText result under ISO_IR 100.
    int intValue;
    const char* display;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadValueTest : public ::testing::TestWithParam<ReadCase>
{};

TEST_P(ReadValueTest, GivesIntegerAndDisplayText)
{
    const ReadCase& c = GetParam();
    CDicomTag tag(c.group, c.element);
    // A VR given in the row replaces the dictionary's, e.g. SS on a tag the dictionary has as US.
    if (c.vr)
        tag.m_VR.m_strVR = QString::fromLatin1(c.vr);
    // The Empty row skips SetValue because SetValue refuses a zero length.
    if (!c.value.empty())
        tag.SetValue(c.value.data(), static_cast<DWORD>(c.value.size()));
    EXPECT_EQ(tag.GetInt(), c.intValue);
    EXPECT_EQ(tag.GetDisplayText(QStringLiteral("ISO_IR 100")).toStdString(), c.display);
}

// Returns the 8 bytes of the double in host byte order, used as a raw FD value.
std::string Double(double d)
{
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

// Worked rows: US bytes FF FF give GetInt -1 (sign extended) but display "65535 ". US values 1 and
// 2 give 0x20001 from the four bytes 01 00 02 00 read as one little-endian value, and display "1
// \\2 ". "AB" with no VR reads as 0x4241 = 16961. DS "-2.5" is truncated to -2. AT shows group and
// element in hex. LO over 128 characters shows a placeholder. SL with only 3 bytes gives 0 and an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadValueTest,
    ::testing::Values(ReadCase{"Empty", 0x0010, 0x0010, nullptr, "", 0, ""},
                      ReadCase{"USIsSignExtended", 0x0028, 0x0010, nullptr, Le16(0xFFFF), -1, "65535 "},
                      ReadCase{"USValuesJoined", 0x0028, 0x0010, nullptr, Le16(1) + Le16(2), 0x20001, "1 \\2 "},
                      ReadCase{"USOddLengthReadsWholeValuesOnly", 0x0028, 0x0010, nullptr, Le16(7) + "x", 0, "7 "},
                      ReadCase{"SSNegative", 0x0028, 0x0106, "SS", Le16(0xFFFF), -1, "-1 "},
                      ReadCase{"ULLargest", 0x0008, 0x0000, nullptr, Le32(0xFFFFFFFFu), -1, "4294967295 "},
                      ReadCase{"SLThreeBytes", 0x0018, 0x6020, nullptr, "abc", 0, ""},
                      ReadCase{"ISMultiValued", 0x0020, 0x0013, nullptr, "12\\34", 12, "12\\34 "},
                      ReadCase{"DSTruncated", 0x0028, 0x1050, nullptr, "-2.5", -2, "-2.5"},
                      ReadCase{"CSIsNoNumber", 0x0008, 0x0060, nullptr, "5", 0, "5 "},
                      ReadCase{"LOLong", 0x0008, 0x0070, nullptr, std::string(130, 'x'), 0, "(Long Size Data)"},
                      ReadCase{"ATTag", 0x0028, 0x0009, nullptr, Le16(0x0010) + Le16(0x0020), 0, "0010, 0020"},
                      ReadCase{"ATTooShort", 0x0028, 0x0009, nullptr, Le16(0x0010), 0, ""},
                      ReadCase{"FD", 0x0018, 0x9087, nullptr, Double(1.5), 0, "1.500000 "},
                      ReadCase{"OWPixelData", 0x7FE0, 0x0010, "OW", std::string(512, '\x01'), 0, "0"},
                      ReadCase{"NoVRNoGuessBinary", 0x0009, 0x1001, nullptr, std::string("\x01\x00", 2), 1, "1"},
                      ReadCase{"NoVRNoGuessText", 0x0009, 0x1001, nullptr, "AB", 16961, "AB"},
                      ReadCase{"NoVRNoGuessFourBytes", 0x0009, 0x1001, nullptr, "\xff\xff\xff\xff", -1, "-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sequence of undefined length and a pixel element guessed as OB with undefined length each show
// a placeholder instead of their bytes.
TEST(CDicomTagTest, DisplayTextOfContainers)
{
    CDicomTag sequence(0x0008, 0x1140);
    sequence.m_Data.m_dwLength = kUndefinedLength;
    EXPECT_EQ(sequence.GetDisplayText(QString()), QStringLiteral("(Sequence Data)"));
    CDicomTag7FE0 pixels;
    pixels.m_VR.m_strVR.clear();
    pixels.m_VR.m_strGuessedVR = QStringLiteral("OB");
    pixels.m_Data.m_dwLength = kUndefinedLength;
    EXPECT_EQ(pixels.GetDisplayText(QString()), QStringLiteral("(Frame Data)"));
}

// GetDouble reads the raw FD bytes. GetDoubleFromText takes the first DS value (1.5), and
// GetIntFromText truncates it to 1. "-1e300" clamps to INT_MIN. On an IS element GetDoubleFromText
// gives 0, while GetInt still parses "1e3" as 1000.
TEST(CDicomTagTest, FloatsAndTextNumbers)
{
    CDicomTag fd(0x0018, 0x9087);
    const std::string value = Double(-0.25);
    fd.SetValue(value.data(), 8);
    EXPECT_EQ(fd.GetDouble(), -0.25);
    CDicomTag ds(0x0028, 0x1052, 6, reinterpret_cast<const BYTE*>("1.5\\2 "));
    EXPECT_EQ(ds.GetDoubleFromText(), 1.5);
    EXPECT_EQ(ds.GetIntFromText(), 1);
    CDicomTag big(0x0028, 0x1052, 6, reinterpret_cast<const BYTE*>("-1e300"));
    EXPECT_EQ(big.GetIntFromText(), INT_MIN);
    CDicomTag is(0x0020, 0x0013, 4, reinterpret_cast<const BYTE*>("1e3 "));
    EXPECT_EQ(is.GetDoubleFromText(), 0.0); // IS is no DS
    EXPECT_EQ(is.GetInt(), 1000);
}

// Integer rows: leading blanks are skipped, reading stops at a backslash or the first non-number
// character, decimals are truncated toward zero, and an exponent is applied. A sign followed by a
// blank gives 0. Out-of-range values clamp to INT_MAX or INT_MIN.
TEST(NumberTextTest, ParsesLikeTheCScanners)
{
    struct IntCase
    {
        const char* text;
        int value;
    };
    // clang-format off
    const IntCase ints[] = {
        {" 42 ", 42}, {"12\\34", 12}, {"1.9", 1}, {"-3.7", -3}, {"1e3", 1000}, {"", 0}, {"   ", 0},
        {"+5", 5}, {"- 5", 0}, {"abc", 0}, {"7abc", 7}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"1e99", INT_MAX}, {"-1e99", INT_MIN}, {"1e999", INT_MAX}, {"5-3", 5},
    };
    // clang-format on
    for (const IntCase& c : ints)
        EXPECT_EQ(ParseIntText(c.text), c.value) << '"' << c.text << '"';
    struct DoubleCase
    {
        const char* text;
        double value;
    };
    // Double rows: an exponent without digits is ignored ("1e" gives 1), overflow clamps to
    // ±DBL_MAX, underflow gives 0, "inf", "nan" and a doubled sign give 0, and a comma ends the
    // number.
    const DoubleCase doubles[] = {
        {"1.5\\2.5", 1.5}, {" -0.5 ", -0.5},   {"+.25", 0.25},       {"1e", 1.0},     {"", 0.0},
        {"x", 0.0},        {"1e999", DBL_MAX}, {"-1e999", -DBL_MAX}, {"1e-999", 0.0}, {"inf", 0.0},
        {"nan", 0.0},      {"--1", 0.0},       {"1,5", 1.0},
    };
    for (const DoubleCase& c : doubles)
        EXPECT_EQ(ParseDoubleText(c.text), c.value) << '"' << c.text << '"';
    // A null C string parses as 0.
    EXPECT_EQ(ParseIntText(static_cast<const char*>(nullptr)), 0);
    // The view is 5 bytes long with a zero byte inside, so reading stops at that byte and gives
    // 2.5, not a value with the later 9.
    EXPECT_EQ(ParseDoubleText(std::string_view("2.5\0"
                                               "9",
                                               5)),
              2.5);
}

TEST(NumberTextTest, IgnoresACommaDecimalLocale)
{
    // The locale name is copied at once, since the pointer setlocale returns may be overwritten by
    // the next setlocale call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    QTemporaryDir dir;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        // No German locale installed: build one for this test.
        if (RunPeer("localedef -i de_DE -f UTF-8 " + Quoted(dir.path() + QStringLiteral("/de_DE.UTF-8")))) {
            setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1);
            std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
    }
    // Skips, after restoring the locale, when no locale with a decimal comma could be set.
    // Otherwise the checks below would prove nothing.
    if (std::string(std::localeconv()->decimal_point) != ",") {
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    // Under a comma locale, parsing still takes '.' as the decimal point, and FormatFixed6 and the
    // FD display still print a dot.
    EXPECT_EQ(ParseDoubleText("1.5"), 1.5);
    EXPECT_EQ(ParseIntText("-3.7"), -3);
    EXPECT_EQ(FormatFixed6(1.5), QStringLiteral("1.500000"));
    CDicomTag fd(0x0018, 0x9087);
    const std::string value = Double(2.25);
    fd.SetValue(value.data(), 8);
    EXPECT_EQ(fd.GetDisplayText(QString()), QStringLiteral("2.250000 "));
    // Restores the locale and drops LOCPATH so later tests run under the old settings.
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
}

// ---------------------------------------------------------------------------------------
// Trees

/// A sequence with two items of three elements each; the second element of each item is a
/// sequence with one item holding one element.
std::unique_ptr<CDicomTag> MakeSequence()
{
    // Node count: the sequence, plus per item the item, its three children, the nested item and
    // its one element (6). That gives 1 + 2 × 6 = 13.
    auto sequence = std::make_unique<CDicomTag>(0x0008, 0x1140);
    sequence->m_Data.m_dwLength = kUndefinedLength;
    for (int i = 0; i < 2; ++i) {
        auto* item = new CDicomTag(0xFFFE, 0xE000);
        item->m_Data.m_dwLength = kUndefinedLength;
        item->AddChild(new CDicomTag(0x0008, 0x1150, QStringLiteral("1.2.3"), QString()));
        auto* nested = new CDicomTag(0x0008, 0x1155 + 0); // UI, made a sequence by its child
        auto* nestedItem = new CDicomTag(0xFFFE, 0xE000);
        nestedItem->AddChild(new CDicomTag(0x0010, 0x0010, QStringLiteral("DOE"), QString()));
        nested->AddChild(nestedItem);
        item->AddChild(nested);
        item->AddChild(new CDicomTag(0x0010, 0x0020, QStringLiteral("ID") + QString::number(i), QString()));
        sequence->AddChild(item);
    }
    return sequence;
}

/// Checks that every parent pointer below node points at its holder, and counts the nodes.
int CheckParents(const CDicomTag* node)
{
    // Counts the node itself plus all its descendants, checking each child's parent pointer on the
    // way down.
    int count = 1;
    for (const CDicomTag* child : node->m_arrChildren) {
        EXPECT_EQ(child->m_pParent, node);
        count += CheckParents(child);
    }
    return count;
}

// The copy constructor deep-copies children: new pointers, with parents pointing into the copy. It
// keeps the source's own parent pointer, here &holder, and keeps the undefined length with no
// value buffer.
TEST(CDicomTagTest, CopyFromCopiesNestedSequencesWithTheirParents)
{
    CDicomTag holder(0xFFFE, 0xE000);
    std::unique_ptr<CDicomTag> source = MakeSequence();
    source->m_pParent = &holder;
    CDicomTag copy(source.get());
    EXPECT_EQ(copy.m_pParent, &holder);
    EXPECT_EQ(CheckParents(&copy), CheckParents(source.get()));
    ASSERT_EQ(copy.m_arrChildren.size(), 2u);
    EXPECT_NE(copy.m_arrChildren[0], source->m_arrChildren[0]);
    EXPECT_EQ(ValueOf(*copy.m_arrChildren[1]->m_arrChildren[2]), "ID1 ");
    EXPECT_EQ(copy.m_Data.m_dwLength, kUndefinedLength);
    EXPECT_EQ(copy.m_Data.m_pData, nullptr);
    // Once the source tree is freed, the copy still walks all 13 nodes, so no node of the copy
    // belongs to the source.
    source.reset(); // the copy owns nothing of the source
    EXPECT_EQ(CheckParents(&copy), 13);

    // Copying a descendant over its ancestor reads it before the tree goes.
    CDicomTag* nestedItem = copy.m_arrChildren[0]->m_arrChildren[1]->m_arrChildren[0];
    // Copying a grandchild's item over the root replaces the whole tree. The result is an item
    // (group 0xFFFE) with the single "DOE " element: 2 nodes.
    EXPECT_TRUE(copy.CopyFrom(nestedItem));
    EXPECT_EQ(copy.m_wGroup, 0xFFFE);
    ASSERT_EQ(copy.m_arrChildren.size(), 1u);
    EXPECT_EQ(ValueOf(*copy.m_arrChildren[0]), "DOE ");
    EXPECT_EQ(CheckParents(&copy), 2);
    EXPECT_FALSE(copy.CopyFrom(nullptr));
}

// With failing allocations, CopyFrom returns false but still takes the source's tag numbers,
// leaving no value buffer and zero length. SetValue, GetValueCopy and EncodeText fail the same
// way.
TEST(CDicomTagTest, FailedAllocationsLeaveElementsWithoutValue)
{
    const CDicomTag source(0x0010, 0x0010, QStringLiteral("DOE"), QString());
    CDicomTag copy;
    CDicomTag padded(0x0010, 0x0010);
    {
        FailingAllocations failing;
        EXPECT_FALSE(copy.CopyFrom(&source));
        EXPECT_FALSE(padded.SetValue("abc", 3));
        EXPECT_EQ(copy.GetValueCopy(), nullptr);
        EXPECT_EQ(CDicomTag::EncodeText(QString(), QStringLiteral("x")), nullptr);
    }
    EXPECT_EQ(copy.m_wGroup, 0x0010);
    EXPECT_EQ(copy.m_Data.m_pData, nullptr);
    EXPECT_EQ(copy.m_Data.LengthInUse(), 0u);
    EXPECT_EQ(padded.m_Data.LengthInUse(), 0u);

    // The pad byte of an odd value cannot be added: the value goes.
    ASSERT_TRUE(padded.SetValue("ab", 2));
    // Setting the short length to 1 makes the stored value look odd, so PadToEven must grow the
    // buffer. When that allocation fails, the value is dropped entirely.
    padded.m_Data.m_wLength = 1;
    {
        FailingAllocations failing;
        padded.PadToEven();
    }
    EXPECT_EQ(padded.m_Data.m_pData, nullptr);
    EXPECT_EQ(padded.m_Data.LengthInUse(), 0u);
}

// SetChild inserts a copy in tag order: 0008,0000 < 0008,0100 < 0008,0102, so the new element
// lands at index 1. A child with the same tag is overwritten in place, keeping its pointer and
// parent.
TEST(CDicomTagTest, SetChildInsertsInTagOrderOrReplacesInPlace)
{
    CDicomTag item(0xFFFE, 0xE000);
    item.AddChild(new CDicomTag(0x0008, 0x0000));
    item.AddChild(new CDicomTag(0x0008, 0x0102));
    item.AddChild(new CDicomTag(0x0010, 0x0010));
    const CDicomTag value(0x0008, 0x0100, QStringLiteral("T-1"), QString());
    EXPECT_FALSE(item.SetChild(nullptr));
    ASSERT_TRUE(item.SetChild(&value));
    ASSERT_EQ(item.m_arrChildren.size(), 4u);
    EXPECT_EQ(item.m_arrChildren[1]->m_wElement, 0x0100);
    EXPECT_EQ(item.m_arrChildren[1]->m_pParent, &item);

    CDicomTag* existing = item.m_arrChildren[3];
    const CDicomTag name(0x0010, 0x0010, QStringLiteral("DOE"), QString());
    ASSERT_TRUE(item.SetChild(&name));
    EXPECT_EQ(item.m_arrChildren[3], existing);
    EXPECT_EQ(ValueOf(*existing), "DOE ");
    EXPECT_EQ(existing->m_pParent, &item);
    EXPECT_EQ(item.m_arrChildren.size(), 4u);
}

// Source frames are 10, 20 and 30 bytes filled with 1, 2 and 3. The copy's own 5-byte frame must
// be replaced, each copied frame needs its own buffer with equal size and content, and a failed
// copy leaves no frames.
TEST(CDicomTag7FE0Test, CopyFromDuplicatesEveryBuffer)
{
    CDicomTag7FE0 source;
    for (int i = 1; i <= 3; ++i) {
        auto* frame = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(i * 10)));
        std::memset(frame, i, static_cast<std::size_t>(i * 10));
        source.AddFrame(frame, i * 10);
    }
    CDicomTag7FE0 copy;
    copy.AddFrame(static_cast<BYTE*>(std::malloc(5)), 5); // freed by the copy
    EXPECT_TRUE(copy.CopyFrom(&source));
    ASSERT_EQ(copy.m_arrFrames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(copy.m_arrFrames[i], source.m_arrFrames[i]);
        EXPECT_EQ(copy.m_arrFrameSizes[i], source.m_arrFrameSizes[i]);
        EXPECT_EQ(
            std::memcmp(copy.m_arrFrames[i], source.m_arrFrames[i], static_cast<std::size_t>(copy.m_arrFrameSizes[i])),
            0);
    }
    // A Pixel Data element read into a plain element (inside an item, or MPEG data) has no
    // frames to copy.
    const CDicomTag plain(0x7FE0, 0x0010, 4, reinterpret_cast<const BYTE*>("abcd"));
    // Copying a plain Pixel Data element empties the frame lists and takes its plain value.
    EXPECT_TRUE(copy.CopyFrom(&plain));
    EXPECT_TRUE(copy.m_arrFrames.empty());
    EXPECT_EQ(ValueOf(copy), "abcd");
    {
        FailingAllocations failing;
        EXPECT_FALSE(copy.CopyFrom(&source));
    }
    EXPECT_TRUE(copy.m_arrFrames.empty());
}

} // namespace
