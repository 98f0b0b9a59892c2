// A compressed frame whose header claims another image than the data set describes is refused
// from its header, before anything is decoded: a few kilobytes that claim hundreds of millions
// of samples take neither the memory nor the time of decoding them.
#include "pixel/file/CDicomFile.h"

#include "DataSetBytes.h"
#include "PixelTestUtil.h"
#include "pixel/codec/Jpeg2000Codec.h"
#include "pixel/codec/JpegCodec.h"
#include "pixel/codec/JpegLsCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

/// The first marker segment of a stream with this marker code; npos when there is none.
std::size_t FindMarker(const std::vector<BYTE>& stream, BYTE code)
{
    for (std::size_t k = 0; k + 1 < stream.size(); ++k)
        if (stream[k] == 0xFF && stream[k + 1] == code)
            return k;
    return std::string::npos;
}

void PutBE16(std::vector<BYTE>& s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<BYTE>(v >> 8);
    s[at + 1] = static_cast<BYTE>(v);
}

void PutBE32(std::vector<BYTE>& s, std::size_t at, std::uint32_t v)
{
    PutBE16(s, at, v >> 16);
    PutBE16(s, at + 2, v & 0xFFFF);
}

/// A file of one 8-bit gray frame of rows x columns holding stream as its only fragment.
std::string EncapsulatedFile(const char* syntax, unsigned rows, unsigned columns, const std::vector<BYTE>& stream)
{
    std::string fragment(stream.begin(), stream.end());
    if (fragment.size() % 2)
        fragment += '\0';
    DataSetBytes ds;
    ds.Patient().Image(rows, columns, 8);
    ds.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(static_cast<std::uint32_t>(fragment.size()));
    ds.Raw(fragment).Delimiter(0xE0DD);
    return DicomFileBytes(ds.Bytes(), syntax);
}

} // namespace

TEST(CodecHeaderTest, AHeaderClaimingAnotherImageIsRefusedBeforeDecoding)
{
    constexpr unsigned kRows = 1024;
    constexpr unsigned kColumns = 256;
    const std::vector<BYTE> pixels = Noise(std::size_t{kRows} * kColumns, 3);

    // Each stream codes the frame the data set describes; its header is then made to claim
    // a far larger image.
    std::vector<BYTE> j2k;
    {
        Jpeg2000Parameters p;
        p.nWidth = kColumns;
        p.nHeight = kRows;
        p.nComponents = 1;
        p.nPrecision = 8;
        p.bReversible = true;
        j2k = EncodeWith(&EncodeJpeg2000Frame, pixels, p);
        const std::size_t siz = FindMarker(j2k, 0x51);
        ASSERT_NE(siz, std::string::npos);
        // Image and tile 655616 x 1024: one tile as large as the image it claims.
        PutBE32(j2k, siz + 6, 655616);
        PutBE32(j2k, siz + 10, 1024);
        PutBE32(j2k, siz + 22, 655616);
        PutBE32(j2k, siz + 26, 1024);
    }
    std::vector<BYTE> jls;
    {
        JpegLsParameters p;
        p.nWidth = kColumns;
        p.nHeight = kRows;
        p.nBitsPerSample = 8;
        p.nComponents = 1;
        jls = EncodeWith(&EncodeJpegLsFrame, pixels, p);
        const std::size_t sof = FindMarker(jls, 0xF7);
        ASSERT_NE(sof, std::string::npos);
        PutBE16(jls, sof + 5, 65535);
        PutBE16(jls, sof + 7, 65535);
    }
    std::vector<BYTE> jpeg;
    {
        BYTE* pOut = nullptr;
        std::size_t n = 0;
        ASSERT_TRUE(JpegEncodeMemory(pixels.data(), kColumns, kRows, 8, 90, &pOut, &n));
        jpeg.assign(pOut, pOut + n);
        std::free(pOut);
        const std::size_t sof = FindMarker(jpeg, 0xC0);
        ASSERT_NE(sof, std::string::npos);
        PutBE16(jpeg, sof + 5, 65535);
        PutBE16(jpeg, sof + 7, 65535);
    }
    const struct
    {
        const char* name;
        const char* syntax;
        const std::vector<BYTE>& stream;
    } cases[] = {{"JPEG 2000", "1.2.840.10008.1.2.4.90", j2k},
                 {"JPEG-LS", "1.2.840.10008.1.2.4.80", jls},
                 {"JPEG", "1.2.840.10008.1.2.4.50", jpeg}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path() + QStringLiteral("/claims.dcm");
        const std::string bytes = EncapsulatedFile(c.syntax, kRows, kColumns, c.stream);
        std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const bool bPeak = ResetPeak();
        const std::uint64_t before = PeakResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        CDicomFile file;
        const bool bOpened = file.Open(path, true);
        const MCImage* pFrame = bOpened ? file.GetFrame(0) : nullptr;
        EXPECT_EQ(pFrame, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        if (bPeak)
            EXPECT_LT(PeakResidentBytes() - before, std::uint64_t{50} << 20);
    }
}
