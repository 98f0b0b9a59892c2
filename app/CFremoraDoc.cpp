#include "app/CFremoraDoc.h"

#include "app/CDesktop.h"
#include "app/CFremoraView.h"
#include "app/CommandIds.h"
#include "pixel/CDicomFile.h"
#include "pixel/MCBitmap.h"
#include "pixel/MCImage.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <cstring>

CFremoraDoc* g_pDoc = nullptr;

namespace
{
const QString kMultiFrame = QStringLiteral("The program does not support multi-frame DICOM files");
const QString kNotReadable = QStringLiteral("The file is not readable");

// Working images are the power-of-two sizes of the opened one; beyond this many pixels the
// spectra of one step alone would not fit in memory.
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

// The frame through its window, 24 bits, upright.
std::unique_ptr<QImage> RenderFrame(const MCImage* pImage)
{
    MCBitmap dib(pImage);
    if (!dib.m_pDIB)
        return nullptr;
    const auto* pInfo = reinterpret_cast<const BITMAPINFOHEADER*>(dib.m_pDIB);
    const int width = pInfo->biWidth;
    const int height = std::abs(pInfo->biHeight);
    const bool bBottomUp = pInfo->biHeight > 0;
    const UINT rowBytes = GetDIBRowBytes(pInfo);
    const BYTE* pBits = dib.GetBits();
    const RGBQUAD* pTable = reinterpret_cast<const RGBQUAD*>(dib.m_pDIB + pInfo->biSize);
    auto pBitmap = std::make_unique<QImage>(width, height, QImage::Format_BGR888);
    if (pBitmap->isNull())
        return nullptr;
    for (int y = 0; y < height; ++y)
    {
        const BYTE* pSrc = pBits + std::size_t(bBottomUp ? height - 1 - y : y) * rowBytes;
        BYTE* pDst = pBitmap->scanLine(y);
        for (int x = 0; x < width; ++x, pDst += 3)
        {
            if (pInfo->biBitCount == 8)
            {
                const RGBQUAD& entry = pTable[pSrc[x]];
                pDst[0] = entry.rgbBlue, pDst[1] = entry.rgbGreen, pDst[2] = entry.rgbRed;
            }
            else
            {
                const int step = pInfo->biBitCount / 8;
                std::memcpy(pDst, pSrc + x * step, 3);
            }
        }
    }
    return pBitmap;
}

// Gray images become 8-bit indexed with the gray ramp, everything else 32-bit RGB.
std::unique_ptr<QImage> Normalize(const QImage& loaded)
{
    QImage converted;
    if (loaded.allGray())
    {
        QList<QRgb> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[i] = qRgb(i, i, i);
        QImage indexed(loaded.size(), QImage::Format_Indexed8);
        indexed.setColorTable(ramp);
        const QImage gray = loaded.convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < gray.height(); ++y)
            std::memcpy(indexed.scanLine(y), gray.constScanLine(y), std::size_t(gray.width()));
        converted = indexed;
    }
    else
    {
        converted = loaded.convertToFormat(QImage::Format_RGB32);
    }
    if (converted.isNull())
        return nullptr;
    return std::make_unique<QImage>(converted);
}
} // namespace

struct CFremoraDoc::Loaded
{
    std::unique_ptr<CDicomFile> pDicomFile;
    MCImage* pImage = nullptr;
    std::unique_ptr<QImage> pBitmap;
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

CFremoraDoc::LoadFailure CFremoraDoc::LoadFile(const QString& strPath, Loaded& loaded)
{
    // DICOM first: the frame count is known before any frame is decoded, so a multi-frame
    // object costs no decoding.
    auto pFile = std::make_unique<CDicomFile>();
    bool bMultiFrame = false;
    if (pFile->Open(strPath, false))
    {
        bMultiFrame = pFile->m_nFrames > 1;
        if (pFile->m_nFrames == 1)
        {
            MCImage* pImage = pFile->GetFrame(0);
            const MCIMAGEHEADER* pHeader = pImage ? pImage->Header() : nullptr;
            if (!pHeader)
                return LoadFailure::Unreadable;
            // 32-bit gray frames have no spectrum.
            if (pHeader->nLayout == MCIMAGE_GRAY32 || !SizeFits(pHeader->nWidth, pHeader->nHeight))
                return LoadFailure::Unreadable;
            loaded.pBitmap = RenderFrame(pImage);
            if (!loaded.pBitmap)
                return LoadFailure::Unreadable;
            loaded.pImage = pImage;
            loaded.pDicomFile = std::move(pFile);
            return LoadFailure::None;
        }
    }
    QImageReader reader(strPath);
    reader.setAutoTransform(false);
    const QImage image = reader.read();
    if (image.isNull())
        return bMultiFrame ? LoadFailure::MultiFrame : LoadFailure::Unreadable;
    // Images of fewer than 8 bits per pixel are refused.
    if (image.depth() < 8 || !SizeFits(std::uint64_t(image.width()), std::uint64_t(image.height())))
        return LoadFailure::Unreadable;
    loaded.pBitmap = Normalize(image);
    return loaded.pBitmap ? LoadFailure::None : LoadFailure::Unreadable;
}

void CFremoraDoc::FreeAll()
{
    delete m_pBitmap;
    m_pBitmap = nullptr;
    delete m_pDicomFile;
    m_pDicomFile = nullptr;
    m_pImage = nullptr;
}

void CFremoraDoc::TakeLoaded(Loaded& loaded)
{
    FreeAll();
    m_pDicomFile = loaded.pDicomFile.release();
    m_pImage = loaded.pImage;
    m_pBitmap = loaded.pBitmap.release();
}

void CFremoraDoc::ResetViews()
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() != CView::Kind::TabView)
            pView->ResetForImage();
}

bool CFremoraDoc::OnOpenDocument(const QString& strPath)
{
    Loaded loaded;
    LoadFailure failure;
    {
        CWaitCursor wait;
        failure = LoadFile(strPath, loaded);
    }
    if (failure != LoadFailure::None)
    {
        Desktop().MessageBox(failure == LoadFailure::MultiFrame ? kMultiFrame : kNotReadable);
        return false;
    }
    TakeLoaded(loaded);
    SetPathName(strPath);
    ResetViews();
    return true;
}

void CFremoraDoc::OnFileRevert()
{
    if (!m_pBitmap)
        return;
    Loaded loaded;
    LoadFailure failure;
    {
        CWaitCursor wait;
        failure = LoadFile(GetPathName(), loaded);
    }
    if (failure != LoadFailure::None)
    {
        Desktop().MessageBox(failure == LoadFailure::MultiFrame ? kMultiFrame : kNotReadable);
        return;
    }
    TakeLoaded(loaded);
    ResetViews();
}

bool CFremoraDoc::OnSaveDocument(const QString& strPath)
{
    const QImage* pPicture = CurrentPicture();
    if (!pPicture)
        return false;
    const QFileInfo target(strPath);
    if (target.isDir() || !target.absoluteDir().exists())
    {
        Desktop().MessageBox(QStringLiteral("The file could not be saved"));
        return false;
    }
    if (m_pDicomFile && m_pImage)
    {
        CDicomFile copy(m_pDicomFile);
        std::vector<MCImage*> frames{m_pImage};
        if (!copy.EncodePixelData(frames) || !copy.SaveAs(strPath))
        {
            Desktop().MessageBox(QStringLiteral("The file could not be saved"));
            return false;
        }
        return true;
    }
    // The format follows the target's extension; JPEG only for .jpg and .jpeg.
    QByteArray format = target.suffix().toLower().toLatin1();
    if (format == "jpg")
        format = "jpeg";
    else if (format == "tif")
        format = "tiff";
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
    {
        Desktop().MessageBox(QStringLiteral("Images cannot be saved in the format of \"%1\"").arg(target.fileName()));
        return false;
    }
    QSaveFile file(strPath);
    QImageWriter writer(&file, format);
    if (!file.open(QIODevice::WriteOnly) || !writer.write(*pPicture) || !file.commit())
    {
        file.cancelWriting();
        Desktop().MessageBox(QStringLiteral("The file could not be saved"));
        return false;
    }
    return true;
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
    return m_pBitmap;
}

const QImage* CFremoraDoc::CurrentSpectrumPicture() const
{
    return nullptr;
}

CView* FindImageView()
{
    return g_pDoc ? g_pDoc->FindView(CView::Kind::ImageView) : nullptr;
}

void CFremoraDoc::RegisterCommands()
{
    using namespace cmd;
    OnCommand(kFileRevert, [this] { OnFileRevert(); });
    OnUpdate(kFileRevert, [this](CCmdUI& ui) { ui.Enable(m_pBitmap != nullptr); });
    OnCommand(kFileSave, [this] { OnFileSave(); });
    OnCommand(kFileSaveAs, [this] { OnFileSaveAs(); });

    OnCommand(kViewImageWindow, [this] {
        if (CFremoraView* pTab = GetTabView())
            pTab->SetActiveTab(0);
    });
    OnCommand(kViewPowerSpectrumWindow, [this] {
        if (CFremoraView* pTab = GetTabView())
            pTab->SetActiveTab(1);
    });
    OnUpdate(kViewImageWindow, [this](CCmdUI& ui) {
        const CFremoraView* pTab = GetTabView();
        ui.SetCheck(pTab && pTab->m_nActiveTab == 0);
    });
    OnUpdate(kViewPowerSpectrumWindow, [this](CCmdUI& ui) {
        const CFremoraView* pTab = GetTabView();
        ui.SetCheck(pTab && pTab->m_nActiveTab == 1);
    });
}
