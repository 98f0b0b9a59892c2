#pragma once
// What a codec's own header (a JPEG or JPEG-LS frame header, a JPEG 2000 SIZ segment) says of
// the image it codes. A decoder that refuses a stream because that image is not the frame it
// was asked for says so here, so that the refusal can name both images instead of leaving the
// file merely unreadable.
#include <cstdint>

struct CodedImage
{
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    int nComponents = 0;
    int nPrecision = 0;     ///< bits a sample (the widest component's)
    bool bMismatch = false; ///< the stream was refused from its header: it codes another image
};
