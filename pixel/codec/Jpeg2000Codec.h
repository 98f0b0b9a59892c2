#pragma once
// JPEG 2000 in memory: the memory stream the codec library reads and writes through, one
// fragment decoded into pixel-interleaved samples, one frame encoded as a J2K codestream.
// Plain functions over the library; nothing of it shows here.
#include "pixel/codec/CodedImage.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>

/// The user data of a library stream: a span of bytes and a position in it. A reading stream
/// spans an item's value. A growing stream owns pData (malloc) of nCapacity bytes, enlarges it
/// as writes need, and nSize counts the bytes written so far.
struct MEMSTREAM
{
    BYTE* pData = nullptr;
    std::uint64_t nSize = 0;
    std::uint64_t nPosition = 0;
    std::uint64_t nCapacity = 0;
    bool bGrows = false;
};

// The stream callbacks; pUserData is the MEMSTREAM. (std::size_t)-1 and -1 mean "nothing".
/// Copies min(size - position, nBytes) bytes out and advances; -1 at or beyond the end.
std::size_t MemStreamRead(void* pBuffer, std::size_t nBytes, void* pUserData);
/// Copies min(size - position, nBytes) bytes in and advances; -1 at or beyond the end. A
/// growing stream takes all nBytes (-1 when it cannot grow).
std::size_t MemStreamWrite(void* pBuffer, std::size_t nBytes, void* pUserData);
/// Advances by min(size - position, nBytes) and returns that; -1 for a negative count.
std::int64_t MemStreamSkip(std::int64_t nBytes, void* pUserData);
/// Sets the position; 0 (failure) when it is negative or beyond the size, else 1.
int MemStreamSeek(std::int64_t nPosition, void* pUserData);

/// The frame a fragment must hold: width, height, components (each as large as the frame,
/// not subsampled) and bytes a sample in the native frame (1 or 2).
struct Jpeg2000FrameShape
{
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    int nComponents = 0;
    int nBytesPerSample = 0;
};

/// Decodes the fragment pSrc[0, nSrc), tried as a J2K codestream, then as JPT, JP2, JPP and
/// JPX, into pDest of exactly nDest bytes: the low 8 or 16 bits (little-endian) of each sample
/// of components 0 to shape.nComponents - 1, interleaved pixel by pixel. False, with pDest
/// unspecified, when no format decodes it (a codestream cut short does not), when it has
/// another number of components than the
/// shape, or when a component is subsampled, of another size than the shape or of a precision
/// wider than its samples. bThreaded lets the
/// library spread this one frame over as many threads as a parallel loop may use here
/// (ParallelConcurrency: the process's thread limit holds), for a lone frame; frames of a
/// multi-frame set are decoded in parallel already. A header (SIZ) that describes another frame
/// is refused before anything is decoded; pCoded, when given, then receives what it describes,
/// with bMismatch set. Never throws.
bool DecodeJpeg2000Frame(const BYTE* pSrc, std::size_t nSrc, const Jpeg2000FrameShape& shape, BYTE* pDest,
                         std::size_t nDest, bool bThreaded = false, CodedImage* pCoded = nullptr) noexcept;

/// How a frame is coded: 1 gray component (precision 8 or 16, samples one byte or one
/// little-endian word each, signed or not) or 3 colour components (precision 8, R, G, B bytes
/// interleaved). Reversible: the 5/3 wavelet with the reversible component transform;
/// otherwise the 9/7 wavelet with the irreversible one. nRate is the compression ratio of the
/// single quality layer, 0 for none.
struct Jpeg2000Parameters
{
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    int nComponents = 0;
    int nPrecision = 0;
    bool bSigned = false;
    bool bReversible = true;
    float fRate = 0.0f;
};

/// The number of resolution levels a frame is coded with: the largest n from 6 down to 1
/// with 2^(n - 1) not above the width nor the height.
int Jpeg2000Resolutions(std::uint32_t nWidth, std::uint32_t nHeight);

/// Codes the nPixels bytes at pPixels as one J2K codestream. On true *ppOut is a new malloc
/// block of *pnOut bytes (never 0) that the caller frees; on false both are null and 0. The
/// output grows as the codestream needs. Never throws.
bool EncodeJpeg2000Frame(const BYTE* pPixels, std::size_t nPixels, const Jpeg2000Parameters& params, BYTE** ppOut,
                         std::size_t* pnOut) noexcept;
