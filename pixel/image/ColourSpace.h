#pragma once
// The YBR and RGB arithmetic of 8-bit samples, one place for every direction: luma and chroma
// of the full, the limited (partial) range and the irreversible component transform to RGB, and
// RGB to full-range YBR.
#include "platform/WinTypes.h"

#include <algorithm>

namespace colour {

/// Truncation toward zero, then the byte range: a conversion, never a call to trunc, as the
/// value is inside 0..255 by then.
inline BYTE ClampByte(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<BYTE>(static_cast<int>(v));
}

/// R, G, B of a luma and two chroma values centred on 0.
inline void CentredToRgb(double y, double cb, double cr, BYTE* pOut)
{
    pOut[0] = ClampByte(y + 1.402 * cr);
    pOut[1] = ClampByte(y - 0.34414 * cb - 0.71414 * cr);
    pOut[2] = ClampByte(y + 1.772 * cb);
}

/// YBR_FULL: chroma around 128.
inline void FullRangeToRgb(int y, int cb, int cr, BYTE* pOut)
{
    CentredToRgb(y, cb - 128.0, cr - 128.0, pOut);
}

/// Limited-range luma 16..235 and chroma 16..240 around 128, stretched to full range.
inline void PartialRangeToRgb(int y, int cb, int cr, BYTE* pOut)
{
    CentredToRgb((y - 16.0) * (255.0 / 219.0), (cb - 128.0) * (255.0 / 224.0), (cr - 128.0) * (255.0 / 224.0), pOut);
}

/// Irreversible component transform samples: chroma centred on 0, stored as signed bytes.
inline void IctToRgb(int y, int cb, int cr, BYTE* pOut)
{
    CentredToRgb(y, static_cast<signed char>(cb), static_cast<signed char>(cr), pOut);
}

/// Full-range Y, Cb, Cr of an RGB pixel, truncated toward zero; the results stay within 0..255
/// for every input, the clamp only keeps the conversion to a byte defined.
inline void RgbToFullRange(double r, double g, double b, BYTE* pOut)
{
    const auto toByte = [](double v) { return static_cast<BYTE>(std::clamp(v, 0.0, 255.0)); };
    pOut[0] = toByte(0.299 * r + 0.587 * g + 0.114 * b);
    pOut[1] = toByte(-0.1687 * r - 0.3313 * g + 0.5 * b + 128);
    pOut[2] = toByte(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
}

} // namespace colour
