#pragma once
// The filter response graph of the design dialogs.
#include <QString>

#include <span>

class QPainter;

/// Draws the w x h graph with its top left corner at the painter's origin: the pale yellow
/// background, the title, the gain (0 .. 1) and frequency (0 .. 100 %) scales with their grid,
/// the response curve of pProfile (kProfileSamples gains; no curve when null) over 0 .. 99 %,
/// and dotted lines from each marked cut-off's point on the curve to both axes. Fonts fall back
/// to what the system has; every size comes from their metrics.
void DrawResponseGraph(QPainter& dc, int w, int h, const QString& strTitle, const double* pProfile,
                       std::span<const int> markers);
