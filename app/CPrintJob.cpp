#include "app/CPrintJob.h"

#include "app/AppTexts.h"
#include "app/CDesktop.h"
#include "app/CFremoraDoc.h"
#include "pixel/image/MCBitmap.h"
#include "pixel/image/MCImage.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
const QString kPrintFailed = QStringLiteral("The image couldn't be printed");

/// Dots to whole millimetres, rounded.
LONG DotsToMM(int nDots, int nDpi)
{
    return static_cast<LONG>(nDots * 25.4 / nDpi + 0.5);
}

/// Millimetres to dots, truncated.
LONG MMToDots(LONG nMM, int nDpi)
{
    return static_cast<LONG>(nMM * double(nDpi) / 25.4);
}
} // namespace

PrinterMetrics GetPrinterMetrics(const QPrinter& printer)
{
    PrinterMetrics metrics;
    metrics.nLogPixelsX = printer.logicalDpiX();
    metrics.nLogPixelsY = printer.logicalDpiY();
    metrics.nHorzRes = printer.width();
    metrics.nVertRes = printer.height();
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    metrics.nPhysicalOffsetX = qRound(page.left() - paper.left());
    metrics.nPhysicalOffsetY = qRound(page.top() - paper.top());
    return metrics;
}

void GetPrintableAreaMM(const PrinterMetrics& metrics, RECT* pPageMM, RECT* pPrintableMM)
{
    RECT page, printable;
    if (metrics.nLogPixelsX > 0 && metrics.nLogPixelsY > 0) {
        page.right = DotsToMM(metrics.nHorzRes, metrics.nLogPixelsX);
        page.bottom = DotsToMM(metrics.nVertRes, metrics.nLogPixelsY);
        // Margins below 6 mm become 5 mm; the right and bottom margins equal the left and top.
        const LONG nLeft = DotsToMM(metrics.nPhysicalOffsetX, metrics.nLogPixelsX);
        const LONG nTop = DotsToMM(metrics.nPhysicalOffsetY, metrics.nLogPixelsY);
        printable.left = nLeft >= 6 ? nLeft : 5;
        printable.top = nTop >= 6 ? nTop : 5;
        printable.right = page.right - printable.left;
        printable.bottom = page.bottom - printable.top;
    }
    if (pPageMM)
        *pPageMM = page;
    if (pPrintableMM)
        *pPrintableMM = printable;
}

RECT GetBitmapDestination(const RECT& rcPrintableMM, int nDpiX, int nDpiY, int nWidth, int nHeight)
{
    if (nDpiX <= 0 || nDpiY <= 0 || nWidth <= 0 || nHeight <= 0)
        return {};
    const LONG nLeft = MMToDots(rcPrintableMM.left, nDpiX);
    const LONG nRight = MMToDots(rcPrintableMM.right, nDpiX);
    const LONG nTop = MMToDots(rcPrintableMM.top, nDpiY);
    const LONG nBottom = MMToDots(rcPrintableMM.bottom, nDpiY);
    // A page too small for its margins has no room.
    if (nRight <= nLeft || nBottom <= nTop)
        return {};
    const double dScale = std::min(double(nRight - nLeft) / nWidth, double(nBottom - nTop) / nHeight);
    const LONG nDestWidth = static_cast<LONG>(nWidth * dScale);
    const LONG nDestHeight = static_cast<LONG>(nHeight * dScale);
    RECT rc;
    rc.left = nLeft + ((nRight - nLeft) - nDestWidth) / 2;
    rc.top = nTop + ((nBottom - nTop) - nDestHeight) / 2;
    rc.right = rc.left + nDestWidth;
    rc.bottom = rc.top + nDestHeight;
    return rc;
}

QImage DibToImage(MCBitmap& bitmap)
{
    if (!bitmap.m_pDIB || bitmap.m_nSize < sizeof(BITMAPINFOHEADER))
        return {};
    const auto* pHeader = reinterpret_cast<const BITMAPINFOHEADER*>(bitmap.m_pDIB);
    if (pHeader->biSize < sizeof(BITMAPINFOHEADER) || pHeader->biCompression != BI_RGB || pHeader->biWidth <= 0
        || pHeader->biHeight == 0)
        return {};
    const UINT nSize = GetDIBSize(pHeader);
    if (nSize == 0 || nSize > bitmap.m_nSize)
        return {};
    const std::int64_t nHeight64 = std::abs(std::int64_t{pHeader->biHeight});
    if (nHeight64 > std::numeric_limits<int>::max())
        return {};
    const int nWidth = pHeader->biWidth;
    const int nHeight = static_cast<int>(nHeight64);
    const bool bBottomUp = pHeader->biHeight > 0;

    QImage::Format format;
    int nPixelBytes;
    switch (pHeader->biBitCount) {
    case 8:
        format = QImage::Format_Indexed8;
        nPixelBytes = 1;
        break;
    case 24:
        format = QImage::Format_BGR888;
        nPixelBytes = 3;
        break;
    case 32:
        format = QImage::Format_RGB32;
        nPixelBytes = 4;
        break;
    default: return {};
    }
    QImage image(nWidth, nHeight, format);
    if (image.isNull())
        return {};

    const std::size_t nRowBytes = GetDIBRowBytes(pHeader);
    const BYTE* pBits = bitmap.GetBits();
    for (int y = 0; y < nHeight; ++y) {
        const std::size_t nRow = std::size_t(bBottomUp ? nHeight - 1 - y : y);
        std::memcpy(image.scanLine(y), pBits + nRow * nRowBytes, std::size_t(nWidth) * std::size_t(nPixelBytes));
        if (format == QImage::Format_RGB32) {
            // The fourth byte of a DIB pixel is unused; the image format wants it opaque.
            uchar* pLine = image.scanLine(y);
            for (int x = 0; x < nWidth; ++x)
                pLine[4 * x + 3] = 0xFF;
        }
    }
    if (format == QImage::Format_Indexed8) {
        // Every byte must find an entry: a shorter table is filled up with black.
        const DWORD nEntries = pHeader->biClrUsed != 0 ? std::min<DWORD>(pHeader->biClrUsed, 256) : 256;
        const BYTE* pTable = bitmap.m_pDIB + pHeader->biSize;
        QList<QRgb> table(256, qRgb(0, 0, 0));
        for (DWORD i = 0; i < nEntries; ++i)
            table[qsizetype(i)] = qRgb(pTable[4 * i + 2], pTable[4 * i + 1], pTable[4 * i]);
        image.setColorTable(table);
    }
    return image;
}

CPrintJob::CPrintJob(MCBitmap& bitmap) : m_image(DibToImage(bitmap)) {}

void CPrintJob::DrawBitmap(QPainter& painter, const PrinterMetrics& printer)
{
    GetPrintableAreaMM(printer, &m_rcPageMM, &m_rcPrintableMM);
    const QPaintDevice* pDevice = painter.device();
    if (m_image.isNull() || !pDevice)
        return;
    const RECT rc = GetBitmapDestination(m_rcPrintableMM, pDevice->logicalDpiX(), pDevice->logicalDpiY(),
                                         m_image.width(), m_image.height());
    if (rc.right <= rc.left || rc.bottom <= rc.top)
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The pixels go to the printer as they are, never through a lossy encoding.
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.drawImage(QRect(int(rc.left), int(rc.top), int(rc.right - rc.left), int(rc.bottom - rc.top)), m_image);
    painter.restore();
}

bool CPrintJob::Print(QPrinter& printer)
{
    if (m_image.isNull())
        return false;
    printer.setDocName(g_strProductName);
    // The geometry counts from the corner of the area the printer can paint.
    printer.setFullPage(false);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    DrawBitmap(painter, GetPrinterMetrics(printer));
    const bool bEnded = painter.end();
    return bEnded && printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
}

void PrintCurrentImage(const CFremoraDoc& doc, QPrinter& printer, QWidget* pParent)
{
    std::unique_ptr<MCImage> pImage(CreateCurrentImage(doc));
    if (!pImage)
        return;
    auto pBitmap = std::make_unique<MCBitmap>(pImage.get());
    pImage.reset();
    CPrintJob job(*pBitmap);
    pBitmap.reset();
    if (!job.HasImage()) {
        Desktop().MessageBox(kPrintFailed);
        return;
    }
    // Named before the dialog, which proposes a file name from it when printing to a file.
    printer.setDocName(g_strProductName);
    if (!Desktop().RunPrintDialog(printer, pParent))
        return;
    bool bPrinted;
    {
        CWaitCursor wait;
        bPrinted = job.Print(printer);
    }
    if (!bPrinted)
        Desktop().MessageBox(kPrintFailed);
}
