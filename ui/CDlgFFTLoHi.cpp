/*
 * Builds the low-pass/high-pass dialog on the shared design frame and adds one cut-off row, whose
 * slider and up-down both change m_nCutOff through CFilterLoHiDesign's rules. Each change runs in
 * the same order: update the design, rewrite the slider and value box from it, then refill the
 * profile and redraw. Slider moves go through SetCutOff, which holds the slider's range. Up-down
 * steps go through StepCutOff, which keeps only the minimum, so the box can show values past the
 * slider's end.
 */
#include "ui/CDlgFFTLoHi.h"

#include <QSignalBlocker>

namespace {

FilterDesignLayout LoHiLayout()
{
    FilterDesignLayout layout;
    // Sizes and places are in dialog units; the frame's constructor maps them to pixels.
    layout.size = QSize(315, 290);
    layout.graph = QRect(7, 4, 301, 171);
    layout.rowsAndColumns = QRect(17, 216, 93, 10);
    layout.rows = QRect(17, 230, 51, 10);
    layout.columns = QRect(17, 244, 59, 10);
    layout.filterDim = QRect(17, 196, 87, 30);
    layout.degree = QRect(151, 205, 35, 78);
    layout.ok = QRect(138, 268, 54, 14);
    layout.cancel = QRect(195, 268, 54, 14);
    layout.help = QRect(254, 268, 54, 14);
    layout.group = QRect(7, 183, 299, 77);
    layout.divider = QRect(144, 187, 1, 72);
    layout.degreeLabel = QPoint(151, 193);
    return layout;
}

} // namespace

CDlgFFTLoHi::CDlgFFTLoHi(const QString& strTitle, int nKind)
    : CFilterDesignDlg(LoHiLayout()), CFilterLoHiDesign(strTitle, nKind), m_ctlCutOffSlider(this),
      m_ctlCutOffSpin(this), m_ctlCutOffEdit(this), m_ctlCutOffLabel(this), m_saved(strTitle, nKind)
{
    setWindowTitle(QStringLiteral("Low Pass - High Pass Filter"));
    m_ctlCutOffLabel.setText(QStringLiteral("Cut off frequency (%)"));
    PlaceCutOff(m_ctlCutOffSlider, QRect(151, 240, 102, 12), m_ctlCutOffEdit, QRect(258, 236, 41, 12), m_ctlCutOffSpin,
                11, m_ctlCutOffLabel, QPoint(151, 228));
    // The value box and its up-down follow the slider in the focus order.
    setTabOrder(&m_ctlDegree, &m_ctlCutOffSlider);
    setTabOrder(&m_ctlCutOffSlider, &m_ctlOK);

    connect(&m_ctlCutOffSlider, &CTrackBar::valueChanged, this, &CDlgFFTLoHi::OnHScroll);
    connect(&m_ctlCutOffSlider, &CTrackBar::ReleasedCapture, this, &CDlgFFTLoHi::OnNMReleasedcaptureCutOff);
    connect(&m_ctlCutOffSpin, &CSpinButton::Stepped, this, &CDlgFFTLoHi::OnDeltaposCutOff);
}

void CDlgFFTLoHi::CutOffsToControls()
{
    // Blocked so that setRange and setValue emit no valueChanged and do not re-enter OnHScroll. A
    // value above kMaxCutOff leaves the handle at its end while the box shows the real number.
    const QSignalBlocker block(m_ctlCutOffSlider);
    m_ctlCutOffSlider.setRange(MinCutOff(), kMaxCutOff);
    m_ctlCutOffSlider.setValue(m_nCutOff);
    m_ctlCutOffEdit.setText(QString::number(m_nCutOff));
}

void CDlgFFTLoHi::OnHScroll(int nPos)
{
    SetCutOff(nPos);
    CutOffsToControls();
    Refresh();
}

void CDlgFFTLoHi::OnNMReleasedcaptureCutOff()
{
    // Applies the handle's position again, so after steps up to 105 (handle at 99) a release sets
    // the cut-off back to 99.
    OnHScroll(m_ctlCutOffSlider.value());
    FocusToOK();
}

void CDlgFFTLoHi::OnDeltaposCutOff(int nStep)
{
    // For example, a high-pass cut-off of 0 stepped down gives -1, which is raised to MinCutOff()
    // = 0.
    StepCutOff(nStep);
    CutOffsToControls();
    Refresh();
    FocusToOK();
}
