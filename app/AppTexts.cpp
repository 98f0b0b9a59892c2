#include "app/AppTexts.h"

const QString g_strProductName = QStringLiteral("Fremora");
const QString g_strProductNote;

const QString g_strMakerMail = QStringLiteral("fremora@quorvalen.example");
const QString g_strMakerWeb = QStringLiteral("https://quorvalen.example/fremora");
const QString g_strCopyright = QStringLiteral("Copyright \u00A9 2026 Quorvalen. All rights reserved.");
const QString g_strVersionText = QStringLiteral("Version 1.4.4");

QString TranslateText(const QString& strText)
{
    return strText;
}
