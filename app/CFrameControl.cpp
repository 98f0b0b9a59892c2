/*
 * Keeps a status-bar label, slider and spin box in step with the document's shown frame. A change
 * on the slider or spin box goes through ShowFrame to the document's GoToFrame, and Sync then
 * rewrites all three from the document. The document's FrameChanged signal also calls Sync. Sync
 * sets the widgets under signal blockers and m_bSyncing, so its own value changes never come back
 * as frame requests. Wheel events on watched widgets are added up into whole notches, and each
 * notch steps one frame.
 */
#include "app/CFrameControl.h"

#include "app/CFremoraDoc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>

CFrameControl::CFrameControl(CFremoraDoc& doc, QWidget* pParent)
    : QWidget(pParent), m_doc(doc), m_pLabel(new QLabel(this)), m_pSlider(new QSlider(Qt::Horizontal, this)),
      m_pSpinBox(new QSpinBox(this))
{
    setObjectName(QStringLiteral("frameControl"));
    m_pSlider->setObjectName(QStringLiteral("frameSlider"));
    m_pSpinBox->setObjectName(QStringLiteral("frameSpinBox"));
    m_pLabel->setObjectName(QStringLiteral("frameLabel"));
    m_pSlider->setMinimumWidth(120);
    m_pSlider->setPageStep(1);
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pLabel);
    pLayout->addWidget(m_pSlider);
    pLayout->addWidget(m_pSpinBox);
    // The slider shows each frame as it passes; the spin box counts from 1, as the text does.
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int n) { ShowFrame(n); });
    // The spin box counts from 1 and the document from 0, so a spin value of 3 asks for frame 2.
    connect(m_pSpinBox, &QSpinBox::valueChanged, this, [this](int n) { ShowFrame(n - 1); });
    connect(&m_doc, &CFremoraDoc::FrameChanged, this, &CFrameControl::Sync);
    setVisible(false);
}

QString CFrameControl::Text() const
{
    return QStringLiteral("Frame %1 of %2").arg(m_doc.m_nShownFrame + 1).arg(m_doc.m_nFrames);
}

void CFrameControl::Sync()
{
    const bool bFrames = m_doc.IsMultiFrame();
    setVisible(bFrames);
    if (!bFrames)
        return;
    // Setting a range or value would emit valueChanged and re-enter ShowFrame; the blockers and
    // the flag keep Sync from driving the document.
    m_bSyncing = true;
    const QSignalBlocker sliderBlock(m_pSlider);
    const QSignalBlocker spinBlock(m_pSpinBox);
    // For 20 frames the slider spans 0 to 19 and the spin box 1 to 20.
    m_pSlider->setRange(0, int(m_doc.m_nFrames) - 1);
    m_pSlider->setValue(int(m_doc.m_nShownFrame));
    m_pSpinBox->setRange(1, int(m_doc.m_nFrames));
    m_pSpinBox->setValue(int(m_doc.m_nShownFrame) + 1);
    m_pLabel->setText(Text());
    m_bSyncing = false;
}

void CFrameControl::ShowFrame(int nFrame)
{
    // A negative value cannot become the unsigned frame index, so it is dropped.
    if (m_bSyncing || nFrame < 0)
        return;
    m_doc.GoToFrame(std::uint32_t(nFrame));
    Sync();
}

void CFrameControl::WatchWheel(QWidget* pWidget)
{
    if (pWidget)
        pWidget->installEventFilter(this);
}

bool CFrameControl::eventFilter(QObject* pObject, QEvent* pEvent)
{
    if (pEvent->type() != QEvent::Wheel || !m_doc.IsMultiFrame())
        return QWidget::eventFilter(pObject, pEvent);
    // One frame a notch (120 eighths of a degree); finer wheels add up to a notch first.
    m_nWheelDelta += static_cast<QWheelEvent*>(pEvent)->angleDelta().y();
    // Division truncates toward zero: three events of 40 make one step with nothing left over, and
    // -130 makes one step with -10 kept for later. A positive step count, from a turn away from
    // the user, steps back a frame.
    const int nSteps = m_nWheelDelta / 120;
    m_nWheelDelta -= nSteps * 120;
    if (nSteps != 0) {
        m_doc.StepFrame(-nSteps);
        Sync();
    }
    // The wheel is consumed even when it adds up to no step, so the watched widget never gets it
    // while a multi-frame image is shown.
    return true;
}
