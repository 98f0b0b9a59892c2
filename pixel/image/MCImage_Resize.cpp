#include "pixel/image/MCImage.h"

#include "pixel/image/ImageResize.h"

// A resize that fails leaves the image as it was; only a new block replaces the old one.

bool MCImage::Resize(UINT nWidth, UINT nHeight, int nMethod)
{
    if (!m_pData)
        return false;
    BYTE* pBlock = nullptr;
    if (nMethod == 0)
        pBlock = ResizeImageNearest(Header(), nWidth, nHeight);
    else if (nMethod == 1)
        pBlock = ResizeImageBilinear(Header(), nWidth, nHeight);
    if (!pBlock)
        return false;
    Install(pBlock);
    return true;
}

bool MCImage::ResizeCanvas(int nWidth, int nHeight, UINT nAnchor)
{
    if (!m_pData)
        return false;
    BYTE* pBlock = ResizeImageCanvas(Header(), nWidth, nHeight, nAnchor);
    if (!pBlock)
        return false;
    Install(pBlock);
    return true;
}
