/*
 * Builds the up-down as two auto-repeating arrow buttons stacked in a vertical layout with no
 * margins or spacing, and turns each click into Stepped(+1) or Stepped(-1).
 */
#include "ui/CSpinButton.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* MakeArrow(QWidget* pParent, Qt::ArrowType arrow)
{
    auto* pButton = new QToolButton(pParent);
    pButton->setArrowType(arrow);
    pButton->setAutoRepeat(true);
    pButton->setFocusPolicy(Qt::NoFocus);
    // Ignored lets the layout squeeze the arrows to whatever height the owner gives the widget.
    pButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return pButton;
}

} // namespace

CSpinButton::CSpinButton(QWidget* pParent)
    : QWidget(pParent), m_pUp(MakeArrow(this, Qt::UpArrow)), m_pDown(MakeArrow(this, Qt::DownArrow))
{
    // Neither the widget nor its arrows take focus, so focus stays on the dialog's other controls.
    setFocusPolicy(Qt::NoFocus);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(m_pUp);
    pLayout->addWidget(m_pDown);
    // clicked fires for each auto-repeat too, so holding an arrow keeps stepping.
    connect(m_pUp, &QToolButton::clicked, this, [this] { emit Stepped(1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { emit Stepped(-1); });
}
