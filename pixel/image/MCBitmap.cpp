/*
 * Builds and measures packed DIBs, each held in one malloc'd block. The size helpers read either
 * header form through ShapeOf, which gives the width, height, depth and byte offset of the pixels.
 * RowBytesOf then gives the padded row length, and GetDIBSize, CopyDIBFlipped and
 * MCBitmap::GetBits all build on that pair. MCBitmap makes its DIB in one of two ways: it copies a
 * QImage's rows as 24-bit B, G, R, or it calls Render, which maps an MCImage's samples through its
 * window and colour map into an 8-, 24- or 32-bit DIB. Rows are written bottom row first, so image
 * row 0 lands in the last DIB row.
 */
#include "pixel/image/MCBitmap.h"

#include "pixel/image/ImageBlock.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// What the size rules need of a DIB header, read from either header form.
struct DibShape
{
    // Widened to 64 bits so that row and size arithmetic on a bad header cannot wrap before it is
    // checked.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    UINT bitCount = 0;
    std::uint64_t prefixBytes = 0; // header, colour table and masks: the offset of the pixels
};

bool IsCoreHeader(const BITMAPINFOHEADER* pHeader)
{
    DWORD size;
    // The first DWORD of either header form is its size, read by memcpy because the block may hold
    // only a 12-byte core header. A size of 12 marks the core form, and any other value is read as
    // the info form.
    std::memcpy(&size, pHeader, sizeof size);
    return size == sizeof(BITMAPCOREHEADER);
}

DibShape ShapeOf(const BITMAPINFOHEADER* pHeader)
{
    DibShape shape;
    if (IsCoreHeader(pHeader)) {
        const auto* pCore = reinterpret_cast<const BITMAPCOREHEADER*>(pHeader);
        shape.width = pCore->bcWidth;
        shape.height = pCore->bcHeight;
        shape.bitCount = pCore->bcBitCount;
        // Core colour entries are 3 bytes, and depths below 16 always carry a full table. Example:
        // 8 bits give 12 + 3 x 256 = 780 bytes before the pixels.
        shape.prefixBytes = sizeof(BITMAPCOREHEADER)
                            + (shape.bitCount < 16 ? 3 * (std::uint64_t{1} << shape.bitCount) : 0);
        return shape;
    }
    // A negative width is nonsense; a negative height only means rows stored top row first.
    shape.width = pHeader->biWidth > 0 ? static_cast<std::uint64_t>(pHeader->biWidth) : 0;
    // Widened before abs so that the most negative LONG does not overflow.
    shape.height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(pHeader->biHeight)));
    shape.bitCount = pHeader->biBitCount;
    std::uint64_t entries = 0;
    // biClrUsed sits at offset 32, so it is read only from a header of at least 36 bytes. When it
    // is absent or 0, depths below 16 take the full 2^bitCount table and deeper ones take none.
    if (pHeader->biSize >= 36 && pHeader->biClrUsed != 0)
        entries = pHeader->biClrUsed;
    else if (shape.bitCount < 16)
        entries = std::uint64_t{1} << shape.bitCount;
    // Example: a 40-byte header with 8 bits and biClrUsed 0 gives 40 + 4 x 256 = 1064. With
    // BI_BITFIELDS, three 4-byte masks follow the header and add 12.
    shape.prefixBytes = std::uint64_t{pHeader->biSize} + 4 * entries
                        + (pHeader->biCompression == BI_BITFIELDS ? 12 : 0);
    return shape;
}

std::uint64_t RowBytesOf(std::uint64_t width, UINT bitCount)
{
    // Rounds up to a multiple of 4. Example: width 5 at 24 bits gives 15 bytes, padded to 16; at 4
    // bits it gives (5 + 1) / 2 = 3 bytes, padded to 4. Rows of 32-bit pixels are already
    // multiples of 4.
    auto pad4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
    switch (bitCount) {
    case 4: return pad4((width + 1) / 2);
    case 8: return pad4(width);
    case 16: return pad4(2 * width);
    case 24: return pad4(3 * width);
    case 32: return 4 * width;
    // Any other depth gives 0, which GetDIBRowBytes passes on and GetDIBSize counts as no pixel
    // bytes.
    default: return 0;
    }
}

BYTE* CreateDIB(int nWidth, int nHeight, WORD bitCount)
{
    // Checked first, since a negative int would become a huge 64-bit width.
    if (nWidth < 0 || nHeight < 0)
        return nullptr;
    // Only the 8-bit form gets a colour table: 256 entries of 4 bytes.
    const std::uint64_t tableBytes = bitCount == 8 ? 1024 : 0;
    const std::uint64_t size = sizeof(BITMAPINFOHEADER) + tableBytes
                               + RowBytesOf(static_cast<std::uint64_t>(nWidth), bitCount)
                                     * static_cast<std::uint64_t>(nHeight);
    // The sum is formed in 64 bits, so the cap check sees the true size. Example: 8 bits at 3 x 2
    // gives 40 + 1024 + 4 x 2 = 1072 bytes.
    if (size > kMaxImageBlock)
        return nullptr;
    // Zeroed, so row padding holds no stale bytes when the DIB is copied out.
    auto* pDIB = static_cast<BYTE*>(std::calloc(1, static_cast<std::size_t>(size)));
    if (!pDIB)
        return nullptr;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = nWidth;
    header.biHeight = nHeight;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = BI_RGB;
    // biClrUsed names all 256 entries, so ShapeOf finds the table at its full size when the DIB is
    // measured later.
    header.biClrUsed = bitCount == 8 ? 256 : 0;
    std::memcpy(pDIB, &header, sizeof header);
    if (bitCount == 8)
        SetGrayRamp(pDIB + sizeof(BITMAPINFOHEADER));
    return pDIB;
}

// Writes a colour map into an 8-bit DIB's table (B, G, R, 0). Numbers outside the maps give
// the gray ramp.
void SetColorTable(BYTE* pTable, int nColorMap)
{
    // Map entries are R, G, B, and the loop swaps them into the DIB's B, G, R order.
    const auto& map = g_ColorMaps[nColorMap >= 0 && nColorMap <= 11 ? static_cast<std::size_t>(nColorMap) : 0];
    for (std::size_t i = 0; i < 256; ++i) {
        pTable[4 * i] = map[i][2];
        pTable[4 * i + 1] = map[i][1];
        pTable[4 * i + 2] = map[i][0];
        pTable[4 * i + 3] = 0;
    }
}

// Renders an image into a new DIB; null for unsupported images or a failed allocation.
BYTE* Render(const MCImage& image)
{
    const MCIMAGEHEADER& src = *image.Header();
    const UINT width = src.Width();
    const UINT height = src.Height();
    // CreateDIB takes int sides, so larger sides are refused here rather than cast to negative
    // values.
    constexpr UINT kMaxSide = static_cast<UINT>(std::numeric_limits<int>::max());
    if (width > kMaxSide || height > kMaxSide)
        return nullptr;
    const MapBounds bounds = SignedWindowBounds(src);
    const MapBounds range = RangeBounds(src);
    std::array<BYTE, 256> levels{};
    // Each 8-bit value is mapped through the window bounds once, so the per-pixel loops only index
    // levels.
    for (int i = 0; i < 256; ++i)
        levels[static_cast<std::size_t>(i)] = LevelOf(i, bounds);
    // A wider sample is first clamped into the image's range bounds, then mapped by its place in
    // the window.
    auto rangeLevel = [&](std::int64_t v) { return LevelOfRatio(std::clamp(v, range.low, range.high), bounds); };

    const BYTE bits = src.Bits();
    const bool gray32 = IsGray32Image(src);
    const bool paletted16 = bits == 16 && IsPaletteLayout(src.Layout());
    WORD dibBits = 0;
    // Order matters: gray 32-bit images are tested before plain 32-bit ones, so they go to an
    // 8-bit DIB with a colour map rather than a 32-bit colour DIB. Paletted 16-bit images and
    // 24-bit images become 24-bit DIBs, and other depths give null.
    if (bits == 8 || (bits == 16 && !paletted16) || gray32)
        dibBits = 8;
    else if (bits == 16 || bits == 24)
        dibBits = 24;
    else if (bits == 32)
        dibBits = 32;
    else
        return nullptr;
    BYTE* pDIB = CreateDIB(static_cast<int>(width), static_cast<int>(height), dibBits);
    if (!pDIB)
        return nullptr;
    BYTE* pTable = pDIB + sizeof(BITMAPINFOHEADER);
    // Matches CreateDIB's layout: the header, then 1024 table bytes for 8 bits only.
    BYTE* pBits = pTable + (dibBits == 8 ? 1024 : 0);
    const std::size_t rowBytes = static_cast<std::size_t>(RowBytesOf(width, dibBits));
    const BYTE* pIn = src.Pixels();
    const bool bSigned = src.Signed() != 0;

    // One function per source row; image row y becomes DIB row height - 1 - y.
    auto forRows = [&](const auto& renderRow) {
        parallel_for(UINT{0}, height, [&](UINT y) {
            // Source rows are packed without padding, width x bytes-per-pixel apart, while DIB
            // rows are rowBytes apart. Example: with height 3, image row 0 goes to DIB row 2. Each
            // call writes only its own DIB row, which is what lets rows run in parallel.
            renderRow(pIn + std::size_t{y} * width * (bits / 8), pBits + rowBytes * (height - 1 - y));
        });
    };

    if (bits == 8) {
        std::array<BYTE, 256> table{};
        // With a colour palette, values pass through unchanged so the palette's colours show.
        // Otherwise each value is replaced by its windowed level.
        const bool ownColours = image.HasColorPalette();
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] = ownColours ? static_cast<BYTE>(i)
                                                            : levels[static_cast<std::size_t>(i)];
        const BYTE* pPalette = src.Palette();
        // The image palette holds R, G, B, x and is copied in B, G, R, x order.
        for (int i = 0; i < 256; ++i) {
            pTable[4 * i] = pPalette[4 * i + 2];
            pTable[4 * i + 1] = pPalette[4 * i + 1];
            pTable[4 * i + 2] = pPalette[4 * i];
            pTable[4 * i + 3] = pPalette[4 * i + 3];
        }
        // A colour map, when one is set, replaces the copied palette.
        if (image.m_nColorMap >= 0)
            SetColorTable(pTable, image.m_nColorMap);
        forRows([&](const BYTE* pRow, BYTE* pOut) {
            for (UINT x = 0; x < width; ++x)
                pOut[x] = table[pRow[x]];
        });
    } else if (bits == 16 && !paletted16) {
        // One level per 16-bit pattern, whatever range the header claims.
        std::vector<BYTE> table(65536);
        for (std::size_t raw = 0; raw < table.size(); ++raw)
            table[raw] = rangeLevel(bSigned ? std::int64_t{static_cast<std::int16_t>(raw)} : std::int64_t(raw));
        // Unlike the 8-bit path, this also passes a negative map number, which SetColorTable turns
        // into the gray ramp.
        SetColorTable(pTable, image.m_nColorMap);
        forRows([&](const BYTE* pRow, BYTE* pOut) {
            for (UINT x = 0; x < width; ++x)
                pOut[x] = table[LoadU16(pRow + 2 * x)];
        });
    } else if (gray32) {
        // Computed per sample: a table over a 32-bit range could need billions of entries.
        SetColorTable(pTable, image.m_nColorMap);
        forRows([&](const BYTE* pRow, BYTE* pOut) {
            for (UINT x = 0; x < width; ++x)
                pOut[x] = rangeLevel(LoadSample32(pRow + 4 * x, bSigned));
        });
    } else if (bits == 16) {
        forRows([&](const BYTE* pRow, BYTE* pOut) {
            for (UINT x = 0; x < width; ++x) {
                // Entry bytes are R, G, B. Each is windowed and written in B, G, R order.
                const BYTE* e = PaletteEntry16(src, LoadU16(pRow + 2 * x));
                pOut[3 * x] = levels[e[2]];
                pOut[3 * x + 1] = levels[e[1]];
                pOut[3 * x + 2] = levels[e[0]];
            }
        });
    } else if (bits == 24) {
        forRows([&](const BYTE* pRow, BYTE* pOut) {
            for (UINT x = 0; x < width; ++x) {
                // Source R, G, B is written as B, G, R, each byte through the window levels.
                pOut[3 * x] = levels[pRow[3 * x + 2]];
                pOut[3 * x + 1] = levels[pRow[3 * x + 1]];
                pOut[3 * x + 2] = levels[pRow[3 * x]];
            }
        });
    } else {
        forRows([&](const BYTE* pRow, BYTE* pOut) {
            for (UINT x = 0; x < width; ++x) {
                pOut[4 * x] = levels[pRow[4 * x + 2]];
                pOut[4 * x + 1] = levels[pRow[4 * x + 1]];
                pOut[4 * x + 2] = levels[pRow[4 * x]];
                // The fourth byte is copied without windowing.
                pOut[4 * x + 3] = pRow[4 * x + 3];
            }
        });
    }
    return pDIB;
}

} // namespace

UINT GetDIBRowBytes(const BITMAPINFOHEADER* pHeader)
{
    if (!pHeader)
        return 0;
    const DibShape shape = ShapeOf(pHeader);
    const std::uint64_t rowBytes = RowBytesOf(shape.width, shape.bitCount);
    // A row longer than a UINT gives 0, the same as an unsupported depth.
    return rowBytes > std::numeric_limits<UINT>::max() ? 0 : static_cast<UINT>(rowBytes);
}

UINT GetDIBSize(const BITMAPINFOHEADER* pHeader)
{
    if (!pHeader)
        return 0;
    const DibShape shape = ShapeOf(pHeader);
    // Row bytes x height can exceed 64 bits on a bad header; refuse before multiplying, so a
    // wrapped sum can never pass for a small DIB.
    constexpr std::uint64_t kMax = std::numeric_limits<UINT>::max();
    const std::uint64_t rowBytes = RowBytesOf(shape.width, shape.bitCount);
    // Example: with rowBytes 16, any height above kMax / 16 gives 0 before the product is formed.
    if (shape.prefixBytes > kMax || (rowBytes != 0 && shape.height > kMax / rowBytes))
        return 0;
    const std::uint64_t size = shape.prefixBytes + rowBytes * shape.height;
    return size > kMax ? 0 : static_cast<UINT>(size);
}

BYTE* CopyDIBFlipped(const BITMAPINFOHEADER* pHeader)
{
    // A nonzero size also bounds every offset used below, because the prefix plus all rows fits in
    // it. The caller's block must hold at least that many bytes, since all of them are read.
    const UINT size = GetDIBSize(pHeader);
    if (size == 0)
        return nullptr;
    auto* pCopy = static_cast<BYTE*>(std::malloc(size));
    if (!pCopy)
        return nullptr;
    const DibShape shape = ShapeOf(pHeader);
    const auto rowBytes = static_cast<std::size_t>(RowBytesOf(shape.width, shape.bitCount));
    const auto prefix = static_cast<std::size_t>(shape.prefixBytes);
    const auto* pSrc = reinterpret_cast<const BYTE*>(pHeader);
    std::memcpy(pCopy, pSrc, prefix);
    const auto height = static_cast<std::size_t>(shape.height);
    // Copy row r comes from source row height - 1 - r. Example with 3 rows: row 0 from row 2, row
    // 1 from row 1, row 2 from row 0. Rows of 0 bytes, from an unsupported depth, copy nothing.
    for (std::size_t r = 0; r < height; ++r)
        std::memcpy(pCopy + prefix + r * rowBytes, pSrc + prefix + (height - 1 - r) * rowBytes, rowBytes);
    return pCopy;
}

BYTE* CreateDIB8(int nWidth, int nHeight)
{
    return CreateDIB(nWidth, nHeight, 8);
}

BYTE* CreateDIB24(int nWidth, int nHeight)
{
    return CreateDIB(nWidth, nHeight, 24);
}

BYTE* CreateDIB32(int nWidth, int nHeight)
{
    return CreateDIB(nWidth, nHeight, 32);
}

BYTE* GetCoreDIBBits(BITMAPCOREHEADER* pHeader)
{
    if (!pHeader)
        return nullptr;
    const UINT bitCount = pHeader->bcBitCount;
    // Same table size as ShapeOf's core case, but the offset starts from bcSize as stored rather
    // than from 12.
    const std::size_t table = bitCount < 16 ? 3 * (std::size_t{1} << bitCount) : 0;
    return reinterpret_cast<BYTE*>(pHeader) + pHeader->bcSize + table;
}

MCBitmap::MCBitmap(const QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    // BGR888 rows hold B, G, R bytes, the DIB's own order, so rows can be copied whole. Any
    // conversion works on a copy and leaves the caller's image unchanged.
    const QImage locked = bitmap.format() == QImage::Format_BGR888 ? bitmap
                                                                   : bitmap.convertToFormat(QImage::Format_BGR888);
    if (locked.isNull())
        return;
    const int width = locked.width();
    const int height = locked.height();
    BYTE* pDIB = CreateDIB24(width, height);
    if (!pDIB)
        return;
    const std::size_t rowBytes = RowBytesOf(static_cast<std::uint64_t>(width), 24);
    BYTE* pBits = pDIB + sizeof(BITMAPINFOHEADER);
    // Only 3 x width bytes per row are copied, and the padding stays zero from CreateDIB's calloc.
    // Image row y goes to DIB row height - 1 - y.
    for (int y = 0; y < height; ++y)
        std::memcpy(pBits + rowBytes * static_cast<std::size_t>(height - 1 - y), locked.constScanLine(y),
                    3 * static_cast<std::size_t>(width));
    m_pDIB = pDIB;
    // Any failure before this point leaves m_pDIB null and m_nSize 0.
    m_nSize = GetDIBSize(reinterpret_cast<const BITMAPINFOHEADER*>(m_pDIB));
}

MCBitmap::MCBitmap(const MCImage* pImage)
{
    if (!pImage || !pImage->m_pData)
        return;
    // Render gives null for depths it does not render, and m_nSize then stays 0.
    m_pDIB = Render(*pImage);
    if (m_pDIB)
        m_nSize = GetDIBSize(reinterpret_cast<const BITMAPINFOHEADER*>(m_pDIB));
}

MCBitmap::~MCBitmap()
{
    // std::free does nothing for null, so an object without a DIB needs no check here.
    std::free(m_pDIB);
}

BYTE* MCBitmap::GetBits()
{
    if (!m_pDIB)
        return nullptr;
    auto* pHeader = reinterpret_cast<BITMAPINFOHEADER*>(m_pDIB);
    // The core form's table has 3-byte entries, so its pixels start at a different offset from the
    // info form's prefix.
    if (IsCoreHeader(pHeader))
        return GetCoreDIBBits(reinterpret_cast<BITMAPCOREHEADER*>(m_pDIB));
    return m_pDIB + ShapeOf(pHeader).prefixBytes;
}
