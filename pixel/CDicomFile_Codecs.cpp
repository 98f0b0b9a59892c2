// The decoders and encoders of compressed pixel data, one entry per family. A family whose
// codec is not built yet has null entries: its frames stay missing, never zero-filled, and
// encoding for it fails.
#include "pixel/CDicomFile.h"

#include <iterator>

namespace {

CDicomTag7FE0* EncodeWithJpegLs(CDicomFile& file, std::vector<MCImage*>& arrFrames, int nQuality)
{
    return file.EncodeJpegLs(arrFrames, static_cast<BYTE>(nQuality));
}

CDicomTag7FE0* EncodeWithJpeg2000(CDicomFile& file, std::vector<MCImage*>& arrFrames, int nQuality)
{
    return file.EncodeJpeg2000(arrFrames, static_cast<BYTE>(nQuality));
}

} // namespace

const CDicomFile::CompressedCodec CDicomFile::kCompressedCodecs[] = {
    {{"JPEG", "JPEG Lossless"}, &CDicomFile::DecodeJpegFragments, &CDicomFile::DecodeJpegFrameData},
    {{"JPEG-LS Lossless", "JPEG-LS Lossy"}, &CDicomFile::DecodeJpegLsFragments, &CDicomFile::DecodeJpegLsFrameData},
    {{"JPEG2000 Lossless", "JPEG2000 Lossy"}, &CDicomFile::DecodeJpeg2000Fragments,
     &CDicomFile::DecodeJpeg2000Fragment},
    {{"RLE", "RLE"}, &CDicomFile::DecodeRleFrames, &CDicomFile::DecodeRleFrameData},
};

const std::size_t CDicomFile::kCompressedCodecCount = std::size(CDicomFile::kCompressedCodecs);

// Tested in this order; the lossy syntax of a family passes the data set's quality.
const CDicomFile::EncodeTarget CDicomFile::kEncodeTargets[] = {
    {&CTagArray::IsRLE, EncodeQuality::None,
     [](CDicomFile& file, std::vector<MCImage*>& arrFrames, int) { return file.EncodeRle(arrFrames); }},
    {&CTagArray::IsJPEGLossy, EncodeQuality::Header,
     [](CDicomFile& file, std::vector<MCImage*>& arrFrames, int nQuality) {
         return file.EncodeJpeg(arrFrames, static_cast<BYTE>(nQuality));
     }},
    {&CTagArray::IsJPEGLossless, EncodeQuality::Zero,
     [](CDicomFile& file, std::vector<MCImage*>& arrFrames, int nQuality) {
         return file.EncodeJpeg(arrFrames, static_cast<BYTE>(nQuality));
     }},
    {&CTagArray::IsJPEG2000Lossy, EncodeQuality::Header, &EncodeWithJpeg2000},
    {&CTagArray::IsJPEG2000Lossless, EncodeQuality::Hundred, &EncodeWithJpeg2000},
    {&CTagArray::IsJPEGLSLossy, EncodeQuality::Header, &EncodeWithJpegLs},
    {&CTagArray::IsJPEGLSLossless, EncodeQuality::Zero, &EncodeWithJpegLs},
};

const std::size_t CDicomFile::kEncodeTargetCount = std::size(CDicomFile::kEncodeTargets);
