#pragma once
// Packed device-independent bitmaps (DIBs): a BITMAPINFOHEADER, the colour table of the
// indexed depths and the pixel rows, bottom row first, each row padded to 4 bytes, in one
// malloc'd block. The structures are data formats, byte for byte.
#include "platform/WinTypes.h"

#include <array>
#include <cstddef>

class MCImage;
class QImage;

struct BITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; ///< positive: rows stored bottom row first
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);

/// The 12-byte header of the oldest DIBs, whose colour entries are 3 bytes B, G, R.
struct BITMAPCOREHEADER
{
    DWORD bcSize;
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12);

struct RGBQUAD
{
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;

/// Twelve maps of 256 entries R, G, B, 0 for gray levels: 0 the gray ramp, 1 to 11 false
/// colours. Indexed by MCImage::m_nColorMap and the rendered level.
using ColorMapTable = std::array<std::array<std::array<BYTE, 4>, 256>, 12>;
extern const ColorMapTable g_ColorMaps;

/// Bytes of one pixel row for 4-, 8-, 16-, 24- and 32-bit DIBs; 0 for other bit counts and null.
/// A 12-byte core header is read as such.
UINT GetDIBRowBytes(const BITMAPINFOHEADER* pHeader);
/// Header, colour table, bit-field masks and pixel rows; 0 for null or a size beyond 32 bits.
UINT GetDIBSize(const BITMAPINFOHEADER* pHeader);
/// A malloc'd copy with the pixel rows in reverse order; null for null or a failed allocation.
BYTE* CopyDIBFlipped(const BITMAPINFOHEADER* pHeader);
/// New DIBs with a 40-byte header (8-bit: a 256-entry gray-ramp colour table); pixels zeroed.
/// Negative sizes and DIBs above 2 GiB give null.
BYTE* CreateDIB8(int nWidth, int nHeight);
BYTE* CreateDIB24(int nWidth, int nHeight);
BYTE* CreateDIB32(int nWidth, int nHeight);
/// First pixel row of a DIB with a 12-byte core header; null for null.
BYTE* GetCoreDIBBits(BITMAPCOREHEADER* pHeader);

/// One DIB, made from a bitmap or rendered from an image with its window and colour map.
class MCBitmap
{
public:
    /// A 24-bit DIB of the bitmap; a null bitmap gives no DIB.
    explicit MCBitmap(const QImage& bitmap);
    /// The image rendered through its window and colour map; no DIB for a null or empty image.
    explicit MCBitmap(const MCImage* pImage);
    MCBitmap(const MCBitmap&) = delete;
    MCBitmap& operator=(const MCBitmap&) = delete;
    virtual ~MCBitmap();

    /// The first pixel row of the DIB; null without one.
    BYTE* GetBits();

    BYTE* m_pDIB = nullptr; ///< the packed DIB; malloc'd, owned; null when none was made
    UINT m_nSize = 0;       ///< GetDIBSize of the DIB; 0 without one
};
