#include "engine/ChannelSpectra.h"

#include "engine/C2DFFT.h"
#include "engine/FFTPlans.h"
#include "engine/PlaneBuffer.h"
#include "pixel/image/MCImage.h"
#include "platform/MallocPtr.h"
#include "platform/ParallelFor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

/// Clears both out-parameters; false when either is missing.
bool ClearOutputs(double** ppReal, double** ppImag)
{
    if (!ppReal || !ppImag)
        return false;
    *ppReal = nullptr;
    *ppImag = nullptr;
    return true;
}

/// Spectrum of byte nChannel (0 blue, 1 green, 2 red) of every pixel of the bitmap read as
/// Format_RGB32.
bool ForwardFFTChannel(const QImage* pBitmap, int nChannel, double** ppReal, double** ppImag)
{
    if (!pBitmap)
        return false;
    if (!ClearOutputs(ppReal, ppImag) || pBitmap->isNull())
        return false;
    const auto w = static_cast<std::size_t>(pBitmap->width());
    const auto h = static_cast<std::size_t>(pBitmap->height());
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(w, h);
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    // Formats other than RGB32 are read through a converted copy; the source stays as it is.
    const QImage converted = pBitmap->format() == QImage::Format_RGB32
                                 ? *pBitmap
                                 : pBitmap->convertToFormat(QImage::Format_RGB32);
    if (converted.isNull())
        return false;
    CMallocPtr<BYTE> plane(static_cast<BYTE*>(AllocBuffer(w * h)));
    if (!plane)
        return false;
    const BYTE* pSource = converted.constBits();
    const auto stride = static_cast<std::size_t>(converted.bytesPerLine());
    BYTE* pPlane = plane.get();
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        const BYTE* pRow = pSource + y * stride + nChannel;
        BYTE* pOut = pPlane + y * w;
        for (std::size_t x = 0; x < w; ++x)
            pOut[x] = pRow[4 * x];
    });
    return plan.Forward8Bit(pPlane, ppReal, ppImag);
}

/// Smallest and largest finite non-zero squared magnitude of one row, and whether it has a
/// magnitude of exactly 0.
struct RowRange
{
    double lo = std::numeric_limits<double>::max();
    double hi = 0.0;
    bool bZero = false;
};

/// Base-2 logarithm of the magnitude whose square is m (m > 0).
inline double LogMagnitude(double m)
{
    return 0.5 * std::log2(m);
}

bool IsGray8Format(QImage::Format format)
{
    return format == QImage::Format_Indexed8 || format == QImage::Format_Grayscale8;
}

} // namespace

bool ForwardFFTRed(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    return ForwardFFTChannel(pBitmap, 2, ppReal, ppImag);
}

bool ForwardFFTGreen(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    return ForwardFFTChannel(pBitmap, 1, ppReal, ppImag);
}

bool ForwardFFTBlue(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    return ForwardFFTChannel(pBitmap, 0, ppReal, ppImag);
}

bool ForwardFFTGray(const QImage* pBitmap, double** ppReal, double** ppImag)
{
    if (!pBitmap)
        return false;
    // Only one byte a pixel may be read as one sample a pixel: any other format would be read
    // past its rows or as parts of pixels.
    if (!ClearOutputs(ppReal, ppImag) || pBitmap->isNull() || !IsGray8Format(pBitmap->format()))
        return false;
    const auto w = static_cast<std::size_t>(pBitmap->width());
    const auto h = static_cast<std::size_t>(pBitmap->height());
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(w, h);
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    const BYTE* pSource = pBitmap->constBits();
    const auto stride = static_cast<std::size_t>(pBitmap->bytesPerLine());
    if (stride == w) // rows without padding are the plane itself
        return plan.Forward8Bit(pSource, ppReal, ppImag);
    CMallocPtr<BYTE> plane(static_cast<BYTE*>(std::malloc(w * h)));
    if (!plane)
        return false;
    BYTE* pPlane = plane.get();
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        std::memcpy(pPlane + y * w, pSource + y * stride, w);
    });
    return plan.Forward8Bit(pPlane, ppReal, ppImag);
}

bool ForwardFFTImage(const MCImage* pImage, double** ppReal, double** ppImag)
{
    if (!pImage)
        return false;
    if (!ClearOutputs(ppReal, ppImag))
        return false;
    const MCIMAGEHEADER* pHeader = pImage->Header();
    if (!pHeader || pImage->m_nSize < sizeof(MCIMAGEHEADER))
        return false;
    const BYTE bits = pHeader->Bits();
    // 32-bit gray frames have no transform of their samples, and colour frames none at all.
    if (bits != 8 && bits != 16)
        return false;
    if (std::uint64_t{pHeader->Width()} * pHeader->Height() == 0 ||
        ImageBlockSize(*pHeader) > pImage->m_nSize)
        return false;
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(pHeader->Width(), pHeader->Height());
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    const BYTE* pSamples = pHeader->Pixels();
    if (bits == 8)
        return plan.Forward8Bit(pSamples, ppReal, ppImag);
    return plan.Forward16Bit(pSamples, pHeader->Signed() != 0, ppReal, ppImag);
}

QImage* MakeSpectrumBitmap(const double* pReal, const double* pImag, std::size_t width,
                           std::size_t height)
{
    if (!pReal || !pImag || width == 0 || height == 0)
        return nullptr;
    constexpr auto kMaxSide = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (width > kMaxSide || height > kMaxSide)
        return nullptr;
    std::vector<RowRange> rows;
    std::unique_ptr<QImage> pPicture;
    try {
        rows.resize(height);
        QImage picture = NewBitmap(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
        if (picture.isNull())
            return nullptr;
        pPicture.reset(new QImage(std::move(picture)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // The logarithm rises with the squared magnitude, so the ends of the stretch come from the
    // smallest and largest non-zero squared magnitudes (and 0, the level of a zero magnitude)
    // and each logarithm is taken once, when its pixel is drawn.
    parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        const double* pRe = pReal + y * width;
        const double* pIm = pImag + y * width;
        RowRange range;
        for (std::size_t x = 0; x < width; ++x) {
            const double m = pRe[x] * pRe[x] + pIm[x] * pIm[x];
            if (m == 0.0)
                range.bZero = true;
            else if (std::isfinite(m)) {
                range.lo = m < range.lo ? m : range.lo;
                range.hi = m > range.hi ? m : range.hi;
            }
        }
        rows[y] = range;
    });
    bool bAny = false;
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    for (const RowRange& r : rows) {
        if (r.hi > 0.0) { // the row has a finite non-zero magnitude
            bAny = true;
            lo = std::min(lo, LogMagnitude(r.lo));
            hi = std::max(hi, LogMagnitude(r.hi));
        }
        if (r.bZero) {
            bAny = true;
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 0.0);
        }
    }

    BYTE* pBits = pPicture->bits();
    const auto stride = static_cast<std::size_t>(pPicture->bytesPerLine());
    // A flat or empty range has no stretch: the picture is black. Logarithms of finite
    // magnitudes lie within -1075 .. 1024, so the differences below cannot overflow.
    const bool bFlat = !bAny || !(hi > lo);
    const double range = hi - lo;
    parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        auto* pRow = reinterpret_cast<std::uint32_t*>(pBits + y * stride);
        const double* pRe = pReal + y * width;
        const double* pIm = pImag + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            std::uint32_t v = 0;
            const double m = pRe[x] * pRe[x] + pIm[x] * pIm[x];
            if (!bFlat && std::isfinite(m)) {
                const double t = m == 0.0 ? 0.0 : LogMagnitude(m);
                const double level = (t - lo) / range * 255.0;
                v = level >= 255.0 ? 255u : level > 0.0 ? static_cast<std::uint32_t>(level) : 0u;
            }
            pRow[x] = 0xFF000000u | (v * 0x010101u);
        }
    });
    return pPicture.release();
}
