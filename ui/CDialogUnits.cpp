/*
 * Measures a font once, then scales dialog units to pixels by base/4 or base/8 with rounded 64-bit
 * integer arithmetic.
 */
#include "ui/CDialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <cstdint>

namespace {

/// nValue * nNum / nDen rounded half away from zero, in 64 bits.
int MulDiv(int nValue, int nNum, int nDen)
{
    const std::int64_t product = static_cast<std::int64_t>(nValue) * nNum;
    const std::int64_t half = nDen / 2;
    // C++ division truncates toward zero, so MulDiv(5, 7, 4) gives (35 + 2) / 4 = 9 and MulDiv(-5,
    // 7, 4) gives -9.
    return static_cast<int>(product >= 0 ? (product + half) / nDen : (product - half) / nDen);
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    // The average width over both alphabets, halved with rounding.
    const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing 52 letters by 26 gives twice the average; 520 px gives (20 + 1) / 2 = 10.
    m_nBaseX = (alphabet / 26 + 1) / 2;
    m_nBaseY = fm.height();
}

int CDialogUnits::X(int nUnits) const
{
    return MulDiv(nUnits, m_nBaseX, 4);
}

int CDialogUnits::Y(int nUnits) const
{
    return MulDiv(nUnits, m_nBaseY, 8);
}

QRect CDialogUnits::Rect(int x, int y, int w, int h) const
{
    const int left = X(x);
    const int top = Y(y);
    // Width and height come from mapped edges, not X(w), so neighbours round alike.
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

QSize CDialogUnits::Size(int w, int h) const
{
    return QSize(X(w), Y(h));
}
