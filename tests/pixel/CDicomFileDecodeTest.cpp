#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <thread>
#include <vector>

namespace {

std::vector<BYTE> Ramp(std::size_t n, int start = 0)
{
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<BYTE>(start + static_cast<int>(i));
    return v;
}

bool HasPixelData(const CDicomFile& file)
{
    return file.FindTag(0x7FE0, 0x0010) != nullptr;
}

// What decoding every frame leaves: the data set's window, and each frame's header and pixels.
struct DecodedSet
{
    int center = 0;
    int width = 0;
    std::vector<HeaderFields> headers;
    FrameList pixels;
    friend bool operator==(const DecodedSet&, const DecodedSet&) = default;
};

// Sixteen 16-bit frames, frame f holding 1000 f .. 1000 f + 500 + 37 f, decoded with at most
// nThreads threads.
DecodedSet DecodeSixteenFrames(std::size_t nThreads)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, nThreads);
    constexpr int kFrames = 16;
    FrameList frames;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<int> samples(64 * 64);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 1000 * f + static_cast<int>(i % static_cast<std::size_t>(501 + 37 * f));
        frames.push_back(Le16Bytes(samples));
    }
    CDicomFile file;
    TestDataSet(file).Image(64, 64, 1, 16, "MONOCHROME2").Text(0x0028, 0x0008, "16").Frames(frames).Done();
    DecodedSet result;
    if (!file.DecodePixelData())
        return result;
    result.center = file.m_nWindowCenter;
    result.width = file.m_nWindowWidth;
    for (UINT i = 0; i < file.m_nFrames; ++i) {
        const MCImage* pImage = file.GetFrame(i);
        result.headers.push_back(pImage ? FieldsOf(pImage->Header()) : HeaderFields{});
        result.pixels.push_back(pImage ? PixelBytes(pImage->Header()) : std::vector<BYTE>{});
    }
    return result;
}

TEST(DecodePixelDataTest, RefusesBitsStoredAboveBitsAllocated)
{
    CDicomFile file;
    TestDataSet(file).Image(2, 2, 1, 12, "MONOCHROME2", 16).Frames({Ramp(6)}).Done();
    auto* pSentinel = new MCImage(nullptr, 1, 1, 8, 0, 0, 255, 128, 256);
    file.m_arrFrames.push_back(pSentinel);
    EXPECT_FALSE(file.DecodePixelData());
    ASSERT_EQ(file.m_arrFrames.size(), 1u);
    EXPECT_EQ(file.m_arrFrames[0], pSentinel);

    // Frames asked for one by one are refused alike.
    CDicomFile lazy;
    TestDataSet(lazy).Image(2, 2, 1, 12, "MONOCHROME2", 16).Frames({Ramp(6)}).Done();
    lazy.m_bDropPixelData = false;
    EXPECT_EQ(lazy.GetFrame(0), nullptr);
}

TEST(DecodePixelDataTest, OneThreadAndAllThreadsGiveTheSameDataSetAndFrames)
{
    const DecodedSet one = DecodeSixteenFrames(1);
    ASSERT_EQ(one.headers.size(), 16u);
    // Each frame keeps the window of its own range; the data set's follows the last frame.
    for (int f = 0; f < 16; ++f) {
        const int low = 1000 * f;
        const int high = low + 500 + 37 * f;
        EXPECT_EQ(one.headers[f],
                  (HeaderFields{16, MCIMAGE_INDEXED8, low + (high - low) / 2, high - low + 1, low, high}))
            << f;
    }
    EXPECT_EQ(one.center, one.headers[15].center);
    EXPECT_EQ(one.width, one.headers[15].width);
    const std::size_t all = std::max(4u, std::thread::hardware_concurrency());
    for (int round = 0; round < 8; ++round)
        EXPECT_EQ(DecodeSixteenFrames(all), one) << "round " << round;
}

TEST(DecodePixelDataTest, EightBitGrayIsFullRangeAndDropsPixelData)
{
    CDicomFile file;
    TestDataSet(file).Image(2, 3, 1, 8, "MONOCHROME2").Frames({{10, 20, 30, 40, 50, 60}}).Done();
    ASSERT_TRUE(file.DecodePixelData());
    MCImage* pImage = file.GetFrame(0);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(FieldsOf(pImage->Header()), (HeaderFields{8, MCIMAGE_INDEXED8, 127, 256, 0, 255}));
    EXPECT_EQ(PixelBytes(pImage->Header()), (std::vector<BYTE>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(pImage->Header()->Width(), 3u);
    EXPECT_FALSE(HasPixelData(file));
    EXPECT_TRUE(file.m_bDropPixelData);
}

TEST(DecodePixelDataTest, DepthsBecomeTheirImageKinds)
{
    { // 12 bits allocated, packed: a 16-bit image
        CDicomFile file;
        TestDataSet(file).Image(1, 2, 1, 12, "MONOCHROME2", 12).Frames({{0x01, 0x23, 0x45}}).Done();
        ASSERT_TRUE(file.DecodePixelData());
        ASSERT_NE(file.GetFrame(0), nullptr);
        EXPECT_EQ(PixelBytes(file.GetFrame(0)->Header()), Le16Bytes({0x301, 0x452}));
        EXPECT_EQ(FieldsOf(file.GetFrame(0)->Header()),
                  (HeaderFields{16, 0, 0x301 + (0x452 - 0x301) / 2, 0x452 - 0x301 + 1, 0x301, 0x452}));
    }
    { // 32 bits allocated MONOCHROME1: a 32-bit gray image marked MONOCHROME1
        CDicomFile file;
        TestDataSet(file).Image(1, 2, 1, 32, "MONOCHROME1").Frames({Le32Bytes({1000, 70000})}).Done();
        ASSERT_TRUE(file.DecodePixelData());
        const MCImage* pImage = file.GetFrame(0);
        ASSERT_NE(pImage, nullptr);
        EXPECT_EQ(pImage->Header()->Layout(), MCIMAGE_GRAY32);
        EXPECT_EQ(pImage->Header()->Monochrome1(), 1);
        EXPECT_EQ(pImage->Header()->MinValue(), 1000);
        EXPECT_EQ(pImage->Header()->MaxValue(), 70000);
    }
    { // signed 16-bit data
        CDicomFile file;
        TestDataSet(file)
            .Image(1, 2, 1, 16, "MONOCHROME2")
            .US(0x0028, 0x0103, 1)
            .Frames({Le16Bytes({-1024, 3071})})
            .Done();
        ASSERT_TRUE(file.DecodePixelData());
        const MCImage* pImage = file.GetFrame(0);
        ASSERT_NE(pImage, nullptr);
        EXPECT_EQ(FieldsOf(pImage->Header()), (HeaderFields{16, 0, 1023, 4096, -1024, 3071}));
        EXPECT_EQ(pImage->Header()->Signed(), 1);
    }
    { // 8-bit RGB: a 24-bit image; ARGB: a 32-bit image
        CDicomFile rgb;
        TestDataSet(rgb).Image(1, 1, 3, 8, "RGB").Frames({{1, 2, 3}}).Done();
        ASSERT_TRUE(rgb.DecodePixelData());
        ASSERT_NE(rgb.GetFrame(0), nullptr);
        EXPECT_EQ(rgb.GetFrame(0)->Header()->Bits(), 24);
        CDicomFile argb;
        TestDataSet(argb).Image(1, 1, 4, 8, "ARGB").Frames({{9, 1, 2, 3}}).Done();
        ASSERT_TRUE(argb.DecodePixelData());
        ASSERT_NE(argb.GetFrame(0), nullptr);
        EXPECT_EQ(PixelBytes(argb.GetFrame(0)->Header()), (std::vector<BYTE>{1, 2, 3, 9}));
    }
}

TEST(DecodePixelDataTest, SixteenBitColourAndUnknownDepthsGiveNoFrame)
{
    // clang-format off
    const struct { int samples; int bits; const char* photometric; std::size_t bytes; } cases[] = {
        {3, 16, "RGB", 12},
        {3, 16, "YBR_FULL", 12},
        {1, 16, "RGB", 4},  // interpretation says colour, one sample: still not gray
        {1, 1, "MONOCHROME2", 2},
        {1, 24, "MONOCHROME2", 6},
    };
    // clang-format on
    for (const auto& c : cases) {
        CDicomFile file;
        TestDataSet(file).Image(1, 2, c.samples, c.bits, c.photometric, c.bits).Frames({Ramp(c.bytes)}).Done();
        ASSERT_TRUE(file.DecodePixelData());
        ASSERT_EQ(file.m_arrFrames.size(), 1u);
        EXPECT_EQ(file.m_arrFrames[0], nullptr) << c.photometric << " " << c.bits;
        EXPECT_FALSE(file.m_bDropPixelData);
        EXPECT_TRUE(HasPixelData(file));
    }
}

void AddPalette(TestDataSet& set, int entries, int bits, const std::vector<BYTE>& red, const std::vector<BYTE>& green,
                const std::vector<BYTE>& blue)
{
    for (int c = 0; c < 3; ++c)
        set.Raw(0x0028, static_cast<WORD>(0x1101 + c), "US", Le16Bytes({entries, 0, bits}));
    set.Raw(0x0028, 0x1201, "OW", red).Raw(0x0028, 0x1202, "OW", green).Raw(0x0028, 0x1203, "OW", blue);
}

TEST(DecodePixelDataTest, EightBitPaletteReadsShortTablesWithinTheirLength)
{
    CDicomFile file;
    TestDataSet set(file);
    set.Image(1, 2, 1, 8, "PALETTE COLOR").Frames({{1, 3}});
    AddPalette(set, 4, 8, {10, 11, 12, 13}, {20, 21, 22, 23}, {30, 31, 32, 33});
    set.Done();
    ASSERT_TRUE(file.DecodePixelData());
    const MCImage* pImage = file.GetFrame(0);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->m_nColorMap, -1);
    EXPECT_EQ(PixelBytes(pImage->Header()), (std::vector<BYTE>{1, 3}));
    const BYTE* pal = pImage->Header()->Palette();
    EXPECT_EQ(std::vector<BYTE>(pal + 4, pal + 8), (std::vector<BYTE>{11, 21, 31, 0}));
    EXPECT_EQ(std::vector<BYTE>(pal + 16, pal + 20), (std::vector<BYTE>{0, 0, 0, 0})); // past the tables
    EXPECT_EQ(pal[4 * 255], 0);
}

TEST(DecodePixelDataTest, SixteenBitPaletteKeepsIndexesAndTables)
{
    CDicomFile file;
    TestDataSet set(file);
    set.Image(1, 2, 1, 16, "PALETTE COLOR").Frames({Le16Bytes({0, 2})});
    AddPalette(set, 3, 16, Le16Bytes({0x1000, 0x2000, 0x3000}), Le16Bytes({0x4000, 0x5000, 0x6000}),
               Le16Bytes({0x7000, 0x8000, 0x9000}));
    set.Done();
    ASSERT_TRUE(file.DecodePixelData());
    const MCImage* pImage = file.GetFrame(0);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->Header()->Layout(), MCIMAGE_PALETTE16);
    EXPECT_EQ(pImage->Header()->PaletteEntries(), 3u);
    EXPECT_EQ(pImage->Header()->MinValue(), 0);
    EXPECT_EQ(pImage->Header()->MaxValue(), 0);
    const BYTE* pal = pImage->Header()->Palette();
    EXPECT_EQ(std::vector<BYTE>(pal + 8, pal + 12), (std::vector<BYTE>{0x30, 0x60, 0x90, 0}));
    EXPECT_EQ(PixelBytes(pImage->Header()), Le16Bytes({0, 2}));
}

TEST(DecodePixelDataTest, PixelShapeIsCorrectedOnce)
{
    struct Case
    {
        const char* name;
        const char* aspect;
        const char* spacing;
        UINT width;
        UINT height;
    };
    const Case cases[] = {
        {"AspectWide", "1\\2", nullptr, 8, 4},   {"AspectTall", "2\\1", nullptr, 4, 8},
        {"SpacingWins", "2\\1", "0.5\\1", 8, 4}, {"SquareSpacingWins", "2\\1", "0.7\\0.7", 4, 4},
        {"Square", "1\\1", nullptr, 4, 4},
    };
    for (const Case& c : cases) {
        CDicomFile file;
        TestDataSet set(file);
        set.Image(4, 4, 1, 8, "MONOCHROME2").Frames({Ramp(16)});
        if (c.aspect)
            set.Text(0x0028, 0x0034, c.aspect);
        if (c.spacing)
            set.Text(0x0028, 0x0030, c.spacing);
        set.Done();
        ASSERT_TRUE(file.DecodePixelData()) << c.name;
        const MCImage* pImage = file.GetFrame(0);
        ASSERT_NE(pImage, nullptr) << c.name;
        EXPECT_EQ(pImage->Header()->Width(), c.width) << c.name;
        EXPECT_EQ(pImage->Header()->Height(), c.height) << c.name;
    }
}

TEST(DecodePixelDataTest, FramesKeepTheirIndexAndOwnWindow)
{
    CDicomFile file;
    TestDataSet(file)
        .Image(1, 2, 1, 16, "MONOCHROME2")
        .Text(0x0028, 0x0008, "4")
        .Frames({Le16Bytes({0, 1000}), Le16Bytes({500, 600}), {1, 2} /* short */, Le16Bytes({-2000 & 0xFFFF, 2000})})
        .Done();
    ASSERT_EQ(file.m_nFrames, 4u);
    ASSERT_TRUE(file.DecodePixelData());
    ASSERT_EQ(file.m_arrFrames.size(), 4u);
    ASSERT_NE(file.m_arrFrames[0], nullptr);
    ASSERT_NE(file.m_arrFrames[1], nullptr);
    EXPECT_EQ(file.m_arrFrames[2], nullptr);
    ASSERT_NE(file.m_arrFrames[3], nullptr);
    EXPECT_EQ(FieldsOf(file.m_arrFrames[0]->Header()), (HeaderFields{16, 0, 500, 1001, 0, 1000}));
    EXPECT_EQ(FieldsOf(file.m_arrFrames[1]->Header()), (HeaderFields{16, 0, 550, 101, 500, 600}));
    EXPECT_EQ(PixelBytes(file.m_arrFrames[3]->Header()), Le16Bytes({-2000 & 0xFFFF, 2000}));
    // A missing frame keeps the encoded pixel data, and GetFrame keeps answering null.
    EXPECT_FALSE(file.m_bDropPixelData);
    EXPECT_TRUE(HasPixelData(file));
    EXPECT_EQ(file.GetFrame(2), nullptr);
    EXPECT_EQ(file.GetFrame(4), nullptr);
}

// The only 16-bit frame of a data set that drops its pixel data becomes the image block itself;
// the block must equal the one built by copying, and a frame decoded on demand stays the data
// set's own.
TEST(DecodePixelDataTest, OnlySixteenBitFrameTakenAsTheImageEqualsACopy)
{
    // clang-format off
    for (const int representation : {0, 1}) {
        const std::vector<BYTE> samples = Le16Bytes({-300 & 0xFFFF, 7, 1200, 0xFFFF, 40, 0});
        CDicomFile taken;
        TestDataSet(taken).Image(2, 3, 1, 16, "MONOCHROME2", 12).US(0x0028, 0x0103, representation)
            .Frames({samples}).Done();
        CDicomFile copied;
        TestDataSet(copied).Image(2, 3, 1, 16, "MONOCHROME2", 12).US(0x0028, 0x0103, representation)
            .Frames({samples}).Done();
        copied.m_bDropPixelData = false;
        ASSERT_TRUE(taken.DecodePixelData());
        ASSERT_TRUE(copied.DecodePixelData());
        const MCImage* pTaken = taken.GetFrame(0);
        const MCImage* pCopied = copied.GetFrame(0);
        ASSERT_TRUE(pTaken && pCopied && pTaken->m_pData && pCopied->m_pData);
        ASSERT_EQ(pTaken->m_nSize, pCopied->m_nSize);
        EXPECT_EQ(std::memcmp(pTaken->m_pData, pCopied->m_pData, pTaken->m_nSize), 0) << representation;
        // 12 bits stored: an unsigned sample is its cell's low 12 bits, a signed one takes
        // its sign from bit 11.
        EXPECT_EQ(PixelBytes(pTaken->Header()),
                  representation ? samples : Le16Bytes({0x0ED4, 7, 1200, 0x0FFF, 40, 0}));
        EXPECT_FALSE(HasPixelData(taken));
        EXPECT_TRUE(HasPixelData(copied));

        CDicomFile onDemand;
        TestDataSet(onDemand).Image(2, 3, 1, 16, "MONOCHROME2", 12).US(0x0028, 0x0103, representation)
            .Frames({samples}).Done();
        ASSERT_TRUE(onDemand.m_bDropPixelData);
        ASSERT_NE(onDemand.GetFrame(0), nullptr);
        EXPECT_EQ(std::memcmp(onDemand.GetFrame(0)->m_pData, pCopied->m_pData, pCopied->m_nSize), 0);
        auto* pPixelData = dynamic_cast<CDicomTag7FE0*>(onDemand.FindTag(0x7FE0, 0x0010));
        ASSERT_TRUE(pPixelData && pPixelData->m_arrFrames.size() == 1 && pPixelData->m_arrFrames[0]);
        const BYTE* pFrame = pPixelData->m_arrFrames[0];
        EXPECT_EQ(std::vector<BYTE>(pFrame, pFrame + samples.size()), samples);
    }
    // clang-format on
}

TEST(DecodePixelDataTest, CompressedWithoutCodecAndMpegGiveNoFrames)
{
    for (const char* syntax :
         {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.100"}) {
        CDicomFile file;
        TestDataSet(file).TransferSyntax(syntax).Image(1, 2, 1, 8, "MONOCHROME2").Frames({{1, 2}}).Done();
        ASSERT_TRUE(file.DecodePixelData()) << syntax;
        ASSERT_EQ(file.m_arrFrames.size(), 1u);
        EXPECT_EQ(file.m_arrFrames[0], nullptr) << syntax;
        EXPECT_FALSE(file.m_bDropPixelData);
        EXPECT_TRUE(HasPixelData(file));
    }
}

TEST(GetFrameTest, DecodesOnDemandAndAnswersNullOutside)
{
    CDicomFile empty;
    EXPECT_EQ(empty.GetFrame(0), nullptr);

    CDicomFile file;
    TestDataSet(file).Image(1, 2, 1, 8, "MONOCHROME2").Text(0x0028, 0x0008, "2").Frames({{1, 2}, {3, 4}}).Done();
    MCImage* pSecond = file.GetFrame(1);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(PixelBytes(pSecond->Header()), (std::vector<BYTE>{3, 4}));
    EXPECT_EQ(file.m_arrFrames.size(), 2u);
    EXPECT_EQ(file.m_arrFrames[0], nullptr);
    EXPECT_EQ(file.GetFrame(1), pSecond); // decoded once
    EXPECT_EQ(file.GetFrame(2), nullptr);
    EXPECT_TRUE(HasPixelData(file)); // on-demand decoding never drops the pixel data

    file.Close();
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(file.m_arrFrames.empty());
    EXPECT_EQ(file.m_nFrames, 0u);
    file.Close();
    EXPECT_EQ(file.GetFrame(0), nullptr);
}

/// Saves a native 16-bit gray file of three 2 x 3 frames, samples (little-endian bytes) at path.
bool SaveThreeFrames(const QString& path, const FrameList& samples)
{
    CDicomFile made;
    made.BuildFileMetaGroup("1.2.840.10008.1.2.1", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4");
    made.m_bHasPreamble = true;
    TestDataSet(made)
        .Text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
        .Text(0x0008, 0x0018, "1.2.3.4")
        .Image(2, 3, 1, 16, "MONOCHROME2", 12)
        .Text(0x0028, 0x0008, "3")
        .Frames(samples)
        .Done();
    made.m_bDropPixelData = false;
    return made.SaveAs(path);
}

// A caller that encodes its images lets each native 16-bit frame's image take the block the
// frame was read into, read with the file or as the frame is built. The image must equal a
// copy, the other frames must stay the data set's (and give the same images), the element must
// never be written short, and encoding the images must write every frame exactly.
TEST(GetFrameTest, FramesTakenOverByTheirImagesLeaveTheOthersAndASaveWhole)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/frames.dcm");
    FrameList samples;
    for (int f = 0; f < 3; ++f)
        samples.push_back(Le16Bytes({100 * f, 4091 - f, 4095, 7 * f, 0, 1 + f}));
    ASSERT_TRUE(SaveThreeFrames(path, samples));
    CDicomFile copied;
    ASSERT_TRUE(copied.Open(path, false));
    // The frames read whole by the reader, or left unread and read one by one as they are built.
    for (const bool defer : {false, true}) {
        SCOPED_TRACE(defer ? "left unread" : "read whole");
        CDicomFile taken;
        taken.m_bAdoptNativeFrames = true;
        taken.m_bDeferNativeFrames = defer;
        ASSERT_TRUE(taken.Open(path, false));
        EXPECT_EQ(taken.HasDeferredFrames(), defer);
        auto* pPixelData = dynamic_cast<CDicomTag7FE0*>(taken.FindTag(0x7FE0, 0x0010));
        ASSERT_TRUE(pPixelData && pPixelData->m_arrFrames.size() == 3
                    && pPixelData->m_nFrameLead == sizeof(MCIMAGEHEADER));
        const BYTE* pBlock = defer ? nullptr : pPixelData->m_arrFrames[1] - pPixelData->m_nFrameLead;
        // Frames not read are never written as the element stands.
        EXPECT_EQ(taken.NativeFramesTaken(), defer);

        const MCImage* pSecond = taken.GetFrame(1);
        ASSERT_TRUE(pSecond && pSecond->m_pData);
        if (!defer) {
            EXPECT_EQ(pSecond->m_pData, pBlock); // taken, not copied
        }
        EXPECT_EQ(pPixelData->m_arrFrames[1], nullptr);
        const MCImage* pCopy = copied.GetFrame(1);
        ASSERT_TRUE(pCopy && pCopy->m_pData && pCopy->m_nSize == pSecond->m_nSize);
        EXPECT_EQ(std::memcmp(pCopy->m_pData, pSecond->m_pData, pCopy->m_nSize), 0);
        // The others are still the data set's (or still unread), and build as they would have.
        if (defer) {
            EXPECT_TRUE(!pPixelData->m_arrFrames[0] && !pPixelData->m_arrFrames[2]);
        } else {
            ASSERT_TRUE(pPixelData->m_arrFrames[0] && pPixelData->m_arrFrames[2]);
            EXPECT_EQ(std::vector<BYTE>(pPixelData->m_arrFrames[2], pPixelData->m_arrFrames[2] + samples[2].size()),
                      samples[2]);
        }
        EXPECT_EQ(FramesOf(taken), samples);
        EXPECT_EQ(FramesOf(copied), samples);

        // The element as it stands lacks its frames: refused, never written short.
        EXPECT_TRUE(taken.NativeFramesTaken());
        WriteError error;
        EXPECT_FALSE(taken.SaveAs(dir.path() + QStringLiteral("/short.dcm"), LinkAtPath::Replace, &error));
        EXPECT_FALSE(error.strReason.isEmpty());
        // Encoded from its images it is whole again.
        std::vector<MCImage*> own(3, nullptr);
        ASSERT_TRUE(taken.EncodePixelData(own));
        EXPECT_FALSE(taken.NativeFramesTaken());
        const QString saved = dir.path() + QStringLiteral("/saved.dcm");
        ASSERT_TRUE(taken.SaveAs(saved));
        EXPECT_EQ(OpenFrames(saved), samples);
    }
}

// Pixel data after an element of a higher tag are held apart and copied as the reader merges
// them in order; frames left unread for a batch stay unread in that copy and are read from the
// file when built, never taken from a block of the copy's that holds no samples.
TEST(GetFrameTest, FramesOfPixelDataOutOfOrderAreReadFromTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/late.dcm");
    FrameList samples;
    for (int f = 0; f < 3; ++f)
        samples.push_back(Le16Bytes({300 + f, 17 * f, 4095 - f, 2 * f, 1, 9 + f}));
    ASSERT_TRUE(SaveThreeFrames(path, samples));
    // (7FE1,0010) LO "x " put in front of the pixel data.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype at = bytes.indexOf(QByteArray("\xE0\x7F\x10\x00OW", 6));
    ASSERT_GT(at, 0);
    bytes.insert(at, QByteArray("\xE1\x7F\x10\x00LO\x02\x00x ", 10));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    for (const bool defer : {false, true}) {
        SCOPED_TRACE(defer ? "left unread" : "read whole");
        CDicomFile late;
        late.m_bAdoptNativeFrames = true;
        late.m_bDeferNativeFrames = defer;
        ASSERT_TRUE(late.Open(path, false));
        ASSERT_TRUE(late.FindTag(0x7FE1, 0x0010));
        EXPECT_EQ(FramesOf(late), samples);
    }
}

} // namespace
