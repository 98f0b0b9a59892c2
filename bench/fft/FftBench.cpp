// Forward transform of an 8-bit plane (conversion, centring and both passes, planes allocated
// by the call) against FFTW's in-place 2D complex transform of the same plane (its plan made
// beforehand with FFTW_MEASURE; filling its complex buffer is not timed). Prints ours/FFTW for
// every size on one thread and on all cores. Every call of ours returns new planes, which the
// heap, set up as the programs set it, serves from the memory of the planes freed before; their
// first touch in a process costs several times a transform, hence the long warm-up.
// The "cold" figures time a single call after two seconds of idling, as between two clicks in
// the program (worker threads asleep, caches taken by others), each against FFTW's likewise.
#include "bench/common/BenchRatio.h"
#include "engine/C2DFFT.h"
#include "engine/FFTFilter.h"
#include "engine/FinalImageRows.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

// After the TBB headers: Qt's keywords, which the plane buffers' header brings in, are names there.
#include "engine/PlaneBuffer.h"

namespace {

const std::size_t kSizes[] = {1024, 2048, 4096};
// The real round trips also at the sizes of most images a batch meets.
const std::size_t kRealSizes[] = {256, 512, 1024, 2048, 4096};
constexpr std::size_t kColdSize = 4096;

std::vector<std::uint8_t> Samples(std::size_t n)
{
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<std::uint8_t> v(n * n);
    for (auto& s : v)
        s = static_cast<std::uint8_t>(dist(gen));
    return v;
}

/// All cores: those this process may run on, as the engine's worker pool sees them.
int Threads(bool bAllCores)
{
    return bAllCores ? tbb::this_task_arena::max_concurrency() : 1;
}

void Ours(benchmark::State& state, std::size_t n, bool bAllCores, bool bCold)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, Threads(bAllCores));
    const auto samples = Samples(n);
    const C2DFFT plan(n, n);
    if (bCold) { // the image was transformed before, as in a session
        double* re = nullptr;
        double* im = nullptr;
        plan.Forward8Bit(samples.data(), &re, &im);
        std::free(re);
        std::free(im);
    }
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        bool ok = false;
        TimeIteration(state, bCold, [&] { ok = plan.Forward8Bit(samples.data(), &re, &im); });
        if (!ok) {
            state.SkipWithError("transform failed");
            break;
        }
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
        std::free(re);
        std::free(im);
    }
}

void Fftw(benchmark::State& state, std::size_t n, bool bAllCores, bool bCold)
{
    const auto samples = Samples(n);
    fftw_complex* data = fftw_alloc_complex(n * n);
    fftw_plan_with_nthreads(Threads(bAllCores));
    const int side = static_cast<int>(n);
    fftw_plan plan = fftw_plan_dft_2d(side, side, data, data, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        // The reference is timed for the transform alone, which only makes the ratio stricter.
        if (!bCold)
            state.PauseTiming();
        for (std::size_t i = 0; i < n * n; ++i) {
            data[i][0] = samples[i];
            data[i][1] = 0.0;
        }
        if (!bCold)
            state.ResumeTiming();
        TimeIteration(state, bCold, [&] { fftw_execute(plan); });
        benchmark::DoNotOptimize(data);
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
}

// The real-data and inverse figures, one thread each: a 16-bit plane to its half spectrum and
// back against FFTW's r2c and c2r; to its whole spectrum against FFTW's complex forward
// transform; the complex in-place inverse against FFTW's complex backward transform. FFTW's
// plans are made with FFTW_MEASURE beforehand, and filling its input (FFTW's c2r and in-place
// transforms consume it) is not timed; ours read 16-bit samples and allocate their planes.

std::vector<std::uint16_t> Words(std::size_t n)
{
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> dist(0, 4095);
    std::vector<std::uint16_t> v(n * n);
    for (auto& s : v)
        s = static_cast<std::uint16_t>(dist(gen));
    return v;
}

void OursHalfRoundTrip(benchmark::State& state, std::size_t n)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    const auto words = Words(n);
    const C2DFFT plan(n, n);
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        const bool ok = plan.ForwardReal16Bit(words.data(), false, &re, &im, C2DFFT::Extent::Half)
                        && plan.InverseRealInPlace(re, im, C2DFFT::Extent::Half);
        std::free(re);
        std::free(im);
        if (!ok) {
            state.SkipWithError("transform failed");
            break;
        }
    }
}

/// The batch's route: the half's rows narrow in planes kept from one image to the next, the
/// forward and the inverse columns in one pass with a low-pass gain taken between them, the
/// inverse's rows written as 16-bit samples.
void OursNarrowRoundTrip(benchmark::State& state, std::size_t n)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    const auto words = Words(n);
    const C2DFFT plan(n, n);
    const std::unique_ptr<double, decltype(&std::free)> re(AllocPlane(n * n), &std::free);
    const std::unique_ptr<double, decltype(&std::free)> im(AllocPlane(n * n), &std::free);
    const std::unique_ptr<double, decltype(&std::free)> gain(NewFFTFilter2DHalf(n, n, FILTER_LOW_PASS, 3, 30, 0),
                                                             &std::free);
    std::vector<std::uint16_t> out(n * n);
    for (auto _ : state) {
        const bool ok = plan.ForwardRealHalfRowsInto(words.data(), 16, false, re.get(), im.get())
                        && plan.FilterRealHalfRows(
                            re.get(), im.get(),
                            [&](std::size_t y0, std::size_t rows, const double* real) {
                                for (std::size_t r = 0; r < rows; ++r)
                                    FinalImageRow16Unsigned(
                                        real + r * n, reinterpret_cast<BYTE*>(out.data() + (y0 + r) * n), n, 0, 65535);
                            },
                            gain.get());
        if (!ok) {
            state.SkipWithError("transform failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void FftwHalfRoundTrip(benchmark::State& state, std::size_t n)
{
    const auto words = Words(n);
    const std::size_t halfCount = n * (n / 2 + 1);
    double* real = fftw_alloc_real(n * n);
    fftw_complex* half = fftw_alloc_complex(halfCount);
    fftw_complex* spectrum = fftw_alloc_complex(halfCount);
    fftw_plan_with_nthreads(1);
    const int side = static_cast<int>(n);
    fftw_plan forward = fftw_plan_dft_r2c_2d(side, side, real, half, FFTW_MEASURE);
    fftw_plan backward = fftw_plan_dft_c2r_2d(side, side, spectrum, real, FFTW_MEASURE);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < n * n; ++i)
            real[i] = words[i];
        state.ResumeTiming();
        fftw_execute(forward);
        // c2r overwrites its input; the copy stands for the planes ours allocate.
        std::memcpy(spectrum, half, halfCount * sizeof(fftw_complex));
        fftw_execute(backward);
        benchmark::DoNotOptimize(real);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(real);
    fftw_free(half);
    fftw_free(spectrum);
}

void OursFullReal(benchmark::State& state, std::size_t n)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    const auto words = Words(n);
    const C2DFFT plan(n, n);
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        const bool ok = plan.ForwardReal16Bit(words.data(), false, &re, &im);
        std::free(re);
        std::free(im);
        if (!ok) {
            state.SkipWithError("transform failed");
            break;
        }
    }
}

void OursInverse(benchmark::State& state, std::size_t n)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    const auto words = Words(n);
    const C2DFFT plan(n, n);
    double* specRe = nullptr;
    double* specIm = nullptr;
    plan.Forward16Bit(words.data(), false, &specRe, &specIm);
    std::vector<double> re(n * n), im(n * n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(re.data(), specRe, n * n * sizeof(double));
        std::memcpy(im.data(), specIm, n * n * sizeof(double));
        state.ResumeTiming();
        if (!plan.InverseInPlace(re.data(), im.data())) {
            state.SkipWithError("transform failed");
            break;
        }
        benchmark::DoNotOptimize(re.data());
    }
    std::free(specRe);
    std::free(specIm);
}

void FftwInverse(benchmark::State& state, std::size_t n)
{
    const auto words = Words(n);
    fftw_complex* data = fftw_alloc_complex(n * n);
    fftw_plan_with_nthreads(1);
    const int side = static_cast<int>(n);
    fftw_plan forward = fftw_plan_dft_2d(side, side, data, data, FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan backward = fftw_plan_dft_2d(side, side, data, data, FFTW_BACKWARD, FFTW_MEASURE);
    for (std::size_t i = 0; i < n * n; ++i) {
        data[i][0] = words[i];
        data[i][1] = 0.0;
    }
    fftw_execute(forward);
    std::vector<double> spectrum(2 * n * n);
    std::memcpy(spectrum.data(), data, spectrum.size() * sizeof(double));
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(data, spectrum.data(), spectrum.size() * sizeof(double));
        state.ResumeTiming();
        fftw_execute(backward);
        benchmark::DoNotOptimize(data);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(data);
}

std::string Name(const char* who, std::size_t n, bool bAllCores, bool bCold = false)
{
    return std::string("Fft2D/") + (bAllCores ? "allcores/" : "1thread/") + std::to_string(n) + (bCold ? "/cold/" : "/")
           + who;
}

void PrintRatios(const RatioReporter& times)
{
    std::printf("\nours / FFTW (forward; goal <= 2.0 on one thread, "
                "<= 1.5 on all cores)\n");
    for (const bool bAllCores : {false, true})
        for (const std::size_t n : kSizes) {
            const double ours = times.TimeStartingWith(Name("ours", n, bAllCores));
            const double fftw = times.TimeStartingWith(Name("fftw", n, bAllCores));
            if (ours > 0 && fftw > 0)
                std::printf("  %-9s %5zux%-5zu %.2f\n", bAllCores ? "allcores" : "1thread", n, n, ours / fftw);
        }
    std::printf("ours / FFTW, one thread: real 16-bit plane to its half spectrum and back "
                "(goal <= 1.1 of r2c + c2r; narrow: the batch's route into kept planes, with its gain "
                "and its samples written), to its whole spectrum (goal <= 0.7 of the complex "
                "forward), complex forward and in-place inverse (goal <= 0.9)\n");
    for (const std::size_t n : kRealSizes) {
        const std::string size = std::to_string(n);
        const auto ratio = [&](const std::string& ours, const std::string& fftw) {
            const double a = times.TimeStartingWith(ours + "/" + size + "/");
            const double b = times.TimeStartingWith(fftw + "/" + size + "/");
            return a > 0 && b > 0 ? a / b : 0.0;
        };
        std::printf("  %5zux%-5zu half %.2f  narrow, gain and samples %.2f  whole %.2f  forward %.2f  inverse %.2f\n",
                    n, n, ratio("Real2D/half/ours", "Real2D/half/fftw"),
                    ratio("Real2D/narrow/ours", "Real2D/half/fftw"),
                    times.TimeStartingWith("Real2D/whole/ours/" + size + "/")
                        / std::max(times.TimeStartingWith(Name("fftw", n, false)), 1e-9),
                    times.TimeStartingWith(Name("ours", n, false))
                        / std::max(times.TimeStartingWith(Name("fftw", n, false)), 1e-9),
                    ratio("Inv2D/ours", "Inv2D/fftw"));
    }
    std::printf("ours / FFTW, one call after %lld s idle\n", static_cast<long long>(kColdIdle.count()));
    for (const bool bAllCores : {false, true}) {
        const double ours = times.TimeStartingWith(Name("ours", kColdSize, bAllCores, true));
        const double fftw = times.TimeStartingWith(Name("fftw", kColdSize, bAllCores, true));
        if (ours > 0 && fftw > 0)
            std::printf("  %-9s %5zux%-5zu %.2f (cold: %.0f ms against %.0f ms)\n", bAllCores ? "allcores" : "1thread",
                        kColdSize, kColdSize, ours / fftw, ours, fftw);
    }
}

} // namespace

int main(int argc, char** argv)
{
    fftw_init_threads();
    for (const bool bAllCores : {false, true}) {
        for (const std::size_t n : kSizes) {
            benchmark::RegisterBenchmark(Name("fftw", n, bAllCores).c_str(), Fftw, n, bAllCores, false)
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(1.0)
                ->MinTime(2.0)
                ->UseRealTime();
            benchmark::RegisterBenchmark(Name("ours", n, bAllCores).c_str(), Ours, n, bAllCores, false)
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(1.0)
                ->MinTime(2.0)
                ->UseRealTime();
        }
        if (!bAllCores) {
            for (const std::size_t n : kRealSizes) {
                const std::string size = std::to_string(n) + "/";
                const auto add = [&](const std::string& name, auto fn) {
                    benchmark::RegisterBenchmark(name.c_str(), fn, n)
                        ->Unit(benchmark::kMillisecond)
                        ->MinWarmUpTime(1.0)
                        ->MinTime(2.0)
                        ->UseRealTime();
                };
                add("Real2D/half/fftw/" + size, FftwHalfRoundTrip);
                add("Real2D/half/ours/" + size, OursHalfRoundTrip);
                add("Real2D/narrow/ours/" + size, OursNarrowRoundTrip);
                add("Real2D/whole/ours/" + size, OursFullReal);
                add("Inv2D/fftw/" + size, FftwInverse);
                add("Inv2D/ours/" + size, OursInverse);
            }
        }
        // A few calls, each after the idle time.
        for (const char* who : {"fftw", "ours"})
            benchmark::RegisterBenchmark(Name(who, kColdSize, bAllCores, true).c_str(), who[0] == 'f' ? Fftw : Ours,
                                         kColdSize, bAllCores, true)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3)
                ->UseManualTime();
    }
    const int result = RunBenchmarksWithRatios(argc, argv, PrintRatios);
    fftw_cleanup_threads();
    return result;
}
