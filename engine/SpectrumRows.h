#pragma once
// Row bodies of the spectrum filters and edits. Each works on row y of one plane pair (real and
// imaginary planes of width values a row) and touches nothing else, so the rows of a pass can
// run in parallel.
#include <cstddef>

class MCRegion;

/// Both values of (x, y) times pMask[y x width + x].
void MultiplyMask2DRow(double* pRe, double* pIm, const double* pMask, std::size_t width, std::size_t y);
/// Both values of (x, y) times pRowMask[x].
void MultiplyRowMaskRow(double* pRe, double* pIm, const double* pRowMask, std::size_t width, std::size_t y);
/// Both values of (x, y) times pColumnMask[y].
void MultiplyColumnMaskRow(double* pRe, double* pIm, const double* pColumnMask, std::size_t width, std::size_t y);
/// Both values become 0 where the region's mask selects (x, y) (byte 255 or 128); points
/// outside the mask are never selected, nor is anything of a region without a mask.
void ClearRegionRow(double* pRe, double* pIm, const MCRegion& region, std::size_t width, std::size_t y);
