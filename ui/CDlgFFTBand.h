#pragma once
// The band-pass and band-reject filter design dialog.
#include "ui/CEditDisabled.h"
#include "ui/CFilterDesign.h"
#include "ui/CFilterDesignDlg.h"
#include "ui/CSpinButton.h"
#include "ui/CTrackBar.h"

/// Designs a band-pass (kind 0) or band-reject (kind 1) filter: degree, low and high cut-off,
/// 2D or 1D and the direction, with the response drawn as it changes. The value members are
/// those of CFilterBandDesign: m_nDegreeIndex, m_nLowCutOff, m_nHighCutOff, m_nFilterDim,
/// m_nRowsColumns.
class CDlgFFTBand : public CFilterDesignDlg, public CFilterBandDesign
{
    Q_OBJECT
public:
    CDlgFFTBand(const QString& strTitle, int nKind);

    CTrackBar m_ctlLowSlider;
    CSpinButton m_ctlLowSpin;
    CTrackBar m_ctlHighSlider;
    CSpinButton m_ctlHighSpin;
    CEditDisabled m_ctlLowEdit;
    CEditDisabled m_ctlHighEdit;
    QLabel m_ctlLowLabel;
    QLabel m_ctlHighLabel;

protected:
    CFilterDesign& Design() override { return *this; }
    void CutOffsToControls() override;
    void SaveDesign() override { m_saved = *this; }
    void RestoreDesign() override { static_cast<CFilterBandDesign&>(*this) = m_saved; }

private:
    void OnLowChanged(int nPos);
    void OnHighChanged(int nPos);
    void OnDeltaposLowCutOff(int nStep);
    void OnDeltaposHighCutOff(int nStep);

    CFilterBandDesign m_saved;
};
