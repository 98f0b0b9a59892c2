#include "app/CFremoraDoc.h"

#include "app/CDesktop.h"
#include "app/CFremoraView.h"
#include "app/CommandIds.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "engine/BitmapConvert.h"
#include "engine/ChannelSpectra.h"
#include "engine/FFTFilter.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/ImageResize.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"
#include "ui/CDlgFFTBand.h"
#include "ui/CDlgFFTLoHi.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

using namespace dicomtag;

CFremoraDoc* g_pDoc = nullptr;

namespace
{
const QString kMultiFrame = QStringLiteral("The program does not support multi-frame DICOM files");
const QString kNotReadable = QStringLiteral("The file is not readable");
const QString kNotSaved = QStringLiteral("The file could not be saved");

// The working images are the power-of-two sizes of the opened one; beyond this many pixels the
// spectra of one colour step alone (six planes of doubles) would take 3 GiB.
constexpr std::uint64_t kMaxWorkPixels = std::uint64_t{1} << 26;

std::uint64_t PowerOfTwo(std::uint64_t n)
{
    std::uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

bool SizeFits(std::uint64_t nWidth, std::uint64_t nHeight)
{
    if (nWidth < 2 || nHeight < 2 || nWidth > 65536 || nHeight > 65536)
        return false;
    return PowerOfTwo(nWidth) * PowerOfTwo(nHeight) <= kMaxWorkPixels;
}

/// A copy of pSource resampled to the frame's own size; null when either cannot be had.
std::unique_ptr<MCImage> ResizedCopy(const MCImage* pSource, const MCImage* pFrame)
{
    if (!pSource || !pSource->Header() || !pFrame || !pFrame->Header())
        return nullptr;
    auto pImage = std::make_unique<MCImage>(*pSource);
    if (!pImage->Header())
        return nullptr;
    BYTE* pBlock = ResizeImageBilinear(pImage->Header(), pFrame->Header()->nWidth, pFrame->Header()->nHeight);
    if (!pBlock)
        return nullptr;
    std::free(pImage->m_pData);
    pImage->m_pData = pBlock;
    pImage->m_nSize = UINT(ImageBlockSize(*pImage->Header()));
    return pImage;
}

/// Sets a UID element of the data set to a new text value.
void SetText(CDicomFile& file, DicomTagKey key, const char* pszVR, const QString& strValue)
{
    CDicomTag tag(key, strValue, QString());
    tag.SetVR(QString::fromLatin1(pszVR));
    tag.PadToEven();
    file.SetTag(&tag);
}
} // namespace

/// A filtering state that only loads; the document takes its contents over on success.
class CFremoraDoc::CLoadState : public CFFTProc
{
public:
    void RefreshViews(bool) override {}
};

CFremoraDoc::CFremoraDoc()
{
    g_pDoc = this;
    RegisterCommands();
}

CFremoraDoc::~CFremoraDoc()
{
    FreeAll();
}

bool CFremoraDoc::OnNewDocument()
{
    return true;
}

CFremoraDoc::LoadFailure CFremoraDoc::LoadFile(const QString& strPath, CLoadState& state)
{
    // Only regular files are read: a FIFO or a device would block the program in the open.
    QFile file(strPath);
    if (!OpenRegularFile(file))
        return LoadFailure::Unreadable;
    // DICOM first. The frame count is known before any frame is decoded, so a multi-frame
    // object costs no decoding.
    auto pFile = std::make_unique<CDicomFile>();
    bool bMultiFrame = false;
    bool bDicom = false;
    if (pFile->Open(strPath, false))
    {
        bMultiFrame = pFile->m_nFrames > 1;
        if (pFile->m_nFrames == 1)
        {
            MCImage* pImage = pFile->GetFrame(0);
            const MCIMAGEHEADER* pHeader = pImage ? pImage->Header() : nullptr;
            // 32-bit gray frames have no spectrum.
            if (!pHeader || pHeader->nLayout == MCIMAGE_GRAY32 || !SizeFits(pHeader->nWidth, pHeader->nHeight))
                return LoadFailure::Unreadable;
            state.m_pBitmap = RenderImageToBitmap(pFile.get(), pImage, pFile->IsMonochrome1());
            if (!state.m_pBitmap)
                return LoadFailure::Unreadable;
            state.m_pImage = pImage;
            state.m_pDicomFile = pFile.release();
            bDicom = true;
        }
    }
    if (!bDicom)
    {
        QImageReader reader(&file);
        reader.setAutoTransform(false);
        const QImage image = reader.read();
        if (image.isNull())
            return bMultiFrame ? LoadFailure::MultiFrame : LoadFailure::Unreadable;
        // Images of fewer than 8 bits per pixel are refused.
        if (image.depth() < 8 || !SizeFits(std::uint64_t(image.width()), std::uint64_t(image.height())))
            return LoadFailure::Unreadable;
        state.m_pBitmap = NormalizeLoadedBitmap(image);
        if (!state.m_pBitmap)
            return LoadFailure::Unreadable;
    }
    if (!state.PrepareWorkStep())
        return LoadFailure::Unreadable;
    FFTSTEP* pStep = state.m_pWorkStep;
    if (state.m_pImage)
        pStep->bColor = IsColorImage(state.m_pImage->Header());
    pStep->pResultBitmap = CloneBitmap(state.m_pBitmap);
    if (!pStep->pResultBitmap || !pStep->pFFTBitmap)
        return LoadFailure::Unreadable;
    state.m_vSteps.push_back(pStep);
    state.m_pWorkStep = nullptr;
    state.m_nCurrentStep = 0;
    state.m_nWidth = std::size_t(pStep->pFFTBitmap->width());
    state.m_nHeight = std::size_t(pStep->pFFTBitmap->height());
    return LoadFailure::None;
}

bool CFremoraDoc::LoadAndReport(const QString& strPath)
{
    CLoadState state;
    LoadFailure failure;
    {
        CWaitCursor wait;
        failure = LoadFile(strPath, state);
    }
    if (failure != LoadFailure::None)
    {
        Desktop().MessageBox(failure == LoadFailure::MultiFrame ? kMultiFrame : kNotReadable);
        return false;
    }
    // Take the loaded image and history over; the filter settings stay the document's.
    FreeAll();
    std::swap(m_pDicomFile, state.m_pDicomFile);
    std::swap(m_pBitmap, state.m_pBitmap);
    std::swap(m_pImage, state.m_pImage);
    std::swap(m_vSteps, state.m_vSteps);
    m_nCurrentStep = state.m_nCurrentStep;
    m_nWidth = state.m_nWidth;
    m_nHeight = state.m_nHeight;
    ResetViews();
    return true;
}

void CFremoraDoc::ResetViews()
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() != CView::Kind::TabView)
            pView->ResetForImage();
}

bool CFremoraDoc::OnOpenDocument(const QString& strPath)
{
    if (!LoadAndReport(strPath))
        return false;
    SetPathName(strPath);
    return true;
}

void CFremoraDoc::OnFileRevert()
{
    if (m_pBitmap)
        LoadAndReport(GetPathName());
}

FFTSTEP* CFremoraDoc::CurrentStepOrNull() const
{
    return m_nCurrentStep < m_vSteps.size() ? m_vSteps[m_nCurrentStep] : nullptr;
}

QImage CFremoraDoc::CurrentImageRGB() const
{
    const FFTSTEP* pStep = CurrentStepOrNull();
    if (!pStep || !pStep->pResultBitmap)
        return {};
    // A YBR step holds Y, Cb, Cr: what leaves the program is R, G, B.
    if (pStep->bYBR)
    {
        std::unique_ptr<QImage> pRGB(ConvertYBRToRGB(pStep->pResultBitmap));
        return pRGB ? *pRGB : QImage();
    }
    return *pStep->pResultBitmap;
}

bool CFremoraDoc::OnSaveDocument(const QString& strPath)
{
    const FFTSTEP* pStep = CurrentStepOrNull();
    if (!pStep || !pStep->pResultBitmap)
        return false; // nothing to save: the target is not touched
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::absolute(std::filesystem::path(EncodeFilePath(strPath).toStdString()), error);
    if (error || std::filesystem::is_directory(target, error)
        || !std::filesystem::is_directory(target.parent_path(), error))
    {
        Desktop().MessageBox(kNotSaved);
        return false;
    }
    // The file the user opened may be reached through a link and is written where the link
    // leads; a link found at any other name is replaced, never written through.
    const LinkAtPath link = !GetPathName().isEmpty() && QFileInfo(strPath).absoluteFilePath() == GetPathName()
                                ? LinkAtPath::WriteThrough
                                : LinkAtPath::Replace;
    CWaitCursor wait;
    const bool bSaved = m_pDicomFile && m_pImage ? SaveDicom(strPath, link) : SaveImageFile(strPath, link);
    if (!bSaved)
        Desktop().MessageBox(kNotSaved);
    return bSaved;
}

bool CFremoraDoc::SaveDicom(const QString& strPath, LinkAtPath link)
{
    CDicomFile copy(m_pDicomFile);
    std::unique_ptr<MCImage> pOwned;
    MCImage* pFrame = m_pImage; // step 0: the frame's own samples, not a resampled copy
    if (m_nCurrentStep != 0)
    {
        const FFTSTEP* pStep = CurrentStepOrNull();
        if (IsColorImage(m_pImage->Header()))
        {
            const QImage rgb = CurrentImageRGB();
            if (rgb.isNull())
                return false;
            pOwned = std::make_unique<MCImage>(rgb);
        }
        else
        {
            pOwned = ResizedCopy(pStep->pFFTImage, m_pImage);
        }
        if (!pOwned || !pOwned->Header())
            return false;
        pFrame = pOwned.get();

        // New pixels make a new instance of the same study and series.
        char szUID[kUIDBufferSize] = {};
        CreateDicomUID(szUID, QString());
        if (!*szUID)
            return false;
        SetText(copy, kSOPInstanceUID, "UI", QString::fromLatin1(szUID));
        SetText(copy, kMediaStorageSOPInstanceUID, "UI", QString::fromLatin1(szUID));
        if (const CDicomTag* pImageType = copy.FindTag(kImageType))
        {
            QStringList values = pImageType->GetValueText().trimmed().split(u'\\');
            values[0] = QStringLiteral("DERIVED");
            SetText(copy, kImageType, "CS", values.join(u'\\'));
        }
    }
    std::vector<MCImage*> frames{pFrame};
    return copy.EncodePixelData(frames) && copy.SaveAs(strPath, link);
}

bool CFremoraDoc::SaveImageFile(const QString& strPath, LinkAtPath link)
{
    // The format the target's extension names; JPEG only for .jpg and .jpeg.
    QByteArray format = QFileInfo(strPath).suffix().toLower().toLatin1();
    if (format == "jpg")
        format = "jpeg";
    else if (format == "tif")
        format = "tiff";
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return false;
    const QImage image = CurrentImageRGB();
    if (image.isNull())
        return false;
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        QImageWriter writer(&buffer, format);
        if (!buffer.open(QIODevice::WriteOnly) || !writer.write(image))
            return false;
    }
    return WriteFileReplacing(strPath, link, [&encoded](std::FILE* pStream) {
        return std::fwrite(encoded.constData(), 1, std::size_t(encoded.size()), pStream) == std::size_t(encoded.size());
    });
}

void CFremoraDoc::OnFileSave()
{
    if (GetPathName().isEmpty())
        OnFileSaveAs();
    else
        OnSaveDocument(GetPathName());
}

void CFremoraDoc::OnFileSaveAs()
{
    const QString strPath = Desktop().GetSaveFileName(nullptr, GetPathName());
    if (strPath.isEmpty())
        return;
    if (OnSaveDocument(strPath))
    {
        SetPathName(strPath);
        emit SavedAs(GetPathName());
    }
}

void CFremoraDoc::SetWindowLevel(int nCenter, int nWidth)
{
    if (!m_pBitmap || !m_pImage || !m_pImage->Header() || m_pImage->Header()->nBitsPerPixel == 8)
        return;
    m_pImage->Header()->nWindowCenter = nCenter;
    m_pImage->Header()->nWindowWidth = nWidth;
    const bool bInverse = m_pDicomFile && m_pDicomFile->IsMonochrome1();
    if (QImage* pBitmap = RenderImageToBitmap(m_pDicomFile, m_pImage, bInverse))
    {
        delete m_pBitmap;
        m_pBitmap = pBitmap;
    }
    FFTSTEP* pStep = CurrentStepOrNull();
    if (!pStep || !pStep->pFFTImage || !pStep->pFFTImage->Header())
        return;
    pStep->pFFTImage->Header()->nWindowCenter = nCenter;
    pStep->pFFTImage->Header()->nWindowWidth = nWidth;
    std::unique_ptr<QImage> pFFTBitmap(RenderImageToBitmap(m_pDicomFile, pStep->pFFTImage, bInverse));
    if (!pFFTBitmap)
        return;
    std::unique_ptr<QImage> pResult(
        ResizeBitmap(pFFTBitmap.get(), m_pImage->Header()->nWidth, m_pImage->Header()->nHeight));
    if (!pResult)
        return;
    delete pStep->pFFTBitmap;
    pStep->pFFTBitmap = pFFTBitmap.release();
    delete pStep->pResultBitmap;
    pStep->pResultBitmap = pResult.release();
}

void CFremoraDoc::RefreshViews(bool bErase)
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() != CView::Kind::TabView)
            pView->Invalidate(bErase);
}

CFremoraView* CFremoraDoc::GetTabView() const
{
    return static_cast<CFremoraView*>(FindView(CView::Kind::TabView));
}

CView* CFremoraDoc::FindView(CView::Kind kind) const
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() == kind)
            return pView;
    return nullptr;
}

const QImage* CFremoraDoc::CurrentPicture() const
{
    const FFTSTEP* pStep = CurrentStepOrNull();
    return pStep ? pStep->pResultBitmap : nullptr;
}

const QImage* CFremoraDoc::CurrentSpectrumPicture() const
{
    const FFTSTEP* pStep = m_pWorkStep ? m_pWorkStep : CurrentStepOrNull();
    if (!pStep)
        return nullptr;
    return pStep->bColor ? pStep->pSpectrumRed : pStep->pSpectrumGray;
}

CView* FindImageView()
{
    return g_pDoc ? g_pDoc->FindView(CView::Kind::ImageView) : nullptr;
}

MCImage* CreateCurrentImage()
{
    if (!g_pDoc || !g_pDoc->m_pImage || !g_pDoc->m_pImage->Header())
        return nullptr;
    const std::size_t nStep = g_pDoc->m_nCurrentStep;
    if (nStep >= g_pDoc->m_vSteps.size() || !g_pDoc->m_vSteps[nStep]->pResultBitmap)
        return nullptr;
    if (IsColorImage(g_pDoc->m_pImage->Header()))
    {
        const QImage rgb = g_pDoc->CurrentImageRGB();
        return rgb.isNull() ? nullptr : new MCImage(rgb);
    }
    return ResizedCopy(g_pDoc->m_vSteps[nStep]->pFFTImage, g_pDoc->m_pImage).release();
}

// ---- Commands ----

bool CFremoraDoc::TabShown(int nTab) const
{
    const CFremoraView* pTab = GetTabView();
    return pTab && pTab->m_nActiveTab == nTab;
}

void CFremoraDoc::BuildFilterMasks(int nType)
{
    std::free(m_pMask2D);
    std::free(m_pRowMask);
    std::free(m_pColumnMask);
    m_pMask2D = m_pRowMask = m_pColumnMask = nullptr;
    if (m_nWidth == 0 || m_nHeight == 0)
        return;
    const bool bBand = nType == FILTER_BAND_PASS || nType == FILTER_BAND_REJECT;
    const int nCut1 = bBand ? m_nLowCutOff : m_nCutOff;
    const int nCut2 = bBand ? m_nHighCutOff : 0;
    if (m_b1DFilter)
    {
        // Both masks, whatever the direction: the filter applies the direction itself.
        m_pRowMask = static_cast<double*>(std::malloc(m_nWidth * sizeof(double)));
        m_pColumnMask = static_cast<double*>(std::malloc(m_nHeight * sizeof(double)));
        if (m_pRowMask)
            BuildFFTFilter1D(m_pRowMask, m_nWidth, nType, m_nDegree, nCut1, nCut2);
        if (m_pColumnMask)
            BuildFFTFilter1D(m_pColumnMask, m_nHeight, nType, m_nDegree, nCut1, nCut2);
    }
    else
    {
        m_pMask2D = static_cast<double*>(std::malloc(m_nWidth * m_nHeight * sizeof(double)));
        if (m_pMask2D)
            BuildFFTFilter2D(m_pMask2D, m_nWidth, m_nHeight, nType, m_nDegree, nCut1, nCut2);
    }
}

void CFremoraDoc::OnDesignFilter(int nCommand)
{
    using namespace cmd;
    std::unique_ptr<CFilterDesignDlg> pDialog;
    int nType = FILTER_LOW_PASS;
    CFilterDesign* pDesign = nullptr;
    CDlgFFTLoHi* pLoHi = nullptr;
    CDlgFFTBand* pBand = nullptr;
    switch (nCommand)
    {
    case kDesignLowPass:
    case kDesignHighPass:
        pLoHi = new CDlgFFTLoHi(nCommand == kDesignLowPass ? QStringLiteral("Low-Pass Filter") : QStringLiteral("High-Pass Filter"),
                                nCommand == kDesignLowPass ? 0 : 1);
        pDialog.reset(pLoHi);
        pDesign = pLoHi;
        pLoHi->m_nCutOff = m_nCutOff;
        nType = nCommand == kDesignLowPass ? FILTER_LOW_PASS : FILTER_HIGH_PASS;
        break;
    default:
        pBand = new CDlgFFTBand(nCommand == kDesignBandPass ? QStringLiteral("Band-Pass Filter") : QStringLiteral("Band-Reject Filter"),
                                nCommand == kDesignBandPass ? 0 : 1);
        pDialog.reset(pBand);
        pDesign = pBand;
        pBand->m_nLowCutOff = m_nLowCutOff;
        pBand->m_nHighCutOff = m_nHighCutOff;
        nType = nCommand == kDesignBandPass ? FILTER_BAND_PASS : FILTER_BAND_REJECT;
        break;
    }
    pDesign->m_nRowsColumns = int(m_nRowsColumns);
    pDesign->m_nFilterDim = m_b1DFilter ? 1 : 0;
    pDesign->m_nDegreeIndex = m_nDegree - 1;
    if (Desktop().RunModal(*pDialog) != QDialog::Accepted)
        return;
    // The settings are kept even when no filter is applied; they carry over to the next file.
    m_nRowsColumns = pDesign->m_nRowsColumns;
    m_b1DFilter = (pDesign->m_nFilterDim & 0xFF) != 0;
    m_nDegree = pDesign->m_nDegreeIndex + 1;
    if (pLoHi)
        m_nCutOff = pLoHi->m_nCutOff;
    if (pBand)
    {
        m_nLowCutOff = pBand->m_nLowCutOff;
        m_nHighCutOff = pBand->m_nHighCutOff;
    }
    const auto* pChannels = dynamic_cast<const CSpectrumChannels*>(FindView(CView::Kind::PowerSpectrumView));
    if (!pChannels)
        return;
    CWaitCursor wait;
    BuildFilterMasks(nType);
    ApplyFilter(pChannels->ChannelRed(), pChannels->ChannelGreen(), pChannels->ChannelBlue());
    RefreshViews(false);
}

void CFremoraDoc::OnConvertColour(bool bToYBR)
{
    const FFTSTEP* pCurrent = CurrentStepOrNull();
    if (!pCurrent || !pCurrent->pResultBitmap || !pCurrent->pFFTBitmap)
        return;
    if (bToYBR)
    {
        const FFTSTEP* pTest = m_pWorkStep ? m_pWorkStep : pCurrent;
        if (!pTest->bColor)
            return;
    }
    else if (!pCurrent->bYBR)
    {
        return;
    }
    CWaitCursor wait;
    // The new step is made before anything is dropped, so a failure changes nothing.
    auto pStep = std::make_unique<FFTSTEP>();
    pStep->pResultBitmap = bToYBR ? ConvertRGBToYBR(pCurrent->pResultBitmap) : ConvertYBRToRGB(pCurrent->pResultBitmap);
    if (!pStep->pResultBitmap)
        return;
    const std::size_t width = std::size_t(pCurrent->pFFTBitmap->width());
    const std::size_t height = std::size_t(pCurrent->pFFTBitmap->height());
    pStep->pFFTBitmap = ResizeBitmap(pStep->pResultBitmap, width, height);
    pStep->bColor = true;
    pStep->bYBR = bToYBR;
    if (!pStep->pFFTBitmap || !ForwardFFTRed(pStep->pFFTBitmap, &pStep->pReRed, &pStep->pImRed) ||
        !ForwardFFTGreen(pStep->pFFTBitmap, &pStep->pReGreen, &pStep->pImGreen) ||
        !ForwardFFTBlue(pStep->pFFTBitmap, &pStep->pReBlue, &pStep->pImBlue))
        return;
    pStep->pSpectrumRed = MakeSpectrumBitmap(pStep->pReRed, pStep->pImRed, width, height);
    pStep->pSpectrumGreen = MakeSpectrumBitmap(pStep->pReGreen, pStep->pImGreen, width, height);
    pStep->pSpectrumBlue = MakeSpectrumBitmap(pStep->pReBlue, pStep->pImBlue, width, height);
    if (!pStep->pSpectrumRed || !pStep->pSpectrumGreen || !pStep->pSpectrumBlue)
        return;
    DropRedoSteps();
    FreeWorkStep();
    m_vSteps.push_back(pStep.release());
    ++m_nCurrentStep;
    RefreshViews(false);
}

void CFremoraDoc::OnEditCopy()
{
    const QImage image = CurrentImageRGB();
    CWaitCursor wait;
    if (image.isNull() || !Desktop().SetClipboardImage(image.convertToFormat(QImage::Format_RGB888)))
        Desktop().MessageBox(QStringLiteral("Clipboard error"));
}

void CFremoraDoc::RegisterCommands()
{
    using namespace cmd;
    OnCommand(kFileRevert, [this] { OnFileRevert(); });
    OnUpdate(kFileRevert, [this](CCmdUI& ui) { ui.Enable(m_pBitmap != nullptr); });
    OnCommand(kFileSave, [this] { OnFileSave(); });
    OnCommand(kFileSaveAs, [this] { OnFileSaveAs(); });

    for (int nID : {kDesignLowPass, kDesignHighPass, kDesignBandPass, kDesignBandReject})
    {
        OnCommand(nID, [this, nID] { OnDesignFilter(nID); });
        OnUpdate(nID, [this](CCmdUI& ui) {
            const FFTSTEP* pStep = m_pWorkStep ? m_pWorkStep : CurrentStepOrNull();
            ui.Enable(TabShown(1) && pStep && pStep->pFFTBitmap);
        });
    }
    const auto updateWorkStep = [this](CCmdUI& ui) { ui.Enable(TabShown(1) && m_pWorkStep); };
    OnCommand(kCreateFinalImage, [this] {
        CWaitCursor wait;
        CreateFinalImage();
    });
    OnUpdate(kCreateFinalImage, updateWorkStep);
    OnCommand(kRestorePowerSpectrum, [this] {
        FreeWorkStep();
        RefreshViews(false);
    });
    OnUpdate(kRestorePowerSpectrum, updateWorkStep);

    OnCommand(kEditUndo, [this] {
        if (m_nCurrentStep > 0)
            --m_nCurrentStep;
        FreeWorkStep();
        RefreshViews(false);
    });
    OnUpdate(kEditUndo, [this](CCmdUI& ui) { ui.Enable(m_nCurrentStep != 0); });
    OnCommand(kEditRedo, [this] {
        if (m_nCurrentStep + 1 < m_vSteps.size())
            ++m_nCurrentStep;
        FreeWorkStep();
        RefreshViews(false);
    });
    OnUpdate(kEditRedo, [this](CCmdUI& ui) { ui.Enable(m_nCurrentStep + 1 < m_vSteps.size()); });

    OnCommand(kViewImageWindow, [this] {
        if (CFremoraView* pTab = GetTabView())
            pTab->SetActiveTab(0);
    });
    OnCommand(kViewPowerSpectrumWindow, [this] {
        if (CFremoraView* pTab = GetTabView())
            pTab->SetActiveTab(1);
    });
    OnUpdate(kViewImageWindow, [this](CCmdUI& ui) { ui.SetCheck(TabShown(0)); });
    OnUpdate(kViewPowerSpectrumWindow, [this](CCmdUI& ui) { ui.SetCheck(TabShown(1)); });

    OnCommand(kEditRGBToYBR, [this] { OnConvertColour(true); });
    OnUpdate(kEditRGBToYBR, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStepOrNull();
        ui.Enable(pStep && pStep->bColor && !pStep->bYBR);
    });
    OnCommand(kEditYBRToRGB, [this] { OnConvertColour(false); });
    OnUpdate(kEditYBRToRGB, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStepOrNull();
        ui.Enable(pStep && pStep->bYBR);
    });
    OnCommand(kEditCopy, [this] { OnEditCopy(); });
    OnUpdate(kEditCopy, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStepOrNull();
        ui.Enable(pStep && pStep->pResultBitmap);
    });
}
