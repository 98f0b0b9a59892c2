#pragma once
// Edit fields that only display a value.
#include "ui/ReadOnlyField.h"

#include <QLineEdit>
#include <QPlainTextEdit>

/// A one-line field that looks and acts as a read-only display: button-face background, arrow
/// cursor, never takes the focus, shows no caret and no selection. The program sets its text.
class CEditDisabled : public QLineEdit, public CReadOnlyField
{
public:
    explicit CEditDisabled(QWidget* pParent = nullptr);
};

/// The multi-line form of CEditDisabled, for logs and notices; the text scrolls.
class CEditDisabledMultiLine : public QPlainTextEdit, public CReadOnlyField
{
public:
    explicit CEditDisabledMultiLine(QWidget* pParent = nullptr);
};
