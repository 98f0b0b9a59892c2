/*
 * Converts Qt images between the layouts the engine works with. A loaded picture is normalized to
 * one of two forms: an 8-bit indexed gray image with a linear ramp table, or a 32-bit RGB copy.
 * 16-bit gray pictures move into and out of MCImage frames. Bitmaps can also be deep-copied,
 * resized bilinearly, and switched between RGB and YCbCr. Each function that returns a pointer
 * hands back a new image the caller owns, or null when the input is null or empty or memory runs
 * out. Per-row work is spread with parallel_for, and each call writes only its own output row.
 */
#include "engine/BitmapConvert.h"

#include "engine/PlaneBuffer.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCBitmap.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

using ImagePtr = std::unique_ptr<QImage>;

/// Takes a QImage that may be null (allocation failed) into an owned pointer.
QImage* Adopt(QImage&& image)
{
    // Qt gives a null image when it cannot allocate the pixels. The nothrow new also turns a
    // failed heap allocation into a null return, so callers test one pointer.
    if (image.isNull())
        return nullptr;
    return new (std::nothrow) QImage(std::move(image));
}

bool IsGray8Format(QImage::Format format)
{
    return format == QImage::Format_Indexed8 || format == QImage::Format_Grayscale8;
}

QList<QRgb> GrayRamp()
{
    // Entry i is the gray (i,i,i), so each index byte of an Indexed8 image is read directly as its
    // gray level.
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(i, i, i);
    return table;
}

/// The source as Format_RGB32, shared when it already is (no copy).
QImage AsRGB32(const QImage& source)
{
    return source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
}

// Truncates toward zero into 0..255. Negatives and NaN give 0, because !(v > 0) holds for both.
// For example, 254.9 gives 254 and 300 gives 255.
BYTE ClampTruncated(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<BYTE>(v);
}

/// Rewrites every pixel of a Format_RGB32 image in place with fn(b, g, r, out[3]).
template <class PixelFn> bool TransformRGB32(QImage& image, const PixelFn& fn)
{
    BYTE* pBits = image.bits(); // detaches here, on the calling thread
    if (!pBits)
        return false;
    const auto stride = static_cast<std::size_t>(image.bytesPerLine());
    const auto width = static_cast<std::size_t>(image.width());
    // Row y touches only the bytes from y*stride to y*stride+width*4, so threads never share
    // pixels. The pixel functions change only the first three bytes of each pixel.
    parallel_for(std::size_t{0}, static_cast<std::size_t>(image.height()), [&](std::size_t y) {
        BYTE* p = pBits + y * stride;
        for (std::size_t x = 0; x < width; ++x, p += 4)
            fn(p);
    });
    return true;
}

} // namespace

bool IsGray8Bitmap(const QImage* pBitmap)
{
    return pBitmap && !pBitmap->isNull() && IsGray8Format(pBitmap->format());
}

QImage* NormalizeLoadedBitmap(const QImage& loaded)
{
    if (loaded.isNull())
        return nullptr;
    const QImage::Format format = loaded.format();
    const auto width = static_cast<std::size_t>(loaded.width());
    const auto height = static_cast<std::size_t>(loaded.height());

    // Both gray formats become Indexed8 with the ramp. A 16-bit sample keeps only its high byte,
    // so 0x12AB becomes 0x12.
    if (format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16) {
        ImagePtr pGray = NewBitmapImage(width, height, QImage::Format_Indexed8);
        if (!pGray)
            return nullptr;
        pGray->setColorTable(GrayRamp());
        BYTE* pOut = pGray->bits();
        const auto outStride = static_cast<std::size_t>(pGray->bytesPerLine());
        const BYTE* pIn = loaded.constBits();
        const auto inStride = static_cast<std::size_t>(loaded.bytesPerLine());
        const bool bWide = format == QImage::Format_Grayscale16;
        parallel_for(std::size_t{0}, height, [&](std::size_t y) {
            const BYTE* pRow = pIn + y * inStride;
            BYTE* pDst = pOut + y * outStride;
            if (!bWide) {
                // Only width bytes are copied, because the input and output strides can differ in
                // their padding.
                std::memcpy(pDst, pRow, width);
                return;
            }
            for (std::size_t x = 0; x < width; ++x) {
                std::uint16_t sample;
                // memcpy reads the sample without assuming alignment, in the host byte order in
                // which Grayscale16 keeps it.
                std::memcpy(&sample, pRow + 2 * x, 2);
                pDst[x] = static_cast<BYTE>(sample >> 8);
            }
        });
        return pGray.release();
    }

    const bool bIndexed = format == QImage::Format_Mono || format == QImage::Format_MonoLSB
                          || format == QImage::Format_Indexed8;
    const QList<QRgb> table = loaded.colorTable();
    // For a format without a colour table the table is empty and all_of gives true, so bIndexed
    // alone decides the branch.
    const bool bGrayTable = std::all_of(table.begin(), table.end(),
                                        [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); });
    if (bIndexed && bGrayTable) {
        // Indices become the levels of their entries, so each byte is a gray level, whatever
        // order or number of entries the file's table had.
        const QImage indexed = format == QImage::Format_Indexed8 ? loaded
                                                                 : loaded.convertToFormat(QImage::Format_Indexed8);
        ImagePtr pGray = NewBitmapImage(width, height, QImage::Format_Indexed8);
        if (indexed.isNull() || !pGray)
            return nullptr;
        BYTE levels[256] = {};
        const QList<QRgb> indexedTable = indexed.colorTable();
        // Each index maps to the red of its entry, which equals its green and blue. Indices past
        // the table stay 0. For example, the table {white, black} gives levels[0]=255 and
        // levels[1]=0.
        for (qsizetype i = 0; i < std::min<qsizetype>(indexedTable.size(), 256); ++i)
            levels[i] = static_cast<BYTE>(qRed(indexedTable[i]));
        pGray->setColorTable(GrayRamp());
        BYTE* pOut = pGray->bits();
        const auto outStride = static_cast<std::size_t>(pGray->bytesPerLine());
        const BYTE* pIn = indexed.constBits();
        const auto inStride = static_cast<std::size_t>(indexed.bytesPerLine());
        parallel_for(std::size_t{0}, height, [&](std::size_t y) {
            const BYTE* pRow = pIn + y * inStride;
            BYTE* pDst = pOut + y * outStride;
            for (std::size_t x = 0; x < width; ++x)
                pDst[x] = levels[pRow[x]];
        });
        return pGray.release();
    }

    // Colour tables and all other formats end up as RGB32. copy() gives a private buffer even when
    // AsRGB32 returned the source itself.
    return Adopt(AsRGB32(loaded).copy());
}

MCImage* NewGray16Frame(const QImage& picture)
{
    if (picture.isNull() || picture.format() != QImage::Format_Grayscale16)
        return nullptr;
    const auto width = static_cast<UINT>(picture.width());
    const auto height = static_cast<UINT>(picture.height());
    // The placeholder range 0..1 keeps the constructor from scanning the still empty samples.
    std::unique_ptr<MCImage> pFrame(new (std::nothrow) MCImage(nullptr, width, height, 16, 0, 0, 1, 0, 0));
    if (!pFrame || !pFrame->m_pData)
        return nullptr;
    // The samples are stored packed at width*2 bytes per row, while a QImage row may carry
    // padding, so rows are copied one by one. After that, UpdateImageMinMax replaces the
    // placeholder range.
    MCIMAGEHEADER* pHeader = pFrame->Header();
    BYTE* pSamples = pHeader->Pixels();
    const std::size_t rowBytes = std::size_t{width} * 2;
    for (UINT y = 0; y < height; ++y)
        std::memcpy(pSamples + y * rowBytes, picture.constScanLine(static_cast<int>(y)), rowBytes);
    UpdateImageMinMax(pHeader);
    const std::int64_t lo = pHeader->MinValue();
    const std::int64_t hi = pHeader->MaxValue();
    // The window spans the whole sample range. For example, min 100 and max 4095 give centre
    // 100+3995/2=2097 and width 3996.
    pHeader->SetWindowCenter(static_cast<int>(lo + (hi - lo) / 2));
    pHeader->SetWindowWidth(static_cast<int>(hi - lo + 1));
    return pFrame.release();
}

QImage Gray16Picture(const MCImage* pFrame)
{
    const MCIMAGEHEADER* pHeader = pFrame ? pFrame->Header() : nullptr;
    // Only unsigned 16-bit gray frames whose buffer holds a full image block are converted;
    // anything else gives a null QImage.
    if (!pHeader || pHeader->Bits() != 16 || pHeader->Signed() || IsColorImage(pHeader)
        || pFrame->m_nSize < ImageBlockSize(*pHeader))
        return {};
    QImage picture(static_cast<int>(pHeader->Width()), static_cast<int>(pHeader->Height()), QImage::Format_Grayscale16);
    if (picture.isNull())
        return {};
    const BYTE* pSamples = pHeader->Pixels();
    const std::size_t rowBytes = std::size_t{pHeader->Width()} * 2;
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(picture.scanLine(y), pSamples + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    return picture;
}

QImage* CloneBitmap(const QImage* pSource)
{
    if (!pSource || pSource->isNull())
        return nullptr;
    return Adopt(pSource->copy()); // a deep copy, colour table included
}

QImage* ResizeBitmap(const QImage* pSource, std::size_t width, std::size_t height)
{
    if (!pSource || pSource->isNull())
        return nullptr;
    // The 8-bit gray formats resize one byte per pixel and keep their colour table; every other
    // format is resized as RGB32.
    const bool bBytes = IsGray8Format(pSource->format());
    const QImage source = bBytes ? *pSource : AsRGB32(*pSource);
    if (source.isNull())
        return nullptr;
    ImagePtr pResult = NewBitmapImage(width, height, bBytes ? source.format() : QImage::Format_RGB32);
    if (!pResult)
        return nullptr;
    if (bBytes)
        pResult->setColorTable(source.colorTable());

    const auto w0 = static_cast<std::size_t>(source.width());
    const auto h0 = static_cast<std::size_t>(source.height());
    // These are source pixels per output pixel. Shrinking 100 columns to 50 gives sx = 2, so
    // output column 3 samples u = 6.
    const double sx = static_cast<double>(w0) / static_cast<double>(width);
    const double sy = static_cast<double>(h0) / static_cast<double>(height);
    // The column positions and weights are the same for every row.
    struct Column
    {
        std::size_t x0, x1;
        double fx;
    };
    std::vector<Column> columns;
    try {
        columns.resize(width);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (std::size_t x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) * sx;
        const auto x0 = static_cast<std::size_t>(u);
        // x1 is clamped to the last column, so the right edge blends with itself, and a one-column
        // source always reads column 0. For example, u = 2.75 gives x0 = 2, x1 = 3 and fx = 0.75.
        columns[x] = Column{x0, std::min(x0 + 1, w0 - 1), u - static_cast<double>(x0)};
    }

    const BYTE* pIn = source.constBits();
    const auto inStride = static_cast<std::size_t>(source.bytesPerLine());
    BYTE* pOut = pResult->bits();
    const auto outStride = static_cast<std::size_t>(pResult->bytesPerLine());
    // One body per layout, so that the byte and channel counts are constants of the loop.
    const auto resizeRows = [&]<std::size_t kBytes, std::size_t kChannels>() {
        parallel_for(std::size_t{0}, height, [&](std::size_t y) {
            const double v = static_cast<double>(y) * sy;
            const auto y0 = static_cast<std::size_t>(v);
            const std::size_t y1 = std::min(y0 + 1, h0 - 1);
            const double fy = v - static_cast<double>(y0);
            const BYTE* pRow0 = pIn + y0 * inStride;
            const BYTE* pRow1 = pIn + y1 * inStride;
            BYTE* pDst = pOut + y * outStride;
            for (std::size_t x = 0; x < width; ++x, pDst += kBytes) {
                const Column& c = columns[x];
                const double fx = c.fx;
                const BYTE* p0 = pRow0 + c.x0 * kBytes;
                const BYTE* p1 = pRow0 + c.x1 * kBytes;
                const BYTE* p2 = pRow1 + c.x0 * kBytes;
                const BYTE* p3 = pRow1 + c.x1 * kBytes;
                for (std::size_t k = 0; k < kChannels; ++k) {
                    // Bilinear blend of the four neighbours. The weights sum to 1, so s stays
                    // within the range of the four samples and ClampTruncated only drops the
                    // fraction.
                    const double s = p0[k] * (1 - fx) * (1 - fy) + p1[k] * fx * (1 - fy) + p2[k] * (1 - fx) * fy
                                     + p3[k] * fx * fy;
                    pDst[k] = ClampTruncated(s);
                }
                // Only three channels are blended; the fourth byte is set to 0xFF so the pixel is
                // fully opaque.
                if constexpr (kBytes == 4)
                    pDst[3] = 0xFF;
            }
        });
    };
    // A lambda with explicit template parameters can only be called through operator() with
    // template arguments.
    if (bBytes)
        resizeRows.template operator()<1, 1>();
    else
        resizeRows.template operator()<4, 3>();
    return pResult.release();
}

QImage* ConvertRGBToYBR(const QImage* pSource)
{
    if (!pSource || pSource->isNull())
        return nullptr;
    QImage converted = AsRGB32(*pSource);
    if (converted.isNull() || !TransformRGB32(converted, [](BYTE* p) {
            const double b = p[0], g = p[1], r = p[2];
            // Uses the full-range YCbCr coefficients of JPEG. Cb goes in byte 0 (blue), Cr in byte
            // 1 (green) and Y in byte 2 (red); ConvertYBRToRGB reads this same layout back. A gray
            // pixel gives Cb and Cr near 128.
            const double y = 0.587 * g + 0.299 * r + 0.114 * b;
            const double cb = -0.1687 * r - 0.3313 * g + 0.5 * b + 128;
            const double cr = 0.5 * r - 0.4187 * g - 0.0813 * b + 128;
            p[0] = ClampTruncated(cb);
            p[1] = ClampTruncated(cr);
            p[2] = ClampTruncated(y);
        }))
        return nullptr;
    return Adopt(std::move(converted));
}

QImage* ConvertYBRToRGB(const QImage* pSource)
{
    if (!pSource || pSource->isNull())
        return nullptr;
    QImage converted = AsRGB32(*pSource);
    if (converted.isNull() || !TransformRGB32(converted, [](BYTE* p) {
            const double cb = p[0], cr = p[1], y = p[2];
            // This is the inverse of ConvertRGBToYBR. Both directions truncate, so a round trip
            // can lose a level per channel.
            const double r = y + 1.402 * (cr - 128);
            const double g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128);
            const double b = y + 1.772 * (cb - 128);
            p[0] = ClampTruncated(b);
            p[1] = ClampTruncated(g);
            p[2] = ClampTruncated(r);
        }))
        return nullptr;
    return Adopt(std::move(converted));
}
