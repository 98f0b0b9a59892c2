/*
 * Tests MCNetField, one data element with tag, VR, 16- or 32-bit length, value and nested items,
 * and MCNetFieldArray, the tag-ordered list that encodes, decodes and dumps those elements.
 * Encoding and decoding cover implicit little, explicit little and explicit big endian, and the
 * dump produces a text listing. Helpers build elements through SetText, SetUS and SetValue; lists
 * are filled with Add or AddFront and compared against byte vectors built with DataSetBytes. Round
 * trips check that Decode followed by Encode gives back the same bytes. Failure cases check that
 * Decode clears the list first, stops at the first malformed element while keeping those before
 * it, and holds to nesting and element-count bounds.
 */
#include "netprint/MCNetField.h"
#include "netprint/MCNetFieldArray.h"

#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

MCNetField Text(WORD group, WORD element, const char* text)
{
    MCNetField f;
    f.SetText(group, element, text);
    return f;
}

MCNetField US(WORD group, WORD element, WORD value)
{
    MCNetField f;
    f.SetUS(group, element, value);
    return f;
}

// Passes the raw bytes to SetValue, which pads an odd length according to the tag's VR.
MCNetField Raw(WORD group, WORD element, const std::vector<BYTE>& value)
{
    MCNetField f;
    f.SetValue(group, element, static_cast<DWORD>(value.size()), value.data());
    return f;
}

// A failed Encode is a non-fatal expectation, and whatever it left in out is still returned, so a
// failing case reports both the failure and the byte mismatch.
std::vector<BYTE> EncodeList(MCNetFieldArray& list, BYTE mode)
{
    std::vector<BYTE> out;
    EXPECT_TRUE(list.Encode(mode, out));
    return out;
}

} // namespace

TEST(MCNetFieldTest, SetValuePadsOddValuesByVR)
{
    // The 17 characters of this UI value become 18 bytes ending in 0x00.
    MCNetField uid = Text(0x0000, 0x0002, "1.2.840.10008.1.2");
    EXPECT_STREQ(uid.m_szVR, "UI");
    EXPECT_STREQ(uid.m_szName, "Affected SOP Class UID");
    // Short-length VRs keep the length in m_nLength16 with m_nLength32 at zero; the long-length
    // pixel data element below does the reverse.
    ASSERT_EQ(uid.m_nLength16, 18);
    EXPECT_EQ(uid.m_nLength32, 0u);
    EXPECT_EQ(uid.m_pValue[17], 0x00);

    // A CS value is padded with a space instead, so LOW becomes 4 bytes ending in 0x20.
    MCNetField cs = Text(0x2000, 0x0020, "LOW");
    ASSERT_EQ(cs.GetValueLength(), 4u);
    EXPECT_EQ(cs.m_pValue[3], 0x20);

    // Three raw bytes are padded to 4 here as well.
    MCNetField ob = Raw(0x7FE0, 0x0010, {1, 2, 3});
    EXPECT_EQ(ob.m_nLength16, 0);
    EXPECT_EQ(ob.m_nLength32, 4u); // long-length VR

    // An undefined length is stored as given, with no value buffer.
    MCNetField undefinedLength;
    undefinedLength.SetValue(0x2010, 0x0500, kNetUndefinedLength, nullptr);
    EXPECT_EQ(undefinedLength.m_nLength32, kNetUndefinedLength);
    EXPECT_EQ(undefinedLength.m_pValue, nullptr);

    // The two-argument constructor looks up the VR from the tag alone.
    MCNetField groupLength(0x0009, 0x0000); // unknown group: a group length is UL
    EXPECT_STREQ(groupLength.m_szVR, "UL");
}

TEST(MCNetFieldTest, AddKeepsTagOrderAndReplacesTheSameTag)
{
    MCNetFieldArray list;
    // The elements are added out of order; the list ends up sorted by element number: 0000, 0002,
    // 0110, 0800.
    list.Add(US(0x0000, 0x0800, 0x0101));
    list.Add(Text(0x0000, 0x0002, "1.2.840.10008.1.1"));
    list.Add(US(0x0000, 0x0110, 7));
    list.Add(US(0x0000, 0x0110, 8)); // replaces
    // AddFront puts the group length element first; its tag also sorts first, so the expected
    // order holds either way.
    list.AddFront(MCNetField(0x0000, 0x0000));
    ASSERT_EQ(list.GetCount(), 4u);
    const WORD expected[] = {0x0000, 0x0002, 0x0110, 0x0800};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(list.m_arrFields[i]->m_nElement, expected[i]);
    WORD id = 0;
    // Find returns the replacing element, whose value is 8, not 7.
    ASSERT_TRUE(list.Find(0x0000, 0x0110)->GetUS(&id));
    EXPECT_EQ(id, 8);

    // The copy's count stays 4 after the source is cleared.
    MCNetFieldArray copy(list);
    list.Clear();
    EXPECT_EQ(copy.GetCount(), 4u);
}

TEST(MCNetFieldTest, EncodesElementsInEachMode)
{
    // Each case is one element, a mode and its full expected encoding. Implicit little endian
    // writes group, element and a 4-byte length, all little-endian. Explicit modes add the two VR
    // letters and a 2-byte length; OB and OW get two zero bytes and a 4-byte length instead. In
    // big endian, tag and length bytes are swapped and US is written high byte first. OW values
    // are swapped per 16-bit word, so 9,8 becomes 8,9, while OB bytes stay in order.
    struct Case
    {
        const char* name;
        MCNetField field;
        BYTE mode;
        std::vector<BYTE> bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"UsImplicit", US(0x0000, 0x0100, 0x0030), NET_IMPLICIT_LITTLE, {0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x30, 0x00}},
        {"IsExplicitLittle", Text(0x2000, 0x0010, "1"), NET_EXPLICIT_LITTLE, {0x00, 0x20, 0x10, 0x00, 'I', 'S', 0x02, 0x00, '1', ' '}},
        {"IsExplicitBig", Text(0x2000, 0x0010, "1"), NET_EXPLICIT_BIG, {0x20, 0x00, 0x00, 0x10, 'I', 'S', 0x00, 0x02, '1', ' '}},
        {"UsBigReversed", US(0x2020, 0x0010, 0x0102), NET_EXPLICIT_BIG, {0x20, 0x20, 0x00, 0x10, 'U', 'S', 0x00, 0x02, 0x01, 0x02}},
        {"ObExplicitLong", Raw(0x0042, 0x0011, {9, 8}), NET_EXPLICIT_LITTLE,
         {0x42, 0x00, 0x11, 0x00, 'O', 'B', 0, 0, 0x02, 0, 0, 0, 9, 8}},
        {"ObBigNotReordered", Raw(0x0042, 0x0011, {9, 8}), NET_EXPLICIT_BIG,
         {0x00, 0x42, 0x00, 0x11, 'O', 'B', 0, 0, 0, 0, 0, 0x02, 9, 8}},
        {"OwBigReordered", Raw(0x7FE0, 0x0010, {9, 8}), NET_EXPLICIT_BIG,
         {0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0, 0, 0, 0, 0, 0x02, 8, 9}},
    };
    // clang-format on
    for (const Case& c : cases) {
        MCNetFieldArray list;
        list.Add(c.field);
        EXPECT_EQ(EncodeList(list, c.mode), c.bytes) << c.name;
        // GetEncodedLength must predict the exact size: 8 + 2 = 10 for the implicit US, 12 + 2 =
        // 14 for the explicit OB.
        EXPECT_EQ(c.field.GetEncodedLength(c.mode), c.bytes.size()) << c.name;
    }
}

TEST(MCNetFieldTest, GroupLengthCountsTheOtherCommandElements)
{
    MCNetFieldArray list;
    list.Add(Text(0x0000, 0x0002, "1.2.840.10008.1.1"));
    list.Add(US(0x0000, 0x0100, 0x0030));
    list.Add(US(0x0000, 0x0110, 1));
    list.Add(US(0x0000, 0x0800, 0x0101));
    // The (0000,0000) group length is added without a value; the encoded bytes show Encode writing
    // it.
    list.AddFront(MCNetField(0x0000, 0x0000));
    const std::vector<BYTE> bytes = EncodeList(list, NET_IMPLICIT_LITTLE);
    // 68 bytes: 12 for the group length element (8 header + 4), 8 + 18 = 26 for the UI and 10 for
    // each of the three US elements. The group length value is 68 - 12 = 56, the bytes after it.
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 12),
              DataSetBytes().ImplicitHeader(0x0000, 0x0000, 4).U32(56).Vector());
}

TEST(MCNetFieldTest, RefusesToEncodeWhatItCannotWrite)
{
    MCNetFieldArray empty;
    std::vector<BYTE> out{1};
    // A list with nothing to encode fails, and out is cleared rather than left holding its old
    // byte.
    EXPECT_FALSE(empty.Encode(NET_IMPLICIT_LITTLE, out));
    EXPECT_TRUE(out.empty());

    // A length that promises bytes the field does not hold: never a header alone.
    MCNetField hollow(0x2000, 0x0030);
    // The field claims 10 value bytes but holds none; the whole list fails and out stays empty,
    // although the element before it is fine.
    hollow.m_nLength16 = 10;
    MCNetFieldArray list;
    list.Add(US(0x2000, 0x0010, 1));
    list.Add(hollow);
    EXPECT_FALSE(list.Encode(NET_IMPLICIT_LITTLE, out));
    EXPECT_TRUE(out.empty());

    // A short VR with more than 16 bits of length cannot go explicit.
    MCNetFieldArray longText;
    // 0x10002 = 65538 bytes: implicit mode writes a 4-byte length for every element, but an
    // explicit short-VR length field holds at most 65535.
    longText.Add(Raw(0x2010, 0x0150, std::vector<BYTE>(0x10002, 'a')));
    EXPECT_TRUE(longText.Encode(NET_IMPLICIT_LITTLE, out));
    EXPECT_FALSE(longText.Encode(NET_EXPLICIT_LITTLE, out));

    // An unknown mode writes nothing and succeeds.
    EXPECT_TRUE(list.Decode(NET_IMPLICIT_LITTLE, nullptr, 0));
    MCNetFieldArray one;
    one.Add(US(0x2000, 0x0010, 1));
    // Mode 7 is none of the three modes, so Encode returns true with an empty result; the Decode
    // table below expects an unknown mode to fail instead.
    EXPECT_TRUE(one.Encode(7, out));
    EXPECT_TRUE(out.empty());
}

// A data set holding most VR families, a defined-length sequence and a nested one of
// undefined length: encode, decode and encode again gives the same bytes in every mode.
TEST(MCNetFieldTest, RoundTripsEveryModeAndVR)
{
    // AddItem takes the mode, so the list is built anew for each mode rather than shared.
    auto build = [](BYTE mode) {
        MCNetFieldArray list;
        list.Add(Text(0x0008, 0x0016, "1.2.3"));                           // UI
        list.Add(Raw(0x0008, 0x0030, {'0', '9', '3', '0', '1', '5'}));     // TM
        list.Add(Raw(0x0018, 0x1063, {'0', '.', '3', '3'}));               // DS
        list.Add(US(0x0028, 0x0010, 0x1234));                              // US
        list.Add(Raw(0x0028, 0x0106, {0xFE, 0xFF}));                       // US or SS
        list.Add(Raw(0x0018, 0x6020, {1, 2, 3, 4}));                       // SL
        list.Add(Raw(0x0018, 0x9087, {1, 2, 3, 4, 5, 6, 7, 8}));           // FD
        list.Add(Raw(0x0020, 0x9165, {0x28, 0x00, 0x10, 0x00}));           // AT
        list.Add(Raw(0x0070, 0x0022, {1, 2, 3, 4, 5, 6, 7, 8}));           // FL
        list.Add(Raw(0x0028, 0x1201, {1, 2, 3, 4}));                       // OW
        list.Add(Text(0x0018, 0x0010, "Contrast with a long text value")); // LO
        list.Add(Raw(0x0040, 0xA160, std::vector<BYTE>(300, 'x')));        // UT
        // The inner item and the nested sequence are switched to undefined length after AddItem,
        // while the outer item and sequence keep defined lengths, so both length styles appear in
        // one data set.
        MCNetField inner(0xFFFE, 0xE000);
        MCNetField ref = Text(0x0008, 0x1155, "1.2.3.4");
        inner.AddItem(mode, &ref);
        inner.m_nLength32 = kNetUndefinedLength;
        MCNetField nested(0x0008, 0x1140); // Referenced Image Sequence, undefined length
        nested.AddItem(mode, &inner);
        nested.m_nLength32 = kNetUndefinedLength;
        MCNetField item(0xFFFE, 0xE000);
        MCNetField cls = Text(0x0008, 0x1150, "1.2.840.10008.5.1.1.1");
        item.AddItem(mode, &cls);
        item.AddItem(mode, &nested);
        MCNetField sequence(0x2010, 0x0500);
        sequence.AddItem(mode, &item);
        list.Add(sequence);
        return list;
    };
    for (BYTE mode : {NET_IMPLICIT_LITTLE, NET_EXPLICIT_LITTLE, NET_EXPLICIT_BIG}) {
        SCOPED_TRACE(static_cast<int>(mode));
        MCNetFieldArray list = build(mode);
        const std::vector<BYTE> bytes = EncodeList(list, mode);
        MCNetFieldArray decoded;
        // Decode must accept the bytes, keep the same number of top-level elements and re-encode
        // to identical bytes.
        ASSERT_TRUE(decoded.Decode(mode, bytes.data(), bytes.size()));
        ASSERT_EQ(decoded.GetCount(), list.GetCount());
        EXPECT_EQ(EncodeList(decoded, mode), bytes);
        for (std::size_t i = 0; i < list.GetCount(); ++i) {
            const MCNetField* a = list.m_arrFields[i];
            const MCNetField* b = decoded.m_arrFields[i];
            EXPECT_EQ(a->m_nElement, b->m_nElement);
            EXPECT_STREQ(a->m_szVR, b->m_szVR);
            EXPECT_EQ(ValueOf(a), ValueOf(b)) << a->m_szName;
        }
        const MCNetField* sequence = decoded.Find(0x2010, 0x0500);
        ASSERT_EQ(sequence->m_arrItems.size(), 1u);
        // Inside an item, children keep the order they were added in: (0008,1150) at index 0 stays
        // before (0008,1140) at index 1, although the lower tag would sort first.
        const MCNetField& nested = sequence->m_arrItems[0].m_arrItems[1];
        EXPECT_EQ(nested.m_nLength32, kNetUndefinedLength);
        ASSERT_EQ(nested.m_arrItems.size(), 1u);
        // The 7-character UID keeps its 0x00 pad byte after decoding, so its value is 8 bytes.
        EXPECT_EQ(ValueOf(&nested.m_arrItems[0].m_arrItems[0]), std::string("1.2.3.4\0", 8));
    }
}

TEST(MCNetFieldTest, ReferencedFilmSessionSequenceHasDefinedLengthsInExplicitVR)
{
    MCNetField cls = Text(0x0008, 0x1150, "1.2.840.10008.5.1.1.1"); // 22 bytes
    MCNetField inst = Text(0x0008, 0x1155, "1.2.3.4");              // 8 bytes
    MCNetField item(0xFFFE, 0xE000);
    item.AddItem(NET_EXPLICIT_LITTLE, &cls);
    item.AddItem(NET_EXPLICIT_LITTLE, &inst);
    MCNetField sequence(0x2010, 0x0500);
    sequence.AddItem(NET_EXPLICIT_LITTLE, &item);
    MCNetFieldArray list;
    list.Add(sequence);
    // The sequence length is 54 = 8 for the item tag and length + 30 (8-byte UI header + 22) + 16
    // (8 + 8), and the item length is 30 + 16 = 46. SQ uses the 12-byte long header in explicit
    // VR, and UI the 8-byte short one.
    const std::vector<BYTE> expected = DataSetBytes()
                                           .LongHeader(0x2010, 0x0500, "SQ", 8 + 30 + 16)
                                           .Tag(0xFFFE, 0xE000)
                                           .U32(30 + 16)
                                           .ShortHeader(0x0008, 0x1150, "UI", 22)
                                           .Raw(std::string("1.2.840.10008.5.1.1.1\0", 22))
                                           .ShortHeader(0x0008, 0x1155, "UI", 8)
                                           .Raw(std::string("1.2.3.4\0", 8))
                                           .Vector();
    EXPECT_EQ(EncodeList(list, NET_EXPLICIT_LITTLE), expected);
}

TEST(MCNetFieldTest, DecodesDelimitedSequencesAndEncapsulatedFragments)
{
    // An explicit data set from a peer: an empty sequence written as a lone delimiter, an
    // undefined-length sequence of one undefined-length item, and inside an item an OB of
    // undefined length whose items are raw fragments.
    const std::vector<BYTE> bytes = DataSetBytes()
                                        .LongHeader(0x0008, 0x1140, "SQ", 8)
                                        .Tag(0xFFFE, 0xE0DD)
                                        .U32(0)
                                        .LongHeader(0x2020, 0x0110, "SQ", kNetUndefinedLength)
                                        .Tag(0xFFFE, 0xE000)
                                        .U32(kNetUndefinedLength)
                                        .ShortHeader(0x0028, 0x0010, "US", 2)
                                        .U16(64)
                                        .LongHeader(0x7FE0, 0x0010, "OB", kNetUndefinedLength)
                                        .Tag(0xFFFE, 0xE000)
                                        .U32(0)
                                        .Tag(0xFFFE, 0xE000)
                                        .U32(4)
                                        .U8(1)
                                        .U8(2)
                                        .U8(3)
                                        .U8(4)
                                        .Tag(0xFFFE, 0xE0DD)
                                        .U32(0)
                                        .Tag(0xFFFE, 0xE00D)
                                        .U32(0)
                                        .Tag(0xFFFE, 0xE0DD)
                                        .U32(0)
                                        .Vector();
    MCNetFieldArray list;
    ASSERT_TRUE(list.Decode(NET_EXPLICIT_LITTLE, bytes.data(), bytes.size()));
    ASSERT_EQ(list.GetCount(), 2u);
    // The lone delimiter decodes to a sequence of length 0 with no items, although its declared
    // length was 8.
    EXPECT_EQ(list.Find(0x0008, 0x1140)->m_nLength32, 0u);
    EXPECT_TRUE(list.Find(0x0008, 0x1140)->m_arrItems.empty());
    // at() checks that the undefined-length sequence holds an item; that item holds the US and the
    // OB.
    const MCNetField& item = list.Find(0x2020, 0x0110)->m_arrItems.at(0);
    ASSERT_EQ(item.m_arrItems.size(), 2u);
    const MCNetField& pixels = item.m_arrItems[1];
    // The undefined-length OB decodes into two fragment items: an empty one, then the four bytes.
    ASSERT_EQ(pixels.m_arrItems.size(), 2u);
    EXPECT_EQ(ValueOf(&pixels.m_arrItems[1]), std::string("\1\2\3\4"));
}

TEST(MCNetFieldTest, DecodePutsTagsInOrderAndKeepsTheLastOfATag)
{
    // The input is out of tag order and repeats (2000,0040).
    const std::vector<BYTE> bytes = DataSetBytes()
                                        .ImplicitHeader(0x2000, 0x0040, 6)
                                        .Raw("BIN_1 ")
                                        .ImplicitHeader(0x2000, 0x0010, 2)
                                        .Raw("1 ")
                                        .ImplicitHeader(0x2000, 0x0040, 6)
                                        .Raw("BIN_2 ")
                                        .ImplicitHeader(0x0008, 0x0016, 2)
                                        .Raw("1")
                                        .U8(0)
                                        .Vector();
    MCNetFieldArray list;
    ASSERT_TRUE(list.Decode(NET_IMPLICIT_LITTLE, bytes.data(), bytes.size()));
    // Three elements remain, sorted by tag with the group 0008 element first; the later
    // (2000,0040) value replaces the earlier.
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.m_arrFields[0]->m_nGroup, 0x0008);
    EXPECT_EQ(list.m_arrFields[1]->m_nElement, 0x0010);
    EXPECT_EQ(ValueOf(list.m_arrFields[2]), "BIN_2 ");
}

TEST(MCNetFieldTest, DecodeFailsOnMalformedInputButKeepsWhatCameBefore)
{
    const std::vector<BYTE> good = DataSetBytes().ImplicitHeader(0x2000, 0x0010, 2).Raw("1 ").Vector();
    auto nestedSequences = [](int depth) {
        // depth sequences, each holding one defined-length item that holds the next
        std::vector<BYTE> inner = DataSetBytes().ImplicitHeader(0x0008, 0x1150, 2).Raw("1").U8(0).Vector();
        for (int i = 0; i < depth; ++i) {
            // Each level wraps inner in a defined-length item and then a sequence whose length is
            // the item's size, so depth n gives n nested sequences.
            const std::vector<BYTE> item =
                DataSetBytes().Tag(0xFFFE, 0xE000).U32(static_cast<std::uint32_t>(inner.size())).Append(inner).Vector();
            inner = DataSetBytes()
                        .ImplicitHeader(0x0008, 0x1140, static_cast<std::uint32_t>(item.size()))
                        .Append(item)
                        .Vector();
        }
        return inner;
    };
    struct Case
    {
        const char* name;
        BYTE mode;
        std::vector<BYTE> bytes;
        bool ok;
        // The number of top-level elements left in the list after Decode returns.
        std::size_t kept;
    };
    // clang-format off
    const Case cases[] = {
        {"Good", NET_IMPLICIT_LITTLE, good, true, 1},
        {"StrayByte", NET_IMPLICIT_LITTLE, Concat(good, {0x00}), false, 1},
        {"HeaderCut", NET_IMPLICIT_LITTLE, Concat(good, {0x00, 0x20, 0x20, 0x00, 0x02}), false, 1},
        {"ValuePastEnd", NET_IMPLICIT_LITTLE, Concat(good, DataSetBytes().ImplicitHeader(0x2000, 0x0020, 6).Raw("HIGH").Vector()), false, 1},
        {"LengthNearlyFourGiB", NET_IMPLICIT_LITTLE, DataSetBytes().ImplicitHeader(0x2000, 0x0020, 0xFFFFFFF0u).Raw("HIGH").Vector(), false, 0},
        {"UndefinedLengthText", NET_IMPLICIT_LITTLE, DataSetBytes().ImplicitHeader(0x2000, 0x0020, kNetUndefinedLength).Vector(), false, 0},
        {"ExplicitOBPastEnd", NET_EXPLICIT_LITTLE, DataSetBytes().LongHeader(0x7FE0, 0x0010, "OB", kNetUndefinedLength - 1).U32(0).Vector(), false, 0},
        {"ItemPastSequenceEnd", NET_IMPLICIT_LITTLE,
         DataSetBytes().ImplicitHeader(0x2010, 0x0500, 8).Tag(0xFFFE, 0xE000).U32(8).ImplicitHeader(0x0008, 0x1150, 0).Vector(), false, 0},
        {"NotAnItem", NET_IMPLICIT_LITTLE,
         DataSetBytes().ImplicitHeader(0x2010, 0x0500, 10).ImplicitHeader(0x0008, 0x1150, 2).Raw("1").U8(0).Vector(), false, 0},
        {"UnendedSequence", NET_EXPLICIT_LITTLE,
         DataSetBytes().LongHeader(0x2010, 0x0500, "SQ", kNetUndefinedLength).Tag(0xFFFE, 0xE000).U32(kNetUndefinedLength).Vector(), false, 0},
        {"SixteenLevels", NET_IMPLICIT_LITTLE, nestedSequences(16), true, 1},
        {"SeventeenLevels", NET_IMPLICIT_LITTLE, nestedSequences(17), false, 0},
        {"EmptyInput", NET_EXPLICIT_BIG, {}, true, 0},
        {"UnknownMode", 3, good, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Elements decoded before the bad one are kept. StrayByte, HeaderCut and ValuePastEnd keep
        // the good element; an error inside the first element leaves none. In ItemPastSequenceEnd,
        // the 8-byte sequence holds only the item header, so the item's 8 declared bytes would run
        // past it. Sixteen nesting levels pass and seventeen fail. Empty input succeeds with
        // nothing, and mode 3 fails.
        MCNetFieldArray list;
        list.Add(US(0x0000, 0x0900, 0)); // cleared by Decode
        EXPECT_EQ(list.Decode(c.mode, c.bytes.data(), c.bytes.size()), c.ok) << c.name;
        EXPECT_EQ(list.GetCount(), c.kept) << c.name;
    }
}

TEST(MCNetFieldTest, DecodeAndDumpAreBounded)
{
    // A sequence of n empty items: n items and one element.
    auto itemsOf = [](std::size_t n) {
        DataSetBytes b;
        // Each empty item is 8 bytes (tag and zero length), so the sequence length is n * 8.
        b.ImplicitHeader(0x2010, 0x0510, static_cast<std::uint32_t>(n * 8));
        for (std::size_t i = 0; i < n; ++i)
            b.Item(0);
        return b.Vector();
    };
    // kMaxNetDecodedElements - 1 items plus the sequence itself reach the bound exactly and
    // decode; one more item goes over and fails.
    for (const auto& [items, ok] :
         {std::pair{kMaxNetDecodedElements - 1, true}, std::pair{kMaxNetDecodedElements, false}}) {
        const std::vector<BYTE> bytes = itemsOf(items);
        MCNetFieldArray list;
        // overBound starts at the opposite of the expected value, so the check shows Decode writes
        // it both ways.
        bool overBound = !ok;
        EXPECT_EQ(list.Decode(NET_IMPLICIT_LITTLE, bytes.data(), bytes.size(), &overBound), ok) << items;
        EXPECT_EQ(overBound, !ok) << items;
    }
    bool overBound = true;
    MCNetFieldArray list;
    const std::vector<BYTE> stray{0x00};
    EXPECT_FALSE(list.Decode(NET_IMPLICIT_LITTLE, stray.data(), stray.size(), &overBound));
    EXPECT_FALSE(overBound); // malformed, not too large

    // One line per element up to the bound, then one line for the rest.
    MCNetField sequence(0x2010, 0x0510);
    MCNetField item(0xFFFE, 0xE000);
    const MCNetField uid = Text(0x0008, 0x1155, "1.2");
    item.AddItem(NET_IMPLICIT_LITTLE, &uid);
    // Each item holds one UID, so there are kMaxNetDumpLines + 1 element lines counting the
    // sequence's own line, one more than the dump shows.
    for (std::size_t i = 0; i < kMaxNetDumpLines; ++i)
        sequence.AddItem(NET_IMPLICIT_LITTLE, &item);
    MCNetFieldArray big;
    big.Add(sequence);
    const QString dump = big.Dump();
    // 2 heading lines + kMaxNetDumpLines element lines + 1 line counting the one left out.
    EXPECT_EQ(dump.count(QStringLiteral("\r\n")), 2 + kMaxNetDumpLines + 1);
    EXPECT_TRUE(dump.endsWith(QStringLiteral("          ... 1 more lines are not shown\r\n")))
        << dump.right(200).toStdString();
}

TEST(MCNetFieldTest, DumpWritesTheLogLines)
{
    MCNetFieldArray list;
    list.Add(Text(0x0000, 0x0002, "1.2.840.10008.1.1"));
    list.Add(US(0x0000, 0x0100, 0x8030));
    list.Add(US(0x0000, 0x0110, 0x1A));
    list.Add(US(0x0000, 0x0800, 0x0101));
    list.Add(US(0x0000, 0x0900, 0x0000));
    list.AddFront(MCNetField(0x0000, 0x0000));
    std::vector<BYTE> bytes;
    // Encode runs before Dump. The dumped group length is 66 = 26 for the UI element + 10 for each
    // of the four US elements.
    ASSERT_TRUE(list.Encode(NET_IMPLICIT_LITTLE, bytes));
    // Lines end in CR LF and fields are tab-separated. These US values are shown in hex with a
    // trailing H and no leading zeros, so 0x0101 shows as 101H.
    EXPECT_EQ(list.Dump().toStdString(), "        - Message Contents:\r\n"
                                         "          Group\t Elem\t VR\t Size\t Data\r\n"
                                         "          0000\t 0000\t UL\t 4\t 66\r\n"
                                         "          0000\t 0002\t UI\t 18\t 1.2.840.10008.1.1\r\n"
                                         "          0000\t 0100\t US\t 2\t 8030H\r\n"
                                         "          0000\t 0110\t US\t 2\t 1AH\r\n"
                                         "          0000\t 0800\t US\t 2\t 101H\r\n"
                                         "          0000\t 0900\t US\t 2\t 0H\r\n");

    MCNetFieldArray empty;
    // An empty list dumps nothing, not even the two heading lines.
    EXPECT_TRUE(empty.Dump().isEmpty());
}

TEST(MCNetFieldTest, DumpShowsNumbersSequencesAndOddSizes)
{
    MCNetField item(0xFFFE, 0xE000);
    MCNetField ref = Text(0x0008, 0x1150, "1.2.840.10008.5.1.1.1");
    item.AddItem(NET_IMPLICIT_LITTLE, &ref);
    MCNetField sequence(0x2010, 0x0500);
    sequence.AddItem(NET_IMPLICIT_LITTLE, &item);
    MCNetFieldArray list;
    list.Add(Raw(0x0000, 0x0900, {0x10, 0x01, 0x00, 0x00})); // a status of 4 bytes is no 16-bit value
    list.Add(Text(0x2000, 0x0020, "MED "));
    list.Add(sequence);
    list.Add(US(0x2020, 0x0010, 1));
    list.Add(Raw(0x0018, 0x6020, {0xFF, 0xFF, 0xFF, 0xFF})); // SL
    list.Add(Raw(0x7FE0, 0x0010, {1, 2, 3, 4}));
    // The dump is in tag order regardless of add order. The 4-byte status shows as 272, the
    // little-endian 0x00000110, and the SL bytes FF FF FF FF show as -1. CS text keeps its
    // trailing space. The sequence shows size 38 = 8 item header + 8 + 22 for the UI, no data, and
    // its child on a further-indented line. The (2020,0010) US is decimal, and the pixel data
    // shows only its size under OW.
    EXPECT_EQ(list.Dump().toStdString(), "        - Message Contents:\r\n"
                                         "          Group\t Elem\t VR\t Size\t Data\r\n"
                                         "          0000\t 0900\t US\t 4\t 272\r\n"
                                         "          0018\t 6020\t SL\t 4\t -1\r\n"
                                         "          2000\t 0020\t CS\t 4\t MED \r\n"
                                         "          2010\t 0500\t SQ\t 38\t\r\n"
                                         "                  0008\t 1150\t UI\t 22\t 1.2.840.10008.5.1.1.1\r\n"
                                         "          2020\t 0010\t US\t 2\t 1\r\n"
                                         "          7FE0\t 0010\t OW\t 4\t\r\n");
}

TEST(MCNetFieldTest, PrivateElementKeepsAnEmptyVR)
{
    // The decoded element gets an empty VR, unlike (0009,0000) above, which maps to UL; the dump
    // prints its value as text after an empty VR column.
    const std::vector<BYTE> bytes = DataSetBytes().ImplicitHeader(0x0009, 0x1010, 4).Raw("ABCD").Vector();
    MCNetFieldArray list;
    ASSERT_TRUE(list.Decode(NET_IMPLICIT_LITTLE, bytes.data(), bytes.size()));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.m_arrFields[0]->m_szVR, "");
    EXPECT_EQ(list.Dump().toStdString(), "        - Message Contents:\r\n"
                                         "          Group\t Elem\t VR\t Size\t Data\r\n"
                                         "          0009\t 1010\t \t 4\t ABCD\r\n");
}

TEST(MCNetFieldTest, DumpDecodesTextsWithTheListCharacterSet)
{
    MCNetFieldArray list;
    // Dump stores the character set element's value in m_strCharset and decodes the other texts
    // with it.
    list.Add(Text(0x0008, 0x0005, "ISO_IR 192"));
    list.Add(Text(0x0010, 0x0010, "M\xC3\xBCller"));
    const QString dump = list.Dump();
    EXPECT_EQ(list.m_strCharset, QStringLiteral("ISO_IR 192"));
    // The UTF-8 text is 7 bytes, so it is stored padded with a space to 8, and that space appears
    // before CR LF.
    EXPECT_TRUE(dump.contains(QString::fromUtf8("\t M\xC3\xBCller \r\n"))) << dump.toStdString();
}
