#pragma once
// Edit fields that only display a value and ignore the right button.
#include "ui/ReadOnlyField.h"

#include <QLineEdit>
#include <QPlainTextEdit>

/// As CEditDisabled, and the right button does nothing: no action, no context menu.
class MCEditDisabled : public QLineEdit, public CReadOnlyField
{
public:
    explicit MCEditDisabled(QWidget* pParent = nullptr);
};

/// The multi-line form of MCEditDisabled.
class MCEditDisabledMultiLine : public QPlainTextEdit, public CReadOnlyField
{
public:
    explicit MCEditDisabledMultiLine(QWidget* pParent = nullptr);
};
