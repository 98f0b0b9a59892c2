/*
 * Tests CDicomFile's per-frame pixel helpers on small data sets built in memory with TestDataSet,
 * so no file is read. Colour layouts and photometric interpretations are turned into interleaved
 * image order. Samples of 8, 12 and 16 bits are widened to 16-bit words. Ranges of 16-bit and
 * 32-bit samples are scanned with pixel padding left out and clamped to the smallest and largest
 * pixel value elements, which are read by VR or by length. A default window comes from a range or
 * from the window and rescale elements. Each case builds a data set, calls one method and checks
 * the buffer it returns or its out values.
 */
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// Deleter for the buffers the prepare methods return, which these tests release with std::free.
struct FreeBytes
{
    void operator()(BYTE* p) const noexcept { std::free(p); }
};

// size is taken by reference so that it is read inside Take, after the prepare call in the same
// argument list has written it; the order in which call arguments are evaluated is unspecified. A
// null buffer gives an empty vector, which the cases use for "no buffer". The owner frees p on
// every path.
std::vector<BYTE> Take(BYTE* p, const UINT& size) // size read after the call filled it
{
    std::unique_ptr<BYTE, FreeBytes> owner(p);
    if (!p)
        return {};
    return std::vector<BYTE>(p, p + size);
}

// Transfer syntax UIDs: Explicit VR Little Endian for native frames, and three JPEG family
// syntaxes whose frames come from a codec and are taken as interleaved.
const char* kExplicitLE = "1.2.840.10008.1.2.1";
const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
const char* kJpeg2000 = "1.2.840.10008.1.2.4.90";

// One layout case: samples per pixel, planar configuration (0 interleaved, 1 planar), frame size
// in rows and columns, the raw frame bytes and the bytes expected back.
struct PrepareCase
{
    const char* name;
    const char* photometric;
    int samples;
    int planar;
    int rows;
    int columns;
    const char* syntax;
    std::vector<BYTE> frame;
    std::vector<BYTE> expected; ///< empty: no buffer
    // Makes gtest print a failing parameter by its name rather than as raw bytes.
    friend void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }
};

class PrepareFramePixelsTest : public ::testing::TestWithParam<PrepareCase>
{};

TEST_P(PrepareFramePixelsTest, GivesImageOrderSamples)
{
    const PrepareCase& c = GetParam();
    CDicomFile file;
    TestDataSet(file)
        .TransferSyntax(c.syntax)
        .Image(c.rows, c.columns, c.samples, 8, c.photometric)
        .US(0x0028, 0x0006, c.planar)
        .Done();
    UINT size = 0;
    // An exact-size copy, so that a read past the frame shows under the address sanitizer.
    std::vector<BYTE> frame = c.frame;
    // The frame pointer and length go in as a pair and the method writes the result size through
    // &size, which Take reads afterwards.
    EXPECT_EQ(Take(file.PrepareFramePixels(frame.data(), frame.size(), &size), size), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, PrepareFramePixelsTest, ::testing::Values(
    PrepareCase{"PlanarRgb", "RGB", 3, 1, 1, 2, kExplicitLE, {10, 11, 20, 21, 30, 31}, {10, 20, 30, 11, 21, 31}},
    PrepareCase{"InterleavedRgb", "RGB", 3, 0, 1, 1, kExplicitLE, {1, 2, 3}, {1, 2, 3}},
    PrepareCase{"YbrFullGray", "YBR_FULL", 3, 0, 1, 1, kExplicitLE, {128, 128, 128}, {128, 128, 128}},
    PrepareCase{"YbrFullRed", "YBR_FULL", 3, 0, 1, 1, kExplicitLE, {0, 128, 255}, {178, 0, 0}},
    PrepareCase{"YbrFullPlanar", "YBR_FULL", 3, 1, 1, 2, kExplicitLE, {0, 128, 128, 128, 255, 128},
                {178, 0, 0, 128, 128, 128}},
    PrepareCase{"YbrFull422", "YBR_FULL_422", 3, 0, 1, 2, kExplicitLE, {0, 255, 128, 128}, {0, 0, 0, 255, 255, 255}},
    // Limited range: Y 16 is black and Y 235 white, not dark gray and a clipped near-white.
    PrepareCase{"YbrPartial422Black", "YBR_PARTIAL_422", 3, 0, 1, 2, kExplicitLE, {16, 16, 128, 128},
                {0, 0, 0, 0, 0, 0}},
    PrepareCase{"YbrPartial422White", "YBR_PARTIAL_422", 3, 0, 1, 2, kExplicitLE, {235, 126, 128, 128},
                {255, 255, 255, 128, 128, 128}},
    PrepareCase{"Ybr422OddColumns", "YBR_FULL_422", 3, 0, 1, 3, kExplicitLE, {1, 2, 128, 128, 3, 4}, {}},
    PrepareCase{"Argb", "ARGB", 4, 0, 1, 1, kExplicitLE, {255, 1, 2, 3}, {1, 2, 3, 255}},
    PrepareCase{"ArgbPlanar", "ARGB", 4, 1, 1, 2, kExplicitLE, {9, 8, 1, 4, 2, 5, 3, 6}, {1, 2, 3, 9, 4, 5, 6, 8}},
    PrepareCase{"Cmyk", "CMYK", 4, 0, 1, 1, kExplicitLE, {10, 20, 30, 100}, {145, 135, 125, 0}},
    // More ink than white clamps to black instead of wrapping to a bright value.
    PrepareCase{"CmykClamps", "CMYK", 4, 0, 1, 1, kExplicitLE, {200, 20, 30, 100}, {0, 135, 125, 0}},
    PrepareCase{"CmykPlanar", "CMYK", 4, 1, 1, 2, kExplicitLE, {0, 10, 0, 20, 0, 30, 0, 100},
                {255, 255, 255, 0, 145, 135, 125, 0}},
    PrepareCase{"Monochrome", "MONOCHROME2", 1, 0, 1, 3, kExplicitLE, {0, 7, 255}, {0, 7, 255}},
    // Frames shorter than the interpretation needs are refused, never read past.
    PrepareCase{"RgbWithOneSample", "RGB", 1, 0, 1, 2, kExplicitLE, {1, 2}, {}},
    PrepareCase{"ArgbWithThreeSamples", "ARGB", 3, 0, 1, 2, kExplicitLE, {1, 2, 3, 4, 5, 6}, {}},
    PrepareCase{"CmykWithThreeSamples", "CMYK", 3, 1, 1, 2, kExplicitLE, {1, 2, 3, 4, 5, 6}, {}},
    PrepareCase{"YbrFullShort", "YBR_FULL", 3, 1, 2, 2, kExplicitLE, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
    PrepareCase{"UnknownInterpretation", "HSV", 3, 0, 1, 1, kExplicitLE, {1, 2, 3}, {}},
    // Codec output is interleaved whatever the planar configuration says.
    PrepareCase{"JpegRgbPlanarTagIgnored", "RGB", 3, 1, 1, 2, kJpegBaseline, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    PrepareCase{"JpegLosslessYbrFull", "YBR_FULL", 3, 1, 1, 2, kJpegLossless, {0, 128, 255, 128, 128, 128},
                {178, 0, 0, 128, 128, 128}},
    PrepareCase{"JpegCmykRefused", "CMYK", 4, 0, 1, 1, kJpegBaseline, {1, 2, 3, 4}, {}},
    PrepareCase{"Jpeg2000YbrPlanarTagIgnored", "YBR_ICT", 3, 1, 1, 2, kJpeg2000, {1, 2, 3, 4, 5, 6},
                {1, 2, 3, 4, 5, 6}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PrepareFrameSamples16Test, UnpacksTwelveBitGroups)
{
    struct Case
    {
        int columns;
        std::vector<BYTE> frame;
        std::vector<int> expected;
    };
    // Worked example: 0x01, 0x23, 0x45 hold two 12-bit samples. The first is 0x01 with the low
    // nibble 3 of 0x23 on top, giving 0x301; the second is 0x45 shifted up four bits with the high
    // nibble 2 below, giving 0x452.
    const Case cases[] = {
        {2, {0x01, 0x23, 0x45}, {0x301, 0x452}},
        // An odd count ends in a short group: its low byte and, when present, the next nibble.
        {3, {0x01, 0x23, 0x45, 0x67}, {0x301, 0x452, 0x67}},
        {3, {0x01, 0x23, 0x45, 0x67, 0x89}, {0x301, 0x452, 0x967}},
        {3, {0x01, 0x23, 0x45}, {}}, // too short
    };
    for (const Case& c : cases) {
        CDicomFile file;
        TestDataSet(file).Image(1, c.columns, 1, 12, "MONOCHROME2", 12).Done();
        std::vector<BYTE> frame = c.frame;
        UINT size = 0;
        // Expected values are compared as little-endian 16-bit words; an empty expectation means
        // the call must return null.
        EXPECT_EQ(Take(file.PrepareFrameSamples16(frame.data(), frame.size(), &size), size),
                  c.expected.empty() ? std::vector<BYTE>{} : Le16Bytes(c.expected))
            << c.columns << " columns, " << c.frame.size() << " bytes";
    }
}

TEST(PrepareFrameSamples16Test, WidensBytesCopiesWordsAndRefusesOtherDepths)
{
    CDicomFile file8;
    TestDataSet(file8).Image(1, 2, 1, 8, "MONOCHROME2").Done();
    std::vector<BYTE> bytes = {7, 200};
    UINT size = 0;
    // 8-bit samples become words with a zero high byte: 7 becomes 07 00 and 200 becomes C8 00.
    EXPECT_EQ(Take(file8.PrepareFrameSamples16(bytes.data(), bytes.size(), &size), size), Le16Bytes({7, 200}));

    CDicomFile file16;
    TestDataSet(file16).Image(1, 2, 1, 16, "MONOCHROME2").Done();
    std::vector<BYTE> words = Le16Bytes({1000, 65535});
    EXPECT_EQ(Take(file16.PrepareFrameSamples16(words.data(), words.size(), &size), size), words);
    std::vector<BYTE> shortFrame = Le16Bytes({1000});
    // Two columns of 16 bits need four bytes; two bytes are refused rather than read past.
    EXPECT_EQ(file16.PrepareFrameSamples16(shortFrame.data(), shortFrame.size(), &size), nullptr);

    CDicomFile file24;
    TestDataSet(file24).Image(1, 1, 1, 24, "MONOCHROME2").Done();
    std::vector<BYTE> three = {1, 2, 3};
    // 24-bit samples are refused, and so is a null frame.
    EXPECT_EQ(file24.PrepareFrameSamples16(three.data(), three.size(), &size), nullptr);
    EXPECT_EQ(file24.PrepareFrameSamples16(nullptr, 0, &size), nullptr);
}

struct Range
{
    int min;
    int max;
};

// Packs the samples as little-endian words and scans them. Note the out order: maximum first, then
// minimum. It also checks that the signedness flag follows Pixel Representation.
Range Range16(CDicomFile& file, const std::vector<int>& samples)
{
    const std::vector<BYTE> bytes = Le16Bytes(samples);
    Range r{};
    BYTE bSigned = 0;
    file.GetPixelRange16(bytes.data(), static_cast<UINT>(bytes.size()), &r.max, &r.min, &bSigned);
    EXPECT_EQ(bSigned, file.m_nPixelRepresentation > 0 ? 1 : 0);
    return r;
}

TEST(PixelRangeTest, SixteenBitRangesSkipPadding)
{
    // Without padding every sample counts, 65535 (a saturated detector's) too.
    CDicomFile plain;
    TestDataSet(plain).Image(1, 3, 1, 16, "MONOCHROME2").Done();
    Range r = Range16(plain, {0, 100, 65535});
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(r.max, 65535);
    r = Range16(plain, {7, 100, 300});
    EXPECT_EQ(r.min, 7);
    EXPECT_EQ(r.max, 300);
    // The widening to 0..255 seen for 32-bit data without value elements does not happen here, so
    // 0..200 stays 0..200.
    r = Range16(plain, {0, 200}); // no widening to 0..255 for 16-bit data
    EXPECT_EQ(r.max, 200);

    CDicomFile padded;
    // Pixel Padding Value 0: zeros are left out of the range.
    TestDataSet(padded).Image(1, 3, 1, 16, "MONOCHROME2").US(0x0028, 0x0120, 0).Done();
    r = Range16(padded, {0, 100, 65535});
    EXPECT_EQ(r.min, 100);
    EXPECT_EQ(r.max, 65535);
    // With every sample padding nothing is left, and the range comes back as the sentinels
    // 268435455 and -268435455.
    r = Range16(padded, {0, 0});
    EXPECT_EQ(r.min, 268435455);
    EXPECT_EQ(r.max, -268435455);
    // The empty-range sentinels passed on as max and min give the fallback window, center 127 and
    // width 256.
    padded.SetDefaultWindow(r.max, r.min);
    EXPECT_EQ(padded.m_nWindowCenter, 127);
    EXPECT_EQ(padded.m_nWindowWidth, 256);

    CDicomFile signedData;
    TestDataSet(signedData).Image(1, 3, 1, 16, "MONOCHROME2").US(0x0028, 0x0103, 1).Done();
    // -1 is written as the word 0xFFFF and, with Pixel Representation 1, read back as -1 instead
    // of 65535.
    r = Range16(signedData, {-1000, 3000, -1}); // -1 is 0xFFFF, a value for signed data
    EXPECT_EQ(r.min, -1000);
    EXPECT_EQ(r.max, 3000);

    // Frames longer than the scan's blocks: extremes in a full block and in the tail.
    std::vector<int> many(37, 500);
    many[15] = 9000;
    many[31] = 65535;
    many[36] = 7;
    r = Range16(plain, many);
    EXPECT_EQ(r.min, 7);
    EXPECT_EQ(r.max, 65535);
    many[31] = 500;
    r = Range16(plain, many);
    EXPECT_EQ(r.max, 9000);
    std::vector<int> wide(37, -5);
    wide[16] = 32767;
    wide[35] = -32768;
    r = Range16(signedData, wide);
    EXPECT_EQ(r.min, -32768);
    EXPECT_EQ(r.max, 32767);
    CDicomFile signedPadded;
    // 0xFFFB read as a signed word is 65531 - 65536 = -5, so the padding value matches the many -5
    // samples.
    TestDataSet(signedPadded).Image(1, 3, 1, 16, "MONOCHROME2").US(0x0028, 0x0103, 1).US(0x0028, 0x0120, 0xFFFB).Done();
    r = Range16(signedPadded, wide); // -5 is the padding value
    EXPECT_EQ(r.min, -32768);
    EXPECT_EQ(r.max, 32767);
    // Forty padding samples leave nothing, so the same sentinels as the unsigned all-padding case
    // come back.
    r = Range16(signedPadded, std::vector<int>(40, -5));
    EXPECT_EQ(r.min, 268435455);
    EXPECT_EQ(r.max, -268435455);
}

// Padding is the Pixel Padding Value, or every value from it to the Pixel Padding Range Limit
// (either way round), taken as samples of the pixel representation; a limit alone names none.
// The 16-bit range leaves all of it out, in the scan's blocks and in its tail, as does the
// 32-bit range.
TEST(PixelRangeTest, PaddingIsTheValueOrTheRangeToItsLimit)
{
    // lo and hi give the padding the data set should yield. In "LimitBelowTheValue" the value 100
    // and the limit 0 give 0..100, so 101 is the smallest sample left. In the signed case 0xF830
    // is 63536 - 65536 = -2000 and 0xFC18 is -1000.
    const struct
    {
        const char* name;
        bool bSigned;
        std::vector<BYTE> value, limit; ///< raw US values; empty: no element
        long long lo, hi;               ///< the padding; lo > hi: none
        std::vector<int> samples;       ///< placed in a block and in the tail
        int min, max;
    } cases[] = {
        {"Value", false, Le16Bytes({0}), {}, 0, 0, {0, 2000, 2000}, 2000, 2000},
        {"LimitBelowTheValue", false, Le16Bytes({100}), Le16Bytes({0}), 0, 100, {0, 50, 100, 101, 4000}, 101, 4000},
        {"SignedRangeFromUnsignedWords",
         true,
         Le16Bytes({0xF830}),
         Le16Bytes({0xFC18}),
         -2000,
         -1000,
         {-2000, -1500, -1000, -999, 3000},
         -999,
         3000},
        {"LimitWithoutValue", false, {}, Le16Bytes({100}), 1, 0, {0, 100, 65535}, 0, 65535},
        {"ValueIs65535", false, Le16Bytes({65535}), {}, 65535, 65535, {0, 100, 65535}, 0, 100},
    };
    // Each case builds its own file; padding elements are added raw as US so that their bytes are
    // exactly the words given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        TestDataSet set(file);
        set.Image(1, 3, 1, 16, "MONOCHROME2").US(0x0028, 0x0103, c.bSigned ? 1 : 0);
        if (!c.value.empty())
            set.Raw(0x0028, 0x0120, "US", c.value);
        if (!c.limit.empty())
            set.Raw(0x0028, 0x0121, "US", c.limit);
        set.Done();
        const SamplePadding padding = file.GetPixelPadding(16);
        // The empty result is checked only through Empty(), since its lo and hi are not part of
        // the contract here.
        if (c.lo > c.hi) {
            EXPECT_TRUE(padding.Empty());
        } else {
            EXPECT_EQ(padding.lo, c.lo);
            EXPECT_EQ(padding.hi, c.hi);
        }
        // Forty samples filled with the last case sample, which is not padding in any case. The
        // case samples go at index 3 onward and again at 33 + i % 7; the % 7 keeps those copies
        // within the last index, 39.
        std::vector<int> samples(40, c.samples.back());
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            samples[3 + i] = samples[33 + i % 7] = c.samples[i];
        const Range r = Range16(file, samples);
        EXPECT_EQ(r.min, c.min);
        EXPECT_EQ(r.max, c.max);
    }

    // 32-bit padding read from UL values: bytes 0,1,0,0 are 256 and 0,3,0,0 are 768. So 256, 700
    // and 768 are padding, and 200..769 remains.
    CDicomFile wide;
    TestDataSet(wide)
        .Image(1, 3, 1, 32, "MONOCHROME2")
        .Raw(0x0028, 0x0120, "UL", {0, 1, 0, 0})
        .Raw(0x0028, 0x0121, "UL", {0, 3, 0, 0})
        .Done();
    std::vector<int> samples = {256, 700, 768, 769, 200};
    Range r{};
    // 20 bytes are the five 4-byte samples. A null signedness pointer is accepted.
    wide.GetPixelRange32(samples.data(), 20, &r.max, &r.min, nullptr);
    EXPECT_EQ(r.min, 200);
    EXPECT_EQ(r.max, 769);
}

TEST(PixelRangeTest, ThirtyTwoBitRangesClampToTheValueElements)
{
    CDicomFile small;
    TestDataSet(small).Image(1, 3, 1, 32, "MONOCHROME2").Done();
    std::vector<int> samples = {3, 90, 40};
    Range r{};
    BYTE bSigned = 1;
    // Without value elements a 32-bit range of 3..90 is widened to 0..255, and the signedness flag
    // is cleared to 0.
    small.GetPixelRange32(samples.data(), 12, &r.max, &r.min, &bSigned);
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(r.max, 255);
    EXPECT_EQ(bSigned, 0);

    CDicomFile clamped;
    TestDataSet(clamped)
        .Image(1, 3, 1, 32, "MONOCHROME2")
        .Raw(0x0028, 0x0106, "US", Le16Bytes({10}))
        .Raw(0x0028, 0x0107, "US", Le16Bytes({1000}))
        .Done();
    samples = {5, 50, 5000};
    // Samples are clamped in place to Smallest 10 and Largest 1000: 5 becomes 10 and 5000 becomes
    // 1000, so the range is 10..1000.
    clamped.GetPixelRange32(samples.data(), 12, &r.max, &r.min, &bSigned);
    EXPECT_EQ(samples, (std::vector<int>{10, 50, 1000}));
    EXPECT_EQ(r.min, 10);
    EXPECT_EQ(r.max, 1000);

    CDicomFile signedData;
    TestDataSet(signedData).Image(1, 3, 1, 32, "MONOCHROME2").US(0x0028, 0x0103, 1).Done();
    // Signed 32-bit samples keep values beyond the 16-bit range in both directions.
    samples = {-70000, 5, 100000};
    signedData.GetPixelRange32(samples.data(), 12, &r.max, &r.min, &bSigned);
    EXPECT_EQ(r.min, -70000);
    EXPECT_EQ(r.max, 100000);
}

TEST(PixelValueElementsTest, ReadByVrOrLength)
{
    struct Case
    {
        const char* vr;
        std::vector<BYTE> smallest;
        std::vector<BYTE> largest;
        bool ok;
        int lo;
        int hi;
    };
    // The OB cases are read by length. For a 2-byte value the same word 0xFFF0 gives -16 as the
    // smallest and 65520 as the largest. A 4-byte value is a 32-bit integer. A 6-byte value is
    // refused by both getters.
    const Case cases[] = {
        {"US", Le16Bytes({0xFFF0}), Le16Bytes({0xFFFF}), true, 0xFFF0, 0xFFFF},
        {"SS", Le16Bytes({0xFFF0}), Le16Bytes({0x0100}), true, -16, 256},
        {"OB", Le16Bytes({0xFFF0}), Le16Bytes({0xFFF0}), true, -16, 0xFFF0}, // by length: 2 bytes
        {"OB", Le32Bytes({-5}), Le32Bytes({70000}), true, -5, 70000},        // 4 bytes
        {"OB", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, false, 0, 0},
    };
    for (const Case& c : cases) {
        CDicomFile file;
        TestDataSet(file).Raw(0x0028, 0x0106, c.vr, c.smallest).Raw(0x0028, 0x0107, c.vr, c.largest).Done();
        // (0028,0106) may have changed its VR to follow the pixel representation; put it back.
        file.FindTag(0x0028, 0x0106)->SetVR(QString::fromLatin1(c.vr));
        file.FindTag(0x0028, 0x0107)->SetVR(QString::fromLatin1(c.vr));
        int lo = 0;
        int hi = 0;
        EXPECT_EQ(file.GetSmallestPixelValue(&lo), c.ok) << c.vr;
        EXPECT_EQ(file.GetLargestPixelValue(&hi), c.ok) << c.vr;
        if (c.ok) {
            EXPECT_EQ(lo, c.lo) << c.vr;
            EXPECT_EQ(hi, c.hi) << c.vr;
        }
    }
    // (0028,0104) is accepted as a source for the smallest value only; no matching element answers
    // the largest.
    CDicomFile older;
    TestDataSet(older).Raw(0x0028, 0x0104, "US", Le16Bytes({7})).Done();
    int value = 0;
    EXPECT_TRUE(older.GetSmallestPixelValue(&value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(older.GetLargestPixelValue(&value));
}

TEST(DefaultWindowTest, FromRangeOrElements)
{
    struct Case
    {
        const char* name;
        const char* center; ///< null: no element
        const char* width;
        const char* intercept; ///< null: no rescale
        const char* slope;
        int max, min;
        int expectedCenter, expectedWidth;
    };
    // Worked numbers. For a range of -1024..3071 the width is 3071 + 1024 + 1 = 4096 and the
    // center is 2047 / 2 = 1023. With elements, a center of 40 and an intercept of -1024 give (40
    // + 1024) / 1 = 1064. With slope 2, 100 and 400 become 50 and 200. With width 0 the center is
    // (40 + 1024) / 2 = 532 and the width stays the default 4096.
    const Case cases[] = {
        {"RangeOnly", nullptr, nullptr, nullptr, nullptr, 3071, -1024, 1023, 4096},
        {"ByteRangeWidened", nullptr, nullptr, nullptr, nullptr, 200, 0, 127, 256},
        {"ElementsRescaled", "40", "400", "-1024", "1", 3071, -1024, 1064, 400},
        {"SlopeTwo", "100", "400", "0", "2", 3071, -1024, 50, 200},
        {"ElementsWithoutRescale", "40", "400", nullptr, nullptr, 3071, -1024, 40, 400},
        // A zero width element falls back to the default, which is in stored values already
        // and is not divided by the slope again.
        {"DefaultWidthNotRescaled", "40", "0", "-1024", "2", 3071, -1024, 532, 4096},
        {"DefaultCenterNotRescaled", "0", "400", "-1024", "1", 3071, -1024, 1023, 400},
    };
    for (const Case& c : cases) {
        CDicomFile file;
        TestDataSet set(file);
        set.Image(1, 1, 1, 16, "MONOCHROME2");
        if (c.center)
            set.Text(0x0028, 0x1050, c.center).Text(0x0028, 0x1051, c.width);
        if (c.intercept)
            set.Text(0x0028, 0x1052, c.intercept).Text(0x0028, 0x1053, c.slope);
        set.Done();
        // Arguments go maximum first, then minimum, as with the range scans.
        file.SetDefaultWindow(c.max, c.min);
        EXPECT_EQ(file.m_nWindowCenter, c.expectedCenter) << c.name;
        EXPECT_EQ(file.m_nWindowWidth, c.expectedWidth) << c.name;
    }
}

} // namespace
