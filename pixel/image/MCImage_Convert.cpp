#include "pixel/image/MCImage.h"

#include "pixel/image/ImageBlock.h"
#include "pixel/image/ImageConvert.h"

#include <cstring>

// Conversions leave the image untouched unless the new block exists; then it replaces the old.

UINT MCImage::ConvertTo8Bit()
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return 0;
    BYTE* pBlock = nullptr;
    switch (pHeader->Bits()) {
    case 8:
        return m_nSize;
    case 16:
        pBlock = ConvertImage16To8(pHeader);
        break;
    case 24:
        pBlock = DesaturateImage(pHeader);
        break;
    case 32:
        // Gray 32-bit samples are not colours: they go through the window as 16-bit ones do.
        pBlock = IsGray32Image(*pHeader) ? ConvertImageGray32To8(pHeader) : QuantizeImageTo8Bit(pHeader);
        break;
    default:
        return 0;
    }
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertTo16Bit()
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return 0;
    BYTE* pBlock = nullptr;
    switch (pHeader->Bits()) {
    case 8:
        pBlock = ConvertImage8To16(pHeader);
        break;
    case 16:
        return m_nSize;
    case 24:
        pBlock = ConvertImage24To16(pHeader);
        break;
    case 32:
        // No rule narrows 32-bit gray samples to 16 bits without losing them; refused.
        if (IsGray32Image(*pHeader))
            return 0;
        pBlock = ConvertImage32To16(pHeader);
        break;
    default:
        return 0;
    }
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertTo24Bit()
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return 0;
    BYTE* pBlock = nullptr;
    switch (pHeader->Bits()) {
    case 8:
        pBlock = ConvertImage8To24(pHeader);
        break;
    case 16:
        pBlock = ConvertImage16To24(pHeader);
        break;
    case 24:
        return m_nSize;
    case 32:
        pBlock = IsGray32Image(*pHeader) ? ConvertImageGray32To24(pHeader) : ConvertImage32To24(pHeader);
        break;
    default:
        return 0;
    }
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertTo32Bit()
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return 0;
    BYTE* pBlock = nullptr;
    switch (pHeader->Bits()) {
    case 8:
        pBlock = ConvertImage8To32(pHeader);
        break;
    case 16:
        pBlock = ConvertImage16To32(pHeader);
        break;
    case 24:
        pBlock = ConvertImage24To32(pHeader);
        break;
    case 32:
        return m_nSize;
    default:
        return 0;
    }
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertToGray()
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return 0;
    BYTE* pBlock = ConvertImageToGray8(pHeader);
    return pBlock ? Install(pBlock) : 0;
}

UINT MCImage::ConvertToPaletted()
{
    const MCIMAGEHEADER* pHeader = Header();
    if (!pHeader)
        return 0;
    BYTE* pBlock = nullptr;
    switch (pHeader->Bits()) {
    case 8:
        return m_nSize;
    case 16:
        if (IsPaletteLayout(pHeader->Layout()))
            return m_nSize;
        pBlock = ConvertImage16ToPaletted(pHeader);
        break;
    case 24:
        pBlock = QuantizeImageTo8Bit(pHeader);
        break;
    case 32:
        pBlock = IsGray32Image(*pHeader) ? ConvertImageGray32To8(pHeader) : QuantizeImageTo8Bit(pHeader);
        break;
    default:
        return 0;
    }
    return pBlock ? Install(pBlock) : 0;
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
    BYTE* pBlock = ConvertImageToIndexed8(Header());
    if (!pBlock)
        return false;
    std::memcpy(HeaderOf(pBlock)->Palette(), pEntries, 1024);
    Install(pBlock);
    return true;
}
