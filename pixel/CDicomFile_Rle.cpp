// RLE Lossless pixel data: frame items decoded into native frames, and images encoded into
// RLE frame items with a Basic Offset Table.
#include "pixel/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "pixel/EncapsulatedFrames.h"
#include "pixel/ImageBlock.h"
#include "pixel/MCImage.h"
#include "pixel/RleCodec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A new zero-filled frame decoded from the fragments of one frame (one item in well-formed
// data); null when the frame cannot be decoded.
BYTE* DecodeFragments(const FrameFragments& fragments, const RleFrameShape& shape)
{
    std::vector<BYTE> joined;
    const std::span<const BYTE> value = JoinFrameFragments(fragments, &joined);
    if (value.empty())
        return nullptr;
    CMallocPtr<BYTE> frame(static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(shape.nFrameSize), 1)));
    if (!frame || !DecodeRleFrame(value.data(), value.size(), shape, frame.get()))
        return nullptr;
    return frame.release();
}

} // namespace

bool CDicomFile::RleShape(RleFrameShape* pShape) const
{
    RleFrameShape shape;
    shape.nBitsAllocated = m_nBitsAllocated;
    shape.nSamples = std::max<int>(m_nSamplesPerPixel, 1);
    shape.nPlanar = m_nPlanarConfiguration;
    shape.nPixels = std::uint64_t{m_nRows} * m_nColumns;
    shape.nFrameSize = static_cast<std::uint64_t>(shape.nSamples) * m_nBitsAllocated * shape.nPixels / 8;
    if (m_nSamplesPerPixel <= 1 && !(IsMonochrome1() || IsMonochrome2() || IsPaletteColor()))
        shape.nFrameSize *= 3;
    *pShape = shape;
    // A frame must fit one frame buffer of the Pixel Data element.
    return shape.nFrameSize != 0 && shape.nFrameSize <= INT_MAX;
}

bool CDicomFile::DecodeRleFrames()
{
    RleFrameShape shape;
    if (!RleShape(&shape))
        return false;
    // Every item begins a frame (a null start test) unless the offset table or a single frame
    // says otherwise.
    return DecodeFrameGroups(nullptr, shape.nFrameSize,
                             [&](const FrameFragments& fragments) { return DecodeFragments(fragments, shape); });
}

bool CDicomFile::DecodeRleFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    *ppBuffer = nullptr;
    RleFrameShape shape;
    const bool bSized = RleShape(&shape);
    *pnSize = shape.nFrameSize;
    const CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!bSized || !pPixelData || !GroupFrameFragments(pPixelData, m_nFrames, nullptr, &frames) ||
        nIndex >= frames.size())
        return false;
    *ppBuffer = DecodeFragments(frames[nIndex], shape);
    return *ppBuffer != nullptr;
}

CDicomTag7FE0* CDicomFile::EncodeRle(std::vector<MCImage*>& arrFrames)
{
    // Only layouts whose segments this codec writes and reads back: one 8- or 16-bit gray or
    // index sample, or three 8-bit colour samples.
    const int samples = std::max<int>(m_nSamplesPerPixel, 1);
    const bool bGray = IsMonochrome1() || IsMonochrome2() || IsPaletteColor();
    if (samples == 1 ? !bGray || (m_nBitsAllocated != 8 && m_nBitsAllocated != 16)
                     : samples != 3 || m_nBitsAllocated != 8)
        return nullptr;
    if (m_nFrames == 0)
        return nullptr;

    std::unique_ptr<CDicomTag7FE0> pixels(new (std::nothrow) CDicomTag7FE0);
    if (!pixels)
        return nullptr;
    if (m_nBitsAllocated > 8)
        pixels->SetVR(QStringLiteral("OW"));
    pixels->m_Data.m_dwLength = kUndefinedLength;

    if (samples == 3) {
        // The frames are RGB; writing them back as YBR would round every sample once more on
        // each save, so colour is stored as RGB whatever the source held.
        SetPlanarConfiguration(1);
        CDicomTag photometric(0x0028, 0x0004);
        photometric.SetValue("RGB ", 4);
        SetTag(&photometric);
    }
    FrameKind kind = FrameKind::Monochrome;
    if (samples == 3)
        kind = FrameKind::RGB;
    else if (IsPaletteColor())
        kind = FrameKind::Palette;

    const std::uint64_t bytes = EncodedFrameBytes(kind);
    if (bytes == 0 || bytes > INT_MAX)
        return nullptr;
    const int bytesPerSample = m_nBitsAllocated / 8;
    const bool planar = samples > 1 && m_nPlanarConfiguration == 1;
    const auto encode = [&](const BYTE* pNative, std::size_t, BYTE** ppStream, std::size_t* pnLength) {
        *ppStream = EncodeRleFrameBlock(pNative, m_nColumns, m_nRows, samples, bytesPerSample, planar, pnLength);
        return *ppStream != nullptr;
    };
    std::unique_ptr<MCImage> first;
    if (!EncodeFrameItems(pixels.get(), arrFrames, m_nFrames, kind, bytes, encode, &first))
        return nullptr;

    if (kind == FrameKind::Palette && !WritePaletteLut(first.get()))
        return nullptr;
    return pixels.release();
}
