/*
 * Checks how MCBitmap turns an MCImage or a QImage into a packed DIB: a 40-byte BITMAPINFOHEADER,
 * an optional colour table, then rows padded to four bytes and stored bottom row first. The
 * parameterised RenderTest builds an image from each case's factory and renders it. It then
 * compares the header, the size helper's result and the unpadded pixels read back top row first.
 * For 8-bit output it also checks every colour-table entry against a g_ColorMaps table or the
 * image's own palette. Further tests pin down the row, size, creation and flip helpers on
 * hand-built headers, and sample the colour-map tables at fixed levels.
 */
#include "pixel/image/MCBitmap.h"

#include "pixel/image/MCImage.h"
#include "tests/pixel/PixelTestUtil.h"

#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

// Views the start of a DIB block as its info header, which works because the header is the first
// bytes of m_pDIB and of every created DIB.
const BITMAPINFOHEADER* InfoOf(const BYTE* pDIB)
{
    return reinterpret_cast<const BITMAPINFOHEADER*>(pDIB);
}

// The DIB's pixels in image order (top row first), row padding dropped.
std::vector<BYTE> UprightPixels(MCBitmap& bitmap)
{
    const BITMAPINFOHEADER* pInfo = InfoOf(bitmap.m_pDIB);
    const UINT rowBytes = GetDIBRowBytes(pInfo);
    // Counts the bytes of real pixel data per row. GetDIBRowBytes rounds up to a multiple of four:
    // width 5 at 24 bits uses 15 bytes of a 16-byte row, and the spare byte is dropped here.
    const std::size_t used = static_cast<std::size_t>(pInfo->biWidth) * pInfo->biBitCount / 8;
    std::vector<BYTE> pixels;
    // Reads from the last stored row back to the first, because with a positive biHeight the first
    // stored row is the image's bottom row. A negative height makes this loop run zero times.
    for (LONG y = pInfo->biHeight - 1; y >= 0; --y) {
        // Widening to size_t before the multiply keeps the row offset from wrapping in UINT.
        const BYTE* pRow = bitmap.GetBits() + std::size_t{rowBytes} * static_cast<std::size_t>(y);
        pixels.insert(pixels.end(), pRow, pRow + used);
    }
    return pixels;
}

// Builds a one-row unsigned 16-bit gray image, little-endian, with the given range and window. The
// colour map is set afterwards: 0 in the default case, -1 for the image's own palette, or a
// g_ColorMaps number.
MCImage Gray16(std::vector<std::int32_t> samples, int center, int window, int min, int max, int colorMap = 0)
{
    const std::vector<BYTE> bytes = Le16Bytes(samples);
    MCImage image(bytes.data(), static_cast<UINT>(samples.size()), 1, 16, 0, min, max, center, window);
    image.m_nColorMap = colorMap;
    return image;
}

struct RenderCase
{
    const char* name;
    // Holds a factory rather than an image, so each run builds a fresh one and the colour map can
    // be changed after construction.
    std::function<MCImage()> image;
    // The expected biBitCount: 8 for the gray and 8-bit indexed cases, 24 for the bitmap and
    // 16-bit palette cases, 32 for the RGB32 case.
    int bitCount;
    std::vector<BYTE> pixels; ///< B, G, R for 24 and 32 bits
    int colorMap;             ///< expected colour table: that map; -1 for the image's own palette
    friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

class RenderTest : public ::testing::TestWithParam<RenderCase>
{};

TEST_P(RenderTest, AppliesWindowAndColourMap)
{
    const RenderCase& c = GetParam();
    const MCImage image = c.image();
    // Rendering happens in the constructor, and m_pDIB is null when there is nothing to render,
    // hence the assert before the header is read.
    MCBitmap bitmap(&image);
    ASSERT_NE(bitmap.m_pDIB, nullptr);
    const BITMAPINFOHEADER* pInfo = InfoOf(bitmap.m_pDIB);
    EXPECT_EQ(pInfo->biBitCount, c.bitCount);
    EXPECT_EQ(pInfo->biWidth, static_cast<LONG>(image.Header()->Width()));
    EXPECT_EQ(pInfo->biHeight, static_cast<LONG>(image.Header()->Height()));
    // m_nSize must equal what GetDIBSize computes from the header, so the block holds exactly the
    // header, the table and the padded rows.
    EXPECT_EQ(bitmap.m_nSize, GetDIBSize(pInfo));
    EXPECT_EQ(UprightPixels(bitmap), c.pixels);
    // Only 8-bit output carries a colour table to compare; 24- and 32-bit DIBs hold their colours
    // in the pixels.
    if (c.bitCount != 8)
        return;
    // The table follows the 40-byte header directly, four bytes per entry in blue, green, red,
    // reserved order.
    const BYTE* pTable = bitmap.m_pDIB + sizeof(BITMAPINFOHEADER);
    for (std::size_t i = 0; i < 256; ++i) {
        std::array<BYTE, 4> expected{};
        if (c.colorMap >= 0) {
            // g_ColorMaps entries hold red, green, blue in their first three bytes, so they are
            // reversed into table order and the fourth byte is expected as 0.
            const auto& e = g_ColorMaps[static_cast<std::size_t>(c.colorMap)][i];
            expected = {e[2], e[1], e[0], 0};
        } else {
            // The image's own palette is stored red first as well and is reversed the same way,
            // but its fourth byte is carried through unchanged.
            const BYTE* e = image.Header()->Palette() + 4 * i;
            expected = {e[2], e[1], e[0], e[3]};
        }
        ASSERT_EQ((std::array<BYTE, 4>{pTable[4 * i], pTable[4 * i + 1], pTable[4 * i + 2], pTable[4 * i + 3]}),
                  expected)
            << "entry " << i;
    }
}

// Builds an 8-bit image with pixel indices 0, 1 and 255, then overwrites its palette with entries
// that are not gray (first byte i, second 10, third 255 - i), so it counts as a colour palette.
MCImage PaletteColour8()
{
    MCImage image(std::vector<BYTE>{0, 1, 255}.data(), 3, 1, 8, 0, 0, 255, 128, 256);
    BYTE* p = image.Header()->Palette();
    for (int i = 0; i < 256; ++i) {
        p[4 * i] = static_cast<BYTE>(i);
        p[4 * i + 1] = 10;
        p[4 * i + 2] = static_cast<BYTE>(255 - i);
    }
    // -1 keeps the image's own palette. The expected pixels stay 0, 1, 255, so the indices pass
    // through without the window; the Gray8 case turns the same values into 0, 0, 254.
    image.m_nColorMap = -1;
    return image;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Renderer, RenderTest,
    ::testing::Values(
        // Window 128/256 over 0..255 gives L = 1, H = 256.
        RenderCase{"Gray8", [] { return MCImage(std::vector<BYTE>{0, 1, 255}.data(), 3, 1, 8, 0, 0, 255, 128, 256); },
                   8, {0, 0, 254}, 0},
        RenderCase{"PaletteColour8KeepsPaletteAndIndices", PaletteColour8, 8, {0, 1, 255}, -1},
        RenderCase{"PaletteColour8UnderAMapUsesTheMap",
                   [] {
                       MCImage image = PaletteColour8();
                       // A map number overrides the palette: the table comes from g_ColorMaps[3],
                       // while the indices still pass through unchanged.
                       image.m_nColorMap = 3;
                       return image;
                   },
                   8, {0, 1, 255}, 3},
        // A bitmap-made image (range 0..0, window 128/256) gets L = -1, H = 256.
        RenderCase{"BitmapColour24",
                   [] {
                       // Black renders as 1, 1, 1, and (255, 128, 0) renders as blue 1, green 128,
                       // red 254. The window lifts 0 to 1, lowers 255 to 254 and leaves 128 as it
                       // is.
                       QImage bitmap(2, 1, QImage::Format_RGB32);
                       bitmap.setPixel(0, 0, qRgb(0, 0, 0));
                       bitmap.setPixel(1, 0, qRgb(255, 128, 0));
                       return MCImage(bitmap);
                   },
                   24, {1, 1, 1, 1, 128, 254}, 0},
        RenderCase{"Gray16Window",
                   [] { return Gray16({100, 1800, 1801, 2000, 2200, 4000}, 2000, 400, 100, 4000); }, 8,
                   {0, 0, 0, 127, 255, 255}, 0},
        RenderCase{"Gray16OwnPaletteMapIsGrayRamp",
                   [] { return Gray16({100, 1800, 2200, 4000}, 2000, 400, 100, 4000, -1); }, 8, {0, 0, 255, 255}, 0},
        RenderCase{"Gray16FalseColour", [] { return Gray16({100, 4000}, 2000, 400, 100, 4000, 1); }, 8, {0, 255}, 1},
        RenderCase{"MapNumberAbove11IsGrayRamp", [] { return Gray16({100, 4000}, 2000, 400, 100, 4000, 12); }, 8,
                   {0, 255}, 0},
        // Differences beyond 32 bits: the window spans almost the whole signed range.
        RenderCase{"Gray32WideRange",
                   [] {
                       // Stores the extremes of int32 as little-endian samples. -2147483647 - 1
                       // writes the minimum without the literal 2147483648, which does not fit in
                       // int; the middle sample 0 lands on 128.
                       const std::vector<BYTE> s = Le32Bytes({-2147483647 - 1, 0, 2147483647});
                       // The BYTE overload builds a 32-bit gray image. After the depth byte it
                       // takes the signed flag 1, the minimum, the maximum, window centre 0 and
                       // width 2147483647.
                       return MCImage(s.data(), 3, 1, BYTE{1}, -2147483647 - 1, 2147483647, 0, 2147483647);
                   },
                   8, {0, 128, 255}, 0},
        RenderCase{"Palette16",
                   [] {
                       // Indices 0, 1 and 70 into a two-entry palette: entry 0 is red 255, and
                       // entry 1 is green 255 with blue 1.
                       const std::vector<BYTE> s = Le16Bytes({0, 1, 70});
                       const std::array<BYTE, 2> r = {255, 0}, g = {0, 255}, b = {0, 1};
                       // 2 is the palette entry count, and the three arrays give red, green and
                       // blue per entry.
                       MCImage image(s.data(), 3, 1, 2, r.data(), g.data(), b.data());
                       // The window and maximum are set after construction. With them, entry 0
                       // renders as red 254, entry 1 as green 254 with its blue 1 lowered to 0,
                       // and index 70, past the last entry, renders like entry 1.
                       image.Header()->SetWindowCenter(128);
                       image.Header()->SetWindowWidth(256);
                       image.Header()->SetMaxValue(255);
                       return image;
                   },
                   24, {0, 0, 254, 0, 254, 0, 0, 254, 0}, 0},
        RenderCase{"Rgb32KeepsFourthByte",
                   [] { return MCImage(std::vector<BYTE>{255, 1, 0, 77}.data(), 1, 1, 32, 0, 0, 255, 128, 256); }, 32,
                   {0, 0, 254, 77}, 0},
        RenderCase{"TwoRowsUpright",
                   [] { return MCImage(std::vector<BYTE>{255, 255, 0, 0}.data(), 2, 2, 8, 0, 0, 255, 128, 256); }, 8,
                   {254, 254, 0, 0}, 0}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

TEST(MCBitmapTest, NoImageGivesNoDib)
{
    // A null image pointer, an MCImage made from a null QImage, and a null QImage passed directly
    // all leave the bitmap with no DIB, zero size and no bits.
    MCBitmap none(static_cast<const MCImage*>(nullptr));
    EXPECT_EQ(none.m_pDIB, nullptr);
    EXPECT_EQ(none.m_nSize, 0u);
    EXPECT_EQ(none.GetBits(), nullptr);
    const MCImage empty{QImage()};
    MCBitmap fromEmpty(&empty);
    EXPECT_EQ(fromEmpty.m_pDIB, nullptr);
    MCBitmap nullBitmap{QImage()};
    EXPECT_EQ(nullBitmap.m_pDIB, nullptr);
}

TEST(MCBitmapTest, BitmapRowsAreStoredBottomFirst)
{
    // At 3 × 2 and 24 bits, each row holds 9 bytes padded to 12 and there is no colour table, so
    // the DIB takes 40 + 24 bytes.
    QImage source(3, 2, QImage::Format_RGB32);
    source.fill(qRgb(1, 2, 3));
    source.setPixel(0, 1, qRgb(200, 100, 50)); // bottom-left
    MCBitmap bitmap(source);
    ASSERT_NE(bitmap.m_pDIB, nullptr);
    EXPECT_EQ(bitmap.m_nSize, 40u + 2u * 12u);
    const BITMAPINFOHEADER* pInfo = InfoOf(bitmap.m_pDIB);
    EXPECT_EQ(pInfo->biSize, 40u);
    EXPECT_EQ(pInfo->biPlanes, 1);
    EXPECT_EQ(pInfo->biBitCount, 24);
    EXPECT_EQ(pInfo->biClrUsed, 0u);
    // With biClrUsed 0 at 24 bits no table is stored, so the bits start right after the 40-byte
    // header.
    EXPECT_EQ(bitmap.GetBits(), bitmap.m_pDIB + 40);
    const BYTE* pBits = bitmap.GetBits();
    // The first stored row is the image's bottom row, so the pixel set at (0, 1) comes first, with
    // its source values unchanged.
    EXPECT_EQ((std::vector<BYTE>(pBits, pBits + 3)), (std::vector<BYTE>{50, 100, 200})); // B, G, R
    // Offset 12 is the second stored row, which is the image's top row and still holds the fill
    // colour.
    EXPECT_EQ((std::vector<BYTE>(pBits + 12, pBits + 15)), (std::vector<BYTE>{3, 2, 1}));
}

TEST(DibTest, RowBytesAndSizes)
{
    struct Row
    {
        int bits;
        LONG width;
        UINT rowBytes;
    };
    // Rows round up to four bytes: 24 bits × 5 = 15 becomes 16, 16 × 3 = 6 becomes 8, and 4 × 5 =
    // 20 bits, or 3 bytes, becomes 4. A 1-bit depth and a negative width both give 0.
    for (const Row& r : {Row{24, 5, 16}, Row{16, 3, 8}, Row{8, 5, 8}, Row{4, 5, 4}, Row{4, 8, 4}, Row{32, 3, 12},
                         Row{1, 32, 0}, Row{24, -4, 0}}) {
        BITMAPINFOHEADER info{};
        info.biSize = 40;
        info.biWidth = r.width;
        info.biHeight = 2;
        info.biBitCount = static_cast<WORD>(r.bits);
        EXPECT_EQ(GetDIBRowBytes(&info), r.rowBytes) << r.bits << " bits, width " << r.width;
    }
    // A null header yields 0 from both helpers.
    EXPECT_EQ(GetDIBRowBytes(nullptr), 0u);
    EXPECT_EQ(GetDIBSize(nullptr), 0u);

    BITMAPINFOHEADER info{};
    info.biSize = 40;
    info.biWidth = 3;
    info.biHeight = -2; // top-down rows take as many bytes
    info.biBitCount = 8;
    // With biClrUsed 0 at 8 bits the table is 256 entries, 1024 bytes. Rows of 3 bytes pad to 4,
    // and times the height's magnitude 2 that gives 8.
    EXPECT_EQ(GetDIBSize(&info), 40u + 1024u + 8u);
    info.biClrUsed = 16;
    // 16 used entries shrink the table to 64 bytes.
    EXPECT_EQ(GetDIBSize(&info), 40u + 64u + 8u);
    info.biBitCount = 16;
    info.biClrUsed = 0;
    info.biCompression = BI_BITFIELDS;
    // A 16-bit BI_BITFIELDS image stores three 4-byte masks in place of a table, and its 6-byte
    // rows pad to 8, giving 16 bytes of rows.
    EXPECT_EQ(GetDIBSize(&info), 40u + 12u + 16u);

    // Rows of 2^33 - 4 bytes times 2^31 plus an 8 GiB colour table wrap to 40 in 64 bits: the
    // size must be refused, and the flipped copy must not copy the table into 40 bytes.
    BITMAPINFOHEADER bad{};
    bad.biSize = 40;
    bad.biWidth = 0x7FFFFFFF;
    bad.biHeight = -0x7FFFFFFF - 1;
    bad.biBitCount = 32;
    bad.biClrUsed = 0x80000000u;
    EXPECT_EQ(GetDIBSize(&bad), 0u);
    // CopyDIBFlipped likewise returns null for this header.
    EXPECT_EQ(CopyDIBFlipped(&bad), nullptr);

    Block dib8(CreateDIB8(5, 3));
    ASSERT_TRUE(dib8);
    // At 5 × 3 and 8 bits the DIB has a full 1024-byte table and 8-byte rows, 24 bytes of rows in
    // all.
    EXPECT_EQ(GetDIBSize(InfoOf(dib8.get())), 40u + 1024u + 24u);
    EXPECT_EQ(InfoOf(dib8.get())->biClrUsed, 256u);
    EXPECT_EQ(dib8.get()[40 + 4 * 77 + 1], 77); // gray-ramp colour table
    Block dib32(CreateDIB32(3, 2));
    ASSERT_TRUE(dib32);
    // 32-bit rows need no padding and carry no table: 12 bytes × 2.
    EXPECT_EQ(GetDIBSize(InfoOf(dib32.get())), 40u + 24u);
    EXPECT_EQ(CreateDIB24(-1, 2), nullptr);
    EXPECT_EQ(CreateDIB24(50000, 50000), nullptr); // beyond the size cap
}

TEST(DibTest, CoreHeaderBits)
{
    // Lays out a core-header DIB: a 12-byte BITMAPCOREHEADER, 256 three-byte colour entries (768
    // bytes), then two 8-byte rows for width 5.
    std::vector<BYTE> dib(12 + 3 * 256 + 8, 0);
    // The fields in order are header size 12, width 5, height 2, one plane and 8 bits.
    BITMAPCOREHEADER core{12, 5, 2, 1, 8};
    std::memcpy(dib.data(), &core, sizeof core);
    auto* pCore = reinterpret_cast<BITMAPCOREHEADER*>(dib.data());
    EXPECT_EQ(GetCoreDIBBits(pCore), dib.data() + 12 + 768);
    // Though passed as a BITMAPINFOHEADER pointer, the core header is still measured by the core
    // layout: 8-byte rows and 3-byte entries, giving 12 + 768 + 16.
    EXPECT_EQ(GetDIBRowBytes(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())), 8u);
    EXPECT_EQ(GetDIBSize(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())), 12u + 768u + 16u);
    EXPECT_EQ(GetCoreDIBBits(nullptr), nullptr);
}

TEST(DibTest, CopyFlippedReversesRows)
{
    // A 1-pixel-wide 24-bit DIB has 4-byte rows at offsets 40, 44 and 48, and the first byte of
    // each row is tagged 10, 11, 12 in stored order.
    Block dib(CreateDIB24(1, 3));
    ASSERT_TRUE(dib);
    BYTE* pBits = dib.get() + 40;
    for (int r = 0; r < 3; ++r)
        pBits[4 * r] = static_cast<BYTE>(10 + r);
    Block flipped(CopyDIBFlipped(InfoOf(dib.get())));
    ASSERT_TRUE(flipped);
    // The header is copied as it is; only the row order reverses.
    EXPECT_EQ(std::memcmp(flipped.get(), dib.get(), 40), 0);
    EXPECT_EQ(flipped.get()[40], 12);
    EXPECT_EQ(flipped.get()[44], 11);
    EXPECT_EQ(flipped.get()[48], 10);

    Block single(CreateDIB8(3, 1));
    // Marks the first pixel after the 1024-byte table. A single row flips onto itself, so the copy
    // must match byte for byte.
    single.get()[40 + 1024] = 9;
    Block same(CopyDIBFlipped(InfoOf(single.get())));
    ASSERT_TRUE(same);
    EXPECT_EQ(std::memcmp(same.get(), single.get(), GetDIBSize(InfoOf(single.get()))), 0);
    EXPECT_EQ(CopyDIBFlipped(nullptr), nullptr);
}

TEST(ColorMapTest, ListedEntries)
{
    struct Entry
    {
        int map;
        std::array<std::array<BYTE, 3>, 5> at; // levels 0, 64, 128, 192, 255
    };
    const Entry entries[] = {
        {1, {{{0, 0, 0}, {192, 0, 0}, {255, 129, 0}, {255, 255, 66}, {255, 255, 255}}}},
        {2, {{{72, 192, 0}, {0, 68, 255}, {99, 0, 165}, {235, 104, 0}, {71, 191, 0}}}},
        {3, {{{0, 0, 0}, {0, 65, 0}, {130, 130, 0}, {195, 0, 0}, {255, 255, 255}}}},
        {4, {{{32, 200, 255}, {16, 19, 252}, {3, 0, 0}, {255, 5, 0}, {255, 255, 255}}}},
        {5, {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}}}},
        {6, {{{0, 0, 0}, {1, 126, 128}, {129, 1, 252}, {255, 129, 3}, {255, 255, 255}}}},
        {7, {{{0, 0, 0}, {0, 64, 255}, {0, 255, 128}, {192, 255, 0}, {255, 255, 255}}}},
        {8, {{{0, 0, 0}, {127, 0, 0}, {255, 0, 0}, {255, 128, 3}, {255, 255, 255}}}},
        {9, {{{0, 0, 0}, {0, 5, 255}, {7, 255, 5}, {255, 110, 0}, {171, 0, 0}}}},
        {10, {{{255, 0, 255}, {0, 65, 255}, {0, 255, 125}, {195, 255, 0}, {255, 0, 0}}}},
        {11, {{{0, 0, 8}, {0, 255, 252}, {8, 255, 0}, {255, 126, 0}, {255, 0, 0}}}},
    };
    const int levels[5] = {0, 64, 128, 192, 255};
    for (const Entry& e : entries)
        for (int k = 0; k < 5; ++k) {
            const auto& got = g_ColorMaps[static_cast<std::size_t>(e.map)][static_cast<std::size_t>(levels[k])];
            // Each sampled entry's first three bytes are red, green and blue, and the fourth byte
            // is 0.
            EXPECT_EQ((std::array<BYTE, 4>{got[0], got[1], got[2], got[3]}),
                      (std::array<BYTE, 4>{e.at[static_cast<std::size_t>(k)][0], e.at[static_cast<std::size_t>(k)][1],
                                           e.at[static_cast<std::size_t>(k)][2], 0}))
                << "map " << e.map << " level " << levels[k];
        }
    // Between the listed entries the maps run linearly; map 0 is the gray ramp.
    EXPECT_EQ(g_ColorMaps[1][32][0], 96);
    // In map 1, red goes from 0 at level 0 to 192 at level 64, hence 96 halfway at 32. In map 0
    // the green byte equals the level.
    EXPECT_EQ(g_ColorMaps[0][77][1], 77);
}

TEST(ColorMapTest, BandedMapsAreRampsWithinTheirBands)
{
    // Returns the red, green and blue bytes of one map entry.
    const auto rgb = [](int map, int level) {
        const auto& e = g_ColorMaps[static_cast<std::size_t>(map)][static_cast<std::size_t>(level)];
        return std::array<BYTE, 3>{e[0], e[1], e[2]};
    };
    using RGB = std::array<BYTE, 3>;
    // Map 3: blue, green, yellow, red and gray ramps, each band ending brighter than it began.
    EXPECT_EQ(rgb(3, 40), (RGB{0, 0, 40}));
    EXPECT_EQ(rgb(3, 55), (RGB{0, 0, 55}));
    EXPECT_EQ(rgb(3, 56), (RGB{0, 56, 0}));
    EXPECT_EQ(rgb(3, 104), (RGB{105, 105, 0}));
    EXPECT_EQ(rgb(3, 160), (RGB{162, 0, 0}));
    EXPECT_EQ(rgb(3, 208), (RGB{211, 211, 211}));
    // Map 5: four ramps from black; cyan first, gray last.
    EXPECT_EQ(rgb(5, 63), (RGB{0, 255, 255}));
    EXPECT_EQ(rgb(5, 100), (RGB{145, 0, 145}));
    EXPECT_EQ(rgb(5, 191), (RGB{255, 255, 0}));
    EXPECT_EQ(rgb(5, 224), (RGB{129, 129, 129}));
    for (int map : {3, 5})
        for (int v = 1; v < 256; ++v) {
            const RGB a = rgb(map, v - 1);
            const RGB b = rgb(map, v);
            // A band boundary is where the set of nonzero channels changes, such as map 3 going
            // from {0, 0, 55} at 55 to {0, 56, 0} at 56. Brightness may drop there.
            const bool bNewBand = (a[0] != 0) != (b[0] != 0) || (a[1] != 0) != (b[1] != 0)
                                  || (a[2] != 0) != (b[2] != 0);
            // Inside a band the channel sum must not fall from one level to the next.
            if (!bNewBand && a != RGB{0, 0, 0}) {
                EXPECT_GE(b[0] + b[1] + b[2], a[0] + a[1] + a[2]) << "map " << map << " level " << v;
            }
        }
}

} // namespace
