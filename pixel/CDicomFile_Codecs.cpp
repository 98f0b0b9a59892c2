// The decoders of compressed pixel data, one entry per family. A family whose codec is not
// built yet has null decoders: its frames stay missing, never zero-filled.
#include "pixel/CDicomFile.h"

#include <iterator>

const CDicomFile::CompressedCodec CDicomFile::kCompressedCodecs[] = {
    {{"JPEG", "JPEG Lossless"}, nullptr, nullptr},
    {{"JPEG-LS Lossless", "JPEG-LS Lossy"}, nullptr, nullptr},
    {{"JPEG2000 Lossless", "JPEG2000 Lossy"}, nullptr, nullptr},
    {{"RLE", "RLE"}, nullptr, nullptr},
};

const std::size_t CDicomFile::kCompressedCodecCount = std::size(CDicomFile::kCompressedCodecs);
