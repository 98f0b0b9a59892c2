#pragma once
// In-memory JPEG coding over the IJG library with its lossless process, built for 8, 12 and
// 16-bit samples. Samples in memory run row by row from the top, components interleaved
// (R, G, B for colour); 8-bit samples take one byte, wider ones one little-endian word.
#include "platform/WinTypes.h"

#include <cstddef>

/// What the first frame header (SOF) of a JPEG stream says.
struct JpegStreamInfo
{
    int nPrecision = 0;     ///< bits a sample, 2 to 16
    bool bLossless = false; ///< the lossless process (SOF3, 7, 11, 15)
    UINT nWidth = 0;
    UINT nHeight = 0; ///< 0 when the stream defines it later (not decodable here)
    int nComponents = 0;
};

/// Walks the markers from the start-of-image marker, which must open the data, to the first
/// frame header. False when there is none before the end of the data or the end-of-image
/// marker, or when a marker runs past the end. Reads nothing outside the nLength bytes.
bool ReadJpegStreamInfo(const void* pSource, std::size_t nLength, JpegStreamInfo* pInfo);

/// Encodes one image. nDepth 8 (gray bytes) and 24 (R, G, B bytes) use the 8-bit build,
/// 12 the 12-bit and 16 the 16-bit build (gray words; bits above the depth are ignored).
/// nQuality 0 codes lossless (first-order predictor), 1 to 100 lossy at that quality, 4:2:2
/// YCbCr for colour; the 16-bit build codes only lossless. On success *ppOut is a new malloc
/// block (the caller frees it) of *pnOut bytes. False, with the outputs untouched, for another
/// depth, lossy 16-bit coding, sides outside 1 to 65500 and any library error.
bool JpegEncodeMemory(const void* pPixels, int nWidth, int nHeight, UINT nDepth, BYTE nQuality, BYTE** ppOut,
                      std::size_t* pnOut);

/// Decodes one stream into pDest with the build its frame header asks for (lossy: 8-bit up to
/// 8 bits, 12-bit up to 12; lossless: 8-bit up to 8 bits, else 16-bit). nDepth is the width
/// of a destination sample: 8 (bytes; streams above 8 bits are refused) or 16 (words).
/// Lossless colour samples come out as stored; lossy colour comes out as RGB. False for any
/// library error, when the decoded image does not fit nDestSize bytes, and when a scan ends
/// before its samples do (a stream cut short, which the library would complete with made-up
/// samples); the destination may then hold part of the image. A stream that lacks only its
/// end-of-image marker still decodes.
bool JpegDecodeMemory(const void* pSource, std::size_t nSourceLength, UINT nDepth, void* pDest, std::size_t nDestSize);
