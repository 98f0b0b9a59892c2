#include "engine/ChannelSpectra.h"

#include "engine/C2DFFT.h"
#include "engine/SpectrumRows.h"
#include "pixel/image/MCImage.h"
#include "platform/MallocPtr.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Plane = CMallocPtr<double>;

/// The half logarithm the straightforward picture gives no level (a magnitude not finite).
constexpr double kNoLevel = -1e308;

struct Spectrum
{
    bool ok = false;
    Plane re;
    Plane im;
};

using SpectrumFn = bool (*)(const QImage*, double**, double**);

Spectrum Transform(SpectrumFn fn, const QImage& image)
{
    double* re = nullptr;
    double* im = nullptr;
    Spectrum s;
    s.ok = fn(&image, &re, &im);
    s.re.reset(re);
    s.im.reset(im);
    return s;
}

Spectrum RunImage(const MCImage& image)
{
    double* re = nullptr;
    double* im = nullptr;
    Spectrum s;
    s.ok = ForwardFFTImage(&image, &re, &im);
    s.re.reset(re);
    s.im.reset(im);
    return s;
}

/// True when the spectrum is dc at the centre and 0 elsewhere.
::testing::AssertionResult OnlyCentre(const Spectrum& s, int w, int h, double dc)
{
    if (!s.ok || !s.re || !s.im)
        return ::testing::AssertionFailure() << "no spectrum";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double expected = (x == w / 2 && y == h / 2) ? dc : 0.0;
            if (std::abs(s.re.get()[i] - expected) > 1e-6 * (1 + std::abs(dc))
                || std::abs(s.im.get()[i]) > 1e-6 * (1 + std::abs(dc)))
                return ::testing::AssertionFailure() << "value (" << x << ", " << y << ") = " << s.re.get()[i] << " + "
                                                     << s.im.get()[i] << "i, expected " << expected;
        }
    return ::testing::AssertionSuccess();
}

std::unique_ptr<QImage> Picture(const std::vector<double>& re, const std::vector<double>& im, int w, int h)
{
    return std::unique_ptr<QImage>(MakeSpectrumBitmap(re.data(), im.data(), w, h));
}

/// Gray level of pixel (x, y) of a spectrum picture; fails unless blue, green and red agree
/// and the fourth byte is 0xFF.
/// The gray level of a pixel of a spectrum picture, one byte a pixel.
int Level(const QImage& picture, int x, int y)
{
    EXPECT_EQ(picture.format(), QImage::Format_Grayscale8);
    return picture.constScanLine(y)[x];
}

/// The levels of the straightforward picture: each pixel's logarithm by the library, stretched
/// between the ends.
std::vector<int> StraightforwardLevels(const std::vector<double>& re, const std::vector<double>& im)
{
    std::vector<double> t(re.size());
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (std::size_t i = 0; i < re.size(); ++i) {
        const double m = re[i] * re[i] + im[i] * im[i];
        t[i] = !std::isfinite(m) ? kNoLevel : m == 0.0 ? 0.0 : std::log2(m) * 0.5;
        if (t[i] != kNoLevel) {
            lo = std::min(lo, t[i]);
            hi = std::max(hi, t[i]);
        }
    }
    std::vector<int> levels;
    for (const double v : t) {
        const double level = (v - lo) / (hi - lo) * 255.0;
        levels.push_back(v == kNoLevel || !(hi > lo) ? 0
                         : level >= 255.0            ? 255
                         : level > 0.0               ? static_cast<int>(level)
                                                     : 0);
    }
    return levels;
}

/// A random value in -1 .. 1.
double Symmetric(std::mt19937& gen)
{
    return std::uniform_real_distribution<double>(-1.0, 1.0)(gen);
}

std::vector<int> Levels(const QImage& picture)
{
    std::vector<int> out;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            out.push_back(Level(picture, x, y));
    return out;
}

} // namespace

// Each channel function takes its own byte, whatever 24- or 32-bit format the bitmap has; a
// uniform channel c has the single value c x W x H at the centre.
TEST(ChannelSpectraTest, UniformChannelsHaveOnlyTheirCentreValue)
{
    const int w = 8, h = 4;
    const int r = 10, g = 20, b = 30;
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_BGR888, QImage::Format_RGB888}) {
        SCOPED_TRACE(format);
        QImage image(w, h, format);
        image.fill(QColor(r, g, b));
        EXPECT_TRUE(OnlyCentre(Transform(ForwardFFTRed, image), w, h, r * w * h));
        EXPECT_TRUE(OnlyCentre(Transform(ForwardFFTGreen, image), w, h, g * w * h));
        EXPECT_TRUE(OnlyCentre(Transform(ForwardFFTBlue, image), w, h, b * w * h));
    }
}

TEST(ChannelSpectraTest, GrayTakesOneBytePerPixelOnly)
{
    // Width 2 gives rows padded to 4 bytes: the padding must not become samples.
    QImage indexed(2, 4, QImage::Format_Indexed8);
    QList<QRgb> ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back(qRgb(i, i, i));
    indexed.setColorTable(ramp);
    std::vector<BYTE> packed;
    for (int y = 0; y < 4; ++y) {
        BYTE* row = indexed.scanLine(y);
        std::memset(row, 0xEE, indexed.bytesPerLine());
        for (int x = 0; x < 2; ++x)
            packed.push_back(row[x] = static_cast<BYTE>(17 * y + 5 * x + 3));
    }
    const C2DFFT plan(2, 4);
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_TRUE(plan.Forward8Bit(packed.data(), &re, &im));
    const Plane expectedRe(re), expectedIm(im);
    for (const QImage::Format format : {QImage::Format_Indexed8, QImage::Format_Grayscale8}) {
        const QImage image = format == QImage::Format_Indexed8 ? indexed : indexed.convertToFormat(format);
        const Spectrum s = Transform(ForwardFFTGray, image);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(0, std::memcmp(s.re.get(), expectedRe.get(), 8 * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(s.im.get(), expectedIm.get(), 8 * sizeof(double)));
    }

    // Bitmaps of more than one byte a pixel are refused, never read as one byte a pixel.
    QImage rgb(4, 4, QImage::Format_RGB32);
    rgb.fill(Qt::white);
    const Spectrum refused = Transform(ForwardFFTGray, rgb);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.re, nullptr);
    EXPECT_EQ(refused.im, nullptr);
}

TEST(ChannelSpectraTest, NullSourcesLeaveOutputsAloneAndBadSizesClearThem)
{
    double sentinel = 0;
    for (SpectrumFn fn : {ForwardFFTRed, ForwardFFTGreen, ForwardFFTBlue, ForwardFFTGray}) {
        double* re = &sentinel;
        double* im = &sentinel;
        EXPECT_FALSE(fn(nullptr, &re, &im));
        EXPECT_EQ(re, &sentinel);
        EXPECT_EQ(im, &sentinel);

        QImage odd(3, 4, QImage::Format_Indexed8); // no power-of-two width
        odd.fill(0);
        EXPECT_FALSE(fn(&odd, &re, &im));
        EXPECT_EQ(re, nullptr);
        EXPECT_EQ(im, nullptr);
    }
    double* re = &sentinel;
    double* im = &sentinel;
    EXPECT_FALSE(ForwardFFTImage(nullptr, &re, &im));
    EXPECT_EQ(re, &sentinel);
    EXPECT_EQ(im, &sentinel);
}

TEST(ChannelSpectraTest, FrameSamplesBySignAndDepth)
{
    // 0x8000 is -32768 in a signed frame and 32768 in an unsigned one.
    const std::vector<std::uint16_t> samples(4, 0x8000);
    const MCImage signedFrame(samples.data(), 2, 2, 16, 1, -32768, 32767, 0, 65536);
    const MCImage unsignedFrame(samples.data(), 2, 2, 16, 0, 0, 65535, 32768, 65536);
    EXPECT_TRUE(OnlyCentre(RunImage(signedFrame), 2, 2, -32768.0 * 4));
    EXPECT_TRUE(OnlyCentre(RunImage(unsignedFrame), 2, 2, 32768.0 * 4));

    // An 8-bit frame is read from its 65536 one-byte samples behind the palette.
    const std::vector<BYTE> bytes(256 * 256, 7);
    const MCImage gray8(bytes.data(), 256, 256, 8, 0, 0, 255, 128, 256);
    EXPECT_TRUE(OnlyCentre(RunImage(gray8), 256, 256, 7.0 * 65536));
}

TEST(ChannelSpectraTest, FramesWithoutASampleTransformAreRefused)
{
    const std::vector<std::uint32_t> samples32(4, 100);
    const MCImage gray32(samples32.data(), 2, 2, 0, 0, 1000, 500, 1000);
    ASSERT_EQ(gray32.Header()->Layout(), MCIMAGE_GRAY32);
    const std::vector<BYTE> rgb(12, 50);
    const MCImage rgb24(rgb.data(), 2, 2, 24, 0, 0, 255, 128, 256);
    const std::vector<BYTE> gray(6, 1);
    const MCImage notPowerOfTwo(gray.data(), 3, 2, 8, 0, 0, 255, 128, 256);
    MCImage shortBlock(gray.data(), 2, 2, 8, 0, 0, 255, 128, 256);
    shortBlock.m_nSize -= 1; // the block ends before its last sample
    MCImage empty(QImage{});
    for (const MCImage* pImage : std::vector<const MCImage*>{&gray32, &rgb24, &notPowerOfTwo, &shortBlock, &empty}) {
        double sentinel = 0;
        double* re = &sentinel;
        double* im = &sentinel;
        EXPECT_FALSE(ForwardFFTImage(pImage, &re, &im));
        EXPECT_EQ(re, nullptr);
        EXPECT_EQ(im, nullptr);
    }
}

TEST(ChannelSpectraTest, UniformBitmapPictureIsWhiteAtTheCentreOnly)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(3, 3, 3));
    const Spectrum s = Transform(ForwardFFTGreen, image);
    ASSERT_TRUE(s.ok);
    const std::unique_ptr<QImage> picture(MakeSpectrumBitmap(s.re.get(), s.im.get(), 8, 4));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->format(), QImage::Format_Grayscale8);
    ASSERT_EQ(picture->size(), QSize(8, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Level(*picture, x, y), x == 4 && y == 2 ? 255 : 0) << x << ", " << y;
}

TEST(ChannelSpectraTest, PictureStretchesTheLogarithmBetweenItsFiniteEnds)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::vector<double> re, im;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"AllZero", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"AllOnes", {1, 0, -1, 0.6}, {0, 1, 0, 0.8}, {0, 0, 0, 0}},
        // log2: 0 stays 0, 0.5 gives -1, 4 gives 2, 2 gives 1: stretched over -1 .. 2.
        {"BelowOneDarkerThanZero", {0, 0.5, 4, 2}, {0, 0, 0, 0}, {85, 0, 255, 170}},
        // Values that are not finite stay out of the range and are drawn black.
        {"NotFinite", {kNaN, 0.5, kInf, 4}, {0, 0, 0, 0}, {0, 0, 0, 255}},
        {"NothingFinite", {kNaN, kInf, -kInf, kNaN}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"OverflowingMagnitude", {1e300, 2, 4, 1}, {1e300, 0, 0, 0}, {0, 127, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = Picture(c.re, c.im, 2, 2);
        ASSERT_TRUE(picture);
        EXPECT_EQ(Levels(*picture), c.levels);
    }
}

// The picture's fast route against the straightforward one (each pixel's logarithm by the
// library, stretched between the ends), byte for byte: a spectrum of an image, magnitudes over
// the whole double range with zeros, subnormals and values that are not finite, and magnitudes
// placed on and next to the boundaries between two levels. Rows of an odd width end in pixels
// the vector steps do not cover.
TEST(ChannelSpectraTest, PictureKeepsEveryByteOfTheStraightforwardLogarithm)
{
    const auto expected = [](const std::vector<double>& re, const std::vector<double>& im) {
        return StraightforwardLevels(re, im);
    };
    constexpr int w = 37, h = 29;
    std::mt19937 gen(12);
    std::vector<double> re(w * h), im(w * h);

    // A spectrum of a 16-bit image (the sides need not be powers of two for the picture).
    const C2DFFT plan(64, 16);
    std::vector<std::uint16_t> words(64 * 16);
    for (auto& v : words)
        v = static_cast<std::uint16_t>(gen());
    double* sr = nullptr;
    double* si = nullptr;
    ASSERT_TRUE(plan.ForwardReal16Bit(words.data(), false, &sr, &si));
    const Plane specRe(sr), specIm(si);
    std::vector<double> imageRe(specRe.get(), specRe.get() + 64 * 16);
    std::vector<double> imageIm(specIm.get(), specIm.get() + 64 * 16);
    const auto imagePicture = Picture(imageRe, imageIm, 64, 16);
    ASSERT_TRUE(imagePicture);
    EXPECT_EQ(Levels(*imagePicture), expected(imageRe, imageIm));

    // Any magnitude a double can hold, and the special ones.
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-1074, 511);
    for (std::size_t i = 0; i < re.size(); ++i) {
        re[i] = std::ldexp(mantissa(gen), exponent(gen));
        im[i] = std::ldexp(mantissa(gen), exponent(gen));
    }
    re[3] = im[3] = 0.0;
    re[5] = std::numeric_limits<double>::denorm_min();
    im[5] = 0.0;
    re[8] = std::numeric_limits<double>::infinity();
    re[13] = std::numeric_limits<double>::quiet_NaN();
    re[21] = 1e300; // squares past the double range
    const auto widePicture = Picture(re, im, w, h);
    ASSERT_TRUE(widePicture);
    EXPECT_EQ(Levels(*widePicture), expected(re, im));

    // Ends at 2^-10 and 2^20 (half logarithms -10 and 20), then magnitudes whose half
    // logarithm is on a level's boundary, one or a few ulps beside it, or in between.
    std::fill(im.begin(), im.end(), 0.0);
    re[0] = std::ldexp(1.0, -10);
    re[1] = std::ldexp(1.0, 20);
    std::uniform_int_distribution<int> levelOf(0, 255);
    for (std::size_t i = 2; i < re.size(); ++i) {
        const double t = -10.0 + 30.0 * levelOf(gen) / 255.0;
        const int ulps = static_cast<int>(i % 7) - 3; // -3 .. 3
        re[i] = std::exp2(t);
        for (int k = 0; k < std::abs(ulps); ++k)
            re[i] = std::nextafter(re[i], ulps < 0 ? 0.0 : 1e300);
        if (i % 11 == 0) // between two boundaries
            re[i] = std::exp2(t + 0.05);
    }
    const auto edgePicture = Picture(re, im, w, h);
    ASSERT_TRUE(edgePicture);
    EXPECT_EQ(Levels(*edgePicture), expected(re, im));

    // Real parts on and up to 3 ulps beside each threshold, the smallest real part whose level
    // reaches k (by bisection over bit patterns with the straightforward levels), for wide and
    // narrow stretches (levels thinner than a binade's 64th, or a few ulps apart), with a zero,
    // at the top of the double range and among subnormal squares.
    struct Range
    {
        const char* name;
        double reLo, reHi;
        bool bZero;
    };
    const Range ranges[] = {
        {"Wide", 1e-3, 1e9, false},
        {"WithZero", 0.25, 4.0, true},
        {"Narrow", 1.0, 1.0 + 1e-9, false},
        {"FewUlps", 1.0, 1.0 + 40 * std::numeric_limits<double>::epsilon(), false},
        {"HugeEnds", 1e-150, 1.3e154, false},
        {"SubnormalSquares", 2e-162, 1e-155, true},
    };
    constexpr int tw = 45, th = 40;
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        std::vector<double> tre(tw * th, r.reLo), tim(tw * th, 0.0);
        tre[1] = r.reHi;
        tre[2] = r.bZero ? 0.0 : r.reLo;
        const std::vector<double> ends(tre.begin(), tre.begin() + 3);
        const auto levelOf = [&](double v) {
            std::vector<double> probe = ends;
            probe.push_back(v);
            return expected(probe, {0.0, 0.0, 0.0, 0.0}).back();
        };
        std::uint64_t loBits, hiBits;
        std::memcpy(&loBits, &r.reLo, sizeof loBits);
        std::memcpy(&hiBits, &r.reHi, sizeof hiBits);
        std::size_t i = 3;
        for (int k = 1; k <= 255; ++k) {
            std::uint64_t below = loBits, above = hiBits;
            while (above - below > 1) {
                const std::uint64_t mid = below + (above - below) / 2;
                double v;
                std::memcpy(&v, &mid, sizeof v);
                (levelOf(v) >= k ? above : below) = mid;
            }
            for (int ulps = -3; ulps <= 3; ++ulps) { // kept within the ends
                const std::uint64_t bits = std::clamp<std::uint64_t>(above + ulps, loBits, hiBits);
                std::memcpy(&tre[i++], &bits, sizeof(double));
            }
        }
        const auto thresholdPicture = Picture(tre, tim, tw, th);
        ASSERT_TRUE(thresholdPicture);
        EXPECT_EQ(Levels(*thresholdPicture), expected(tre, tim));
    }
}

TEST(ChannelSpectraTest, PictureNeedsBothPlanesAndASize)
{
    const std::vector<double> plane(4, 1.0);
    EXPECT_EQ(MakeSpectrumBitmap(nullptr, plane.data(), 2, 2), nullptr);
    EXPECT_EQ(MakeSpectrumBitmap(plane.data(), nullptr, 2, 2), nullptr);
    EXPECT_EQ(MakeSpectrumBitmap(plane.data(), plane.data(), 0, 2), nullptr);
    EXPECT_EQ(MakeSpectrumBitmap(plane.data(), plane.data(), std::size_t{1} << 40, 2), nullptr);
}

// Filtering rows while measuring them for the picture (MultiplyMeasureSpectrumRow, into other
// planes or in place, and MeasureSpectrumRow on rows filtered before) against multiplying the
// planes first and drawing their picture after: the same products bit for bit and the same
// picture, for planes of zeros, a single value, zero gains, products that overflow or fall to
// subnormals and zero, values that are not finite, a narrow range, and widths the vector steps
// do not fill.
TEST(ChannelSpectraTest, MeasuredRowsGiveThePictureOfMultiplyingFirst)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    using Fill = void (*)(std::mt19937 & gen, std::size_t i, double* re, double* im, double* gain);
    struct Case
    {
        const char* name;
        std::size_t w, h;
        Fill fill;
    };
    const Case cases[] = {
        {"Zeros", 8, 4,
         [](std::mt19937& gen, std::size_t, double* re, double* im, double* gain) {
             *re = *im = 0.0;
             *gain = Symmetric(gen);
         }},
        {"OneValue", 9, 3,
         [](std::mt19937&, std::size_t i, double* re, double* im, double* gain) {
             *re = i == 13 ? 3.0 : 0.0;
             *im = i == 13 ? -4.0 : 0.0;
             *gain = 0.5;
         }},
        {"ZeroGains", 16, 2,
         [](std::mt19937& gen, std::size_t i, double* re, double* im, double* gain) {
             *re = Symmetric(gen) * 1e3;
             *im = Symmetric(gen) * 1e3;
             *gain = i % 5 == 0 ? Symmetric(gen) : 0.0;
         }},
        {"HugeAndTiny", 37, 5,
         [](std::mt19937& gen, std::size_t, double* re, double* im, double* gain) {
             std::uniform_int_distribution<int> exponent(-1074, 1023), gainExponent(-600, 600);
             *re = std::ldexp(Symmetric(gen), exponent(gen));
             *im = std::ldexp(Symmetric(gen), exponent(gen));
             *gain = std::ldexp(std::abs(Symmetric(gen)), gainExponent(gen));
         }},
        {"NotFinite", 7, 7,
         [](std::mt19937& gen, std::size_t i, double* re, double* im, double* gain) {
             *re = i % 6 == 1 ? kNaN : i % 9 == 2 ? -kInf : Symmetric(gen);
             *im = i % 8 == 3 ? kInf : Symmetric(gen);
             *gain = i % 7 == 4 ? 0.0 : i % 11 == 5 ? kInf : 0.5 + Symmetric(gen);
         }},
        {"Narrow", 1, 11,
         [](std::mt19937&, std::size_t i, double* re, double* im, double* gain) {
             *re = 1.0 + static_cast<double>(i) * std::numeric_limits<double>::epsilon();
             *im = 0.0;
             *gain = 1.0;
         }},
        {"Spectrum", 64, 16,
         [](std::mt19937& gen, std::size_t i, double* re, double* im, double* gain) {
             *re = Symmetric(gen) * 4e6;
             *im = Symmetric(gen) * 4e6;
             *gain = 1.0 / (0.414 * std::pow(static_cast<double>(i % 64) / 10.0, 4.0) + 1.0);
         }},
    };
    const auto samePlane = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.w * c.h;
        std::mt19937 gen(5);
        std::vector<double> re(n), im(n), gain(n);
        for (std::size_t i = 0; i < n; ++i)
            c.fill(gen, i, &re[i], &im[i], &gain[i]);

        // The plain rule: multiply the planes, then draw them.
        std::vector<double> plainRe = re, plainIm = im;
        for (std::size_t y = 0; y < c.h; ++y)
            MultiplyMask2DRow(plainRe.data(), plainIm.data(), gain.data(), c.w, y);
        const auto plain = Picture(plainRe, plainIm, static_cast<int>(c.w), static_cast<int>(c.h));
        ASSERT_TRUE(plain);

        std::vector<double> outRe(n), outIm(n), inPlaceRe = re, inPlaceIm = im;
        std::vector<SpectrumRowRange> outRows(c.h), inPlaceRows(c.h), measuredRows(c.h);
        for (std::size_t y = 0; y < c.h; ++y) {
            const std::size_t o = y * c.w;
            MultiplyMeasureSpectrumRow(re.data() + o, im.data() + o, gain.data() + o, outRe.data() + o,
                                       outIm.data() + o, c.w, &outRows[y]);
            MultiplyMeasureSpectrumRow(inPlaceRe.data() + o, inPlaceIm.data() + o, gain.data() + o,
                                       inPlaceRe.data() + o, inPlaceIm.data() + o, c.w, &inPlaceRows[y]);
            MeasureSpectrumRow(plainRe.data() + o, plainIm.data() + o, c.w, &measuredRows[y]);
        }
        EXPECT_TRUE(samePlane(outRe, plainRe) && samePlane(outIm, plainIm));
        EXPECT_TRUE(samePlane(inPlaceRe, plainRe) && samePlane(inPlaceIm, plainIm));
        for (const auto* rows : {&outRows, &inPlaceRows, &measuredRows}) {
            const std::unique_ptr<QImage> picture(
                MakeSpectrumBitmap(plainRe.data(), plainIm.data(), c.w, c.h, rows->data()));
            ASSERT_TRUE(picture);
            EXPECT_TRUE(*picture == *plain);
        }
    }
    const std::vector<double> plane(4, 1.0);
    EXPECT_EQ(MakeSpectrumBitmap(plane.data(), plane.data(), 2, 2, nullptr), nullptr);
}

// A picture large enough to be written past the cache has the straightforward bytes too.
TEST(ChannelSpectraTest, LargePictureKeepsTheStraightforwardBytes)
{
    constexpr int w = 1024, h = 1032; // rows of whole vectors, past the size that streams
    std::mt19937 gen(9);
    std::vector<double> re(std::size_t{w} * h), im(re.size());
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (std::size_t i = 0; i < re.size(); ++i) {
        re[i] = i % 4099 == 0 ? 0.0 : std::ldexp(Symmetric(gen), exponent(gen));
        im[i] = std::ldexp(Symmetric(gen), exponent(gen));
    }
    const auto picture = Picture(re, im, w, h);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(Levels(*picture) == StraightforwardLevels(re, im));
}

// The canvas draws what MakeSpectrumBitmap makes: over a picture that only it holds, and into a
// new picture where the old one is shared with another image (which keeps its pixels) or has
// another size.
TEST(ChannelSpectraTest, CanvasDrawsThePictureOverItsOwnOnly)
{
    const int w = 16, h = 8;
    std::vector<double> re(w * h), im(w * h);
    for (int i = 0; i < w * h; ++i) {
        re[static_cast<std::size_t>(i)] = std::sin(i * 0.7) * (i % 5);
        im[static_cast<std::size_t>(i)] = i % 7 == 0 ? 0.0 : std::cos(i * 0.3);
    }
    std::vector<SpectrumRowRange> rows(h);
    for (int y = 0; y < h; ++y)
        MeasureSpectrumRow(re.data() + y * w, im.data() + y * w, w, &rows[static_cast<std::size_t>(y)]);
    const auto expected = Picture(re, im, w, h);
    ASSERT_TRUE(expected);

    QImage own(w, h, QImage::Format_Grayscale8);
    own.fill(77);
    const uchar* pOwnBits = own.constBits();
    QImage shared(w, h, QImage::Format_Grayscale8);
    shared.fill(77);
    const QImage holder = shared;
    QImage small(w, h / 2, QImage::Format_Grayscale8);
    small.fill(77);
    for (QImage* pOld : {&own, &shared, &small, static_cast<QImage*>(nullptr)}) {
        CSpectrumCanvas canvas;
        ASSERT_TRUE(canvas.Begin(pOld, w, h));
        canvas.Draw(re.data(), im.data(), rows.data());
        const std::unique_ptr<QImage> made(canvas.TakeNew());
        if (pOld == &own) {
            EXPECT_FALSE(made);
            EXPECT_EQ(own.constBits(), pOwnBits); // drawn where it is
            EXPECT_TRUE(own == *expected);
        } else {
            ASSERT_TRUE(made);
            EXPECT_TRUE(*made == *expected);
        }
    }
    EXPECT_EQ(holder.constScanLine(0)[0], 77);
    EXPECT_EQ(shared.constScanLine(0)[0], 77);
    EXPECT_EQ(small.constScanLine(0)[0], 77);
    CSpectrumCanvas none;
    EXPECT_FALSE(none.Begin(nullptr, 0, h));
}
