#pragma once
// The test files of the decode benchmarks: each program writes its own once per run with our
// writer, into a temporary folder, from the header and frame built here.
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline void SetUS(CDicomFile& file, WORD element, int value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    const CDicomTag tag(0x0028, element, 2, bytes);
    file.SetTag(&tag);
}

inline void SetText(CDicomFile& file, WORD group, WORD element, const char* text)
{
    CDicomTag tag(group, element);
    tag.SetValue(text, static_cast<DWORD>(std::strlen(text)));
    tag.PadToEven();
    file.SetTag(&tag);
}

/// File meta group and image elements of a secondary-capture MONOCHROME2 image of side x side
/// unsigned samples of the given bits (allocated and stored) in the given transfer syntax.
/// The caller adds what else it needs and refreshes the file from its tags.
inline void BuildImageHeader(CDicomFile& file, const char* pszSyntax, const char* pszInstanceUid, int side, int bits)
{
    file.m_bHasPreamble = true;
    file.BuildFileMetaGroup(pszSyntax, "1.2.840.10008.5.1.4.1.1.7", pszInstanceUid);
    SetText(file, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    SetText(file, 0x0008, 0x0018, pszInstanceUid);
    SetText(file, 0x0008, 0x0060, "OT");
    SetText(file, 0x0010, 0x0010, "BENCH");
    SetUS(file, 0x0002, 1);
    SetText(file, 0x0028, 0x0004, "MONOCHROME2");
    SetUS(file, 0x0010, side);
    SetUS(file, 0x0011, side);
    SetUS(file, 0x0100, bits);
    SetUS(file, 0x0101, bits);
    SetUS(file, 0x0102, bits - 1);
    SetUS(file, 0x0103, 0);
}

/// A CT-like 16-bit frame: air around a disc of smooth tissue with a little noise, row by row.
inline std::vector<std::uint16_t> CtLikeFrame(int side)
{
    std::vector<std::uint16_t> samples(std::size_t{static_cast<unsigned>(side)} * static_cast<unsigned>(side));
    std::uint32_t noise = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = x - side / 2.0;
            const double dy = y - side / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            noise = noise * 1103515245u + 12345u;
            const int value = r > side * 0.45 ? 0
                                              : 1000 + static_cast<int>(r / 2) + static_cast<int>((noise >> 16) % 8);
            samples[std::size_t{static_cast<unsigned>(y)} * static_cast<unsigned>(side) + static_cast<unsigned>(x)] =
                static_cast<std::uint16_t>(value);
        }
    return samples;
}

/// Codes the frames with our encoder for the file's transfer syntax when given, and writes the
/// file to path; a benchmark without its file cannot run, so failure ends the program.
inline QString SaveOrExit(CDicomFile& file, const QString& path, std::vector<MCImage*>* pFrames = nullptr)
{
    if ((pFrames && !file.EncodePixelData(*pFrames)) || !file.SaveAs(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

/// A native 16-bit CT-like file at path whose noise differs from seed to seed; the instance UID
/// is pszUidRoot followed by the seed.
inline void WriteNoisyCtFile(const QString& path, int side, unsigned seed, const char* pszUidRoot)
{
    CDicomFile file;
    const std::string uid = pszUidRoot + std::to_string(seed);
    BuildImageHeader(file, "1.2.840.10008.1.2.1", uid.c_str(), side, 16);
    std::vector<std::uint16_t> samples = CtLikeFrame(side);
    std::uint32_t noise = seed * 2654435761u + 1;
    for (std::uint16_t& s : samples) {
        noise = noise * 1103515245u + 12345u;
        s = static_cast<std::uint16_t>(s + (noise >> 24) % 16);
    }
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QStringLiteral("OW"));
    const std::size_t bytes = samples.size() * 2;
    auto* p = static_cast<BYTE*>(std::malloc(bytes));
    std::memcpy(p, samples.data(), bytes);
    pPixel->AddFrame(p, static_cast<int>(bytes));
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(bytes);
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    file.m_bDropPixelData = false;
    SaveOrExit(file, path);
}

} // namespace bench
