// Images of any size are filtered on their own pixels: placed in the centre of the power-of-two
// frame with mirrored margins, and cut out of it again, never resampled. Checked against an
// independent numpy computation (own_pixels.py) for DICOM frames and pictures of every kind.
#include "engine/CFFTProc.h"

#include "OwnPixelsCases.h"
#include "engine/BitmapConvert.h"
#include "engine/FFTFilter.h"
#include "engine/MirrorPad.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Engine subclass whose view refresh does nothing, so the tests can load and filter files with no
// views attached.
class OwnProc : public CFFTProc
{
public:
    using CFFTProc::CFFTProc;
    void RefreshViews(bool) override {}
};

/// The current step's samples as the program saves them: a gray frame's at the image's size,
/// or the result picture's levels (R, G, B for colour).
std::vector<int> SavedSamples(const OwnProc& proc, int channels)
{
    // A step that carries a frame in pFFTImage is read through FrameAtImageSize; a step without
    // one is read from its result bitmap.
    const FFTSTEP* pStep = proc.CurrentStep();
    if (pStep->pFFTImage) {
        const std::unique_ptr<MCImage> pFrame(proc.FrameAtImageSize(pStep->pFFTImage.get()));
        // If no frame comes back, the result is an empty vector instead of samples.
        return pFrame ? FrameSamples(*pFrame) : std::vector<int>();
    }
    const QImage& picture = *pStep->pResultBitmap;
    std::vector<int> out;
    // Values are in row-major order: one per pixel for gray (the red channel), three for colour. A
    // 5x3 colour picture gives 45 values.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            out.push_back(qRed(c));
            if (channels == 3) {
                out.push_back(qGreen(c));
                out.push_back(qBlue(c));
            }
        }
    return out;
}

// kind names the filter in the output path and the job. type, degree, cut1 and cut2 go to
// NewFFTFilter2D, and degree and the cuts also go into the job.
struct OwnFilter
{
    const char* kind;
    int type, degree, cut1, cut2;
};

/// Opens path, filters it (kind "none": a step that changes nothing) and commits the step.
bool FilterFile(OwnProc& proc, const std::string& path, const OwnFilter& f)
{
    // Any load result other than Loaded fails the case.
    if (proc.LoadFile(QString::fromStdString(path), FFTLoadRules{}) != FFTLoad::Loaded)
        return false;
    // "none" still builds a work step and a final image, so the saved result passes through the
    // same path as a filtered one.
    if (std::string(f.kind) == "none")
        return proc.PrepareWorkStep() && proc.CreateFinalImage();
    // Clears the one-dimensional switch and replaces the 2D mask with one sized to the engine's
    // m_nWidth x m_nHeight.
    proc.m_b1DFilter = false;
    proc.m_pMask2D.reset(NewFFTFilter2D(proc.m_nWidth, proc.m_nHeight, f.type, f.degree, f.cut1, f.cut2));
    return proc.ApplyFilter(true, true, true) && proc.CreateFinalImage();
}

/// The window levels of the samples, worked out from the header's window and range: L =
/// min(a, b) + 1 (at most max - 1), U = max(max(a, b), min) + 1, a level trunc((v - L) / (U -
/// L) x 255 + 0.5) limited to 0 .. 255.
std::vector<int> WindowLevels(const MCImage& frame)
{
    const MCIMAGEHEADER* pHeader = frame.Header();
    const int half = pHeader->WindowWidth() / 2;
    const int a = pHeader->WindowCenter() - half;
    const int b = pHeader->WindowCenter() + half;
    // Example: centre 2048 and width 4096 give half 2048, a 0 and b 4096. With a MaxValue of 4095,
    // lo is min(1, 4094) = 1 and up is 4097.
    const int lo = std::min(std::min(a, b) + 1, pHeader->MaxValue() - 1);
    int top = std::max(a, b);
    // With width 0, a equals b and lo is a + 1. Raising top keeps up above lo, so the division
    // below never divides by zero. For centre 100, lo is 101 and up is 102.
    if (top + 1 == lo)
        ++top;
    const int up = std::max(top, pHeader->MinValue()) + 1;
    std::vector<int> out;
    for (const int v : FrameSamples(frame)) {
        // trunc(x + 0.5) rounds halves up for values that are not negative. With the numbers
        // above, v = 2049 gives 127.5 + 0.5, so level 128. The clamp catches samples below lo or
        // above up.
        const double level = std::trunc((double(v) - lo) / (up - lo) * 255 + 0.5);
        out.push_back(static_cast<int>(std::clamp(level, 0.0, 255.0)));
    }
    return out;
}

} // namespace

TEST(MirrorPadTest, MarginsMirrorTheEdgeSampleRepeated)
{
    // numpy's pad mode 'symmetric' of a b c by (1, 2) gives a | a b c | c b, and margins wider
    // than the image go on reflecting.
    const std::vector<std::size_t> expected{0, 0, 1, 2, 2, 1};
    // MirroredIndex(t, margin, length) gives the source index for padded position t. Here the
    // margin is 1 and the image is three samples long.
    for (std::size_t t = 0; t < expected.size(); ++t)
        EXPECT_EQ(MirroredIndex(t, 1, 3), expected[t]) << t;
    // When the margin is wider than the image, the indices keep reflecting with a period of twice
    // the length.
    const std::vector<std::size_t> wide{0, 0, 1, 1, 0, 0, 1, 1}; // a b padded by (1, 5)
    for (std::size_t t = 0; t < wide.size(); ++t)
        EXPECT_EQ(MirroredIndex(t, 1, 2), wide[t]) << t;
    // The margin is (frame - image) / 2 rounded down: 255 / 2 gives 127, and 3 / 2 gives 1.
    EXPECT_EQ(CentreMargin(512, 257), 127u);
    EXPECT_EQ(CentreMargin(8, 5), 1u);

    // Pad and cut give the bitmap back in every format the engine keeps.
    for (const QImage::Format format : {QImage::Format_Indexed8, QImage::Format_BGR888, QImage::Format_RGB32}) {
        QImage source(5, 3, format);
        // The gray palette lets pixel() return comparable colours for the indexed format.
        if (format == QImage::Format_Indexed8)
            for (int i = 0; i < 256; ++i)
                source.setColor(i, qRgb(i, i, i));
        // The fixed seed makes the bytes the same on every run. The whole bytesPerLine is filled,
        // row padding included.
        std::mt19937 random(3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < source.bytesPerLine(); ++x)
                source.scanLine(y)[x] = static_cast<uchar>(random());
        // Padding 5x3 into 8x4 gives one column on the left, two on the right, none on top and one
        // row at the bottom.
        const std::unique_ptr<QImage> padded(MirrorPadBitmap(&source, 8, 4));
        ASSERT_TRUE(padded);
        EXPECT_EQ(padded->format(), format);
        // Row 3 mirrors row 2; column 0 mirrors column 0 (margin 1), column 6 and 7 columns 4 and 3.
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(padded->pixel(x, 3), padded->pixel(x, 2));
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(padded->pixel(0, y), padded->pixel(1, y));
            EXPECT_EQ(padded->pixel(6, y), source.pixel(4, std::min(y, 2)));
            EXPECT_EQ(padded->pixel(7, y), source.pixel(3, std::min(y, 2)));
        }
        const std::unique_ptr<QImage> cut(CentreCutBitmap(padded.get(), 5, 3));
        ASSERT_TRUE(cut);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(cut->constScanLine(y), source.constScanLine(y), std::size_t(5 * source.depth() / 8)),
                      0)
                << format;
    }
}

TEST(OwnPixelsTest, EverySizeAndKindComesBackAndFiltersAsNumpyDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // The sizes cover non-power-of-two, tiny and already power-of-two images.
    const int sizes[][2] = {{300, 200}, {1023, 257}, {5, 3}, {512, 512}};
    const struct
    {
        OwnKind kind;
        bool bDicom;
    } kinds[] = {{OwnKind::U16, true},    {OwnKind::S16, true},    {OwnKind::Gray8, true}, {OwnKind::Rgb, true},
                 {OwnKind::U16Top, true}, {OwnKind::S8, true},     {OwnKind::U16, false},  {OwnKind::Gray8, false},
                 {OwnKind::Rgb, false},   {OwnKind::U16Top, false}};
    const OwnFilter filters[] = {
        {"none", 0, 1, 0, 0}, {"lowpass", FILTER_LOW_PASS, 2, 30, 0}, {"bandpass", FILTER_BAND_PASS, 3, 10, 60}};
    std::vector<OwnRun> runs;
    for (const auto& size : sizes)
        for (const auto& k : kinds) {
            const OwnCase c{size[0], size[1], k.kind, k.bDicom};
            const std::string path = root + "/" + c.Name();
            ASSERT_TRUE(WriteOwnCase(c, path, path + ".raw")) << c.Name();
            const std::vector<int> source = OwnSamples(c);
            // Wide kinds and S8 give the job the source's actual minimum and maximum. The other
            // kinds use 0 .. 255.
            const bool wide = IsWide(c.kind) || c.kind == OwnKind::S8;
            const int lo = wide ? *std::min_element(source.begin(), source.end()) : 0;
            const int hi = wide ? *std::max_element(source.begin(), source.end()) : 255;
            for (const OwnFilter& f : filters) {
                // A fresh engine for each filter keeps one run's steps out of the next.
                OwnProc proc;
                const std::string what = c.Name() + " " + f.kind;
                ASSERT_TRUE(FilterFile(proc, path, f)) << what;
                // Each run bundles the engine's saved samples, the source samples and the job for
                // own_pixels.py. All runs are checked together at the end.
                OwnRun run{what, SavedSamples(proc, c.Channels()), source,
                           OwnJob{path + ".raw", path + "." + f.kind, c.rows, c.cols, c.Channels(), c.DType(), lo, hi,
                                  f.kind, f.degree, f.cut1, f.cut2}};
                runs.push_back(std::move(run));
            }
        }
    CheckOwnRuns(runs, root + "/jobs.txt");
}

TEST(OwnPixelsTest, ShownPictureIsTheWindowOfTheSavedSamples)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A saturated image shows its 65535 samples as the brightest level, before and after a step.
    for (const OwnKind kind : {OwnKind::U16, OwnKind::U16Top}) {
        // An odd size makes the image sit inside a larger padded frame.
        const OwnCase c{1023, 257, kind, true};
        SCOPED_TRACE(c.Name());
        const std::string path = dir.path().toStdString() + "/" + c.Name();
        ASSERT_TRUE(WriteOwnCase(c, path, path + ".raw"));
        OwnProc proc;
        ASSERT_TRUE(FilterFile(proc, path, {"lowpass", FILTER_LOW_PASS, 2, 20, 0}));
        const FFTSTEP* pStep = proc.CurrentStep();
        const std::unique_ptr<MCImage> pSaved(proc.FrameAtImageSize(pStep->pFFTImage.get()));
        ASSERT_TRUE(pSaved);
        // The expected levels are recomputed from the saved frame's own header window.
        const std::vector<int> levels = WindowLevels(*pSaved);
        const std::vector<int> saved = FrameSamples(*pSaved);
        const QImage& shown = *pStep->pResultBitmap;
        ASSERT_EQ(shown.width(), c.cols);
        ASSERT_EQ(shown.height(), c.rows);
        int worst = 0;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                const std::size_t i = std::size_t(y) * c.cols + x;
                const int gray = qGray(shown.pixel(x, y));
                // A difference of one level is allowed for rounding. Saturated samples must still
                // show exactly 255.
                worst = std::max(worst, std::abs(gray - levels[i]));
                if (saved[i] == 65535)
                    ASSERT_EQ(gray, 255) << "65535 at " << x << ", " << y;
            }
        EXPECT_LE(worst, 1);
        if (kind == OwnKind::U16Top) {
            // For U16Top, more than 5% of the samples must stay at 65535 after the low pass.
            EXPECT_GT(std::count(saved.begin(), saved.end(), 65535), c.cols * c.rows / 20);
            const QImage* pOpened = proc.m_pBitmap.get();
            ASSERT_TRUE(pOpened);
            // The bottom-right pixel of the bitmap loaded from the file must show full brightness.
            EXPECT_EQ(qGray(pOpened->pixel(c.cols - 1, c.rows - 1)), 255) << "the opened image's 65535";
        }
    }
}

TEST(OwnPixelsTest, TwoDimensionalLowPassIsRoundOnTheImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // 2500 columns is not a power of two; 2048 rows already is.
    constexpr int kCols = 2500;
    constexpr int kRows = 2048;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 4095);
    std::string samples;
    samples.reserve(std::size_t{kCols} * kRows * 2);
    // Each sample is 12-bit noise stored as 16-bit little endian.
    for (int i = 0; i < kCols * kRows; ++i)
        samples += Le16(static_cast<unsigned>(noise(random)));
    // The samples go in the DICOM Pixel Data element (7FE0,0010) as OW.
    const std::string bytes = DicomFileBytes(
        DataSetBytes().Patient().Image(kRows, kCols, 16).Element(0x7FE0, 0x0010, "OW", samples).Bytes());
    const std::string path = root + "/noise.dcm";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    OwnProc proc;
    ASSERT_TRUE(FilterFile(proc, path, {"lowpass", FILTER_LOW_PASS, 4, 40, 0}));
    const std::vector<int> result = SavedSamples(proc, 1);
    ASSERT_EQ(result.size(), std::size_t{kCols} * kRows);
    std::ofstream(root + "/result.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size() * 4));
    // stderr is merged into the output with 2>&1, so any error text breaks the exact "ok" match
    // below.
    const PeerRun run = RunCommand(TestScriptCommand(
        "support/own_pixels.py", "round " + ShellQuote(root + "/result.raw") + " " + std::to_string(kRows) + " "
                                     + std::to_string(kCols) + " 2>&1"));
    EXPECT_EQ(run.output, "ok\n");
}
