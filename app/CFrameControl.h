#pragma once
// The frame control of a multi-frame image in the status bar: "Frame 3 of 20", a slider and a
// spin box; Page Up and Page Down and the mouse wheel over the image step frames.
#include <QWidget>

class CFremoraDoc;
class QLabel;
class QSlider;
class QSpinBox;

class CFrameControl : public QWidget
{
    Q_OBJECT
public:
    /// A control of doc's frames, which must outlive it; hidden until a multi-frame image opens.
    CFrameControl(CFremoraDoc& doc, QWidget* pParent);

    /// Shows the document's frame and count, or hides the control for a single image.
    void Sync();
    /// Steps the wheel over pWidget (the image view): a turn away from the user shows the frame
    /// before, a turn towards the user the next one.
    void WatchWheel(QWidget* pWidget);
    /// The text beside the slider: "Frame 3 of 20".
    QString Text() const;

    QSlider* Slider() const { return m_pSlider; }
    QSpinBox* SpinBox() const { return m_pSpinBox; }

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    void ShowFrame(int nFrame);

    CFremoraDoc& m_doc;
    QLabel* m_pLabel;
    QSlider* m_pSlider;
    QSpinBox* m_pSpinBox;
    bool m_bSyncing = false;
    int m_nWheelDelta = 0; ///< eighths of a degree not yet stepped (high-resolution wheels)
};
