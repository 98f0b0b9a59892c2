// Each bridge of a working step against the forward transform of an 8-bit plane of the same
// size (plan built beforehand, planes allocated by the call), all cores. A channel spectrum
// should cost little more than the transform; a picture, a resize or a rendering a fraction
// of it.
#include "bench/common/BenchRatio.h"
#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/ChannelSpectra.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Each bridge runs at both sizes, and PrintRatios pairs every bridge with the transform of the
// same n taken from this list.
constexpr std::size_t kSizes[] = {1024, 2048};

// The fixed seed gives the same bytes on every run, so separate runs time the same input; each
// draw keeps only its low 8 bits.
std::vector<std::uint8_t> Noise(std::size_t n)
{
    std::mt19937 gen(1);
    std::vector<std::uint8_t> v(n);
    for (auto& s : v)
        s = static_cast<std::uint8_t>(gen());
    return v;
}

QImage NoiseBitmap(std::size_t w, std::size_t h)
{
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    // sizeInBytes covers every row with any padding, so the whole buffer is filled with noise,
    // including the unused fourth byte of each RGB32 pixel.
    const auto bytes = Noise(static_cast<std::size_t>(image.sizeInBytes()));
    std::copy(bytes.begin(), bytes.end(), image.bits());
    return image;
}

void FreePlanes(double* re, double* im)
{
    std::free(re);
    std::free(im);
}

void Transform(benchmark::State& state, std::size_t n)
{
    const auto samples = Noise(n * n);
    const C2DFFT plan(n, n);
    // The planes are made and freed inside the loop, so their allocation is part of the reference
    // time, just as in RedSpectrum.
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        plan.Forward8Bit(samples.data(), &re, &im);
        benchmark::DoNotOptimize(re);
        FreePlanes(re, im);
    }
}

void RedSpectrum(benchmark::State& state, std::size_t n)
{
    const QImage bitmap = NoiseBitmap(n, n);
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        ForwardFFTRed(&bitmap, &re, &im);
        benchmark::DoNotOptimize(re);
        FreePlanes(re, im);
    }
}

void Picture(benchmark::State& state, std::size_t n)
{
    const QImage bitmap = NoiseBitmap(n, n);
    double* re = nullptr;
    double* im = nullptr;
    // The spectrum is computed once before the loop, so only the making of the picture from re and
    // im is timed.
    ForwardFFTGreen(&bitmap, &re, &im);
    for (auto _ : state) {
        const std::unique_ptr<QImage> picture(MakeSpectrumBitmap(re, im, n, n));
        benchmark::DoNotOptimize(picture.get());
    }
    FreePlanes(re, im);
}

void Resize(benchmark::State& state, std::size_t n)
{
    // An image of about half the area, as a working step gets it.
    const QImage bitmap = NoiseBitmap(n * 3 / 4, n * 3 / 4);
    for (auto _ : state) {
        // For n = 2048 the source is 1536 × 1536, 0.5625 of the target area, and it is scaled up
        // to n × n.
        const std::unique_ptr<QImage> resized(ResizeBitmap(&bitmap, n, n));
        benchmark::DoNotOptimize(resized.get());
    }
}

void Render16(benchmark::State& state, std::size_t n)
{
    // Two bytes per 16-bit sample, so at n = 1024 this is 2 × 1024 × 1024 bytes.
    const auto bytes = Noise(2 * n * n);
    const MCImage frame(bytes.data(), static_cast<UINT>(n), static_cast<UINT>(n), 16, 1, 0, 0, 0, 4000);
    for (auto _ : state) {
        // The returned bitmap is owned here and freed at the end of each iteration.
        const std::unique_ptr<QImage> bitmap(RenderImageToBitmap(nullptr, &frame, false));
        benchmark::DoNotOptimize(bitmap.get());
    }
}

struct Entry
{
    const char* name;
    void (*fn)(benchmark::State&, std::size_t);
};
// The transform entry has to stay in this table, since its time is the reference that PrintRatios
// divides by.
constexpr Entry kEntries[] = {{"transform", Transform},
                              {"red_spectrum", RedSpectrum},
                              {"picture", Picture},
                              {"resize", Resize},
                              {"render16", Render16}};

// For example, Name("picture", 2048) gives "Bridge/2048/picture"; registration and PrintRatios
// both build names this way, so the lookup finds them.
std::string Name(const char* who, std::size_t n)
{
    return std::string("Bridge/") + std::to_string(n) + "/" + who;
}

void PrintRatios(const RatioReporter& times)
{
    std::printf("\nbridge / forward transform of the same size\n");
    for (const std::size_t n : kSizes) {
        // The lookup is by prefix because UseRealTime adds a "/real_time" suffix to the reported
        // name.
        const double reference = times.TimeStartingWith(Name("transform", n));
        for (const Entry& e : kEntries) {
            const double t = times.TimeStartingWith(Name(e.name, n));
            // A missing or zero time on either side leaves that row out, and the transform is not
            // set against itself.
            if (reference > 0 && t > 0 && std::string(e.name) != "transform")
                std::printf("  %5zu %-13s %.2f\n", n, e.name, t / reference);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Registers 2 sizes × 5 entries, ten benchmarks in all, each timed by wall clock because the
    // work runs on all cores.
    for (const std::size_t n : kSizes)
        for (const Entry& e : kEntries)
            benchmark::RegisterBenchmark(Name(e.name, n).c_str(), e.fn, n)
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(0.5)
                ->MinTime(1.0)
                ->UseRealTime();
    // PrintRatios is passed in to print the ratio table from the collected times.
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
