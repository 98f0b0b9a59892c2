// FillInterior on a 4096 x 4096 mask with a long outline (a star of 256 spikes, about 0.7 million
// outline pixels), and the whole SetFreehand around it, each against a plain even-odd scanline
// fill of the same polygon into a mask of the same size.
#include "bench/common/BenchRatio.h"
#include "engine/MCRegion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int kSize = 4096;
constexpr int kSpikes = 256;

std::vector<POINT> StarCorners()
{
    std::vector<POINT> corners;
    const double centre = kSize / 2.0;
    for (int i = 0; i < 2 * kSpikes; ++i) {
        const double angle = i * std::numbers::pi / kSpikes;
        const double radius = (i % 2 == 0) ? 2000.0 : 700.0;
        corners.push_back(POINT{static_cast<LONG>(std::lround(centre + radius * std::cos(angle))),
                                static_cast<LONG>(std::lround(centre + radius * std::sin(angle)))});
    }
    return corners;
}

// The closed outline as the free-hand tool hands it over.
MCRegion& Outline()
{
    static MCRegion outline;
    if (outline.m_nPoints == 0) {
        for (const POINT& p : StarCorners())
            outline.AppendPoint(p.x, p.y);
        outline.ConnectPoints();
    }
    return outline;
}

void FillInterior(benchmark::State& state)
{
    // The work mask the free-hand operations build: a two-pixel margin, 64 undecided, 128 outline,
    // and the outline's box grown by two as the box of the fill.
    const int w = kSize + 4;
    const int h = kSize + 4;
    std::vector<BYTE> prepared(static_cast<std::size_t>(w) * h, 64);
    const MCRegion& outline = Outline();
    for (int i = 0; i < outline.m_nPoints; ++i)
        prepared[static_cast<std::size_t>(outline.m_pPoints[i].y + 2) * w + outline.m_pPoints[i].x + 2] = 128;
    MCRegion work;
    work.Reset(w, h);
    work.UpdateBounds(prepared.data());
    work.m_rcBounds = RECT{work.m_rcBounds.left - 2, work.m_rcBounds.top - 2, work.m_rcBounds.right + 2,
                           work.m_rcBounds.bottom + 2};
    std::vector<BYTE> mask(prepared.size());
    for (auto _ : state) {
        std::memcpy(mask.data(), prepared.data(), mask.size());
        benchmark::DoNotOptimize(work.FillInterior(mask.data()));
        benchmark::ClobberMemory();
    }
    state.counters["outline_pixels"] = outline.m_nPoints;
}

void SetFreehand(benchmark::State& state)
{
    MCRegion region;
    region.Reset(kSize, kSize);
    for (auto _ : state) {
        region.SetFreehand(&Outline());
        benchmark::DoNotOptimize(region.m_nArea);
    }
    state.counters["area"] = region.m_nArea;
}

// The reference: even-odd fill at pixel centres, one sorted list of crossings per row.
void ScanlineReference(benchmark::State& state)
{
    const std::vector<POINT> corners = StarCorners();
    std::vector<BYTE> mask(static_cast<std::size_t>(kSize) * kSize);
    std::vector<double> crossings;
    std::size_t area = 0;
    for (auto _ : state) {
        std::memset(mask.data(), 0, mask.size());
        area = 0;
        for (int y = 0; y < kSize; ++y) {
            const double py = y + 0.5;
            crossings.clear();
            for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
                const POINT& a = corners[j];
                const POINT& b = corners[i];
                if ((a.y > py) != (b.y > py))
                    crossings.push_back(a.x + (py - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
            }
            std::sort(crossings.begin(), crossings.end());
            BYTE* row = mask.data() + static_cast<std::size_t>(y) * kSize;
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                const int x0 = std::clamp(static_cast<int>(std::ceil(crossings[k] - 0.5)), 0, kSize);
                const int x1 = std::clamp(static_cast<int>(std::ceil(crossings[k + 1] - 0.5)), 0, kSize);
                if (x1 > x0) {
                    std::memset(row + x0, 255, static_cast<std::size_t>(x1 - x0));
                    area += static_cast<std::size_t>(x1 - x0);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["area"] = static_cast<double>(area);
}

BENCHMARK(FillInterior)->Unit(benchmark::kMillisecond);
BENCHMARK(SetFreehand)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanlineReference)->Unit(benchmark::kMillisecond);

void PrintRatios(const RatioReporter& times)
{
    const double reference = times.Time("ScanlineReference");
    if (reference <= 0)
        return;
    for (const char* name : {"FillInterior", "SetFreehand"})
        if (const double ours = times.Time(name); ours > 0)
            std::printf("%s/%d ours/scanline = %.2f\n", name, kSize, ours / reference);
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
