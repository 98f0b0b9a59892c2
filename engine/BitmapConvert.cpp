#include "engine/BitmapConvert.h"

QImage* NormalizeLoadedBitmap(const QImage&) { return nullptr; }
QImage* CloneBitmap(const QImage*) { return nullptr; }
QImage* ResizeBitmap(const QImage*, std::size_t, std::size_t) { return nullptr; }
QImage* ConvertRGBToYBR(const QImage*) { return nullptr; }
QImage* ConvertYBRToRGB(const QImage*) { return nullptr; }
QImage* RenderImageToBitmap(const CDicomFile*, const MCImage*, bool) { return nullptr; }
