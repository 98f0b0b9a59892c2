/*
 * Tests drive CFFTProc through the flow a document follows. A bitmap or gray frame is opened.
 * PrepareWorkStep builds a working step with power-of-two spectra. Brushes, region clears and
 * filters edit that working step, and CreateFinalImage inverts it and pushes it onto the step
 * history that SetCurrentStep, DropRedoSteps, FreeAll and TakeOver manage. TestProc counts
 * RefreshViews calls so each test can check when views are redrawn, and seeded noise makes every
 * image the same on each run. A second suite checks FinalSample against the row writers over many
 * widths, bounds and special values.
 */
#include "engine/CFFTProc.h"

#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/ChannelSpectra.h"
#include "engine/FFTFilter.h"
#include "engine/FinalImageRows.h"
#include "engine/MCRegion.h"
#include "pixel/file/CDicomFile.h"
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

// Subclass that records refresh requests instead of redrawing, so tests can count how many times
// an operation asked for a refresh.
class TestProc : public CFFTProc
{
public:
    using CFFTProc::CFFTProc;
    // Each call adds one to the count; m_bErased latches, so it stays true once any call in a
    // sequence asked for an erase, even if later calls did not.
    void RefreshViews(bool bErase) override
    {
        ++m_nRefreshes;
        m_bErased = m_bErased || bErase;
    }
    int m_nRefreshes = 0;
    bool m_bErased = false;
};

// The fixed seed gives the same bytes on every run, so two images built with equal arguments are
// equal. Each 32-bit draw is cast down to a BYTE.
std::vector<BYTE> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<BYTE> out(n);
    for (BYTE& b : out)
        b = static_cast<BYTE>(random());
    return out;
}

/// An RGB32 bitmap of noise.
QImage ColorBitmap(int w, int h, unsigned seed = 1)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Three noise bytes per pixel, taken as red, green and blue in that order.
    const std::vector<BYTE> noise = Noise(static_cast<std::size_t>(w) * h * 3, seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixel (x, y) reads its three bytes from index (y * w + x) * 3; for example, with w =
            // 4, pixel (1, 2) starts at byte 27.
            const BYTE* p = &noise[(static_cast<std::size_t>(y) * w + x) * 3];
            image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return image;
}

/// An 8-bit bitmap with the gray ramp, as loaded gray images are kept.
QImage GrayBitmap(int w, int h, unsigned seed = 2)
{
    // An indexed image with an identity gray ramp, so each index byte is the gray level itself.
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back(qRgb(i, i, i));
    image.setColorTable(ramp);
    const std::vector<BYTE> noise = Noise(static_cast<std::size_t>(w) * h, seed);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), &noise[static_cast<std::size_t>(y) * w], static_cast<std::size_t>(w));
    return image;
}

/// A gray frame of noise: 8-bit, or 16-bit within lo .. hi.
std::unique_ptr<MCImage> Frame(UINT w, UINT h, BYTE bits, bool bSigned, int lo = 0, int hi = 255)
{
    // Seed 7 is fixed, so frames with the same size, depth and range are identical across tests.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(lo, hi);
    // Buffer of bits / 8 bytes per sample: one for 8-bit frames, two for 16-bit ones.
    std::vector<BYTE> bytes(std::size_t{w} * h * (bits / 8));
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const int v = value(random);
        if (bits == 8) {
            bytes[i] = static_cast<BYTE>(v);
        } else {
            // Signed values keep their bit pattern when narrowed, so -1024 is stored as 0xFC00;
            // memcpy writes it in the machine's byte order, which SampleAt reads back the same
            // way.
            const auto s = static_cast<std::uint16_t>(v);
            std::memcpy(&bytes[2 * i], &s, 2);
        }
    }
    // The last two arguments are the midpoint and the span of the range; for -1024 .. 3071 these
    // are 1023 and 4096.
    auto frame = std::make_unique<MCImage>(bytes.data(), w, h, bits, bSigned ? 1 : 0, lo, hi, (lo + hi) / 2,
                                           hi - lo + 1);
    return frame;
}

/// What opening a file does: the bitmap as opened, the working step made and pushed as step 0
/// with its result image, the masks' size taken from it.
bool Open(TestProc& proc, const QImage& bitmap, MCImage* pFrame = nullptr)
{
    // FreeAll comes first, so nothing from an earlier open lingers in the state.
    proc.FreeAll();
    proc.m_pImage = pFrame;
    // A frame is shown through its rendering; a plain bitmap is copied, so the caller's image is
    // never the one the state owns.
    proc.m_pBitmap.reset(pFrame ? RenderImageToBitmap(nullptr, pFrame, false) : new QImage(bitmap));
    if (!proc.PrepareWorkStep())
        return false;
    // Step 0's result is a clone of the opened bitmap at its own size, not of the padded transform
    // bitmap.
    proc.m_pWorkStep->pResultBitmap.reset(CloneBitmap(proc.m_pBitmap.get()));
    // Moving the working step into the history leaves m_pWorkStep empty, so the next edit has to
    // prepare a new working step from step 0.
    proc.m_vSteps.push_back(std::move(proc.m_pWorkStep));
    proc.m_nCurrentStep = 0;
    // The working size is that of the transform bitmap, so it is already rounded to powers of two;
    // a 300 x 200 image gives 512 x 256.
    proc.m_nWidth = static_cast<std::size_t>(proc.m_vSteps[0]->pFFTBitmap->width());
    proc.m_nHeight = static_cast<std::size_t>(proc.m_vSteps[0]->pFFTBitmap->height());
    return true;
}

/// The masks of a low-pass filter at the working size, as the filter commands build them.
void BuildLowPass(CFFTProc& proc, bool b1D, std::int64_t direction, int cutOff = 40)
{
    // All three masks are cleared first, so only the kind chosen below is set and a stale mask of
    // the other kind cannot be used.
    proc.m_pMask2D.reset();
    proc.m_pRowMask.reset();
    proc.m_pColumnMask.reset();
    proc.m_b1DFilter = b1D;
    proc.m_nRowsColumns = direction;
    const std::size_t w = proc.m_nWidth;
    const std::size_t h = proc.m_nHeight;
    if (b1D) {
        // The masks are taken from malloc, matching how the state's mask holders are filled
        // elsewhere in this file.
        proc.m_pRowMask.reset(static_cast<double*>(std::malloc(w * sizeof(double))));
        proc.m_pColumnMask.reset(static_cast<double*>(std::malloc(h * sizeof(double))));
        BuildFFTFilter1D(proc.m_pRowMask.get(), w, FILTER_LOW_PASS, 2, cutOff, 0);
        // The column mask gets a cut-off 20 higher than the row mask, so the two masks differ and
        // a swap of rows and columns changes the result.
        BuildFFTFilter1D(proc.m_pColumnMask.get(), h, FILTER_LOW_PASS, 2, cutOff + 20, 0);
    } else {
        proc.m_pMask2D.reset(static_cast<double*>(std::malloc(w * h * sizeof(double))));
        BuildFFTFilter2D(proc.m_pMask2D.get(), w, h, FILTER_LOW_PASS, 2, cutOff, 0);
    }
}

// Snapshot of n doubles, so later edits to the planes do not change what a test compares against.
std::vector<double> PlaneCopy(const double* p, std::size_t n)
{
    return std::vector<double>(p, p + n);
}

/// The four plane pairs of a step by channel (0 red .. 3 gray), copied.
struct PlaneSet
{
    std::vector<double> re[4];
    std::vector<double> im[4];
};

// Channels 0 to 2 are red, green and blue, and 3 is gray. A channel without planes stays empty, so
// a colour step fills only 0 to 2 and a gray step only 3.
PlaneSet Planes(const FFTSTEP* s, std::size_t n)
{
    PlaneSet out;
    for (int c = 0; c < 4; ++c)
        if (s->Re(c)) {
            out.re[c] = PlaneCopy(s->Re(c).get(), n);
            out.im[c] = PlaneCopy(s->Im(c).get(), n);
        }
    return out;
}

// Overload for steps held by unique_ptr, such as history entries and the working step.
PlaneSet Planes(const std::unique_ptr<FFTSTEP>& s, std::size_t n)
{
    return Planes(s.get(), n);
}

QImage* PictureOf(const FFTSTEP* s, int c)
{
    return s->Picture(c).get();
}

// Multiplied in size_t, so a large width times height does not overflow the header's integer type.
std::size_t Samples(const MCImage& image)
{
    return std::size_t{image.Header()->Width()} * image.Header()->Height();
}

// Reads sample i after the header bytes that ImagePixelOffset skips. 16-bit samples are read in
// machine order, and signed ones are reinterpreted, so 0xFC00 reads as -1024.
int SampleAt(const MCImage& image, std::size_t i)
{
    const MCIMAGEHEADER* h = image.Header();
    // p points at the first sample.
    const BYTE* p = image.m_pData + ImagePixelOffset(*h);
    if (h->Bits() == 8)
        return p[i];
    std::uint16_t raw;
    std::memcpy(&raw, p + 2 * i, 2);
    return h->Signed() ? static_cast<std::int16_t>(raw) : raw;
}

// ---------------------------------------------------------------------------------------------
// The working step

TEST(CFFTProcTest, WorkingStepHasPowerOfTwoSidesAndIsMadeOnce)
{
    // Each case gives an opened size and the transform size it must round up to.
    struct Case
    {
        int w, h;
        int w2, h2;
    };
    // Each side rounds up on its own to a power of two: 300 to 512, 200 to 256, 3 to 4, while 256
    // and 2 stay as they are.
    for (const Case c : {Case{300, 200, 512, 256}, Case{256, 256, 256, 256}, Case{2, 3, 2, 4}}) {
        TestProc proc;
        proc.m_pBitmap.reset(new QImage(ColorBitmap(c.w, c.h)));
        ASSERT_TRUE(proc.PrepareWorkStep()) << c.w << "x" << c.h;
        FFTSTEP* const pStep = proc.m_pWorkStep.get();
        EXPECT_EQ(pStep->pFFTBitmap->width(), c.w2);
        EXPECT_EQ(pStep->pFFTBitmap->height(), c.h2);
        EXPECT_TRUE(pStep->bColor);
        // A colour step holds red, green and blue planes and pictures, but no gray plane.
        EXPECT_TRUE(pStep->pReRed.get() && pStep->pImBlue.get() && pStep->pSpectrumGreen);
        EXPECT_FALSE(pStep->pReGray.get());
        // A second call succeeds and keeps the same working step, so the work is done once per
        // edit session.
        EXPECT_TRUE(proc.PrepareWorkStep());
        EXPECT_EQ(proc.m_pWorkStep.get(), pStep);
        // Preparing never commits; the history stays empty until a final image is made.
        EXPECT_TRUE(proc.m_vSteps.empty());
    }
}

// An image whose sides are already powers of two reaches the transform unchanged, pixel for pixel
// and in its own format.
TEST(CFFTProcTest, PowerOfTwoImageIsCopiedNotResampled)
{
    {
        TestProc proc;
        // BGR888 is used so that a silent conversion to another format would fail the equality.
        const QImage source = ColorBitmap(16, 8).convertToFormat(QImage::Format_BGR888);
        proc.m_pBitmap.reset(new QImage(source));
        ASSERT_TRUE(proc.PrepareWorkStep());
        EXPECT_EQ(*proc.m_pWorkStep->pFFTBitmap, source);
    }
    // For frames, the copied block matches the opened one byte for byte, header included.
    for (const BYTE bits : {BYTE{8}, BYTE{16}}) {
        std::unique_ptr<MCImage> frame = Frame(16, 8, bits, false, 0, 255);
        TestProc proc;
        proc.m_pImage = frame.get();
        proc.m_pBitmap.reset(RenderImageToBitmap(nullptr, frame.get(), false));
        ASSERT_TRUE(proc.PrepareWorkStep());
        const MCImage& copy = *proc.m_pWorkStep->pFFTImage;
        ASSERT_EQ(copy.m_nSize, frame->m_nSize);
        EXPECT_EQ(std::memcmp(copy.m_pData, frame->m_pData, frame->m_nSize), 0) << int{bits} << "-bit frame";
    }
}

// With nothing opened, preparing fails before any refresh; sides of length 1 still go through the
// whole edit-and-commit path.
TEST(CFFTProcTest, NoWorkingStepWithoutAnImageButOneForASideOfOne)
{
    TestProc empty;
    EXPECT_FALSE(empty.PrepareWorkStep());
    EXPECT_EQ(empty.m_nRefreshes, 0);
    // A length of 1 is a power of two; 3 is resampled to 4 beside it.
    for (const auto& [w, h] : {std::pair{1, 64}, std::pair{64, 1}, std::pair{1, 1}, std::pair{1, 3}}) {
        // Only the side of 3 is padded (to 4); 1 and 64 are kept, and the result is cropped back
        // to the opened size.
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TestProc proc;
        ASSERT_TRUE(Open(proc, ColorBitmap(w, h)));
        EXPECT_EQ(proc.m_nWidth, std::size_t(w));
        EXPECT_EQ(proc.m_nHeight, std::size_t(h == 3 ? 4 : h));
        // A radius-3 brush at the corner of a one-pixel-wide or one-pixel-high spectrum only
        // clears the points that exist.
        EXPECT_TRUE(proc.EraseDiscRed(0, 0, 3));
        ASSERT_TRUE(proc.CreateFinalImage());
        EXPECT_EQ(proc.m_vSteps.back()->pResultBitmap->size(), QSize(w, h));
    }
    // A 16-bit frame one sample wide must keep its width of 1 through the inverse and the rebuilt
    // frame.
    std::unique_ptr<MCImage> thin = Frame(1, 16, 16, false, 0, 4095);
    TestProc proc;
    ASSERT_TRUE(Open(proc, QImage(), thin.get()));
    // Open already moved its working step into the history, so this call builds a fresh one from
    // step 0.
    ASSERT_TRUE(proc.PrepareWorkStep());
    ASSERT_TRUE(proc.CreateFinalImage());
    EXPECT_EQ(proc.m_vSteps.back()->pFFTImage->Header()->Width(), 1u);
}

// A width of 65537 rounds up to 131072. The test expects preparation to fail and leave no partly
// built working step.
TEST(CFFTProcTest, FailedTransformLeavesNoWorkingStep)
{
    TestProc proc;
    proc.m_pBitmap.reset(new QImage(GrayBitmap(65537, 2))); // 131072 wide: beyond the transform
    EXPECT_FALSE(proc.PrepareWorkStep());
    EXPECT_EQ(proc.m_pWorkStep, nullptr);
}

// Whether a step is colour or gray depends on the image, not on the bitmap's format: a gray frame
// is rendered in colour but still gives a gray step.
TEST(CFFTProcTest, StepKindFollowsTheImage)
{
    {
        TestProc proc;
        // A 3 x 4 gray bitmap gives a gray step with gray planes and a gray picture only.
        proc.m_pBitmap.reset(new QImage(GrayBitmap(3, 4)));
        ASSERT_TRUE(proc.PrepareWorkStep());
        EXPECT_FALSE(proc.m_pWorkStep->bColor);
        EXPECT_TRUE(proc.m_pWorkStep->pReGray.get() && proc.m_pWorkStep->pSpectrumGray);
        EXPECT_FALSE(proc.m_pWorkStep->pReRed.get());
    }
    {
        // A gray frame is rendered to 24 bits, but its step is gray and transforms the samples.
        std::unique_ptr<MCImage> frame = Frame(300, 200, 16, true, -1024, 3071);
        // The 300 x 200 frame's step holds its own resampled 512 x 256 frame beside the 512-wide
        // bitmap.
        TestProc proc;
        proc.m_pImage = frame.get();
        proc.m_pBitmap.reset(RenderImageToBitmap(nullptr, frame.get(), false));
        ASSERT_TRUE(proc.PrepareWorkStep());
        FFTSTEP* const pStep = proc.m_pWorkStep.get();
        EXPECT_FALSE(pStep->bColor);
        ASSERT_TRUE(pStep->pFFTImage);
        EXPECT_EQ(pStep->pFFTImage->Header()->Width(), 512u);
        EXPECT_EQ(pStep->pFFTImage->Header()->Height(), 256u);
        EXPECT_EQ(pStep->pFFTBitmap->width(), 512);
        EXPECT_TRUE(pStep->pReGray.get() && pStep->pImGray.get() && pStep->pSpectrumGray);
        EXPECT_EQ(frame->Header()->Width(), 300u); // the opened frame is not touched
    }
    {
        // In batch form the planes are made but no spectrum pictures are drawn.
        TestProc proc(FFTProcForm::Batch);
        proc.m_pBitmap.reset(new QImage(ColorBitmap(8, 8)));
        ASSERT_TRUE(proc.PrepareWorkStep());
        EXPECT_TRUE(proc.m_pWorkStep->pReRed.get());
        EXPECT_FALSE(proc.m_pWorkStep->pSpectrumRed || proc.m_pWorkStep->pSpectrumGreen
                     || proc.m_pWorkStep->pSpectrumBlue);
    }
}

// After a commit, the next working step starts from the committed planes as they are, not from a
// new transform of the result image.
TEST(CFFTProcTest, NextWorkingStepContinuesFromTheCommittedSpectra)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, GrayBitmap(16, 16)));
    ASSERT_TRUE(proc.EraseDiscGray(8, 8, 0)); // the zero frequency
    ASSERT_TRUE(proc.CreateFinalImage());
    const std::size_t n = 16 * 16;
    // After one commit the new step is index 1.
    const PlaneSet committed = Planes(proc.m_vSteps[1], n);
    ASSERT_TRUE(proc.PrepareWorkStep());
    const PlaneSet next = Planes(proc.m_pWorkStep, n);
    EXPECT_EQ(next.re[3], committed.re[3]);
    EXPECT_EQ(next.im[3], committed.im[3]);
    // Index 8 * 16 + 8 = 136 is the point the brush cleared; it is still zero, so the planes were
    // carried over rather than recomputed.
    EXPECT_EQ(next.re[3][8 * 16 + 8], 0.0);
    // Edits of the working step leave the committed spectra as they were.
    ASSERT_TRUE(proc.EraseDiscGray(3, 3, 1));
    BuildLowPass(proc, false, 0);
    // The three flags choose the red, green and blue channels, as FilterCase passes them.
    ASSERT_TRUE(proc.ApplyFilter(true, true, true));
    const PlaneSet after = Planes(proc.m_vSteps[1], n);
    EXPECT_EQ(after.re[3], committed.re[3]);
    EXPECT_EQ(after.im[3], committed.im[3]);
    // The working step did change, so the equality above shows the edits went to separate planes.
    EXPECT_NE(Planes(proc.m_pWorkStep, n).re[3], committed.re[3]);
}

// A working step holds the current step's planes and frame themselves, not copies, until an edit
// writes them; a step committed with planes it never edited, dropped again, leaves the earlier
// step's planes as they were (the sanitizer build also sees that nothing is freed twice).
TEST(CFFTProcTest, WorkingStepSharesTheCurrentStepsPartsUntilAnEditWritesThem)
{
    // edited is the only channel whose planes the working step should own after the stroke.
    struct Case
    {
        const char* name;
        bool bFrame;
        int edited; // the channel the green brush clears
    };
    for (const Case c : {Case{"colour", false, 1}, Case{"gray frame", true, 3}}) {
        SCOPED_TRACE(c.name);
        TestProc proc;
        // Only the gray case has a frame; the colour case opens the bitmap alone.
        const std::unique_ptr<MCImage> frame = c.bFrame ? Frame(16, 16, 16, false, 0, 4095) : nullptr;
        ASSERT_TRUE(Open(proc, ColorBitmap(16, 16), frame.get()));
        const FFTSTEP& current = *proc.m_vSteps[0];
        const PlaneSet before = Planes(&current, 16 * 16);
        ASSERT_TRUE(proc.PrepareWorkStep());
        const FFTSTEP& work = *proc.m_pWorkStep;
        // The frame pointer is shared, not copied, and is null on both sides for the colour case.
        EXPECT_EQ(work.pFFTImage.get(), current.pFFTImage.get());
        EXPECT_EQ(work.pFFTImage != nullptr, c.bFrame);
        // On the gray step the green brush writes the gray planes, which is why that case expects
        // channel 3.
        ASSERT_TRUE(proc.EraseDiscGreen(2, 2, 1));
        for (int ch = 0; ch < 4; ++ch) {
            const bool bOwn = ch == c.edited;
            // Each channel not written still points at the current step's planes; the written one
            // has planes of its own.
            EXPECT_EQ(work.Re(ch).get() == current.Re(ch).get(), !bOwn) << "channel " << ch;
            EXPECT_EQ(work.Im(ch).get() == current.Im(ch).get(), !bOwn) << "channel " << ch;
        }
        // Commit, undo back to step 0, then drop the committed step, freeing it while its unedited
        // planes are still shared with step 0.
        ASSERT_TRUE(proc.CreateFinalImage());
        ASSERT_TRUE(proc.SetCurrentStep(0));
        proc.DropRedoSteps();
        ASSERT_EQ(proc.m_vSteps.size(), 1u);
        // Step 0 must read the same values after the step that shared its planes is gone.
        const PlaneSet after = Planes(&current, 16 * 16);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(after.re[ch], before.re[ch]) << "channel " << ch;
            EXPECT_EQ(after.im[ch], before.im[ch]) << "channel " << ch;
        }
    }
}

// Step 0's result image is swapped for one 40 wide while its spectra are 16 x 16; preparation must
// fail rather than read 40-wide rows out of 16-wide planes.
TEST(CFFTProcTest, CopyModeRefusesSpectraOfAnotherSize)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, GrayBitmap(16, 16)));
    // A result image that no longer matches the step's spectra must not be read past them.
    proc.m_vSteps[0]->pResultBitmap.reset(new QImage(GrayBitmap(40, 16)));
    EXPECT_FALSE(proc.PrepareWorkStep());
    EXPECT_EQ(proc.m_pWorkStep, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Filters

struct FilterCase
{
    // name labels the case in output; direction is only read when b1D is set.
    const char* name;
    bool b1D;
    std::int64_t direction;
    // Whether red, green and blue are filtered, in that order, as passed to ApplyFilter.
    bool channels[3];
    // Lets gtest print the case by its name instead of its bytes.
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class FilterTest : public ::testing::TestWithParam<FilterCase>
{};

/// The gain the case applies at (x, y), and how a value gets it: (v x row) x column.
double Filtered(const CFFTProc& proc, const FilterCase& c, double v, std::size_t x, std::size_t y)
{
    // The 2D mask is row-major, at y * width + x; with width 16, point (3, 2) reads element 35.
    if (!c.b1D)
        return v * proc.m_pMask2D.get()[y * proc.m_nWidth + x];
    // Rows scale by the row mask at x and columns by the column mask at y; both directions
    // multiply by both. The order matches what the filter does, so the results compare bit for
    // bit.
    if (c.direction == FILTER_ROWS_AND_COLUMNS || c.direction == FILTER_ROWS)
        v *= proc.m_pRowMask.get()[x];
    if (c.direction == FILTER_ROWS_AND_COLUMNS || c.direction == FILTER_COLUMNS)
        v *= proc.m_pColumnMask.get()[y];
    return v;
}

// A filter applied twice to the same working step scales each chosen value by its gain twice,
// leaves the other channels and the committed step as they were, and rebuilds each picture from
// the new planes.
TEST_P(FilterTest, ChangesOnlyTheChosenChannelsAndSquaresOnTheSecondPass)
{
    const FilterCase& c = GetParam();
    for (const bool bColor : {true, false}) {
        SCOPED_TRACE(bColor ? "colour" : "gray");
        TestProc proc;
        ASSERT_TRUE(Open(proc, bColor ? ColorBitmap(16, 8) : GrayBitmap(16, 8)));
        BuildLowPass(proc, c.b1D, c.direction);
        // 16 x 8 is already a power of two on both sides, so the planes hold 128 values.
        const std::size_t w = 16, h = 8, n = w * h;
        const PlaneSet before = Planes(proc.m_vSteps[0], n);
        // The first ApplyFilter makes the working step from step 0.
        ASSERT_TRUE(proc.ApplyFilter(c.channels[0], c.channels[1], c.channels[2]));
        ASSERT_TRUE(proc.m_pWorkStep);
        FFTSTEP* const pStep = proc.m_pWorkStep.get();
        const double* firstPlanes[4];
        for (int ch = 0; ch < 4; ++ch)
            firstPlanes[ch] = pStep->Re(ch).get();
        // The second pass works on the first pass's output, not on step 0 again.
        ASSERT_TRUE(proc.ApplyFilter(c.channels[0], c.channels[1], c.channels[2]));
        EXPECT_EQ(proc.m_pWorkStep.get(), pStep);
        const PlaneSet after = Planes(pStep, n);
        // The step the working step continues from keeps its spectra.
        const PlaneSet committed = Planes(proc.m_vSteps[0], n);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(committed.re[ch], before.re[ch]) << "channel " << ch;
            EXPECT_EQ(committed.im[ch], before.im[ch]) << "channel " << ch;
            // A second trial on the same working step takes no new planes.
            EXPECT_EQ(pStep->Re(ch).get(), firstPlanes[ch]) << "channel " << ch;
        }
        for (int ch = 0; ch < 4; ++ch) {
            if (before.re[ch].empty())
                continue;
            // A gray step has only channel 3 and filters it whatever channels are chosen.
            const bool bChosen = bColor ? c.channels[ch] : true;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t x = i % w, y = i / w;
                // Expected value: the gain applied once per pass, in the same order, so ASSERT_EQ
                // can require bitwise equality instead of a tolerance.
                const double re = bChosen ? Filtered(proc, c, Filtered(proc, c, before.re[ch][i], x, y), x, y)
                                          : before.re[ch][i];
                const double im = bChosen ? Filtered(proc, c, Filtered(proc, c, before.im[ch][i], x, y), x, y)
                                          : before.im[ch][i];
                ASSERT_EQ(after.re[ch][i], re) << "channel " << ch << " at " << x << ", " << y;
                ASSERT_EQ(after.im[ch][i], im) << "channel " << ch << " at " << x << ", " << y;
            }
            ASSERT_TRUE(PictureOf(pStep, ch));
            // The picture must equal one built fresh from the step's final planes, so a picture
            // left from the first pass would fail here.
            const std::unique_ptr<QImage> expected(MakeSpectrumBitmap(pStep->Re(ch).get(), pStep->Im(ch).get(), w, h));
            ASSERT_TRUE(expected);
            EXPECT_TRUE(*PictureOf(pStep, ch) == *expected) << "picture " << ch << " not that of its planes";
        }
        // The caller refreshes the views after a filter.
        EXPECT_EQ(proc.m_nRefreshes, 0);
    }
}

// The name lambda uses each case's name as the test's suffix.
INSTANTIATE_TEST_SUITE_P(ChannelsAndKinds, FilterTest,
                         ::testing::Values(FilterCase{"TwoDRed", false, 0, {true, false, false}},
                                           FilterCase{"TwoDAll", false, 0, {true, true, true}},
                                           FilterCase{"RowsGreen", true, FILTER_ROWS, {false, true, false}},
                                           FilterCase{"ColumnsRedBlue", true, FILTER_COLUMNS, {true, false, true}},
                                           FilterCase{"BothBlue", true, FILTER_ROWS_AND_COLUMNS, {false, false, true}},
                                           FilterCase{"BothAll", true, FILTER_ROWS_AND_COLUMNS, {true, true, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each picture a filter rebuilds is the picture of the filtered planes, whichever masks filter
// them, on colour and gray steps, on the first pass and when the filter is applied again.
TEST(CFFTProcTest, FilterPicturesAreThoseOfTheFilteredPlanes)
{
    // Both mask kinds on both step kinds, with a 32 x 8 colour image and a 16 x 16 gray one.
    for (const bool b1D : {false, true})
        for (const bool bColor : {true, false}) {
            SCOPED_TRACE(std::string(b1D ? "1D " : "2D ") + (bColor ? "colour" : "gray"));
            TestProc proc;
            ASSERT_TRUE(Open(proc, bColor ? ColorBitmap(32, 8) : GrayBitmap(16, 16)));
            BuildLowPass(proc, b1D, FILTER_ROWS_AND_COLUMNS);
            for (int pass = 0; pass < 2; ++pass) {
                // Each pass filters the planes the previous pass left.
                ASSERT_TRUE(proc.ApplyFilter(true, true, true));
                FFTSTEP* const pStep = proc.m_pWorkStep.get();
                for (int c = 0; c < 4; ++c) {
                    if (!pStep->Re(c).get())
                        continue;
                    const std::unique_ptr<QImage> expected(
                        MakeSpectrumBitmap(pStep->Re(c).get(), pStep->Im(c).get(), proc.m_nWidth, proc.m_nHeight));
                    ASSERT_TRUE(expected && PictureOf(pStep, c));
                    EXPECT_TRUE(*PictureOf(pStep, c) == *expected) << "pass " << pass << ", channel " << c;
                }
            }
        }
}

TEST(CFFTProcTest, FilterNeedsMasksOfTheWorkingSize)
{
    struct Case
    {
        const char* name;
        // spoil breaks the filter setup in one way after the undo below.
        void (*spoil)(CFFTProc&);
    };
    // clang-format off
    const Case cases[] = {
        {"no 2D mask", [](CFFTProc& p) { BuildLowPass(p, false, 0); p.m_pMask2D.reset(); }},
        {"no row mask", [](CFFTProc& p) { BuildLowPass(p, true, FILTER_ROWS); p.m_pRowMask.reset(); }},
        {"no column mask", [](CFFTProc& p) { BuildLowPass(p, true, 0); p.m_pColumnMask.reset(); }},
        {"other size", [](CFFTProc& p) { p.m_nWidth = 8; p.m_nHeight = 4; BuildLowPass(p, false, 0); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        TestProc proc;
        ASSERT_TRUE(Open(proc, ColorBitmap(16, 8)));
        // A redo step is made and then reached back from step 0, so the test can see whether a
        // failed filter drops it.
        FFTSTEP* pRedo = nullptr;
        // A second step to redo, reached back by an undo.
        ASSERT_TRUE(proc.EraseDiscRed(1, 1, 0));
        ASSERT_TRUE(proc.CreateFinalImage());
        pRedo = proc.m_vSteps[1].get();
        ASSERT_TRUE(proc.SetCurrentStep(0));
        c.spoil(proc);
        // Each spoiled setup must fail before anything changes: no working step and the same redo
        // step at index 1.
        EXPECT_FALSE(proc.ApplyFilter(true, true, true)) << c.name;
        EXPECT_EQ(proc.m_pWorkStep, nullptr) << c.name;
        ASSERT_EQ(proc.m_vSteps.size(), 2u) << c.name << ": the redo step was dropped";
        EXPECT_EQ(proc.m_vSteps[1].get(), pRedo);
    }
}

// A filter that succeeds after an undo drops the steps redo could have reached.
TEST(CFFTProcTest, FilterDropsTheRedoSteps)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, GrayBitmap(8, 8)));
    // Two commits leave three steps, 0 to 2.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(proc.EraseDiscGray(1, 1, 0));
        ASSERT_TRUE(proc.CreateFinalImage());
    }
    // Setting the index directly acts as an undo of one step.
    proc.m_nCurrentStep = 1;
    BuildLowPass(proc, false, 0);
    ASSERT_TRUE(proc.ApplyFilter(true, true, true));
    // Step 2 is gone, and the filter's result is still an uncommitted working step.
    EXPECT_EQ(proc.m_vSteps.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Brush and region

/// A gray 8 x 8 working step whose spectrum values are all 1 + 1i.
void OnesStep(TestProc& proc)
{
    ASSERT_TRUE(Open(proc, GrayBitmap(8, 8)));
    // Open committed its step, so this builds a new working step that the loop then overwrites.
    ASSERT_TRUE(proc.PrepareWorkStep());
    for (std::size_t i = 0; i < 64; ++i)
        proc.m_pWorkStep->pReGray[i] = proc.m_pWorkStep->pImGray[i] = 1.0;
}

// One text line per row, top to bottom: '#' where both parts are zero, '.' elsewhere.
std::string ZeroMap(const FFTSTEP* pStep)
{
    std::string map;
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x)
            map += pStep->pReGray[y * 8 + x] == 0.0 && pStep->pImGray[y * 8 + x] == 0.0 ? '#' : '.';
        map += '\n';
    }
    return map;
}

// Expected maps show that the brush clears only the part of its disc inside the 8 x 8 grid.
TEST(CFFTProcTest, BrushErasesTheTruncatedDisc)
{
    struct Case
    {
        std::size_t x, y, r;
        const char* map;
    };
    // The largest size_t, used for a centre far off the grid and for a radius with no limit.
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // Radii 1 and 2 clear full squares here, while radius 3 at (4, 3) trims the corners: its top
    // row spans x 2 .. 6, its middle rows x 1 .. 7. The centre (9, 0) lies off the grid, yet
    // column 7 rows 0 to 2 are cleared.
    const Case cases[] = {
        {0, 0, 0, "#.......\n........\n........\n........\n........\n........\n........\n........\n"},
        {0, 0, 1, "##......\n##......\n........\n........\n........\n........\n........\n........\n"},
        {0, 0, 2, "###.....\n###.....\n###.....\n........\n........\n........\n........\n........\n"},
        {7, 7, 1, "........\n........\n........\n........\n........\n........\n......##\n......##\n"},
        {4, 3, 2, "........\n..#####.\n..#####.\n..#####.\n..#####.\n..#####.\n........\n........\n"},
        {4, 3, 3, "..#####.\n.#######\n.#######\n.#######\n.#######\n.#######\n..#####.\n........\n"},
        // Far outside, and radii that would wrap in unsigned arithmetic.
        {kMax, kMax, 2, "........\n........\n........\n........\n........\n........\n........\n........\n"},
        {9, 0, 2, ".......#\n.......#\n.......#\n........\n........\n........\n........\n........\n"},
        {0, 0, kMax, "########\n########\n########\n########\n########\n########\n########\n########\n"},
    };
    for (const Case& c : cases) {
        TestProc proc;
        OnesStep(proc);
        // Every stroke succeeds, including one that clears nothing.
        ASSERT_TRUE(proc.EraseDiscGray(c.x, c.y, c.r));
        EXPECT_EQ(ZeroMap(proc.m_pWorkStep.get()), c.map) << c.x << ", " << c.y << " r " << c.r;
        // One refresh per stroke, never an erasing one.
        EXPECT_EQ(proc.m_nRefreshes, 1);
        EXPECT_FALSE(proc.m_bErased);
    }
}

TEST(CFFTProcTest, ChannelEditsTouchOnlyTheirChannel)
{
    MCRegion region;
    region.Reset(16, 8);
    // RECT is left, top, right, bottom.
    RECT rc{2, 1, 6, 4};
    region.SetRectangle(&rc);
    struct Case
    {
        const char* name;
        bool (*edit)(CFFTProc&, const MCRegion&);
        int channel; // -1: nothing changes
    };
    // A gray edit on a colour step returns true but touches no plane.
    const Case cases[] = {
        {"brush green", [](CFFTProc& p, const MCRegion&) { return p.EraseDiscGreen(3, 3, 1); }, 1},
        {"brush gray on colour", [](CFFTProc& p, const MCRegion&) { return p.EraseDiscGray(3, 3, 1); }, -1},
        {"region blue", [](CFFTProc& p, const MCRegion& r) { return p.ClearRegionBlue(&r); }, 2},
        {"region gray on colour", [](CFFTProc& p, const MCRegion& r) { return p.ClearRegionGray(&r); }, -1},
    };
    for (const Case& c : cases) {
        TestProc proc;
        ASSERT_TRUE(Open(proc, ColorBitmap(16, 8)));
        // 128 = 16 x 8, a size that needs no padding.
        const PlaneSet before = Planes(proc.m_vSteps[0], 128);
        ASSERT_TRUE(c.edit(proc, region)) << c.name;
        ASSERT_TRUE(proc.m_pWorkStep) << c.name;
        const PlaneSet after = Planes(proc.m_pWorkStep, 128);
        for (int ch = 0; ch < 3; ++ch) {
            // The chosen channel has to change; every other colour channel has to match step 0
            // exactly.
            if (ch == c.channel)
                EXPECT_NE(after.re[ch], before.re[ch]) << c.name;
            else
                EXPECT_EQ(after.re[ch], before.re[ch]) << c.name << ": channel " << ch;
        }
        // Each edit refreshes once, even the gray ones that change nothing.
        EXPECT_EQ(proc.m_nRefreshes, 1) << c.name;
    }
}

// A region clears exactly its marked points and nothing beyond its own mask size.
TEST(CFFTProcTest, RegionClearsOnlyItsPoints)
{
    struct Case
    {
        const char* name;
        void (*make)(MCRegion&);
        const char* map;
    };
    // clang-format off
    const Case cases[] = {
        {"rectangle", [](MCRegion& r) { r.Reset(8, 8); RECT rc{1, 2, 4, 4}; r.SetRectangle(&rc); },
         "........\n........\n.####...\n.####...\n.####...\n........\n........\n........\n"},
        {"smaller mask", [](MCRegion& r) { r.Reset(3, 2); RECT rc{0, 0, 3, 2}; r.SetRectangle(&rc); },
         "###.....\n###.....\n........\n........\n........\n........\n........\n........\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        TestProc proc;
        OnesStep(proc);
        MCRegion region;
        c.make(region);
        // The region is passed by pointer; ClearRegionGray writes only the points the mask marks.
        ASSERT_TRUE(proc.ClearRegionGray(&region));
        EXPECT_EQ(ZeroMap(proc.m_pWorkStep.get()), c.map) << c.name;
        EXPECT_EQ(proc.m_nRefreshes, 1);
    }
}

// Null and empty regions succeed without making a working step or asking for a refresh.
TEST(CFFTProcTest, EmptyRegionClearsNothing)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, GrayBitmap(8, 8)));
    MCRegion fresh; // never drawn: no mask
    MCRegion reset; // emptied at the spectrum's size: no mask, area 0 = 0 x 0 before
    reset.Reset(8, 8);
    MCRegion flat; // an ellipse without half-width: an all-zero mask, no border
    flat.Reset(8, 8);
    flat.SetEllipse(4, 4, 0, 0);
    MCRegion zeroSize;
    zeroSize.Reset(0, 0);
    // Null is included, so each clear must accept a missing region as well as an empty one.
    const MCRegion* const regions[] = {nullptr, &fresh, &reset, &flat, &zeroSize};
    for (const MCRegion* pRegion : regions) {
        EXPECT_TRUE(proc.ClearRegionGray(pRegion));
        EXPECT_TRUE(proc.ClearRegionRed(pRegion));
    }
    // No working step was made, so Create Final Image would have nothing new to commit.
    EXPECT_EQ(proc.m_pWorkStep, nullptr);
    EXPECT_EQ(proc.m_nRefreshes, 0);
}

// ---------------------------------------------------------------------------------------------
// Create Final Image

TEST(CFFTProcTest, IdentityRoundTripGivesTheSamples)
{
    // bits 0 means no frame; the case then opens the colour or gray bitmap.
    struct Case
    {
        const char* name;
        int bits; // 0: a bitmap
        bool bSigned;
        int lo, hi;
        bool bColor;
    };
    // Frames are 24 x 12, which pads to 32 x 16, so resampling and cropping are both part of the
    // round trip.
    const Case cases[] = {
        {"8-bit frame", 8, false, 0, 255, false},
        {"16-bit signed frame", 16, true, -1024, 3071, false},
        {"16-bit unsigned frame", 16, false, 0, 65535, false},
        {"RGB bitmap", 0, false, 0, 0, true},
        {"gray bitmap", 0, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProc proc;
        std::unique_ptr<MCImage> frame;
        if (c.bits)
            frame = Frame(24, 12, static_cast<BYTE>(c.bits), c.bSigned, c.lo, c.hi);
        ASSERT_TRUE(Open(proc, c.bColor ? ColorBitmap(24, 12) : GrayBitmap(24, 12), frame.get()));
        ASSERT_TRUE(proc.PrepareWorkStep());
        FFTSTEP* const pStep = proc.m_pWorkStep.get();
        // The frame is copied before the commit, because committing writes the inverse into the
        // step's frame.
        const std::unique_ptr<MCImage> image(pStep->pFFTImage ? new MCImage(*pStep->pFFTImage) : nullptr);
        // copy() detaches the pixels, so the later comparison is against the bitmap as it was
        // before the inverse.
        const QImage bitmap = pStep->pFFTBitmap->copy();
        ASSERT_TRUE(proc.CreateFinalImage());
        // A commit moves the working step to the end of the history, makes it current and
        // refreshes once.
        EXPECT_EQ(proc.m_pWorkStep, nullptr);
        ASSERT_EQ(proc.m_vSteps.size(), 2u);
        EXPECT_EQ(proc.m_vSteps[1].get(), pStep);
        EXPECT_EQ(proc.m_nCurrentStep, 1u);
        EXPECT_EQ(proc.m_nRefreshes, 1);
        ASSERT_TRUE(pStep->pResultBitmap);
        // The result is cropped back to 24 x 12 while the transform images stay 32 x 16.
        EXPECT_EQ(pStep->pResultBitmap->size(), QSize(24, 12));
        if (image) {
            ASSERT_EQ(Samples(*pStep->pFFTImage), Samples(*image));
            // Samples may differ by 1 because the inverse is rounded.
            for (std::size_t i = 0; i < Samples(*image); ++i)
                ASSERT_NEAR(SampleAt(*pStep->pFFTImage, i), SampleAt(*image, i), 1) << "sample " << i;
        } else {
            ASSERT_EQ(pStep->pFFTBitmap->format(), bitmap.format());
            for (int y = 0; y < bitmap.height(); ++y)
                for (int x = 0; x < bitmap.width() * (c.bColor ? 4 : 1); ++x) {
                    if (c.bColor && x % 4 == 3)
                        continue;
                    ASSERT_NEAR(pStep->pFFTBitmap->constScanLine(y)[x], bitmap.constScanLine(y)[x], 1)
                        << "byte " << x << " of row " << y;
                }
        }
    }
}

TEST(CFFTProcTest, FinalSamplesStayInsideTheFrameRange)
{
    // A high-pass filter takes the mean away, which drives many samples below the range.
    std::unique_ptr<MCImage> frame = Frame(32, 32, 16, true, -1024, 3071);
    // The samples span the whole range, as a decoded frame's do (its range is read from them).
    const std::int16_t ends[2] = {-1024, 3071};
    // The first two samples are set to the range's ends, so the frame's samples span -1024 ..
    // 3071.
    std::memcpy(frame->Header()->Pixels(), ends, sizeof ends);
    TestProc proc;
    ASSERT_TRUE(Open(proc, QImage(), frame.get()));
    // The high-pass mask is built by hand at the 32 x 32 working size that Open set.
    proc.m_pMask2D.reset(static_cast<double*>(std::malloc(32 * 32 * sizeof(double))));
    BuildFFTFilter2D(proc.m_pMask2D.get(), 32, 32, FILTER_HIGH_PASS, 6, 10, 0);
    ASSERT_TRUE(proc.ApplyFilter(true, true, true));
    ASSERT_TRUE(proc.CreateFinalImage());
    const MCImage& result = *proc.m_vSteps[1]->pFFTImage;
    // Start values outside any sample, so the first sample replaces both.
    int lo = 1 << 20, hi = -(1 << 20);
    for (std::size_t i = 0; i < Samples(result); ++i) {
        lo = std::min(lo, SampleAt(result, i));
        hi = std::max(hi, SampleAt(result, i));
    }
    // Samples driven below the range must stop exactly at its bottom end; none may pass the top.
    EXPECT_EQ(lo, -1024);
    EXPECT_LE(hi, 3071);
}

TEST(CFFTProcTest, FinalFrameIsTheStepFrameWithTheRoundedInverse)
{
    // The spectrum is scaled and its mean moved, so that the inverse leaves the frame's range
    // at both ends; the new frame must be the step's block with exactly FinalSample of each
    // value as its samples, whatever lies before and after them kept.
    struct Case
    {
        const char* name;
        UINT w, h;
        int bits;
        bool bSigned;
        int lo, hi;
        double shift;
    };
    // Each size is a power of two on both sides, so the spectra have the frame's size and no
    // resampling step is involved.
    const Case cases[] = {
        {"8-bit", 16, 8, 8, false, 0, 255, -100.0},
        {"16-bit signed", 64, 64, 16, true, -1024, 3071, -800.0},
        {"16-bit unsigned", 32, 128, 16, false, 100, 4000, -2000.0},
        {"16-bit unsigned, one short block of rows", 8, 4, 16, false, 0, 65535, -30000.0},
    };
    for (const Case& c : cases)
        for (const FFTProcForm form : {FFTProcForm::Interactive, FFTProcForm::Batch}) {
            SCOPED_TRACE(std::string(c.name) + (form == FFTProcForm::Batch ? ", batch" : ""));
            std::unique_ptr<MCImage> frame = Frame(c.w, c.h, static_cast<BYTE>(c.bits), c.bSigned, c.lo, c.hi);
            // Bytes after the samples, which a frame block may carry.
            const UINT size = frame->m_nSize + 13;
            // The frame's data is moved into a block 13 bytes longer, with a pattern in the tail,
            // to check that bytes after the samples are kept.
            auto* pBlock = static_cast<BYTE*>(std::malloc(size));
            ASSERT_TRUE(pBlock);
            std::memcpy(pBlock, frame->m_pData, frame->m_nSize);
            for (UINT i = frame->m_nSize; i < size; ++i)
                pBlock[i] = static_cast<BYTE>(i * 7);
            std::free(frame->m_pData);
            frame->m_pData = pBlock;
            frame->m_nSize = size;
            // A colour map value of 3 must be carried into the new frame.
            frame->m_nColorMap = 3;

            TestProc proc(form);
            // Batch form sets the image and bitmap directly, as Open would commit a step the batch
            // path does not keep.
            if (form == FFTProcForm::Batch) {
                proc.m_pImage = frame.get();
                proc.m_pBitmap.reset(RenderImageToBitmap(nullptr, frame.get(), false));
            } else {
                ASSERT_TRUE(Open(proc, QImage(), frame.get()));
            }
            ASSERT_TRUE(proc.PrepareWorkStep());
            FFTSTEP* const pStep = proc.m_pWorkStep.get();
            // Index arithmetic below uses the frame's own sides, as they equal the spectrum's.
            const std::size_t w = c.w, h = c.h;
            for (std::size_t i = 0; i < w * h; ++i) {
                // Scaling every value by 1.6 widens the swing of the inverse.
                pStep->pReGray[i] *= 1.6;
                pStep->pImGray[i] *= 1.6;
            }
            // The centre index gets shift times the sample count to move the mean by shift; for
            // the 8-bit 16 x 8 case, -100 x 128 = -12800.
            pStep->pReGray[(h / 2) * w + w / 2] += c.shift * static_cast<double>(w * h);
            const C2DFFT plan(w, h);
            // A C2DFFT plan of the same size predicts the exact inverse that the processor will
            // round.
            const CMallocPtr<double> inverse(plan.InverseReal(pStep->pReGray.get(), pStep->pImGray.get()));
            ASSERT_TRUE(inverse);
            const MCImage* pFrame = pStep->pFFTImage.get();
            std::vector<BYTE> expected(pFrame->m_pData, pFrame->m_pData + pFrame->m_nSize);
            const std::size_t offset = ImagePixelOffset(*pFrame->Header());
            const int colorMap = pFrame->m_nColorMap;
            // The bounds are the step frame's range (that of its samples).
            const int lo = c.bits == 8 ? 0 : pFrame->Header()->MinValue();
            const int hi = c.bits == 8 ? 255 : pFrame->Header()->MaxValue();
            bool bBelow = false, bAbove = false;
            for (std::size_t i = 0; i < w * h; ++i) {
                // Exceeding the range by more than 1 makes sure the clamp is used at both ends,
                // not just rounding.
                bBelow = bBelow || inverse.get()[i] < lo - 1;
                bAbove = bAbove || inverse.get()[i] > hi + 1;
                // FinalSample defines each expected sample, so the frame writer must agree with it
                // exactly.
                const int v = FinalSample(inverse.get()[i], lo, hi);
                if (c.bits == 8) {
                    expected[offset + i] = static_cast<BYTE>(v);
                } else {
                    const auto s = static_cast<std::uint16_t>(v);
                    std::memcpy(&expected[offset + 2 * i], &s, 2);
                }
            }
            EXPECT_TRUE(bBelow && bAbove);

            ASSERT_TRUE(proc.CreateFinalImage());
            const MCImage& result = *proc.m_vSteps.back()->pFFTImage;
            // The result keeps the full block length, the 13 tail bytes included.
            ASSERT_EQ(result.m_nSize, expected.size());
            EXPECT_EQ(result.m_nColorMap, colorMap);
            std::size_t wrong = 0;
            std::size_t first = expected.size();
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (result.m_pData[i] != expected[i]) {
                    first = std::min(first, i);
                    ++wrong;
                }
            // Reports how many bytes differ and the first one, beside where the samples start.
            EXPECT_EQ(wrong, 0u) << "first at byte " << first << " of " << expected.size() << ", samples at " << offset;
        }
}

// In batch form the inverse is written into the step's own planes, and no new history entry or
// pictures are made.
TEST(CFFTProcTest, BatchFormInvertsInPlaceAndKeepsItsResultImage)
{
    {
        std::unique_ptr<MCImage> frame = Frame(16, 8, 8, false);
        TestProc proc(FFTProcForm::Batch);
        proc.m_pImage = frame.get();
        proc.m_pBitmap.reset(RenderImageToBitmap(nullptr, frame.get(), false));
        ASSERT_TRUE(proc.PrepareWorkStep());
        double* const pRe = proc.m_pWorkStep->pReGray.get();
        ASSERT_TRUE(proc.CreateFinalImage());
        // One step only, still at index 0, with no result image and no gray picture.
        ASSERT_EQ(proc.m_vSteps.size(), 1u);
        EXPECT_EQ(proc.m_nCurrentStep, 0u);
        FFTSTEP* const pStep = proc.m_vSteps[0].get();
        EXPECT_EQ(pStep->pResultBitmap, nullptr);
        EXPECT_EQ(pStep->pSpectrumGray, nullptr);
        // The gray planes hold the image now, and the frame copy its samples.
        EXPECT_EQ(pStep->pReGray.get(), pRe);
        // The gray planes now hold the samples themselves within 1e-6, and the frame copy matches
        // the opened samples exactly.
        for (std::size_t i = 0; i < 128; ++i) {
            ASSERT_NEAR(pRe[i], SampleAt(*frame, i), 1e-6) << i;
            ASSERT_EQ(SampleAt(*pStep->pFFTImage, i), SampleAt(*frame, i)) << i;
        }
    }
    {
        // An image loaded from a file keeps the clone of itself as its result.
        const QImage source = ColorBitmap(16, 8);
        TestProc proc(FFTProcForm::Batch);
        proc.m_pBitmap.reset(new QImage(source));
        ASSERT_TRUE(proc.PrepareWorkStep());
        // A result the caller set before the commit must stay as the same object afterwards.
        QImage* const pResult = new QImage(source);
        proc.m_pWorkStep->pResultBitmap.reset(pResult);
        ASSERT_TRUE(proc.CreateFinalImage());
        FFTSTEP* const pStep = proc.m_vSteps[0].get();
        EXPECT_EQ(pStep->pResultBitmap.get(), pResult);
        EXPECT_FALSE(pStep->pSpectrumRed || pStep->pSpectrumGreen || pStep->pSpectrumBlue);
        // Converted to RGB32 so pixels compare with the source whatever format the transform
        // bitmap kept.
        const QImage result = pStep->pFFTBitmap->convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(result.pixel(x, y), source.pixel(x, y)) << x << ", " << y;
    }
}

// A Create Final Image that fails must keep the working step, its bitmap and the redo step.
TEST(CFFTProcTest, FailedFinalImageKeepsTheState)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, GrayBitmap(8, 8)));
    ASSERT_TRUE(proc.EraseDiscGray(1, 1, 0));
    ASSERT_TRUE(proc.CreateFinalImage());
    ASSERT_TRUE(proc.SetCurrentStep(0));
    ASSERT_TRUE(proc.EraseDiscGray(2, 2, 0));
    FFTSTEP* const pStep = proc.m_pWorkStep.get();
    QImage* const pBitmap = pStep->pFFTBitmap.get();
    // A one-byte bitmap became something the gray rows cannot be written into.
    *pBitmap = pBitmap->convertToFormat(QImage::Format_RGB32);
    // The RGB32 bitmap cannot take the gray rows, so the commit fails.
    EXPECT_FALSE(proc.CreateFinalImage());
    EXPECT_EQ(proc.m_pWorkStep.get(), pStep);
    EXPECT_EQ(pStep->pFFTBitmap.get(), pBitmap);
    EXPECT_EQ(proc.m_vSteps.size(), 2u); // the redo step is still there
    EXPECT_EQ(proc.m_nRefreshes, 3);     // the two brush strokes and the first final image
}

// One input value, the bounds, and the sample FinalSample must return.
struct RowCase
{
    double v;
    int lo, hi;
    int expected;
};

// FinalSample rounds and limits each value, and the row writers apply that same rule to 16-bit,
// gray and colour rows.
TEST(FinalImageRowsTest, RoundsHalfUpAndClamps)
{
    // NaN and both infinities are expected to give lo, while finite values past an end clamp to
    // that end.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // floor(v + 0.5): negative values round as positive ones do, so an inverse transform that
    // returns -1000 within rounding gives -1000 back.
    // clang-format off
    const RowCase cases[] = {
        {-0.7, -1024, 3071, -1},  {-1.6, -1024, 3071, -2},  {2.5, -1024, 3071, 3},
        {-2.5, -1024, 3071, -2},  {-1000.0000001, -1024, 3071, -1000}, {-999.9999999, -1024, 3071, -1000},
        {-0.2, -1024, 3071, 0},   {-1024.4, -1024, 3071, -1024}, {-1024.6, -1024, 3071, -1024},
        {3070.6, -1024, 3071, 3071}, {1e300, -1024, 3071, 3071}, {-1e300, -1024, 3071, -1024},
        {kNaN, -1024, 3071, -1024}, {kInf, -1024, 3071, -1024}, {-kInf, -1024, 3071, -1024},
        {255.49, 0, 255, 255},    {255.5, 0, 255, 255},     {-0.5, 0, 255, 0},
        {70000.0, 0, 65535, 65535}, {100.0, 200, 50, 50}, // a range upside down ends at hi
    };
    // clang-format on
    for (const RowCase& c : cases)
        EXPECT_EQ(FinalSample(c.v, c.lo, c.hi), c.expected) << c.v << " in " << c.lo << " .. " << c.hi;

    // Row inputs: rounding down, values past the top, NaN, and a half that rounds up to 13.
    const double row[] = {-1.6, 40000.2, kNaN, 12.5};
    BYTE signedRow[8], unsignedRow[8], grayRow[4];
    // Signed bounds give -2, 3071, -1024 and 13; unsigned bounds with a low end of 10 lift -1.6
    // and NaN to 10.
    FinalImageRow16Signed(row, signedRow, 4, -1024, 3071);
    FinalImageRow16Unsigned(row, unsignedRow, 4, 10, 65535);
    FinalImageRowGray(row, grayRow, 4);
    std::int16_t s[4];
    std::uint16_t u[4];
    std::memcpy(s, signedRow, 8);
    std::memcpy(u, unsignedRow, 8);
    EXPECT_EQ(std::vector<int>(s, s + 4), (std::vector<int>{-2, 3071, -1024, 13}));
    EXPECT_EQ(std::vector<int>(u, u + 4), (std::vector<int>{10, 40000, 10, 13}));
    EXPECT_EQ(std::vector<int>(grayRow, grayRow + 4), (std::vector<int>{0, 255, 0, 13}));

    // Colour pixels are written blue, green, red, each limited to 0 .. 255, with the fourth byte
    // left untouched.
    const double red[] = {300.0, 1.4}, green[] = {-3.0, 2.6}, blue[] = {kNaN, 128.0};
    // Fourth bytes 0x77 and 0x66 must survive; pixel 0 becomes 0, 0, 255 from NaN, -3 and 300.
    BYTE pixels[8] = {9, 9, 9, 0x77, 9, 9, 9, 0x66};
    FinalImageRowColor(red, green, blue, pixels, 2);
    EXPECT_EQ(std::vector<int>(pixels, pixels + 8), (std::vector<int>{0, 0, 255, 0x77, 128, 3, 1, 0x66}));
}

// Every row writer set must match FinalSample value by value, at every width and offset, and must
// write nothing past its row.
TEST(FinalImageRowsTest, RowsOfEveryWidthFollowTheSampleRule)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Values next to every rounding and limiting edge, the ends of the int range and values
    // that are not numbers, shifted so that each comes at every position of a vector.
    // clang-format off
    std::vector<double> values = {kNaN, kInf, -kInf, 0.0, -0.0, 0.5, -0.5, 0.49999999999999994,
                                  -0.49999999999999994, 1.5, -1.5, 2.5, -2.5, 2.9999999999999996,
                                  -2.0000000000000004, 254.5, 255.49999999999997, 255.5, -1024.5,
                                  -1023.5000000001, 3071.4999999, 3071.5, 32767.5, -32768.5, 65534.5,
                                  65535.5, 65536.0, 2147483647.0, 2147483648.5, -2147483648.5, -3e9,
                                  1e300, -1e300, std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(), std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min()};
    // clang-format on
    std::mt19937 random(5);
    // Another 64 seeded values in -70000 .. 70000 join the 37 edge values, giving 101.
    std::uniform_real_distribution<double> wide(-70000.0, 70000.0);
    for (int i = 0; i < 64; ++i)
        values.push_back(wide(random));
    const std::size_t count = values.size();
    struct Bounds
    {
        int lo, hi;
    };
    // Bounds include a single value (0 .. 0) and upside-down ranges, which FinalSample ends at hi.
    const Bounds signedBounds[] = {{-1024, 3071}, {-32768, 32767}, {0, 0}, {100, -100}};
    const Bounds unsignedBounds[] = {{0, 4095}, {0, 65535}, {10, 11}, {60000, 50}};
    // The public functions (the widest set) and every set the processor runs.
    std::vector<FinalRowSet> sets = {
        {"public",
         [](const double* p, BYTE* o, std::size_t w, int lo, int hi) {
             // Each set takes the bounds as int and narrows them to the writer's type; every
             // listed bound fits.
             FinalImageRow16Signed(p, o, w, static_cast<std::int16_t>(lo), static_cast<std::int16_t>(hi));
         },
         [](const double* p, BYTE* o, std::size_t w, int lo, int hi) {
             FinalImageRow16Unsigned(p, o, w, static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi));
         },
         [](const double* p, BYTE* o, std::size_t w, int, int) { FinalImageRowGray(p, o, w); }, FinalImageRowColor}};
    // Every row set the processor can run here is checked against the public set's rule.
    for (const FinalRowSet* pSet : RunnableFinalRowSets())
        sets.push_back(*pSet);
    std::vector<double> row(count), green(count), blue(count);
    // Shifts 0 to 7 move each value through eight neighbouring positions, and widths from 0 to the
    // whole list cover short, odd and full rows.
    for (const FinalRowSet& set : sets)
        for (std::size_t shift = 0; shift < 8; ++shift)
            for (std::size_t width : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{8},
                                      std::size_t{13}, std::size_t{17}, count}) {
                SCOPED_TRACE(std::string(set.name) + ", width " + std::to_string(width) + ", shift "
                             + std::to_string(shift));
                for (std::size_t x = 0; x < width; ++x) {
                    // Green and blue read the list 11 and 29 places further on, so the three
                    // channels of a pixel hold different values.
                    row[x] = values[(x + shift) % count];
                    green[x] = values[(x + shift + 11) % count];
                    blue[x] = values[(x + shift + 29) % count];
                }
                // One byte past the row shows what is written beyond it.
                std::vector<BYTE> out(2 * width + 1, 0xA5);
                // out holds 2 * width + 1 bytes set to 0xA5, so the last byte shows whether a
                // writer went past the row.
                for (const bool bSigned : {true, false})
                    for (const Bounds& b : bSigned ? signedBounds : unsignedBounds) {
                        (bSigned ? set.signed16 : set.unsigned16)(row.data(), out.data(), width, b.lo, b.hi);
                        for (std::size_t x = 0; x < width; ++x) {
                            std::uint16_t raw;
                            std::memcpy(&raw, &out[2 * x], 2);
                            // Raw words are read back as signed or unsigned to match the writer.
                            const int s = bSigned ? int{static_cast<std::int16_t>(raw)} : int{raw};
                            ASSERT_EQ(s, FinalSample(row[x], b.lo, b.hi)) << row[x] << " at " << x;
                        }
                        // The byte past the row must still be 0xA5.
                        ASSERT_EQ(out[2 * width], 0xA5);
                    }
                // Refilled with 0xA5 before the gray writer, so leftover 16-bit output cannot look
                // like gray output.
                std::fill(out.begin(), out.end(), BYTE{0xA5});
                set.gray(row.data(), out.data(), width, 0, 255);
                for (std::size_t x = 0; x < width; ++x)
                    ASSERT_EQ(out[x], FinalSample(row[x], 0, 255)) << row[x] << " at " << x;
                ASSERT_EQ(out[width], 0xA5);
                // Colour: the fourth byte of each pixel, and the byte past the row, kept.
                std::vector<BYTE> pixels(4 * width + 1);
                // Patterned with i * 37, so each kept fourth byte and the byte past the row have a
                // known value.
                for (std::size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = static_cast<BYTE>(i * 37);
                set.color(row.data(), green.data(), blue.data(), pixels.data(), width);
                for (std::size_t x = 0; x < width; ++x) {
                    // Bytes go blue, green, red from the blue, green and row inputs.
                    ASSERT_EQ(pixels[4 * x + 0], FinalSample(blue[x], 0, 255)) << x;
                    ASSERT_EQ(pixels[4 * x + 1], FinalSample(green[x], 0, 255)) << x;
                    ASSERT_EQ(pixels[4 * x + 2], FinalSample(row[x], 0, 255)) << x;
                    ASSERT_EQ(pixels[4 * x + 3], static_cast<BYTE>((4 * x + 3) * 37)) << x;
                }
                ASSERT_EQ(pixels[4 * width], static_cast<BYTE>(4 * width * 37));
            }
    // At least one set besides the public one must have run.
    EXPECT_GE(sets.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// History

TEST(CFFTProcTest, HistoryBookkeeping)
{
    // left is the size after DropRedoSteps: the current index plus one, or 0 for an empty history.
    struct Case
    {
        std::size_t steps;
        std::size_t current;
        std::size_t left; // after DropRedoSteps
    };
    // Empty history: DropRedoSteps keeps zero steps and CurrentStep gives null.
    for (const Case c : {Case{3, 0, 1}, Case{3, 1, 2}, Case{3, 2, 3}, Case{0, 0, 0}, Case{1, 0, 1}}) {
        TestProc proc;
        for (std::size_t i = 0; i < c.steps; ++i)
            proc.m_vSteps.push_back(std::make_unique<FFTSTEP>());
        proc.m_nCurrentStep = c.current;
        proc.DropRedoSteps();
        EXPECT_EQ(proc.m_vSteps.size(), c.left) << c.steps << " steps at " << c.current;
        EXPECT_EQ(proc.m_nCurrentStep, c.current);
        // ShownStep matches CurrentStep whenever there is no working step.
        EXPECT_EQ(proc.CurrentStep(), c.left ? proc.m_vSteps[c.current].get() : nullptr);
        EXPECT_EQ(proc.ShownStep(), proc.CurrentStep());
    }

    // After an undo, the next final image replaces what redo could have reached.
    TestProc proc;
    // Two commits give three steps, with the third current.
    ASSERT_TRUE(Open(proc, GrayBitmap(8, 8)));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(proc.EraseDiscGray(1, 1, 0));
        ASSERT_TRUE(proc.CreateFinalImage());
    }
    ASSERT_EQ(proc.m_vSteps.size(), 3u);
    EXPECT_EQ(proc.m_nCurrentStep, 2u);
    EXPECT_EQ(proc.ShownStep(), proc.m_vSteps[2].get());
    ASSERT_TRUE(proc.SetCurrentStep(0)); // two undo steps
    // As an undo does, the working step is freed after moving the index.
    proc.FreeWorkStep();
    EXPECT_EQ(proc.CurrentStep(), proc.m_vSteps[0].get());
    EXPECT_EQ(proc.ShownStep(), proc.m_vSteps[0].get());
    ASSERT_TRUE(proc.EraseDiscGray(2, 2, 0));
    FFTSTEP* const pStep = proc.m_pWorkStep.get();
    // An edit leaves the current step at 0 but shows the working step.
    EXPECT_EQ(proc.CurrentStep(), proc.m_vSteps[0].get()) << "an edit shows the working step";
    EXPECT_EQ(proc.ShownStep(), pStep);
    ASSERT_TRUE(proc.CreateFinalImage());
    // The commit replaces steps 1 and 2 with the new step, leaving two.
    ASSERT_EQ(proc.m_vSteps.size(), 2u);
    EXPECT_EQ(proc.m_vSteps[1].get(), pStep);
    EXPECT_EQ(proc.m_nCurrentStep, 1u);
    EXPECT_EQ(proc.ShownStep(), pStep);

    // A current index past the history names no step.
    proc.m_nCurrentStep = 2;
    // An index equal to the history's size gives null from both accessors.
    EXPECT_EQ(proc.CurrentStep(), nullptr);
    EXPECT_EQ(proc.ShownStep(), nullptr);
    proc.m_nCurrentStep = 1;

    // Without a working step, Create Final Image still drops the redo steps.
    proc.m_nCurrentStep = 0;
    // With no working step the commit fails, yet the steps past index 0 are still dropped.
    EXPECT_FALSE(proc.CreateFinalImage());
    EXPECT_EQ(proc.m_vSteps.size(), 1u);
}

/// A picture's format, size, colour table and the bytes of its rows; empty without a picture.
std::string PictureBytes(const QImage* p)
{
    if (!p)
        return {};
    std::string out = std::to_string(p->format()) + " " + std::to_string(p->width()) + "x" + std::to_string(p->height())
                      + " " + std::to_string(p->colorCount()) + ":";
    // Colour table entries are appended as raw bytes, so tables that differ in any entry compare
    // unequal.
    for (const QRgb rgb : p->colorTable())
        out.append(reinterpret_cast<const char*>(&rgb), sizeof rgb);
    const auto rowBytes = static_cast<std::size_t>(p->width()) * static_cast<std::size_t>(p->depth()) / 8;
    for (int y = 0; y < p->height(); ++y)
        out.append(reinterpret_cast<const char*>(p->constScanLine(y)), rowBytes);
    return out;
}

/// What a step shows: its FFT image, its result and its four spectrum pictures.
std::vector<std::string> ShownPictures(const FFTSTEP* s)
{
    // Two entries for the transform and result images, then one per channel 0 to 3.
    std::vector<std::string> out{PictureBytes(s->pFFTBitmap.get()), PictureBytes(s->pResultBitmap.get())};
    for (int c = 0; c < 4; ++c)
        out.push_back(PictureBytes(s->Picture(c).get()));
    return out;
}

TEST(CFFTProcTest, StepsNotShownKeepNoPicturesAndGetTheSameOnesBack)
{
    struct Case
    {
        const char* name;
        QImage bitmap; // null: a 16-bit gray frame, whose pictures are all drawn from the step
    };
    for (const Case& c :
         {Case{"gray frame", QImage()}, Case{"gray", GrayBitmap(12, 10)}, Case{"colour", ColorBitmap(12, 10)}}) {
        // The frame is built for every case but only opened for the gray frame case.
        const std::unique_ptr<MCImage> pFrame = Frame(12, 10, 16, false, 100, 3000);
        TestProc proc;
        ASSERT_TRUE(Open(proc, c.bitmap, c.bitmap.isNull() ? pFrame.get() : nullptr)) << c.name;
        // first[k] records what step k showed right after it was committed.
        std::vector<std::vector<std::string>> first{ShownPictures(proc.CurrentStep())};
        for (std::size_t k = 1; k <= 3; ++k) {
            // Three commits of one-point red strokes at different places, so each step differs.
            ASSERT_TRUE(proc.EraseDiscRed(k, 2 * k, 1)) << c.name;
            ASSERT_TRUE(proc.CreateFinalImage()) << c.name;
            first.push_back(ShownPictures(proc.CurrentStep()));
        }
        // Down to the first step and back up, as Undo and Redo go.
        for (const std::size_t n : {2, 1, 0, 1, 2, 3}) {
            // Undo then redo through every step; each shown step must get back identical pictures.
            ASSERT_TRUE(proc.SetCurrentStep(n)) << c.name << " step " << n;
            proc.FreeWorkStep();
            ASSERT_EQ(proc.ShownStep(), proc.m_vSteps[n].get());
            EXPECT_TRUE(ShownPictures(proc.ShownStep()) == first[n]) << c.name << " step " << n;
            for (std::size_t i = 0; i < proc.m_vSteps.size(); ++i) {
                const FFTSTEP* pStep = proc.m_vSteps[i].get();
                if (i == n)
                    continue;
                // Steps not shown hold no spectrum pictures.
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_EQ(pStep->Picture(ch), nullptr) << c.name << " step " << i << " at " << n;
                // A frame's step draws its images from its frame; the first keeps the opened image.
                if (c.bitmap.isNull()) {
                    // A frame's steps also drop their transform bitmap when not shown; only step 0
                    // keeps a result image.
                    EXPECT_EQ(pStep->pFFTBitmap, nullptr) << c.name << " step " << i << " at " << n;
                    EXPECT_EQ(pStep->pResultBitmap == nullptr, i > 0) << c.name << " step " << i << " at " << n;
                }
            }
        }
        // 4 is past the last step, 3, so the move fails and the index stays.
        EXPECT_FALSE(proc.SetCurrentStep(4)) << c.name;
        EXPECT_EQ(proc.m_nCurrentStep, 3u) << c.name;
    }
}

// FreeAll empties the image, history, working step and masks, but the filter choices stay for the
// next file.
TEST(CFFTProcTest, FreeAllEmptiesTheStateButKeepsTheFilterSettings)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, ColorBitmap(8, 8)));
    BuildLowPass(proc, true, FILTER_COLUMNS);
    proc.m_nDegree = 4;
    proc.m_nCutOff = 10;
    proc.m_nLowCutOff = 20;
    proc.m_nHighCutOff = 30;
    // A filter leaves a working step, so FreeAll also has to free that.
    ASSERT_TRUE(proc.ApplyFilter(true, false, true));
    proc.FreeAll();
    EXPECT_EQ(proc.m_pBitmap, nullptr);
    EXPECT_EQ(proc.m_pImage, nullptr);
    EXPECT_TRUE(proc.m_vSteps.empty());
    EXPECT_EQ(proc.m_nCurrentStep, 0u);
    EXPECT_EQ(proc.m_pWorkStep, nullptr);
    EXPECT_FALSE(proc.m_pMask2D.get() || proc.m_pRowMask.get() || proc.m_pColumnMask.get());
    EXPECT_EQ(proc.m_nWidth, 0u);
    EXPECT_EQ(proc.m_nHeight, 0u);
    EXPECT_TRUE(proc.m_b1DFilter);
    EXPECT_EQ(proc.m_nRowsColumns, FILTER_COLUMNS);
    EXPECT_EQ(proc.m_nDegree, 4);
    EXPECT_EQ(proc.m_nCutOff, 10);
    EXPECT_EQ(proc.m_nLowCutOff, 20);
    EXPECT_EQ(proc.m_nHighCutOff, 30);
}

// TakeOver moves every pointer of the loaded file's state into the document and empties the
// source, but the document's filter settings win.
TEST(CFFTProcTest, TakeOverCarriesTheWholeFileStateAndKeepsTheSettings)
{
    TestProc loaded;
    ASSERT_TRUE(Open(loaded, ColorBitmap(8, 4)));
    loaded.m_pDicomFile.reset(new CDicomFile);
    BuildLowPass(loaded, true, FILTER_ROWS);
    // The loaded state ends with two steps, current at 0, and a working step, so everything it
    // holds is set.
    ASSERT_TRUE(loaded.EraseDiscRed(1, 1, 0));
    ASSERT_TRUE(loaded.CreateFinalImage());
    ASSERT_TRUE(loaded.EraseDiscRed(2, 2, 0));
    ASSERT_TRUE(loaded.SetCurrentStep(0));
    loaded.m_nDegree = 5;

    // Everything the loaded state holds of its file, and the settings of the state taking it.
    const auto held = [](const FFTImageState& s) {
        // Seven pointers: file, bitmap, image, three masks and the working step.
        return std::vector<const void*>{s.m_pDicomFile.get(), s.m_pBitmap.get(),  s.m_pImage,
                                        s.m_pMask2D.get(),    s.m_pRowMask.get(), s.m_pColumnMask.get(),
                                        s.m_pWorkStep.get()};
    };
    const auto heldSteps = [](const FFTImageState& s) {
        std::vector<const FFTSTEP*> steps;
        for (const auto& pStep : s.m_vSteps)
            steps.push_back(pStep.get());
        return steps;
    };
    // Both states are viewed through their FFTImageState part, which is what TakeOver fills.
    const FFTImageState& from = loaded;
    const std::vector<const void*> pointers = held(from);
    const std::vector<const FFTSTEP*> steps = heldSteps(from);
    ASSERT_EQ(steps.size(), 2u);

    TestProc doc;
    // The document has its own open image and working step, which TakeOver has to replace.
    ASSERT_TRUE(Open(doc, GrayBitmap(16, 16)));
    ASSERT_TRUE(doc.EraseDiscGray(1, 1, 0));
    doc.m_b1DFilter = false;
    doc.m_nRowsColumns = FILTER_COLUMNS;
    doc.m_nDegree = 3;
    doc.m_nCutOff = 11;
    doc.m_nLowCutOff = 12;
    doc.m_nHighCutOff = 13;
    // The document's filter settings are set apart from the loaded state's.
    doc.TakeOver(loaded);

    const FFTImageState& to = doc;
    // The same addresses in the same order, so ownership moved and nothing was copied.
    EXPECT_EQ(held(to), pointers);
    EXPECT_EQ(heldSteps(to), steps);
    EXPECT_EQ(to.m_nCurrentStep, 0u);
    EXPECT_EQ(to.m_nWidth, 8u);
    EXPECT_EQ(to.m_nHeight, 4u);
    // The document keeps its own filter settings; the loaded degree of 5 is not carried over.
    EXPECT_EQ((std::vector<std::int64_t>{doc.m_b1DFilter, doc.m_nRowsColumns, doc.m_nDegree, doc.m_nCutOff,
                                         doc.m_nLowCutOff, doc.m_nHighCutOff}),
              (std::vector<std::int64_t>{false, FILTER_COLUMNS, 3, 11, 12, 13}));

    // The loaded state is left empty (the document's old file freed, not handed to it).
    EXPECT_EQ(held(loaded), std::vector<const void*>(7, nullptr));
    // The source ends with nothing: no steps, index 0, width 0, but its own degree still 5.
    EXPECT_TRUE(loaded.m_vSteps.empty());
    EXPECT_EQ(loaded.m_nCurrentStep, 0u);
    EXPECT_EQ(loaded.m_nWidth, 0u);
    EXPECT_EQ(loaded.m_nDegree, 5);

    // The state goes on from what it took over.
    ASSERT_TRUE(doc.SetCurrentStep(1));
    // Taken-over steps still support undo and redo and further edits.
    doc.FreeWorkStep();
    EXPECT_TRUE(doc.EraseDiscRed(3, 3, 0));
}

/// A state that refuses any memory for a new step once m_bRefuse is set.
class RefusingProc : public TestProc
{
public:
    // Refuses every request once the flag is set, whatever sizes are asked for.
    bool MayTakeMemory(std::uint64_t, std::uint64_t) override { return !m_bRefuse; }
    bool m_bRefuse = false;
};

TEST(CFFTProcTest, ColourConversionCommitsANewStepOrChangesNothing)
{
    TestProc proc;
    ASSERT_TRUE(Open(proc, ColorBitmap(6, 4)));
    // Converting back fails on a step that is not YBR.
    EXPECT_FALSE(proc.ConvertColour(false)); // not YBR yet
    ASSERT_TRUE(proc.EraseDiscRed(1, 1, 0));
    ASSERT_TRUE(proc.CreateFinalImage());
    // Undo to step 0 followed by a new stroke, so a redo step and a working step both exist.
    ASSERT_TRUE(proc.SetCurrentStep(0)); // an undo: the redo step and a working step are dropped
    ASSERT_TRUE(proc.EraseDiscRed(2, 2, 0));
    const int refreshes = proc.m_nRefreshes;
    // The conversion commits one new step from step 0 and discards the redo step, the working step
    // and its stroke, with a single refresh.
    ASSERT_TRUE(proc.ConvertColour(true));
    ASSERT_EQ(proc.m_vSteps.size(), 2u);
    EXPECT_EQ(proc.m_nCurrentStep, 1u);
    EXPECT_EQ(proc.m_pWorkStep, nullptr);
    EXPECT_EQ(proc.m_nRefreshes, refreshes + 1);
    const FFTSTEP* pStep = proc.m_vSteps[1].get();
    EXPECT_TRUE(pStep->bColor && pStep->bYBR);
    EXPECT_EQ(pStep->pResultBitmap->size(), QSize(6, 4));
    // The 6 x 4 image keeps its size as the result, while its transform bitmap is padded to 8 x 4.
    EXPECT_EQ(pStep->pFFTBitmap->size(), QSize(8, 4));
    EXPECT_TRUE(pStep->pReRed.get() && pStep->pImBlue.get() && pStep->pSpectrumRed && pStep->pSpectrumBlue);

    // A gray step has no colours to convert; a step over the memory allowed is not made.
    TestProc gray;
    ASSERT_TRUE(Open(gray, GrayBitmap(4, 4)));
    // A gray step fails, as does a colour step whose memory is refused; both keep their one step
    // unchanged.
    EXPECT_FALSE(gray.ConvertColour(true));
    RefusingProc refusing;
    ASSERT_TRUE(Open(refusing, ColorBitmap(4, 4)));
    refusing.m_bRefuse = true;
    EXPECT_FALSE(refusing.ConvertColour(true));
    for (const TestProc* pProc : {static_cast<const TestProc*>(&gray), static_cast<const TestProc*>(&refusing)}) {
        EXPECT_EQ(pProc->m_vSteps.size(), 1u);
        EXPECT_FALSE(pProc->m_vSteps[0]->bYBR);
    }
}

} // namespace
