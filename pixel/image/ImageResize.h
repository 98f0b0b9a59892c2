#pragma once
// Resamplers: each reads a source block and returns a new malloc'd block of the same depth that
// the caller owns, or null (null source, a side of 0, an unsupported depth, a block above the
// size cap, or a failed allocation). None changes its source.
#include "pixel/image/MCImage.h"

/// Copies whole pixels; first and last rows and columns come from the source's first and last.
BYTE* ResizeImageNearest(const MCIMAGEHEADER* pSrc, UINT nWidth, UINT nHeight);
/// Interpolates each sample or colour channel; palette images go to ResizeImageNearest, and
/// 8-bit gray images come back with the gray ramp palette.
BYTE* ResizeImageBilinear(const MCIMAGEHEADER* pSrc, UINT nWidth, UINT nHeight);
/// What ResizeImageBilinear does to the samples of a 16-bit or 32-bit gray image when the size
/// stays: each sample limited to the range the interpolation keeps to (the header's range, or
/// the samples' own when that is empty), the range then taken from the samples. Values kept out
/// of the range never reach later steps at any size. With pixel padding (16-bit images only;
/// its values as the samples are read), the padding samples instead take the smallest of the
/// others, which keep their values and give the range; padding inside the range is found too.
/// In place; nothing for other images or a block shorter than its header says.
void LimitGraySamples(MCImage* pImage, const SamplePadding* pPadding = nullptr);
/// A copy and LimitGraySamples in one pass over the samples: fills pBlock, of source.m_nSize
/// bytes, with the source's block as LimitGraySamples would leave it, and returns true. Only
/// for 16-bit gray images: for any other (or a null pBlock) it writes nothing and returns false,
/// and the caller copies and limits in place.
bool CopyGraySamplesLimited(const MCImage& source, BYTE* pBlock, const SamplePadding* pPadding = nullptr);
/// Puts the padding back: wherever a sample of source lies within the padding, the sample at
/// the same place of pTarget becomes it. Both 16-bit gray images of one size and sign;
/// nothing otherwise, or for empty padding. One pass over the samples; the target's range
/// fields are left as they were.
void PutBackGrayPadding(const MCImage& source, MCImage* pTarget, const SamplePadding& padding);
/// Crops or pads without scaling, the old image placed by nAnchor on a 3 x 3 grid (0 top left,
/// 4 centre, 8 bottom right); above 8 an unchanged copy. Sides of 0 or below give null.
BYTE* ResizeImageCanvas(const MCIMAGEHEADER* pSrc, int nWidth, int nHeight, UINT nAnchor);
