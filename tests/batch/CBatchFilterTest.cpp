// The batch filtering state: rectangle deletion on spectra and the masks it builds.
#include "batch/CBatchFilter.h"
#include "engine/FFTFilter.h"
#include "platform/WinTypes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <ostream>
#include <random>
#include <vector>

namespace {

/// A state holding a w x h noise image, gray or colour, with its working step.
void LoadNoise(CBatchFilter& state, int w, int h, bool colour)
{
    std::mt19937 random(7);
    auto* pImage = new QImage(w, h, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        BYTE* row = pImage->scanLine(y);
        for (int x = 0; x < pImage->bytesPerLine(); ++x)
            row[x] = static_cast<BYTE>(random());
    }
    state.m_pBitmap.reset(pImage);
    ASSERT_TRUE(state.PrepareWorkStep());
    ASSERT_EQ(state.m_pWorkStep->bColor, colour);
}

std::vector<double> Copy(const double* p, std::size_t n)
{
    return std::vector<double>(p, p + n);
}

/// Indices (y * w + x) where either plane changed; every changed value must have become 0.
std::vector<std::size_t> Cleared(const std::vector<double>& re, const std::vector<double>& im, const double* pRe,
                                 const double* pIm)
{
    std::vector<std::size_t> cleared;
    for (std::size_t i = 0; i < re.size(); ++i)
        if (pRe[i] != re[i] || pIm[i] != im[i]) {
            EXPECT_EQ(pRe[i], 0.0);
            EXPECT_EQ(pIm[i], 0.0);
            cleared.push_back(i);
        }
    return cleared;
}

struct RectCase
{
    const char* name;
    int rect[4];
    int x1, y1, x2, y2; ///< cleared columns x1..x2 and rows y1..y2, both included; x1 > x2 for none
    friend void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }
};

class DeleteRectanglesTest : public ::testing::TestWithParam<RectCase>
{};

TEST_P(DeleteRectanglesTest, ClearsExactlyTheRectangle)
{
    const RectCase& c = GetParam();
    CBatchFilter state;
    LoadNoise(state, 256, 256, false);
    const std::size_t n = 256 * 256;
    const auto re = Copy(state.m_pWorkStep->pReGray.get(), n);
    const auto im = Copy(state.m_pWorkStep->pImGray.get(), n);
    const int rects[16] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]}; // rectangles 2-4 all 0
    ASSERT_TRUE(state.DeleteRectanglesGray(rects));

    std::vector<std::size_t> expected;
    for (int y = c.y1; y <= c.y2; ++y)
        for (int x = c.x1; x <= c.x2; ++x)
            expected.push_back(static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x));
    EXPECT_EQ(Cleared(re, im, state.m_pWorkStep->pReGray.get(), state.m_pWorkStep->pImGray.get()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, DeleteRectanglesTest,
    ::testing::Values(RectCase{"NineValues", {10, 20, 12, 22}, 10, 20, 12, 22},
                      RectCase{"WholeSpectrum", {0, 0, 255, 256}, 0, 0, 255, 255}, // last row and column too
                      RectCase{"LastRowAlone", {3, 255, 4, 255}, 3, 255, 4, 255},
                      RectCase{"NegativeRightIsLastColumn", {250, 5, -1, 7}, 250, 5, 255, 7},
                      RectCase{"NegativeBottomIsLastRow", {5, 250, 6, -1}, 5, 250, 6, 255},
                      RectCase{"NegativeLeftClearsNothing", {-1, 5, 7, 9}, 1, 0, 0, 0},
                      RectCase{"NegativeTopClearsNothing", {5, -1, 7, 9}, 1, 0, 0, 0},
                      RectCase{"ReversedClearsNothing", {7, 9, 5, 5}, 1, 0, 0, 0},
                      RectCase{"OneValue", {5, 5, 5, 5}, 5, 5, 5, 5}, RectCase{"OneColumn", {5, 5, 5, 6}, 5, 5, 5, 6},
                      RectCase{"ZerosAreAnUnusedSlot", {0, 0, 0, 0}, 1, 0, 0, 0},
                      RectCase{"CornerValueFromTheCorner", {0, 0, 0, 1}, 0, 0, 0, 1},
                      RectCase{"PastTheSides", {300, 300, 400, 400}, 1, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A dropped picture's committed step keeps its result picture, so a next working step continues
// from that step and holds its planes until it writes them: the rectangles are cleared on planes
// of its own, and the committed step keeps its values.
TEST(CBatchFilterTest, RectanglesLeaveTheCommittedStepAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("noise.png"));
    QImage picture(64, 64, QImage::Format_Grayscale8);
    std::mt19937 random(7);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.scanLine(y)[x] = static_cast<BYTE>(random());
    ASSERT_TRUE(picture.save(path));
    CBatchFilter state;
    ASSERT_EQ(state.LoadFile(path, FFTLoadRules{}), FFTLoad::Loaded);
    const int rects[16] = {10, 20, 12, 22};
    ASSERT_TRUE(state.DeleteRectanglesGray(rects));
    ASSERT_TRUE(state.CreateFinalImage());
    ASSERT_EQ(state.m_vSteps.size(), 1u);
    const FFTSTEP& first = *state.m_vSteps[0];
    ASSERT_TRUE(first.pReGray && first.pImGray && first.pResultBitmap);
    const std::size_t n = 64 * 64;
    const auto re = Copy(first.pReGray.get(), n);
    const auto im = Copy(first.pImGray.get(), n);

    const int others[16] = {30, 30, 40, 40};
    ASSERT_TRUE(state.DeleteRectanglesGray(others));
    ASSERT_TRUE(state.m_pWorkStep);
    EXPECT_EQ(Copy(first.pReGray.get(), n), re);
    EXPECT_EQ(Copy(first.pImGray.get(), n), im);
    EXPECT_NE(state.m_pWorkStep->pReGray, first.pReGray);
}

// Each channel variant clears its own pair of a colour step and the gray pair of a gray step;
// the gray variant leaves colour spectra alone.
TEST(CBatchFilterTest, ChannelVariants)
{
    const int rects[16] = {10, 20, 12, 22};
    using Delete = bool (CBatchFilter::*)(const int*);
    const struct
    {
        const char* name;
        Delete call;
        int colourChannel; ///< 0 red, 1 green, 2 blue, -1 none
    } cases[] = {
        {"Gray", &CBatchFilter::DeleteRectanglesGray, -1},
        {"Red", &CBatchFilter::DeleteRectanglesRed, 0},
        {"Green", &CBatchFilter::DeleteRectanglesGreen, 1},
        {"Blue", &CBatchFilter::DeleteRectanglesBlue, 2},
    };
    const std::size_t n = 64 * 64;
    for (const auto& c : cases) {
        CBatchFilter colour;
        LoadNoise(colour, 64, 64, true);
        FFTSTEP& step = *colour.m_pWorkStep;
        double* const re[3] = {step.pReRed.get(), step.pReGreen.get(), step.pReBlue.get()};
        double* const im[3] = {step.pImRed.get(), step.pImGreen.get(), step.pImBlue.get()};
        std::vector<double> before[6];
        for (int k = 0; k < 3; ++k) {
            before[2 * k] = Copy(re[k], n);
            before[2 * k + 1] = Copy(im[k], n);
        }
        EXPECT_TRUE((colour.*c.call)(rects)) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(Cleared(before[2 * k], before[2 * k + 1], re[k], im[k]).size(), k == c.colourChannel ? 9u : 0u)
                << c.name << " channel " << k;

        CBatchFilter gray;
        LoadNoise(gray, 64, 64, false);
        const auto gRe = Copy(gray.m_pWorkStep->pReGray.get(), n);
        const auto gIm = Copy(gray.m_pWorkStep->pImGray.get(), n);
        EXPECT_TRUE((gray.*c.call)(rects)) << c.name;
        EXPECT_EQ(Cleared(gRe, gIm, gray.m_pWorkStep->pReGray.get(), gray.m_pWorkStep->pImGray.get()).size(), 9u)
            << c.name;
    }
    CBatchFilter empty;
    EXPECT_FALSE(empty.DeleteRectanglesRed(rects)); // no image, no working step
}

// The words that name the derived series say which rectangles the engine cleared: a rectangle
// of one row or one column is named (both ends included) and two such rectangles in different
// rows get different words, so different series; one that clears nothing is left out.
TEST(CBatchFilterTest, WordsNameTheRectanglesTheEngineClears)
{
    const struct
    {
        int rect[4];
        const char* words; ///< what follows "spectrum rectangles deleted: "
    } cases[] = {
        {{0, 5, 31, 5}, "0,5-31,5"},   {{0, 9, 31, 9}, "0,9-31,9"}, {{5, 0, 5, 40}, "5,0-5,40"},
        {{5, 5, 5, 5}, "5,5-5,5"},     {{0, 0, 0, 1}, "0,0-0,1"},   {{10, 20, 12, 22}, "10,20-12,22"},
        {{5, 60, 6, -1}, "5,60-6,-1"}, {{0, 0, 0, 0}, "none"},      {{7, 9, 5, 5}, "none"},
        {{5, 6, 7, 5}, "none"},        {{5, -1, 7, 9}, "none"},     {{-1, 5, 7, 9}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        BatchSettings settings;
        settings.nFilteringType = 1;
        settings.nUX[0] = c.rect[0];
        settings.nUY[0] = c.rect[1];
        settings.nDX[0] = c.rect[2];
        settings.nDY[0] = c.rect[3];
        EXPECT_EQ(BatchFilterWords(settings).toStdString(), std::string("spectrum rectangles deleted: ") + c.words);

        CBatchFilter state;
        LoadNoise(state, 64, 64, false);
        const std::size_t n = 64 * 64;
        const auto re = Copy(state.m_pWorkStep->pReGray.get(), n);
        const auto im = Copy(state.m_pWorkStep->pImGray.get(), n);
        const int rects[16] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
        ASSERT_TRUE(state.DeleteRectanglesGray(rects));
        EXPECT_EQ(Cleared(re, im, state.m_pWorkStep->pReGray.get(), state.m_pWorkStep->pImGray.get()).empty(),
                  std::string(c.words) == "none");
    }
}

// Masks come from a cache by size and design: each must be the one built for its own size,
// also when sizes alternate; a cut-off of 0 counts as 1.
TEST(CBatchFilterTest, MasksMatchTheirSizeAndDesign)
{
    const struct
    {
        std::size_t w, h;
        int dim, cutOff;
    } cases[] = {{64, 32, 0, 50}, {32, 64, 0, 50}, {64, 32, 0, 50}, {64, 32, 1, 30}, {32, 64, 1, 30}, {16, 16, 0, 0}};
    for (const auto& c : cases) {
        CBatchFilter state;
        state.m_nImageWidth = c.w;
        state.m_nImageHeight = c.h;
        BatchSettings settings;
        settings.nFilterDim = c.dim;
        settings.nCutOffFrequency = c.cutOff;
        ASSERT_TRUE(state.BuildFilterMasks(settings));
        EXPECT_EQ(state.m_nWidth, c.w);
        EXPECT_EQ(state.m_nHeight, c.h);
        const int cut = c.cutOff < 1 ? 1 : c.cutOff;
        if (c.dim == 0) {
            std::vector<double> mask(c.w * c.h);
            BuildFFTFilter2D(mask.data(), c.w, c.h, FILTER_LOW_PASS, 3, cut, 0);
            ASSERT_EQ(state.m_pRowMask.get(), nullptr);
            EXPECT_EQ(Copy(state.m_pMask2D.get(), mask.size()), mask);
        } else {
            std::vector<double> rows(c.w), columns(c.h);
            BuildFFTFilter1D(rows.data(), c.w, FILTER_LOW_PASS, 3, cut, 0);
            BuildFFTFilter1D(columns.data(), c.h, FILTER_LOW_PASS, 3, cut, 0);
            ASSERT_EQ(state.m_pMask2D.get(), nullptr);
            EXPECT_EQ(Copy(state.m_pRowMask.get(), c.w), rows);
            EXPECT_EQ(Copy(state.m_pColumnMask.get(), c.h), columns);
        }
    }
}

} // namespace
