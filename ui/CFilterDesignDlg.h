#pragma once
// What the two filter design dialogs share: the graph, degree, dimension, direction and buttons.
#include "ui/CButtonDraw.h"
#include "ui/CDialogUnits.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

class CFilterDesign;
class CEditDisabled;
class CSpinButton;
class CTrackBar;

/// Positions of the shared controls, in dialog units.
struct FilterDesignLayout
{
    QSize size;
    QRect graph, rowsAndColumns, rows, columns, filterDim, degree, ok, cancel, help, group, divider;
    QPoint degreeLabel;
};

/// The frame of a filter design dialog. The caller sets the value members of the derived
/// dialog, runs exec() and reads them back only when it returns Accepted; Cancel (or Esc, or
/// closing the window) puts back the values the dialog was shown with. Every change of a control
/// updates its member at once, redraws the response graph and, for the cut-offs, keeps the
/// design's ranges.
class CFilterDesignDlg : public QDialog
{
    Q_OBJECT
public:
    ~CFilterDesignDlg() override;

    CButtonDraw m_ctlGraph;
    QGroupBox m_ctlGroup;
    QFrame m_ctlDivider;
    QComboBox m_ctlFilterDim;
    QRadioButton m_ctlRowsAndColumns;
    QRadioButton m_ctlFilterRows;
    QRadioButton m_ctlFilterColumns;
    QLabel m_ctlDegreeLabel;
    QComboBox m_ctlDegree;
    QPushButton m_ctlOK;
    QPushButton m_ctlCancel;
    QPushButton m_ctlHelp;

    /// kProfileSamples response values; made by the first UpdateProfile.
    std::unique_ptr<double[]> m_pProfile;

    /// Refills the response samples from the design.
    void UpdateProfile();
    /// Paints the response graph: the picture is the surface less 5 pixels on each side.
    void OnDrawItem(QPainter& dc, const QRect& rcClient);

    void reject() override;

protected:
    explicit CFilterDesignDlg(const FilterDesignLayout& layout);

    virtual CFilterDesign& Design() = 0;
    /// Shows the design's cut-offs in their controls.
    virtual void CutOffsToControls() = 0;
    /// Keeps and puts back the design as it was when the dialog was shown.
    virtual void SaveDesign() = 0;
    virtual void RestoreDesign() = 0;

    /// Places a cut-off row: the slider, the value box with its up-down at its right edge, and
    /// the label.
    void PlaceCutOff(CTrackBar& slider, const QRect& rcSlider, CEditDisabled& edit, const QRect& rcEdit,
                     CSpinButton& spin, int nSpinWidth, QLabel& label, QPoint ptLabel);
    /// The profile update, the graph redrawn.
    void Refresh();
    /// Shows every member in its control; changes made here notify nothing.
    void DataToControls();
    void FocusToOK();

    void showEvent(QShowEvent* pEvent) override;

    CDialogUnits m_units;

private:
    void OnInitDialog();
    void OnDegreeChanged(int nIndex);
    void OnFilterDimChanged(int nIndex);
    void EnableDirections();

    QButtonGroup m_directions;
    bool m_bSaved = false; ///< SaveDesign has run
};
