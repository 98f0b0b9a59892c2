#pragma once
// A filter design in words, as the derived series of the filtered images names it: the same
// text for the same settings, so that it can also tell one filter's series from another's.
#include <QString>

/// "low-pass Butterworth, degree 2, cut-off 25%" for nType FILTER_LOW_PASS, FILTER_HIGH_PASS,
/// FILTER_BAND_PASS or FILTER_BAND_REJECT (a band names both cut-offs, "cut-offs 33-66%");
/// a 1D design adds how it runs ("1D, rows and columns", "1D, rows", "1D, columns").
/// nCutOff2 is only read for bands.
QString FilterDesignWords(int nType, bool b1D, int nDirection, int nDegree, int nCutOff1, int nCutOff2);
