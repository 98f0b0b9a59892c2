// Rendering of a decoded frame through its window into a 24-bit picture.
#include "engine/BitmapConvert.h"

#include "engine/PlaneBuffer.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCBitmap.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

/// The output levels of a window: L .. U, with the rule for a window of width 0 or 1 and for
/// an image whose range and window are both empty.
struct WindowLevels
{
    std::int64_t low = 0;
    std::int64_t range = 0;
    bool bDoubleProduct = false; ///< the product with 255 in double precision

    BYTE Level(std::int64_t v, bool bInverse) const
    {
        double level;
        if (range == 0) {
            level = static_cast<double>(v);
        } else {
            const float q = static_cast<float>(v - low) / static_cast<float>(range);
            const double product = bDoubleProduct ? static_cast<double>(q) * 255.0 : static_cast<double>(q * 255.0f);
            level = std::trunc(product + 0.5);
        }
        const BYTE out = level <= 0.0 ? 0 : level >= 255.0 ? 255 : static_cast<BYTE>(level);
        return bInverse ? static_cast<BYTE>(255 - out) : out;
    }
};

WindowLevels LevelsOf(const MCIMAGEHEADER& header)
{
    // 64-bit throughout: centre and width come from the file and may lie near the int ends.
    const std::int64_t center = header.WindowCenter();
    const std::int64_t half = header.WindowWidth() / 2;
    const std::int64_t minValue = header.MinValue();
    const std::int64_t maxValue = header.MaxValue();
    const std::int64_t a = center - half;
    const std::int64_t b = center + half;
    std::int64_t low = std::min(std::min(a, b) + 1, maxValue - 1);
    std::int64_t top = std::max(a, b);
    if (top + 1 == low)
        ++top;
    std::int64_t upper = std::max(top, minValue) + 1;
    if (low == 0 && upper == 0) {
        low = minValue;
        upper = maxValue;
    }
    return WindowLevels{low, upper - low, false};
}

using LevelTable = std::array<BYTE, 256>;

LevelTable Table256(const WindowLevels& levels, bool bInverse)
{
    LevelTable table{};
    for (int v = 0; v < 256; ++v)
        table[static_cast<std::size_t>(v)] = levels.Level(v, bInverse);
    return table;
}

/// The colour map of gray renderings: R, G, B, 0 entries chosen by the image's map index (own
/// palette and unknown indices take the gray ramp).
const std::array<std::array<BYTE, 4>, 256>& ColorMapOf(const MCImage& image)
{
    const int index = image.m_nColorMap;
    return g_ColorMaps[index >= 0 && index < static_cast<int>(g_ColorMaps.size()) ? static_cast<std::size_t>(index)
                                                                                  : 0];
}

/// One pixel from a map or palette entry in R, G, B order.
inline void PutEntry(BYTE* pOut, const BYTE* pEntry)
{
    pOut[0] = pEntry[2];
    pOut[1] = pEntry[1];
    pOut[2] = pEntry[0];
}

/// Pixels of three bytes as words whose first three bytes in memory are the pixel's.
using PixelWords = std::array<std::uint32_t, 256>;

inline std::uint32_t WordOf(const BYTE* pEntry)
{
    BYTE pixel[4];
    PutEntry(pixel, pEntry);
    pixel[3] = 0;
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    return word;
}

/// The words of the entries entryOf(0) .. entryOf(255).
template <class EntryOf> PixelWords WordsOf(const EntryOf& entryOf)
{
    PixelWords words{};
    for (std::size_t v = 0; v < 256; ++v)
        words[v] = WordOf(entryOf(v));
    return words;
}

/// One row of width (at least 1) pixels, pixel x being wordAt(x). Each pixel is stored as a
/// whole word whose last byte the next pixel overwrites; the last one as three bytes, so that
/// nothing past the row's pixels is written.
template <class WordAt> inline void PutRow(BYTE* pDst, std::size_t width, const WordAt& wordAt)
{
    for (std::size_t x = 0; x + 1 < width; ++x) {
        const std::uint32_t word = wordAt(x);
        std::memcpy(pDst + 3 * x, &word, 4);
    }
    const std::uint32_t word = wordAt(width - 1);
    std::memcpy(pDst + 3 * (width - 1), &word, 3);
}

/// A row of 16-bit gray samples through the pixels of their levels over tableLow .. tableHigh
/// (samples limited to it first); a sample within the padding shows padPixel. bRange: the
/// padding is a range of values, else one value or none. A Pixel of one byte is stored as it
/// is; a word as three bytes (PutRow).
template <class Pixel, bool bSigned, bool bRange>
void RenderGray16Row(const BYTE* pIn, BYTE* pDst, std::size_t width, const Pixel* pTable, std::int32_t tableLow,
                     std::int32_t tableHigh, const SamplePadding& padding, Pixel padPixel)
{
    // Without padding, a value no 16-bit sample holds stands in for it.
    const std::int32_t padLow = padding.Empty() ? std::numeric_limits<std::int32_t>::min()
                                                : static_cast<std::int32_t>(padding.lo);
    const auto padHigh = static_cast<std::int32_t>(padding.hi);
    const auto pixelAt = [&](std::size_t x) {
        std::uint16_t raw;
        std::memcpy(&raw, pIn + 2 * x, 2);
        const std::int32_t v = bSigned ? std::int32_t{static_cast<std::int16_t>(raw)} : std::int32_t{raw};
        const bool bPad = bRange ? v >= padLow && v <= padHigh : v == padLow;
        return bPad ? padPixel : pTable[std::clamp(v, tableLow, tableHigh) - tableLow];
    };
    if constexpr (sizeof(Pixel) == 1) {
        for (std::size_t x = 0; x < width; ++x)
            pDst[x] = pixelAt(x);
    } else {
        PutRow(pDst, width, pixelAt);
    }
}

template <class Pixel>
using Gray16RowFn = void (*)(const BYTE*, BYTE*, std::size_t, const Pixel*, std::int32_t, std::int32_t,
                             const SamplePadding&, Pixel);

/// The row function for the sign of the samples and the kind of padding.
template <class Pixel> Gray16RowFn<Pixel> Gray16Row(bool bSigned, bool bRange)
{
    static constexpr Gray16RowFn<Pixel> kRows[2][2] = {
        {RenderGray16Row<Pixel, false, false>, RenderGray16Row<Pixel, false, true>},
        {RenderGray16Row<Pixel, true, false>, RenderGray16Row<Pixel, true, true>}};
    return kRows[bSigned][bRange];
}

/// The values a 16-bit gray frame's samples take once limited to its range.
struct Gray16Domain
{
    std::int64_t low = 0;
    std::int64_t high = 0;
};

Gray16Domain DomainOf(const MCIMAGEHEADER& header)
{
    // One entry for every value a sample can take once limited to min .. max; a range wider
    // than the samples needs no entries beyond what they can reach.
    const bool bSigned = header.Signed() != 0;
    const std::int64_t minValue = header.MinValue();
    const std::int64_t maxValue = std::max<std::int64_t>(header.MaxValue(), minValue);
    const std::int64_t domainLow = bSigned ? -32768 : 0;
    const std::int64_t domainHigh = bSigned ? 32767 : 65535;
    return Gray16Domain{std::clamp(domainLow, minValue, maxValue), std::clamp(domainHigh, minValue, maxValue)};
}

/// The block of a frame the renderers can draw: its header, or null without an image, for a
/// depth they do not know, a block shorter than its header promises or a side a picture cannot
/// have.
const MCIMAGEHEADER* RenderableHeader(const MCImage* pImage)
{
    if (!pImage || !pImage->m_pData || pImage->m_nSize < sizeof(MCIMAGEHEADER))
        return nullptr;
    const MCIMAGEHEADER* pHeader = pImage->Header();
    const BYTE bits = pHeader->Bits();
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return nullptr;
    if (ImageBlockSize(*pHeader) > pImage->m_nSize)
        return nullptr; // the header promises more samples than the block holds
    constexpr auto kMaxSide = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (pHeader->Width() == 0 || pHeader->Height() == 0 || pHeader->Width() > kMaxSide || pHeader->Height() > kMaxSide)
        return nullptr;
    return pHeader;
}

/// Whether every entry of the colour map is a gray (red, green and blue equal).
bool IsGrayMap(const std::array<std::array<BYTE, 4>, 256>& map)
{
    return std::all_of(map.begin(), map.end(), [](const auto& e) { return e[0] == e[1] && e[1] == e[2]; });
}

inline std::int64_t LoadSigned(const BYTE* p, std::size_t bytes, bool bSigned)
{
    if (bytes == 2) {
        std::uint16_t raw;
        std::memcpy(&raw, p, 2);
        return bSigned ? std::int64_t{static_cast<std::int16_t>(raw)} : std::int64_t{raw};
    }
    std::uint32_t raw;
    std::memcpy(&raw, p, 4);
    return bSigned ? std::int64_t{static_cast<std::int32_t>(raw)} : std::int64_t{raw};
}

} // namespace

QImage* RenderImageToBitmap(const CDicomFile* pFile, const MCImage* pImage, bool bInverse)
{
    const MCIMAGEHEADER* pHeader = RenderableHeader(pImage);
    if (!pHeader)
        return nullptr;
    const MCIMAGEHEADER& header = *pHeader;
    const BYTE bits = header.Bits();
    const std::size_t width = header.Width();
    const std::size_t height = header.Height();
    std::unique_ptr<QImage> pBitmap = NewBitmapImage(width, height, QImage::Format_BGR888);
    if (!pBitmap)
        return nullptr;
    BYTE* pOut = pBitmap->bits();
    const auto outStride = static_cast<std::size_t>(pBitmap->bytesPerLine());
    const BYTE* pSamples = header.Pixels();
    const BYTE* pPalette = header.Palette();
    const std::size_t bytes = bits / 8;
    const std::size_t inStride = width * bytes;
    WindowLevels levels = LevelsOf(header);
    const auto& colorMap = ColorMapOf(*pImage);

    // Row loop over the destination: body(source row, destination row).
    const auto forRows = [&](const auto& body) {
        parallel_for(std::size_t{0}, height,
                     [&](std::size_t y) { body(pSamples + y * inStride, pOut + y * outStride); });
    };

    const bool bGray32 = bits == 32 && header.Layout() == MCIMAGE_GRAY32;
    // A window applies to monochrome samples only: palette and true colour pixels are shown
    // with their own colours, so that what is filtered, shown and saved is the image's data.
    if (bits == 8) {
        // Palette colours, or the colour map through the window's levels: one word a value.
        const PixelWords words = IsColorImage(&header)
                                     ? WordsOf([&](std::size_t v) { return pPalette + 4 * v; })
                                     : WordsOf([&, table = Table256(levels, bInverse)](std::size_t v) {
                                           return colorMap[table[v]].data();
                                       });
        forRows(
            [&](const BYTE* pIn, BYTE* pDst) { PutRow(pDst, width, [&](std::size_t x) { return words[pIn[x]]; }); });
    } else if (bits == 16 && (header.Layout() == MCIMAGE_PALETTE || header.Layout() == MCIMAGE_PALETTE16)) {
        // An index at or past the last entry shows the last entry; without entries, black.
        const UINT entries = header.PaletteEntries();
        static constexpr BYTE kBlack[4] = {0, 0, 0, 0};
        forRows([&](const BYTE* pIn, BYTE* pDst) {
            for (std::size_t x = 0; x < width; ++x, pDst += 3) {
                std::uint16_t index;
                std::memcpy(&index, pIn + 2 * x, 2);
                const BYTE* pEntry = entries == 0 ? kBlack
                                                  : pPalette + 4 * std::size_t{std::min<UINT>(index, entries - 1)};
                PutEntry(pDst, pEntry);
            }
        });
    } else if (bits == 16 || bGray32) {
        levels.bDoubleProduct = true;
        const bool bSigned = header.Signed() != 0;
        const std::int64_t minValue = header.MinValue();
        const std::int64_t maxValue = std::max<std::int64_t>(header.MaxValue(), minValue);
        const SamplePadding padding = pFile ? pFile->GetPixelPadding(bits) : SamplePadding{};
        if (bits == 16) {
            const Gray16Domain domain = DomainOf(header);
            const std::int64_t tableLow = domain.low;
            const std::int64_t tableHigh = domain.high;
            // Each entry is the pixel of its value's level in the colour map.
            const PixelWords words = WordsOf([&](std::size_t v) { return colorMap[v].data(); });
            std::vector<std::uint32_t> table;
            try {
                table.resize(static_cast<std::size_t>(tableHigh - tableLow + 1));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            for (std::int64_t v = tableLow; v <= tableHigh; ++v)
                table[static_cast<std::size_t>(v - tableLow)] = words[levels.Level(v, bInverse)];
            const std::uint32_t* pTable = table.data();
            // Padding is looked for before a sample is limited to the range: padding outside
            // it would otherwise take the level of the range's end (white once inverted).
            const auto low = static_cast<std::int32_t>(tableLow);
            const auto high = static_cast<std::int32_t>(tableHigh);
            const Gray16RowFn<std::uint32_t> row = Gray16Row<std::uint32_t>(bSigned, padding.lo < padding.hi);
            forRows([&](const BYTE* pIn, BYTE* pDst) { row(pIn, pDst, width, pTable, low, high, padding, words[0]); });
        } else {
            // 32-bit gray samples span too many values for a table: each is mapped directly.
            forRows([&](const BYTE* pIn, BYTE* pDst) {
                for (std::size_t x = 0; x < width; ++x, pDst += 3) {
                    const std::int64_t raw = LoadSigned(pIn + 4 * x, 4, bSigned);
                    const BYTE level = padding.Holds(raw) ? 0
                                                          : levels.Level(std::clamp(raw, minValue, maxValue), bInverse);
                    PutEntry(pDst, colorMap[level].data());
                }
            });
        }
    } else {
        forRows([&](const BYTE* pIn, BYTE* pDst) {
            for (std::size_t x = 0; x < width; ++x, pIn += bytes, pDst += 3) {
                pDst[0] = pIn[2];
                pDst[1] = pIn[1];
                pDst[2] = pIn[0];
            }
        });
    }
    return pBitmap.release();
}

QImage* RenderFramePicture(const CDicomFile* pFile, const MCImage* pImage, bool bInverse)
{
    const MCIMAGEHEADER* pHeader = RenderableHeader(pImage);
    if (!pHeader)
        return nullptr;
    const MCIMAGEHEADER& header = *pHeader;
    const BYTE bits = header.Bits();
    const auto& colorMap = ColorMapOf(*pImage);
    // The frames whose rendering is gray: 8-bit and 16-bit gray samples through a gray map.
    // Everything else is drawn in colour.
    if ((bits != 8 && bits != 16) || IsColorImage(pHeader) || !IsGrayMap(colorMap))
        return RenderImageToBitmap(pFile, pImage, bInverse);
    const std::size_t width = header.Width();
    const std::size_t height = header.Height();
    std::unique_ptr<QImage> pPicture = NewBitmapImage(width, height, QImage::Format_Grayscale8);
    if (!pPicture)
        return nullptr;
    BYTE* pOut = pPicture->bits();
    const auto outStride = static_cast<std::size_t>(pPicture->bytesPerLine());
    const BYTE* pSamples = header.Pixels();
    const std::size_t inStride = width * (bits / 8);
    WindowLevels levels = LevelsOf(header);
    // The level of each value as RenderImageToBitmap takes it, then its entry's gray.
    if (bits == 8) {
        const LevelTable table = Table256(levels, bInverse);
        std::array<BYTE, 256> grays{};
        for (std::size_t v = 0; v < 256; ++v)
            grays[v] = colorMap[table[v]][0];
        parallel_for(std::size_t{0}, height, [&](std::size_t y) {
            const BYTE* pIn = pSamples + y * inStride;
            BYTE* pDst = pOut + y * outStride;
            for (std::size_t x = 0; x < width; ++x)
                pDst[x] = grays[pIn[x]];
        });
        return pPicture.release();
    }
    levels.bDoubleProduct = true;
    const Gray16Domain domain = DomainOf(header);
    std::vector<BYTE> table;
    try {
        table.resize(static_cast<std::size_t>(domain.high - domain.low + 1));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (std::int64_t v = domain.low; v <= domain.high; ++v)
        table[static_cast<std::size_t>(v - domain.low)] = colorMap[levels.Level(v, bInverse)][0];
    const SamplePadding padding = pFile ? pFile->GetPixelPadding(bits) : SamplePadding{};
    const Gray16RowFn<BYTE> row = Gray16Row<BYTE>(header.Signed() != 0, padding.lo < padding.hi);
    const BYTE* pTable = table.data();
    const auto low = static_cast<std::int32_t>(domain.low);
    const auto high = static_cast<std::int32_t>(domain.high);
    const BYTE padGray = colorMap[0][0];
    parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        row(pSamples + y * inStride, pOut + y * outStride, width, pTable, low, high, padding, padGray);
    });
    return pPicture.release();
}
