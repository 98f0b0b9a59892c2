#include "engine/FinalImageRows.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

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

// The rows go N values at a time in the compilers' vector types, which every target lowers to
// its own instructions: two values on any processor, and on x86-64 four or eight where the
// processor has the wider registers.

/// The vector types of N lanes.
template <int N> struct Lanes
{
    typedef double Doubles __attribute__((vector_size(8 * N)));
    typedef std::int64_t Masks __attribute__((vector_size(8 * N)));
    typedef std::int32_t Ints __attribute__((vector_size(4 * N)));
    typedef std::uint32_t Words __attribute__((vector_size(4 * N)));
    typedef std::int16_t Shorts __attribute__((vector_size(2 * N)));
    typedef std::uint16_t UShorts __attribute__((vector_size(2 * N)));
    typedef std::uint8_t Bytes __attribute__((vector_size(N)));
};

/// The bounds of a row, one copy a lane.
template <int N> struct Bounds
{
    using L = Lanes<N>;
    typename L::Doubles lo, hi;
    Bounds(int nLo, int nHi)
        : lo(typename L::Doubles{} + static_cast<double>(nLo)), hi(typename L::Doubles{} + static_cast<double>(nHi))
    {}
};

/// Sample for the N values at p, lane by lane, into *pOut (not returned: vectors pass between
/// functions of different targets only by address). Whole bounds within the int range let the
/// limits come before the rounding: floor(min(max(t, lo), hi)) is min(max(floor(t), lo), hi)
/// (hi as well when lo > hi), and the limited value converts safely.
/// Rounds the N lanes of *pT down to whole numbers where the target has a rounding instruction
/// (four lanes: AVX; eight: AVX-512) and says whether it did. Written as assembly because the
/// intrinsics' own targets do not pass through this template into the row functions.
template <int N> [[gnu::always_inline]] inline bool FloorLanes(typename Lanes<N>::Doubles* pT)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    // Clang checks these register constraints against this template's own instruction set, not
    // the row function's it is inlined into: its build takes the truncation and step down.
    if constexpr (N == 8) {
        asm("vrndscalepd $9, %1, %0" : "=v"(*pT) : "v"(*pT)); // toward minus infinity, no exception
        return true;
    } else if constexpr (N == 4) {
        asm("vroundpd $9, %1, %0" : "=x"(*pT) : "x"(*pT));
        return true;
    }
#endif
    (void)pT;
    return false;
}

template <int N>
[[gnu::always_inline]] inline void Samples(const double* p, const Bounds<N>& b, typename Lanes<N>::Ints* pOut)
{
    using L = Lanes<N>;
    typename L::Doubles v;
    std::memcpy(&v, p, sizeof v);
    const typename L::Masks finite = (v - v) == 0.0; // inf - inf and NaN - NaN are not numbers
    typename L::Doubles t = v + 0.5;
    t = finite ? t : b.lo;
    const bool bFloored = FloorLanes<N>(&t);
    t = t < b.lo ? b.lo : t;
    t = t > b.hi ? b.hi : t;
    t = finite ? t : b.lo;                                             // lo even when the bounds are upside down
    typename L::Ints i = __builtin_convertvector(t, typename L::Ints); // toward zero
    if (!bFloored)
        i += __builtin_convertvector(__builtin_convertvector(i, typename L::Doubles) > t,
                                     typename L::Ints); // one lower
    *pOut = i;
}

/// A row of samples of type Out (Narrow: N of them) at pOut, the last ones one at a time.
template <int N, class Narrow, class Out>
[[gnu::always_inline]] inline void WriteRow(const double* pReal, BYTE* pOut, std::size_t width, int lo, int hi)
{
    const Bounds<N> bounds(lo, hi);
    std::size_t x = 0;
    for (; x + N <= width; x += N) {
        typename Lanes<N>::Ints samples;
        Samples<N>(pReal + x, bounds, &samples);
        const Narrow s = __builtin_convertvector(samples, Narrow);
        std::memcpy(pOut + sizeof(Out) * x, &s, sizeof s);
    }
    for (; x < width; ++x) {
        const auto s = static_cast<Out>(Sample(pReal[x], lo, hi));
        std::memcpy(pOut + sizeof(Out) * x, &s, sizeof s);
    }
}

/// Four-byte pixels: blue, green and red from the three rows, the fourth byte kept.
template <int N>
[[gnu::always_inline]] inline void WriteColorRow(const double* pRed, const double* pGreen, const double* pBlue,
                                                 BYTE* pRow, std::size_t width)
{
    using Words = typename Lanes<N>::Words;
    std::size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // N pixels as N 32-bit words, blue in the low byte.
        const Bounds<N> bounds(0, 255);
        for (; x + N <= width; x += N) {
            typename Lanes<N>::Ints blue, green, red;
            Samples<N>(pBlue + x, bounds, &blue);
            Samples<N>(pGreen + x, bounds, &green);
            Samples<N>(pRed + x, bounds, &red);
            Words pixels;
            std::memcpy(&pixels, pRow + 4 * x, sizeof pixels);
            pixels = (pixels & 0xFF000000u) | __builtin_convertvector(blue, Words)
                     | (__builtin_convertvector(green, Words) << 8) | (__builtin_convertvector(red, Words) << 16);
            std::memcpy(pRow + 4 * x, &pixels, sizeof pixels);
        }
    }
    for (; x < width; ++x) {
        pRow[4 * x + 0] = static_cast<BYTE>(Sample(pBlue[x], 0, 255));
        pRow[4 * x + 1] = static_cast<BYTE>(Sample(pGreen[x], 0, 255));
        pRow[4 * x + 2] = static_cast<BYTE>(Sample(pRed[x], 0, 255));
    }
}

#define FINAL_ROW_SET(Name, N, Target)                                                                                 \
    Target void Signed16##Name(const double* p, BYTE* o, std::size_t w, int lo, int hi)                                \
    {                                                                                                                  \
        WriteRow<N, Lanes<N>::Shorts, std::int16_t>(p, o, w, lo, hi);                                                  \
    }                                                                                                                  \
    Target void Unsigned16##Name(const double* p, BYTE* o, std::size_t w, int lo, int hi)                              \
    {                                                                                                                  \
        WriteRow<N, Lanes<N>::UShorts, std::uint16_t>(p, o, w, lo, hi);                                                \
    }                                                                                                                  \
    Target void Gray##Name(const double* p, BYTE* o, std::size_t w, int lo, int hi)                                    \
    {                                                                                                                  \
        WriteRow<N, Lanes<N>::Bytes, std::uint8_t>(p, o, w, lo, hi);                                                   \
    }                                                                                                                  \
    Target void Color##Name(const double* r, const double* g, const double* b, BYTE* o, std::size_t w)                 \
    {                                                                                                                  \
        WriteColorRow<N>(r, g, b, o, w);                                                                               \
    }                                                                                                                  \
    constexpr FinalRowSet k##Name = {#Name, Signed16##Name, Unsigned16##Name, Gray##Name, Color##Name};

FINAL_ROW_SET(Plain, 2, )
#if defined(__x86_64__) && defined(__GNUC__)
FINAL_ROW_SET(Avx2, 4, __attribute__((target("avx2"))))
FINAL_ROW_SET(Avx512, 8, __attribute__((target("avx512f"))))
#endif

/// The sets the processor runs, plain first and widest last.
const std::vector<const FinalRowSet*>& RunnableSets()
{
    static const std::vector<const FinalRowSet*> sets = [] {
        std::vector<const FinalRowSet*> runnable{&kPlain};
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            runnable.push_back(&kAvx2);
        if (__builtin_cpu_supports("avx512f"))
            runnable.push_back(&kAvx512);
#endif
        return runnable;
    }();
    return sets;
}

/// The widest set the processor runs.
const FinalRowSet& Rows()
{
    static const FinalRowSet& rows = *RunnableSets().back();
    return rows;
}

} // namespace

int FinalSample(double v, int lo, int hi)
{
    return Sample(v, lo, hi);
}

std::span<const FinalRowSet* const> RunnableFinalRowSets()
{
    return RunnableSets();
}

void FinalImageRow16Signed(const double* pReal, BYTE* pSamples, std::size_t width, std::int16_t lo, std::int16_t hi)
{
    Rows().signed16(pReal, pSamples, width, lo, hi);
}

void FinalImageRow16Unsigned(const double* pReal, BYTE* pSamples, std::size_t width, std::uint16_t lo, std::uint16_t hi)
{
    Rows().unsigned16(pReal, pSamples, width, lo, hi);
}

void FinalImageRowGray(const double* pReal, BYTE* pRow, std::size_t width)
{
    Rows().gray(pReal, pRow, width, 0, 255);
}

void FinalImageRowColor(const double* pRed, const double* pGreen, const double* pBlue, BYTE* pRow, std::size_t width)
{
    Rows().color(pRed, pGreen, pBlue, pRow, width);
}
