// The decoders and encoders of compressed pixel data, one entry per family. A family whose
// codec is not built yet has null entries: its frames stay missing, never zero-filled, and
// encoding for it fails.
#include "pixel/CDicomFile.h"

#include <iterator>

const CDicomFile::CompressedCodec CDicomFile::kCompressedCodecs[] = {
    {{"JPEG", "JPEG Lossless"}, nullptr, nullptr},
    {{"JPEG-LS Lossless", "JPEG-LS Lossy"}, nullptr, nullptr},
    {{"JPEG2000 Lossless", "JPEG2000 Lossy"}, nullptr, nullptr},
    {{"RLE", "RLE"}, &CDicomFile::DecodeRleFrames, &CDicomFile::DecodeRleFrameData},
};

const std::size_t CDicomFile::kCompressedCodecCount = std::size(CDicomFile::kCompressedCodecs);

// Tested in this order; the lossy syntax of a family passes the data set's quality.
const CDicomFile::EncodeTarget CDicomFile::kEncodeTargets[] = {
    {&CTagArray::IsRLE, EncodeQuality::None,
     [](CDicomFile& file, std::vector<MCImage*>& arrFrames, int) { return file.EncodeRle(arrFrames); }},
    {&CTagArray::IsJPEGLossy, EncodeQuality::Header, nullptr},
    {&CTagArray::IsJPEGLossless, EncodeQuality::Zero, nullptr},
    {&CTagArray::IsJPEG2000Lossy, EncodeQuality::Header, nullptr},
    {&CTagArray::IsJPEG2000Lossless, EncodeQuality::Hundred, nullptr},
    {&CTagArray::IsJPEGLSLossy, EncodeQuality::Header, nullptr},
    {&CTagArray::IsJPEGLSLossless, EncodeQuality::Zero, nullptr},
};

const std::size_t CDicomFile::kEncodeTargetCount = std::size(CDicomFile::kEncodeTargets);
