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

// The picture's bytes by a fast route that keeps every byte of the straightforward one. A
// pixel's byte is Level(0.5 log2(m)) of its squared magnitude m; Level is a chain of rounded
// subtractions, divisions, multiplications and a truncation, each monotone, so it is monotone
// itself. The fast route computes t' = FastHalfLog2(m) with |t' - t| <= 3.3e-13 for the
// library's t = 0.5 std::log2(m) (the series below is within 1.2e-14 of ln f, its rounding and
// the sum with the exponent within 1.2e-13 of log2 m, and the library's log2 within 2 ulp of
// log2 m, 4.6e-13 for logarithms up to 1075), so t lies in [t' - kGuard, t' + kGuard] and, when
// Level gives one byte at both ends, that byte is Level(t). Other pixels (both ends differ, a
// magnitude of 0, not finite or subnormal) take the straightforward route; with random data
// those are about one in 10^8. The ends are computed with the stretch's factor 255/range in
// place of Level's division and widened by kLevelSlack: for the ends of finite pixels (levels
// within about -1 .. 256) the product differs from Level's quotient times 255 by a few ulps,
// below 1e-12, so the widened ends still hold Level's values between them.
constexpr double kGuard = 1e-9;
constexpr double kLevelSlack = 1e-9;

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

/// One row of the picture, W pixels at a time with the compilers' vector extensions.
template <int W>
SPECTRUM_INLINE void DrawRowT(const double* pRe, const double* pIm, std::uint32_t* pRow, std::size_t width,
                              const Stretch& s)
{
    using V = typename PictureVec<W>::V;
    using VI = typename PictureVec<W>::VI;
    using VU = typename PictureVec<W>::VU;
    using VU32 = typename PictureVec<W>::VU32;
    using VU32u = typename PictureVec<W>::VU32u;
    // Integers of magnitude below 2^51 convert to and from doubles through the bits of
    // kMagic + n, whose unit in the last place is 1: whole vectors, where the processors
    // without AVX-512 have no 64-bit conversions.
    constexpr double kMagic = 6755399441055744.0; // 2^52 + 2^51
    constexpr std::int64_t kMagicBits = 0x4338000000000000;
    constexpr double kSqrt2 = 1.4142135623730951;
    constexpr double kInvLn2 = 1.4426950408889634;
    const V lo = V{} + s.lo;
    const V factor = V{} + 255.0 / s.range;
    std::size_t x = 0;
    for (; x + W <= width; x += W) {
        const V re = *reinterpret_cast<const VU*>(pRe + x);
        const V im = *reinterpret_cast<const VU*>(pIm + x);
        const V m = re * re + im * im;
        // m = 2^e f with f in [sqrt(1/2), sqrt(2)) for normal m; ln f by the series
        // 2 z (1 + z^2/3 + ... + z^14/15) of z = (f - 1)/(f + 1), |z| <= 0.1716.
        VI bits;
        std::memcpy(&bits, &m, sizeof bits);
        VI e = ((bits >> 52) & 0x7FF) - 1023;
        const VI fBits = (bits & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000;
        V f;
        std::memcpy(&f, &fBits, sizeof f);
        const VI big = f > kSqrt2;
        f = big ? f * 0.5 : f;
        e -= big; // big lanes are -1
        const V z = (f - 1.0) / (f + 1.0);
        const V z2 = z * z;
        V p = V{} + 1.0 / 15;
        p = p * z2 + 1.0 / 13;
        p = p * z2 + 1.0 / 11;
        p = p * z2 + 1.0 / 9;
        p = p * z2 + 1.0 / 7;
        p = p * z2 + 1.0 / 5;
        p = p * z2 + 1.0 / 3;
        p = p * z2 + 1.0;
        const VI eBits = e + kMagicBits;
        V eValue;
        std::memcpy(&eValue, &eBits, sizeof eValue);
        eValue -= kMagic;
        const V t = 0.5 * (eValue + (2.0 * z * p) * kInvLn2);
        // Level at both ends of the interval, as vectors: limited to 0 .. 255, truncated.
        V a = (t - kGuard - lo) * factor - kLevelSlack;
        V b = (t + kGuard - lo) * factor + kLevelSlack;
        a = a > 0.0 ? a : 0.0;
        b = b > 0.0 ? b : 0.0;
        a = a < 255.0 ? a : 255.0;
        b = b < 255.0 ? b : 255.0;
        // Truncated (a and b are not negative): rounded to an integer, less 1 where that
        // went up.
        V ia = (a + kMagic) - kMagic;
        V ib = (b + kMagic) - kMagic;
        ia = ia > a ? ia - 1.0 : ia;
        ib = ib > b ? ib - 1.0 : ib;
        const VI normal = (m >= std::numeric_limits<double>::min()) & (m <= std::numeric_limits<double>::max());
        const VI unsure = ~(normal & (ia == ib));
        const V levelMagic = ia + kMagic;
        VI levelBits;
        std::memcpy(&levelBits, &levelMagic, sizeof levelBits);
        const VU32 level = __builtin_convertvector(levelBits & 0xFF, VU32);
        *reinterpret_cast<VU32u*>(pRow + x) = 0xFF000000u | (level * 0x010101u);
        std::int64_t anyUnsure = 0;
        for (int j = 0; j < W; ++j)
            anyUnsure |= unsure[j];
        if (anyUnsure) {
            for (int j = 0; j < W; ++j)
                if (unsure[j])
                    pRow[x + j] = 0xFF000000u | (ExactLevel(m[j], s) * 0x010101u);
        }
    }
    for (; x < width; ++x) {
        const double m = pRe[x] * pRe[x] + pIm[x] * pIm[x];
        pRow[x] = 0xFF000000u | (ExactLevel(m, s) * 0x010101u);
    }
}

// The row functions of the picture for one vector width.
using RowRangeFn = void (*)(const double*, const double*, std::size_t, RowRange*);
using DrawRowFn = void (*)(const double*, const double*, std::uint32_t*, std::size_t, const Stretch&);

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
                                const Stretch& s)                                                                      \
    {                                                                                                                  \
        DrawRowT<W>(pRe, pIm, pRow, width, s);                                                                         \
    }                                                                                                                  \
    const PictureRows k##Suffix = {RowRange##Suffix, DrawRow##Suffix};

SPECTRUM_DEFINE_ROWS(Portable, 2, )
#if defined(__x86_64__)
// Without fused multiply-adds, so the rounding is that of the bound above.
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
    // and each logarithm is taken once, when its pixel is drawn.
    const PictureRows& rowFns = Rows();
    parallel_for(std::size_t{0}, height,
                 [&](std::size_t y) { rowFns.range(pReal + y * width, pImag + y * width, width, &rows[y]); });
    bool bAny = false;
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    for (const RowRange& r : rows) {
        if (r.hi > 0.0) { // the row has a finite non-zero magnitude
            bAny = true;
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
    const bool bFlat = !bAny || !(hi > lo);
    const Stretch stretch{lo, hi - lo};
    parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        auto* pRow = reinterpret_cast<std::uint32_t*>(pBits + y * stride);
        if (bFlat)
            std::fill(pRow, pRow + width, 0xFF000000u);
        else
            rowFns.draw(pReal + y * width, pImag + y * width, pRow, width, stretch);
    });
    return pPicture.release();
}
