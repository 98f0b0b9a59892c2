#pragma once
// What the encoder and the decoder of the field layer share.
#include "platform/WinTypes.h"

#include <cstddef>

/// Sequences nest at most this deep (a sequence inside an item of a sequence is depth 2).
constexpr int kMaxNetSequenceDepth = 16;

/// The size of the units whose bytes are reversed between big and little endian for a VR:
/// 2, 4 or 8; 1 for VRs whose values are byte strings.
std::size_t NetSwapUnit(const char* pszVR);
/// Reverses the bytes of every whole unit of the value in place.
void SwapNetValue(BYTE* pValue, std::size_t nLength, std::size_t nUnit);
