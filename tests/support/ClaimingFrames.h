#pragma once
// Files of one 8-bit gray frame of 1024 rows x 256 columns whose single fragment is coded by
// JPEG 2000, JPEG-LS or JPEG, each stream's own header then made to claim a far larger image:
// the fixture of a frame that must be refused from its header, and said to be another image.
#include "DataSetBytes.h"
#include "pixel/codec/Jpeg2000Codec.h"
#include "pixel/codec/JpegCodec.h"
#include "pixel/codec/JpegLsCodec.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

struct ClaimingFrame
{
    const char* name;
    std::string bytes;  ///< the whole file; empty when the coder failed
    std::string reason; ///< the refusal, naming what the header claims and what the data set says
};

namespace claiming_detail {

constexpr unsigned kRows = 1024;
constexpr unsigned kColumns = 256;

inline std::size_t FindMarker(const std::vector<BYTE>& stream, BYTE code)
{
    for (std::size_t k = 0; k + 1 < stream.size(); ++k)
        if (stream[k] == 0xFF && stream[k + 1] == code)
            return k;
    return std::string::npos;
}

inline void PutBE16(std::vector<BYTE>& s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<BYTE>(v >> 8);
    s[at + 1] = static_cast<BYTE>(v);
}

inline void PutBE32(std::vector<BYTE>& s, std::size_t at, std::uint32_t v)
{
    PutBE16(s, at, v >> 16);
    PutBE16(s, at + 2, v & 0xFFFF);
}

inline std::string FileOf(const char* syntax, const std::vector<BYTE>& stream)
{
    if (stream.empty())
        return {};
    std::string fragment(stream.begin(), stream.end());
    if (fragment.size() % 2)
        fragment += '\0';
    DataSetBytes ds;
    ds.Patient().Image(kRows, kColumns, 8);
    ds.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(static_cast<std::uint32_t>(fragment.size()));
    ds.Raw(fragment).Delimiter(0xE0DD);
    return DicomFileBytes(ds.Bytes(), syntax);
}

/// The coder's output as a vector, its block freed; empty when it failed.
inline std::vector<BYTE> Taken(bool bCoded, BYTE* pOut, std::size_t n)
{
    std::vector<BYTE> out;
    if (bCoded)
        out.assign(pOut, pOut + n);
    std::free(pOut);
    return out;
}

} // namespace claiming_detail

/// The three files, JPEG 2000 first.
inline std::vector<ClaimingFrame> ClaimingFrames()
{
    using namespace claiming_detail;
    std::vector<BYTE> pixels(std::size_t{kRows} * kColumns);
    std::mt19937 random(3);
    for (BYTE& b : pixels)
        b = static_cast<BYTE>(random());
    BYTE* pOut = nullptr;
    std::size_t n = 0;

    Jpeg2000Parameters j2kParams;
    j2kParams.nWidth = kColumns;
    j2kParams.nHeight = kRows;
    j2kParams.nComponents = 1;
    j2kParams.nPrecision = 8;
    bool bCoded = EncodeJpeg2000Frame(pixels.data(), pixels.size(), j2kParams, &pOut, &n);
    std::vector<BYTE> j2k = Taken(bCoded, pOut, n);
    if (const std::size_t siz = FindMarker(j2k, 0x51); siz != std::string::npos) {
        // Image and tile 655616 x 1024: one tile as large as the image it claims.
        PutBE32(j2k, siz + 6, 655616);
        PutBE32(j2k, siz + 10, 1024);
        PutBE32(j2k, siz + 22, 655616);
        PutBE32(j2k, siz + 26, 1024);
    } else {
        j2k.clear();
    }

    JpegLsParameters jlsParams;
    jlsParams.nWidth = kColumns;
    jlsParams.nHeight = kRows;
    jlsParams.nBitsPerSample = 8;
    jlsParams.nComponents = 1;
    pOut = nullptr;
    bCoded = EncodeJpegLsFrame(pixels.data(), pixels.size(), jlsParams, &pOut, &n);
    std::vector<BYTE> jls = Taken(bCoded, pOut, n);
    if (const std::size_t sof = FindMarker(jls, 0xF7); sof != std::string::npos) {
        PutBE16(jls, sof + 5, 65535);
        PutBE16(jls, sof + 7, 65535);
    } else {
        jls.clear();
    }

    pOut = nullptr;
    bCoded = JpegEncodeMemory(pixels.data(), kColumns, kRows, 8, 90, &pOut, &n);
    std::vector<BYTE> jpeg = Taken(bCoded, pOut, n);
    if (const std::size_t sof = FindMarker(jpeg, 0xC0); sof != std::string::npos) {
        PutBE16(jpeg, sof + 5, 65535);
        PutBE16(jpeg, sof + 7, 65535);
    } else {
        jpeg.clear();
    }

    const std::string says = ", the data set says 256 x 1024 with 1 sample of 8 bits";
    return {{"JPEG 2000", FileOf("1.2.840.10008.1.2.4.90", j2k),
             "the coded image is 655616 x 1024 with 1 component of 8 bits" + says},
            {"JPEG-LS", FileOf("1.2.840.10008.1.2.4.80", jls),
             "the coded image is 65535 x 65535 with 1 component of 8 bits" + says},
            {"JPEG", FileOf("1.2.840.10008.1.2.4.50", jpeg),
             "the coded image is 65535 x 65535 with 1 component of 8 bits" + says}};
}
