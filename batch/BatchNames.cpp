#include "batch/BatchNames.h"

#include "dicom/CDicom.h"
#include "platform/FilePath.h"

#include <charconv>
#include <cmath>

QString MakeFilteredFileName(const QString& strPath)
{
    const qsizetype n = strPath.size();
    const qsizetype nameStart = strPath.lastIndexOf(QLatin1Char('/')) + 1;
    // Only a dot followed by exactly three characters counts as an extension, and only when it
    // belongs to the file name without being its first character.
    if (n >= 4 && strPath[n - 4] == QLatin1Char('.') && n - 4 > nameStart)
        return strPath.left(n - 4) + QLatin1String("_flt") + strPath.right(4);
    return strPath + QLatin1String("_n2");
}

bool IsFilteredFileName(const QString& strPath)
{
    const QString name = GetFileNameFromPath(strPath);
    return name.contains(QLatin1String("_flt")) || name.endsWith(QLatin1String("_n2")) || IsTemporaryFileName(name);
}

QString FormatLogLine(const QString& strPath, double dSeconds, const QString& strSuffix)
{
    char number[64];
    if (!std::isfinite(dSeconds) || dSeconds < 0.0)
        dSeconds = 0.0;
    const auto result = std::to_chars(number, number + sizeof number, dSeconds, std::chars_format::fixed, 2);
    const QString seconds = result.ec == std::errc{}
                                ? QString::fromLatin1(number, static_cast<qsizetype>(result.ptr - number))
                                : QStringLiteral("0.00");
    return DisplayFilePath(strPath) + QLatin1String(" (") + seconds + QLatin1String(" sec)") + strSuffix;
}
