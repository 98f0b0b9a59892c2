/*
 * Checks the MCImage block: a 42-byte little-endian MCIMAGEHEADER, an optional palette, then the
 * pixels, with its size given by ImageBlockSize and copied by CloneImageData. The tests fix each
 * header field's byte offset and the block size and pixel offset for every depth. They check the
 * window and value range each constructor writes, the range scan over large frames, conversion
 * from QImage, refusal of sizes above kMaxImageBlock, and colour detection. They also cover deep
 * copying, concurrent building of the gray lookup table, and LimitSamples16Run at every vector
 * width against a scalar version of the same rule.
 */
#include "pixel/image/MCImage.h"

#include "pixel/image/ImageBlock.h"
#include "pixel/image/ImageConvert.h"
#include "tests/pixel/PixelTestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

TEST(MCImageHeaderTest, FieldsLandAtTheirByteOffsets)
{
    // A zeroed 42-byte array is used directly as a header, so each setter's bytes can be compared
    // in place. Values land little-endian: 0x04030201 becomes 01 02 03 04.
    std::array<BYTE, 42> raw{};
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(raw.data());
    pHeader->SetWidth(0x04030201);
    pHeader->SetHeight(0x08070605);
    pHeader->SetBits(24);
    pHeader->SetMonochrome1(1);
    pHeader->SetSigned(1);
    pHeader->SetLayout(MCIMAGE_GRAY32);
    pHeader->SetPlanar(1);
    pHeader->SetPixelBytes(0x11121314);
    pHeader->SetWindowCenter(-2);
    pHeader->SetWindowWidth(0x21222324);
    pHeader->SetMinValue(0x31323334);
    pHeader->SetMaxValue(0x41424344);
    pHeader->SetPaletteEntries(0x51525354);
    // Layout and planar take 4 and 2 bytes, and MCIMAGE_GRAY32 is written as 6.
    const std::array<BYTE, 42> expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // width, height
                                           24,   1,    1,    0,    // bits, MONOCHROME1, signed, reserved
                                           6,    0,    0,    0,    // layout
                                           1,    0,                // planar
                                           0x14, 0x13, 0x12, 0x11, // pixel bytes
                                           0xFE, 0xFF, 0xFF, 0xFF, // window centre -2
                                           0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31,
                                           0x44, 0x43, 0x42, 0x41, 0x54, 0x53, 0x52, 0x51};
    EXPECT_EQ(raw, expected);
    // -2 is stored as FE FF FF FF and read back signed, while PixelBytes reads back unsigned.
    EXPECT_EQ(pHeader->WindowCenter(), -2);
    EXPECT_EQ(pHeader->PixelBytes(), 0x11121314u);
}

struct BlockSizeCase
{
    const char* name;
    // Builds the image for one case; a plain function pointer works because none of the lambdas
    // capture anything.
    MCImage (*make)();
    UINT size;
    UINT pixelOffset;
    friend void PrintTo(const BlockSizeCase& c, std::ostream* os) { *os << c.name; }
};

class BlockSizeTest : public ::testing::TestWithParam<BlockSizeCase>
{};

TEST_P(BlockSizeTest, SizeFollowsDepthAndPalette)
{
    const BlockSizeCase& c = GetParam();
    const MCImage image = c.make();
    ASSERT_NE(image.m_pData, nullptr);
    EXPECT_EQ(image.m_nSize, c.size);
    EXPECT_EQ(ImageBlockSize(*image.Header()), c.size);
    // Pixels follow the header and palette, so their offset from the block start equals the header
    // bytes plus the palette bytes.
    EXPECT_EQ(image.Header()->Pixels() - image.m_pData, static_cast<std::ptrdiff_t>(c.pixelOffset));
    // The value 99 shows whether CloneImageData writes the out size.
    UINT cloneSize = 99;
    Block clone(CloneImageData(image.Header(), &cloneSize));
    ASSERT_TRUE(clone);
    EXPECT_EQ(cloneSize, c.size);
    EXPECT_EQ(std::memcmp(clone.get(), image.m_pData, c.size), 0);
}

// Holds 300 palette values that wrap from 255 back to 0, shared by the red, green and blue arrays
// of the palette case.
static const std::array<BYTE, 300> kRamp300 = [] {
    std::array<BYTE, 300> a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<BYTE>(i);
    return a;
}();

// Sizes for 5 × 3 images: 8-bit adds a 1024-byte palette and 15 pixel bytes, and 16, 24 and 32
// bits give 30, 45 and 60 bytes after the 42-byte header. 300 palette entries add 1200 bytes, no
// entries leave only header and pixels, and width 0 leaves the bare header.
INSTANTIATE_TEST_SUITE_P(
    Depths, BlockSizeTest,
    ::testing::Values(BlockSizeCase{"Gray8", [] { return MCImage(nullptr, 5, 3, 8, 0, 0, 0, 128, 256); }, 1066 + 15,
                                    1066},
                      BlockSizeCase{"Gray16", [] { return MCImage(nullptr, 5, 3, 16, 0, 0, 0, 0, 0); }, 42 + 30, 42},
                      BlockSizeCase{"Rgb24", [] { return MCImage(nullptr, 5, 3, 24, 0, 0, 0, 0, 0); }, 42 + 45, 42},
                      BlockSizeCase{"Rgb32", [] { return MCImage(nullptr, 5, 3, 32, 0, 0, 0, 0, 0); }, 42 + 60, 42},
                      BlockSizeCase{"Gray32", [] { return MCImage(nullptr, 5, 3, BYTE{0}, 0, 0, 0, 0); }, 42 + 60, 42},
                      BlockSizeCase{"Palette16With300Entries",
                                    [] {
                                        // Thirty zero bytes make fifteen 16-bit indices.
                                        const std::vector<BYTE> pixels(30, 0);
                                        return MCImage(pixels.data(), 5, 3, 300, kRamp300.data(), kRamp300.data(),
                                                       kRamp300.data());
                                    },
                                    42 + 1200 + 30, 42 + 1200},
                      BlockSizeCase{"Palette16WithoutEntriesIsGray",
                                    [] {
                                        const std::vector<BYTE> pixels(30, 0);
                                        return MCImage(pixels.data(), 5, 3, 0, nullptr, nullptr, nullptr);
                                    },
                                    42 + 30, 42},
                      BlockSizeCase{"NoPixels", [] { return MCImage(nullptr, 0, 7, 16, 1, 0, 0, 0, 0); }, 42, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MCImageTest, ConstructorsWriteTheirHeaders)
{
    // An 8-bit image gets a 256-entry gray ramp whose size is recorded as 1024, and a value range
    // of 0..255 even without pixels.
    const MCImage gray8(nullptr, 2, 2, 8, 0, 0, 0, 128, 256);
    EXPECT_EQ(gray8.Header()->PaletteEntries(), 1024u); // the palette's byte size
    EXPECT_EQ(gray8.Header()->Layout(), MCIMAGE_INDEXED8);
    EXPECT_EQ(gray8.Header()->Palette()[4 * 200 + 1], 200);
    EXPECT_EQ((HeaderFields{8, 0, 128, 256, 0, 255}), FieldsOf(gray8.Header()));

    const std::vector<BYTE> low = Le16Bytes({3, 255, 0, 17});
    // Unsigned 16-bit samples 3..255 still yield the range 0..255, while the next case's 3..4000
    // is kept as scanned.
    const MCImage unsigned16(low.data(), 2, 2, 16, 0, 0, 0, 10, 20);
    EXPECT_EQ((HeaderFields{16, 0, 10, 20, 0, 255}), FieldsOf(unsigned16.Header()));

    const std::vector<BYTE> wide = Le16Bytes({3, 4000, 70, 17});
    const MCImage wide16(wide.data(), 2, 2, 16, 0, 0, 0, 10, 20);
    EXPECT_EQ(wide16.Header()->MinValue(), 3);
    EXPECT_EQ(wide16.Header()->MaxValue(), 4000);

    const std::vector<BYTE> negative = Le16Bytes({-300, 5, -2, 1000});
    const MCImage signed16(negative.data(), 2, 2, 16, 1, 0, 0, 0, 0);
    EXPECT_EQ(signed16.Header()->MinValue(), -300);
    EXPECT_EQ(signed16.Header()->MaxValue(), 1000);

    // With no samples, min stays at 65535 above max at -65535.
    const MCImage empty16(nullptr, 0, 0, 16, 1, 0, 0, 0, 0);
    EXPECT_EQ(empty16.Header()->MinValue(), 65535);
    EXPECT_EQ(empty16.Header()->MaxValue(), -65535);

    const std::vector<BYTE> gray32 = Le32Bytes({-5, 7});
    const MCImage g32(gray32.data(), 2, 1, BYTE{1}, 0, 0, 40, 80); // given values kept, no scan
    EXPECT_EQ((HeaderFields{32, MCIMAGE_GRAY32, 40, 80, 0, 0}), FieldsOf(g32.Header()));
    EXPECT_EQ(g32.Header()->Signed(), 1);
}

// A large frame is scanned in parts: the range still comes from every part, the uneven last
// one included.
TEST(MCImageTest, RangeOfALargeFrameCoversEveryPart)
{
    constexpr UINT kWidth = 641;
    constexpr UINT kHeight = 411; // 263451 samples: four parts and a remainder
    constexpr std::size_t kCount = std::size_t{kWidth} * kHeight;
    struct Case
    {
        BYTE bSigned;
        std::size_t lowAt, highAt;
        int low, high;
    };
    // The planted extremes sit at the first sample, the middle, the last and a third of the way
    // through. If any part is skipped, the remainder included, one of them is lost.
    for (const Case& c : {Case{0, kCount - 1, 0, 7, 60000}, Case{0, kCount / 2, kCount - 1, 9, 300},
                          Case{1, 0, kCount - 1, -32768, 32767}, Case{1, kCount - 1, kCount / 3, -5, 1200}}) {
        // The background 100 lies inside every case's range, so only the planted samples can set
        // min and max. Signed values are stored as their 16-bit patterns.
        std::vector<std::uint16_t> samples(kCount, 100);
        samples[c.lowAt] = static_cast<std::uint16_t>(c.low);
        samples[c.highAt] = static_cast<std::uint16_t>(c.high);
        const MCImage image(samples.data(), kWidth, kHeight, 16, c.bSigned, 0, 0, 0, 0);
        EXPECT_EQ(image.Header()->MinValue(), c.low) << c.lowAt;
        EXPECT_EQ(image.Header()->MaxValue(), c.high) << c.highAt;
    }
}

TEST(MCImageTest, BitmapBecomesRgb24)
{
    // At 3 × 2 this gives 18 bytes of R, G, B pixels, top row first: (0, 0) comes first and (2, 1)
    // last.
    QImage bitmap(3, 2, QImage::Format_ARGB32);
    bitmap.fill(Qt::black);
    bitmap.setPixel(0, 0, qRgb(10, 20, 30));
    bitmap.setPixel(2, 1, qRgb(200, 100, 50));
    // The result gets window 128/256 and a range of 0..0.
    const MCImage image(bitmap);
    ASSERT_NE(image.m_pData, nullptr);
    EXPECT_EQ(image.m_nSize, 42u + 18u);
    EXPECT_EQ((HeaderFields{24, MCIMAGE_RGB24, 128, 256, 0, 0}), FieldsOf(image.Header()));
    const std::vector<BYTE> pixels = PixelBytes(image.Header());
    EXPECT_EQ(std::vector<BYTE>(pixels.begin(), pixels.begin() + 3), (std::vector<BYTE>{10, 20, 30}));
    EXPECT_EQ(std::vector<BYTE>(pixels.end() - 3, pixels.end()), (std::vector<BYTE>{200, 100, 50}));

    // A null QImage gives no block at all, not even an empty header.
    const MCImage fromNull{QImage()};
    EXPECT_EQ(fromNull.m_pData, nullptr);
    EXPECT_EQ(fromNull.m_nSize, 0u);
}

TEST(MCImageTest, BlocksAboveTheCapAreRefused)
{
    // 65536 × 32768 bytes is 2^31 bytes of pixels.
    EXPECT_EQ(AllocImageGray8(65536, 32768), nullptr); // 2 GiB of pixels plus the header
    // 40000² × 4 bytes is 6.4 × 10^9 bytes.
    EXPECT_EQ(AllocImageRGB32(40000, 40000), nullptr);
    EXPECT_EQ(AllocImageGray16(-1, 5), nullptr);
    const MCImage huge(nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, 32, 0, 0, 0, 0, 0); // 2^66 bytes
    EXPECT_EQ(huge.m_pData, nullptr);
    EXPECT_EQ(huge.m_nSize, 0u);
    // A depth of 12 bits gives no block.
    const MCImage oddDepth(nullptr, 2, 2, 12, 0, 0, 0, 0, 0);
    EXPECT_EQ(oddDepth.m_pData, nullptr);
    // The out size is preset to 7, so the reset to 0 on failure is checked.
    UINT size = 7;
    EXPECT_EQ(CloneImageData(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // A bad depth byte (16 bytes a pixel) times 2^60 pixels wraps to 0 in 64 bits; the size
    // must saturate, not come out as a bare header that clones "successfully".
    std::array<BYTE, 42> raw{};
    auto* pBad = reinterpret_cast<MCIMAGEHEADER*>(raw.data());
    pBad->SetWidth(1u << 30);
    pBad->SetHeight(1u << 30);
    pBad->SetBits(128);
    // The saturated size exceeds kMaxImageBlock, and CloneImageData then returns null with size 0.
    EXPECT_GT(ImageBlockSize(*pBad), kMaxImageBlock);
    size = 7;
    EXPECT_EQ(CloneImageData(pBad, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(MCImageTest, ColourTests)
{
    const MCImage gray8(nullptr, 2, 2, 8, 0, 0, 0, 128, 256);
    const MCImage rgb24(nullptr, 2, 2, 24, 0, 0, 0, 128, 256);
    const MCImage gray32(nullptr, 2, 2, BYTE{0}, 0, 0, 0, 0);
    const MCImage rgb32(nullptr, 2, 2, 32, 0, 0, 0, 0, 0);
    const std::vector<BYTE> pixels(8, 0);
    const std::array<BYTE, 2> red = {255, 0};
    const std::array<BYTE, 2> zero = {0, 0};
    // Two palette entries, red and black, and 8 zero bytes as four 16-bit indices.
    const MCImage palette16(pixels.data(), 2, 2, 2, red.data(), zero.data(), zero.data());
    MCImage colour8(nullptr, 2, 2, 8, 0, 0, 0, 128, 256);
    colour8.Header()->Palette()[4 * 255 + 2] = 7; // one entry not gray

    // Here IsColorImage holds for both RGB images and both palettes with a non-gray entry, while
    // HasColorPalette holds only for the two palettes.
    EXPECT_FALSE(IsColorImage(nullptr));
    EXPECT_FALSE(IsColorImage(gray8.Header()));
    EXPECT_FALSE(IsColorImage(gray32.Header()));
    EXPECT_TRUE(IsColorImage(rgb24.Header()));
    EXPECT_TRUE(IsColorImage(rgb32.Header()));
    EXPECT_TRUE(IsColorImage(palette16.Header()));
    EXPECT_TRUE(IsColorImage(colour8.Header()));

    EXPECT_FALSE(gray8.HasColorPalette());
    EXPECT_FALSE(rgb24.HasColorPalette());
    EXPECT_FALSE(rgb32.HasColorPalette());
    EXPECT_TRUE(palette16.HasColorPalette());
    EXPECT_TRUE(colour8.HasColorPalette());
}

TEST(MCImageTest, CopiesAreDeep)
{
    const std::vector<BYTE> pixels = {1, 2, 3, 4};
    MCImage source(pixels.data(), 2, 2, 8, 0, 0, 0, 128, 256);
    source.m_nColorMap = 5;
    // Copy construction, assignment over a larger 24-bit image and move construction each get
    // their own block.
    MCImage copy(source);
    MCImage assigned(nullptr, 9, 9, 24, 0, 0, 0, 0, 0);
    assigned = source;
    MCImage moved(std::move(copy)); // falls back to a deep copy; copy stays valid
    // Changing the source after copying shows that each copy kept its own pixels and the colour
    // map 5.
    source.Header()->Pixels()[0] = 99;
    for (const MCImage* p : {&copy, &assigned, &moved}) {
        ASSERT_NE(p->m_pData, source.m_pData);
        EXPECT_EQ(p->m_nSize, source.m_nSize);
        EXPECT_EQ(p->m_nColorMap, 5);
        EXPECT_EQ(p->Header()->Pixels()[0], 1);
    }
    // Self-assignment must leave the block intact.
    assigned = assigned;
    EXPECT_EQ(assigned.Header()->Pixels()[3], 4);
}

TEST(GrayTableTest, ManyThreadsBuildOneTable)
{
    // Every thread constructs its first image at the same moment; the table must be complete
    // for each of them and every result identical.
    constexpr int kThreads = 16;
    // All threads wait here and build their first image together, so they race on first use of the
    // gray table.
    std::latch start(kThreads);
    std::vector<std::vector<BYTE>> results(kThreads);
    const std::vector<BYTE> rgb = {255, 0, 0, 0, 255, 0, 10, 200, 30, 255, 255, 255};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            MCImage image(rgb.data(), 4, 1, 24, 0, 0, 0, 128, 256);
            image.ConvertToGray();
            results[static_cast<std::size_t>(t)] = PixelBytes(image.Header());
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(g_bGrayTableReady.load());
    for (const std::vector<BYTE>& result : results)
        EXPECT_EQ(result, (std::vector<BYTE>{76, 150, 124, 255}));
    // A gray input maps to itself.
    EXPECT_EQ(GrayOf(128, 128, 128), 128);
    EXPECT_EQ(g_GrayTable[0x0000FF], 29); // 0.114 x 255 + 0.5
}

// The 16-bit limit in every vector width the processor runs against the plain rule: each sample
// limited to lo .. hi, samples within the padding set to lo and left out of the range, the range
// that of the limited samples (none when every sample is padding). Counts around the blocks of
// two vectors of each width, so the vector loop and the tail both meet every kind of sample;
// into a copy, in place and without a store.
TEST(MCImageTest, SixteenBitLimitOfEveryWidthFollowsThePlainRule)
{
    const struct
    {
        const char* name;
        bool bSigned;
        std::int64_t lo, hi;
        std::optional<SamplePadding> padding;
    } cases[] = {
        {"UnsignedWhole", false, 0, 65535, std::nullopt},
        {"UnsignedNarrow", false, 100, 40000, std::nullopt},
        {"SignedNarrow", true, -1000, 1500, std::nullopt},
        {"SignedPaddingValue", true, -1000, 1500, SamplePadding{-2000, -2000}},
        {"UnsignedPaddingRange", false, 0, 65535, SamplePadding{60000, 65535}},
        {"SignedPaddingAtTheTop", true, -32768, 32767, SamplePadding{32767, 32767}},
        {"AllPadding", false, 0, 65535, SamplePadding{0, 65535}},
    };
    // LimitSamples16Widths lists the widths to exercise, and the first must be 16.
    const std::vector<std::size_t> widths = LimitSamples16Widths();
    ASSERT_FALSE(widths.empty());
    EXPECT_EQ(widths.front(), 16u);
    // The fixed seed 11 gives the same values on every run.
    std::mt19937 random(11);
    for (const auto& c : cases) {
        for (const std::size_t count : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 129u, 1000u}) {
            std::vector<std::int64_t> values(count);
            for (std::int64_t& v : values) {
                // Mostly the edges of the range and of the padding, and noise over the type.
                const std::int64_t edges[] = {c.lo - 1,
                                              c.lo,
                                              c.lo + 1,
                                              c.hi - 1,
                                              c.hi,
                                              c.hi + 1,
                                              c.padding ? c.padding->lo : c.lo,
                                              c.padding ? c.padding->hi : c.hi};
                const std::int64_t typeLo = c.bSigned ? -32768 : 0;
                const std::int64_t typeHi = c.bSigned ? 32767 : 65535;
                // One value in three is noise over the whole type. The rest are edges clamped into
                // the type so they can be stored.
                v = random() % 3 == 0 ? typeLo + static_cast<std::int64_t>(random() % 65536)
                                      : std::clamp(edges[random() % std::size(edges)], typeLo, typeHi);
            }
            // 7 lies inside the padding 0..65535, so every sample is padding, the output is all
            // lo, and the expected range keeps SampleRange's default.
            if (std::string(c.name) == "AllPadding")
                std::fill(values.begin(), values.end(), 7);
            std::vector<BYTE> in(2 * count);
            for (std::size_t i = 0; i < count; ++i) {
                // Signed values go in as their 16-bit two's-complement pattern, in host byte
                // order.
                const auto raw = static_cast<std::uint16_t>(values[i]);
                std::memcpy(in.data() + 2 * i, &raw, 2);
            }
            // The plain rule.
            std::vector<BYTE> expected(2 * count);
            SampleRange expectedRange;
            for (std::size_t i = 0; i < count; ++i) {
                // The clamp uses the limits, but the padding test uses the raw value, so a padding
                // value outside lo..hi is still caught.
                std::int64_t v = std::clamp(values[i], c.lo, c.hi);
                if (c.padding && c.padding->Holds(values[i])) {
                    v = c.lo;
                } else {
                    expectedRange.lo = std::min(expectedRange.lo, v);
                    expectedRange.hi = std::max(expectedRange.hi, v);
                }
                const auto raw = static_cast<std::uint16_t>(v);
                std::memcpy(expected.data() + 2 * i, &raw, 2);
            }
            const SamplePadding* pPadding = c.padding ? &*c.padding : nullptr;
            for (const std::size_t width : widths) {
                SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(count) + " width "
                             + std::to_string(width));
                const auto sameRange = [&](const SampleRange& range) {
                    EXPECT_EQ(range.lo, expectedRange.lo);
                    EXPECT_EQ(range.hi, expectedRange.hi);
                };
                // The 0xA5 filler exposes any byte the run leaves unwritten.
                std::vector<BYTE> copy(2 * count, 0xA5);
                sameRange(LimitSamples16Run(width, in.data(), copy.data(), count, c.bSigned, c.lo, c.hi, pPadding));
                EXPECT_EQ(copy, expected);
                std::vector<BYTE> inPlace = in;
                // Input and output are the same buffer, so the run must read each sample before
                // overwriting it.
                sameRange(
                    LimitSamples16Run(width, inPlace.data(), inPlace.data(), count, c.bSigned, c.lo, c.hi, pPadding));
                EXPECT_EQ(inPlace, expected);
                // With a null output the run only computes the range.
                sameRange(LimitSamples16Run(width, in.data(), nullptr, count, c.bSigned, c.lo, c.hi, pPadding));
            }
        }
    }
}
