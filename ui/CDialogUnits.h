#pragma once
// Dialog units: positions that scale with the dialog's font.
#include <QRect>
#include <QSize>

class QFont;

/// Maps dialog units to pixels for one font: a horizontal unit is a quarter of the font's
/// average character width, a vertical unit an eighth of its height, each result rounded.
/// A rectangle maps its edges, so neighbours that touch in units touch in pixels.
class CDialogUnits
{
public:
    explicit CDialogUnits(const QFont& font);

    int X(int nUnits) const;
    int Y(int nUnits) const;
    QRect Rect(int x, int y, int w, int h) const;
    QSize Size(int w, int h) const;

    int m_nBaseX; ///< average character width in pixels
    int m_nBaseY; ///< character height in pixels
};
