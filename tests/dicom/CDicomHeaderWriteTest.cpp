// The writer checked byte by byte on data sets built in memory.
#include "dicom/CDicomHeader.h"

#include "DicomTestUtil.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Builds a string of raw bytes from the listed values. Each int is narrowed to a char, so values
// from 0 to 255 become those byte values, and zero bytes stay inside the string instead of ending
// it.
std::string Bin(std::initializer_list<int> bytes)
{
    std::string text;
    for (int b : bytes)
        text += static_cast<char>(b);
    return text;
}

// Returns a tag whose VR is given as text (SQ unless stated) and whose length is set straight into
// the 32-bit field, with no value bytes behind it. The tests hand the tag to a header with
// push_back, or nest it inside another tag with With.
CDicomTag* Sequence(WORD group, WORD element, DWORD length, const char* vr = "SQ")
{
    auto* tag = new CDicomTag(group, element);
    tag->SetVR(QString::fromLatin1(vr));
    tag->m_Data.m_dwLength = length;
    return tag;
}

// Returns an item tag (FFFE,E000) with the stated 32-bit length. Its children are attached through
// AddChild, so the expected bytes depend on the length given here being the one written.
CDicomTag* Item(DWORD length, std::initializer_list<CDicomTag*> children = {})
{
    auto* item = new CDicomTag(0xFFFE, 0xE000);
    item->m_Data.m_dwLength = length;
    for (CDicomTag* child : children)
        item->AddChild(child);
    return item;
}

// Links each child by setting m_pParent and appending it to m_arrChildren directly. It returns the
// parent, so a whole nested sequence or fragment list can be written inside one push_back call.
CDicomTag* With(CDicomTag* parent, std::initializer_list<CDicomTag*> children)
{
    for (CDicomTag* child : children) {
        child->m_pParent = parent;
        parent->m_arrChildren.push_back(child);
    }
    return parent;
}

// Returns a pixel data tag that holds one frame per string. An empty list gives a tag with no
// frames, which the encapsulated case then fills with fragment children instead.
CDicomTag7FE0* NativePixels(std::initializer_list<std::string> frames, const char* vr = "OW")
{
    auto* pixels = new CDicomTag7FE0;
    pixels->SetVR(QString::fromLatin1(vr));
    for (const std::string& frame : frames) {
        // Each frame gets its own malloc'd copy, sized exactly as the length passed to AddFrame.
        BYTE* buffer = static_cast<BYTE*>(std::malloc(frame.size()));
        std::memcpy(buffer, frame.data(), frame.size());
        pixels->AddFrame(buffer, static_cast<int>(frame.size()));
    }
    return pixels;
}

/// What WriteStream put into a temporary file; "<failed>" when it returned false.
std::string Written(CDicomHeader& header)
{
    // The file is closed through the deleter on every return path. A failed tmpfile and a false
    // WriteStream both give the same sentinel, so tests compare against "<failed>".
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file || !header.WriteStream(file.get()))
        return "<failed>";
    // Writing leaves the position at the end of the file, so without the rewind the read loop
    // would get nothing.
    std::rewind(file.get());
    std::string bytes;
    char buffer[4096];
    std::size_t count;
    // Reads in 4096-byte chunks until fread returns 0, which also covers an empty file.
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, count);
    return bytes;
}

// Renders bytes as two uppercase hex digits each, separated by spaces, with a line break before
// every 16th byte. A gtest mismatch then shows a readable dump; for example, the bytes 0x10 0xAB
// give "10 AB".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += (i % 16 == 0) ? '\n' : ' ';
        // The cast to BYTE comes before the shift, so a byte above 0x7F indexes 0 to 15 even where
        // char is signed. For 0xAB, the high nibble is 10 ('A') and the low nibble is 11 ('B').
        text += digits[static_cast<BYTE>(bytes[i]) >> 4];
        text += digits[static_cast<BYTE>(bytes[i]) & 15];
    }
    return text;
}

/// A bare data set (no preamble, no meta group) in the given encoding, read in that same
/// encoding, without group lengths: the bytes are exactly the elements written.
struct EncodingCase
{
    const char* name;
    bool explicitVR;
    bool littleEndian;
    // build fills the empty header. expected assembles the bytes only when the test body runs,
    // after the globals such as kName exist.
    std::function<void(CDicomHeader&)> build;
    std::function<std::string()> expected;
    // Lets gtest print a failing case by its name rather than as the struct's raw bytes.
    friend void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }
};

class WriterEncodingTest : public ::testing::TestWithParam<EncodingCase>
{};

TEST_P(WriterEncodingTest, WritesTheExpectedBytes)
{
    const EncodingCase& c = GetParam();
    CDicomHeader header;
    header.m_bExplicitVR = c.explicitVR;
    header.m_bLittleEndian = c.littleEndian;
    // Marks the data set as parsed in the encoding it is written in. Together with the two flags
    // above, this keeps the output in the case's encoding.
    header.m_bParsedImplicit = !c.explicitVR;
    // Group lengths are off, so the output holds only the pushed elements.
    // GroupLengthsLeftOutUnlessKept shows a (0008,0000) element being dropped.
    header.m_bGroupLengths = false;
    c.build(header);
    const std::string first = Written(header);
    EXPECT_EQ(Hex(first), Hex(c.expected()));
    // The second write must repeat the first byte for byte. Any length move or byte swap made
    // during a write must therefore leave the data set able to give the same output again.
    EXPECT_EQ(Hex(Written(header)), Hex(first)) << "written twice";
}

const std::string kName = "DOE^J "; // "DOE^J" padded to even length
// 70000 bytes is more than a 16-bit length field can hold, so this value forces the long-length
// paths.
const std::string kBig(70000, 'x');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Elements, WriterEncodingTest, ::testing::Values(
    EncodingCase{"ExplicitShortAndLongLengths", true, true,
        [](CDicomHeader& h) {
            // The VR is left to Make here; the expected bytes show it as PN, with a 16-bit length.
            h.push_back(Make(0x0010, 0x0010, "DOE^J"));
            // OB takes the long header: two reserved bytes, then a 32-bit length.
            h.push_back(Make(0x0011, 0x0010, Bin({1, 2, 3, 4}), "OB"));
        },
        [] { return DataSetBytes().ShortElement(0x0010, 0x0010, "PN", kName).LongHeader(0x0011, 0x0010, "OB", 4)
                                .Raw(Bin({1, 2, 3, 4})).Bytes(); }},
    EncodingCase{"ImplicitFourByteLengths", false, true,
        [](CDicomHeader& h) { h.push_back(Make(0x0010, 0x0010, "DOE^J")); },
        [] { return DataSetBytes().ImplicitElement(0x0010, 0x0010, kName).Bytes(); }},
    EncodingCase{"BigEndianSwapsByVR", true, false,
        [](CDicomHeader& h) {
            // In big endian, values are swapped in units set by the VR. The expected bytes show
            // 2-byte units for US, 4-byte units for OF and OL, 8-byte units for FD and OD, and
            // 2-byte halves for AT, while SH text is left as it is.
            h.push_back(Make(0x0018, 0x0001, Bin({1, 2, 3, 4}), "US"));
            h.push_back(Make(0x0018, 0x0002, Bin({1, 2, 3, 4, 5, 6, 7, 8}), "OF"));
            h.push_back(Make(0x0018, 0x0003, Bin({1, 2, 3, 4, 5, 6, 7, 8}), "FD"));
            h.push_back(Make(0x0018, 0x0004, Bin({1, 2, 3, 4}), "AT"));
            h.push_back(Make(0x0018, 0x0005, Bin({1, 2, 3, 4, 5, 6, 7, 8}), "OD"));
            h.push_back(Make(0x0018, 0x0006, Bin({1, 2, 3, 4}), "OL"));
            h.push_back(Make(0x0018, 0x0007, "AB", "SH"));
        },
        [] { return DataSetBytes(true, false)
                 .ShortElement(0x0018, 0x0001, "US", Bin({2, 1, 4, 3}))
                 .LongHeader(0x0018, 0x0002, "OF", 8).Raw(Bin({4, 3, 2, 1, 8, 7, 6, 5}))
                 .ShortElement(0x0018, 0x0003, "FD", Bin({8, 7, 6, 5, 4, 3, 2, 1}))
                 .ShortElement(0x0018, 0x0004, "AT", Bin({2, 1, 4, 3}))
                 .LongHeader(0x0018, 0x0005, "OD", 8).Raw(Bin({8, 7, 6, 5, 4, 3, 2, 1}))
                 .LongHeader(0x0018, 0x0006, "OL", 4).Raw(Bin({4, 3, 2, 1}))
                 .ShortElement(0x0018, 0x0007, "SH", "AB").Bytes(); }},
    EncodingCase{"BigEndianWholeUnitsOnly", true, false,
        [](CDicomHeader& h) { h.push_back(Make(0x0018, 0x0001, Bin({1, 2, 3, 4, 5, 6}), "UL")); },
        [] { return DataSetBytes(true, false).ShortElement(0x0018, 0x0001, "UL", Bin({4, 3, 2, 1, 5, 6})).Bytes(); }},
    EncodingCase{"TooLongForSixteenBitsGoesOutAsUN", true, true,
        [](CDicomHeader& h) { h.push_back(Make(0x0010, 0x4000, kBig, "LT")); },
        [] { return DataSetBytes().LongHeader(0x0010, 0x4000, "UN", 70000).Raw(kBig).Bytes(); }},
    EncodingCase{"TooLongWordsGoOutAsOW", true, false,
        [](CDicomHeader& h) {
            // The US value of 70000 bytes goes out as OW with a 32-bit length and is still swapped
            // in 2-byte words. That is why the 1 placed at byte 0 here appears at byte 1 in the
            // expected bytes.
            std::string words(70000, '\0');
            words[0] = 1;
            h.push_back(Make(0x0028, 0x1201, words, "US"));
        },
        [] {
            std::string words(70000, '\0');
            words[1] = 1;
            return DataSetBytes(true, false).LongHeader(0x0028, 0x1201, "OW", 70000).Raw(words).Bytes(); }},
    EncodingCase{"EmptySequences", true, true,
        [](CDicomHeader& h) {
            // A sequence with length 0 is written as its header alone. One of undefined length
            // gets its header followed at once by the sequence delimiter (FFFE,E0DD).
            h.push_back(Sequence(0x0008, 0x1110, 0));
            h.push_back(Sequence(0x0008, 0x1111, kUndefinedLength));
        },
        [] { return DataSetBytes().LongHeader(0x0008, 0x1110, "SQ", 0).LongHeader(0x0008, 0x1111, "SQ", 0xFFFFFFFF)
                                .Delimiter(0xE0DD).Bytes(); }},
    EncodingCase{"ItemsOfDefinedAndUndefinedLength", true, true,
        [](CDicomHeader& h) {
            // The defined length 12 is the element's 8-byte header plus "1.2" padded with a zero
            // to 4. The undefined-length item is closed by an item delimiter (E00D) before the
            // sequence delimiter.
            h.push_back(With(Sequence(0x0008, 0x1115, kUndefinedLength),
                             {Item(12, {Make(0x0008, 0x1150, "1.2", "UI")}),
                              Item(kUndefinedLength, {Make(0x0008, 0x1155, "1.3", "UI")})}));
        },
        [] { return DataSetBytes().LongHeader(0x0008, 0x1115, "SQ", 0xFFFFFFFF)
                 .Tag(0xFFFE, 0xE000).U32(12).ShortElement(0x0008, 0x1150, "UI", Bin({'1', '.', '2', 0}))
                 .Tag(0xFFFE, 0xE000).U32(0xFFFFFFFF).ShortElement(0x0008, 0x1155, "UI", Bin({'1', '.', '3', 0}))
                 .Delimiter(0xE00D).Delimiter(0xE0DD).Bytes(); }},
    EncodingCase{"ImplicitSequenceOfUndefinedLength", false, true,
        [](CDicomHeader& h) {
            // In implicit VR, both the sequence and its item are a tag followed by a 32-bit
            // length, with no VR.
            h.push_back(With(Sequence(0x0008, 0x1115, kUndefinedLength, "SQ"),
                             {Item(kUndefinedLength, {Make(0x0008, 0x1150, "1.2", "UI")})}));
        },
        [] { return DataSetBytes().Tag(0x0008, 0x1115).U32(0xFFFFFFFF).Tag(0xFFFE, 0xE000).U32(0xFFFFFFFF)
                 .ImplicitElement(0x0008, 0x1150, Bin({'1', '.', '2', 0})).Delimiter(0xE00D).Delimiter(0xE0DD).Bytes(); }},
    EncodingCase{"UNContentsImplicitThenExplicitAgain", true, true,
        [](CDicomHeader& h) {
            // The contents of an undefined-length UN are written implicit VR, as the PN element
            // inside shows no VR. The next element, (0010,0020), goes out explicit again with LO.
            h.push_back(With(Sequence(0x0009, 0x1010, kUndefinedLength, "UN"),
                             {Item(kUndefinedLength, {Make(0x0010, 0x0010, "DOE^J")})}));
            h.push_back(Make(0x0010, 0x0020, "42"));
        },
        [] { return DataSetBytes().LongHeader(0x0009, 0x1010, "UN", 0xFFFFFFFF).Tag(0xFFFE, 0xE000).U32(0xFFFFFFFF)
                 .ImplicitElement(0x0010, 0x0010, kName).Delimiter(0xE00D).Delimiter(0xE0DD)
                 .ShortElement(0x0010, 0x0020, "LO", "42").Bytes(); }},
    EncodingCase{"EmptyVRAndUndefinedLengthIsASequence", true, true,
        [](CDicomHeader& h) {
            // This tag has no VR and an undefined length, so the writer gives it SQ and a sequence
            // delimiter.
            auto* tag = new CDicomTag(0x0009, 0x1020); // private: no dictionary VR
            tag->m_Data.m_dwLength = kUndefinedLength;
            h.push_back(tag);
        },
        [] { return DataSetBytes().LongHeader(0x0009, 0x1020, "SQ", 0xFFFFFFFF).Delimiter(0xE0DD).Bytes(); }},
    EncodingCase{"NativePixelDataOddTotalIsPadded", true, true,
        [](CDicomHeader& h) { h.push_back(NativePixels({"abc", "de"}, "OB")); },
        [] { return DataSetBytes().LongHeader(0x7FE0, 0x0010, "OB", 6).Raw(Bin({'a', 'b', 'c', 'd', 'e', 0})).Bytes(); }},
    EncodingCase{"NativeWordsSwappedInBigEndian", true, false,
        [](CDicomHeader& h) { h.push_back(NativePixels({Bin({1, 2, 3, 4}), Bin({5, 6})})); },
        [] { return DataSetBytes(true, false).LongHeader(0x7FE0, 0x0010, "OW", 6).Raw(Bin({2, 1, 4, 3, 6, 5})).Bytes(); }},
    EncodingCase{"NativePixelDataImplicit", false, true,
        [](CDicomHeader& h) { h.push_back(NativePixels({"abcd"})); },
        [] { return DataSetBytes().ImplicitElement(0x7FE0, 0x0010, "abcd").Bytes(); }},
    EncodingCase{"EncapsulatedPixelData", true, true,
        [](CDicomHeader& h) {
            // The pixel tag has no frames and an undefined length. Its two fragment children are
            // written as items of length 0 and 8, then closed with a sequence delimiter.
            auto* pixels = NativePixels({}, "OB");
            pixels->m_Data.m_dwLength = kUndefinedLength;
            h.push_back(With(pixels, {Make(0xFFFE, 0xE000, ""), Make(0xFFFE, 0xE000, "JPEGDATA")}));
        },
        [] { return DataSetBytes().LongHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Tag(0xFFFE, 0xE000).U32(0)
                 .Tag(0xFFFE, 0xE000).U32(8).Raw("JPEGDATA").Delimiter(0xE0DD).Bytes(); }},
    EncodingCase{"GroupLengthsLeftOutUnlessKept", true, true,
        [](CDicomHeader& h) {
            // The existing group length element is dropped because m_bGroupLengths is false.
            h.push_back(Make(0x0008, 0x0000, Bin({10, 0, 0, 0}), "UL"));
            h.push_back(Make(0x0008, 0x0060, "CT"));
        },
        [] { return DataSetBytes().ShortElement(0x0008, 0x0060, "CS", "CT").Bytes(); }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(CDicomHeaderWriteTest, LaysOutPreambleCommandGroupMetaGroupAndDataSet)
{
    // The layout is checked both with the 128-byte preamble plus "DICM" and without them.
    for (const bool withPreamble : {true, false}) {
        SCOPED_TRACE(withPreamble ? "with preamble" : "bare");
        CDicomHeader header;
        header.m_bHasPreamble = withPreamble;
        // The expected bytes use 'P' followed by 127 zeros, so they rely on the rest of
        // m_abPreamble starting at zero.
        header.m_abPreamble[0] = 'P';
        header.m_bParsedImplicit = false;
        header.m_bGroupLengths = false;
        // A big-endian data set: everything but the meta group follows its byte order.
        header.push_back(Make(0x0000, 0x0100, Bin({1, 0}), "US"));
        // The given value of 30 is not what goes out. The meta group length is recomputed as 14
        // for (0002,0001), which is a 12-byte header plus 2, and 28 for (0002,0010), which is 8
        // plus the 19-character UID padded to 20, giving 42. (0010,0000), by contrast, is dropped.
        header.push_back(Make(0x0002, 0x0000, Bin({30, 0, 0, 0}), "UL"));
        header.push_back(Make(0x0002, 0x0001, Bin({0, 1}), "OB"));
        header.push_back(Make(0x0002, 0x0010, "1.2.840.10008.1.2.2", "UI"));
        header.push_back(Make(0x0010, 0x0000, Bin({4, 0, 0, 0}), "UL"));
        header.push_back(Make(0x0028, 0x0010, Bin({2, 0}), "US"));
        DataSetBytes expected;
        if (withPreamble)
            expected.Raw("P" + std::string(127, '\0') + "DICM");
        const std::string big = DataSetBytes(true, false).ShortElement(0x0000, 0x0100, "US", Bin({0, 1})).Bytes();
        const std::string meta = DataSetBytes()
                                     .ShortElement(0x0002, 0x0000, "UL", Bin({42, 0, 0, 0}))
                                     .LongHeader(0x0002, 0x0001, "OB", 2)
                                     .Raw(Bin({0, 1}))
                                     .ShortElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.2") + '\0')
                                     .Bytes();
        const std::string rest = DataSetBytes(true, false).ShortElement(0x0028, 0x0010, "US", Bin({0, 2})).Bytes();
        // The command group comes before the meta group and follows the data set's byte order. The
        // meta group stays explicit VR little endian, and everything after it is big endian again.
        expected.Raw(big + meta + rest);
        EXPECT_EQ(Hex(Written(header)), Hex(expected.Bytes()));
        // After the write, the header's flags follow the transfer syntax in (0002,0010): big
        // endian, explicit VR.
        EXPECT_FALSE(header.m_bLittleEndian);
        EXPECT_TRUE(header.m_bExplicitVR);
    }
}

TEST(CDicomHeaderWriteTest, MetaGroupIsWrittenFromTheLengthInUse)
{
    // Without a preamble the conversion to implicit VR moves the meta elements' lengths to
    // the 32-bit field; the meta group still goes out explicit VR little endian, whole.
    CDicomHeader header;
    header.m_bParsedImplicit = false;
    header.m_bGroupLengths = false;
    header.push_back(Make(0x0002, 0x0010, "1.2.840.10008.1.2", "UI"));
    header.push_back(Make(0x0010, 0x0020, "42"));
    const std::string expected = DataSetBytes()
                                     .ShortElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2") + '\0')
                                     .ImplicitElement(0x0010, 0x0020, "42")
                                     .Bytes();
    EXPECT_EQ(Hex(Written(header)), Hex(expected));
    // 18 is the 17-character UID plus its padding zero. After the write it sits in the 32-bit
    // field, yet the bytes above show the meta element written with the 16-bit explicit header.
    EXPECT_EQ(header[0]->m_Data.m_wLength, 0u);
    EXPECT_EQ(header[0]->m_Data.m_dwLength, 18u);
}

TEST(CDicomHeaderWriteTest, LengthPlacementFollowsTheEncodingAndNeverCuts)
{
    CDicomHeader header;
    header.m_bGroupLengths = false;
    header.m_bHasPreamble = true;
    auto* meta = Make(0x0002, 0x0010, "1.2.840.10008.1.2.1", "UI");
    auto* name = Make(0x0010, 0x0010, "DOE^J");
    auto* big = Make(0x0010, 0x4000, kBig, "LT");
    auto* ob = Make(0x0011, 0x0010, "ab", "OB");
    auto* sequence = With(Sequence(0x0008, 0x1115, 0), {Item(0, {Make(0x0008, 0x1150, "1.2", "UI")})});
    for (CDicomTag* tag : {meta, name, big, ob, sequence})
        header.push_back(tag);
    ASSERT_EQ(big->m_Data.m_dwLength, 70000u);

    header.m_bExplicitVR = false;
    header.ConvertLengthsToImplicit(header);
    EXPECT_EQ(meta->m_Data.m_wLength, 20u); // the meta group of a Part 10 file keeps its field
    // 6 is "DOE^J" padded to even length, now moved into the 32-bit field.
    EXPECT_EQ(name->m_Data.m_dwLength, 6u);
    EXPECT_EQ(name->m_Data.m_wLength, 0u);
    EXPECT_EQ(ob->m_Data.m_dwLength, 2u);
    EXPECT_EQ(sequence->m_Data.m_dwLength, 20u); // item 8 + element 8 + 4
    EXPECT_EQ(sequence->m_arrChildren[0]->m_Data.m_dwLength, 12u);

    // Going back to explicit returns short-VR lengths to the 16-bit field. The LT of 70000 keeps
    // its 32-bit length, because it does not fit in 16 bits, rather than being cut. OB and SQ stay
    // in the 32-bit field that their explicit header uses.
    header.m_bExplicitVR = true;
    header.ConvertLengthsToExplicit(header);
    EXPECT_EQ(name->m_Data.m_wLength, 6u);
    EXPECT_EQ(name->m_Data.m_dwLength, 0u);
    EXPECT_EQ(big->m_Data.m_dwLength, 70000u);
    EXPECT_EQ(big->m_Data.m_wLength, 0u);
    EXPECT_EQ(ob->m_Data.m_dwLength, 2u);
    EXPECT_EQ(sequence->m_Data.m_dwLength, 20u);
    // Neither conversion touches the value bytes.
    EXPECT_EQ(std::string(big->m_Data.Bytes()), kBig);
}

TEST(CDicomHeaderWriteTest, GroupLengthsCountTheWrittenForm)
{
    // The group length and the item length must match what is written, also when a value
    // goes out as UN because it is too long for a 16-bit length.
    CDicomHeader header;
    // Group lengths are left at the header's own setting here, so the writer inserts a group
    // length element.
    header.m_bParsedImplicit = true;
    header.push_back(Make(0x0010, 0x0010, "DOE^J"));
    header.push_back(Make(0x0010, 0x4000, kBig, "LT"));
    header.push_back(With(Sequence(0x0010, 0x1002, 0), {Item(0, {Make(0x0010, 0x4000, kBig, "LT")})}));
    const std::string bytes = Written(header);
    ASSERT_NE(bytes, "<failed>");
    // The inserted group length is placed first in the data set.
    ASSERT_EQ(header[0]->m_wElement, 0x0000);
    DWORD groupLength = 0;
    std::memcpy(&groupLength, header[0]->m_Data.m_pData, 4);
    // The group length counts every written byte after its own element. That element is 12 bytes
    // long: tag 4, length field 4 (or VR 2 plus length 2), and value 4.
    EXPECT_EQ(groupLength, bytes.size() - 12);
    // The sequence length is 8 for the item header, plus 12 for the long header of the element
    // written as UN, plus its 70000 value bytes.
    EXPECT_EQ(header.back()->m_Data.m_dwLength, 8u + 12u + 70000u);
}

TEST(CDicomHeaderWriteTest, LengthsAroundValuesPaddedToEvenCountTheWrittenBytes)
{
    // A file with an odd value inside an item of defined length: the value is kept at even
    // length, so the item and the group lengths read from the file are one byte short.
    const std::string item = DataSetBytes().ShortElement(0x0008, 0x1150, "UI", "1.2.3").Bytes();
    const std::string file = std::string(128, '\0') + "DICM"
                             + DataSetBytes()
                                   .ShortElement(0x0002, 0x0000, "UL", Bin({28, 0, 0, 0}))
                                   .ShortElement(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0')
                                   .Bytes()
                             + DataSetBytes()
                                   .ShortElement(0x0008, 0x0000, "UL", Bin({75, 0, 0, 0}))
                                   .ShortElement(0x0008, 0x0016, "UI", Bin({'1', '.', '2', 0}))
                                   .ShortElement(0x0008, 0x0018, "UI", Bin({'1', '.', '3', 0}))
                                   .ShortElement(0x0008, 0x0060, "CS", "OT")
                                   .LongHeader(0x0008, 0x1115, "SQ", 0xFFFFFFFF)
                                   .Tag(0xFFFE, 0xE000)
                                   .U32(static_cast<unsigned>(item.size()))
                                   .Raw(item)
                                   .Delimiter(0xE0DD)
                                   .ShortElement(0x0010, 0x0010, "PN", "A^B ")
                                   .ShortElement(0x0010, 0x0020, "LO", "12")
                                   .Bytes();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(input);
    std::fwrite(file.data(), 1, file.size(), input.get());
    std::rewind(input.get());
    CDicomHeader header;
    ASSERT_TRUE(header.ReadStream(input.get()));
    const std::string written = Written(header);
    const std::string paddedItem =
        DataSetBytes().ShortElement(0x0008, 0x1150, "UI", Bin({'1', '.', '2', '.', '3', 0})).Bytes();
    // The value is written padded to 6 bytes, so the item length becomes 14 rather than the 13
    // read.
    EXPECT_NE(written.find(DataSetBytes().Tag(0xFFFE, 0xE000).U32(14).Bytes() + paddedItem), std::string::npos);
    // The group length grows from 75 to 76 by the same padding byte.
    EXPECT_NE(written.find(DataSetBytes().ShortElement(0x0008, 0x0000, "UL", Bin({76, 0, 0, 0})).Bytes()),
              std::string::npos);
    CDicomHeader reread;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> output(std::tmpfile(), &std::fclose);
    std::fwrite(written.data(), 1, written.size(), output.get());
    std::rewind(output.get());
    ASSERT_TRUE(reread.ReadStream(output.get()));
    // The written bytes must read back far enough to find (0010,0020), which lies after the
    // sequence.
    ASSERT_NE(reread.FindTag(0x0010, 0x0020), nullptr);
}

DicomAllocator g_savedAllocator;
int g_nAllocationsLeft = 0;
void* LimitedMalloc(std::size_t size)
{
    // Post-decrement: a limit of n lets the first n calls through, and every call after that
    // returns nullptr. With 0, even the first call fails.
    return g_nAllocationsLeft-- > 0 ? std::malloc(size) : nullptr;
}
void* LimitedRealloc(void* block, std::size_t size)
{
    return g_nAllocationsLeft-- > 0 ? std::realloc(block, size) : nullptr;
}

// Swaps g_DicomAllocator for the counting pair and restores the saved pair on destruction. Only
// allocations made through g_DicomAllocator are limited, and the braces around each use end the
// limit before the checks that follow.
struct AllocationLimit
{
    explicit AllocationLimit(int allowed)
    {
        g_savedAllocator = g_DicomAllocator;
        g_nAllocationsLeft = allowed;
        g_DicomAllocator = {&LimitedMalloc, &LimitedRealloc};
    }
    ~AllocationLimit() { g_DicomAllocator = g_savedAllocator; }
};

TEST(CDicomHeaderWriteTest, RunningOutOfMemoryFailsAndKeepsTheDataSet)
{
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native pixel frames" : "big-endian swap copy");
        CDicomHeader header;
        // In the native case the data set is little endian, so the frames need no swap. In the
        // other case the US value must be swapped into a copy.
        header.m_bLittleEndian = native;
        header.m_bGroupLengths = false;
        header.push_back(native ? NativePixels({"abcd", "efg"}) : Make(0x0028, 0x0010, Bin({2, 0}), "US"));
        std::string limited;
        {
            AllocationLimit limit(0);
            limited = Written(header);
        }
        if (native) {
            // Native frames that need no swap are written from where they lie, without a
            // buffer: the write needs no memory and gives the bytes it gives with memory.
            EXPECT_EQ(limited, Written(header));
            ASSERT_GE(limited.size(), 8u);
            // The frames "abcd" and "efg" make 7 bytes, which are padded with one zero to 8 at the
            // end of the output.
            EXPECT_EQ(limited.substr(limited.size() - 8), std::string("abcdefg") + '\0');
        } else {
            EXPECT_EQ(limited, "<failed>");
        }
        ASSERT_EQ(header.size(), 1u);
        if (!native) {
            // The failed write left the value in its original byte order.
            EXPECT_EQ(std::string(header[0]->m_Data.Bytes()), Bin({2, 0})); // not swapped in place
        }
        // With the normal allocator back, the same data set writes again.
        EXPECT_NE(Written(header), "<failed>");
    }
}

TEST(CDicomHeaderWriteTest, RefusesLengthsWithoutValueBytes)
{
    CDicomHeader header;
    header.m_bGroupLengths = false;
    auto* tag = new CDicomTag(0x0010, 0x0010);
    tag->m_Data.m_wLength = 6; // promises bytes it does not have
    header.push_back(tag);
    // The length of 6 has no value bytes behind it, so the whole write returns false.
    EXPECT_EQ(Written(header), "<failed>");
}

TEST(CDicomHeaderWriteTest, ShortWritesFail)
{
    CDicomHeader header;
    header.push_back(Make(0x0010, 0x0010, "DOE^J"));
    // The stream is opened read-only, so writes to it fail and WriteStream must report that. A
    // null stream must also give false.
    std::FILE* readOnly = std::fopen("/dev/null", "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(header.WriteStream(readOnly));
    std::fclose(readOnly);
    EXPECT_FALSE(header.WriteStream(nullptr));
}

// Returns the value bytes of a meta element as a string, or "<absent>" when FindTag finds nothing.
std::string MetaText(const CDicomHeader& header, WORD element)
{
    const CDicomTag* tag = header.FindTag(0x0002, element);
    return tag ? std::string(tag->m_Data.Bytes()) : std::string("<absent>");
}

TEST(CDicomHeaderWriteTest, BuildsTheFileMetaGroup)
{
    CDicomHeader header;
    header.push_back(Make(0x0002, 0x0010, "1.2.840.10008.1.2.1", "UI"));
    CDicomTag* existing = header[0];
    header.push_back(Make(0x0008, 0x0060, "OT"));
    ASSERT_TRUE(header.BuildFileMetaGroup("1.2.840.10008.1.2", "1.2.840.10008.5.1.4.1.1.7", "1.2.3"));
    EXPECT_EQ(MetaText(header, 0x0001), Bin({0, 1}));
    // The version value has OB VR, so its length sits in the 32-bit field.
    EXPECT_EQ(header.FindTag(0x0002, 0x0001)->m_Data.m_dwLength, 2u);
    EXPECT_EQ(MetaText(header, 0x0002), std::string("1.2.840.10008.5.1.4.1.1.7") + '\0');
    // 26 is the 25-character UID plus its padding zero, held in the 16-bit field.
    EXPECT_EQ(header.FindTag(0x0002, 0x0002)->m_Data.m_wLength, 26u);
    EXPECT_EQ(MetaText(header, 0x0003), "1.2.3" + std::string(1, '\0'));
    EXPECT_EQ(MetaText(header, 0x0010), "1.2.840.10008.1.2" + std::string(1, '\0'));
    // The transfer syntax tag that already existed is kept as the same object, and only its value
    // changes.
    EXPECT_EQ(header.FindTag(0x0002, 0x0010), existing); // replaced in place
    const std::string uid = kSystemImplementationClassUID;
    // The implementation class UID gets a padding zero only when its length is odd.
    EXPECT_EQ(MetaText(header, 0x0012), uid.size() % 2 ? uid + '\0' : uid);
    EXPECT_EQ(MetaText(header, 0x0013), "Quorvalen V3.0");
    // This value is padded with a space, as text VRs are, rather than with the zero that UIDs get.
    EXPECT_EQ(MetaText(header, 0x0016), "Quorvalen ");
    // m_szCompression shows the new transfer syntax was passed on from the meta group.
    EXPECT_STREQ(header.m_szCompression, "NONE"); // the transfer syntax reached the pixel module

    std::vector<WORD> order;
    for (const CDicomTag* tag : header)
        order.push_back(static_cast<WORD>(tag->m_wGroup == 2 ? tag->m_wElement : 0xFFFF));
    // 0xFFFF stands for every tag outside group 2. The meta elements come first, in ascending
    // order, with the group length at their head.
    EXPECT_EQ(order, (std::vector<WORD>{0x0000, 0x0001, 0x0002, 0x0003, 0x0010, 0x0012, 0x0013, 0x0016, 0xFFFF}));
    DWORD groupLength = 0;
    std::memcpy(&groupLength, header[0]->m_Data.m_pData, 4);
    DWORD sum = 0;
    for (const CDicomTag* tag : header)
        if (tag->m_wGroup == 2 && tag->m_wElement != 0)
            sum += (tag->m_wElement == 1 ? 12 : 8) + tag->m_Data.LengthInUse();
    EXPECT_EQ(groupLength, sum);
}

TEST(CDicomHeaderWriteTest, BuildFileMetaGroupWithoutMemoryChangesNothing)
{
    // Each limit from 0 to 5 makes a different allocation fail. Whichever step fails, the header
    // must be left with only its one original element.
    for (int allowed = 0; allowed < 6; ++allowed) {
        CDicomHeader header;
        header.push_back(Make(0x0008, 0x0060, "OT"));
        {
            AllocationLimit limit(allowed);
            EXPECT_FALSE(header.BuildFileMetaGroup("1.2.840.10008.1.2", "1.2", "1.3"));
        }
        ASSERT_EQ(header.size(), 1u) << allowed;
    }
}

} // namespace
