#include "engine/FFTFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Gains of the Butterworth low-pass 1 / (1 + (sqrt(2) - 1) (D / D0)^(2n)) as image-processing
// textbooks give it, with sqrt(2) - 1 rounded to 0.414 as the program has it, so that the gain at
// the cut-off D = D0 is 1 / 1.414 = 0.70721 rather than 1 / sqrt(2). Worked out in exact rational
// arithmetic outside the program and rounded to the nearest double; q is (D / D0)^2, n the degree.
constexpr double kAtCutOff = 0.7072135785007072;  // q = 1, any degree
constexpr double kQ4N2 = 0.1311647429171039;      // q = 4, n = 2 (also q = 16, n = 1)
constexpr double kQ9N2 = 0.0289569699426652;      // q = 9, n = 2
constexpr double kQ25N3 = 0.00015456547780053325; // q = 25, n = 3
constexpr double kQ121N1 = 0.019571769679414413;  // q = 121, n = 1
// q = 16 and q = 99^2 / 625 = 15.6816, degrees 1 to 6.
constexpr double kQ16[6] = {0.1311647429171039,    0.009347192103492111,   0.0005893640997109758,
                            3.685562002504413e-05, 2.3035558443579826e-06, 1.4397255119313492e-07};
constexpr double kQ99[6] = {0.13347245790492235,   0.009726887714905418,   0.0006259744409279796,
                            3.994117389501903e-05, 2.5471040912738977e-06, 1.624266761880783e-07};

struct GainCase
{
    const char* name;
    int r, type, degree, cut1, cut2;
    double expected;
    friend void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }
};

class FFTFilterGainTest : public testing::TestWithParam<GainCase>
{};

} // namespace

TEST_P(FFTFilterGainTest, Gain)
{
    const GainCase& c = GetParam();
    EXPECT_DOUBLE_EQ(FFTFilterGain(c.r, c.type, c.degree, c.cut1, c.cut2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FFTFilterGainTest,
                         testing::Values(GainCase{"LowPassAtCutOff", 25, FILTER_LOW_PASS, 3, 25, 0, kAtCutOff},
                                         GainCase{"LowPassBeyond", 50, FILTER_LOW_PASS, 2, 25, 0, kQ4N2},
                                         GainCase{"HighPassAtCutOff", 25, FILTER_HIGH_PASS, 5, 25, 0, kAtCutOff},
                                         GainCase{"HighPassAtZeroIsNotZero", 0, FILTER_HIGH_PASS, 2, 3, 0, kQ9N2},
                                         GainCase{"BandPassCentre", 15, FILTER_BAND_PASS, 2, 10, 20, 1.0},
                                         GainCase{"BandPassEdge", 20, FILTER_BAND_PASS, 4, 10, 20, kAtCutOff},
                                         GainCase{"BandRejectAtCentre", 15, FILTER_BAND_REJECT, 3, 10, 20, kQ25N3},
                                         GainCase{"BandRejectOddWidthNearCentre", 15, FILTER_BAND_REJECT, 1, 10, 21,
                                                  kQ121N1}, // m = 15.5, hw = 5.5: r - m is never 0
                                         GainCase{"BandRejectEdge", 10, FILTER_BAND_REJECT, 6, 10, 20, kAtCutOff},
                                         // Distances of 0 from small images.
                                         GainCase{"LowPassZeroCutOffAtCentre", 0, FILTER_LOW_PASS, 2, 0, 0, 1.0},
                                         GainCase{"LowPassZeroCutOffElsewhere", 1, FILTER_LOW_PASS, 2, 0, 0, 0.0},
                                         GainCase{"HighPassZeroCutOff", 0, FILTER_HIGH_PASS, 2, 0, 0, 1.0},
                                         GainCase{"BandPassEmptyBandAtCentre", 7, FILTER_BAND_PASS, 2, 7, 7, 1.0},
                                         GainCase{"BandPassEmptyBandElsewhere", 8, FILTER_BAND_PASS, 2, 7, 7, 0.0},
                                         GainCase{"BandRejectEmptyBand", 7, FILTER_BAND_REJECT, 2, 7, 7, 1.0},
                                         GainCase{"UnknownType", 0, 4, 2, 10, 20, 0.0},
                                         GainCase{"NegativeType", 0, -1, 2, 10, 20, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FFTFilterTest, OneDimensionalLowPassOf200Values)
{
    for (int degree = 1; degree <= 6; ++degree) {
        SCOPED_TRACE(degree);
        std::vector<double> mask(200, -1.0);
        BuildFFTFilter1D(mask.data(), mask.size(), FILTER_LOW_PASS, degree, 25, 0);
        EXPECT_EQ(mask[100], 1.0);
        EXPECT_DOUBLE_EQ(mask[75], kAtCutOff); // r = 25: the cut-off
        EXPECT_EQ(mask[75], mask[125]);
        EXPECT_DOUBLE_EQ(mask[0], kQ16[degree - 1]); // r = 100, cut-off 25
        EXPECT_DOUBLE_EQ(mask[199], kQ99[degree - 1]);
    }
}

TEST(FFTFilterTest, OddLengthIsSymmetricAboutItsCentre)
{
    std::vector<double> mask(31);
    BuildFFTFilter1D(mask.data(), mask.size(), FILTER_BAND_PASS, 2, 20, 60); // c = 15: 3 .. 9
    EXPECT_EQ(mask[15 - 6], 1.0);
    for (std::size_t i = 0; i < 15; ++i)
        EXPECT_EQ(mask[i], mask[30 - i]) << i;
}

// Each axis is measured in units of its own half size scaled to the shorter one, so that a
// cut-off is the same fraction of the highest frequency along rows and columns.
TEST(FFTFilterTest, TwoDimensionalMaskMeasuresEachAxisByItsOwnHalfSize)
{
    std::vector<double> mask(8 * 4, -1.0);
    BuildFFTFilter2D(mask.data(), 8, 4, FILTER_LOW_PASS, 2, 50, 0); // centre (4, 2), base 2, cut-off 1
    const auto at = [&](int x, int y) { return mask[y * 8 + x]; };
    EXPECT_EQ(at(4, 2), 1.0);
    EXPECT_DOUBLE_EQ(at(5, 2), kAtCutOff); // half a unit across rounds up to 1
    EXPECT_DOUBLE_EQ(at(6, 2), kAtCutOff); // two columns are one unit, as one row is
    EXPECT_DOUBLE_EQ(at(4, 1), kAtCutOff);
    EXPECT_DOUBLE_EQ(at(6, 3), kAtCutOff); // sqrt(2) rounds to 1
    EXPECT_DOUBLE_EQ(at(2, 0), kQ4N2);     // sqrt(1 + 4) rounds to 2
    EXPECT_DOUBLE_EQ(at(0, 0), kQ9N2);     // sqrt(4 + 4) rounds to 3
    EXPECT_DOUBLE_EQ(at(7, 0), kQ9N2);     // sqrt(2.25 + 4) = 2.5 rounds up to 3
    EXPECT_EQ(at(3, 2), at(5, 2));
    EXPECT_EQ(at(0, 2), at(4, 0)); // the ends of both axes: the highest frequency along each
}

// Each value of the 2D mask is the gain at its own rounded distance, whatever the size: odd
// and even sides, one-pixel sides, and the corners farthest from the centre. A square mask
// measures plain samples.
TEST(FFTFilterTest, TwoDimensionalMaskHoldsTheGainOfEveryPoint)
{
    for (const auto& [w, h] :
         {std::pair{1, 1}, std::pair{1, 7}, std::pair{9, 1}, std::pair{5, 3}, std::pair{64, 33}, std::pair{128, 128}}) {
        for (int type = FILTER_LOW_PASS; type <= FILTER_HIGH_PASS; ++type) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " type " + std::to_string(type));
            std::vector<double> mask(static_cast<std::size_t>(w) * h, -1.0);
            BuildFFTFilter2D(mask.data(), w, h, type, 3, 30, 70);
            const int cx = w / 2;
            const int cy = h / 2;
            const int base = std::min(cx, cy);
            const int cut1 = base * 30 / 100;
            const int cut2 = base * 70 / 100;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double ux = cx ? double(cx - x) * base / cx : 0.0;
                    const double uy = cy ? double(cy - y) * base / cy : 0.0;
                    const int r = static_cast<int>(std::sqrt(ux * ux + uy * uy) + 0.5);
                    ASSERT_EQ(mask[static_cast<std::size_t>(y) * w + x], FFTFilterGain(r, type, 3, cut1, cut2))
                        << x << ", " << y;
                    if (w == h) {
                        const int dx = cx - x;
                        const int dy = cy - y;
                        ASSERT_EQ(r, static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)) + 0.5));
                    }
                }
        }
    }
}

TEST(FFTFilterTest, UnknownTypeFillsZeros)
{
    std::vector<double> mask(64, -1.0);
    BuildFFTFilter1D(mask.data(), 64, 7, 2, 25, 50);
    for (double v : mask)
        EXPECT_EQ(v, 0.0);
    std::vector<double> mask2D(16 * 4, -1.0);
    BuildFFTFilter2D(mask2D.data(), 16, 4, 7, 2, 25, 50);
    for (double v : mask2D)
        EXPECT_EQ(v, 0.0);
}

// Every mask is finite and between 0 and 1, whatever the size and percentages.
TEST(FFTFilterTest, NoPercentGivesANumberOutsideZeroToOne)
{
    const auto check = [](const std::vector<double>& mask, const std::string& what) {
        for (std::size_t i = 0; i < mask.size(); ++i)
            ASSERT_TRUE(mask[i] >= 0.0 && mask[i] <= 1.0) << what << " at " << i;
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 4096; n *= 2)
        lengths.insert(lengths.end(), {n, n + 1});
    for (int type = FILTER_LOW_PASS; type <= FILTER_HIGH_PASS; ++type)
        for (int p = 0; p <= 100; ++p)
            for (const auto& [p1, p2] : {std::pair{p, p}, std::pair{p, 100}, std::pair{0, p}}) {
                const std::string what = "type " + std::to_string(type) + " percent " + std::to_string(p1) + ","
                                         + std::to_string(p2);
                for (const std::size_t n : lengths) {
                    std::vector<double> mask(n);
                    BuildFFTFilter1D(mask.data(), n, type, 2, p1, p2);
                    check(mask, what + " length " + std::to_string(n));
                }
                for (const auto& [w, h] :
                     {std::pair{1, 1}, std::pair{4096, 1}, std::pair{1, 4096}, std::pair{2, 64}, std::pair{32, 32}}) {
                    std::vector<double> mask(static_cast<std::size_t>(w) * h);
                    BuildFFTFilter2D(mask.data(), w, h, type, 6, p1, p2);
                    check(mask, what + " size " + std::to_string(w) + "x" + std::to_string(h));
                }
            }
}
