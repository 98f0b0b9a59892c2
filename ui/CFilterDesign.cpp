#include "ui/CFilterDesign.h"

#include "engine/FFTFilter.h"

#include <algorithm>
#include <climits>

namespace {

const char* const kFamily = "Butterworth";

/// An up-down step from nValue: raised to nMin when below it (a value carried over from another
/// dialog may lie below this one's minimum), and kept at most nMax only so the int cannot
/// overflow. The slider's end is no limit: 100 percent is half the spectrum's shorter side, so
/// a higher cut-off still reaches the corners (and the longer side of a spectrum that is not
/// square), and a Butterworth gain goes on changing at every frequency as the cut-off rises.
int StepUp(int nValue, int nStep, int nMin, int nMax)
{
    const long long stepped = static_cast<long long>(nValue) + nStep;
    return static_cast<int>(std::clamp<long long>(stepped, nMin, nMax));
}

} // namespace

CFilterDesign::CFilterDesign(const QString& strTitle, int nKind) : m_strTitle(strTitle), m_nKind(nKind) {}

void CFilterDesign::SetFilterDim(int nDim)
{
    m_nFilterDim = nDim;
    if (m_nFilterDim == 0)
        m_nRowsColumns = FILTER_ROWS_AND_COLUMNS;
}

CFilterLoHiDesign::CFilterLoHiDesign(const QString& strTitle, int nKind) : CFilterDesign(strTitle, nKind) {}

void CFilterLoHiDesign::SetCutOff(int nPos)
{
    m_nCutOff = std::clamp(nPos, MinCutOff(), kMaxCutOff);
}

void CFilterLoHiDesign::StepCutOff(int nStep)
{
    m_nCutOff = StepUp(m_nCutOff, nStep, MinCutOff(), INT_MAX);
}

int CFilterLoHiDesign::FilterType() const
{
    return m_nKind == 1 ? FILTER_HIGH_PASS : FILTER_LOW_PASS;
}

void CFilterLoHiDesign::FillProfile(double* pProfile) const
{
    BuildFFTFilter1D(pProfile, kProfileSamples, FilterType(), m_nDegreeIndex + 1, m_nCutOff, 0);
}

QString CFilterLoHiDesign::GraphTitle() const
{
    return QString::asprintf("%s Fco = %d (%% of max. frequency)", kFamily, m_nCutOff);
}

std::vector<int> CFilterLoHiDesign::CutOffMarkers() const
{
    return {m_nCutOff};
}

CFilterBandDesign::CFilterBandDesign(const QString& strTitle, int nKind) : CFilterDesign(strTitle, nKind) {}

void CFilterBandDesign::SetLowCutOff(int nPos)
{
    m_nLowCutOff = std::clamp(nPos, kMinLowCutOff, kMaxLowCutOff);
    if (m_nLowCutOff >= m_nHighCutOff)
        m_nHighCutOff = m_nLowCutOff + 1;
}

void CFilterBandDesign::StepLowCutOff(int nStep)
{
    // Room for the high cut-off one above it.
    m_nLowCutOff = StepUp(m_nLowCutOff, nStep, kMinLowCutOff, INT_MAX - 1);
    if (m_nLowCutOff >= m_nHighCutOff)
        m_nHighCutOff = m_nLowCutOff + 1;
}

void CFilterBandDesign::SetHighCutOff(int nPos)
{
    m_nHighCutOff = std::clamp(nPos, kMinHighCutOff, kMaxHighCutOff);
    if (m_nLowCutOff >= m_nHighCutOff)
        m_nLowCutOff = m_nHighCutOff - 1;
}

void CFilterBandDesign::StepHighCutOff(int nStep)
{
    m_nHighCutOff = StepUp(m_nHighCutOff, nStep, kMinHighCutOff, INT_MAX);
    if (m_nLowCutOff >= m_nHighCutOff)
        m_nLowCutOff = m_nHighCutOff - 1;
}

int CFilterBandDesign::FilterType() const
{
    return m_nKind == 1 ? FILTER_BAND_REJECT : FILTER_BAND_PASS;
}

void CFilterBandDesign::FillProfile(double* pProfile) const
{
    BuildFFTFilter1D(pProfile, kProfileSamples, FilterType(), m_nDegreeIndex + 1, m_nLowCutOff, m_nHighCutOff);
}

QString CFilterBandDesign::GraphTitle() const
{
    return QString::asprintf("%s LFco = %d HFco = %d (%% of max. frequency)", kFamily, m_nLowCutOff, m_nHighCutOff);
}

std::vector<int> CFilterBandDesign::CutOffMarkers() const
{
    return {m_nLowCutOff, m_nHighCutOff};
}
