#pragma once
// The low-pass and high-pass filter design dialog.
#include "ui/CEditDisabled.h"
#include "ui/CFilterDesign.h"
#include "ui/CFilterDesignDlg.h"
#include "ui/CSpinButton.h"
#include "ui/CTrackBar.h"

/// Designs a low-pass (kind 0) or high-pass (kind 1) filter: degree, cut-off, 2D or 1D and the
/// direction, with the response drawn as it changes. The value members are those of
/// CFilterLoHiDesign: m_nDegreeIndex, m_nCutOff, m_nFilterDim, m_nRowsColumns.
class CDlgFFTLoHi : public CFilterDesignDlg, public CFilterLoHiDesign
{
    Q_OBJECT
public:
    CDlgFFTLoHi(const QString& strTitle, int nKind);

    CTrackBar m_ctlCutOffSlider;
    CSpinButton m_ctlCutOffSpin;
    CEditDisabled m_ctlCutOffEdit;
    QLabel m_ctlCutOffLabel;

protected:
    CFilterDesign& Design() override { return *this; }
    void CutOffsToControls() override;
    void SaveDesign() override { m_saved = *this; }
    void RestoreDesign() override { static_cast<CFilterLoHiDesign&>(*this) = m_saved; }

private:
    void OnHScroll(int nPos);
    void OnNMReleasedcaptureCutOff();
    void OnDeltaposCutOff(int nStep);

    CFilterLoHiDesign m_saved;
};
