#pragma once
// The settings of a filter design and the rules its dialog keeps, without any widget.
#include <QString>

#include <vector>

/// Number of response samples a design dialog draws; sample kProfileCentre + k is the gain at
/// k percent of the maximum frequency.
constexpr int kProfileSamples = 200;
constexpr int kProfileCentre = kProfileSamples / 2;

/// What both design dialogs share: the degree, the dimension and the direction, with the rule
/// that ties the direction to the dimension. The caller sets the members, the dialog changes
/// them by these rules only, and the caller reads them back after OK.
class CFilterDesign
{
public:
    CFilterDesign(const QString& strTitle, int nKind);
    virtual ~CFilterDesign() = default;
    CFilterDesign(const CFilterDesign&) = default;
    CFilterDesign& operator=(const CFilterDesign&) = default;

    int m_nDegreeIndex = 1; ///< degree - 1; the list offers 0 .. 5
    int m_nFilterDim = 0;   ///< 0 two-dimensional, 1 one-dimensional
    int m_nRowsColumns = 0; ///< 0 rows and columns, 1 rows, 2 columns
    QString m_strTitle;     ///< the dialog's caption
    int m_nKind;            ///< which of the dialog's two filters

    /// Choosing the 2D filter resets the direction to rows and columns; the 1D filter keeps it.
    void SetFilterDim(int nDim);
    /// Rows alone or columns alone can be chosen only for a 1D filter.
    bool DirectionsEnabled() const { return m_nFilterDim != 0; }

    /// The filter type code of the design.
    virtual int FilterType() const = 0;
    /// Fills kProfileSamples values with the design's one-dimensional response.
    virtual void FillProfile(double* pProfile) const = 0;
    /// The graph's title line.
    virtual QString GraphTitle() const = 0;
    /// The cut-offs whose point on the curve the graph marks.
    virtual std::vector<int> CutOffMarkers() const = 0;
};

/// Low-pass (kind 0) or high-pass (kind 1) design with one cut-off in percent. The cut-off
/// stays within the slider's range when slid: 1 .. 99 for low-pass (a low-pass filter of 0
/// percent would pass nothing), 0 .. 99 for high-pass. The up-down steps keep only the minimum:
/// above 99 the slider shows its end.
class CFilterLoHiDesign : public CFilterDesign
{
public:
    CFilterLoHiDesign(const QString& strTitle, int nKind);

    int m_nCutOff = 25;

    static constexpr int kMaxCutOff = 99;
    int MinCutOff() const { return m_nKind == 1 ? 0 : 1; }
    /// A slider position; held to MinCutOff() .. kMaxCutOff.
    void SetCutOff(int nPos);
    /// One up-down step (+1 up, -1 down) from the value as it stands, raised to MinCutOff().
    void StepCutOff(int nStep);

    int FilterType() const override;
    void FillProfile(double* pProfile) const override;
    QString GraphTitle() const override;
    std::vector<int> CutOffMarkers() const override;
};

/// Band-pass (kind 0) or band-reject (kind 1) design with a low and a high cut-off in percent.
/// The sliders keep low within 0 .. 99 and high within 1 .. 100; the up-down steps keep only the
/// minimum (0 for low, 1 for high). Moving one past the other pushes the other along so the band
/// keeps at least one percent.
class CFilterBandDesign : public CFilterDesign
{
public:
    CFilterBandDesign(const QString& strTitle, int nKind);

    int m_nLowCutOff = 33;
    int m_nHighCutOff = 66;

    static constexpr int kMinLowCutOff = 0;
    static constexpr int kMaxLowCutOff = 99;
    static constexpr int kMinHighCutOff = 1;
    static constexpr int kMaxHighCutOff = 100;
    void SetLowCutOff(int nPos);
    void StepLowCutOff(int nStep);
    void SetHighCutOff(int nPos);
    void StepHighCutOff(int nStep);

    int FilterType() const override;
    void FillProfile(double* pProfile) const override;
    QString GraphTitle() const override;
    std::vector<int> CutOffMarkers() const override;
};
