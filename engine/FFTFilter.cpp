#include "engine/FFTFilter.h"

#include "engine/PlaneBuffer.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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

/// The distance of squared length d2 rounded to whole units, half up.
int Rounded(double d2)
{
    return ClampToInt(static_cast<std::int64_t>(std::sqrt(d2) + 0.5));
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

namespace {

/// BuildFFTFilter2D's mask, whole (bHalf false: rows w long) or only its columns 0 .. w/2 (rows
/// w/2 + 1 long): the same gains computed the same way.
void BuildMask2D(double* mask, std::size_t w, std::size_t h, bool bHalf, int type, int degree, int cutPercent1,
                 int cutPercent2)
{
    if (!mask)
        return;
    const std::size_t stride = bHalf ? w / 2 + 1 : w;
    const std::int64_t cx = static_cast<std::int64_t>(w / 2);
    const std::int64_t cy = static_cast<std::int64_t>(h / 2);
    const std::int64_t base = std::min(cx, cy);
    const int cut1 = PercentOf(base, cutPercent1);
    const int cut2 = PercentOf(base, cutPercent2);
    // Each axis is measured in units of its own half size, scaled to the shorter one, so that a
    // cut-off is the same fraction of the highest frequency along rows and columns (a square
    // frame measures plain samples; a side of one has only the zero frequency). The distance is
    // rounded to whole units, as the gain takes it.
    const auto unit = [base](std::int64_t d, std::int64_t c) {
        return c > 0 ? static_cast<double>(d) * static_cast<double>(base) / static_cast<double>(c) : 0.0;
    };
    const auto radius = [&unit, cx, cy](std::int64_t dx, std::int64_t dy) {
        const double ux = unit(dx, cx);
        const double uy = unit(dy, cy);
        return Rounded(ux * ux + uy * uy);
    };
    constexpr std::int64_t kMaxTable = std::int64_t{1} << 20;
    const std::int64_t farthest = cx < kMaxTable && cy < kMaxTable ? radius(cx, cy) : kMaxTable;
    std::vector<double> gains;
    if (farthest < kMaxTable) {
        try {
            gains.resize(static_cast<std::size_t>(farthest) + 1);
        } catch (const std::bad_alloc&) {
            gains.clear();
        }
        for (std::size_t r = 0; r < gains.size(); ++r)
            gains[r] = FFTFilterGain(static_cast<int>(r), type, degree, cut1, cut2);
    }
    const double* pGains = gains.empty() ? nullptr : gains.data();
    // The mask is symmetric about the centre: points at the same distance left and right of it,
    // and rows the same distance above and below it, hold the same gains. Each row up to the
    // centre row is computed up to the centre column and mirrored; its mirror row is a copy.
    const auto mirror = [](std::size_t i, std::int64_t c, std::size_t n) {
        const std::int64_t m = 2 * c - static_cast<std::int64_t>(i);
        return m > static_cast<std::int64_t>(i) && m < static_cast<std::int64_t>(n) ? static_cast<std::size_t>(m) : i;
    };
    const std::size_t rows = std::min(static_cast<std::size_t>(cy) + 1, h);
    const std::size_t columns = std::min(static_cast<std::size_t>(cx) + 1, w);
    // A column's part of the squared distance is the same in every row.
    std::vector<double> across;
    try {
        across.resize(columns);
    } catch (const std::bad_alloc&) {
        across.clear();
    }
    for (std::size_t x = 0; x < across.size(); ++x) {
        const double ux = unit(cx - static_cast<std::int64_t>(x), cx);
        across[x] = ux * ux;
    }
    parallel_for(std::size_t{0}, rows, [&](std::size_t y) {
        const std::int64_t dy = cy - static_cast<std::int64_t>(y);
        const double uy = unit(dy, cy);
        double* row = mask + y * stride;
        for (std::size_t x = 0; x < columns; ++x) {
            const int r = across.empty() ? radius(cx - static_cast<std::int64_t>(x), dy) : Rounded(across[x] + uy * uy);
            const double gain = pGains ? pGains[r] : FFTFilterGain(r, type, degree, cut1, cut2);
            row[x] = gain;
            if (!bHalf)
                row[mirror(x, cx, w)] = gain;
        }
        if (const std::size_t other = mirror(y, cy, h); other != y)
            std::memcpy(mask + other * stride, row, stride * sizeof(double));
    });
}

} // namespace

void BuildFFTFilter2D(double* mask, std::size_t w, std::size_t h, int type, int degree, int cutPercent1,
                      int cutPercent2)
{
    BuildMask2D(mask, w, h, false, type, degree, cutPercent1, cutPercent2);
}

double* NewFFTFilter2DHalf(std::size_t w, std::size_t h, int type, int degree, int cutPercent1, int cutPercent2)
{
    const std::size_t stride = w / 2 + 1;
    if (h != 0 && stride > SIZE_MAX / h)
        return nullptr;
    double* mask = AllocPlane(stride * h);
    BuildMask2D(mask, w, h, true, type, degree, cutPercent1, cutPercent2);
    return mask;
}

double* NewFFTFilter2D(std::size_t w, std::size_t h, int type, int degree, int cutPercent1, int cutPercent2)
{
    if (h != 0 && w > SIZE_MAX / h)
        return nullptr;
    double* mask = AllocPlane(w * h);
    BuildFFTFilter2D(mask, w, h, type, degree, cutPercent1, cutPercent2);
    return mask;
}
