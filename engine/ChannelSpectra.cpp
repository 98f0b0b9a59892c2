#include "engine/ChannelSpectra.h"

#include "engine/C2DFFT.h"
#include "engine/FFTPlans.h"
#include "engine/PlaneBuffer.h"
#include "pixel/image/MCImage.h"
#include "platform/MallocPtr.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

/// Clears both out-parameters; false when either is missing.
bool ClearOutputs(double** ppReal, double** ppImag)
{
    if (!ppReal || !ppImag)
        return false;
    *ppReal = nullptr;
    *ppImag = nullptr;
    return true;
}

/// Spectrum of byte nChannel (0 blue, 1 green, 2 red) of every pixel of the bitmap read as
/// Format_RGB32.
bool ForwardFFTChannel(const QImage* pBitmap, int nChannel, double** ppReal, double** ppImag)
{
    if (!pBitmap)
        return false;
    if (!ClearOutputs(ppReal, ppImag) || pBitmap->isNull())
        return false;
    const auto w = static_cast<std::size_t>(pBitmap->width());
    const auto h = static_cast<std::size_t>(pBitmap->height());
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(w, h);
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    // Formats other than RGB32 are read through a converted copy; the source stays as it is.
    const QImage converted = pBitmap->format() == QImage::Format_RGB32 ? *pBitmap
                                                                       : pBitmap->convertToFormat(QImage::Format_RGB32);
    if (converted.isNull())
        return false;
    CMallocPtr<BYTE> plane(static_cast<BYTE*>(AllocBuffer(w * h)));
    if (!plane)
        return false;
    const BYTE* pSource = converted.constBits();
    const auto stride = static_cast<std::size_t>(converted.bytesPerLine());
    BYTE* pPlane = plane.get();
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        const BYTE* pRow = pSource + y * stride + nChannel;
        BYTE* pOut = pPlane + y * w;
        for (std::size_t x = 0; x < w; ++x)
            pOut[x] = pRow[4 * x];
    });
    return plan.ForwardReal8Bit(pPlane, ppReal, ppImag);
}

/// Smallest and largest finite non-zero squared magnitude of one row, and whether it has a
/// magnitude of exactly 0.
struct RowRange
{
    double lo = std::numeric_limits<double>::max();
    double hi = 0.0;
    bool bZero = false;
};

/// Base-2 logarithm of the magnitude whose square is m (m > 0).
inline double LogMagnitude(double m)
{
    return 0.5 * std::log2(m);
}

struct Stretch
{
    double lo;
    double range;
};

/// The byte for the half logarithm t: the stretch truncated toward zero and limited to 0 .. 255.
inline std::uint32_t Level(double t, const Stretch& s)
{
    const double level = (t - s.lo) / s.range * 255.0;
    return level >= 255.0 ? 255u : level > 0.0 ? static_cast<std::uint32_t>(level) : 0u;
}

/// The straightforward byte of a squared magnitude (black for one that is not finite).
inline std::uint32_t ExactLevel(double m, const Stretch& s)
{
    if (!std::isfinite(m))
        return 0u;
    return Level(m == 0.0 ? 0.0 : LogMagnitude(m), s);
}

// The picture's bytes without a logarithm per pixel, each equal to ExactLevel's.
//
// For finite m > 0 the byte is f(m) = Level(0.5 log2(m)). Level is a chain of rounded
// subtractions, divisions, multiplications and a truncation, each monotone, so it rises with its
// argument, and the byte changes where 0.5 log2(m) crosses T_k, the smallest double Level takes
// to k or more. The library's log2 is not rounded correctly, so f need not be monotone where
// log2(m) is within its error of 2 T_k. With that error within 2 ulp (4.6e-13 for logarithms up
// to 1075), f(m) < k for log2(m) < 2 T_k - 4.6e-13 and f(m) >= k above 2 T_k + 4.6e-13: every m
// whose byte is unsure lies in one band of relative width 6.4e-13. Bisection finds a p_k with
// f(p_k) >= k > f(p_k less one ulp), which lies within that band, so the band is inside
// [A_k, B_k) with A_k = (p_k less one ulp) (1 - kBand) and B_k = p_k (1 + kBand), both rounded
// outward. Below A_k the byte is under k; from B_k up it is k or more.
//
// The positive doubles are cut into cells by their top kCellBits bits (exponent and the leading
// kCellBits - 11 bits of the fraction). A cell that no band reaches has one byte; one that a
// single band reaches has c below the band and c + 1 from its top; pixels in a band, in a cell
// that more than one band reaches (a range so narrow that levels are thinner than a cell), or
// with a subnormal m take the straightforward route. Zeros and values that are not finite get
// their bytes directly.
constexpr double kBand = 1e-12;
constexpr int kCellShift = 46; // 11 exponent bits and 6 fraction bits: 64 cells a binade

/// The cells from the one holding the smallest finite non-zero m to the one holding the largest.
struct CellTable
{
    std::uint64_t first = 0;         ///< cell index (top bits) of table entry 0
    std::vector<double> bandLow;     ///< bytes from the band up are unsure; +inf without a band
    std::vector<double> bandHigh;    ///< from here up the byte is one more
    std::vector<std::int64_t> level; ///< byte below the band
};

/// The smallest positive double p with f(p) >= k where f(p less one ulp) < k, by bisection over
/// bit patterns started near the estimate; +inf when even the largest finite double stays below.
double Threshold(int k, const Stretch& s)
{
    const auto f = [&](std::uint64_t bits) {
        double m;
        std::memcpy(&m, &bits, sizeof m);
        return static_cast<int>(Level(LogMagnitude(m), s));
    };
    const auto bitsOf = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    constexpr std::uint64_t kMinBits = 1; // the smallest subnormal
    const std::uint64_t kMaxBits = bitsOf(std::numeric_limits<double>::max());
    if (f(kMaxBits) < k)
        return std::numeric_limits<double>::infinity();
    if (f(kMinBits) >= k)
        return std::numeric_limits<double>::denorm_min();
    // f(below) < k <= f(above), first close to the estimate, widened until it holds.
    const double estimate = std::exp2(2.0 * (s.lo + s.range * k / 255.0));
    std::uint64_t below = kMinBits, above = kMaxBits;
    if (std::isfinite(estimate) && estimate > 0.0) {
        const std::uint64_t centre = bitsOf(estimate);
        for (std::uint64_t reach = 1 << 12; reach < (std::uint64_t{1} << 62); reach <<= 8) {
            const std::uint64_t a = centre > kMinBits + reach ? centre - reach : kMinBits;
            const std::uint64_t b = centre < kMaxBits - reach ? centre + reach : kMaxBits;
            if (f(a) < k && f(b) >= k) {
                below = a;
                above = b;
                break;
            }
        }
    }
    while (above - below > 1) {
        const std::uint64_t mid = below + (above - below) / 2;
        (f(mid) >= k ? above : below) = mid;
    }
    double p;
    std::memcpy(&p, &above, sizeof p);
    return p;
}

/// The cell table of a picture whose finite non-zero squared magnitudes lie in mLo .. mHi.
void BuildCells(double mLo, double mHi, const Stretch& s, CellTable* pCells)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Band k (1 .. 255) is [low[k], high[k]); made monotone in k, which only widens bands.
    double low[257], high[257];
    parallel_for(1, 256, [&](int k) {
        const double p = Threshold(k, s);
        low[k] = std::nextafter(std::nextafter(p, 0.0) * (1.0 - kBand), 0.0);
        high[k] = std::nextafter(p * (1.0 + kBand), kInf);
    });
    for (int k = 254; k >= 1; --k)
        low[k] = std::min(low[k], low[k + 1]);
    for (int k = 2; k <= 255; ++k)
        high[k] = std::max(high[k], high[k - 1]);
    low[256] = high[256] = kInf;
    high[0] = 0.0;

    std::uint64_t loBits, hiBits;
    std::memcpy(&loBits, &mLo, sizeof loBits);
    std::memcpy(&hiBits, &mHi, sizeof hiBits);
    pCells->first = loBits >> kCellShift;
    const std::size_t n = static_cast<std::size_t>((hiBits >> kCellShift) - pCells->first + 1);
    pCells->bandLow.resize(n);
    pCells->bandHigh.resize(n);
    pCells->level.resize(n);
    int passed = 0; // bands wholly below the cell's start
    int begun = 0;  // bands that start below the cell's end
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t cell = pCells->first + i;
        double start, end;
        const std::uint64_t startBits = cell << kCellShift, endBits = (cell + 1) << kCellShift;
        std::memcpy(&start, &startBits, sizeof start);
        std::memcpy(&end, &endBits, sizeof end); // +inf past the largest finite cell
        while (passed < 255 && high[passed + 1] <= start)
            ++passed;
        while (begun < 255 && low[begun + 1] < end)
            ++begun;
        const int bands = begun - passed;
        pCells->level[i] = passed;
        pCells->bandLow[i] = bands == 0 ? kInf : bands == 1 ? low[passed + 1] : -kInf;
        pCells->bandHigh[i] = bands == 0 ? kInf : bands == 1 ? high[passed + 1] : kInf;
    }
}

#define SPECTRUM_INLINE inline __attribute__((always_inline))

template <int W> struct PictureVec
{
    typedef double V __attribute__((vector_size(W * sizeof(double))));
    typedef std::int64_t VI __attribute__((vector_size(W * sizeof(double))));
    typedef double VU __attribute__((vector_size(W * sizeof(double)), aligned(sizeof(double))));
    typedef std::uint32_t VU32 __attribute__((vector_size(W * sizeof(std::uint32_t))));
    typedef std::uint32_t VU32u __attribute__((vector_size(W * sizeof(std::uint32_t)), aligned(sizeof(std::uint32_t))));
};

/// The range of one row, W pixels at a time.
template <int W>
SPECTRUM_INLINE void RowRangeT(const double* pRe, const double* pIm, std::size_t width, RowRange* pRange)
{
    using V = typename PictureVec<W>::V;
    using VI = typename PictureVec<W>::VI;
    using VU = typename PictureVec<W>::VU;
    RowRange range;
    V lo = V{} + range.lo;
    V hi = V{} + range.hi;
    VI zero = VI{};
    std::size_t x = 0;
    for (; x + W <= width; x += W) {
        const V re = *reinterpret_cast<const VU*>(pRe + x);
        const V im = *reinterpret_cast<const VU*>(pIm + x);
        const V m = re * re + im * im;
        zero |= m == 0.0;
        // Finite and not zero (m is not negative); NaN fails both.
        const VI in = (m > 0.0) & (m <= std::numeric_limits<double>::max());
        lo = (in & (m < lo)) ? m : lo;
        hi = (in & (m > hi)) ? m : hi;
    }
    for (int j = 0; j < W; ++j) {
        range.lo = lo[j] < range.lo ? lo[j] : range.lo;
        range.hi = hi[j] > range.hi ? hi[j] : range.hi;
        range.bZero = range.bZero || zero[j] != 0;
    }
    for (; x < width; ++x) {
        const double m = pRe[x] * pRe[x] + pIm[x] * pIm[x];
        if (m == 0.0)
            range.bZero = true;
        else if (std::isfinite(m)) {
            range.lo = m < range.lo ? m : range.lo;
            range.hi = m > range.hi ? m : range.hi;
        }
    }
    *pRange = range;
}

/// What a row of the picture needs: the stretch, the cells and the byte of a zero magnitude.
struct PictureLevels
{
    Stretch stretch;
    const CellTable* pCells;
    std::uint32_t zeroLevel;
};

/// One row of the picture, W pixels at a time with the compilers' vector extensions.
template <int W>
SPECTRUM_INLINE void DrawRowT(const double* pRe, const double* pIm, std::uint32_t* pRow, std::size_t width,
                              const PictureLevels& p)
{
    using V = typename PictureVec<W>::V;
    using VI = typename PictureVec<W>::VI;
    using VU = typename PictureVec<W>::VU;
    using VU32 = typename PictureVec<W>::VU32;
    using VU32u = typename PictureVec<W>::VU32u;
    const CellTable& cells = *p.pCells;
    const double* pBandLow = cells.bandLow.data();
    const double* pBandHigh = cells.bandHigh.data();
    const std::int64_t* pLevel = cells.level.data();
    const auto first = static_cast<std::int64_t>(cells.first);
    const auto last = static_cast<std::int64_t>(cells.level.size()) - 1;
    const auto zeroLevel = static_cast<std::int64_t>(p.zeroLevel);
    std::size_t x = 0;
    for (; x + W <= width; x += W) {
        const V re = *reinterpret_cast<const VU*>(pRe + x);
        const V im = *reinterpret_cast<const VU*>(pIm + x);
        const V m = re * re + im * im;
        VI bits;
        std::memcpy(&bits, &m, sizeof bits);
        // m is not negative, so its bits order it. Zeros, subnormals and values that are not
        // finite fall outside the table and are held to its ends.
        VI cell = (bits >> kCellShift) - first;
        cell = cell < 0 ? VI{} : cell;
        cell = cell > last ? VI{} + last : cell;
        V bandLow, bandHigh;
        VI level;
        for (int j = 0; j < W; ++j) {
            bandLow[j] = pBandLow[cell[j]];
            bandHigh[j] = pBandHigh[cell[j]];
            level[j] = pLevel[cell[j]];
        }
        level -= m >= bandHigh; // true lanes are -1
        const VI normal = (m >= std::numeric_limits<double>::min()) & (m <= std::numeric_limits<double>::max());
        level = m == 0.0 ? VI{} + zeroLevel : level;
        level = normal | (m == 0.0) ? level : VI{}; // not finite: black
        const VI unsure = (normal & (m >= bandLow) & (m < bandHigh))
                          | ((m > 0.0) & (m < std::numeric_limits<double>::min()));
        const VU32 level32 = __builtin_convertvector(level, VU32);
        *reinterpret_cast<VU32u*>(pRow + x) = 0xFF000000u | (level32 * 0x010101u);
        std::int64_t anyUnsure = 0;
        for (int j = 0; j < W; ++j)
            anyUnsure |= unsure[j];
        if (anyUnsure) {
            for (int j = 0; j < W; ++j)
                if (unsure[j])
                    pRow[x + j] = 0xFF000000u | (ExactLevel(m[j], p.stretch) * 0x010101u);
        }
    }
    for (; x < width; ++x) {
        const double m = pRe[x] * pRe[x] + pIm[x] * pIm[x];
        pRow[x] = 0xFF000000u | (ExactLevel(m, p.stretch) * 0x010101u);
    }
}

// The row functions of the picture for one vector width.
using RowRangeFn = void (*)(const double*, const double*, std::size_t, RowRange*);
using DrawRowFn = void (*)(const double*, const double*, std::uint32_t*, std::size_t, const PictureLevels&);

struct PictureRows
{
    RowRangeFn range;
    DrawRowFn draw;
};

#define SPECTRUM_DEFINE_ROWS(Suffix, W, Target)                                                                        \
    Target void RowRange##Suffix(const double* pRe, const double* pIm, std::size_t width, RowRange* pRange)            \
    {                                                                                                                  \
        RowRangeT<W>(pRe, pIm, width, pRange);                                                                         \
    }                                                                                                                  \
    Target void DrawRow##Suffix(const double* pRe, const double* pIm, std::uint32_t* pRow, std::size_t width,          \
                                const PictureLevels& p)                                                                \
    {                                                                                                                  \
        DrawRowT<W>(pRe, pIm, pRow, width, p);                                                                         \
    }                                                                                                                  \
    const PictureRows k##Suffix = {RowRange##Suffix, DrawRow##Suffix};

SPECTRUM_DEFINE_ROWS(Portable, 2, )
#if defined(__x86_64__)
SPECTRUM_DEFINE_ROWS(Avx2, 4, __attribute__((target("avx2"))))
#endif

/// The row functions of the widest vectors the processor has.
const PictureRows& Rows()
{
#if defined(__x86_64__)
    static const PictureRows& rows = []() -> const PictureRows& {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? kAvx2 : kPortable;
    }();
    return rows;
#else
    return kPortable;
#endif
}

bool IsGray8Format(QImage::Format format)
{
    return format == QImage::Format_Indexed8 || format == QImage::Format_Grayscale8;
}

} // namespace

bool ForwardFFTRed(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    return ForwardFFTChannel(pBitmap, 2, ppReal, ppImag);
}

bool ForwardFFTGreen(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    return ForwardFFTChannel(pBitmap, 1, ppReal, ppImag);
}

bool ForwardFFTBlue(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    return ForwardFFTChannel(pBitmap, 0, ppReal, ppImag);
}

bool ForwardFFTGray(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    if (!pBitmap)
        return false;
    // Only one byte a pixel may be read as one sample a pixel: any other format would be read
    // past its rows or as parts of pixels.
    if (!ClearOutputs(ppReal, ppImag) || pBitmap->isNull() || !IsGray8Format(pBitmap->format()))
        return false;
    const auto w = static_cast<std::size_t>(pBitmap->width());
    const auto h = static_cast<std::size_t>(pBitmap->height());
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(w, h);
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    const BYTE* pSource = pBitmap->constBits();
    const auto stride = static_cast<std::size_t>(pBitmap->bytesPerLine());
    if (stride == w) // rows without padding are the plane itself
        return plan.ForwardReal8Bit(pSource, ppReal, ppImag);
    CMallocPtr<BYTE> plane(static_cast<BYTE*>(std::malloc(w * h)));
    if (!plane)
        return false;
    BYTE* pPlane = plane.get();
    parallel_for(std::size_t{0}, h, [&](std::size_t y) { std::memcpy(pPlane + y * w, pSource + y * stride, w); });
    return plan.ForwardReal8Bit(pPlane, ppReal, ppImag);
}

bool ForwardFFTImage(const MCImage* pImage, double** ppReal, double** ppImag)
{
    if (!pImage)
        return false;
    if (!ClearOutputs(ppReal, ppImag))
        return false;
    const MCIMAGEHEADER* pHeader = pImage->Header();
    if (!pHeader || pImage->m_nSize < sizeof(MCIMAGEHEADER))
        return false;
    const BYTE bits = pHeader->Bits();
    // 32-bit gray frames have no transform of their samples, and colour frames none at all.
    if (bits != 8 && bits != 16)
        return false;
    if (std::uint64_t{pHeader->Width()} * pHeader->Height() == 0 || ImageBlockSize(*pHeader) > pImage->m_nSize)
        return false;
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(pHeader->Width(), pHeader->Height());
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    const BYTE* pSamples = pHeader->Pixels();
    if (bits == 8)
        return plan.ForwardReal8Bit(pSamples, ppReal, ppImag);
    return plan.ForwardReal16Bit(pSamples, pHeader->Signed() != 0, ppReal, ppImag);
}

QImage* MakeSpectrumBitmap(const double* pReal, const double* pImag, std::size_t width, std::size_t height)
{
    if (!pReal || !pImag || width == 0 || height == 0)
        return nullptr;
    constexpr auto kMaxSide = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (width > kMaxSide || height > kMaxSide)
        return nullptr;
    std::vector<RowRange> rows;
    std::unique_ptr<QImage> pPicture;
    try {
        rows.resize(height);
        QImage picture = NewBitmap(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        if (picture.isNull())
            return nullptr;
        pPicture.reset(new QImage(std::move(picture)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // The logarithm rises with the squared magnitude, so the ends of the stretch come from the
    // smallest and largest non-zero squared magnitudes (and 0, the level of a zero magnitude)
    // and the pixels are drawn from the thresholds between levels, not from a logarithm each.
    const PictureRows& rowFns = Rows();
    parallel_for(std::size_t{0}, height,
                 [&](std::size_t y) { rowFns.range(pReal + y * width, pImag + y * width, width, &rows[y]); });
    bool bAny = false;
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    double mLo = std::numeric_limits<double>::max();
    double mHi = 0.0;
    for (const RowRange& r : rows) {
        if (r.hi > 0.0) { // the row has a finite non-zero magnitude
            bAny = true;
            mLo = std::min(mLo, r.lo);
            mHi = std::max(mHi, r.hi);
            lo = std::min(lo, LogMagnitude(r.lo));
            hi = std::max(hi, LogMagnitude(r.hi));
        }
        if (r.bZero) {
            bAny = true;
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 0.0);
        }
    }

    BYTE* pBits = pPicture->bits();
    const auto stride = static_cast<std::size_t>(pPicture->bytesPerLine());
    // A flat or empty range has no stretch: the picture is black. Logarithms of finite
    // magnitudes lie within -1075 .. 1024, so the differences below cannot overflow.
    const bool bFlat = !bAny || !(hi > lo) || !(mHi > 0.0);
    const Stretch stretch{lo, hi - lo};
    CellTable cells;
    if (!bFlat) {
        try {
            BuildCells(mLo, mHi, stretch, &cells);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    const PictureLevels levels{stretch, &cells, bFlat ? 0u : Level(0.0, stretch)};
    parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        auto* pRow = reinterpret_cast<std::uint32_t*>(pBits + y * stride);
        if (bFlat)
            std::fill(pRow, pRow + width, 0xFF000000u);
        else
            rowFns.draw(pReal + y * width, pImag + y * width, pRow, width, levels);
    });
    return pPicture.release();
}
