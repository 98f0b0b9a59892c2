#include "engine/FinalImageRows.h"

#include <cmath>
#include <cstring>

namespace {

/// FinalSample, inlined into the row loops.
[[gnu::always_inline]] inline int Sample(double v, int lo, int hi)
{
    if (!std::isfinite(v))
        return lo;
    // Half up: floor(v + 0.5), so negative samples round like positive ones (-1000.0 stays
    // -1000, -0.5 gives 0, -0.7 gives -1). Limited to the int range before the conversion, which
    // would be undefined beyond it; the conversion truncates toward zero, and a negative value
    // with a fraction is then taken one lower.
    double t = v + 0.5;
    t = t < -2147483648.0 ? -2147483648.0 : t;
    t = t > 2147483647.0 ? 2147483647.0 : t;
    int i = static_cast<int>(t);
    i -= static_cast<double>(i) > t ? 1 : 0;
    i = i < lo ? lo : i;
    return i > hi ? hi : i;
}

} // namespace

int FinalSample(double v, int lo, int hi)
{
    return Sample(v, lo, hi);
}

void FinalImageRow16Signed(const double* pReal, BYTE* pSamples, std::size_t width, std::int16_t lo, std::int16_t hi)
{
    for (std::size_t x = 0; x < width; ++x) {
        const auto s = static_cast<std::int16_t>(Sample(pReal[x], lo, hi));
        std::memcpy(pSamples + 2 * x, &s, 2);
    }
}

void FinalImageRow16Unsigned(const double* pReal, BYTE* pSamples, std::size_t width, std::uint16_t lo, std::uint16_t hi)
{
    for (std::size_t x = 0; x < width; ++x) {
        const auto s = static_cast<std::uint16_t>(Sample(pReal[x], lo, hi));
        std::memcpy(pSamples + 2 * x, &s, 2);
    }
}

void FinalImageRowGray(const double* pReal, BYTE* pRow, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x)
        pRow[x] = static_cast<BYTE>(Sample(pReal[x], 0, 255));
}

void FinalImageRowColor(const double* pRed, const double* pGreen, const double* pBlue, BYTE* pRow, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        pRow[4 * x + 0] = static_cast<BYTE>(Sample(pBlue[x], 0, 255));
        pRow[4 * x + 1] = static_cast<BYTE>(Sample(pGreen[x], 0, 255));
        pRow[4 * x + 2] = static_cast<BYTE>(Sample(pRed[x], 0, 255));
    }
}
