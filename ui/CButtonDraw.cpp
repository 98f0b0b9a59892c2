/*
 * A QPushButton whose paint event only opens a painter and emits DrawItem.
 */
#include "ui/CButtonDraw.h"

#include <QPainter>

CButtonDraw::CButtonDraw(QWidget* pParent) : QPushButton(pParent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
}

void CButtonDraw::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    emit DrawItem(dc, rect());
}
