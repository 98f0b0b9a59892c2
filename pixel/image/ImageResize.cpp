/*
 * Resamples image blocks of 8, 16, 24 or 32 bits, pads or crops them on a canvas, and limits gray
 * samples to the range that interpolation clamps them to. Each resizer gets a result block from
 * AllocResult with the source's depth and fields, fills its pixels, then calls FinishResult to
 * take the range from the new pixels and restore the source's window. GrayClampRange is shared by
 * InterpolateInto and the limiters, so LimitGraySamples leaves samples as bilinear resizing at the
 * same size would. Row loops run under parallel_for, and each iteration writes only its own output
 * row.
 */
#include "pixel/image/ImageResize.h"

#include "pixel/image/ImageBlock.h"
#include "pixel/image/ImageConvert.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

bool IsSupportedDepth(BYTE bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// FinishResult calls this again after the range rescan, so the result always ends with the
// source's window.
void SetWindowOf(MCIMAGEHEADER* pDst, const MCIMAGEHEADER& src)
{
    pDst->SetWindowCenter(src.WindowCenter());
    pDst->SetWindowWidth(src.WindowWidth());
}

// The result block of a resampler: the allocator of the source's depth, with the fields every
// resampler takes over from the source. A 16-bit source with palette entries gets room for
// them and a copy of its header and palette.
BYTE* AllocResult(const MCIMAGEHEADER& src, std::uint64_t width, std::uint64_t height)
{
    BYTE* pBlock = nullptr;
    const bool gray32 = IsGray32Image(src);
    switch (src.Bits()) {
    case 8:
        // The gray allocator is used, and then the source's whole palette is copied over it: 1024
        // bytes, 256 entries of four bytes, so colour palettes are kept.
        pBlock = AllocSized(AllocImageGray8, width, height);
        if (pBlock)
            std::memcpy(HeaderOf(pBlock)->Palette(), src.Palette(), 1024);
        break;
    case 16:
        if (src.PaletteEntries() == 0) {
            pBlock = AllocSized(AllocImageGray16, width, height);
            break;
        }
        pBlock = AllocImageBlock(width, height, 16, src.PaletteEntries());
        if (pBlock) {
            MCIMAGEHEADER* pDst = HeaderOf(pBlock);
            // Read before the memcpy below, which overwrites the new header with the source's,
            // including its size fields; width, height and pixel byte count are then set back.
            const UINT pixelBytes = pDst->PixelBytes();
            std::memcpy(pBlock, &src, sizeof(MCIMAGEHEADER) + 4 * std::size_t{src.PaletteEntries()});
            pDst->SetWidth(static_cast<UINT>(width));
            pDst->SetHeight(static_cast<UINT>(height));
            pDst->SetPixelBytes(pixelBytes);
        }
        break;
    case 24: pBlock = AllocSized(AllocImageRGB24, width, height); break;
    case 32: pBlock = AllocSized(gray32 ? AllocImageGray32 : AllocImageRGB32, width, height); break;
    default: return nullptr;
    }
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    // These fields are set on every depth; only gray images (16-bit or gray 32-bit) keep polarity
    // and sign, while colour bytes are marked unsigned.
    pDst->SetLayout(src.Layout());
    pDst->SetPaletteEntries(src.PaletteEntries());
    SetWindowOf(pDst, src);
    if (src.Bits() == 16 || gray32) {
        pDst->SetMonochrome1(src.Monochrome1());
        pDst->SetSigned(src.Signed());
    } else {
        pDst->SetSigned(0);
    }
    return pBlock;
}

void FinishResult(MCIMAGEHEADER* pDst, const MCIMAGEHEADER& src)
{
    // The range comes from the resampled pixels, not the source, since cropping or interpolation
    // can drop the extremes.
    UpdateImageMinMax(pDst);
    SetWindowOf(pDst, src);
}

// Source index of every target index: (source - 1) / (target - 1) apart, so the first and last
// target samples land on the first and last source samples; a target of one takes the first.
double ScaleOf(UINT source, UINT target)
{
    // For example, source 5 and target 3 give scale 2, so targets 0, 1, 2 read sources 0, 2, 4.
    return target > 1 ? static_cast<double>(source - 1) / static_cast<double>(target - 1) : 0.0;
}

bool IsPaletteImage(const MCIMAGEHEADER& src)
{
    // A gray palette in any order is resized through its gray levels.
    return src.Bits() == 8 ? HasColorEntries(&src) : IsPaletteLayout(src.Layout());
}

// The two neighbouring source indices of one target index and f, the weight of i1 (i0 gets 1 - f).
struct Tap
{
    UINT i0 = 0;
    UINT i1 = 0;
    double f = 0.0;
};

std::vector<Tap> TapsOf(UINT source, UINT target)
{
    std::vector<Tap> taps(target);
    const double scale = ScaleOf(source, target);
    for (UINT t = 0; t < target; ++t) {
        const double s = t * scale;
        Tap& tap = taps[t];
        // The min guards against rounding past the last sample, and i1 repeats the last index at
        // the edge. For example, source 4 and target 3 give scale 1.5: t=1 gives i0=1, i1=2,
        // f=0.5, and t=2 gives i0=i1=3, f=0.
        tap.i0 = std::min(static_cast<UINT>(s), source - 1);
        tap.i1 = tap.i0 + 1 < source ? tap.i0 + 1 : source - 1;
        tap.f = s - tap.i0;
    }
    return taps;
}

// Range the interpolated gray samples are clamped to: the header's range, rescanned from the
// samples when it is empty or inverted (an image whose range fields were never filled would
// otherwise come out flat), and never outside what the sample type holds.
void GrayClampRange(const MCIMAGEHEADER& src, std::int64_t& lo, std::int64_t& hi)
{
    const bool bSigned = src.Signed() != 0;
    const bool wide = src.Bits() == 32;
    // The sample type's own limits: -32768..32767 or 0..65535 for 16 bits, and int32 or uint32
    // limits for 32 bits.
    const std::int64_t typeLo = bSigned ? (wide ? std::numeric_limits<std::int32_t>::min() : -32768) : 0;
    const std::int64_t typeHi = bSigned ? (wide ? std::numeric_limits<std::int32_t>::max() : 32767)
                                        : (wide ? std::int64_t{std::numeric_limits<std::uint32_t>::max()} : 65535);
    lo = src.MinValue();
    hi = src.MaxValue();
    // The rescan starts from an inverted range, so the first sample sets both ends. For 16 bits,
    // LimitSamples16 is given no output block and only its returned range is used.
    if (hi <= lo) {
        lo = typeHi;
        hi = typeLo;
        const std::uint64_t count = PixelCount(src);
        const BYTE* p = src.Pixels();
        if (!wide) {
            const SampleRange range = LimitSamples16(p, nullptr, count, bSigned, typeLo, typeHi);
            lo = std::min(lo, range.lo);
            hi = std::max(hi, range.hi);
        }
        for (std::uint64_t i = 0; wide && i < count; ++i) {
            const std::int64_t s = LoadSample32(p + 4 * i, bSigned);
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    }
    lo = std::max(lo, typeLo);
    hi = std::min(hi, typeHi);
    // This happens when the header's range lies wholly outside the type, or when there are no
    // samples; the whole type range is used then.
    if (lo > hi) {
        lo = typeLo;
        hi = typeHi;
    }
}

// Bilinear interpolation of 16-, 24- and 32-bit images into an allocated result.
void InterpolateInto(const MCIMAGEHEADER& src, MCIMAGEHEADER* pDst)
{
    const UINT width = pDst->Width();
    const std::vector<Tap> cols = TapsOf(src.Width(), width);
    const std::vector<Tap> rows = TapsOf(src.Height(), pDst->Height());
    const BYTE bits = src.Bits();
    const bool gray = bits == 16 || IsGray32Image(src);
    const bool bSigned = src.Signed() != 0;
    const std::size_t pixelBytes = bits / 8;
    // A gray pixel is one sample of pixelBytes bytes; a colour pixel is pixelBytes one-byte
    // channels, so a 32-bit colour pixel blends its fourth byte too.
    const std::size_t channels = gray ? 1 : pixelBytes;
    std::int64_t lo = 0;
    std::int64_t hi = 255; // colour channels are bytes whatever the range fields say
    if (gray)
        GrayClampRange(src, lo, hi);
    const BYTE* pIn = src.Pixels();
    BYTE* pOut = pDst->Pixels();
    const std::size_t srcStride = pixelBytes * src.Width();
    auto load = [&](const BYTE* p) -> std::int64_t {
        if (!gray)
            return *p;
        return bits == 16 ? LoadSample16(p, bSigned) : LoadSample32(p, bSigned);
    };
    // Only the low 16 or 32 bits are written, so a negative signed value is stored as its
    // two's-complement bit pattern.
    auto store = [&](BYTE* p, std::int64_t v) {
        if (!gray)
            *p = static_cast<BYTE>(v);
        else if (bits == 16)
            StoreU16(p, static_cast<std::uint16_t>(v));
        else {
            const auto u = static_cast<std::uint32_t>(v);
            std::memcpy(p, &u, 4);
        }
    };
    const std::size_t sampleBytes = gray ? pixelBytes : 1;
    // The tap tables and the source are only read here, so the rows can run in parallel.
    parallel_for(UINT{0}, pDst->Height(), [&](UINT y) {
        const Tap& ty = rows[y];
        const BYTE* pRow0 = pIn + srcStride * ty.i0;
        const BYTE* pRow1 = pIn + srcStride * ty.i1;
        BYTE* pDstRow = pOut + pixelBytes * std::size_t{width} * y;
        for (UINT x = 0; x < width; ++x) {
            const Tap& tx = cols[x];
            for (std::size_t c = 0; c < channels; ++c) {
                const std::size_t off0 = pixelBytes * tx.i0 + c * sampleBytes;
                const std::size_t off1 = pixelBytes * tx.i1 + c * sampleBytes;
                // The four weights sum to 1: with tx.f = ty.f = 0.5 each neighbour counts a
                // quarter, and with f = 0 only i0 counts.
                const double v = load(pRow0 + off0) * (1 - tx.f) * (1 - ty.f) + load(pRow0 + off1) * tx.f * (1 - ty.f)
                                 + load(pRow1 + off0) * (1 - tx.f) * ty.f + load(pRow1 + off1) * tx.f * ty.f;
                // The value is truncated toward zero and then clamped: 12.9 becomes 12, and -3.7
                // becomes -3 before clamping.
                const auto truncated = static_cast<std::int64_t>(std::trunc(v));
                store(pDstRow + pixelBytes * x + c * sampleBytes, std::clamp(truncated, lo, hi));
            }
        }
    });
}

} // namespace

namespace {

// The header of an image whose samples LimitGraySamples limits: 16-bit or 32-bit gray samples,
// all within the block; null for any other image.
MCIMAGEHEADER* LimitedGrayHeader(const MCImage& image)
{
    // Size is checked before any header field is read.
    if (!image.m_pData || image.m_nSize < sizeof(MCIMAGEHEADER))
        return nullptr;
    MCIMAGEHEADER* pHeader = HeaderOf(image.m_pData);
    // Only 16-bit gray without a palette, or gray 32-bit, passes.
    if ((pHeader->Bits() != 16 || IsPaletteImage(*pHeader)) && !IsGray32Image(*pHeader))
        return nullptr;
    // This ensures that every sample the header describes lies inside m_nSize.
    if (ImageBlockSize(*pHeader) > image.m_nSize || pHeader->Width() == 0 || pHeader->Height() == 0)
        return nullptr;
    return pHeader;
}

// The 16-bit samples of src limited into those of pDst, whose header is src's (or which is src),
// with pDst's range taken from them on the way.
void LimitGray16(const MCIMAGEHEADER& src, MCIMAGEHEADER* pDst, const SamplePadding* pPadding)
{
    const bool bSigned = src.Signed() != 0;
    const std::uint64_t count = PixelCount(src);
    if (pPadding && !pPadding->Empty()) {
        // Padding is no part of the image: it takes the smallest of the other samples, which
        // keep their values, and the range is theirs. Only a frame of nothing but padding is
        // limited as any other.
        const std::int64_t typeLo = bSigned ? -32768 : 0;
        const std::int64_t typeHi = bSigned ? 32767 : 65535;
        // The padding is clipped to the type's range; if nothing is left, ordinary limiting is
        // used.
        const SamplePadding padding{std::max(pPadding->lo, typeLo), std::min(pPadding->hi, typeHi)};
        // The first pass writes nothing and finds the range of the non-padding samples; the second
        // uses that range both as the clamp and as the result's range.
        const SampleRange body = padding.Empty()
                                     ? SampleRange{}
                                     : LimitSamples16(src.Pixels(), nullptr, count, bSigned, typeLo, typeHi, &padding);
        if (body.lo <= body.hi) {
            SetGray16MinMax(pDst,
                            LimitSamples16(src.Pixels(), pDst->Pixels(), count, bSigned, body.lo, body.hi, &padding));
            return;
        }
    }
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    GrayClampRange(src, lo, hi);
    SetGray16MinMax(pDst, LimitSamples16(src.Pixels(), pDst->Pixels(), count, bSigned, lo, hi));
}

} // namespace

void LimitGraySamples(MCImage* pImage, const SamplePadding* pPadding)
{
    MCIMAGEHEADER* pHeader = pImage ? LimitedGrayHeader(*pImage) : nullptr;
    if (!pHeader)
        return;
    if (pHeader->Bits() == 16) {
        // The same header is passed as source and target, so the limiting happens in place.
        LimitGray16(*pHeader, pHeader, pPadding);
        return;
    }
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    GrayClampRange(*pHeader, lo, hi);
    const bool bSigned = pHeader->Signed() != 0;
    BYTE* pPixels = pHeader->Pixels();
    const std::size_t width = pHeader->Width();
    // 32-bit samples are clamped in place and rewritten only where they change; the range is then
    // rescanned.
    parallel_for(UINT{0}, pHeader->Height(), [&](UINT y) {
        BYTE* pRow = pPixels + 4 * width * y;
        for (std::size_t x = 0; x < width; ++x) {
            BYTE* p = pRow + 4 * x;
            const std::int64_t v = LoadSample32(p, bSigned);
            const std::int64_t limited = std::clamp(v, lo, hi);
            if (limited != v) {
                const auto u = static_cast<std::uint32_t>(limited);
                std::memcpy(p, &u, 4);
            }
        }
    });
    UpdateImageMinMax(pHeader);
}

bool CopyGraySamplesLimited(const MCImage& source, BYTE* pBlock, const SamplePadding* pPadding)
{
    const MCIMAGEHEADER* pHeader = LimitedGrayHeader(source);
    if (!pHeader || pHeader->Bits() != 16 || !pBlock)
        return false;
    // first is the length of header and palette before the pixels, and end is where the described
    // image ends. Both spans around the pixels are copied unchanged, and LimitGray16 writes the
    // pixels. pBlock must hold source.m_nSize bytes.
    const auto first = static_cast<std::size_t>(pHeader->Pixels() - source.m_pData);
    const auto end = static_cast<std::size_t>(ImageBlockSize(*pHeader));
    std::memcpy(pBlock, source.m_pData, first);
    std::memcpy(pBlock + end, source.m_pData + end, source.m_nSize - end);
    LimitGray16(*pHeader, HeaderOf(pBlock), pPadding);
    return true;
}

void PutBackGrayPadding(const MCImage& source, MCImage* pTarget, const SamplePadding& padding)
{
    const MCIMAGEHEADER* pSource = LimitedGrayHeader(source);
    MCIMAGEHEADER* pHeader = pTarget ? LimitedGrayHeader(*pTarget) : nullptr;
    // Samples are matched by position, so the size and sign must agree and both images must be
    // 16-bit gray.
    if (padding.Empty() || !pSource || !pHeader || pSource->Bits() != 16 || pHeader->Bits() != 16
        || pSource->Width() != pHeader->Width() || pSource->Height() != pHeader->Height()
        || pSource->Signed() != pHeader->Signed())
        return;
    PutBackPadding16(pSource->Pixels(), pHeader->Pixels(), PixelCount(*pSource), pSource->Signed() != 0, padding);
}

BYTE* ResizeImageNearest(const MCIMAGEHEADER* pSrc, UINT nWidth, UINT nHeight)
{
    if (!pSrc || !IsSupportedDepth(pSrc->Bits()))
        return nullptr;
    const UINT srcWidth = pSrc->Width();
    const UINT srcHeight = pSrc->Height();
    if (srcWidth == 0 || srcHeight == 0 || nWidth == 0 || nHeight == 0)
        return nullptr;
    BYTE* pBlock = AllocResult(*pSrc, nWidth, nHeight);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    // Rounds half up: source 2 and target 3 give scale 0.5 and indices 0, 1, 1.
    auto nearest = [](UINT source, UINT target) {
        std::vector<UINT> index(target);
        const double scale = ScaleOf(source, target);
        for (UINT t = 0; t < target; ++t)
            index[t] = std::min(static_cast<UINT>(std::trunc(t * scale + 0.5)), source - 1);
        return index;
    };
    const std::vector<UINT> cols = nearest(srcWidth, nWidth);
    const std::vector<UINT> rows = nearest(srcHeight, nHeight);
    const std::size_t pixelBytes = pSrc->Bits() / 8;
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    parallel_for(UINT{0}, nHeight, [&](UINT y) {
        // pixelBytes is size_t, so the offset is computed in size_t rather than UINT.
        const BYTE* pSrcRow = pIn + pixelBytes * srcWidth * rows[y];
        BYTE* pDstRow = pOut + pixelBytes * nWidth * y;
        for (UINT x = 0; x < nWidth; ++x)
            std::memcpy(pDstRow + pixelBytes * x, pSrcRow + pixelBytes * cols[x], pixelBytes);
    });
    FinishResult(pDst, *pSrc);
    return pBlock;
}

BYTE* ResizeImageBilinear(const MCIMAGEHEADER* pSrc, UINT nWidth, UINT nHeight)
{
    if (!pSrc)
        return nullptr;
    // Blending palette indices would give meaningless colours.
    if (IsPaletteImage(*pSrc))
        return ResizeImageNearest(pSrc, nWidth, nHeight);
    if (!IsSupportedDepth(pSrc->Bits()) || pSrc->Width() == 0 || pSrc->Height() == 0 || nWidth == 0 || nHeight == 0)
        return nullptr;
    if (pSrc->Bits() == 8) {
        // Through 24 bits, so that the gray levels of the palette are what is interpolated.
        CMallocPtr<BYTE> wide(ConvertImage8To24(pSrc));
        if (!wide)
            return nullptr;
        CMallocPtr<BYTE> resized(ResizeImageBilinear(HeaderOf(wide.get()), nWidth, nHeight));
        if (!resized)
            return nullptr;
        BYTE* pBlock = ConvertImageToGray8(HeaderOf(resized.get()));
        if (!pBlock)
            return nullptr;
        // Sign and window are set from the source again after two conversions.
        HeaderOf(pBlock)->SetSigned(0);
        SetWindowOf(HeaderOf(pBlock), *pSrc);
        return pBlock;
    }
    BYTE* pBlock = AllocResult(*pSrc, nWidth, nHeight);
    if (!pBlock)
        return nullptr;
    InterpolateInto(*pSrc, HeaderOf(pBlock));
    FinishResult(HeaderOf(pBlock), *pSrc);
    return pBlock;
}

BYTE* ResizeImageCanvas(const MCIMAGEHEADER* pSrc, int nWidth, int nHeight, UINT nAnchor)
{
    if (!pSrc)
        return nullptr;
    // Anchors above 8 return a copy of the source.
    if (nAnchor > 8) {
        UINT size = 0;
        return CloneImageData(pSrc, &size);
    }
    if (nWidth <= 0 || nHeight <= 0 || !IsSupportedDepth(pSrc->Bits()))
        return nullptr;
    BYTE* pBlock = AllocResult(*pSrc, static_cast<UINT>(nWidth), static_cast<UINT>(nHeight));
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const std::size_t pixelBytes = pSrc->Bits() / 8;
    const std::size_t count = static_cast<std::size_t>(PixelCount(*pDst));
    BYTE* pOut = pDst->Pixels();
    // The new area takes the source's minimum. The uint16 cast keeps the bit pattern of a signed
    // minimum.
    if (pSrc->Bits() == 16) {
        const auto fill = static_cast<std::uint16_t>(pSrc->MinValue());
        for (std::size_t i = 0; i < count; ++i)
            StoreU16(pOut + 2 * i, fill);
    } else if (IsGray32Image(*pSrc)) {
        const int fill = pSrc->MinValue();
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(pOut + 4 * i, &fill, 4);
    } // 8-bit index 0 and black colour pixels: the block is zero-filled already

    // Offset of the old image in the canvas per axis: left/top, centre, right/bottom. A
    // negative offset crops the old image instead.
    auto offsetOf = [](std::int64_t target, std::int64_t source, UINT place) {
        // Integer division truncates toward zero. For example, target 10 and source 6 centred give
        // 2; target 4 and source 6 at the far edge give -2, which skips two source columns.
        const std::int64_t d = target - source;
        return place == 0 ? 0 : place == 1 ? d / 2 : d;
    };
    const std::int64_t srcWidth = pSrc->Width();
    const std::int64_t srcHeight = pSrc->Height();
    // The column comes from nAnchor % 3 and the row from nAnchor / 3: anchor 5 is right and
    // centre.
    const std::int64_t dx = offsetOf(nWidth, srcWidth, nAnchor % 3);
    const std::int64_t dy = offsetOf(nHeight, srcHeight, nAnchor / 3);
    // With the offset at most |d|, a copy of the smaller side per axis stays inside both the
    // source and the canvas.
    const std::int64_t copyWidth = std::min<std::int64_t>(nWidth, srcWidth);
    const std::int64_t copyHeight = std::min<std::int64_t>(nHeight, srcHeight);
    const BYTE* pIn = pSrc->Pixels();
    for (std::int64_t row = 0; row < copyHeight; ++row) {
        const std::int64_t srcY = row + std::max<std::int64_t>(-dy, 0);
        const std::int64_t dstY = row + std::max<std::int64_t>(dy, 0);
        const std::int64_t srcX = std::max<std::int64_t>(-dx, 0);
        const std::int64_t dstX = std::max<std::int64_t>(dx, 0);
        std::memcpy(pOut + pixelBytes * static_cast<std::size_t>(dstY * nWidth + dstX),
                    pIn + pixelBytes * static_cast<std::size_t>(srcY * srcWidth + srcX),
                    pixelBytes * static_cast<std::size_t>(copyWidth));
    }
    // The range is recomputed because padding with the minimum or cropping changes the samples.
    FinishResult(pDst, *pSrc);
    return pBlock;
}
