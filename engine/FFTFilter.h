#pragma once
// Butterworth-type filter gains and the masks built from them, for centred spectra.
#include <cstddef>

/// Filter types.
constexpr int FILTER_LOW_PASS = 0;
constexpr int FILTER_BAND_PASS = 1;
constexpr int FILTER_BAND_REJECT = 2;
constexpr int FILTER_HIGH_PASS = 3;

/// Directions of a one-dimensional filter.
constexpr int FILTER_ROWS_AND_COLUMNS = 0;
constexpr int FILTER_ROWS = 1;
constexpr int FILTER_COLUMNS = 2;

/// The gain at distance r (in samples) from the zero frequency: 1 / (0.414 q^degree + 1), with q
/// the squared distance ratio of the type. cut1 is the cut-off of a low-pass or high-pass filter
/// and the low edge of a band, cut2 the high edge of a band (unused otherwise). An unknown type
/// gives 0. Where the ratio is 0/0 (low-pass at r = 0 with cut1 = 0, band-pass at the band centre
/// with cut1 = cut2) the gain is 1, so the result is always a number between 0 and 1.
double FFTFilterGain(int r, int type, int degree, int cut1, int cut2);

/// Fills mask[0 .. n-1] with the gains at |n/2 - i|; the cut-offs are percentages of n/2.
/// Nothing happens when mask is null.
void BuildFFTFilter1D(double* mask, std::size_t n, int type, int degree, int cutPercent1, int cutPercent2);

/// Fills the w x h mask (row by row, zero frequency at (cx, cy) = (w/2, h/2)) with the gains at
/// the distance from the centre with each axis scaled to half the shorter side, base =
/// min(cx, cy): r = int(sqrt(((cx - x) base / cx)^2 + ((cy - y) base / cy)^2) + 0.5), in double.
/// A cut-off is thus the same fraction of the highest frequency along rows and columns, as the
/// 1D masks have it; a square mask measures plain samples. The cut-offs are percentages of base.
/// Rows are computed in parallel. Nothing happens when mask is null.
void BuildFFTFilter2D(double* mask, std::size_t w, std::size_t h, int type, int degree, int cutPercent1,
                      int cutPercent2);

/// A new w x h mask filled as BuildFFTFilter2D fills it, in a buffer laid out as the engine's
/// spectrum planes are (a large one faults in as few pages as they do); released with free.
/// Null when memory runs out.
double* NewFFTFilter2D(std::size_t w, std::size_t h, int type, int degree, int cutPercent1, int cutPercent2);

/// Columns 0 .. w/2 of NewFFTFilter2D's mask, the same values, in a new buffer of rows w/2 + 1
/// long: the gains of a half spectrum (the other columns repeat them, the mask being symmetric
/// about the centre). Released with free; null when memory runs out.
double* NewFFTFilter2DHalf(std::size_t w, std::size_t h, int type, int degree, int cutPercent1, int cutPercent2);
