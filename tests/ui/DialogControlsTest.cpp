/*
 * Checks the small widgets the dialogs are built from by showing real widgets, driving them with
 * QTest mouse events and reading their pixels from grabs. The read-only field suite runs one set
 * of checks over four field classes, single and multi-line, reached through a Field record of
 * pointers and lambdas so one test body serves every widget type. It covers look, focus, selection
 * and which fields show a context menu. Further tests check that CButtonDraw shows only what its
 * DrawItem receiver paints, and that CDialogUnits rectangles meet edge to edge after rounding.
 */
#include "ui/CButtonDraw.h"
#include "ui/CDialogUnits.h"
#include "ui/CEditDisabled.h"
#include "ui/MCEditDisabled.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

// --- Read-only value fields -----------------------------------------------------------------

/// One field on a parent that would show its own context menu if asked.
struct Field
{
    QWidget* pField = nullptr;   ///< the control
    QWidget* pSurface = nullptr; ///< where the mouse lands: the control or its viewport
    // The same object seen as CReadOnlyField, used to read m_crBack.
    const CReadOnlyField* pLook = nullptr;
    // The selection and text calls differ between line and multi-line edits, so they are wrapped
    // in lambdas.
    std::function<bool()> hasSelection;
    std::function<void(const QString&)> setText;
};

struct FieldCase
{
    const char* name;
    std::function<Field(QWidget*)> make;
    // True for the MC field kinds, whose right button opens no menu.
    bool ignoresRightButton;
    friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

template <class TLine> Field MakeLine(QWidget* pParent)
{
    // The parent owns the field, so it is deleted with the fixture's parent widget.
    auto* pEdit = new TLine(pParent);
    return {pEdit, pEdit, pEdit, [pEdit] { return pEdit->hasSelectedText(); },
            [pEdit](const QString& s) { pEdit->setText(s); }};
}

template <class TMulti> Field MakeMulti(QWidget* pParent)
{
    auto* pEdit = new TMulti(pParent);
    // Mouse events go to the viewport, since in a multi-line edit that is the widget under the
    // mouse.
    return {pEdit, pEdit->viewport(), pEdit, [pEdit] { return pEdit->textCursor().hasSelection(); },
            [pEdit](const QString& s) { pEdit->setPlainText(s); }};
}

class ReadOnlyFieldTest : public testing::TestWithParam<FieldCase>
{
protected:
    void SetUp() override
    {
        m_parent.resize(300, 200);
        // With a custom policy the parent only emits customContextMenuRequested, so the spy can
        // see whether a right click reached it.
        m_parent.setContextMenuPolicy(Qt::CustomContextMenu);
        m_field = GetParam().make(&m_parent);
        m_field.pField->setGeometry(10, 10, 200, 60);
        m_parent.show();
    }
    void TearDown() override
    {
        // Closes any menu left open by the right-button test so it does not carry into the next
        // case.
        if (QWidget* pPopup = QApplication::activePopupWidget())
            pPopup->close();
    }

    QWidget m_parent;
    Field m_field;
};

TEST_P(ReadOnlyFieldTest, LooksReadOnlyAndTakesNoInput)
{
    EXPECT_EQ(m_field.pField->focusPolicy(), Qt::NoFocus);

    // The empty field is painted in the button-face colour taken when it was made.
    const QColor face = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(m_field.pLook->m_crBack, face);
    const QImage image = m_field.pField->grab().toImage();
    // The centre pixel of the empty field must show that colour.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), face);

    // Neither clicks nor a drag nor a given focus select anything.
    m_field.setText(QStringLiteral("12345 67890"));
    // A double click and then a press, drag and release across the text cover both word selection
    // and drag selection.
    QTest::mouseDClick(m_field.pSurface, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mousePress(m_field.pSurface, Qt::LeftButton, {}, QPoint(4, 8));
    QTest::mouseMove(m_field.pSurface, QPoint(150, 8));
    QTest::mouseRelease(m_field.pSurface, Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_FALSE(m_field.hasSelection());
    EXPECT_NE(QApplication::focusWidget(), m_field.pField);
    QTest::mouseMove(m_field.pSurface, QPoint(20, 20));
    // The plain arrow, not a text cursor, over the field.
    EXPECT_EQ(m_field.pSurface->cursor().shape(), Qt::ArrowCursor);
    m_field.pField->setFocus(Qt::TabFocusReason); // a line edit would select all on this
    EXPECT_FALSE(m_field.hasSelection());
}

TEST_P(ReadOnlyFieldTest, RightButtonOnlyWhereAllowed)
{
    QSignalSpy parentMenu(&m_parent, &QWidget::customContextMenuRequested);
    const QPoint at(8, 8);
    QTest::mousePress(m_field.pSurface, Qt::RightButton, {}, at);
    // The context menu event is sent directly, between press and release, as a real right click
    // would raise it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, m_field.pSurface->mapToGlobal(at));
    QApplication::sendEvent(m_field.pSurface, &menuEvent);
    QTest::mouseRelease(m_field.pSurface, Qt::RightButton, {}, at);

    // An open popup means the field showed its own menu.
    const bool bMenuShown = QApplication::activePopupWidget() != nullptr;
    EXPECT_EQ(bMenuShown, !GetParam().ignoresRightButton);
    EXPECT_EQ(parentMenu.count(), 0); // the parent's menu never shows over the field
}

INSTANTIATE_TEST_SUITE_P(Fields, ReadOnlyFieldTest,
                         testing::Values(FieldCase{"CEditDisabled", MakeLine<CEditDisabled>, false},
                                         FieldCase{"CEditDisabledMultiLine", MakeMulti<CEditDisabledMultiLine>, false},
                                         FieldCase{"MCEditDisabled", MakeLine<MCEditDisabled>, true},
                                         FieldCase{"MCEditDisabledMultiLine", MakeMulti<MCEditDisabledMultiLine>,
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The graph surface ----------------------------------------------------------------------

TEST(CButtonDrawTest, ShowsOnlyWhatItsOwnerPaints)
{
    QWidget parent;
    parent.resize(120, 80);
    QPalette palette = parent.palette();
    // A magenta background makes any pixel the button paints for itself show up as another colour.
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    CButtonDraw button(&parent);
    button.setGeometry(10, 10, 100, 60);
    parent.show();

    // Collects the distinct colours in the button's area of a grab of the parent.
    const auto colours = [&] {
        const QImage image = parent.grab(button.geometry()).toImage();
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return seen;
    };
    // With no DrawItem receiver, only the parent's background shows.
    EXPECT_EQ(colours(), std::set<QRgb>{QColor(255, 0, 255).rgb()});

    QObject::connect(&button, &CButtonDraw::DrawItem,
                     [](QPainter& dc, const QRect& rc) { dc.fillRect(rc, QColor(0, 128, 0)); });
    // Once connected, the next grab repaints and the receiver fills the whole rectangle.
    EXPECT_EQ(colours(), std::set<QRgb>{QColor(0, 128, 0).rgb()});
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

// --- Dialog units ---------------------------------------------------------------------------

TEST(CDialogUnitsTest, NeighboursTouchAfterRounding)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    const CDialogUnits units(font);
    ASSERT_GT(units.m_nBaseX, 0);
    ASSERT_GT(units.m_nBaseY, 0);
    // For x from 0 to 39, a rectangle ending at unit x + 7 and one starting there must share a
    // pixel edge, and likewise vertically.
    for (int x = 0; x < 40; ++x) {
        const QRect left = units.Rect(x, x, 7, 3);
        const QRect right = units.Rect(x + 7, x + 3, 5, 5);
        EXPECT_EQ(left.right() + 1, right.left()) << "x " << x;
        EXPECT_EQ(left.bottom() + 1, right.top()) << "y " << x;
    }
    // A horizontal unit is a quarter of the base width and a vertical one an eighth of the height,
    // so 4 and 8 units give the bases back exactly.
    EXPECT_EQ(units.X(4), units.m_nBaseX);
    EXPECT_EQ(units.Y(8), units.m_nBaseY);
}

} // namespace
