#include "engine/ChannelSpectra.h"

bool ForwardFFTRed(const QImage*, double**, double**) { return false; }
bool ForwardFFTGreen(const QImage*, double**, double**) { return false; }
bool ForwardFFTBlue(const QImage*, double**, double**) { return false; }
bool ForwardFFTGray(const QImage*, double**, double**) { return false; }
bool ForwardFFTImage(const MCImage*, double**, double**) { return false; }
QImage* MakeSpectrumBitmap(const double*, const double*, std::size_t, std::size_t) { return nullptr; }
