// Every kernel set the processor runs (the portable one always) against Transform1D, line by
// line: forward rows of each sample type, columns, inverse rows.
#include "engine/C2DFFTKernel.h"

#include "engine/C2DFFT.h"
#include "engine/PlaneBuffer.h"
#include "platform/MallocPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using fft_kernel::KernelSet;
using fft_kernel::kLanes;

/// The kernel tables of one length, and the plan whose row tables Transform1D takes.
struct Tables
{
    explicit Tables(std::size_t n)
        : plan(n, 1), bitReverse(n), twiddles(std::max<std::size_t>(fft_kernel::TwiddleCount(n), 1))
    {
        fft_kernel::FillTables(n, bitReverse.data(), twiddles.data());
    }
    fft_kernel::KernelView View() const { return {plan.m_nWidth, bitReverse.data(), twiddles.data()}; }
    /// Transform1D of n values in place.
    void Reference(double* re, double* im) const
    {
        ASSERT_TRUE(C2DFFT::Transform1D(re, im, plan.m_nWidth, plan.RowTables()));
    }

    C2DFFT plan;
    std::vector<std::uint32_t> bitReverse;
    std::vector<double> twiddles;
};

/// A 64-byte aligned plane of count doubles filled with a value no kernel writes.
CMallocPtr<double> Plane(std::size_t count)
{
    CMallocPtr<double> p(AllocPlane(count));
    std::fill(p.get(), p.get() + count, -12345.0);
    return p;
}

std::vector<double> Random(std::size_t count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1e4, 1e4);
    std::vector<double> v(count);
    for (double& d : v)
        d = dist(gen);
    return v;
}

/// Compares the values of a line (every stride-th value from first) with the reference, relative
/// to the reference's largest magnitude; without im, the real parts alone.
void ExpectLine(const double* re, const double* im, std::size_t first, std::size_t stride,
                const std::vector<double>& refRe, const std::vector<double>& refIm)
{
    double largest = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < refRe.size(); ++i) {
        largest = std::max(largest, im ? std::hypot(refRe[i], refIm[i]) : std::abs(refRe[i]));
        const double dIm = im ? im[first + i * stride] - refIm[i] : 0.0;
        worst = std::max(worst, std::hypot(re[first + i * stride] - refRe[i], dIm));
    }
    EXPECT_LE(worst, 1e-12 * std::max(largest, 1.0));
}

double Sign(std::size_t x, std::size_t y)
{
    return ((x + y) & 1) ? -1.0 : 1.0;
}

// Lengths of even and odd powers of two, below a block, and above the depth-first level.
const std::size_t kLengths[] = {1, 2, 4, 8, 16, 32, 128, 512, 1024, 4096};

class C2DFFTKernelTest : public testing::TestWithParam<const KernelSet*>
{};

TEST_P(C2DFFTKernelTest, ForwardRowsMatchTransform1D)
{
    const KernelSet& set = *GetParam();
    for (const std::size_t n : kLengths) {
        const Tables tables(n);
        // A full block (the second of a plane) and a short one (a plane of fewer rows), each
        // also written past the caches where the rows allow it.
        for (const std::size_t rows : {kLanes, std::size_t{3}}) {
            const std::size_t y0 = rows == kLanes ? kLanes : 0;
            for (const bool bStream : {false, true}) {
                if (bStream && n % kLanes != 0)
                    continue;
                SCOPED_TRACE(std::to_string(n) + " long, " + std::to_string(rows) + " rows"
                             + (bStream ? ", streamed" : ""));
                const std::size_t count = (y0 + rows) * n;
                std::mt19937 gen(static_cast<unsigned>(n + rows));
                std::vector<std::uint8_t> bytes(count);
                std::vector<std::uint16_t> words(count);
                for (std::size_t i = 0; i < count; ++i) {
                    bytes[i] = static_cast<std::uint8_t>(gen());
                    words[i] = static_cast<std::uint16_t>(gen());
                }
                std::vector<double> buf(2 * n * kLanes);
                const auto check = [&](auto* samples, auto rowFn) {
                    CMallocPtr<double> re = Plane(count);
                    CMallocPtr<double> im = Plane(count);
                    rowFn(samples, y0, rows, re.get(), im.get(), tables.View(), buf.data(), bStream);
                    for (std::size_t y = y0; y < y0 + rows; ++y) {
                        std::vector<double> refRe(n), refIm(n, 0.0);
                        for (std::size_t x = 0; x < n; ++x)
                            refRe[x] = Sign(x, y) * static_cast<double>(samples[y * n + x]);
                        tables.Reference(refRe.data(), refIm.data());
                        ExpectLine(re.get(), im.get(), y * n, 1, refRe, refIm);
                    }
                    if (y0 > 0) { // rows outside the block stay untouched
                        EXPECT_EQ(re.get()[0], -12345.0);
                    }
                };
                check(bytes.data(), set.forwardRow8);
                check(words.data(), set.forwardRow16U);
                check(reinterpret_cast<const std::int16_t*>(words.data()), set.forwardRow16S);
            }
        }
    }
}

TEST_P(C2DFFTKernelTest, ColumnsMatchTransform1D)
{
    const KernelSet& set = *GetParam();
    // Planes narrower than a block, one block wide, and wide enough for a second column call.
    for (const std::size_t w : {std::size_t{4}, std::size_t{8}, std::size_t{64}}) {
        const std::size_t cols = std::min(w, fft_kernel::kColumnBlock);
        const std::size_t x0 = w - cols;
        for (const std::size_t h : kLengths) {
            const Tables tables(h);
            const auto srcRe = Random(w * h, 1);
            const auto srcIm = Random(w * h, 2);
            std::vector<double> buf(2 * h * std::max(cols, kLanes));
            for (const bool bConjugate : {false, true})
                for (const bool bInPlace : {false, true}) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (bConjugate ? ", conjugate" : "")
                                 + (bInPlace ? ", in place" : ""));
                    std::vector<double> inRe = srcRe, inIm = srcIm;
                    std::vector<double> outRe(w * h, -12345.0), outIm(w * h, -12345.0);
                    double* dstRe = bInPlace ? inRe.data() : outRe.data();
                    double* dstIm = bInPlace ? inIm.data() : outIm.data();
                    set.column(inRe.data(), inIm.data(), dstRe, dstIm, w, x0, cols, bConjugate, tables.View(),
                               buf.data());
                    for (std::size_t x = x0; x < x0 + cols; ++x) {
                        std::vector<double> refRe(h), refIm(h);
                        for (std::size_t y = 0; y < h; ++y) {
                            refRe[y] = srcRe[y * w + x];
                            refIm[y] = bConjugate ? -srcIm[y * w + x] : srcIm[y * w + x];
                        }
                        tables.Reference(refRe.data(), refIm.data());
                        ExpectLine(dstRe, dstIm, x, w, refRe, refIm);
                    }
                    if (x0 > 0) { // columns outside the call stay as they were
                        EXPECT_EQ(dstRe[0], bInPlace ? srcRe[0] : -12345.0);
                        EXPECT_EQ(dstIm[(h - 1) * w], bInPlace ? srcIm[(h - 1) * w] : -12345.0);
                    }
                }
        }
    }
}

TEST_P(C2DFFTKernelTest, InverseRowsMatchTransform1D)
{
    const KernelSet& set = *GetParam();
    for (const std::size_t n : kLengths) {
        const Tables tables(n);
        std::vector<double> buf(2 * n * kLanes);
        for (const std::size_t rows : {kLanes, std::size_t{5}}) {
            const std::size_t y0 = rows == kLanes ? kLanes : 0;
            const std::size_t count = (y0 + rows) * n;
            const double scale = 1.0 / 64.0;
            const auto srcRe = Random(count, 3);
            const auto srcIm = Random(count, 4);
            for (const bool bKeepImag : {false, true})
                for (const bool bStream : {false, true}) {
                    if (bStream && n % kLanes != 0)
                        continue;
                    SCOPED_TRACE(std::to_string(n) + " long, " + std::to_string(rows) + " rows"
                                 + (bKeepImag ? ", imaginary kept" : "") + (bStream ? ", streamed" : ""));
                    CMallocPtr<double> re = Plane(count);
                    CMallocPtr<double> im = Plane(count);
                    std::memcpy(re.get(), srcRe.data(), count * sizeof(double));
                    std::memcpy(im.get(), srcIm.data(), count * sizeof(double));
                    set.inverseRow(re.get(), im.get(), y0, rows, scale, bKeepImag, tables.View(), buf.data(), bStream);
                    for (std::size_t y = y0; y < y0 + rows; ++y) {
                        std::vector<double> refRe(srcRe.begin() + y * n, srcRe.begin() + (y + 1) * n);
                        std::vector<double> refIm(srcIm.begin() + y * n, srcIm.begin() + (y + 1) * n);
                        tables.Reference(refRe.data(), refIm.data());
                        std::vector<double> scaled(n);
                        for (std::size_t x = 0; x < n; ++x)
                            scaled[x] = refRe[x] * scale * Sign(x, y);
                        ExpectLine(re.get(), nullptr, y * n, 1, scaled, refIm);
                        if (bKeepImag)
                            ExpectLine(im.get(), nullptr, y * n, 1, refIm, refIm);
                        else
                            EXPECT_EQ(std::memcmp(im.get() + y * n, srcIm.data() + y * n, n * sizeof(double)), 0);
                    }
                }
        }
    }
}

// The real-data forms: two rows a lane forward (the half of each row's spectrum), the
// Hermitian columns of the real-output inverse, and its rows from half rows.
TEST_P(C2DFFTKernelTest, RealFormsMatchTransform1D)
{
    const KernelSet& set = *GetParam();
    for (const std::size_t n : kLengths) {
        const Tables tables(n);
        const std::size_t half = n / 2;
        std::vector<double> buf(2 * n * std::max(fft_kernel::kColumnBlock, kLanes));
        // A full block of two rows a lane (the second of a plane), one whose second rows are
        // short, and one of fewer rows than lanes.
        for (const std::size_t rows : {fft_kernel::kRealRows, std::size_t{11}, std::size_t{3}}) {
            SCOPED_TRACE(std::to_string(n) + " long, " + std::to_string(rows) + " rows");
            const std::size_t y0 = rows == fft_kernel::kRealRows ? rows : 0;
            const std::size_t count = (y0 + rows) * n;
            std::mt19937 gen(static_cast<unsigned>(n + rows));
            std::vector<std::uint16_t> words(count);
            for (std::uint16_t& v : words)
                v = static_cast<std::uint16_t>(gen());
            CMallocPtr<double> re = Plane(count);
            CMallocPtr<double> im = Plane(count);
            set.forwardRealRow16S(reinterpret_cast<const std::int16_t*>(words.data()), y0, rows, re.get(), im.get(), n,
                                  tables.View(), buf.data(), false);
            for (std::size_t y = y0; y < y0 + rows; ++y) {
                std::vector<double> refRe(n), refIm(n, 0.0);
                for (std::size_t x = 0; x < n; ++x)
                    refRe[x] = Sign(x, y) * static_cast<std::int16_t>(words[y * n + x]);
                tables.Reference(refRe.data(), refIm.data());
                refRe.resize(half + 1);
                refIm.resize(half + 1);
                ExpectLine(re.get(), im.get(), y * n, 1, refRe, refIm);
                if (half + 1 < n) { // the mirror half is not written
                    EXPECT_EQ(re.get()[y * n + n - 1], -12345.0);
                }
            }

            // Half rows of any values: the imaginary parts at 0 and n/2 count as 0.
            const auto srcRe = Random(count, 7);
            const auto srcIm = Random(count, 8);
            std::memcpy(re.get(), srcRe.data(), count * sizeof(double));
            std::memcpy(im.get(), srcIm.data(), count * sizeof(double));
            const double scale = 1.0 / 64.0;
            set.inverseRealRow(re.get(), im.get(), n, y0, rows, scale, re.get() + y0 * n, n, tables.View(), buf.data(),
                               false);
            for (std::size_t y = y0; y < y0 + rows; ++y) {
                std::vector<double> refRe(n), refIm(n);
                for (std::size_t x = 0; x <= half; ++x) {
                    const bool bEdge = x == 0 || x == half;
                    refRe[x] = srcRe[y * n + x];
                    refIm[x] = bEdge ? 0.0 : srcIm[y * n + x];
                    refRe[(n - x) % n] = refRe[x];
                    refIm[(n - x) % n] = -refIm[x];
                }
                tables.Reference(refRe.data(), refIm.data());
                for (std::size_t x = 0; x < n; ++x)
                    refRe[x] *= scale * Sign(x, y);
                ExpectLine(re.get(), nullptr, y * n, 1, refRe, refIm);
            }
        }

        // Hermitian columns, in place: the first block of the half and the column w/2.
        for (const std::size_t w : {std::size_t{4}, std::size_t{64}}) {
            const std::size_t h = n;
            const auto srcRe = Random(w * h, 9);
            const auto srcIm = Random(w * h, 10);
            for (const std::size_t x0 : {std::size_t{0}, w / 2}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " from " + std::to_string(x0));
                const std::size_t cols = x0 == 0 ? std::min(w / 2, fft_kernel::kColumnBlock) : 1;
                std::vector<double> inRe = srcRe, inIm = srcIm;
                set.hermitianColumn(inRe.data(), inIm.data(), inRe.data(), inIm.data(), w, x0, cols, tables.View(),
                                    buf.data(), false);
                for (std::size_t x = x0; x < x0 + cols; ++x) {
                    std::vector<double> refRe(h), refIm(h);
                    for (std::size_t y = 0; y < h; ++y) {
                        const std::size_t m = ((h - y) % h) * w + (w - x) % w;
                        refRe[y] = 0.5 * (srcRe[y * w + x] + srcRe[m]);
                        refIm[y] = 0.5 * (srcIm[m] - srcIm[y * w + x]);
                    }
                    tables.Reference(refRe.data(), refIm.data());
                    ExpectLine(inRe.data(), inIm.data(), x, w, refRe, refIm);
                }

                // The forward half columns with their mirrors: column w - u holds the
                // conjugate of column u with the rows reversed (columns 0 and w/2 have none).
                std::vector<double> outRe(w * h, -12345.0), outIm(w * h, -12345.0);
                set.mirrorColumn(srcRe.data(), srcIm.data(), outRe.data(), outIm.data(), w, x0, cols, false,
                                 tables.View(), buf.data(), false);
                for (std::size_t x = x0; x < x0 + cols; ++x) {
                    std::vector<double> refRe(h), refIm(h);
                    for (std::size_t y = 0; y < h; ++y) {
                        refRe[y] = srcRe[y * w + x];
                        refIm[y] = srcIm[y * w + x];
                    }
                    tables.Reference(refRe.data(), refIm.data());
                    ExpectLine(outRe.data(), outIm.data(), x, w, refRe, refIm);
                    const bool bOwnMirror = x == 0 || 2 * x == w;
                    for (std::size_t y = 0; y < h; ++y) {
                        const std::size_t m = ((h - y) % h) * w + (w - x) % w;
                        if (!bOwnMirror) {
                            EXPECT_EQ(outRe[m], outRe[y * w + x]);
                            EXPECT_EQ(outIm[m], -outIm[y * w + x]);
                        }
                    }
                }
            }
        }
    }
}

/// Index of the first value whose bits differ between a and b, or count when none does.
std::size_t FirstDifference(const double* a, const double* b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (std::memcmp(a + i, b + i, sizeof(double)) != 0)
            return i;
    return count;
}

/// The columns of the full real forward transform, as the transform runs them: the half's
/// blocks, then column w/2, each column also written to its mirror; in place.
void MirrorColumns(const KernelSet& set, double* re, double* im, std::size_t w, const fft_kernel::KernelView& col,
                   bool bStream)
{
    const std::size_t half = w / 2;
    const std::size_t cols = std::min(std::max<std::size_t>(half, 1), fft_kernel::kColumnBlock);
    std::vector<double> buf(2 * col.n * std::max(cols, kLanes));
    for (std::size_t x0 = 0; x0 + cols <= half; x0 += cols)
        set.mirrorColumn(re, im, re, im, w, x0, cols, false, col, buf.data(), bStream);
    set.mirrorColumn(re, im, re, im, w, half, 1, false, col, buf.data(), bStream);
}

// Writes past the caches change where values go through, never a value or its place: the
// streamed real rows and mirror columns give the plain calls' bits, the columns they leave
// alone included.
TEST_P(C2DFFTKernelTest, StreamedRealFormsGiveThePlainBits)
{
    const KernelSet& set = *GetParam();
    for (const std::size_t n : {std::size_t{8}, std::size_t{64}, std::size_t{1024}}) {
        const Tables tables(n);
        std::vector<double> buf(2 * n * kLanes);
        // A full block of two rows a lane, one whose second rows are short, one of few rows.
        for (const std::size_t rows : {fft_kernel::kRealRows, std::size_t{11}, std::size_t{3}}) {
            SCOPED_TRACE(std::to_string(n) + " long, " + std::to_string(rows) + " rows");
            const std::size_t y0 = rows == fft_kernel::kRealRows ? rows : 0;
            const std::size_t count = (y0 + rows) * n;
            std::mt19937 gen(static_cast<unsigned>(n * rows));
            std::vector<std::uint16_t> words(count);
            for (std::uint16_t& v : words)
                v = static_cast<std::uint16_t>(gen());
            std::vector<std::uint8_t> bytes(words.begin(), words.end());
            const auto check = [&](auto* samples, auto rowFn) {
                CMallocPtr<double> re[2] = {Plane(count), Plane(count)};
                CMallocPtr<double> im[2] = {Plane(count), Plane(count)};
                for (int stream = 0; stream < 2; ++stream)
                    rowFn(samples, y0, rows, re[stream].get(), im[stream].get(), n, tables.View(), buf.data(),
                          stream == 1);
                EXPECT_EQ(FirstDifference(re[0].get(), re[1].get(), count), count);
                EXPECT_EQ(FirstDifference(im[0].get(), im[1].get(), count), count);
            };
            check(bytes.data(), set.forwardRealRow8);
            check(words.data(), set.forwardRealRow16U);
            check(reinterpret_cast<const std::int16_t*>(words.data()), set.forwardRealRow16S);
        }
    }
    // Planes whose half is one group, one block, several blocks; columns of one value and more.
    for (const std::size_t w : {std::size_t{16}, std::size_t{64}, std::size_t{256}}) {
        for (const std::size_t h : {std::size_t{1}, std::size_t{8}, std::size_t{128}}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const Tables tables(h);
            const auto srcRe = Random(w * h, 11);
            const auto srcIm = Random(w * h, 12);
            CMallocPtr<double> re[2] = {Plane(w * h), Plane(w * h)};
            CMallocPtr<double> im[2] = {Plane(w * h), Plane(w * h)};
            for (int stream = 0; stream < 2; ++stream) {
                // Only the half is set: the mirror half keeps the fill value until written.
                for (std::size_t y = 0; y < h; ++y) {
                    std::memcpy(re[stream].get() + y * w, srcRe.data() + y * w, (w / 2 + 1) * sizeof(double));
                    std::memcpy(im[stream].get() + y * w, srcIm.data() + y * w, (w / 2 + 1) * sizeof(double));
                }
                MirrorColumns(set, re[stream].get(), im[stream].get(), w, tables.View(), stream == 1);
            }
            EXPECT_EQ(FirstDifference(re[0].get(), re[1].get(), w * h), w * h);
            EXPECT_EQ(FirstDifference(im[0].get(), im[1].get(), w * h), w * h);
            EXPECT_EQ(std::count(re[0].get(), re[0].get() + w * h, -12345.0), 0); // every value written

            // The inverse's Hermitian columns into new planes: the half, the rest left alone.
            CMallocPtr<double> outRe[2] = {Plane(w * h), Plane(w * h)};
            CMallocPtr<double> outIm[2] = {Plane(w * h), Plane(w * h)};
            const std::size_t cols = std::min(w / 2, fft_kernel::kColumnBlock);
            std::vector<double> buf(2 * h * std::max(cols, kLanes));
            for (int stream = 0; stream < 2; ++stream) {
                std::fill(outRe[stream].get(), outRe[stream].get() + w * h, -12345.0);
                std::fill(outIm[stream].get(), outIm[stream].get() + w * h, -12345.0);
                for (std::size_t x0 = 0; x0 < w / 2; x0 += cols)
                    set.hermitianColumn(srcRe.data(), srcIm.data(), outRe[stream].get(), outIm[stream].get(), w, x0,
                                        cols, tables.View(), buf.data(), stream == 1);
                set.hermitianColumn(srcRe.data(), srcIm.data(), outRe[stream].get(), outIm[stream].get(), w, w / 2, 1,
                                    tables.View(), buf.data(), stream == 1);
            }
            EXPECT_EQ(FirstDifference(outRe[0].get(), outRe[1].get(), w * h), w * h);
            EXPECT_EQ(FirstDifference(outIm[0].get(), outIm[1].get(), w * h), w * h);
            EXPECT_EQ(std::count(outRe[1].get(), outRe[1].get() + w * h, -12345.0), h * (w / 2 - 1));
        }
    }
}

// The gain taken on the way into the columns gives the bits of the gain multiplied into the
// planes first: whole groups (column 0's block and later ones) and a block narrower than a
// group, conjugated or not, with a row stride wider than the columns. Column 0 is taken as it
// is, whatever its gain.
TEST_P(C2DFFTKernelTest, GainOnTheWayGivesTheBitsOfTheGainFirst)
{
    const KernelSet& set = *GetParam();
    const std::size_t h = 64;
    const std::size_t stride = 72; // rows of the planes
    const std::size_t gainStride = 65;
    const Tables tables(h);
    const auto srcRe = Random(h * stride, 21);
    const auto srcIm = Random(h * stride, 22);
    std::vector<double> gain = Random(h * gainStride, 23);
    for (double& g : gain)
        g = std::abs(g) / 1e4;
    struct Block
    {
        std::size_t x0, cols;
    };
    for (const Block block : {Block{0, 32}, Block{32, 32}, Block{8, 8}, Block{0, 3}, Block{64, 1}}) {
        for (const bool bConjugate : {false, true}) {
            SCOPED_TRACE(std::to_string(block.x0) + "+" + std::to_string(block.cols) + (bConjugate ? " conj" : ""));
            std::vector<double> buf(2 * h * std::max(block.cols, kLanes));
            // First the gain over the planes (column 0 left as it is), then the plain columns.
            std::vector<double> mulRe = srcRe, mulIm = srcIm;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 1; x < 72 && x < gainStride; ++x) {
                    mulRe[y * stride + x] *= gain[y * gainStride + x];
                    mulIm[y * stride + x] *= gain[y * gainStride + x];
                }
            CMallocPtr<double> plainRe = Plane(h * stride), plainIm = Plane(h * stride);
            set.column(mulRe.data(), mulIm.data(), plainRe.get(), plainIm.get(), stride, block.x0, block.cols,
                       bConjugate, tables.View(), buf.data());
            CMallocPtr<double> gainRe = Plane(h * stride), gainIm = Plane(h * stride);
            set.columnGain(srcRe.data(), srcIm.data(), gainRe.get(), gainIm.get(), stride, block.x0, block.cols,
                           bConjugate, gain.data(), gainStride, tables.View(), buf.data());
            EXPECT_EQ(FirstDifference(plainRe.get(), gainRe.get(), h * stride), h * stride);
            EXPECT_EQ(FirstDifference(plainIm.get(), gainIm.get(), h * stride), h * stride);
            EXPECT_EQ(std::count(gainRe.get(), gainRe.get() + h * stride, -12345.0),
                      static_cast<std::ptrdiff_t>(h * (stride - block.cols)));
        }
    }
}

// The fused column pass of a filtered half gives the bits of the two passes it replaces, run
// by the same set with the spectrum between them: the forward columns, the gain multiplied
// into the spectrum, the self-mirror columns 0 and w/2 by their Hermitian part and the
// others by the gain on the way, conjugated, into the inverse's columns. Blocks of whole
// groups, blocks narrower than a group, lone columns, a 1-row plane and planes 1 and 2
// columns wide; gains with zeros, and none.
TEST_P(C2DFFTKernelTest, FusedColumnsGiveTheBitsOfBothPasses)
{
    const KernelSet& set = *GetParam();
    struct Block
    {
        std::size_t x0, cols;
    };
    struct Case
    {
        std::size_t w, h;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {64, 64, {{0, 32}, {32, 1}, {8, 8}, {8, 16}, {16, 3}, {24, 8}}},
        {64, 512, {{0, 32}, {32, 1}, {8, 24}}},
        {64, 1, {{0, 32}, {32, 1}, {5, 2}}},
        {16, 8, {{0, 8}, {8, 1}, {1, 7}}},
        {2, 32, {{0, 1}, {1, 1}}},
        {1, 16, {{0, 1}}},
    };
    for (const Case& c : cases) {
        const std::size_t w = c.w, h = c.h;
        const std::size_t n = w * h;
        const std::size_t gainStride = std::min(w / 2 + 1, w);
        const Tables tables(h);
        const auto srcRe = Random(n, static_cast<unsigned>(31 + w + h));
        const auto srcIm = Random(n, static_cast<unsigned>(32 + w + h));
        std::vector<double> gain = Random(h * gainStride, 33);
        for (std::size_t i = 0; i < gain.size(); ++i) // Butterworth-like values, every third 0
            gain[i] = i % 3 == 0 ? 0.0 : std::abs(gain[i]) / 1e4;
        for (const Block block : c.blocks) {
            for (const bool bGain : {true, false}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(block.x0) + "+"
                             + std::to_string(block.cols) + (bGain ? " gain" : ""));
                std::vector<double> buf(2 * h * std::max(block.cols, kLanes));
                // The forward columns, the spectrum left in the planes.
                CMallocPtr<double> specRe = Plane(n), specIm = Plane(n);
                std::copy(srcRe.begin(), srcRe.end(), specRe.get());
                std::copy(srcIm.begin(), srcIm.end(), specIm.get());
                set.column(specRe.get(), specIm.get(), specRe.get(), specIm.get(), w, block.x0, block.cols, false,
                           tables.View(), buf.data());
                // The inverse's columns: the gain on the way for the others ...
                CMallocPtr<double> wantRe = Plane(n), wantIm = Plane(n);
                if (bGain)
                    set.columnGain(specRe.get(), specIm.get(), wantRe.get(), wantIm.get(), w, block.x0, block.cols,
                                   true, gain.data(), gainStride, tables.View(), buf.data());
                else
                    set.column(specRe.get(), specIm.get(), wantRe.get(), wantIm.get(), w, block.x0, block.cols, true,
                               tables.View(), buf.data());
                // ... and the Hermitian part of the products for the self-mirror columns.
                for (std::size_t u = block.x0; u < block.x0 + block.cols; ++u) {
                    if (u != 0 && u != w / 2)
                        continue;
                    std::vector<double> pRe(specRe.get(), specRe.get() + n), pIm(specIm.get(), specIm.get() + n);
                    for (std::size_t y = 0; y < h && bGain; ++y) {
                        pRe[y * w + u] *= gain[y * gainStride + u];
                        pIm[y * w + u] *= gain[y * gainStride + u];
                    }
                    CMallocPtr<double> hRe = Plane(n), hIm = Plane(n);
                    set.hermitianColumn(pRe.data(), pIm.data(), hRe.get(), hIm.get(), w, u, 1, tables.View(),
                                        buf.data(), false);
                    for (std::size_t y = 0; y < h; ++y) {
                        wantRe.get()[y * w + u] = hRe.get()[y * w + u];
                        wantIm.get()[y * w + u] = hIm.get()[y * w + u];
                    }
                }
                // The fused pass over the rows' output, in place; columns outside the block kept.
                CMallocPtr<double> gotRe = Plane(n), gotIm = Plane(n);
                std::copy(srcRe.begin(), srcRe.end(), gotRe.get());
                std::copy(srcIm.begin(), srcIm.end(), gotIm.get());
                set.filterColumn(gotRe.get(), gotIm.get(), w, w, block.x0, block.cols, bGain ? gain.data() : nullptr,
                                 gainStride, tables.View(), buf.data());
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x) {
                        if (x >= block.x0 && x < block.x0 + block.cols)
                            continue;
                        wantRe.get()[y * w + x] = srcRe[y * w + x];
                        wantIm.get()[y * w + x] = srcIm[y * w + x];
                    }
                EXPECT_EQ(FirstDifference(wantRe.get(), gotRe.get(), n), n);
                EXPECT_EQ(FirstDifference(wantIm.get(), gotIm.get(), n), n);
            }
        }
    }
}

std::vector<const KernelSet*> Sets()
{
    const auto sets = fft_kernel::RunnableKernels();
    return {sets.begin(), sets.end()};
}

INSTANTIATE_TEST_SUITE_P(Runnable, C2DFFTKernelTest, testing::ValuesIn(Sets()),
                         [](const testing::TestParamInfo<const KernelSet*>& info) {
                             return std::string(info.param->name);
                         });

/// Every kernel of a set run once on a square plane of side n, from the same samples, gain and
/// spectra whatever the set: the outputs one after the other.
std::vector<double> EveryKernelsOutputs(const KernelSet& set, std::size_t n)
{
    const Tables tables(n);
    const fft_kernel::KernelView k = tables.View();
    const std::size_t count = n * n;
    std::mt19937 gen(static_cast<unsigned>(n));
    std::vector<std::uint16_t> words(count);
    for (std::uint16_t& v : words)
        v = static_cast<std::uint16_t>(gen());
    const auto srcRe = Random(count, 3);
    const auto srcIm = Random(count, 4);
    const auto gain = Random(count, 5);
    std::vector<double> buf(2 * n * std::max(fft_kernel::kColumnBlock, kLanes));
    std::vector<double> out;
    const auto keep = [&out](const double* p, std::size_t values) { out.insert(out.end(), p, p + values); };
    const std::size_t cols = std::min(n, fft_kernel::kColumnBlock);

    CMallocPtr<double> re = Plane(count);
    CMallocPtr<double> im = Plane(count);
    for (std::size_t y0 = 0; y0 < n; y0 += kLanes)
        set.forwardRow16S(reinterpret_cast<const std::int16_t*>(words.data()), y0, std::min(kLanes, n - y0), re.get(),
                          im.get(), k, buf.data(), false);
    keep(re.get(), count);
    keep(im.get(), count);
    for (std::size_t y0 = 0; y0 < n; y0 += fft_kernel::kRealRows)
        set.forwardRealRow16U(words.data(), y0, std::min(fft_kernel::kRealRows, n - y0), re.get(), im.get(), n, k,
                              buf.data(), false);
    keep(re.get(), count);
    keep(im.get(), count);
    const auto columns = [&](auto call) {
        std::copy(srcRe.begin(), srcRe.end(), re.get());
        std::copy(srcIm.begin(), srcIm.end(), im.get());
        for (std::size_t x0 = 0; x0 < n; x0 += cols)
            call(x0);
        keep(re.get(), count);
        keep(im.get(), count);
    };
    columns(
        [&](std::size_t x0) { set.column(re.get(), im.get(), re.get(), im.get(), n, x0, cols, true, k, buf.data()); });
    columns([&](std::size_t x0) {
        set.columnGain(re.get(), im.get(), re.get(), im.get(), n, x0, cols, false, gain.data(), n, k, buf.data());
    });
    // The fused pass over a half: its blocks as the transforms cut them, column n/2 alone.
    columns([&](std::size_t x0) {
        if (x0 != 0)
            return;
        for (std::size_t u = 0; u < n / 2; u += cols)
            set.filterColumn(re.get(), im.get(), n, n, u, std::min(cols, n / 2 - u), gain.data(), n, k, buf.data());
        set.filterColumn(re.get(), im.get(), n, n, n / 2, 1, gain.data(), n, k, buf.data());
    });
    CMallocPtr<double> dstRe = Plane(count);
    CMallocPtr<double> dstIm = Plane(count);
    for (std::size_t x0 = 0; x0 < n; x0 += cols)
        set.hermitianColumn(srcRe.data(), srcIm.data(), dstRe.get(), dstIm.get(), n, x0, cols, k, buf.data(), false);
    keep(dstRe.get(), count);
    keep(dstIm.get(), count);
    columns([&](std::size_t) {});
    MirrorColumns(set, re.get(), im.get(), n, k, false);
    keep(re.get(), count);
    keep(im.get(), count);
    columns([&](std::size_t x0) {
        if (x0 == 0)
            for (std::size_t y0 = 0; y0 < n; y0 += kLanes)
                set.inverseRow(re.get(), im.get(), y0, std::min(kLanes, n - y0), 1.0 / double(count), true, k,
                               buf.data(), false);
    });
    CMallocPtr<double> real = Plane(count);
    for (std::size_t y0 = 0; y0 < n; y0 += fft_kernel::kRealRows)
        set.inverseRealRow(srcRe.data(), srcIm.data(), n, y0, std::min(fft_kernel::kRealRows, n - y0),
                           1.0 / double(count), real.get() + y0 * n, n, k, buf.data(), false);
    keep(real.get(), count);
    return out;
}

// The sets differ in vector width only: every kernel of every set gives the portable set's bits
// (a set whose compiler fused a multiply and an add would round differently), at lengths
// below a block, of even and odd powers of two, and above the depth-first level.
TEST(C2DFFTKernelChoiceTest, EverySetGivesThePortableSetsBits)
{
    const auto sets = fft_kernel::RunnableKernels();
    for (const std::size_t n : {4, 8, 16, 32, 64, 256, 512}) {
        const std::vector<double> portable = EveryKernelsOutputs(*sets.front(), n);
        for (const KernelSet* set : sets.subspan(1)) {
            SCOPED_TRACE(std::string(set->name) + ", side " + std::to_string(n));
            const std::vector<double> outputs = EveryKernelsOutputs(*set, n);
            ASSERT_EQ(outputs.size(), portable.size());
            EXPECT_EQ(FirstDifference(outputs.data(), portable.data(), outputs.size()), outputs.size());
        }
    }
}

TEST(C2DFFTKernelChoiceTest, TransformsUseTheWidestRunnableSet)
{
    const auto sets = fft_kernel::RunnableKernels();
    ASSERT_FALSE(sets.empty());
    EXPECT_STREQ(sets.front()->name, "Portable");
    EXPECT_EQ(&fft_kernel::Kernels(), sets.back());
}

} // namespace

// The transforms stream their writes only for planes too big for the caches: such a plane's
// real forward transform, whole and half, has the bits of the plain passes run block by block.
TEST(C2DFFTKernelChoiceTest, LargeRealForwardHasThePlainPassesBits)
{
    const std::size_t w = 4096;
    const std::size_t h = 1024; // 4M values: written past the caches
    const KernelSet& set = fft_kernel::Kernels();
    const Tables rowTables(w);
    const Tables colTables(h);
    std::mt19937 gen(5);
    std::vector<std::uint16_t> words(w * h);
    for (std::uint16_t& v : words)
        v = static_cast<std::uint16_t>(gen());

    CMallocPtr<double> re = Plane(w * h);
    CMallocPtr<double> im = Plane(w * h);
    std::vector<double> buf(2 * w * kLanes);
    for (std::size_t y0 = 0; y0 < h; y0 += fft_kernel::kRealRows)
        set.forwardRealRow16U(words.data(), y0, fft_kernel::kRealRows, re.get(), im.get(), w, rowTables.View(),
                              buf.data(), false);
    MirrorColumns(set, re.get(), im.get(), w, colTables.View(), false);

    const C2DFFT plan(w, h);
    for (const C2DFFT::Extent extent : {C2DFFT::Extent::Full, C2DFFT::Extent::Half}) {
        const bool bFull = extent == C2DFFT::Extent::Full;
        SCOPED_TRACE(bFull ? "whole" : "half");
        double* pRe = nullptr;
        double* pIm = nullptr;
        ASSERT_TRUE(plan.ForwardReal16Bit(words.data(), false, &pRe, &pIm, extent));
        const CMallocPtr<double> outRe(pRe);
        const CMallocPtr<double> outIm(pIm);
        const std::size_t cols = bFull ? w : w / 2 + 1;
        for (std::size_t y = 0; y < h; ++y) {
            ASSERT_EQ(FirstDifference(re.get() + y * w, outRe.get() + y * w, cols), cols) << "row " << y;
            ASSERT_EQ(FirstDifference(im.get() + y * w, outIm.get() + y * w, cols), cols) << "row " << y;
        }
    }
}
