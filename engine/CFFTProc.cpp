#include "engine/CFFTProc.h"

#include "engine/BitmapConvert.h"
#include "engine/ChannelSpectra.h"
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

struct StepDeleter
{
    void operator()(FFTSTEP* p) const noexcept { delete p; }
};
using StepPtr = std::unique_ptr<FFTSTEP, StepDeleter>;

/// The power of two at or above n (n >= 1). Computed on the bits: a logarithm ratio can land a
/// hair above an exact power (ln 2^29 / ln 2 is 29.000000000000004) and double the size.
std::size_t PowerOfTwoSide(std::size_t n)
{
    return std::bit_ceil(n);
}

} // namespace

QImage* CFFTProc::SizeStandIn(const QImage* pSource, std::size_t width, std::size_t height)
{
    if (static_cast<std::size_t>(pSource->width()) == width && static_cast<std::size_t>(pSource->height()) == height)
        return new (std::nothrow) QImage(*pSource); // shared, nothing is copied
    QImage blank = NewBitmap(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    if (blank.isNull())
        return nullptr;
    blank.fill(0);
    return new (std::nothrow) QImage(std::move(blank));
}

FFTSTEP::~FFTSTEP()
{
    if (!(nShared & kSharedFrame))
        delete pFFTImage;
    delete pFFTBitmap;
    delete pResultBitmap;
    delete pSpectrumRed;
    delete pSpectrumGreen;
    delete pSpectrumBlue;
    delete pSpectrumGray;
    double* const planes[4][2] = {{pReRed, pImRed}, {pReGreen, pImGreen}, {pReBlue, pImBlue}, {pReGray, pImGray}};
    for (int c = 0; c < 4; ++c)
        if (!(nShared & SharedPlanes(c))) {
            std::free(planes[c][0]);
            std::free(planes[c][1]);
        }
}

CFFTProc::CFFTProc(FFTProcForm form)
    : m_bSpectrumPictures(form == FFTProcForm::Interactive), m_bInPlaceInverse(form == FFTProcForm::Batch)
{}

CFFTProc::~CFFTProc()
{
    FreeAll();
}

FFTSTEP* CFFTProc::CurrentStep() const
{
    return m_nCurrentStep < m_vSteps.size() ? m_vSteps[m_nCurrentStep] : nullptr;
}

FFTSTEP* CFFTProc::ShownStep() const
{
    return m_pWorkStep ? m_pWorkStep : CurrentStep();
}

void CFFTProc::TakeOver(CFFTProc& loaded)
{
    if (&loaded == this)
        return;
    FreeAll();
    // Moved as one piece, so that no member of the file's state can be left behind, and the
    // source emptied the same way, so that nothing is owned twice.
    FFTImageState::operator=(static_cast<FFTImageState&&>(loaded));
    loaded.FFTImageState::operator=(FFTImageState());
}

void CFFTProc::FreeWorkStep()
{
    delete m_pWorkStep;
    m_pWorkStep = nullptr;
}

void CFFTProc::DropRedoSteps()
{
    if (m_nCurrentStep + 1 >= m_vSteps.size())
        return;
    for (std::size_t i = m_nCurrentStep + 1; i < m_vSteps.size(); ++i)
        delete m_vSteps[i];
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

void CFFTProc::AppendStep(FFTSTEP* pStep)
{
    DropRedoSteps();
    m_vSteps.push_back(pStep); // within the room ReserveHistoryStep made
    m_nCurrentStep = m_vSteps.size() - 1;
    ++m_nStepsCommitted;
    RefreshViews(false);
}

void CFFTProc::FreeAll()
{
    delete m_pBitmap;
    m_pBitmap = nullptr;
    delete m_pDicomFile;
    m_pDicomFile = nullptr;
    m_pImage = nullptr;
    delete m_pPictureImage;
    m_pPictureImage = nullptr;
    m_PictureFile.clear();
    m_PictureFormat.clear();
    for (FFTSTEP* pStep : m_vSteps)
        delete pStep;
    m_vSteps.clear();
    m_nCurrentStep = 0;
    FreeWorkStep();
    for (double** ppMask : {&m_pMask2D, &m_pRowMask, &m_pColumnMask}) {
        std::free(*ppMask);
        *ppMask = nullptr;
    }
    m_nWidth = m_nHeight = 0;
    m_sparePlanes.Clear();
}

FFTChannelPlanes FFTChannelPlanes::Of(FFTSTEP* pStep)
{
    return FFTChannelPlanes{{{&pStep->pReRed, &pStep->pImRed, &pStep->pSpectrumRed},
                             {&pStep->pReGreen, &pStep->pImGreen, &pStep->pSpectrumGreen},
                             {&pStep->pReBlue, &pStep->pImBlue, &pStep->pSpectrumBlue},
                             {&pStep->pReGray, &pStep->pImGray, &pStep->pSpectrumGray}}};
}

bool CFFTProc::MakePictures(const double* const pRe[4], const double* const pIm[4], const bool wanted[4],
                            std::size_t width, std::size_t height, std::unique_ptr<QImage> pictures[4]) const
{
    if (!m_bSpectrumPictures)
        return true;
    for (int c = 0; c < 4; ++c) {
        if (!wanted[c])
            continue;
        pictures[c].reset(MakeSpectrumBitmap(pRe[c], pIm[c], width, height));
        if (!pictures[c])
            return false;
    }
    return true;
}

void CFFTProc::InstallPictures(FFTSTEP* pStep, std::unique_ptr<QImage> pictures[4])
{
    const FFTChannelPlanes refs = FFTChannelPlanes::Of(pStep);
    for (int c = 0; c < 4; ++c) {
        if (!pictures[c])
            continue;
        delete *refs.channel[c].ppPicture;
        *refs.channel[c].ppPicture = pictures[c].release();
    }
}

bool CFFTProc::RebuildPictures(FFTSTEP* pStep, const bool wanted[4])
{
    const FFTChannelPlanes refs = FFTChannelPlanes::Of(pStep);
    const double* pRe[4];
    const double* pIm[4];
    for (int c = 0; c < 4; ++c) {
        pRe[c] = *refs.channel[c].ppRe;
        pIm[c] = *refs.channel[c].ppIm;
    }
    // Every new picture is made before an old one is replaced, so a failure keeps the old set.
    std::unique_ptr<QImage> pictures[4];
    if (!MakePictures(pRe, pIm, wanted, static_cast<std::size_t>(pStep->pFFTBitmap->width()),
                      static_cast<std::size_t>(pStep->pFFTBitmap->height()), pictures))
        return false;
    InstallPictures(pStep, pictures);
    return true;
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
        if (!pStep || !pStep->pFFTBitmap)
            return;
        const auto w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
        const auto h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
        held += EstimateStepMemory(w, h, w, h, pStep->bColor);
    };
    for (const FFTSTEP* pStep : m_vSteps)
        add(pStep);
    add(m_pWorkStep);
    return held;
}

bool CFFTProc::PrepareWorkStep()
{
    if (m_pWorkStep)
        return true;
    FFTSTEP* const pCurrent = CurrentStep();
    const QImage* pSource = pCurrent && pCurrent->pResultBitmap ? pCurrent->pResultBitmap : m_pBitmap;
    if (!pSource || pSource->isNull())
        return false;
    // A side of one pixel is a power of two like any other: its only frequency is zero.
    const std::size_t w2 = PowerOfTwoSide(static_cast<std::size_t>(pSource->width()));
    const std::size_t h2 = PowerOfTwoSide(static_cast<std::size_t>(pSource->height()));
    const bool bSameSize = w2 == static_cast<std::size_t>(pSource->width())
                           && h2 == static_cast<std::size_t>(pSource->height());

    // A step continues the current one's kind; a new one is colour unless the image is gray.
    const bool bGrayImage = m_pImage ? m_pImage->Header() && !IsColorImage(m_pImage->Header()) : IsGray8Bitmap(pSource);
    const bool bColorStep = pCurrent ? pCurrent->bColor : !bGrayImage;
    if (!MayTakeMemory(EstimateStepMemory(w2, h2, static_cast<std::size_t>(pSource->width()),
                                          static_cast<std::size_t>(pSource->height()), bColorStep),
                       HeldStepMemory()))
        return false;

    StepPtr step(new (std::nothrow) FFTSTEP);
    if (!step)
        return false;

    // The image at the power-of-two size.
    // 32-bit gray frames have no sample transform; like colour frames they are filtered
    // through their rendering.
    const MCIMAGEHEADER* pFrame = m_pImage ? m_pImage->Header() : nullptr;
    const bool bGrayFrame =
        m_pImage
        && (!pFrame || (!IsColorImage(pFrame) && !(pFrame->Bits() == 32 && pFrame->Layout() == MCIMAGE_GRAY32)));
    const bool bCopyMode = pCurrent && pCurrent->pResultBitmap;
    // Continuing from the current step, its own FFT image is the new step's at the same size and
    // with the same colour table: sharing it spares a resample of the result image (or a new
    // rendering of the frame) whose pixels Create Final Image replaces anyway.
    QImage* const pShared = bCopyMode && pCurrent->pFFTBitmap
                                    && static_cast<std::size_t>(pCurrent->pFFTBitmap->width()) == w2
                                    && static_cast<std::size_t>(pCurrent->pFFTBitmap->height()) == h2
                                ? pCurrent->pFFTBitmap
                                : nullptr;
    if (bGrayFrame) {
        if (pCurrent && pCurrent->pFFTImage) {
            // Only read until Create Final Image makes the step a frame of its own.
            step->pFFTImage = pCurrent->pFFTImage;
            step->nShared |= FFTSTEP::kSharedFrame;
        } else {
            // A frame of power-of-two sides is limited as the resampling limits the others.
            // Pixel padding is filled at the frame's own size, before any resampling could blend
            // it into the image, so that it stays out of the spectrum on either path.
            const bool bResample = pFrame && (pFrame->Width() != w2 || pFrame->Height() != h2);
            const SamplePadding padding = FramePadding();
            if (!bResample || !padding.Empty()) {
                step->pFFTImage = CopyImageLimited(m_pImage, &padding);
                if (bResample && step->pFFTImage) {
                    std::unique_ptr<MCImage> pLimited(step->pFFTImage);
                    step->pFFTImage = ResampledImage(pLimited.get(), static_cast<UINT>(w2), static_cast<UINT>(h2));
                }
            } else {
                step->pFFTImage = ResampledImage(m_pImage, static_cast<UINT>(w2), static_cast<UINT>(h2));
            }
        }
        if (!step->pFFTImage)
            return false;
        if (pShared)
            step->pFFTBitmap = new (std::nothrow) QImage(*pShared);
        else if (m_bSpectrumPictures)
            step->pFFTBitmap = RenderFramePicture(m_pDicomFile, step->pFFTImage,
                                                  m_pDicomFile && m_pDicomFile->IsMonochrome1());
        else
            step->pFFTBitmap = SizeStandIn(pSource, w2, h2);
    } else if (pShared) {
        step->pFFTBitmap = new (std::nothrow) QImage(*pShared);
    } else {
        // A shared copy is enough: images copy their pixels before anything writes to them.
        step->pFFTBitmap = bSameSize ? new (std::nothrow) QImage(*pSource) : ResizeBitmap(pSource, w2, h2);
    }
    if (!step->pFFTBitmap)
        return false;
    const std::size_t w = static_cast<std::size_t>(step->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(step->pFFTBitmap->height());

    // The spectra.
    if (bCopyMode) {
        // Continue from the current step's spectra, with every edit made before it. They must
        // have the size of the new FFT image, or the copies would read past them.
        if (!pCurrent->pFFTBitmap || static_cast<std::size_t>(pCurrent->pFFTBitmap->width()) != w
            || static_cast<std::size_t>(pCurrent->pFFTBitmap->height()) != h)
            return false;
        step->bColor = pCurrent->bColor;
        step->bYBR = pCurrent->bYBR;
        // The current step's spectra and pictures as they are: an edit gives the step planes
        // of its own (copy on write), and a picture is the same whichever step draws it.
        const FFTChannelPlanes from = FFTChannelPlanes::Of(pCurrent);
        const FFTChannelPlanes to = FFTChannelPlanes::Of(step.get());
        for (int c = 0; c < 4; ++c) {
            if ((c == 3) == step->bColor)
                continue;
            *to.channel[c].ppRe = *from.channel[c].ppRe;
            *to.channel[c].ppIm = *from.channel[c].ppIm;
            step->nShared |= FFTSTEP::SharedPlanes(c);
            if (const QImage* pPicture = *from.channel[c].ppPicture; pPicture && m_bSpectrumPictures)
                *to.channel[c].ppPicture = new (std::nothrow) QImage(*pPicture);
        }
    } else {
        step->bYBR = false;
        // A gray frame is a gray step whatever its 24-bit rendering says.
        step->bColor = !step->pFFTImage && m_pBitmap && !IsGray8Bitmap(m_pBitmap);
        TransformStep(step.get());
    }
    if (!CompleteStep(step.get()))
        return false;
    m_pWorkStep = step.release();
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
    if (pStep->pFFTImage) {
        ForwardFFTImage(pStep->pFFTImage, &pStep->pReGray, &pStep->pImGray);
    } else if (!pStep->bColor) {
        ForwardFFTGray(pStep->pFFTBitmap, &pStep->pReGray, &pStep->pImGray);
    } else {
        ForwardFFTRed(pStep->pFFTBitmap, &pStep->pReRed, &pStep->pImRed);
        ForwardFFTGreen(pStep->pFFTBitmap, &pStep->pReGreen, &pStep->pImGreen);
        ForwardFFTBlue(pStep->pFFTBitmap, &pStep->pReBlue, &pStep->pImBlue);
    }
}

bool CFFTProc::CompleteStep(FFTSTEP* pStep)
{
    const bool bPlanes = pStep->bColor ? pStep->pReRed && pStep->pImRed && pStep->pReGreen && pStep->pImGreen
                                             && pStep->pReBlue && pStep->pImBlue
                                       : pStep->pReGray && pStep->pImGray;
    if (!bPlanes)
        return false;
    // Pictures a step took over from the one it continues need not be drawn again.
    const FFTChannelPlanes refs = FFTChannelPlanes::Of(pStep);
    bool wanted[4] = {pStep->bColor, pStep->bColor, pStep->bColor, !pStep->bColor};
    for (int c = 0; c < 4; ++c)
        wanted[c] = wanted[c] && !*refs.channel[c].ppPicture;
    return RebuildPictures(pStep, wanted);
}

bool CFFTProc::SeparatePlanes(FFTSTEP* pStep, int c)
{
    if (!(pStep->nShared & FFTSTEP::SharedPlanes(c)))
        return true;
    const FFTChannelPlanes refs = FFTChannelPlanes::Of(pStep);
    const std::size_t count = static_cast<std::size_t>(pStep->pFFTBitmap->width())
                              * static_cast<std::size_t>(pStep->pFFTBitmap->height());
    PlanePtr re(CopyPlane(*refs.channel[c].ppRe, count));
    PlanePtr im(CopyPlane(*refs.channel[c].ppIm, count));
    if (!re || !im)
        return false;
    *refs.channel[c].ppRe = re.release();
    *refs.channel[c].ppIm = im.release();
    pStep->nShared &= ~FFTSTEP::SharedPlanes(c);
    return true;
}

bool CFFTProc::SeparateWorkFrame()
{
    FFTSTEP* const pStep = m_pWorkStep;
    if (!pStep || !(pStep->nShared & FFTSTEP::kSharedFrame))
        return true;
    MCImage* pCopy = CopyImage(pStep->pFFTImage);
    if (!pCopy)
        return false;
    pStep->pFFTImage = pCopy;
    pStep->nShared &= ~FFTSTEP::kSharedFrame;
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
    StepPtr step(new (std::nothrow) FFTSTEP);
    if (!step)
        return false;
    step->pResultBitmap = bToYBR ? ConvertRGBToYBR(pCurrent->pResultBitmap) : ConvertYBRToRGB(pCurrent->pResultBitmap);
    if (!step->pResultBitmap)
        return false;
    step->pFFTBitmap = ResizeBitmap(step->pResultBitmap, w, h);
    step->bColor = true;
    step->bYBR = bToYBR;
    if (!step->pFFTBitmap)
        return false;
    TransformStep(step.get());
    if (!CompleteStep(step.get()))
        return false;
    if (!ReserveHistoryStep())
        return false;
    FreeWorkStep();
    AppendStep(step.release());
    return true;
}

CFFTProc::PlanePair CFFTProc::WorkPlanes(FFTChannel channel) const
{
    const FFTSTEP* pStep = m_pWorkStep;
    if (!pStep)
        return {};
    if (!pStep->bColor)
        return PlanePair{pStep->pReGray, pStep->pImGray};
    switch (channel) {
    case FFTChannel::Red: return PlanePair{pStep->pReRed, pStep->pImRed};
    case FFTChannel::Green: return PlanePair{pStep->pReGreen, pStep->pImGreen};
    case FFTChannel::Blue: return PlanePair{pStep->pReBlue, pStep->pImBlue};
    case FFTChannel::Gray: break;
    }
    return {};
}
