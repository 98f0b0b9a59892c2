#include "engine/PlaneBuffer.h"

#include "pixel/image/ImageResize.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"
#include "platform/ProcessHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kAlign = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHeapStep = 16;                     // the heap's block sizes are multiples of this
constexpr std::size_t kReuseBytes = std::size_t{1} << 20; // blocks the heap keeps in its large bins
constexpr std::size_t kCopyChunk = std::size_t{1} << 16;  // doubles a parallel copy task takes

} // namespace

void* AllocBuffer(std::size_t bytes)
{
    if (bytes > SIZE_MAX - kHugePage)
        return nullptr;
    bytes = (std::max<std::size_t>(bytes, 1) + kAlign - 1) / kAlign * kAlign;
    // A block of the heap's own alignment is taken when the heap has one aligned to kAlign
    // anyway: an aligned request asks the heap for more than the block it hands out (room to
    // align it), so a freed block of its size could never serve it again, and every step would
    // fault fresh memory in at the top of the heap while its freed blocks lay idle. The blocks
    // taken aligned below are such blocks once freed.
    // The heap adds a word to each block and rounds it to 16 bytes; asking for a little more
    // makes a large block take a whole number of cache lines, so that the block cut from freed
    // memory right behind an aligned one is aligned too. (Blocks of the heap's 16-byte steps
    // would leave the second of two freed neighbours a few bytes short of an aligned block of
    // its size, and it would come from fresh memory again.)
    void* p = nullptr;
    if (bytes >= kReuseBytes) {
        bytes += kAlign - kHeapStep;
        p = std::malloc(bytes);
        if (p && reinterpret_cast<std::uintptr_t>(p) % kAlign != 0) {
            std::free(p);
            p = nullptr;
        }
    }
    // Only cache-line aligned: a block aligned to a huge page would ask the heap for a huge page
    // more than it needs. The huge pages that lie wholly inside the block are marked instead.
    // (Measured on whole sessions, in a fresh process and in later steps alike: without the
    // mark, planes walked by column miss the address cache at every value, and pictures and
    // frames fault in page by page, both slower than the kernel's work for a huge page, which is
    // clearing it. Marking the planes alone, and not the pictures and frames, loses too.)
    if (!p)
        p = std::aligned_alloc(kAlign, bytes);
    AdviseHugePages(p, bytes);
    return p;
}

double* AllocPlane(std::size_t count)
{
    if (count > (SIZE_MAX - kHugePage) / sizeof(double))
        return nullptr;
    return static_cast<double*>(AllocBuffer(count * sizeof(double)));
}

namespace {

/// memcpy of a large block in parallel chunks.
void CopyBytes(void* pDest, const void* pSource, std::size_t bytes)
{
    constexpr std::size_t kChunk = kCopyChunk * sizeof(double);
    const std::size_t chunks = (bytes + kChunk - 1) / kChunk;
    parallel_for(std::size_t{0}, chunks, [&](std::size_t i) {
        const std::size_t first = i * kChunk;
        std::memcpy(static_cast<BYTE*>(pDest) + first, static_cast<const BYTE*>(pSource) + first,
                    std::min(kChunk, bytes - first));
    });
}

/// A copy of the image whose block copyBlock(pBlock) fills.
template <class CopyBlock> MCImage* CopyImageBy(const MCImage* pSource, const CopyBlock& copyBlock)
{
    if (!pSource || !pSource->m_pData || pSource->m_nSize < sizeof(MCIMAGEHEADER))
        return nullptr;
    void* pBlock = AllocBuffer(pSource->m_nSize);
    if (!pBlock)
        return nullptr;
    // An image of no depth starts without a block; it takes over the copy.
    auto* pCopy = new (std::nothrow) MCImage(nullptr, 0, 0, BYTE{0}, BYTE{0}, 0, 0, 0, 0);
    if (!pCopy) {
        std::free(pBlock);
        return nullptr;
    }
    copyBlock(static_cast<BYTE*>(pBlock));
    std::free(pCopy->m_pData);
    pCopy->m_pData = static_cast<BYTE*>(pBlock);
    pCopy->m_nSize = pSource->m_nSize;
    pCopy->m_nColorMap = pSource->m_nColorMap;
    return pCopy;
}

} // namespace

MCImage* CopyImage(const MCImage* pSource)
{
    return CopyImageBy(pSource, [&](BYTE* pBlock) { CopyBytes(pBlock, pSource->m_pData, pSource->m_nSize); });
}

MCImage* CopyImageLimited(const MCImage* pSource, const SamplePadding* pPadding)
{
    bool bLimited = false;
    MCImage* pCopy = CopyImageBy(pSource, [&](BYTE* pBlock) {
        bLimited = CopyGraySamplesLimited(*pSource, pBlock, pPadding);
        if (!bLimited)
            CopyBytes(pBlock, pSource->m_pData, pSource->m_nSize);
    });
    if (pCopy && !bLimited)
        LimitGraySamples(pCopy, pPadding);
    return pCopy;
}

MCImage* CopyImageWithoutSamples(const MCImage* pSource, std::size_t pixelOffset, std::size_t pixelBytes)
{
    return CopyImageBy(pSource, [&](BYTE* pBlock) {
        const std::size_t tail = pixelOffset + pixelBytes;
        std::memcpy(pBlock, pSource->m_pData, pixelOffset);
        std::memcpy(pBlock + tail, pSource->m_pData + tail, pSource->m_nSize - tail);
    });
}

MCImage* ResampledImage(const MCImage* pSource, UINT width, UINT height)
{
    if (!pSource || !pSource->m_pData || pSource->m_nSize < sizeof(MCIMAGEHEADER))
        return nullptr;
    CMallocPtr<BYTE> block(ResizeImageBilinear(pSource->Header(), width, height));
    if (!block)
        return nullptr;
    // An image of no depth starts without a block; it takes over the resampled one.
    auto* pImage = new (std::nothrow) MCImage(nullptr, 0, 0, BYTE{0}, BYTE{0}, 0, 0, 0, 0);
    if (!pImage)
        return nullptr;
    std::free(pImage->m_pData);
    pImage->m_pData = block.release();
    pImage->m_nSize = static_cast<UINT>(ImageBlockSize(*pImage->Header()));
    pImage->m_nColorMap = pSource->m_nColorMap;
    return pImage;
}

QImage NewBitmap(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const std::size_t stride = (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
    void* pBuffer = AllocBuffer(stride * static_cast<std::size_t>(height));
    if (!pBuffer)
        return QImage();
    QImage image(
        static_cast<uchar*>(pBuffer), width, height, static_cast<qsizetype>(stride), format,
        [](void* p) { std::free(p); }, pBuffer);
    if (image.isNull())
        std::free(pBuffer);
    return image;
}

std::unique_ptr<QImage> NewBitmapImage(std::size_t width, std::size_t height, QImage::Format format)
{
    constexpr auto kMaxSide = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    QImage image = NewBitmap(static_cast<int>(width), static_cast<int>(height), format);
    if (image.isNull())
        return nullptr;
    return std::unique_ptr<QImage>(new (std::nothrow) QImage(std::move(image)));
}

double* CopyPlane(const double* src, std::size_t count)
{
    if (!src)
        return nullptr;
    double* copy = AllocPlane(count);
    if (!copy)
        return nullptr;
    CopyBytes(copy, src, count * sizeof(double));
    return copy;
}

double* CPlanePool::Take(std::size_t count)
{
    if (m_nPlanes > 0 && m_nCount == count)
        return m_pPlanes[--m_nPlanes];
    // Planes of another size would only wait for a size that may not come again; the memory
    // goes back before the new plane is taken.
    Clear();
    return AllocPlane(count);
}

void CPlanePool::Give(double* pPlane, std::size_t count)
{
    if (!pPlane)
        return;
    if (m_nPlanes > 0 && m_nCount != count)
        Clear();
    if (m_nPlanes == kMaxPlanes) {
        std::free(pPlane);
        return;
    }
    m_nCount = count;
    m_pPlanes[m_nPlanes++] = pPlane;
}

void CPlanePool::Clear()
{
    while (m_nPlanes > 0)
        std::free(m_pPlanes[--m_nPlanes]);
}
