#pragma once
// A button surface that its owner paints.
#include <QPushButton>

class QPainter;

/// Paints nothing of its own: each paint event is handed to DrawItem, whose receiver (the owning
/// dialog) draws the whole surface. Without a receiver the surface shows only what lies beneath.
/// It takes no focus; a click does nothing.
class CButtonDraw : public QPushButton
{
    Q_OBJECT
public:
    explicit CButtonDraw(QWidget* pParent = nullptr);

signals:
    /// rcClient is the surface's own rectangle (0, 0, W, H); the painter draws on the surface.
    void DrawItem(QPainter& dc, const QRect& rcClient);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
};
