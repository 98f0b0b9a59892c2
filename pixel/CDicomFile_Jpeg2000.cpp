// JPEG 2000 pixel data: fragments decoded into native frames, and images encoded into J2K
// codestream items with a Basic Offset Table.
#include "pixel/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "pixel/EncapsulatedFrames.h"
#include "pixel/ImageBlock.h"
#include "pixel/Jpeg2000Codec.h"
#include "pixel/MCImage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

void SetUS(CDicomFile& file, WORD wElement, int nValue)
{
    const BYTE bytes[2] = {static_cast<BYTE>(nValue & 0xFF), static_cast<BYTE>((nValue >> 8) & 0xFF)};
    CDicomTag tag(0x0028, wElement, 2, bytes);
    tag.SetVR(QStringLiteral("US"));
    file.SetTag(&tag);
}

void SetPhotometric(CDicomFile& file, const char* pszValue)
{
    CDicomTag tag(0x0028, 0x0004);
    tag.SetValue(pszValue, static_cast<DWORD>(std::strlen(pszValue)));
    tag.PadToEven();
    file.SetTag(&tag);
}

// A fragment that starts a codestream (SOC, SIZ) or a JP2 file (its signature box).
bool IsJpeg2000FrameStart(std::span<const BYTE> fragment)
{
    static constexpr BYTE kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
    static constexpr BYTE kJp2[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    return (fragment.size() >= 4 && std::memcmp(fragment.data(), kCodestream, 4) == 0) ||
           (fragment.size() >= 8 && std::memcmp(fragment.data(), kJp2, 8) == 0);
}

// The native frame a fragment fills, and its size; false when no fragment can fill it: one
// gray sample of 8 or 16 bits, or three 8-bit colour samples, nothing else.
bool FrameShape(const CDicomFile& file, Jpeg2000FrameShape* pShape, std::uint64_t* pnSize)
{
    const std::uint64_t samples = std::max<std::uint64_t>(file.m_nSamplesPerPixel, 1);
    std::uint64_t size = samples * file.m_nBitsAllocated * file.m_nRows * file.m_nColumns / 8;
    if (file.m_nSamplesPerPixel <= 1 && !(file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor()))
        size *= 3;
    *pnSize = size;
    pShape->nWidth = file.m_nColumns;
    pShape->nHeight = file.m_nRows;
    pShape->nComponents = static_cast<int>(samples);
    pShape->nBytesPerSample = file.m_nBitsAllocated / 8;
    const bool bLayout = samples == 1 ? file.m_nBitsAllocated == 8 || file.m_nBitsAllocated == 16
                                      : samples == 3 && file.m_nBitsAllocated == 8;
    return size != 0 && size <= INT_MAX && bLayout;
}

BYTE* DecodeFragments(const FrameFragments& fragments, const Jpeg2000FrameShape& shape, std::uint64_t nSize,
                      bool bThreaded)
{
    std::vector<BYTE> joined;
    const std::span<const BYTE> stream = JoinFrameFragments(fragments, &joined);
    if (stream.empty())
        return nullptr;
    CMallocPtr<BYTE> frame(static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(nSize), 1)));
    if (!frame ||
        !DecodeJpeg2000Frame(stream.data(), stream.size(), shape, frame.get(), static_cast<std::size_t>(nSize),
                             bThreaded))
        return nullptr;
    return frame.release();
}

} // namespace

bool CDicomFile::DecodeJpeg2000Fragments()
{
    Jpeg2000FrameShape shape;
    std::uint64_t size = 0;
    const bool bShaped = FrameShape(*this, &shape, &size);
    if (size == 0 || size > INT_MAX)
        return false;
    // A frame of a layout no codestream fills here stays null, in its place. Only a lone frame
    // is decoded with the library's own threads; several run in parallel already.
    const bool bThreaded = m_nFrames == 1;
    return DecodeFrameGroups(IsJpeg2000FrameStart, size, [&](const FrameFragments& fragments) {
        return bShaped ? DecodeFragments(fragments, shape, size, bThreaded) : nullptr;
    });
}

bool CDicomFile::DecodeJpeg2000Fragment(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    *ppBuffer = nullptr;
    Jpeg2000FrameShape shape;
    const bool bShaped = FrameShape(*this, &shape, pnSize);
    const CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!bShaped || !pPixelData || !GroupFrameFragments(pPixelData, m_nFrames, IsJpeg2000FrameStart, &frames) ||
        nIndex >= frames.size())
        return false;
    // Frames of a multi-frame set may be asked for from several threads; a lone one is not.
    *ppBuffer = DecodeFragments(frames[nIndex], shape, *pnSize, m_nFrames == 1);
    return *ppBuffer != nullptr;
}

CDicomTag7FE0* CDicomFile::EncodeJpeg2000(std::vector<MCImage*>& arrFrames, BYTE nQuality)
{
    std::unique_ptr<CDicomTag7FE0> pixels(new (std::nothrow) CDicomTag7FE0);
    if (!pixels)
        return nullptr;
    pixels->m_Data.m_dwLength = kUndefinedLength;
    if (m_nBitsAllocated > 8 && !IsPaletteColor())
        pixels->SetVR(QStringLiteral("OW"));

    // The data set is made to describe what the coder writes. 8-bit gray stays one gray
    // component; an 8-bit one-sample set of any other kind (palette colour) becomes colour.
    const bool bLossless = IsJPEG2000Lossless();
    if (m_nSamplesPerPixel <= 1 && m_nBitsAllocated == 8 && !(IsMonochrome1() || IsMonochrome2()))
        SetUS(*this, 0x0002, 3);
    if (!FindTag(0x0028, 0x0002))
        SetUS(*this, 0x0002, std::max<int>(m_nSamplesPerPixel, 1));
    if (m_nBitsAllocated == 12 || m_nBitsStored == 10) {
        SetUS(*this, 0x0100, 16);
        SetUS(*this, 0x0101, 16);
        SetUS(*this, 0x0102, 15);
    }
    if (m_nSamplesPerPixel >= 3) {
        SetPlanarConfiguration(0);
        // The label says which component transform the coder applies.
        SetPhotometric(*this, bLossless ? "YBR_RCT" : "YBR_ICT ");
        SetUS(*this, 0x0100, 8);
        SetUS(*this, 0x0101, 8);
        SetUS(*this, 0x0102, 7);
    } else if (!FindTag(0x0028, 0x0004)) {
        SetPhotometric(*this, "MONOCHROME2 ");
    }

    const UINT count = m_nFrames;
    const int samples = std::max<int>(m_nSamplesPerPixel, 1);
    const FrameKind kind = samples >= 3 ? FrameKind::RGB : FrameKind::Monochrome;
    const std::uint64_t bytes = EncodedFrameBytes(kind);
    if (count == 0 || bytes == 0 || bytes > INT_MAX || (samples != 1 && samples != 3) ||
        (samples == 1 && m_nBitsAllocated != 8 && m_nBitsAllocated != 16))
        return nullptr;

    Jpeg2000Parameters params;
    params.nWidth = m_nColumns;
    params.nHeight = m_nRows;
    params.nComponents = samples;
    params.nPrecision = samples == 3 ? 8 : m_nBitsAllocated;
    params.bSigned = samples == 1 && m_nPixelRepresentation > 0;
    params.bReversible = bLossless;
    params.fRate = nQuality >= 100 ? 0.0f : static_cast<float>(100 - nQuality);

    const auto encode = [&params](const BYTE* pNative, std::size_t nBytes, BYTE** ppStream, std::size_t* pnLength) {
        return EncodeJpeg2000Frame(pNative, nBytes, params, ppStream, pnLength);
    };
    if (!EncodeFrameItems(pixels.get(), arrFrames, count, kind, bytes, encode))
        return nullptr;
    return pixels.release();
}
