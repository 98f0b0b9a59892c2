/*
 * Tests of the two FFT filter dialogs, driven through their widgets with QTest as a user would.
 * The cut-off dialog (CDlgFFTLoHi) and the band dialog (CDlgFFTBand) are checked for slider ranges
 * per kind, for how slider, spin, edit and member values follow one another, and for where the
 * focus goes after each control. They are also checked for the members a caller reads back after
 * exec ends with OK, Cancel or Escape, and for pixels of the response graph. Members are set
 * before show(), and the controls reflect them once the dialog is shown.
 */
#include "ui/CDlgFFTBand.h"
#include "ui/CDlgFFTLoHi.h"

#include "engine/FFTFilter.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPoint>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

/// Drags the slider's handle to the far right end and lets it go, as a user would.
void DragHandleToEnd(CTrackBar& slider)
{
    // The style option mirrors the slider's current state, so subControlRect returns the handle
    // where it is drawn now rather than at a default position.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    const QPoint end(slider.width() - 1, handle.center().y());
    QTest::mousePress(&slider, Qt::LeftButton, {}, handle.center());
    // A hand-built move event carries Qt::LeftButton in its buttons, so the slider sees a drag in
    // progress; the y of the handle's centre is kept so only the position along the groove
    // changes.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), slider.mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, end);
}

// For kinds 0 and 1 the cut-off slider runs 1..99 and 0..99. The band dialog's low slider runs
// 0..99 and its high slider 1..100, which leaves room for high to stay at least one above low.
TEST(CDlgFFTLoHiTest, SliderRangesFollowTheKind)
{
    struct
    {
        int kind, minimum;
    } const cases[] = {{0, 1}, {1, 0}};
    for (const auto& c : cases) {
        CDlgFFTLoHi dlg(QStringLiteral("Filter"), c.kind);
        dlg.show();
        EXPECT_EQ(dlg.m_ctlCutOffSlider.minimum(), c.minimum) << "kind " << c.kind;
        EXPECT_EQ(dlg.m_ctlCutOffSlider.maximum(), 99) << "kind " << c.kind;
    }
    CDlgFFTBand band(QStringLiteral("Filter"), 0);
    band.show();
    EXPECT_EQ(band.m_ctlLowSlider.minimum(), 0);
    EXPECT_EQ(band.m_ctlLowSlider.maximum(), 99);
    EXPECT_EQ(band.m_ctlHighSlider.minimum(), 1);
    EXPECT_EQ(band.m_ctlHighSlider.maximum(), 100);
}

// A filter dimension of 1 enables the row and column buttons, so the columns choice is shown
// checked and the rows button is enabled.
TEST(CDlgFFTLoHiTest, ShowsTheCallersValuesAndCaption)
{
    CDlgFFTLoHi dlg(QStringLiteral("High-Pass Filter"), 1);
    dlg.m_nDegreeIndex = 4;
    dlg.m_nCutOff = 40;
    dlg.m_nFilterDim = 1;
    dlg.m_nRowsColumns = FILTER_COLUMNS;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("High-Pass Filter"));
    EXPECT_EQ(dlg.m_ctlDegree.currentIndex(), 4);
    EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 40);
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("40"));
    EXPECT_EQ(dlg.m_ctlFilterDim.currentIndex(), 1);
    EXPECT_TRUE(dlg.m_ctlFilterColumns.isChecked());
    EXPECT_TRUE(dlg.m_ctlFilterRows.isEnabled());
    // Showing changes none of them.
    EXPECT_EQ(dlg.m_nDegreeIndex, 4);
    EXPECT_EQ(dlg.m_nCutOff, 40);
    EXPECT_EQ(dlg.m_nRowsColumns, FILTER_COLUMNS);
}

TEST(CDlgFFTLoHiTest, SliderDragFollowsAndReleaseFocusesOK)
{
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    dlg.show();
    // The gain 50 steps from the profile's centre, taken before the cut-off moves, for comparison
    // after it does.
    const double gainBefore = dlg.m_pProfile[kProfileCentre + 50];

    // Moving without letting go (keys, or a drag in progress) updates but keeps the focus.
    dlg.m_ctlCutOffSlider.setFocus();
    dlg.m_ctlCutOffSlider.setValue(40);
    EXPECT_EQ(dlg.m_nCutOff, 40);
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("40"));
    // Raising the cut-off from its default to 40 passes more, so the gain at that offset rises.
    EXPECT_GT(dlg.m_pProfile[kProfileCentre + 50], gainBefore);
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlCutOffSlider);

    // Letting go of a drag is what moves the focus to OK; the setValue above kept it on the
    // slider.
    DragHandleToEnd(dlg.m_ctlCutOffSlider);
    EXPECT_EQ(dlg.m_nCutOff, 99);
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("99"));
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlOK);
}

TEST(CDlgFFTLoHiTest, SpinStepsPastTheSliderEndAndFocusesOK)
{
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    dlg.m_nCutOff = 98;
    dlg.show();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(dlg.m_ctlCutOffSpin.UpButton(), Qt::LeftButton);
    // The up arrow is not bounded by the slider: 98 plus three steps gives 101, and member and
    // edit hold it while the slider stops at its maximum of 99.
    EXPECT_EQ(dlg.m_nCutOff, 101);
    EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 99) << "the slider shows its end";
    EXPECT_EQ(dlg.m_ctlCutOffEdit.text(), QStringLiteral("101"));
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlOK);

    // Stepping down from 101 gives 100, which is still past the slider's end, so the slider stays
    // at 99.
    QTest::mouseClick(dlg.m_ctlCutOffSpin.DownButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.m_nCutOff, 100);
    EXPECT_EQ(dlg.m_ctlCutOffSlider.value(), 99);

    // 0 carried over from a high-pass design: one step up gives the low-pass minimum.
    CDlgFFTLoHi carried(QStringLiteral("Low-Pass Filter"), 0);
    carried.m_nCutOff = 0;
    carried.show();
    QTest::mouseClick(carried.m_ctlCutOffSpin.UpButton(), Qt::LeftButton);
    EXPECT_EQ(carried.m_nCutOff, 1);
    EXPECT_EQ(carried.m_ctlCutOffEdit.text(), QStringLiteral("1"));
}

TEST(CDlgFFTLoHiTest, DegreeChangesTheCurveAndFocusesOK)
{
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    dlg.show();
    const double gainBefore = dlg.m_pProfile[kProfileCentre + 40];
    dlg.m_ctlDegree.setFocus();
    // One step from the default degree index reaches 2.
    QTest::keyClick(&dlg.m_ctlDegree, Qt::Key_Down); // a closed list steps to the next degree
    EXPECT_EQ(dlg.m_nDegreeIndex, 2);
    EXPECT_LT(dlg.m_pProfile[kProfileCentre + 40], gainBefore); // steeper beyond the cut-off
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlOK);
}

// Dimension 0 forces rows-and-columns and disables the single-direction buttons. Moving back to 0
// from 1 also resets a chosen direction to FILTER_ROWS_AND_COLUMNS.
TEST(CDlgFFTLoHiTest, DimensionResetsAndEnablesTheDirection)
{
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    dlg.show();
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isChecked());
    EXPECT_FALSE(dlg.m_ctlFilterRows.isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterColumns.isEnabled());
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isEnabled());

    dlg.m_ctlFilterDim.setCurrentIndex(1);
    EXPECT_EQ(dlg.m_nFilterDim, 1);
    EXPECT_TRUE(dlg.m_ctlFilterRows.isEnabled());
    EXPECT_TRUE(dlg.m_ctlFilterColumns.isEnabled());
    QTest::mouseClick(&dlg.m_ctlFilterRows, Qt::LeftButton);
    EXPECT_EQ(dlg.m_nRowsColumns, FILTER_ROWS);

    dlg.m_ctlFilterDim.setCurrentIndex(0);
    EXPECT_EQ(dlg.m_nRowsColumns, FILTER_ROWS_AND_COLUMNS);
    EXPECT_TRUE(dlg.m_ctlRowsAndColumns.isChecked());
    EXPECT_FALSE(dlg.m_ctlFilterRows.isEnabled());
    EXPECT_FALSE(dlg.m_ctlFilterColumns.isEnabled());
}

TEST(CDlgFFTBandTest, SlidersPushEachOther)
{
    CDlgFFTBand dlg(QStringLiteral("Band-Pass Filter"), 0);
    dlg.m_nLowCutOff = 20;
    dlg.m_nHighCutOff = 50;
    dlg.show();
    // Moving low to 60, past high's 50, pushes high to low plus one (61), and its slider and edit
    // follow. Pulling high to 10, below low's 40, likewise drags low down to 9.
    dlg.m_ctlLowSlider.setValue(60);
    EXPECT_EQ(dlg.m_nLowCutOff, 60);
    EXPECT_EQ(dlg.m_nHighCutOff, 61);
    EXPECT_EQ(dlg.m_ctlHighSlider.value(), 61);
    EXPECT_EQ(dlg.m_ctlHighEdit.text(), QStringLiteral("61"));

    dlg.m_ctlLowSlider.setValue(40);
    dlg.m_ctlHighSlider.setValue(10);
    EXPECT_EQ(dlg.m_nHighCutOff, 10);
    EXPECT_EQ(dlg.m_nLowCutOff, 9);
    EXPECT_EQ(dlg.m_ctlLowSlider.value(), 9);
    EXPECT_EQ(dlg.m_ctlLowEdit.text(), QStringLiteral("9"));

    // The drag ends at low's maximum of 99, which pushes high to 100, its own maximum.
    DragHandleToEnd(dlg.m_ctlLowSlider);
    EXPECT_EQ(dlg.m_nLowCutOff, 99);
    EXPECT_EQ(dlg.m_nHighCutOff, 100);
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlOK);
}

TEST(CDlgFFTBandTest, SpinsStopAtTheMinimaAndPushEachOther)
{
    CDlgFFTBand dlg(QStringLiteral("Band-Reject Filter"), 1);
    dlg.m_nLowCutOff = 1;
    dlg.m_nHighCutOff = 2;
    dlg.show();
    dlg.m_ctlDegree.setFocus();
    // From low 1 and high 2, the first click gives high 1 and pushes low to 0. The next two stop
    // there, since low cannot go below 0 and high must stay one above it.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(dlg.m_ctlHighSpin.DownButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.m_nHighCutOff, 1);
    EXPECT_EQ(dlg.m_nLowCutOff, 0);
    EXPECT_EQ(dlg.m_ctlLowSlider.value(), 0);
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlDegree); // the high up-down leaves the focus alone

    // Past the sliders' ends the arrows go on; the sliders show their ends.
    dlg.m_nLowCutOff = 98;
    dlg.m_nHighCutOff = 99;
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(dlg.m_ctlLowSpin.UpButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.m_nLowCutOff, 101);
    EXPECT_EQ(dlg.m_nHighCutOff, 102);
    EXPECT_EQ(dlg.m_ctlLowSlider.value(), 99);
    EXPECT_EQ(dlg.m_ctlHighSlider.value(), 100);
    EXPECT_EQ(dlg.m_ctlHighEdit.text(), QStringLiteral("102"));
    EXPECT_EQ(dlg.focusWidget(), &dlg.m_ctlOK);
}

// --- Running the dialogs as their callers do -----------------------------------------------

struct LoHiValues
{
    // Fields in the order ValuesOf and SetValues use; the defaulted == compares all four.
    int degreeIndex, cutOff, filterDim, rowsColumns;
    bool operator==(const LoHiValues&) const = default;
};

LoHiValues ValuesOf(const CDlgFFTLoHi& dlg)
{
    return {dlg.m_nDegreeIndex, dlg.m_nCutOff, dlg.m_nFilterDim, dlg.m_nRowsColumns};
}

void SetValues(CDlgFFTLoHi& dlg, const LoHiValues& v)
{
    dlg.m_nDegreeIndex = v.degreeIndex;
    dlg.m_nCutOff = v.cutOff;
    dlg.m_nFilterDim = v.filterDim;
    dlg.m_nRowsColumns = v.rowsColumns;
}

// One run: given is set before exec, use acts on the shown dialog, and then OK or Cancel ends it.
// expected is what the members hold afterwards.
struct RunCase
{
    const char* name;
    LoHiValues given;
    std::function<void(CDlgFFTLoHi&)> use; // what the user does before ending the dialog
    bool pressOK;
    int result;
    LoHiValues expected;
    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class FilterDialogRunTest : public testing::TestWithParam<RunCase>
{};

TEST_P(FilterDialogRunTest, MembersAfterExec)
{
    const RunCase& c = GetParam();
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    SetValues(dlg, c.given);
    // A zero-time single shot fires only once exec's event loop is running, so the actions act on
    // the shown dialog; the final click ends exec.
    QTimer::singleShot(0, &dlg, [&] {
        if (c.use)
            c.use(dlg);
        QTest::mouseClick(&dlg.m_ctlHelp, Qt::LeftButton); // does nothing
        QTest::mouseClick(c.pressOK ? &dlg.m_ctlOK : &dlg.m_ctlCancel, Qt::LeftButton);
    });
    EXPECT_EQ(dlg.exec(), c.result);
    EXPECT_TRUE(ValuesOf(dlg) == c.expected);
}

// Setting the dimension to 0 also resets the direction, which is why OKReturnsTheChanges expects a
// direction of 0 although it is never set directly.
const auto ChangeAll = [](CDlgFFTLoHi& dlg) {
    dlg.m_ctlCutOffSlider.setValue(70);
    dlg.m_ctlDegree.setCurrentIndex(5);
    dlg.m_ctlFilterDim.setCurrentIndex(0);
};

INSTANTIATE_TEST_SUITE_P(
    Runs, FilterDialogRunTest,
    testing::Values(
        RunCase{"OKUnchangedReturnsTheValues", {3, 40, 1, 2}, nullptr, true, QDialog::Accepted, {3, 40, 1, 2}},
        // Values outside the controls' ranges are shown as best they can and come back as given.
        RunCase{"OKUnchangedKeepsOutOfRangeValues", {9, 150, 1, 7}, nullptr, true, QDialog::Accepted, {9, 150, 1, 7}},
        RunCase{"OKReturnsTheChanges", {3, 40, 1, 2}, ChangeAll, true, QDialog::Accepted, {5, 70, 0, 0}},
        RunCase{"CancelPutsBackTheCallersValues", {3, 40, 1, 2}, ChangeAll, false, QDialog::Rejected, {3, 40, 1, 2}},
        RunCase{"EscapePutsBackTheCallersValues",
                {3, 40, 1, 2},
                [](CDlgFFTLoHi& dlg) {
                    ChangeAll(dlg);
                    QTest::keyClick(&dlg, Qt::Key_Escape);
                },
                false,
                QDialog::Rejected,
                {3, 40, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// reject() without exec or show must not overwrite the members with anything read from the
// controls.
TEST(CDlgFFTLoHiTest, RejectBeforeShowingKeepsTheValues)
{
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    SetValues(dlg, {3, 40, 1, 2});
    dlg.reject();
    EXPECT_TRUE(ValuesOf(dlg) == (LoHiValues{3, 40, 1, 2}));
}

// --- The response graph --------------------------------------------------------------------

QColor Pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST(ResponseGraphTest, DefaultLowPassCurveMeetsTheMarkersAtTheCutOff)
{
    CDlgFFTLoHi dlg(QStringLiteral("Low-Pass Filter"), 0);
    dlg.show();
    // The graph's drawing is inset 5 pixels on each side of the grabbed surface, hence the 10
    // taken off and the 5 added to each coordinate below.
    const QImage image = dlg.m_ctlGraph.grab().toImage();
    const int w = image.width() - 10;
    const int h = image.height() - 10;
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);

    // The picture sits 5 pixels inside the surface; its corner is background.
    EXPECT_EQ(Pixel(image, 6, 6), QColor(255, 255, 220));

    // The plot frame from the fonts' metrics.
    QFont title(QStringLiteral("Verdana"));
    title.setPixelSize(12);
    QFont label(QStringLiteral("Verdana"));
    label.setPixelSize(10);
    const int th = QFontMetrics(title, &image).height();
    const QFontMetrics labels(label, &image);
    const int lw = labels.horizontalAdvance(QStringLiteral("0.0000"));
    // Plot frame: left at the width of "0.0000", right half that width in from the edge, bottom
    // two label lines up, and top the title height plus 25.
    const int x0 = lw, x1 = w - lw / 2, yb = h - 2 * labels.height(), yt = th + 25;
    const int ph = yb - yt;
    // xj is cut-off 25 on the 0..99 axis, and yj is the gain 1/1.414 of the plot's height. For
    // example, with x1 - x0 = 200 and ph = 150, xj = x0 + 51 and yj = yb - 106.
    const int xj = x0 + static_cast<int>(25 * (x1 - x0) / 99.0 + 0.5);
    const int yj = yb - static_cast<int>(ph / 1.414 + 0.5);

    const QColor curve(0, 0, 164);
    EXPECT_EQ(Pixel(image, 5 + xj, 5 + yj), curve);
    // The dotted markers leave the point towards both axes.
    const auto markedAlong = [&](int dx, int dy) {
        for (int i = 3; i < 12; ++i)
            if (Pixel(image, 5 + xj + i * dx, 5 + yj + i * dy) == curve)
                return true;
        return false;
    };
    EXPECT_TRUE(markedAlong(-1, 0));
    EXPECT_TRUE(markedAlong(0, 1));
    // The axes are dark red.
    EXPECT_EQ(Pixel(image, 5 + (x0 + x1) / 2, 5 + yb), QColor(164, 0, 0));
}

} // namespace
