#pragma once
// PackBits segments of RLE Lossless frames: a bounded segment decoder, the frame layout on top
// of it, and the row-wise segment encoder. Plain byte functions; the data set side lives in
// CDicomFile_Rle.cpp.
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// Size of an RLE frame header: the segment count and fifteen segment offsets.
inline constexpr std::size_t kRleHeaderSize = 64;
/// The most segments a frame header can place.
inline constexpr std::uint32_t kRleMaxSegments = 15;

/// Decodes the PackBits runs of pSrc[0, nSrc) as output bytes 0, 1, ... while fewer than
/// nCount have been produced; output byte k goes to pDest[nStart + k x nStride] when that lies
/// below nDestSize and is dropped otherwise. A run that would end past nSrc ends the segment
/// before it. Returns the number of output bytes the runs accounted for (may exceed nCount).
/// Never reads outside pSrc[0, nSrc) nor writes outside pDest[0, nDestSize).
std::size_t DecodePackBitsSegment(const BYTE* pSrc, std::size_t nSrc, BYTE* pDest, std::size_t nDestSize,
                                  std::size_t nCount, std::size_t nStart, std::size_t nStride) noexcept;

/// What one frame holds: bits allocated, samples per pixel (0 counts as 1), planar
/// configuration, pixels per frame, the native frame size and the pixels of a row (0: not
/// known, so no segment may fall short).
struct RleFrameShape
{
    int nBitsAllocated = 0;
    int nSamples = 0;
    int nPlanar = 0;
    std::uint64_t nPixels = 0;
    std::uint64_t nFrameSize = 0;
    std::uint64_t nColumns = 0;
};

/// Decodes one frame (the value of its item) into pDest, which holds shape.nFrameSize bytes
/// already zero-filled; bytes no segment reaches stay 0. 16 bits allocated need exactly two
/// segments (high bytes, then low bytes, giving little-endian samples); 8 bits allocated take
/// one segment per sample (pixel-interleaved or plane by plane by the planar configuration),
/// or segment 1 as the whole frame for one sample or a colour header without segments 2 and 3.
/// False, with pDest unspecified, for a value shorter than the header, for any other layout,
/// and when a segment ends before its plane is complete: as with native data cut short, a
/// shortfall of at most one row (and at most what the segment did give) is taken as zeros,
/// anything more is missing data, so a tiny value never stands for a whole frame.
bool DecodeRleFrame(const BYTE* pItem, std::size_t nItem, const RleFrameShape& shape, BYTE* pDest) noexcept;

/// The most bytes the PackBits coding of a row of nLength bytes takes.
constexpr std::size_t PackBitsRowBound(std::size_t nLength) noexcept
{
    return nLength + nLength / 64 + 2;
}

/// Writes the PackBits coding of one row of nLength bytes, pRow[0], pRow[nStride], ..., to pOut,
/// which has room for PackBitsRowBound(nLength) bytes, and returns the end of what it wrote.
/// Three or more equal bytes become a repeat run (up to 128 bytes); two equal bytes become one
/// only where no literal run is open or at the row's end, so pairs never split a literal run.
/// Literal runs hold up to 126 bytes (127 when they end the row). Runs never cross rows.
BYTE* EncodePackBitsRow(const BYTE* pRow, std::size_t nLength, std::size_t nStride, BYTE* pOut) noexcept;

/// Appends the PackBits coding of one row of nLength contiguous bytes to out (as above).
void EncodePackBitsRow(const BYTE* pRow, std::size_t nLength, std::vector<BYTE>& out);

/// The most bytes an RLE frame value of this shape takes (header, segments and their padding);
/// 0 for more than 15 segments or no samples, the size type's largest value when that overflows.
std::size_t RleFrameBound(std::size_t nWidth, std::size_t nHeight, int nSamples, int nBytesPerSample) noexcept;

/// Codes a native frame as an RLE frame value into pOut, which has room for RleFrameBound bytes,
/// and returns the value's length: one segment per byte of every sample, most significant byte
/// first, each segment coded row by row (nWidth bytes a row, nHeight rows) and padded with a zero
/// byte to even length. pFrame holds nSamples x nBytesPerSample x nWidth x nHeight bytes,
/// interleaved (planar 0) or plane by plane. 0 on failure (more than 15 segments, a value whose
/// offsets or length do not fit 32 bits).
std::size_t EncodeRleFrame(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                           int nBytesPerSample, bool bPlanar, BYTE* pOut) noexcept;

/// The same value in a new malloc'd block, which the caller frees or hands on (a frame item
/// takes it over); null on failure, including memory.
BYTE* EncodeRleFrameBlock(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                          int nBytesPerSample, bool bPlanar, std::size_t* pnLength) noexcept;

/// The same value in a vector; empty on failure.
std::vector<BYTE> EncodeRleFrame(const BYTE* pFrame, std::size_t nWidth, std::size_t nHeight, int nSamples,
                                 int nBytesPerSample, bool bPlanar);
