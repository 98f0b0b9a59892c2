#pragma once
// Byte order of values in big-endian data sets. Values are held as in a little-endian data
// set; the reader and the writer reverse the same units, so a value goes back as it came in.
#include "platform/WinTypes.h"

#include <QString>

#include <cstddef>
#include <cstdint>

/// Bytes of the unit a value of this VR is reversed in: 2 for OW, US, SS, AT; 4 for UL, SL,
/// FL, OF, OL; 8 for FD, OD, SV, UV, OV; 1 (kept as stored) for everything else.
std::size_t SwapUnitOfVR(const QString& vr);

/// Unit of native OW pixel data: samples of 32 or 64 bits are reversed whole, as other
/// readers of big-endian files expect; narrower samples in 16-bit words.
std::size_t PixelSwapUnit(unsigned bitsAllocated);

/// Reverses every whole unit of p[0, size); a partial unit at the end stays as it is.
void SwapUnits(BYTE* p, std::uint64_t size, std::size_t unit);
