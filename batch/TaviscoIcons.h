#pragma once
// The batch program's two window icons, drawn rather than loaded.
#include <QIcon>

class QPainter;

/// The normal icon: a small spectrum, bright at its centre.
QIcon MakeTaviscoIcon();
/// The icon shown while files are processed: the normal one with an hourglass over it.
QIcon MakeTaviscoBusyIcon();
/// Paints the normal icon in an nSize x nSize square at the painter's origin (the installed
/// program icons are drawn by this at each size).
void PaintTaviscoIcon(QPainter& painter, int nSize);
