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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

using RowRange = SpectrumRowRange;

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
// The positive doubles are cut into cells by the top bits of their patterns: the exponent and
// the leading fraction bits, up to 10 of them (1024 cells a binade) as long as the cells of the
// picture's range stay within kMaxCells. A cell that no band reaches has one byte, which a table
// gives. Pixels in a cell that a band reaches, and zeros, subnormals and values that are not
// finite, take the straightforward route; with a few levels a binade that is about one pixel
// in a few hundred.
constexpr double kBand = 1e-12;
constexpr int kFinestCellShift = 42; // 11 exponent bits and 10 fraction bits
constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 16;
constexpr std::uint16_t kUnsure = 0x100; // a table entry of a cell that a band reaches

/// The cells from the one holding the smallest finite non-zero m to the one holding the largest.
struct CellTable
{
    int shift = kFinestCellShift; ///< a cell is the bit pattern shifted right by this
    std::uint64_t first = 0;      ///< cell of entry 0
    std::uint64_t count = 0;      ///< cells in the table
    /// Per cell its byte, or kUnsure; one entry more past the last cell, so that a 32-bit read
    /// at any cell stays inside.
    std::vector<std::uint16_t> entry;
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
    // Finer cells while the table stays small; at 4 fraction bits every finite range fits.
    int shift = kFinestCellShift;
    while ((hiBits >> shift) - (loBits >> shift) >= kMaxCells)
        ++shift;
    pCells->shift = shift;
    pCells->first = loBits >> shift;
    pCells->count = (hiBits >> shift) - pCells->first + 1;
    const auto n = static_cast<std::size_t>(pCells->count);
    pCells->entry.assign(n + 1, kUnsure);
    // A cell has byte k when it starts at or above band k's end (every band up to k lies below
    // it) and ends at or below band k + 1's start (no later band reaches it); every other cell
    // is reached by a band. Band 0 ends at 0 and band 256 starts at +inf.
    const std::uint64_t lowBits = (std::uint64_t{1} << shift) - 1;
    const auto cellOf = [shift](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits >> shift;
    };
    const auto cellFrom = [shift, lowBits](double v) { // the first cell that starts at v or above
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits >> shift) + ((bits & lowBits) != 0);
    };
    const std::uint64_t first = pCells->first, end = pCells->first + pCells->count;
    for (int k = 0; k <= 255; ++k) {
        const std::uint64_t from = std::max(cellFrom(high[k]), first);
        const std::uint64_t to = std::min(cellOf(low[k + 1]), end);
        if (from < to)
            std::fill(pCells->entry.begin() + static_cast<std::ptrdiff_t>(from - first),
                      pCells->entry.begin() + static_cast<std::ptrdiff_t>(to - first), static_cast<std::uint16_t>(k));
    }
}

/// What a row of the picture needs: the stretch, the cells and the byte of a zero magnitude.
struct PictureLevels
{
    Stretch stretch;
    const CellTable* pCells;
    std::uint32_t zeroLevel;
    bool bStream; ///< a picture too large to stay in the cache: rows bypass it where they can
};

/// The byte of the squared magnitude m: from its cell where that has one byte, else
/// straightforward.
inline std::uint32_t TableLevel(double m, const PictureLevels& p)
{
    const CellTable& cells = *p.pCells;
    if (m >= std::numeric_limits<double>::min() && m <= std::numeric_limits<double>::max()) {
        std::uint64_t bits;
        std::memcpy(&bits, &m, sizeof bits);
        // Every normal m of the planes lies in the table; the limits only keep the read inside.
        const std::uint64_t cell = std::clamp(bits >> cells.shift, cells.first, cells.first + cells.count - 1);
        const std::uint16_t entry = cells.entry[static_cast<std::size_t>(cell - cells.first)];
        if (!(entry & kUnsure))
            return entry;
    }
    return m == 0.0 ? p.zeroLevel : ExactLevel(m, p.stretch);
}

#define SPECTRUM_INLINE inline __attribute__((always_inline))

/// One row of the picture, a pixel at a time.
SPECTRUM_INLINE void DrawRowScalar(const double* pRe, const double* pIm, BYTE* pRow, std::size_t width,
                                   const PictureLevels& p)
{
    for (std::size_t x = 0; x < width; ++x)
        pRow[x] = static_cast<BYTE>(TableLevel(pRe[x] * pRe[x] + pIm[x] * pIm[x], p));
}

template <int W> struct PictureVec
{
    typedef double V __attribute__((vector_size(W * sizeof(double))));
    typedef std::int64_t VI __attribute__((vector_size(W * sizeof(double))));
    typedef double VU __attribute__((vector_size(W * sizeof(double)), aligned(sizeof(double))));
};

/// The range of one row, W pixels at a time. With kMultiply the row is pRe and pIm times pMask,
/// stored in pReOut and pImOut as it is measured.
template <int W, bool kMultiply>
SPECTRUM_INLINE void MeasureRowT(const double* pRe, const double* pIm, const double* pMask, double* pReOut,
                                 double* pImOut, std::size_t width, RowRange* pRange)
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
        V re = *reinterpret_cast<const VU*>(pRe + x);
        V im = *reinterpret_cast<const VU*>(pIm + x);
        if constexpr (kMultiply) {
            const V gain = *reinterpret_cast<const VU*>(pMask + x);
            re *= gain;
            im *= gain;
            *reinterpret_cast<VU*>(pReOut + x) = re;
            *reinterpret_cast<VU*>(pImOut + x) = im;
        }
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
        double re = pRe[x];
        double im = pIm[x];
        if constexpr (kMultiply) {
            re *= pMask[x];
            im *= pMask[x];
            pReOut[x] = re;
            pImOut[x] = im;
        }
        const double m = re * re + im * im;
        if (m == 0.0)
            range.bZero = true;
        else if (std::isfinite(m)) {
            range.lo = m < range.lo ? m : range.lo;
            range.hi = m > range.hi ? m : range.hi;
        }
    }
    *pRange = range;
}

// The row functions of the picture for one vector width.
using RowRangeFn = void (*)(const double*, const double*, std::size_t, RowRange*);
using MultiplyRangeFn = void (*)(const double*, const double*, const double*, double*, double*, std::size_t, RowRange*);
using DrawRowFn = void (*)(const double*, const double*, BYTE*, std::size_t, const PictureLevels&);

struct PictureRows
{
    RowRangeFn range;
    MultiplyRangeFn multiplyRange;
    DrawRowFn draw;
};

#define SPECTRUM_DEFINE_RANGES(Suffix, W, Target)                                                                      \
    Target void RowRange##Suffix(const double* pRe, const double* pIm, std::size_t width, RowRange* pRange)            \
    {                                                                                                                  \
        MeasureRowT<W, false>(pRe, pIm, nullptr, nullptr, nullptr, width, pRange);                                     \
    }                                                                                                                  \
    Target void MultiplyRange##Suffix(const double* pRe, const double* pIm, const double* pMask, double* pReOut,       \
                                      double* pImOut, std::size_t width, RowRange* pRange)                             \
    {                                                                                                                  \
        MeasureRowT<W, true>(pRe, pIm, pMask, pReOut, pImOut, width, pRange);                                          \
    }

SPECTRUM_DEFINE_RANGES(Portable, 2, )

void DrawRowPortable(const double* pRe, const double* pIm, BYTE* pRow, std::size_t width, const PictureLevels& p)
{
    DrawRowScalar(pRe, pIm, pRow, width, p);
}

const PictureRows kPortable = {RowRangePortable, MultiplyRangePortable, DrawRowPortable};

#if defined(__x86_64__)
SPECTRUM_DEFINE_RANGES(Avx2, 4, __attribute__((target("avx2"))))

/// The levels of eight pixels in 32-bit lanes: their cells and the table entries gathered at
/// once. Lanes the table does not settle are done one by one.
__attribute__((target("avx2"), always_inline)) inline __m256i Levels8Avx2(const double* pRe, const double* pIm,
                                                                          const PictureLevels& p)
{
    const CellTable& cells = *p.pCells;
    const __m128i vShift = _mm_cvtsi32_si128(cells.shift);
    // Cells fit 32 bits (shift >= 42). Those of the smallest normal double and of infinity
    // start cells (shift < 52), so a normal m is one whose cell lies between them.
    const __m256i vNormalBelow = _mm256_set1_epi32(static_cast<int>((std::uint64_t{1} << 52) >> cells.shift) - 1);
    const __m256i vInfinite = _mm256_set1_epi32(static_cast<int>((std::uint64_t{0x7FF} << 52) >> cells.shift));
    const __m256i vFirst = _mm256_set1_epi32(static_cast<int>(cells.first));
    const __m256i vLast = _mm256_set1_epi32(static_cast<int>(cells.count - 1));
    const __m256i vByte = _mm256_set1_epi32(0xFF);
    const __m256i vUnsure = _mm256_set1_epi32(kUnsure);
    const auto* pTable = reinterpret_cast<const int*>(cells.entry.data());
    const __m256d re0 = _mm256_loadu_pd(pRe);
    const __m256d re1 = _mm256_loadu_pd(pRe + 4);
    const __m256d im0 = _mm256_loadu_pd(pIm);
    const __m256d im1 = _mm256_loadu_pd(pIm + 4);
    const __m256d m0 = _mm256_add_pd(_mm256_mul_pd(re0, re0), _mm256_mul_pd(im0, im0));
    const __m256d m1 = _mm256_add_pd(_mm256_mul_pd(re1, re1), _mm256_mul_pd(im1, im1));
    // The cells of the eight pixels, in pixel order in 32-bit lanes.
    const __m256i c0 = _mm256_srl_epi64(_mm256_castpd_si256(m0), vShift);
    const __m256i c1 = _mm256_srl_epi64(_mm256_castpd_si256(m1), vShift);
    const __m256i raw = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(c0), _mm256_castsi256_ps(c1), 0x88)), 0xD8);
    const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi32(raw, vNormalBelow), _mm256_cmpgt_epi32(vInfinite, raw));
    const __m256i cell = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(raw, vFirst), _mm256_setzero_si256()),
                                          vLast);
    // Two entries from each cell's own on; the low one is the cell's.
    const __m256i entry = _mm256_i32gather_epi32(pTable, cell, 2);
    const __m256i settled = _mm256_and_si256(
        normal, _mm256_cmpeq_epi32(_mm256_and_si256(entry, vUnsure), _mm256_setzero_si256()));
    const __m256i level = _mm256_and_si256(entry, vByte);
    const int bSettled = _mm256_movemask_ps(_mm256_castsi256_ps(settled));
    if (bSettled == 0xFF)
        return level;
    alignas(32) double m[8];
    alignas(32) std::uint32_t exact[8];
    _mm256_store_pd(m, m0);
    _mm256_store_pd(m + 4, m1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(exact), level);
    for (int j = 0; j < 8; ++j)
        if (!(bSettled >> j & 1))
            exact[j] = m[j] == 0.0 ? p.zeroLevel : ExactLevel(m[j], p.stretch);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(exact));
}

/// Eight levels of 0 .. 255 in 32-bit lanes as eight bytes in the low half.
__attribute__((target("avx2"), always_inline)) inline __m128i BytesOfAvx2(__m256i levels)
{
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
    return _mm_packus_epi16(words, words);
}

/// One row of the picture, sixteen pixels (one 16-byte store) at a time.
__attribute__((target("avx2"))) void DrawRowAvx2(const double* pRe, const double* pIm, BYTE* pRow, std::size_t width,
                                                 const PictureLevels& p)
{
    const bool bStream = p.bStream && reinterpret_cast<std::uintptr_t>(pRow) % 16 == 0;
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i pixels = _mm_unpacklo_epi64(BytesOfAvx2(Levels8Avx2(pRe + x, pIm + x, p)),
                                                  BytesOfAvx2(Levels8Avx2(pRe + x + 8, pIm + x + 8, p)));
        if (bStream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(pRow + x), pixels);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pRow + x), pixels);
    }
    if (bStream)
        _mm_sfence();
    DrawRowScalar(pRe + x, pIm + x, pRow + x, width - x, p);
}

const PictureRows kAvx2 = {RowRangeAvx2, MultiplyRangeAvx2, DrawRowAvx2};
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

/// Whether a picture can have this size.
bool PictureSizeFits(std::size_t width, std::size_t height)
{
    constexpr auto kMaxSide = static_cast<std::size_t>(std::numeric_limits<int>::max());
    return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide;
}

/// Whether MakeSpectrumBitmap can draw these planes at all.
bool PictureFits(const double* pReal, const double* pImag, std::size_t width, std::size_t height)
{
    return pReal && pImag && PictureSizeFits(width, height);
}

/// Draws planes of width x height, whose rows' ranges are rows[0 .. height-1], into picture
/// (Format_Grayscale8 of that size). Nothing here allocates: pCells has room for the largest
/// table reserved.
void DrawInto(QImage& picture, const double* pReal, const double* pImag, std::size_t width, std::size_t height,
              const RowRange* rows, CellTable* pCells)
{
    // The logarithm rises with the squared magnitude, so the ends of the stretch come from the
    // smallest and largest non-zero squared magnitudes (and 0, the level of a zero magnitude)
    // and the pixels are drawn from the thresholds between levels, not from a logarithm each.
    bool bAny = false;
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    double mLo = std::numeric_limits<double>::max();
    double mHi = 0.0;
    for (std::size_t y = 0; y < height; ++y) {
        const RowRange& r = rows[y];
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

    BYTE* pBits = picture.bits(); // the caller's own pixels: nothing is detached
    const auto stride = static_cast<std::size_t>(picture.bytesPerLine());
    // A flat or empty range has no stretch: the picture is black. Logarithms of finite
    // magnitudes lie within -1075 .. 1024, so the differences below cannot overflow.
    const bool bFlat = !bAny || !(hi > lo) || !(mHi > 0.0);
    const Stretch stretch{lo, hi - lo};
    if (!bFlat)
        BuildCells(mLo, mHi, stretch, pCells);
    // Past a few megabytes a picture leaves the cache before anything reads it again.
    constexpr std::size_t kStreamBytes = std::size_t{4} << 20;
    const PictureLevels levels{stretch, pCells, bFlat ? 0u : Level(0.0, stretch), stride * height >= kStreamBytes};
    const PictureRows& rowFns = Rows();
    parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        BYTE* pRow = pBits + y * stride;
        if (bFlat)
            std::memset(pRow, 0, width);
        else
            rowFns.draw(pReal + y * width, pImag + y * width, pRow, width, levels);
    });
}

/// The picture of planes that PictureFits, whose rows' ranges are rows[0 .. height-1].
QImage* DrawPicture(const double* pReal, const double* pImag, std::size_t width, std::size_t height,
                    const RowRange* rows)
{
    CSpectrumCanvas canvas;
    if (!canvas.Begin(nullptr, width, height))
        return nullptr;
    canvas.Draw(pReal, pImag, rows);
    return canvas.TakeNew();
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

bool ForwardFFTImageInto(const MCImage* pImage, double* pReal, double* pImag, bool bHalf, bool bRowsOnly)
{
    if (!pImage || !pReal || !pImag)
        return false;
    const MCIMAGEHEADER* pHeader = pImage->Header();
    if (!pHeader || pImage->m_nSize < sizeof(MCIMAGEHEADER))
        return false;
    const BYTE bits = pHeader->Bits();
    if ((bits != 8 && bits != 16) || std::uint64_t{pHeader->Width()} * pHeader->Height() == 0
        || ImageBlockSize(*pHeader) > pImage->m_nSize)
        return false;
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(pHeader->Width(), pHeader->Height());
    if (!pPlan || !pPlan->IsValid())
        return false;
    if (bHalf && bRowsOnly)
        return pPlan->ForwardRealHalfRowsInto(pHeader->Pixels(), bits, pHeader->Signed() != 0, pReal, pImag);
    if (bHalf)
        return pPlan->ForwardRealHalfInto(pHeader->Pixels(), bits, pHeader->Signed() != 0, pReal, pImag);
    return pPlan->ForwardRealInto(pHeader->Pixels(), bits, pHeader->Signed() != 0, pReal, pImag);
}

void MeasureSpectrumRow(const double* pRe, const double* pIm, std::size_t width, SpectrumRowRange* pRange)
{
    Rows().range(pRe, pIm, width, pRange);
}

void MultiplyMeasureSpectrumRow(const double* pRe, const double* pIm, const double* pMask, double* pReOut,
                                double* pImOut, std::size_t width, SpectrumRowRange* pRange)
{
    Rows().multiplyRange(pRe, pIm, pMask, pReOut, pImOut, width, pRange);
}

QImage* MakeSpectrumBitmap(const double* pReal, const double* pImag, std::size_t width, std::size_t height)
{
    if (!PictureFits(pReal, pImag, width, height))
        return nullptr;
    std::vector<RowRange> rows;
    try {
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const PictureRows& rowFns = Rows();
    parallel_for(std::size_t{0}, height,
                 [&](std::size_t y) { rowFns.range(pReal + y * width, pImag + y * width, width, &rows[y]); });
    return DrawPicture(pReal, pImag, width, height, rows.data());
}

QImage* MakeSpectrumBitmap(const double* pReal, const double* pImag, std::size_t width, std::size_t height,
                           const SpectrumRowRange* pRows)
{
    if (!pRows || !PictureFits(pReal, pImag, width, height))
        return nullptr;
    return DrawPicture(pReal, pImag, width, height, pRows);
}

struct CSpectrumCanvas::Cells
{
    CellTable table;
};

CSpectrumCanvas::CSpectrumCanvas() = default;
CSpectrumCanvas::~CSpectrumCanvas() = default;

bool CSpectrumCanvas::Begin(QImage* pOld, std::size_t width, std::size_t height)
{
    m_pNew.reset();
    m_pTarget = nullptr;
    if (!PictureSizeFits(width, height))
        return false;
    try {
        if (!m_pCells)
            m_pCells = std::make_unique<Cells>();
        // The largest table a picture can need, so that building one cannot fail.
        m_pCells->table.entry.reserve(static_cast<std::size_t>(kMaxCells) + 1);
        const bool bReuse = pOld && !pOld->isNull() && pOld->isDetached() && pOld->format() == QImage::Format_Grayscale8
                            && static_cast<std::size_t>(pOld->width()) == width
                            && static_cast<std::size_t>(pOld->height()) == height;
        if (bReuse) {
            m_pTarget = pOld;
        } else {
            QImage picture = NewBitmap(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
            if (picture.isNull())
                return false;
            m_pNew.reset(new QImage(std::move(picture)));
            m_pTarget = m_pNew.get();
        }
    } catch (const std::bad_alloc&) {
        m_pNew.reset();
        return false;
    }
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

void CSpectrumCanvas::Draw(const double* pReal, const double* pImag, const SpectrumRowRange* pRows)
{
    if (m_pTarget && pReal && pImag && pRows)
        DrawInto(*m_pTarget, pReal, pImag, m_nWidth, m_nHeight, pRows, &m_pCells->table);
}

QImage* CSpectrumCanvas::TakeNew()
{
    m_pTarget = nullptr;
    return m_pNew.release();
}
