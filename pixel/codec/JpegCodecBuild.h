#pragma once
// The per-build members of the JPEG adapter (pixel/JpegCodec.h), one set per IJG build. Only
// the adapter and its tests call them directly.
#include "platform/WinTypes.h"

#include <cstddef>

// nDepth (8-bit build only): 8 gray or 24 RGB. nPredictor: the lossless selection value 1 to 7
// used when nQuality is 0. Results and ownership as JpegEncodeMemory.
bool JpegEncode8(const void* pPixels, int nWidth, int nHeight, UINT nDepth, BYTE nQuality, int nPredictor, BYTE** ppOut,
                 std::size_t* pnOut);
bool JpegEncode12(const void* pPixels, int nWidth, int nHeight, UINT nDepth, BYTE nQuality, int nPredictor,
                  BYTE** ppOut, std::size_t* pnOut);
bool JpegEncode16(const void* pPixels, int nWidth, int nHeight, UINT nDepth, BYTE nQuality, int nPredictor,
                  BYTE** ppOut, std::size_t* pnOut);

// nDestBytes: 1 or 2 bytes a destination sample (the 12- and 16-bit builds need 2). Results as
// JpegDecodeMemory.
bool JpegDecode8(const void* pSource, std::size_t nSourceLength, void* pDest, std::size_t nDestSize, int nDestBytes);
bool JpegDecode12(const void* pSource, std::size_t nSourceLength, void* pDest, std::size_t nDestSize, int nDestBytes);
bool JpegDecode16(const void* pSource, std::size_t nSourceLength, void* pDest, std::size_t nDestSize, int nDestBytes);
