#include "app/CView.h"

void CView::Invalidate(bool bErase)
{
    if (bErase)
        repaint();
    else
        update();
}
