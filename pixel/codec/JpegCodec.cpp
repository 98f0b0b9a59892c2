#include "pixel/codec/JpegCodec.h"

#include "pixel/codec/JpegCodecBuild.h"

#include <cstdint>

bool ReadJpegStreamInfo(const void* pSource, std::size_t nLength, JpegStreamInfo* pInfo)
{
    const BYTE* p = static_cast<const BYTE*>(pSource);
    if (!p || nLength < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    std::size_t pos = 2;
    while (pos + 1 < nLength) {
        if (p[pos] != 0xFF) {
            ++pos; // stray bytes between segments, as decoders skip them
            continue;
        }
        const BYTE marker = p[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        pos += 2;
        if (marker == 0xD9)
            return false; // end of image before any frame
        if (marker == 0x01 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length follows
        if (pos + 2 > nLength)
            return false;
        const std::size_t length = (std::size_t{p[pos]} << 8) | p[pos + 1];
        if (length < 2 || pos + length > nLength)
            return false;
        const bool bFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (bFrame) {
            if (length < 8)
                return false;
            const BYTE* f = p + pos + 2;
            JpegStreamInfo info;
            info.nPrecision = f[0];
            info.nHeight = (UINT{f[1]} << 8) | f[2];
            info.nWidth = (UINT{f[3]} << 8) | f[4];
            info.nComponents = f[5];
            info.bLossless = (marker & 0x03) == 0x03; // SOF3, SOF7, SOF11, SOF15
            *pInfo = info;
            return true;
        }
        pos += length;
    }
    return false;
}

bool JpegEncodeMemory(const void* pPixels, int nWidth, int nHeight, UINT nDepth, BYTE nQuality, BYTE** ppOut,
                      std::size_t* pnOut)
{
    constexpr int kPredictor = 1; // the left neighbour
    switch (nDepth) {
    case 8:
    case 24: return JpegEncode8(pPixels, nWidth, nHeight, nDepth, nQuality, kPredictor, ppOut, pnOut);
    case 12: return JpegEncode12(pPixels, nWidth, nHeight, nDepth, nQuality, kPredictor, ppOut, pnOut);
    case 16: return JpegEncode16(pPixels, nWidth, nHeight, nDepth, nQuality, kPredictor, ppOut, pnOut);
    default: return false;
    }
}

bool JpegDecodeMemory(const void* pSource, std::size_t nSourceLength, UINT nDepth, void* pDest, std::size_t nDestSize)
{
    // A narrower build would take a wider stream for its own depth and return wrong samples,
    // so the build follows the stream's frame header, never the data set's Bits Stored.
    JpegStreamInfo info;
    if ((nDepth != 8 && nDepth != 16) || !ReadJpegStreamInfo(pSource, nSourceLength, &info))
        return false;
    const int destBytes = nDepth == 8 ? 1 : 2;
    if (info.nPrecision < 2 || info.nPrecision > 16 || (info.nPrecision > 8 && destBytes == 1))
        return false;
    if (info.nPrecision <= 8)
        return JpegDecode8(pSource, nSourceLength, pDest, nDestSize, destBytes);
    if (info.bLossless)
        return JpegDecode16(pSource, nSourceLength, pDest, nDestSize, destBytes);
    if (info.nPrecision <= 12)
        return JpegDecode12(pSource, nSourceLength, pDest, nDestSize, destBytes);
    return false; // lossy coding has no samples above 12 bits
}
