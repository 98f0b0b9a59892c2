#pragma once
// JPEG-LS streams in memory: one frame decoded into pixel-interleaved samples, one frame
// encoded from them. Plain functions over the codec library; nothing of it shows here.
#include "pixel/codec/CodedImage.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>

/// The frame a JPEG-LS stream must hold to fill a native frame: its width, height, components
/// and bytes a sample (1 up to 8 bits a sample, 2 above).
struct JpegLsFrameShape
{
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    int nComponents = 0;
    int nBytesPerSample = 0;
};

/// Decodes the stream pSrc[0, nSrc) into pDest, which holds exactly nDest bytes: rows top to
/// bottom, components interleaved pixel by pixel whatever the stream's own interleave mode,
/// two-byte samples little-endian. False, with pDest unspecified, when the stream cannot be
/// decoded or its frame is not exactly shape and nDest bytes. A frame header that describes
/// another frame is refused before anything is decoded; pCoded, when given, then receives what
/// it describes, with bMismatch set. Never throws.
bool DecodeJpegLsFrame(const BYTE* pSrc, std::size_t nSrc, const JpegLsFrameShape& shape, BYTE* pDest,
                       std::size_t nDest, CodedImage* pCoded = nullptr) noexcept;

/// Custom thresholds of the coder; all 0 selects the library's defaults.
struct JpegLsThresholds
{
    int nMaxValue = 0;
    int nT1 = 0;
    int nT2 = 0;
    int nT3 = 0;
    int nReset = 0;
};

/// How a frame is coded. Interleave modes: 0 none (component by component), 1 line, 2 sample.
/// Colour transforms: 0 none, 1 to 3 the HP transforms. nBytesPerLine 0 is the packed row.
struct JpegLsParameters
{
    int nWidth = 0;
    int nHeight = 0;
    int nBitsPerSample = 0;
    int nBytesPerLine = 0;
    int nComponents = 0;
    int nAllowedLossyError = 0;
    int nInterleaveMode = 0;
    int nColorTransform = 0;
    JpegLsThresholds thresholds;
};

/// Codes the nPixels bytes at pPixels (laid out as params describe, components interleaved
/// pixel by pixel when the interleave mode is not 0) as one JPEG-LS stream. On true *ppOut is a
/// new malloc block of *pnOut bytes (never 0) that the caller frees; on false both are null
/// and 0. The output block is sized by the coder's own estimate and grows when that is short.
/// Never throws.
bool EncodeJpegLsFrame(const BYTE* pPixels, std::size_t nPixels, const JpegLsParameters& params, BYTE** ppOut,
                       std::size_t* pnOut) noexcept;
