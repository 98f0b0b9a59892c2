// The JPEG 2000 adapter: the memory stream callbacks, round trips, the coding parameters read
// back from the codestream, JP2 fragments, and fragments that do not fit their frame.
#include "pixel/codec/Jpeg2000Codec.h"

#include "PixelTestUtil.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

namespace {

Jpeg2000Parameters Params(std::uint32_t width, std::uint32_t height, int components, int precision,
                          bool bSigned = false, bool bReversible = true, float fRate = 0.0f)
{
    Jpeg2000Parameters p;
    p.nWidth = width;
    p.nHeight = height;
    p.nComponents = components;
    p.nPrecision = precision;
    p.bSigned = bSigned;
    p.bReversible = bReversible;
    p.fRate = fRate;
    return p;
}

std::vector<BYTE> Encode(const std::vector<BYTE>& pixels, const Jpeg2000Parameters& params)
{
    return EncodeWith(&EncodeJpeg2000Frame, pixels, params);
}

/// What the COD marker segment of a codestream says.
struct CodingStyle
{
    bool found = false;
    int layers = 0;
    int mct = 0;
    int resolutions = 0;
    int transform = -1; // 0: 9/7 irreversible, 1: 5/3 reversible
};

CodingStyle ReadCod(const std::vector<BYTE>& stream)
{
    CodingStyle s;
    for (std::size_t k = 0; k + 14 < stream.size(); ++k) {
        if (stream[k] != 0xFF || stream[k + 1] != 0x52)
            continue;
        const BYTE* p = stream.data() + k + 4; // past the marker and Lcod
        s.found = true;
        s.layers = (p[2] << 8) | p[3];
        s.mct = p[4];
        s.resolutions = p[5] + 1;
        s.transform = p[9];
        break;
    }
    return s;
}

// Each step moves a single position through a fixed 10-byte span. A read of 4 leaves it at 4 with
// out[3] equal to 3. A negative skip is refused with -1 and leaves it unmoved. A skip of 3 then
// lands on byte 7.
TEST(MemStreamTest, CallbacksStayWithinTheSpan)
{
    BYTE data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MEMSTREAM mem;
    mem.pData = data;
    mem.nSize = sizeof data;
    BYTE out[16] = {};
    EXPECT_EQ(MemStreamRead(out, 4, &mem), 4u);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(MemStreamSkip(-1, &mem), -1);
    EXPECT_EQ(MemStreamSkip(3, &mem), 3);
    EXPECT_EQ(MemStreamRead(out, 16, &mem), 3u); // only what is left
    EXPECT_EQ(out[0], 7);
    // At the end of the span a read returns size_t(-1) rather than 0, while a skip of 5 returns 0.
    EXPECT_EQ(MemStreamRead(out, 1, &mem), static_cast<std::size_t>(-1));
    EXPECT_EQ(MemStreamSkip(5, &mem), 0);
    // Seeks to 11, past the end, and to -1 both fail with 0; the position stays at 10.
    EXPECT_EQ(MemStreamSeek(11, &mem), 0);
    EXPECT_EQ(MemStreamSeek(-1, &mem), 0);
    EXPECT_EQ(mem.nPosition, 10u);
    ASSERT_EQ(MemStreamSeek(8, &mem), 1);
    BYTE in[4] = {0xA, 0xB, 0xC, 0xD};
    EXPECT_EQ(MemStreamWrite(in, 4, &mem), 2u); // a fixed span never grows
    // After seeking to 8, only bytes 8 and 9 are free, so the first two input bytes land and
    // data[9] takes the second one, 0xB.
    EXPECT_EQ(data[9], 0xB);
    EXPECT_EQ(MemStreamWrite(in, 1, &mem), static_cast<std::size_t>(-1));
}

// With bGrows the stream takes writes beyond nCapacity. A 3-byte write into 2 bytes of room and
// 997 more then all land, leaving nSize 1000 and the bytes equal to the input.
TEST(MemStreamTest, GrowingStreamTakesEveryWrite)
{
    MEMSTREAM mem;
    mem.bGrows = true;
    mem.nCapacity = 2;
    mem.pData = static_cast<BYTE*>(std::malloc(2));
    ASSERT_NE(mem.pData, nullptr);
    std::vector<BYTE> in = Noise(1000, 2);
    EXPECT_EQ(MemStreamWrite(in.data(), 3, &mem), 3u);
    EXPECT_EQ(MemStreamWrite(in.data() + 3, 997, &mem), 997u);
    EXPECT_EQ(mem.nSize, 1000u);
    EXPECT_EQ(std::vector<BYTE>(mem.pData, mem.pData + 1000), in);
    ASSERT_EQ(MemStreamSeek(10, &mem), 1);
    EXPECT_EQ(MemStreamWrite(in.data(), 2, &mem), 2u);
    EXPECT_EQ(mem.nSize, 1000u); // rewriting inside leaves the length
    // The test owns pData and releases it with std::free, matching the malloc above, so growth
    // must leave a buffer std::free accepts.
    std::free(mem.pData);
}

// The count follows the smaller side: 10 gives 4, 31 gives 5, 2 gives 2, 1 gives 1, and 1000 gives
// 6. The round-trip cases below expect these same values.
TEST(Jpeg2000CodecTest, ResolutionsFollowTheSmallerSide)
{
    EXPECT_EQ(Jpeg2000Resolutions(20, 10), 4);
    EXPECT_EQ(Jpeg2000Resolutions(1000, 1000), 6);
    EXPECT_EQ(Jpeg2000Resolutions(2, 2), 2);
    EXPECT_EQ(Jpeg2000Resolutions(1, 500), 1);
    EXPECT_EQ(Jpeg2000Resolutions(32, 31), 5);
}

// One lossless layout per case. resolutions is the COD value expected for its size; for example,
// 33 by 40 has smaller side 33 and expects 6.
struct RoundTrip
{
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int components;
    int precision;
    bool bSigned;
    int resolutions;
    friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }
};

class Jpeg2000RoundTripTest : public ::testing::TestWithParam<RoundTrip>
{};

TEST_P(Jpeg2000RoundTripTest, LosslessComesBackExactWithTheCodingAsked)
{
    const RoundTrip& c = GetParam();
    // Precision is 8 or 16 in every case, giving 1 or 2 bytes a sample.
    const int bytes = c.precision / 8;
    const std::vector<BYTE> pixels = Noise(std::size_t{c.width} * c.height * c.components * bytes, 11);
    const std::vector<BYTE> stream = Encode(pixels, Params(c.width, c.height, c.components, c.precision, c.bSigned));
    ASSERT_FALSE(stream.empty());
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], 0xFF); // a bare codestream: SOC
    EXPECT_EQ(stream[1], 0x4F);
    // Lossless coding must pick the 5/3 reversible transform and a single quality layer. The
    // multi-component transform is expected only for three components.
    const CodingStyle cod = ReadCod(stream);
    ASSERT_TRUE(cod.found);
    EXPECT_EQ(cod.resolutions, c.resolutions);
    EXPECT_EQ(cod.transform, 1);
    EXPECT_EQ(cod.layers, 1);
    EXPECT_EQ(cod.mct, c.components == 3 ? 1 : 0);

    // Filled with 0xAA so any sample the decoder leaves unwritten shows up as a mismatch.
    std::vector<BYTE> decoded(pixels.size(), 0xAA);
    const Jpeg2000FrameShape shape{c.width, c.height, c.components, bytes};
    ASSERT_TRUE(DecodeJpeg2000Frame(stream.data(), stream.size(), shape, decoded.data(), decoded.size()));
    EXPECT_EQ(decoded, pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Jpeg2000RoundTripTest,
    ::testing::Values(RoundTrip{"Gray8", 20, 10, 1, 8, false, 4}, RoundTrip{"Gray8Signed", 20, 10, 1, 8, true, 4},
                      RoundTrip{"Gray16", 33, 40, 1, 16, false, 6}, RoundTrip{"Gray16Signed", 40, 33, 1, 16, true, 6},
                      RoundTrip{"Rgb", 20, 10, 3, 8, false, 4}, RoundTrip{"TwoByTwo", 2, 2, 1, 16, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Jpeg2000CodecTest, LossyUsesTheIrreversibleTransformAndTheRate)
{
    // A smooth ramp, so that the lossy result stays close.
    const std::uint32_t width = 64;
    const std::uint32_t height = 48;
    std::vector<BYTE> pixels(std::size_t{width} * height * 3);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<BYTE>((k / 3) % width * 3 + (k % 3) * 20);
    const std::vector<BYTE> lossy = Encode(pixels, Params(width, height, 3, 8, false, false, 4.0f));
    ASSERT_FALSE(lossy.empty());
    const CodingStyle cod = ReadCod(lossy);
    EXPECT_EQ(cod.transform, 0);
    EXPECT_EQ(cod.mct, 1);
    // Noise does not compress: only the rate can bring it to a quarter.
    const std::vector<BYTE> noise = Noise(pixels.size(), 13);
    // Reversibly coded noise stays above 90% of its raw size. The cap on the next line can
    // therefore only be met through fRate 4: a quarter of the input plus 64 bytes.
    EXPECT_GT(Encode(noise, Params(width, height, 3, 8)).size(), noise.size() * 9 / 10);
    EXPECT_LE(Encode(noise, Params(width, height, 3, 8, false, false, 4.0f)).size(), noise.size() / 4 + 64);
    std::vector<BYTE> decoded(pixels.size());
    // The lossy stream decodes as three one-byte components in a 64 by 48 frame.
    ASSERT_TRUE(DecodeJpeg2000Frame(lossy.data(), lossy.size(), {width, height, 3, 1}, decoded.data(), decoded.size()));
    int worst = 0;
    for (std::size_t k = 0; k < pixels.size(); ++k)
        worst = std::max(worst, std::abs(int{decoded[k]} - int{pixels[k]}));
    // No decoded sample of the ramp may differ from the input by more than 24.
    EXPECT_LE(worst, 24);
}

// Appends one JP2 box: a big-endian 32-bit length that counts its own 8 header bytes, the
// four-character type, then the body. For example, a 4-byte body gives length 12.
void Box(std::vector<BYTE>& out, const char* type, const std::vector<BYTE>& body)
{
    const std::uint32_t length = static_cast<std::uint32_t>(8 + body.size());
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<BYTE>(length >> s));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
}

// The codestream in a minimal JP2 file: signature, file type, header (image header and
// colour specification) and the contiguous codestream box.
std::vector<BYTE> WrapJp2(const std::vector<BYTE>& codestream, std::uint32_t width, std::uint32_t height,
                          int components, int precision)
{
    std::vector<BYTE> out;
    Box(out, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    Box(out, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    std::vector<BYTE> ihdr;
    for (std::uint32_t v : {height, width})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<BYTE>(v >> s));
    // After height and width, ihdr holds a two-byte component count, the bits per component stored
    // as precision minus one, then the byte 7 and two zero bytes.
    ihdr.insert(ihdr.end(), {0, static_cast<BYTE>(components), static_cast<BYTE>(precision - 1), 7, 0, 0});
    std::vector<BYTE> header;
    Box(header, "ihdr", ihdr);
    // Enumerated colour method, with the four-byte big-endian colour space 16 for three components
    // and 17 otherwise.
    Box(header, "colr", {1, 0, 0, 0, 0, 0, static_cast<BYTE>(components == 3 ? 16 : 17)});
    Box(out, "jp2h", header);
    // The unchanged codestream goes last, inside the contiguous codestream box, so the decoder
    // must locate it through the boxes.
    Box(out, "jp2c", codestream);
    return out;
}

TEST(Jpeg2000CodecTest, Jp2FileInAFragmentDecodes)
{
    // The JP2 wrapper must decode to the same 24 by 16 16-bit samples that the bare codestream
    // holds.
    const std::vector<BYTE> pixels = Noise(24 * 16 * 2, 4);
    const std::vector<BYTE> stream = Encode(pixels, Params(24, 16, 1, 16));
    ASSERT_FALSE(stream.empty());
    const std::vector<BYTE> jp2 = WrapJp2(stream, 24, 16, 1, 16);
    std::vector<BYTE> decoded(pixels.size());
    ASSERT_TRUE(DecodeJpeg2000Frame(jp2.data(), jp2.size(), {24, 16, 1, 2}, decoded.data(), decoded.size()));
    EXPECT_EQ(decoded, pixels);
}

TEST(Jpeg2000CodecTest, RefusesFragmentsThatDoNotFillTheFrame)
{
    const std::vector<BYTE> gray = Noise(16 * 8, 6);
    const std::vector<BYTE> stream = Encode(gray, Params(16, 8, 1, 8));
    ASSERT_FALSE(stream.empty());
    // Sized for the largest request, 16 by 8 by 3 samples at 2 bytes, so every case's byte count
    // fits inside it.
    std::vector<BYTE> out(16 * 8 * 3 * 2);
    // Each case differs from the stream's 16 by 8 one-component 8-bit frame in one way only. The
    // destination-size case shows that one byte more than needed is refused too, not just one byte
    // fewer.
    const struct
    {
        const char* name;
        Jpeg2000FrameShape shape;
        std::size_t bytes;
    } cases[] = {
        {"one component for three samples", {16, 8, 3, 1}, 16 * 8 * 3},
        {"wider frame", {17, 8, 1, 1}, 17 * 8},
        {"narrower frame", {15, 8, 1, 1}, 15 * 8},
        {"taller frame", {16, 9, 1, 1}, 16 * 9},
        {"destination size", {16, 8, 1, 1}, 16 * 8 + 1},
        {"three bytes a sample", {16, 8, 1, 3}, 16 * 8 * 3},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeJpeg2000Frame(stream.data(), stream.size(), c.shape, out.data(), c.bytes)) << c.name;

    // Streams holding more than the frame: three components for one gray sample, 16-bit
    // samples for 8-bit ones.
    const std::vector<BYTE> colour = Encode(Noise(16 * 8 * 3, 7), Params(16, 8, 3, 8));
    const std::vector<BYTE> wide = Encode(Noise(16 * 8 * 2, 8), Params(16, 8, 1, 16));
    ASSERT_FALSE(colour.empty());
    ASSERT_FALSE(wide.empty());
    // A colour stream into a gray frame and a 16-bit stream into 8-bit samples are refused. The
    // same 16-bit stream is accepted once the frame asks for 2 bytes a sample.
    EXPECT_FALSE(DecodeJpeg2000Frame(colour.data(), colour.size(), {16, 8, 1, 1}, out.data(), 16 * 8));
    EXPECT_FALSE(DecodeJpeg2000Frame(wide.data(), wide.size(), {16, 8, 1, 1}, out.data(), 16 * 8));
    EXPECT_TRUE(DecodeJpeg2000Frame(wide.data(), wide.size(), {16, 8, 1, 2}, out.data(), 16 * 8 * 2));
}

TEST(Jpeg2000CodecTest, DamagedFragmentsFailWithoutReadingPastThem)
{
    const std::vector<BYTE> pixels = Noise(32 * 32, 8);
    const std::vector<BYTE> stream = Encode(pixels, Params(32, 32, 1, 8));
    ASSERT_FALSE(stream.empty());
    std::vector<BYTE> out(pixels.size());
    // Cut anywhere: a codestream cut short gives no frame.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{30}, stream.size() / 2, stream.size() * 3 / 4,
                            stream.size() - 8}) {
        // Cuts range from the first byte up to 8 bytes before the end; each must fail rather than
        // give a partial frame.
        std::vector<BYTE> part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(DecodeJpeg2000Frame(part.data(), part.size(), {32, 32, 1, 1}, out.data(), out.size())) << cut;
    }
    const std::vector<BYTE> garbage = Noise(700, 12);
    // 700 bytes of noise with no codestream must fail as well.
    EXPECT_FALSE(DecodeJpeg2000Frame(garbage.data(), garbage.size(), {32, 32, 1, 1}, out.data(), out.size()));

    // A smooth image whose one tile-part runs to the end of the data (its length 0): cut
    // short, the library would decode the resolutions it holds; item padding is no cut.
    std::vector<BYTE> smooth(64 * 64);
    for (std::size_t k = 0; k < smooth.size(); ++k)
        smooth[k] = static_cast<BYTE>((k % 64 + k / 64) * 2);
    std::vector<BYTE> open = Encode(smooth, Params(64, 64, 1, 8));
    ASSERT_FALSE(open.empty());
    // SOT is followed by a two-byte Lsot and a two-byte Isot, so Psot sits at i+6 to i+9. Zeroing
    // it marks the tile-part as running to the end of the data.
    for (std::size_t i = 0; i + 10 < open.size(); ++i)
        if (open[i] == 0xFF && open[i + 1] == 0x90) { // SOT: its Psot
            std::fill(open.begin() + static_cast<std::ptrdiff_t>(i + 6),
                      open.begin() + static_cast<std::ptrdiff_t>(i + 10), 0);
            break;
        }
    std::vector<BYTE> decoded(smooth.size());
    std::vector<BYTE> padded(open);
    // One trailing zero byte, like the byte that evens an item's length, must not count as a cut:
    // the frame still decodes exactly.
    padded.push_back(0);
    EXPECT_TRUE(DecodeJpeg2000Frame(padded.data(), padded.size(), {64, 64, 1, 1}, decoded.data(), decoded.size()));
    EXPECT_EQ(decoded, smooth);
    // Every 7th cut from byte 40 on must fail, even though the zero Psot leaves no tile-part
    // length to check against.
    for (std::size_t cut = 40; cut < open.size(); cut += 7) {
        std::vector<BYTE> part(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(DecodeJpeg2000Frame(part.data(), part.size(), {64, 64, 1, 1}, decoded.data(), decoded.size()))
            << cut;
    }
}

// Counts the entries of /proc/self/task, one per thread of the process, and returns 0 when that
// directory cannot be read.
std::ptrdiff_t ThreadCount()
{
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? 0 : std::distance(begin(tasks), end(tasks));
}

TEST(Jpeg2000CodecTest, ALoneFrameKeepsToTheThreadLimit)
{
    // The library's threads live as long as its decoder, so a watcher sees every one of them
    // while the frame decodes.
    const std::vector<BYTE> pixels = Noise(256 * 256, 13);
    const std::vector<BYTE> stream = Encode(pixels, Params(256, 256, 1, 8));
    ASSERT_FALSE(stream.empty());
    // One pass allows a single thread and one allows two. Each global_control caps TBB parallelism
    // only while its loop iteration lasts.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(limit);
        tbb::global_control threads(tbb::global_control::max_allowed_parallelism, limit);
        std::atomic<bool> done{false};
        std::atomic<std::ptrdiff_t> most{0};
        // Samples the thread count without pause until the decode ends, keeping the highest count
        // seen.
        std::thread watcher([&] {
            while (!done.load())
                most = std::max(most.load(), ThreadCount());
        });
        // Waits until the watcher has taken at least one sample, so the watcher thread is already
        // running when before is counted.
        while (most.load() == 0)
            std::this_thread::yield();
        const std::ptrdiff_t before = ThreadCount();
        std::vector<BYTE> out(pixels.size());
        EXPECT_TRUE(DecodeJpeg2000Frame(stream.data(), stream.size(), {256, 256, 1, 1}, out.data(), out.size(), true));
        done = true;
        watcher.join();
        EXPECT_EQ(out, pixels);
        // One thread is the caller's own: no more; with more allowed, at most that many.
        EXPECT_LE(most.load() - before, limit == 1 ? 0 : static_cast<std::ptrdiff_t>(limit));
    }
}

} // namespace
