#pragma once
#include <QIcon>
#include <QString>

class QPainter;

/// The picture of a toolbar button, menu item or tab, drawn at 32 x 32 pixels; a null icon for
/// an unknown name.
QIcon MakeCommandIcon(const QString& strName);
/// Paints the picture of strName in a 32 x 32 unit square at the painter's origin; scale the
/// painter to draw it at another size (the installed program icons). False, painting nothing,
/// for an unknown name.
bool PaintCommandIcon(QPainter& painter, const QString& strName);
