#pragma once
#include <QIcon>
#include <QString>

/// The picture of a toolbar button, menu item or tab, drawn at 32 x 32 pixels; a null icon for
/// an unknown name.
QIcon MakeCommandIcon(const QString& strName);
