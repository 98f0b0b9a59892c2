/*
 * Google tests for three parts of the DICOM code: the header's pixel-module parsing, the tag
 * list's ordered insertion and group-length bookkeeping, and the transfer-syntax table with the
 * predicates built on it. Each test builds CDicomTag objects with the Make and Le16 helpers and
 * hands them to CDicomHeader::ApplyTag, RefreshFromTags or ReadPalette, or to CTagArray members.
 * It then checks the fields and return values those calls leave. CDicomHeader is also pushed to
 * like a tag list and passed as its own source to RefreshFromTags and ReadPalette. One test runs a
 * Python script through RunCommand and compares the syntax table with pydicom's answers, so it
 * needs that script at run time.
 */
#include "dicom/CTagArray.h"

#include "DicomTestUtil.h"
#include "PeerRunner.h"
#include "dicom/CDicomHeader.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomCharset.h"
#include "dicom/TransferSyntax.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the (group, element) pair of each tag in the list's iteration order, so a test can check
// a whole list's order against one vector literal.
std::vector<std::pair<WORD, WORD>> Tags(const CTagArray& list)
{
    std::vector<std::pair<WORD, WORD>> tags;
    for (const CDicomTag* tag : list)
        tags.emplace_back(tag->m_wGroup, tag->m_wElement);
    return tags;
}

// ---------------------------------------------------------------------------------------
// Pixel module

TEST(CPixelModuleTest, ApplyTagReadsUnsignedAttributes)
{
    CDicomHeader header;
    std::unique_ptr<CDicomTag> rows(Make(0x0028, 0x0010, Le16(40000)));
    std::unique_ptr<CDicomTag> bits(Make(0x0028, 0x0100, Le16(16)));
    // Number of Frames is text, and a negative count is expected to become 0 rather than wrap to a
    // huge unsigned value.
    std::unique_ptr<CDicomTag> frames(Make(0x0028, 0x0008, "-5"));
    header.ApplyTag(rows.get());
    header.ApplyTag(bits.get());
    header.ApplyTag(frames.get());
    // A null tag must be ignored and leave every value already read unchanged.
    header.ApplyTag(nullptr);
    EXPECT_EQ(header.m_nRows, 40000u);
    EXPECT_EQ(header.m_nBitsAllocated, 16);
    EXPECT_EQ(header.m_nFrames, 0u); // a negative count is none

    frames.reset(Make(0x0028, 0x0008, "1000"));
    header.ApplyTag(frames.get());
    std::unique_ptr<CDicomTag> columns(Make(0x0028, 0x0011, Le16(10)));
    header.ApplyTag(columns.get());
    // With one sample per pixel, a frame is 40000 rows × 10 columns × 2 bytes (16 bits allocated)
    // = 800000 bytes. Three frames plus 5 spare bytes hold only 3 whole frames, so the 1000 read
    // above are cut to 3.
    header.LimitFramesToPixelData(40000ull * 10 * 2 * 3 + 5); // room for three frames
    EXPECT_EQ(header.m_nFrames, 3u);

    // Rows and columns given as UL near 2^32: the frame size must not wrap to a small one
    // that lets frames through which the pixel data cannot hold.
    // (2^31 * (2^31 + 1) * 16 bits wraps in 64 bits to 2^35 bits, a "frame" of 4 GiB.)
    header.m_nRows = 0x80000000u;
    header.m_nColumns = 0x80000001u;
    header.m_nSamplesPerPixel = 1;
    header.m_nBitsAllocated = 16;
    header.m_nFrames = 1000;
    // 2^31 × (2^31 + 1) × 2 bytes = 2^63 + 2^32 bytes, which still fits in 64 bits. Pixel data of
    // 2^40 bytes holds no whole frame of that size, so the count drops to 0.
    EXPECT_EQ(header.GetNativeFrameSize(), (1ull << 63) + (1ull << 32));
    header.LimitFramesToPixelData(1ull << 40);
    EXPECT_EQ(header.m_nFrames, 0u);
    // (2^32 − 1)² × 3 samples × 2 bytes is larger than 2^64, so the product must clamp rather than
    // wrap.
    header.m_nRows = header.m_nColumns = 0xFFFFFFFFu;
    header.m_nSamplesPerPixel = 3;
    EXPECT_EQ(header.GetNativeFrameSize(), UINT64_MAX); // past 64 bits: saturated
}

TEST(CPixelModuleTest, RatiosRescaleAndWindow)
{
    struct Case
    {
        const char* value;
        double expected;
    };
    // Pixel Spacing is row\column, and the ratio is row over column: 0.5\0.25 gives 2 and 0.3\0.3
    // gives 1. Ratios as far out as 1/20 or 20, a slash separator, an empty first value and a
    // single value are all rejected.
    const Case spacing[] = {{"0.5\\0.25", 2.0}, {"0.3\\0.3", 1.0}, {"1\\20", 7.0}, {"20\\1", 7.0},
                            {"0.5/0.25", 7.0},  {"\\0.5", 7.0},    {"0.5", 7.0}};
    for (const Case& c : spacing) {
        CDicomHeader header;
        // Preset to a sentinel, so a rejected spacing shows up as the ratio staying 7.0.
        header.m_dSpacingRatio = 7.0;
        std::unique_ptr<CDicomTag> tag(Make(0x0028, 0x0030, c.value));
        header.ApplyTag(tag.get());
        EXPECT_DOUBLE_EQ(header.m_dSpacingRatio, c.expected) << c.value;
    }
    CDicomHeader header;
    std::unique_ptr<CDicomTag> aspect(Make(0x0028, 0x0034, "2\\1"));
    header.ApplyTag(aspect.get());
    EXPECT_EQ(header.m_dAspectRatio, 2.0);

    // A slope of 0 is expected to be dropped: the slope stays 1 and no rescale is flagged. Once
    // slope 2 and intercept 0 have both been applied, the flag is set.
    std::unique_ptr<CDicomTag> slope(Make(0x0028, 0x1053, "0"));
    header.ApplyTag(slope.get());
    EXPECT_EQ(header.m_dRescaleSlope, 1.0);
    EXPECT_FALSE(header.m_bHasRescale);
    slope.reset(Make(0x0028, 0x1053, "2"));
    header.ApplyTag(slope.get());
    std::unique_ptr<CDicomTag> intercept(Make(0x0028, 0x1052, "0"));
    header.ApplyTag(intercept.get());
    EXPECT_TRUE(header.m_bHasRescale);

    // Only the first of the multiple values counts, truncated toward zero: 40.7 gives 40, not 41.
    std::unique_ptr<CDicomTag> center(Make(0x0028, 0x1050, "40.7\\80"));
    header.ApplyTag(center.get());
    EXPECT_TRUE(header.m_bHasWindow);
    EXPECT_EQ(header.m_nWindowCenter, 40);
}

TEST(CPixelModuleTest, CompressionNamesAndVRFollowingPixelRepresentation)
{
    struct Case
    {
        const char* uid;
        const char* name;
    };
    // clang-format off
    const Case cases[] = {{"1.2.840.10008.1.2.4.91", "JPEG2000 Lossy"}, {"1.2.840.10008.1.2.4.100", "MPEG"},
                          {"1.2.840.10008.1.2.4.70", "JPEG Lossless"}, {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"},
                          {"1.2.840.10008.1.2.5", "RLE"}, {"1.2.840.10008.1.2.1", "NONE"}, {"1.2.3", "UNKNOWN"}};
    // clang-format on
    for (const Case& c : cases) {
        // A fresh header per case, so no compression name is left over from an earlier UID.
        CDicomHeader header;
        std::unique_ptr<CDicomTag> ts(Make(0x0002, 0x0010, c.uid));
        header.ApplyTag(ts.get());
        EXPECT_STREQ(header.m_szCompression, c.name) << c.uid;
    }
    CDicomHeader header;
    header.push_back(Make(0x0028, 0x0010, Le16(4)));
    // Without a transfer syntax tag the header is expected to report NONE, and to assume one frame
    // when Number of Frames is absent.
    header.RefreshFromTags(header);
    EXPECT_STREQ(header.m_szCompression, "NONE");
    EXPECT_EQ(header.m_nFrames, 1u);

    // Pixel Representation 1 marks signed pixels, so ApplyTag is expected to rewrite the VR of the
    // US-typed Smallest Image Pixel Value to SS on the tag object itself.
    std::unique_ptr<CDicomTag> representation(Make(0x0028, 0x0103, Le16(1)));
    std::unique_ptr<CDicomTag> smallest(Make(0x0028, 0x0106, Le16(5), "US"));
    header.ApplyTag(representation.get());
    header.ApplyTag(smallest.get());
    EXPECT_EQ(smallest->m_VR.m_strVR, QStringLiteral("SS"));
}

// One palette trial: the descriptor's entry count and bit depth, the byte size of each of the
// three data tags, whether ReadPalette should accept them, and the red bit depth and entry count
// it should leave.
struct PaletteCase
{
    const char* name;
    int entries;
    int bits;
    std::size_t dataBytes;
    bool accepted;
    int bitsAfter;
    std::uint32_t entriesAfter;
};

TEST(CPixelModuleTest, ReadPaletteChecksDescriptorsAgainstData)
{
    // With 256 entries, 256 data bytes mean 8 bits per entry despite the 16 in the descriptor, 512
    // bytes keep 16, and 768 bytes are rejected. An entry count of 0 stands for 65536 entries, so
    // 131072 bytes hold 16-bit entries. With 0 bits as well, the palette is rejected and both
    // values stay 0.
    const PaletteCase cases[] = {
        {"EightBitData", 256, 16, 256, true, 8, 256},
        {"SixteenBitData", 256, 16, 512, true, 16, 256},
        {"ThreeBytesPerEntry", 256, 16, 768, false, 16, 256},
        {"CountFromData", 0, 16, 131072, true, 16, 65536},
        {"CountUnknown", 0, 0, 512, false, 0, 0},
    };
    for (const PaletteCase& c : cases) {
        CDicomHeader header;
        for (int color = 0; color < 3; ++color) {
            // Each descriptor (0028,1101..1103) packs three 16-bit words: entry count, first
            // mapped value, bits per entry.
            header.push_back(
                Make(0x0028, static_cast<WORD>(0x1101 + color), Le16(c.entries) + Le16(0) + Le16(c.bits), "US"));
        }
        for (int color = 0; color < 3; ++color)
            header.push_back(Make(0x0028, static_cast<WORD>(0x1201 + color), std::string(c.dataBytes, '\x01'), "OW"));
        EXPECT_EQ(header.ReadPalette(header), c.accepted) << c.name;
        EXPECT_EQ(header.m_aPalette.nBitsPerEntry[0], c.bitsAfter) << c.name;
        EXPECT_EQ(header.m_aPalette.nEntries[0], c.entriesAfter) << c.name;
    }
    CDicomHeader header;
    header.push_back(Make(0x0028, 0x1101, Le16(4) + Le16(0) + Le16(16), "US"));
    // One green descriptor of 3 bytes instead of 6 makes the whole palette read fail.
    header.push_back(Make(0x0028, 0x1101 + 1, "abc", "US")); // not 6 bytes
    EXPECT_FALSE(header.ReadPalette(header));
}

TEST(CPixelModuleTest, EightBitTablesAndIndexes)
{
    CDicomHeader header;
    std::string low, high;
    for (int i = 0; i < 4; ++i) {
        low += Le16(i * 10);        // entries below 256
        high += Le16((i + 1) << 8); // entries in the high byte
    }
    // Four entries, with 100 as the first mapped value, so pixel value 100 selects entry 0.
    header.push_back(Make(0x0028, 0x1101, Le16(4) + Le16(100) + Le16(16), "US"));
    header.push_back(Make(0x0028, 0x1102, Le16(4) + Le16(100) + Le16(16), "US"));
    header.push_back(Make(0x0028, 0x1103, Le16(4) + Le16(100) + Le16(16), "US"));
    header.push_back(Make(0x0028, 0x1201, low, "OW"));
    header.push_back(Make(0x0028, 0x1202, high, "OW"));
    header.push_back(Make(0x0028, 0x1203, high, "OW"));
    ASSERT_TRUE(header.ReadPalette(header));
    // The 8-bit getters return malloc'd tables that the caller must free, hence the std::free
    // deleter. Red entries 0..30 are expected back unchanged, and green entries 256..1024 come
    // back as 1..4.
    std::unique_ptr<BYTE, decltype(&std::free)> red(header.GetRedPalette8(), &std::free);
    std::unique_ptr<BYTE, decltype(&std::free)> green(header.GetGreenPalette8(), &std::free);
    ASSERT_TRUE(red && green);
    EXPECT_EQ(std::vector<int>(red.get(), red.get() + 4), (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(std::vector<int>(green.get(), green.get() + 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(header.GetPaletteIndex(0, 102), 2u); // the first mapped value is 100
    EXPECT_EQ(header.GetPaletteIndex(0, 5), 0u);   // clamped to the table
    EXPECT_EQ(header.GetPaletteIndex(0, 5000), 3u);
    CDicomHeader none;
    // A header with no palette read gives a null table.
    EXPECT_EQ(none.GetBluePalette8(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Element list

TEST(CTagArrayTest, AppendKeepsTagOrder)
{
    // AppendTag takes the address of the caller's pointer and inserts in (group, element) order.
    // It may store a copy and write that copy's address back, so the caller's old pointer must not
    // be used afterwards. A repeated tag takes over the existing entry: the second (0008,0060)
    // ends at index 0 and the modality reads MR.
    CTagArray list;
    CDicomTag* name = Make(0x0010, 0x0010, "DOE");
    ASSERT_TRUE(list.AppendTag(&name));
    CDicomTag* modality = Make(0x0008, 0x0060, "CT");
    CDicomTag* const passed = modality;
    ASSERT_TRUE(list.AppendTag(&modality));
    EXPECT_EQ(modality, list[0]); // the caller's pointer now points at the stored copy
    EXPECT_NE(modality, passed);
    CDicomTag* id = Make(0x0010, 0x0020, "1");
    ASSERT_TRUE(list.AppendTag(&id));
    EXPECT_EQ(id, list[2]); // appended itself
    CDicomTag* again = Make(0x0008, 0x0060, "MR");
    ASSERT_TRUE(list.AppendTag(&again));
    EXPECT_EQ(again, list[0]);
    EXPECT_EQ(list.GetModality(), QStringLiteral("MR"));
    EXPECT_EQ(Tags(list), (std::vector<std::pair<WORD, WORD>>{{0x0008, 0x0060}, {0x0010, 0x0010}, {0x0010, 0x0020}}));
    CDicomTag* second = Make(0x0010, 0x0020, "2");
    ASSERT_TRUE(list.AppendTag(&second));
    EXPECT_EQ(list.size(), 4u); // the same tag right after the last is kept twice
    CDicomTag* unknown = Make(0x0011, 0x1001, "12");
    // With the guessed VR cleared on a private tag, AppendTag must still give it some effective
    // VR.
    unknown->m_VR.m_strGuessedVR.clear();
    ASSERT_TRUE(list.AppendTag(&unknown));
    EXPECT_FALSE(unknown->m_VR.Effective().isEmpty());
    CDicomTag* null = nullptr;
    // A null tag is refused, and the caller's pointer is left null.
    EXPECT_FALSE(list.AppendTag(&null));
}

TEST(CTagArrayTest, GroupLengthsInBothEncodings)
{
    struct Case
    {
        bool explicitVR;
        const char* vr;
        std::string value;
        DWORD expected;
    };
    // An explicit-VR PN element has an 8-byte header (tag, VR, 2-byte length), and so does an
    // implicit one (tag, 4-byte length), so two 8-byte names give 2 × (8 + 8) = 32 either way.
    // Explicit OB uses a 12-byte header, giving 12 + 4 = 16, while implicit stays at 8 + 4 = 12.
    const Case cases[] = {{true, "PN", "DOE^JOHN", 32},
                          {false, "PN", "DOE^JOHN", 32},
                          {true, "OB", "abcd", 16},
                          {false, "OB", "abcd", 12}};
    for (const Case& c : cases) {
        CTagArray list;
        list.m_bExplicitVR = c.explicitVR;
        if (std::string(c.vr) == "PN") {
            list.push_back(Make(0x0010, 0x0010, c.value));
            list.push_back(Make(0x0010, 0x0020, "12345678"));
        } else {
            list.push_back(Make(0x0010, 0x1001, c.value, "OB"));
        }
        // No (0010,0000) exists yet, so one is inserted at the front of the group, holding the
        // byte count of the group's other elements in the list's encoding.
        list.UpdateGroupLength(0x0010);
        ASSERT_EQ(list[0]->m_wElement, 0x0000);
        EXPECT_EQ(ULValue(list[0]), c.expected) << c.explicitVR << c.vr;
        EXPECT_EQ(list[0]->m_Data.m_wLength, c.explicitVR ? 4 : 0);
    }
}

TEST(CTagArrayTest, GroupLengthsAreAddedRemovedAndKeptInItems)
{
    CTagArray list;
    // A group that holds nothing but its length element is removed entirely. Group 0xFFFE, the
    // item and delimiter group, never gets one.
    list.push_back(Make(0x0008, 0x0000, "\0\0\0\0"));
    list.UpdateGroupLength(0x0008); // nothing but the group length: removed
    EXPECT_TRUE(list.empty());
    list.UpdateGroupLength(0xFFFE);
    EXPECT_TRUE(list.empty());

    list.push_back(Make(0x0002, 0x0000, std::string(4, '\0')));
    list.push_back(Make(0x0002, 0x0010, "1.2.840.10008.1.2.1"));
    list.push_back(Make(0x0008, 0x0000, std::string(4, '\0')));
    list.push_back(Make(0x0008, 0x0060, "CT"));
    // With group lengths switched off, the (0008,0000) element is removed, but the file meta group
    // 0002 keeps its own. Its value covers the 8-byte header plus the 19-character UID padded to
    // 20 bytes.
    list.SetGroupLengths(false);
    list.UpdateGroupLength(0x0008);
    list.UpdateGroupLength(0x0002);
    EXPECT_EQ(Tags(list), (std::vector<std::pair<WORD, WORD>>{{0x0002, 0x0000}, {0x0002, 0x0010}, {0x0008, 0x0060}}));
    EXPECT_EQ(ULValue(list[0]), 8u + 20u);

    // A sequence whose item has its own (0008,0000): updated, never added or removed.
    list.SetGroupLengths(true);
    auto* sequence = new CDicomTag(0x0008, 0x1140);
    auto* item = new CDicomTag(0xFFFE, 0xE000);
    // Undefined lengths make the sequence and its item count their delimiter elements, as traced
    // in the expected total below.
    item->m_Data.m_dwLength = kUndefinedLength;
    item->AddChild(Make(0x0008, 0x0000, std::string(4, '\0'), "UL"));
    item->AddChild(Make(0x0008, 0x1150, "1.2"));
    sequence->AddChild(item);
    sequence->m_Data.m_dwLength = kUndefinedLength;
    list.push_back(sequence);
    list.UpdateGroupLength(0x0008);
    // The item's own group length covers only (0008,1150) "1.2": an 8-byte header plus 3
    // characters padded to 4.
    EXPECT_EQ(ULValue(item->m_arrChildren[0]), 8u + 4u);
    ASSERT_EQ(list[2]->m_wElement, 0x0000);
    // (0008,0060) "CT" 10; the sequence 12 + item (8 + 12 + 12 + 8) + its delimiter 8
    EXPECT_EQ(ULValue(list[2]), 10u + 12u + 40u + 8u);
}

TEST(CTagArrayTest, InsertTagCopyKeepsThePixelDataObject)
{
    CTagArray list;
    // The list already holds a CDicomTag7FE0 with one 4-byte frame. Copying a plain (7FE0,0010)
    // into it must update that object in place, not replace it, so the frame survives.
    auto* pixels = new CDicomTag7FE0;
    pixels->AddFrame(static_cast<BYTE*>(std::malloc(4)), 4);
    list.push_back(pixels);
    const CDicomTag plain(0x7FE0, 0x0010, 4, reinterpret_cast<const BYTE*>("abcd"));
    ASSERT_TRUE(list.InsertTagCopy(&plain));
    EXPECT_EQ(list[0], pixels);
    EXPECT_EQ(pixels->m_arrFrames.size(), 1u);
    CTagArray other;
    ASSERT_TRUE(other.InsertTagCopy(&plain)); // a plain source still makes a Pixel Data object
    EXPECT_NE(dynamic_cast<CDicomTag7FE0*>(other[0]), nullptr);
    // A null source is refused.
    EXPECT_FALSE(other.InsertTagCopy(nullptr));
}

// Each UID is one row, and a compression name stands for one family, so the decoder (choosing
// by name) and the encoder (choosing by UID) agree on every syntax.
TEST(TransferSyntaxTest, RowsAgreeOnNamesAndFamilies)
{
    // Every row must be found by its own UID, report its own compression name, and that name must
    // map back to the row's codec family.
    for (const TransferSyntaxRow& row : TransferSyntaxRows()) {
        SCOPED_TRACE(row.pszUID);
        EXPECT_EQ(FindTransferSyntax(QString::fromLatin1(row.pszUID)), &row);
        EXPECT_STREQ(CompressionNameOfTransferSyntax(QString::fromLatin1(row.pszUID)), row.pszCompression);
        EXPECT_EQ(CodecFamilyOfCompression(row.pszCompression), row.family);
    }
    EXPECT_EQ(FindTransferSyntax(QString()), nullptr);
    // A lowercase name still resolves to its family, and UNKNOWN resolves to none.
    EXPECT_EQ(CodecFamilyOfCompression("jpeg-ls lossy"), CodecFamily::JpegLs);
    EXPECT_EQ(CodecFamilyOfCompression("UNKNOWN"), CodecFamily::None);
}

// Every row's encoding, compression and keyword are pydicom's, but for the retired implicit VR
// little endian syntax: pydicom lists the native syntaxes by UID and takes any other it knows
// for explicit VR and encapsulated, that one too.
TEST(TransferSyntaxTest, RowsAgreeWithPydicom)
{
    // Lines expected in place of pydicom's output for UIDs whose properties differ from it.
    const std::map<std::string, std::string> notAsPydicom = {
        {"1.2.840.10008.1.20", "1.2.840.10008.1.20\tPapyrus3ImplicitVRLittleEndian\t1\t1\t0\t0\t0"}};
    // Syntaxes younger than the pydicom Debian ships, which then prints their UID alone: what the
    // standard says of them (newer pydicom agrees and is compared instead).
    const std::map<std::string, std::string> newerThanPydicom = {
        {"1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.201\tHTJ2KLossless\t0\t1\t0\t1\t1"},
        {"1.2.840.10008.1.2.4.202", "1.2.840.10008.1.2.4.202\tHTJ2KLosslessRPCL\t0\t1\t0\t1\t1"},
        {"1.2.840.10008.1.2.4.203", "1.2.840.10008.1.2.4.203\tHTJ2K\t0\t1\t0\t1\t1"}};
    // All UIDs go to the script in one run, each shell-quoted. stderr is merged into the output,
    // so a script failure shows in the assertion message.
    std::string uids;
    for (const TransferSyntaxRow& row : TransferSyntaxRows())
        uids += ShellQuote(row.pszUID) + " ";
    const PeerRun run = RunCommand(TestScriptCommand("dicom/syntax_properties.py", uids + "2>&1"));
    ASSERT_TRUE(run.Ok()) << run.output;
    std::map<std::string, std::string> pydicom;
    // Each output line is keyed by its first tab-separated field, the UID. Empty lines, such as
    // the one after the last newline, are skipped.
    for (const QByteArray& line : QByteArray::fromStdString(run.output).split('\n'))
        if (!line.isEmpty())
            pydicom[line.split('\t').front().toStdString()] = line.toStdString();

    // Builds our line in the script's column order: UID, keyword, implicit VR, little endian,
    // deflated, encapsulated, compressed. Any compression name other than NONE counts as
    // compressed.
    const auto bit = [](bool b) { return b ? "\t1" : "\t0"; };
    for (const TransferSyntaxRow& row : TransferSyntaxRows()) {
        const TransferSyntaxEncoding& e = row.encoding;
        const std::string ours = std::string(row.pszUID) + "\t" + row.pszKeyword + bit(!e.bExplicitVR)
                                 + bit(e.bLittleEndian) + bit(e.bDeflated) + bit(e.bEncapsulated)
                                 + bit(std::strcmp(row.pszCompression, "NONE") != 0);
        const auto fixed = notAsPydicom.find(row.pszUID);
        // A fixed line always wins over pydicom. A newer syntax switches to the standard's line
        // only when pydicom printed the bare UID, so a newer pydicom's own answer is still
        // compared.
        std::string expected = fixed != notAsPydicom.end() ? fixed->second : pydicom[row.pszUID];
        if (const auto newer = newerThanPydicom.find(row.pszUID);
            newer != newerThanPydicom.end() && expected == row.pszUID)
            expected = newer->second;
        EXPECT_EQ(ours, expected);
    }
}

TEST(CTagArrayTest, TransferSyntaxAndPhotometricPredicates)
{
    CTagArray list;
    // An empty list, with no transfer syntax tag, is treated as uncompressed.
    EXPECT_TRUE(list.IsUncompressed());
    list.push_back(Make(0x0002, 0x0010, " 1.2.840.10008.1.2.5 "));
    EXPECT_TRUE(list.IsRLE());
    EXPECT_FALSE(list.IsUncompressed());
    // Clearing m_bLittleEndian makes the list report uncompressed even under the RLE UID. MPEG
    // syntaxes also count as uncompressed.
    list.m_bLittleEndian = false;
    EXPECT_TRUE(list.IsUncompressed());
    list.m_bLittleEndian = true;
    list[0]->SetValue("1.2.840.10008.1.2.4.100", 23);
    EXPECT_TRUE(list.IsMPEG());
    EXPECT_TRUE(list.IsUncompressed());
    list[0]->SetValue("1.2.840.10008.1.2.4.91", 22);
    EXPECT_TRUE(list.IsJPEG2000Lossy());
    // The tag is deleted by hand before its slot is overwritten. The valueless replacement matches
    // no syntax, so RLE is false and the list is uncompressed again.
    delete list[0];
    list[0] = new CDicomTag(0x0002, 0x0010);
    EXPECT_FALSE(list.IsRLE());
    EXPECT_TRUE(list.IsUncompressed());

    // With no Photometric Interpretation tag, the colour predicates fall back on pixel fields: 3
    // samples means RGB, and 1 sample with nonzero bits allocated means MONOCHROME2. Palette data
    // at index 2 makes it palette colour instead.
    list.m_nSamplesPerPixel = 3;
    EXPECT_TRUE(list.IsRGB());
    list.m_nSamplesPerPixel = 1;
    list.m_nBitsAllocated = 16;
    EXPECT_TRUE(list.IsMonochrome2());
    list.m_nBitsAllocated = 0;
    EXPECT_FALSE(list.IsMonochrome2());
    list.m_nBitsAllocated = 8;
    list.m_aPalette.pData[2] = static_cast<BYTE*>(std::malloc(1));
    EXPECT_TRUE(list.IsPaletteColor());
    EXPECT_FALSE(list.IsMonochrome2());
    // Once the tag exists, its value decides. A padded "RGB " matches, lowercase does not, and the
    // getter returns the value without its trailing pad.
    list.push_back(Make(0x0028, 0x0004, "RGB "));
    EXPECT_TRUE(list.IsRGB());
    EXPECT_FALSE(list.IsPaletteColor());
    list[1]->SetValue("rgb ", 4);
    EXPECT_FALSE(list.IsRGB());
    list[1]->SetValue("MONOCHROME1 ", 12);
    EXPECT_TRUE(list.IsMonochrome1());
    EXPECT_EQ(list.GetPhotometricInterpretation(), QStringLiteral("MONOCHROME1"));
}

// The syntax and photometric predicates read the value as its text trimmed of blanks (space,
// tab, line breaks) and cut at a zero byte: the same row and the same answers as that text
// gives, whatever padding the value has, and none for a value that only begins like one.
TEST(CTagArrayTest, PredicatesReadTheTrimmedValue)
{
    struct Case
    {
        std::string value;
        bool bRle;         // the RLE syntax's row
        bool bMonochrome1; // as Photometric Interpretation
    };
    // clang-format off
    const Case cases[] = {
        {"1.2.840.10008.1.2.5", true, false},
        {"1.2.840.10008.1.2.5\0", true, false},
        {" \t1.2.840.10008.1.2.5\r\n", true, false},
        {"1.2.840.10008.1.2.5\0garbage", true, false},
        {"1.2.840.10008.1.2.50", false, false},
        {"1.2.840.10008.1.2.", false, false},
        {"1.2.840.10008.1.2.5\xA0", false, false}, // a no-break space is no blank
        {"1.2.840.10008.1.2.5 x", false, false},
        {"MONOCHROME1", false, true},
        {"MONOCHROME1 ", false, true},
        {"\vMONOCHROME1\f", false, true},
        {"monochrome1", false, false},
        {"MONOCHROME1\xA0", false, false},
        {"MONOCHROME12", false, false},
        {"", false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        CTagArray list;
        // The tag starts empty, and SetValue then gives it the case bytes with an explicit length.
        list.push_back(Make(0x0002, 0x0010, ""));
        list[0]->SetValue(c.value.data(), static_cast<DWORD>(c.value.size()));
        EXPECT_EQ(list.IsRLE(), c.bRle);
        // FindTransferSyntaxRow must return the same row as a lookup of the trimmed text,
        // including null when nothing matches.
        EXPECT_EQ(list.FindTransferSyntaxRow() == FindTransferSyntax(TrimBlanks(list[0]->GetValueText())), true);
        list.push_back(Make(0x0028, 0x0004, ""));
        list[1]->SetValue(c.value.data(), static_cast<DWORD>(c.value.size()));
        EXPECT_EQ(list.IsMonochrome1(), c.bMonochrome1);
    }
}

TEST(CTagArrayTest, GettersTrimAsTheySay)
{
    CTagArray list;
    // The character set getter keeps the trailing space, while the manufacturer's bytes are
    // decoded under the list's GB18030 value with the pad removed.
    list.push_back(Make(0x0008, 0x0005, "GB18030 "));
    list.push_back(Make(0x0008, 0x0060, "CT"));
    list.push_back(Make(0x0008, 0x0070, "\xcd\xf5 "));
    EXPECT_EQ(list.GetSpecificCharacterSet(), QStringLiteral("GB18030 "));
    EXPECT_EQ(list.GetModality(), QStringLiteral("CT"));
    EXPECT_EQ(list.GetManufacturer(), QString::fromUtf8("王"));
    // An empty list yields an empty modality rather than failing.
    EXPECT_TRUE(CTagArray().GetModality().isEmpty());
}

} // namespace
