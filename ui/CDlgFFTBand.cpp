/*
 * Builds the band filter dialog from a fixed layout plus two cut-off rows, one per band edge. The
 * dialog is also the CFilterBandDesign it edits, so each slider, release and spin handler first
 * changes the design through its setter or step method, which may also move the other edge. It
 * then writes both cut-offs back to the controls and redraws.
 */
#include "ui/CDlgFFTBand.h"

#include <QSignalBlocker>

namespace {

FilterDesignLayout BandLayout()
{
    FilterDesignLayout layout;
    layout.size = QSize(315, 317);
    layout.graph = QRect(7, 7, 301, 171);
    layout.rowsAndColumns = QRect(19, 229, 93, 10);
    layout.rows = QRect(19, 243, 51, 10);
    layout.columns = QRect(19, 257, 59, 10);
    layout.filterDim = QRect(19, 205, 87, 30);
    layout.degree = QRect(149, 205, 35, 78);
    layout.ok = QRect(139, 296, 54, 14);
    layout.cancel = QRect(196, 296, 54, 14);
    layout.help = QRect(254, 296, 54, 14);
    layout.group = QRect(7, 183, 299, 101);
    layout.divider = QRect(133, 187, 1, 96);
    layout.degreeLabel = QPoint(149, 193);
    return layout;
}

} // namespace

CDlgFFTBand::CDlgFFTBand(const QString& strTitle, int nKind)
    : CFilterDesignDlg(BandLayout()), CFilterBandDesign(strTitle, nKind), m_ctlLowSlider(this), m_ctlLowSpin(this),
      m_ctlHighSlider(this), m_ctlHighSpin(this), m_ctlLowEdit(this), m_ctlHighEdit(this), m_ctlLowLabel(this),
      m_ctlHighLabel(this), m_saved(strTitle, nKind)
{
    setWindowTitle(QStringLiteral("Dialog"));
    m_ctlLowLabel.setText(QStringLiteral("Low cut off frequency (%)"));
    m_ctlHighLabel.setText(QStringLiteral("High cut off frequency (%)"));
    PlaceCutOff(m_ctlLowSlider, QRect(149, 237, 102, 12), m_ctlLowEdit, QRect(256, 235, 41, 12), m_ctlLowSpin, 10,
                m_ctlLowLabel, QPoint(149, 225));
    PlaceCutOff(m_ctlHighSlider, QRect(149, 265, 102, 12), m_ctlHighEdit, QRect(256, 262, 41, 12), m_ctlHighSpin, 11,
                m_ctlHighLabel, QPoint(149, 252));
    // Tab order runs degree, low slider, high slider, OK.
    setTabOrder(&m_ctlDegree, &m_ctlLowSlider);
    setTabOrder(&m_ctlLowSlider, &m_ctlHighSlider);
    setTabOrder(&m_ctlHighSlider, &m_ctlOK);

    // Dragging redraws as it goes; letting go of a slider moves the focus to OK.
    connect(&m_ctlLowSlider, &CTrackBar::valueChanged, this, &CDlgFFTBand::OnLowChanged);
    connect(&m_ctlHighSlider, &CTrackBar::valueChanged, this, &CDlgFFTBand::OnHighChanged);
    // On release the final position is applied again, then the focus moves to OK.
    connect(&m_ctlLowSlider, &CTrackBar::ReleasedCapture, this, [this] {
        OnLowChanged(m_ctlLowSlider.value());
        FocusToOK();
    });
    connect(&m_ctlHighSlider, &CTrackBar::ReleasedCapture, this, [this] {
        OnHighChanged(m_ctlHighSlider.value());
        FocusToOK();
    });
    connect(&m_ctlLowSpin, &CSpinButton::Stepped, this, &CDlgFFTBand::OnDeltaposLowCutOff);
    connect(&m_ctlHighSpin, &CSpinButton::Stepped, this, &CDlgFFTBand::OnDeltaposHighCutOff);
}

void CDlgFFTBand::CutOffsToControls()
{
    // Signals are blocked so setting the sliders does not call OnLowChanged or OnHighChanged
    // again; each range is set before its value.
    const QSignalBlocker blockLow(m_ctlLowSlider);
    const QSignalBlocker blockHigh(m_ctlHighSlider);
    m_ctlLowSlider.setRange(kMinLowCutOff, kMaxLowCutOff);
    m_ctlLowSlider.setValue(m_nLowCutOff);
    m_ctlHighSlider.setRange(kMinHighCutOff, kMaxHighCutOff);
    m_ctlHighSlider.setValue(m_nHighCutOff);
    m_ctlLowEdit.setText(QString::number(m_nLowCutOff));
    m_ctlHighEdit.setText(QString::number(m_nHighCutOff));
}

void CDlgFFTBand::OnLowChanged(int nPos)
{
    // SetLowCutOff may push the high edge too, so both edges are written back to the controls.
    SetLowCutOff(nPos);
    CutOffsToControls();
    Refresh();
}

void CDlgFFTBand::OnHighChanged(int nPos)
{
    SetHighCutOff(nPos);
    CutOffsToControls();
    Refresh();
}

void CDlgFFTBand::OnDeltaposLowCutOff(int nStep)
{
    // Steps go through StepLowCutOff, which, unlike a slide, can pass the slider's end.
    StepLowCutOff(nStep);
    CutOffsToControls();
    Refresh();
    FocusToOK();
}

void CDlgFFTBand::OnDeltaposHighCutOff(int nStep)
{
    // Unlike the other cut-off handlers, this one leaves the focus where it is.
    StepHighCutOff(nStep);
    CutOffsToControls();
    Refresh();
}
