#include "engine/FFTFilter.h"

#include "platform/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

/// A distance or cut-off computed in 64 bits, held to the range of int so that no extreme
/// size or percentage overflows.
int ClampToInt(std::int64_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

/// percent of base in integer arithmetic, the product first, truncating toward zero.
int PercentOf(std::int64_t base, int percent)
{
    return ClampToInt(base * percent / 100);
}

} // namespace

double FFTFilterGain(int r, int type, int degree, int cut1, int cut2)
{
    const double diff = static_cast<double>(static_cast<std::int64_t>(cut2) - cut1);
    const double centre = diff * 0.5 + cut1;
    const double halfWidth = diff * 0.5;
    const double dr = r;
    double ratio = 0.0;
    switch (type) {
    case FILTER_LOW_PASS:
        if (r == 0 && cut1 == 0)
            return 1.0; // 0/0: the centre of a filter that passes nothing else
        ratio = dr / cut1;
        break;
    case FILTER_BAND_PASS:
        if (dr == centre && halfWidth == 0.0)
            return 1.0; // 0/0: the centre of an empty band
        ratio = (dr - centre) / halfWidth;
        break;
    case FILTER_BAND_REJECT: {
        // At the centre r + 1 stands for r, so the divisor is 1.
        const double offset = dr - centre == 0.0 ? 1.0 : dr - centre;
        ratio = halfWidth / offset;
        break;
    }
    case FILTER_HIGH_PASS: ratio = cut1 / (r == 0 ? 1.0 : dr); break;
    default: return 0.0;
    }
    const double q = ratio * ratio;
    return 1.0 / (0.414 * std::pow(q, static_cast<double>(degree)) + 1.0);
}

void BuildFFTFilter1D(double* mask, std::size_t n, int type, int degree, int cutPercent1, int cutPercent2)
{
    if (!mask)
        return;
    const std::int64_t c = static_cast<std::int64_t>(n / 2);
    const int cut1 = PercentOf(c, cutPercent1);
    const int cut2 = PercentOf(c, cutPercent2);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = c - static_cast<std::int64_t>(i);
        mask[i] = FFTFilterGain(ClampToInt(r < 0 ? -r : r), type, degree, cut1, cut2);
    }
}

void BuildFFTFilter2D(double* mask, std::size_t w, std::size_t h, int type, int degree, int cutPercent1,
                      int cutPercent2)
{
    if (!mask)
        return;
    const std::int64_t cx = static_cast<std::int64_t>(w / 2);
    const std::int64_t cy = static_cast<std::int64_t>(h / 2);
    const std::int64_t base = std::min(cx, cy);
    const int cut1 = PercentOf(base, cutPercent1);
    const int cut2 = PercentOf(base, cutPercent2);
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        const std::int64_t dy = cy - static_cast<std::int64_t>(y);
        double* row = mask + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::int64_t dx = cx - static_cast<std::int64_t>(x);
            const std::int64_t d2 = dx * dx + dy * dy;
            const double d = std::sqrt(static_cast<double>(d2));
            const int r = ClampToInt(static_cast<std::int64_t>(d + 0.5));
            row[x] = FFTFilterGain(r, type, degree, cut1, cut2);
        }
    });
}
