#include "app/CView.h"

#include "app/CFremoraDoc.h"

#include <QPainter>
#include <QPaintEvent>

void CView::Invalidate(bool bErase)
{
    if (bErase)
        repaint();
    else
        update();
}

CPlaceholderView::CPlaceholderView(Kind kind, QWidget* pParent) : CView(pParent), m_kind(kind)
{
    setAutoFillBackground(false);
    if (g_pDoc)
        g_pDoc->m_vViews.push_back(this);
}

void CPlaceholderView::ResetForImage()
{
    ++m_nResets;
    update();
}

void CPlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x60, 0x60, 0x60));
    const QImage* pPicture = g_pDoc ? (m_kind == Kind::ImageView ? g_pDoc->CurrentPicture() : g_pDoc->CurrentSpectrumPicture())
                                    : nullptr;
    if (pPicture && !pPicture->isNull())
    {
        QSize size = pPicture->size();
        size.scale(rect().size() - QSize(20, 20), Qt::KeepAspectRatio);
        if (size.width() > pPicture->width())
            size = pPicture->size();
        QRect target(QPoint(0, 0), size);
        target.moveCenter(rect().center());
        painter.drawImage(target, *pPicture);
    }
}
