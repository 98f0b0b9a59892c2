// Opening a file, fetching frames on demand, and the copy of an opened data set that saving
// starts from.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/image/MCImage.h"

#include <mutex>
#include <new>

bool CDicomFile::Open(const QString& strPath, bool bDecodeAll)
{
    Close();
    m_bDropPixelData = bDecodeAll;
    // A lone frame decoded now may take its block as the image's: the reader leaves room for
    // the image header in front of it.
    m_nLoneFrameLead = bDecodeAll ? sizeof(MCIMAGEHEADER) : 0;
    if (!ReadFile(strPath)) {
        Close();
        return false;
    }
    if (m_nFrames == 0 || !bDecodeAll || DecodePixelData()) {
        ClassifyObject();
        return true;
    }
    Close();
    return false;
}

MCImage* CDicomFile::GetFrame(UINT nIndex)
{
    // On-demand decoding of multi-frame objects is serialised process-wide; single frames
    // never wait.
    std::unique_lock<std::recursive_mutex> lock(CDicom::m_hFrameMutex, std::defer_lock);
    if (m_nFrames > 1)
        lock.lock();
    if (m_arrFrames.empty()) {
        try {
            m_arrFrames.assign(m_nFrames, nullptr);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    if (nIndex >= m_nFrames || nIndex >= m_arrFrames.size())
        return nullptr;
    if (!m_arrFrames[nIndex])
        DecodeFrame(nIndex);
    return m_arrFrames[nIndex];
}

CDicomFile::CDicomFile(const CDicomFile* pSource)
{
    m_strFileName = pSource->m_strFileName;
    m_strFolder = pSource->m_strFolder;
    m_strPath = pSource->m_strPath;
    m_nObjectKind = pSource->m_nObjectKind;
    m_bParsedImplicit = pSource->m_bParsedImplicit;
    m_nFrames = 0;
    m_bOwnsFrames = true;

    const bool bKeepPixelGroup = pSource->IsMPEG();
    for (const CDicomTag* pTag : *pSource) {
        if (!pTag || (pTag->m_wGroup == 0x7FE0 && !bKeepPixelGroup))
            continue;
        CDicomTag* pCopy = new (std::nothrow) CDicomTag(pTag);
        if (!pCopy)
            continue;
        if (!AppendTag(&pCopy))
            delete pCopy;
    }

    RefreshFromTags(*this);

    m_bHasPreamble = pSource->m_bHasPreamble;
    m_bExplicitVR = pSource->m_bExplicitVR;
    m_bLittleEndian = pSource->m_bLittleEndian;
    SetGroupLengths(pSource->m_bGroupLengths);
    UpdateTransferSyntaxFlags();

    m_bHasWindow = pSource->m_bHasWindow;
    m_nWindowCenter = pSource->m_nWindowCenter;
    m_nWindowWidth = pSource->m_nWindowWidth;
    m_bDropPixelData = pSource->m_bDropPixelData;
}
