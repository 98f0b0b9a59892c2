/*
 * Checks the conversions from decoded frames and loaded pictures to QImage bitmaps.
 * RenderImageToBitmap turns an MCImage into a BGR888 bitmap, mapping gray samples through the
 * window, the padding tags of an optional CDicomFile and the inversion flag, while colour frames
 * keep their colours. RenderFramePicture must agree with it pixel for pixel, differing only in
 * giving a one-byte picture for gray output. ResizeBitmap, CloneBitmap and the RGB/YBR converters
 * are checked on small numbered images, and NormalizeLoadedBitmap on each QImage format a loader
 * may return.
 */
#include "engine/BitmapConvert.h"

#include "DataSetBytes.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCBitmap.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using ImagePtr = std::unique_ptr<QImage>;

/// Blue, green, red of one pixel of a 24- or 32-bit bitmap.
struct Bgr
{
    // Held as int so that a failing comparison prints numbers, through the operator below, and not
    // raw characters.
    int b = 0, g = 0, r = 0;
    // Defaulted equality compares all three channels, which lets whole rows be compared with
    // EXPECT_EQ on vectors.
    friend bool operator==(const Bgr&, const Bgr&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Bgr& p)
    {
        return os << "(B " << p.b << ", G " << p.g << ", R " << p.r << ")";
    }
};

// Reads the first three bytes of one pixel as blue, green, red.
Bgr PixelAt(const QImage& image, int x, int y)
{
    // Only BGR888 counts as 3 bytes per pixel; any other format is taken as 4 bytes, whose first
    // three are B, G, R as a 0xffRRGGBB word lies in memory on a little-endian host, so callers
    // pass only BGR888 or a 32-bit RGB format.
    const int bytes = image.format() == QImage::Format_BGR888 ? 3 : 4;
    // The offset starts from the row's own scan line, so the padding QImage adds to align each row
    // to 4 bytes never shifts a pixel.
    const BYTE* p = image.constScanLine(y) + bytes * x;
    return Bgr{p[0], p[1], p[2]};
}

// Pixels in row-major order, top row first, left to right: the order every expected vector in
// these tests is written in.
std::vector<Bgr> AllPixels(const QImage& image)
{
    std::vector<Bgr> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.push_back(PixelAt(image, x, y));
    return out;
}

// One byte per pixel, the first width bytes of each scan line; for Indexed8 and Grayscale8 images
// these are the index or the gray level.
std::vector<int> AllBytes(const QImage& image)
{
    std::vector<int> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.push_back(image.constScanLine(y)[x]);
    return out;
}

/// Every fourth byte of a 32-bit bitmap is 0xFF.
::testing::AssertionResult Opaque(const QImage& image)
{
    // Byte 3 is the top byte of each 0xffRRGGBB word; a result that leaves it other than 0xFF
    // fails, naming the first such pixel.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.constScanLine(y)[4 * x + 3] != 0xFF)
                return ::testing::AssertionFailure() << "byte 3 of pixel " << x << ", " << y;
    return ::testing::AssertionSuccess();
}

QList<QRgb> GrayRamp()
{
    // Index i maps to the gray qRgb(i, i, i), so in an Indexed8 result carrying this table each
    // byte is the gray level itself.
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(qRgb(i, i, i));
    return table;
}

/// Rendered gray levels (red byte; blue and green must agree).
std::vector<int> GrayLevels(const QImage& image)
{
    // The EXPECTs inside report every pixel whose channels disagree, yet the red byte is still
    // collected, so the caller's comparison of levels also runs.
    std::vector<int> out;
    for (const Bgr& p : AllPixels(image)) {
        EXPECT_EQ(p.b, p.r);
        EXPECT_EQ(p.g, p.r);
        out.push_back(p.r);
    }
    return out;
}

// Stores a Pixel Padding Value (0028,0120) as a two-byte US element in the file handed to the
// renderer. An ASSERT here leaves only this helper; the calling test goes on with the failure
// recorded.
void SetPadding(CDicomFile& file, int value)
{
    const std::vector<BYTE> bytes = Le16Bytes({value});
    CDicomTag tag(0x0028, 0x0120, 2, bytes.data());
    tag.SetVR(QStringLiteral("US"));
    ASSERT_TRUE(file.SetTag(&tag));
}

// ---- Window rendering ----

struct WindowCase
{
    // Shown by PrintTo in gtest output and used as the instance's name.
    const char* name;
    // 8 or 16; chooses whether a sample takes one byte or two.
    int bits;
    bool bSigned;
    // min and max are the sample range; center and width the window.
    int center, width, min, max;
    // True for the MONOCHROME1 inversion.
    bool bInverse;
    std::vector<int> samples; ///< raw 8- or 16-bit values
    // The expected gray level of each sample, in the same order.
    std::vector<int> levels;
    friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class RenderWindowTest : public ::testing::TestWithParam<WindowCase>
{};

TEST_P(RenderWindowTest, MapsSamplesThroughTheWindow)
{
    const WindowCase& c = GetParam();
    // One row of n pixels, so each sample's level lands at its own index.
    const auto n = static_cast<UINT>(c.samples.size());
    std::vector<BYTE> bytes;
    // 8-bit samples take one byte each; 16-bit ones go through Le16Bytes, two bytes each.
    if (c.bits == 8)
        bytes.assign(c.samples.begin(), c.samples.end());
    else
        bytes = Le16Bytes(c.samples);
    const MCImage image(bytes.data(), n, 1, static_cast<BYTE>(c.bits), c.bSigned ? 1 : 0, c.min, c.max, c.center,
                        c.width);
    // No file is given, so no padding applies.
    const ImagePtr bitmap(RenderImageToBitmap(nullptr, &image, c.bInverse));
    ASSERT_TRUE(bitmap);
    // Gray frames render as 24-bit BGR888 with three equal channels.
    EXPECT_EQ(bitmap->format(), QImage::Format_BGR888);
    EXPECT_EQ(GrayLevels(*bitmap), c.levels);
}

// The levels in these rows agree with L = centre − width/2 + 1, U = L + width (at least 1), a
// level of (sample − L) × 255 / (U − L) rounded, 0 below L and 255 from U up; e.g. Centre127
// sample 128 gives 128 × 255 / 256 = 127.5, expected as 128. MONOCHROME1 takes 255 minus the
// level, so 253 becomes 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderWindowTest,
    ::testing::Values(
        // L = 1, U = 257, range 256.
        WindowCase{"Centre128", 8, false, 128, 256, 0, 255, false, {0, 1, 255}, {0, 0, 253}},
        // L = 0, U = 256.
        WindowCase{"Centre127", 8, false, 127, 256, 0, 255, false, {0, 128, 255}, {0, 128, 254}},
        // Width 0: L = 101, U = 102, range 1.
        WindowCase{"WidthZero", 8, false, 100, 0, 0, 255, false, {0, 101, 102, 255}, {0, 0, 255, 255}},
        WindowCase{"Monochrome1", 8, false, 128, 256, 0, 255, true, {0, 255}, {255, 2}},
        // 0x8000 is below a window of -1 .. 1 when signed and above it when unsigned.
        WindowCase{"Signed8000", 16, true, 0, 2, -32768, 32768, false, {0x8000, 0, 1}, {0, 0, 128}},
        WindowCase{"Unsigned8000", 16, false, 0, 2, 0, 32768, false, {0x8000, 0, 1}, {255, 0, 128}},
        WindowCase{"Signed8000Monochrome1", 16, true, 0, 2, -32768, 32768, true, {0x8000}, {255}},
        // Samples are limited to the range before the window: 50 -> 100, 300 -> 200.
        WindowCase{"Gray16Limited", 16, false, 150, 100, 100, 200, false, {50, 100, 150, 300}, {0, 0, 125, 252}}),
    [](const auto& info) { return std::string(info.param.name); });

// Padding is found before a sample is limited to the range, so it is black wherever it lies
// and in both monochrome interpretations; with a range limit, every value up to it is padding.
TEST(RenderImageToBitmapTest, PaddingValueIsBlackInsideAndOutsideTheRange)
{
    // Samples 0, 500, 1000, 5000 over a range of 0 .. 1000, centre 500, width 1000: L = 1, U =
    // 1001, so 0 gives 0, 500 gives 127 (128 inverted), and 1000 and 5000, limited to 1000, give
    // 255; each case below checks which of these the padding turns black.
    const std::vector<BYTE> bytes = Le16Bytes({0, 500, 1000, 5000});
    const MCImage image(bytes.data(), 4, 1, 16, 0, 0, 1000, 500, 1000);
    struct Case
    {
        const char* name;
        int padding; ///< -1: none
        bool bInverse;
        std::vector<int> levels;
        int limit = -1; ///< -1: none
    };
    const Case cases[] = {
        {"NoPadding", -1, true, {255, 128, 0, 0}},
        {"PaddingBlackEvenInverted", 0, true, {0, 128, 0, 0}},
        {"PaddingAtTheTop", 1000, false, {0, 127, 0, 255}}, // 5000 is not padding: the top's level
        {"PaddingPastTheTable", 5000, false, {0, 127, 255, 0}},
        {"PaddingUpToItsLimit", 0, true, {0, 0, 0, 0}, 500},
    };
    // Each case gets a fresh file, so padding and limit tags never carry over from one case to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        if (c.padding >= 0)
            SetPadding(file, c.padding);
        if (c.limit >= 0) {
            // Pixel Padding Range Limit (0028,0121): with padding 0 and limit 500, the samples 0
            // and 500 both count as padding.
            const std::vector<BYTE> limit = Le16Bytes({c.limit});
            CDicomTag tag(0x0028, 0x0121, 2, limit.data());
            tag.SetVR(QStringLiteral("US"));
            ASSERT_TRUE(file.SetTag(&tag));
        }
        const ImagePtr bitmap(RenderImageToBitmap(&file, &image, c.bInverse));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(GrayLevels(*bitmap), c.levels);
    }
    // Padding below the range of a MONOCHROME1 frame (the range leaves it out) would take the
    // minimum's level and show white once inverted.
    const std::vector<BYTE> below = Le16Bytes({50, 100, 1000});
    // Range 100 .. 1000, centre 550, width 900 give L = 101, U = 1001: the 100 sample lies below L
    // and takes level 0, 1000 takes 255; padding 50 stays 0 in both interpretations, while the 100
    // sample inverts to 255.
    const MCImage padded(below.data(), 3, 1, 16, 0, 100, 1000, 550, 900);
    CDicomFile file;
    SetPadding(file, 50);
    for (bool bInverse : {false, true}) {
        const ImagePtr bitmap(RenderImageToBitmap(&file, &padded, bInverse));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(GrayLevels(*bitmap), bInverse ? (std::vector<int>{0, 255, 0}) : (std::vector<int>{0, 0, 255}));
    }
}

// Whole rows against one pixel at a time: each pixel of a row is what a one-pixel image of the
// same sample renders to in the gray map, that level taken through the image's colour map. Odd
// widths, signed and unsigned samples at the ends of their range, padding inside and outside it,
// both interpretations.
TEST(RenderImageToBitmapTest, RowsFollowThePixelRule)
{
    // Each case names a kind of sample, a range, a window, optional padding and a colour map
    // index, with values chosen at and past the ends of the range.
    const struct
    {
        const char* name;
        int bits;
        bool bSigned;
        int min, max, center, width;
        int padding; ///< -1: none
        int colorMap;
        std::vector<int> values; ///< raw 8- or 16-bit values, repeated and mixed with noise
    } cases[] = {
        {"Unsigned", 16, false, 100, 40000, 20000, 30000, -1, 0, {0, 99, 100, 40000, 40001, 65535}},
        {"UnsignedPaddingInside", 16, false, 0, 4095, 2048, 4096, 1000, 3, {0, 999, 1000, 1001, 4095, 65535}},
        {"UnsignedPaddingOutside", 16, false, 100, 200, 150, 100, 65535, 7, {0, 100, 150, 200, 65535}},
        {"Signed", 16, true, -1000, 1500, 0, 800, -1, 1, {0x8000, 0xFC18, 0, 1500, 0x7FFF}},
        {"SignedFullRange", 16, true, -32768, 32767, 0, 65536, 0, 11, {0x8000, 0xFFFF, 0, 1, 0x7FFF}},
        {"WindowPastTheRange", 16, false, 0, 65535, 70000, 2, -1, 5, {0, 65535, 32768}},
        {"Gray8", 8, false, 0, 255, 100, 50, -1, 2, {0, 74, 75, 125, 255}},
    };
    // A fixed seed keeps the noise samples the same on every run, so a failure can be reproduced.
    std::mt19937 random(11);
    for (const auto& c : cases) {
        CDicomFile file;
        if (c.padding >= 0)
            SetPadding(file, c.padding);
        // Builds a frame of the given samples and width with this case's bits, sign, range, window
        // and colour map; the height is the sample count divided by the width.
        const auto makeImage = [&](const std::vector<int>& samples, UINT width, int colorMap) {
            const std::vector<BYTE> bytes = c.bits == 8 ? std::vector<BYTE>(samples.begin(), samples.end())
                                                        : Le16Bytes(samples);
            MCImage image(bytes.data(), width, static_cast<UINT>(samples.size()) / width, static_cast<BYTE>(c.bits),
                          c.bSigned ? 1 : 0, c.min, c.max, c.center, c.width);
            image.Header()->SetMinValue(c.min);
            image.Header()->SetMaxValue(c.max);
            image.m_nColorMap = colorMap;
            return image;
        };
        for (const UINT width : {1u, 3u, 17u})
            for (const bool bInverse : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) + (bInverse ? " inverse" : ""));
                // Three rows of the chosen width; widths 1, 3 and 17 include odd lengths.
                std::vector<int> samples(std::size_t{width} * 3);
                // Every third sample is random noise across the whole 8- or 16-bit space; the
                // others cycle through the case's values.
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = i % 3 == 2 ? static_cast<int>(random() % (c.bits == 8 ? 256 : 65536))
                                            : c.values[i % c.values.size()];
                const MCImage image = makeImage(samples, width, c.colorMap);
                const ImagePtr bitmap(RenderImageToBitmap(&file, &image, bInverse));
                ASSERT_TRUE(bitmap);
                std::vector<Bgr> expected;
                for (const int sample : samples) {
                    // The reference pixel is rendered alone with colour map 0, giving the gray
                    // level that is then looked up in the row's colour map.
                    const MCImage one = makeImage({sample}, 1, 0);
                    const ImagePtr pixel(RenderImageToBitmap(&file, &one, bInverse));
                    ASSERT_TRUE(pixel);
                    const std::vector<int> level = GrayLevels(*pixel);
                    // A g_ColorMaps entry is indexed by map, then level, and its bytes are read as
                    // red, green, blue, hence reversed into the Bgr.
                    const auto& entry =
                        g_ColorMaps[static_cast<std::size_t>(c.colorMap)][static_cast<std::size_t>(level[0])];
                    expected.push_back(Bgr{entry[2], entry[1], entry[0]});
                }
                // Compared in row-major order, so a mismatch names the first pixel that differs
                // from its one-pixel rendering.
                EXPECT_EQ(AllPixels(*bitmap), expected);
            }
    }
}

// The one-byte picture of a gray frame holds, byte for byte, what each of the three bytes of the
// 24-bit rendering holds, so that everything drawn, copied and saved from it is as before; frames
// whose rendering is not gray (colour, false-colour maps, 32-bit samples) get the 24-bit one.
TEST(RenderFramePictureTest, GrayFramesInOneByteAsTheTwentyFourBitRendering)
{
    // 16-bit values at and past the ends of the ranges used below, plus 0x8000 and 0xFC18, which
    // read as −32768 and −1000 in signed frames; ten values fill a 5 × 2 frame.
    const std::vector<int> values16 = {0, 99, 100, 1000, 1001, 4095, 40000, 65535, 0x8000, 0xFC18};
    const std::vector<BYTE> bytes16 = Le16Bytes(values16);
    const std::vector<BYTE> bytes8 = {0, 1, 74, 75, 125, 128, 200, 254, 255, 3};
    const std::vector<std::uint32_t> samples32(10, 70000);
    const std::vector<BYTE> rgb(30, 90);
    struct Case
    {
        const char* name;
        MCImage image;
        int padding; ///< -1: none
        bool bGray;  ///< a one-byte picture is expected
    };
    // Sets the header's min and max again after construction, and a colour map index chosen per
    // case.
    const auto gray16 = [&](bool bSigned, int min, int max, int center, int width, int colorMap) {
        MCImage image(bytes16.data(), 5, 2, 16, bSigned ? 1 : 0, min, max, center, width);
        image.Header()->SetMinValue(min);
        image.Header()->SetMaxValue(max);
        image.m_nColorMap = colorMap;
        return image;
    };
    const auto gray8 = [&](int center, int width, int colorMap) {
        MCImage image(bytes8.data(), 5, 2, 8, 0, 0, 255, center, width);
        image.m_nColorMap = colorMap;
        return image;
    };
    // bGray says whether RenderFramePicture should give Grayscale8; colour maps 0 and -1 count as
    // gray here, while maps 3 and 7, the 32-bit frame and the RGB frame do not.
    Case cases[] = {
        {"Unsigned16", gray16(false, 100, 40000, 20000, 30000, 0), -1, true},
        {"Unsigned16Padding", gray16(false, 0, 4095, 2048, 4096, 0), 1000, true},
        {"Unsigned16PaddingOutside", gray16(false, 100, 200, 150, 100, -1), 65535, true},
        {"Signed16", gray16(true, -1000, 1500, 0, 800, 0), 0, true},
        {"Gray8", gray8(100, 50, 0), -1, true},
        {"Gray8OwnMap", gray8(128, 256, -1), -1, true},
        {"FalseColour16", gray16(false, 0, 4095, 2048, 4096, 3), -1, false},
        {"FalseColour8", gray8(128, 256, 7), -1, false},
        {"Gray32", MCImage(samples32.data(), 5, 2, 0, 0, 100000, 50000, 100000), -1, false},
        {"Rgb24", MCImage(rgb.data(), 5, 2, 24, 0, 0, 255, 128, 256), -1, false},
    };
    for (Case& c : cases) {
        CDicomFile file;
        if (c.padding >= 0)
            SetPadding(file, c.padding);
        for (const bool bInverse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bInverse ? " inverse" : ""));
            // The 24-bit rendering is the reference; the picture is widened to BGR888 before
            // comparing, which copies each gray byte into all three channels.
            const ImagePtr expected(RenderImageToBitmap(&file, &c.image, bInverse));
            const ImagePtr picture(RenderFramePicture(&file, &c.image, bInverse));
            ASSERT_TRUE(expected && picture);
            ASSERT_EQ(picture->format(), c.bGray ? QImage::Format_Grayscale8 : QImage::Format_BGR888);
            const QImage wide = picture->convertToFormat(QImage::Format_BGR888);
            ASSERT_EQ(wide.size(), expected->size());
            EXPECT_EQ(AllPixels(wide), AllPixels(*expected));
        }
    }
    // Neither file nor image: no picture.
    EXPECT_EQ(RenderFramePicture(nullptr, nullptr, false), nullptr);
}

// A range whose minimum 200 lies above its maximum 100, as the header keeps it, must still render:
// 0 and 150 come out at one shared level, whatever it is, and the padding 65535 is black.
TEST(RenderImageToBitmapTest, InvertedRangeGivesOneLevel)
{
    const std::vector<BYTE> bytes = Le16Bytes({0, 150, 65535});
    MCImage image(bytes.data(), 3, 1, 16, 0, 200, 100, 150, 100);
    ASSERT_EQ(image.Header()->MinValue(), 200);
    CDicomFile file;
    SetPadding(file, 65535);
    const ImagePtr bitmap(RenderImageToBitmap(&file, &image, false));
    ASSERT_TRUE(bitmap);
    const std::vector<int> levels = GrayLevels(*bitmap);
    EXPECT_EQ(levels[0], levels[1]);
    EXPECT_EQ(levels[2], 0); // the padding
}

// Colour frames ignore the window and the inversion flag in every case below: palettes of 8 and 16
// bits, and 24- and 32-bit RGB.
TEST(RenderImageToBitmapTest, ColourFramesShowTheirOwnColours)
{
    // A window belongs to monochrome data: colours pass untouched, whatever window the image
    // carries (centre 127, width 256 would turn 255 into 254) and never inverted.
    const auto setWindow = [](MCImage& image) {
        image.Header()->SetWindowCenter(127);
        image.Header()->SetWindowWidth(256);
        image.Header()->SetMinValue(0);
        image.Header()->SetMaxValue(255);
    };

    // 8-bit with a colour palette: never inverted.
    const std::vector<BYTE> indices = {0, 1};
    MCImage palette8(indices.data(), 2, 1, 8, 0, 0, 255, 127, 256);
    setWindow(palette8);
    // 1024 bytes of 4-byte entries are zeroed, leaving index 0 black; entry 1, set to 255, 0, 128,
    // shows as red 255 and blue 128, so an entry's bytes read as red, green, blue, then one
    // unused.
    BYTE* pEntries = palette8.Header()->Palette();
    std::memset(pEntries, 0, 1024);
    const BYTE entry1[4] = {255, 0, 128, 0};
    std::memcpy(pEntries + 4, entry1, 4);
    for (bool bInverse : {false, true}) {
        const ImagePtr bitmap(RenderImageToBitmap(nullptr, &palette8, bInverse));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(AllPixels(*bitmap), (std::vector<Bgr>{{0, 0, 0}, {128, 0, 255}}));
    }

    // 16-bit palette: an index past the entries shows the last one.
    const std::vector<BYTE> indices16 = Le16Bytes({0, 1, 2, 7, 65535});
    const std::array<BYTE, 3> red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
    // Three entries, one byte from each of the red, green and blue arrays: index 0 is red, 1
    // green, 2 blue; 7 and 65535 lie past them.
    MCImage palette16(indices16.data(), 5, 1, 3, red.data(), green.data(), blue.data());
    setWindow(palette16);
    // Inversion is asked for, yet the expected colours are the uninverted ones.
    ImagePtr bitmap(RenderImageToBitmap(nullptr, &palette16, true));
    ASSERT_TRUE(bitmap);
    const Bgr r{0, 0, 255}, g{0, 255, 0}, b{255, 0, 0};
    EXPECT_EQ(AllPixels(*bitmap), (std::vector<Bgr>{r, g, b, b, b}));
    // Without entries every pixel is black.
    palette16.Header()->SetPaletteEntries(0);
    bitmap.reset(RenderImageToBitmap(nullptr, &palette16, false));
    ASSERT_TRUE(bitmap);
    for (const Bgr& p : AllPixels(*bitmap))
        EXPECT_EQ(p, Bgr{});

    // 24-bit R, G, B and 32-bit R, G, B, x pixels land in B, G, R order, as they are.
    const std::vector<BYTE> rgb = {10, 20, 200};
    MCImage rgb24(rgb.data(), 1, 1, 24, 0, 0, 255, 127, 256);
    const std::vector<BYTE> rgbx = {10, 20, 200, 99};
    MCImage rgb32(rgbx.data(), 1, 1, 32, 0, 0, 255, 127, 256);
    // This 32-bit construction must give an RGB layout, not the MCIMAGE_GRAY32 one the next test
    // uses.
    ASSERT_NE(rgb32.Header()->Layout(), MCIMAGE_GRAY32);
    for (MCImage* pImage : {&rgb24, &rgb32}) {
        // Both the window 127/256 and the narrow 128/64 must leave colour bytes untouched.
        for (const auto& [center, width] : {std::pair{127, 256}, std::pair{128, 64}}) {
            setWindow(*pImage);
            pImage->Header()->SetWindowCenter(center);
            pImage->Header()->SetWindowWidth(width);
            for (bool bInverse : {false, true}) {
                bitmap.reset(RenderImageToBitmap(nullptr, pImage, bInverse));
                ASSERT_TRUE(bitmap);
                EXPECT_EQ(PixelAt(*bitmap, 0, 0), (Bgr{200, 20, 10}));
            }
        }
    }
}

TEST(RenderImageToBitmapTest, Gray32FramesRenderThroughTheirWindow)
{
    // L = 1, U = 1001, range 1000; 2000 is limited to the maximum 1000.
    const std::vector<std::uint32_t> samples = {0, 500, 1000, 2000};
    const MCImage image(samples.data(), 4, 1, 0, 0, 1000, 500, 1000);
    ASSERT_EQ(image.Header()->Layout(), MCIMAGE_GRAY32);
    ImagePtr bitmap(RenderImageToBitmap(nullptr, &image, false));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(GrayLevels(*bitmap), (std::vector<int>{0, 127, 255, 255}));
    // Inverted, each level is 255 minus the plain one: 127 becomes 128, 255 becomes 0.
    bitmap.reset(RenderImageToBitmap(nullptr, &image, true));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(GrayLevels(*bitmap), (std::vector<int>{255, 128, 0, 0}));
}

TEST(RenderImageToBitmapTest, RefusesMissingOrShortBlocks)
{
    EXPECT_EQ(RenderImageToBitmap(nullptr, nullptr, false), nullptr);
    // A frame made from a null QImage is refused.
    const MCImage empty{QImage()};
    EXPECT_EQ(RenderImageToBitmap(nullptr, &empty, false), nullptr);
    const std::vector<BYTE> bytes(4, 1);
    MCImage shortBlock(bytes.data(), 2, 2, 8, 0, 0, 255, 128, 256);
    // One byte short of the 2 × 2 bytes the frame needs is enough for a refusal.
    shortBlock.m_nSize -= 1;
    EXPECT_EQ(RenderImageToBitmap(nullptr, &shortBlock, false), nullptr);
}

// ---- Copies, resizing and colour spaces ----

QImage Numbered4x4(QImage::Format format)
{
    // Pixel (x, y) carries v = 16y + x: as an index in Indexed8, with a table mapping i to (i, 255
    // − i, i/2), or as the colour (v, v + 100, v + 50) otherwise, so a pixel's source position can
    // be read off its value.
    QImage image(4, 4, format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i)
            table.push_back(qRgb(i, 255 - i, i / 2));
        image.setColorTable(table);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int v = 16 * y + x;
            if (format == QImage::Format_Indexed8)
                image.setPixel(x, y, static_cast<uint>(v));
            else
                image.setPixelColor(x, y, QColor(v, v + 100, v + 50));
        }
    return image;
}

TEST(BitmapConvertTest, ResizeToHalfPicksEveryOtherPixel)
{
    // sx = sy = 2 and fx = fy = 0: the pixels (0, 0), (2, 0), (0, 2), (2, 2).
    const QImage indexed = Numbered4x4(QImage::Format_Indexed8);
    const ImagePtr small(ResizeBitmap(&indexed, 2, 2));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->format(), QImage::Format_Indexed8);
    // Indexed input stays indexed and keeps its table; the bytes 0, 2, 32, 34 are the indices of
    // the four picked source pixels.
    EXPECT_EQ(AllBytes(*small), (std::vector<int>{0, 2, 32, 34}));
    EXPECT_EQ(small->colorTable(), indexed.colorTable());

    // Colour input of either width comes back RGB32; v = 2 gives R 2, G 102, B 52, written as
    // Bgr{52, 102, 2}.
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_BGR888}) {
        SCOPED_TRACE(format);
        const QImage source = Numbered4x4(format);
        const ImagePtr result(ResizeBitmap(&source, 2, 2));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->format(), QImage::Format_RGB32);
        EXPECT_EQ(AllPixels(*result), (std::vector<Bgr>{{50, 100, 0}, {52, 102, 2}, {82, 132, 32}, {84, 134, 34}}));
        EXPECT_TRUE(Opaque(*result));
    }
}

TEST(BitmapConvertTest, ResizeInterpolatesFromTheTopLeftAndHoldsTheLastPixel)
{
    QImage source(2, 1, QImage::Format_Grayscale8);
    source.scanLine(0)[0] = 10;
    source.scanLine(0)[1] = 21;
    const ImagePtr wide(ResizeBitmap(&source, 4, 1));
    ASSERT_TRUE(wide);
    // Doubling two pixels: the second output lies halfway between 10 and 21, 15.5, expected as 15;
    // the last two both take 21, as no pixel lies past the end.
    EXPECT_EQ(AllBytes(*wide), (std::vector<int>{10, 15, 21, 21}));

    // A null source, a zero width and a width of 2^40 are each refused with null.
    EXPECT_EQ(ResizeBitmap(nullptr, 2, 2), nullptr);
    EXPECT_EQ(ResizeBitmap(&source, 0, 2), nullptr);
    EXPECT_EQ(ResizeBitmap(&source, std::size_t{1} << 40, 1), nullptr);
}

TEST(BitmapConvertTest, CloneCopiesFormatPixelsAndPalette)
{
    for (const QImage::Format format : {QImage::Format_Indexed8, QImage::Format_RGB32, QImage::Format_BGR888}) {
        SCOPED_TRACE(format);
        const QImage source = Numbered4x4(format);
        const ImagePtr copy(CloneBitmap(&source));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->format(), format);
        EXPECT_EQ(*copy, source);
        EXPECT_EQ(copy->colorTable(), source.colorTable());
        copy->bits()[0] ^= 0xFF; // the copy is the caller's own
        EXPECT_NE(*copy, source);
    }
    EXPECT_EQ(CloneBitmap(nullptr), nullptr);
}

TEST(BitmapConvertTest, RedSurvivesTheColourSpaceRoundTrip)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_BGR888}) {
        SCOPED_TRACE(format);
        QImage red(2, 1, format);
        red.fill(QColor(255, 0, 0));
        const ImagePtr ybr(ConvertRGBToYBR(&red));
        ASSERT_TRUE(ybr);
        EXPECT_EQ(ybr->format(), QImage::Format_RGB32);
        // The result is RGB32 with Y in the red byte, Cb in blue and Cr in green; pure red gives Y
        // 76, Cb 84, Cr 255.
        EXPECT_EQ(PixelAt(*ybr, 1, 0), (Bgr{84, 255, 76})); // Cb, Cr, Y
        EXPECT_TRUE(Opaque(*ybr));
        const ImagePtr rgb(ConvertYBRToRGB(ybr.get()));
        ASSERT_TRUE(rgb);
        // Back from YBR, red returns as 254, not 255, so the round trip is expected to lose one
        // step.
        EXPECT_EQ(PixelAt(*rgb, 1, 0), (Bgr{0, 0, 254}));
        EXPECT_TRUE(Opaque(*rgb));
        EXPECT_EQ(red.pixelColor(0, 0), QColor(255, 0, 0)); // the source is left alone
    }
    EXPECT_EQ(ConvertRGBToYBR(nullptr), nullptr);
    EXPECT_EQ(ConvertYBRToRGB(nullptr), nullptr);
}

// ---- The normalising step for loaded files ----

struct NormalizeCase
{
    const char* name;
    QImage (*make)();
    QImage::Format expected;
    // Only one of gray and colour is filled, chosen by whether the expected format is Indexed8.
    std::vector<int> gray;   ///< expected bytes of a gray result
    std::vector<Bgr> colour; ///< expected pixels of a colour result
    friend void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }
};

QImage Indexed(QImage::Format format, const QList<QRgb>& table, const std::vector<uint>& indices)
{
    // One row, as wide as the index list.
    QImage image(static_cast<int>(indices.size()), 1, format);
    image.setColorTable(table);
    for (std::size_t x = 0; x < indices.size(); ++x) {
        // Writing the byte directly lets an index past the table be stored; QImage::setPixel would
        // not accept it.
        if (format == QImage::Format_Indexed8) // also indices past the table, as files may hold
            image.scanLine(0)[x] = static_cast<BYTE>(indices[x]);
        else
            image.setPixel(static_cast<int>(x), 0, indices[x]);
    }
    return image;
}

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase>
{};

TEST_P(NormalizeTest, GivesEightBitGrayOrRGB32)
{
    const NormalizeCase& c = GetParam();
    const QImage loaded = c.make();
    ASSERT_FALSE(loaded.isNull());
    const ImagePtr result(NormalizeLoadedBitmap(loaded));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), loaded.size());
    ASSERT_EQ(result->format(), c.expected);
    // IsGray8Bitmap is expected true exactly when the result is the gray Indexed8 form.
    EXPECT_EQ(IsGray8Bitmap(result.get()), c.expected == QImage::Format_Indexed8);
    if (c.expected == QImage::Format_Indexed8) {
        // Gray results carry the plain ramp, so each byte is a level, not an index into the
        // source's table.
        EXPECT_EQ(result->colorTable(), GrayRamp());
        EXPECT_EQ(AllBytes(*result), c.gray);
    } else {
        EXPECT_EQ(AllPixels(*result), c.colour);
        EXPECT_TRUE(Opaque(*result));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, NormalizeTest, ::testing::Values(
    NormalizeCase{"MonoBlackWhite", [] { return Indexed(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {1, 0, 1}); },
                  QImage::Format_Indexed8, {255, 0, 255}, {}},
    NormalizeCase{"MonoColoured", [] { return Indexed(QImage::Format_MonoLSB, {qRgb(255, 0, 0), qRgb(0, 0, 255)}, {1, 0}); },
                  QImage::Format_RGB32, {}, {{255, 0, 0}, {0, 0, 255}}},
    // Indices become their entries' levels; an index past the table is black.
    NormalizeCase{"Indexed8Gray", [] { return Indexed(QImage::Format_Indexed8, {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(128, 128, 128)}, {0, 1, 2, 5}); },
                  QImage::Format_Indexed8, {255, 0, 128, 0}, {}},
    NormalizeCase{"Indexed8Coloured", [] { return Indexed(QImage::Format_Indexed8, {qRgb(10, 20, 30), qRgb(7, 7, 7)}, {0, 1}); },
                  QImage::Format_RGB32, {}, {{30, 20, 10}, {7, 7, 7}}},
    NormalizeCase{"Grayscale8", [] {
                      QImage image(3, 1, QImage::Format_Grayscale8);
                      // Three gray levels, 1, 128 and 255, written straight into the row.
                      std::memcpy(image.scanLine(0), "\x01\x80\xFF", 3);
                      return image; },
                  QImage::Format_Indexed8, {1, 128, 255}, {}},
    NormalizeCase{"Grayscale16ByHighByte", [] {
                      QImage image(2, 1, QImage::Format_Grayscale16);
                      // Only the high byte survives: 0xABCD gives 0xAB, and 0x00FF gives 0.
                      const std::uint16_t samples[2] = {0xABCD, 0x00FF};
                      // The samples are copied in host order, the order QImage keeps 16-bit gray
                      // levels in.
                      std::memcpy(image.scanLine(0), samples, 4);
                      return image; },
                  QImage::Format_Indexed8, {0xAB, 0x00}, {}},
    NormalizeCase{"RGB888", [] {
                      QImage image(1, 1, QImage::Format_RGB888);
                      image.setPixelColor(0, 0, QColor(1, 2, 3));
                      return image; },
                  QImage::Format_RGB32, {}, {{3, 2, 1}}},
    // Alpha is dropped; the colour stays as it is, not blended.
    NormalizeCase{"ARGB32", [] {
                      QImage image(1, 1, QImage::Format_ARGB32);
                      // Half alpha over the colour 40, 50, 60; the expected pixel keeps those
                      // values unblended.
                      image.setPixel(0, 0, qRgba(40, 50, 60, 128));
                      return image; },
                  QImage::Format_RGB32, {}, {{60, 50, 40}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(NormalizeLoadedBitmapTest, NullImageGivesNull)
{
    // A null image gives no bitmap, and a null pointer is not an 8-bit gray bitmap.
    EXPECT_EQ(NormalizeLoadedBitmap(QImage()), nullptr);
    EXPECT_FALSE(IsGray8Bitmap(nullptr));
}

} // namespace
