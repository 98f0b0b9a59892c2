#pragma once
// A horizontal slider that also says when the mouse lets it go.
#include <QSlider>

/// A horizontal slider without ticks. valueChanged follows every move (drag, click, keys);
/// ReleasedCapture follows each release of the left mouse button on it, whether it dragged the
/// handle or paged along the groove.
class CTrackBar : public QSlider
{
    Q_OBJECT
public:
    explicit CTrackBar(QWidget* pParent = nullptr);

signals:
    void ReleasedCapture();

protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
};
