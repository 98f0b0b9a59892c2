/*
 * Tests the pixel converters in ImageConvert and the MCImage methods that choose among them. Each
 * converter reads an MCIMAGEHEADER and returns a new block, or null when the source depth or
 * layout does not fit. ConvertTest checks the result's pixel bytes and header fields, and that the
 * source block is unchanged. QuantizeTest covers reducing colour images to an 8-bit palette.
 * MCImageConvertTest checks that each ConvertTo… method and SetPalette installs exactly the block
 * the matching converter makes, or keeps the old block when no rule applies.
 */
#include "pixel/image/ImageConvert.h"

#include "tests/pixel/PixelTestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace {

// The parameters are ordered centre, window, min, max, but the MCImage constructor takes min and
// max before centre and window. Height is the sample count divided by width, so the samples should
// fill whole rows.
MCImage Gray16(std::vector<std::int32_t> samples, UINT width, bool bSigned, int center, int window, int min, int max)
{
    const std::vector<BYTE> bytes = Le16Bytes(samples);
    return MCImage(bytes.data(), width, static_cast<UINT>(samples.size()) / width, 16, bSigned ? 1 : 0, min, max,
                   center, window);
}

// The height comes from the byte count: 16 bytes at 32 bits with width 2 are 4 pixels, which makes
// 2 rows. Every image is unsigned, with window 128/256 and min and max of 0.
MCImage Rgb(std::vector<BYTE> bytes, UINT width, BYTE bits)
{
    const UINT height = static_cast<UINT>(bytes.size() / (bits / 8)) / width;
    return MCImage(bytes.data(), width, height, bits, 0, 0, 0, 128, 256);
}

// An 8-bit image whose palette entry i is (i, 255 - i, 7, 9).
MCImage Colour8(std::vector<BYTE> indices, UINT width)
{
    MCImage image(indices.data(), width, static_cast<UINT>(indices.size()) / width, 8, 0, 0, 0, 128, 256);
    BYTE* pPalette = image.Header()->Palette();
    for (int i = 0; i < 256; ++i) {
        pPalette[4 * i] = static_cast<BYTE>(i);
        pPalette[4 * i + 1] = static_cast<BYTE>(255 - i);
        pPalette[4 * i + 2] = 7;
        pPalette[4 * i + 3] = 9;
    }
    return image;
}

// source is a factory, so each run builds a fresh image; header holds the expected fields of the
// result, compared through FieldsOf.
struct ConvertCase
{
    const char* name;
    std::function<MCImage()> source;
    std::function<BYTE*(const MCIMAGEHEADER*)> convert;
    std::vector<BYTE> pixels;
    HeaderFields header;
    friend void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase>
{};

TEST_P(ConvertTest, GivesPixelsAndHeader)
{
    const ConvertCase& c = GetParam();
    const MCImage source = c.source();
    ASSERT_NE(source.m_pData, nullptr);
    // A copy of the whole source block, compared after the conversion to check that the converter
    // only reads its input.
    const std::vector<BYTE> before = BlockBytes(source);
    // A null result from the converter fails the next assertion.
    Block result(c.convert(source.Header()));
    ASSERT_TRUE(result);
    EXPECT_EQ(PixelBytes(HeaderOf(result)), c.pixels);
    EXPECT_EQ(FieldsOf(HeaderOf(result)), c.header);
    EXPECT_EQ(BlockBytes(source), before) << "source changed";
}

// These match the 0.299, 0.587 and 0.114 luminance weights scaled to 255, and 76 + 150 + 29 = 255,
// so white desaturates to exactly 255.
const BYTE R = 76;  // gray of pure red
const BYTE G = 150; // gray of pure green
const BYTE B = 29;  // gray of pure blue

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Converters, ConvertTest,
    ::testing::Values(
        // Window of width 0: samples up to the centre black, above it white.
        ConvertCase{"Window0", [] { return Gray16({0, 100, 101, 65535}, 4, false, 100, 0, 0, 65535); },
                    ConvertImage16To8, {0, 0, 255, 255}, {8, 0, 128, 256, 0, 255}},
        ConvertCase{"Window4096", [] { return Gray16({1, 2049, 4096, 5000}, 4, false, 2048, 4096, 1, 5000); },
                    ConvertImage16To8, {0, 128, 255, 255}, {8, 0, 128, 256, 0, 255}},
        ConvertCase{"SignedWindow", [] { return Gray16({-1000, -1, 0, 1000}, 4, true, 0, 2, -1000, 1000); },
                    ConvertImage16To8, {0, 0, 0, 255}, {8, 0, 128, 256, 0, 255}},
        ConvertCase{"Palette16To8", [] { return Palette16({0, 1, 2}, 3); }, ConvertImage16To8, {R, G, B},
                    {8, 0, 128, 256, 0, 255}},
        ConvertCase{"Palette16ToPalettedKeepsWindowRamp",
                    [] { return Gray16({1, 2049, 4096}, 3, false, 2048, 4096, 1, 4096); },
                    ConvertImage16ToPaletted, Le16Bytes({0, 128, 255}), {16, MCIMAGE_PALETTE16, 0, 0, 0, 255}},
        ConvertCase{"Range16To24", [] { return Gray16({100, 150, 200}, 3, false, 0, 0, 100, 200); },
                    ConvertImage16To24, {0, 0, 0, 128, 128, 128, 255, 255, 255}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"FlatRange16To24IsBlack", [] { return Gray16({500, 500}, 2, false, 500, 100, 500, 500); },
                    ConvertImage16To24, {0, 0, 0, 0, 0, 0}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        // Inverted range: window 1000/100 gives 951..1050, widened to max - 1 = 949 and min + 1 = 2001.
        ConvertCase{"InvertedRange16To24UsesWindow",
                    [] { return Gray16({949, 1050, 2000}, 3, false, 1000, 100, 2000, 950); },
                    ConvertImage16To24, {0, 0, 0, 24, 24, 24, 255, 255, 255}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"Palette16To24", [] { return Palette16({2, 0}, 2); }, ConvertImage16To24, {0, 0, 255, 255, 0, 0},
                    {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"Gray16To32", [] { return Gray16({1, 2049}, 2, false, 2048, 4096, 0, 0); },
                    ConvertImage16To32, {0, 0, 0, 0, 128, 128, 128, 0}, {32, MCIMAGE_RGB32, 128, 256, 0, 255}},
        ConvertCase{"Palette16To32", [] { return Palette16({1}, 1); }, ConvertImage16To32, {0, 255, 0, 0},
                    {32, MCIMAGE_RGB32, 128, 256, 0, 255}},
        ConvertCase{"Colour8To16", [] { return Colour8({0, 255}, 2); }, ConvertImage8To16,
                    Le16Bytes({150, 77}), {16, MCIMAGE_GRAY16, 127, 256, 0, 255}},
        ConvertCase{"Colour8To24", [] { return Colour8({0, 200}, 2); }, ConvertImage8To24, {0, 255, 7, 200, 55, 7},
                    {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"Colour8To32KeepsFourthByte", [] { return Colour8({1}, 1); }, ConvertImage8To32, {1, 254, 7, 9},
                    {32, MCIMAGE_RGB32, 128, 256, 0, 255}},
        ConvertCase{"Rgb24To16", [] { return Rgb({255, 0, 0, 0, 0, 255}, 2, 24); }, ConvertImage24To16,
                    Le16Bytes({R, B}), {16, MCIMAGE_GRAY16, 127, 256, 0, 255}},
        ConvertCase{"Rgb24To32", [] { return Rgb({1, 2, 3}, 1, 24); }, ConvertImage24To32, {1, 2, 3, 0},
                    {32, MCIMAGE_RGB32, 128, 256, 0, 255}},
        ConvertCase{"Rgb32To16", [] { return Rgb({0, 255, 0, 77}, 1, 32); }, ConvertImage32To16, Le16Bytes({G}),
                    {16, MCIMAGE_GRAY16, 127, 256, 0, 255}},
        ConvertCase{"Rgb32To24", [] { return Rgb({1, 2, 3, 4, 5, 6, 7, 8}, 2, 32); }, ConvertImage32To24,
                    {1, 2, 3, 5, 6, 7}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"Gray32To24StretchesRange",
                    [] {
                        // The range -100000 to 100000 is stretched onto 0 to 255, so 0 lands in
                        // the middle at 128.
                        const std::vector<BYTE> s = Le32Bytes({-100000, 0, 100000});
                        // The BYTE-typed fourth argument selects the constructor with no bits
                        // argument, which the Gray32 sources use.
                        return MCImage(s.data(), 3, 1, BYTE{1}, -100000, 100000, 0, 1);
                    },
                    ConvertImageGray32To24, {0, 0, 0, 128, 128, 128, 255, 255, 255}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"Rgb24ToGray8", [] { return Rgb({255, 0, 0, 0, 255, 0}, 2, 24); }, ConvertImageToGray8, {R, G},
                    {8, 0, 128, 256, 0, 255}},
        ConvertCase{"Colour8ToGray8KeepsIndices", [] { return Colour8({3, 250}, 2); }, ConvertImageToGray8, {3, 250},
                    {8, 0, 128, 256, 0, 255}},
        ConvertCase{"Gray16ToGray8IsACopy", [] { return Gray16({7, 4000}, 2, false, 5, 6, 0, 0); },
                    ConvertImageToGray8, Le16Bytes({7, 4000}), {16, 0, 5, 6, 7, 4000}},
        ConvertCase{"Desaturate", [] { return Rgb({255, 0, 0, 255, 255, 255}, 2, 24); }, DesaturateImage,
                    {76, 76, 76, 255, 255, 255}, {24, 0, 128, 256, 0, 255}},
        ConvertCase{"Gray32To8ThroughWindow",
                    [] {
                        // Window 2048/4096 maps 1 to 0 and 2049 to 128; 70000 lies above the
                        // window and clamps to 255.
                        const std::vector<BYTE> s = Le32Bytes({1, 2049, 70000});
                        return MCImage(s.data(), 3, 1, BYTE{0}, 1, 70000, 2048, 4096);
                    },
                    ConvertImageGray32To8, {0, 128, 255}, {8, 0, 128, 256, 0, 255}},
        ConvertCase{"Planar", [] { return Rgb({1, 2, 3, 4, 5, 6}, 2, 24); },
                    [](const MCIMAGEHEADER* p) { return ConvertImagePlanar(p, true); }, {1, 4, 2, 5, 3, 6},
                    {24, 0, 128, 256, 0, 255}},
        ConvertCase{"Interleaved", [] { return Rgb({1, 2, 3, 4, 5, 6}, 2, 24); },
                    [](const MCIMAGEHEADER* p) { return ConvertImagePlanar(p, false); }, {1, 2, 3, 4, 5, 6},
                    {24, 0, 128, 256, 0, 255}},
        // Values truncated, not rounded: white's luminance sums to just below 255.
        ConvertCase{"YbrFull", [] { return Rgb({255, 0, 0, 255, 255, 255, 10, 200, 30}, 3, 24); },
                    [](const MCIMAGEHEADER* p) { return ConvertImageRGBToYBRFull(p, false); },
                    {76, 84, 255, 255, 128, 128, 123, 75, 46}, {24, 0, 128, 256, 0, 255}},
        ConvertCase{"YbrFullPlanar", [] { return Rgb({255, 0, 0, 0, 0, 0}, 2, 24); },
                    [](const MCIMAGEHEADER* p) { return ConvertImageRGBToYBRFull(p, true); },
                    {76, 0, 84, 128, 255, 128}, {24, 0, 128, 256, 0, 255}},
        // A bad index shows the last entry; a palette without entries shows black.
        ConvertCase{"PaletteIndexClampedTo8", [] { return Palette16({2, 3, 65535}, 3); }, ConvertImage16To8, {B, B, B},
                    {8, 0, 128, 256, 0, 255}},
        ConvertCase{"PaletteIndexClampedTo24", [] { return Palette16({0, 40000}, 2); }, ConvertImage16To24,
                    {255, 0, 0, 0, 0, 255}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}},
        ConvertCase{"PaletteIndexClampedTo32", [] { return Palette16({9}, 1); }, ConvertImage16To32, {0, 0, 255, 0},
                    {32, MCIMAGE_RGB32, 128, 256, 0, 255}},
        ConvertCase{"EmptyPaletteIsBlack",
                    [] {
                        // Built with 0 as Palette16's third argument, giving the palette without
                        // entries that this case is about.
                        MCImage image = Palette16({0, 5}, 2, 0);
                        // The layout is set to paletted so that ConvertImage16To24 reads the
                        // samples as indices, and with no entries to look up every pixel must come
                        // out black.
                        image.Header()->SetLayout(MCIMAGE_PALETTE16);
                        return image;
                    },
                    ConvertImage16To24, {0, 0, 0, 0, 0, 0}, {24, MCIMAGE_RGB24, 128, 256, 0, 255}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Each converter checks depth and layout first: a source of the wrong depth, or a null header,
// gives null and no block.
TEST(ConvertTest, WrongDepthOrNullGivesNull)
{
    const MCImage rgb = Rgb({1, 2, 3}, 1, 24);
    const MCImage gray16 = Gray16({1}, 1, false, 0, 0, 0, 0);
    EXPECT_EQ(ConvertImage8To16(rgb.Header()), nullptr);
    EXPECT_EQ(ConvertImage16To8(rgb.Header()), nullptr);
    EXPECT_EQ(ConvertImage24To32(gray16.Header()), nullptr);
    EXPECT_EQ(ConvertImageGray32To24(rgb.Header()), nullptr);
    EXPECT_EQ(QuantizeImageTo8Bit(gray16.Header()), nullptr);
    EXPECT_EQ(ConvertImageToGray8(nullptr), nullptr);
    // A planar block is not interleaved, so both the interleaving converter and the YBR converter
    // refuse it.
    Block planar(ConvertImagePlanar(rgb.Header(), true));
    ASSERT_TRUE(planar);
    EXPECT_EQ(ConvertImagePlanar(HeaderOf(planar), false), nullptr); // needs interleaved input
    EXPECT_EQ(ConvertImageRGBToYBRFull(HeaderOf(planar), false), nullptr);
}

// Each palette entry takes four bytes; this returns the first entries for comparison.
std::vector<BYTE> PaletteOf(const MCIMAGEHEADER* pHeader, int entries)
{
    const BYTE* p = pHeader->Palette();
    return std::vector<BYTE>(p, p + 4 * entries);
}

// The three distinct colours are sorted into the first slots: (1,2,3) is 0, (9,9,9) is 1 and
// (200,0,0) is 2. Slots from 3 upward hold the gray ramp, so slot i is (i,i,i). The pixels become
// 1, 0, 2, 0.
TEST(QuantizeTest, FewColoursGiveAnExactPalette)
{
    const MCImage image = Rgb({9, 9, 9, 1, 2, 3, 200, 0, 0, 1, 2, 3}, 4, 24);
    Block result(QuantizeImageTo8Bit(image.Header()));
    ASSERT_TRUE(result);
    const MCIMAGEHEADER* pHeader = HeaderOf(result);
    EXPECT_EQ(FieldsOf(pHeader), (HeaderFields{8, MCIMAGE_PALETTE, 128, 256, 0, 255}));
    EXPECT_EQ(pHeader->PaletteEntries(), 256u);
    EXPECT_EQ(PaletteOf(pHeader, 4), (std::vector<BYTE>{1, 2, 3, 0, 9, 9, 9, 0, 200, 0, 0, 0, 3, 3, 3, 0}));
    EXPECT_EQ(pHeader->Palette()[4 * 255], 255); // the gray ramp beyond the colours
    EXPECT_EQ(PixelBytes(pHeader), (std::vector<BYTE>{1, 0, 2, 0}));
    // Quantizing leaves the shared gray-table flag set, and the next check confirms that the table
    // still maps pure red to 76.
    EXPECT_TRUE(g_bGrayTableReady.load());
    EXPECT_EQ(GrayOf(255, 0, 0), 76); // the gray table is untouched
}

// A colour covering 512 pixels, an exact multiple of 256, still gets its own entry. The colours
// sort so that (1,1,1) is slot 0 and (40,50,60) is slot 1.
TEST(QuantizeTest, ColourCoveringMultiplesOf256PixelsStays)
{
    // 512 pixels of one colour and one of another, from a 32-bit block (fourth byte ignored).
    std::vector<BYTE> bytes;
    for (int i = 0; i < 512; ++i)
        bytes.insert(bytes.end(), {40, 50, 60, static_cast<BYTE>(i)});
    bytes.insert(bytes.end(), {1, 1, 1, 0});
    // All 513 pixels form a single row.
    const MCImage image = Rgb(bytes, 513, 32);
    Block result(QuantizeImageTo8Bit(image.Header()));
    ASSERT_TRUE(result);
    EXPECT_EQ(PaletteOf(HeaderOf(result), 2), (std::vector<BYTE>{1, 1, 1, 0, 40, 50, 60, 0}));
    const std::vector<BYTE> pixels = PixelBytes(HeaderOf(result));
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(pixels[512], 0);
}

// There are 300 distinct colours, more than the 256 entries, so the palette holds one entry per
// occupied cell. Red runs 16(k+1) to 16(k+1)+14, and each cell's entry is its lowest red, 16(k+1).
// The ten cells fill slots 246 to 255, and the 246 slots below them stay zero.
TEST(QuantizeTest, ManyColoursInFewCellsGiveTheirCorners)
{
    // 300 distinct colours in 10 cells: cell k holds red 16k + (0..14) with blue 0..1.
    std::vector<BYTE> bytes;
    for (int k = 0; k < 10; ++k)
        for (int j = 0; j < 30; ++j)
            bytes.insert(bytes.end(), {static_cast<BYTE>(16 * (k + 1) + j % 15), 0, static_cast<BYTE>(j / 15)});
    const MCImage image = Rgb(bytes, 300, 24);
    Block result(QuantizeImageTo8Bit(image.Header()));
    ASSERT_TRUE(result);
    const MCIMAGEHEADER* pHeader = HeaderOf(result);
    const std::vector<BYTE> palette = PaletteOf(pHeader, 256);
    for (int i = 0; i < 246; ++i)
        EXPECT_EQ(std::vector<BYTE>(palette.begin() + 4 * i, palette.begin() + 4 * i + 4),
                  (std::vector<BYTE>{0, 0, 0, 0}))
            << "slot " << i;
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(palette[4 * (246 + k)], 16 * (k + 1)) << "cell " << k;
    const std::vector<BYTE> pixels = PixelBytes(pHeader);
    // The first pixel (red 16) falls in cell 0, which is slot 246; the last pixel (red 174, blue
    // 1) falls in cell 9, which is slot 255.
    EXPECT_EQ(pixels[0], 246);
    EXPECT_EQ(pixels[299], 255);
}

// Block sizes are 42 header bytes plus the pixels. 8-bit and paletted blocks add 1024 palette
// bytes (256 entries x 4), so two 8-bit gray pixels give 1066 + 2.
TEST(MCImageConvertTest, MethodsChooseByDepth)
{
    MCImage rgb = Rgb({255, 0, 0, 0, 255, 0}, 2, 24);
    EXPECT_EQ(rgb.ConvertTo8Bit(), 42u + 6u); // desaturated, still 24-bit
    EXPECT_EQ(PixelBytes(rgb.Header()), (std::vector<BYTE>{76, 76, 76, 150, 150, 150}));

    MCImage gray = Gray16({1, 2049}, 2, false, 2048, 4096, 0, 0);
    EXPECT_EQ(gray.ConvertTo8Bit(), 1066u + 2u);
    EXPECT_EQ(PixelBytes(gray.Header()), (std::vector<BYTE>{0, 128}));
    // An image that is already 8-bit is left as it is, and the method returns its current size.
    EXPECT_EQ(gray.ConvertTo8Bit(), gray.m_nSize); // unchanged
    EXPECT_EQ(gray.ConvertTo32Bit(), 42u + 8u);
    EXPECT_EQ(gray.ConvertTo16Bit(), 42u + 4u);
    // Two 16-bit indices take 4 bytes, after the 42 header bytes and the 1024 palette bytes.
    EXPECT_EQ(gray.ConvertToPaletted(), 42u + 1024u + 4u); // gray 16-bit to 16-bit paletted
    EXPECT_EQ(gray.Header()->Layout(), MCIMAGE_PALETTE16);
    EXPECT_EQ(gray.Header()->PaletteEntries(), 256u);

    // A 32-bit gray image with no pixel data; the old pointer is kept so the next check can
    // confirm that the failed call did not replace the block.
    MCImage gray32(nullptr, 2, 1, BYTE{0}, 0, 0, 0, 0);
    BYTE* const pOld = gray32.m_pData;
    EXPECT_EQ(gray32.ConvertTo16Bit(), 0u); // no narrowing rule for 32-bit gray samples
    EXPECT_EQ(gray32.m_pData, pOld);
    EXPECT_EQ(gray32.ConvertTo24Bit(), 42u + 6u);

    // A null QImage gives an image without a block, so conversion returns 0 and SetPalette reports
    // false.
    MCImage empty{QImage()};
    EXPECT_EQ(empty.ConvertTo24Bit(), 0u);
    EXPECT_FALSE(empty.SetPalette(std::array<BYTE, 1024>{}.data()));
}

// Window 2048/4096 first maps the samples 1, 2049 and 4096 to the 8-bit indices 0, 128 and 255.
// The entries passed in then become the palette, which makes the block 1066 + 3 bytes.
TEST(MCImageConvertTest, SetPaletteMapsThroughTheWindowThenInstallsTheColours)
{
    MCImage image = Gray16({1, 2049, 4096}, 3, false, 2048, 4096, 0, 0);
    std::array<BYTE, 1024> entries{};
    for (int i = 0; i < 256; ++i) {
        entries[4 * i] = static_cast<BYTE>(255 - i);
        entries[4 * i + 1] = 1;
        entries[4 * i + 2] = 2;
    }
    ASSERT_TRUE(image.SetPalette(entries.data()));
    EXPECT_EQ(image.Header()->Bits(), 8);
    EXPECT_EQ(image.m_nSize, 1066u + 3u);
    EXPECT_EQ(PixelBytes(image.Header()), (std::vector<BYTE>{0, 128, 255}));
    EXPECT_EQ(PaletteOf(image.Header(), 256), std::vector<BYTE>(entries.begin(), entries.end()));
}

TEST(MCImageConvertTest, FailedConversionKeepsTheBlock)
{
    // A block of an unsupported depth: every conversion and SetPalette fail and leave it.
    MCImage image(nullptr, 2, 2, 8, 0, 0, 0, 128, 256);
    // The block is built as 8-bit and then relabelled as 12 bits, a depth no conversion rule
    // accepts.
    image.Header()->SetBits(12);
    BYTE* const pOld = image.m_pData;
    const UINT oldSize = image.m_nSize;
    EXPECT_FALSE(image.SetPalette(std::array<BYTE, 1024>{}.data()));
    EXPECT_EQ(image.ConvertTo8Bit(), 0u);
    EXPECT_EQ(image.ConvertTo16Bit(), 0u);
    EXPECT_EQ(image.ConvertTo24Bit(), 0u);
    EXPECT_EQ(image.ConvertTo32Bit(), 0u);
    EXPECT_EQ(image.ConvertToGray(), 0u);
    EXPECT_EQ(image.ConvertToPaletted(), 0u);
    EXPECT_EQ(image.SetPlanar(true), 0u);
    EXPECT_EQ(image.ConvertToYBRFull(false), 0u);
    EXPECT_EQ(image.m_pData, pOld);
    EXPECT_EQ(image.m_nSize, oldSize);
}

// Every depth method on every source layout against the converter that rule names: the same
// block bytes, the source kept ("keep"), or a refusal that leaves the block (null rule).
TEST(MCImageConvertTest, EachMethodUsesTheRuleOfTheSourceLayout)
{
    using Rule = std::function<BYTE*(const MCIMAGEHEADER*)>;
    // A rule that returns null stands for keeping the block: the expected bytes stay the source's
    // own.
    const Rule keep = [](const MCIMAGEHEADER*) { return static_cast<BYTE*>(nullptr); };
    // An empty function stands for refusal: the method must return 0 and leave the block
    // unchanged.
    const Rule none;
    // For an 8-bit paletted image, SetPalette's expected block is a copy of the source with the
    // new entries installed.
    const Rule clone = [](const MCIMAGEHEADER* p) {
        UINT size = 0;
        return CloneImageData(p, &size);
    };
    struct Source
    {
        const char* name;
        std::function<MCImage()> make;
        // 8, 16, 24, 32 bits, gray, paletted, indexed (SetPalette)
        std::array<Rule, 7> rules;
    };
    // The samples are kept outside the lambda, which captures them by reference, so they must
    // outlive the loop below.
    const std::vector<BYTE> gray32 = Le32Bytes({-5, 0, 70000, 9});
    // clang-format off
    const std::vector<Source> sources = {
        {"Colour8", [] { return Colour8({0, 3, 250, 7}, 2); },
         {keep, ConvertImage8To16, ConvertImage8To24, ConvertImage8To32, ConvertImageToGray8, keep, clone}},
        {"Gray16", [] { return Gray16({1, 2049, 4096, 9}, 2, false, 2048, 4096, 0, 0); },
         {ConvertImage16To8, keep, ConvertImage16To24, ConvertImage16To32, ConvertImageToGray8,
          ConvertImage16ToPaletted, ConvertImage16To8}},
        {"Palette16", [] { return Palette16({0, 1, 2, 9}, 2); },
         {ConvertImage16To8, keep, ConvertImage16To24, ConvertImage16To32, ConvertImageToGray8, keep,
          ConvertImage16To8}},
        {"Rgb24", [] { return Rgb({255, 0, 0, 0, 255, 0, 1, 2, 3, 9, 9, 9}, 2, 24); },
         {DesaturateImage, ConvertImage24To16, keep, ConvertImage24To32, ConvertImageToGray8, QuantizeImageTo8Bit,
          QuantizeImageTo8Bit}},
        {"Rgb32", [] { return Rgb({255, 0, 0, 1, 0, 255, 0, 2, 1, 2, 3, 4, 9, 9, 9, 9}, 2, 32); },
         {QuantizeImageTo8Bit, ConvertImage32To16, ConvertImage32To24, keep, ConvertImageToGray8,
          QuantizeImageTo8Bit, QuantizeImageTo8Bit}},
        {"Gray32", [&] { return MCImage(gray32.data(), 2, 2, BYTE{1}, -5, 70000, 100, 400); },
         {ConvertImageGray32To8, none, ConvertImageGray32To24, keep, ConvertImageToGray8, ConvertImageGray32To8,
          ConvertImageGray32To8}},
    };
    // clang-format on
    const std::array<std::function<UINT(MCImage&)>, 7> methods = {
        [](MCImage& m) { return m.ConvertTo8Bit(); },
        [](MCImage& m) { return m.ConvertTo16Bit(); },
        [](MCImage& m) { return m.ConvertTo24Bit(); },
        [](MCImage& m) { return m.ConvertTo32Bit(); },
        [](MCImage& m) { return m.ConvertToGray(); },
        [](MCImage& m) { return m.ConvertToPaletted(); },
        [](MCImage& m) {
            // Only byte 5 (entry 1's second byte) is set to 77, so the installed palette is easy
            // to tell apart from the old one.
            std::array<BYTE, 1024> entries{};
            entries[5] = 77;
            return m.SetPalette(entries.data()) ? m.m_nSize : 0u;
        },
    };
    for (const Source& source : sources) {
        for (std::size_t k = 0; k < methods.size(); ++k) {
            SCOPED_TRACE(testing::Message() << source.name << " method " << k);
            MCImage image = source.make();
            const std::vector<BYTE> before = BlockBytes(image);
            const UINT size = methods[k](image);
            const Rule& rule = source.rules[k];
            if (!rule) {
                EXPECT_EQ(size, 0u);
                EXPECT_EQ(BlockBytes(image), before);
                continue;
            }
            std::vector<BYTE> expected = before;
            // The rule is applied to a second fresh image, so the expected bytes do not depend on
            // the image the method just changed. When the rule gives null, the expected bytes stay
            // as they were before.
            if (Block block{rule(MCImage(source.make()).Header())}) {
                expected.assign(block.get(), block.get() + ImageBlockSize(*HeaderOf(block)));
                if (k == 6) { // the installed palette
                    // For SetPalette, the palette region (bytes 42 to 1065) is replaced by the
                    // entries passed in: all zero except byte 42 + 5.
                    std::fill(expected.begin() + 42, expected.begin() + 1066, BYTE{0});
                    expected[42 + 5] = 77;
                }
            }
            // The size each method returns must equal the length of the block it installs.
            EXPECT_EQ(size, expected.size());
            EXPECT_EQ(BlockBytes(image), expected);
        }
    }
}

} // namespace
