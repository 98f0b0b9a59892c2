/*
 * MCImage's conversions hand the current header to a free converter that builds a new block, and
 * only a non-null result replaces the image's block. Install frees the old block, takes the new
 * one and gives its size. A failed conversion therefore returns 0 and leaves the image exactly as
 * it was.
 */
#include "pixel/image/MCImage.h"

#include "pixel/image/ImageBlock.h"
#include "pixel/image/ImageConvert.h"

#include <cstring>

// Conversions leave the image untouched unless the new block exists; then it replaces the old.

UINT MCImage::ConvertByTable(ImageTarget target)
{
    bool bKept = false;
    BYTE* pBlock = ConvertImageTo(Header(), target, &bKept);
    // The block already has the target form, so the current size is returned and nothing is
    // installed.
    if (bKept)
        return m_nSize;
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertTo8Bit()
{
    return ConvertByTable(ImageTarget::Bits8);
}
UINT MCImage::ConvertTo16Bit()
{
    return ConvertByTable(ImageTarget::Bits16);
}
UINT MCImage::ConvertTo24Bit()
{
    return ConvertByTable(ImageTarget::Bits24);
}
UINT MCImage::ConvertTo32Bit()
{
    return ConvertByTable(ImageTarget::Bits32);
}
UINT MCImage::ConvertToGray()
{
    return ConvertByTable(ImageTarget::Gray);
}
UINT MCImage::ConvertToPaletted()
{
    return ConvertByTable(ImageTarget::Paletted);
}

UINT MCImage::SetPlanar(bool bPlanar)
{
    BYTE* pBlock = ConvertImagePlanar(Header(), bPlanar);
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertToYBRFull(bool bPlanar)
{
    BYTE* pBlock = ConvertImageRGBToYBRFull(Header(), bPlanar);
    return pBlock ? Install(pBlock) : 0;
}

bool MCImage::SetPalette(const BYTE* pEntries)
{
    if (!m_pData || !pEntries)
        return false;
    BYTE* pBlock = ConvertImageTo(Header(), ImageTarget::Indexed8);
    if (!pBlock)
        return false;
    // The 256 four-byte entries (1024 bytes) are copied into the new block before Install, so a
    // failure above leaves the old palette and pixels untouched.
    std::memcpy(HeaderOf(pBlock)->Palette(), pEntries, 1024);
    Install(pBlock);
    return true;
}
