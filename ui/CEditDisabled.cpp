#include "ui/CEditDisabled.h"

CEditDisabled::CEditDisabled(QWidget* pParent) : QLineEdit(pParent)
{
    setReadOnly(true);
    MakeReadOnly(this, this, false);
}

CEditDisabledMultiLine::CEditDisabledMultiLine(QWidget* pParent) : QPlainTextEdit(pParent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    MakeReadOnly(this, viewport(), false);
}
