#include "app/CView.h"

#include "app/CFremoraDoc.h"

CView::CView(CFremoraDoc& doc, QWidget* pParent) : QWidget(pParent), m_doc(doc)
{
    m_doc.AddView(this);
}

CView::~CView()
{
    // The document must not keep a pointer to a view that is gone.
    m_doc.RemoveView(this);
}

void CView::Invalidate(bool bErase)
{
    if (bErase)
        repaint();
    else
        update();
}
