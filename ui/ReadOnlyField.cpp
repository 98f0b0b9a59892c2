#include "ui/ReadOnlyField.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPalette>
#include <QWidget>

namespace {

/// Swallows what would give the field a caret, a selection or (optionally) a right-button action.
class CReadOnlyFilter : public QObject
{
public:
    CReadOnlyFilter(QObject* pParent, bool bIgnoreRightButton)
        : QObject(pParent), m_bIgnoreRightButton(bIgnoreRightButton)
    {}

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        switch (pEvent->type()) {
        case QEvent::FocusIn: return true; // the field never learns it has the focus: no caret, no selection
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            const auto* pMouse = static_cast<QMouseEvent*>(pEvent);
            const Qt::MouseButtons buttons = pMouse->button() | pMouse->buttons();
            if (buttons & Qt::LeftButton)
                return true; // no drag selection
            if (m_bIgnoreRightButton && (buttons & Qt::RightButton))
                return true;
            return false;
        }
        case QEvent::ContextMenu: return m_bIgnoreRightButton;
        default: return QObject::eventFilter(pWatched, pEvent);
        }
    }

private:
    bool m_bIgnoreRightButton;
};

} // namespace

CReadOnlyField::CReadOnlyField()
    : m_crBack(QApplication::palette().color(QPalette::Active, QPalette::Button)), m_hBrush(m_crBack),
      m_hCursor(Qt::ArrowCursor)
{}

void CReadOnlyField::MakeReadOnly(QWidget* pField, QWidget* pSurface, bool bIgnoreRightButton)
{
    pField->setFocusPolicy(Qt::NoFocus);
    pField->setCursor(m_hCursor);
    pSurface->setCursor(m_hCursor);
    QPalette palette = pSurface->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Base, m_hBrush);
    pField->setPalette(palette);
    pSurface->setPalette(palette);
    if (bIgnoreRightButton) {
        // Prevent, not NoContextMenu: the dialog's own menu must not show up over the field.
        pField->setContextMenuPolicy(Qt::PreventContextMenu);
        pSurface->setContextMenuPolicy(Qt::PreventContextMenu);
    }
    auto* pFilter = new CReadOnlyFilter(pField, bIgnoreRightButton);
    pField->installEventFilter(pFilter);
    if (pSurface != pField)
        pSurface->installEventFilter(pFilter);
}
