#pragma once
// The block kernel of the two-dimensional transform (engine/C2DFFT.cpp); not for other folders.
//
// Every pass works on blocks of kLanes rows or columns at once: the block is gathered into a
// contiguous buffer laid out as n positions x kLanes values, so every butterfly of the
// one-dimensional transform is a vector operation over the lanes, with its twiddle factor
// broadcast. The transform of a block is an in-place radix-4 decimation in frequency (a radix-2
// step last when the length is an odd power of two) that leaves the result in bit-reversed
// order; the scatter back to the planes undoes the order.
//
// The kernel is written once over a vector width and compiled as a portable set, built for any
// processor, and on x86-64 also for SSE2, AVX2 and AVX-512, of which the widest the processor
// has is chosen at run time. A block's arithmetic depends only on its data and the tables, never
// on which thread runs it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace fft_kernel {

constexpr std::size_t kLanes = 8;        ///< lines of a block: one cache line of doubles
constexpr std::size_t kColumnBlock = 32; ///< columns a column call takes: 4 lines of a row

/// The tables of the kernel for one length n (a power of two from 1 to 65536).
struct KernelView
{
    std::size_t n;
    const std::uint32_t* pBitReverse; ///< n entries
    const double* pTwiddles;          ///< TwiddleCount(n) values
};

/// Doubles of the twiddle table for length n: cos and sin of w^m, w^2m, w^3m for every m < L/4
/// of every radix-4 level of length L >= 8, longest level first.
std::size_t TwiddleCount(std::size_t n);

/// Fills the bit-reversal table (n entries) and the twiddle table (TwiddleCount(n) doubles).
void FillTables(std::size_t n, std::uint32_t* pBitReverse, double* pTwiddles);

/// Forward row pass over rows y0 .. y0 + rows - 1 (rows <= kLanes) of a plane of samples
/// k.n wide: each sample times the centring sign (-1)^(x + y), the row's DFT, written in natural
/// order to the same rows of outRe and outIm. buf holds 2 k.n kLanes doubles. With bStream, the
/// rows are written past the caches (every row must start on a 64-byte line).
template <class Sample>
using ForwardRowFn = void (*)(const Sample* samples, std::size_t y0, std::size_t rows, double* outRe, double* outIm,
                              const KernelView& k, double* buf, bool bStream);

/// Column pass over columns x0 .. x0 + cols - 1 (cols <= kColumnBlock; below kLanes only when
/// the plane is narrower) of planes w wide and k.n high: the DFT of each column of the source
/// (imaginary parts negated when bConjugate) into the destination planes, which may be the
/// source. buf holds 2 k.n max(cols, kLanes) doubles.
using ColumnFn = void (*)(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, std::size_t w,
                          std::size_t x0, std::size_t cols, bool bConjugate, const KernelView& k, double* buf);

/// Inverse row pass in place over rows y0 .. y0 + rows - 1 of planes k.n wide: the rows' DFT,
/// then the real parts times scale with the centring sign; the imaginary parts are written back
/// unscaled only when bKeepImag. buf and bStream as for the forward rows.
using InverseRowFn = void (*)(double* re, double* im, std::size_t y0, std::size_t rows, double scale, bool bKeepImag,
                              const KernelView& k, double* buf, bool bStream);

// The real-data forms. A real plane's rows go two to a lane: row y0 + r as the real parts and
// row y0 + kLanes + r as the imaginary parts of one complex row, so a block of kLanes lanes
// carries up to kRealRows rows. Of each row's spectrum only columns 0 .. n/2 are kept: the
// spectrum of real data is conjugate-symmetric, X(-u) = conj X(u), and the rest is its mirror.
constexpr std::size_t kRealRows = 2 * kLanes;

/// Forward row pass of real samples over rows y0 .. y0 + rows - 1 (rows <= kRealRows) of a
/// plane k.n wide: each sample times the centring sign, two rows a lane through one DFT, then
/// the two rows' spectra separated, A(u) = (Z(u) + conj Z(-u))/2 and
/// B(u) = (Z(u) - conj Z(-u))/(2i), and written to columns 0 .. k.n/2 of the rows of outRe and
/// outIm, row y at y x stride (stride >= k.n/2 + 1; k.n for planes as wide as the image); the
/// other columns are not written. buf holds 2 k.n kLanes doubles. With bStream, the whole lines
/// of the half rows are written past the caches (every row must start on a 64-byte line).
template <class Sample>
using ForwardRealRowFn = void (*)(const Sample* samples, std::size_t y0, std::size_t rows, double* outRe, double* outIm,
                                  std::size_t stride, const KernelView& k, double* buf, bool bStream);

/// Column pass of the real-output inverse, as ColumnFn with bConjugate: the DFT of each column
/// of the conjugate of the spectrum's Hermitian part, (X(u, v) + conj X(-u, -v))/2 with -u and
/// -v taken modulo w and k.n. The mirror columns w - u are only read, so the destination may
/// be the source as long as no other call writes a column this one mirrors. With bStream, for a
/// destination other than the source, the lines it writes go past the caches (every row must
/// start on a 64-byte line).
using HermitianColumnFn = void (*)(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm,
                                   std::size_t w, std::size_t x0, std::size_t cols, const KernelView& k, double* buf,
                                   bool bStream);

/// Inverse row pass of the real-output inverse over rows y0 .. y0 + rows - 1 (rows <= kRealRows)
/// of planes whose row y starts at y x stride: columns 0 .. k.n/2 of each row are read as half
/// of a conjugate-symmetric row (the imaginary parts at 0 and k.n/2 taken as 0), two rows a lane
/// through one DFT, and the whole real row y0 + r (k.n values), times scale with the centring
/// sign, written to out + r x outStride. The planes are only read; out may be re + y0 x stride
/// with outStride = stride = k.n (in place: every row is read before any is written). buf and
/// bStream as for the forward rows.
using InverseRealRowFn = void (*)(const double* re, const double* im, std::size_t stride, std::size_t y0,
                                  std::size_t rows, double scale, double* out, std::size_t outStride,
                                  const KernelView& k, double* buf, bool bStream);

/// As ColumnFn, and each column u of the half 1 .. w/2 - 1 also written conjugated to its
/// mirror column w - u with the rows reversed, X(w - u, (h - v) mod h) = conj X(u, v): the
/// whole spectrum of real data from its half. The mirror columns are only written. With
/// bStream, the lines the call writes whole (its own columns' lines, and the mirror lines all of
/// whose columns mirror its own) go past the caches (every row must start on a 64-byte line).
using MirrorColumnFn = void (*)(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, std::size_t w,
                                std::size_t x0, std::size_t cols, bool bConjugate, const KernelView& k, double* buf,
                                bool bStream);

/// As ColumnFn, each value of column u > 0 gathered times gain[y gainStride + u] (the imaginary
/// part as -(im gain) when bConjugate): the same bits as the gain multiplied into the source
/// planes first and ColumnFn after. Column 0 is gathered as it is.
using ColumnGainFn = void (*)(const double* srcRe, const double* srcIm, double* dstRe, double* dstIm, std::size_t w,
                              std::size_t x0, std::size_t cols, bool bConjugate, const double* gain,
                              std::size_t gainStride, const KernelView& k, double* buf);

/// The forward and the inverse column pass of a filtered half spectrum in one, in place over
/// columns x0 .. x0 + cols - 1 (as ColumnFn takes them) of planes whose rows are stride apart,
/// of an image w wide, k.n high, holding a real forward row pass's output (ForwardRealRowFn):
/// the columns' forward DFTs, each value times gain[y gainStride + u] (none when gain is
/// null), and the DFTs of the conjugates. Columns 0 and w/2, their own mirrors, are taken by
/// the Hermitian part of the products, (P(u, v) + conj P(u, -v))/2. The bits are those of
/// ColumnFn over the rows' output, then the inverse's columns of the resulting half spectrum as
/// the real-output inverse takes them (ColumnGainFn with bConjugate, the self-mirror columns
/// made Hermitian first), with no spectrum written between. buf as for ColumnFn.
using FilterColumnFn = void (*)(double* re, double* im, std::size_t stride, std::size_t w, std::size_t x0,
                                std::size_t cols, const double* gain, std::size_t gainStride, const KernelView& k,
                                double* buf);

/// One compiled set of the kernel.
struct KernelSet
{
    const char* name;
    ForwardRowFn<std::uint8_t> forwardRow8;
    ForwardRowFn<std::uint16_t> forwardRow16U;
    ForwardRowFn<std::int16_t> forwardRow16S;
    ColumnFn column;
    InverseRowFn inverseRow;
    ForwardRealRowFn<std::uint8_t> forwardRealRow8;
    ForwardRealRowFn<std::uint16_t> forwardRealRow16U;
    ForwardRealRowFn<std::int16_t> forwardRealRow16S;
    HermitianColumnFn hermitianColumn;
    InverseRealRowFn inverseRealRow;
    MirrorColumnFn mirrorColumn;
    ColumnGainFn columnGain;
    FilterColumnFn filterColumn;
};

/// The sets this build holds that the processor runs, the portable one first and the widest
/// last.
std::span<const KernelSet* const> RunnableKernels();

/// The set the transforms use: the widest the processor runs.
const KernelSet& Kernels();

} // namespace fft_kernel
