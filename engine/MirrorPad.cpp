/*
 * Pads an image out to a larger size by mirroring its edges, and cuts the centre back out of a
 * padded image, for both MCImage frames and QImage bitmaps. Each public function checks its
 * source, gets a new pixel block from ReframedImage (frames) or NewBitmapImage (bitmaps), and
 * fills it with MirrorPadPixels or CentreCutPixels, row by row in parallel. Both place the
 * original at the offsets CentreMargin gives, so cutting a padded image back to the source size
 * returns exactly the source pixels. Results are new heap objects owned by the caller, and null
 * means the input was refused or memory ran out.
 */
#include "engine/MirrorPad.h"

#include "engine/PlaneBuffer.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

/// The frame's block as far as its header says it reaches; null when it is shorter.
const MCIMAGEHEADER* CompleteHeader(const MCImage* pImage)
{
    // The block must hold a whole header before any header field is read.
    if (!pImage || !pImage->m_pData || pImage->m_nSize < sizeof(MCIMAGEHEADER))
        return nullptr;
    const MCIMAGEHEADER* pHeader = pImage->Header();
    const BYTE bits = pHeader->Bits();
    // Only depths of 1 to 4 whole bytes pass, which are the sample sizes MirrorPadPixels handles,
    // and a block shorter than its header claims is refused.
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || pHeader->Width() == 0 || pHeader->Height() == 0
        || ImageBlockSize(*pHeader) > pImage->m_nSize)
        return nullptr;
    return pHeader;
}

/// A new frame like pSource at width x height whose samples fill(pixels of the new block)
/// writes: the source's header, palette and colour map with the new size. Null above the
/// block cap or when memory runs out.
template <class Fill> MCImage* ReframedImage(const MCImage* pSource, UINT width, UINT height, const Fill& fill)
{
    const MCIMAGEHEADER& source = *pSource->Header();
    const std::uint64_t offset = ImagePixelOffset(source);
    // The arithmetic is 64-bit so width x height cannot wrap before the cap check. Rows are
    // packed, so 24 bits at 1000 x 500 gives 1,500,000 bytes.
    const std::uint64_t pixelBytes = std::uint64_t{source.Bits() / 8u} * width * height;
    if (offset + pixelBytes > kMaxImageBlock)
        return nullptr;
    const auto size = static_cast<std::size_t>(offset + pixelBytes);
    CMallocPtr<BYTE> block(static_cast<BYTE*>(AllocBuffer(size)));
    if (!block)
        return nullptr;
    // The first offset bytes, the header and palette, are copied before the size fields are
    // overwritten.
    std::memcpy(block.get(), pSource->m_pData, static_cast<std::size_t>(offset));
    auto* pHeader = reinterpret_cast<MCIMAGEHEADER*>(block.get());
    pHeader->SetWidth(width);
    pHeader->SetHeight(height);
    pHeader->SetPixelBytes(static_cast<UINT>(pixelBytes));
    fill(block.get() + offset);
    // An image of no depth starts without a block; it takes over the new one.
    auto* pImage = new (std::nothrow) MCImage(nullptr, 0, 0, BYTE{0}, BYTE{0}, 0, 0, 0, 0);
    // If this allocation fails, block still owns the new memory and frees it on return.
    if (!pImage)
        return nullptr;
    // The empty image's own block is released before the reframed one replaces it.
    std::free(pImage->m_pData);
    pImage->m_pData = block.release();
    pImage->m_nSize = static_cast<UINT>(size);
    // The colour map is a member of MCImage, not part of the copied block, so it is carried over
    // separately.
    pImage->m_nColorMap = pSource->m_nColorMap;
    return pImage;
}

// These are the bitmap depths accepted; unlike frames, 16 bits is refused.
bool IsFrameDepth(int depth)
{
    return depth == 8 || depth == 24 || depth == 32;
}

} // namespace

// Maps output index t to a source index for n samples placed at margin, reflecting at each edge
// with the edge sample repeated. With n = 4 and margin = 2: t = 0 gives -2, then 6, then 1; t = 1
// gives 0; t = 2..5 give 0..3; t = 6 gives 3. n must be positive.
std::size_t MirroredIndex(std::size_t t, std::size_t margin, std::size_t n)
{
    // Reflection at both edges repeats with a period of twice the image.
    const auto period = static_cast<std::int64_t>(2 * n);
    // Signed arithmetic keeps indices left of the margin negative, and a negative remainder is
    // lifted into [0, period).
    std::int64_t s = (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(margin)) % period;
    if (s < 0)
        s += period;
    // The second half of the period runs backwards, so s = n maps to n - 1.
    if (s >= static_cast<std::int64_t>(n))
        s = period - 1 - s;
    return static_cast<std::size_t>(s);
}

void MirrorPadPixels(const BYTE* pIn, std::size_t stride, std::size_t w, std::size_t h, BYTE* pOut, std::size_t stride2,
                     std::size_t w2, std::size_t h2, std::size_t pixelBytes)
{
    const std::size_t left = CentreMargin(w2, w);
    const std::size_t top = CentreMargin(h2, h);
    // The source column of every margin column (the image's own columns are copied whole).
    std::vector<std::size_t> margin;
    margin.reserve(w2 - w);
    for (std::size_t x = 0; x < left; ++x)
        margin.push_back(MirroredIndex(x, left, w));
    for (std::size_t x = left + w; x < w2; ++x)
        margin.push_back(MirroredIndex(x, left, w));
    const std::size_t rightStart = left + w;
    // Templated on sample size so each memcpy has a constant length. Rows are independent of each
    // other, so they run in parallel.
    const auto padRows = [&]<std::size_t kBytes>() {
        parallel_for(std::size_t{0}, h2, [&](std::size_t y) {
            // Rows outside the image reflect the same way as columns.
            const BYTE* pRow = pIn + MirroredIndex(y, top, h) * stride;
            BYTE* pDst = pOut + y * stride2;
            std::memcpy(pDst + left * kBytes, pRow, w * kBytes);
            for (std::size_t x = 0; x < left; ++x)
                std::memcpy(pDst + x * kBytes, pRow + margin[x] * kBytes, kBytes);
            // i starts at left because the right margin's entries were appended after the left
            // ones.
            for (std::size_t x = rightStart, i = left; x < w2; ++x, ++i)
                std::memcpy(pDst + x * kBytes, pRow + margin[i] * kBytes, kBytes);
        });
    };
    switch (pixelBytes) {
    case 1: padRows.template operator()<1>(); break;
    case 2: padRows.template operator()<2>(); break;
    case 3: padRows.template operator()<3>(); break;
    case 4: padRows.template operator()<4>(); break;
    // Any other sample size writes nothing, and the output keeps whatever it was allocated with.
    default: break;
    }
}

void CentreCutPixels(const BYTE* pIn, std::size_t stride2, std::size_t w2, std::size_t h2, BYTE* pOut,
                     std::size_t stride, std::size_t w, std::size_t h, std::size_t pixelBytes)
{
    const std::size_t left = CentreMargin(w2, w);
    const std::size_t top = CentreMargin(h2, h);
    // Each output row is one contiguous slice of a source row, starting at column left.
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        std::memcpy(pOut + y * stride, pIn + (top + y) * stride2 + left * pixelBytes, w * pixelBytes);
    });
}

MCImage* MirrorPaddedImage(const MCImage* pSource, UINT width, UINT height)
{
    const MCIMAGEHEADER* pHeader = CompleteHeader(pSource);
    // Padding needs a target at least as large as the source; equal sizes give a plain copy.
    if (!pHeader || width < pHeader->Width() || height < pHeader->Height())
        return nullptr;
    const std::size_t pixelBytes = pHeader->Bits() / 8u;
    const std::size_t w = pHeader->Width();
    const std::size_t h = pHeader->Height();
    // Frame rows are packed, so each stride is the width times the sample size.
    return ReframedImage(pSource, width, height, [&](BYTE* pPixels) {
        MirrorPadPixels(pHeader->Pixels(), w * pixelBytes, w, h, pPixels, width * pixelBytes, width, height,
                        pixelBytes);
    });
}

MCImage* CentreCutImage(const MCImage* pSource, UINT width, UINT height)
{
    const MCIMAGEHEADER* pHeader = CompleteHeader(pSource);
    if (!pHeader || width == 0 || height == 0 || width > pHeader->Width() || height > pHeader->Height())
        return nullptr;
    const std::size_t pixelBytes = pHeader->Bits() / 8u;
    const std::size_t w2 = pHeader->Width();
    const std::size_t h2 = pHeader->Height();
    return ReframedImage(pSource, width, height, [&](BYTE* pPixels) {
        CentreCutPixels(pHeader->Pixels(), w2 * pixelBytes, w2, h2, pPixels, width * pixelBytes, width, height,
                        pixelBytes);
    });
}

QImage* MirrorPadBitmap(const QImage* pSource, std::size_t width, std::size_t height)
{
    // QImage depths are in bits, and only 8, 24 and 32 pass; the source must fit inside the
    // target.
    if (!pSource || pSource->isNull() || !IsFrameDepth(pSource->depth())
        || width < static_cast<std::size_t>(pSource->width()) || height < static_cast<std::size_t>(pSource->height()))
        return nullptr;
    std::unique_ptr<QImage> pResult = NewBitmapImage(width, height, pSource->format());
    if (!pResult)
        return nullptr;
    pResult->setColorTable(pSource->colorTable());
    // QImage rows can be padded, so each stride comes from bytesPerLine rather than the width.
    MirrorPadPixels(pSource->constBits(), static_cast<std::size_t>(pSource->bytesPerLine()),
                    static_cast<std::size_t>(pSource->width()), static_cast<std::size_t>(pSource->height()),
                    pResult->bits(), static_cast<std::size_t>(pResult->bytesPerLine()), width, height,
                    static_cast<std::size_t>(pSource->depth() / 8));
    return pResult.release();
}

QImage* CentreCutBitmap(const QImage* pSource, std::size_t width, std::size_t height)
{
    // A zero-sized target is refused, as is one larger than the source in either direction.
    if (!pSource || pSource->isNull() || !IsFrameDepth(pSource->depth()) || width == 0 || height == 0
        || width > static_cast<std::size_t>(pSource->width()) || height > static_cast<std::size_t>(pSource->height()))
        return nullptr;
    std::unique_ptr<QImage> pResult = NewBitmapImage(width, height, pSource->format());
    if (!pResult)
        return nullptr;
    pResult->setColorTable(pSource->colorTable());
    CentreCutPixels(pSource->constBits(), static_cast<std::size_t>(pSource->bytesPerLine()),
                    static_cast<std::size_t>(pSource->width()), static_cast<std::size_t>(pSource->height()),
                    pResult->bits(), static_cast<std::size_t>(pResult->bytesPerLine()), width, height,
                    static_cast<std::size_t>(pSource->depth() / 8));
    return pResult.release();
}
