/*
 * Scales or clears one row of a real and imaginary plane pair in place. Row y of each plane starts
 * at y × width. A 2-D mask is indexed the same way, a row mask by x alone and a column mask by y
 * alone, so one call per y covers a whole pass.
 */
#include "engine/SpectrumRows.h"

#include "engine/MCRegion.h"

#include <algorithm>

void MultiplyMask2DRow(double* pRe, double* pIm, const double* pMask, std::size_t width, std::size_t y)
{
    double* re = pRe + y * width;
    double* im = pIm + y * width;
    const double* mask = pMask + y * width;
    for (std::size_t x = 0; x < width; ++x) {
        re[x] *= mask[x];
        im[x] *= mask[x];
    }
}

void MultiplyRowMaskRow(double* pRe, double* pIm, const double* pRowMask, std::size_t width, std::size_t y)
{
    double* re = pRe + y * width;
    double* im = pIm + y * width;
    for (std::size_t x = 0; x < width; ++x) {
        re[x] *= pRowMask[x];
        im[x] *= pRowMask[x];
    }
}

void MultiplyColumnMaskRow(double* pRe, double* pIm, const double* pColumnMask, std::size_t width, std::size_t y)
{
    double* re = pRe + y * width;
    double* im = pIm + y * width;
    // One gain serves the whole row, so pColumnMask needs one entry per row, not per column.
    const double gain = pColumnMask[y];
    for (std::size_t x = 0; x < width; ++x) {
        re[x] *= gain;
        im[x] *= gain;
    }
}

void ClearRegionRow(double* pRe, double* pIm, const MCRegion& region, std::size_t width, std::size_t y)
{
    // A region with no mask or no size clears nothing, and rows at or past its height are left
    // unchanged.
    if (!region.m_pMask || region.m_nWidth <= 0 || region.m_nHeight <= 0
        || y >= static_cast<std::size_t>(region.m_nHeight))
        return;
    const std::size_t maskWidth = static_cast<std::size_t>(region.m_nWidth);
    const unsigned char* mask = region.m_pMask + y * maskWidth;
    double* re = pRe + y * width;
    double* im = pIm + y * width;
    // With width 512 and a 256-wide mask, only columns 0 to 255 can be cleared. Mask rows still
    // step by maskWidth, not width.
    const std::size_t n = std::min(width, maskWidth);
    for (std::size_t x = 0; x < n; ++x) {
        if (mask[x] == 255 || mask[x] == 128) {
            re[x] = 0.0;
            im[x] = 0.0;
        }
    }
}
