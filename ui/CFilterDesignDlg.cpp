/*
 * Holds the controls and flow that both filter dialogs share; a derived dialog supplies its design
 * through Design() and its cut-off row through PlaceCutOff and CutOffsToControls. The constructor
 * places the controls from a FilterDesignLayout in dialog units and connects them, but values
 * reach the controls only when the program shows the dialog: OnInitDialog saves the design, fills
 * the controls with their signals blocked and computes the profile. Each later control change
 * writes its member, refills m_pProfile and repaints the graph. OnDrawItem paints the graph into
 * an off-screen image with DrawResponseGraph. reject puts the saved design back.
 */
#include "ui/CFilterDesignDlg.h"

#include "ui/CEditDisabled.h"
#include "ui/CFilterDesign.h"
#include "ui/CSpinButton.h"
#include "ui/CTrackBar.h"
#include "ui/ResponseGraph.h"

#include <QImage>
#include <QPainter>
#include <QShowEvent>
#include <QSignalBlocker>

namespace {

QFont DialogFont()
{
    // Used both for the dialog and for m_units, so dialog units follow the font the controls show.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    return font;
}

/// Places a drop-down list: position and width from the layout, the height its own (the layout's
/// height includes the open list).
void PlaceDropDown(QWidget& widget, const QRect& rc)
{
    widget.setGeometry(rc.x(), rc.y(), rc.width(), widget.sizeHint().height());
}

} // namespace

// Every control has the dialog as parent; the dialog has none, so it opens as its own window.
CFilterDesignDlg::CFilterDesignDlg(const FilterDesignLayout& layout)
    : QDialog(nullptr), m_ctlGraph(this), m_ctlGroup(this), m_ctlDivider(this), m_ctlFilterDim(this),
      m_ctlRowsAndColumns(this), m_ctlFilterRows(this), m_ctlFilterColumns(this), m_ctlDegreeLabel(this),
      m_ctlDegree(this), m_ctlOK(this), m_ctlCancel(this), m_ctlHelp(this), m_units(DialogFont())
{
    setFont(DialogFont());
    const auto map = [this](const QRect& du) { return m_units.Rect(du.x(), du.y(), du.width(), du.height()); };
    setFixedSize(m_units.Size(layout.size.width(), layout.size.height()));

    m_ctlGraph.setGeometry(map(layout.graph));
    // Each paint of the graph control reaches OnDrawItem through DrawItem.
    connect(&m_ctlGraph, &CButtonDraw::DrawItem, this, &CFilterDesignDlg::OnDrawItem);

    // Frames lie beneath the controls they hold, so they never take their clicks.
    m_ctlGroup.setTitle(QStringLiteral("Filter design"));
    m_ctlGroup.setGeometry(map(layout.group));
    m_ctlGroup.lower();
    m_ctlDivider.setFrameShape(QFrame::VLine);
    m_ctlDivider.setFrameShadow(QFrame::Sunken);
    // Some styles draw the group's frame below its title: the divider starts inside the frame.
    QRect divider = map(layout.divider);
    // The frame's top in dialog coordinates is the group's y plus the top of its contents
    // rectangle, which lies below the title.
    const int frameTop = m_ctlGroup.y() + m_ctlGroup.contentsRect().top();
    if (divider.top() < frameTop)
        divider.setTop(frameTop);
    m_ctlDivider.setGeometry(divider);
    m_ctlDivider.lower();

    // The item index is the m_nFilterDim value: 0 for 2D, 1 for 1D.
    m_ctlFilterDim.addItems({QStringLiteral("2D Filter"), QStringLiteral("1D Filter")});
    PlaceDropDown(m_ctlFilterDim, map(layout.filterDim));
    m_ctlRowsAndColumns.setText(QStringLiteral("Filter Rows and Columns"));
    m_ctlFilterRows.setText(QStringLiteral("Filter Rows"));
    m_ctlFilterColumns.setText(QStringLiteral("Filter Columns"));
    m_ctlRowsAndColumns.setGeometry(map(layout.rowsAndColumns));
    m_ctlFilterRows.setGeometry(map(layout.rows));
    m_ctlFilterColumns.setGeometry(map(layout.columns));
    // The button ids are the m_nRowsColumns values, so idToggled and button(id) map straight to
    // the member.
    m_directions.addButton(&m_ctlRowsAndColumns, 0);
    m_directions.addButton(&m_ctlFilterRows, 1);
    m_directions.addButton(&m_ctlFilterColumns, 2);

    m_ctlDegreeLabel.setText(QStringLiteral("Degree"));
    // Only the point is mapped; adjustSize then sizes the label to its text.
    m_ctlDegreeLabel.move(map(QRect(layout.degreeLabel, QSize())).topLeft());
    m_ctlDegreeLabel.adjustSize();
    // Item i stands for degree i + 1, the same offset that FillProfile adds to m_nDegreeIndex.
    m_ctlDegree.addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                          QStringLiteral("5"), QStringLiteral("6")});
    PlaceDropDown(m_ctlDegree, map(layout.degree));

    m_ctlOK.setText(QStringLiteral("OK"));
    m_ctlOK.setDefault(true);
    m_ctlCancel.setText(QStringLiteral("Cancel"));
    m_ctlHelp.setText(QStringLiteral("Help..."));
    m_ctlOK.setGeometry(map(layout.ok));
    m_ctlCancel.setGeometry(map(layout.cancel));
    m_ctlHelp.setGeometry(map(layout.help));

    // Connected after the lists are filled, so filling them calls no handler.
    connect(&m_ctlDegree, &QComboBox::currentIndexChanged, this, &CFilterDesignDlg::OnDegreeChanged);
    connect(&m_ctlFilterDim, &QComboBox::currentIndexChanged, this, &CFilterDesignDlg::OnFilterDimChanged);
    // Only the newly checked button writes; the button unchecked by the same toggle is ignored.
    connect(&m_directions, &QButtonGroup::idToggled, this, [this](int nId, bool bChecked) {
        if (bChecked)
            Design().m_nRowsColumns = nId;
    });
    connect(&m_ctlOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_ctlCancel, &QPushButton::clicked, this, &QDialog::reject);
    // "Help..." has nothing to show.
}

CFilterDesignDlg::~CFilterDesignDlg() = default;

void CFilterDesignDlg::PlaceCutOff(CTrackBar& slider, const QRect& rcSlider, CEditDisabled& edit, const QRect& rcEdit,
                                   CSpinButton& spin, int nSpinWidth, QLabel& label, QPoint ptLabel)
{
    slider.setGeometry(m_units.Rect(rcSlider.x(), rcSlider.y(), rcSlider.width(), rcSlider.height()));
    // The up-down sits inside the value box's right edge, as tall as the box.
    const QRect box = m_units.Rect(rcEdit.x(), rcEdit.y(), rcEdit.width(), rcEdit.height());
    const int spinWidth = m_units.X(nSpinWidth);
    edit.setGeometry(box.x(), box.y(), box.width() - spinWidth, box.height());
    spin.setGeometry(box.x() + box.width() - spinWidth, box.y(), spinWidth, box.height());
    label.move(m_units.X(ptLabel.x()), m_units.Y(ptLabel.y()));
    label.adjustSize();
}

void CFilterDesignDlg::showEvent(QShowEvent* pEvent)
{
    // Spontaneous shows come from the window system, for example when a minimized window is
    // restored, and must neither save the design again nor reset the controls.
    if (!pEvent->spontaneous())
        OnInitDialog();
    QDialog::showEvent(pEvent);
}

void CFilterDesignDlg::OnInitDialog()
{
    // Saved first, so Cancel returns to the values the caller set.
    SaveDesign();
    m_bSaved = true;
    setWindowTitle(Design().m_strTitle);
    DataToControls();
    EnableDirections();
    UpdateProfile();
    m_ctlGraph.update();
}

void CFilterDesignDlg::DataToControls()
{
    CFilterDesign& design = Design();
    {
        const QSignalBlocker blockDegree(m_ctlDegree);
        const QSignalBlocker blockDim(m_ctlFilterDim);
        const QSignalBlocker blockDirections(m_directions);
        // An index outside a list shows no choice, as an unknown value should.
        m_ctlDegree.setCurrentIndex(design.m_nDegreeIndex < m_ctlDegree.count() ? design.m_nDegreeIndex : -1);
        m_ctlFilterDim.setCurrentIndex(design.m_nFilterDim < m_ctlFilterDim.count() ? design.m_nFilterDim : -1);
        // button() is null for an unknown direction. All three buttons are then cleared, which an
        // exclusive group refuses, so exclusivity is turned off around the loop.
        if (QAbstractButton* pButton = m_directions.button(design.m_nRowsColumns)) {
            pButton->setChecked(true);
        } else {
            m_directions.setExclusive(false);
            for (QAbstractButton* pRadio : m_directions.buttons())
                pRadio->setChecked(false);
            m_directions.setExclusive(true);
        }
    }
    // Outside the blockers; each derived CutOffsToControls blocks its own slider.
    CutOffsToControls();
}

void CFilterDesignDlg::EnableDirections()
{
    const bool bEnable = Design().DirectionsEnabled();
    // Rows and columns always stays enabled, since it is the only direction allowed for 2D.
    m_ctlFilterRows.setEnabled(bEnable);
    m_ctlFilterColumns.setEnabled(bEnable);
}

void CFilterDesignDlg::UpdateProfile()
{
    // Made once, on first use, and reused by every later refill.
    if (!m_pProfile)
        m_pProfile = std::make_unique<double[]>(kProfileSamples);
    Design().FillProfile(m_pProfile.get());
}

void CFilterDesignDlg::Refresh()
{
    UpdateProfile();
    m_ctlGraph.update();
}

void CFilterDesignDlg::FocusToOK()
{
    m_ctlOK.setFocus(Qt::OtherFocusReason);
}

void CFilterDesignDlg::OnDegreeChanged(int nIndex)
{
    // The list index is the member's value, degree minus one.
    Design().m_nDegreeIndex = nIndex;
    Refresh();
    FocusToOK();
}

void CFilterDesignDlg::OnFilterDimChanged(int nIndex)
{
    // SetFilterDim may reset the direction, so every control is shown again. The profile uses
    // neither dimension nor direction, so the graph is not redrawn.
    Design().SetFilterDim(nIndex);
    DataToControls();
    EnableDirections();
}

void CFilterDesignDlg::reject()
{
    // Before the dialog was ever shown there is nothing to put back.
    if (m_bSaved)
        RestoreDesign();
    QDialog::reject();
}

void CFilterDesignDlg::OnDrawItem(QPainter& dc, const QRect& rcClient)
{
    // A 300 × 180 surface gives a 290 × 170 picture drawn at (5, 5). A surface 10 pixels or less
    // on either side draws nothing.
    const int w = rcClient.width() - 10;
    const int h = rcClient.height() - 10;
    if (w <= 0 || h <= 0)
        return;
    // Drawn at the screen's own resolution, so a scaled screen shows no blurred copy.
    const qreal ratio = m_ctlGraph.devicePixelRatioF();
    // The image holds ratio times as many pixels; with its ratio set, drawing on it and placing it
    // both use the logical sizes w and h.
    QImage picture(QSize(w, h) * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    {
        QPainter pictureDc(&picture);
        // Kept in a named vector so that the span DrawResponseGraph receives points at storage
        // that outlives the call.
        const std::vector<int> markers = Design().CutOffMarkers();
        DrawResponseGraph(pictureDc, w, h, Design().GraphTitle(), m_pProfile.get(), markers);
    }
    // The image's painter has already ended with its scope before the image is drawn.
    dc.drawImage(5, 5, picture);
}
