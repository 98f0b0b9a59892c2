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

namespace {

/// The name with every character that would break or hide in a line of the log (control
/// characters, line and paragraph separators) written as an escape: \n, \r, \t, \xHH, \uHHHH.
/// A backslash is doubled, so that a name holding a backslash and an "n" is told from one
/// holding a line end.
QString EscapeControls(const QString& strText)
{
    QString out;
    out.reserve(strText.size());
    for (const QChar ch : strText) {
        const QChar::Category category = ch.category();
        if (ch != QLatin1Char('\\') && category != QChar::Other_Control && category != QChar::Separator_Line
            && category != QChar::Separator_Paragraph) {
            out += ch;
            continue;
        }
        switch (ch.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            out += ch.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(uint{ch.unicode()}, 2, 16, QLatin1Char('0'))
                                        : QStringLiteral("\\u%1").arg(uint{ch.unicode()}, 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace

QString LogPathText(const QString& strPath)
{
    return EscapeControls(DisplayFilePath(strPath));
}

QString FormatLogLine(const QString& strPath, double dSeconds, const QString& strSuffix, std::uint32_t nFrames)
{
    char number[64];
    if (!std::isfinite(dSeconds) || dSeconds < 0.0)
        dSeconds = 0.0;
    const auto result = std::to_chars(number, number + sizeof number, dSeconds, std::chars_format::fixed, 2);
    const QString seconds = result.ec == std::errc{}
                                ? QString::fromLatin1(number, static_cast<qsizetype>(result.ptr - number))
                                : QStringLiteral("0.00");
    // A multi-frame image says how many frames it holds: "(12 frames, 1.84 sec)".
    const QString frames = nFrames > 1 ? QString::number(nFrames) + QLatin1String(" frames, ") : QString();
    return EscapeControls(DisplayFilePath(strPath)) + QLatin1String(" (") + frames + seconds + QLatin1String(" sec)")
           + strSuffix;
}
