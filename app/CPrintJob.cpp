#include "app/CPrintJob.h"

#include "app/AppTexts.h"
#include "app/CDesktop.h"
#include "app/CDlgNetProgress.h"
#include "app/CFremoraDoc.h"
#include "netprint/MCNetControl.h"
#include "pixel/image/MCBitmap.h"
#include "platform/FilePath.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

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

/// Rows of one band of an image nWidth pixels wide: some four million pixels a band.
int BandRows(int nWidth)
{
    return std::max(1, (4 << 20) / std::max(1, nWidth));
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
    // However thin the image, it gets at least one dot each way: never a blank page.
    const LONG nDestWidth = std::max<LONG>(1, static_cast<LONG>(nWidth * dScale));
    const LONG nDestHeight = std::max<LONG>(1, static_cast<LONG>(nHeight * dScale));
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

CPrintJob::CPrintJob(const QImage& image) : m_image(image) {}

int CPrintJob::BandCount() const
{
    if (m_image.isNull())
        return 0;
    const int nRows = BandRows(m_image.width());
    return (m_image.height() + nRows - 1) / nRows;
}

CPrintJob::DrawEnd CPrintJob::DrawBitmap(QPainter& painter, const PrinterMetrics& printer, const BandProgress& progress)
{
    GetPrintableAreaMM(printer, &m_rcPageMM, &m_rcPrintableMM);
    const QPaintDevice* pDevice = painter.device();
    if (m_image.isNull() || !pDevice)
        return DrawEnd::NoRoom;
    const RECT rc = GetBitmapDestination(m_rcPrintableMM, pDevice->logicalDpiX(), pDevice->logicalDpiY(),
                                         m_image.width(), m_image.height());
    if (rc.right <= rc.left || rc.bottom <= rc.top)
        return DrawEnd::NoRoom;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The pixels go to the printer as they are, never through a lossy encoding.
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    // A large image goes in bands of rows, so that its print can be followed and cancelled;
    // each band lands exactly where its rows fall in the whole.
    const int nBandRows = BandRows(m_image.width());
    const int nBands = BandCount();
    const double dRowHeight = double(rc.bottom - rc.top) / m_image.height();
    DrawEnd end = DrawEnd::Drawn;
    for (int nBand = 0; nBand < nBands; ++nBand) {
        if (progress && !progress(nBand)) {
            end = DrawEnd::Cancelled;
            break;
        }
        if (nBands == 1) {
            painter.drawImage(QRect(int(rc.left), int(rc.top), int(rc.right - rc.left), int(rc.bottom - rc.top)),
                              m_image);
            break;
        }
        const int nTop = nBand * nBandRows;
        const int nRows = std::min(nBandRows, m_image.height() - nTop);
        const QRectF target(double(rc.left), double(rc.top) + nTop * dRowHeight, double(rc.right - rc.left),
                            nRows * dRowHeight);
        painter.drawImage(target, m_image, QRectF(0, nTop, m_image.width(), nRows));
    }
    painter.restore();
    return end;
}

namespace {
/// The system's text of an error number.
QString ErrnoText(int nErrno)
{
    WriteError error;
    error.nErrno = nErrno;
    return WriteErrorText(error);
}

/// Writes all of data to the descriptor and closes it: the error number of what failed, 0 when
/// every byte went.
int WriteAllAndClose(int nFile, const QByteArray& data)
{
    int nError = 0;
    qsizetype nDone = 0;
    while (nDone < data.size()) {
        const ssize_t n = ::write(nFile, data.constData() + nDone, std::size_t(data.size() - nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            nError = n < 0 ? errno : ENOSPC;
            break;
        }
        nDone += n;
    }
    // Some file systems tell of a failed write only when the file is closed.
    if (::close(nFile) != 0 && nError == 0 && errno != EINTR)
        nError = errno;
    return nError;
}

/// "PATH: reason", the line of a failed print to a file.
QString FileReason(const QString& strPath, const QString& strReason)
{
    return DisplayFilePath(strPath) + QLatin1String(": ") + strReason;
}

/// The line of a failed print on a printer, naming it.
QString PrinterReason(const QPrinter& printer, const QString& strReason)
{
    const QString strName = printer.printerName();
    return strName.isEmpty() ? QStringLiteral("The printer %1").arg(strReason)
                             : QStringLiteral("The printer %1 %2").arg(strName, strReason);
}
} // namespace

bool CPrintJob::Print(QPrinter& printer, const BandProgress& progress)
{
    m_strFailure.clear();
    m_bCancelled = false;
    if (m_image.isNull())
        return false;
    printer.setDocName(g_strProductName);
    // The geometry counts from the corner of the area the printer can paint.
    printer.setFullPage(false);

    // The printer writes a PDF file without a word about a failed write (a full disk): the page
    // goes to a file of its own first, and from there to the file asked for, every write
    // checked. The file asked for is opened before anything is drawn, as the printer would
    // open it, so that one that cannot be written is told at once.
    const QString strTarget = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
    std::optional<QTemporaryDir> pageFolder;
    int nTarget = -1;
    bool bTargetMade = false;
    const auto failed = [&](const QString& strReason) {
        m_strFailure = strReason;
        if (nTarget >= 0)
            ::close(nTarget);
        // A file made for this print is not left behind empty.
        if (bTargetMade)
            ::unlink(EncodeFilePath(strTarget).constData());
        if (!strTarget.isEmpty())
            printer.setOutputFileName(strTarget);
        return false;
    };
    if (!strTarget.isEmpty()) {
        const QByteArray path = EncodeFilePath(strTarget);
        nTarget = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bTargetMade = nTarget >= 0;
        // Not blocking while opened: a pipe nobody reads would hold the print before its first
        // band, where Cancel cannot reach it. It is refused with the system's reason instead.
        if (nTarget < 0 && errno == EEXIST) {
            nTarget = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (nTarget >= 0)
                ::fcntl(nTarget, F_SETFL, ::fcntl(nTarget, F_GETFL) & ~O_NONBLOCK);
        }
        if (nTarget < 0)
            return failed(FileReason(strTarget, ErrnoText(errno)));
        pageFolder.emplace(QDir::tempPath() + QStringLiteral("/fremora-print-XXXXXX"));
        if (!pageFolder->isValid())
            return failed(FileReason(
                strTarget,
                QStringLiteral("no temporary folder could be made for the page: %1").arg(pageFolder->errorString())));
        printer.setOutputFileName(pageFolder->filePath(QStringLiteral("page.pdf")));
    }

    QPainter painter;
    if (!painter.begin(&printer))
        return failed(strTarget.isEmpty() ? PrinterReason(printer, QStringLiteral("could not start the print"))
                                          : FileReason(strTarget, QStringLiteral("the page could not be started")));
    const DrawEnd end = DrawBitmap(painter, GetPrinterMetrics(printer), progress);
    if (end == DrawEnd::Cancelled) {
        // The printer is told to drop the job: nothing is sent.
        m_bCancelled = true;
        printer.abort();
    }
    const bool bEnded = painter.end();
    if (m_bCancelled)
        return failed(QString());
    if (end == DrawEnd::NoRoom)
        return failed(QStringLiteral("The page has no room for the image inside its margins"));
    if (!bEnded || printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        return failed(strTarget.isEmpty() ? PrinterReason(printer, QStringLiteral("did not take the job"))
                                          : FileReason(strTarget, QStringLiteral("the page could not be made")));
    if (strTarget.isEmpty())
        return true;

    // The page must be whole (a PDF file ends with its end-of-file mark) before it replaces
    // what the file held.
    QFile page(printer.outputFileName());
    printer.setOutputFileName(strTarget);
    if (!page.open(QIODevice::ReadOnly))
        return failed(
            FileReason(strTarget, QStringLiteral("the page could not be read back: %1").arg(page.errorString())));
    const QByteArray data = page.readAll();
    if (!data.trimmed().endsWith("%%EOF"))
        return failed(FileReason(strTarget, QStringLiteral("the page could not be made in full - the temporary "
                                                           "folder %1 may be full")
                                                .arg(DisplayFilePath(QDir::tempPath()))));
    if (::ftruncate(nTarget, 0) != 0 && errno != EINVAL) // a device has no length to cut
        return failed(FileReason(strTarget, ErrnoText(errno)));
    const int nError = WriteAllAndClose(nTarget, data);
    nTarget = -1;
    if (nError != 0)
        return failed(FileReason(strTarget, ErrnoText(nError)));
    return true;
}

void PrintCurrentImage(const CFremoraDoc& doc, QPrinter& printer, QWidget* pParent)
{
    // Only an image of a DICOM file is printed, and the picture the window shows of it: its
    // window, colour map and a MONOCHROME1 image's inverted gray levels as they appear.
    if (!doc.m_pDicomFile || !doc.m_pImage || !doc.CurrentPicture())
        return;
    CPrintJob job(doc.CurrentImageRGB());
    if (!job.HasImage()) {
        Desktop().MessageBox(kPrintFailed);
        return;
    }
    // Named before the dialog, which proposes a file name from it when printing to a file.
    printer.setDocName(g_strProductName);
    if (!Desktop().RunPrintDialog(printer, pParent))
        return;
    bool bPrinted;
    if (pParent) {
        // A large image takes a while: the page is made on a worker thread while the progress
        // shows with its Cancel, and the window takes no input meanwhile.
        CDlgNetProgress progress(pParent, QStringLiteral("Print"), QStringLiteral("Printing"));
        progress.m_strCloseQuestion = QStringLiteral("The image is being printed. Cancel the print?");
        bPrinted = progress.Run([&job, &printer](MCNetControl& control) {
            control.BeginSteps(job.BandCount());
            return job.Print(printer, [&control](int) {
                control.NextStep();
                return !control.IsCancelled();
            });
        });
        if (progress.WasCloseAsked())
            progress.CloseAskedWindows();
    } else {
        CWaitCursor wait;
        bPrinted = job.Print(printer);
    }
    if (!bPrinted && !job.WasCancelled())
        Desktop().MessageBox(job.FailureReason().isEmpty() ? kPrintFailed
                                                           : kPrintFailed + QLatin1Char('\n') + job.FailureReason());
}
