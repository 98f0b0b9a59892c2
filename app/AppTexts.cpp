/*
 * Defines the global texts and the translation hook; the version text is joined to the build's
 * version macro at compile time, and TranslateText hands its argument back unchanged.
 */
#include "app/AppTexts.h"

#include "platform/Version.h"

const QString g_strProductName = QStringLiteral("Fremora");
const QString g_strProductNote;

const QString g_strMakerMail = QStringLiteral("fremora@quorvalen.example");
const QString g_strMakerWeb = QStringLiteral("https://quorvalen.example/fremora");
const QString g_strCopyright = QStringLiteral("Copyright \u00A9 2026 Quorvalen. All rights reserved.");
const QString g_strVersionText = QStringLiteral("Version " FREMORA_VERSION_STRING);

QString TranslateText(const QString& strText)
{
    return strText;
}
