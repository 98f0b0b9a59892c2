#pragma once
// The packed image buffer: one heap block holding a 42-byte header, the palette of the depths
// that have one, then the pixels (rows top first, no row padding). Blocks are allocated with
// malloc and freed with free by whoever owns them.
#include "platform/WinTypes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

class QImage;
enum class ImageTarget : int;

static_assert(std::endian::native == std::endian::little, "image blocks are little-endian in memory");

/// Layout codes. Only 16-bit (1 or 3: paletted colour) and 32-bit (6: gray samples) images
/// are told apart by them; for 8-bit and 24-bit images the code carries no meaning.
enum MCIMAGE_LAYOUT : std::uint32_t {
    MCIMAGE_INDEXED8 = 0,
    MCIMAGE_PALETTE = 1,
    MCIMAGE_GRAY16 = 2,
    MCIMAGE_PALETTE16 = 3,
    MCIMAGE_RGB24 = 4,
    MCIMAGE_RGB32 = 5,
    MCIMAGE_GRAY32 = 6,
};

/// The block header, byte for byte. Most fields are unaligned, so code reads and writes them
/// through the accessors below (memcpy), never through references or pointers to the fields.
#pragma pack(push, 1)
struct MCIMAGEHEADER
{
    std::uint32_t nWidth;
    std::uint32_t nHeight;
    std::uint8_t nBitsPerPixel; ///< 8, 16, 24 or 32
    std::uint8_t bMonochrome1;  ///< frame came from MONOCHROME1 data
    std::uint8_t bSigned;       ///< 16-bit and gray 32-bit samples are signed
    std::uint8_t reserved;
    std::uint32_t nLayout; ///< MCIMAGE_LAYOUT
    std::uint16_t nPlanar; ///< 24-bit: 1 = three planes
    std::uint32_t nPixelBytes;
    std::int32_t nWindowCenter;
    std::int32_t nWindowWidth;
    std::int32_t nMinValue;
    std::int32_t nMaxValue;
    std::uint32_t nPaletteEntries; ///< 16-bit: entries of the palette (0 = none)

    UINT Width() const noexcept { return Load<UINT>(offsetof(MCIMAGEHEADER, nWidth)); }
    void SetWidth(UINT v) noexcept { Store(offsetof(MCIMAGEHEADER, nWidth), v); }
    UINT Height() const noexcept { return Load<UINT>(offsetof(MCIMAGEHEADER, nHeight)); }
    void SetHeight(UINT v) noexcept { Store(offsetof(MCIMAGEHEADER, nHeight), v); }
    BYTE Bits() const noexcept { return Load<BYTE>(offsetof(MCIMAGEHEADER, nBitsPerPixel)); }
    void SetBits(BYTE v) noexcept { Store(offsetof(MCIMAGEHEADER, nBitsPerPixel), v); }
    BYTE Monochrome1() const noexcept { return Load<BYTE>(offsetof(MCIMAGEHEADER, bMonochrome1)); }
    void SetMonochrome1(BYTE v) noexcept { Store(offsetof(MCIMAGEHEADER, bMonochrome1), v); }
    BYTE Signed() const noexcept { return Load<BYTE>(offsetof(MCIMAGEHEADER, bSigned)); }
    void SetSigned(BYTE v) noexcept { Store(offsetof(MCIMAGEHEADER, bSigned), v); }
    UINT Layout() const noexcept { return Load<UINT>(offsetof(MCIMAGEHEADER, nLayout)); }
    void SetLayout(UINT v) noexcept { Store(offsetof(MCIMAGEHEADER, nLayout), v); }
    WORD Planar() const noexcept { return Load<WORD>(offsetof(MCIMAGEHEADER, nPlanar)); }
    void SetPlanar(WORD v) noexcept { Store(offsetof(MCIMAGEHEADER, nPlanar), v); }
    UINT PixelBytes() const noexcept { return Load<UINT>(offsetof(MCIMAGEHEADER, nPixelBytes)); }
    void SetPixelBytes(UINT v) noexcept { Store(offsetof(MCIMAGEHEADER, nPixelBytes), v); }
    int WindowCenter() const noexcept { return Load<int>(offsetof(MCIMAGEHEADER, nWindowCenter)); }
    void SetWindowCenter(int v) noexcept { Store(offsetof(MCIMAGEHEADER, nWindowCenter), v); }
    int WindowWidth() const noexcept { return Load<int>(offsetof(MCIMAGEHEADER, nWindowWidth)); }
    void SetWindowWidth(int v) noexcept { Store(offsetof(MCIMAGEHEADER, nWindowWidth), v); }
    int MinValue() const noexcept { return Load<int>(offsetof(MCIMAGEHEADER, nMinValue)); }
    void SetMinValue(int v) noexcept { Store(offsetof(MCIMAGEHEADER, nMinValue), v); }
    int MaxValue() const noexcept { return Load<int>(offsetof(MCIMAGEHEADER, nMaxValue)); }
    void SetMaxValue(int v) noexcept { Store(offsetof(MCIMAGEHEADER, nMaxValue), v); }
    UINT PaletteEntries() const noexcept { return Load<UINT>(offsetof(MCIMAGEHEADER, nPaletteEntries)); }
    void SetPaletteEntries(UINT v) noexcept { Store(offsetof(MCIMAGEHEADER, nPaletteEntries), v); }

    /// Palette of an 8-bit (256 entries) or 16-bit (PaletteEntries() entries) block: R, G, B, 0.
    BYTE* Palette() noexcept { return reinterpret_cast<BYTE*>(this) + sizeof(MCIMAGEHEADER); }
    const BYTE* Palette() const noexcept { return reinterpret_cast<const BYTE*>(this) + sizeof(MCIMAGEHEADER); }
    BYTE* Pixels() noexcept;
    const BYTE* Pixels() const noexcept;

private:
    template <class T> T Load(std::size_t offset) const noexcept
    {
        T value;
        std::memcpy(&value, reinterpret_cast<const BYTE*>(this) + offset, sizeof value);
        return value;
    }
    template <class T> void Store(std::size_t offset, T value) noexcept
    {
        std::memcpy(reinterpret_cast<BYTE*>(this) + offset, &value, sizeof value);
    }
};
#pragma pack(pop)

static_assert(sizeof(MCIMAGEHEADER) == 42);
static_assert(alignof(MCIMAGEHEADER) == 1);
static_assert(offsetof(MCIMAGEHEADER, nWidth) == 0);
static_assert(offsetof(MCIMAGEHEADER, nHeight) == 4);
static_assert(offsetof(MCIMAGEHEADER, nBitsPerPixel) == 8);
static_assert(offsetof(MCIMAGEHEADER, bMonochrome1) == 9);
static_assert(offsetof(MCIMAGEHEADER, bSigned) == 10);
static_assert(offsetof(MCIMAGEHEADER, reserved) == 11);
static_assert(offsetof(MCIMAGEHEADER, nLayout) == 12);
static_assert(offsetof(MCIMAGEHEADER, nPlanar) == 16);
static_assert(offsetof(MCIMAGEHEADER, nPixelBytes) == 18);
static_assert(offsetof(MCIMAGEHEADER, nWindowCenter) == 22);
static_assert(offsetof(MCIMAGEHEADER, nWindowWidth) == 26);
static_assert(offsetof(MCIMAGEHEADER, nMinValue) == 30);
static_assert(offsetof(MCIMAGEHEADER, nMaxValue) == 34);
static_assert(offsetof(MCIMAGEHEADER, nPaletteEntries) == 38);

/// The largest image block the pixel layer makes; anything larger is refused.
inline constexpr std::uint64_t kMaxImageBlock = std::uint64_t{1} << 31;

/// Offset of the pixels: 1066 for 8-bit, 42 + 4 x palette entries for 16-bit, 42 otherwise.
std::uint64_t ImagePixelOffset(const MCIMAGEHEADER& header) noexcept;
/// Pixel offset + bits / 8 x width x height, in 64 bits (never overflows).
std::uint64_t ImageBlockSize(const MCIMAGEHEADER& header) noexcept;

/// Gray value of a colour: trunc(0.299 R + 0.587 G + 0.114 B + 0.5) in double precision,
/// limited to 0..255. Computed per pixel: the arithmetic costs about what one miss in a stored
/// 16 MB table does, and no process pays for building such a table or faulting it in.
inline BYTE GrayOf(BYTE r, BYTE g, BYTE b) noexcept
{
    const double gray = std::trunc(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
    return static_cast<BYTE>(std::clamp(gray, 0.0, 255.0));
}

/// The gray value of every 24-bit colour, indexed R x 65536 + G x 256 + B; each look-up
/// computes GrayOf, so the table needs no storage and no build.
struct GrayTable
{
    BYTE operator[](std::size_t nColour) const noexcept
    {
        return GrayOf(static_cast<BYTE>(nColour >> 16), static_cast<BYTE>(nColour >> 8), static_cast<BYTE>(nColour));
    }
};
inline constexpr GrayTable g_GrayTable{};
/// Always set: the gray values need no build, so every reader may use them at once.
inline const std::atomic<bool> g_bGrayTableReady{true};

/// Allocators of empty blocks (pixels zeroed). Negative sizes and blocks above the cap give null.
BYTE* AllocImageGray8(int nWidth, int nHeight);
BYTE* AllocImageGray16(int nWidth, int nHeight);
BYTE* AllocImageRGB24(int nWidth, int nHeight);
BYTE* AllocImageRGB32(int nWidth, int nHeight);
BYTE* AllocImageGray32(int nWidth, int nHeight);

/// A zero-filled block of the given depth with width, height, depth, pixel bytes and palette
/// entries set (16-bit: room for nEntries palette entries). Null above the cap.
BYTE* AllocImageBlock(std::uint64_t nWidth, std::uint64_t nHeight, BYTE nBits, UINT nEntries);

/// Copies the block (size by the block size rule) and stores its size in *pnSize; null and
/// a size of 0 for a null source or a failed allocation. The caller frees the copy.
BYTE* CloneImageData(const MCIMAGEHEADER* pSrc, UINT* pnSize);

/// False for null; 32-bit: true unless gray; 24-bit: true; 16-bit: layout 1 or 3; 8-bit: true
/// when a palette entry is not the identity gray ramp's (entry i gray level i), so that a gray
/// palette in another order is shown and filtered through its entries.
bool IsColorImage(const MCIMAGEHEADER* pHeader);
/// Whether an 8-bit image's palette has an entry that is not gray (false for other depths and
/// for null): a gray palette in any order has none.
bool HasColorEntries(const MCIMAGEHEADER* pHeader);

/// Recomputes nMinValue and nMaxValue from the samples; nothing for null.
void UpdateImageMinMax(MCIMAGEHEADER* pHeader);

/// The gray sample values that are pixel padding: lo to hi, both included, as the samples are
/// read (signed or unsigned). Empty (lo above hi) when there is no padding.
struct SamplePadding
{
    std::int64_t lo = 1;
    std::int64_t hi = 0;

    bool Empty() const noexcept { return lo > hi; }
    bool Holds(std::int64_t v) const noexcept { return lo <= v && v <= hi; }
};

/// The packed image buffer object. Copies are deep; an image that cannot get its block is empty.
class MCImage
{
public:
    /// A block of depth nBits (layout code 0) with pixels copied from pPixels, or zeroed when it
    /// is null. When nMin and nMax are both 0 they are computed from the samples.
    MCImage(const void* pPixels, UINT nWidth, UINT nHeight, BYTE nBits, BYTE bSigned, int nMin, int nMax, int nCenter,
            int nWindow);
    /// A 32-bit gray block; the values are stored as given.
    MCImage(const void* pPixels, UINT nWidth, UINT nHeight, BYTE bSigned, int nMin, int nMax, int nCenter, int nWindow);
    /// A 16-bit block with nEntries palette entries (pRed[i], pGreen[i], pBlue[i]); paletted when
    /// nEntries is above 0, gray otherwise. pPixels16 must not be null; the tables must hold
    /// nEntries values.
    MCImage(const void* pPixels16, UINT nWidth, UINT nHeight, UINT nEntries, const BYTE* pRed, const BYTE* pGreen,
            const BYTE* pBlue);
    /// A 24-bit RGB block from a bitmap; a null bitmap leaves the image empty.
    explicit MCImage(const QImage& bitmap);
    MCImage(const MCImage& other);
    /// Deep copy; when the copy cannot be made the image ends empty, as a failed copy
    /// construction does.
    MCImage& operator=(const MCImage& other);
    virtual ~MCImage();

    MCIMAGEHEADER* Header() noexcept { return reinterpret_cast<MCIMAGEHEADER*>(m_pData); }
    const MCIMAGEHEADER* Header() const noexcept { return reinterpret_cast<const MCIMAGEHEADER*>(m_pData); }

    /// 16-bit: layout 1 or 3; 8-bit: a palette entry is not gray; otherwise false.
    bool HasColorPalette() const;

    // Conversions. Each returns the new block size, or 0 when there is no block, the depth is
    // unsupported or the conversion fails; on 0 the image keeps its block.
    UINT ConvertTo8Bit();
    UINT ConvertTo16Bit();
    UINT ConvertTo24Bit();
    UINT ConvertTo32Bit();
    UINT ConvertToGray();
    UINT ConvertToPaletted();
    /// Interleaved 24-bit images only.
    UINT SetPlanar(bool bPlanar);
    /// Interleaved 24-bit images only.
    UINT ConvertToYBRFull(bool bPlanar);
    /// Makes the image 8-bit indexed with the 256 four-byte entries at pEntries. False, with the
    /// image unchanged, when there is no block or the indexed copy cannot be made.
    bool SetPalette(const BYTE* pEntries);

    /// nMethod 0 nearest neighbour, 1 bilinear. False, with the image unchanged, for another
    /// method or when the resampler fails.
    bool Resize(UINT nWidth, UINT nHeight, int nMethod);
    /// Crops or pads to nWidth x nHeight placed by nAnchor (0..8; above 8 keeps the image).
    /// False, with the image unchanged, when the resampler fails.
    bool ResizeCanvas(int nWidth, int nHeight, UINT nAnchor);

    BYTE* m_pData = nullptr; ///< the block; malloc'd, owned; null when empty
    UINT m_nSize = 0;        ///< block size in bytes; 0 when empty
    int m_nColorMap = 0;     ///< -1 own palette, 0 gray ramp, 1..11 false-colour maps

private:
    /// Frees the current block and takes pBlock (non-null); returns the new size.
    UINT Install(BYTE* pBlock);
    /// The conversion the rule table names for this block's layout: the size kept when the
    /// block already is the target, the new size, or 0 with the block kept.
    UINT ConvertByTable(ImageTarget target);
};
