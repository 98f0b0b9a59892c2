#pragma once
// The look and behaviour shared by the read-only display fields.
#include <QBrush>
#include <QColor>
#include <QCursor>

class QWidget;

/// Colour, brush and cursor of a field that shows a value but never takes input: the
/// button-face colour of the application palette when the field is made (a later palette
/// change does not reach it) and the arrow cursor.
class CReadOnlyField
{
public:
    QColor m_crBack;
    QBrush m_hBrush;
    QCursor m_hCursor;

protected:
    CReadOnlyField();
    /// Makes pField read-only: no focus, caret or selection, the arrow cursor and the button-face
    /// background on pSurface (the field itself, or the viewport of a multi-line field). With
    /// bIgnoreRightButton the right button and the context menu do nothing either.
    void MakeReadOnly(QWidget* pField, QWidget* pSurface, bool bIgnoreRightButton);
};
