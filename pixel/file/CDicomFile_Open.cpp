// Opening a file, fetching frames on demand, and the copy of an opened data set that saving
// starts from.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/image/MCImage.h"

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <mutex>
#include <new>

bool CDicomFile::Open(const QString& strPath, bool bDecodeAll, std::FILE* pOpened)
{
    Close();
    m_bDropPixelData = bDecodeAll;
    // A lone frame decoded now may take its block as the image's: the reader leaves room for
    // the image header in front of it.
    m_nLoneFrameLead = bDecodeAll || m_bAdoptNativeFrames ? sizeof(MCIMAGEHEADER) : 0;
    m_nEveryFrameLead = m_bAdoptNativeFrames ? sizeof(MCIMAGEHEADER) : 0;
    if (!(pOpened ? ReadOpenedFile(pOpened, strPath) : ReadFile(strPath))) {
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

void CDicomFile::BeginDerivedFrom(const CDicomFile& source)
{
    m_strFileName = source.m_strFileName;
    m_strFolder = source.m_strFolder;
    m_strPath = source.m_strPath;
    m_nObjectKind = source.m_nObjectKind;
    m_bParsedImplicit = source.m_bParsedImplicit;
    m_nFrames = 0;
    m_bOwnsFrames = true;
}

bool CDicomFile::KeptInDerived(const CDicomTag* pTag, bool bKeepPixelGroup)
{
    return pTag && (pTag->m_wGroup != 0x7FE0 || bKeepPixelGroup);
}

void CDicomFile::EndDerivedFrom(const CDicomFile& source)
{
    RefreshFromTags(*this);

    m_bHasPreamble = source.m_bHasPreamble;
    m_bExplicitVR = source.m_bExplicitVR;
    m_bLittleEndian = source.m_bLittleEndian;
    SetGroupLengths(source.m_bGroupLengths);
    UpdateTransferSyntaxFlags();

    m_bHasWindow = source.m_bHasWindow;
    m_nWindowCenter = source.m_nWindowCenter;
    m_nWindowWidth = source.m_nWindowWidth;
    m_bDropPixelData = source.m_bDropPixelData;
}

CDicomFile::CDicomFile(const CDicomFile* pSource)
{
    BeginDerivedFrom(*pSource);
    const bool bKeepPixelGroup = pSource->IsMPEG();
    for (const CDicomTag* pTag : *pSource) {
        if (!KeptInDerived(pTag, bKeepPixelGroup))
            continue;
        // An element missing, or without its value, would be written as if the data set were
        // whole: the copy says it is not.
        CDicomTag* pCopy = MakeCopy(pTag);
        if (!pCopy || !AppendTag(&pCopy)) {
            delete pCopy;
            m_bComplete = false;
        }
    }
    EndDerivedFrom(*pSource);
}

namespace {

/// Moves the value and the items of from to to (whose own are empty), without allocating;
/// both keep their tag, so a data set searched by tag meanwhile still finds its elements.
void MoveValue(CDicomTag& from, CDicomTag& to)
{
    std::swap(to.m_Data.m_pData, from.m_Data.m_pData);
    std::swap(to.m_Data.m_wLength, from.m_Data.m_wLength);
    std::swap(to.m_Data.m_dwLength, from.m_Data.m_dwLength);
    to.m_arrChildren.swap(from.m_arrChildren);
    for (CDicomTag* pChild : to.m_arrChildren)
        if (pChild)
            pChild->m_pParent = &to;
}

} // namespace

std::unique_ptr<CDicomFile> CDicomFile::LendDataSet(CDicomFile& source)
{
    std::unique_ptr<CDicomFile> pFile(new (std::nothrow) CDicomFile);
    if (!pFile)
        return nullptr;
    try {
        pFile->reserve(source.size());
        pFile->m_arrLent.reserve(source.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The groups a derived image's encoding and new instance write to are copied, and so are
    // group lengths, which a save makes again.
    const auto lendable = [](const CDicomTag* pTag) {
        const WORD group = pTag->m_wGroup;
        return pTag->m_wElement != 0 && group != 0x0002 && group != 0x0008 && group != 0x0020 && group != 0x0028
               && group != 0x7FE0;
    };
    pFile->BeginDerivedFrom(source);
    const bool bKeepPixelGroup = source.IsMPEG();
    for (CDicomTag* pTag : source) {
        if (!KeptInDerived(pTag, bKeepPixelGroup))
            continue;
        // Lent only where it is appended as it is: an element out of tag order is merged by a
        // copy, which would free the lent content with the element that held it.
        const CDicomTag* pLast = pFile->empty() ? nullptr : pFile->back();
        const bool bInOrder = !pLast || !(pTag->Key() < pLast->Key());
        if (bInOrder && lendable(pTag) && typeid(*pTag) == typeid(CDicomTag)) {
            CDicomTag* pOwn = new (std::nothrow) CDicomTag(pTag->m_wGroup, pTag->m_wElement);
            if (pOwn) {
                pOwn->m_strName = pTag->m_strName;
                pOwn->m_VR.m_strVR = pTag->m_VR.m_strVR;
                pOwn->m_VR.m_strGuessedVR = pTag->m_VR.m_strGuessedVR;
                pOwn->m_nFilePosition = pTag->m_nFilePosition;
                MoveValue(*pTag, *pOwn);
                pFile->m_arrLent.emplace_back(pTag, pOwn); // reserved: no allocation
                if (pFile->AppendTag(&pOwn))
                    continue;
                // Not appended (memory): the content goes back at once.
                pFile->m_arrLent.pop_back();
                MoveValue(*pOwn, *pTag);
                delete pOwn;
            }
            pFile->m_bComplete = false;
            continue;
        }
        CDicomTag* pCopy = pFile->MakeCopy(pTag);
        if (!pCopy || !pFile->AppendTag(&pCopy)) {
            delete pCopy;
            pFile->m_bComplete = false;
        }
    }
    pFile->EndDerivedFrom(source);
    return pFile;
}

void CDicomFile::ReturnLentElements()
{
    if (m_arrLent.empty())
        return;
    // Saving changes none of the lent elements; one that is no longer this data set's all the
    // same (deleted by an edit) has nothing left to give back, and is never looked at.
    // (Compared as pointers only, without allocating: this runs when the copy goes.)
    for (auto& [pLender, pOwn] : m_arrLent)
        if (std::find(begin(), end(), pOwn) != end())
            MoveValue(*pOwn, *pLender);
    m_arrLent.clear();
}

std::unique_ptr<CDicomFile> CDicomFile::TakeDataSet(CDicomFile& source)
{
    std::unique_ptr<CDicomFile> pFile(new (std::nothrow) CDicomFile);
    if (!pFile)
        return nullptr;
    try {
        pFile->reserve(source.size()); // the elements are then appended without allocating
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    pFile->BeginDerivedFrom(source);
    const bool bKeepPixelGroup = source.IsMPEG();
    for (CDicomTag*& pSlot : source) {
        if (!KeptInDerived(pSlot, bKeepPixelGroup))
            continue;
        CDicomTag* pTag = pSlot;
        pSlot = nullptr;
        // Only an element out of tag order is merged by a copy, which may fail; it then stays
        // with the source, which frees it.
        if (!pFile->AppendTag(&pTag)) {
            pSlot = pTag;
            pFile->m_bComplete = false;
        }
    }
    pFile->EndDerivedFrom(source);
    source.Close();
    return pFile;
}
