// Pixel data decoding: one MCImage per frame, all frames at once (in parallel) or one on
// demand, with the pixel shape corrected by resampling.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"
#include "pixel/file/FrameSamples.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

using namespace dicomtag;

namespace {

// Makes the block of native frame nIndex, pFrame, an image. The reader leaves room for the
// image header in front of such a frame, so the 16-bit pixels stay where they are; without
// that room the block grows and the pixels move up behind the header. The frame entry is then
// empty (size 0); the other frames stay as they are. Null, with the frame as it was, when it
// cannot be done.
MCImage* AdoptFrame16(CDicomTag7FE0* pPixelData, UINT nIndex, const BYTE* pFrame, UINT nColumns, UINT nRows,
                      BYTE bSigned)
{
    if (!pPixelData || nIndex >= pPixelData->m_arrFrames.size() || nIndex >= pPixelData->m_arrFrameSizes.size()
        || !pFrame || pPixelData->m_arrFrames[nIndex] != pFrame)
        return nullptr;
    constexpr std::size_t header = sizeof(MCIMAGEHEADER);
    const std::uint64_t bytes = 2 * std::uint64_t{nColumns} * nRows;
    const std::size_t lead = pPixelData->m_nFrameLead;
    if (bytes == 0 || static_cast<std::uint64_t>(pPixelData->m_arrFrameSizes[nIndex]) != bytes
        || header + bytes > kMaxImageBlock || (lead != 0 && lead != header))
        return nullptr;
    auto* pImage = new (std::nothrow) MCImage(QImage()); // empty until it takes the block
    if (!pImage)
        return nullptr;
    BYTE* pBlock = pPixelData->m_arrFrames[nIndex] - lead;
    if (lead == 0) {
        pBlock = static_cast<BYTE*>(std::realloc(pBlock, header + bytes));
        if (!pBlock) {
            delete pImage;
            return nullptr;
        }
        std::memmove(pBlock + header, pBlock, static_cast<std::size_t>(bytes));
    }
    pPixelData->m_arrFrames[nIndex] = nullptr;
    pPixelData->m_arrFrameSizes[nIndex] = 0;
    // The header as AllocImageBlock and the 16-bit constructor write it.
    std::memset(pBlock, 0, header);
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(pBlock);
    pHeader->SetWidth(nColumns);
    pHeader->SetHeight(nRows);
    pHeader->SetBits(16);
    pHeader->SetPixelBytes(static_cast<UINT>(bytes));
    pHeader->SetPaletteEntries(0);
    pHeader->SetLayout(MCIMAGE_INDEXED8);
    pHeader->SetSigned(bSigned);
    pImage->m_pData = pBlock;
    pImage->m_nSize = static_cast<UINT>(ImageBlockSize(*pHeader));
    return pImage;
}

// Whether a frame's samples come in cells that may hold other bits beside them, and do: native
// and RLE frames are their cells' bytes (an image codec's stream gives the samples themselves,
// as many bits as its own precision says).
bool SamplesNeedFittingIn(const CDicomFile& file)
{
    if (file.IsEncapsulatedSyntax() && !file.IsRLE())
        return false;
    const CDicomTag* pHighBit = file.FindTag(kHighBit);
    const int highBit = pHighBit ? pHighBit->GetInt() : file.m_nBitsStored - 1;
    // Packed 12-bit cells are unpacked into 16-bit ones first, where a signed sample still has
    // its sign to take.
    if (file.m_nBitsAllocated == 12)
        return SamplesNeedFitting(16, file.m_nBitsStored, highBit);
    return SamplesNeedFitting(file.m_nBitsAllocated, file.m_nBitsStored, highBit);
}

} // namespace

int CDicomFile::TargetBitDepth() const
{
    if (m_nBitsAllocated == 8) {
        // Signed gray samples become a signed 16-bit frame: an 8-bit frame holds levels
        // 0 .. 255, which would filter -1 as 255.
        if (IsSigned8Gray())
            return 16;
        if (IsPaletteColor() || IsMonochrome1() || IsMonochrome2())
            return 8;
        return (IsARGB() || IsCMYK()) ? 32 : 24;
    }
    if (m_nBitsAllocated == 12)
        return 16;
    return m_nBitsAllocated;
}

CDicomFile::Builder CDicomFile::ChooseBuilder(int nTargetBits) const
{
    // One choice for native and decoded compressed frames alike, so that four-byte colour
    // pixels always reach the byte builder and never a 16-bit image of the wrong depth.
    if (nTargetBits == 8)
        return Builder::Byte;
    if (nTargetBits == 32 && (IsMonochrome1() || IsMonochrome2()))
        return Builder::Mono32;
    if (nTargetBits == 24 || nTargetBits == 32)
        return Builder::Byte;
    return Builder::Frame16;
}

bool CDicomFile::IsSigned8Gray() const
{
    return m_nBitsAllocated == 8 && m_nPixelRepresentation > 0 && m_nSamplesPerPixel <= 1
           && (IsMonochrome1() || IsMonochrome2());
}

QString CDicomFile::PixelLayoutRefusal() const
{
    // Two samples a pixel, or more than four, have no image form: taken as gray, their frames
    // would be read from the wrong bytes and saved as a count of samples the data do not hold.
    if (m_nSamplesPerPixel > 1 && m_nSamplesPerPixel != 3 && m_nSamplesPerPixel != 4)
        return QStringLiteral("its pixels have %1 samples each; 1, 3 or 4 are read").arg(m_nSamplesPerPixel);
    // Colour samples are read as bytes only: wider ones would be taken as gray samples or as
    // the bytes of four-byte pixels, and filtered and saved as such.
    if (m_nSamplesPerPixel > 1 && m_nBitsAllocated != 8)
        return QStringLiteral("its colour samples have %1 bits each; 8 are read").arg(m_nBitsAllocated);
    // Palette indices mean nothing without their tables: read through a missing one, every
    // pixel would take 0 in that colour and the image would be filtered and saved as such.
    if (IsPaletteColor()) {
        for (int c = 0; c < 3; ++c) {
            const int bits = m_aPalette.nBitsPerEntry[c];
            const std::uint64_t needed = std::uint64_t{m_aPalette.nEntries[c]} * (bits == 16 ? 2 : 1);
            if (!m_aPalette.pData[c] || m_aPalette.nEntries[c] == 0 || needed > m_aPalette.nDataSize[c])
                return QStringLiteral("its palette colour lookup tables are missing or short");
        }
    }
    return {};
}

bool CDicomFile::IsColorData() const
{
    return m_nSamplesPerPixel > 1 || !(IsMonochrome1() || IsMonochrome2() || IsPaletteColor());
}

static bool IsNative(const char* pszCompression)
{
    return SameName(pszCompression, "NONE") || SameName(pszCompression, "UNKNOWN");
}

CDicomTag7FE0* CDicomFile::FindPixelData() const
{
    return dynamic_cast<CDicomTag7FE0*>(FindTag(kPixelData));
}

bool CDicomFile::ReadDeferredFrameBlock(UINT nIndex)
{
    CDicomTag7FE0* pPixelData = FindPixelData();
    if (!pPixelData || nIndex >= pPixelData->m_arrFrames.size() || nIndex >= pPixelData->m_arrFrameSizes.size())
        return false;
    if (pPixelData->m_arrFrames[nIndex])
        return true; // read before, or never left unread
    const int size = pPixelData->m_arrFrameSizes[nIndex];
    if (!HasDeferredFrames() || size <= 0)
        return false;
    const std::size_t lead = pPixelData->m_nFrameLead;
    // Taken from the heap as the previous frame's block went back to it: no fresh memory.
    CMallocPtr<BYTE> block(static_cast<BYTE*>(std::malloc(lead + static_cast<std::size_t>(size))));
    if (!block || !ReadDeferredFrame(nIndex, block.get() + lead))
        return false;
    pPixelData->m_arrFrames[nIndex] = block.release() + lead;
    return true;
}

bool CDicomFile::NativeFramesTaken() const
{
    const CDicomTag7FE0* pPixelData = FindPixelData();
    if (!pPixelData || !pPixelData->m_arrChildren.empty() || pPixelData->m_Data.m_pData)
        return false;
    const std::size_t count = std::min(pPixelData->m_arrFrames.size(), pPixelData->m_arrFrameSizes.size());
    for (std::size_t i = 0; i < count; ++i)
        if (!pPixelData->m_arrFrames[i] && (pPixelData->m_arrFrameSizes[i] == 0 || HasDeferredFrames()))
            return true;
    return false;
}

bool CDicomFile::NativeFrame(UINT nIndex, const BYTE** ppFrame, std::uint64_t* pnLength) const
{
    const CDicomTag7FE0* pPixelData = FindPixelData();
    if (!pPixelData || nIndex >= pPixelData->m_arrFrames.size() || nIndex >= pPixelData->m_arrFrameSizes.size())
        return false;
    const BYTE* pFrame = pPixelData->m_arrFrames[nIndex];
    const int size = pPixelData->m_arrFrameSizes[nIndex];
    if (!pFrame || size <= 0)
        return false;
    *ppFrame = pFrame;
    *pnLength = static_cast<std::uint64_t>(size);
    return true;
}

void CDicomFile::StoreFrame(UINT nIndex, MCImage* pImage)
{
    if (!pImage)
        return;
    if (!pImage->m_pData || nIndex >= m_arrFrames.size() || m_arrFrames[nIndex]) {
        delete pImage;
        return;
    }
    pImage->Header()->SetMonochrome1(IsMonochrome1() ? 1 : 0);
    m_arrFrames[nIndex] = pImage;
    std::atomic_ref<std::uint32_t>(m_nFramesBuilt).fetch_add(1, std::memory_order_relaxed);
}

void CDicomFile::BuildByteImage(UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, int nTargetBits,
                                FrameRange* pRange)
{
    std::uint64_t n = 0;
    UINT size = 0;
    if (!PixelCount(&n))
        return;
    // 8-bit gray samples, and interleaved 8-bit RGB that no codec produced, are the image's
    // pixels as they stand: the image copies them from the frame itself, with no frame-sized
    // buffer in between.
    const bool bGray8 = m_nBitsAllocated == 8 && nTargetBits == 8
                        && (IsMonochrome1() || IsMonochrome2() || IsPaletteColor());
    const bool bInterleaved = m_nPlanarConfiguration != 1 || IsJPEGLSLossy() || IsJPEGLSLossless();
    const bool bRgb8 = m_nBitsAllocated == 8 && nTargetBits == 24 && IsRGB() && bInterleaved && !IsJPEGLossy()
                       && !IsJPEGLossless() && !IsJPEG2000Lossy() && !IsJPEG2000Lossless();
    CMallocPtr<BYTE> pixels;
    const BYTE* pPixels = nullptr;
    if (bGray8 && SamplesNeedFittingIn(*this)) {
        // Bits beside the stored ones are no part of a sample: the image takes the samples alone.
        if (!pFrame || nLength < n)
            return;
        pixels.reset(static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(n))));
        if (!pixels)
            return;
        FitSamples8(pFrame, static_cast<std::size_t>(n), m_nBitsStored, pixels.get());
        pPixels = pixels.get();
    } else if (bGray8 || bRgb8) {
        if (!pFrame || nLength < n * static_cast<std::uint64_t>(nTargetBits) / 8)
            return;
        pPixels = pFrame;
    } else {
        pixels.reset(PrepareFramePixels(pFrame, nLength, &size));
        // The image copies width x height x depth bytes: the samples must be exactly that many.
        if (!pixels || size != n * static_cast<std::uint64_t>(nTargetBits) / 8)
            return;
        pPixels = pixels.get();
    }
    int center = 0;
    int width = 0;
    NoteFrameRange(pRange, 255, 0, &center, &width);
    MCImage* pImage = new (std::nothrow)
        MCImage(pPixels, m_nColumns, m_nRows, static_cast<BYTE>(nTargetBits), 0, 0, 255, center, width);
    if (pImage && pImage->m_pData && nTargetBits == 8 && IsPaletteColor()) {
        // 256 entries R, G, B, 0; each table read within its own entry count, a missing or
        // short table giving 0 in its channel.
        BYTE entries[1024] = {};
        for (int c = 0; c < 3; ++c) {
            CMallocPtr<BYTE> table(c == 0 ? GetRedPalette8() : c == 1 ? GetGreenPalette8() : GetBluePalette8());
            const std::uint32_t count = table ? std::min<std::uint32_t>(m_aPalette.nEntries[c], 256) : 0;
            for (std::uint32_t k = 0; k < count; ++k)
                entries[4 * k + c] = table.get()[k];
        }
        pImage->SetPalette(entries);
        pImage->m_nColorMap = -1;
    }
    StoreFrame(nIndex, pImage);
}

void CDicomFile::BuildImage16(UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, FrameRange* pRange,
                              bool bMayAdopt)
{
    std::uint64_t n = 0;
    // Colour data of more than 8 bits has no image form here: refused rather than shown as
    // the first sample plane.
    if (IsColorData() || !PixelCount(&n))
        return;
    if (IsPaletteColor()) {
        UINT size = 0;
        CMallocPtr<BYTE> samples(PrepareFrameSamples16(pFrame, nLength, &size));
        if (!samples || size != 2 * n)
            return;
        NoteFrameRange(pRange, 255, 0, nullptr, nullptr);
        // Tables of the red entry count, each filled within its own length.
        const std::uint32_t count = m_aPalette.nEntries[0];
        std::vector<BYTE> tables[3];
        for (int c = 0; c < 3; ++c) {
            tables[c].assign(count, 0);
            CMallocPtr<BYTE> table(c == 0 ? GetRedPalette8() : c == 1 ? GetGreenPalette8() : GetBluePalette8());
            const std::uint32_t own = table ? std::min(m_aPalette.nEntries[c], count) : 0;
            if (own > 0)
                std::memcpy(tables[c].data(), table.get(), own);
        }
        StoreFrame(nIndex, new (std::nothrow) MCImage(samples.get(), m_nColumns, m_nRows, count, tables[0].data(),
                                                      tables[1].data(), tables[2].data()));
        return;
    }

    const std::uint64_t needed = NativeSampleBytes(m_nBitsAllocated, n);
    if (!pFrame || needed == 0 || nLength < needed)
        return;
    const BYTE bSigned = m_nPixelRepresentation > 0 ? 1 : 0;
    // The only frame of a data set that drops its pixel data once decoded already holds the
    // image's pixels and is taken as they are. A frame of a multi-frame data set is only where
    // the caller asked for it (m_bAdoptNativeFrames): otherwise another frame may yet fail, and
    // the data set then keeps every frame.
    std::unique_ptr<MCImage> image;
    const bool bLone = m_bDropPixelData && m_nFrames == 1 && nIndex == 0;
    if (bMayAdopt && (bLone || m_bAdoptNativeFrames) && !IsMPEG() && m_nBitsAllocated == 16 && nLength == 2 * n) {
        CDicomTag7FE0* pPixelData = FindPixelData();
        if (pPixelData && (!bLone || pPixelData->m_arrFrames.size() == 1))
            image.reset(AdoptFrame16(pPixelData, nIndex, pFrame, m_nColumns, m_nRows, bSigned));
    }
    if (!image) {
        // Gray samples go straight into the image block: no intermediate frame-sized buffer.
        // The placeholder range 0..1 keeps the constructor from scanning the still empty pixels.
        image.reset(new (std::nothrow) MCImage(nullptr, m_nColumns, m_nRows, 16, bSigned, 0, 1, 0, 0));
        if (!image || !image->m_pData || image->Header()->PixelBytes() != 2 * n)
            return;
        UnpackSamples16(pFrame, nLength, m_nBitsAllocated, static_cast<std::size_t>(n), image->Header()->Pixels(),
                        IsSigned8Gray());
    }
    MCIMAGEHEADER* pHeader = image->Header();
    BYTE* pPixels = pHeader->Pixels();
    // Bits beside the stored ones are no part of a sample, and a signed sample's sign is its
    // High Bit: the image holds each sample's own value, whatever the cell held beside it.
    if (SamplesNeedFittingIn(*this))
        FitSamples16(pPixels, static_cast<std::size_t>(n), m_nBitsStored, bSigned != 0);
    int maximum = 0;
    int minimum = 0;
    GetPixelRange16(pPixels, static_cast<UINT>(2 * n), &maximum, &minimum, nullptr);
    int center = 0;
    int width = 0;
    NoteFrameRange(pRange, maximum, minimum, &center, &width);
    pHeader->SetWindowCenter(center);
    pHeader->SetWindowWidth(width);
    pHeader->SetMinValue(minimum);
    pHeader->SetMaxValue(maximum);
    // As the constructor does for a range of 0..0.
    if (minimum == 0 && maximum == 0)
        UpdateImageMinMax(pHeader);
    StoreFrame(nIndex, image.release());
}

void CDicomFile::BuildMono32Image(UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, FrameRange* pRange)
{
    std::uint64_t n = 0;
    if (!pFrame || m_nBitsAllocated != 32 || !PixelCount(&n) || nLength < 4 * n)
        return;
    std::vector<int> samples;
    try {
        samples.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return;
    }
    std::memcpy(samples.data(), pFrame, static_cast<std::size_t>(4 * n));
    int maximum = 0;
    int minimum = 0;
    BYTE bSigned = 0;
    GetPixelRange32(samples.data(), static_cast<UINT>(4 * n), &maximum, &minimum, &bSigned);
    int center = 0;
    int width = 0;
    NoteFrameRange(pRange, maximum, minimum, &center, &width);
    StoreFrame(nIndex, new (std::nothrow)
                           MCImage(samples.data(), m_nColumns, m_nRows, bSigned, minimum, maximum, center, width));
}

void CDicomFile::NoteFrameRange(FrameRange* pRange, int nMax, int nMin, int* pnCenter, int* pnWidth)
{
    pRange->bSet = true;
    pRange->nMax = nMax;
    pRange->nMin = nMin;
    if (pnCenter && pnWidth)
        DefaultWindow(nMax, nMin, pnCenter, pnWidth);
}

void CDicomFile::BuildFromBytes(Builder builder, UINT nIndex, const BYTE* pFrame, std::uint64_t nLength,
                                int nTargetBits, FrameRange* pRange, bool bMayAdopt)
{
    switch (builder) {
    case Builder::Byte:
        // Only 8 and 32 bits allocated have a byte form.
        if (m_nBitsAllocated == 8 || m_nBitsAllocated == 32)
            BuildByteImage(nIndex, pFrame, nLength, nTargetBits, pRange);
        return;
    case Builder::Frame16: BuildImage16(nIndex, pFrame, nLength, pRange, bMayAdopt); return;
    case Builder::Mono32: BuildMono32Image(nIndex, pFrame, nLength, pRange); return;
    }
}

void CDicomFile::BuildFrame(Builder builder, UINT nIndex, int nTargetBits, FrameRange* pRange, bool bMayAdopt)
{
    const BYTE* pFrame = nullptr;
    std::uint64_t length = 0;
    if (NativeFrame(nIndex, &pFrame, &length))
        BuildFromBytes(builder, nIndex, pFrame, length, nTargetBits, pRange, bMayAdopt);
}

void CDicomFile::BuildFrames(Builder builder, int nTargetBits)
{
    const UINT count = static_cast<UINT>(std::min<std::size_t>(m_nFrames, m_arrFrames.size()));
    if (count == 1) {
        // Only here, where the data set drops its pixel data once every frame is built, may
        // the frame's block become the image's; a frame decoded on demand is always copied.
        FrameRange range;
        BuildFrame(builder, 0, nTargetBits, &range, true);
        if (range.bSet)
            SetDefaultWindow(range.nMax, range.nMin);
        return;
    }
    std::vector<FrameRange> ranges;
    try {
        ranges.resize(count);
    } catch (const std::bad_alloc&) {
        return; // no frame built; each is tried again on demand
    }
    parallel_for(UINT{0}, count, [&](UINT i) { BuildFrame(builder, i, nTargetBits, &ranges[i], false); });
    // Each frame kept its own range; the data set's window follows the frames in their order,
    // whichever finished last.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        if (it->bSet) {
            SetDefaultWindow(it->nMax, it->nMin);
            break;
        }
}

void CDicomFile::DecodeCompressedFrame(CodecFamily family, UINT nIndex, int nTargetBits)
{
    const CodecEntry* pCodec = FindCodec(family);
    if (!pCodec)
        return;
    BYTE* pBuffer = nullptr;
    std::uint64_t size = 0;
    const bool bDecoded = DecodeFrameOf(*pCodec, nIndex, &pBuffer, &size);
    CMallocPtr<BYTE> buffer(pBuffer);
    FrameRange range;
    if (bDecoded && buffer)
        BuildFromBytes(ChooseBuilder(nTargetBits), nIndex, buffer.get(), size, nTargetBits, &range, false);
    if (range.bSet)
        SetDefaultWindow(range.nMax, range.nMin);
}

bool CDicomFile::PrepareFrameDecoding()
{
    m_arrFrameGroups.clear();
    m_pFrameCodec = nullptr;
    if (IsMPEG() || m_nBitsStored > m_nBitsAllocated)
        return false;
    if (IsNative(m_szCompression)) {
        try {
            if (m_bOwnsFrames)
                for (MCImage* pImage : m_arrFrames)
                    delete pImage;
            m_arrFrames.assign(m_nFrames, nullptr);
            m_arrFrameFailed.clear();
            m_arrFrameRefusals.assign(m_nFrames, QString());
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    const CodecEntry* pCodec = FindCodec(DecodingFamily());
    const CDicomTag7FE0* pPixelData = FindPixelData();
    if (!pCodec || !pPixelData || !CodecGeometry().FitsFrameBuffer())
        return false;
    try {
        if (m_bOwnsFrames)
            for (MCImage* pImage : m_arrFrames)
                delete pImage;
        m_arrFrames.assign(m_nFrames, nullptr);
        if (!GroupFrameFragments(pPixelData, m_nFrames, pCodec->isFrameStart, &m_arrFrameGroups))
            return false;
        m_arrFrameFailed.clear();
        m_arrFrameRefusals.assign(m_arrFrameGroups.size(), QString());
    } catch (const std::bad_alloc&) {
        m_arrFrameGroups.clear();
        return false;
    }
    m_pFrameCodec = pCodec;
    // As decoding every frame does: the count is what the fragments hold.
    m_nFrames = static_cast<std::uint32_t>(m_arrFrameGroups.size());
    return true;
}

bool CDicomFile::DecodeFrameAlone(UINT nIndex, bool bSetWindow)
{
    if (nIndex >= m_arrFrames.size() || nIndex >= m_arrFrameRefusals.size())
        return false;
    if (m_arrFrames[nIndex])
        return true;
    if (IsNative(m_szCompression)) {
        if (nIndex >= m_nFrames || !ReadDeferredFrameBlock(nIndex))
            return false;
        const int target = TargetBitDepth();
        FrameRange range;
        BuildFrame(ChooseBuilder(target), nIndex, target, &range, m_bAdoptNativeFrames);
        CorrectFrameRatio(nIndex, FrameRatio());
        if (bSetWindow && range.bSet)
            SetDefaultWindow(range.nMax, range.nMin);
        return m_arrFrames[nIndex] != nullptr;
    }
    if (nIndex >= m_arrFrameGroups.size())
        return false;
    std::uint64_t size = CodecGeometry().nFrameBytes;
    CMallocPtr<BYTE> buffer(DecodeGroupedFrame(nIndex, &m_arrFrameRefusals[nIndex]));
    if (!buffer)
        return false;
    const int target = TargetBitDepth();
    FrameRange range;
    BuildFromBytes(ChooseBuilder(target), nIndex, buffer.get(), size, target, &range, false);
    buffer.reset();
    CorrectFrameRatio(nIndex, FrameRatio());
    if (bSetWindow && range.bSet)
        SetDefaultWindow(range.nMax, range.nMin);
    return m_arrFrames[nIndex] != nullptr;
}

double CDicomFile::FrameRatio() const
{
    // Pixel Spacing and Pixel Aspect Ratio describe the same pixel shape; the spacing wins
    // when it is valid, so a frame is never stretched twice.
    return m_dSpacingRatio != 0.0 ? m_dSpacingRatio : m_dAspectRatio;
}

void CDicomFile::CorrectFrameRatio(UINT nIndex, double dRatio)
{
    if (dRatio == 1.0 || dRatio == 0.0 || nIndex >= m_arrFrames.size() || !m_arrFrames[nIndex])
        return;
    MCImage* pImage = m_arrFrames[nIndex];
    if (!pImage->m_pData)
        return;
    const UINT w = pImage->Header()->Width();
    const UINT h = pImage->Header()->Height();
    const int method = IsPaletteColor() ? 0 : 1;
    if (dRatio > 1.0)
        pImage->Resize(w, static_cast<UINT>(h * dRatio + 0.5), method);
    else
        pImage->Resize(static_cast<UINT>(w / dRatio + 0.5), h, method);
}

bool CDicomFile::DecodePixelData()
{
    if (m_nBitsStored > m_nBitsAllocated)
        return false;
    const int target = TargetBitDepth();
    if (m_bOwnsFrames)
        for (MCImage* pImage : m_arrFrames)
            delete pImage;
    m_arrFrames.clear();
    try {
        m_arrFrames.assign(m_nFrames, nullptr);
    } catch (const std::bad_alloc&) {
        m_bDropPixelData = false;
        return true; // no frame could be built; the data set stays as it is
    }

    m_arrFrameFailed.clear();
    m_arrFrameRefusals.clear();
    if (IsNative(m_szCompression)) {
        BuildFrames(ChooseBuilder(target), target);
    } else if (const CodecEntry* pCodec = FindCodec(DecodingFamily())) {
        if (DecodeFrameGroups(*pCodec))
            BuildFrames(ChooseBuilder(target), target);
    }
    NoteFailedFrames(kAllFrames);

    if (!IsMPEG()) {
        const double ratio = FrameRatio();
        if (ratio != 1.0 && ratio != 0.0) {
            const UINT count = static_cast<UINT>(m_arrFrames.size());
            if (count == 1)
                CorrectFrameRatio(0, ratio);
            else
                parallel_for(UINT{0}, count, [&](UINT i) { CorrectFrameRatio(i, ratio); });
        }
    }

    if (m_bDropPixelData) {
        for (UINT i = 0; i < m_nFrames; ++i) {
            const MCImage* pImage = GetFrame(i);
            if (!pImage || !pImage->m_pData) {
                m_bDropPixelData = false;
                break;
            }
        }
        if (m_bDropPixelData && !IsMPEG()) {
            const std::ptrdiff_t index = FindTagIndex(kPixelData);
            if (index >= 0)
                DeleteTagAt(static_cast<std::size_t>(index));
        }
    }
    return true;
}

bool CDicomFile::DecodeFrame(UINT nIndex)
{
    const int target = TargetBitDepth();
    // Refused as the decode-all path refuses it: such samples have no meaning.
    if (m_nBitsStored > m_nBitsAllocated)
        return false;
    if (m_arrFrames.empty() || m_nFrames == 0 || nIndex >= m_nFrames || nIndex >= m_arrFrames.size())
        return false;
    if (m_arrFrames[nIndex])
        return true; // decoded before; never replaced
    // A damaged frame can take a codec long to reject: it is tried once only.
    if (nIndex < m_arrFrameFailed.size() && m_arrFrameFailed[nIndex])
        return false;
    if (IsNative(m_szCompression)) {
        FrameRange range;
        ReadDeferredFrameBlock(nIndex);
        BuildFrame(ChooseBuilder(target), nIndex, target, &range, m_bAdoptNativeFrames);
        if (range.bSet)
            SetDefaultWindow(range.nMax, range.nMin);
    } else {
        DecodeCompressedFrame(DecodingFamily(), nIndex, target);
    }
    if (!IsMPEG())
        CorrectFrameRatio(nIndex, FrameRatio());
    if (m_arrFrames[nIndex])
        return true;
    NoteFailedFrames(nIndex);
    return false;
}

void CDicomFile::NoteFailedFrames(std::size_t nIndex)
{
    try {
        if (m_arrFrameFailed.size() != m_arrFrames.size())
            m_arrFrameFailed.assign(m_arrFrames.size(), 0);
    } catch (const std::bad_alloc&) {
        m_arrFrameFailed.clear();
        return; // tried again next time, which is only slower
    }
    const auto note = [this](std::size_t i) {
        if (!m_arrFrames[i])
            m_arrFrameFailed[i] = 1;
    };
    if (nIndex != kAllFrames) {
        if (nIndex < m_arrFrames.size())
            note(nIndex);
        return;
    }
    for (std::size_t i = 0; i < m_arrFrames.size(); ++i)
        note(i);
}
