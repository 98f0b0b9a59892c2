#pragma once
// The value under the cursor in the image view, as the status bar shows it: the stored sample
// of a gray frame (with its rescaled value and unit where the data set rescales it), the red,
// green and blue values of a colour picture.
#include "platform/WinTypes.h"

#include <QString>

class CDicomFile;
class CFremoraDoc;
class MCImage;
class QImage;

/// How stored values become the values users read: slope x stored + intercept, in a unit.
struct ValueRescale
{
    bool bRescale = false;
    double dSlope = 1.0;
    double dIntercept = 0.0;
    QString strUnit; ///< Rescale Type, "HU" for CT without one; empty when none is known
};

/// The rescale of a data set; none for null.
ValueRescale RescaleOf(const CDicomFile* pFile);

/// "Value: 1024", or with a rescale "Value: 1024 (24 HU)" or "Value: 1024 (rescaled: 24)",
/// for sample (x, y) of a gray frame (8, 16 or 32 bits, signed as the frame says). The frame
/// may be larger than the image: the image then sits in its centre, as the working frames hold
/// it. Empty for a colour frame or a point outside the image.
QString SampleValueText(const MCImage* pFrame, UINT nImageWidth, UINT nImageHeight, int x, int y,
                        const ValueRescale& rescale);

/// "Value: 87" for a gray picture, "R: 12  G: 34  B: 56" otherwise; empty outside it.
QString PixelValueText(const QImage* pPicture, int x, int y);

/// What the status bar says at image point (x, y) of the opened image, or of the current step's
/// result when bProcessed; empty where there is nothing to show.
QString CursorValueText(const CFremoraDoc& doc, bool bProcessed, int x, int y);
