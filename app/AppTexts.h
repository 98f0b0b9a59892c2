#pragma once
// Fremora's global texts: product name, the maker's addresses, and the one hook through which
// an interface text passes before it is shown.
#include <QString>

extern const QString g_strProductName; ///< "Fremora": print job name, network log header
extern const QString g_strProductNote; ///< empty; shown in parentheses after the product name

extern const QString g_strMakerMail;
extern const QString g_strMakerWeb;
extern const QString g_strCopyright;
extern const QString g_strVersionText; ///< "Version 1.4.4"

/// The text to show for an English interface text. The interface holds no translations, so this
/// is the text itself.
QString TranslateText(const QString& strText);
