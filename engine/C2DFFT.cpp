#include "engine/C2DFFT.h"

#include "engine/C2DFFTKernel.h"
#include "engine/PlaneBuffer.h"
#include "platform/MallocPtr.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// How the passes run: the forward transform takes blocks of kLanes rows (the samples converted
// and centred on the way into the block buffer), then groups of kColumnBlock neighbouring
// columns (whole cache lines of every row), so strided memory is touched once per block rather
// than once per butterfly; the inverse takes the columns first, then the rows. What a block's
// transform does: engine/C2DFFTKernel.h. A block's arithmetic depends only on its data and the
// plan, never on which thread runs it, so results are bitwise the same for any number of threads.

using fft_kernel::KernelView;
using fft_kernel::kColumnBlock;
using fft_kernel::kLanes;

namespace {

constexpr std::size_t kMaxSide = 65536;
constexpr std::size_t kAlign = 64;
constexpr std::size_t kStreamingValues = std::size_t{1} << 22; // planes of 2048 x 2048 and up
constexpr double kTwoPi = 6.283185307179586;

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
thread_local CScratch t_realRows; // the real rows of one inverse row block, for a caller's sink

/// Blocks of kLanes lines over count lines (one shorter block when count < kLanes).
std::size_t BlockCount(std::size_t count)
{
    return count < kLanes ? 1 : count / kLanes;
}

std::size_t LinesInBlock(std::size_t count)
{
    return count < kLanes ? count : kLanes;
}

/// Whether the row passes, and the mirror column pass of the whole real forward transform,
/// write past the caches: only for planes that could not stay in them, and only where every row
/// starts on a line, as streaming stores require. (The plain column passes, which write back the
/// lines they have just read, measured slower with streaming stores; the mirror columns'
/// lines are not read first, and a cached store would fetch each of them from memory.)
bool StreamPlanes(std::size_t w, std::size_t h, const double* pRe, const double* pIm)
{
    const auto aligned = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p) % kAlign == 0; };
    return w * h >= kStreamingValues && w % kLanes == 0 && aligned(pRe) && aligned(pIm);
}

} // namespace

C2DFFT::C2DFFT(std::size_t width, std::size_t height) : m_nWidth(width), m_nHeight(height)
{
    if (!IsPowerOfTwoSide(width) || !IsPowerOfTwoSide(height))
        return;
    if (!BuildTables(width, &m_row) || !BuildTables(height, &m_col)) {
        m_row = SideTables{}; // IsValid() is false from here on
        m_col = SideTables{};
    }
}

C2DFFT::~C2DFFT()
{
    std::free(m_pWorkPlane.load());
}

bool C2DFFT::BuildTables(std::size_t n, SideTables* pTables)
{
    const std::size_t half = n / 2;
    const int stages = Log2(n);
    const std::size_t entries = static_cast<std::size_t>(stages) * half;
    const auto alloc = [](auto& table, std::size_t count) {
        using T = typename std::remove_reference_t<decltype(table)>::element_type;
        // malloc(0) may give null; every table gets at least one element so null means failure.
        table.reset(static_cast<T*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T))));
        return table != nullptr;
    };
    SideTables& t = *pTables;
    t.n = n;
    if (!alloc(t.pCos, half) || !alloc(t.pSin, half) || !alloc(t.pButterfly, entries) || !alloc(t.pTwiddle, entries)
        || !alloc(t.pBitReverse, n) || !alloc(t.pTwiddles, fft_kernel::TwiddleCount(n)))
        return false;

    const double step = kTwoPi / static_cast<double>(n);
    for (std::size_t k = 0; k < half; ++k) {
        const double angle = static_cast<double>(k) * step;
        t.pCos.get()[k] = std::cos(angle);
        t.pSin.get()[k] = std::sin(angle);
    }
    for (int s = 0; s < stages; ++s) {
        const std::size_t a = n >> (s + 1); // half span of the stage
        for (std::size_t k = 0; k < half; ++k) {
            t.pButterfly.get()[s * half + k] = static_cast<std::uint32_t>(k % a + 2 * a * (k / a));
            t.pTwiddle.get()[s * half + k] = static_cast<std::uint32_t>(a * (k / a));
        }
    }
    fft_kernel::FillTables(n, t.pBitReverse.get(), t.pTwiddles.get());
    return true;
}

bool C2DFFT::Transform1D(double* re, double* im, std::size_t n, const double* cosTable, const double* sinTable,
                         const std::uint32_t* butterfly, const std::uint32_t* twiddle)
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

/// The column transforms of planes w wide and col.n high, from the source planes (conjugated
/// when bConjugate) into the destination planes, which may be the same. False when scratch
/// memory runs out.
bool RunColumns(const double* pSrcRe, const double* pSrcIm, double* pDstRe, double* pDstIm, std::size_t w,
                bool bConjugate, const KernelView& col)
{
    const fft_kernel::ColumnFn column = fft_kernel::Kernels().column;
    const std::size_t colsPerBlock = std::min(w, kColumnBlock);
    std::atomic<bool> failed{false};
    parallel_for(std::size_t{0}, w / colsPerBlock, [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * col.n * std::max(colsPerBlock, kLanes));
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        column(pSrcRe, pSrcIm, pDstRe, pDstIm, w, block * colsPerBlock, colsPerBlock, bConjugate, col, buf);
    });
    return !failed.load();
}

/// The forward transform of one sample plane: rows (with the conversion and centring) into the
/// two new planes, then columns in place.
template <class Sample>
bool ForwardPlane(const Sample* samples, std::size_t w, std::size_t h, fft_kernel::ForwardRowFn<Sample> rowFn,
                  const KernelView& rowKernel, const KernelView& colKernel, double** ppReal, double** ppImag)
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
        rowFn(samples, block * kLanes, rowsPerBlock, pRe, pIm, rowKernel, buf, stream);
    });
    if (failed.load() || !RunColumns(pRe, pIm, pRe, pIm, w, false, colKernel))
        return false;
    re.release();
    im.release();
    *ppReal = pRe;
    *ppImag = pIm;
    return true;
}

/// Calls body(x0, cols, scratch) in parallel over columns 0 .. w/2 (a half spectrum) of planes
/// w wide with columns colLength high: columns 0 .. w/2 - 1 in blocks, column w/2 on its own (it
/// is its own mirror, as column 0 is, so no call reads a column another one writes). False when
/// scratch memory runs out.
template <class Body> bool ForEachHalfColumnBlock(std::size_t w, std::size_t colLength, Body body)
{
    const std::size_t half = w / 2;
    const std::size_t colsPerBlock = std::min(std::max<std::size_t>(half, 1), kColumnBlock);
    const std::size_t blocks = half / colsPerBlock; // 0 for w = 1
    std::atomic<bool> failed{false};
    parallel_for(std::size_t{0}, blocks + 1, [&](std::size_t block) {
        const std::size_t x0 = block < blocks ? block * colsPerBlock : half;
        const std::size_t cols = block < blocks ? colsPerBlock : 1;
        double* buf = t_scratch.Get(2 * colLength * std::max(cols, kLanes));
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        body(x0, cols, buf);
    });
    return !failed.load();
}

/// The column transforms of a half spectrum of planes w wide whose rows are stride apart: plain
/// forward DFTs, or with bHermitian (stride w) the inverse's DFTs of the conjugated Hermitian
/// part. With pGain (not with bHermitian), the values of the columns other than 0 and w/2 are
/// taken times the gain of their place, rows gainStride apart.
bool RunHalfColumns(const double* pSrcRe, const double* pSrcIm, double* pDstRe, double* pDstIm, std::size_t w,
                    std::size_t stride, bool bHermitian, const KernelView& col, const double* pGain = nullptr,
                    std::size_t gainStride = 0)
{
    const fft_kernel::KernelSet& set = fft_kernel::Kernels();
    // The inverse's columns into new planes write lines nothing has read; in place, they write
    // back lines just read, as the plain column passes do.
    const bool stream = bHermitian && pDstRe != pSrcRe && StreamPlanes(w, col.n, pDstRe, pDstIm);
    return ForEachHalfColumnBlock(w, col.n, [&](std::size_t x0, std::size_t cols, double* buf) {
        if (bHermitian)
            set.hermitianColumn(pSrcRe, pSrcIm, pDstRe, pDstIm, w, x0, cols, col, buf, stream);
        else if (pGain && x0 != w / 2) // column w/2, like column 0, is taken as it is
            set.columnGain(pSrcRe, pSrcIm, pDstRe, pDstIm, stride, x0, cols, true, pGain, gainStride, col, buf);
        else
            set.column(pSrcRe, pSrcIm, pDstRe, pDstIm, stride, x0, cols, true, col, buf);
    });
}

/// Blocks of kRealRows rows over h rows (one shorter block when h < kRealRows).
std::size_t RealBlockCount(std::size_t h)
{
    return h < fft_kernel::kRealRows ? 1 : h / fft_kernel::kRealRows;
}

/// The real-input forward transform of one sample plane: rows two to a lane into columns
/// 0 .. w/2 of the two new planes, then those columns' transforms in place, written to the
/// mirror half as well when the whole plane is wanted. The planes' rows are stride apart
/// (w for a whole plane; stride >= w/2 + 1 for a half).
template <class Sample>
bool ForwardRealPlane(const Sample* samples, std::size_t w, std::size_t h, fft_kernel::ForwardRealRowFn<Sample> rowFn,
                      const KernelView& rowKernel, const KernelView& colKernel, bool bFull, double** ppReal,
                      double** ppImag, double* pGivenRe = nullptr, double* pGivenIm = nullptr, std::size_t stride = 0,
                      bool bColumns = true)
{
    if (stride == 0 || bFull)
        stride = w;
    // The caller's planes when given (they stay the caller's), else new ones.
    CMallocPtr<double> re(pGivenRe ? nullptr : AllocPlane(w * h));
    CMallocPtr<double> im(pGivenIm ? nullptr : AllocPlane(w * h));
    double* pRe = pGivenRe ? pGivenRe : re.get();
    double* pIm = pGivenIm ? pGivenIm : im.get();
    if (!pRe || !pIm)
        return false;
    std::atomic<bool> failed{false};
    // Streamed as whole planes of the image's size are: a narrow half of a 2048 x 2048 image
    // is no more likely to stay in the caches than its whole planes were.
    const bool stream = StreamPlanes(w, h, pRe, pIm) && stride % kLanes == 0;
    const std::size_t rowsPerBlock = std::min(h, fft_kernel::kRealRows);
    parallel_for(std::size_t{0}, RealBlockCount(h), [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * w * kLanes);
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        rowFn(samples, block * fft_kernel::kRealRows, rowsPerBlock, pRe, pIm, stride, rowKernel, buf, stream);
    });
    if (failed.load())
        return false;
    if (!bColumns) { // the planes hold the rows' output for a column pass of the caller's
        re.release();
        im.release();
        *ppReal = pRe;
        *ppImag = pIm;
        return true;
    }
    // The half columns' plain forward DFTs, each also written to its mirror column when the
    // whole plane is wanted (the mirror columns are not read, so the blocks do not meet).
    const fft_kernel::KernelSet& set = fft_kernel::Kernels();
    if (!ForEachHalfColumnBlock(w, colKernel.n, [&](std::size_t x0, std::size_t cols, double* buf) {
            if (bFull)
                set.mirrorColumn(pRe, pIm, pRe, pIm, w, x0, cols, false, colKernel, buf, stream);
            else
                set.column(pRe, pIm, pRe, pIm, stride, x0, cols, false, colKernel, buf);
        }))
        return false;
    re.release();
    im.release();
    *ppReal = pRe;
    *ppImag = pIm;
    return true;
}

} // namespace

namespace {

/// The blocked kernel's view of one side's tables.
template <class Tables> KernelView ViewOf(const Tables& tables)
{
    return KernelView{tables.n, tables.pBitReverse.get(), tables.pTwiddles.get()};
}

/// Sets both output planes to null; false when either pointer is missing.
bool ClearOutputs(double** ppReal, double** ppImag)
{
    if (!ppReal || !ppImag)
        return false;
    *ppReal = nullptr;
    *ppImag = nullptr;
    return true;
}

} // namespace

bool C2DFFT::ForwardReal8Bit(const BYTE* samples, double** ppReal, double** ppImag, Extent extent) const
{
    if (!ClearOutputs(ppReal, ppImag) || !IsValid() || !samples)
        return false;
    const KernelView row = ViewOf(m_row);
    const KernelView col = ViewOf(m_col);
    return ForwardRealPlane(static_cast<const std::uint8_t*>(samples), m_nWidth, m_nHeight,
                            fft_kernel::Kernels().forwardRealRow8, row, col, extent == Extent::Full, ppReal, ppImag);
}

bool C2DFFT::ForwardReal16Bit(const void* samples, bool bSigned, double** ppReal, double** ppImag, Extent extent) const
{
    if (!ClearOutputs(ppReal, ppImag) || !IsValid() || !samples)
        return false;
    const KernelView row = ViewOf(m_row);
    const KernelView col = ViewOf(m_col);
    const bool bFull = extent == Extent::Full;
    if (bSigned)
        return ForwardRealPlane(static_cast<const std::int16_t*>(samples), m_nWidth, m_nHeight,
                                fft_kernel::Kernels().forwardRealRow16S, row, col, bFull, ppReal, ppImag);
    return ForwardRealPlane(static_cast<const std::uint16_t*>(samples), m_nWidth, m_nHeight,
                            fft_kernel::Kernels().forwardRealRow16U, row, col, bFull, ppReal, ppImag);
}

bool C2DFFT::ForwardRealInto(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm,
                             Extent extent) const
{
    return ForwardRealStrided(samples, nBits, bSigned, pRe, pIm, extent == Extent::Full, m_nWidth);
}

std::size_t C2DFFT::HalfStride(std::size_t width)
{
    // Whole lines, so that every row starts on one as the planes' first does.
    const std::size_t lines = (width / 2 + kLanes) / kLanes * kLanes;
    return std::min(width, lines);
}

bool C2DFFT::ForwardRealHalfInto(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm) const
{
    return ForwardRealStrided(samples, nBits, bSigned, pRe, pIm, false, HalfStride(m_nWidth));
}

bool C2DFFT::ForwardRealHalfRowsInto(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm) const
{
    return ForwardRealStrided(samples, nBits, bSigned, pRe, pIm, false, HalfStride(m_nWidth), false);
}

bool C2DFFT::ForwardHalfColumns(double* pRe, double* pIm) const
{
    if (!IsValid() || !pRe || !pIm)
        return false;
    const KernelView col = ViewOf(m_col);
    const fft_kernel::ColumnFn column = fft_kernel::Kernels().column;
    const std::size_t stride = HalfStride(m_nWidth);
    return ForEachHalfColumnBlock(m_nWidth, col.n, [&](std::size_t x0, std::size_t cols, double* buf) {
        column(pRe, pIm, pRe, pIm, stride, x0, cols, false, col, buf);
    });
}

bool C2DFFT::ForwardRealStrided(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm, bool bFull,
                                std::size_t stride, bool bColumns) const
{
    if (!IsValid() || !samples || !pRe || !pIm || (nBits != 8 && nBits != 16))
        return false;
    const KernelView row = ViewOf(m_row);
    const KernelView col = ViewOf(m_col);
    double* pOutRe = nullptr;
    double* pOutIm = nullptr;
    if (nBits == 8)
        return ForwardRealPlane(static_cast<const std::uint8_t*>(samples), m_nWidth, m_nHeight,
                                fft_kernel::Kernels().forwardRealRow8, row, col, bFull, &pOutRe, &pOutIm, pRe, pIm,
                                stride, bColumns);
    if (bSigned)
        return ForwardRealPlane(static_cast<const std::int16_t*>(samples), m_nWidth, m_nHeight,
                                fft_kernel::Kernels().forwardRealRow16S, row, col, bFull, &pOutRe, &pOutIm, pRe, pIm,
                                stride, bColumns);
    return ForwardRealPlane(static_cast<const std::uint16_t*>(samples), m_nWidth, m_nHeight,
                            fft_kernel::Kernels().forwardRealRow16U, row, col, bFull, &pOutRe, &pOutIm, pRe, pIm,
                            stride, bColumns);
}

bool C2DFFT::HalfColumnPass(const double* pSrcRe, const double* pSrcIm, double* pDstRe, double* pDstIm, bool bHermitian,
                            std::size_t stride, const double* pGain) const
{
    const KernelView col = ViewOf(m_col);
    return RunHalfColumns(pSrcRe, pSrcIm, pDstRe, pDstIm, m_nWidth, stride == 0 ? m_nWidth : stride, bHermitian, col,
                          pGain, std::min(m_nWidth / 2 + 1, m_nWidth));
}

bool C2DFFT::InverseRealRowPass(double* pRe, const double* pIm) const
{
    const KernelView row = ViewOf(m_row);
    const fft_kernel::InverseRealRowFn inverseRow = fft_kernel::Kernels().inverseRealRow;
    const std::size_t w = m_nWidth;
    const std::size_t h = m_nHeight;
    const double scale = 1.0 / static_cast<double>(static_cast<std::uint64_t>(w) * h);
    const std::size_t rowsPerBlock = std::min(h, fft_kernel::kRealRows);
    const bool stream = StreamPlanes(w, h, pRe, pIm);
    std::atomic<bool> failed{false};
    parallel_for(std::size_t{0}, RealBlockCount(h), [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * w * kLanes);
        if (!buf) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        const std::size_t y0 = block * fft_kernel::kRealRows;
        inverseRow(pRe, pIm, w, y0, rowsPerBlock, scale, pRe + y0 * w, w, row, buf, stream);
    });
    return !failed.load();
}

bool C2DFFT::InverseRealRowsTo(const double* pRe, const double* pIm, std::size_t stride, const RealRowsSink& sink) const
{
    const KernelView row = ViewOf(m_row);
    const fft_kernel::InverseRealRowFn inverseRow = fft_kernel::Kernels().inverseRealRow;
    const std::size_t w = m_nWidth;
    const std::size_t h = m_nHeight;
    const double scale = 1.0 / static_cast<double>(static_cast<std::uint64_t>(w) * h);
    const std::size_t rowsPerBlock = std::min(h, fft_kernel::kRealRows);
    std::atomic<bool> failed{false};
    parallel_for(std::size_t{0}, RealBlockCount(h), [&](std::size_t block) {
        double* buf = t_scratch.Get(2 * w * kLanes);
        // A block's real rows stay in the caches for the sink: never streamed.
        double* rows = t_realRows.Get(rowsPerBlock * w);
        if (!buf || !rows) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        const std::size_t y0 = block * fft_kernel::kRealRows;
        inverseRow(pRe, pIm, stride, y0, rowsPerBlock, scale, rows, w, row, buf, false);
        sink(y0, rowsPerBlock, rows);
    });
    return !failed.load();
}

void C2DFFT::HermitianSelfMirrorColumns(double* pRe, double* pIm, std::size_t stride, const double* pGain) const
{
    // The values the Hermitian gather of a whole spectrum reads for these columns, computed as
    // it computes them: 0.5 (a + b) as the real component, the imaginary one conjugated here and
    // again as the column pass gathers it, so that both routes give the same bits.
    const std::size_t w = m_nWidth;
    const std::size_t h = m_nHeight;
    const std::size_t s = stride == 0 ? w : stride;
    const std::size_t columns[2] = {0, w / 2};
    const std::size_t count = w / 2 == 0 ? 1 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t x = columns[i];
        for (std::size_t y = 0; y <= h / 2; ++y) {
            const std::size_t my = (h - y) & (h - 1);
            double aRe = pRe[y * s + x];
            double bRe = pRe[my * s + x];
            double aIm = pIm[y * s + x];
            double bIm = pIm[my * s + x];
            if (pGain) { // the products the gain gives these values first
                const std::size_t gs = std::min(w / 2 + 1, w);
                const double ga = pGain[y * gs + x];
                const double gb = pGain[my * gs + x];
                aRe *= ga;
                aIm *= ga;
                bRe *= gb;
                bIm *= gb;
            }
            pRe[y * s + x] = 0.5 * (aRe + bRe);
            pIm[y * s + x] = -(0.5 * (bIm - aIm));
            pRe[my * s + x] = 0.5 * (bRe + aRe);
            pIm[my * s + x] = -(0.5 * (aIm - bIm));
        }
    }
}

double* C2DFFT::InverseRealInPlace(double* pReal, double* pImag, Extent extent) const
{
    if (!IsValid() || !pReal || !pImag)
        return nullptr;
    // The Hermitian part of a half spectrum is the spectrum itself but in columns 0 and w/2,
    // the columns that are their own mirrors: they are made symmetric first.
    if (extent == Extent::Half)
        HermitianSelfMirrorColumns(pReal, pImag);
    if (!HalfColumnPass(pReal, pImag, pReal, pImag, extent == Extent::Full) || !InverseRealRowPass(pReal, pImag))
        return nullptr;
    return pReal;
}

bool C2DFFT::InverseRealHalfRows(double* pReal, double* pImag, const RealRowsSink& sink, const double* pGain) const
{
    if (!IsValid() || !pReal || !pImag || !sink)
        return false;
    const std::size_t stride = HalfStride(m_nWidth);
    HermitianSelfMirrorColumns(pReal, pImag, stride, pGain);
    return HalfColumnPass(pReal, pImag, pReal, pImag, false, stride, pGain)
           && InverseRealRowsTo(pReal, pImag, stride, sink);
}

bool C2DFFT::FilterRealHalfRows(double* pReal, double* pImag, const RealRowsSink& sink, const double* pGain) const
{
    if (!IsValid() || !pReal || !pImag || !sink)
        return false;
    const KernelView col = ViewOf(m_col);
    const fft_kernel::FilterColumnFn filterColumn = fft_kernel::Kernels().filterColumn;
    const std::size_t w = m_nWidth;
    const std::size_t stride = HalfStride(w);
    const std::size_t gainStride = std::min(w / 2 + 1, w);
    return ForEachHalfColumnBlock(w, col.n,
                                  [&](std::size_t x0, std::size_t cols, double* buf) {
                                      filterColumn(pReal, pImag, stride, w, x0, cols, pGain, gainStride, col, buf);
                                  })
           && InverseRealRowsTo(pReal, pImag, stride, sink);
}

double* C2DFFT::InverseReal(const double* pReal, const double* pImag, Extent extent) const
{
    if (!IsValid() || !pReal || !pImag)
        return nullptr;
    const std::size_t count = m_nWidth * m_nHeight;
    CMallocPtr<double> re(AllocPlane(count));
    CMallocPtr<double> work(m_pWorkPlane.exchange(nullptr));
    if (!work)
        work.reset(AllocPlane(count));
    bool ok = re && work;
    if (ok && extent == Extent::Half) {
        // The half is copied, its own-mirror columns made symmetric there (InverseRealInPlace).
        const std::size_t half = m_nWidth / 2 + 1;
        for (std::size_t y = 0; y < m_nHeight; ++y) {
            std::memcpy(re.get() + y * m_nWidth, pReal + y * m_nWidth, std::min(half, m_nWidth) * sizeof(double));
            std::memcpy(work.get() + y * m_nWidth, pImag + y * m_nWidth, std::min(half, m_nWidth) * sizeof(double));
        }
        HermitianSelfMirrorColumns(re.get(), work.get());
        ok = HalfColumnPass(re.get(), work.get(), re.get(), work.get(), false);
    } else if (ok) {
        ok = HalfColumnPass(pReal, pImag, re.get(), work.get(), true);
    }
    ok = ok && InverseRealRowPass(re.get(), work.get());
    double* pNone = nullptr;
    if (work && m_pWorkPlane.compare_exchange_strong(pNone, work.get()))
        work.release();
    return ok ? re.release() : nullptr;
}

bool C2DFFT::Forward8Bit(const BYTE* samples, double** ppReal, double** ppImag) const
{
    if (!ClearOutputs(ppReal, ppImag) || !IsValid() || !samples)
        return false;
    const KernelView row = ViewOf(m_row);
    const KernelView col = ViewOf(m_col);
    return ForwardPlane(static_cast<const std::uint8_t*>(samples), m_nWidth, m_nHeight,
                        fft_kernel::Kernels().forwardRow8, row, col, ppReal, ppImag);
}

bool C2DFFT::Forward16Bit(const void* samples, bool bSigned, double** ppReal, double** ppImag) const
{
    if (!ClearOutputs(ppReal, ppImag) || !IsValid() || !samples)
        return false;
    const KernelView row = ViewOf(m_row);
    const KernelView col = ViewOf(m_col);
    if (bSigned)
        return ForwardPlane(static_cast<const std::int16_t*>(samples), m_nWidth, m_nHeight,
                            fft_kernel::Kernels().forwardRow16S, row, col, ppReal, ppImag);
    return ForwardPlane(static_cast<const std::uint16_t*>(samples), m_nWidth, m_nHeight,
                        fft_kernel::Kernels().forwardRow16U, row, col, ppReal, ppImag);
}

bool C2DFFT::ColumnPass(const double* pSrcRe, const double* pSrcIm, double* pDstRe, double* pDstIm,
                        bool bConjugate) const
{
    const KernelView col = ViewOf(m_col);
    return RunColumns(pSrcRe, pSrcIm, pDstRe, pDstIm, m_nWidth, bConjugate, col);
}

bool C2DFFT::InverseRowPass(double* pRe, double* pIm, bool bKeepImag) const
{
    const KernelView row = ViewOf(m_row);
    const fft_kernel::InverseRowFn inverseRow = fft_kernel::Kernels().inverseRow;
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
    // The imaginary parts between the passes go to the plan's working plane, taken for this call
    // (a concurrent call makes its own) and kept for the next one: a plane of fresh memory would
    // cost more than the transform.
    CMallocPtr<double> work(m_pWorkPlane.exchange(nullptr));
    if (!work)
        work.reset(AllocPlane(count));
    const bool ok = re && work && ColumnPass(pReal, pImag, re.get(), work.get(), true)
                    && InverseRowPass(re.get(), work.get(), false);
    double* pNone = nullptr;
    if (work && m_pWorkPlane.compare_exchange_strong(pNone, work.get()))
        work.release();
    return ok ? re.release() : nullptr;
}
