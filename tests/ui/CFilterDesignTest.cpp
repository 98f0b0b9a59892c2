/*
 * Checks the filter design classes through their public fields and methods, with no dialog shown.
 * Each table-driven suite builds a fresh design, may overwrite its cut-off fields directly to
 * start from a value a caller carried in, applies one slide or step action, and compares the
 * resulting fields with the expected ones. A plain test walks the dimension and direction rules.
 * The last suite checks each design's defaults, filter type, sampled response at the centre and at
 * plus and minus the cut-off, and graph title.
 */
#include "ui/CFilterDesign.h"

#include "engine/FFTFilter.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

namespace {

// --- Low-pass and high-pass cut-off rules -------------------------------------------------

struct LoHiCase
{
    // Used both as the gtest instance name and by PrintTo.
    const char* name;
    // Passed as the design's second constructor argument; the response suite shows 0 builds a
    // low-pass and 1 a high-pass.
    int kind;
    int cutOff;                                     // set by the caller; -1 keeps the default
    std::function<void(CFilterLoHiDesign&)> change; // what the user does
    int expected;
    // Lets gtest print the case by name instead of dumping the struct's bytes, which include a
    // std::function.
    friend void PrintTo(const LoHiCase& c, std::ostream* os) { *os << c.name; }
};

class LoHiCutOffTest : public testing::TestWithParam<LoHiCase>
{};

TEST_P(LoHiCutOffTest, KeepsTheSliderRange)
{
    const LoHiCase& c = GetParam();
    CFilterLoHiDesign design(QStringLiteral("Filter"), c.kind);
    // Writing the field directly skips the setter rules, so a case can start from values the
    // slider never gives, such as 0, 150, INT_MAX or INT_MIN.
    if (c.cutOff != -1)
        design.m_nCutOff = c.cutOff;
    // A null change leaves only the constructor's default to check.
    if (c.change)
        c.change(design);
    EXPECT_EQ(design.m_nCutOff, c.expected);
}

// Slide and Step are factories: each takes a position or a step and returns the action a case
// stores in change, going through SetCutOff or StepCutOff.
const auto Slide = [](int pos) { return [pos](CFilterLoHiDesign& d) { d.SetCutOff(pos); }; };
const auto Step = [](int step) { return [step](CFilterLoHiDesign& d) { d.StepCutOff(step); }; };

// Read together, the cases say that a step moves one from the current value and is held at 1 for
// low-pass and 0 for high-pass below, but only at INT_MAX above, so 99 steps to 100 and INT_MAX
// stays INT_MAX. A value below the minimum goes to the minimum whichever way it steps: 0 with -1
// or +1 gives 1. A slide is held in the slider range, so 0 gives 1 for low-pass and 100 gives 99.
INSTANTIATE_TEST_SUITE_P(Rules, LoHiCutOffTest,
                         testing::Values(LoHiCase{"DefaultLowPass", 0, -1, nullptr, 25},
                                         LoHiCase{"DefaultHighPass", 1, -1, nullptr, 25},
                                         LoHiCase{"StepUp", 0, 25, Step(1), 26},
                                         LoHiCase{"StepDown", 0, 25, Step(-1), 24},
                                         LoHiCase{"LowPassStepStopsAtOne", 0, 1, Step(-1), 1},
                                         LoHiCase{"HighPassStepStopsAtZero", 1, 0, Step(-1), 0},
                                         // The slider's end is no limit for the arrows; only the int's end is.
                                         LoHiCase{"StepPassesTheSliderEnd", 0, 99, Step(1), 100},
                                         LoHiCase{"HighPassStepPassesTheSliderEnd", 1, 99, Step(1), 100},
                                         LoHiCase{"CallersValueAboveTheSliderStepsFromIt", 0, 150, Step(-1), 149},
                                         LoHiCase{"CallersHugeValueDoesNotOverflow", 0, INT_MAX, Step(1), INT_MAX},
                                         // A value carried over below the minimum steps up to the minimum.
                                         LoHiCase{"CarriedOverZeroStepsUpToOne", 0, 0, Step(1), 1},
                                         LoHiCase{"CarriedOverZeroStepsDownToOne", 0, 0, Step(-1), 1},
                                         LoHiCase{"HighPassFarBelowZeroStepsToZero", 1, INT_MIN, Step(-1), 0},
                                         LoHiCase{"LowPassSlideHeldAtOne", 0, 25, Slide(0), 1},
                                         LoHiCase{"HighPassSlideToZero", 1, 25, Slide(0), 0},
                                         LoHiCase{"SlideHeldAt99", 0, 25, Slide(100), 99}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Band cut-off coupling ------------------------------------------------------------------

struct BandCase
{
    const char* name;
    // Both -1 keeps the constructor's defaults; any other pair is written as a whole.
    int low, high;
    std::function<void(CFilterBandDesign&)> change;
    int expectedLow, expectedHigh;
    friend void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }
};

class BandCutOffTest : public testing::TestWithParam<BandCase>
{};

TEST_P(BandCutOffTest, KeepsTheBandOpenAndInRange)
{
    const BandCase& c = GetParam();
    // Every band case uses kind 0.
    CFilterBandDesign design(QStringLiteral("Filter"), 0);
    // If either field is other than -1, both are written, so a case cannot set only one edge.
    if (c.low != -1 || c.high != -1) {
        design.m_nLowCutOff = c.low;
        design.m_nHighCutOff = c.high;
    }
    if (c.change)
        c.change(design);
    EXPECT_EQ(design.m_nLowCutOff, c.expectedLow);
    EXPECT_EQ(design.m_nHighCutOff, c.expectedHigh);
}

// Factories for the four band actions: sliding either edge through its setter, or stepping it
// through its step method.
const auto SlideLow = [](int pos) { return [pos](CFilterBandDesign& d) { d.SetLowCutOff(pos); }; };
const auto SlideHigh = [](int pos) { return [pos](CFilterBandDesign& d) { d.SetHighCutOff(pos); }; };
const auto StepLow = [](int step) { return [step](CFilterBandDesign& d) { d.StepLowCutOff(step); }; };
const auto StepHigh = [](int step) { return [step](CFilterBandDesign& d) { d.StepHighCutOff(step); }; };

// The cases show the band is kept open with low below high. Sliding low onto or past high pushes
// high to low + 1 (40..50 with low at 60 gives 60, 61), and moving high to or below low pushes low
// to high - 1 (high at 10 gives 9, 10). Low stops at 0 and high at 1, so stepping high down from
// (0, 1) changes nothing. Steps pass the slider end, and a step of low from INT_MAX - 1 that would
// need high at INT_MAX + 1 moves nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, BandCutOffTest,
    testing::Values(BandCase{"DefaultsAreAnOpenBand", -1, -1, nullptr, 33, 66},
                    BandCase{"LowPastHighPushesHigh", 40, 50, SlideLow(60), 60, 61},
                    BandCase{"HighBelowLowPushesLow", 40, 50, SlideHigh(10), 9, 10},
                    BandCase{"LowOntoHighPushesHigh", 40, 50, SlideLow(50), 50, 51},
                    BandCase{"LowStepPushesHigh", 65, 66, StepLow(1), 66, 67},
                    BandCase{"HighStepPushesLow", 33, 34, StepHigh(-1), 32, 33},
                    BandCase{"HighStepStopsAtOneLowAtZero", 0, 1, StepHigh(-1), 0, 1},
                    BandCase{"HighStepToOnePushesLowToZero", 1, 2, StepHigh(-1), 0, 1},
                    BandCase{"LowStepStopsAtZero", 0, 50, StepLow(-1), 0, 50},
                    BandCase{"LowStepPassesTheSliderEndPushingHigh", 99, 100, StepLow(1), 100, 101},
                    BandCase{"HighStepPassesTheSliderEnd", 20, 100, StepHigh(1), 20, 101},
                    BandCase{"LowBelowZeroStepsUpToZero", -3, 50, StepLow(1), 0, 50},
                    BandCase{"HugeLowStepsWithoutOverflow", INT_MAX - 1, INT_MAX, StepLow(1), INT_MAX - 1, INT_MAX},
                    BandCase{"LowSlideTo99PushesHighTo100", 20, 50, SlideLow(99), 99, 100},
                    BandCase{"CallersHighAboveTheSliderStepsFromIt", 20, 150, StepHigh(-1), 20, 149}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Dimension and direction --------------------------------------------------------------

TEST(FilterDesignDimTest, TwoDResetsTheDirectionOneDKeepsIt)
{
    CFilterLoHiDesign design(QStringLiteral("Filter"), 0);
    EXPECT_FALSE(design.DirectionsEnabled()); // the default is 2D

    // In 1D the direction choice is enabled, and setting 1D again keeps an explicit
    // FILTER_COLUMNS.
    design.SetFilterDim(1);
    design.m_nRowsColumns = FILTER_COLUMNS;
    EXPECT_TRUE(design.DirectionsEnabled());
    design.SetFilterDim(1);
    EXPECT_EQ(design.m_nRowsColumns, FILTER_COLUMNS);

    // Returning to 2D resets the choice to rows and columns and disables it again.
    design.SetFilterDim(0);
    EXPECT_EQ(design.m_nRowsColumns, FILTER_ROWS_AND_COLUMNS);
    EXPECT_FALSE(design.DirectionsEnabled());
}

// --- The response each design draws and its title -----------------------------------------

struct ResponseCase
{
    const char* name;
    // A factory, so each run builds its own design, handed back through the base class so
    // FillProfile, FilterType and GraphTitle are reached as CFilterDesign.
    std::function<std::unique_ptr<CFilterDesign>()> make;
    int type;
    double gainAtZero; // sample 100: the zero frequency, degree 2
    int cutOff;        // a cut-off, where every design passes 1/1.414
    const char* title;
    friend void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }
};

// Binds the kind and builds a TDesign titled "Filter" behind a CFilterDesign pointer.
template <class TDesign> std::function<std::unique_ptr<CFilterDesign>()> Make(int nKind)
{
    return [nKind] { return std::make_unique<TDesign>(QStringLiteral("Filter"), nKind); };
}

class FilterResponseTest : public testing::TestWithParam<ResponseCase>
{};

TEST_P(FilterResponseTest, DefaultDesign)
{
    const ResponseCase& c = GetParam();
    const std::unique_ptr<CFilterDesign> pDesign = c.make();
    const CFilterDesign& design = *pDesign;
    // Every default design starts at degree index 1, dimension 0 and m_nRowsColumns 0.
    EXPECT_EQ(design.m_nDegreeIndex, 1);
    EXPECT_EQ(design.m_nFilterDim, 0);
    EXPECT_EQ(design.m_nRowsColumns, 0);
    EXPECT_EQ(design.FilterType(), c.type);

    // kProfileCentre is the zero-frequency sample; the two cut-off checks look the same distance
    // to either side of it.
    double profile[kProfileSamples];
    design.FillProfile(profile);
    // The expected gains are given to seven decimals, so this check allows 1e-6, while the cut-off
    // checks allow 1e-9.
    EXPECT_NEAR(profile[kProfileCentre], c.gainAtZero, 1e-6);
    EXPECT_NEAR(profile[kProfileCentre + c.cutOff], 1.0 / 1.414, 1e-9);
    EXPECT_NEAR(profile[kProfileCentre - c.cutOff], 1.0 / 1.414, 1e-9);
    EXPECT_EQ(design.GraphTitle().toStdString(), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Designs, FilterResponseTest,
    testing::Values(ResponseCase{"LowPass", Make<CFilterLoHiDesign>(0), FILTER_LOW_PASS, 1.0, 25,
                                 "Butterworth Fco = 25 (% of max. frequency)"},
                    ResponseCase{"HighPass", Make<CFilterLoHiDesign>(1), FILTER_HIGH_PASS, 0.0000062, 25,
                                 "Butterworth Fco = 25 (% of max. frequency)"},
                    ResponseCase{"BandPass", Make<CFilterBandDesign>(0), FILTER_BAND_PASS, 0.0289570, 33,
                                 "Butterworth LFco = 33 HFco = 66 (% of max. frequency)"},
                    ResponseCase{"BandReject", Make<CFilterBandDesign>(1), FILTER_BAND_REJECT, 0.9949149, 66,
                                 "Butterworth LFco = 33 HFco = 66 (% of max. frequency)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
