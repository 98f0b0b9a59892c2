/*
 * Builds the description from the type word, the degree and one or both cut-off percentages, then
 * the 1D direction when b1D is set.
 */
#include "engine/FilterWords.h"

#include "engine/FFTFilter.h"

QString FilterDesignWords(int nType, bool b1D, int nDirection, int nDegree, int nCutOff1, int nCutOff2)
{
    const bool band = nType == FILTER_BAND_PASS || nType == FILTER_BAND_REJECT;
    QString kind;
    switch (nType) {
    case FILTER_HIGH_PASS: kind = QStringLiteral("high-pass"); break;
    case FILTER_BAND_PASS: kind = QStringLiteral("band-pass"); break;
    case FILTER_BAND_REJECT: kind = QStringLiteral("band-reject"); break;
    // An unknown type is named low-pass and, not being a band, shows one cut-off.
    default: kind = QStringLiteral("low-pass"); break;
    }
    QString text = QStringLiteral("%1 Butterworth, degree %2, ").arg(kind).arg(nDegree);
    text += band ? QStringLiteral("cut-offs %1-%2%").arg(nCutOff1).arg(nCutOff2)
                 : QStringLiteral("cut-off %1%").arg(nCutOff1);
    // A 2D design ignores nDirection; in 1D any other value reads as rows and columns.
    if (b1D) {
        switch (nDirection) {
        case FILTER_ROWS: text += QStringLiteral(", 1D, rows"); break;
        case FILTER_COLUMNS: text += QStringLiteral(", 1D, columns"); break;
        default: text += QStringLiteral(", 1D, rows and columns"); break;
        }
    }
    return text;
}
