// The JPEG-LS adapter: lossless round trips in every interleave mode, streams that do not fit
// the frame they should fill, and damaged streams.
#include "pixel/codec/JpegLsCodec.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Codes through EncodeWith with the JPEG-LS frame encoder. An empty result means the encoder
// failed.
std::vector<BYTE> Encode(const std::vector<BYTE>& pixels, const JpegLsParameters& params)
{
    return EncodeWith(&EncodeJpegLsFrame, pixels, params);
}

// Fields not set here keep the defaults of JpegLsParameters.
JpegLsParameters Params(int width, int height, int bits, int components, int interleave)
{
    JpegLsParameters p;
    p.nWidth = width;
    p.nHeight = height;
    p.nBitsPerSample = bits;
    p.nComponents = components;
    p.nInterleaveMode = interleave;
    return p;
}

// interleave follows the case names: 0 for planes, 1 for lines, 2 for samples.
struct RoundTrip
{
    const char* name;
    int bits;
    int components;
    int interleave;
    friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }
};

class JpegLsRoundTripTest : public ::testing::TestWithParam<RoundTrip>
{};

TEST_P(JpegLsRoundTripTest, DecodesWhatWasEncodedPixelInterleaved)
{
    const RoundTrip& c = GetParam();
    const int width = 37;
    const int height = 21;
    const int bytes = c.bits > 8 ? 2 : 1;
    // Seeded noise, so each run codes the same bytes, sized as components times bytes per sample
    // for every pixel.
    std::vector<BYTE> pixels = Noise(std::size_t{width} * height * c.components * bytes, 7);
    // Samples are little-endian, so odd bytes are high bytes. Masking them to 0x0F keeps every
    // sample within 12 bits, at most 4095.
    if (c.bits == 12)
        for (std::size_t k = 1; k < pixels.size(); k += 2)
            pixels[k] &= 0x0F;
    const std::vector<BYTE> stream = Encode(pixels, Params(width, height, c.bits, c.components, c.interleave));
    ASSERT_FALSE(stream.empty());

    // Prefilled with 0xAA, so any byte the decoder leaves unwritten shows up as a mismatch.
    std::vector<BYTE> decoded(pixels.size(), 0xAA);
    const JpegLsFrameShape shape{width, height, c.components, bytes};
    ASSERT_TRUE(DecodeJpegLsFrame(stream.data(), stream.size(), shape, decoded.data(), decoded.size()));
    // Sample and line interleaving, and single-component planes, decode back to the input layout
    // unchanged.
    if (c.interleave != 0 || c.components == 1) {
        EXPECT_EQ(decoded, pixels);
        return;
    }
    // Coded plane after plane from planar input: the frame comes back interleaved.
    const std::size_t n = std::size_t{width} * height;
    // Pixel k of plane comp sits at comp × n + k in the input and at k × components + comp in the
    // output. With n = 777, the second component of pixel 5 moves from index 782 to index 16.
    for (std::size_t k = 0; k < n; ++k)
        for (int comp = 0; comp < c.components; ++comp)
            ASSERT_EQ(decoded[k * c.components + comp], pixels[comp * n + k]) << "pixel " << k;
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegLsRoundTripTest,
                         ::testing::Values(RoundTrip{"Gray8", 8, 1, 0}, RoundTrip{"Gray12", 12, 1, 0},
                                           RoundTrip{"Gray16", 16, 1, 0}, RoundTrip{"RgbSample", 8, 3, 2},
                                           RoundTrip{"RgbLine", 8, 3, 1}, RoundTrip{"RgbPlanes", 8, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegLsCodecTest, RefusesStreamsOfAnotherFrame)
{
    const std::vector<BYTE> pixels = Noise(16 * 8 * 2, 3);
    const std::vector<BYTE> stream = Encode(pixels, Params(16, 8, 16, 1, 0));
    ASSERT_FALSE(stream.empty());
    // Three times the pixel bytes is 768, the largest size claimed (16 × 8 × 6), so every case's
    // destination fits.
    std::vector<BYTE> out(pixels.size() * 3);
    const struct
    {
        const char* name;
        JpegLsFrameShape shape;
        std::size_t bytes;
    } cases[] = {
        {"width", {17, 8, 1, 2}, 17 * 8 * 2},
        {"height", {16, 7, 1, 2}, 16 * 7 * 2},
        {"components", {16, 8, 3, 2}, 16 * 8 * 6},
        {"bytes per sample", {16, 8, 1, 1}, 16 * 8},
        {"destination size", {16, 8, 1, 2}, 16 * 8 * 2 + 2},
    };
    // Each case changes one value of the true shape 16, 8, 1, 2. The last keeps the shape but asks
    // for two extra destination bytes, so the destination size must match exactly.
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeJpegLsFrame(stream.data(), stream.size(), c.shape, out.data(), c.bytes)) << c.name;
}

TEST(JpegLsCodecTest, DamagedStreamsFailWithoutReadingPastThem)
{
    const std::vector<BYTE> pixels = Noise(32 * 32, 5);
    const std::vector<BYTE> stream = Encode(pixels, Params(32, 32, 8, 1, 0));
    ASSERT_FALSE(stream.empty());
    std::vector<BYTE> out(pixels.size());
    const JpegLsFrameShape shape{32, 32, 1, 1};
    // Cut 0 is empty input, 2 keeps only the start marker, 20 ends inside the headers, and half
    // ends inside the scan.
    for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{20}, stream.size() / 2}) {
        // An exact-size copy, so that a read past the end shows under the address sanitizer.
        std::vector<BYTE> part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(DecodeJpegLsFrame(part.data(), part.size(), shape, out.data(), out.size())) << cut;
    }
    // Without only its end marker the stream is complete.
    EXPECT_TRUE(DecodeJpegLsFrame(stream.data(), stream.size() - 2, shape, out.data(), out.size()));
    // Complete here means every sample is present: the output equals the coded pixels.
    EXPECT_EQ(out, pixels);
    // Seeded noise decoded in place of a stream must fail against the same shape.
    const std::vector<BYTE> garbage = Noise(500, 9);
    EXPECT_FALSE(DecodeJpegLsFrame(garbage.data(), garbage.size(), shape, out.data(), out.size()));

    // Small streams cut inside their scan once kept the library busy for seconds before it
    // gave up; they fail at once.
    std::vector<BYTE> gradient(8 * 8);
    for (std::size_t k = 0; k < gradient.size(); ++k)
        gradient[k] = static_cast<BYTE>(k * 37);
    const std::vector<BYTE> small = Encode(gradient, Params(8, 8, 8, 1, 0));
    ASSERT_FALSE(small.empty());
    for (std::size_t cut : {small.size() / 3, small.size() / 2}) {
        std::vector<BYTE> part(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(cut));
        // The decode writes into the gradient buffer itself; only the return value is checked.
        EXPECT_FALSE(DecodeJpegLsFrame(part.data(), part.size(), {8, 8, 1, 1}, gradient.data(), gradient.size()))
            << cut;
    }
}

TEST(JpegLsFrameTest, AFrameThatFailedIsNeverDecodedAgain)
{
    // A flat 8 × 8 frame whose stream is cut in half below, so that first decode fails.
    std::vector<BYTE> pixels(8 * 8, 77);
    const std::vector<BYTE> stream = Encode(pixels, Params(8, 8, 8, 1, 0));
    ASSERT_FALSE(stream.empty());
    const std::vector<BYTE> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    CDicomFile file;
    TestDataSet(file).TransferSyntax("1.2.840.10008.1.2.4.80").Image(8, 8, 1, 8, "MONOCHROME2").Done();
    auto* pPixels = new CDicomTag7FE0;
    pPixels->m_Data.m_dwLength = kUndefinedLength;
    pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
    pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(cut.size()), cut.data()));
    ASSERT_TRUE(file.PutTag(pPixels));
    file.m_bDropPixelData = false;
    // The first GetFrame tries the cut stream and gets no frame.
    EXPECT_EQ(file.GetFrame(0), nullptr);
    // Even once the stream would decode, the frame stays failed: no second attempt is made.
    CDicomTag* pItem = pPixels->m_arrChildren[1];
    // The item now holds the whole stream, yet the frame stays null because the result of the
    // first attempt is kept.
    ASSERT_TRUE(pItem->SetValue(stream.data(), static_cast<DWORD>(stream.size())));
    EXPECT_EQ(file.GetFrame(0), nullptr);
    CDicomFile fresh;
    TestDataSet(fresh).TransferSyntax("1.2.840.10008.1.2.4.80").Image(8, 8, 1, 8, "MONOCHROME2").Done();
    auto* pGood = new CDicomTag7FE0;
    pGood->m_Data.m_dwLength = kUndefinedLength;
    pGood->AddChild(new CDicomTag(0xFFFE, 0xE000));
    pGood->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(stream.size()), stream.data()));
    ASSERT_TRUE(fresh.PutTag(pGood));
    fresh.m_bDropPixelData = false;
    // The same whole stream decodes in a new data set, so the null above comes from the kept
    // failure, not from the stream.
    EXPECT_NE(fresh.GetFrame(0), nullptr);
}

TEST(JpegLsCodecTest, EncoderRefusesParametersTheCoderRejects)
{
    const std::vector<BYTE> pixels = Noise(8 * 8, 1);
    // Non-null, non-zero starting values show that a refusal clears both outputs.
    BYTE* pOut = reinterpret_cast<BYTE*>(1);
    std::size_t size = 1;
    // 17 bits per sample is rejected by the coder.
    EXPECT_FALSE(EncodeJpegLsFrame(pixels.data(), pixels.size(), Params(8, 8, 17, 1, 0), &pOut, &size));
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(size, 0u);
    // Input one byte short of 8 × 8 one-byte samples is refused as well.
    EXPECT_FALSE(EncodeJpegLsFrame(pixels.data(), pixels.size() - 1, Params(8, 8, 8, 1, 0), &pOut, &size));
    EXPECT_EQ(pOut, nullptr);
}

} // namespace
