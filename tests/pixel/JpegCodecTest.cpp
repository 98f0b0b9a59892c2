/*
 * Round-trip and failure tests for the JPEG adapter's 8, 12 and 16-bit encoders and its memory
 * decoder. Pattern makes unsigned samples, Bytes packs them little-endian, and Encode runs an
 * EncodeFn and copies the malloc'd stream into a vector. JpegDecodeMemory decodes the stream and
 * Samples unpacks the result for comparison. ReadJpegStreamInfo is checked against the frame
 * header; lossless cases must match exactly and lossy ones must beat a PSNR floor. Other tests
 * cut, damage or inflate streams, or give the encoder parameters it must refuse while leaving its
 * outputs untouched.
 */
#include "pixel/codec/JpegCodec.h"

#include "pixel/codec/JpegCodecBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A smooth pattern with an edge, in samples of `bits` bits; `components` interleaved.
std::vector<unsigned> Pattern(int w, int h, int components, int bits)
{
    // Each value is 0.5 plus or minus 0.35, plus 0.1 past the middle column, so it spans 0.15 to
    // 0.95 of maxValue. At 8 bits that is roughly 38 to 242.
    const unsigned maxValue = (1u << bits) - 1;
    std::vector<unsigned> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) {
                const double v = 0.5 + 0.35 * std::sin((x + 3 * c) * 0.19) * std::cos(y * 0.13)
                                 + (x > w / 2 ? 0.1 : 0.0);
                // The mask keeps each rounded sample within bits bits.
                out.push_back(static_cast<unsigned>(std::lround(v * maxValue)) & maxValue);
            }
    return out;
}

// Packs each sample little-endian: the low byte, then the high byte only when bytesPerSample is 2.
std::vector<BYTE> Bytes(const std::vector<unsigned>& samples, int bytesPerSample)
{
    std::vector<BYTE> out;
    for (unsigned v : samples) {
        out.push_back(static_cast<BYTE>(v & 0xFF));
        if (bytesPerSample == 2)
            out.push_back(static_cast<BYTE>(v >> 8));
    }
    return out;
}

std::vector<unsigned> Samples(const std::vector<BYTE>& bytes, int bytesPerSample)
{
    std::vector<unsigned> out;
    // Stops at the last whole sample, so a trailing odd byte is dropped.
    for (std::size_t i = 0; i + bytesPerSample <= bytes.size(); i += bytesPerSample)
        out.push_back(bytesPerSample == 1 ? bytes[i] : bytes[i] | (bytes[i + 1] << 8));
    return out;
}

double Psnr(const std::vector<unsigned>& a, const std::vector<unsigned>& b, int bits)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    const double mse = sum / a.size();
    const double peak = (1u << bits) - 1;
    // Identical inputs give mse 0, which returns 1e9 so any floor passes. For example, 8 bits with
    // mse 1 gives 10·log10(65025), about 48.1.
    return mse == 0 ? 1e9 : 10 * std::log10(peak * peak / mse);
}

using EncodeFn = bool (*)(const void*, int, int, UINT, BYTE, int, BYTE**, std::size_t*);

struct Stream
{
    std::vector<BYTE> bytes;
    bool ok = false;
};

// ok records the encoder's return value even when no stream comes back. Any output is copied into
// the vector and released with std::free, so callers never hold the raw pointer.
Stream Encode(EncodeFn encode, const std::vector<BYTE>& pixels, int w, int h, UINT depth, BYTE quality, int predictor)
{
    BYTE* pOut = nullptr;
    std::size_t length = 0;
    Stream s;
    s.ok = encode(pixels.data(), w, h, depth, quality, predictor, &pOut, &length);
    if (pOut)
        s.bytes.assign(pOut, pOut + length);
    std::free(pOut);
    return s;
}

struct RoundTripCase
{
    const char* name;
    EncodeFn encode;
    UINT depth; // adapter depth
    int bits;   // sample precision
    int components;
    int predictor;
    BYTE quality;   // 0 lossless
    double minPsnr; // lossy only
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class JpegRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{};

TEST_P(JpegRoundTripTest, DecodesWhatWasEncoded)
{
    const RoundTripCase& c = GetParam();
    const int w = 37; // odd sizes: partial blocks and chroma pairs
    const int h = 21;
    const int bytes = c.bits > 8 ? 2 : 1;
    const std::vector<unsigned> samples = Pattern(w, h, c.components, c.bits);
    const Stream s = Encode(c.encode, Bytes(samples, bytes), w, h, c.depth, c.quality, c.predictor);
    ASSERT_TRUE(s.ok);

    JpegStreamInfo info;
    ASSERT_TRUE(ReadJpegStreamInfo(s.bytes.data(), s.bytes.size(), &info));
    EXPECT_EQ(info.nPrecision, c.bits);
    EXPECT_EQ(info.bLossless, c.quality == 0);
    EXPECT_EQ(info.nWidth, UINT(w));
    EXPECT_EQ(info.nHeight, UINT(h));
    EXPECT_EQ(info.nComponents, c.components);

    // 0xCD fill exposes any sample the decoder leaves unwritten.
    std::vector<BYTE> out(samples.size() * bytes, 0xCD);
    ASSERT_TRUE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), bytes * 8, out.data(), out.size()));
    if (c.quality == 0)
        EXPECT_EQ(Samples(out, bytes), samples);
    else
        EXPECT_GT(Psnr(Samples(out, bytes), samples, c.bits), c.minPsnr);
}

// Depth 24 means three 8-bit components. minPsnr applies only where quality is nonzero.
INSTANTIATE_TEST_SUITE_P(Builds, JpegRoundTripTest,
                         ::testing::Values(RoundTripCase{"Lossless8Predictor1", &JpegEncode8, 8, 8, 1, 1, 0, 0},
                                           RoundTripCase{"Lossless8Predictor4", &JpegEncode8, 8, 8, 1, 4, 0, 0},
                                           RoundTripCase{"Lossless8Predictor7", &JpegEncode8, 8, 8, 1, 7, 0, 0},
                                           RoundTripCase{"Lossless8RgbPredictor1", &JpegEncode8, 24, 8, 3, 1, 0, 0},
                                           RoundTripCase{"Lossless8RgbPredictor6", &JpegEncode8, 24, 8, 3, 6, 0, 0},
                                           RoundTripCase{"Lossless12Predictor1", &JpegEncode12, 12, 12, 1, 1, 0, 0},
                                           RoundTripCase{"Lossless12Predictor5", &JpegEncode12, 12, 12, 1, 5, 0, 0},
                                           RoundTripCase{"Lossless16Predictor1", &JpegEncode16, 16, 16, 1, 1, 0, 0},
                                           RoundTripCase{"Lossless16Predictor2", &JpegEncode16, 16, 16, 1, 2, 0, 0},
                                           RoundTripCase{"Lossless16Predictor7", &JpegEncode16, 16, 16, 1, 7, 0, 0},
                                           RoundTripCase{"Lossy8Gray", &JpegEncode8, 8, 8, 1, 1, 90, 34},
                                           RoundTripCase{"Lossy8Rgb", &JpegEncode8, 24, 8, 3, 1, 90, 28},
                                           RoundTripCase{"Lossy12Gray", &JpegEncode12, 12, 12, 1, 1, 90, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// The adapter's own entry codes lossless with the first predictor; a round trip through both
// ends stays exact.
TEST(JpegCodecTest, AdapterRoundTripsEveryDepth)
{
    for (const UINT depth : {8u, 24u, 12u, 16u}) {
        SCOPED_TRACE(depth);
        const int components = depth == 24 ? 3 : 1;
        const int bits = depth == 24 ? 8 : static_cast<int>(depth);
        const int bytes = bits > 8 ? 2 : 1;
        const std::vector<unsigned> samples = Pattern(16, 9, components, bits);
        const std::vector<BYTE> pixels = Bytes(samples, bytes);
        BYTE* pOut = nullptr;
        std::size_t length = 0;
        // Quality 0 asks the adapter for lossless coding, so the decoded bytes must equal the
        // input.
        ASSERT_TRUE(JpegEncodeMemory(pixels.data(), 16, 9, depth, 0, &pOut, &length));
        std::vector<BYTE> out(pixels.size());
        EXPECT_TRUE(JpegDecodeMemory(pOut, length, bytes * 8, out.data(), out.size()));
        EXPECT_EQ(out, pixels);
        std::free(pOut);
    }
}

TEST(JpegCodecTest, EncoderRefusesWhatItCannotCode)
{
    const std::vector<BYTE> pixels(64 * 2 * 4, 0x10);
    // The sentinel pointer and length 7 show any write to the outputs after a refusal; the pointer
    // is only compared, never used.
    BYTE* const pSentinel = reinterpret_cast<BYTE*>(0x1);
    struct Refusal
    {
        UINT depth;
        BYTE quality;
        int width;
    };
    // Refused cases: depths 9 and 32, lossy coding at 11 and 16 bits, width 0, quality 101, and
    // width 65501.
    for (const Refusal r : {Refusal{9, 0, 8}, Refusal{11, 90, 8}, Refusal{32, 90, 8}, Refusal{16, 90, 8},
                            Refusal{8, 90, 0}, Refusal{8, 101, 8}, Refusal{8, 90, 65501}}) {
        SCOPED_TRACE(testing::Message() << r.depth << " " << int(r.quality) << " " << r.width);
        BYTE* pOut = pSentinel;
        std::size_t length = 7;
        EXPECT_FALSE(JpegEncodeMemory(pixels.data(), r.width, 8, r.depth, r.quality, &pOut, &length));
        EXPECT_EQ(pOut, pSentinel);
        EXPECT_EQ(length, 7u);
    }
}

Stream Gray8(int w, int h, BYTE quality)
{
    return Encode(&JpegEncode8, Bytes(Pattern(w, h, 1, 8), 1), w, h, 8, quality, 1);
}

TEST(JpegCodecTest, DecoderRefusesShortDestinationsAndNarrowSamples)
{
    const Stream s = Gray8(16, 16, 90);
    std::vector<BYTE> out(16 * 16 * 2);
    // The 16 by 16 gray stream needs exactly 256 bytes at 8 bits; 255 is refused.
    EXPECT_FALSE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), 8, out.data(), 16 * 16 - 1));
    EXPECT_TRUE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), 8, out.data(), 16 * 16));
    // An 8-bit stream widens into words; one short of two bytes a sample is refused.
    std::vector<BYTE> narrow(out.begin(), out.begin() + 16 * 16);
    // At 16 bits the same stream needs 512 bytes and 511 is refused. Each word then holds the
    // 8-bit sample with a zero high byte.
    EXPECT_FALSE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), 16, out.data(), 2 * 16 * 16 - 1));
    ASSERT_TRUE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), 16, out.data(), out.size()));
    for (int i = 0; i < 16 * 16; ++i)
        ASSERT_EQ(out[2 * i] | (out[2 * i + 1] << 8), narrow[i]) << i;
    // 12 is refused as an output sample width.
    EXPECT_FALSE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), 12, out.data(), out.size()));

    // A 12-bit stream has no byte form.
    const Stream wide = Encode(&JpegEncode12, Bytes(Pattern(8, 8, 1, 12), 2), 8, 8, 12, 0, 1);
    // The 12-bit stream refuses 8-bit output and accepts 16.
    EXPECT_FALSE(JpegDecodeMemory(wide.bytes.data(), wide.bytes.size(), 8, out.data(), out.size()));
    EXPECT_TRUE(JpegDecodeMemory(wide.bytes.data(), wide.bytes.size(), 16, out.data(), out.size()));
}

TEST(JpegCodecTest, TruncatedOrDamagedStreamFails)
{
    const Stream s = Gray8(64, 64, 0);
    std::vector<BYTE> out(64 * 64);
    // Cut inside the entropy-coded data, in any build: no frame, never one the library
    // completed with made-up samples. Without only its end-of-image marker it is whole.
    EXPECT_FALSE(JpegDecodeMemory(s.bytes.data(), s.bytes.size() / 2, 8, out.data(), out.size()));
    // Dropping only the last two bytes, the end-of-image marker, still decodes.
    EXPECT_TRUE(JpegDecodeMemory(s.bytes.data(), s.bytes.size() - 2, 8, out.data(), out.size()));
    for (const Stream& other :
         {Gray8(64, 64, 90), Encode(&JpegEncode12, Bytes(Pattern(64, 64, 1, 12), 2), 64, 64, 12, 0, 1),
          Encode(&JpegEncode16, Bytes(Pattern(64, 64, 1, 16), 2), 64, 64, 16, 0, 1)}) {
        std::vector<BYTE> wide(64 * 64 * 2);
        // Lossy 8-bit and lossless 12 and 16-bit streams all fail when cut to three quarters.
        // Whole, they decode at 16-bit output.
        EXPECT_FALSE(JpegDecodeMemory(other.bytes.data(), other.bytes.size() * 3 / 4, 16, wide.data(), wide.size()));
        EXPECT_TRUE(JpegDecodeMemory(other.bytes.data(), other.bytes.size(), 16, wide.data(), wide.size()));
    }
    // Cut inside the headers, or no JPEG at all: an error.
    EXPECT_FALSE(JpegDecodeMemory(s.bytes.data(), 30, 8, out.data(), out.size()));
    const std::vector<BYTE> noise(500, 0x5A);
    EXPECT_FALSE(JpegDecodeMemory(noise.data(), noise.size(), 8, out.data(), out.size()));
    // A damaged table after a valid frame header: the library's error, caught.
    std::vector<BYTE> damaged = s.bytes;
    for (std::size_t i = 2; i + 1 < damaged.size(); ++i)
        if (damaged[i] == 0xFF && damaged[i + 1] == 0xC4) { // DHT
            // i+4 skips the marker and the two-byte length, reaching the table class and id byte.
            damaged[i + 4] = 0x7F;                          // table class and id out of range
            break;
        }
    EXPECT_FALSE(JpegDecodeMemory(damaged.data(), damaged.size(), 8, out.data(), out.size()));
}

// Frame headers that promise huge images are refused from the header, before the library
// allocates for them.
TEST(JpegCodecTest, HugeFrameHeaderFailsCleanly)
{
    Stream s = Gray8(8, 8, 90);
    for (std::size_t i = 2; i + 8 < s.bytes.size(); ++i)
        if (s.bytes[i] == 0xFF && s.bytes[i + 1] == 0xC0) {
            // In SOF0 the precision is at i+4, the height at i+5 and i+6, and the width at i+7 and
            // i+8. 0x8001 is 32769.
            s.bytes[i + 5] = 0x80; // height 32769
            s.bytes[i + 6] = 0x01;
            s.bytes[i + 7] = 0xFF; // width 65535
            s.bytes[i + 8] = 0xFF;
            break;
        }
    JpegStreamInfo info;
    // The header reader reports the huge sizes as they stand; only the decode must refuse them.
    ASSERT_TRUE(ReadJpegStreamInfo(s.bytes.data(), s.bytes.size(), &info));
    EXPECT_EQ(info.nWidth, 65535u);
    EXPECT_EQ(info.nHeight, 32769u);
    std::vector<BYTE> out(64);
    EXPECT_FALSE(JpegDecodeMemory(s.bytes.data(), s.bytes.size(), 8, out.data(), out.size()));
}

TEST(JpegCodecTest, LossyColourIsSampled422)
{
    const Stream s = Encode(&JpegEncode8, Bytes(Pattern(16, 8, 3, 8), 1), 16, 8, 24, 90, 1);
    ASSERT_TRUE(s.ok);
    for (std::size_t i = 2; i + 18 < s.bytes.size(); ++i)
        if (s.bytes[i] == 0xFF && s.bytes[i + 1] == 0xC0) {
            const BYTE* c = &s.bytes[i + 10]; // component id, sampling, table
            EXPECT_EQ(c[1], 0x21);            // Y: 2 across, 1 down
            // Both chroma components are 1 by 1 against Y's 2 by 1, so chroma is halved across
            // only.
            EXPECT_EQ(c[4], 0x11);
            EXPECT_EQ(c[7], 0x11);
            return;
        }
    FAIL() << "no baseline frame header";
}

TEST(JpegCodecTest, StreamInfoStaysInsideTheData)
{
    const Stream s = Gray8(8, 8, 0);
    JpegStreamInfo info;
    std::size_t sof = 0;
    // The lossless 8-bit stream carries an SOF3 marker; the search starts at 2, past SOI.
    for (std::size_t i = 2; i + 1 < s.bytes.size(); ++i)
        if (s.bytes[i] == 0xFF && s.bytes[i + 1] == 0xC3) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // Every cut before the end of the frame header fails; the first that holds it succeeds.
    // SOF3 of one component: marker, length 11 (length, precision, sides, count, 3 bytes).
    const std::size_t end = sof + 2 + 11;
    for (std::size_t n = 0; n < end; ++n) {
        std::vector<BYTE> cut(s.bytes.begin(), s.bytes.begin() + n); // exact size for the sanitizer
        EXPECT_FALSE(ReadJpegStreamInfo(cut.data(), cut.size(), &info)) << n;
    }
    std::vector<BYTE> cut(s.bytes.begin(), s.bytes.begin() + end);
    EXPECT_TRUE(ReadJpegStreamInfo(cut.data(), cut.size(), &info));
    EXPECT_TRUE(info.bLossless);
    // SOI, then EOI, then the start of an SOF0 header: EOI comes before any frame header, and the
    // reader must fail.
    const std::vector<BYTE> eoiFirst = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xC0, 0x00, 0x0B};
    EXPECT_FALSE(ReadJpegStreamInfo(eoiFirst.data(), eoiFirst.size(), &info));
}

} // namespace
