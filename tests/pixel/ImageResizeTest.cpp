/*
 * Checks the resize and gray-limiting functions against exact expected bytes: bilinear, nearest
 * and canvas resampling, in-place and copying sample limits, padding fill and restore, and the
 * MCImage Resize and ResizeCanvas wrappers. A parameterised suite gives each case a source
 * factory, a resampler closure, the expected size and the expected pixel bytes. It checks the
 * result header and pixels, and that the source block is left untouched. The remaining tests build
 * a reference result in the test itself, compare whole blocks between two code paths, or check
 * palette layout and the null results returned for bad input.
 */
#include "pixel/image/ImageResize.h"

#include "tests/pixel/PixelTestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a 16-bit gray image from samples written little-endian; the height is the sample count
// divided by the width, so a count that is not a multiple of the width loses its last partial row.
MCImage Gray16(std::vector<std::int32_t> samples, UINT width, bool bSigned = false)
{
    // The bytes live only for this call, so the MCImage constructor must take its own copy of
    // them; the test later checks the source's bytes separately from this vector.
    const std::vector<BYTE> bytes = Le16Bytes(samples);
    return MCImage(bytes.data(), width, static_cast<UINT>(samples.size()) / width, 16, bSigned ? 1 : 0, 0, 0, 300, 600);
}

// Builds an 8-bit image whose pixels are palette indices. The inverted-ramp case edits this
// palette, so the palette must exist after construction.
MCImage Gray8(std::vector<BYTE> indices, UINT width)
{
    return MCImage(indices.data(), width, static_cast<UINT>(indices.size()) / width, 8, 0, 0, 0, 100, 200);
}

using Resampler = std::function<BYTE*(const MCIMAGEHEADER*)>;

// Each wrapper captures its target size by value, so every test case carries its own parameters
// into a uniform Resampler signature.
Resampler Bilinear(UINT w, UINT h)
{
    return [=](const MCIMAGEHEADER* p) { return ResizeImageBilinear(p, w, h); };
}
Resampler Nearest(UINT w, UINT h)
{
    return [=](const MCIMAGEHEADER* p) { return ResizeImageNearest(p, w, h); };
}
// Canvas takes signed sizes so negative requests can be tested. Judging by the cases, anchor 0
// pins the top-left, 4 centres, 8 pins the bottom-right, and anything above 8 copies the image
// unchanged.
Resampler Canvas(int w, int h, UINT anchor)
{
    return [=](const MCIMAGEHEADER* p) { return ResizeImageCanvas(p, w, h, anchor); };
}

// One row of the resampler table: a name for the test id, a factory that builds a fresh source per
// run, the resampler, the expected size and the expected raw pixel bytes.
struct ResizeCase
{
    const char* name;
    // A factory rather than a stored image, so each run gets its own freshly built source to check
    // for changes afterwards.
    std::function<MCImage()> source;
    Resampler resize;
    UINT width;
    UINT height;
    std::vector<BYTE> pixels;
    // Makes gtest print only the case name when a parameter appears in failure output.
    friend void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase>
{};

// Every resampler must keep the source's bit depth and window, size its pixel data exactly, and
// match the expected bytes.
TEST_P(ResizeTest, GivesPixelsWithTheSourcesWindow)
{
    const ResizeCase& c = GetParam();
    const MCImage source = c.source();
    ASSERT_NE(source.m_pData, nullptr);
    // Snapshot of the whole source block, taken before resizing, to prove the resampler only reads
    // its input.
    const std::vector<BYTE> before = BlockBytes(source);
    // Block takes ownership of the returned buffer, so it is released even when an assertion below
    // fails.
    Block result(c.resize(source.Header()));
    ASSERT_TRUE(result);
    const MCIMAGEHEADER* pHeader = HeaderOf(result);
    EXPECT_EQ(pHeader->Width(), c.width);
    EXPECT_EQ(pHeader->Height(), c.height);
    EXPECT_EQ(pHeader->Bits(), source.Header()->Bits());
    // Pixel bytes are derived from the size alone, with no row padding. For example, 16 bits on a
    // 4 x 2 result gives 2 * 4 * 2 = 16 bytes.
    EXPECT_EQ(pHeader->PixelBytes(), pHeader->Bits() / 8 * c.width * c.height);
    EXPECT_EQ(pHeader->WindowCenter(), source.Header()->WindowCenter());
    EXPECT_EQ(pHeader->WindowWidth(), source.Header()->WindowWidth());
    EXPECT_EQ(PixelBytes(pHeader), c.pixels);
    EXPECT_EQ(BlockBytes(source), before) << "source changed";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Resamplers, ResizeTest,
    ::testing::Values(
        // Interpolated values are truncated: 66.67 becomes 66.
        ResizeCase{"BilinearWidens", [] { return Gray16({0, 100, 0, 100}, 2); }, Bilinear(4, 2), 4, 2,
                   Le16Bytes({0, 33, 66, 100, 0, 33, 66, 100})},
        ResizeCase{"BilinearGrid", [] { return Gray16({0, 100, 200, 300}, 2); }, Bilinear(3, 3), 3, 3,
                   Le16Bytes({0, 50, 100, 100, 150, 200, 200, 250, 300})},
        ResizeCase{"BilinearSigned", [] { return Gray16({-100, 100}, 2, true); }, Bilinear(3, 1), 3, 1,
                   Le16Bytes({-100, 0, 100})},
        ResizeCase{"BilinearGray32",
                   [] {
                       // The second sample is above the signed 32-bit limit, so the expected
                       // midpoint of 2000000000 proves the interpolation does not wrap.
                       const std::vector<BYTE> s = Le32Bytes({0, 4000000000});
                       // The range is left at zero here; the bilinear result must still
                       // interpolate, not flatten to a constant.
                       return MCImage(s.data(), 2, 1, BYTE{0}, 0, 0, 7, 9); // range never filled
                   },
                   Bilinear(3, 1), 3, 1, Le32Bytes({0, 2000000000, 4000000000})},
        // A range whose fields were never filled is rescanned instead of flattening the image.
        ResizeCase{"BilinearGrayFlatRangeRescanned",
                   [] {
                       MCImage image = Gray16({1000, 3000}, 2);
                       // A range of 0..0 counts as unfilled. The resampler rescans the samples and
                       // finds 1000..3000, so the midpoint comes out as 2000 instead of being
                       // clamped to 0.
                       image.Header()->SetMinValue(0);
                       image.Header()->SetMaxValue(0);
                       return image;
                   },
                   Bilinear(3, 1), 3, 1, Le16Bytes({1000, 2000, 3000})},
        // Bitmap-made colour images carry the range 0..0; channels clamp to bytes instead.
        ResizeCase{"BilinearBitmapColourNotBlack",
                   [] {
                       // An RGB32 bitmap converted to MCImage; the expected result has three bytes
                       // per pixel, and the middle pixel is each channel's average, truncated.
                       QImage bitmap(2, 1, QImage::Format_RGB32);
                       bitmap.setPixel(0, 0, qRgb(200, 100, 50));
                       bitmap.setPixel(1, 0, qRgb(100, 50, 0));
                       return MCImage(bitmap);
                   },
                   Bilinear(3, 1), 3, 1, {200, 100, 50, 150, 75, 25, 100, 50, 0}},
        ResizeCase{"BilinearRgb32KeepsChannels", [] { return MCImage(std::vector<BYTE>{0, 10, 20, 30, 100, 110, 120, 130}.data(), 2, 1, 32, 0, 0, 0, 1, 2); },
                   Bilinear(3, 1), 3, 1, {0, 10, 20, 30, 50, 60, 70, 80, 100, 110, 120, 130}},
        // Sides of 1 are resized too: a one-row frame keeps its pixels.
        ResizeCase{"BilinearOneRow", [] { return Gray16({0, 100}, 2); }, Bilinear(3, 1), 3, 1, Le16Bytes({0, 50, 100})},
        ResizeCase{"BilinearOneRowTaller", [] { return Gray16({0, 100}, 2); }, Bilinear(2, 2), 2, 2,
                   Le16Bytes({0, 100, 0, 100})},
        ResizeCase{"BilinearToOnePixel", [] { return Gray16({7, 100, 200, 300}, 2); }, Bilinear(1, 1), 1, 1,
                   Le16Bytes({7})},
        ResizeCase{"NearestStretches", [] { return Gray16({5, 9}, 2); }, Nearest(3, 1), 3, 1, Le16Bytes({5, 9, 9})},
        ResizeCase{"NearestShrinks", [] { return Gray16({5, 9, 13}, 3); }, Nearest(2, 1), 2, 1, Le16Bytes({5, 13})},
        ResizeCase{"NearestFromOneColumn", [] { return Gray16({5, 9}, 1); }, Nearest(2, 3), 2, 3,
                   Le16Bytes({5, 5, 9, 9, 9, 9})},
        // Gray palettes are resized through their gray levels: an inverted ramp comes back as
        // the inverted levels on the plain ramp.
        ResizeCase{"BilinearInvertedGray8",
                   [] {
                       // Index 0 maps to level 255 and index 255 to level 0. Interpolating the
                       // levels gives 255, 127 (127.5 truncated) and 0, written back as indices on
                       // a plain ramp.
                       MCImage image = Gray8({0, 255}, 2);
                       // Palette entries are four bytes each; only the first three are set to the
                       // gray level and the fourth is left as built.
                       BYTE* p = image.Header()->Palette();
                       for (int i = 0; i < 256; ++i)
                           p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<BYTE>(255 - i);
                       return image;
                   },
                   Bilinear(3, 1), 3, 1, {255, 127, 0}},
        ResizeCase{"Palette16GoesNearest", [] { return Palette16({0, 2}, 2); }, Bilinear(3, 1), 3, 1,
                   Le16Bytes({0, 2, 2})},
        // Canvas: a 4 x 4 image on 6 x 2, centred: one column right, first and last rows lost.
        // These small unsigned images have the range 0..255, so the fill is 0.
        ResizeCase{"CanvasCentredCrop",
                   [] { return Gray16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 4); },
                   Canvas(6, 2, 4), 6, 2, Le16Bytes({0, 5, 6, 7, 8, 0, 0, 9, 10, 11, 12, 0})},
        ResizeCase{"CanvasCentredPad", [] { return Gray16({21, 22, 23, 24}, 4); }, Canvas(7, 1, 4), 7, 1,
                   Le16Bytes({0, 21, 22, 23, 24, 0, 0})},
        ResizeCase{"CanvasBottomRightCrop", [] { return Gray16({1, 2, 3, 4, 5, 6}, 3); }, Canvas(2, 1, 8), 2, 1,
                   Le16Bytes({5, 6})},
        ResizeCase{"CanvasTopLeftPadGray8", [] { return Gray8({9, 8}, 1); }, Canvas(2, 3, 0), 2, 3,
                   {9, 0, 8, 0, 0, 0}},
        ResizeCase{"CanvasGray32FillsWithMinimum",
                   [] {
                       // A signed 32-bit image with range -5..40; the canvas fill uses the minimum
                       // -5 rather than zero.
                       const std::vector<BYTE> s = Le32Bytes({-5, 40});
                       return MCImage(s.data(), 2, 1, BYTE{1}, -5, 40, 0, 10);
                   },
                   Canvas(3, 1, 0), 3, 1, Le32Bytes({-5, 40, -5})},
        ResizeCase{"CanvasAnchorAbove8Copies", [] { return Gray16({1, 2, 3}, 3); }, Canvas(9, 9, 9), 3, 1,
                   Le16Bytes({1, 2, 3})}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Here the range comes from scanning the samples rather than from the 0..255 that small unsigned
// images get.
TEST(ResizeTest, MinimumFillsTheAddedCanvas)
{
    // The unsigned scan gives 12..4000; the new pixels take the minimum.
    const MCImage image = Gray16({12, 4000}, 2);
    // A 2 x 1 image on a 3 x 2 canvas anchored top-left: one new column and one new row, all
    // filled with 12.
    Block result(ResizeImageCanvas(image.Header(), 3, 2, 0));
    ASSERT_TRUE(result);
    EXPECT_EQ(PixelBytes(HeaderOf(result)), Le16Bytes({12, 4000, 12, 12, 12, 12}));
}

// An image kept at its size is limited exactly as the bilinear resampling at that size would
// leave it: padding and an unsigned 65535 outside the range move to its ends, the range is
// taken from the samples, the window stays.
TEST(ResizeTest, LimitingInPlaceEqualsResamplingToTheSameSize)
{
    // Each case sets a header range that some samples fall outside. For example, the signed -2000
    // sits below -1000, and the unsigned 65535 sits above 4000.
    const struct
    {
        const char* name;
        std::vector<std::int32_t> samples;
        bool bSigned;
        int min, max;
    } cases[] = {
        {"SignedPadding", {-2000, -1000, 0, 900, -2000, 1500}, true, -1000, 1500},
        {"Unsigned65535", {65535, 20, 4000, 65535, 300, 7}, false, 7, 4000},
        {"NarrowUnsigned", {10, 200, 65535, 150}, false, 10, 200},
        {"Inside", {5, 6, 7, 8}, false, 5, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MCImage image = Gray16(c.samples, 2, c.bSigned);
        image.Header()->SetMinValue(c.min);
        image.Header()->SetMaxValue(c.max);
        const UINT height = static_cast<UINT>(c.samples.size() / 2);
        // Resampling runs first because LimitGraySamples changes the image in place. A 2-wide
        // image resampled to 2 wide is the reference for the limit.
        Block resampled(ResizeImageBilinear(image.Header(), 2, height));
        ASSERT_TRUE(resampled);
        LimitGraySamples(&image);
        // The comparison covers the whole block, header included, so the limited range and the
        // unchanged window must match byte for byte.
        const std::size_t size = ImageBlockSize(*HeaderOf(resampled));
        ASSERT_EQ(ImageBlockSize(*image.Header()), size);
        EXPECT_EQ(BlockBytes(image), std::vector<BYTE>(resampled.get(), resampled.get() + size));
    }
    // Colour and 8-bit images are left as they are.
    MCImage gray8 = Gray8({0, 255, 3, 9}, 2);
    const std::vector<BYTE> before = BlockBytes(gray8);
    LimitGraySamples(&gray8);
    EXPECT_EQ(BlockBytes(gray8), before);
    // A null image must simply be ignored.
    LimitGraySamples(nullptr);
}

// The one-pass limit (in place and into a copy) against the plain rule: each sample limited to
// the header's range (the samples' own when that is empty or inverted, never past the type),
// then min and max from the limited samples, 0 .. 255 for unsigned samples that stay below 256
// and for an image with palette entries. Widths around the vector blocks; a frame large enough
// to be split over the worker pool.
TEST(ResizeTest, LimitingGraySamplesFollowsThePlainRule)
{
    // The table gives the header range and sign; entries makes the block carry palette entries,
    // which force the 0..255 result range.
    const struct
    {
        const char* name;
        bool bSigned;
        int min, max;
        std::vector<std::int32_t> values; ///< repeated and mixed with noise from the domain
        UINT entries = 0;                 ///< palette entries of a gray block
    } cases[] = {
        {"Unsigned", false, 100, 40000, {0, 99, 100, 101, 39999, 40000, 40001, 65535}},
        {"Signed", true, -1000, 1500, {-32768, -1001, -1000, 0, 1500, 1501, 32767}},
        {"FullSigned", true, -32768, 32767, {-32768, -1, 0, 32767}},
        {"PastTheType", false, -100, 70000, {0, 65535, 1}},
        {"EmptyRangeScans", false, 0, 0, {3, 9, 65535}},
        {"InvertedRangeScans", true, 500, 100, {-7, 12, 32767}},
        {"SingleLevel", false, 1000, 1000, {1000}},
        {"SingleSignedLevel", true, -5, -5, {-5}},
        {"EqualUnsignedStaysBelow256", false, 0, 40000, {200}},
        {"NarrowUnsigned", false, 10, 200, {0, 5, 150, 65535}},
        {"PaletteEntries", false, 100, 40000, {0, 100, 65535}, 4},
    };
    // A fixed seed keeps the noise, and so any failure, reproducible from run to run.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        // Small widths cover partial and whole vector blocks. The 70001-wide frame is cut to 3
        // rows and is large enough to be split across the worker pool.
        for (const UINT width : {1u, 3u, 17u, 40u, 70001u}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const UINT height = width > 100 ? 3 : 5;
            // Cases with a single value stay uniform, so their range checks are not disturbed by
            // noise.
            const bool bNoise = c.values.size() > 1;
            std::vector<std::int32_t> samples(std::size_t{width} * height);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // The noise covers the whole 16-bit domain of the sign: 0..65535 unsigned,
                // -32768..32767 signed. Every third sample is replaced by it.
                const auto noise = static_cast<std::int32_t>(random() % 65536) - (c.bSigned ? 32768 : 0);
                samples[i] = bNoise && i % 3 == 2 ? noise : c.values[i % c.values.size()];
            }
            // The plain rule.
            const std::int64_t typeLo = c.bSigned ? -32768 : 0;
            const std::int64_t typeHi = c.bSigned ? 32767 : 65535;
            std::int64_t lo = c.min;
            std::int64_t hi = c.max;
            // An empty or inverted header range falls back to the samples' own extremes. For
            // example, InvertedRangeScans has 500 above 100, so it scans.
            if (hi <= lo) {
                lo = *std::min_element(samples.begin(), samples.end());
                hi = *std::max_element(samples.begin(), samples.end());
            }
            // The range never extends past the type. For example, PastTheType's -100..70000
            // becomes 0..65535.
            lo = std::max(lo, typeLo);
            hi = std::min(hi, typeHi);
            std::vector<std::int32_t> limited = samples;
            for (std::int32_t& v : limited)
                v = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
            int expectedMin = *std::min_element(limited.begin(), limited.end());
            int expectedMax = *std::max_element(limited.begin(), limited.end());
            // Example: EqualUnsignedStaysBelow256 keeps every sample at 200, which lies inside
            // 0..40000. Its maximum of 200 is at most 255, so the expected range becomes 0..255.
            if (c.entries > 0 || (!c.bSigned && expectedMax <= 255)) {
                expectedMin = 0;
                expectedMax = 255;
            }

            // An empty image whose block is freed and replaced with one from AllocImageBlock, so
            // the palette entry count can be chosen. m_nSize is then set to match the new block.
            MCImage image(nullptr, 0, 0, BYTE{0}, BYTE{0}, 0, 0, 0, 0);
            std::free(image.m_pData);
            image.m_pData = AllocImageBlock(width, height, 16, c.entries);
            ASSERT_NE(image.m_pData, nullptr);
            MCIMAGEHEADER* pHeader = image.Header();
            image.m_nSize = static_cast<UINT>(ImageBlockSize(*pHeader));
            pHeader->SetSigned(c.bSigned ? 1 : 0);
            pHeader->SetMinValue(c.min);
            pHeader->SetMaxValue(c.max);
            pHeader->SetWindowCenter(300);
            pHeader->SetWindowWidth(600);
            const std::vector<BYTE> bytes = Le16Bytes(samples);
            std::memcpy(pHeader->Pixels(), bytes.data(), bytes.size());

            // The copy is made from the image before it is limited in place, so both paths start
            // from the same samples.
            std::vector<BYTE> copy(image.m_nSize);
            ASSERT_TRUE(CopyGraySamplesLimited(image, copy.data()));
            LimitGraySamples(&image);
            EXPECT_EQ(copy, BlockBytes(image)); // the copy is the block limited in place
            pHeader = image.Header();
            EXPECT_EQ(pHeader->MinValue(), expectedMin);
            EXPECT_EQ(pHeader->MaxValue(), expectedMax);
            EXPECT_EQ(pHeader->WindowCenter(), 300);
            // Only the pixel bytes are compared with the reference; header differences are covered
            // by the min, max and window checks above.
            EXPECT_EQ(std::vector<BYTE>(pHeader->Pixels(), pHeader->Pixels() + bytes.size()), Le16Bytes(limited));
        }
    }
    // Other images are left to the caller.
    MCImage gray8 = Gray8({0, 255, 3, 9}, 2);
    // The buffer is prefilled with 0xAB so that any write by the refused copy would show.
    std::vector<BYTE> copy(gray8.m_nSize, 0xAB);
    EXPECT_FALSE(CopyGraySamplesLimited(gray8, copy.data()));
    EXPECT_EQ(copy, std::vector<BYTE>(gray8.m_nSize, 0xAB));
}

// With pixel padding, limiting fills the padding with the smallest of the other samples, which
// keep their values and give the range, wherever the padding lies against them and whatever
// the header's range says (here one that would let the padding through); putting the padding
// back then restores the source exactly. A frame of nothing but padding is limited as without.
TEST(ResizeTest, PaddingTakesTheSmallestOtherSampleAndComesBack)
{
    // Each padding range is matched against samples with Holds. The other samples form the body
    // whose minimum fills the padding.
    const struct
    {
        const char* name;
        bool bSigned;
        SamplePadding padding;
        std::vector<std::int32_t> values; ///< repeated along the frame
    } cases[] = {
        {"BelowAUniformBody", false, {0, 0}, {0, 2000, 2000, 0, 2000}},
        {"SignedRange", true, {-2000, -1000}, {-2000, -1500, -1000, -999, 3000, -1200}},
        {"AboveTheBody", false, {4095, 4095}, {4095, 100, 4000, 65535}},
        {"InsideTheBody", false, {1000, 1000}, {500, 1000, 2000}},
        {"OnlyPadding", true, {-5, -5}, {-5}},
    };
    for (const auto& c : cases) {
        for (const UINT width : {3u, 17u, 40u, 70001u}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            std::vector<std::int32_t> samples(std::size_t{width} * 3);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = c.values[i % c.values.size()];
            MCImage source = Gray16(samples, width, c.bSigned);
            // The full type range is set so that the header alone would let the padding through;
            // the padding must still be replaced.
            source.Header()->SetMinValue(c.bSigned ? -32768 : 0); // the padding within the range
            source.Header()->SetMaxValue(c.bSigned ? 32767 : 65535);

            std::vector<std::int32_t> body;
            for (const std::int32_t v : samples)
                if (!c.padding.Holds(v))
                    body.push_back(v);
            std::vector<std::int32_t> filled = samples;
            // When the frame holds only padding, the samples stay as they are. The range follows
            // the plain rule: -5..-5 for the signed case, 0..255 for an unsigned one.
            int expectedMin = c.bSigned ? -5 : 0; // only padding: limited to the range, kept
            int expectedMax = c.bSigned ? -5 : 255;
            if (!body.empty()) {
                // Example: InsideTheBody pads 1000 among 500, 1000 and 2000. The body is 500 and
                // 2000, so the padding becomes 500 and the range is 500..2000.
                const std::int32_t fill = *std::min_element(body.begin(), body.end());
                for (std::int32_t& v : filled)
                    v = c.padding.Holds(v) ? fill : v;
                expectedMin = fill;
                expectedMax = *std::max_element(body.begin(), body.end());
            }

            // A copy of the source so that the source keeps the padding positions that
            // PutBackGrayPadding needs later.
            MCImage limited = source;
            std::vector<BYTE> copy(source.m_nSize);
            ASSERT_TRUE(CopyGraySamplesLimited(source, copy.data(), &c.padding));
            LimitGraySamples(&limited, &c.padding);
            EXPECT_EQ(copy, BlockBytes(limited));
            const MCIMAGEHEADER* pHeader = limited.Header();
            EXPECT_EQ(std::vector<BYTE>(pHeader->Pixels(), pHeader->Pixels() + 2 * samples.size()), Le16Bytes(filled));
            EXPECT_EQ(pHeader->MinValue(), expectedMin);
            EXPECT_EQ(pHeader->MaxValue(), expectedMax);

            // The pixels are read back through the same header pointer, so the restore is expected
            // to write into the limited block in place.
            PutBackGrayPadding(source, &limited, c.padding);
            EXPECT_EQ(std::vector<BYTE>(pHeader->Pixels(), pHeader->Pixels() + 2 * samples.size()), Le16Bytes(samples));
        }
    }
    // Nothing is put back into an image of another size or sign.
    MCImage source = Gray16({0, 7, 0, 7}, 2);
    // A 3 x 2 target differs in size, and a signed 2 x 2 target differs in sign; neither may be
    // touched.
    for (MCImage target : {Gray16({1, 2, 3, 4, 5, 6}, 3), Gray16({1, 2, 3, 4}, 2, true)}) {
        const std::vector<BYTE> before = BlockBytes(target);
        PutBackGrayPadding(source, &target, SamplePadding{0, 0});
        EXPECT_EQ(BlockBytes(target), before);
    }
}

TEST(ResizeTest, ColourPaletteGivesTheNearestResult)
{
    MCImage image = Gray8({3, 200, 7, 9}, 2);
    // Changing one channel of entry 200 makes the palette no longer gray, so bilinear resizing
    // must give exactly the nearest-neighbour block.
    image.Header()->Palette()[4 * 200] = 1; // not gray any more
    Block bilinear(ResizeImageBilinear(image.Header(), 3, 3));
    Block nearest(ResizeImageNearest(image.Header(), 3, 3));
    ASSERT_TRUE(bilinear);
    ASSERT_TRUE(nearest);
    const UINT size = static_cast<UINT>(ImageBlockSize(*HeaderOf(nearest)));
    EXPECT_EQ(std::vector<BYTE>(bilinear.get(), bilinear.get() + size),
              std::vector<BYTE>(nearest.get(), nearest.get() + size));
    // 1024 bytes covers 256 four-byte palette entries, which must be copied unchanged.
    EXPECT_EQ(std::memcmp(HeaderOf(nearest)->Palette(), image.Header()->Palette(), 1024), 0);
}

// A 16-bit image indexing a 300-entry palette; both resize paths must keep the layout and the
// entries.
TEST(ResizeTest, PalettedSixteenBitKeepsItsPalette)
{
    // The result needs room for the palette between header and pixels (sanitizers watch).
    std::vector<BYTE> entries(300);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<BYTE>(i * 7);
    std::vector<std::int32_t> indices(64);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::int32_t>(i * 4);
    const std::vector<BYTE> bytes = Le16Bytes(indices);
    // The same byte table is passed three times, once per channel argument; only its being copied
    // back matters here.
    const MCImage image(bytes.data(), 8, 8, 300, entries.data(), entries.data(), entries.data());
    Block results[] = {Block(ResizeImageBilinear(image.Header(), 16, 16)),
                       Block(ResizeImageCanvas(image.Header(), 20, 3, 4))};
    for (const Block& result : results) {
        ASSERT_TRUE(result);
        const MCIMAGEHEADER* pHeader = HeaderOf(result);
        EXPECT_EQ(pHeader->Layout(), MCIMAGE_PALETTE16);
        EXPECT_EQ(pHeader->PaletteEntries(), 300u);
        EXPECT_EQ(std::memcmp(pHeader->Palette(), image.Header()->Palette(), 1200), 0);
        // Pixels start after the 42-byte header and the 300 * 4 = 1200 palette bytes.
        EXPECT_EQ(pHeader->Pixels() - result.get(), 42 + 1200);
    }
}

TEST(ResizeTest, BadInputGivesNull)
{
    const MCImage image = Gray16({1, 2, 3, 4}, 2);
    EXPECT_EQ(ResizeImageBilinear(nullptr, 3, 3), nullptr);
    EXPECT_EQ(ResizeImageNearest(nullptr, 3, 3), nullptr);
    EXPECT_EQ(ResizeImageCanvas(nullptr, 3, 3, 4), nullptr);
    EXPECT_EQ(ResizeImageBilinear(image.Header(), 0, 3), nullptr);
    EXPECT_EQ(ResizeImageNearest(image.Header(), 3, 0), nullptr);
    EXPECT_EQ(ResizeImageCanvas(image.Header(), 0, 3, 4), nullptr);
    EXPECT_EQ(ResizeImageCanvas(image.Header(), 3, -1, 4), nullptr);
    // 70000 * 70000 exceeds the size cap, so no block is allocated.
    EXPECT_EQ(ResizeImageBilinear(image.Header(), 70000, 70000), nullptr); // above the size cap
    // A zero-width image has no usable pixels and must be refused.
    const MCImage empty(nullptr, 0, 5, 16, 0, 0, 0, 0, 0);
    EXPECT_EQ(ResizeImageBilinear(empty.Header(), 3, 3), nullptr);
}

TEST(MCImageResizeTest, FailureKeepsTheImage)
{
    MCImage image = Gray16({1, 2, 3, 4}, 2);
    // The old block pointer and size are kept to show that failed calls neither free nor replace
    // the block.
    BYTE* const pOld = image.m_pData;
    const UINT oldSize = image.m_nSize;
    EXPECT_FALSE(image.Resize(4, 4, 3)); // no such method
    EXPECT_FALSE(image.Resize(0, 4, 1));
    EXPECT_FALSE(image.ResizeCanvas(-2, 4, 4));
    EXPECT_EQ(image.m_pData, pOld);
    EXPECT_EQ(image.m_nSize, oldSize);

    // Method 1 succeeds: 3 x 1 at 16 bits is 6 pixel bytes after the 42-byte header.
    EXPECT_TRUE(image.Resize(3, 1, 1));
    EXPECT_EQ(image.m_nSize, 42u + 6u);
    // Method 0 to 4 x 2 gives 16 pixel bytes. The canvas to 5 x 5 that follows gives 50.
    EXPECT_TRUE(image.Resize(4, 2, 0));
    EXPECT_EQ(image.m_nSize, 42u + 16u);
    EXPECT_TRUE(image.ResizeCanvas(5, 5, 4));
    EXPECT_EQ(image.m_nSize, 42u + 50u);
    EXPECT_EQ(image.Header()->Width(), 5u);

    // An image made from a null QImage has no block to resize, so Resize fails.
    MCImage empty{QImage()};
    EXPECT_FALSE(empty.Resize(2, 2, 1));
}

} // namespace
