#pragma once
#include <QString>

/// Writes the small DICOM image the start script opens when it is given no file: a 16-bit
/// phantom of 256 x 256 pixels with discs, a fine grating and a little noise, so that both the
/// image and its spectrum show something to filter. False when it cannot be written.
bool WriteSampleImage(const QString& strPath);
