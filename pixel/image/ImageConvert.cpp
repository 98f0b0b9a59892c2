#include "pixel/image/ImageConvert.h"

#include "pixel/image/ColourSpace.h"
#include "pixel/image/ImageBlock.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A block of the source's sides from one of the allocators.
BYTE* AllocOfSize(AllocFn alloc, const MCIMAGEHEADER& src)
{
    return AllocSized(alloc, src.Width(), src.Height());
}

bool HasBits(const MCIMAGEHEADER* pSrc, BYTE nBits)
{
    return pSrc && pSrc->Bits() == nBits;
}

// The opening every converter shares: pixel(pIn, pOut, i) for each pixel index i of src into
// pBlock, a new block of src's sides, rows in parallel (each call writes only its own pixel).
// Null when pBlock is.
template <class PixelFn> BYTE* MapPixels(const MCIMAGEHEADER& src, BYTE* pBlock, const PixelFn& pixel)
{
    if (!pBlock)
        return nullptr;
    const UINT width = src.Width();
    const BYTE* pIn = src.Pixels();
    BYTE* pOut = HeaderOf(pBlock)->Pixels();
    parallel_for(UINT{0}, src.Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x)
            pixel(pIn, pOut, row + x);
    });
    return pBlock;
}

// The result's range recomputed from its samples.
BYTE* WithRange(BYTE* pBlock)
{
    if (pBlock)
        UpdateImageMinMax(HeaderOf(pBlock));
    return pBlock;
}

BYTE* WithValues(BYTE* pBlock, int nCenter, int nWidth, int nMin, int nMax)
{
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pHeader = HeaderOf(pBlock);
    pHeader->SetWindowCenter(nCenter);
    pHeader->SetWindowWidth(nWidth);
    pHeader->SetMinValue(nMin);
    pHeader->SetMaxValue(nMax);
    return pBlock;
}

// The 16-bit gray result of 8-bit gray levels: the window and range of the levels.
BYTE* WithLevelValues(BYTE* pBlock)
{
    return WithValues(pBlock, 127, 256, 0, 255);
}

BYTE GrayOfEntry(const BYTE* pEntry)
{
    return GrayOf(pEntry[0], pEntry[1], pEntry[2]);
}

using BoundsFn = MapBounds (*)(const MCIMAGEHEADER&);

// Gray samples (16-bit, or 32-bit gray) mapped through bounds to levels in pixels of bytesOut
// bytes: one byte, or three equal bytes with any fourth left 0. Paletted 16-bit samples give
// the gray of their entry in one byte, else the entry's three colour bytes.
BYTE* GrayLevels(const MCIMAGEHEADER* pSrc, bool bAccepted, BoundsFn boundsOf, AllocFn alloc, std::size_t bytesOut)
{
    if (!bAccepted)
        return nullptr;
    const MCIMAGEHEADER& src = *pSrc;
    const MapBounds bounds = boundsOf(src);
    const bool bPaletted = src.Bits() == 16 && IsPaletteLayout(src.Layout());
    const bool bWide = src.Bits() == 32;
    const bool bSigned = src.Signed() != 0;
    return WithRange(MapPixels(src, AllocOfSize(alloc, src), [&](const BYTE* pIn, BYTE* pOut, std::size_t i) {
        BYTE* p = pOut + bytesOut * i;
        if (bPaletted) {
            const BYTE* pEntry = PaletteEntry16(src, LoadU16(pIn + 2 * i));
            if (bytesOut == 1)
                *p = GrayOfEntry(pEntry);
            else
                std::memcpy(p, pEntry, 3);
            return;
        }
        const std::int64_t sample = bWide ? LoadSample32(pIn + 4 * i, bSigned) : LoadSample16(pIn + 2 * i, bSigned);
        std::memset(p, LevelOf(sample, bounds), std::min<std::size_t>(bytesOut, 3));
    }));
}

// Each colour pixel (the first three of bytesIn bytes) as its gray value in the low byte of a
// pixel of bytesOut bytes; the rest of the result stays 0.
BYTE* ColourGray(const MCIMAGEHEADER* pSrc, AllocFn alloc, std::size_t bytesOut)
{
    const std::size_t bytesIn = pSrc->Bits() / 8;
    return MapPixels(*pSrc, AllocOfSize(alloc, *pSrc), [&](const BYTE* pIn, BYTE* pOut, std::size_t i) {
        const BYTE* p = pIn + bytesIn * i;
        pOut[bytesOut * i] = GrayOf(p[0], p[1], p[2]);
    });
}

// Copies bytesCopied bytes of each pixel (of pEntries' entries for 8-bit sources); the rest of
// the result stays 0.
BYTE* RepackColour(const MCIMAGEHEADER* pSrc, BYTE nBits, AllocFn alloc, std::size_t bytesOut, std::size_t bytesCopied)
{
    if (!HasBits(pSrc, nBits))
        return nullptr;
    const std::size_t bytesIn = nBits / 8;
    const BYTE* pPalette = pSrc->Palette();
    return WithRange(MapPixels(*pSrc, AllocOfSize(alloc, *pSrc), [&](const BYTE* pIn, BYTE* pOut, std::size_t i) {
        const BYTE* p = bytesIn == 1 ? pPalette + 4 * std::size_t{pIn[i]} : pIn + bytesIn * i;
        std::memcpy(pOut + bytesOut * i, p, bytesCopied);
    }));
}

// Interleaved 24-bit pixels through colour(in, out) into a new 24-bit block, planar or
// interleaved.
template <class ColourFn> BYTE* ReorderRgb24(const MCIMAGEHEADER* pSrc, bool bPlanar, const ColourFn& colour)
{
    if (!HasBits(pSrc, 24) || pSrc->Planar() != 0)
        return nullptr;
    const std::size_t count = static_cast<std::size_t>(PixelCount(*pSrc));
    BYTE* pBlock = MapPixels(*pSrc, AllocOfSize(AllocImageRGB24, *pSrc),
                             [&](const BYTE* pIn, BYTE* pOut, std::size_t i) {
                                 BYTE out[3];
                                 colour(pIn + 3 * i, out);
                                 for (std::size_t c = 0; c < 3; ++c)
                                     pOut[bPlanar ? c * count + i : 3 * i + c] = out[c];
                             });
    if (!pBlock)
        return nullptr;
    HeaderOf(pBlock)->SetLayout(MCIMAGE_INDEXED8);
    HeaderOf(pBlock)->SetPlanar(bPlanar ? 1 : 0);
    return pBlock;
}

BYTE* CopyImage(const MCIMAGEHEADER* pSrc)
{
    UINT size = 0;
    return CloneImageData(pSrc, &size);
}

// The gray form of a gray block: a copy with its range recomputed.
BYTE* CopyWithRange(const MCIMAGEHEADER* pSrc)
{
    return WithRange(CopyImage(pSrc));
}

// The gray form of an 8-bit block: the indices kept, a colour palette replaced by the ramp.
BYTE* GrayIndices8(const MCIMAGEHEADER* pSrc)
{
    BYTE* pBlock = CopyImage(pSrc);
    if (pBlock && HasColorEntries(pSrc))
        SetGrayRamp(HeaderOf(pBlock)->Palette());
    return WithRange(pBlock);
}

BYTE* ColourToGray8(const MCIMAGEHEADER* pSrc)
{
    return WithRange(ColourGray(pSrc, AllocImageGray8, 1));
}

// Marks the rules whose source already is what was asked for; never called.
BYTE* Kept(const MCIMAGEHEADER*)
{
    return nullptr;
}

// The layouts the table tells apart: the depth, then paletted or gray 16-bit samples and gray
// or colour 32-bit pixels.
enum SourceLayout { kIndexed8, kGray16, kPalette16, kRgb24, kRgb32, kGray32, kSourceLayouts };

int SourceLayoutOf(const MCIMAGEHEADER& header)
{
    switch (header.Bits()) {
    case 8: return kIndexed8;
    case 16: return IsPaletteLayout(header.Layout()) ? kPalette16 : kGray16;
    case 24: return kRgb24;
    case 32: return IsGray32Image(header) ? kGray32 : kRgb32;
    default: return -1;
    }
}

using Rule = BYTE* (*)(const MCIMAGEHEADER*);

// Null refuses: no rule narrows 32-bit gray samples to 16 bits without losing them. Gray 32-bit
// samples are not colours: to 8 bits they go through the window as 16-bit ones do.
constexpr int kTargets = static_cast<int>(ImageTarget::Indexed8) + 1;

// Every conversion: one row a source layout, one column an ImageTarget.
// clang-format off
constexpr Rule kRules[kSourceLayouts][kTargets] = {
    //           8 bits                 16 bits             24 bits                 32 bits             gray           paletted                  indexed
    /* 8  */ {Kept,                  ConvertImage8To16,  ConvertImage8To24,      ConvertImage8To32,  GrayIndices8,  Kept,                     CopyImage},
    /* 16 */ {ConvertImage16To8,     Kept,               ConvertImage16To24,     ConvertImage16To32, CopyWithRange, ConvertImage16ToPaletted, ConvertImage16To8},
    /* 16p*/ {ConvertImage16To8,     Kept,               ConvertImage16To24,     ConvertImage16To32, CopyWithRange, Kept,                     ConvertImage16To8},
    /* 24 */ {DesaturateImage,       ConvertImage24To16, Kept,                   ConvertImage24To32, ColourToGray8, QuantizeImageTo8Bit,      QuantizeImageTo8Bit},
    /* 32 */ {QuantizeImageTo8Bit,   ConvertImage32To16, ConvertImage32To24,     Kept,               ColourToGray8, QuantizeImageTo8Bit,      QuantizeImageTo8Bit},
    /* 32g*/ {ConvertImageGray32To8, nullptr,            ConvertImageGray32To24, Kept,               CopyWithRange, ConvertImageGray32To8,    ConvertImageGray32To8},
};
// clang-format on

} // namespace

BYTE* ConvertImageTo(const MCIMAGEHEADER* pSrc, ImageTarget target, bool* pbKept)
{
    if (pbKept)
        *pbKept = false;
    const int column = static_cast<int>(target);
    const int row = pSrc ? SourceLayoutOf(*pSrc) : -1;
    if (row < 0 || column < 0 || column >= kTargets)
        return nullptr;
    const Rule rule = kRules[row][column];
    if (rule == &Kept) {
        if (pbKept)
            *pbKept = true;
        return nullptr;
    }
    return rule ? rule(pSrc) : nullptr;
}

BYTE* ConvertImage8To16(const MCIMAGEHEADER* pSrc)
{
    if (!HasBits(pSrc, 8))
        return nullptr;
    std::array<BYTE, 256> gray; // of each palette entry, worked out once
    for (std::size_t k = 0; k < 256; ++k)
        gray[k] = GrayOfEntry(pSrc->Palette() + 4 * k);
    return WithLevelValues(
        MapPixels(*pSrc, AllocOfSize(AllocImageGray16, *pSrc),
                  [&](const BYTE* pIn, BYTE* pOut, std::size_t i) { StoreU16(pOut + 2 * i, gray[pIn[i]]); }));
}

BYTE* ConvertImage8To24(const MCIMAGEHEADER* pSrc)
{
    return RepackColour(pSrc, 8, AllocImageRGB24, 3, 3);
}

BYTE* ConvertImage8To32(const MCIMAGEHEADER* pSrc)
{
    return RepackColour(pSrc, 8, AllocImageRGB32, 4, 4);
}

BYTE* ConvertImage16To8(const MCIMAGEHEADER* pSrc)
{
    return GrayLevels(pSrc, HasBits(pSrc, 16), WindowBounds, AllocImageGray8, 1);
}

BYTE* ConvertImage16ToPaletted(const MCIMAGEHEADER* pSrc)
{
    if (!HasBits(pSrc, 16))
        return nullptr;
    const MapBounds window = WindowBounds(*pSrc);
    const bool bSigned = pSrc->Signed() != 0;
    BYTE* pBlock = MapPixels(*pSrc, AllocImageBlock(pSrc->Width(), pSrc->Height(), 16, 256),
                             [&](const BYTE* pIn, BYTE* pOut, std::size_t i) {
                                 StoreU16(pOut + 2 * i, LevelOf(LoadSample16(pIn + 2 * i, bSigned), window));
                             });
    if (!pBlock)
        return nullptr;
    HeaderOf(pBlock)->SetLayout(MCIMAGE_PALETTE16);
    SetGrayRamp(HeaderOf(pBlock)->Palette());
    return WithValues(pBlock, 0, 0, 0, 255);
}

BYTE* ConvertImage16To24(const MCIMAGEHEADER* pSrc)
{
    return GrayLevels(pSrc, HasBits(pSrc, 16), RangeBounds, AllocImageRGB24, 3);
}

BYTE* ConvertImage16To32(const MCIMAGEHEADER* pSrc)
{
    return GrayLevels(pSrc, HasBits(pSrc, 16), WindowBounds, AllocImageRGB32, 4);
}

BYTE* ConvertImage24To16(const MCIMAGEHEADER* pSrc)
{
    return HasBits(pSrc, 24) ? WithLevelValues(ColourGray(pSrc, AllocImageGray16, 2)) : nullptr;
}

BYTE* ConvertImage32To16(const MCIMAGEHEADER* pSrc)
{
    return HasBits(pSrc, 32) ? WithLevelValues(ColourGray(pSrc, AllocImageGray16, 2)) : nullptr;
}

BYTE* ConvertImage24To32(const MCIMAGEHEADER* pSrc)
{
    return RepackColour(pSrc, 24, AllocImageRGB32, 4, 3);
}

BYTE* ConvertImage32To24(const MCIMAGEHEADER* pSrc)
{
    return RepackColour(pSrc, 32, AllocImageRGB24, 3, 3);
}

BYTE* ConvertImageGray32To24(const MCIMAGEHEADER* pSrc)
{
    return GrayLevels(pSrc, pSrc && IsGray32Image(*pSrc), RangeBounds, AllocImageRGB24, 3);
}

BYTE* ConvertImageGray32To8(const MCIMAGEHEADER* pSrc)
{
    return GrayLevels(pSrc, pSrc && IsGray32Image(*pSrc), WindowBounds, AllocImageGray8, 1);
}

BYTE* ConvertImageToGray8(const MCIMAGEHEADER* pSrc)
{
    return ConvertImageTo(pSrc, ImageTarget::Gray);
}

BYTE* DesaturateImage(const MCIMAGEHEADER* pSrc)
{
    if (!HasBits(pSrc, 24))
        return nullptr;
    return MapPixels(*pSrc, CopyImage(pSrc), [](const BYTE* pIn, BYTE* pOut, std::size_t i) {
        const BYTE* p = pIn + 3 * i;
        const float gray = std::trunc(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] + 0.5f);
        std::memset(pOut + 3 * i, static_cast<BYTE>(std::min(gray, 255.0f)), 3);
    });
}

BYTE* QuantizeImageTo8Bit(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || (pSrc->Bits() != 24 && pSrc->Bits() != 32))
        return nullptr;
    const std::size_t bytesIn = pSrc->Bits() / 8;
    CMallocPtr<BYTE> block(AllocOfSize(AllocImageGray8, *pSrc));
    if (!block)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(block.get());
    pDst->SetLayout(MCIMAGE_PALETTE);
    pDst->SetSigned(0);
    pDst->SetPaletteEntries(256);
    BYTE* pPalette = pDst->Palette();
    BYTE* pOut = pDst->Pixels();
    const BYTE* pIn = pSrc->Pixels();
    const std::uint64_t count = PixelCount(*pSrc);
    auto colourOf = [&](std::uint64_t i) {
        const BYTE* p = pIn + bytesIn * i;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    };

    // A marker per 24-bit colour, in scratch space of the call's own, so quantisers may run in
    // parallel.
    CMallocPtr<BYTE> marker(static_cast<BYTE*>(std::calloc(1u << 24, 1)));
    if (!marker)
        return nullptr;
    BYTE* pMarker = marker.get();
    std::uint32_t distinct = 0;
    for (std::uint64_t i = 0; i < count && distinct <= 256; ++i) {
        BYTE& m = pMarker[colourOf(i)];
        if (!m) {
            m = 1;
            ++distinct;
        }
    }

    if (distinct <= 256) {
        // Exact palette, colours in ascending order; the marker becomes the slot number.
        int slot = 0;
        for (std::uint32_t c = 0; c < (1u << 24) && slot < static_cast<int>(distinct); ++c) {
            if (!pMarker[c])
                continue;
            pPalette[4 * slot + 0] = static_cast<BYTE>(c >> 16);
            pPalette[4 * slot + 1] = static_cast<BYTE>(c >> 8);
            pPalette[4 * slot + 2] = static_cast<BYTE>(c);
            pPalette[4 * slot + 3] = 0;
            pMarker[c] = static_cast<BYTE>(slot++);
        }
        for (std::uint64_t i = 0; i < count; ++i)
            pOut[i] = pMarker[colourOf(i)];
    } else {
        // Popularity on 4-bit cells.
        auto cellOf = [&](std::uint64_t i) {
            const BYTE* p = pIn + bytesIn * i;
            return ((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4);
        };
        std::vector<std::int64_t> counts(4096, 0);
        for (std::uint64_t i = 0; i < count; ++i)
            ++counts[static_cast<std::size_t>(cellOf(i))];
        std::vector<int> listed;
        for (int cell = 0; cell < 4096; ++cell)
            if (counts[static_cast<std::size_t>(cell)] > 0)
                listed.push_back(cell);
        std::array<int, 256> chosen{};
        for (int& slotCell : chosen) {
            int best = -1;
            for (int cell : listed)
                if (counts[static_cast<std::size_t>(cell)] > 0
                    && (best < 0 || counts[static_cast<std::size_t>(cell)] > counts[static_cast<std::size_t>(best)]))
                    best = cell;
            if (best < 0) {
                slotCell = 0;
            } else {
                slotCell = best;
                counts[static_cast<std::size_t>(best)] = -counts[static_cast<std::size_t>(best)];
            }
        }
        std::sort(chosen.begin(), chosen.end());
        for (int i = 0; i < 256; ++i) {
            const int cell = chosen[static_cast<std::size_t>(i)];
            pPalette[4 * i + 0] = static_cast<BYTE>((cell >> 8) * 16);
            pPalette[4 * i + 1] = static_cast<BYTE>(((cell >> 4) & 15) * 16);
            pPalette[4 * i + 2] = static_cast<BYTE>((cell & 15) * 16);
            pPalette[4 * i + 3] = 0;
        }
        std::vector<BYTE> slotOfCell(4096, 0);
        for (int cell : listed) {
            int bestSlot = 0;
            int bestDistance = std::numeric_limits<int>::max();
            for (int i = 0; i < 256; ++i) {
                const int other = chosen[static_cast<std::size_t>(i)];
                const int distance = 16
                                     * (std::abs((cell >> 8) - (other >> 8))
                                        + std::abs(((cell >> 4) & 15) - ((other >> 4) & 15))
                                        + std::abs((cell & 15) - (other & 15)));
                if (distance < bestDistance) {
                    bestDistance = distance;
                    bestSlot = i;
                }
            }
            slotOfCell[static_cast<std::size_t>(cell)] = static_cast<BYTE>(bestSlot);
        }
        for (std::uint64_t i = 0; i < count; ++i)
            pOut[i] = slotOfCell[static_cast<std::size_t>(cellOf(i))];
    }
    pDst->SetMinValue(0);
    pDst->SetMaxValue(255);
    return block.release();
}

BYTE* ConvertImageToIndexed8(const MCIMAGEHEADER* pSrc)
{
    return ConvertImageTo(pSrc, ImageTarget::Indexed8);
}

BYTE* ConvertImagePlanar(const MCIMAGEHEADER* pSrc, bool bPlanar)
{
    return ReorderRgb24(pSrc, bPlanar, [](const BYTE* pIn, BYTE* pOut) { std::memcpy(pOut, pIn, 3); });
}

BYTE* ConvertImageRGBToYBRFull(const MCIMAGEHEADER* pSrc, bool bPlanar)
{
    return ReorderRgb24(pSrc, bPlanar,
                        [](const BYTE* pIn, BYTE* pOut) { colour::RgbToFullRange(pIn[0], pIn[1], pIn[2], pOut); });
}
