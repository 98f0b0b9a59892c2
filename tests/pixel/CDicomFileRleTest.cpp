// RLE Lossless pixel data in a data set: frame items decoded at their own index, and images
// encoded into frame items with a Basic Offset Table.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/codec/JpegCodec.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kRle = "1.2.840.10008.1.2.5";

/// Encapsulated Pixel Data: an empty offset table, then one item per value.
void PutItems(CDicomFile& file, const std::vector<std::vector<BYTE>>& values)
{
    auto* pPixels = new CDicomTag7FE0;
    pPixels->m_Data.m_dwLength = kUndefinedLength;
    pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
    for (const auto& v : values) {
        auto* pItem = new CDicomTag(0xFFFE, 0xE000);
        if (v.empty()) {
            pPixels->AddChild(pItem);
            continue;
        }
        pItem->m_Data.m_pData = static_cast<BYTE*>(std::malloc(v.size()));
        std::memcpy(pItem->m_Data.m_pData, v.data(), v.size());
        pItem->m_Data.m_dwLength = static_cast<DWORD>(v.size());
        pPixels->AddChild(pItem);
    }
    file.PutTag(pPixels);
}

CDicomTag7FE0* PixelsOf(CDicomFile& file)
{
    return dynamic_cast<CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
}

std::vector<BYTE> ItemValue(CDicomFile& file, std::size_t index)
{
    const CDicomTag* pItem = PixelsOf(file)->m_arrChildren.at(index);
    return std::vector<BYTE>(pItem->m_Data.m_pData, pItem->m_Data.m_pData + pItem->m_Data.LengthInUse());
}

std::uint32_t Word32(const std::vector<BYTE>& v, std::size_t at)
{
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<std::uint32_t>(v[at + 3]) << 24);
}

TEST(DecodeRleFramesTest, BadFramesStayNullAtTheirOwnIndex)
{
    // 16 bits: frame 1 has six segments, frame 0 and 2 are good.
    const auto good = RleFrameValue(2, {64, 67}, {1, 0x12, 0x34, 1, 0x56, 0x78});
    const auto six = RleFrameValue(6, {64, 65, 66, 67, 68, 69}, {0, 0, 0, 0, 0, 0, 0, 0});
    CDicomFile file;
    TestDataSet(file).TransferSyntax(kRle).Image(1, 2, 1, 16, "MONOCHROME2").Text(0x0028, 0x0008, "3").Done();
    PutItems(file, {good, six, good});
    ASSERT_TRUE(file.DecodeRleFrames());
    const CDicomTag7FE0* pPixels = PixelsOf(file);
    ASSERT_EQ(pPixels->m_arrFrames.size(), 3u);
    EXPECT_EQ(pPixels->m_arrFrames[1], nullptr);
    EXPECT_EQ(std::vector<BYTE>(pPixels->m_arrFrames[2], pPixels->m_arrFrames[2] + 4),
              (std::vector<BYTE>{0x56, 0x12, 0x78, 0x34}));

    BYTE* pBuffer = nullptr;
    std::uint64_t size = 0;
    EXPECT_FALSE(file.DecodeRleFrameData(1, &pBuffer, &size));
    EXPECT_EQ(pBuffer, nullptr);
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(file.DecodeRleFrameData(0, &pBuffer, &size));
    EXPECT_EQ(std::vector<BYTE>(pBuffer, pBuffer + size), (std::vector<BYTE>{0x56, 0x12, 0x78, 0x34}));
    std::free(pBuffer);
    EXPECT_FALSE(file.DecodeRleFrameData(3, &pBuffer, &size)); // no such item

    // Opening builds frames 0 and 2 and leaves 1 missing.
    ASSERT_TRUE(file.DecodePixelData());
    EXPECT_NE(file.GetFrame(0), nullptr);
    EXPECT_EQ(file.GetFrame(1), nullptr);
    EXPECT_NE(file.GetFrame(2), nullptr);
}

/// A file whose encapsulated Pixel Data holds an empty offset table and one frame item.
std::string EncapsulatedFile(const char* syntax, unsigned rows, unsigned columns, const char* photometric,
                             unsigned samples, const std::vector<BYTE>& frame)
{
    DataSetBytes set;
    set.Patient().Image(rows, columns, 8, nullptr, photometric, samples);
    if (samples == 3)
        set.US(0x0028, 0x0006, 0);
    set.Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength).Item(0);
    set.Item(static_cast<std::uint32_t>(frame.size())).Raw(std::string(frame.begin(), frame.end()));
    if (frame.size() % 2)
        set.U8(0);
    set.SequenceEnd();
    return DicomFileBytes(set.Bytes(), syntax);
}

// Streams that end long before their frame does open as no image, whatever they declare: a
// few bytes never stand for gigabytes of zeros.
TEST(DecodeRleFramesTest, StreamsCutShortOpenAsNoImage)
{
    // Three 2-byte segments declaring a 4097 x 4097 RGB frame, as found by fuzzing.
    const std::vector<BYTE> rle = RleFrameValue(3, {64, 66, 68}, {0x81, 1, 0x81, 2, 0x81, 3});
    // A JPEG cut right after its scan header.
    std::vector<BYTE> jpeg;
    {
        std::vector<BYTE> gray(64 * 64);
        for (std::size_t k = 0; k < gray.size(); ++k)
            gray[k] = static_cast<BYTE>(k * 13);
        BYTE* pStream = nullptr;
        std::size_t length = 0;
        ASSERT_TRUE(JpegEncodeMemory(gray.data(), 64, 64, 8, 90, &pStream, &length));
        jpeg.assign(pStream, pStream + length);
        std::free(pStream);
        for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) { // SOS and its length
                jpeg.resize(i + 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]));
                break;
            }
        ASSERT_LT(jpeg.size(), length);
    }
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"Rle4097Rgb", EncapsulatedFile(kRle, 4097, 4097, "RGB", 3, rle)},
        {"JpegCutAfterScanHeader", EncapsulatedFile("1.2.840.10008.1.2.4.50", 64, 64, "MONOCHROME2", 1, jpeg)},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        out.close();
        CDicomFile file;
        if (file.Open(path, true)) {
            for (UINT i = 0; i < file.m_nFrames; ++i)
                EXPECT_EQ(file.GetFrame(i), nullptr) << i;
        }
    }
}

TEST(DecodeRleFramesTest, FailsOnlyWithoutFrameItems)
{
    // Missing and empty items are counted with the other families' (EncapsulatedFrameCountTest).
    CDicomFile empty;
    TestDataSet(empty).TransferSyntax(kRle).Image(1, 2, 1, 8, "MONOCHROME2").Done();
    EXPECT_FALSE(empty.DecodeRleFrames()); // no Pixel Data
    PutItems(empty, {});
    EXPECT_FALSE(empty.DecodeRleFrames()); // only the offset table
}

TEST(EncodeRleTest, ColourBecomesPlanarRgb)
{
    // YBR sources are written as RGB too: coding the RGB frames back into YBR would round
    // them once more on every save.
    const std::vector<BYTE> rgb = {255, 0, 0, 0, 0, 255}; // red, blue
    for (const char* photometric : {"RGB", "YBR_FULL", "YBR_FULL_422"}) {
        SCOPED_TRACE(photometric);
        CDicomFile file;
        TestDataSet(file).TransferSyntax(kRle).Image(1, 2, 3, 8, photometric).US(0x0028, 0x0006, 0).Done();
        MCImage image(rgb.data(), 2, 1, 24, 0, 0, 255, 128, 256);
        std::vector<MCImage*> frames{&image};
        ASSERT_TRUE(file.EncodePixelData(frames));
        EXPECT_EQ(file.m_nPlanarConfiguration, 1);
        EXPECT_EQ(file.GetPhotometricInterpretation().trimmed().toStdString(), "RGB");
        const std::vector<BYTE> value = ItemValue(file, 1);
        EXPECT_EQ(Word32(value, 0), 3u);
        // First segment: the red plane (255, 0).
        const std::vector<BYTE> first(value.begin() + 64, value.begin() + 68);
        EXPECT_EQ(first, (std::vector<BYTE>{1, 255, 0, 0}));

        ASSERT_TRUE(file.DecodePixelData());
        const MCImage* pBack = file.GetFrame(0);
        ASSERT_NE(pBack, nullptr);
        EXPECT_EQ(PixelBytes(pBack->Header()), rgb);
    }
}

TEST(EncodeRleTest, FramesFollowTheDataSetDepthAndTheOffsetTable)
{
    // An 8-bit and a 16-bit image in one 16-bit data set: both frames two segments.
    CDicomFile file;
    TestDataSet(file).TransferSyntax(kRle).Image(1, 3, 1, 16, "MONOCHROME2").Text(0x0028, 0x0008, "2").Done();
    const std::vector<BYTE> gray = {1, 2, 3};
    MCImage eight(gray.data(), 3, 1, 8, 0, 0, 255, 128, 256);
    const std::vector<BYTE> samples = Le16Bytes({0x0102, 0x0304, 0x0506});
    MCImage sixteen(samples.data(), 3, 1, 16, 0, 0, 0, 0, 0);
    std::vector<MCImage*> frames{&eight, &sixteen};
    ASSERT_TRUE(file.EncodePixelData(frames));
    EXPECT_EQ(PixelsOf(file)->m_VR.m_strVR, QStringLiteral("OW"));
    const std::vector<BYTE> first = ItemValue(file, 1);
    const std::vector<BYTE> second = ItemValue(file, 2);
    EXPECT_EQ(Word32(first, 0), 2u);
    EXPECT_EQ(Word32(second, 0), 2u);
    EXPECT_EQ(first.size() % 2, 0u);
    const std::vector<BYTE> table = ItemValue(file, 0);
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(Word32(table, 0), 0u);
    EXPECT_EQ(Word32(table, 4), 8 + first.size());

    ASSERT_TRUE(file.DecodePixelData());
    ASSERT_NE(file.GetFrame(1), nullptr);
    EXPECT_EQ(PixelBytes(file.GetFrame(1)->Header()), samples);
}

TEST(EncodeRleTest, LayoutsWithoutSegmentsHereAreRefused)
{
    struct Case
    {
        int samples;
        int bits;
        const char* photometric;
    };
    for (const Case& c :
         {Case{4, 8, "ARGB"}, Case{3, 16, "RGB"}, Case{1, 12, "MONOCHROME2"}, Case{1, 32, "MONOCHROME2"}}) {
        SCOPED_TRACE(c.photometric + std::to_string(c.bits));
        CDicomFile file;
        TestDataSet(file).TransferSyntax(kRle).Image(1, 1, c.samples, c.bits, c.photometric).Done();
        const std::vector<BYTE> rgb = {1, 2, 3};
        MCImage image(rgb.data(), 1, 1, 24, 0, 0, 255, 128, 256);
        std::vector<MCImage*> frames{&image};
        EXPECT_FALSE(file.EncodePixelData(frames));
        EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
    }
}

} // namespace
