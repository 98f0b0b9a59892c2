// JPEG 2000 data sets: files from GDCM and pydicom's own decode to the pixels GDCM decodes;
// our files decode in GDCM to the pixels we decode; the data set describes the coding.
#include "pixel/file/CDicomFile.h"

#include "CodecPeerSources.h"
#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/codec/Jpeg2000Codec.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each of the five generated sources is coded by gdcmconv, lossless and lossy, then turned back to
// raw by gdcmconv. The raw file's frames are what our decoder must give from the coded file. Four
// pydicom sample files are then compared against GDCM's raw conversion in the same way.
TEST(Jpeg2000PeerTest, PeerFilesDecodeToThePixelsGdcmGives)
{
    const auto& sources = codec_test::PeerSources::Get();
    ASSERT_EQ(sources.size(), 5u) << "the source generator did not run";
    QTemporaryDir out;
    const QString coded = out.path() + QStringLiteral("/coded.dcm");
    const QString raw = out.path() + QStringLiteral("/raw.dcm");
    for (const std::string& source : sources) {
        for (const char* tool : {"gdcmconv --j2k", "gdcmconv --j2k --lossy -q 30"}) {
            SCOPED_TRACE(source + " " + tool);
            // The source path is put in single quotes for the shell by hand, while the temporary
            // paths go through Quoted.
            ASSERT_TRUE(RunPeer(std::string(tool) + " '" + source + "' " + Quoted(coded)));
            ASSERT_TRUE(RunPeer("gdcmconv --raw " + Quoted(coded) + " " + Quoted(raw)));
            const auto expected = OpenFrames(raw);
            ASSERT_FALSE(expected.empty());
            CDicomFile file;
            ASSERT_TRUE(file.Open(coded, true));
            ASSERT_TRUE(file.IsJPEG2000Lossless() || file.IsJPEG2000Lossy());
            EXPECT_EQ(FramesOf(file), expected);
            EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr); // every frame built
        }
    }
    for (const char* name : {"693_J2KI.dcm", "GDCMJ2K_TextGBR.dcm", "JPEG2000.dcm", "MR_small_jp2klossless.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = codec_test::PydicomTestFile(name);
        ASSERT_TRUE(RunPeer("gdcmconv --raw '" + path + "' " + Quoted(raw)));
        const auto expected = OpenFrames(raw);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(OpenFrames(QString::fromStdString(path)), expected);
    }
}

// Our encoder writes each source under both JPEG 2000 transfer syntaxes. Equality with the
// original frames is required only for lossless copies of one-sample images. For every copy,
// GDCM's raw decode of our file must match our own decode of it.
TEST(Jpeg2000PeerTest, OurFilesDecodeInGdcmAsHere)
{
    const auto& sources = codec_test::PeerSources::Get();
    ASSERT_FALSE(sources.empty());
    QTemporaryDir out;
    const QString coded = out.path() + QStringLiteral("/ours.dcm");
    const QString raw = out.path() + QStringLiteral("/raw.dcm");
    for (const std::string& source : sources) {
        for (const char* syntax : {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"}) {
            SCOPED_TRACE(source + " " + syntax);
            CDicomFile original;
            ASSERT_TRUE(original.Open(QString::fromStdString(source), true));
            const auto frames = FramesOf(original);
            CDicomFile copy(&original);
            ASSERT_TRUE(SaveCopyAs(original, copy, syntax, coded));
            const auto ours = OpenFrames(coded);
            ASSERT_EQ(ours.size(), frames.size());
            if (copy.IsJPEG2000Lossless() && original.m_nSamplesPerPixel == 1) {
                EXPECT_EQ(ours, frames);
            }
            ASSERT_TRUE(RunPeer("gdcmconv --raw " + Quoted(coded) + " " + Quoted(raw)));
            EXPECT_EQ(OpenFrames(raw), ours);
        }
    }
}

// Copies the bytes of one item of the encapsulated pixel data; at throws std::out_of_range when
// that item is missing. The tests read item 1, the fragment that follows the leading item, as in
// the layout the decode test builds.
std::vector<BYTE> ItemBytes(const CDicomTag7FE0& pixels, std::size_t item)
{
    const CDicomTag* p = pixels.m_arrChildren.at(item);
    return std::vector<BYTE>(p->m_Data.m_pData, p->m_Data.m_pData + p->m_Data.m_dwLength);
}

// Decomposition levels + 1 and the wavelet (1: 5/3 reversible) from the COD marker.
std::pair<int, int> ResolutionsAndWavelet(const std::vector<BYTE>& stream)
{
    for (std::size_t k = 0; k + 14 < stream.size(); ++k)
        if (stream[k] == 0xFF && stream[k + 1] == 0x52)
            return {stream[k + 9] + 1, stream[k + 13]};
    return {0, -1};
}

TEST(Jpeg2000EncodeTest, GrayStaysOneComponentAndColourIsLabelledByItsTransform)
{
    struct Case
    {
        const char* syntax;
        int samples;
        const char* photometric;
        const char* expected;
        int wavelet;
    };
    // Gray keeps one component and its photometric value. Colour is relabelled by the transform
    // its syntax brings, RCT or ICT, even when the data set already says YBR_ICT.
    const Case cases[] = {
        {"1.2.840.10008.1.2.4.90", 1, "MONOCHROME2", "MONOCHROME2", 1},
        {"1.2.840.10008.1.2.4.91", 1, "MONOCHROME1", "MONOCHROME1", 0},
        {"1.2.840.10008.1.2.4.90", 3, "RGB", "YBR_RCT", 1},
        {"1.2.840.10008.1.2.4.91", 3, "RGB", "YBR_ICT", 0},
        {"1.2.840.10008.1.2.4.90", 3, "YBR_ICT", "YBR_RCT", 1}, // relabelled: the coder uses RCT
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.syntax) + " " + c.photometric);
        CDicomFile file;
        TestDataSet(file).TransferSyntax(c.syntax).Image(10, 20, c.samples, 8, c.photometric).Done();
        std::vector<BYTE> pixels(20 * 10 * (c.samples == 3 ? 3 : 1));
        for (std::size_t k = 0; k < pixels.size(); ++k)
            pixels[k] = static_cast<BYTE>(k * 7);
        MCImage image(pixels.data(), 20, 10, c.samples == 3 ? 24 : 8, 0, 0, 255, 128, 256);
        std::vector<MCImage*> frames{&image};
        // Quality 100 is passed for the reversible cases and 96 for the others.
        std::unique_ptr<CDicomTag7FE0> encoded(file.EncodeJpeg2000(frames, c.wavelet == 1 ? 100 : 96));
        ASSERT_NE(encoded, nullptr);
        EXPECT_EQ(file.m_nSamplesPerPixel, c.samples);
        EXPECT_EQ(file.GetPhotometricInterpretation().trimmed().toStdString(), c.expected);
        EXPECT_EQ(file.m_nBitsStored, 8);
        const auto stream = ItemBytes(*encoded, 1);
        // A 20 by 10 frame has smaller side 10, so it gets 4 resolutions.
        EXPECT_EQ(ResolutionsAndWavelet(stream), std::make_pair(4, c.wavelet));
        // Only reversible streams must decode back byte for byte.
        if (c.wavelet == 1) {
            std::vector<BYTE> decoded(pixels.size());
            ASSERT_TRUE(DecodeJpeg2000Frame(stream.data(), stream.size(), {20, 10, c.samples, 1}, decoded.data(),
                                            decoded.size()));
            EXPECT_EQ(decoded, pixels);
        }
    }
}

TEST(Jpeg2000EncodeTest, TwelveBitsBecomeSixteenAndTinyAndLargeFramesCode)
{
    CDicomFile file;
    TestDataSet(file).TransferSyntax("1.2.840.10008.1.2.4.90").Image(2, 2, 1, 12, "MONOCHROME2").Done();
    std::vector<std::uint16_t> samples = {0, 4095, 17, 2048};
    // Four 12-bit values held in 16-bit words. After encoding, the data set reports 16 bits both
    // allocated and stored.
    MCImage image(reinterpret_cast<BYTE*>(samples.data()), 2, 2, 16, 0, 0, 4095, 2048, 4096);
    std::vector<MCImage*> frames{&image};
    std::unique_ptr<CDicomTag7FE0> encoded(file.EncodeJpeg2000(frames, 100));
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(file.m_nBitsAllocated, 16);
    EXPECT_EQ(file.m_nBitsStored, 16);
    // A 2 by 2 frame gives 2 resolutions, and the fragment length must come out even.
    EXPECT_EQ(ResolutionsAndWavelet(ItemBytes(*encoded, 1)).first, 2);
    EXPECT_EQ(encoded->m_arrChildren[1]->m_Data.m_dwLength % 2, 0u);

    CDicomFile large;
    TestDataSet(large).TransferSyntax("1.2.840.10008.1.2.4.90").Image(1000, 1000, 1, 16, "MONOCHROME2").Done();
    std::vector<std::uint16_t> flat(1000 * 1000, 300);
    // Every sample is 300.
    MCImage big(reinterpret_cast<BYTE*>(flat.data()), 1000, 1000, 16, 0, 300, 300, 300, 1);
    std::vector<MCImage*> bigFrames{&big};
    std::unique_ptr<CDicomTag7FE0> bigEncoded(large.EncodeJpeg2000(bigFrames, 100));
    ASSERT_NE(bigEncoded, nullptr);
    // A 1000 by 1000 frame gives 6 resolutions.
    EXPECT_EQ(ResolutionsAndWavelet(ItemBytes(*bigEncoded, 1)).first, 6);
}

// A 6 by 4 one-component stream becomes the only fragment, after an empty leading item. It goes
// into data sets that claim two frames and either one or three samples; only the one-sample set
// gets a decoded frame.
TEST(Jpeg2000DecodeTest, OneComponentNeverFillsAColourFrame)
{
    std::vector<BYTE> gray(6 * 4, 9);
    BYTE* pStream = nullptr;
    std::size_t length = 0;
    Jpeg2000Parameters params;
    params.nWidth = 6;
    params.nHeight = 4;
    params.nComponents = 1;
    params.nPrecision = 8;
    ASSERT_TRUE(EncodeJpeg2000Frame(gray.data(), gray.size(), params, &pStream, &length));
    CMallocPtr<BYTE> stream(pStream);
    for (int samples : {1, 3}) {
        SCOPED_TRACE(samples);
        CDicomFile file;
        TestDataSet(file)
            .TransferSyntax("1.2.840.10008.1.2.4.90")
            .Image(4, 6, samples, 8, samples == 1 ? "MONOCHROME2" : "RGB")
            .Text(0x0028, 0x0008, "2")
            .Done();
        auto* pPixels = new CDicomTag7FE0;
        pPixels->m_Data.m_dwLength = kUndefinedLength;
        pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
        pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(length), stream.get()));
        ASSERT_TRUE(file.PutTag(pPixels));
        ASSERT_TRUE(file.DecodeJpeg2000Fragments());
        ASSERT_EQ(pPixels->m_arrFrames.size(), 1u); // the one frame the fragment holds
        // The frame count follows the single fragment, not the data set's claim of 2.
        EXPECT_EQ(file.m_nFrames, 1u);
        EXPECT_EQ(pPixels->m_arrFrames[0] != nullptr, samples == 1);
        BYTE* pOne = nullptr;
        std::uint64_t size = 0;
        // With three samples the fragment decode fails, yet size still reports 6 by 4 by 3 = 72
        // bytes. pOne is passed to std::free either way.
        EXPECT_EQ(file.DecodeJpeg2000Fragment(0, &pOne, &size), samples == 1);
        EXPECT_EQ(size, 6u * 4 * samples);
        std::free(pOne);
    }
}

} // namespace
