#pragma once
// The image in the power-of-two frame of its spectrum, and back: an image of any size is placed
// in the centre of the frame, whose margins repeat it mirrored at its edges (the edge sample
// itself repeated: c b a | a b c | c b a), and the final image is the frame's centre cut out.
// No sample is resampled either way, so a step that changes nothing gives every sample back.
// The image starts (frame - image) / 2 samples from the frame's left and top, rounded down.
#include "platform/WinTypes.h"

#include <QImage>

#include <cstddef>

class MCImage;

/// Where an image of n samples starts in a frame of n2 (n2 >= n): (n2 - n) / 2, rounded down.
inline std::size_t CentreMargin(std::size_t n2, std::size_t n)
{
    return n2 > n ? (n2 - n) / 2 : 0;
}

/// The sample of an image of n samples (n >= 1) that frame position t shows when the image
/// starts at margin: t - margin reflected at the image's edges, the edge sample repeated.
std::size_t MirroredIndex(std::size_t t, std::size_t margin, std::size_t n);

/// Fills the w2 x h2 pixels at pOut (rows stride2 bytes apart) with the w x h pixels at pIn
/// (rows stride bytes apart) in the centre and mirrored in the margins; pixelBytes bytes a
/// pixel. w2 >= w >= 1 and h2 >= h >= 1. Rows run in parallel.
void MirrorPadPixels(const BYTE* pIn, std::size_t stride, std::size_t w, std::size_t h, BYTE* pOut, std::size_t stride2,
                     std::size_t w2, std::size_t h2, std::size_t pixelBytes);

/// Fills the w x h pixels at pOut with the centre w x h pixels of the w2 x h2 pixels at pIn
/// (w2 >= w, h2 >= h), cut as MirrorPadPixels placed them. Rows run in parallel.
void CentreCutPixels(const BYTE* pIn, std::size_t stride2, std::size_t w2, std::size_t h2, BYTE* pOut,
                     std::size_t stride, std::size_t w, std::size_t h, std::size_t pixelBytes);

/// A copy of the frame in the centre of width x height, mirrored in the margins: its header
/// (range, window, sign, layout), palette and colour map with the new size. The samples keep
/// their values, so the range stays true. Null when a side is smaller than the frame's, the
/// frame has no complete block, or memory runs out. The caller deletes it.
MCImage* MirrorPaddedImage(const MCImage* pSource, UINT width, UINT height);
/// The centre width x height of the frame as a new frame with its header, palette and colour
/// map (the range fields as the frame had them). Null when a side is larger than the frame's,
/// the frame has no complete block, or memory runs out.
MCImage* CentreCutImage(const MCImage* pSource, UINT width, UINT height);

/// The bitmap in the centre of width x height, mirrored in the margins, in its own format
/// (8, 24 or 32 bits a pixel) with its colour table. Null when a side is smaller than the
/// bitmap's, for another depth, or when memory runs out.
QImage* MirrorPadBitmap(const QImage* pSource, std::size_t width, std::size_t height);
/// The centre width x height of the bitmap in its own format with its colour table. Null when
/// a side is larger than the bitmap's, for another depth, or when memory runs out.
QImage* CentreCutBitmap(const QImage* pSource, std::size_t width, std::size_t height);
