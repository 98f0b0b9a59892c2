// PackBits segments and RLE frames byte by byte: the row coder, the bounded segment decoder
// and frame headers that lie.
#include "pixel/codec/RleCodec.h"

#include "PixelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> Coded(const std::vector<BYTE>& row)
{
    std::vector<BYTE> out;
    EncodePackBitsRow(row.data(), row.size(), out);
    return out;
}

std::vector<BYTE> Distinct(std::size_t n)
{
    std::vector<BYTE> row(n);
    for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<BYTE>(i % 251);
    return row;
}

TEST(EncodePackBitsRowTest, RunsFollowTheRowCodingRules)
{
    EXPECT_EQ(Coded({}), std::vector<BYTE>{});
    EXPECT_EQ(Coded({9}), (std::vector<BYTE>{0, 9}));
    EXPECT_EQ(Coded({5, 5, 7}), (std::vector<BYTE>{0xFF, 5, 0, 7}));
    EXPECT_EQ(Coded(std::vector<BYTE>(130, 4)), (std::vector<BYTE>{0x81, 4, 0xFF, 4}));
    EXPECT_EQ(Coded({1, 2, 3, 3}), (std::vector<BYTE>{1, 1, 2, 0xFF, 3}));

    const std::vector<BYTE> row = Distinct(200);
    const std::vector<BYTE> coded = Coded(row);
    ASSERT_EQ(coded.size(), 202u);
    EXPECT_EQ(coded[0], 125);  // 126 literal bytes
    EXPECT_EQ(coded[127], 73); // then 74
    // A literal run that ends the row takes the last byte too: 127 bytes.
    EXPECT_EQ(Coded(Distinct(127))[0], 126);
}

TEST(EncodePackBitsRowTest, PairsStayInsideLiteralRuns)
{
    struct Case
    {
        const char* name;
        std::vector<BYTE> row;
        std::vector<BYTE> coded;
    };
    const Case cases[] = {
        {"PairInsideALiteral", {1, 2, 2, 3}, {3, 1, 2, 2, 3}},
        {"SeveralPairs", {1, 2, 2, 3, 4, 4, 5}, {6, 1, 2, 2, 3, 4, 4, 5}},
        {"ThreeEqualEndTheLiteral", {1, 2, 2, 2, 3}, {0, 1, 0xFE, 2, 0, 3}},
        {"PairBetweenRepeats", {1, 1, 1, 2, 2, 3, 3, 3}, {0xFE, 1, 0xFF, 2, 0xFE, 3}},
        {"PairAfterARepeatOpensNoLiteral", {1, 1, 1, 2, 2, 3, 4}, {0xFE, 1, 0xFF, 2, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Coded(c.row), c.coded);
    }

    // A pair that no longer fits the open literal ends it and codes as a repeat.
    std::vector<BYTE> row = Distinct(125);
    row.insert(row.end(), {200, 200, 201});
    const std::vector<BYTE> coded = Coded(row);
    ASSERT_EQ(coded.size(), 126u + 2 + 2);
    EXPECT_EQ(coded[0], 124);
    EXPECT_EQ((std::vector<BYTE>(coded.begin() + 126, coded.end())), (std::vector<BYTE>{0xFF, 200, 0, 201}));
}

TEST(EncodePackBitsRowTest, StaysWithinTheBoundAndReadsWithAStride)
{
    // Rows built to cost the most: single bytes between pairs, pairs where the literal is
    // full, long literals; each coded alone into an exact-size buffer, so that a write past the
    // bound shows under the sanitizers.
    std::vector<std::vector<BYTE>> rows;
    for (std::size_t n : {0u, 1u, 2u, 3u, 125u, 126u, 127u, 128u, 251u, 252u, 253u, 1000u})
        rows.push_back(Distinct(n));
    std::vector<BYTE> alternating;
    for (int i = 0; i < 300; ++i)
        alternating.insert(alternating.end(),
                           {static_cast<BYTE>(i), static_cast<BYTE>(i + 100), static_cast<BYTE>(i + 100)});
    rows.push_back(alternating);
    std::vector<BYTE> fullThenPair = Distinct(124);
    for (int i = 0; i < 40; ++i)
        fullThenPair.insert(fullThenPair.end(), {7, 7, 1, 2, 3});
    rows.push_back(fullThenPair);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<BYTE> random(1 + rng() % 700);
        for (BYTE& b : random)
            b = static_cast<BYTE>(rng() % 3);
        rows.push_back(random);
    }
    for (const std::vector<BYTE>& row : rows) {
        SCOPED_TRACE(row.size());
        auto out = std::make_unique<BYTE[]>(PackBitsRowBound(row.size()));
        BYTE* const pEnd = EncodePackBitsRow(row.data(), row.size(), 1, out.get());
        const std::vector<BYTE> coded(out.get(), pEnd);
        EXPECT_EQ(coded, Coded(row));
        std::vector<BYTE> back(row.size(), 0xEE);
        EXPECT_EQ(DecodePackBitsSegment(coded.data(), coded.size(), back.data(), back.size(), row.size(), 0, 1),
                  row.size());
        EXPECT_EQ(back, row);

        // The same bytes every third byte of a wider buffer code the same.
        std::vector<BYTE> spread(3 * row.size() + 1, 0xAB);
        for (std::size_t i = 0; i < row.size(); ++i)
            spread[3 * i + 1] = row[i];
        auto strided = std::make_unique<BYTE[]>(PackBitsRowBound(row.size()));
        BYTE* const pStridedEnd = EncodePackBitsRow(spread.data() + 1, row.size(), 3, strided.get());
        EXPECT_EQ(std::vector<BYTE>(strided.get(), pStridedEnd), coded);
    }
}

TEST(PackBitsRoundTripTest, RandomRowsDecodeToThemselves)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = 1 + rng() % 600;
        std::vector<BYTE> row(n);
        const unsigned alphabet = 1 + rng() % 4 * 80; // from long repeats to noise
        for (BYTE& b : row)
            b = static_cast<BYTE>(rng() % alphabet);
        const std::vector<BYTE> coded = Coded(row);
        std::vector<BYTE> back(n, 0xEE);
        EXPECT_EQ(DecodePackBitsSegment(coded.data(), coded.size(), back.data(), n, n, 0, 1), n);
        EXPECT_EQ(back, row);
    }
}

TEST(DecodePackBitsSegmentTest, StaysInsideSourceAndTarget)
{
    struct Case
    {
        const char* name;
        std::vector<BYTE> segment;
        std::size_t count;
        std::size_t start;
        std::size_t stride;
        std::vector<BYTE> expected; // the whole 6-byte target, which starts as 0xEE
    };
    const Case cases[] = {
        {"MinusOneTwentyEightCodesNothing", {0x80, 0xFE, 7}, 6, 0, 1, {7, 7, 7, 0xEE, 0xEE, 0xEE}},
        {"LiteralPastTheEndIsNotTaken", {1, 1, 2, 4, 9, 9}, 6, 0, 1, {1, 2, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"RepeatWithoutItsByteIsNotTaken", {0, 3, 0xFD}, 6, 0, 1, {3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"RunPastTheTargetIsCut", {0x81, 5}, 200, 0, 1, {5, 5, 5, 5, 5, 5}},
        {"StrideFillsEveryOther", {0xFE, 8}, 3, 1, 2, {0xEE, 8, 0xEE, 8, 0xEE, 8}},
        {"StartPastTheTargetWritesNothing", {0xFE, 8}, 3, 9, 1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"StopsAtTheCount", {0xFE, 8, 0xFE, 9}, 3, 0, 1, {8, 8, 8, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact-size copies, so that a read or write outside shows under the sanitizers.
        std::vector<BYTE> segment(c.segment);
        std::vector<BYTE> target(6, 0xEE);
        DecodePackBitsSegment(segment.data(), segment.size(), target.data(), target.size(), c.count, c.start, c.stride);
        EXPECT_EQ(target, c.expected);
    }
}

struct FrameCase
{
    const char* name;
    int bits;
    int samples;
    int planar;
    std::vector<BYTE> value;
    bool decodes;
    std::vector<BYTE> expected;
    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeRleFrameTest : public ::testing::TestWithParam<FrameCase>
{};

TEST_P(DecodeRleFrameTest, DecodesWithinTheFrame)
{
    const FrameCase& c = GetParam();
    RleFrameShape shape;
    shape.nBitsAllocated = c.bits;
    shape.nSamples = c.samples;
    shape.nPlanar = c.planar;
    shape.nPixels = 2;
    shape.nFrameSize = 2 * static_cast<std::uint64_t>(c.samples) * (c.bits / 8);
    shape.nColumns = 1; // two rows of one pixel
    std::vector<BYTE> value(c.value);
    std::vector<BYTE> frame(static_cast<std::size_t>(shape.nFrameSize), 0);
    EXPECT_EQ(DecodeRleFrame(value.data(), value.size(), shape, frame.data()), c.decodes);
    if (c.decodes) {
        EXPECT_EQ(frame, c.expected);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, DecodeRleFrameTest, ::testing::Values(
    FrameCase{"GrayOneSegment", 8, 1, 0, RleFrameValue(1, {64}, {1, 10, 20}), true, {10, 20}},
    FrameCase{"RgbInterleaved", 8, 3, 0, RleFrameValue(3, {64, 67, 70}, {1, 1, 2, 1, 3, 4, 1, 5, 6}), true,
              {1, 3, 5, 2, 4, 6}},
    FrameCase{"RgbPlanar", 8, 3, 1, RleFrameValue(3, {64, 67, 70}, {1, 1, 2, 1, 3, 4, 1, 5, 6}), true, {1, 2, 3, 4, 5, 6}},
    // A red segment a row short leaves its own plane short, never shifts green and blue.
    FrameCase{"RgbPlanarShortSegment", 8, 3, 1, RleFrameValue(3, {64, 66, 69}, {0, 1, 1, 3, 4, 1, 5, 6}), true,
              {1, 0, 3, 4, 5, 6}},
    FrameCase{"ColourWithoutSegmentTwoIsOneSequence", 8, 3, 0, RleFrameValue(1, {64, 0, 0}, {5, 1, 2, 3, 4, 5, 6}), true,
              {1, 2, 3, 4, 5, 6}},
    FrameCase{"SixteenBitsHighSegmentFirst", 16, 1, 0, RleFrameValue(2, {64, 67}, {1, 0x12, 0x34, 1, 0x56, 0x78}), true,
              {0x56, 0x12, 0x78, 0x34}},
    FrameCase{"SixteenBitsNeedTwoSegments", 16, 1, 0, RleFrameValue(3, {64, 67, 70}, {1, 1, 2, 1, 3, 4, 1, 5, 6}), false, {}},
    FrameCase{"ShorterThanTheHeader", 8, 1, 0, std::vector<BYTE>(63, 0), false, {}},
    FrameCase{"ThirtyTwoBitsHaveNoLayout", 32, 1, 0, RleFrameValue(4, {64, 65, 66, 67}, {0, 0, 0, 0}), false, {}},
    // Headers that lie: offsets inside the header or past the end, counts above 15, runs that
    // promise more than the frame holds. Nothing is read or written outside.
    // A segment that cannot be found gives nothing, which is data missing: no frame.
    FrameCase{"OffsetPastTheEnd", 8, 1, 0, RleFrameValue(1, {4000}, {1, 10, 20}), false, {}},
    FrameCase{"OffsetInsideTheHeader", 8, 1, 0, RleFrameValue(1, {8}, {1, 10, 20}), false, {}},
    FrameCase{"SegmentCountAboveFifteen", 8, 1, 0, RleFrameValue(0xFFFFFFFF, {64}, {0x81, 9}), true, {9, 9}},
    FrameCase{"SixteenBitsOffsetsOutOfOrder", 16, 1, 0, RleFrameValue(2, {67, 64}, {1, 0x12, 0x34, 1, 0x56, 0x78}), true,
              {0x12, 0x56, 0x34, 0x78}},
    FrameCase{"RunPastTheFrame", 8, 3, 1, RleFrameValue(3, {64, 66, 68}, {0x81, 1, 0x81, 2, 0x81, 3}), true,
              {1, 1, 2, 2, 3, 3}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A segment that ends early: up to one row short (and no more than it gave) is the row's end
// cut off and reads as zeros; anything more is missing data and gives no frame.
TEST(DecodeRleFrameTest, SegmentsShortByMoreThanARowGiveNoFrame)
{
    constexpr std::size_t kColumns = 16, kRows = 8;
    std::vector<BYTE> gray(kColumns * kRows);
    for (std::size_t k = 0; k < gray.size(); ++k)
        gray[k] = static_cast<BYTE>(k * 7);
    const std::vector<BYTE> whole = EncodeRleFrame(gray.data(), kColumns, kRows, 1, 1, false);
    ASSERT_FALSE(whole.empty());
    // Every row of distinct bytes is one literal run: a control byte and the row.
    const std::size_t rowCode = kColumns + 1;
    struct Cut
    {
        std::size_t rowsKept;
        std::size_t extraBytes; // of the next row's run, which then ends the segment before it
        bool decodes;
    };
    for (const Cut& cut : {Cut{kRows, 0, true}, Cut{kRows - 1, 5, true}, Cut{kRows - 1, 0, true},
                           Cut{kRows - 2, 9, false}, Cut{0, 0, false}}) {
        std::vector<BYTE> value(
            whole.begin(),
            whole.begin() + static_cast<std::ptrdiff_t>(kRleHeaderSize + cut.rowsKept * rowCode + cut.extraBytes));
        RleFrameShape shape{8, 1, 0, kColumns * kRows, kColumns * kRows, kColumns};
        std::vector<BYTE> frame(gray.size(), 0);
        EXPECT_EQ(DecodeRleFrame(value.data(), value.size(), shape, frame.data()), cut.decodes)
            << cut.rowsKept << " rows";
        if (cut.decodes) {
            EXPECT_TRUE(std::equal(gray.begin(), gray.begin() + static_cast<std::ptrdiff_t>(cut.rowsKept * kColumns),
                                   frame.begin()));
        }
    }
}

TEST(EncodeRleFrameTest, SegmentsAreEvenAndDecodeBack)
{
    // 3 x 2 pixels of 16-bit samples: two segments, most significant bytes first.
    const std::vector<BYTE> native = {0x01, 0xA0, 0x02, 0xA0, 0x03, 0xA0, 0x04, 0xB0, 0x05, 0xB0, 0x06, 0xB0};
    const std::vector<BYTE> value = EncodeRleFrame(native.data(), 3, 2, 1, 2, false);
    ASSERT_GE(value.size(), 64u);
    EXPECT_EQ(value[0], 2);
    const std::uint32_t second = value[8] | (value[9] << 8);
    EXPECT_EQ(value[4], 64);
    EXPECT_EQ(second % 2, 0u);
    EXPECT_EQ(value.size() % 2, 0u);
    // High bytes: row A0 A0 A0 -> FE A0 (2 bytes), row B0 x3 -> FE B0: 4 bytes, already even.
    EXPECT_EQ(std::vector<BYTE>(value.begin() + 64, value.begin() + second),
              (std::vector<BYTE>{0xFE, 0xA0, 0xFE, 0xB0}));

    RleFrameShape shape{16, 1, 0, 6, 12};
    std::vector<BYTE> back(12, 0);
    ASSERT_TRUE(DecodeRleFrame(value.data(), value.size(), shape, back.data()));
    EXPECT_EQ(back, native);

    // An odd segment gets a zero byte, and the next offset follows it.
    const std::vector<BYTE> rgb = {1, 2, 3, 4, 5, 6}; // one pixel row of 2, planar
    const std::vector<BYTE> planar = EncodeRleFrame(rgb.data(), 2, 1, 3, 1, true);
    ASSERT_EQ(planar.size(), 64u + 3 * 4);
    EXPECT_EQ((std::vector<BYTE>(planar.begin() + 64, planar.begin() + 68)), (std::vector<BYTE>{1, 1, 2, 0}));
    EXPECT_EQ(planar[8], 68);
    EXPECT_EQ(planar[12], 72);

    EXPECT_TRUE(EncodeRleFrame(native.data(), 1, 1, 4, 4, false).empty()); // 16 segments
}

TEST(EncodeRleFrameTest, BlockHoldsTheSameValueForEveryLayout)
{
    struct Case
    {
        const char* name;
        std::size_t width;
        std::size_t height;
        int samples;
        int bytesPerSample;
        bool planar;
    };
    const Case cases[] = {
        {"Gray8", 37, 5, 1, 1, false},     {"Gray16", 300, 3, 1, 2, false}, {"RgbInterleaved", 129, 4, 3, 1, false},
        {"RgbPlanar", 129, 4, 3, 1, true}, {"OnePixel", 1, 1, 1, 1, false},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int segments = c.samples * c.bytesPerSample;
        const std::size_t pixels = c.width * c.height;
        std::vector<BYTE> native(pixels * static_cast<std::size_t>(segments));
        for (BYTE& b : native)
            b = static_cast<BYTE>(rng() % 4);
        const std::vector<BYTE> value = EncodeRleFrame(native.data(), c.width, c.height, c.samples, c.bytesPerSample,
                                                       c.planar);
        ASSERT_FALSE(value.empty());
        EXPECT_LE(value.size(), RleFrameBound(c.width, c.height, c.samples, c.bytesPerSample));

        std::size_t length = 0;
        BYTE* pBlock = EncodeRleFrameBlock(native.data(), c.width, c.height, c.samples, c.bytesPerSample, c.planar,
                                           &length);
        ASSERT_NE(pBlock, nullptr);
        EXPECT_EQ(std::vector<BYTE>(pBlock, pBlock + length), value);
        std::free(pBlock);

        RleFrameShape shape{8 * c.bytesPerSample, c.samples, c.planar ? 1 : 0, pixels, native.size()};
        std::vector<BYTE> back(native.size(), 0);
        ASSERT_TRUE(DecodeRleFrame(value.data(), value.size(), shape, back.data()));
        EXPECT_EQ(back, native);
    }

    std::size_t length = 7;
    const BYTE one = 0;
    EXPECT_EQ(EncodeRleFrameBlock(&one, 1, 1, 4, 4, false, &length), nullptr); // 16 segments
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(RleFrameBound(1, 1, 0, 1), 0u);
    EXPECT_EQ(RleFrameBound(std::size_t{1} << 62, 16, 1, 1), std::numeric_limits<std::size_t>::max());
}

} // namespace
