#pragma once
// The batch program's two window icons, drawn rather than loaded.
#include <QIcon>

/// The normal icon: a small spectrum, bright at its centre.
QIcon MakeTaviscoIcon();
/// The icon shown while files are processed: the normal one with an hourglass over it.
QIcon MakeTaviscoBusyIcon();
