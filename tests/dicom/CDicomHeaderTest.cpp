/*
 * Unit tests for CDicomHeader. They cover Reset, path splitting, transfer-syntax flags, buffered
 * reads from a FILE stream, encoded-length arithmetic, tag editing that keeps group lengths up to
 * date, character-set re-encoding, pixel padding and planar configuration. Each test builds a
 * header in memory: elements from the Make helper go straight into the header, which is used as a
 * container of CDicomTag pointers. The test then calls one method and checks the public fields it
 * should have changed. Only the allocation test touches shared state, the global g_DicomAllocator,
 * and it restores it before any assertion can end the test early.
 */
#include "dicom/CDicomHeader.h"

#include "DicomTestUtil.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Copies an element's value bytes into a std::string so tests can compare them with literals, even
// padding included, such as the trailing space in "ROE ".
std::string ValueOf(const CDicomTag* tag)
{
    return std::string(tag->m_Data.Bytes());
}

// Reset must clear the elements, buffers, palette, preamble and path, and restore defaults such as
// m_bExplicitVR true and m_nWindowWidth 256. It must leave m_bParsedImplicit alone, because that
// flag is the parse mode the name refers to.
TEST(CDicomHeaderTest, ResetRestoresDefaultsButKeepsTheParseMode)
{
    CDicomHeader header;
    EXPECT_EQ(header.m_nWindowCenter, 127);
    EXPECT_EQ(header.m_nWindowWidth, 256);
    EXPECT_EQ(header.m_dRescaleSlope, 1.0);
    EXPECT_EQ(header.m_nQuality, 96);
    header.push_back(Make(0x0008, 0x0060, "CT"));
    // These malloc'd blocks are handed to the header and never freed by the test, so after Reset
    // they are expected to be gone from the header's fields.
    header.m_pBuffer = static_cast<BYTE*>(std::malloc(16));
    header.m_bExplicitVR = false;
    header.m_bHeaderOnly = true;
    // Set to true and still expected to be true after Reset; this is the setting Reset has to
    // keep.
    header.m_bParsedImplicit = true;
    header.m_nRows = 5;
    header.m_aPalette.pData[0] = static_cast<BYTE*>(std::malloc(4));
    header.m_abPreamble[3] = 7;
    // The path is set so that it is non-empty and clearing it is observable.
    header.SetFilePath(QStringLiteral("/tmp/a.dcm"));
    header.Reset();
    EXPECT_TRUE(header.empty());
    EXPECT_EQ(header.m_pBuffer, nullptr);
    EXPECT_TRUE(header.m_bExplicitVR);
    EXPECT_FALSE(header.m_bHeaderOnly);
    EXPECT_TRUE(header.m_bParsedImplicit);
    EXPECT_EQ(header.m_nRows, 0u);
    EXPECT_EQ(header.m_aPalette.pData[0], nullptr);
    EXPECT_EQ(header.m_abPreamble[3], 0);
    EXPECT_TRUE(header.m_strPath.isEmpty());
    EXPECT_EQ(header.m_nWindowWidth, 256);
    // A second lock from the same thread only succeeds because m_hMutex is a std::recursive_mutex;
    // with a plain mutex this test would hang. The guards release in reverse order at scope exit.
    std::lock_guard<std::recursive_mutex> outer(header.m_hMutex);
    std::lock_guard<std::recursive_mutex> inner(header.m_hMutex); // re-entrant for its owner
}

// SetFilePath splits at the last '/'. The folder keeps its trailing slash and the file name is
// what follows, e.g. "/data/images/ct.dcm" gives "/data/images/" and "ct.dcm". A bare name is
// placed under GetCurrentFolder() without a doubled slash. An empty path clears all three fields.
TEST(CDicomHeaderTest, SetFilePathSplitsAtTheLastSlash)
{
    CDicomHeader header;
    header.SetFilePath(QStringLiteral("/data/images/ct.dcm"));
    EXPECT_EQ(header.m_strFolder, QStringLiteral("/data/images/"));
    EXPECT_EQ(header.m_strFileName, QStringLiteral("ct.dcm"));
    EXPECT_EQ(header.m_strPath, QStringLiteral("/data/images/ct.dcm"));
    header.SetFilePath(QStringLiteral("ct.dcm"));
    EXPECT_EQ(header.m_strFolder, GetCurrentFolder());
    EXPECT_EQ(header.m_strPath, GetCurrentFolder() + QStringLiteral("ct.dcm"));
    EXPECT_FALSE(header.m_strPath.contains(QStringLiteral("//")));
    header.SetFilePath(QString());
    EXPECT_TRUE(header.m_strFolder.isEmpty() && header.m_strFileName.isEmpty() && header.m_strPath.isEmpty());
}

TEST(CDicomHeaderTest, TransferSyntaxFlags)
{
    struct Case
    {
        const char* uid;
        bool explicitVR;
        bool littleEndian;
    };
    // clang-format off
    const Case cases[] = {{"1.2.840.10008.1.2.1", true, true}, {"1.2.840.10008.1.2.2", true, false},
                          {"1.2.840.10008.1.2", false, true}, {"1.2.840.10008.1.2.1.99", true, true},
                          {"1.2.3.4", false, true}, {"1.2.840.10008.1.20", false, true},
                          // unknown syntaxes: those under the standard's root are explicit VR
                          {"1.2.840.10008.1.2.4.201", true, true}, {"1.2.826.0.1.1.2.840.10008.1", false, true},
                          {"1.2.840.100081.2", false, true}, {" 1.2.840.10008.1.2 ", false, true}};
    // clang-format on
    for (const Case& c : cases) {
        // A fresh header per case keeps flags from one UID out of the next.
        // UpdateTransferSyntaxFlags reads the (0002,0010) element pushed just before it.
        CDicomHeader header;
        header.push_back(Make(0x0002, 0x0010, c.uid));
        header.UpdateTransferSyntaxFlags();
        EXPECT_EQ(header.m_bExplicitVR, c.explicitVR) << c.uid;
        EXPECT_EQ(header.m_bLittleEndian, c.littleEndian) << c.uid;
    }
}

// Fields are set by hand to imitate a parse partway through a file: 4096 bytes already read and
// the cursor at 4000.
TEST(CDicomHeaderTest, EnsureBufferedGrowsOverAFileAndReportsAShortRead)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // A changing byte pattern, so a memcmp catches bytes copied to the wrong offset.
    std::string content(20000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    file.write(content.data(), static_cast<qint64>(content.size()));
    file.flush();
    std::FILE* stream = std::fopen(file.fileName().toLocal8Bit().constData(), "rb");
    ASSERT_NE(stream, nullptr);

    CDicomHeader header;
    EXPECT_FALSE(header.EnsureBuffered(stream, 4)); // no buffer yet
    header.m_nFileSize = 20000;
    header.m_pBuffer = static_cast<BYTE*>(std::malloc(4096));
    ASSERT_EQ(std::fread(header.m_pBuffer, 1, 4096, stream), 4096u);
    header.m_nBuffered = 4096;
    header.m_nPosition = 4000;
    // 4000 + 96 = 4096 fits in what is already buffered, so nothing more is read.
    EXPECT_TRUE(header.EnsureBuffered(stream, 96));
    EXPECT_EQ(header.m_nBuffered, 4096);
    // 4000 + 10000 goes past the 4096 buffered; the buffer grows to 14096 bytes, covering the
    // 14000 needed.
    EXPECT_TRUE(header.EnsureBuffered(stream, 10000));
    EXPECT_EQ(header.m_nBuffered, 14096);
    EXPECT_EQ(std::memcmp(header.m_pBuffer, content.data(), 14096), 0);
    header.m_nPosition = 19990;
    // 19990 + 20 = 20010 is more than the 20000-byte file size, so this is refused.
    EXPECT_FALSE(header.EnsureBuffered(stream, 20)); // past the end of the file
    EXPECT_FALSE(header.EnsureBuffered(nullptr, 5000));

    // The file claims more than the disk holds: the read falls short, the object stays.
    header.m_nFileSize = 30000;
    header.m_nPosition = 19000;
    header.push_back(Make(0x0008, 0x0060, "CT"));
    // 19000 + 8000 fits the claimed 30000 but not the 20000 on disk. The call fails, yet keeps
    // what it read, shrinks m_nFileSize to match, and leaves the elements in place.
    EXPECT_FALSE(header.EnsureBuffered(stream, 8000));
    EXPECT_EQ(header.m_nBuffered, 20000);
    EXPECT_EQ(header.m_nFileSize, 20000);
    EXPECT_EQ(header.size(), 1u);
    EXPECT_EQ(std::memcmp(header.m_pBuffer, content.data(), 20000), 0);
    std::fclose(stream);
}

// ---------------------------------------------------------------------------------------
// Encoded lengths

TEST(CDicomHeaderTest, EncodedLengths)
{
    // In explicit VR, SH "ABCDE" is padded to 6 bytes and gets an 8-byte header (tag, VR, 2-byte
    // length), giving 14. OB gets a 12-byte header (tag, VR, 2 reserved, 4-byte length), giving 6
    // + 12 = 18.
    CDicomHeader header;
    std::unique_ptr<CDicomTag> sh(Make(0x0008, 0x0050, "ABCDE"));
    std::unique_ptr<CDicomTag> ob(Make(0x0042, 0x0011, "abcdef"));
    EXPECT_EQ(header.GetEncodedLength(sh.get()), 14u);
    EXPECT_EQ(header.GetEncodedLength(ob.get()), 18u);
    header.m_bExplicitVR = false;
    // In implicit VR the header is tag plus a 4-byte length, so it is again 8 + 6 = 14.
    EXPECT_EQ(header.GetEncodedLength(sh.get()), 14u);
    std::unique_ptr<CDicomTag> meta(Make(0x0002, 0x0001, "\x01", "OB"));
    // The one value byte pads to 2 and takes the explicit OB header: 12 + 2 = 14.
    EXPECT_EQ(header.GetEncodedLength(meta.get()), 14u); // the file meta group is explicit VR
    header.m_bExplicitVR = true;

    CDicomTag sequence(0x0008, 0x1140);
    sequence.m_Data.m_dwLength = kUndefinedLength;
    auto* item = new CDicomTag(0xFFFE, 0xE000);
    item->m_Data.m_dwLength = kUndefinedLength;
    sequence.AddChild(item);
    // Undefined lengths: SQ header 12, item header 8, item delimiter 8 and sequence delimiter 8
    // add up to 36.
    EXPECT_EQ(header.GetEncodedLength(&sequence), 36u);
    EXPECT_EQ(header.GetEncodedLength(nullptr), 0u);

    // An item of defined length whose elements were made even gets the even sizes.
    CDicomTag definedItem(0xFFFE, 0xE000);
    definedItem.m_Data.m_dwLength = 13; // odd sizes as read
    definedItem.AddChild(Make(0x0008, 0x0050, "ABCDE"));
    // GetItemLength rewrites the item's stale length 13 to the 14 bytes its padded child takes,
    // and returns that plus the 8-byte item header.
    EXPECT_EQ(header.GetItemLength(&definedItem), 8u + 14u);
    EXPECT_EQ(definedItem.m_Data.m_dwLength, 14u);

    // Nested sequences of defined length get their stale lengths corrected.
    CDicomTag outer(0x0008, 0x1140);
    auto* outerItem = new CDicomTag(0xFFFE, 0xE000);
    outerItem->m_Data.m_dwLength = 1;
    outerItem->AddChild(Make(0x0008, 0x1150, "1.2"));
    outer.AddChild(outerItem);
    outer.m_Data.m_dwLength = 1;
    // (0008,1150) "1.2" pads to 4 bytes plus an 8-byte header = 12; the item is 8 + 12 = 20; the
    // sequence adds its 12-byte header. Both stored lengths are rewritten along the way.
    EXPECT_EQ(header.GetNestedSequenceLength(&outer), 12 + 8 + 12);
    EXPECT_EQ(outerItem->m_Data.m_dwLength, 12u);
    EXPECT_EQ(outer.m_Data.m_dwLength, 20u);
    // The size of the header bytes after the 4-byte tag: 8 for OB (VR, reserved, 4-byte length), 4
    // for SH (VR, 2-byte length).
    EXPECT_EQ(header.GetLengthFieldSize(ob.get()), 8);
    EXPECT_EQ(header.GetLengthFieldSize(sh.get()), 4);
}

// The length of native pixel data is the sum of its frames: 2 × 100 plus a 12-byte OW header =
// 212. The call also stores 200 as the element's length.
TEST(CDicomHeaderTest, NativePixelDataLengthFollowsItsFrames)
{
    CDicomHeader header;
    auto* pixels = new CDicomTag7FE0;
    pixels->SetVR(QStringLiteral("OW"));
    pixels->AddFrame(static_cast<BYTE*>(std::calloc(100, 1)), 100);
    pixels->AddFrame(static_cast<BYTE*>(std::calloc(100, 1)), 100);
    header.push_back(pixels);
    EXPECT_EQ(header.GetEncodedLength(pixels), 212u);
    EXPECT_EQ(pixels->m_Data.m_dwLength, 200u);
    // A plain Pixel Data element keeps the length of its own bytes.
    std::unique_ptr<CDicomTag> plain(Make(0x7FE0, 0x0010, std::string(10, 'x'), "OB"));
    EXPECT_EQ(header.GetEncodedLength(plain.get()), 22u);
}

// ---------------------------------------------------------------------------------------
// Editing

TEST(CDicomHeaderTest, SetTagPlacesCopiesAndKeepsGroupLengths)
{
    CDicomHeader header;
    header.push_back(Make(0x0008, 0x0060, "CT"));
    header.push_back(Make(0x0020, 0x0013, "1"));
    const CDicomTag name(0x0010, 0x0010, QStringLiteral("DOE^JOHN"), QString());
    ASSERT_TRUE(header.SetTag(&name));
    ASSERT_EQ(header.size(), 4u); // (0008,0060), (0010,0000), (0010,0010), (0020,0013)
    EXPECT_EQ(header[1]->m_wGroup, 0x0010);
    EXPECT_EQ(header[1]->m_wElement, 0x0000);
    EXPECT_EQ(ULValue(header[1]), 16u);
    EXPECT_EQ(header[2]->m_wElement, 0x0010);
    EXPECT_NE(header[2], &name);

    CDicomTag* stored = header[2];
    const CDicomTag other(0x0010, 0x0010, QStringLiteral("ROE"), QString());
    // Setting an existing tag overwrites the stored object's value. "ROE" is padded to "ROE ", so
    // the group length becomes 8 + 4 = 12.
    ASSERT_TRUE(header.SetTag(&other));
    EXPECT_EQ(header[2], stored); // the same object, now with the new value
    EXPECT_EQ(ValueOf(stored), "ROE ");
    EXPECT_EQ(ULValue(header[1]), 12u);

    const CDicomTag groupLength(0x0010, 0x0000, 4, reinterpret_cast<const BYTE*>("\x63\0\0\0"));
    ASSERT_TRUE(header.SetTag(&groupLength));
    EXPECT_EQ(ULValue(header[1]), 0x63u); // stored as given

    // Unlike SetTag, PutTag puts this very object into the data set in place of the old one.
    auto* replacement = new CDicomTag(0x0010, 0x0010, QStringLiteral("POE"), QString());
    ASSERT_TRUE(header.PutTag(replacement));
    EXPECT_EQ(header[2], replacement);
    EXPECT_FALSE(header.PutTag(nullptr));
    EXPECT_FALSE(header.SetTag(nullptr));

    EXPECT_FALSE(header.DeleteTagAt(header.size()));
    // Removing the last element of group 0010 also removes that group's length element.
    ASSERT_TRUE(header.DeleteTagAt(2));
    EXPECT_EQ(header.FindTag(0x0010, 0x0000), nullptr); // the group is empty now
}

TEST(CDicomHeaderTest, FailedAllocationLeavesTheDataSetAsItWas)
{
    CDicomHeader header;
    header.push_back(Make(0x0010, 0x0010, "DOE "));
    const CDicomTag name(0x0010, 0x0010, QStringLiteral("ROE"), QString());
    const CDicomTag added(0x0010, 0x0020, QStringLiteral("ID"), QString());
    // Every allocation through g_DicomAllocator fails from here on. The allocator is restored
    // before any ASSERT, so an early return cannot leave it broken for later tests.
    const DicomAllocator saved = g_DicomAllocator;
    g_DicomAllocator.pfnMalloc = [](std::size_t) -> void* { return nullptr; };
    const bool replaced = header.SetTag(&name);
    const bool inserted = header.SetTag(&added);
    g_DicomAllocator = saved;
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(inserted);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(ValueOf(header[0]), "DOE ");
}

// Moving from ISO_IR 100 to ISO_IR 192 re-encodes the text values: each Latin-1 byte at or above
// 0x80 becomes two UTF-8 bytes. A sequence item that carries its own (0008,0005) keeps its bytes.
TEST(CDicomHeaderTest, CharacterSetChangeReencodesTextValues)
{
    CDicomHeader header;
    header.push_back(Make(0x0008, 0x0005, "ISO_IR 100"));
    header.push_back(Make(0x0008, 0x0070, "J\xe9r\xf4me"));
    header.push_back(Make(0x0008, 0x0080, std::string("  Lead\0tail\xe9 ", 12), "ST"));
    header.push_back(Make(0x0008, 0x0081, std::string(200, '\xe9'), "LT")); // shown as "(Long Size Data)"
    auto* sequence = new CDicomTag(0x0008, 0x1140);
    auto* plainItem = new CDicomTag(0xFFFE, 0xE000);
    plainItem->m_Data.m_dwLength = 0;
    plainItem->AddChild(Make(0x0010, 0x0010, "\xc4neas"));
    auto* ownItem = new CDicomTag(0xFFFE, 0xE000);
    ownItem->m_Data.m_dwLength = kUndefinedLength;
    ownItem->AddChild(Make(0x0008, 0x0005, "ISO_IR 100"));
    ownItem->AddChild(Make(0x0010, 0x0010, "\xc4neas"));
    sequence->AddChild(plainItem);
    sequence->AddChild(ownItem);
    sequence->m_Data.m_dwLength = kUndefinedLength;
    header.push_back(sequence);

    const CDicomTag utf8(0x0008, 0x0005, QStringLiteral("ISO_IR 192"), QString());
    ASSERT_TRUE(header.SetTag(&utf8));
    EXPECT_EQ(ValueOf(header.FindTag(0x0008, 0x0070)), "J\xc3\xa9r\xc3\xb4me");
    // Leading spaces, the embedded NUL and the trailing space survive. Only the one \xe9 grows, so
    // 12 bytes become 14.
    EXPECT_EQ(ValueOf(header.FindTag(0x0008, 0x0080)), std::string("  Lead\0tail\xc3\xa9 ", 14));
    const std::string longText = ValueOf(header.FindTag(0x0008, 0x0081));
    EXPECT_EQ(longText.size(), 400u);
    EXPECT_EQ(longText.substr(0, 2), "\xc3\xa9");
    EXPECT_EQ(ValueOf(plainItem->m_arrChildren[0]), "\xc3\x84neas");
    // The item's stored length, 0 before, becomes the child's 8-byte header plus 6 value bytes.
    EXPECT_EQ(plainItem->m_Data.m_dwLength, 8u + 6u);           // the item's defined length follows
    EXPECT_EQ(ValueOf(ownItem->m_arrChildren[1]), "\xc4neas "); // its own character set
    const CDicomTag* groupLength = header.FindTag(0x0008, 0x0000);
    ASSERT_NE(groupLength, nullptr);
    // The group length must equal the sum of GetElementSize over the other group-0008 elements at
    // the top level.
    DWORD sum = 0;
    for (CDicomTag* tag : header)
        if (tag->m_wGroup == 0x0008 && tag->m_wElement != 0)
            sum += header.GetElementSize(tag);
    EXPECT_EQ(ULValue(groupLength), sum);
}

// The cases show that US is read as unsigned unless the modality is CT (in any letter case) with
// pixel representation 1, where 0xFFFF becomes -1. SS is always signed. A 4-byte OB is read as a
// 32-bit little-endian value; a 6-byte OB is refused.
TEST(CDicomHeaderTest, PixelPaddingValue)
{
    struct Case
    {
        const char* vr;
        std::string value;
        const char* modality;
        int representation;
        bool ok;
        int expected;
    };
    const Case cases[] = {
        {"US", Le16(0xFFFF), "MR", 1, true, 65535},
        {"US", Le16(0xFFFF), "ct", 1, true, -1},
        {"US", Le16(0xFFFF), "CT", 0, true, 65535},
        {"SS", Le16(0xFFFF), "MR", 0, true, -1},
        {"OB", Le16(0x1234) + Le16(0x0001), "MR", 0, true, 0x11234},
        {"OB", std::string(6, '\1'), "MR", 0, false, 0},
    };
    for (const Case& c : cases) {
        CDicomHeader header;
        header.push_back(Make(0x0008, 0x0060, c.modality));
        header.push_back(Make(0x0028, 0x0120, c.value, c.vr));
        // Set directly, so it does not depend on a (0028,0103) element that the data set lacks.
        header.m_nPixelRepresentation = static_cast<signed char>(c.representation);
        std::int32_t value = 77;
        EXPECT_EQ(header.GetPixelPaddingValue(&value), c.ok) << c.vr << c.modality;
        // When the call fails, the output must keep its old value, 77.
        EXPECT_EQ(value, c.ok ? c.expected : 77) << c.vr << c.modality;
    }
    CDicomHeader empty;
    std::int32_t value = 5;
    EXPECT_FALSE(empty.GetPixelPaddingValue(&value));
}

TEST(CDicomHeaderTest, PlanarConfiguration)
{
    CDicomHeader header;
    // Only 0 and 1 are valid values. A rejected value adds no element.
    EXPECT_FALSE(header.SetPlanarConfiguration(2));
    EXPECT_TRUE(header.empty());
    ASSERT_TRUE(header.SetPlanarConfiguration(1));
    const CDicomTag* tag = header.FindTag(0x0028, 0x0006);
    ASSERT_NE(tag, nullptr);
    // The value is stored as a 2-byte little-endian value and mirrored in m_nPlanarConfiguration.
    EXPECT_EQ(ValueOf(tag), Le16(1));
    EXPECT_EQ(header.m_nPlanarConfiguration, 1);
}

} // namespace
