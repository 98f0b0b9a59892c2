#pragma once
// Large buffers the engine allocates itself: spectrum planes (copies and filtered versions of a
// step's planes), frame copies and new bitmaps; not for other folders. Planes and frame blocks
// are released with free, like those the transform and the pixel layer hand out.
//
// Buffers are aligned to cache lines, and large ones marked for huge pages: an operation on a
// large image makes several new buffers, and faulting them in page by page can cost more than
// filling them. A large buffer that was freed serves the next request of its size again.
#include "platform/MallocPtr.h"
#include "platform/WinTypes.h"

#include <QImage>

#include <cstddef>
#include <cstdlib>
#include <memory>

using PlanePtr = CMallocPtr<double>;

class MCImage;
struct SamplePadding;

/// Room for count doubles (at least one), or null.
double* AllocPlane(std::size_t count);

/// Room for bytes bytes (at least one), aligned as AllocPlane's planes; null when memory runs
/// out. Released with free.
void* AllocBuffer(std::size_t bytes);

/// A copy of the image (its block and colour map) in a buffer of AllocBuffer; null when the
/// image has no block or memory runs out. The caller deletes it.
MCImage* CopyImage(const MCImage* pSource);

/// CopyImage followed by LimitGraySamples (with the pixel padding, when given) on the copy, a
/// 16-bit gray frame's samples read and written once on the way.
MCImage* CopyImageLimited(const MCImage* pSource, const SamplePadding* pPadding = nullptr);

/// CopyImage without the pixelBytes samples at pixelOffset (inside the block), which are left
/// for the caller to write: the header, the palette and whatever follows the samples copied.
MCImage* CopyImageWithoutSamples(const MCImage* pSource, std::size_t pixelOffset, std::size_t pixelBytes);

/// The image resampled bilinearly to width x height, as a copy resized with MCImage::Resize
/// (method 1) would be, made straight from the source: its block, colour map and header as that
/// copy's. Null when the source has no block or the resampling fails.
MCImage* ResampledImage(const MCImage* pSource, UINT width, UINT height);

/// A new uninitialised bitmap whose pixels live in a buffer of AllocBuffer (freed with the last
/// copy of the image); a null image when memory runs out.
QImage NewBitmap(int width, int height, QImage::Format format);

/// NewBitmap held by a new QImage of the caller's; null when a side is 0 or does not fit a
/// QImage, or memory runs out.
std::unique_ptr<QImage> NewBitmapImage(std::size_t width, std::size_t height, QImage::Format format);

/// A copy of count doubles of src; null when src is null or memory runs out.
double* CopyPlane(const double* src, std::size_t count);

/// Planes an operation gave up, kept for the next operation of the same size, so that a filter
/// of a large image writes its new planes into memory that is already mapped instead of
/// faulting fresh pages in. Holds a few planes of one size; never allocates for itself.
class CPlanePool
{
public:
    CPlanePool() = default;
    ~CPlanePool() { Clear(); }
    CPlanePool(const CPlanePool&) = delete;
    CPlanePool& operator=(const CPlanePool&) = delete;

    /// A kept plane of count doubles, or a new one (the kept planes of another size are freed
    /// first); null when memory runs out.
    double* Take(std::size_t count);
    /// Keeps the plane for a later Take of the same size, or frees it (a full pool, another
    /// size). Null is ignored.
    void Give(double* pPlane, std::size_t count);
    /// Frees every kept plane.
    void Clear();
    /// How many planes are kept.
    int Count() const { return m_nPlanes; }
    /// Doubles in each kept plane; 0 when none is kept.
    std::size_t PlaneSize() const { return m_nPlanes > 0 ? m_nCount : 0; }

private:
    static constexpr int kMaxPlanes = 8;
    double* m_pPlanes[kMaxPlanes] = {};
    int m_nPlanes = 0;
    std::size_t m_nCount = 0; ///< size of the kept planes
};
