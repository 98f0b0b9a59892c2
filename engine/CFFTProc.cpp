#include "engine/CFFTProc.h"

#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/ChannelSpectra.h"
#include "engine/FFTPlans.h"
#include "engine/MirrorPad.h"
#include "engine/PlaneBuffer.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QImage>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

/// The power of two at or above n (n >= 1). Computed on the bits: a logarithm ratio can land a
/// hair above an exact power (ln 2^29 / ln 2 is 29.000000000000004) and double the size.
std::size_t PowerOfTwoSide(std::size_t n)
{
    return std::bit_ceil(n);
}

/// The slots of each channel, by index: 0 red, 1 green, 2 blue, 3 gray.
struct ChannelSlots
{
    FFTPlane FFTSTEP::*re;
    FFTPlane FFTSTEP::*im;
    FFTPicture FFTSTEP::*picture;
};
constexpr ChannelSlots kChannels[4] = {
    {&FFTSTEP::pReRed, &FFTSTEP::pImRed, &FFTSTEP::pSpectrumRed},
    {&FFTSTEP::pReGreen, &FFTSTEP::pImGreen, &FFTSTEP::pSpectrumGreen},
    {&FFTSTEP::pReBlue, &FFTSTEP::pImBlue, &FFTSTEP::pSpectrumBlue},
    {&FFTSTEP::pReGray, &FFTSTEP::pImGray, &FFTSTEP::pSpectrumGray},
};

} // namespace

FFTPicture SharePicture(QImage image)
{
    return FFTPicture(new (std::nothrow) QImage(std::move(image)));
}

FFTPlane& FFTSTEP::Re(int c)
{
    return this->*kChannels[c].re;
}
FFTPlane& FFTSTEP::Im(int c)
{
    return this->*kChannels[c].im;
}
FFTPicture& FFTSTEP::Picture(int c)
{
    return this->*kChannels[c].picture;
}
const FFTPlane& FFTSTEP::Re(int c) const
{
    return this->*kChannels[c].re;
}
const FFTPlane& FFTSTEP::Im(int c) const
{
    return this->*kChannels[c].im;
}
const FFTPicture& FFTSTEP::Picture(int c) const
{
    return this->*kChannels[c].picture;
}

bool FFTSTEP::HasAllPlanes() const
{
    for (int c = 0; c < 4; ++c)
        if (HasChannel(c) && (!Re(c) || !Im(c)))
            return false;
    return true;
}

namespace {

/// Frees a step's plane with free, unless the state took it back first (KeepPlane).
struct PlaneDeleter
{
    bool bKept = false;
    void operator()(double* p) const noexcept
    {
        if (!bKept)
            std::free(p);
    }
};

/// The plane of a step when nothing else holds it: taken from plane (left null) instead of
/// freed; null when another step or a caller still reads it, or it is not a step's plane.
double* KeepPlane(FFTPlane& plane)
{
    if (!plane || plane.use_count() != 1)
        return nullptr;
    PlaneDeleter* pDeleter = std::get_deleter<PlaneDeleter>(plane);
    if (!pDeleter)
        return nullptr;
    double* p = plane.get();
    pDeleter->bKept = true;
    plane.reset();
    return p;
}

} // namespace

FFTPlane CFFTProc::AdoptPlane(double* pPlane)
{
    if (!pPlane)
        return {};
    try {
        return FFTPlane(pPlane, PlaneDeleter{}); // frees the plane itself when it throws
    } catch (const std::bad_alloc&) {
        return {};
    }
}

FFTFrame CFFTProc::ShareFrame(std::unique_ptr<MCImage> pFrame)
{
    if (!pFrame)
        return {};
    try {
        return FFTFrame(std::move(pFrame)); // the frame stays pFrame's when it throws
    } catch (const std::bad_alloc&) {
        return {};
    }
}

FFTPicture CFFTProc::SizeStandIn(const QImage* pSource, std::size_t width, std::size_t height)
{
    if (static_cast<std::size_t>(pSource->width()) == width && static_cast<std::size_t>(pSource->height()) == height)
        return SharePicture(*pSource); // nothing is copied
    QImage blank = NewBitmap(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    if (blank.isNull())
        return nullptr;
    blank.fill(0);
    return SharePicture(std::move(blank));
}

CFFTProc::CFFTProc(FFTProcForm form)
    : m_bSpectrumPictures(form == FFTProcForm::Interactive), m_bInPlaceInverse(form == FFTProcForm::Batch)
{}

CFFTProc::~CFFTProc() = default;

FFTSTEP* CFFTProc::CurrentStep()
{
    return m_nCurrentStep < m_vSteps.size() ? m_vSteps[m_nCurrentStep].get() : nullptr;
}

const FFTSTEP* CFFTProc::CurrentStep() const
{
    return m_nCurrentStep < m_vSteps.size() ? m_vSteps[m_nCurrentStep].get() : nullptr;
}

FFTSTEP* CFFTProc::ShownStep()
{
    return m_pWorkStep ? m_pWorkStep.get() : CurrentStep();
}

const FFTSTEP* CFFTProc::ShownStep() const
{
    return m_pWorkStep ? m_pWorkStep.get() : CurrentStep();
}

void CFFTProc::TakeOver(CFFTProc& loaded)
{
    if (&loaded == this)
        return;
    FreeAll();
    // Moved as one piece, so that no member of the file's state can be left behind; the source
    // is left as a new state.
    static_cast<FFTImageState&>(*this) = std::exchange(static_cast<FFTImageState&>(loaded), FFTImageState{});
}

void CFFTProc::FreeWorkStep()
{
    m_pWorkStep.reset();
    m_vWorkEdits.clear();
}

void CFFTProc::DropRedoSteps()
{
    if (m_nCurrentStep + 1 < m_vSteps.size())
        m_vSteps.resize(m_nCurrentStep + 1);
}

bool CFFTProc::ReserveHistoryStep()
{
    try {
        m_vSteps.reserve(m_vSteps.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CFFTProc::AppendStep(std::unique_ptr<FFTSTEP> pStep)
{
    DropRedoSteps();
    m_vSteps.push_back(std::move(pStep)); // within the room ReserveHistoryStep made
    // The new step has every picture already, so none is drawn and this cannot fail.
    SetCurrentStep(m_vSteps.size() - 1);
    ++m_nStepsCommitted;
    RefreshViews(false);
}

bool CFFTProc::SetCurrentStep(std::size_t n)
{
    if (n >= m_vSteps.size())
        return false;
    if (n == m_nCurrentStep)
        return true;
    if (!DrawStepPictures(n))
        return false;
    DropStepPictures(m_nCurrentStep);
    m_nCurrentStep = n;
    return true;
}

void CFFTProc::DropStepPictures(std::size_t n)
{
    if (!m_bSpectrumPictures || n >= m_vSteps.size())
        return;
    FFTSTEP* const pStep = m_vSteps[n].get();
    for (int c = 0; c < 4; ++c)
        pStep->Picture(c).reset();
    // Other images are the step's own result (or, for the first step, the opened image's
    // pixels, which it shares), not drawn from anything it keeps.
    if (pStep->pFFTImage) {
        pStep->pFFTBitmap.reset();
        if (n > 0)
            pStep->pResultBitmap.reset();
    }
}

bool CFFTProc::DrawStepPictures(std::size_t n)
{
    if (!m_bSpectrumPictures)
        return true;
    FFTSTEP* const pStep = m_vSteps[n].get();
    // The window belongs to the frame, not to the step: a step shown again after the user set
    // another one is drawn through that one, its samples left as they are.
    if (pStep->pFFTImage && TakeOpenedWindow(pStep->pFFTImage.get())) {
        pStep->pFFTBitmap.reset();
        pStep->pResultBitmap.reset();
    }
    // As CreateFinalImage (and PrepareWorkStep for the first step) made them.
    if (pStep->pFFTImage && !pStep->pFFTBitmap)
        pStep->pFFTBitmap.reset(RenderFramePicture(m_pDicomFile.get(), pStep->pFFTImage.get(),
                                                   m_pDicomFile && m_pDicomFile->IsMonochrome1()));
    if (pStep->pFFTImage && pStep->pFFTBitmap && !pStep->pResultBitmap)
        pStep->pResultBitmap.reset(FramePicture(pStep->pFFTImage.get(), pStep->pFFTBitmap.get()));
    if (!pStep->pFFTBitmap || !pStep->pResultBitmap || !CompleteStep(pStep)) {
        DropStepPictures(n);
        return false;
    }
    return true;
}

void CFFTProc::FreeAll()
{
    static_cast<FFTImageState&>(*this) = FFTImageState{};
    m_sparePlanes.Clear();
}

void CFFTProc::FreeAllKeepingPlanes()
{
    const std::size_t count = m_nWidth * m_nHeight;
    // Only a gray frame's pair is kept: that is what the next file's transform takes from the
    // spare planes (TransformFrameIntoSpares), and planes kept for nothing would be held
    // beside the next file's own.
    const auto keep = [&](FFTSTEP* pStep) {
        if (!pStep || !pStep->pFFTImage || !pStep->pFFTBitmap
            || static_cast<std::size_t>(pStep->pFFTBitmap->width()) * pStep->pFFTBitmap->height() != count)
            return;
        m_sparePlanes.Give(KeepPlane(pStep->pReGray), count);
        m_sparePlanes.Give(KeepPlane(pStep->pImGray), count);
    };
    if (count != 0) {
        keep(m_pWorkStep.get());
        for (const std::unique_ptr<FFTSTEP>& pStep : m_vSteps)
            keep(pStep.get());
    }
    static_cast<FFTImageState&>(*this) = FFTImageState{};
}

void CFFTProc::FreeSpectrumPlanes()
{
    m_sparePlanes.Clear();
}

std::uint64_t CFFTProc::EstimateStepMemory(std::size_t nWidth2, std::size_t nHeight2, std::size_t nWidth,
                                           std::size_t nHeight, bool bColor, bool bCommit)
{
    const std::uint64_t side2 = std::uint64_t{nWidth2} * nHeight2;
    const std::uint64_t pixels = std::uint64_t{nWidth} * nHeight;
    const std::uint64_t channels = bColor ? 3 : 1;
    if (bCommit) // the result image and the inverse's real and imaginary planes per channel
        return pixels * 4 + side2 * 2 * sizeof(double) * channels;
    // Per channel a real and an imaginary plane and a picture; the image at the power-of-two
    // size as a bitmap and as a frame copy; the transform's own plane pair while it runs.
    return side2 * (channels * (2 * sizeof(double) + 4) + 4 + 8 + 2 * sizeof(double));
}

std::uint64_t CFFTProc::HeldStepMemory() const
{
    std::uint64_t held = 0;
    const auto add = [&held](const FFTSTEP* pStep) {
        if (!pStep)
            return;
        // A gray frame's step that is not shown keeps its frame, of the same size, and no pictures.
        const MCIMAGEHEADER* pFrame = pStep->pFFTImage ? pStep->pFFTImage->Header() : nullptr;
        if (!pStep->pFFTBitmap && !pFrame)
            return;
        const std::size_t w = pStep->pFFTBitmap ? static_cast<std::size_t>(pStep->pFFTBitmap->width())
                                                : pFrame->Width();
        const std::size_t h = pStep->pFFTBitmap ? static_cast<std::size_t>(pStep->pFFTBitmap->height())
                                                : pFrame->Height();
        held += EstimateStepMemory(w, h, w, h, pStep->bColor);
    };
    // The steps Redo could reach are not counted: the step asked for replaces them, and they
    // stay only until it is made (a step refused or given up leaves them as they were).
    for (std::size_t n = 0; n < m_vSteps.size() && n <= m_nCurrentStep; ++n)
        add(m_vSteps[n].get());
    add(m_pWorkStep.get());
    return held;
}

bool CFFTProc::PrepareWorkStep()
{
    if (m_pWorkStep)
        return true;
    FFTSTEP* const pCurrent = CurrentStep();
    const QImage* pSource = pCurrent && pCurrent->pResultBitmap ? pCurrent->pResultBitmap.get() : m_pBitmap.get();
    if (!pSource || pSource->isNull())
        return false;
    // A side of one pixel is a power of two like any other: its only frequency is zero.
    const std::size_t w2 = PowerOfTwoSide(static_cast<std::size_t>(pSource->width()));
    const std::size_t h2 = PowerOfTwoSide(static_cast<std::size_t>(pSource->height()));
    const bool bSameSize = w2 == static_cast<std::size_t>(pSource->width())
                           && h2 == static_cast<std::size_t>(pSource->height());

    // What the opened image is filtered as: gray frames (8 and 16 bits) on their samples; 32-bit
    // gray frames, which have no sample transform, like colour frames through their rendering,
    // as gray or colour as that is; other images as gray or colour bitmaps. A step continues
    // the current one's kind.
    const MCIMAGEHEADER* pFrame = m_pImage ? m_pImage->Header() : nullptr;
    const bool bGrayFrame =
        m_pImage
        && (!pFrame || (!IsColorImage(pFrame) && !(pFrame->Bits() == 32 && pFrame->Layout() == MCIMAGE_GRAY32)));
    const bool bOpenedColor = !bGrayFrame && m_pBitmap && !IsGray8Bitmap(m_pBitmap.get());
    const bool bColorStep = pCurrent ? pCurrent->bColor : bOpenedColor;
    if (!MayTakeMemory(EstimateStepMemory(w2, h2, static_cast<std::size_t>(pSource->width()),
                                          static_cast<std::size_t>(pSource->height()), bColorStep),
                       HeldStepMemory()))
        return false;

    std::unique_ptr<FFTSTEP> step(new (std::nothrow) FFTSTEP);
    if (!step)
        return false;

    // The image at the power-of-two size.
    const bool bCopyMode = pCurrent && pCurrent->pResultBitmap;
    // Continuing from the current step, its own FFT image is the new step's at the same size and
    // with the same colour table: sharing it spares a resample of the result image (or a new
    // rendering of the frame) whose pixels Create Final Image replaces anyway.
    const QImage* const pShared = bCopyMode && pCurrent->pFFTBitmap
                                          && static_cast<std::size_t>(pCurrent->pFFTBitmap->width()) == w2
                                          && static_cast<std::size_t>(pCurrent->pFFTBitmap->height()) == h2
                                      ? pCurrent->pFFTBitmap.get()
                                      : nullptr;
    if (bGrayFrame) {
        if (pCurrent && pCurrent->pFFTImage) {
            // Read until an edit of the frame gives the step one of its own.
            step->pFFTImage = pCurrent->pFFTImage;
        } else {
            // The frame is limited to its range (its pixel padding filled with the smallest
            // other sample, so that padding stays out of the spectrum) and, unless its sides are
            // powers of two already, placed in the centre of the frame, mirrored in the margins.
            const bool bPad = pFrame && (pFrame->Width() != w2 || pFrame->Height() != h2);
            const SamplePadding padding = FramePadding();
            std::unique_ptr<MCImage> pFFTImage(CopyImageLimited(m_pImage, &padding));
            if (bPad && pFFTImage)
                pFFTImage.reset(MirrorPaddedImage(pFFTImage.get(), static_cast<UINT>(w2), static_cast<UINT>(h2)));
            step->pFFTImage = ShareFrame(std::move(pFFTImage));
        }
        if (!step->pFFTImage)
            return false;
        if (pShared)
            step->pFFTBitmap = SharePicture(*pShared);
        else if (m_bSpectrumPictures)
            step->pFFTBitmap.reset(RenderFramePicture(m_pDicomFile.get(), step->pFFTImage.get(),
                                                      m_pDicomFile && m_pDicomFile->IsMonochrome1()));
        else
            step->pFFTBitmap = SizeStandIn(pSource, w2, h2);
    } else if (pShared) {
        step->pFFTBitmap = SharePicture(*pShared);
    } else {
        // A shared copy is enough: images copy their pixels before anything writes to them.
        step->pFFTBitmap = bSameSize ? SharePicture(*pSource) : FFTPicture(MirrorPadBitmap(pSource, w2, h2));
    }
    if (!step->pFFTBitmap)
        return false;

    // The spectra.
    if (bCopyMode) {
        // Continue from the current step's spectra, with every edit made before it. They must
        // have the size of the new FFT image, or the step would read past them.
        if (!pCurrent->pFFTBitmap || pCurrent->pFFTBitmap->size() != step->pFFTBitmap->size())
            return false;
        step->bColor = pCurrent->bColor;
        step->bYBR = pCurrent->bYBR;
        step->strWords = pCurrent->strWords;
        // The current step's spectra and pictures as they are: an edit gives the step planes
        // of its own (copy on write), and a picture is the same whichever step draws it.
        for (int c = 0; c < 4; ++c) {
            if (!step->HasChannel(c))
                continue;
            step->Re(c) = pCurrent->Re(c);
            step->Im(c) = pCurrent->Im(c);
            if (c == 3)
                step->bGrayColumnsPending = pCurrent->bGrayColumnsPending;
            if (const QImage* pPicture = pCurrent->Picture(c).get(); pPicture && m_bSpectrumPictures)
                step->Picture(c) = SharePicture(*pPicture);
        }
    } else {
        step->bYBR = false;
        step->bColor = bOpenedColor;
        if (m_bInPlaceInverse && step->pFFTImage)
            TransformFrameIntoSpares(step.get());
        else
            TransformStep(step.get());
    }
    if (!CompleteStep(step.get()))
        return false;
    m_pWorkStep = std::move(step);
    return true;
}

SamplePadding CFFTProc::FramePadding() const
{
    const MCIMAGEHEADER* pFrame = m_pImage ? m_pImage->Header() : nullptr;
    if (!m_pDicomFile || !pFrame || pFrame->Bits() != 16 || IsColorImage(pFrame))
        return SamplePadding{};
    return m_pDicomFile->GetPixelPadding(16);
}

void CFFTProc::TransformStep(FFTSTEP* pStep)
{
    using Forward = bool (*)(const QImage*, double**, double**);
    static constexpr Forward kForward[4] = {ForwardFFTRed, ForwardFFTGreen, ForwardFFTBlue, ForwardFFTGray};
    for (int c = 0; c < 4; ++c) {
        if (!pStep->HasChannel(c))
            continue;
        double* pRe = nullptr;
        double* pIm = nullptr;
        if (pStep->pFFTImage)
            ForwardFFTImage(pStep->pFFTImage.get(), &pRe, &pIm);
        else
            kForward[c](pStep->pFFTBitmap.get(), &pRe, &pIm);
        pStep->Re(c) = AdoptPlane(pRe);
        pStep->Im(c) = AdoptPlane(pIm);
    }
}

void CFFTProc::TransformFrameIntoSpares(FFTSTEP* pStep)
{
    const auto w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const auto h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    FFTPlane re = AdoptPlane(m_sparePlanes.Take(w * h));
    FFTPlane im = AdoptPlane(m_sparePlanes.Take(w * h));
    // A half without pictures waits for its columns: the final inverse takes them forward and
    // back in one pass.
    const bool bRowsOnly = m_bHalfGraySpectrum && !m_bSpectrumPictures;
    if (!re || !im || !ForwardFFTImageInto(pStep->pFFTImage.get(), re.get(), im.get(), m_bHalfGraySpectrum, bRowsOnly))
        return; // the planes stay null: the step is not made
    pStep->pReGray = std::move(re);
    pStep->pImGray = std::move(im);
    pStep->bGrayColumnsPending = bRowsOnly;
}

bool CFFTProc::CompleteGrayColumns(FFTSTEP* pStep)
{
    if (!pStep->bGrayColumnsPending)
        return true;
    if (!pStep->pFFTBitmap || !pStep->pReGray || !pStep->pImGray || !OwnPlanes(pStep, 3))
        return false;
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(static_cast<std::size_t>(pStep->pFFTBitmap->width()),
                                                           static_cast<std::size_t>(pStep->pFFTBitmap->height()));
    if (!pPlan || !pPlan->ForwardHalfColumns(pStep->pReGray.get(), pStep->pImGray.get())) {
        // Some column blocks may be done and others not: the planes are neither rows nor a
        // spectrum, so the step gives them up rather than be taken on as either.
        pStep->pReGray.reset();
        pStep->pImGray.reset();
        return false;
    }
    pStep->bGrayColumnsPending = false;
    return true;
}

bool CFFTProc::CompleteStep(FFTSTEP* pStep) const
{
    if (!pStep->HasAllPlanes())
        return false;
    if (!m_bSpectrumPictures)
        return true;
    const auto w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const auto h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    // Pictures a step took over from the one it continues need not be drawn again.
    for (int c = 0; c < 4; ++c) {
        if (!pStep->HasChannel(c) || pStep->Picture(c))
            continue;
        pStep->Picture(c).reset(MakeSpectrumBitmap(pStep->Re(c).get(), pStep->Im(c).get(), w, h));
        if (!pStep->Picture(c))
            return false;
    }
    return true;
}

bool CFFTProc::OwnPlanes(FFTSTEP* pStep, int c)
{
    FFTPlane& re = pStep->Re(c);
    FFTPlane& im = pStep->Im(c);
    if (!re || !im || pStep->OwnsPlanes(c))
        return true;
    const std::size_t count = static_cast<std::size_t>(pStep->pFFTBitmap->width())
                              * static_cast<std::size_t>(pStep->pFFTBitmap->height());
    FFTPlane newRe = AdoptPlane(CopyPlane(re.get(), count));
    FFTPlane newIm = AdoptPlane(CopyPlane(im.get(), count));
    if (!newRe || !newIm)
        return false;
    re = std::move(newRe);
    im = std::move(newIm);
    return true;
}

bool CFFTProc::TakeOpenedWindow(MCImage* pFrame) const
{
    const MCIMAGEHEADER* pOwn = m_pImage ? m_pImage->Header() : nullptr;
    MCIMAGEHEADER* pHeader = pFrame ? pFrame->Header() : nullptr;
    if (!pOwn || !pHeader || pFrame == m_pImage
        || (pHeader->WindowCenter() == pOwn->WindowCenter() && pHeader->WindowWidth() == pOwn->WindowWidth()))
        return false;
    pHeader->SetWindowCenter(pOwn->WindowCenter());
    pHeader->SetWindowWidth(pOwn->WindowWidth());
    return true;
}

bool CFFTProc::ConvertColour(bool bToYBR)
{
    FFTSTEP* const pCurrent = CurrentStep();
    if (!pCurrent || !pCurrent->pResultBitmap || !pCurrent->pFFTBitmap)
        return false;
    if (bToYBR ? !ShownStep()->bColor : !pCurrent->bYBR)
        return false;
    const auto w = static_cast<std::size_t>(pCurrent->pFFTBitmap->width());
    const auto h = static_cast<std::size_t>(pCurrent->pFFTBitmap->height());
    if (!MayTakeMemory(EstimateStepMemory(w, h, static_cast<std::size_t>(pCurrent->pResultBitmap->width()),
                                          static_cast<std::size_t>(pCurrent->pResultBitmap->height()), true),
                       HeldStepMemory()))
        return false;
    // The new step is made before anything is dropped, so a failure changes nothing.
    std::unique_ptr<FFTSTEP> step(new (std::nothrow) FFTSTEP);
    if (!step)
        return false;
    step->pResultBitmap.reset(bToYBR ? ConvertRGBToYBR(pCurrent->pResultBitmap.get())
                                     : ConvertYBRToRGB(pCurrent->pResultBitmap.get()));
    if (!step->pResultBitmap)
        return false;
    step->pFFTBitmap.reset(MirrorPadBitmap(step->pResultBitmap.get(), w, h));
    step->bColor = true;
    step->bYBR = bToYBR;
    // A conversion is no filter: the image still went through what made the current step.
    step->strWords = pCurrent->strWords;
    if (!step->pFFTBitmap)
        return false;
    TransformStep(step.get());
    if (!CompleteStep(step.get()))
        return false;
    if (!ReserveHistoryStep())
        return false;
    FreeWorkStep();
    AppendStep(std::move(step));
    return true;
}

CFFTProc::PlanePair CFFTProc::WorkPlanes(FFTChannel channel) const
{
    const FFTSTEP* pStep = m_pWorkStep.get();
    if (!pStep || (channel == FFTChannel::Gray && pStep->bColor))
        return {};
    const int c = pStep->bColor ? static_cast<int>(channel) : 3;
    return PlanePair{pStep->Re(c).get(), pStep->Im(c).get()};
}

void CFFTProc::NoteWorkWords(const QString& strWords, bool bRepeat)
{
    if (!m_pWorkStep || strWords.isEmpty())
        return;
    QString& words = m_pWorkStep->strWords;
    if (!bRepeat && (words == strWords || words.endsWith(QStringLiteral("; ") + strWords)))
        return;
    words += (words.isEmpty() ? QString() : QStringLiteral("; ")) + strWords;
}
