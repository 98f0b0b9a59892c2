/*
 * Tests for the two-dimensional transform. The 1D transform is checked against a long-double DFT,
 * and the tables against their closed forms at the largest side. Bad sizes must be rejected. The
 * forward, inverse, in-place and real-data forms must agree with a slow row-then-column reference
 * over many sizes, return the samples after a round trip and keep Parseval's energy. The results
 * must not depend on thread count or on concurrent calls. Forward8 and Forward16 turn the
 * out-parameter forward calls into a Spectrum of owned planes. The forward transforms centre the
 * spectrum, so the zero frequency lands at (w/2, h/2).
 */
#include "engine/C2DFFT.h"
#include "engine/PlaneBuffer.h"

#include "platform/MallocPtr.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Plane = CMallocPtr<double>;

/// A spectrum as two owned planes.
struct Spectrum
{
    // Each plane takes ownership of a pointer handed out by the transform, so the test never
    // releases them by hand.
    Plane re;
    Plane im;
};

// EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros can only appear in
// functions returning void, and this helper returns the planes.
Spectrum Forward8(const C2DFFT& fft, const std::vector<std::uint8_t>& samples)
{
    double* re = nullptr;
    double* im = nullptr;
    EXPECT_TRUE(fft.Forward8Bit(samples.data(), &re, &im));
    return {Plane(re), Plane(im)};
}

Spectrum Forward16(const C2DFFT& fft, const std::vector<std::uint16_t>& samples, bool bSigned)
{
    double* re = nullptr;
    double* im = nullptr;
    EXPECT_TRUE(fft.Forward16Bit(samples.data(), bSigned, &re, &im));
    return {Plane(re), Plane(im)};
}

/// The straightforward transform: every row, then every column gathered into its own arrays,
/// one Transform1D each, with the (-1)^(x+y) centring; bInverse runs the conjugate, columns
/// first, and scales the real parts. The fast transforms must agree with it.
void Reference2D(const C2DFFT& fft, std::vector<double>& re, std::vector<double>& im, bool bInverse)
{
    // The reference reads the plan's size fields directly, so it always transforms the same shape
    // the fast code was built for.
    const std::size_t w = fft.m_nWidth;
    const std::size_t h = fft.m_nHeight;
    // Rows are contiguous in the planes, so each is transformed in place with the row tables.
    const auto rows = [&] {
        for (std::size_t y = 0; y < h; ++y)
            ASSERT_TRUE(C2DFFT::Transform1D(&re[y * w], &im[y * w], w, fft.RowTables()));
    };
    // Columns have stride w, so each one is copied into contiguous arrays of length h, transformed
    // with the column tables and copied back.
    const auto columns = [&] {
        std::vector<double> cr(h), ci(h);
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t y = 0; y < h; ++y) {
                cr[y] = re[y * w + x];
                ci[y] = im[y * w + x];
            }
            ASSERT_TRUE(C2DFFT::Transform1D(cr.data(), ci.data(), h, fft.ColumnTables()));
            for (std::size_t y = 0; y < h; ++y) {
                re[y * w + x] = cr[y];
                im[y * w + x] = ci[y];
            }
        }
    };
    // Forward centring negates the real sample wherever x+y is odd. The forward call here passes
    // an all-zero imaginary plane, so that is the whole (-1)^(x+y) factor.
    if (!bInverse) {
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                if ((x + y) & 1)
                    re[y * w + x] = -re[y * w + x];
        rows();
        columns();
        return;
    }
    // Negating the imaginary parts and running the forward order backwards (columns, then rows)
    // gives the conjugate's transform, whose real part is the unscaled inverse's real part.
    for (double& v : im)
        v = -v;
    columns();
    rows();
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            double& v = re[y * w + x];
            // The divisor w*h is formed in 64-bit integers before becoming a double, e.g.
            // 2048*2048 = 4194304.
            v = v / static_cast<double>(static_cast<std::uint64_t>(w) * h);
            // Undoes the centring applied on the forward side, using the same parity rule.
            if ((x + y) & 1)
                v = -v;
        }
}

/// Largest difference between two pairs of planes, relative to the largest magnitude of b.
double RelativeError(const double* aRe, const double* aIm, const std::vector<double>& bRe,
                     const std::vector<double>& bIm)
{
    // largest tracks the biggest magnitude in b, and worst the biggest magnitude of the
    // difference. A null aIm makes the imaginary difference zero, so only real parts are compared.
    double largest = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < bRe.size(); ++i) {
        largest = std::max(largest, std::hypot(bRe[i], bIm[i]));
        worst = std::max(worst, std::hypot(aRe[i] - bRe[i], (aIm ? aIm[i] : bIm[i]) - bIm[i]));
    }
    // An all-zero b falls back to the absolute error instead of dividing by zero.
    return largest == 0.0 ? worst : worst / largest;
}

template <class T> std::vector<T> RandomSamples(std::size_t count, unsigned seed)
{
    // A fixed seed gives every run the same samples, so a failure can be reproduced.
    std::mt19937 gen(seed);
    // The distribution is over int because uniform_int_distribution is not defined for character
    // types such as uint8_t. Its range is T's full range, e.g. 0..65535 for uint16_t.
    std::uniform_int_distribution<int> dist(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    std::vector<T> v(count);
    for (T& s : v)
        s = static_cast<T>(dist(gen));
    return v;
}

struct Size
{
    std::size_t w;
    std::size_t h;
};

// Gives parameterised cases readable names such as 256x64.
std::string SizeName(const testing::TestParamInfo<Size>& info)
{
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
}

} // namespace

TEST(C2DFFTTest, Transform1DMatchesLongDoubleDft)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
    // Lengths 1, 2, 4 … 1024, all powers of two. A plan of n by 1 supplies row tables for length
    // n.
    for (std::size_t n = 1; n <= 1024; n *= 2) {
        SCOPED_TRACE(n);
        const C2DFFT plan(n, 1);
        ASSERT_TRUE(plan.IsValid());
        std::vector<double> re(n), im(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = dist(gen);
            im[i] = dist(gen);
        }
        std::vector<long double> refRe(n), refIm(n);
        const long double twoPi = 6.283185307179586476925286766559L;
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) {
                // Reducing j*k modulo n keeps the angle within one turn, so long-double cos and
                // sin stay accurate. For example, n=1024 and j=k=1023 gives 1046529 % 1024 = 1.
                const long double a = -twoPi * static_cast<long double>((j * k) % n) / n;
                refRe[k] += re[j] * std::cos(a) - im[j] * std::sin(a);
                refIm[k] += re[j] * std::sin(a) + im[j] * std::cos(a);
            }
        ASSERT_TRUE(C2DFFT::Transform1D(re.data(), im.data(), n, plan.RowTables()));
        long double err = 0, norm = 0;
        for (std::size_t k = 0; k < n; ++k) {
            err += std::pow(re[k] - refRe[k], 2) + std::pow(im[k] - refIm[k], 2);
            norm += refRe[k] * refRe[k] + refIm[k] * refIm[k];
        }
        // The bound is on the relative root-mean-square error over all n outputs.
        EXPECT_LT(std::sqrt(static_cast<double>(err / norm)), 1e-14);
    }
}

TEST(C2DFFTTest, TablesAreExactAtTheLargestSide)
{
    // 65536 is the largest accepted side, so its row tables hold 16 stages of n/2 entries each,
    // stored stage after stage.
    const std::size_t n = 65536;
    const C2DFFT plan(n, 2);
    ASSERT_TRUE(plan.IsValid());
    std::uint32_t largest = 0;
    for (std::size_t s = 0; s < 16; ++s) {
        // Stage s pairs elements a = n >> (s+1) apart. For example, stage 0 has a = 32768 and
        // stage 15 has a = 1.
        const std::size_t a = n >> (s + 1);
        for (std::size_t k = 0; k < n / 2; ++k) {
            // The first element of each pair is k%a + 2a*(k/a), and its twiddle index is a*(k/a).
            // At s=15 with k=5, that gives butterfly 10 and twiddle 5.
            ASSERT_EQ(plan.RowTables().pButterfly[s * n / 2 + k], k % a + 2 * a * (k / a));
            ASSERT_EQ(plan.RowTables().pTwiddle[s * n / 2 + k], a * (k / a));
            largest = std::max(largest, plan.RowTables().pButterfly[s * n / 2 + k]);
        }
    }
    EXPECT_EQ(largest, 65534u); // its partner, 65534 + 1, is the last value
    // A column of length 2 has a single pair, (0, 1), with twiddle 0 whose cosine is exactly 1.
    EXPECT_EQ(plan.ColumnTables().pButterfly[0], 0u);
    EXPECT_EQ(plan.ColumnTables().pTwiddle[0], 0u);
    EXPECT_EQ(plan.ColumnTables().pCos[0], 1.0);
}

TEST(C2DFFTTest, RejectsSidesThatAreNotPowersOfTwoUpTo65536)
{
    const std::vector<std::uint8_t> samples(16, 1);
    // Zero sides, non-powers of two (3 and 12) and sides above 65536 must all leave the plan
    // invalid.
    for (const Size size : {Size{0, 4}, Size{4, 0}, Size{3, 4}, Size{4, 12}, Size{131072, 1}, Size{1, 65537}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const C2DFFT plan(size.w, size.h);
        EXPECT_FALSE(plan.IsValid());
        // The pointers start non-null so the test can see that a failing call writes null into
        // both.
        double* re = reinterpret_cast<double*>(1);
        double* im = reinterpret_cast<double*>(1);
        EXPECT_FALSE(plan.Forward8Bit(samples.data(), &re, &im));
        EXPECT_EQ(re, nullptr);
        EXPECT_EQ(im, nullptr);
        EXPECT_FALSE(plan.Forward16Bit(samples.data(), false, &re, &im));
        std::vector<double> planes(16);
        // Both inverse forms report failure on an invalid plan by returning null.
        EXPECT_EQ(plan.Inverse(planes.data(), planes.data()), nullptr);
        EXPECT_EQ(plan.InverseInPlace(planes.data(), planes.data()), nullptr);
    }
    std::vector<double> v(3);
    const C2DFFT plan4(4, 1);
    // Transform1D rejects a length of 3 even when handed valid tables.
    EXPECT_FALSE(C2DFFT::Transform1D(v.data(), v.data(), 3, plan4.RowTables()));
    // Null inputs fail without touching anything.
    double* re = nullptr;
    double* im = nullptr;
    // A null sample pointer fails on a valid plan and leaves the output pointer null.
    EXPECT_FALSE(plan4.Forward8Bit(nullptr, &re, &im));
    EXPECT_EQ(re, nullptr);
    EXPECT_EQ(plan4.Inverse(nullptr, v.data()), nullptr);
    EXPECT_EQ(plan4.InverseInPlace(v.data(), nullptr), nullptr);
}

TEST(C2DFFTTest, ConstantPlaneGivesOnlyTheCentre)
{
    const std::size_t w = 16, h = 8;
    const C2DFFT plan(w, h);
    const Spectrum s = Forward8(plan, std::vector<std::uint8_t>(w * h, 200));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // A constant plane has all of its energy at zero frequency, which centring moves to
            // (8, 4) here. Its value is 200*16*8 = 25600.
            const double expected = (x == w / 2 && y == h / 2) ? 200.0 * w * h : 0.0;
            EXPECT_NEAR(s.re.get()[y * w + x], expected, 1e-9) << x << "," << y;
            EXPECT_NEAR(s.im.get()[y * w + x], 0.0, 1e-9) << x << "," << y;
        }
}

TEST(C2DFFTTest, ImpulseAtTheOriginGivesAFlatSpectrum)
{
    const std::size_t w = 32, h = 64;
    const C2DFFT plan(w, h);
    std::vector<std::uint16_t> samples(w * h, 0);
    // The impulse sits at (0, 0), where x+y is even, so centring leaves it unchanged and every bin
    // comes out 1234 with no imaginary part.
    samples[0] = 1234;
    const Spectrum s = Forward16(plan, samples, false);
    for (std::size_t i = 0; i < w * h; ++i) {
        EXPECT_NEAR(s.re.get()[i], 1234.0, 1e-10) << i;
        EXPECT_NEAR(s.im.get()[i], 0.0, 1e-10) << i;
    }
}

TEST(C2DFFTTest, SixteenBitSamplesFollowTheSignedFlag)
{
    const C2DFFT plan(4, 2);
    const std::vector<std::uint16_t> samples(8, 0xFFFF);
    // 0xFFFF reads as -1 when signed and 65535 when unsigned. Index 1*4+2 is the centre (2, 1) of
    // the constant 4x2 plane, which holds the sum of all 8 samples.
    EXPECT_DOUBLE_EQ(Forward16(plan, samples, true).re.get()[1 * 4 + 2], -8.0);
    EXPECT_DOUBLE_EQ(Forward16(plan, samples, false).re.get()[1 * 4 + 2], 65535.0 * 8);
}

class C2DFFTSizeTest : public testing::TestWithParam<Size>
{};

// The blocked transforms against the straightforward one, forward and both inverses, including
// sides shorter than a block and lengths of odd and even powers of two.
TEST_P(C2DFFTSizeTest, AgreesWithTheStraightforwardTransform)
{
    const auto [w, h] = GetParam();
    const C2DFFT plan(w, h);
    ASSERT_TRUE(plan.IsValid());
    const auto samples = RandomSamples<std::uint8_t>(w * h, 11);
    const Spectrum s = Forward8(plan, samples);
    // The reference starts from the samples converted to double, with an all-zero imaginary plane.
    std::vector<double> re(samples.begin(), samples.end()), im(w * h, 0.0);
    Reference2D(plan, re, im, false);
    EXPECT_LT(RelativeError(s.re.get(), s.im.get(), re, im), 1e-12);

    // A spectrum that is not of a real image exercises the imaginary parts of the inverse.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> dist(-1e4, 1e4);
    std::vector<double> specRe(w * h), specIm(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
        specRe[i] = dist(gen);
        specIm[i] = dist(gen);
    }
    std::vector<double> refRe = specRe, refIm = specIm;
    Reference2D(plan, refRe, refIm, true);
    // Inverse returns a new plane that the test owns, holding only the real result.
    const Plane inverse(plan.Inverse(specRe.data(), specIm.data()));
    ASSERT_NE(inverse, nullptr);
    EXPECT_LT(RelativeError(inverse.get(), nullptr, refRe, refIm), 1e-12);

    std::vector<double> inRe = specRe, inIm = specIm;
    // InverseInPlace writes its result into the real plane it was given and returns that same
    // pointer.
    ASSERT_EQ(plan.InverseInPlace(inRe.data(), inIm.data()), inRe.data());
    // The in-place inverse must match Inverse bit for bit, not just within a tolerance.
    EXPECT_EQ(std::memcmp(inRe.data(), inverse.get(), w * h * sizeof(double)), 0);
    // The imaginary plane holds the unscaled imaginary parts of the conjugate's transform.
    double largest = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < w * h; ++i) {
        largest = std::max(largest, std::abs(refIm[i]));
        worst = std::max(worst, std::abs(inIm[i] - refIm[i]));
    }
    EXPECT_LE(worst, 1e-12 * largest);
}

// Forward then inverse gives the samples back after rounding.
TEST_P(C2DFFTSizeTest, RoundTripReturnsTheSamples)
{
    const auto [w, h] = GetParam();
    const C2DFFT plan(w, h);
    auto bytes = RandomSamples<std::uint8_t>(w * h, 3);
    // Both ends of each sample range are forced in: 255 and 0 for bytes, and 0xFFFF and 0x8000 for
    // words. Read as signed, these are -1 and -32768.
    bytes[0] = 255;
    bytes[w * h - 1] = 0;
    auto words = RandomSamples<std::uint16_t>(w * h, 4);
    words[0] = 0xFFFF;
    words[w * h - 1] = 0x8000;

    // The spectrum is taken by value, so each check owns its planes and the in-place form may
    // overwrite them.
    const auto check = [&](Spectrum s, auto expected, bool inPlace) {
        // owned stays null for the in-place form, whose result lives in s.re instead.
        const Plane owned(inPlace ? nullptr : plan.Inverse(s.re.get(), s.im.get()));
        const double* r = inPlace ? plan.InverseInPlace(s.re.get(), s.im.get()) : owned.get();
        ASSERT_NE(r, nullptr);
        for (std::size_t i = 0; i < w * h; ++i)
            ASSERT_EQ(std::lround(r[i]), expected(i)) << "at " << i;
    };
    check(
        Forward8(plan, bytes), [&](std::size_t i) { return long{bytes[i]}; }, false);
    check(
        Forward8(plan, bytes), [&](std::size_t i) { return long{bytes[i]}; }, true);
    check(
        Forward16(plan, words, false), [&](std::size_t i) { return long{words[i]}; }, true);
    check(
        Forward16(plan, words, true), [&](std::size_t i) { return long{static_cast<std::int16_t>(words[i])}; }, false);
}

// Parseval: the spectrum's energy is w h times the image's.
TEST_P(C2DFFTSizeTest, KeepsTheEnergy)
{
    const auto [w, h] = GetParam();
    const C2DFFT plan(w, h);
    const auto words = RandomSamples<std::uint16_t>(w * h, 9);
    const Spectrum s = Forward16(plan, words, true);
    long double image = 0, spectrum = 0;
    for (std::size_t i = 0; i < w * h; ++i) {
        // Signed 16-bit values are used, so the image energy is measured from their int16
        // readings.
        const long double v = static_cast<std::int16_t>(words[i]);
        image += v * v;
        spectrum += static_cast<long double>(s.re.get()[i]) * s.re.get()[i]
                    + static_cast<long double>(s.im.get()[i]) * s.im.get()[i];
    }
    // Centring only flips signs, so it leaves the energy unchanged and the ratio should be 1.
    EXPECT_NEAR(static_cast<double>(spectrum / (image * w * h)), 1.0, 1e-12);
}

// The real-data forms against the complex ones: the same spectrum (whole, or its half) of 8-bit
// and 16-bit planes, the real part of the inverse of any spectrum, edited and asymmetric ones
// included, and the samples back after a round trip.
TEST_P(C2DFFTSizeTest, RealFormsAgreeWithTheComplexOnes)
{
    const auto [w, h] = GetParam();
    const C2DFFT plan(w, h);
    ASSERT_TRUE(plan.IsValid());
    const std::size_t count = w * h;
    // With bHalf, only columns 0..w/2 are compared, i.e. 5 of 8 for w=8. A null aIm or bIm skips
    // the imaginary parts. The tolerance is relative to max(largest, 1), so near-zero planes are
    // compared in absolute terms.
    const auto closeTo = [&](const double* aRe, const double* aIm, const double* bRe, const double* bIm, bool bHalf) {
        double largest = 0.0, worst = 0.0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < (bHalf ? w / 2 + 1 : w); ++x) {
                const std::size_t i = y * w + x;
                largest = std::max({largest, std::abs(bRe[i]), bIm ? std::abs(bIm[i]) : 0.0});
                worst = std::max({worst, std::abs(aRe[i] - bRe[i]), aIm ? std::abs(aIm[i] - bIm[i]) : 0.0});
            }
        return worst <= 1e-12 * std::max(largest, 1.0);
    };
    const auto bytes = RandomSamples<std::uint8_t>(count, 21);
    const auto words = RandomSamples<std::uint16_t>(count, 22);
    const Spectrum complex8 = Forward8(plan, bytes);
    for (const C2DFFT::Extent extent : {C2DFFT::Extent::Full, C2DFFT::Extent::Half}) {
        const bool bHalf = extent == C2DFFT::Extent::Half;
        SCOPED_TRACE(bHalf ? "half" : "full");
        double* re = nullptr;
        double* im = nullptr;
        // The real-data forward form allocates its own planes, like the complex one, which the
        // Spectrum then owns.
        ASSERT_TRUE(plan.ForwardReal8Bit(bytes.data(), &re, &im, extent));
        const Spectrum real8{Plane(re), Plane(im)};
        EXPECT_TRUE(closeTo(real8.re.get(), real8.im.get(), complex8.re.get(), complex8.im.get(), bHalf));
        for (const bool bSigned : {false, true}) {
            const Spectrum complex16 = Forward16(plan, words, bSigned);
            ASSERT_TRUE(plan.ForwardReal16Bit(words.data(), bSigned, &re, &im, extent));
            Spectrum real16{Plane(re), Plane(im)};
            EXPECT_TRUE(closeTo(real16.re.get(), real16.im.get(), complex16.re.get(), complex16.im.get(), bHalf))
                << bSigned;
            // The inverse of a half reads nothing past column w/2.
            if (bHalf)
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = w / 2 + 1; x < w; ++x)
                        real16.re.get()[y * w + x] = real16.im.get()[y * w + x] =
                            std::numeric_limits<double>::quiet_NaN();
            // The real-output inverse works in place and returns the real plane it was given.
            const double* r = plan.InverseRealInPlace(real16.re.get(), real16.im.get(), extent);
            ASSERT_EQ(r, real16.re.get());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < count; ++i)
                wrong += std::lround(r[i]) != (bSigned ? long{static_cast<std::int16_t>(words[i])} : long{words[i]});
            EXPECT_EQ(wrong, 0u);
        }
    }

    // Into the caller's planes (a batch's kept ones, holding an earlier image's values), the
    // whole spectrum comes out bit for bit as in new planes.
    for (const int bits : {8, 16})
        for (const bool bSigned : {false, true}) {
            double* re = nullptr;
            double* im = nullptr;
            ASSERT_TRUE(bits == 8 ? plan.ForwardReal8Bit(bytes.data(), &re, &im)
                                  : plan.ForwardReal16Bit(words.data(), bSigned, &re, &im));
            const Spectrum fresh{Plane(re), Plane(im)};
            // The caller's planes are filled with NaN and 1e300. The byte comparison afterwards
            // then proves every element was overwritten.
            const Spectrum given{Plane(AllocPlane(count)), Plane(AllocPlane(count))};
            std::fill(given.re.get(), given.re.get() + count, std::numeric_limits<double>::quiet_NaN());
            std::fill(given.im.get(), given.im.get() + count, 1e300);
            // ForwardRealInto takes the samples as untyped memory and picks their width from bits.
            const void* samples = bits == 8 ? static_cast<const void*>(bytes.data()) : words.data();
            ASSERT_TRUE(plan.ForwardRealInto(samples, bits, bSigned, given.re.get(), given.im.get()));
            EXPECT_EQ(std::memcmp(given.re.get(), fresh.re.get(), count * sizeof(double)), 0) << bits << bSigned;
            EXPECT_EQ(std::memcmp(given.im.get(), fresh.im.get(), count * sizeof(double)), 0) << bits << bSigned;
        }
    // A bit depth other than 8 or 16 is refused.
    EXPECT_FALSE(plan.ForwardRealInto(words.data(), 12, false, nullptr, nullptr));

    // A spectrum that is not of a real image, like one after hand edits: the real-output
    // inverse gives the real part of the complex inverse.
    std::mt19937 gen(6);
    std::uniform_real_distribution<double> dist(-1e4, 1e4);
    std::vector<double> specRe(count), specIm(count);
    for (std::size_t i = 0; i < count; ++i) {
        specRe[i] = dist(gen);
        specIm[i] = dist(gen);
    }
    const Plane complexInverse(plan.Inverse(specRe.data(), specIm.data()));
    // The real-output inverse of an arbitrary spectrum must give the real part of the complex
    // inverse.
    const Plane realInverse(plan.InverseReal(specRe.data(), specIm.data()));
    ASSERT_NE(realInverse, nullptr);
    EXPECT_TRUE(closeTo(realInverse.get(), nullptr, complexInverse.get(), nullptr, false));
    std::vector<double> inRe = specRe, inIm = specIm;
    ASSERT_EQ(plan.InverseRealInPlace(inRe.data(), inIm.data()), inRe.data());
    // The in-place real inverse must equal the allocating one bit for bit.
    EXPECT_EQ(std::memcmp(inRe.data(), realInverse.get(), count * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, C2DFFTSizeTest,
                         testing::Values(Size{1, 1}, Size{2, 1}, Size{1, 2}, Size{4, 2}, Size{2, 8}, Size{8, 8},
                                         Size{1, 16}, Size{16, 1}, Size{32, 4}, Size{256, 64}, Size{64, 512},
                                         Size{2048, 16}, Size{2048, 2048}, Size{32768, 2}, Size{2, 65536}),
                         SizeName);

TEST(C2DFFTTest, LongestSideRoundTrips)
{
    // Each case puts the whole 65536 samples along one side, the longest allowed, with the extreme
    // signed values at indices 100 and 101.
    for (const Size size : {Size{65536, 1}, Size{1, 65536}}) {
        const C2DFFT plan(size.w, size.h);
        ASSERT_TRUE(plan.IsValid());
        auto words = RandomSamples<std::uint16_t>(65536, 21);
        words[100] = 0xFFFF;
        words[101] = 0x8000;
        Spectrum s = Forward16(plan, words, true);
        const double* r = plan.InverseInPlace(s.re.get(), s.im.get());
        ASSERT_NE(r, nullptr);
        for (std::size_t i = 0; i < 65536; ++i)
            ASSERT_EQ(std::lround(r[i]), static_cast<std::int16_t>(words[i])) << i;
    }
}

TEST(C2DFFTTest, OneThreadAndAllThreadsGiveTheSameBits)
{
    const std::size_t w = 512, h = 256;
    const C2DFFT plan(w, h);
    const auto bytes = RandomSamples<std::uint8_t>(w * h, 17);
    const auto run = [&] {
        Spectrum s = Forward8(plan, bytes);
        const Plane back(plan.Inverse(s.re.get(), s.im.get()));
        std::vector<double> all(s.re.get(), s.re.get() + w * h);
        all.insert(all.end(), s.im.get(), s.im.get() + w * h);
        all.insert(all.end(), back.get(), back.get() + w * h);
        plan.InverseInPlace(s.re.get(), s.im.get());
        all.insert(all.end(), s.re.get(), s.re.get() + w * h);
        all.insert(all.end(), s.im.get(), s.im.get() + w * h);
        return all;
    };
    std::vector<double> single;
    {
        // global_control caps TBB at one thread only while it is alive. The enclosing block ends
        // it, so the second run uses the default parallelism.
        tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
        single = run();
    }
    const std::vector<double> parallel = run();
    ASSERT_EQ(single.size(), parallel.size());
    // Identical bytes mean the order of floating-point operations does not depend on how many
    // threads run.
    EXPECT_EQ(std::memcmp(single.data(), parallel.data(), single.size() * sizeof(double)), 0);
}

// Inverse keeps a working plane in the plan between calls; calls from several threads at once
// on one plan, each with its own spectrum, must still each work in a plane of their own.
TEST(C2DFFTTest, ConcurrentInversesOnOnePlanAgree)
{
    const std::size_t w = 256, h = 128;
    const C2DFFT plan(w, h);
    constexpr int kThreads = 6;
    std::vector<Spectrum> spectra;
    std::vector<Plane> expected;
    for (int t = 0; t < kThreads; ++t) {
        spectra.push_back(Forward8(plan, RandomSamples<std::uint8_t>(w * h, 23 + t)));
        // The expected inverses come from calls made one at a time, before any threads start.
        expected.emplace_back(plan.Inverse(spectra[t].re.get(), spectra[t].im.get()));
        ASSERT_NE(expected.back(), nullptr);
    }
    std::vector<int> mismatches(kThreads, 0);
    {
        // jthreads join when the vector is destroyed at the end of this block, so mismatches is
        // complete before it is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    const Plane r(plan.Inverse(spectra[t].re.get(), spectra[t].im.get()));
                    if (!r || std::memcmp(r.get(), expected[t].get(), w * h * sizeof(double)) != 0)
                        ++mismatches[t];
                }
            });
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}
