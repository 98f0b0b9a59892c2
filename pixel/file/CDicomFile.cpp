/*
 * Close frees owned frame images, clears the per-frame state and empties the data set; the
 * destructor relies on it.
 */
#include "pixel/file/CDicomFile.h"

#include "pixel/image/MCImage.h"

CDicomFile::CDicomFile() = default;

CDicomFile::~CDicomFile()
{
    Close();
}

void CDicomFile::Close()
{
    // Lent values go back to their source data set before Reset empties this one.
    ReturnLentElements();
    if (m_bOwnsFrames)
        for (MCImage* pImage : m_arrFrames)
            delete pImage;
    m_arrFrames.clear();
    m_arrFrameFailed.clear();
    m_arrFrameRefusals.clear();
    m_arrFrameGroups.clear();
    m_pFrameCodec = nullptr;
    m_nFramesBuilt = 0;
    m_nFrames = 0;
    m_bComplete = true;
    Reset();
}
