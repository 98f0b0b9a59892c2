/*
 * Builds the fields as CEditDisabled does, but passes true so that the right button and the
 * context menu do nothing.
 */
#include "ui/MCEditDisabled.h"

MCEditDisabled::MCEditDisabled(QWidget* pParent) : QLineEdit(pParent)
{
    setReadOnly(true);
    MakeReadOnly(this, this, true);
}

MCEditDisabledMultiLine::MCEditDisabledMultiLine(QWidget* pParent) : QPlainTextEdit(pParent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    MakeReadOnly(this, viewport(), true);
}
