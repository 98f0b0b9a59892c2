#include "app/CFremoraDoc.h"

#include "app/CDesktop.h"
#include "app/CFremoraView.h"
#include "app/CommandIds.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "engine/BitmapConvert.h"
#include "engine/FFTFilter.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/file/DerivedImage.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"
#include "ui/CDlgFFTBand.h"
#include "ui/CDlgFFTLoHi.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

using namespace dicomtag;

CFremoraDoc* g_pDoc = nullptr;

namespace {
const QString kMultiFrame = QStringLiteral("The program does not support multi-frame DICOM files");
const QString kNotReadable = QStringLiteral("The file is not readable");
const QString kNotSaved = QStringLiteral("The file could not be saved");
const QString kTooLargeToFilter = QStringLiteral(
    "The image is too large to filter: with each side rounded up to a power of two it may have at most "
    "67108864 pixels (8192 x 8192), and no side may be longer than 65536 pixels");
const QString kTooLargeForMemory = QStringLiteral(
    "The image is too large for this computer: the next step would need more memory than the program "
    "may use (half of the physical memory)");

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

std::uint64_t HalfPhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t{4} << 30;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

/// Whether the steps may take nBytes more beside the nHeld they hold.
bool WithinBudget(std::uint64_t nBytes, std::uint64_t nHeld, std::uint64_t nBudget)
{
    return nHeld <= nBudget && nBytes <= nBudget - nHeld;
}

bool SizeFits(std::uint64_t nWidth, std::uint64_t nHeight)
{
    // A length of 1 is a power of two the transform takes: one-pixel rows and columns open.
    if (nWidth < 1 || nHeight < 1 || nWidth > 65536 || nHeight > 65536)
        return false;
    return PowerOfTwo(nWidth) * PowerOfTwo(nHeight) <= kMaxWorkPixels;
}

/// A name that asks for a picture file rather than DICOM.
bool IsPictureName(const QString& strPath)
{
    static const QStringList kSuffixes = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("bmp"), QStringLiteral("tif"), QStringLiteral("tiff")};
    return kSuffixes.contains(QFileInfo(strPath).suffix().toLower());
}

/// A baseline TIFF of an 8-bit gray (Format_Grayscale8) or any other image (written as 8-bit
/// RGB): little endian, uncompressed, one strip. Empty when the image is too large for it.
QByteArray EncodeTiff(const QImage& source)
{
    const bool bGray = source.format() == QImage::Format_Grayscale8;
    const QImage image = bGray ? source : source.convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return {};
    const std::uint32_t width = std::uint32_t(image.width());
    const std::uint32_t height = std::uint32_t(image.height());
    const std::uint32_t samples = bGray ? 1 : 3;
    const std::uint64_t stripBytes = std::uint64_t(width) * height * samples;
    constexpr std::uint32_t kEntries = 12;
    constexpr std::uint32_t kIfd = 8;
    constexpr std::uint32_t kIfdBytes = 2 + 12 * kEntries + 4;
    const std::uint32_t bitsAt = kIfd + kIfdBytes; // three shorts of 8 (RGB only)
    const std::uint32_t resolutionAt = bitsAt + 8; // two rationals of 72/1
    const std::uint32_t stripAt = resolutionAt + 16;
    if (stripBytes + stripAt > 0xFFFFFFFFu)
        return {};
    QByteArray out;
    out.reserve(qsizetype(stripAt + stripBytes));
    const auto put16 = [&out](std::uint32_t v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        if (type == 3 && count == 1) {
            put16(value); // a short sits in the first two bytes of the field
            put16(0);
        } else {
            put32(value);
        }
    };
    out.append("II*", 3).append('\0');
    put32(kIfd);
    put16(kEntries);                             // tags in ascending order
    entry(256, 4, 1, width);                     // ImageWidth
    entry(257, 4, 1, height);                    // ImageLength
    entry(258, 3, samples, bGray ? 8 : bitsAt);  // BitsPerSample
    entry(259, 3, 1, 1);                         // Compression: none
    entry(262, 3, 1, bGray ? 1 : 2);             // PhotometricInterpretation: BlackIsZero, RGB
    entry(273, 4, 1, stripAt);                   // StripOffsets
    entry(277, 3, 1, samples);                   // SamplesPerPixel
    entry(278, 4, 1, height);                    // RowsPerStrip
    entry(279, 4, 1, std::uint32_t(stripBytes)); // StripByteCounts
    entry(282, 5, 1, resolutionAt);              // XResolution
    entry(283, 5, 1, resolutionAt + 8);          // YResolution
    entry(296, 3, 1, 2);                         // ResolutionUnit: inch
    put32(0);                                    // no further IFD
    for (int k = 0; k < 3; ++k)
        put16(8);
    put16(0); // keeps the rationals on a word boundary
    for (int k = 0; k < 2; ++k) {
        put32(72);
        put32(1);
    }
    const qsizetype rowBytes = qsizetype(width) * samples;
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    return out;
}
} // namespace

/// A filtering state that only loads; the document takes its contents over on success.
class CFremoraDoc::CLoadState : public CFFTProc
{
public:
    explicit CLoadState(std::uint64_t nBudget) : m_nBudget(nBudget) {}
    void RefreshViews(bool) override {}
    bool MayTakeMemory(std::uint64_t nBytes, std::uint64_t nHeld) override
    {
        m_bOverBudget = !WithinBudget(nBytes, nHeld, m_nBudget);
        return !m_bOverBudget;
    }

    const std::uint64_t m_nBudget;
    bool m_bOverBudget = false;
};

CFremoraDoc::CFremoraDoc() : m_nMemoryBudget(HalfPhysicalMemory())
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

bool CFremoraDoc::MayTakeMemory(std::uint64_t nBytes, std::uint64_t nHeld)
{
    if (WithinBudget(nBytes, nHeld, m_nMemoryBudget))
        return true;
    Desktop().MessageBox(kTooLargeForMemory);
    return false;
}

CFremoraDoc::LoadFailure CFremoraDoc::SizeFailure(std::uint64_t nWidth, std::uint64_t nHeight)
{
    // Sides below 2 are no size to filter; only a size over the cap is too large.
    if (nWidth < 2 || nHeight < 2 || SizeFits(nWidth, nHeight))
        return LoadFailure::Unreadable;
    return LoadFailure::TooLargeToFilter;
}

CFremoraDoc::LoadFailure CFremoraDoc::LoadFile(const QString& strPath, CLoadState& state)
{
    LoadFailure refusal = LoadFailure::Unreadable;
    FFTLoadRules rules;
    rules.frame = [&refusal](const MCIMAGEHEADER& frame) {
        // 32-bit gray frames have no spectrum.
        refusal = frame.nLayout == MCIMAGE_GRAY32         ? LoadFailure::Unreadable
                  : SizeFits(frame.nWidth, frame.nHeight) ? LoadFailure::None
                                                          : SizeFailure(frame.nWidth, frame.nHeight);
        return refusal == LoadFailure::None;
    };
    rules.picture = [&refusal](std::uint64_t nWidth, std::uint64_t nHeight, int nDepth) {
        // Images of fewer than 8 bits per pixel are refused.
        refusal = nDepth != 0 && nDepth < 8   ? LoadFailure::Unreadable
                  : SizeFits(nWidth, nHeight) ? LoadFailure::None
                                              : SizeFailure(nWidth, nHeight);
        // From its header only a picture too large to filter is refused; once read, for any fault.
        return nDepth == 0 ? refusal != LoadFailure::TooLargeToFilter : refusal == LoadFailure::None;
    };
    switch (state.LoadFile(strPath, rules)) {
    case FFTLoad::Loaded: return LoadFailure::None;
    case FFTLoad::MultiFrame: return LoadFailure::MultiFrame;
    case FFTLoad::Refused: return refusal;
    case FFTLoad::NoStep: return state.m_bOverBudget ? LoadFailure::TooLargeForMemory : LoadFailure::Unreadable;
    default: return LoadFailure::Unreadable;
    }
}

bool CFremoraDoc::LoadAndReport(const QString& strPath)
{
    CLoadState state(m_nMemoryBudget);
    LoadFailure failure;
    {
        CWaitCursor wait;
        failure = LoadFile(strPath, state);
    }
    if (failure != LoadFailure::None) {
        Desktop().MessageBox(failure == LoadFailure::MultiFrame          ? kMultiFrame
                             : failure == LoadFailure::TooLargeToFilter  ? kTooLargeToFilter
                             : failure == LoadFailure::TooLargeForMemory ? kTooLargeForMemory
                                                                         : kNotReadable);
        return false;
    }
    // Take the loaded image and history over; the filter settings stay the document's.
    TakeOver(state);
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

QImage CFremoraDoc::CurrentImageRGB() const
{
    const FFTSTEP* pStep = CurrentStep();
    if (!pStep || !pStep->pResultBitmap)
        return {};
    // A YBR step holds Y, Cb, Cr: what leaves the program is R, G, B.
    if (pStep->bYBR) {
        std::unique_ptr<QImage> pRGB(ConvertYBRToRGB(pStep->pResultBitmap));
        return pRGB ? *pRGB : QImage();
    }
    return *pStep->pResultBitmap;
}

QImage CFremoraDoc::CurrentImageShown() const
{
    const QImage rgb = CurrentImageRGB();
    // A gray frame is shown through its window as gray levels: those 8-bit levels are the picture.
    if (rgb.isNull() || !m_pImage || !m_pImage->Header() || IsColorImage(m_pImage->Header()))
        return rgb;
    return rgb.convertToFormat(QImage::Format_Grayscale8);
}

bool CFremoraDoc::OnSaveDocument(const QString& strPath)
{
    const FFTSTEP* pStep = CurrentStep();
    if (!pStep || !pStep->pResultBitmap)
        return false; // nothing to save: the target is not touched
    std::error_code error;
    const std::filesystem::path target = std::filesystem::absolute(
        std::filesystem::path(EncodeFilePath(strPath).toStdString()), error);
    if (error || std::filesystem::is_directory(target, error)
        || !std::filesystem::is_directory(target.parent_path(), error)) {
        Desktop().MessageBox(kNotSaved);
        return false;
    }
    // The file the user opened may be reached through a link and is written where the link
    // leads; a link found at any other name is replaced, never written through.
    const LinkAtPath link = !GetPathName().isEmpty() && QFileInfo(strPath).absoluteFilePath() == GetPathName()
                                ? LinkAtPath::WriteThrough
                                : LinkAtPath::Replace;
    CWaitCursor wait;
    // A picture name asks for that picture format whatever the source; anything else saves a
    // DICOM source as DICOM.
    const bool bDicom = m_pDicomFile && m_pImage && !IsPictureName(strPath);
    const bool bSaved = bDicom ? SaveDicom(strPath, link) : SaveImageFile(strPath, link);
    if (!bSaved)
        Desktop().MessageBox(kNotSaved);
    return bSaved;
}

bool CFremoraDoc::SaveDicom(const QString& strPath, LinkAtPath link)
{
    CDicomFile copy(m_pDicomFile);
    if (m_nCurrentStep == 0) {
        // Step 0: the frame's own samples under the same instance.
        std::vector<MCImage*> frames{m_pImage};
        return copy.EncodePixelData(frames) && copy.SaveAs(strPath, link);
    }
    const FFTSTEP* pStep = CurrentStep();
    std::unique_ptr<MCImage> pFrame;
    if (IsColorImage(m_pImage->Header())) {
        const QImage rgb = CurrentImageRGB();
        if (rgb.isNull())
            return false;
        pFrame = std::make_unique<MCImage>(rgb);
    } else {
        pFrame.reset(FrameAtImageSize(pStep->pFFTImage));
    }
    if (!pFrame || !pFrame->Header())
        return false;
    // New pixels make a new instance of the same study and series.
    return EncodeDerivedImage(copy, pFrame.get()) && copy.SaveAs(strPath, link);
}

bool CFremoraDoc::SaveImageFile(const QString& strPath, LinkAtPath link)
{
    // The format the target's extension names; JPEG only for .jpg and .jpeg.
    QByteArray format = QFileInfo(strPath).suffix().toLower().toLatin1();
    if (format == "jpg")
        format = "jpeg";
    else if (format == "tif")
        format = "tiff";
    if (format.isEmpty() || (format != "tiff" && !QImageWriter::supportedImageFormats().contains(format)))
        return false;
    const QImage image = CurrentImageShown();
    if (image.isNull())
        return false;
    QByteArray encoded;
    if (format == "tiff") {
        encoded = EncodeTiff(image);
        if (encoded.isEmpty())
            return false;
    } else {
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
    if (OnSaveDocument(strPath)) {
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
    if (QImage* pBitmap = RenderImageToBitmap(m_pDicomFile, m_pImage, bInverse)) {
        delete m_pBitmap;
        m_pBitmap = pBitmap;
    }
    FFTSTEP* pStep = CurrentStep();
    if (!pStep || !pStep->pFFTImage || !pStep->pFFTImage->Header())
        return;
    pStep->pFFTImage->Header()->nWindowCenter = nCenter;
    pStep->pFFTImage->Header()->nWindowWidth = nWidth;
    std::unique_ptr<QImage> pFFTBitmap(RenderImageToBitmap(m_pDicomFile, pStep->pFFTImage, bInverse));
    if (!pFFTBitmap)
        return;
    std::unique_ptr<QImage> pResult(FramePicture(pStep->pFFTImage, pFFTBitmap.get()));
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
    const FFTSTEP* pStep = CurrentStep();
    return pStep ? pStep->pResultBitmap : nullptr;
}

const QImage* CFremoraDoc::CurrentSpectrumPicture() const
{
    const FFTSTEP* pStep = ShownStep();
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
    const FFTSTEP* pStep = g_pDoc->CurrentStep();
    if (!pStep || !pStep->pResultBitmap)
        return nullptr;
    if (IsColorImage(g_pDoc->m_pImage->Header())) {
        const QImage rgb = g_pDoc->CurrentImageRGB();
        return rgb.isNull() ? nullptr : new MCImage(rgb);
    }
    return g_pDoc->FrameAtImageSize(pStep->pFFTImage);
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
    if (m_b1DFilter) {
        // Both masks, whatever the direction: the filter applies the direction itself.
        m_pRowMask = static_cast<double*>(std::malloc(m_nWidth * sizeof(double)));
        m_pColumnMask = static_cast<double*>(std::malloc(m_nHeight * sizeof(double)));
        if (m_pRowMask)
            BuildFFTFilter1D(m_pRowMask, m_nWidth, nType, m_nDegree, nCut1, nCut2);
        if (m_pColumnMask)
            BuildFFTFilter1D(m_pColumnMask, m_nHeight, nType, m_nDegree, nCut1, nCut2);
    } else {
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
    switch (nCommand) {
    case kDesignLowPass:
    case kDesignHighPass:
        pLoHi = new CDlgFFTLoHi(nCommand == kDesignLowPass ? QStringLiteral("Low-Pass Filter")
                                                           : QStringLiteral("High-Pass Filter"),
                                nCommand == kDesignLowPass ? 0 : 1);
        pDialog.reset(pLoHi);
        pDesign = pLoHi;
        pLoHi->m_nCutOff = m_nCutOff;
        nType = nCommand == kDesignLowPass ? FILTER_LOW_PASS : FILTER_HIGH_PASS;
        break;
    default:
        pBand = new CDlgFFTBand(nCommand == kDesignBandPass ? QStringLiteral("Band-Pass Filter")
                                                            : QStringLiteral("Band-Reject Filter"),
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
    if (pBand) {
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

    for (int nID : {kDesignLowPass, kDesignHighPass, kDesignBandPass, kDesignBandReject}) {
        OnCommand(nID, [this, nID] { OnDesignFilter(nID); });
        OnUpdate(nID, [this](CCmdUI& ui) {
            const FFTSTEP* pStep = ShownStep();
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

    OnCommand(kEditRGBToYBR, [this] {
        CWaitCursor wait;
        ConvertColour(true);
    });
    OnUpdate(kEditRGBToYBR, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStep();
        ui.Enable(pStep && pStep->bColor && !pStep->bYBR);
    });
    OnCommand(kEditYBRToRGB, [this] {
        CWaitCursor wait;
        ConvertColour(false);
    });
    OnUpdate(kEditYBRToRGB, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStep();
        ui.Enable(pStep && pStep->bYBR);
    });
    OnCommand(kEditCopy, [this] { OnEditCopy(); });
    OnUpdate(kEditCopy, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStep();
        ui.Enable(pStep && pStep->pResultBitmap);
    });
}
