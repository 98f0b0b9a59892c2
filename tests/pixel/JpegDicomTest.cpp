// JPEG pixel data in a data set: fragments decoded into frames at their own index, streams
// that do not fit the data set refused, and images encoded with the attributes adjusted.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/codec/JpegCodec.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Transfer syntax UIDs written into the test data sets. EncodeJpeg may replace one with another,
// and the cases compare against these by value.
constexpr const char* kLossless = "1.2.840.10008.1.2.4.70";
constexpr const char* kBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kExtended = "1.2.840.10008.1.2.4.51";

// Builds n samples of i × step, each either cut to one byte or stored as two bytes, low byte
// first. With step 911 and two bytes, sample 1 is 911 = 0x038F and gives 0x8F, 0x03. With step 7
// and one byte, sample 40 is 280 and keeps only 24.
std::vector<BYTE> Ramp(std::size_t n, int bytesPerSample, unsigned step)
{
    std::vector<BYTE> out;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = static_cast<unsigned>(i * step);
        out.push_back(static_cast<BYTE>(v));
        if (bytesPerSample == 2)
            out.push_back(static_cast<BYTE>(v >> 8));
    }
    return out;
}

// Codes the samples with the shared JPEG encoder and copies the result out, releasing the
// encoder's buffer with std::free. An empty vector means the encoder failed, so callers that need
// a stream assert that it is non-empty.
std::vector<BYTE> Jpeg(const std::vector<BYTE>& pixels, int w, int h, UINT depth, BYTE quality)
{
    BYTE* pOut = nullptr;
    std::size_t length = 0;
    if (!JpegEncodeMemory(pixels.data(), w, h, depth, quality, &pOut, &length))
        return {};
    std::vector<BYTE> out(pOut, pOut + length);
    std::free(pOut);
    return out;
}

// Encapsulated Pixel Data: an empty offset table, then one item per value.
void PutItems(CDicomFile& file, const std::vector<std::vector<BYTE>>& values)
{
    // Undefined length marks the element as encapsulated. The first child, with no value, is the
    // offset table.
    auto* pPixels = new CDicomTag7FE0;
    pPixels->m_Data.m_dwLength = kUndefinedLength;
    pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
    // Each value becomes its own item, so one call can spread one frame over two items.
    for (const auto& v : values)
        pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(v.size()), v.data()));
    file.PutTag(pPixels);
}

// Null when the data set has no Pixel Data element of the derived type.
CDicomTag7FE0* PixelsOf(CDicomFile& file)
{
    return dynamic_cast<CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
}

// Copies frame i out of the decoded frames. An absent element, an index past the end and a frame
// left null after a failed decode all give an empty vector, so this helper cannot tell those cases
// apart.
std::vector<BYTE> NativeFrame(CDicomFile& file, std::size_t i)
{
    const CDicomTag7FE0* p = PixelsOf(file);
    if (!p || i >= p->m_arrFrames.size() || !p->m_arrFrames[i])
        return {};
    return std::vector<BYTE>(p->m_arrFrames[i], p->m_arrFrames[i] + p->m_arrFrameSizes[i]);
}

TEST(DecodeJpegFragmentsTest, FramesKeepTheirPlaceAndBadOnesStayNull)
{
    // 8 columns by 4 rows. Image takes rows first, so the data set below is 4 rows of 8 columns
    // and matches this stream.
    const auto frame = Ramp(8 * 4, 1, 7);
    const auto good = Jpeg(frame, 8, 4, 8, 0);
    auto truncated = good;
    truncated.resize(good.size() - 12); // ends inside the coded data: samples missing, no frame
    std::vector<BYTE> broken = good;
    broken.resize(good.size() / 3); // ends inside the headers
    const auto otherSize = Jpeg(Ramp(4 * 8, 1, 7), 4, 8, 8, 0);
    CDicomFile file;
    // Number of Frames 4 with four single-item frames. Each failed frame must keep its slot, so
    // frame 3 stays at index 3.
    TestDataSet(file).TransferSyntax(kLossless).Image(4, 8, 1, 8, "MONOCHROME2").Text(0x0028, 0x0008, "4").Done();
    PutItems(file, {good, broken, truncated, otherSize});
    ASSERT_TRUE(file.DecodeJpegFragments());
    // Failed frames still count, so m_nFrames follows the frames found in the items, not the
    // frames that decoded.
    EXPECT_EQ(file.m_nFrames, 4u);
    EXPECT_EQ(NativeFrame(file, 0), frame);
    EXPECT_TRUE(NativeFrame(file, 1).empty());
    EXPECT_TRUE(NativeFrame(file, 2).empty());
    EXPECT_TRUE(NativeFrame(file, 3).empty()); // 4 x 8 is not the data set's 8 x 4

    // The one-frame decoder agrees.
    BYTE* pBuffer = nullptr;
    std::uint64_t size = 0;
    // Frame 1 is the stream cut inside its headers. On failure the out pointer stays null, so
    // nothing needs to be freed.
    EXPECT_FALSE(file.DecodeJpegFrameData(1, &pBuffer, &size));
    EXPECT_EQ(pBuffer, nullptr);
    ASSERT_TRUE(file.DecodeJpegFrameData(0, &pBuffer, &size));
    EXPECT_EQ(std::vector<BYTE>(pBuffer, pBuffer + size), frame);
    // The one-frame decoder hands its buffer to the caller, who frees it with std::free.
    std::free(pBuffer);
}

TEST(DecodeJpegFragmentsTest, SplitsFramesAtStartMarkersAndDropsMissingOnes)
{
    const auto a = Ramp(6 * 6, 1, 3);
    const auto b = Ramp(6 * 6, 1, 5);
    const auto ja = Jpeg(a, 6, 6, 8, 0);
    const auto jb = Jpeg(b, 6, 6, 8, 0);
    // Frame b in two fragments, no offset table, Number of Frames 4: two frames found.
    const std::vector<BYTE> b1(jb.begin(), jb.begin() + 20);
    // The split at byte 20 falls inside b's headers, so the second item starts without a start
    // marker and must be joined to the first.
    const std::vector<BYTE> b2(jb.begin() + 20, jb.end());
    CDicomFile file;
    TestDataSet(file).TransferSyntax(kLossless).Image(6, 6, 1, 8, "MONOCHROME2").Text(0x0028, 0x0008, "4").Done();
    PutItems(file, {ja, b1, b2});
    ASSERT_TRUE(file.DecodeJpegFragments());
    // Three items but only two start markers give two frames. The announced four is lowered rather
    // than padded with empty frames.
    EXPECT_EQ(file.m_nFrames, 2u);
    EXPECT_EQ(NativeFrame(file, 0), a);
    EXPECT_EQ(NativeFrame(file, 1), b);
}

// The build follows the stream, the samples land by Bits Allocated.
TEST(DecodeJpegFragmentsTest, StreamPrecisionWinsOverBitsStored)
{
    // allocated and stored describe the data set, depth and bytes describe the coded stream, and
    // decodes says whether a frame is expected.
    struct Case
    {
        const char* name;
        int allocated;
        int stored;
        UINT depth;
        int bytes;
        bool decodes;
    };
    for (const Case c :
         {Case{"16BitStreamStored12", 16, 12, 16, 2, true}, Case{"8BitStreamAllocated16", 16, 16, 8, 1, true},
          Case{"12BitStreamAllocated8", 8, 8, 12, 2, false}}) {
        SCOPED_TRACE(c.name);
        // Step 3001 pushes samples past 12 bits from the third one on (2 × 3001 = 6002 > 4095). A
        // decoder that masked to Bits Stored 12 would therefore fail the first case.
        const auto samples = Ramp(5 * 3, c.bytes, c.depth == 8 ? 11 : 3001);
        const auto stream = Jpeg(samples, 5, 3, c.depth, 0);
        ASSERT_FALSE(stream.empty());
        CDicomFile file;
        // 3 rows and 5 columns, matching the 5-wide, 3-high stream.
        TestDataSet(file).TransferSyntax(kLossless).Image(3, 5, 1, c.allocated, "MONOCHROME2", c.stored).Done();
        PutItems(file, {stream});
        ASSERT_TRUE(file.DecodeJpegFragments());
        const auto frame = NativeFrame(file, 0);
        if (!c.decodes) {
            EXPECT_TRUE(frame.empty());
            continue;
        }
        std::vector<BYTE> expected = samples;
        // An 8-bit stream into 16 bits allocated lands each sample as a little-endian 16-bit
        // value. The expected bytes therefore put a zero high byte after each sample: sample 1,
        // which is 11, becomes 11, 0.
        if (c.bytes == 1 && c.allocated == 16) {
            expected.clear();
            for (BYTE v : samples) {
                expected.push_back(v);
                expected.push_back(0);
            }
        }
        EXPECT_EQ(frame, expected);
    }
}

TEST(DecodeJpegFragmentsTest, HugeFrameHeaderLeavesTheFrameNull)
{
    auto stream = Jpeg(Ramp(8 * 8, 1, 1), 8, 8, 8, 90);
    // Starting at 2 skips the start-of-image marker, and the bound keeps all four writes inside
    // the stream. In the frame header, length and precision take the three bytes after the marker,
    // so height sits at i + 5 and width at i + 7, high byte first.
    for (std::size_t i = 2; i + 8 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xC0) {
            stream[i + 5] = 0x80; // 32769 rows
            stream[i + 6] = 0x01;
            stream[i + 7] = 0xFF; // 65535 columns
            stream[i + 8] = 0xFF;
            break;
        }
    // A data set of that size has no frame buffer; a smaller one does not match the stream.
    CDicomFile huge;
    // 32769 rows of 65535 one-byte samples need 2,147,516,415 bytes, just over 2^31, and the whole
    // decode call then reports failure.
    TestDataSet(huge).TransferSyntax(kBaseline).Image(32769, 65535, 1, 8, "MONOCHROME2").Done();
    PutItems(huge, {stream});
    EXPECT_FALSE(huge.DecodeJpegFragments());
    CDicomFile file;
    TestDataSet(file).TransferSyntax(kBaseline).Image(8, 8, 1, 8, "MONOCHROME2").Done();
    PutItems(file, {stream});
    // The 8 × 8 data set decodes without error, but the stream's frame size no longer matches it,
    // so the frame stays null.
    ASSERT_TRUE(file.DecodeJpegFragments());
    EXPECT_TRUE(NativeFrame(file, 0).empty());
}

TEST(DecodePixelDataJpegTest, OpensIntoImages)
{
    // A two-byte ramp exercises the 16-bit path: 7 columns by 5 rows, with the data set taking
    // rows first.
    const auto samples = Ramp(7 * 5, 2, 911);
    CDicomFile file;
    TestDataSet(file).TransferSyntax(kLossless).Image(5, 7, 1, 16, "MONOCHROME2").Done();
    PutItems(file, {Jpeg(samples, 7, 5, 16, 0)});
    ASSERT_TRUE(file.DecodePixelData());
    const MCImage* pImage = file.GetFrame(0);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->Header()->Bits(), 16);
    // The built image holds the same little-endian bytes the stream was coded from, since quality
    // 0 codes losslessly here.
    EXPECT_EQ(PixelBytes(pImage->Header()), samples);
}

// ---- Encoding ----

MCImage* Gray16Image(int w, int h, unsigned step)
{
    // A two-byte ramp of w × h samples. The caller owns the returned image.
    const auto bytes = Ramp(static_cast<std::size_t>(w) * h, 2, step);
    return new MCImage(bytes.data(), w, h, 16, 0, 0, 65535, 32768, 65536);
}

// One data set before EncodeJpeg and the attributes expected after it. encodes says whether a
// Pixel Data element comes back.
struct EncodeCase
{
    const char* name;
    const char* syntax;
    int samples;
    const char* photometric;
    int allocated;
    int stored;
    // expected afterwards; 0 or "" = unchanged/not checked
    bool encodes;
    const char* syntaxAfter;
    int samplesAfter;
    const char* photometricAfter;
    int allocatedAfter;
    int storedAfter;
    int highBitAfter;
    friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeJpegAttributesTest : public ::testing::TestWithParam<EncodeCase>
{};

std::string Text(CDicomFile& file, WORD group, WORD element)
{
    const CDicomTag* tag = file.FindTag(group, element);
    // Trimmed so that padded values compare equal to the bare strings in the cases. An absent tag
    // reads as empty.
    return tag ? tag->GetValueText().trimmed().toStdString() : std::string();
}

TEST_P(EncodeJpegAttributesTest, AdjustsTheDataSet)
{
    const EncodeCase& c = GetParam();
    CDicomFile file;
    TestDataSet(file).TransferSyntax(c.syntax).Image(6, 10, c.samples, c.allocated, c.photometric, c.stored).Done();
    // Three or more samples get a 24-bit colour image, the rest a 16-bit gray ramp. Both are 10
    // wide and 6 high, against the 6-row, 10-column data set.
    std::unique_ptr<MCImage> image(c.samples >= 3 ? [] {
        const auto rgb = Ramp(10 * 6 * 3, 1, 5);
        return new MCImage(rgb.data(), 10, 6, 24, 0, 0, 255, 128, 256);
    }()
                                                   : Gray16Image(10, 6, 97));
    std::vector<MCImage*> frames = {image.get()};
    // Quality is chosen from the syntax before encoding: 0 for the lossless syntax, 90 otherwise.
    // A case whose syntax is switched to lossless was still coded with 90.
    const BYTE quality = file.IsJPEGLossless() ? 0 : 90;
    std::unique_ptr<CDicomTag7FE0> pixels(file.EncodeJpeg(frames, quality));
    EXPECT_EQ(pixels != nullptr, c.encodes);
    // Refused cases are checked too. Their expected values equal their inputs, so a refusal must
    // leave the data set as it was.
    EXPECT_EQ(Text(file, 0x0002, 0x0010), c.syntaxAfter);
    EXPECT_EQ(file.m_nSamplesPerPixel, c.samplesAfter);
    EXPECT_EQ(Text(file, 0x0028, 0x0004), c.photometricAfter);
    EXPECT_EQ(file.m_nBitsAllocated, c.allocatedAfter);
    EXPECT_EQ(file.m_nBitsStored, c.storedAfter);
    if (c.highBitAfter) {
        ASSERT_NE(file.FindTag(0x0028, 0x0102), nullptr);
        EXPECT_EQ(file.FindTag(0x0028, 0x0102)->GetInt(), c.highBitAfter);
    }
    if (!pixels)
        return;
    // One item a frame after the offset table, each a stream of the data set's shape.
    ASSERT_EQ(pixels->m_arrChildren.size(), 2u);
    const CDicomTag* item = pixels->m_arrChildren[1];
    JpegStreamInfo info;
    ASSERT_TRUE(ReadJpegStreamInfo(item->m_Data.m_pData, item->m_Data.LengthInUse(), &info));
    EXPECT_EQ(info.nWidth, 10u);
    EXPECT_EQ(info.nHeight, 6u);
    // The stream is lossless when quality 0 asked for it, or when the encoder switched the syntax
    // to lossless despite quality 90, as in Stored14LossyBecomesLossless.
    EXPECT_EQ(info.bLossless, quality == 0 || std::string(c.syntaxAfter) == kLossless);
}

// 10 stored bits become 12 under the lossy syntax and 16 under the lossless one, and 14 stored
// bits switch lossy to lossless. 12 bits allocated become 16, while 9 and 11 stored bits are
// refused with nothing changed. Lossy colour becomes YBR_FULL_422, and four samples become three.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeJpegAttributesTest,
    ::testing::Values(
        EncodeCase{"Stored10Lossy", kExtended, 1, "MONOCHROME2", 16, 10, true, kExtended, 1, "MONOCHROME2", 16, 12, 11},
        EncodeCase{"Stored10Lossless", kLossless, 1, "MONOCHROME2", 16, 10, true, kLossless, 1, "MONOCHROME2", 16, 16,
                   15},
        EncodeCase{"Stored14LossyBecomesLossless", kExtended, 1, "MONOCHROME2", 16, 14, true, kLossless, 1,
                   "MONOCHROME2", 16, 16, 0},
        EncodeCase{"Stored12Allocated12", kLossless, 1, "MONOCHROME2", 12, 12, true, kLossless, 1, "MONOCHROME2", 16,
                   12, 0},
        EncodeCase{"Stored9Refused", kLossless, 1, "MONOCHROME2", 16, 9, false, kLossless, 1, "MONOCHROME2", 16, 9, 0},
        EncodeCase{"Stored11Refused", kExtended, 1, "MONOCHROME2", 16, 11, false, kExtended, 1, "MONOCHROME2", 16, 11,
                   0},
        EncodeCase{"RgbLossless", kLossless, 3, "RGB", 8, 8, true, kLossless, 3, "RGB", 8, 8, 7},
        EncodeCase{"RgbLossy", kBaseline, 3, "RGB", 8, 8, true, kBaseline, 3, "YBR_FULL_422", 8, 8, 7},
        EncodeCase{"FourSamplesBecomeRgb", kBaseline, 4, "ARGB", 8, 8, true, kBaseline, 3, "YBR_FULL_422", 8, 8, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeJpegTest, PadsOddStreamsCountsOffsetsAndFrames)
{
    CDicomFile file;
    TestDataSet(file).TransferSyntax(kLossless).Image(6, 10, 1, 16, "MONOCHROME2", 16).Done();
    std::unique_ptr<MCImage> a(Gray16Image(10, 6, 97));
    std::unique_ptr<MCImage> b(Gray16Image(20, 12, 13)); // resized to the data set's size
    std::unique_ptr<MCImage> c(Gray16Image(10, 6, 1));
    std::vector<MCImage*> frames = {a.get(), b.get(), c.get()};
    std::unique_ptr<CDicomTag7FE0> pixels(file.EncodeJpeg(frames, 0));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(file.m_nFrames, 3u); // the data set said one
    EXPECT_EQ(Text(file, 0x0028, 0x0008), "3");
    // The offset table plus one item per frame.
    ASSERT_EQ(pixels->m_arrChildren.size(), 4u);
    const CDicomTag* table = pixels->m_arrChildren[0];
    // Three four-byte offsets.
    ASSERT_EQ(table->m_Data.LengthInUse(), 12u);
    std::uint32_t running = 0;
    for (int j = 0; j < 3; ++j) {
        const BYTE* p = table->m_Data.m_pData + 4 * j;
        // Each offset is little-endian and counts from the first item. It adds 8 bytes of item tag
        // and length plus the value length of each earlier item, so a first item of 150 bytes puts
        // the second offset at 158.
        EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24), running);
        const DWORD length = pixels->m_arrChildren[j + 1]->m_Data.LengthInUse();
        // Odd streams are padded, so every value length is even and so is every offset.
        EXPECT_EQ(length % 2, 0u);
        running += 8 + length;
        // Every item decodes back to its frame's samples (a and c exactly, lossless).
        std::vector<BYTE> out(10 * 6 * 2);
        // Every frame, the resized one included, decodes at the data set's size of 10 × 6 two-byte
        // samples.
        EXPECT_TRUE(JpegDecodeMemory(pixels->m_arrChildren[j + 1]->m_Data.m_pData, length, 16, out.data(), out.size()));
        // Frame b only has to decode; its samples are not compared.
        if (j != 1) {
            EXPECT_EQ(out, PixelBytes((j == 0 ? a : c)->Header()));
        }
    }
}

} // namespace
