// The block kernel of the two-dimensional transform, written once over a vector width W (doubles
// per register) with the compilers' vector extensions, which every target lowers to its own
// registers or to scalar code. How the blocks are laid out: engine/C2DFFTKernel.h.
#include "engine/C2DFFTKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The x86-64 sets (SSE2, AVX2, AVX-512, with streaming stores and run-time processor detection)
// exist on x86-64 only, and not when the build asks for the portable set alone.
#if defined(__x86_64__) && !defined(FREMORA_FFT_PORTABLE)
#define FFT_X86_KERNELS 1
#else
#define FFT_X86_KERNELS 0
#endif

namespace fft_kernel {

namespace {

constexpr std::size_t kPrefetchRows = 16;     // rows ahead in the strided column gather
constexpr std::size_t kDepthFirstLevel = 256; // levels this short stay in the first-level cache
constexpr std::size_t kLineBytes = 64;
constexpr std::size_t kRowPrefetchLines = 4; // lines ahead along each row in the row gathers

#define FFT_INLINE inline __attribute__((always_inline))

template <int W> struct VecOf
{
    typedef double type __attribute__((vector_size(W * sizeof(double))));
    /// The same vector at any double's address; may alias the doubles it covers.
    typedef double unaligned __attribute__((vector_size(W * sizeof(double)), aligned(sizeof(double)), may_alias));
};

// Vectors are moved through pointers, never passed or returned by value, so the functions
// compiled for the default instruction set keep the default calling convention.
#define FFT_LOAD(p) (*reinterpret_cast<const typename VecOf<W>::unaligned*>(p))
#define FFT_STORE(p, v) (*reinterpret_cast<typename VecOf<W>::unaligned*>(p) = (v))

/// The W doubles at p, last first.
template <int W> FFT_INLINE void LoadReversed(const double* p, typename VecOf<W>::type* pOut)
{
    const typename VecOf<W>::type v = FFT_LOAD(p);
    if constexpr (W == 8)
        *pOut = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    else if constexpr (W == 4)
        *pOut = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    else
        *pOut = __builtin_shufflevector(v, v, 1, 0);
}

/// Stores v to the W doubles at p, last first.
template <int W> FFT_INLINE void StoreReversed(double* p, const typename VecOf<W>::type& v)
{
    if constexpr (W == 8)
        FFT_STORE(p, __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0));
    else if constexpr (W == 4)
        FFT_STORE(p, __builtin_shufflevector(v, v, 3, 2, 1, 0));
    else
        FFT_STORE(p, __builtin_shufflevector(v, v, 1, 0));
}

/// Transposes the W x W block held in v[0 .. W - 1]: element j of v[i] becomes element i of
/// v[j].
template <int W> FFT_INLINE void TransposeSquare(typename VecOf<W>::type* v)
{
    using V = typename VecOf<W>::type;
    if constexpr (W == 2) {
        const V a = v[0], b = v[1];
        v[0] = __builtin_shufflevector(a, b, 0, 2);
        v[1] = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (W == 4) {
        const V t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
        const V t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
        const V t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
        const V t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
        v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        static_assert(W == 8, "vectors of 2, 4 or 8 doubles");
        V t[8], u[8];
        for (int i = 0; i < 8; i += 2) { // pairs of elements
            t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
        for (int i = 0; i < 8; i += 4) { // pairs of pairs
            u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 1] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (int i = 0; i < 4; ++i) { // halves
            v[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            v[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

/// The kLanes x kLanes tile whose row i is the kLanes doubles at src[i], transposed:
/// out[j][c / W] holds src[c .. c + W - 1][j].
template <int W> FFT_INLINE void TransposeTile(const double* const* src, typename VecOf<W>::type (*out)[kLanes / W])
{
    using V = typename VecOf<W>::type;
    for (std::size_t bc = 0; bc < kLanes; bc += W) {
        for (std::size_t br = 0; br < kLanes; br += W) {
            V v[W];
            for (int i = 0; i < W; ++i)
                v[i] = FFT_LOAD(src[br + i] + bc);
            TransposeSquare<W>(v);
            for (int j = 0; j < W; ++j)
                out[bc + j][br / W] = v[j];
        }
    }
}

/// When x starts a cache line of T, prefetches the line kRowPrefetchLines ahead in each of the
/// rows y0 .. y0 + rows - 1 of a plane w wide: a row block's gather walks more rows at once
/// than the hardware prefetcher follows, and would otherwise wait for every line it starts.
template <class T>
FFT_INLINE void PrefetchRowsAhead(const T* plane, std::size_t w, std::size_t y0, std::size_t rows, std::size_t x)
{
    constexpr std::size_t perLine = kLineBytes / sizeof(T);
    const std::size_t ahead = x + kRowPrefetchLines * perLine;
    if (x % perLine != 0 || ahead >= w)
        return;
    for (std::size_t r = 0; r < rows; ++r)
        __builtin_prefetch(plane + (y0 + r) * w + ahead);
}

/// Stores one vector to a 64-byte line of a plane, past the caches when bStream and the set
/// has streaming stores (bNT): planes too big for the caches would otherwise be read from memory
/// only to be overwritten. The portable set stores plainly.
template <int W, bool bNT> FFT_INLINE void StoreLine(double* p, const typename VecOf<W>::type& v, bool bStream)
{
    typename VecOf<W>::unaligned& dst = *reinterpret_cast<typename VecOf<W>::unaligned*>(p);
#if FFT_X86_KERNELS
    if constexpr (bNT) {
        if (bStream) {
#if defined(__clang__)
            // Clang checks the register constraints below against this template's own
            // instruction set, not the kernel's it is inlined into; its builtin gives the same
            // store (the line is aligned).
            __builtin_nontemporal_store(v, reinterpret_cast<typename VecOf<W>::type*>(p));
#else
            if constexpr (W == 8)
                asm("vmovntpd %1, %0" : "=m"(dst) : "v"(v));
            else if constexpr (W == 4)
                asm("vmovntpd %1, %0" : "=m"(dst) : "x"(v));
            else
                asm("movntpd %1, %0" : "=m"(dst) : "x"(v));
#endif
            return;
        }
    }
#else
    static_assert(!bNT, "streaming stores are x86 only");
    (void)bStream;
#endif
    dst = v;
}

/// Orders the streaming stores of a block before the loop reports it done.
template <bool bNT> FFT_INLINE void EndStreaming(bool bStream)
{
#if FFT_X86_KERNELS
    if constexpr (bNT) {
        if (bStream)
            asm volatile("sfence" ::: "memory");
    }
#endif
    (void)bStream;
}

/// Writes lane r < rows of a row block's buffer as the w values of image row y0 + r, undoing the
/// bit-reversed order, to dst + r stride: dst[r stride + x] = buf[rev[x] kLanes + r], times
/// scale with the centring sign (-1)^(x + y0 + r) when bScale.
template <int W, bool bNT, bool bScale>
FFT_INLINE void ScatterRows(double* dst, std::size_t w, std::size_t stride, std::size_t y0, std::size_t rows,
                            const double* buf, const std::uint32_t* rev, double scale, bool bStream)
{
    using V = typename VecOf<W>::type;
    if (rows == kLanes && w >= kLanes) {
        // Tiles of kLanes x kLanes transposed in registers, so that every store fills a whole line.
        V sign[kLanes / W];
        for (std::size_t c = 0; c < kLanes; c += W)
            for (std::size_t j = 0; j < W; ++j)
                sign[c / W][j] = ((c + j) & 1) ? -scale : scale;
        for (std::size_t x0 = 0; x0 < w; x0 += kLanes) {
            for (std::size_t br = 0; br < kLanes; br += W) {
                for (std::size_t bc = 0; bc < kLanes; bc += W) {
                    V v[W]; // positions x0 + bc .. + W - 1, lanes br .. br + W - 1
                    for (std::size_t i = 0; i < W; ++i)
                        v[i] = FFT_LOAD(buf + rev[x0 + bc + i] * kLanes + br);
                    TransposeSquare<W>(v);
                    for (std::size_t j = 0; j < W; ++j) {
                        const std::size_t r = br + j;
                        V out = v[j];
                        if constexpr (bScale)
                            out = ((y0 + r) & 1) ? out * -sign[bc / W] : out * sign[bc / W];
                        StoreLine<W, bNT>(dst + r * stride + x0 + bc, out, bStream);
                    }
                }
            }
        }
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        double* d = dst + r * stride;
        const double even = ((y0 + r) & 1) ? -scale : scale;
        for (std::size_t x = 0; x < w; ++x) {
            const double v = buf[rev[x] * kLanes + r];
            d[x] = bScale ? v * ((x & 1) ? -even : even) : v;
        }
    }
}

/// One radix-4 level of length L over total positions: for every block of L positions and
/// m < L/4, the four values at m + jL/4 become the sums for the frequency residues 0, 2, 1, 3
/// (in this order, so the final order is plain bit reversal), the last three rotated by
/// w^(2m), w^m, w^(3m) with w = e^(-2 pi i/L).
template <int W> FFT_INLINE void Radix4Level(double* re, double* im, std::size_t total, std::size_t L, const double* tw)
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
template <int W> FFT_INLINE void Radix4Last(double* re, double* im, std::size_t total)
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
template <int W> FFT_INLINE void Radix2Last(double* re, double* im, std::size_t total)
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
template <int W> FFT_INLINE void LevelsFrom(double* re, double* im, std::size_t total, std::size_t L, const double* tw)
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
template <int W> FFT_INLINE void BlockDft(double* re, double* im, const KernelView& k)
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

/// Rows y0 .. y0 + rows - 1 (rows <= kLanes) of a sample plane w wide into positions
/// 0 .. w - 1 of a block buffer, each sample times the centring sign (-1)^(x + y): lane r holds
/// row y0 + r, and the lanes from rows on are 0.
template <int W, class Sample>
FFT_INLINE void GatherSampleRows(const Sample* samples, std::size_t w, std::size_t y0, std::size_t rows, double* dst)
{
    using V = typename VecOf<W>::type;
    typedef Sample SV __attribute__((vector_size(W * sizeof(Sample)), aligned(alignof(Sample)), may_alias));
    typedef std::int32_t IV __attribute__((vector_size(W * sizeof(std::int32_t))));
    if (w < kLanes) {
        for (std::size_t x = 0; x < w; ++x) {
            double* d = dst + x * kLanes;
            for (std::size_t r = 0; r < rows; ++r) {
                const double v = static_cast<double>(samples[(y0 + r) * w + x]);
                d[r] = ((x + y0 + r) & 1) ? -v : v;
            }
            for (std::size_t r = rows; r < kLanes; ++r)
                d[r] = 0.0;
        }
        return;
    }
    // Whole vectors of a row converted at once; a whole block's tiles are transposed in registers
    // below, a block of fewer rows value by value through a tile on the stack.
    V sign[kLanes / W]; // for even rows
    for (std::size_t c = 0; c < kLanes; c += W)
        for (std::size_t j = 0; j < W; ++j)
            sign[c / W][j] = ((c + j) & 1) ? -1.0 : 1.0;
    if (rows == kLanes) {
        // A whole block: squares of W x W transposed in registers, every store a whole vector.
        for (std::size_t x0 = 0; x0 < w; x0 += kLanes) {
            PrefetchRowsAhead(samples, w, y0, rows, x0);
            for (std::size_t bc = 0; bc < kLanes; bc += W) {
                for (std::size_t br = 0; br < kLanes; br += W) {
                    V v[W];
                    for (std::size_t i = 0; i < W; ++i) {
                        const std::size_t r = br + i;
                        const Sample* src = samples + (y0 + r) * w + x0 + bc;
                        const IV iv = __builtin_convertvector(*reinterpret_cast<const SV*>(src), IV);
                        const V s = __builtin_convertvector(iv, V);
                        v[i] = ((y0 + r) & 1) ? s * -sign[bc / W] : s * sign[bc / W];
                    }
                    TransposeSquare<W>(v);
                    for (std::size_t j = 0; j < W; ++j)
                        FFT_STORE(dst + (x0 + bc + j) * kLanes + br, v[j]);
                }
            }
        }
        return;
    }
    for (std::size_t x0 = 0; x0 < w; x0 += kLanes) {
        PrefetchRowsAhead(samples, w, y0, rows, x0);
        alignas(64) double tile[kLanes][kLanes];
        for (std::size_t r = 0; r < rows; ++r) {
            const Sample* src = samples + (y0 + r) * w + x0;
            const bool odd = (y0 + r) & 1;
            for (std::size_t c = 0; c < kLanes; c += W) {
                // Through 32-bit integers: every sample type widens to them and they to doubles
                // in one instruction each, where the compiler converts straight to doubles
                // sample by sample.
                const IV iv = __builtin_convertvector(*reinterpret_cast<const SV*>(src + c), IV);
                const V v = __builtin_convertvector(iv, V);
                FFT_STORE(&tile[r][c], odd ? v * -sign[c / W] : v * sign[c / W]);
            }
        }
        for (std::size_t j = 0; j < kLanes; ++j) {
            double* d = dst + (x0 + j) * kLanes;
            for (std::size_t r = 0; r < rows; ++r)
                d[r] = tile[r][j];
            for (std::size_t r = rows; r < kLanes; ++r)
                d[r] = 0.0;
        }
    }
}

/// Forward row pass over rows y0 .. y0 + rows - 1: samples with the centring sign into the
/// buffer (transposed), the row transforms, then back into the planes in natural order.
template <int W, bool bNT, class Sample>
FFT_INLINE void ForwardRowBlockT(const Sample* samples, std::size_t y0, std::size_t rows, double* outRe, double* outIm,
                                 const KernelView& k, double* buf, bool bStream)
{
    const std::size_t w = k.n;
    double* re = buf;
    double* im = buf + w * kLanes;
    GatherSampleRows<W>(samples, w, y0, rows, re);
    std::memset(im, 0, w * kLanes * sizeof(double));
    BlockDft<W>(re, im, k);
    ScatterRows<W, bNT, false>(outRe + y0 * w, w, w, y0, rows, re, k.pBitReverse, 1.0, bStream);
    ScatterRows<W, bNT, false>(outIm + y0 * w, w, w, y0, rows, im, k.pBitReverse, 1.0, bStream);
    EndStreaming<bNT>(bStream);
}

/// {x[0], y[W - 1], y[W - 2], .., y[1]}: lane 0 of x, then y reversed without its lane 0.
template <int W>
FFT_INLINE void FirstThenReversed(const typename VecOf<W>::type& x, const typename VecOf<W>::type& y,
                                  typename VecOf<W>::type* pOut)
{
    if constexpr (W == 8)
        *pOut = __builtin_shufflevector(x, y, 0, 15, 14, 13, 12, 11, 10, 9);
    else if constexpr (W == 4)
        *pOut = __builtin_shufflevector(x, y, 0, 7, 6, 5);
    else
        *pOut = __builtin_shufflevector(x, y, 0, 3);
}

/// One row of the mirror column pass's scatter past the caches. The call's groups of kLanes
/// columns u0 = x0 + g kLanes (lane c: column u0 + c) come from row group g of the block
/// buffer, pRe + g groupStride (imaginary parts imOffset further on), and go whole lines to
/// dr and di, the row in the destination planes, and conjugated to columns w - u0 - c of mr and
/// mi, the mirror row. The mirror columns are shifted by one against the lines: the mirror line
/// at w - x0 - (g + 1) kLanes takes lanes 1 .. kLanes - 1 of group g, reversed, after lane 0 of
/// group g + 1, and is written whole; the two lines at the ends, which the neighbouring
/// blocks share, get their values one by one (column w has none: column 0 is its own mirror).
template <int W>
FFT_INLINE void ScatterMirrorRow(double* dr, double* di, double* mr, double* mi, std::size_t w, std::size_t x0,
                                 std::size_t groups, const double* pRe, std::size_t groupStride, std::size_t imOffset)
{
    using V = typename VecOf<W>::type;
    constexpr std::size_t kV = kLanes / W;
    for (std::size_t g = 0; g < groups; ++g) {
        const double* re = pRe + g * groupStride;
        const double* im = re + imOffset;
        for (std::size_t c = 0; c < kLanes; c += W) {
            const V vr = FFT_LOAD(re + c), vi = FFT_LOAD(im + c);
            StoreLine<W, true>(dr + g * kLanes + c, vr, true);
            StoreLine<W, true>(di + g * kLanes + c, vi, true);
        }
        if (g + 1 < groups) {
            const double* nextRe = re + groupStride;
            const double* nextIm = im + groupStride;
            double* lr = mr + w - x0 - (g + 1) * kLanes;
            double* li = mi + w - x0 - (g + 1) * kLanes;
            for (std::size_t v = 0; v < kV; ++v) {
                // Values j = v W .. v W + W - 1 of the line: lane kLanes - j of group g, or lane 0
                // of group g + 1 for j = 0.
                const std::size_t hi = (kV - v) * W; // lane kLanes - v W
                const V firstRe = FFT_LOAD(v == 0 ? nextRe : re + hi);
                const V firstIm = FFT_LOAD(v == 0 ? nextIm : im + hi);
                const V restRe = FFT_LOAD(re + hi - W), restIm = FFT_LOAD(im + hi - W);
                V vr, vi;
                FirstThenReversed<W>(firstRe, restRe, &vr);
                FirstThenReversed<W>(firstIm, restIm, &vi);
                vi = -vi;
                StoreLine<W, true>(lr + v * W, vr, true);
                StoreLine<W, true>(li + v * W, vi, true);
            }
        }
    }
    if (x0 != 0) {
        mr[w - x0] = pRe[0];
        mi[w - x0] = -pRe[imOffset];
    }
    const double* lastRe = pRe + (groups - 1) * groupStride;
    const std::size_t lastU0 = x0 + (groups - 1) * kLanes;
    for (std::size_t c = 1; c < kLanes; ++c) {
        mr[w - lastU0 - c] = lastRe[c];
        mi[w - lastU0 - c] = -lastRe[imOffset + c];
    }
}

/// Column pass over columns x0 .. x0 + cols - 1 of planes w wide and k.n high, from the source
/// planes (imaginary parts negated when bConjugate) into the destination planes, which may be
/// the same. The columns go in groups of kLanes, each transformed in its own part of buf
/// (2 k.n kLanes doubles a group); the gather and the scatter walk all groups row by row, so
/// each row is visited once for several neighbouring lines.
///
/// With bHermitian, each column is gathered as the conjugate of the Hermitian part,
/// (X(u, v) + conj X(-u, -v))/2 conjugated, the mirror point read from column (w - u) mod w and
/// row (h - v) mod h; bConjugate is then ignored.
///
/// With bMirror, every column u other than 0 and w/2 is also written conjugated to its mirror
/// column w - u, row (h - v) mod h going to row v's place: the other half of the spectrum of
/// real data, whose columns 0 .. w/2 the call transforms. With bStream (and a set with
/// streaming stores, bNT), the whole lines it writes go past the caches: ScatterMirrorRow, or
/// with bHermitian its own columns' lines.
///
/// With bGain (plain columns only), each value of column u > 0 is gathered times
/// gain[y gainStride + u] (the imaginary part as -(im gain) when bConjugate): the products a
/// pass of the gain over the planes would have left there. Column 0 is gathered as it is.
template <int W, bool bHermitian = false, bool bMirror = false, bool bNT = false, bool bGain = false>
FFT_INLINE void ColumnBlockT(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, std::size_t w,
                             std::size_t x0, std::size_t cols, bool bConjugate, const KernelView& k, double* buf,
                             bool bStream = false, const double* gain = nullptr, std::size_t gainStride = 0)
{
    static_assert(!bGain || (!bHermitian && !bMirror), "the gain is for plain columns");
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
            if constexpr (bHermitian) {
                const std::size_t my = (h - y) & (h - 1);
                const double* mr = srcRe + my * w;
                const double* mi = srcIm + my * w;
                if (y + kPrefetchRows < h) {
                    // The mirror rows run backwards; their lines end at column w - x0.
                    const std::size_t ahead = ((h - y - kPrefetchRows) & (h - 1)) * w;
                    for (std::size_t g = 0; g <= groups; ++g) {
                        const std::size_t u = std::min(w - 1, w - x0 - g * kLanes);
                        __builtin_prefetch(srcRe + ahead + u);
                        __builtin_prefetch(srcIm + ahead + u);
                    }
                }
                for (std::size_t g = 0; g < groups; ++g) {
                    double* re = buf + g * groupSize + y * kLanes;
                    double* im = re + h * kLanes;
                    const std::size_t u0 = x0 + g * kLanes;
                    if (u0 == 0) { // column 0 is its own mirror
                        for (std::size_t c = 0; c < kLanes; ++c) {
                            const std::size_t mu = (w - c) & (w - 1);
                            re[c] = 0.5 * (sr[c] + mr[mu]);
                            im[c] = 0.5 * (mi[mu] - si[c]);
                        }
                        continue;
                    }
                    // Lane c mirrors column w - u0 - c: the kLanes columns ending at w - u0,
                    // read backwards.
                    const std::size_t m0 = w - u0 - (kLanes - 1);
                    for (std::size_t c = 0; c < kLanes; c += W) {
                        V vmr, vmi;
                        LoadReversed<W>(mr + m0 + kLanes - W - c, &vmr);
                        LoadReversed<W>(mi + m0 + kLanes - W - c, &vmi);
                        FFT_STORE(re + c, 0.5 * (FFT_LOAD(sr + g * kLanes + c) + vmr));
                        FFT_STORE(im + c, 0.5 * (vmi - FFT_LOAD(si + g * kLanes + c)));
                    }
                }
                continue;
            }
            for (std::size_t g = 0; g < groups; ++g) {
                double* re = buf + g * groupSize + y * kLanes;
                double* im = re + h * kLanes;
                if constexpr (bGain) {
                    const double* pg = gain + y * gainStride + x0 + g * kLanes;
                    alignas(64) double first[kLanes];
                    if (x0 + g * kLanes == 0) { // column 0 is taken as it is
                        for (std::size_t c = 0; c < kLanes; ++c)
                            first[c] = c == 0 ? 1.0 : pg[c];
                        pg = first;
                    }
                    for (std::size_t c = 0; c < kLanes; c += W) {
                        const V vg = FFT_LOAD(pg + c);
                        FFT_STORE(re + c, FFT_LOAD(sr + g * kLanes + c) * vg);
                        const V vi = FFT_LOAD(si + g * kLanes + c) * vg;
                        FFT_STORE(im + c, bConjugate ? -vi : vi);
                    }
                    continue;
                }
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
            const std::size_t my = (h - y) & (h - 1);
            for (std::size_t c = 0; c < kLanes; ++c) {
                const bool in = c < cols;
                if constexpr (bHermitian) {
                    const std::size_t mu = (w - (x0 + c)) & (w - 1);
                    re[y * kLanes + c] = in ? 0.5 * (srcRe[y * w + x0 + c] + srcRe[my * w + mu]) : 0.0;
                    im[y * kLanes + c] = in ? 0.5 * (srcIm[my * w + mu] - srcIm[y * w + x0 + c]) : 0.0;
                    continue;
                }
                if constexpr (bGain) {
                    const double g = in && x0 + c != 0 ? gain[y * gainStride + x0 + c] : 1.0;
                    re[y * kLanes + c] = in ? srcRe[y * w + x0 + c] * g : 0.0;
                    const double vi = in ? srcIm[y * w + x0 + c] * g : 0.0;
                    im[y * kLanes + c] = bConjugate ? -vi : vi;
                    continue;
                }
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
            if constexpr (bMirror && bNT) {
                if (bStream) { // no lines to fetch
                    ScatterMirrorRow<W>(dr, di, dstRe + ((h - y) & (h - 1)) * w, dstIm + ((h - y) & (h - 1)) * w, w, x0,
                                        groups, buf + rev[y] * kLanes, groupSize, h * kLanes);
                    continue;
                }
            }
            if constexpr (bHermitian && bNT) {
                if (bStream) { // lines of a new plane: none to fetch
                    for (std::size_t g = 0; g < groups; ++g) {
                        const double* re = buf + g * groupSize + rev[y] * kLanes;
                        const double* im = re + h * kLanes;
                        for (std::size_t c = 0; c < kLanes; c += W) {
                            const V vr = FFT_LOAD(re + c); // a copy: the buffer need not be aligned
                            const V vi = FFT_LOAD(im + c);
                            StoreLine<W, true>(dr + g * kLanes + c, vr, true);
                            StoreLine<W, true>(di + g * kLanes + c, vi, true);
                        }
                    }
                    continue;
                }
            }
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
                if constexpr (bMirror) {
                    double* mr = dstRe + ((h - y) & (h - 1)) * w;
                    double* mi = dstIm + ((h - y) & (h - 1)) * w;
                    const std::size_t u0 = x0 + g * kLanes;
                    if (u0 == 0) { // column 0 has no mirror; w/2 is not in a whole group
                        for (std::size_t c = 1; c < kLanes; ++c) {
                            mr[w - c] = re[c];
                            mi[w - c] = -im[c];
                        }
                        continue;
                    }
                    // Lane c goes to column w - u0 - c: the kLanes columns ending at w - u0,
                    // written backwards.
                    const std::size_t m0 = w - u0 - (kLanes - 1);
                    for (std::size_t c = 0; c < kLanes; c += W) {
                        const V vr = FFT_LOAD(re + c); // a copy: the buffer need not be aligned
                        const V vi = -FFT_LOAD(im + c);
                        StoreReversed<W>(mr + m0 + kLanes - W - c, vr);
                        StoreReversed<W>(mi + m0 + kLanes - W - c, vi);
                    }
                }
            }
        }
        EndStreaming<bNT>((bMirror || bHermitian) && bStream);
    } else {
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t p = rev[y] * kLanes;
            const std::size_t my = (h - y) & (h - 1);
            for (std::size_t c = 0; c < cols; ++c) {
                dstRe[y * w + x0 + c] = buf[p + c];
                dstIm[y * w + x0 + c] = buf[h * kLanes + p + c];
                const std::size_t u = x0 + c;
                if (bMirror && u != 0 && 2 * u != w) {
                    dstRe[my * w + w - u] = buf[p + c];
                    dstIm[my * w + w - u] = -buf[h * kLanes + p + c];
                }
            }
        }
    }
}

/// The forward and the inverse column pass of a half spectrum filtered by a gain, in one
/// (FilterColumnFn): the block's columns gathered once, their forward DFTs, the values put in
/// natural order within the buffer times the gain and conjugated (for the self-mirror columns
/// 0 and w/2, their Hermitian part), the inverse's DFTs, and the block scattered once. Every
/// value is the one the two passes with the spectrum between them compute, so are the bits.
template <int W>
FFT_INLINE void FilterColumnBlockT(double* pRe, double* pIm, std::size_t stride, std::size_t w, std::size_t x0,
                                   std::size_t cols, const double* gain, std::size_t gainStride, const KernelView& k,
                                   double* buf)
{
    using V = typename VecOf<W>::type;
    const std::size_t h = k.n;
    const std::size_t groupSize = 2 * h * kLanes;
    const std::size_t groups = (cols + kLanes - 1) / kLanes;
    const std::uint32_t* rev = k.pBitReverse;
    // Lanes of group g that are columns of the call.
    const auto lanesOf = [&](std::size_t g) { return std::min(kLanes, cols - g * kLanes); };

    for (std::size_t y = 0; y < h; ++y) {
        const double* sr = pRe + y * stride + x0;
        const double* si = pIm + y * stride + x0;
        // Rows lie too far apart for the hardware prefetcher to follow.
        if (y + kPrefetchRows < h) {
            for (std::size_t g = 0; g < groups; ++g) {
                __builtin_prefetch(sr + kPrefetchRows * stride + g * kLanes);
                __builtin_prefetch(si + kPrefetchRows * stride + g * kLanes);
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            double* re = buf + g * groupSize + y * kLanes;
            double* im = re + h * kLanes;
            const std::size_t lanes = lanesOf(g);
            if (lanes == kLanes) {
                for (std::size_t c = 0; c < kLanes; c += W) {
                    FFT_STORE(re + c, FFT_LOAD(sr + g * kLanes + c));
                    FFT_STORE(im + c, FFT_LOAD(si + g * kLanes + c));
                }
                continue;
            }
            for (std::size_t c = 0; c < kLanes; ++c) { // the lanes past the columns are zero
                re[c] = c < lanes ? sr[g * kLanes + c] : 0.0;
                im[c] = c < lanes ? si[g * kLanes + c] : 0.0;
            }
        }
    }

    for (std::size_t g = 0; g < groups; ++g) {
        double* re = buf + g * groupSize;
        double* im = re + h * kLanes;
        BlockDft<W>(re, im, k);
        const std::size_t u0 = x0 + g * kLanes;
        const std::size_t lanes = lanesOf(g);
        // Position y holds X(rev[y]) and position rev[y] holds X(y): each pair is swapped once.
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t r = rev[y];
            if (r <= y)
                continue;
            for (double* part : {re, im}) {
                for (std::size_t c = 0; c < kLanes; c += W) {
                    const V a = FFT_LOAD(part + y * kLanes + c);
                    FFT_STORE(part + y * kLanes + c, FFT_LOAD(part + r * kLanes + c));
                    FFT_STORE(part + r * kLanes + c, a);
                }
            }
        }
        // Then, in the rows' order (the gain's lines read one after the other), each value times
        // the gain and conjugated, as the inverse's gather takes it from the spectrum.
        for (std::size_t y = 0; y < h; ++y) {
            double* pr = re + y * kLanes;
            double* pi = im + y * kLanes;
            const double* pg = gain ? gain + y * gainStride + u0 : nullptr;
            if (pg && y + kPrefetchRows < h) { // a gain row need not start on a line: both lines
                __builtin_prefetch(pg + kPrefetchRows * gainStride);
                __builtin_prefetch(pg + kPrefetchRows * gainStride + lanes - 1);
            }
            if (lanes == kLanes) {
                for (std::size_t c = 0; c < kLanes; c += W) {
                    V vr = FFT_LOAD(pr + c);
                    V vi = FFT_LOAD(pi + c);
                    if (pg) {
                        const V vg = FFT_LOAD(pg + c);
                        vr = vr * vg;
                        vi = vi * vg;
                    }
                    FFT_STORE(pr + c, vr);
                    FFT_STORE(pi + c, -vi);
                }
                continue;
            }
            for (std::size_t c = 0; c < kLanes; ++c) {
                double vr = pr[c];
                double vi = pi[c];
                if (pg && c < lanes) { // a gain row ends with the half
                    vr = vr * pg[c];
                    vi = vi * pg[c];
                }
                pr[c] = vr;
                pi[c] = -vi;
            }
        }
        // Columns 0 and w/2 are their own mirrors: the inverse takes their Hermitian part,
        // 0.5 (X(u, v) + conj X(u, -v)), of the products with the gain.
        for (std::size_t c = 0; c < lanes; ++c) {
            const std::size_t u = u0 + c;
            if (u != 0 && u != w / 2)
                continue;
            for (std::size_t y = 0; y <= h / 2; ++y) {
                const std::size_t my = (h - y) & (h - 1);
                double* ar = re + y * kLanes + c;
                double* ai = im + y * kLanes + c;
                double* br = re + my * kLanes + c;
                double* bi = im + my * kLanes + c;
                // The values are conjugated in the buffer: their own imaginary parts negated.
                const double aRe = *ar, aIm = -*ai, bRe = *br, bIm = -*bi;
                *ar = 0.5 * (aRe + bRe);
                *ai = 0.5 * (bIm - aIm);
                *br = 0.5 * (bRe + aRe);
                *bi = 0.5 * (aIm - bIm);
            }
        }
        BlockDft<W>(re, im, k);
    }

    for (std::size_t y = 0; y < h; ++y) {
        double* dr = pRe + y * stride + x0;
        double* di = pIm + y * stride + x0;
        if (y + kPrefetchRows < h) {
            for (std::size_t g = 0; g < groups; ++g) {
                __builtin_prefetch(dr + kPrefetchRows * stride + g * kLanes, 1);
                __builtin_prefetch(di + kPrefetchRows * stride + g * kLanes, 1);
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            const double* re = buf + g * groupSize + rev[y] * kLanes;
            const double* im = re + h * kLanes;
            const std::size_t lanes = lanesOf(g);
            if (lanes == kLanes) {
                for (std::size_t c = 0; c < kLanes; c += W) {
                    FFT_STORE(dr + g * kLanes + c, FFT_LOAD(re + c));
                    FFT_STORE(di + g * kLanes + c, FFT_LOAD(im + c));
                }
                continue;
            }
            for (std::size_t c = 0; c < lanes; ++c) {
                dr[g * kLanes + c] = re[c];
                di[g * kLanes + c] = im[c];
            }
        }
    }
}

/// Inverse row pass over rows y0 .. y0 + rows - 1 in place: the row transforms, then the real
/// parts scaled by 1/(w h) with the centring sign; the imaginary parts are written back unscaled
/// only when bKeepImag.
template <int W, bool bNT>
FFT_INLINE void InverseRowBlockT(double* pRe, double* pIm, std::size_t y0, std::size_t rows, double scale,
                                 bool bKeepImag, const KernelView& k, double* buf, bool bStream)
{
    const std::size_t w = k.n;
    double* re = buf;
    double* im = buf + w * kLanes;
    for (std::size_t x = 0; x < w; ++x) {
        PrefetchRowsAhead(pRe, w, y0, rows, x);
        PrefetchRowsAhead(pIm, w, y0, rows, x);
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
    ScatterRows<W, bNT, true>(pRe + y0 * w, w, w, y0, rows, re, k.pBitReverse, scale, bStream);
    if (bKeepImag)
        ScatterRows<W, bNT, false>(pIm + y0 * w, w, w, y0, rows, im, k.pBitReverse, 1.0, bStream);
    EndStreaming<bNT>(bStream);
}

/// Forward row pass of real samples, two rows a lane (engine/C2DFFTKernel.h): rows
/// y0 .. y0 + kLanes - 1 as the real parts, the next kLanes rows as the imaginary parts.
template <int W, bool bNT, class Sample>
FFT_INLINE void ForwardRealRowBlockT(const Sample* samples, std::size_t y0, std::size_t rows, double* outRe,
                                     double* outIm, std::size_t stride, const KernelView& k, double* buf, bool bStream)
{
    using V = typename VecOf<W>::type;
    const std::size_t w = k.n;
    const std::size_t rowsA = rows < kLanes ? rows : kLanes;
    const std::size_t rowsB = rows - rowsA;
    double* re = buf;
    double* im = buf + w * kLanes;
    // Rows y and y + kLanes have the same parity, so the signs of both halves agree.
    GatherSampleRows<W>(samples, w, y0, rowsA, re);
    GatherSampleRows<W>(samples, w, y0 + kLanes, rowsB, im);
    BlockDft<W>(re, im, k);
    const std::uint32_t* rev = k.pBitReverse;
    const std::size_t half = w / 2;
    const V vHalf = V{} + 0.5;
    std::size_t u0 = 0;
    if (rows == kRealRows && half >= kLanes) {
        // Tiles of kLanes columns: the separated values of all lanes are computed as vectors,
        // transposed in registers and written row by row, one line a row.
        alignas(64) double col[4][kLanes][kLanes]; // A re, A im, B re, B im; [column][lane]
        for (; u0 + kLanes <= half; u0 += kLanes) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                const std::size_t u = u0 + j;
                const double* zr = re + rev[u] * kLanes;
                const double* zi = im + rev[u] * kLanes;
                const double* mr = re + rev[(w - u) & (w - 1)] * kLanes;
                const double* mi = im + rev[(w - u) & (w - 1)] * kLanes;
                for (std::size_t c = 0; c < kLanes; c += W) {
                    const V ar = FFT_LOAD(zr + c), ai = FFT_LOAD(zi + c);
                    const V br = FFT_LOAD(mr + c), bi = FFT_LOAD(mi + c);
                    FFT_STORE(&col[0][j][c], vHalf * (ar + br));
                    FFT_STORE(&col[1][j][c], vHalf * (ai - bi));
                    FFT_STORE(&col[2][j][c], vHalf * (ai + bi));
                    FFT_STORE(&col[3][j][c], vHalf * (br - ar));
                }
            }
            for (std::size_t p = 0; p < 4; ++p) {
                double* out = (p & 1) ? outIm : outRe;
                for (std::size_t br = 0; br < kLanes; br += W) {
                    for (std::size_t bc = 0; bc < kLanes; bc += W) {
                        V v[W]; // columns bc .. bc + W - 1, lanes br .. br + W - 1
                        for (std::size_t i = 0; i < W; ++i)
                            v[i] = FFT_LOAD(&col[p][bc + i][br]);
                        TransposeSquare<W>(v);
                        for (std::size_t r = 0; r < W; ++r)
                            StoreLine<W, bNT>(out + (y0 + (p < 2 ? 0 : kLanes) + br + r) * stride + u0 + bc, v[r],
                                              bStream);
                    }
                }
            }
        }
    }
    for (std::size_t u = u0; u <= half; ++u) {
        const std::size_t p = rev[u] * kLanes;
        const std::size_t q = rev[(w - u) & (w - 1)] * kLanes;
        for (std::size_t r = 0; r < rowsA; ++r) {
            outRe[(y0 + r) * stride + u] = 0.5 * (re[p + r] + re[q + r]);
            outIm[(y0 + r) * stride + u] = 0.5 * (im[p + r] - im[q + r]);
        }
        for (std::size_t r = 0; r < rowsB; ++r) {
            outRe[(y0 + kLanes + r) * stride + u] = 0.5 * (im[p + r] + im[q + r]);
            outIm[(y0 + kLanes + r) * stride + u] = 0.5 * (re[q + r] - re[p + r]);
        }
    }
    EndStreaming<bNT>(bStream);
}

/// Inverse row pass of the real-output inverse (engine/C2DFFTKernel.h): two half rows a lane
/// extended to whole conjugate-symmetric rows, Z = Ya + i Yb, whose DFT has the real row a as
/// its real part and the real row b as its imaginary part.
template <int W, bool bNT>
FFT_INLINE void InverseRealRowBlockT(const double* pRe, const double* pIm, std::size_t stride, std::size_t y0,
                                     std::size_t rows, double scale, double* out, std::size_t outStride,
                                     const KernelView& k, double* buf, bool bStream)
{
    const std::size_t w = k.n;
    const std::size_t half = w / 2;
    const std::size_t rowsA = rows < kLanes ? rows : kLanes;
    const std::size_t rowsB = rows - rowsA;
    double* re = buf;
    double* im = buf + w * kLanes;
    std::size_t s0 = 0;
    if (rows == kRealRows && half >= kLanes) {
        // Tiles of kLanes columns of the four kLanes-row quarters, each transposed in registers,
        // so that a position's lanes are vectors.
        using V = typename VecOf<W>::type;
        constexpr std::size_t kV = kLanes / W;
        for (; s0 < half; s0 += kLanes) {
            PrefetchRowsAhead(pRe, stride, y0, rows, s0);
            PrefetchRowsAhead(pIm, stride, y0, rows, s0);
            alignas(64) double t[4][kLanes][kLanes]; // A re, A im, B re, B im; [position][lane]
            for (std::size_t p = 0; p < 4; ++p) {
                const double* plane = (p & 1) ? pIm : pRe;
                for (std::size_t br = 0; br < kLanes; br += W) {
                    for (std::size_t bc = 0; bc < kLanes; bc += W) {
                        V v[W]; // rows br .. br + W - 1, positions bc .. bc + W - 1
                        for (std::size_t i = 0; i < W; ++i)
                            v[i] = FFT_LOAD(plane + (y0 + (p < 2 ? 0 : kLanes) + br + i) * stride + s0 + bc);
                        TransposeSquare<W>(v);
                        for (std::size_t j = 0; j < W; ++j)
                            FFT_STORE(&t[p][bc + j][br], v[j]);
                    }
                }
            }
            for (std::size_t j = 0; j < kLanes; ++j) {
                const std::size_t s = s0 + j;
                double* zr = re + s * kLanes;
                double* zi = im + s * kLanes;
                double* mr = re + (w - s) * kLanes; // position w - s: the conjugate
                double* mi = im + (w - s) * kLanes;
                for (std::size_t c = 0; c < kV; ++c) {
                    const V a0 = FFT_LOAD(&t[0][j][c * W]), b0 = FFT_LOAD(&t[2][j][c * W]);
                    // Column 0 is its own mirror: its imaginary parts count as 0.
                    const V a1 = s == 0 ? V{} : FFT_LOAD(&t[1][j][c * W]);
                    const V b1 = s == 0 ? V{} : FFT_LOAD(&t[3][j][c * W]);
                    FFT_STORE(zr + c * W, a0 - b1);
                    FFT_STORE(zi + c * W, a1 + b0);
                    if (s != 0) {
                        FFT_STORE(mr + c * W, a0 + b1);
                        FFT_STORE(mi + c * W, b0 - a1);
                    }
                }
            }
        }
    }
    for (std::size_t s = s0; s <= half; ++s) {
        PrefetchRowsAhead(pRe, stride, y0, rows, s);
        PrefetchRowsAhead(pIm, stride, y0, rows, s);
        const bool bRealOnly = s == 0 || s == half;
        double* zr = re + s * kLanes;
        double* zi = im + s * kLanes;
        double* mr = re + ((w - s) & (w - 1)) * kLanes; // position w - s: the conjugate
        double* mi = im + ((w - s) & (w - 1)) * kLanes;
        alignas(64) double a[2][kLanes] = {};
        alignas(64) double b[2][kLanes] = {};
        for (std::size_t r = 0; r < rowsA; ++r) {
            a[0][r] = pRe[(y0 + r) * stride + s];
            a[1][r] = bRealOnly ? 0.0 : pIm[(y0 + r) * stride + s];
        }
        for (std::size_t r = 0; r < rowsB; ++r) {
            b[0][r] = pRe[(y0 + kLanes + r) * stride + s];
            b[1][r] = bRealOnly ? 0.0 : pIm[(y0 + kLanes + r) * stride + s];
        }
        for (std::size_t r = 0; r < kLanes; ++r) {
            zr[r] = a[0][r] - b[1][r];
            zi[r] = a[1][r] + b[0][r];
        }
        if (!bRealOnly) {
            for (std::size_t r = 0; r < kLanes; ++r) {
                mr[r] = a[0][r] + b[1][r];
                mi[r] = b[0][r] - a[1][r];
            }
        }
    }
    BlockDft<W>(re, im, k);
    ScatterRows<W, bNT, true>(out, w, outStride, y0, rowsA, re, k.pBitReverse, scale, bStream);
    if (rowsB > 0)
        ScatterRows<W, bNT, true>(out + kLanes * outStride, w, outStride, y0 + kLanes, rowsB, im, k.pBitReverse, scale,
                                  bStream);
    EndStreaming<bNT>(bStream);
}

#define FFT_DEFINE_KERNELS(Suffix, W, bNT, Target)                                                                     \
    template <class Sample>                                                                                            \
    Target void ForwardRow##Suffix(const Sample* s, std::size_t y0, std::size_t rows, double* re, double* im,          \
                                   const KernelView& k, double* buf, bool stream)                                      \
    {                                                                                                                  \
        ForwardRowBlockT<W, bNT>(s, y0, rows, re, im, k, buf, stream);                                                 \
    }                                                                                                                  \
    Target void Column##Suffix(const double* sr, const double* si, double* dr, double* di, std::size_t w,              \
                               std::size_t x0, std::size_t cols, bool conj, const KernelView& k, double* buf)          \
    {                                                                                                                  \
        ColumnBlockT<W>(sr, si, dr, di, w, x0, cols, conj, k, buf);                                                    \
    }                                                                                                                  \
    Target void ColumnGain##Suffix(const double* sr, const double* si, double* dr, double* di, std::size_t w,          \
                                   std::size_t x0, std::size_t cols, bool conj, const double* gain,                    \
                                   std::size_t gainStride, const KernelView& k, double* buf)                           \
    {                                                                                                                  \
        ColumnBlockT<W, false, false, false, true>(sr, si, dr, di, w, x0, cols, conj, k, buf, false, gain,             \
                                                   gainStride);                                                        \
    }                                                                                                                  \
    Target void FilterColumn##Suffix(double* re, double* im, std::size_t stride, std::size_t w, std::size_t x0,        \
                                     std::size_t cols, const double* gain, std::size_t gainStride,                     \
                                     const KernelView& k, double* buf)                                                 \
    {                                                                                                                  \
        FilterColumnBlockT<W>(re, im, stride, w, x0, cols, gain, gainStride, k, buf);                                  \
    }                                                                                                                  \
    Target void InverseRow##Suffix(double* re, double* im, std::size_t y0, std::size_t rows, double scale,             \
                                   bool keepImag, const KernelView& k, double* buf, bool stream)                       \
    {                                                                                                                  \
        InverseRowBlockT<W, bNT>(re, im, y0, rows, scale, keepImag, k, buf, stream);                                   \
    }                                                                                                                  \
    template <class Sample>                                                                                            \
    Target void ForwardRealRow##Suffix(const Sample* s, std::size_t y0, std::size_t rows, double* re, double* im,      \
                                       std::size_t stride, const KernelView& k, double* buf, bool stream)              \
    {                                                                                                                  \
        ForwardRealRowBlockT<W, bNT>(s, y0, rows, re, im, stride, k, buf, stream);                                     \
    }                                                                                                                  \
    Target void HermitianColumn##Suffix(const double* sr, const double* si, double* dr, double* di, std::size_t w,     \
                                        std::size_t x0, std::size_t cols, const KernelView& k, double* buf,            \
                                        bool stream)                                                                   \
    {                                                                                                                  \
        ColumnBlockT<W, true, false, bNT>(sr, si, dr, di, w, x0, cols, true, k, buf, stream);                          \
    }                                                                                                                  \
    Target void MirrorColumn##Suffix(const double* sr, const double* si, double* dr, double* di, std::size_t w,        \
                                     std::size_t x0, std::size_t cols, bool conj, const KernelView& k, double* buf,    \
                                     bool stream)                                                                      \
    {                                                                                                                  \
        ColumnBlockT<W, false, true, bNT>(sr, si, dr, di, w, x0, cols, conj, k, buf, stream);                          \
    }                                                                                                                  \
    Target void InverseRealRow##Suffix(const double* re, const double* im, std::size_t stride, std::size_t y0,         \
                                       std::size_t rows, double scale, double* out, std::size_t outStride,             \
                                       const KernelView& k, double* buf, bool stream)                                  \
    {                                                                                                                  \
        InverseRealRowBlockT<W, bNT>(re, im, stride, y0, rows, scale, out, outStride, k, buf, stream);                 \
    }                                                                                                                  \
    const KernelSet k##Suffix = {#Suffix,                                                                              \
                                 ForwardRow##Suffix<std::uint8_t>,                                                     \
                                 ForwardRow##Suffix<std::uint16_t>,                                                    \
                                 ForwardRow##Suffix<std::int16_t>,                                                     \
                                 Column##Suffix,                                                                       \
                                 InverseRow##Suffix,                                                                   \
                                 ForwardRealRow##Suffix<std::uint8_t>,                                                 \
                                 ForwardRealRow##Suffix<std::uint16_t>,                                                \
                                 ForwardRealRow##Suffix<std::int16_t>,                                                 \
                                 HermitianColumn##Suffix,                                                              \
                                 InverseRealRow##Suffix,                                                               \
                                 MirrorColumn##Suffix,                                                                 \
                                 ColumnGain##Suffix,                                                                   \
                                 FilterColumn##Suffix};

// Two doubles a vector: one register on most processors with vector units, two scalar
// operations elsewhere.
FFT_DEFINE_KERNELS(Portable, 2, false, )
#if FFT_X86_KERNELS
FFT_DEFINE_KERNELS(Sse2, 2, true, )
FFT_DEFINE_KERNELS(Avx2, 4, true, __attribute__((target("avx2,fma"))))
FFT_DEFINE_KERNELS(Avx512, 8, true, __attribute__((target("avx512f"))))
#endif

/// The runnable sets, portable first, and their count.
struct Runnable
{
    const KernelSet* sets[4];
    std::size_t count;
};

Runnable FindRunnable()
{
    Runnable r{{&kPortable}, 1};
#if FFT_X86_KERNELS
    __builtin_cpu_init();
    r.sets[r.count++] = &kSse2;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        r.sets[r.count++] = &kAvx2;
    if (__builtin_cpu_supports("avx512f"))
        r.sets[r.count++] = &kAvx512;
#endif
    return r;
}

} // namespace

std::size_t TwiddleCount(std::size_t n)
{
    std::size_t count = 0;
    for (std::size_t L = n; L >= 8; L /= 4)
        count += 6 * (L / 4);
    return count;
}

void FillTables(std::size_t n, std::uint32_t* pBitReverse, double* pTwiddles)
{
    int stages = 0;
    while ((std::size_t{1} << stages) < n)
        ++stages;
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t r = 0;
        for (int b = 0; b < stages; ++b)
            r |= static_cast<std::uint32_t>((k >> b) & 1) << (stages - 1 - b);
        pBitReverse[k] = r;
    }
    double* tw = pTwiddles;
    for (std::size_t L = n; L >= 8; L /= 4) {
        const long double angleStep = 2.0L * 3.141592653589793238462643383279502884L / static_cast<long double>(L);
        for (std::size_t m = 0; m < L / 4; ++m) {
            for (std::size_t j = 1; j <= 3; ++j) {
                const long double angle = angleStep * static_cast<long double>(j * m);
                *tw++ = static_cast<double>(std::cos(angle));
                *tw++ = static_cast<double>(std::sin(angle));
            }
        }
    }
}

std::span<const KernelSet* const> RunnableKernels()
{
    static const Runnable runnable = FindRunnable();
    return {runnable.sets, runnable.count};
}

const KernelSet& Kernels()
{
    static const KernelSet& widest = *RunnableKernels().back();
    return widest;
}

} // namespace fft_kernel
