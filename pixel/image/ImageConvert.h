#pragma once
// Converters between image depths and colour models. Each reads a source block and returns a
// new malloc'd block that the caller owns, or null (null source, unsupported input, a block
// above the size cap, or a failed allocation). None changes its source.
#include "pixel/image/MCImage.h"

/// What a depth conversion of MCImage asks for.
enum class ImageTarget : int { Bits8, Bits16, Bits24, Bits32, Gray, Paletted, Indexed8 };

/// The conversion of pSrc to target by the rule for its layout (depth, 16-bit gray or
/// paletted, 32-bit colour or gray). Null when the rule refuses, the depth is unknown or the
/// conversion fails; also null, with *pbKept set, when the source already is what target asks.
BYTE* ConvertImageTo(const MCIMAGEHEADER* pSrc, ImageTarget target, bool* pbKept = nullptr);

BYTE* ConvertImage8To16(const MCIMAGEHEADER* pSrc);
BYTE* ConvertImage8To24(const MCIMAGEHEADER* pSrc);
BYTE* ConvertImage8To32(const MCIMAGEHEADER* pSrc);
/// Gray samples through the image's window; paletted samples become the gray of their entry.
BYTE* ConvertImage16To8(const MCIMAGEHEADER* pSrc);
/// 16-bit gray samples to indices into a 256-entry gray ramp, through the image's window.
BYTE* ConvertImage16ToPaletted(const MCIMAGEHEADER* pSrc);
/// Gray samples stretched from the image's range (its window when the range is inverted).
BYTE* ConvertImage16To24(const MCIMAGEHEADER* pSrc);
/// Gray samples through the image's window.
BYTE* ConvertImage16To32(const MCIMAGEHEADER* pSrc);
BYTE* ConvertImage24To16(const MCIMAGEHEADER* pSrc);
BYTE* ConvertImage24To32(const MCIMAGEHEADER* pSrc);
BYTE* ConvertImage32To16(const MCIMAGEHEADER* pSrc);
BYTE* ConvertImage32To24(const MCIMAGEHEADER* pSrc);
/// 32-bit gray samples stretched from the image's range (its window when the range is inverted).
BYTE* ConvertImageGray32To24(const MCIMAGEHEADER* pSrc);
/// 32-bit gray samples to 8-bit gray through the image's window.
BYTE* ConvertImageGray32To8(const MCIMAGEHEADER* pSrc);
/// An 8-bit gray image (8-bit colour palettes are replaced by the gray ramp, indices kept);
/// 16-bit and gray 32-bit images are copied unchanged.
BYTE* ConvertImageToGray8(const MCIMAGEHEADER* pSrc);
/// A 24-bit copy in which every pixel's three bytes hold its luminance.
BYTE* DesaturateImage(const MCIMAGEHEADER* pSrc);
/// An 8-bit image with a palette of at most 256 colours from a 24-bit or colour 32-bit block.
BYTE* QuantizeImageTo8Bit(const MCIMAGEHEADER* pSrc);
/// An 8-bit indexed image of any depth.
BYTE* ConvertImageToIndexed8(const MCIMAGEHEADER* pSrc);
/// Interleaved 24-bit to planar (R, G, B planes) or interleaved.
BYTE* ConvertImagePlanar(const MCIMAGEHEADER* pSrc, bool bPlanar);
/// Interleaved 24-bit RGB to YBR_FULL, planar or interleaved.
BYTE* ConvertImageRGBToYBRFull(const MCIMAGEHEADER* pSrc, bool bPlanar);
