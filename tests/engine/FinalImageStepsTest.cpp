// Create Final Image step after step in the interactive form: planes go back and come again
// between steps of the same size, so whatever a step leaves in them must never show in a later
// step's image, and a history that stays as long must not take more memory step after step.
#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/CFFTProc.h"
#include "engine/FFTFilter.h"
#include "engine/FinalImageRows.h"
#include "pixel/image/MCImage.h"
#include "platform/MallocPtr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

class StepsProc : public CFFTProc
{
public:
    StepsProc() : CFFTProc(FFTProcForm::Interactive) {}
    void RefreshViews(bool) override {}
};

/// A 16-bit unsigned gray frame of noise within lo .. hi.
std::unique_ptr<MCImage> NoiseFrame(UINT w, UINT h, int lo, int hi, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(lo, hi);
    std::vector<BYTE> bytes(std::size_t{w} * h * 2);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const auto s = static_cast<std::uint16_t>(value(random));
        std::memcpy(&bytes[2 * i], &s, 2);
    }
    return std::make_unique<MCImage>(bytes.data(), w, h, 16, 0, lo, hi, (lo + hi) / 2, hi - lo + 1);
}

/// The 2D low-pass mask at the working size, as the filter command builds it.
void LowPass(CFFTProc& proc, int cutOff)
{
    proc.m_b1DFilter = false;
    proc.m_pRowMask.reset();
    proc.m_pColumnMask.reset();
    proc.m_pMask2D.reset(static_cast<double*>(std::malloc(proc.m_nWidth * proc.m_nHeight * sizeof(double))));
    BuildFFTFilter2D(proc.m_pMask2D.get(), proc.m_nWidth, proc.m_nHeight, FILTER_LOW_PASS, 2, cutOff, 0);
}

/// Samples of a frame as stored.
std::vector<std::uint16_t> SamplesOf(const MCImage& frame)
{
    const MCIMAGEHEADER* pHeader = frame.Header();
    std::vector<std::uint16_t> out(std::size_t{pHeader->Width()} * pHeader->Height());
    std::memcpy(out.data(), frame.m_pData + ImagePixelOffset(*pHeader), out.size() * 2);
    return out;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(FinalImageStepsTest, StepAfterStepGivesEachStepsOwnInverseAndHoldsNoMoreMemory)
{
    constexpr UINT kSide = 128;
    constexpr int kLo = 10, kHi = 4000;
    const std::unique_ptr<MCImage> frame = NoiseFrame(kSide, kSide, kLo, kHi, 70);
    StepsProc proc;
    proc.m_pImage = frame.get();
    proc.m_pBitmap.reset(RenderImageToBitmap(nullptr, frame.get(), false));
    ASSERT_TRUE(proc.PrepareWorkStep());
    proc.m_pWorkStep->pResultBitmap.reset(CloneBitmap(proc.m_pBitmap.get()));
    proc.m_vSteps.push_back(std::move(proc.m_pWorkStep));
    proc.m_nCurrentStep = 0;
    proc.m_nWidth = kSide;
    proc.m_nHeight = kSide;

    const C2DFFT plan(kSide, kSide);
    constexpr int kSteps = 24;
    std::vector<std::size_t> heap;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Steps of the history follow on each other, and every third one goes back to the
        // first step first (Undo), so that the next step drops the ones after it.
        if (step % 3 == 0)
            ASSERT_TRUE(proc.SetCurrentStep(0));
        LowPass(proc, 20 + 7 * (step % 6));
        const std::size_t n = std::size_t{kSide} * kSide;
        const FFTSTEP& from = *proc.m_vSteps[proc.m_nCurrentStep];
        const std::vector<double> fromRe(from.pReGray.get(), from.pReGray.get() + n);
        const std::vector<double> fromIm(from.pImGray.get(), from.pImGray.get() + n);
        ASSERT_TRUE(proc.PrepareWorkStep());
        ASSERT_TRUE(proc.ApplyFilterGray());
        ASSERT_TRUE(proc.CreateFinalImage());
        const FFTSTEP& made = *proc.m_vSteps[proc.m_nCurrentStep];
        // The step's spectrum is the one it continued from times the mask, whatever planes
        // held before; the one it continued from is left as it was.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < n; ++i)
            changed += made.pReGray[i] != fromRe[i] * proc.m_pMask2D.get()[i]
                       || made.pImGray[i] != fromIm[i] * proc.m_pMask2D.get()[i] || from.pReGray[i] != fromRe[i]
                       || from.pImGray[i] != fromIm[i];
        EXPECT_EQ(changed, 0u);
        // The committed spectrum is what the step holds; its image is the rounded inverse
        // of exactly that spectrum, within the frame's range.
        const CMallocPtr<double> inverse(plan.InverseReal(made.pReGray.get(), made.pImGray.get()));
        ASSERT_TRUE(inverse);
        const std::vector<std::uint16_t> samples = SamplesOf(*made.pFFTImage);
        const int lo = made.pFFTImage->Header()->MinValue();
        const int hi = made.pFFTImage->Header()->MaxValue();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            wrong += samples[i] != FinalSample(inverse.get()[i], lo, hi);
        EXPECT_EQ(wrong, 0u);
        if (step % 3 == 2)
            heap.push_back(HeapInUse());
    }
    // Each round of three steps ends with the same history: four steps of one size. What the
    // heap holds then must not rise from round to round (a round's planes are had again).
    // The allocator's caches and the thread pool's first use of a worker move it by up to
    // about a plane, once; a plane kept too many rises by a plane every round, past two planes
    // by the fourth of the seven rounds compared.
    ASSERT_GE(heap.size(), 4u);
    const std::size_t plane = std::size_t{kSide} * kSide * sizeof(double);
    for (std::size_t round = 2; round < heap.size(); ++round)
        EXPECT_LE(heap[round], heap[1] + 2 * plane) << "round " << round;
}
