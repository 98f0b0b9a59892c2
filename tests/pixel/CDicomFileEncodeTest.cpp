// Pixel data encoding into uncompressed data sets: the photometric rewrite, the four layouts,
// depth conversion and resampling, palette tables, the frame count and the codec dispatch.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads an element's value bytes as a string and returns the marker "<absent>" when the data set
// lacks the tag, so tests can tell a missing element from an empty one.
std::string ValueOf(const CDicomFile& file, WORD group, WORD element)
{
    const CDicomTag* pTag = file.FindTag(group, element);
    return pTag ? std::string(pTag->m_Data.Bytes()) : std::string("<absent>");
}

// Copies one frame of the pixel data element into a vector. It yields an empty vector when there
// is no (7FE0,0010) element of the pixel-data type or the index is past its frame list, so a
// comparison against expected bytes then fails instead of crashing.
std::vector<BYTE> FrameOf(const CDicomFile& file, std::size_t index)
{
    const auto* pPixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
    if (!pPixels || index >= pPixels->m_arrFrames.size())
        return {};
    const BYTE* p = pPixels->m_arrFrames[index];
    // The length comes from m_arrFrameSizes, which is indexed in step with m_arrFrames.
    return std::vector<BYTE>(p, p + pPixels->m_arrFrameSizes[index]);
}

// Builds an 8-bit image, w by h, from the given bytes. Image24 and Image32 differ only in depth,
// so pixels must hold w*h, w*h*3 or w*h*4 bytes.
std::unique_ptr<MCImage> Image8(UINT w, UINT h, std::vector<BYTE> pixels)
{
    return std::make_unique<MCImage>(pixels.data(), w, h, 8, 0, 0, 255, 128, 256);
}

std::unique_ptr<MCImage> Image24(UINT w, UINT h, std::vector<BYTE> pixels)
{
    return std::make_unique<MCImage>(pixels.data(), w, h, 24, 0, 0, 255, 128, 256);
}

std::unique_ptr<MCImage> Image32(UINT w, UINT h, std::vector<BYTE> pixels)
{
    return std::make_unique<MCImage>(pixels.data(), w, h, 32, 0, 0, 255, 128, 256);
}

// Packs the signed samples as little-endian 16-bit words and passes the window centre and width
// through, which the 16-to-8-bit conversion cases rely on.
std::unique_ptr<MCImage> Image16(UINT w, UINT h, const std::vector<std::int32_t>& samples, int center, int width)
{
    const std::vector<BYTE> bytes = Le16Bytes(samples);
    return std::make_unique<MCImage>(bytes.data(), w, h, 16, 0, 0, 0, center, width);
}

// Encodes one image as the sole frame of the list and returns EncodePixelData's success flag.
bool Encode(CDicomFile& file, MCImage* pImage)
{
    std::vector<MCImage*> frames{pImage};
    return file.EncodePixelData(frames);
}

TEST(EncodePixelDataTest, EmptyListChangesNothing)
{
    CDicomFile file;
    TestDataSet(file).Image(1, 2, 3, 8, "YBR_FULL").Frames({{1, 2, 3, 4, 5, 6}}).Done();
    std::vector<MCImage*> none;
    // An empty list fails, and the photometric value and stored frame checked after it show the
    // data set is left as it was built.
    EXPECT_FALSE(file.EncodePixelData(none));
    EXPECT_EQ(ValueOf(file, 0x0028, 0x0004), "YBR_FULL");
    EXPECT_EQ(FrameOf(file, 0), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
}

TEST(EncodePixelDataTest, ColourLayoutsFollowTheRewrittenPhotometric)
{
    const std::vector<BYTE> rgb = {10, 20, 30, 40, 50, 60}; // two pixels
    const std::vector<BYTE> rgba = {10, 20, 30, 7, 40, 50, 60, 8};
    // Each case gives the stored samples per pixel, photometric value and planar configuration,
    // then the photometric value expected after encoding (padded to even length, as in "RGB ") and
    // the expected frame bytes.
    struct Case
    {
        const char* name;
        int samples;
        const char* photometric;
        int planar;
        const char* written;
        std::vector<BYTE> frame;
    };
    // In planar layout the two pixels 10,20,30 and 40,50,60 become the red block 10,40, then green
    // 20,50, then blue 30,60. The four-sample cases move each pixel's fourth byte (7, then 8) to
    // the front.
    const Case cases[] = {
        {"Ybr422BecomesRgb", 3, "YBR_FULL_422", 0, "RGB ", rgb},
        {"RgbPlanarIsRedBlockFirst", 3, "RGB", 1, "RGB ", {10, 40, 20, 50, 30, 60}},
        {"CmykBecomesArgb", 4, "CMYK", 0, "ARGB", {7, 10, 20, 30, 8, 40, 50, 60}},
        {"ArgbPlanarIsFourthByteBlockFirst", 4, "ARGB", 1, "ARGB", {7, 8, 10, 40, 20, 50, 30, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        TestDataSet(file).Image(1, 2, c.samples, 8, c.photometric).US(0x0028, 0x0006, c.planar).Done();
        // Three-sample cases encode a 24-bit image and four-sample cases a 32-bit one, both two
        // pixels wide and one row high.
        auto image = c.samples == 3 ? Image24(2, 1, rgb) : Image32(2, 1, rgba);
        ASSERT_TRUE(Encode(file, image.get()));
        EXPECT_EQ(ValueOf(file, 0x0028, 0x0004), c.written);
        EXPECT_EQ(FrameOf(file, 0), c.frame);
        EXPECT_EQ(PixelBytes(image->Header()), c.samples == 3 ? rgb : rgba); // caller's image untouched
    }
}

TEST(EncodePixelDataTest, MonochromeDepthsAndConversions)
{
    // bits is the data set's Bits Allocated and samples its Samples per Pixel. image is a factory
    // because the data set's width and the encoded image each need a fresh image.
    struct Case
    {
        const char* name;
        int bits;
        int samples;
        std::function<std::unique_ptr<MCImage>()> image;
        std::vector<BYTE> frame;
    };
    // clang-format off
    const Case cases[] = {
        {"ZeroSamplesCountAsOne", 8, 0, [] { return Image8(2, 1, {3, 250}); }, {3, 250}},
        // The image's own window 1000..1100 maps 1000 to 0 and above 1100 to 255.
        {"SixteenBitWindowedToEight", 8, 1, [] { return Image16(2, 1, {900, 2000}, 1050, 100); }, {0, 255}},
        {"ColourToEightIsLuminance", 8, 1, [] { return Image24(2, 1, {255, 255, 255, 0, 0, 0}); }, {255, 0}},
        {"ColourToSixteenIsTwoBytesASample", 16, 1, [] { return Image24(2, 1, {255, 255, 255, 0, 0, 0}); },
         {}},
        {"TwelveBitsPackTwoInThree", 12, 1, [] { return Image16(2, 1, {0x123, 0x456}, 0, 0); }, {0x23, 0x61, 0x45}},
        {"TwelveBitsOddCountKeepsLowByte", 12, 1, [] { return Image16(3, 1, {0x123, 0x456, 0x789}, 0, 0); },
         {0x23, 0x61, 0x45, 0x89}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        // The data set's column count is taken from a throwaway image, so it always matches the
        // image encoded below.
        TestDataSet(file).Image(1, c.image()->Header()->Width(), c.samples, c.bits, "MONOCHROME2").Done();
        auto image = c.image();
        ASSERT_TRUE(Encode(file, image.get()));
        // For twelve bits, 0x123 and 0x456 pack as 0x23, then a byte with 0x1 in its low nibble
        // and 0x6 in its high nibble (0x61), then 0x45. An odd third sample, 0x789, adds only its
        // low byte, 0x89.
        const std::vector<BYTE> frame = FrameOf(file, 0);
        // An empty expected frame means only the size is checked: two pixels at two bytes each
        // give 4.
        if (c.frame.empty())
            EXPECT_EQ(frame.size(), 4u);
        else
            EXPECT_EQ(frame, c.frame);
        EXPECT_EQ(file.FindTag(0x7FE0, 0x0010)->GetVR(), QStringLiteral("OW")); // 8-bit data too
    }
}

TEST(EncodePixelDataTest, HandedOverFramesAreLetGoOnlyWhenLaidOutAsTheyStand)
{
    // Two 16-bit frames into a data set of 16 or of 8 bits, with the caller keeping its frames
    // or handing them over: the encoded samples are the same either way, and a frame's memory
    // goes only when it was handed over and its samples were laid out as they stand. A frame
    // handed over and laid out as it stands is the pixel data's frame in its own block.
    struct Case
    {
        // letGo is copied into m_bLetEncodedFramesGo. framesGone says whether each pixel-data
        // frame is expected to be the image's own m_pData block, with the image left holding a
        // null m_pData and a zero m_nSize.
        const char* name;
        int bits;
        bool letGo;
        bool framesGone;
    };
    const Case cases[] = {
        {"KeptBySixteen", 16, false, false},
        {"HandedOverToSixteen", 16, true, true},
        {"HandedOverButConverted", 8, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        TestDataSet(file).Image(1, 2, 1, c.bits, "MONOCHROME2").Done();
        auto first = Image16(2, 1, {0x0102, 0x0304}, 0x0203, 0x0202);
        auto second = Image16(2, 1, {0x0506, 0x0708}, 0x0203, 0x0202);
        std::vector<MCImage*> frames{first.get(), second.get()};
        // The block addresses are saved before encoding because a handed-over image has its
        // m_pData cleared afterwards.
        const std::vector<const BYTE*> blocks{first->m_pData, second->m_pData};
        // The frame count is set to two before encoding so that both list entries are taken as
        // frames.
        file.SetNumberOfFrames(2);
        file.m_bLetEncodedFramesGo = c.letGo;
        ASSERT_TRUE(file.EncodePixelData(frames));
        const auto* pPixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
        ASSERT_TRUE(pPixels);
        ASSERT_EQ(pPixels->m_arrFrames.size(), 2u);
        for (std::size_t j = 0; j < 2; ++j)
            EXPECT_EQ(pPixels->m_arrFrames[j] == blocks[j], c.framesGone) << "frame " << j;
        if (c.bits == 16) {
            // The 16-bit samples come out little-endian, so 0x0102 is written as 02 01.
            EXPECT_EQ(FrameOf(file, 0), (std::vector<BYTE>{0x02, 0x01, 0x04, 0x03}));
            EXPECT_EQ(FrameOf(file, 1), (std::vector<BYTE>{0x06, 0x05, 0x08, 0x07}));
        } else {
            // At eight bits each of the two pixels takes one byte. The values depend on the
            // window, so only the size is checked.
            EXPECT_EQ(FrameOf(file, 1).size(), 2u);
        }
        for (const MCImage* pImage : frames) {
            EXPECT_EQ(pImage->m_pData == nullptr, c.framesGone);
            EXPECT_EQ(pImage->m_nSize == 0, c.framesGone);
        }
    }
}

TEST(EncodePixelDataTest, FramesThatCannotBeWrittenFailAndKeepTheOldPixelData)
{
    struct Case
    {
        const char* name;
        int bits;
        const char* photometric;
        std::function<std::unique_ptr<MCImage>()> image;
    };
    // clang-format off
    const Case cases[] = {
        {"UnknownDepth", 10, "MONOCHROME2", [] { return Image8(2, 1, {1, 2}); }},
        {"ThirtyTwoBitsFromEightBitImage", 32, "MONOCHROME2", [] { return Image8(2, 1, {1, 2}); }},
        {"WideIndicesIntoEightBitPalette", 8, "PALETTE COLOR",
         [] {
             // Builds a 300-entry palette whose indices, 1 and 299, are stored as 16-bit words.
             // 299 does not fit the 8 bits the data set allocates, so the encode must fail.
             const std::vector<BYTE> ramp(3 * 300, 9);
             const std::vector<BYTE> samples = Le16Bytes({1, 299});
             return std::make_unique<MCImage>(samples.data(), 2, 1, 300, ramp.data(), ramp.data(), ramp.data());
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        // Each case starts with a stored frame 5,6 and one counted frame, and that frame must
        // still be there after the failed encode.
        TestDataSet(file).Image(1, 2, 1, c.bits, c.photometric).Frames({{5, 6}}).Done();
        file.m_nFrames = 1;
        auto image = c.image();
        EXPECT_FALSE(Encode(file, image.get()));
        EXPECT_EQ(FrameOf(file, 0), (std::vector<BYTE>{5, 6}));
    }
    {
        // Frame 1 is neither in the list nor in the file.
        CDicomFile file;
        TestDataSet(file).Image(1, 2, 1, 8, "MONOCHROME2").Frames({{5, 6}}).Done();
        // Two frames are counted, but the list supplies only frame 0 and the file holds only one
        // frame, so frame 1 has no source.
        file.m_nFrames = 2;
        auto image = Image8(2, 1, {1, 2});
        std::vector<MCImage*> frames{image.get(), nullptr};
        EXPECT_FALSE(file.EncodePixelData(frames));
        EXPECT_EQ(FrameOf(file, 0), (std::vector<BYTE>{5, 6}));
    }
    // More samples than any photometric interpretation holds.
    CDicomFile file;
    TestDataSet(file).Image(1, 1, 5, 8, "RGB").Done();
    auto image = Image24(1, 1, {1, 2, 3});
    // This case checks only the return value, since the data set was built without any frame to
    // compare.
    EXPECT_FALSE(Encode(file, image.get()));
}

TEST(EncodePixelDataTest, NullEntryTakesTheFileFrameAndStaysNull)
{
    CDicomFile file;
    TestDataSet(file).Image(1, 2, 1, 8, "MONOCHROME2").Frames({{7, 9}}).Done();
    // With m_bDropPixelData false, the null entry is filled from the stored frame 7,9, and the
    // list entry itself is left null.
    file.m_bDropPixelData = false;
    std::vector<MCImage*> frames{nullptr};
    ASSERT_TRUE(file.EncodePixelData(frames));
    EXPECT_EQ(frames[0], nullptr);
    EXPECT_EQ(FrameOf(file, 0), (std::vector<BYTE>{7, 9}));
}

TEST(EncodePixelDataTest, OtherSizesAreResampled)
{
    // Each pair of columns in the 512 by 512 source holds one index, cycling 0,1,2,3 along the
    // row: columns 0-1 give 0, columns 2-3 give 1, and columns 8-9 give 0 again.
    std::vector<BYTE> big(512 * 512);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>((i % 512) / 2 % 4); // indices 0..3 only
    {
        CDicomFile file;
        TestDataSet(file).Image(256, 256, 1, 8, "MONOCHROME2").Done();
        auto image = Image8(512, 512, big);
        ASSERT_TRUE(Encode(file, image.get()));
        // A 512 by 512 image encoded into a 256 by 256 data set gives 65536 bytes at one byte a
        // pixel.
        EXPECT_EQ(FrameOf(file, 0).size(), 256u * 256u);
    }
    {
        // Nearest neighbour: a palette frame holds only indices the image had.
        CDicomFile file;
        TestDataSet(file).Image(256, 256, 1, 8, "PALETTE COLOR").Done();
        auto image = Image8(512, 512, big);
        ASSERT_TRUE(Encode(file, image.get()));
        const std::vector<BYTE> frame = FrameOf(file, 0);
        ASSERT_EQ(frame.size(), 256u * 256u);
        // Each of the four source indices survives and no other value appears, as a palette frame
        // requires.
        EXPECT_EQ(std::set<BYTE>(frame.begin(), frame.end()), (std::set<BYTE>{0, 1, 2, 3}));
    }
}

TEST(EncodePixelDataTest, LossyStepsKeepEachMethodBesideItsRatio)
{
    // Lossy Image Compression Method corresponds to Lossy Image Compression Ratio value for
    // value; a history that does not (a ratio without its method) is not misaligned further.
    struct Case
    {
        // ratioBefore is the prefix the new ratio list must start with. expectedMethod is the
        // whole method value after encoding, or "<absent>" when none is written.
        const char* name;
        const char* lossy;       // prior (0028,2110); null: absent
        const char* ratio;       // prior (0028,2112)
        const char* method;      // prior (0028,2114)
        const char* ratioBefore; // what the new ratio follows ("" alone)
        const char* expectedMethod;
    };
    const Case cases[] = {
        {"no history", nullptr, nullptr, nullptr, "", "ISO_15444_1"},
        {"aligned history", "01", "5.00", "ISO_10918_1", "5.00\\", "ISO_10918_1\\ISO_15444_1"},
        {"ratio without method", "01", "68.27", nullptr, "68.27\\", "<absent>"},
        {"more ratios than methods", "01", "5\\6", "ISO_10918_1", "5\\6\\", "ISO_10918_1"},
    };
    // The samples cycle modulo 251, so the 8 by 8 frame is not uniform.
    std::vector<BYTE> pixels(64);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<BYTE>((i * 37) % 251);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        TestDataSet data(file);
        // Under this transfer syntax the encoder records a lossy step whose method is ISO_15444_1,
        // and the flag is expected to read "01" afterwards.
        data.TransferSyntax("1.2.840.10008.1.2.4.91").Image(8, 8, 1, 8, "MONOCHROME2");
        if (c.lossy)
            data.Text(0x0028, 0x2110, c.lossy);
        if (c.ratio)
            data.Text(0x0028, 0x2112, c.ratio);
        if (c.method)
            data.Text(0x0028, 0x2114, c.method);
        data.Done();
        auto image = Image8(8, 8, pixels);
        ASSERT_TRUE(Encode(file, image.get()));
        // Trailing spaces and NULs are stripped because text values are padded to even length.
        const auto trimmed = [&file](WORD element) {
            std::string value = ValueOf(file, 0x0028, element);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
                value.pop_back();
            return value;
        };
        EXPECT_EQ(trimmed(0x2110), "01");
        const std::string ratios = trimmed(0x2112);
        // The ratio list must start with the prior values and a backslash, or be the new ratio
        // alone when there was no history.
        ASSERT_EQ(ratios.rfind(c.ratioBefore, 0), 0u) << ratios;
        const std::string added = ratios.substr(std::string(c.ratioBefore).size());
        EXPECT_FALSE(added.empty());
        // Exactly one ratio is appended, so the remainder holds no backslash.
        EXPECT_EQ(added.find('\\'), std::string::npos) << ratios;
        // For example, with "5\6" and one method, the ratios gain a third value but the method
        // stays "ISO_10918_1", since appending would pair ISO_15444_1 with the second ratio.
        EXPECT_EQ(trimmed(0x2114), c.expectedMethod);
    }
}

TEST(WritePaletteLutTest, TablesFromTheImagePaletteWithinItsEntries)
{
    // 8-bit image, 16 bits allocated: indices widened, 256 sixteen-bit entries.
    CDicomFile file;
    TestDataSet(file).Image(1, 2, 1, 16, "PALETTE COLOR").Done();
    auto image = Image8(2, 1, {1, 255});
    ASSERT_TRUE(Encode(file, image.get()));
    // Indices 1 and 255, widened to 16 bits, are written little-endian as 01 00 and FF 00.
    EXPECT_EQ(FrameOf(file, 0), (std::vector<BYTE>{1, 0, 255, 0}));
    // The descriptor holds three little-endian words: 0x0100 (256 entries), first mapped value 0,
    // and 0x10 (16 bits per entry).
    EXPECT_EQ(ValueOf(file, 0x0028, 0x1102), std::string("\0\1\0\0\x10\0", 6));
    const std::string green = ValueOf(file, 0x0028, 0x1202);
    // 256 entries of two bytes each give 512 bytes.
    ASSERT_EQ(green.size(), 512u);
    EXPECT_EQ(static_cast<BYTE>(green[2 * 255 + 1]), 255); // gray ramp entry 255 in the high byte
    EXPECT_EQ(static_cast<BYTE>(green[2 * 255]), 0);

    // A stored descriptor announcing 65536 entries: the table holds the image's 256 and the
    // descriptor says so.
    CDicomFile wide;
    TestDataSet(wide).Image(1, 2, 1, 16, "PALETTE COLOR").Raw(0x0028, 0x1101, "US", {0, 0, 0, 0, 16, 0}).Done();
    // WritePaletteLut is called directly here. The red table comes out at 512 bytes, 256 two-byte
    // entries, rather than one entry per announced index.
    ASSERT_TRUE(wide.WritePaletteLut(image.get()));
    EXPECT_EQ(ValueOf(wide, 0x0028, 0x1201).size(), 512u);
    EXPECT_EQ(ValueOf(wide, 0x0028, 0x1101), std::string("\0\1\0\0\x10\0", 6));

    // Stored tables stay as they are.
    CDicomFile stored;
    TestDataSet(stored)
        .Image(1, 2, 1, 8, "PALETTE COLOR")
        .Raw(0x0028, 0x1101, "US", {2, 0, 0, 0, 8, 0})
        .Raw(0x0028, 0x1201, "OB", {1, 2})
        .Done();
    ASSERT_TRUE(Encode(stored, image.get()));
    // A data set that already has a descriptor and a red table keeps both byte for byte and gains
    // no green table.
    EXPECT_EQ(ValueOf(stored, 0x0028, 0x1101), std::string("\2\0\0\0\x08\0", 6));
    EXPECT_EQ(ValueOf(stored, 0x0028, 0x1201), std::string("\1\2", 2));
    EXPECT_EQ(ValueOf(stored, 0x0028, 0x1202), "<absent>");

    CDicomFile gray;
    TestDataSet(gray).Image(1, 2, 1, 8, "MONOCHROME2").Done();
    // WritePaletteLut returns false for a data set that is not palette colour and for a null
    // image.
    EXPECT_FALSE(gray.WritePaletteLut(image.get()));
    EXPECT_FALSE(gray.WritePaletteLut(nullptr));
}

TEST(SetNumberOfFramesTest, WritesAnEvenText)
{
    CDicomFile file;
    file.SetNumberOfFrames(3);
    // The odd-length "3" is padded with a space to even length, "12" is already even, and
    // m_nFrames follows each call.
    EXPECT_EQ(ValueOf(file, 0x0028, 0x0008), "3 ");
    EXPECT_EQ(file.m_nFrames, 3u);
    file.SetNumberOfFrames(12);
    EXPECT_EQ(ValueOf(file, 0x0028, 0x0008), "12");
    EXPECT_EQ(file.m_nFrames, 12u);
}

TEST(EncodeDispatchTest, SyntaxesChooseTheirEncoderAndQuality)
{
    struct Case
    {
        const char* uid;
        int quality; // -1: uncompressed
        bool encoderBuilt;
    };
    // clang-format off
    const Case cases[] = {
        {"1.2.840.10008.1.2.5", 0, true},       {"1.2.840.10008.1.2.4.50", 96, true},
        {"1.2.840.10008.1.2.4.57", 0, true},    {"1.2.840.10008.1.2.4.70", 0, true},
        {"1.2.840.10008.1.2.4.91", 96, true},   {"1.2.840.10008.1.2.4.90", 100, true},
        {"1.2.840.10008.1.2.4.81", 96, true},   {"1.2.840.10008.1.2.4.80", 0, true},
        {"1.2.840.10008.1.2.1", -1, true},
        // Native frames under a label that names another coding would be misread.
        {"1.2.840.10008.1.2.4.100", -1, false}, {"1.2.3.4.5", -1, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        CDicomFile file;
        TestDataSet(file).TransferSyntax(c.uid).Image(1, 2, 1, 8, "MONOCHROME2").Done();
        // FindEncodeTarget returns null for native data. For any other syntax, QualityFor on its
        // target gives that syntax's quality, such as 96, 100 or 0.
        const CDicomFile::EncodeTarget* pTarget = file.FindEncodeTarget();
        if (c.quality < 0) {
            EXPECT_EQ(pTarget, nullptr);
        } else {
            ASSERT_NE(pTarget, nullptr);
            EXPECT_EQ(file.QualityFor(*pTarget), c.quality);
        }
        auto image = Image8(2, 1, {1, 2});
        // Encoding succeeds for every syntax with a target and for the native one. It fails for
        // the two syntaxes that have no target and are not the native one.
        EXPECT_EQ(Encode(file, image.get()), c.encoderBuilt);
    }
}

} // namespace
