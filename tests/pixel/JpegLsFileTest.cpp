// JPEG-LS data sets: files from DCMTK and GDCM and pydicom's own decode to the pixels DCMTK
// decodes; our files decode in DCMTK to the pixels we coded; the data set describes the coding.
#include "pixel/file/CDicomFile.h"

#include "CodecPeerSources.h"
#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/codec/JpegLsCodec.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(JpegLsPeerTest, PeerFilesDecodeToThePixelsDcmtkGives)
{
    // Five generated source files are expected; any other count means the generator step did not
    // produce them.
    const auto& sources = codec_test::PeerSources::Get();
    ASSERT_EQ(sources.size(), 5u) << "the source generator did not run";
    QTemporaryDir out;
    const QString coded = out.path() + QStringLiteral("/coded.dcm");
    const QString raw = out.path() + QStringLiteral("/raw.dcm");
    // Each source is coded with each peer tool option, then decoded by dcmdjpls into raw. DCMTK's
    // decode of the coded file is the reference for our decode of that same file.
    for (const std::string& source : sources) {
        for (const std::string tool :
             {"dcmcjpls", "dcmcjpls +is", "dcmcjpls +in", "dcmcjpls +en", "gdcmconv --jpegls"}) {
            SCOPED_TRACE(source + " " + tool);
            if (tool == "dcmcjpls +en" && source.find("gray16s") != std::string::npos)
                continue; // DCMTK codes signed data only losslessly
            ASSERT_TRUE(RunPeer(tool + " '" + source + "' " + Quoted(coded)));
            ASSERT_TRUE(RunPeer("dcmdjpls " + Quoted(coded) + " " + Quoted(raw)));
            const auto expected = OpenFrames(raw);
            ASSERT_FALSE(expected.empty());
            CDicomFile file;
            // The coded file must carry one of the two JPEG-LS syntaxes, so the compared frames
            // really went through the JPEG-LS decoder.
            ASSERT_TRUE(file.Open(coded, true));
            ASSERT_TRUE(file.IsJPEGLSLossless() || file.IsJPEGLSLossy());
            EXPECT_EQ(FramesOf(file), expected);
            EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr); // every frame built
        }
    }
    // A JPEG-LS file from pydicom's test data is decoded by dcmdjpls and by us, and both must give
    // the same frames.
    const std::string pydicom = codec_test::PydicomTestFile("MR_small_jpeg_ls_lossless.dcm");
    ASSERT_TRUE(RunPeer("dcmdjpls '" + pydicom + "' " + Quoted(raw)));
    const auto expected = OpenFrames(raw);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(OpenFrames(QString::fromStdString(pydicom)), expected);
}

TEST(JpegLsPeerTest, OurFilesDecodeInDcmtkToTheFramesCoded)
{
    const auto& sources = codec_test::PeerSources::Get();
    ASSERT_FALSE(sources.empty());
    QTemporaryDir out;
    const QString coded = out.path() + QStringLiteral("/ours.dcm");
    const QString raw = out.path() + QStringLiteral("/raw.dcm");
    for (const std::string& source : sources) {
        // SaveCopyAs recodes each source into both syntaxes, writing a copy built from the
        // original.
        for (const char* syntax : {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"}) {
            SCOPED_TRACE(source + " " + syntax);
            CDicomFile original;
            ASSERT_TRUE(original.Open(QString::fromStdString(source), true));
            const auto frames = FramesOf(original);
            CDicomFile copy(&original);
            ASSERT_TRUE(SaveCopyAs(original, copy, syntax, coded));
            // Our reopen and DCMTK's decode of the same file must both give exactly the source's
            // frames.
            EXPECT_EQ(OpenFrames(coded), frames);
            ASSERT_TRUE(RunPeer("dcmdjpls " + Quoted(coded) + " " + Quoted(raw)));
            EXPECT_EQ(OpenFrames(raw), frames);
        }
    }
}

// Rows come before columns, so GrayFile(file, 64, 48, ...) describes frames 48 wide and 64 high.
CDicomFile& GrayFile(CDicomFile& file, int rows, int columns, int bits, int stored, const char* syntax)
{
    return TestDataSet(file).TransferSyntax(syntax).Image(rows, columns, 1, bits, "MONOCHROME2", stored).Done();
}

std::unique_ptr<MCImage> NoiseImage16(UINT width, UINT height, unsigned seed)
{
    // A fixed seed gives the same noise on every run, and each draw is cut to its low 16 bits.
    std::mt19937 random(seed);
    std::vector<std::uint16_t> samples(std::size_t{width} * height);
    for (auto& s : samples)
        s = static_cast<std::uint16_t>(random());
    return std::make_unique<MCImage>(reinterpret_cast<BYTE*>(samples.data()), width, height, 16, 0, 0, 65535, 32768,
                                     65536);
}

TEST(JpegLsEncodeTest, NoiseCodesAndTheDataSetSaysWhatWasCoded)
{
    CDicomFile file;
    // 64 rows, 48 columns and 14 bits stored, matching the 48 × 64 noise image.
    GrayFile(file, 64, 48, 16, 14, "1.2.840.10008.1.2.4.80");
    auto image = NoiseImage16(48, 64, 21);
    std::vector<MCImage*> frames{image.get()};
    std::unique_ptr<CDicomTag7FE0> pixels(file.EncodeJpegLs(frames, 0));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(file.m_nBitsStored, 16); // 14 bits stored become 16; the syntax stays
    EXPECT_TRUE(file.IsJPEGLSLossless());
    // The encapsulated Pixel Data element is given VR OW.
    EXPECT_EQ(pixels->m_VR.m_strVR, QStringLiteral("OW"));
    ASSERT_EQ(pixels->m_arrChildren.size(), 2u);
    const CDicomTag* pItem = pixels->m_arrChildren[1];
    ASSERT_GT(pItem->m_Data.m_dwLength, 0u);
    // The stored length is even, because odd streams are padded.
    EXPECT_EQ(pItem->m_Data.m_dwLength % 2, 0u);
    std::vector<BYTE> decoded(48 * 64 * 2);
    // The stored item decodes back to the exact input bytes, two bytes per sample.
    ASSERT_TRUE(DecodeJpegLsFrame(pItem->m_Data.m_pData, pItem->m_Data.m_dwLength, {48, 64, 1, 2}, decoded.data(),
                                  decoded.size()));
    EXPECT_EQ(decoded, PixelBytes(image->Header()));
}

TEST(JpegLsEncodeTest, ColourBecomesEightBitRgbSampleInterleaved)
{
    CDicomFile file;
    // Starts as YBR_FULL with Planar Configuration 1. Afterwards the data set must say RGB, planar
    // 0 and 8 bits, which matches a sample-interleaved RGB stream.
    TestDataSet(file)
        .TransferSyntax("1.2.840.10008.1.2.4.80")
        .Image(3, 5, 3, 8, "YBR_FULL")
        .US(0x0028, 0x0006, 1)
        .Done();
    std::vector<BYTE> rgb(5 * 3 * 3);
    // Bytes are k × 17 modulo 256, so the three components of a pixel differ and so do
    // neighbouring pixels.
    for (std::size_t k = 0; k < rgb.size(); ++k)
        rgb[k] = static_cast<BYTE>(k * 17);
    MCImage image(rgb.data(), 5, 3, 24, 0, 0, 255, 128, 256);
    std::vector<MCImage*> frames{&image};
    std::unique_ptr<CDicomTag7FE0> pixels(file.EncodeJpegLs(frames, 0));
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(file.IsRGB());
    EXPECT_EQ(file.m_nPlanarConfiguration, 0);
    EXPECT_EQ(file.m_nBitsAllocated, 8);
    EXPECT_EQ(file.m_nBitsStored, 8);
    const CDicomTag* pItem = pixels->m_arrChildren[1];
    std::vector<BYTE> decoded(rgb.size());
    ASSERT_TRUE(DecodeJpegLsFrame(pItem->m_Data.m_pData, pItem->m_Data.m_dwLength, {5, 3, 3, 1}, decoded.data(),
                                  decoded.size()));
    // The interleaved RGB comes back byte for byte, so the stream holds the samples without colour
    // conversion.
    EXPECT_EQ(decoded, rgb);
}

TEST(JpegLsEncodeTest, OddStreamsAreStoredOneZeroByteLonger)
{
    // Find a small frame whose stream has odd length, then code it through the data set.
    for (unsigned seed = 0; seed < 64; ++seed) {
        // Stream length depends on the noise, so seeds 0 to 63 are tried until one codes to an odd
        // length.
        auto image = NoiseImage16(9, 7, seed);
        const std::vector<BYTE> native = PixelBytes(image->Header());
        JpegLsParameters params;
        params.nWidth = 9;
        params.nHeight = 7;
        params.nBitsPerSample = 16;
        params.nComponents = 1;
        BYTE* pStream = nullptr;
        std::size_t length = 0;
        // Direct encode with every other parameter left at its default. The data set's encoder
        // must produce these same bytes, and the comparison below checks that.
        ASSERT_TRUE(EncodeJpegLsFrame(native.data(), native.size(), params, &pStream, &length));
        std::vector<BYTE> stream(pStream, pStream + length);
        std::free(pStream);
        if (length % 2 == 0)
            continue;
        CDicomFile file;
        GrayFile(file, 7, 9, 16, 16, "1.2.840.10008.1.2.4.80");
        std::vector<MCImage*> frames{image.get()};
        std::unique_ptr<CDicomTag7FE0> pixels(file.EncodeJpegLs(frames, 0));
        ASSERT_NE(pixels, nullptr);
        const CDicomTag* pItem = pixels->m_arrChildren[1];
        // One byte is appended to make the length even, and the first length bytes must equal the
        // direct stream.
        ASSERT_EQ(pItem->m_Data.m_dwLength, length + 1);
        EXPECT_EQ(std::vector<BYTE>(pItem->m_Data.m_pData, pItem->m_Data.m_pData + length), stream);
        EXPECT_EQ(pItem->m_Data.m_pData[length], 0);
        return;
    }
    // Reached only when all 64 seeds gave an even length.
    FAIL() << "no odd-length stream found";
}

TEST(JpegLsDecodeTest, OneFragmentIsOneFrameFilledOnlyWhenItFits)
{
    // Two frames announced, one fragment: one frame, decoded only when it fits the data set.
    auto image = NoiseImage16(6, 4, 2);
    const std::vector<BYTE> native = PixelBytes(image->Header());
    JpegLsParameters params;
    params.nWidth = 6;
    params.nHeight = 4;
    params.nBitsPerSample = 16;
    params.nComponents = 1;
    BYTE* pStream = nullptr;
    std::size_t length = 0;
    ASSERT_TRUE(EncodeJpegLsFrame(native.data(), native.size(), params, &pStream, &length));
    // Holds the one coded stream for both passes of the loop.
    CMallocPtr<BYTE> stream(pStream);

    // The same 6 × 4 gray 16-bit stream is placed into a gray data set and into an RGB data set of
    // the same size.
    for (int samples : {1, 3}) {
        SCOPED_TRACE(samples);
        CDicomFile file;
        TestDataSet(file)
            .TransferSyntax("1.2.840.10008.1.2.4.80")
            .Image(4, 6, samples, samples == 1 ? 16 : 8, samples == 1 ? "MONOCHROME2" : "RGB")
            .Text(0x0028, 0x0008, "2")
            .Done();
        auto* pPixels = new CDicomTag7FE0;
        pPixels->m_Data.m_dwLength = kUndefinedLength;
        pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
        pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(length), stream.get()));
        ASSERT_TRUE(file.PutTag(pPixels));
        ASSERT_TRUE(file.DecodeJpegLsFragments());
        ASSERT_EQ(pPixels->m_arrFrames.size(), 1u);
        // Number of Frames said 2, but the single fragment yields one frame and m_nFrames drops to
        // 1.
        EXPECT_EQ(file.m_nFrames, 1u);
        if (samples == 1) {
            ASSERT_NE(pPixels->m_arrFrames[0], nullptr);
            EXPECT_EQ(std::vector<BYTE>(pPixels->m_arrFrames[0], pPixels->m_arrFrames[0] + native.size()), native);
        } else {
            EXPECT_EQ(pPixels->m_arrFrames[0], nullptr); // a gray stream never fills a colour frame
        }
        BYTE* pOne = nullptr;
        std::uint64_t size = 0;
        // Index 1 is past the only frame, so the one-frame decoder fails and leaves the pointer
        // null.
        EXPECT_FALSE(file.DecodeJpegLsFrameData(1, &pOne, &size));
        EXPECT_EQ(pOne, nullptr);
    }
}

} // namespace
