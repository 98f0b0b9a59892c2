#include "engine/C2DFFT.h"

#include "platform/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/mman.h>

// How the transforms work. The public results are those of a self-sorting radix-2 transform run
// along every row and then every column. Inside, every pass works on blocks of kLanes rows or
// columns at once: the block is gathered into a contiguous buffer laid out as n positions x kLanes
// values, so every butterfly of the one-dimensional transform is a vector operation over the
// lanes, with its twiddle factor broadcast. The columns of a row block are gathered transposed;
// the column pass takes kColumnBlock neighbouring columns (whole cache lines of every row) at a
// time, so strided memory is touched once per block rather than once per butterfly. The kernel
// is an in-place radix-4 decimation in frequency (a radix-2 step last when the length is an odd
// power of two) that leaves the result in bit-reversed order; the scatter back to the planes
// undoes the order.
// A block's arithmetic depends only on its data and the plan, never on which thread runs it, so
// results are bitwise the same for any number of threads.

namespace {

constexpr std::size_t kMaxSide = 65536;
constexpr std::size_t kLanes = 8;               // values per butterfly operation: one cache line
constexpr std::size_t kAlign = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPrefetchRows = 16;       // rows ahead in the strided column gather
constexpr std::size_t kStreamingValues = std::size_t{1} << 22; // planes of 2048 x 2048 and up
constexpr std::size_t kColumnBlock = 32;        // columns gathered together: 4 lines of a row
constexpr std::size_t kDepthFirstLevel = 256;   // levels this short stay in the first-level cache
constexpr double kTwoPi = 6.283185307179586;

struct FreeDeleter
{
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using CMallocPtr = std::unique_ptr<T, FreeDeleter>;

bool IsPowerOfTwoSide(std::size_t n)
{
    return n >= 1 && n <= kMaxSide && (n & (n - 1)) == 0;
}

int Log2(std::size_t n)
{
    int l = 0;
    while ((std::size_t{1} << l) < n)
        ++l;
    return l;
}

/// A 64-byte aligned malloc block of count doubles (at least one), or null. Large planes are
/// aligned to and marked for huge pages: the transforms hand out new planes on every call, and
/// faulting them in page by page costs more than a transform of a large image.
double* AllocPlane(std::size_t count)
{
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(double);
    if (bytes < kHugePage)
        return static_cast<double*>(
            std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE); // a hint; without huge pages the block still works
    return static_cast<double*>(p);
}

/// Per-thread scratch, kept for the next block: a block's buffer can reach a few megabytes and
/// allocating it per block would cost more than the transform of small blocks.
class CScratch
{
public:
    /// Room for count doubles, aligned; null when memory runs out.
    double* Get(std::size_t count)
    {
        if (count > m_nCount) {
            m_pData.reset(AllocPlane(count));
            m_nCount = m_pData ? count : 0;
        }
        return m_pData.get();
    }

private:
    CMallocPtr<double> m_pData;
    std::size_t m_nCount = 0;
};

thread_local CScratch t_scratch;

// ---------------------------------------------------------------------------------------------
// The block kernel. Written once over a vector width W (doubles per register) and compiled for
// the instruction sets below; the widest one the processor has is chosen at run time.

#define FFT_INLINE inline __attribute__((always_inline))

template <int W>
struct VecOf
{
    typedef double type __attribute__((vector_size(W * sizeof(double))));
    /// The same vector at any double's address; may alias the doubles it covers.
    typedef double unaligned
        __attribute__((vector_size(W * sizeof(double)), aligned(sizeof(double)), may_alias));
};

// Vectors are moved through pointers, never passed or returned by value, so the functions
// compiled for the default instruction set keep the default calling convention.
#define FFT_LOAD(p) (*reinterpret_cast<const typename VecOf<W>::unaligned*>(p))
#define FFT_STORE(p, v) (*reinterpret_cast<typename VecOf<W>::unaligned*>(p) = (v))

/// Stores one vector to a 64-byte line of a plane, past the caches when bStream: planes too big
/// for the caches would otherwise be read from memory only to be overwritten.
template <int W>
FFT_INLINE void StoreLine(double* p, const typename VecOf<W>::type& v, bool bStream)
{
    typename VecOf<W>::unaligned& dst = *reinterpret_cast<typename VecOf<W>::unaligned*>(p);
    if (!bStream)
        dst = v;
#if defined(__clang__)
    // Clang checks the register constraints below against this template's own instruction set,
    // not the kernel's it is inlined into; its builtin gives the same store (the line is aligned).
    else
        __builtin_nontemporal_store(v, reinterpret_cast<typename VecOf<W>::type*>(p));
#else
    else if constexpr (W == 8)
        asm("vmovntpd %1, %0" : "=m"(dst) : "v"(v));
    else if constexpr (W == 4)
        asm("vmovntpd %1, %0" : "=m"(dst) : "x"(v));
    else
        asm("movntpd %1, %0" : "=m"(dst) : "x"(v));
#endif
}

/// Orders the streaming stores of a block before the loop reports it done.
FFT_INLINE void EndStreaming(bool bStream)
{
    if (bStream)
        asm volatile("sfence" ::: "memory");
}

/// Writes lane r < rows of a row block's buffer to row y0 + r of a plane w wide, undoing the
/// bit-reversed order: dst(x, y0 + r) = buf[rev[x] kLanes + r], times scale with the centring
/// sign (-1)^(x + y) when bScale.
template <int W, bool bScale>
FFT_INLINE void ScatterRows(double* dst, std::size_t w, std::size_t y0, std::size_t rows,
                            const double* buf, const std::uint32_t* rev, double scale,
                            bool bStream)
{
    using V = typename VecOf<W>::type;
    if (rows == kLanes && w >= kLanes) {
        // Transpose tiles of kLanes x kLanes so that every store fills a whole line.
        alignas(64) double tile[kLanes][kLanes];
        V sign[kLanes / W];
        for (std::size_t c = 0; c < kLanes; c += W)
            for (std::size_t j = 0; j < W; ++j)
                sign[c / W][j] = ((c + j) & 1) ? -scale : scale;
        for (std::size_t x0 = 0; x0 < w; x0 += kLanes) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                const double* src = buf + rev[x0 + j] * kLanes;
                for (std::size_t r = 0; r < kLanes; ++r)
                    tile[r][j] = src[r];
            }
            for (std::size_t r = 0; r < kLanes; ++r) {
                double* d = dst + (y0 + r) * w + x0;
                const bool odd = (y0 + r) & 1;
                for (std::size_t c = 0; c < kLanes; c += W) {
                    V v = FFT_LOAD(&tile[r][c]);
                    if constexpr (bScale)
                        v = odd ? v * -sign[c / W] : v * sign[c / W];
                    StoreLine<W>(d + c, v, bStream);
                }
            }
        }
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        double* d = dst + (y0 + r) * w;
        const double even = ((y0 + r) & 1) ? -scale : scale;
        for (std::size_t x = 0; x < w; ++x) {
            const double v = buf[rev[x] * kLanes + r];
            d[x] = bScale ? v * ((x & 1) ? -even : even) : v;
        }
    }
}

/// Tables of the blocked kernel for one length.
struct KernelView
{
    std::size_t n;
    const std::uint32_t* pBitReverse;
    const double* pTwiddles;
};

/// One radix-4 level of length L over total positions: for every block of L positions and
/// m < L/4, the four values at m + jL/4 become the sums for the frequency residues 0, 2, 1, 3
/// (in this order, so the final order is plain bit reversal), the last three rotated by
/// w^(2m), w^m, w^(3m) with w = e^(-2 pi i/L).
template <int W>
FFT_INLINE void Radix4Level(double* re, double* im, std::size_t total, std::size_t L,
                            const double* tw)
{
    using V = typename VecOf<W>::type;
    const std::size_t q = L / 4;
    const std::size_t stride = q * kLanes;
    for (std::size_t base = 0; base < total; base += L) {
        double* pr = re + base * kLanes;
        double* pi = im + base * kLanes;
        for (std::size_t m = 0; m < q; ++m, pr += kLanes, pi += kLanes) {
            const double* t = tw + 6 * m;
            const double c1 = t[0], s1 = t[1], c2 = t[2], s2 = t[3], c3 = t[4], s3 = t[5];
            for (std::size_t c = 0; c < kLanes; c += W) {
                const V a0r = FFT_LOAD(pr + c), a0i = FFT_LOAD(pi + c);
                const V a1r = FFT_LOAD(pr + stride + c), a1i = FFT_LOAD(pi + stride + c);
                const V a2r = FFT_LOAD(pr + 2 * stride + c), a2i = FFT_LOAD(pi + 2 * stride + c);
                const V a3r = FFT_LOAD(pr + 3 * stride + c), a3i = FFT_LOAD(pi + 3 * stride + c);
                const V t0r = a0r + a2r, t0i = a0i + a2i;
                const V t1r = a0r - a2r, t1i = a0i - a2i;
                const V t2r = a1r + a3r, t2i = a1i + a3i;
                const V t3r = a1i - a3i, t3i = a3r - a1r; // -i (a1 - a3)
                FFT_STORE(pr + c, t0r + t2r);
                FFT_STORE(pi + c, t0i + t2i);
                const V y2r = t0r - t2r, y2i = t0i - t2i;
                FFT_STORE(pr + stride + c, y2r * c2 + y2i * s2);
                FFT_STORE(pi + stride + c, y2i * c2 - y2r * s2);
                const V y1r = t1r + t3r, y1i = t1i + t3i;
                FFT_STORE(pr + 2 * stride + c, y1r * c1 + y1i * s1);
                FFT_STORE(pi + 2 * stride + c, y1i * c1 - y1r * s1);
                const V y3r = t1r - t3r, y3i = t1i - t3i;
                FFT_STORE(pr + 3 * stride + c, y3r * c3 + y3i * s3);
                FFT_STORE(pi + 3 * stride + c, y3i * c3 - y3r * s3);
            }
        }
    }
}

/// The radix-4 level of length 4, whose twiddle factors are all 1.
template <int W>
FFT_INLINE void Radix4Last(double* re, double* im, std::size_t total)
{
    using V = typename VecOf<W>::type;
    for (std::size_t base = 0; base < total; base += 4) {
        double* pr = re + base * kLanes;
        double* pi = im + base * kLanes;
        for (std::size_t c = 0; c < kLanes; c += W) {
            const V a0r = FFT_LOAD(pr + c), a0i = FFT_LOAD(pi + c);
            const V a1r = FFT_LOAD(pr + kLanes + c), a1i = FFT_LOAD(pi + kLanes + c);
            const V a2r = FFT_LOAD(pr + 2 * kLanes + c), a2i = FFT_LOAD(pi + 2 * kLanes + c);
            const V a3r = FFT_LOAD(pr + 3 * kLanes + c), a3i = FFT_LOAD(pi + 3 * kLanes + c);
            const V t0r = a0r + a2r, t0i = a0i + a2i;
            const V t1r = a0r - a2r, t1i = a0i - a2i;
            const V t2r = a1r + a3r, t2i = a1i + a3i;
            const V t3r = a1i - a3i, t3i = a3r - a1r;
            FFT_STORE(pr + c, t0r + t2r);
            FFT_STORE(pi + c, t0i + t2i);
            FFT_STORE(pr + kLanes + c, t0r - t2r);
            FFT_STORE(pi + kLanes + c, t0i - t2i);
            FFT_STORE(pr + 2 * kLanes + c, t1r + t3r);
            FFT_STORE(pi + 2 * kLanes + c, t1i + t3i);
            FFT_STORE(pr + 3 * kLanes + c, t1r - t3r);
            FFT_STORE(pi + 3 * kLanes + c, t1i - t3i);
        }
    }
}

/// The radix-2 level of length 2.
template <int W>
FFT_INLINE void Radix2Last(double* re, double* im, std::size_t total)
{
    using V = typename VecOf<W>::type;
    for (std::size_t base = 0; base < total; base += 2) {
        double* pr = re + base * kLanes;
        double* pi = im + base * kLanes;
        for (std::size_t c = 0; c < kLanes; c += W) {
            const V a0r = FFT_LOAD(pr + c), a0i = FFT_LOAD(pi + c);
            const V a1r = FFT_LOAD(pr + kLanes + c), a1i = FFT_LOAD(pi + kLanes + c);
            FFT_STORE(pr + c, a0r + a1r);
            FFT_STORE(pi + c, a0i + a1i);
            FFT_STORE(pr + kLanes + c, a0r - a1r);
            FFT_STORE(pi + kLanes + c, a0i - a1i);
        }
    }
}

/// Levels from length L down to the end, on total positions.
template <int W>
FFT_INLINE void LevelsFrom(double* re, double* im, std::size_t total, std::size_t L,
                           const double* tw)
{
    while (L >= 8) {
        Radix4Level<W>(re, im, total, L, tw);
        tw += 6 * (L / 4);
        L /= 4;
    }
    if (L == 4)
        Radix4Last<W>(re, im, total);
    else if (L == 2)
        Radix2Last<W>(re, im, total);
}

/// Forward DFT of kLanes sequences of length n held as n x kLanes values; the result is in
/// bit-reversed order of positions.
template <int W>
FFT_INLINE void BlockDft(double* re, double* im, const KernelView& k)
{
    const std::size_t n = k.n;
    const double* tw = k.pTwiddles;
    std::size_t L = n;
    while (L >= 8 && L > kDepthFirstLevel) {
        Radix4Level<W>(re, im, n, L, tw);
        tw += 6 * (L / 4);
        L /= 4;
    }
    for (std::size_t base = 0; base < n; base += L)
        LevelsFrom<W>(re + base * kLanes, im + base * kLanes, L, L, tw);
}

/// Forward row pass over rows y0 .. y0 + rows - 1: samples with the centring sign into the
/// buffer (transposed), the row transforms, then back into the planes in natural order.
template <int W, class Sample>
FFT_INLINE void ForwardRowBlockT(const Sample* samples, std::size_t w, std::size_t y0,
                                 std::size_t rows, double* outRe, double* outIm,
                                 const KernelView& k, double* buf, bool bStream)
{
    double* re = buf;
    double* im = buf + w * kLanes;
    for (std::size_t x = 0; x < w; ++x) {
        double* pr = re + x * kLanes;
        for (std::size_t r = 0; r < rows; ++r) {
            const double v = static_cast<double>(samples[(y0 + r) * w + x]);
            pr[r] = ((x + y0 + r) & 1) ? -v : v;
        }
        for (std::size_t r = rows; r < kLanes; ++r)
            pr[r] = 0.0;
    }
    std::memset(im, 0, w * kLanes * sizeof(double));
    BlockDft<W>(re, im, k);
    ScatterRows<W, false>(outRe, w, y0, rows, re, k.pBitReverse, 1.0, bStream);
    ScatterRows<W, false>(outIm, w, y0, rows, im, k.pBitReverse, 1.0, bStream);
    EndStreaming(bStream);
}

/// Column pass over columns x0 .. x0 + cols - 1 of planes w wide and k.n high, from the source
/// planes (imaginary parts negated when bConjugate) into the destination planes, which may be
/// the same. The columns go in groups of kLanes, each transformed in its own part of buf
/// (2 k.n kLanes doubles a group); the gather and the scatter walk all groups row by row, so
/// each row is visited once for several neighbouring lines.
template <int W>
FFT_INLINE void ColumnBlockT(const double* srcRe, const double* srcIm, double* dstRe,
                             double* dstIm, std::size_t w, std::size_t x0, std::size_t cols,
                             bool bConjugate, const KernelView& k, double* buf)
{
    using V = typename VecOf<W>::type;
    const std::size_t h = k.n;
    const std::size_t groupSize = 2 * h * kLanes;
    const std::size_t groups = (cols + kLanes - 1) / kLanes;
    if (cols % kLanes == 0) {
        for (std::size_t y = 0; y < h; ++y) {
            const double* sr = srcRe + y * w + x0;
            const double* si = srcIm + y * w + x0;
            // Rows lie too far apart for the hardware prefetcher to follow.
            if (y + kPrefetchRows < h) {
                for (std::size_t g = 0; g < groups; ++g) {
                    __builtin_prefetch(sr + kPrefetchRows * w + g * kLanes);
                    __builtin_prefetch(si + kPrefetchRows * w + g * kLanes);
                }
            }
            for (std::size_t g = 0; g < groups; ++g) {
                double* re = buf + g * groupSize + y * kLanes;
                double* im = re + h * kLanes;
                for (std::size_t c = 0; c < kLanes; c += W) {
                    FFT_STORE(re + c, FFT_LOAD(sr + g * kLanes + c));
                    const V vi = FFT_LOAD(si + g * kLanes + c);
                    FFT_STORE(im + c, bConjugate ? -vi : vi);
                }
            }
        }
    } else { // fewer columns than one group: the rest of the lanes are zero
        double* re = buf;
        double* im = buf + h * kLanes;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t c = 0; c < kLanes; ++c) {
                const bool in = c < cols;
                re[y * kLanes + c] = in ? srcRe[y * w + x0 + c] : 0.0;
                const double vi = in ? srcIm[y * w + x0 + c] : 0.0;
                im[y * kLanes + c] = bConjugate ? -vi : vi;
            }
        }
    }
    for (std::size_t g = 0; g < groups; ++g)
        BlockDft<W>(buf + g * groupSize, buf + g * groupSize + h * kLanes, k);
    const std::uint32_t* rev = k.pBitReverse;
    if (cols % kLanes == 0) {
        for (std::size_t y = 0; y < h; ++y) {
            double* dr = dstRe + y * w + x0;
            double* di = dstIm + y * w + x0;
            if (y + kPrefetchRows < h) {
                for (std::size_t g = 0; g < groups; ++g) {
                    __builtin_prefetch(dr + kPrefetchRows * w + g * kLanes, 1);
                    __builtin_prefetch(di + kPrefetchRows * w + g * kLanes, 1);
                }
            }
            for (std::size_t g = 0; g < groups; ++g) {
                const double* re = buf + g * groupSize + rev[y] * kLanes;
                const double* im = re + h * kLanes;
                for (std::size_t c = 0; c < kLanes; c += W) {
                    FFT_STORE(dr + g * kLanes + c, FFT_LOAD(re + c));
                    FFT_STORE(di + g * kLanes + c, FFT_LOAD(im + c));
                }
            }
        }
    } else {
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t p = rev[y] * kLanes;
            for (std::size_t c = 0; c < cols; ++c) {
                dstRe[y * w + x0 + c] = buf[p + c];
                dstIm[y * w + x0 + c] = buf[h * kLanes + p + c];
            }
        }
    }
}

/// Inverse row pass over rows y0 .. y0 + rows - 1 in place: the row transforms, then the real
/// parts scaled by 1/(w h) with the centring sign; the imaginary parts are written back unscaled
/// only when bKeepImag.
template <int W>
FFT_INLINE void InverseRowBlockT(double* pRe, double* pIm, std::size_t y0, std::size_t rows,
                                 double scale, bool bKeepImag, const KernelView& k, double* buf,
                                 bool bStream)
{
    const std::size_t w = k.n;
    double* re = buf;
    double* im = buf + w * kLanes;
    for (std::size_t x = 0; x < w; ++x) {
        double* pr = re + x * kLanes;
        double* pi = im + x * kLanes;
        for (std::size_t r = 0; r < rows; ++r) {
            pr[r] = pRe[(y0 + r) * w + x];
            pi[r] = pIm[(y0 + r) * w + x];
        }
        for (std::size_t r = rows; r < kLanes; ++r)
            pr[r] = pi[r] = 0.0;
    }
    BlockDft<W>(re, im, k);
    ScatterRows<W, true>(pRe, w, y0, rows, re, k.pBitReverse, scale, bStream);
    if (bKeepImag)
        ScatterRows<W, false>(pIm, w, y0, rows, im, k.pBitReverse, 1.0, bStream);
    EndStreaming(bStream);
}

using ForwardRow8Fn = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                               double*, double*, const KernelView&, double*, bool);
using ForwardRow16UFn = void (*)(const std::uint16_t*, std::size_t, std::size_t, std::size_t,
                                 double*, double*, const KernelView&, double*, bool);
using ForwardRow16SFn = void (*)(const std::int16_t*, std::size_t, std::size_t, std::size_t,
                                 double*, double*, const KernelView&, double*, bool);
using ColumnFn = void (*)(const double*, const double*, double*, double*, std::size_t,
                          std::size_t, std::size_t, bool, const KernelView&, double*);
using InverseRowFn = void (*)(double*, double*, std::size_t, std::size_t, double, bool,
                              const KernelView&, double*, bool);

struct KernelSet
{
    ForwardRow8Fn forwardRow8;
    ForwardRow16UFn forwardRow16U;
    ForwardRow16SFn forwardRow16S;
    ColumnFn column;
    InverseRowFn inverseRow;
};

#define FFT_DEFINE_KERNELS(Suffix, W, Target)                                                      \
    Target void ForwardRow8##Suffix(const std::uint8_t* s, std::size_t w, std::size_t y0,          \
                                    std::size_t rows, double* re, double* im,                      \
                                    const KernelView& k, double* buf, bool stream)                 \
    {                                                                                              \
        ForwardRowBlockT<W>(s, w, y0, rows, re, im, k, buf, stream);                               \
    }                                                                                              \
    Target void ForwardRow16U##Suffix(const std::uint16_t* s, std::size_t w, std::size_t y0,       \
                                      std::size_t rows, double* re, double* im,                    \
                                      const KernelView& k, double* buf, bool stream)               \
    {                                                                                              \
        ForwardRowBlockT<W>(s, w, y0, rows, re, im, k, buf, stream);                               \
    }                                                                                              \
    Target void ForwardRow16S##Suffix(const std::int16_t* s, std::size_t w, std::size_t y0,        \
                                      std::size_t rows, double* re, double* im,                    \
                                      const KernelView& k, double* buf, bool stream)               \
    {                                                                                              \
        ForwardRowBlockT<W>(s, w, y0, rows, re, im, k, buf, stream);                               \
    }                                                                                              \
    Target void Column##Suffix(const double* sr, const double* si, double* dr, double* di,         \
                               std::size_t w, std::size_t x0, std::size_t cols, bool conj,         \
                               const KernelView& k, double* buf)                                   \
    {                                                                                              \
        ColumnBlockT<W>(sr, si, dr, di, w, x0, cols, conj, k, buf);                                \
    }                                                                                              \
    Target void InverseRow##Suffix(double* re, double* im, std::size_t y0, std::size_t rows,       \
                                   double scale, bool keepImag, const KernelView& k, double* buf,  \
                                   bool stream)                                                    \
    {                                                                                              \
        InverseRowBlockT<W>(re, im, y0, rows, scale, keepImag, k, buf, stream);                    \
    }

FFT_DEFINE_KERNELS(Sse2, 2, )
FFT_DEFINE_KERNELS(Avx2, 4, __attribute__((target("avx2,fma"))))
FFT_DEFINE_KERNELS(Avx512, 8, __attribute__((target("avx512f"))))

const KernelSet& Kernels()
{
    static const KernelSet set = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return KernelSet{ForwardRow8Avx512, ForwardRow16UAvx512, ForwardRow16SAvx512,
                             ColumnAvx512, InverseRowAvx512};
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return KernelSet{ForwardRow8Avx2, ForwardRow16UAvx2, ForwardRow16SAvx2, ColumnAvx2,
                             InverseRowAvx2};
        return KernelSet{ForwardRow8Sse2, ForwardRow16USse2, ForwardRow16SSse2, ColumnSse2,
                         InverseRowSse2};
    }();
    return set;
}

/// Blocks of kLanes lines over count lines (one shorter block when count < kLanes).
std::size_t BlockCount(std::size_t count)
{
    return count < kLanes ? 1 : count / kLanes;
}

std::size_t LinesInBlock(std::size_t count)
{
    return count < kLanes ? count : kLanes;
}

/// Whether the row passes write past the caches: only for planes that could not stay in them,
/// and only where every row starts on a line, as streaming stores require. (The column passes
/// write one line per row, where streaming stores measured slower.)
bool StreamPlanes(std::size_t w, std::size_t h, const double* pRe, const double* pIm)
{
    const auto aligned = [](const double* p) {
        return reinterpret_cast<std::uintptr_t>(p) % kAlign == 0;
    };
    return w * h >= kStreamingValues && w % kLanes == 0 && aligned(pRe) && aligned(pIm);
}

} // namespace

C2DFFT::C2DFFT(std::size_t width, std::size_t height)
    : m_nWidth(width),
      m_nHeight(height),
      m_pCosRow(nullptr),
      m_pSinRow(nullptr),
      m_pCosCol(nullptr),
      m_pSinCol(nullptr),
      m_pButterflyRow(nullptr),
      m_pTwiddleRow(nullptr),
      m_pButterflyCol(nullptr),
      m_pTwiddleCol(nullptr)
{
    if (!IsPowerOfTwoSide(width) || !IsPowerOfTwoSide(height))
        return;
    const bool okRow = BuildTables(width, &m_pCosRow, &m_pSinRow, &m_pButterflyRow,
                                   &m_pTwiddleRow, &m_kernelRow);
    const bool okCol = BuildTables(height, &m_pCosCol, &m_pSinCol, &m_pButterflyCol,
                                   &m_pTwiddleCol, &m_kernelCol);
    if (!okRow || !okCol)
        FreeTables(); // IsValid() is false from here on
}

C2DFFT::~C2DFFT()
{
    FreeTables();
}

void C2DFFT::FreeTables()
{
    for (double** pp : {&m_pCosRow, &m_pSinRow, &m_pCosCol, &m_pSinCol}) {
        std::free(*pp);
        *pp = nullptr;
    }
    for (std::uint32_t** pp :
         {&m_pButterflyRow, &m_pTwiddleRow, &m_pButterflyCol, &m_pTwiddleCol}) {
        std::free(*pp);
        *pp = nullptr;
    }
    for (KernelTables* k : {&m_kernelRow, &m_kernelCol}) {
        std::free(k->pBitReverse);
        std::free(k->pTwiddles);
        *k = KernelTables{};
    }
}

bool C2DFFT::BuildTables(std::size_t n, double** ppCos, double** ppSin,
                         std::uint32_t** ppButterfly, std::uint32_t** ppTwiddle,
                         KernelTables* pKernel)
{
    const std::size_t half = n / 2;
    const int stages = Log2(n);
    const std::size_t entries = static_cast<std::size_t>(stages) * half;
    // malloc(0) may give null; every table gets at least one element so null means failure.
    *ppCos = static_cast<double*>(std::malloc(std::max<std::size_t>(half, 1) * sizeof(double)));
    *ppSin = static_cast<double*>(std::malloc(std::max<std::size_t>(half, 1) * sizeof(double)));
    *ppButterfly = static_cast<std::uint32_t*>(
        std::malloc(std::max<std::size_t>(entries, 1) * sizeof(std::uint32_t)));
    *ppTwiddle = static_cast<std::uint32_t*>(
        std::malloc(std::max<std::size_t>(entries, 1) * sizeof(std::uint32_t)));

    // Kernel twiddles: 6 doubles per index of every radix-4 level with twiddles (L >= 8).
    std::size_t kernelTwiddles = 0;
    for (std::size_t L = n; L >= 8; L /= 4)
        kernelTwiddles += 6 * (L / 4);
    pKernel->n = n;
    pKernel->pBitReverse = static_cast<std::uint32_t*>(std::malloc(n * sizeof(std::uint32_t)));
    pKernel->pTwiddles = static_cast<double*>(
        std::malloc(std::max<std::size_t>(kernelTwiddles, 1) * sizeof(double)));
    if (!*ppCos || !*ppSin || !*ppButterfly || !*ppTwiddle || !pKernel->pBitReverse
        || !pKernel->pTwiddles)
        return false;

    const double step = kTwoPi / static_cast<double>(n);
    for (std::size_t k = 0; k < half; ++k) {
        const double angle = static_cast<double>(k) * step;
        (*ppCos)[k] = std::cos(angle);
        (*ppSin)[k] = std::sin(angle);
    }
    for (int s = 0; s < stages; ++s) {
        const std::size_t a = n >> (s + 1); // half span of the stage
        for (std::size_t k = 0; k < half; ++k) {
            (*ppButterfly)[s * half + k] = static_cast<std::uint32_t>(k % a + 2 * a * (k / a));
            (*ppTwiddle)[s * half + k] = static_cast<std::uint32_t>(a * (k / a));
        }
    }

    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t r = 0;
        for (int b = 0; b < stages; ++b)
            r |= static_cast<std::uint32_t>((k >> b) & 1) << (stages - 1 - b);
        pKernel->pBitReverse[k] = r;
    }
    double* tw = pKernel->pTwiddles;
    for (std::size_t L = n; L >= 8; L /= 4) {
        const long double angleStep = 2.0L * 3.141592653589793238462643383279502884L
                                      / static_cast<long double>(L);
        for (std::size_t m = 0; m < L / 4; ++m) {
            for (std::size_t j = 1; j <= 3; ++j) {
                const long double angle = angleStep * static_cast<long double>(j * m);
                *tw++ = static_cast<double>(std::cos(angle));
                *tw++ = static_cast<double>(std::sin(angle));
            }
        }
    }
    return true;
}

bool C2DFFT::Transform1D(double* re, double* im, std::size_t n, const double* cosTable,
                         const double* sinTable, const std::uint32_t* butterfly,
                         const std::uint32_t* twiddle)
{
    if (!IsPowerOfTwoSide(n) || !re || !im)
        return false;
    if (n == 1)
        return true;
    if (!cosTable || !sinTable || !butterfly || !twiddle)
        return false;
    const std::size_t half = n / 2;
    double* tr = t_scratch.Get(n);
    if (!tr)
        return false;
    double* ti = tr + half;
    const int stages = Log2(n);
    for (int s = 0; s < stages; ++s) {
        const std::size_t a = n >> (s + 1);
        const std::uint32_t* bf = butterfly + s * half;
        const std::uint32_t* tw = twiddle + s * half;
        // b >= k, and b == k only for k < a, so no input is overwritten before it is read.
        for (std::size_t k = 0; k < half; ++k) {
            const std::size_t b = bf[k];
            const double c = cosTable[tw[k]];
            const double d = sinTable[tw[k]];
            const double xr = re[b + a];
            const double xi = im[b + a];
            const double pr = d * xi + c * xr;
            const double pi = xi * c - d * xr;
            tr[k] = pr;
            ti[k] = pi;
            re[k] = pr + re[b];
            im[k] = pi + im[b];
        }
        for (std::size_t k = 0; k < half; ++k) {
            re[half + k] = re[k] - 2.0 * tr[k];
            im[half + k] = im[k] - 2.0 * ti[k];
        }
    }
    return true;
}

namespace {

/// The forward transform of one sample plane: rows (with the conversion and centring) into the
/// two new planes, then columns in place.
template <class Sample, class RowFn>
bool ForwardPlane(const Sample* samples, std::size_t w, std::size_t h, RowFn rowFn,
                  const KernelView& rowKernel, const KernelView& colKernel, double** ppReal,
                  double** ppImag)
{
    CMallocPtr<double> re(AllocPlane(w * h));
    CMallocPtr<double> im(AllocPlane(w * h));
    if (!re || !im)
        return false;
    std::atomic<bool> failed{false};
    double* pRe = re.get();
    double* pIm = im.get();
    const bool stream = StreamPlanes(w, h, pRe, pIm);
    const std::size_t rowsPerBlock = LinesInBlock(h);
    parallel_for(std::size_t{0}, BlockCount(h), [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * w * kLanes);
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        rowFn(samples, w, block * kLanes, rowsPerBlock, pRe, pIm, rowKernel, buf, stream);
    });
    if (failed.load())
        return false;
    const ColumnFn column = Kernels().column;
    const std::size_t colsPerBlock = std::min(w, kColumnBlock);
    parallel_for(std::size_t{0}, w / colsPerBlock, [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * h * std::max(colsPerBlock, kLanes));
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        column(pRe, pIm, pRe, pIm, w, block * colsPerBlock, colsPerBlock, false, colKernel, buf);
    });
    if (failed.load())
        return false;
    *ppReal = re.release();
    *ppImag = im.release();
    return true;
}

} // namespace

bool C2DFFT::Forward8Bit(const BYTE* samples, double** ppReal, double** ppImag) const
{
    if (!ppReal || !ppImag)
        return false;
    *ppReal = nullptr;
    *ppImag = nullptr;
    if (!IsValid() || !samples)
        return false;
    const KernelView row{m_kernelRow.n, m_kernelRow.pBitReverse, m_kernelRow.pTwiddles};
    const KernelView col{m_kernelCol.n, m_kernelCol.pBitReverse, m_kernelCol.pTwiddles};
    return ForwardPlane(static_cast<const std::uint8_t*>(samples), m_nWidth, m_nHeight,
                        Kernels().forwardRow8, row, col, ppReal, ppImag);
}

bool C2DFFT::Forward16Bit(const void* samples, bool bSigned, double** ppReal,
                          double** ppImag) const
{
    if (!ppReal || !ppImag)
        return false;
    *ppReal = nullptr;
    *ppImag = nullptr;
    if (!IsValid() || !samples)
        return false;
    const KernelView row{m_kernelRow.n, m_kernelRow.pBitReverse, m_kernelRow.pTwiddles};
    const KernelView col{m_kernelCol.n, m_kernelCol.pBitReverse, m_kernelCol.pTwiddles};
    if (bSigned)
        return ForwardPlane(static_cast<const std::int16_t*>(samples), m_nWidth, m_nHeight,
                            Kernels().forwardRow16S, row, col, ppReal, ppImag);
    return ForwardPlane(static_cast<const std::uint16_t*>(samples), m_nWidth, m_nHeight,
                        Kernels().forwardRow16U, row, col, ppReal, ppImag);
}

bool C2DFFT::ColumnPass(const double* pSrcRe, const double* pSrcIm, double* pDstRe,
                        double* pDstIm, bool bConjugate) const
{
    const KernelView col{m_kernelCol.n, m_kernelCol.pBitReverse, m_kernelCol.pTwiddles};
    const ColumnFn column = Kernels().column;
    const std::size_t w = m_nWidth;
    const std::size_t h = m_nHeight;
    const std::size_t colsPerBlock = std::min(w, kColumnBlock);
    std::atomic<bool> failed{false};
    parallel_for(std::size_t{0}, w / colsPerBlock, [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * h * std::max(colsPerBlock, kLanes));
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        column(pSrcRe, pSrcIm, pDstRe, pDstIm, w, block * colsPerBlock, colsPerBlock, bConjugate,
               col, buf);
    });
    return !failed.load();
}

bool C2DFFT::InverseRowPass(double* pRe, double* pIm, bool bKeepImag) const
{
    const KernelView row{m_kernelRow.n, m_kernelRow.pBitReverse, m_kernelRow.pTwiddles};
    const InverseRowFn inverseRow = Kernels().inverseRow;
    const std::size_t w = m_nWidth;
    const std::size_t h = m_nHeight;
    // w h is a power of two, so scaling by its reciprocal equals dividing by it.
    const double scale = 1.0 / static_cast<double>(static_cast<std::uint64_t>(w) * h);
    const std::size_t rowsPerBlock = LinesInBlock(h);
    const bool stream = StreamPlanes(w, h, pRe, pIm);
    std::atomic<bool> failed{false};
    parallel_for(std::size_t{0}, BlockCount(h), [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * w * kLanes);
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        inverseRow(pRe, pIm, block * kLanes, rowsPerBlock, scale, bKeepImag, row, buf, stream);
    });
    return !failed.load();
}

double* C2DFFT::InverseInPlace(double* pReal, double* pImag) const
{
    if (!IsValid() || !pReal || !pImag)
        return nullptr;
    if (!ColumnPass(pReal, pImag, pReal, pImag, true) || !InverseRowPass(pReal, pImag, true))
        return nullptr;
    return pReal;
}

double* C2DFFT::Inverse(const double* pReal, const double* pImag) const
{
    if (!IsValid() || !pReal || !pImag)
        return nullptr;
    const std::size_t count = m_nWidth * m_nHeight;
    CMallocPtr<double> re(AllocPlane(count));
    CMallocPtr<double> im(AllocPlane(count)); // the discarded imaginary parts
    if (!re || !im)
        return nullptr;
    if (!ColumnPass(pReal, pImag, re.get(), im.get(), true)
        || !InverseRowPass(re.get(), im.get(), false))
        return nullptr;
    return re.release();
}
