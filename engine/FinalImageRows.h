#pragma once
// Row bodies of Create Final Image: one row of the inverse transform's real plane written as
// image samples. Each writes only its own row, so rows can run in parallel. A real value v
// becomes floor(v + 0.5), rounded half up for negative values as for positive ones (-0.7
// gives -1, -0.5 gives 0, -1000.2 gives -1000), then limited to the row's bounds; a value that
// is not a number, or infinite, gives the lower bound.
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>

/// The sample for v: max(floor(v + 0.5), lo), then min(.., hi); lo for NaN and infinities.
int FinalSample(double v, int lo, int hi);

/// width signed 16-bit samples at pSamples (memory order), limited to lo .. hi.
void FinalImageRow16Signed(const double* pReal, BYTE* pSamples, std::size_t width, std::int16_t lo, std::int16_t hi);
/// width unsigned 16-bit samples at pSamples, limited to lo .. hi.
void FinalImageRow16Unsigned(const double* pReal, BYTE* pSamples, std::size_t width, std::uint16_t lo,
                             std::uint16_t hi);
/// width bytes limited to 0 .. 255: the samples of an 8-bit frame or a one-byte bitmap row.
void FinalImageRowGray(const double* pReal, BYTE* pRow, std::size_t width);
/// width four-byte pixels: byte 0 blue, 1 green, 2 red, each limited to 0 .. 255; byte 3 is
/// left as it is.
void FinalImageRowColor(const double* pRed, const double* pGreen, const double* pBlue, BYTE* pRow, std::size_t width);

/// One compiled set of the row bodies, as the functions above with the bounds as ints (the gray
/// rows' are 0 and 255). The functions above use the widest set the processor runs.
struct FinalRowSet
{
    const char* name;
    void (*signed16)(const double* pReal, BYTE* pSamples, std::size_t width, int lo, int hi);
    void (*unsigned16)(const double* pReal, BYTE* pSamples, std::size_t width, int lo, int hi);
    void (*gray)(const double* pReal, BYTE* pRow, std::size_t width, int lo, int hi);
    void (*color)(const double* pRed, const double* pGreen, const double* pBlue, BYTE* pRow, std::size_t width);
};

/// The sets this build holds that the processor runs, the plain one first and the widest last.
std::span<const FinalRowSet* const> RunnableFinalRowSets();
