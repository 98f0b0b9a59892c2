// The DICOM printing commands of the application: printer set-up and DICOM Print.
#include "app/CFremoraApp.h"

#include "app/AppTexts.h"
#include "app/CDesktop.h"
#include "app/CDlgDICOMPrint.h"
#include "app/CDlgDICOMPrinterSetup.h"
#include "app/CDlgNetProgress.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "dicom/CDicom.h"
#include "dicom/TransferSyntax.h"
#include "engine/BitmapConvert.h"
#include "netprint/MCPrintSCU.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QDir>

#include <cstring>
#include <memory>
#include <vector>

namespace {
bool g_bDicomPrintRunning = false;

/// Marks a DICOM print as running for the life of the object.
class CDicomPrintRun
{
public:
    CDicomPrintRun() { g_bDicomPrintRunning = true; }
    ~CDicomPrintRun() { g_bDicomPrintRunning = false; }
    CDicomPrintRun(const CDicomPrintRun&) = delete;
    CDicomPrintRun& operator=(const CDicomPrintRun&) = delete;
};

/// The image, converted for the colour mode, as a new Secondary Capture data set; null when it
/// cannot be made. The film is to show the gray levels the window shows: a gray picture of the
/// window (pShown, the image's size; may be null) gives the samples their levels, a MONOCHROME1
/// image's inverted as on the screen. Without one, bInverse (a MONOCHROME1 image) inverts the
/// converted levels, as the window does; the data set is MONOCHROME2 either way.
std::unique_ptr<CDicomFile> MakePrintDataSet(std::unique_ptr<MCImage> pImage, bool bColor, const QImage* pShown,
                                             bool bInverse)
{
    char szStudyUID[kUIDBufferSize] = {}, szSeriesUID[kUIDBufferSize] = {}, szSOPUID[kUIDBufferSize] = {};
    CreateDicomUID(szStudyUID, QString());
    CreateDicomUID(szSeriesUID, QString());
    UINT nSize = bColor ? pImage->ConvertTo24Bit() : pImage->ConvertTo8Bit();
    // A colour image comes out of the 8-bit conversion desaturated but still 24-bit; the data
    // set announces 8-bit gray, so its samples must be that too.
    if (!bColor && nSize != 0 && pImage->Header()->Bits() != 8)
        nSize = pImage->ConvertToGray();
    const BYTE nBits = bColor ? 24 : 8;
    if (nSize == 0 || !pImage->Header() || pImage->Header()->Bits() != nBits)
        return nullptr;
    CreateDicomUID(szSOPUID, QString());
    const int nColumns = int(pImage->Header()->Width());
    const int nRows = int(pImage->Header()->Height());
    BYTE* pSamples = pImage->Header()->Pixels();
    const std::size_t nSampleBytes = nBits / 8;
    if (IsGray8Bitmap(pShown) && pShown->width() == nColumns && pShown->height() == nRows) {
        for (int y = 0; y < nRows; ++y) {
            const BYTE* pLevels = pShown->constScanLine(y);
            BYTE* pRow = pSamples + std::size_t(y) * std::size_t(nColumns) * nSampleBytes;
            for (int x = 0; x < nColumns; ++x)
                std::memset(pRow + std::size_t(x) * nSampleBytes, pLevels[x], nSampleBytes);
        }
    } else if (bInverse) {
        const std::size_t nBytes = std::size_t(nColumns) * std::size_t(nRows) * nSampleBytes;
        for (std::size_t i = 0; i < nBytes; ++i)
            pSamples[i] = BYTE(255 - pSamples[i]);
    }
    MCImage* pFrame = pImage.release();
    std::vector<MCImage*> arrFrames{pFrame};
    // The data set owns the image from here on.
    auto pFile = std::make_unique<CDicomFile>(QString(), TransferSyntaxUID("ImplicitVRLittleEndian"), szSOPUID,
                                              szStudyUID, szSeriesUID, nColumns, nRows, bColor ? 3 : 0, 0.33,
                                              arrFrames);
    // A data set that lacks an element is never sent.
    std::vector<MCImage*> arrEncode{pFrame};
    if (!pFile->IsComplete() || !pFile->EncodePixelData(arrEncode))
        return nullptr;
    return pFile;
}
} // namespace

QString PrintCancelledLateText(const QString& strAETitle, const MCNetFailure& failure)
{
    QString text = QStringLiteral("The print was cancelled after %1 had received it: the film may still be printed. "
                                  "Look at the printer before printing again.")
                       .arg(strAETitle);
    if (!failure.strLogFile.isEmpty())
        text += QStringLiteral("\nThe log file is %1").arg(QDir::toNativeSeparators(failure.strLogFile));
    return text;
}

QString PrintUnansweredText(const QString& strPrinter, const MCNetFailure& failure)
{
    QString text = QStringLiteral("%1 received the print request but did not confirm the print: the film may still "
                                  "be printed. Look at the printer before printing again.")
                       .arg(strPrinter);
    // What went wrong, without the advice to try again: a retry could print the film twice.
    QString line = failure.strReason;
    if (!failure.strLogFile.isEmpty()) {
        const QString log = QDir::toNativeSeparators(failure.strLogFile);
        line += line.isEmpty() ? QStringLiteral("See the log file %1").arg(log)
                               : QStringLiteral(" (see the log file %1)").arg(log);
    }
    return line.isEmpty() ? text : text + u'\n' + line;
}

QString PrintedButNotClosedText(const QString& strAETitle, const MCNetFailure& failure)
{
    // The session's reason starts by saying the film was printed; the message says it once.
    static const QString kPrinted = QStringLiteral("Printed; the printer's session could not be closed: ");
    QString reason = failure.strReason;
    if (reason.startsWith(kPrinted))
        reason.remove(0, kPrinted.size());
    QString text = QStringLiteral("The image was printed on %1, but the printer's session could not be closed: %2")
                       .arg(strAETitle, reason);
    if (!failure.strLogFile.isEmpty())
        text += QStringLiteral(" (see the log file %1)").arg(QDir::toNativeSeparators(failure.strLogFile));
    return text;
}

bool IsDicomPrintRunning()
{
    return g_bDicomPrintRunning || IsPrintSessionRunning();
}

void CFremoraApp::OnDicomPrinterSetup()
{
    if (IsDicomPrintRunning())
        return;
    CDlgDICOMPrinterSetup dlg(m_pMainFrame);
    Desktop().RunModal(dlg);
}

void CFremoraApp::OnFileDicomPrint()
{
    // One DICOM print at a time: events go on being handled while it waits for the printer.
    if (!m_pDoc || IsDicomPrintRunning())
        return;
    const CDicomPrintRun run;
    std::unique_ptr<MCImage> pImage(CreateCurrentImage(*m_pDoc));
    if (!pImage)
        return;
    CDlgDICOMPrint dlg(m_pMainFrame);
    if (Desktop().RunModal(dlg) != QDialog::Accepted)
        return;
    std::unique_ptr<CDicomFile> pFile;
    {
        const CWaitCursor wait;
        const QImage* pShown = m_pDoc->CurrentPicture();
        pFile = MakePrintDataSet(std::move(pImage), dlg.m_nColorMode == 1, pShown,
                                 m_pDoc->m_pDicomFile && m_pDoc->m_pDicomFile->IsMonochrome1());
    }
    // Every message of a failed print names the printer it was meant for.
    const QString strPrinter = QStringLiteral("%1 (%2 port %3)").arg(dlg.m_strAETitle, dlg.m_strHost).arg(dlg.m_nPort);
    if (!pFile) {
        Desktop().MessageBox(QStringLiteral("The images couldn't be printed on %1: the image could not be made "
                                            "into a print image - the computer may be short of memory")
                                 .arg(strPrinter),
                             CDesktop::Icon::Error);
        return;
    }
    // The session runs on a worker thread with its own copies of everything it reads; the data
    // set is not touched here until the worker has ended. The window keeps painting and takes
    // no input meanwhile.
    const QString strAETitle = dlg.m_strAETitle;
    const QString strHost = dlg.m_strHost;
    const int nPort = dlg.m_nPort;
    const QString strCallingAETitle = SavedClientAETitle();
    const MCNGetPrintData printData = dlg.m_PrintData;
    const std::vector<const CTagArray*> arrImages{pFile.get()};
    MCNetFailure failure;
    CDlgNetProgress progress(m_pMainFrame, QStringLiteral("DICOM Print"),
                             QStringLiteral("Printing on %1").arg(strAETitle));
    progress.m_strCloseQuestion = QStringLiteral("The image is being printed on %1. Cancel the print?").arg(strAETitle);
    progress.m_strWorkDoneText = QStringLiteral("The film was printed.");
    const bool bPrinted = progress.Run([&](MCNetControl& control) {
        return RunPrintSCU(strAETitle, strHost, nPort, strCallingAETitle, arrImages, printData, &failure, &control);
    });
    // The result is shown before a window whose closing was asked for goes (with the dialog).
    const QString strPrinted = QStringLiteral("The image was printed on %1").arg(strAETitle);
    if (bPrinted && !failure.strReason.isEmpty()) // printed, but the printer's session stayed open
        Desktop().MessageBox(PrintedButNotClosedText(strAETitle, failure), CDesktop::Icon::Warning);
    else if (!bPrinted && failure.bPrintRequestUnanswered && progress.WasCancelled())
        Desktop().MessageBox(PrintCancelledLateText(strAETitle, failure), CDesktop::Icon::Warning);
    else if (!bPrinted && failure.bPrintRequestUnanswered) // a retry could print the film twice
        Desktop().MessageBox(PrintUnansweredText(strPrinter, failure), CDesktop::Icon::Warning);
    else if (bPrinted && progress.WasCancelled())
        Desktop().MessageBox(strPrinted + QStringLiteral(" before the print could be cancelled"),
                             CDesktop::Icon::Information);
    else if (bPrinted && progress.WasCloseAsked())
        Desktop().MessageBox(strPrinted, CDesktop::Icon::Information);
    else if (!bPrinted && !progress.WasCancelled()) // a print the user cancelled needs no message
        Desktop().MessageBox(
            NetFailureMessage(QStringLiteral("The images couldn't be printed on %1").arg(strPrinter), failure),
            CDesktop::Icon::Error);
}
