// One frame-count rule for every encapsulated family: the fragments are grouped into frames,
// the frame count becomes the number of frames they hold, and a frame that does not decode
// stays a null entry at its own index without moving the later ones.
#include "pixel/file/CDicomFile.h"

#include "DicomFileTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/codec/Jpeg2000Codec.h"
#include "pixel/codec/JpegCodec.h"
#include "pixel/codec/JpegLsCodec.h"
#include "pixel/codec/RleCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every encoder and data set below uses frames of 6 x 4 = 24 one-byte gray samples.
constexpr int kWidth = 6;
constexpr int kHeight = 4;

using Bytes = std::vector<BYTE>;

// Copies a codec's output buffer into a vector and releases the buffer with std::free, so the
// encoder helpers return owned bytes.
Bytes Taken(BYTE* pOut, std::size_t length)
{
    Bytes out(pOut, pOut + length);
    std::free(pOut);
    return out;
}

// An empty result means the encoder failed; the test asserts that each stream is non-empty before
// using it.
Bytes JpegStream(const Bytes& pixels)
{
    BYTE* pOut = nullptr;
    std::size_t length = 0;
    return JpegEncodeMemory(pixels.data(), kWidth, kHeight, 8, 0, &pOut, &length) ? Taken(pOut, length) : Bytes{};
}

// A single-component, 8-bit JPEG-LS frame of the shared size; the fields not set keep their
// defaults.
Bytes JpegLsStream(const Bytes& pixels)
{
    JpegLsParameters params;
    params.nWidth = kWidth;
    params.nHeight = kHeight;
    params.nBitsPerSample = 8;
    params.nComponents = 1;
    BYTE* pOut = nullptr;
    std::size_t length = 0;
    return EncodeJpegLsFrame(pixels.data(), pixels.size(), params, &pOut, &length) ? Taken(pOut, length) : Bytes{};
}

Bytes Jpeg2000Stream(const Bytes& pixels)
{
    Jpeg2000Parameters params;
    params.nWidth = kWidth;
    params.nHeight = kHeight;
    params.nComponents = 1;
    params.nPrecision = 8;
    BYTE* pOut = nullptr;
    std::size_t length = 0;
    return EncodeJpeg2000Frame(pixels.data(), pixels.size(), params, &pOut, &length) ? Taken(pOut, length) : Bytes{};
}

// EncodeRleFrame returns its bytes directly, so there is no buffer to free.
Bytes RleStream(const Bytes& pixels)
{
    return EncodeRleFrame(pixels.data(), kWidth, kHeight, 1, 1, false);
}

// One row per codec family: its transfer syntax, a test encoder, and member pointers to
// CDicomFile's decode-all and one-frame decoders, so a single test body runs over every family.
struct Family
{
    const char* name;
    const char* transferSyntax;
    Bytes (*encode)(const Bytes& pixels);
    bool (CDicomFile::*decodeAll)();
    bool (CDicomFile::*decodeOne)(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize);
};

// All four families go through the same cases; JPEG 2000's one-frame entry is
// DecodeJpeg2000Fragment.
const Family kFamilies[] = {
    {"JPEG", "1.2.840.10008.1.2.4.70", &JpegStream, &CDicomFile::DecodeJpegFragments, &CDicomFile::DecodeJpegFrameData},
    {"JPEG-LS", "1.2.840.10008.1.2.4.80", &JpegLsStream, &CDicomFile::DecodeJpegLsFragments,
     &CDicomFile::DecodeJpegLsFrameData},
    {"JPEG 2000", "1.2.840.10008.1.2.4.90", &Jpeg2000Stream, &CDicomFile::DecodeJpeg2000Fragments,
     &CDicomFile::DecodeJpeg2000Fragment},
    {"RLE", "1.2.840.10008.1.2.5", &RleStream, &CDicomFile::DecodeRleFrames, &CDicomFile::DecodeRleFrameData},
};

// Items by letter: 'a' and 'b' the two good frames, 'x' bytes no codec decodes, '-' an item
// without a value. Expected frames the same way, '-' a null entry.
struct CountCase
{
    const char* name;
    // The Number of Frames text written into the data set, which may announce more frames than the
    // items hold.
    const char* numberOfFrames;
    std::string items;
    std::string frames;
};

// "axb" and "a-b" keep b at index 2 behind a null slot. "ab" under an announced 3 ends with 2
// frames, and "a" under 2 ends with 1.
const CountCase kCases[] = {
    {"a bad frame keeps its place", "3", "axb", "a-b"},
    {"an empty item keeps its place", "3", "a-b", "a-b"},
    {"fewer frames than announced", "3", "ab", "ab"},
    {"one fragment of two frames", "2", "a", "a"},
};

TEST(EncapsulatedFrameCountTest, EveryFamilyCountsTheFramesItHoldsAndKeepsTheirPlaces)
{
    // a rises by 7 per sample (0 to 161) and b falls by 3 (200 to 131), so neither frame equals
    // the other.
    Bytes a(kWidth * kHeight), b(kWidth * kHeight);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<BYTE>(i * 7);
        b[i] = static_cast<BYTE>(200 - i * 3);
    }
    const Bytes junk = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    for (const Family& family : kFamilies) {
        const Bytes streamA = family.encode(a);
        const Bytes streamB = family.encode(b);
        ASSERT_FALSE(streamA.empty()) << family.name;
        ASSERT_FALSE(streamB.empty()) << family.name;
        for (const CountCase& c : kCases) {
            SCOPED_TRACE(std::string(family.name) + ": " + c.name);
            CDicomFile file;
            TestDataSet(file)
                .TransferSyntax(family.transferSyntax)
                .Image(kHeight, kWidth, 1, 8, "MONOCHROME2")
                .Text(0x0028, 0x0008, c.numberOfFrames)
                .Done();
            // Undefined-length Pixel Data whose first child is an item without a value, serving as
            // the empty offset table; one fragment item per letter follows.
            auto* pPixels = new CDicomTag7FE0;
            pPixels->m_Data.m_dwLength = kUndefinedLength;
            pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
            for (char item : c.items) {
                // Any letter other than 'a', 'b' or 'x' ('-' in the cases) becomes an item without
                // a value.
                const Bytes& value = item == 'a' ? streamA : item == 'b' ? streamB : item == 'x' ? junk : Bytes{};
                pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(value.size()), value.data()));
            }
            ASSERT_TRUE(file.PutTag(pPixels));

            // The one-frame decoder sees the same frames before and after the count changes.
            for (int pass = 0; pass < 2; ++pass) {
                for (std::size_t i = 0; i < c.frames.size(); ++i) {
                    BYTE* pOne = nullptr;
                    std::uint64_t size = 0;
                    // The one-frame decoder must report false exactly for the slots expected to be
                    // null.
                    const bool bDecoded = (file.*family.decodeOne)(static_cast<UINT>(i), &pOne, &size);
                    const Bytes one = pOne ? Bytes(pOne, pOne + size) : Bytes{};
                    // std::free(nullptr) does nothing, so the buffer is released whether or not
                    // decoding succeeded.
                    std::free(pOne);
                    EXPECT_EQ(bDecoded, c.frames[i] != '-') << "pass " << pass << ", frame " << i;
                    if (c.frames[i] != '-') {
                        EXPECT_EQ(one, c.frames[i] == 'a' ? a : b) << "pass " << pass << ", frame " << i;
                    }
                }
                if (pass == 0) {
                    // After decodeAll, m_nFrames is the number of frames the fragments hold (for
                    // example 2 for "ab" under an announced 3), and m_arrFrames has one slot for
                    // each of them.
                    ASSERT_TRUE((file.*family.decodeAll)());
                    EXPECT_EQ(file.m_nFrames, c.frames.size());
                    ASSERT_EQ(pPixels->m_arrFrames.size(), c.frames.size());
                    for (std::size_t i = 0; i < c.frames.size(); ++i) {
                        SCOPED_TRACE(i);
                        const BYTE* pFrame = pPixels->m_arrFrames[i];
                        // A frame that did not decode leaves a null at its own index, so b in
                        // "axb" still sits at index 2.
                        if (c.frames[i] == '-') {
                            EXPECT_EQ(pFrame, nullptr);
                            continue;
                        }
                        ASSERT_NE(pFrame, nullptr);
                        // Every decoded frame is exactly 24 bytes, the size of the pixels that
                        // were encoded.
                        ASSERT_EQ(pPixels->m_arrFrameSizes[i], static_cast<int>(a.size()));
                        EXPECT_EQ(Bytes(pFrame, pFrame + a.size()), c.frames[i] == 'a' ? a : b);
                    }
                }
            }
        }
    }
}

TEST(EncapsulatedFrameCountTest, TheFragmentsBoundTheFramesAFileAnnounces)
{
    // Two fragments under a frame count of 2^31 - 1: the file opens with two frames, and no
    // list of the announced size is ever made.
    Bytes a(kWidth * kHeight, 40), b(kWidth * kHeight, 90);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/frames.dcm");
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        const Bytes streamA = family.encode(a);
        const Bytes streamB = family.encode(b);
        {
            CDicomFile file;
            // A complete file is written, with a file meta group and a preamble, so that the count
            // is checked through Open rather than on a data set held in memory.
            file.BuildFileMetaGroup(family.transferSyntax, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4");
            file.m_bHasPreamble = true;
            TestDataSet(file).Image(kHeight, kWidth, 1, 8, "MONOCHROME2").Text(0x0028, 0x0008, "2147483647").Done();
            auto* pPixels = new CDicomTag7FE0;
            pPixels->m_Data.m_dwLength = kUndefinedLength;
            pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000));
            for (const Bytes* pValue : {&streamA, &streamB})
                pPixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(pValue->size()), pValue->data()));
            ASSERT_TRUE(file.PutTag(pPixels));
            // The scope ends the writing CDicomFile before the same path is reopened.
            ASSERT_TRUE(file.SaveAs(path));
        }
        // Both open modes, decoding all frames up front or not, must give the same two frames.
        for (bool bDecodeAll : {true, false}) {
            CDicomFile file;
            ASSERT_TRUE(file.Open(path, bDecodeAll));
            EXPECT_EQ(file.m_nFrames, 2u);
            ASSERT_NE(file.GetFrame(1), nullptr);
            // Pixel 0 of frame 1 is 90, b's constant fill, so frame 1 is b and not a repeat of a.
            EXPECT_EQ(file.GetFrame(1)->Header()->Pixels()[0], 90);
            // Index 2 is past the two frames found, so GetFrame returns null even though the file
            // announces far more frames.
            EXPECT_EQ(file.GetFrame(2), nullptr);
        }
    }
}

} // namespace
