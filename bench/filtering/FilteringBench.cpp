// PrepareWorkStep (compute mode, with the spectrum pictures), ApplyFilter (2D low-pass, all
// channels) and Create Final Image on a 2048 x 2048 16-bit gray frame and on a 2048 x 2048 RGB
// bitmap, on all cores, each reported as a multiple of one C2DFFT::Forward16Bit of the gray
// frame's samples. What an operation needs beforehand (the working step, the masks) is made
// with the timer paused. The inverse transform and one spectrum picture are measured alone as
// well, since the steps are mostly made of them. The "cold" figures time single calls after two
// seconds of idling, as between two clicks, for the gray frame against a forward transform made
// likewise.
#include "bench/common/BenchRatio.h"
#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/ChannelSpectra.h"
#include "engine/CFFTProc.h"
#include "engine/FFTFilter.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSide = 2048;

class BenchProc : public CFFTProc
{
public:
    void RefreshViews(bool) override {}
};

std::vector<std::uint16_t> GraySamples()
{
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> dist(0, 4095);
    std::vector<std::uint16_t> v(kSide * kSide);
    for (auto& s : v)
        s = static_cast<std::uint16_t>(dist(gen));
    return v;
}

const std::vector<std::uint16_t>& Samples()
{
    static const std::vector<std::uint16_t> samples = GraySamples();
    return samples;
}

/// The state with an image as opened and no history: the gray frame, or the RGB bitmap.
struct Opened
{
    std::unique_ptr<MCImage> frame;
    BenchProc proc;

    explicit Opened(bool bColor)
    {
        if (bColor) {
            QImage bitmap(kSide, kSide, QImage::Format_RGB32);
            std::mt19937 gen(2);
            for (int y = 0; y < bitmap.height(); ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(bitmap.scanLine(y));
                for (int x = 0; x < bitmap.width(); ++x)
                    row[x] = 0xFF000000u | (gen() & 0xFFFFFFu);
            }
            proc.m_pBitmap = std::make_unique<QImage>(std::move(bitmap));
        } else {
            frame = std::make_unique<MCImage>(Samples().data(), kSide, kSide, BYTE{16}, BYTE{0}, 0, 4095, 2048, 4096);
            proc.m_pImage = frame.get();
            proc.m_pBitmap.reset(RenderImageToBitmap(nullptr, frame.get(), false));
        }
        proc.m_nWidth = proc.m_nHeight = kSide;
        proc.m_pMask2D.reset(static_cast<double*>(std::malloc(kSide * kSide * sizeof(double))));
        BuildFFTFilter2D(proc.m_pMask2D.get(), kSide, kSide, FILTER_LOW_PASS, 2, 25, 0);
    }

    void Reset()
    {
        proc.m_vSteps.clear();
        proc.m_nCurrentStep = 0;
        proc.FreeWorkStep();
    }
};

void Forward(benchmark::State& state, bool bCold)
{
    const C2DFFT plan(kSide, kSide);
    if (bCold) { // the frame was transformed before, as in a session
        double* re = nullptr;
        double* im = nullptr;
        plan.Forward16Bit(Samples().data(), false, &re, &im);
        std::free(re);
        std::free(im);
    }
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        bool ok = false;
        TimeIteration(state, bCold, [&] { ok = plan.Forward16Bit(Samples().data(), false, &re, &im); });
        if (!ok) {
            state.SkipWithError("transform failed");
            break;
        }
        benchmark::DoNotOptimize(re);
        std::free(re);
        std::free(im);
    }
}

void Forward16Bit(benchmark::State& state)
{
    Forward(state, false);
}
void ColdForward16Bit(benchmark::State& state)
{
    Forward(state, true);
}

/// The parts the steps are made of, for reading the ratios below: the inverse transforms
/// (complex, and the real-output one the steps use), the real-input forward transform the
/// steps use, and one spectrum picture.
void Inverse(benchmark::State& state, bool bReal)
{
    const C2DFFT plan(kSide, kSide);
    double* re = nullptr;
    double* im = nullptr;
    plan.Forward16Bit(Samples().data(), false, &re, &im);
    for (auto _ : state)
        std::free(bReal ? plan.InverseReal(re, im) : plan.Inverse(re, im));
    std::free(re);
    std::free(im);
}

void ForwardReal16Bit(benchmark::State& state)
{
    const C2DFFT plan(kSide, kSide);
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        if (!plan.ForwardReal16Bit(Samples().data(), false, &re, &im)) {
            state.SkipWithError("transform failed");
            break;
        }
        std::free(re);
        std::free(im);
    }
}

void SpectrumPicture(benchmark::State& state)
{
    const C2DFFT plan(kSide, kSide);
    double* re = nullptr;
    double* im = nullptr;
    plan.Forward16Bit(Samples().data(), false, &re, &im);
    for (auto _ : state)
        delete MakeSpectrumBitmap(re, im, kSide, kSide);
    std::free(re);
    std::free(im);
}

void PrepareWorkStep(benchmark::State& state, bool bColor)
{
    Opened opened(bColor);
    for (auto _ : state) {
        state.PauseTiming();
        opened.Reset();
        state.ResumeTiming();
        if (!opened.proc.PrepareWorkStep()) {
            state.SkipWithError("no working step");
            break;
        }
    }
}

void ApplyFilter(benchmark::State& state, bool bColor, bool bCold)
{
    Opened opened(bColor);
    for (auto _ : state) {
        state.PauseTiming();
        opened.Reset();
        const bool bPrepared = opened.proc.PrepareWorkStep();
        state.ResumeTiming();
        bool ok = false;
        TimeIteration(state, bCold, [&] { ok = opened.proc.ApplyFilter(true, true, true); });
        if (!bPrepared || !ok) {
            state.SkipWithError("filter failed");
            break;
        }
    }
}

void CreateFinalImage(benchmark::State& state, bool bColor, bool bCold)
{
    Opened opened(bColor);
    for (auto _ : state) {
        state.PauseTiming();
        opened.Reset();
        const bool bPrepared = opened.proc.PrepareWorkStep();
        state.ResumeTiming();
        bool ok = false;
        TimeIteration(state, bCold, [&] { ok = opened.proc.CreateFinalImage(); });
        if (!bPrepared || !ok) {
            state.SkipWithError("final image failed");
            break;
        }
    }
}

BENCHMARK(Forward16Bit)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(ForwardReal16Bit)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK_CAPTURE(Inverse, Complex, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(Inverse, Real, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK(SpectrumPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK_CAPTURE(PrepareWorkStep, Gray, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(ApplyFilter, Gray, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(CreateFinalImage, Gray, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(PrepareWorkStep, Color, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(ApplyFilter, Color, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(CreateFinalImage, Color, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK(ColdForward16Bit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(ApplyFilter, ColdGray, false, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_CAPTURE(CreateFinalImage, ColdGray, false, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

void PrintRatios(const RatioReporter& times)
{
    const double reference = times.TimeStartingWith("Forward16Bit");
    if (reference <= 0)
        return;
    struct Row
    {
        const char* name;
        double target;
    };
    // A colour step's target is 3 times the gray step's figure measured in the same run.
    const Row rows[] = {
        {"ForwardReal16Bit", 0.0},        {"Inverse/Complex", 0.0},        {"Inverse/Real", 0.0},
        {"SpectrumPicture", 0.0},         {"PrepareWorkStep/Gray", 1.5},   {"ApplyFilter/Gray", 0.6},
        {"CreateFinalImage/Gray", 1.0},   {"PrepareWorkStep/Color", -1.0}, {"ApplyFilter/Color", -1.0},
        {"CreateFinalImage/Color", -1.0},
    };
    for (const Row& row : rows)
        if (const double ours = times.TimeStartingWith(row.name); ours > 0) {
            std::printf("%s/%zu ours/Forward16Bit = %.2f", row.name, kSide, ours / reference);
            double target = row.target;
            if (target < 0) { // colour: against the gray figure of the same step
                std::string gray(row.name);
                gray.replace(gray.find("Color"), 5, "Gray");
                target = 3.0 * times.TimeStartingWith(gray) / reference;
            }
            if (target > 0)
                std::printf(" (target %.2f)", target);
            std::printf("\n");
        }
    const double coldReference = times.TimeStartingWith("ColdForward16Bit");
    if (coldReference <= 0)
        return;
    for (const char* name : {"ApplyFilter/ColdGray", "CreateFinalImage/ColdGray"})
        if (const double ours = times.TimeStartingWith(name); ours > 0)
            std::printf("%s/%zu ours/ColdForward16Bit = %.2f (%.0f ms against %.0f ms)\n", name, kSide,
                        ours / coldReference, ours, coldReference);
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
