#pragma once
// Native gray samples of 8, 12 (packed) or 16 bits allocated widened to one 16-bit sample a
// pixel, written straight into the caller's buffer so that a frame is converted once, into the
// image that keeps it.
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/// Bytes of native data that nPixels samples of nBitsAllocated take; an odd 12-bit count ends
/// in a short group of one byte. 0 for other depths.
inline std::uint64_t NativeSampleBytes(int nBitsAllocated, std::uint64_t nPixels) noexcept
{
    switch (nBitsAllocated) {
    case 8: return nPixels;
    case 12: return 3 * (nPixels / 2) + nPixels % 2;
    case 16: return 2 * nPixels;
    default: return 0;
    }
}

/// Writes nPixels little-endian 16-bit samples to pOut (2 * nPixels bytes). pFrame holds
/// nLength bytes, at least NativeSampleBytes(nBitsAllocated, nPixels) of them, and
/// nBitsAllocated is 8, 12 or 16. bSigned8: 8-bit samples are signed and keep their sign
/// (else they are widened as unsigned values).
inline void UnpackSamples16(const BYTE* pFrame, std::uint64_t nLength, int nBitsAllocated, std::size_t nPixels,
                            BYTE* pOut, bool bSigned8 = false) noexcept
{
    if (nBitsAllocated == 16) {
        std::memcpy(pOut, pFrame, 2 * nPixels);
        return;
    }
    if (nBitsAllocated == 8) {
        for (std::size_t j = 0; j < nPixels; ++j) {
            pOut[2 * j] = pFrame[j];
            pOut[2 * j + 1] = bSigned8 && (pFrame[j] & 0x80) ? 0xFF : 0;
        }
        return;
    }
    const std::size_t groups = nPixels / 2;
    for (std::size_t g = 0; g < groups; ++g) {
        const BYTE* b = pFrame + 3 * g;
        BYTE* o = pOut + 4 * g;
        o[0] = b[0];
        o[1] = static_cast<BYTE>(b[1] & 0x0F);
        o[2] = static_cast<BYTE>((b[2] << 4) | (b[1] >> 4));
        o[3] = static_cast<BYTE>(b[2] >> 4);
    }
    if (nPixels % 2 != 0) {
        // The single sample of the last group: its low byte, and its high nibble when the
        // frame still holds the group's second byte.
        const std::size_t at = 3 * groups;
        pOut[2 * (nPixels - 1)] = pFrame[at];
        pOut[2 * (nPixels - 1) + 1] = at + 1 < nLength ? static_cast<BYTE>(pFrame[at + 1] & 0x0F) : 0;
    }
}

/// Whether samples of nBitsStored bits in cells of nBitsAllocated bits, the highest at
/// nHighBit, have bits beside them in the cell that are no part of the sample: those bits may
/// hold anything (an overlay, a writer's junk) and must not be read as the sample's. Only
/// samples that sit at the bottom of their cell are fitted; a cell whose High Bit lies elsewhere
/// is taken as it stands.
inline bool SamplesNeedFitting(int nBitsAllocated, int nBitsStored, int nHighBit) noexcept
{
    return nBitsAllocated <= 16 && nBitsStored >= 1 && nBitsStored < nBitsAllocated && nHighBit == nBitsStored - 1;
}

/// Keeps of each of nPixels little-endian 16-bit samples at pSamples its low nBitsStored bits
/// (1 to 15), sign-extended from the highest of them when bSigned. A sample already fitted
/// (a clean cell, or one whose writer sign-extended it) stays as it is.
inline void FitSamples16(BYTE* pSamples, std::size_t nPixels, int nBitsStored, bool bSigned) noexcept
{
    const auto mask = static_cast<std::uint16_t>((1u << nBitsStored) - 1);
    const auto sign = static_cast<std::uint16_t>(1u << (nBitsStored - 1));
    const auto fill = static_cast<std::uint16_t>(bSigned ? ~mask : 0);
    for (std::size_t j = 0; j < nPixels; ++j) {
        std::uint16_t v;
        std::memcpy(&v, pSamples + 2 * j, 2);
        v = static_cast<std::uint16_t>(v & mask);
        if (v & sign)
            v = static_cast<std::uint16_t>(v | fill);
        std::memcpy(pSamples + 2 * j, &v, 2);
    }
}

/// As FitSamples16 for unsigned 8-bit samples, copied from pFrame to pOut.
inline void FitSamples8(const BYTE* pFrame, std::size_t nPixels, int nBitsStored, BYTE* pOut) noexcept
{
    const auto mask = static_cast<BYTE>((1u << nBitsStored) - 1);
    for (std::size_t j = 0; j < nPixels; ++j)
        pOut[j] = static_cast<BYTE>(pFrame[j] & mask);
}
