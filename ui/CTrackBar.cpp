/*
 * After QSlider's own release handling, so the value is final, a left-button release emits
 * ReleasedCapture.
 */
#include "ui/CTrackBar.h"

#include <QMouseEvent>

CTrackBar::CTrackBar(QWidget* pParent) : QSlider(Qt::Horizontal, pParent)
{
    setTickPosition(QSlider::NoTicks);
}

void CTrackBar::mouseReleaseEvent(QMouseEvent* pEvent)
{
    QSlider::mouseReleaseEvent(pEvent);
    if (pEvent->button() == Qt::LeftButton)
        emit ReleasedCapture();
}
