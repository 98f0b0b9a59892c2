// A real image filtered on its half spectrum (columns 0 .. w/2, the half mask, the half inverse)
// must come out bit for bit as filtered on the whole spectrum (the whole mask, the inverse of
// the Hermitian part): the batch takes the half route, and its outputs must not move.
#include "engine/C2DFFT.h"
#include "engine/FFTFilter.h"
#include "engine/PlaneBuffer.h"

#include "platform/MallocPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Plane = CMallocPtr<double>;

struct RouteCase
{
    const char* name;
    std::size_t w;
    std::size_t h;
    int bits; // 8 or 16
    bool bSigned;
    int type; // FILTER_LOW_PASS .. FILTER_HIGH_PASS
    int cut1;
    int cut2;
    friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

/// Samples of nBits: noise over the whole range, with a bright square (a spectrum with strong
/// structure, not only noise).
std::vector<std::uint16_t> Samples(const RouteCase& c)
{
    std::mt19937 random(static_cast<unsigned>(c.w * 131 + c.h));
    std::vector<std::uint16_t> words(c.w * c.h);
    for (std::size_t y = 0; y < c.h; ++y)
        for (std::size_t x = 0; x < c.w; ++x) {
            const bool square = x > c.w / 4 && x < c.w / 2 && y > c.h / 3 && y < c.h * 3 / 4;
            const std::uint32_t v = square ? 0xC000u + (random() & 0xFFu) : random() & 0xFFFFu;
            words[y * c.w + x] = static_cast<std::uint16_t>(v);
        }
    return words;
}

/// Whether two planes hold the same bits in columns 0 .. w-1 of every row.
std::size_t DifferingValues(const double* a, const double* b, std::size_t w, std::size_t h)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < w * h; ++i)
        n += std::memcmp(&a[i], &b[i], sizeof(double)) != 0;
    return n;
}

class HalfSpectrumRouteTest : public ::testing::TestWithParam<RouteCase>
{};

} // namespace

TEST_P(HalfSpectrumRouteTest, FiltersToTheSameBitsAsTheWholeSpectrum)
{
    const RouteCase& c = GetParam();
    const C2DFFT plan(c.w, c.h);
    ASSERT_TRUE(plan.IsValid());
    const std::vector<std::uint16_t> words = Samples(c);
    std::vector<std::uint8_t> bytes(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(words[i] >> 8);
    const void* samples = c.bits == 8 ? static_cast<const void*>(bytes.data()) : words.data();
    const std::size_t n = c.w * c.h;
    const std::size_t half = c.w / 2 + 1;

    // The half mask is the whole mask's columns 0 .. w/2.
    const Plane mask(NewFFTFilter2D(c.w, c.h, c.type, 3, c.cut1, c.cut2));
    const Plane halfMask(NewFFTFilter2DHalf(c.w, c.h, c.type, 3, c.cut1, c.cut2));
    ASSERT_TRUE(mask && halfMask);
    for (std::size_t y = 0; y < c.h; ++y)
        ASSERT_EQ(std::memcmp(mask.get() + y * c.w, halfMask.get() + y * half, half * sizeof(double)), 0)
            << "row " << y;

    // The whole route.
    const Plane re(AllocPlane(n)), im(AllocPlane(n));
    ASSERT_TRUE(plan.ForwardRealInto(samples, c.bits, c.bSigned, re.get(), im.get()));
    for (std::size_t i = 0; i < n; ++i) {
        re.get()[i] *= mask.get()[i];
        im.get()[i] *= mask.get()[i];
    }
    ASSERT_EQ(plan.InverseRealInPlace(re.get(), im.get()), re.get());

    // The half route, into planes whose other columns hold what must not be read.
    const Plane hre(AllocPlane(n)), him(AllocPlane(n));
    for (std::size_t i = 0; i < n; ++i) {
        hre.get()[i] = std::numeric_limits<double>::quiet_NaN();
        him.get()[i] = 1e300;
    }
    ASSERT_TRUE(plan.ForwardRealInto(samples, c.bits, c.bSigned, hre.get(), him.get(), C2DFFT::Extent::Half));
    for (std::size_t y = 0; y < c.h; ++y)
        for (std::size_t x = 0; x < half; ++x) {
            hre.get()[y * c.w + x] *= halfMask.get()[y * half + x];
            him.get()[y * c.w + x] *= halfMask.get()[y * half + x];
        }
    // The inverse into a new plane leaves the half as it was and gives the same bits.
    const Plane copy(plan.InverseReal(hre.get(), him.get(), C2DFFT::Extent::Half));
    ASSERT_TRUE(copy);
    ASSERT_EQ(plan.InverseRealInPlace(hre.get(), him.get(), C2DFFT::Extent::Half), hre.get());
    EXPECT_EQ(DifferingValues(re.get(), hre.get(), c.w, c.h), 0u);
    EXPECT_EQ(DifferingValues(re.get(), copy.get(), c.w, c.h), 0u);

    // The narrow half: rows HalfStride apart, in planes of the whole size whose doubles past
    // each row's half and past the last row must stay as they were.
    const std::size_t stride = C2DFFT::HalfStride(c.w);
    ASSERT_GE(stride, std::min(half, c.w));
    ASSERT_LE(stride, c.w);
    const Plane nre(AllocPlane(n)), nim(AllocPlane(n));
    const double kUnread = -3.25e250;
    for (std::size_t i = 0; i < n; ++i)
        nre.get()[i] = nim.get()[i] = kUnread;
    ASSERT_TRUE(plan.ForwardRealHalfInto(samples, c.bits, c.bSigned, nre.get(), nim.get()));
    const std::size_t kept = std::min(half, c.w);
    // A second narrow half, whose gains the inverse takes on its way.
    const Plane gre(AllocPlane(n)), gim(AllocPlane(n));
    ASSERT_TRUE(plan.ForwardRealHalfInto(samples, c.bits, c.bSigned, gre.get(), gim.get()));
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < n; ++i)
        untouched += (i >= stride * c.h || i % stride >= kept) && nre.get()[i] == kUnread && nim.get()[i] == kUnread;
    EXPECT_EQ(untouched, n - kept * c.h);
    for (std::size_t y = 0; y < c.h; ++y)
        for (std::size_t x = 0; x < kept; ++x) {
            nre.get()[y * stride + x] *= halfMask.get()[y * half + x];
            nim.get()[y * stride + x] *= halfMask.get()[y * half + x];
        }
    // Every row comes to the sink once, with the whole route's bits.
    const Plane rows(AllocPlane(n));
    std::vector<int> seen(c.h, 0);
    ASSERT_TRUE(plan.InverseRealHalfRows(nre.get(), nim.get(), [&](std::size_t y0, std::size_t count, const double* p) {
        ASSERT_LE(y0 + count, c.h);
        std::memcpy(rows.get() + y0 * c.w, p, count * c.w * sizeof(double));
        for (std::size_t r = 0; r < count; ++r)
            ++seen[y0 + r];
    }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(c.h));
    EXPECT_EQ(DifferingValues(re.get(), rows.get(), c.w, c.h), 0u);

    const Plane gainRows(AllocPlane(n));
    ASSERT_TRUE(plan.InverseRealHalfRows(
        gre.get(), gim.get(),
        [&](std::size_t y0, std::size_t count, const double* p) {
            std::memcpy(gainRows.get() + y0 * c.w, p, count * c.w * sizeof(double));
        },
        halfMask.get()));
    EXPECT_EQ(DifferingValues(re.get(), gainRows.get(), c.w, c.h), 0u);
}

// Columns 0 and w/2 are their own mirrors and their values, as transformed, are not exact
// conjugates of each other: an edit that clears a value there and not its mirror is symmetrised
// by the whole route's inverse, and must be by the half route's too.
TEST(HalfSpectrumColumnsTest, OwnMirrorColumnsAreTakenByTheirHermitianPart)
{
    for (const std::size_t w : {2u, 8u, 64u}) {
        const std::size_t h = 32;
        const C2DFFT plan(w, h);
        ASSERT_TRUE(plan.IsValid());
        std::mt19937 random(static_cast<unsigned>(w));
        std::vector<std::uint8_t> samples(w * h);
        for (auto& s : samples)
            s = static_cast<std::uint8_t>(random());
        const std::size_t n = w * h;
        const Plane re(AllocPlane(n)), im(AllocPlane(n)), hre(AllocPlane(n)), him(AllocPlane(n));
        ASSERT_TRUE(plan.ForwardRealInto(samples.data(), 8, false, re.get(), im.get()));
        ASSERT_TRUE(plan.ForwardRealInto(samples.data(), 8, false, hre.get(), him.get(), C2DFFT::Extent::Half));
        // Rows 3 .. 6 of both own-mirror columns cleared, their mirror rows kept.
        for (const std::size_t x : {std::size_t{0}, w / 2})
            for (std::size_t y = 3; y <= 6; ++y)
                for (double* p : {re.get(), im.get(), hre.get(), him.get()})
                    p[y * w + x] = 0.0;
        ASSERT_TRUE(plan.InverseRealInPlace(re.get(), im.get()));
        ASSERT_TRUE(plan.InverseRealInPlace(hre.get(), him.get(), C2DFFT::Extent::Half));
        EXPECT_EQ(DifferingValues(re.get(), hre.get(), w, h), 0u) << w;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HalfSpectrumRouteTest,
    ::testing::Values(RouteCase{"Square8LowPass", 64, 64, 8, false, FILTER_LOW_PASS, 30, 0},
                      RouteCase{"Wide16UnsignedHighPass", 128, 32, 16, false, FILTER_HIGH_PASS, 20, 0},
                      RouteCase{"Tall16SignedBandPass", 16, 256, 16, true, FILTER_BAND_PASS, 10, 60},
                      RouteCase{"Square16SignedBandReject", 256, 256, 16, true, FILTER_BAND_REJECT, 25, 45},
                      RouteCase{"Narrow8LowPass", 2, 64, 8, false, FILTER_LOW_PASS, 50, 0},
                      RouteCase{"Flat16HighPass", 512, 4, 16, false, FILTER_HIGH_PASS, 40, 0},
                      RouteCase{"Large8LowPass", 1024, 512, 8, false, FILTER_LOW_PASS, 5, 0},
                      // Planes large enough to be written past the caches.
                      RouteCase{"Streamed16UnsignedLowPass", 2048, 2048, 16, false, FILTER_LOW_PASS, 30, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The forward and the inverse column passes made in one give the bits of the two passes with
// the half spectrum between them, and the row pass alone completed by the forward columns
// gives the half spectrum itself: every depth, planes of one row and of one or two columns,
// half widths below a block of columns, planes written past the caches; no gain, a mask, and
// gains with zeros (whole rows, and the self-mirror columns 0 and w/2 among them).
TEST(FusedHalfColumnsTest, GiveTheBitsOfTheSeparatePasses)
{
    enum class Gain { None, Mask, Zeros };
    struct Case
    {
        std::size_t w, h;
        int bits;
        bool bSigned;
        Gain gain;
    };
    const Case cases[] = {
        {1, 1, 8, false, Gain::None},        {1, 16, 16, true, Gain::Zeros},     {16, 1, 8, false, Gain::Zeros},
        {2, 2, 16, false, Gain::Mask},       {2, 64, 8, false, Gain::Zeros},     {8, 32, 16, true, Gain::Mask},
        {16, 8, 8, false, Gain::Zeros},      {64, 64, 16, false, Gain::Mask},    {128, 32, 16, true, Gain::Zeros},
        {256, 256, 8, false, Gain::None},    {512, 512, 16, false, Gain::Zeros}, {1024, 16, 16, true, Gain::Mask},
        {2048, 2048, 16, false, Gain::Mask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.bits)
                     + (c.bSigned ? " signed" : "") + " gain " + std::to_string(static_cast<int>(c.gain)));
        const C2DFFT plan(c.w, c.h);
        ASSERT_TRUE(plan.IsValid());
        const RouteCase route{"", c.w, c.h, c.bits, c.bSigned, FILTER_LOW_PASS, 0, 0};
        const std::vector<std::uint16_t> words = Samples(route);
        std::vector<std::uint8_t> bytes(words.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(words[i] >> 8);
        const void* samples = c.bits == 8 ? static_cast<const void*>(bytes.data()) : words.data();
        const std::size_t n = c.w * c.h;
        const std::size_t kept = std::min(c.w / 2 + 1, c.w);
        const std::size_t stride = C2DFFT::HalfStride(c.w);

        Plane gain;
        if (c.gain == Gain::Mask) {
            gain.reset(NewFFTFilter2DHalf(c.w, c.h, FILTER_LOW_PASS, 3, 30, 0));
            ASSERT_TRUE(gain);
        } else if (c.gain == Gain::Zeros) {
            gain.reset(AllocPlane(kept * c.h));
            std::mt19937 random(static_cast<unsigned>(c.w + 7 * c.h));
            std::uniform_real_distribution<double> values(0.0, 1.0);
            for (std::size_t y = 0; y < c.h; ++y)
                for (std::size_t x = 0; x < kept; ++x)
                    gain.get()[y * kept + x] = y % 5 == 1 || (x + y) % 3 == 0 ? 0.0 : values(random);
        }

        const Plane sre(AllocPlane(n)), sim(AllocPlane(n));
        ASSERT_TRUE(plan.ForwardRealHalfInto(samples, c.bits, c.bSigned, sre.get(), sim.get()));
        const Plane rre(AllocPlane(n)), rim(AllocPlane(n));
        ASSERT_TRUE(plan.ForwardRealHalfRowsInto(samples, c.bits, c.bSigned, rre.get(), rim.get()));
        const Plane fre(AllocPlane(n)), fim(AllocPlane(n));
        std::memcpy(fre.get(), rre.get(), n * sizeof(double));
        std::memcpy(fim.get(), rim.get(), n * sizeof(double));

        // The rows' output and the forward columns are the half spectrum.
        ASSERT_TRUE(plan.ForwardHalfColumns(rre.get(), rim.get()));
        std::size_t differing = 0;
        for (std::size_t y = 0; y < c.h; ++y)
            differing += DifferingValues(sre.get() + y * stride, rre.get() + y * stride, kept, 1)
                         + DifferingValues(sim.get() + y * stride, rim.get() + y * stride, kept, 1);
        EXPECT_EQ(differing, 0u);

        const auto inverse = [&](bool bFused, double* pRe, double* pIm, std::vector<int>* pSeen) {
            Plane out(AllocPlane(n));
            const auto sink = [&](std::size_t y0, std::size_t count, const double* p) {
                std::memcpy(out.get() + y0 * c.w, p, count * c.w * sizeof(double));
                for (std::size_t r = 0; r < count; ++r)
                    ++(*pSeen)[y0 + r];
            };
            const bool ok = bFused ? plan.FilterRealHalfRows(pRe, pIm, sink, gain.get())
                                   : plan.InverseRealHalfRows(pRe, pIm, sink, gain.get());
            return ok ? std::move(out) : Plane();
        };
        std::vector<int> seenSeparate(c.h, 0), seenFused(c.h, 0);
        const Plane separate = inverse(false, sre.get(), sim.get(), &seenSeparate);
        const Plane fused = inverse(true, fre.get(), fim.get(), &seenFused);
        ASSERT_TRUE(separate && fused);
        EXPECT_EQ(std::count(seenFused.begin(), seenFused.end(), 1), static_cast<std::ptrdiff_t>(c.h));
        EXPECT_EQ(DifferingValues(separate.get(), fused.get(), c.w, c.h), 0u);
    }
}
