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

// A block of the source's size from one of the allocators.
BYTE* AllocOfSize(AllocFn alloc, const MCIMAGEHEADER& src)
{
    return AllocSized(alloc, src.Width(), src.Height());
}

// Runs body(row) for every row; each call writes only its own row of the result.
template <class Body>
void ForRows(UINT height, const Body& body)
{
    parallel_for(UINT{0}, height, body);
}

void SetHeaderValues(MCIMAGEHEADER* pHeader, int nCenter, int nWidth, int nMin, int nMax)
{
    pHeader->SetWindowCenter(nCenter);
    pHeader->SetWindowWidth(nWidth);
    pHeader->SetMinValue(nMin);
    pHeader->SetMaxValue(nMax);
}

BYTE GrayOfEntry(const BYTE* pEntry)
{
    return GrayOf(pEntry[0], pEntry[1], pEntry[2]);
}

} // namespace

BYTE* ConvertImage8To16(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || pSrc->Bits() != 8)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageGray16, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const UINT width = pSrc->Width();
    const BYTE* pPalette = pSrc->Palette();
    BYTE gray[256]; // of each palette entry, worked out once
    for (std::size_t k = 0; k < 256; ++k)
        gray[k] = GrayOfEntry(pPalette + 4 * k);
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x)
            StoreU16(pOut + 2 * (row + x), gray[pIn[row + x]]);
    });
    SetHeaderValues(pDst, 127, 256, 0, 255);
    return pBlock;
}

static BYTE* ConvertImage8ToColor(const MCIMAGEHEADER* pSrc, AllocFn alloc, std::size_t bytesOut)
{
    if (!pSrc || pSrc->Bits() != 8)
        return nullptr;
    BYTE* pBlock = AllocOfSize(alloc, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const UINT width = pSrc->Width();
    const BYTE* pPalette = pSrc->Palette();
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x)
            std::memcpy(pOut + bytesOut * (row + x), pPalette + 4 * pIn[row + x], bytesOut);
    });
    UpdateImageMinMax(pDst);
    return pBlock;
}

BYTE* ConvertImage8To24(const MCIMAGEHEADER* pSrc)
{
    return ConvertImage8ToColor(pSrc, AllocImageRGB24, 3);
}

BYTE* ConvertImage8To32(const MCIMAGEHEADER* pSrc)
{
    return ConvertImage8ToColor(pSrc, AllocImageRGB32, 4);
}

// Writes one result pixel per 16-bit source pixel: gray(index, sample) for gray samples, read
// signed or unsigned by the header; entry(index, entry) for paletted ones, looked up with the
// bounds-safe entry.
template <class GrayFn, class EntryFn>
static void Map16(const MCIMAGEHEADER& src, GrayFn gray, EntryFn entry)
{
    const UINT width = src.Width();
    const bool paletted = IsPaletteLayout(src.Layout());
    const bool bSigned = src.Signed() != 0;
    const BYTE* pIn = src.Pixels();
    ForRows(src.Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x) {
            const std::size_t i = row + x;
            if (paletted)
                entry(i, PaletteEntry16(src, LoadU16(pIn + 2 * i)));
            else
                gray(i, LoadSample16(pIn + 2 * i, bSigned));
        }
    });
}

BYTE* ConvertImage16To8(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || pSrc->Bits() != 16)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageGray8, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    BYTE* pOut = pDst->Pixels();
    const MapBounds window = WindowBounds(*pSrc);
    Map16(
        *pSrc, [&](std::size_t i, std::int64_t s) { pOut[i] = LevelOf(s, window); },
        [&](std::size_t i, const BYTE* e) { pOut[i] = GrayOfEntry(e); });
    UpdateImageMinMax(pDst);
    return pBlock;
}

BYTE* ConvertImage16ToPaletted(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || pSrc->Bits() != 16)
        return nullptr;
    BYTE* pBlock = AllocImageBlock(pSrc->Width(), pSrc->Height(), 16, 256);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    pDst->SetLayout(MCIMAGE_PALETTE16);
    SetGrayRamp(pDst->Palette());
    BYTE* pOut = pDst->Pixels();
    const MapBounds window = WindowBounds(*pSrc);
    const UINT width = pSrc->Width();
    const bool bSigned = pSrc->Signed() != 0;
    const BYTE* pIn = pSrc->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x)
            StoreU16(pOut + 2 * (row + x), LevelOf(LoadSample16(pIn + 2 * (row + x), bSigned), window));
    });
    SetHeaderValues(pDst, 0, 0, 0, 255);
    return pBlock;
}

BYTE* ConvertImage16To24(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || pSrc->Bits() != 16)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageRGB24, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    BYTE* pOut = pDst->Pixels();
    const MapBounds range = RangeBounds(*pSrc);
    Map16(
        *pSrc,
        [&](std::size_t i, std::int64_t s) {
            const BYTE v = LevelOf(s, range);
            pOut[3 * i] = pOut[3 * i + 1] = pOut[3 * i + 2] = v;
        },
        [&](std::size_t i, const BYTE* e) { std::memcpy(pOut + 3 * i, e, 3); });
    UpdateImageMinMax(pDst);
    return pBlock;
}

BYTE* ConvertImage16To32(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || pSrc->Bits() != 16)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageRGB32, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    BYTE* pOut = pDst->Pixels();
    const MapBounds window = WindowBounds(*pSrc);
    Map16(
        *pSrc,
        [&](std::size_t i, std::int64_t s) {
            const BYTE v = LevelOf(s, window);
            pOut[4 * i] = pOut[4 * i + 1] = pOut[4 * i + 2] = v;
        },
        [&](std::size_t i, const BYTE* e) { std::memcpy(pOut + 4 * i, e, 3); });
    UpdateImageMinMax(pDst);
    return pBlock;
}

// Gray value of the first three bytes of each pixel into a 16-bit gray image.
static BYTE* ConvertColorTo16(const MCIMAGEHEADER* pSrc, BYTE nBits, std::size_t bytesIn)
{
    if (!pSrc || pSrc->Bits() != nBits)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageGray16, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const UINT width = pSrc->Width();
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x) {
            const BYTE* p = pIn + bytesIn * (row + x);
            StoreU16(pOut + 2 * (row + x), GrayOf(p[0], p[1], p[2]));
        }
    });
    SetHeaderValues(pDst, 127, 256, 0, 255);
    return pBlock;
}

BYTE* ConvertImage24To16(const MCIMAGEHEADER* pSrc)
{
    return ConvertColorTo16(pSrc, 24, 3);
}

BYTE* ConvertImage32To16(const MCIMAGEHEADER* pSrc)
{
    return ConvertColorTo16(pSrc, 32, 4);
}

// Copies the first min(bytesIn, bytesOut) bytes of each pixel; the rest of the result stays 0.
static BYTE* RepackColor(const MCIMAGEHEADER* pSrc, BYTE nBits, std::size_t bytesIn, AllocFn alloc,
                         std::size_t bytesOut)
{
    if (!pSrc || pSrc->Bits() != nBits)
        return nullptr;
    BYTE* pBlock = AllocOfSize(alloc, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const UINT width = pSrc->Width();
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x)
            std::memcpy(pOut + bytesOut * (row + x), pIn + bytesIn * (row + x), 3);
    });
    UpdateImageMinMax(pDst);
    return pBlock;
}

BYTE* ConvertImage24To32(const MCIMAGEHEADER* pSrc)
{
    return RepackColor(pSrc, 24, 3, AllocImageRGB32, 4);
}

BYTE* ConvertImage32To24(const MCIMAGEHEADER* pSrc)
{
    return RepackColor(pSrc, 32, 4, AllocImageRGB24, 3);
}

BYTE* ConvertImageGray32To24(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || !IsGray32Image(*pSrc))
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageRGB24, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const MapBounds range = RangeBounds(*pSrc);
    const bool bSigned = pSrc->Signed() != 0;
    const UINT width = pSrc->Width();
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x) {
            const std::size_t i = row + x;
            const BYTE v = LevelOf(LoadSample32(pIn + 4 * i, bSigned), range);
            pOut[3 * i] = pOut[3 * i + 1] = pOut[3 * i + 2] = v;
        }
    });
    UpdateImageMinMax(pDst);
    return pBlock;
}

BYTE* ConvertImageGray32To8(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || !IsGray32Image(*pSrc))
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageGray8, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    const MapBounds window = WindowBounds(*pSrc);
    const bool bSigned = pSrc->Signed() != 0;
    const UINT width = pSrc->Width();
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    ForRows(pSrc->Height(), [&](UINT y) {
        const std::size_t row = std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x)
            pOut[row + x] = LevelOf(LoadSample32(pIn + 4 * (row + x), bSigned), window);
    });
    UpdateImageMinMax(pDst);
    return pBlock;
}

BYTE* ConvertImageToGray8(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc)
        return nullptr;
    const BYTE bits = pSrc->Bits();
    BYTE* pBlock = nullptr;
    if (bits == 8 || bits == 16 || IsGray32Image(*pSrc)) {
        UINT size = 0;
        pBlock = CloneImageData(pSrc, &size);
        if (pBlock && bits == 8 && IsColorImage(pSrc))
            SetGrayRamp(HeaderOf(pBlock)->Palette());
    } else if (bits == 24 || bits == 32) {
        pBlock = AllocOfSize(AllocImageGray8, *pSrc);
        if (pBlock) {
            const std::size_t bytesIn = bits / 8;
            const UINT width = pSrc->Width();
            const BYTE* pIn = pSrc->Pixels();
            BYTE* pOut = HeaderOf(pBlock)->Pixels();
            ForRows(pSrc->Height(), [&](UINT y) {
                const std::size_t row = std::size_t{y} * width;
                for (UINT x = 0; x < width; ++x) {
                    const BYTE* p = pIn + bytesIn * (row + x);
                    pOut[row + x] = GrayOf(p[0], p[1], p[2]);
                }
            });
        }
    }
    if (pBlock)
        UpdateImageMinMax(HeaderOf(pBlock));
    return pBlock;
}

BYTE* DesaturateImage(const MCIMAGEHEADER* pSrc)
{
    if (!pSrc || pSrc->Bits() != 24)
        return nullptr;
    UINT size = 0;
    BYTE* pBlock = CloneImageData(pSrc, &size);
    if (!pBlock)
        return nullptr;
    BYTE* pPixels = HeaderOf(pBlock)->Pixels();
    const UINT width = pSrc->Width();
    ForRows(pSrc->Height(), [&](UINT y) {
        BYTE* p = pPixels + 3 * std::size_t{y} * width;
        for (UINT x = 0; x < width; ++x, p += 3) {
            const float gray = std::trunc(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] + 0.5f);
            p[0] = p[1] = p[2] = static_cast<BYTE>(std::min(gray, 255.0f));
        }
    });
    return pBlock;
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
                if (counts[static_cast<std::size_t>(cell)] > 0 &&
                    (best < 0 || counts[static_cast<std::size_t>(cell)] > counts[static_cast<std::size_t>(best)]))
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
                const int distance = 16 * (std::abs((cell >> 8) - (other >> 8)) +
                                           std::abs(((cell >> 4) & 15) - ((other >> 4) & 15)) +
                                           std::abs((cell & 15) - (other & 15)));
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
    if (!pSrc)
        return nullptr;
    switch (pSrc->Bits()) {
    case 8: {
        UINT size = 0;
        return CloneImageData(pSrc, &size);
    }
    case 16:
        return ConvertImage16To8(pSrc);
    case 24:
        return QuantizeImageTo8Bit(pSrc);
    case 32:
        return IsGray32Image(*pSrc) ? ConvertImageGray32To8(pSrc) : QuantizeImageTo8Bit(pSrc);
    default:
        return nullptr;
    }
}

BYTE* ConvertImagePlanar(const MCIMAGEHEADER* pSrc, bool bPlanar)
{
    if (!pSrc || pSrc->Bits() != 24 || pSrc->Planar() != 0)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageRGB24, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    pDst->SetLayout(MCIMAGE_INDEXED8);
    pDst->SetPlanar(bPlanar ? 1 : 0);
    const std::size_t count = static_cast<std::size_t>(PixelCount(*pSrc));
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    if (!bPlanar) {
        std::memcpy(pOut, pIn, 3 * count);
        return pBlock;
    }
    for (std::size_t i = 0; i < count; ++i) {
        pOut[i] = pIn[3 * i];
        pOut[count + i] = pIn[3 * i + 1];
        pOut[2 * count + i] = pIn[3 * i + 2];
    }
    return pBlock;
}

BYTE* ConvertImageRGBToYBRFull(const MCIMAGEHEADER* pSrc, bool bPlanar)
{
    if (!pSrc || pSrc->Bits() != 24 || pSrc->Planar() != 0)
        return nullptr;
    BYTE* pBlock = AllocOfSize(AllocImageRGB24, *pSrc);
    if (!pBlock)
        return nullptr;
    MCIMAGEHEADER* pDst = HeaderOf(pBlock);
    pDst->SetLayout(MCIMAGE_INDEXED8);
    pDst->SetPlanar(bPlanar ? 1 : 0);
    const std::size_t count = static_cast<std::size_t>(PixelCount(*pSrc));
    const BYTE* pIn = pSrc->Pixels();
    BYTE* pOut = pDst->Pixels();
    for (std::size_t i = 0; i < count; ++i) {
        BYTE ybr[3];
        colour::RgbToFullRange(pIn[3 * i], pIn[3 * i + 1], pIn[3 * i + 2], ybr);
        for (std::size_t c = 0; c < 3; ++c)
            pOut[bPlanar ? c * count + i : 3 * i + c] = ybr[c];
    }
    return pBlock;
}
