// Gray frames are filtered on their half spectrum; their outputs must be, sample for sample,
// those the whole spectrum gives: every size (padded or not), depth, signedness, design and
// rectangle, single frames and the frames of a multi-frame file.
#include "BatchTestUtil.h"
#include "DataSetBytes.h"
#include "batch/BatchNames.h"
#include "batch/CBatchFilter.h"
#include "engine/FFTFilter.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The five filter designs a case can pick; SettingsOf maps each one to a filtering type, a
// dimension and a direction.
enum class Design { LowPass2D, LowPass1D, Rows1D, Columns1D, Rectangles };

// One parameter set: name also becomes the test's name through the instantiation lambda, and
// cutOff goes straight to nCutOffFrequency.
struct HalfCase
{
    const char* name;
    unsigned rows;
    unsigned columns;
    unsigned bits;
    bool bSigned;
    Design design;
    int cutOff;
    friend void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }
};

BatchSettings SettingsOf(const HalfCase& c)
{
    BatchSettings settings;
    // Only Rectangles uses filtering type 1, and only LowPass2D uses dimension 0; Rows1D and
    // Columns1D set their own direction, and every other design gets rows and columns.
    settings.nFilteringType = c.design == Design::Rectangles ? 1 : 0;
    settings.nFilterDim = c.design == Design::LowPass2D ? 0 : 1;
    settings.nFilterDirection = c.design == Design::Rows1D      ? FILTER_ROWS
                                : c.design == Design::Columns1D ? FILTER_COLUMNS
                                                                : FILTER_ROWS_AND_COLUMNS;
    settings.nCutOffFrequency = c.cutOff;
    settings.nDegreeIndex = 2;
    // Rectangles of the padded spectrum that clear values without their mirrors: along column
    // 0 and row 0, around the zero frequency, down column w/2 alone, and in the far corner
    // (whose mirror overlaps the first one in part).
    const int w = static_cast<int>(std::bit_ceil(c.columns));
    const int h = static_cast<int>(std::bit_ceil(c.rows));
    const int rects[4][4] = {
        {0, 0, 5, 9}, {w / 2 - 3, h / 2 - 1, w / 2, h / 2 + 4}, {w / 2, 2, w / 2 + 6, 5}, {w - 4, h - 5, -1, -1}};
    // The four columns of each row go to nUX, nUY, nDX and nDY of rectangle i, in that order; the
    // low-pass designs get the same rectangles, which they do not use.
    for (int i = 0; i < 4; ++i) {
        settings.nUX[i] = rects[i][0];
        settings.nUY[i] = rects[i][1];
        settings.nDX[i] = rects[i][2];
        settings.nDY[i] = rects[i][3];
    }
    return settings;
}

/// A gray DICOM file of nFrames frames of noise over a bright square.
std::string GrayFile(const HalfCase& c, unsigned nFrames, std::mt19937& random)
{
    // Bytes per sample: 1 for 8 bits and 2 for 16, so i advances one sample at a time.
    const std::size_t bytes = c.bits / 8;
    std::string samples(std::size_t{c.rows} * c.columns * bytes * nFrames, '\0');
    for (std::size_t i = 0; i < samples.size(); i += bytes) {
        // p is the pixel's index within its own frame, so every frame has the square in the same
        // place but draws fresh noise; for 64 by 64 the square covers x 17 to 31 and y 22 to 47.
        const std::size_t p = (i / bytes) % (std::size_t{c.rows} * c.columns);
        const std::size_t x = p % c.columns, y = p / c.columns;
        const bool square = x > c.columns / 4 && x < c.columns / 2 && y > c.rows / 3 && y < c.rows * 3 / 4;
        // Inside the square only the sample's last byte is fixed to 0x70 to 0x77, which stays
        // below 0x80; all the other bytes are random.
        for (std::size_t k = 0; k < bytes; ++k)
            samples[i + k] = static_cast<char>(square && k + 1 == bytes ? 0x70 + (random() & 7) : random());
    }
    const std::string frames = std::to_string(nFrames);
    DataSetBytes ds;
    // A single frame passes nullptr, so only the multi-frame file carries a frame count.
    ds.Patient().Image(c.rows, c.columns, c.bits, nFrames > 1 ? frames.c_str() : nullptr);
    if (c.bSigned)
        ds.US(0x0028, 0x0103, 1);
    ds.Text(0x7FE0, 0x0010, c.bits == 8 ? "OB" : "OW", samples);
    return DicomFileBytes(ds.Bytes());
}

/// The samples of frame i of the output of path; empty when it cannot be read.
std::vector<BYTE> OutputSamples(const QString& path, unsigned i)
{
    CDicomFile file;
    // Reads the output that MakeFilteredFileName names, not path itself; a failed open or a
    // missing frame gives an empty vector.
    const MCImage* pFrame = file.Open(MakeFilteredFileName(path), true) ? file.GetFrame(i) : nullptr;
    if (!pFrame)
        return {};
    const MCIMAGEHEADER* pHeader = pFrame->Header();
    // Width times height times bytes per sample, with no factor for samples per pixel, which fits
    // the gray frames used here.
    const std::size_t n = std::size_t{pHeader->Width()} * pHeader->Height() * (pHeader->Bits() / 8);
    return std::vector<BYTE>(pHeader->Pixels(), pHeader->Pixels() + n);
}

// Counts differing samples rather than bytes: a 16-bit sample whose two bytes both differ counts
// once. Unequal sizes return the larger size, so sizes 4 and 0 give 4, and the result is zero only
// when both vectors are empty.
std::size_t DifferingSamples(const std::vector<BYTE>& a, const std::vector<BYTE>& b, unsigned bits)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    std::size_t n = 0;
    const std::size_t bytes = bits / 8;
    for (std::size_t i = 0; i < a.size(); i += bytes)
        n += std::memcmp(&a[i], &b[i], bytes) != 0;
    return n;
}

class BatchHalfSpectrumTest : public ::testing::TestWithParam<HalfCase>
{};

} // namespace

TEST_P(BatchHalfSpectrumTest, OutputsEqualTheWholeSpectrumsSampleForSample)
{
    const HalfCase& c = GetParam();
    TempTree tree;
    // Both files draw from this one generator in turn, so frames.dcm gets noise different from
    // one.dcm's, yet each run repeats the same noise.
    std::mt19937 random(c.rows * 1000 + c.columns);
    tree.Write("one.dcm", GrayFile(c, 1, random));
    constexpr unsigned kFrames = 3;
    tree.Write("frames.dcm", GrayFile(c, kFrames, random));
    CMemoryBudget budget(std::uint64_t{1} << 30);
    const BatchSettings settings = SettingsOf(c);

    // Each frame of the multi-frame file alone, on the whole spectrum.
    CBatchFilter whole;
    // The reference: each frame of the multi-frame file is rewritten as its own single-frame file
    // and filtered by this same whole-spectrum state.
    whole.UseWholeGraySpectra(true);
    ASSERT_EQ(whole.ProcessFile(tree.Path("one.dcm"), settings, budget).outcome, FileOutcome::Written);
    const std::vector<BYTE> wholeOne = OutputSamples(tree.Path("one.dcm"), 0);
    ASSERT_FALSE(wholeOne.empty());
    std::vector<std::vector<BYTE>> wholeFrames;
    {
        CDicomFile source;
        ASSERT_TRUE(source.Open(tree.Path("frames.dcm"), true));
        for (unsigned i = 0; i < kFrames; ++i) {
            const MCImage* pFrame = source.GetFrame(i);
            ASSERT_TRUE(pFrame);
            const MCIMAGEHEADER* pHeader = pFrame->Header();
            // The byte count comes from the case's size rather than the frame header, matching
            // what OutputSamples reads back.
            const std::size_t n = std::size_t{c.rows} * c.columns * (c.bits / 8);
            const std::string name = "frame" + std::to_string(i) + ".dcm";
            DataSetBytes ds;
            ds.Patient().Image(c.rows, c.columns, c.bits);
            if (c.bSigned)
                ds.US(0x0028, 0x0103, 1);
            ds.Text(0x7FE0, 0x0010, c.bits == 8 ? "OB" : "OW",
                    std::string(reinterpret_cast<const char*>(pHeader->Pixels()), n));
            tree.Write(name, DicomFileBytes(ds.Bytes()));
            ASSERT_EQ(whole.ProcessFile(tree.Path(name), settings, budget).outcome, FileOutcome::Written);
            wholeFrames.push_back(OutputSamples(tree.Path(name), 0));
        }
    }

    // The same through the half route, one state for both files (kept masks and planes met).
    CBatchFilter half;
    // Two rounds through one state, alternating the single-frame and multi-frame files, so the
    // second round meets whatever the first left kept in the state; round is printed on failure.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(half.ProcessFile(tree.Path("one.dcm"), settings, budget).outcome, FileOutcome::Written);
        EXPECT_EQ(DifferingSamples(OutputSamples(tree.Path("one.dcm"), 0), wholeOne, c.bits), 0u) << round;
        ASSERT_EQ(half.ProcessFile(tree.Path("frames.dcm"), settings, budget).outcome, FileOutcome::Written);
        for (unsigned i = 0; i < kFrames; ++i)
            EXPECT_EQ(DifferingSamples(OutputSamples(tree.Path("frames.dcm"), i), wholeFrames[i], c.bits), 0u)
                << "frame " << i << " round " << round;
    }
    // The filter did something: the output is not the source.
    CDicomFile source;
    ASSERT_TRUE(source.Open(tree.Path("one.dcm"), true));
    const MCIMAGEHEADER* pHeader = source.GetFrame(0)->Header();
    // Takes as many source bytes as the output has, so the sizes match and the count below
    // compares samples, never sizes.
    const std::vector<BYTE> input(pHeader->Pixels(), pHeader->Pixels() + wholeOne.size());
    EXPECT_NE(DifferingSamples(input, wholeOne, c.bits), 0u);
}

// The sizes cover odd sides (33 by 47), sides that are not powers of two (48 by 80, 130 by 20),
// the smallest 2 by 2, and a sharp cut-off of 3 at 256 by 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchHalfSpectrumTest,
    ::testing::Values(HalfCase{"Square8LowPass", 64, 64, 8, false, Design::LowPass2D, 30},
                      HalfCase{"Odd16SignedLowPass", 33, 47, 16, true, Design::LowPass2D, 20},
                      HalfCase{"Padded16UnsignedOneDimensional", 48, 80, 16, false, Design::LowPass1D, 40},
                      HalfCase{"Wide8Rows", 36, 100, 8, false, Design::Rows1D, 25},
                      HalfCase{"Tall16SignedColumns", 130, 20, 16, true, Design::Columns1D, 35},
                      HalfCase{"Square16UnsignedRectangles", 64, 64, 16, false, Design::Rectangles, 30},
                      HalfCase{"Odd8Rectangles", 29, 37, 8, false, Design::Rectangles, 30},
                      HalfCase{"Wide16SignedRectangles", 32, 128, 16, true, Design::Rectangles, 30},
                      HalfCase{"Smallest8LowPass", 2, 2, 8, false, Design::LowPass2D, 50},
                      HalfCase{"Sharp16UnsignedLowPass", 256, 256, 16, false, Design::LowPass2D, 3}),
    [](const auto& info) { return std::string(info.param.name); });
