// The decoders and encoders of compressed pixel data, one entry per family. A family whose
// codec is not built yet has null entries: its frames stay missing, never zero-filled, and
// encoding for it fails.
#include "pixel/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "platform/ParallelFor.h"

#include <climits>
#include <iterator>
#include <new>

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

bool CDicomFile::DecodeFrameGroups(FrameStartTest isFrameStart, std::uint64_t nFrameSize,
                                   const std::function<BYTE*(const FrameFragments&)>& decodeFrame)
{
    CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!pPixelData || nFrameSize > INT_MAX || !GroupFrameFragments(pPixelData, m_nFrames, isFrameStart, &frames))
        return false;
    try {
        m_arrFrameBuffers.assign(frames.size(), nullptr);
        m_arrFrameSizes.assign(frames.size(), 0);
        pPixelData->FreeFrames();
        pPixelData->m_arrFrames.reserve(frames.size());
        pPixelData->m_arrFrameSizes.reserve(frames.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto decode = [&](std::size_t i) {
        m_arrFrameBuffers[i] = decodeFrame(frames[i]);
        m_arrFrameSizes[i] = m_arrFrameBuffers[i] ? nFrameSize : 0;
    };
    if (frames.size() == 1)
        decode(0);
    else
        parallel_for(std::size_t{0}, frames.size(), decode);

    // Frame i stays entry i: a frame that does not decode is a null entry, never black pixels,
    // and the frames after it keep their numbers. The count is what the fragments hold, so a
    // data set announcing more frames than it carries shows the ones it has.
    for (std::size_t i = 0; i < frames.size(); ++i)
        pPixelData->AddFrame(m_arrFrameBuffers[i], static_cast<int>(m_arrFrameSizes[i]));
    m_nFrames = static_cast<std::uint32_t>(frames.size());
    return true;
}
