// RLE Lossless pixel data in a data set: frame items decoded at their own index, and images
// encoded into frame items with a Basic Offset Table.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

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
    for (const Case& c : {Case{4, 8, "ARGB"}, Case{3, 16, "RGB"}, Case{1, 12, "MONOCHROME2"}, Case{1, 32, "MONOCHROME2"}}) {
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
