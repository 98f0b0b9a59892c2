// The original beside the processed image: for a multi-frame image, the shown frame as it was
// opened, whichever whole image of the history is current.
#include "engine/CFFTProc.h"

#include "engine/BitmapConvert.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QImage>

const QImage* CFFTProc::OriginalPicture() const
{
    if (!IsMultiFrame() || m_nFrameStep == 0)
        return m_pBitmap.get();
    return m_pOpenedFrameBitmap.get();
}

const MCImage* CFFTProc::OriginalFrame() const
{
    if (!IsMultiFrame() || m_nFrameStep == 0)
        return m_pImage;
    return WholeFrame(0, m_nShownFrame);
}

void CFFTProc::DrawOpenedFrame()
{
    // The picture that was there goes first: it is another frame's or another window's.
    m_pOpenedFrameBitmap.reset();
    // Whole image 0's shown frame is m_pBitmap itself; the batch form shows nothing.
    if (!IsMultiFrame() || m_nFrameStep == 0 || !m_bSpectrumPictures || !m_pDicomFile)
        return;
    const MCImage* pFrame = PrepareStepFrame(0, m_nShownFrame);
    if (!pFrame)
        return;
    m_pOpenedFrameBitmap.reset(RenderFramePicture(m_pDicomFile.get(), pFrame, m_pDicomFile->IsMonochrome1()));
    if (m_pOpenedFrameBitmap && m_pOpenedFrameBitmap->isNull())
        m_pOpenedFrameBitmap.reset();
}
