// Multi-frame images: one frame shown and edited at a time, every frame made a final image with
// the same filters and edits, and whole images as the steps of the history.
#include "engine/CFFTProc.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "engine/BitmapConvert.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <utility>

using namespace dicomtag;

namespace {

/// The first child of node (a sequence's items, an item's elements) with that key; null if none.
const CDicomTag* ChildOf(const CDicomTag* pNode, DicomTagKey key)
{
    if (!pNode)
        return nullptr;
    for (const CDicomTag* pChild : pNode->m_arrChildren)
        if (pChild && pChild->m_wGroup == key.group && pChild->m_wElement == key.element)
            return pChild;
    return nullptr;
}

/// Item n of a sequence; null when it has none.
const CDicomTag* ItemOf(const CDicomTag* pSequence, std::size_t n)
{
    return pSequence && n < pSequence->m_arrChildren.size() ? pSequence->m_arrChildren[n] : nullptr;
}

/// The element key of the first item of the macro sequence in a functional group item.
const CDicomTag* MacroElement(const CDicomTag* pGroupItem, DicomTagKey macro, DicomTagKey key)
{
    return ChildOf(ItemOf(ChildOf(pGroupItem, macro), 0), key);
}

/// The macro's element for frame n: the frame's own functional group, else the shared one.
const CDicomTag* FrameElement(const CDicomFile& file, std::uint32_t n, DicomTagKey macro, DicomTagKey key)
{
    if (const CDicomTag* p = MacroElement(ItemOf(file.FindTag(kPerFrameFunctionalGroupsSequence), n), macro, key))
        return p;
    return MacroElement(ItemOf(file.FindTag(kSharedFunctionalGroupsSequence), 0), macro, key);
}

/// Gives frame n its own window when the functional groups hold one (Frame VOI LUT), brought
/// from modality values back to stored ones by the frame's own rescale; otherwise the window
/// the data set gave it stays.
void ApplyFrameWindow(const CDicomFile& file, std::uint32_t n, MCImage* pFrame)
{
    MCIMAGEHEADER* pHeader = pFrame ? pFrame->Header() : nullptr;
    if (!pHeader || pHeader->nBitsPerPixel != 16)
        return;
    const CDicomTag* pCenter = FrameElement(file, n, kFrameVOILUTSequence, kWindowCenter);
    const CDicomTag* pWidth = FrameElement(file, n, kFrameVOILUTSequence, kWindowWidth);
    if (!pCenter || !pWidth)
        return;
    const double center = pCenter->GetDoubleFromText();
    const double width = pWidth->GetDoubleFromText();
    if (!(width > 0) || !std::isfinite(center) || !std::isfinite(width))
        return;
    double slope = file.m_bHasRescale ? file.m_dRescaleSlope : 1.0;
    double intercept = file.m_bHasRescale ? file.m_dRescaleIntercept : 0.0;
    const CDicomTag* pSlope = FrameElement(file, n, kPixelValueTransformationSequence, kRescaleSlope);
    const CDicomTag* pIntercept = FrameElement(file, n, kPixelValueTransformationSequence, kRescaleIntercept);
    if (pSlope && pIntercept) {
        slope = pSlope->GetDoubleFromText();
        intercept = pIntercept->GetDoubleFromText();
    }
    if (slope == 0.0 || !std::isfinite(slope) || !std::isfinite(intercept))
        slope = 1.0, intercept = 0.0;
    const auto clamp = [](double v) {
        return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
    };
    pHeader->SetWindowCenter(clamp((center - intercept) / slope));
    pHeader->SetWindowWidth(std::max(1, clamp(width / std::fabs(slope))));
}

/// A state that makes one frame after another a final image, as Fremora does a single frame,
/// and shows nothing. Gray frames take the form without pictures, whose inverse works in the
/// spectrum planes: the samples are the same, without the pictures' time and memory.
class CFrameLane : public CFFTProc
{
public:
    explicit CFrameLane(FFTProcForm form) : CFFTProc(form) {}
    void RefreshViews(bool) override {}

    /// The final image of the frame just made, at the frame's own size, as a save writes it.
    std::shared_ptr<MCImage> ResultFrame() const
    {
        const FFTSTEP* pStep = CurrentStep();
        if (!pStep || !m_pImage || !m_pImage->Header())
            return nullptr;
        if (IsColorImage(m_pImage->Header())) {
            if (!pStep->pResultBitmap)
                return nullptr;
            std::shared_ptr<MCImage> pImage(new (std::nothrow) MCImage(*pStep->pResultBitmap));
            return pImage && pImage->m_pData ? pImage : nullptr;
        }
        std::shared_ptr<MCImage> pImage(FrameAtImageSize(pStep->pFFTImage.get()));
        return pImage && pImage->m_pData ? pImage : nullptr;
    }
};

} // namespace

void CFFTProc::NoteFrameEdit(FFTFrameEdit edit)
{
    if (!IsMultiFrame())
        return;
    try {
        m_vWorkEdits.push_back(std::move(edit));
    } catch (const std::bad_alloc&) {
        // Without room to keep it the edit cannot reach the other frames: the working step goes.
        FreeWorkStep();
    }
}

MCImage* CFFTProc::WholeFrame(std::size_t nStep, std::uint32_t n) const
{
    if (n >= m_nFrames || nStep >= m_vFrameSteps.size())
        return nullptr;
    if (nStep == 0) {
        MCImage* pFrame = m_pDicomFile ? m_pDicomFile->GetFrame(n) : nullptr;
        return pFrame && pFrame->m_pData && pFrame->Header() ? pFrame : nullptr;
    }
    const std::vector<std::shared_ptr<MCImage>>& frames = m_vFrameSteps[nStep];
    return n < frames.size() ? frames[n].get() : nullptr;
}

MCImage* CFFTProc::PrepareFrame(std::uint32_t n) const
{
    return PrepareStepFrame(m_nFrameStep, n);
}

MCImage* CFFTProc::PrepareStepFrame(std::size_t nStep, std::uint32_t n) const
{
    MCImage* pFrame = WholeFrame(nStep, n);
    if (pFrame && nStep == 0)
        ApplyFrameWindow(*m_pDicomFile, n, pFrame);
    if (pFrame && n < m_vFrameWindows.size() && m_vFrameWindows[n]) {
        pFrame->Header()->nWindowCenter = m_vFrameWindows[n]->first;
        pFrame->Header()->nWindowWidth = m_vFrameWindows[n]->second;
    }
    return pFrame;
}

std::uint64_t CFFTProc::FramesSampleBytes() const
{
    const MCImage* pFirst = WholeFrame(0, 0);
    if (!pFirst)
        return 0;
    const MCIMAGEHEADER* pHeader = pFirst->Header();
    // Colour frames come back from a step as 32-bit pixels.
    const std::uint64_t bytes = IsColorImage(pHeader) ? 4 : (pHeader->nBitsPerPixel + 7) / 8;
    return std::uint64_t{pHeader->Width()} * pHeader->Height() * bytes * m_nFrames;
}

FFTLoad CFFTProc::OpenFrames(std::unique_ptr<CDicomFile> pFile, const FFTLoadRules& rules)
{
    MCImage* pImage = nullptr;
    if (const FFTLoad judged = JudgeFirstFrame(*pFile, rules, pImage); judged != FFTLoad::Loaded)
        return judged;
    m_nFrames = pFile->m_nFrames;
    m_pDicomFile = std::move(pFile);
    try {
        m_vFrameSteps.resize(1);
        m_vFrameStepWords.resize(1);
        m_vFrameStepYBR.resize(1);
    } catch (const std::bad_alloc&) {
        FreeAll();
        return FFTLoad::NoMemory;
    }
    m_nFrameStep = 0;
    m_pImage = PrepareFrame(0);
    if (!OpenFrameBitmap()) {
        FreeAll();
        return FFTLoad::NoMemory;
    }
    return FinishLoad();
}

bool CFFTProc::ShowFrame(std::uint32_t n)
{
    if (!IsMultiFrame())
        return false;
    MCImage* pFrame = PrepareFrame(n);
    if (!pFrame)
        return false;
    // What the frame shown before had, given back when this one cannot be shown.
    std::unique_ptr<QImage> pBitmap = std::move(m_pBitmap);
    MCImage* pImage = std::exchange(m_pImage, pFrame);
    std::vector<std::unique_ptr<FFTSTEP>> vSteps = std::move(m_vSteps);
    std::unique_ptr<FFTSTEP> pWorkStep = std::move(m_pWorkStep);
    const std::size_t nCurrent = std::exchange(m_nCurrentStep, 0);
    std::vector<FFTFrameEdit> vEdits = std::move(m_vWorkEdits);
    m_vSteps.clear();
    m_vWorkEdits.clear();
    const auto restore = [&] {
        m_pBitmap = std::move(pBitmap);
        m_pImage = pImage;
        m_vSteps = std::move(vSteps);
        m_pWorkStep = std::move(pWorkStep);
        m_nCurrentStep = nCurrent;
        m_vWorkEdits = std::move(vEdits);
        return false;
    };
    if (!OpenFrameBitmap() || !PrepareWorkStep())
        return restore();
    FFTSTEP* pStep = m_pWorkStep.get();
    pStep->bYBR = pStep->bColor && FrameStepYBR(m_nFrameStep);
    pStep->pResultBitmap = SharePicture(*m_pBitmap);
    if (!pStep->pResultBitmap || !ReserveHistoryStep())
        return restore();
    m_vSteps.push_back(std::move(m_pWorkStep));
    m_nCurrentStep = 0;
    // The working step of the frame shown before is made again on this frame.
    if (!vEdits.empty()) {
        for (const FFTFrameEdit& edit : vEdits)
            if (!edit(*this)) {
                FreeWorkStep();
                return restore();
            }
        if (m_pWorkStep && pWorkStep)
            m_pWorkStep->strWords = pWorkStep->strWords;
        m_vWorkEdits = std::move(vEdits);
    }
    m_nShownFrame = n;
    DrawOpenedFrame();
    RefreshViews(false);
    return true;
}

bool CFFTProc::SetFrameStep(std::size_t n)
{
    if (!IsMultiFrame() || n >= m_vFrameSteps.size())
        return false;
    const std::size_t nBefore = std::exchange(m_nFrameStep, n);
    std::unique_ptr<FFTSTEP> pWorkStep = std::move(m_pWorkStep);
    std::vector<FFTFrameEdit> vEdits = std::move(m_vWorkEdits);
    m_vWorkEdits.clear();
    if (!ShowFrame(m_nShownFrame)) {
        m_nFrameStep = nBefore;
        m_pWorkStep = std::move(pWorkStep);
        m_vWorkEdits = std::move(vEdits);
        return false;
    }
    return true;
}

bool CFFTProc::PrepareFinalFrames()
{
    if (!IsMultiFrame() || !m_pWorkStep || !m_pDicomFile)
        return false;
    if (!MayTakeWholeImage())
        return false;
    // Every frame decoded before the workers start: a frame that does not decode stops the
    // step before any work is done.
    for (std::uint32_t i = 0; i < m_nFrames; ++i)
        if (!PrepareFrame(i))
            return false;
    return true;
}

bool CFFTProc::MakeFinalFrames(const std::function<bool(std::uint32_t nDone)>& progress,
                               std::vector<std::shared_ptr<MCImage>>& vOutputs) const
{
    vOutputs.clear();
    if (!IsMultiFrame() || !m_pWorkStep || !m_pDicomFile)
        return false;
    const std::uint32_t nFrames = m_nFrames;
    std::vector<std::unique_ptr<CFrameLane>> vLanes;
    const MCImage* pFirst = WholeFrame(m_nFrameStep, 0);
    const FFTProcForm form = pFirst && !IsColorImage(pFirst->Header()) ? FFTProcForm::Batch : FFTProcForm::Interactive;
    const std::size_t nLanes = std::min<std::size_t>(nFrames, static_cast<std::size_t>(ParallelConcurrency()));
    std::vector<std::unique_ptr<CDicomFile>> vDataSets;
    try {
        vOutputs.resize(nFrames);
        for (std::size_t k = 0; k < nLanes; ++k) {
            vLanes.push_back(std::make_unique<CFrameLane>(form));
            vDataSets.push_back(std::make_unique<CDicomFile>(m_pDicomFile.get()));
            if (!vDataSets.back()->IsComplete())
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::vector<FFTFrameEdit>& vEdits = m_vWorkEdits;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> done{0};
    std::atomic<bool> stop{false};
    parallel_for(std::size_t{0}, nLanes, [&](std::size_t k) {
        CFrameLane& lane = *vLanes[k];
        while (!stop.load()) {
            const std::uint32_t i = next++;
            if (i >= nFrames)
                break;
            // As Create Final Image of a single frame: a working step from the frame's own first
            // step, the edits on it, then its inverse.
            bool bDone = lane.LoadDicomFrame(std::move(vDataSets[k]), WholeFrame(m_nFrameStep, i)) == FFTLoad::Loaded
                         && lane.PrepareWorkStep();
            for (std::size_t e = 0; bDone && e < vEdits.size(); ++e)
                bDone = vEdits[e](lane);
            bDone = bDone && lane.CreateFinalImage();
            if (bDone)
                vOutputs[i] = lane.ResultFrame();
            vDataSets[k] = lane.ReleaseDicomFile();
            if (!bDone || !vOutputs[i] || !vDataSets[k]) {
                stop.store(true);
                break;
            }
            const std::uint32_t nDone = ++done;
            if (progress && !progress(nDone))
                stop.store(true);
        }
        lane.FreeAll();
    });
    if (stop.load() || done.load() != nFrames) {
        vOutputs.clear();
        return false;
    }
    return true;
}

bool CFFTProc::CommitFinalFrames(std::vector<std::shared_ptr<MCImage>> vOutputs)
{
    if (!IsMultiFrame() || !m_pWorkStep || vOutputs.size() != m_nFrames)
        return false;
    // Frames filtered in Y, Cb, Cr still hold Y, Cb, Cr.
    return CommitWholeImage(std::move(vOutputs), m_pWorkStep->strWords, FrameStepYBR(m_nFrameStep));
}

bool CFFTProc::CommitWholeImage(std::vector<std::shared_ptr<MCImage>> vOutputs, const QString& strWords, bool bYBR)
{
    try {
        m_vFrameSteps.reserve(m_nFrameStep + 2);
        m_vFrameStepWords.reserve(m_nFrameStep + 2);
        m_vFrameStepYBR.reserve(m_nFrameStep + 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const QString words = strWords; // may be the working step's, which goes below
    m_vFrameSteps.resize(m_nFrameStep + 1);
    m_vFrameStepWords.resize(m_nFrameStep + 1);
    m_vFrameStepYBR.resize(m_nFrameStep + 1);
    m_vFrameSteps.push_back(std::move(vOutputs));
    m_vFrameStepWords.push_back(words);
    m_vFrameStepYBR.push_back(bYBR);
    ++m_nFrameStep;
    ++m_nStepsCommitted;
    FreeWorkStep();
    // Shown again from the new image; when memory does not allow that now, the frame shown stays
    // and the new image is there all the same.
    if (!ShowFrame(m_nShownFrame))
        DrawOpenedFrame();
    RefreshViews(false);
    return true;
}

bool CFFTProc::MayTakeWholeImage()
{
    const std::uint64_t nBytes = FramesSampleBytes();
    std::uint64_t nHeld = HeldStepMemory();
    // The redo steps go before the new one comes.
    for (std::size_t s = 1; s < m_vFrameSteps.size() && s <= m_nFrameStep; ++s)
        nHeld += nBytes;
    return MayTakeMemory(nBytes, nHeld);
}

bool CFFTProc::ConvertFrames(bool bToYBR)
{
    const FFTSTEP* pCurrent = CurrentStep();
    if (!IsMultiFrame() || !m_pDicomFile || !pCurrent || !pCurrent->bColor || FrameStepYBR(m_nFrameStep) == bToYBR)
        return false;
    if (!MayTakeWholeImage())
        return false;
    // Each frame as the view shows it, converted as a single image's picture is: the same
    // samples as that frame converted alone.
    const bool bInverse = m_pDicomFile->IsMonochrome1();
    std::vector<std::shared_ptr<MCImage>> vOutputs;
    try {
        vOutputs.reserve(m_nFrames);
        for (std::uint32_t i = 0; i < m_nFrames; ++i) {
            const MCImage* pFrame = PrepareFrame(i);
            const std::unique_ptr<QImage> pPicture(pFrame ? RenderFramePicture(m_pDicomFile.get(), pFrame, bInverse)
                                                          : nullptr);
            const std::unique_ptr<QImage> pConverted(!pPicture ? nullptr
                                                     : bToYBR  ? ConvertRGBToYBR(pPicture.get())
                                                               : ConvertYBRToRGB(pPicture.get()));
            if (!pConverted)
                return false;
            std::shared_ptr<MCImage> pImage(new (std::nothrow) MCImage(*pConverted));
            if (!pImage || !pImage->m_pData || !pImage->Header())
                return false;
            vOutputs.push_back(std::move(pImage));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A conversion is no filter: the new whole image still went through what made this one.
    const QString words = m_nFrameStep < m_vFrameStepWords.size() ? m_vFrameStepWords[m_nFrameStep] : QString();
    return CommitWholeImage(std::move(vOutputs), words, bToYBR);
}

void CFFTProc::KeepFrameWindow(int nCenter, int nWidth)
{
    if (!IsMultiFrame() || m_nShownFrame >= m_nFrames)
        return;
    try {
        m_vFrameWindows.resize(m_nFrames);
    } catch (const std::bad_alloc&) {
        return; // the window stays on the frame until it is shown again
    }
    m_vFrameWindows[m_nShownFrame] = std::pair(nCenter, nWidth);
    DrawOpenedFrame();
}

bool CFFTProc::CreateFinalFrames(const std::function<bool(std::uint32_t nDone)>& progress)
{
    std::vector<std::shared_ptr<MCImage>> vOutputs;
    return PrepareFinalFrames() && MakeFinalFrames(progress, vOutputs) && CommitFinalFrames(std::move(vOutputs));
}
