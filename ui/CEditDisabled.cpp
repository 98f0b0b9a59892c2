#include "ui/CEditDisabled.h"

CEditDisabled::CEditDisabled(QWidget* pParent) : QLineEdit(pParent)
{
    setReadOnly(true);
    MakeReadOnly(this, this, false);
}

CEditDisabledMultiLine::CEditDisabledMultiLine(QWidget* pParent) : QPlainTextEdit(pParent)
{
    setReadOnly(true);
    // Selectable by keyboard only, and the field takes no focus: the mouse selects nothing, yet
    // the context menu keeps Copy and Select All, as the one-line field has them.
    setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    MakeReadOnly(this, viewport(), false);
}
