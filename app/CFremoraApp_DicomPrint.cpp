// The DICOM printing commands of the application: printer set-up and DICOM Print.
#include "app/CFremoraApp.h"

#include "app/AppTexts.h"
#include "app/CDesktop.h"
#include "app/CDlgDICOMPrint.h"
#include "app/CDlgDICOMPrinterSetup.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "dicom/CDicom.h"
#include "netprint/MCNetEnvironment.h"
#include "netprint/MCPrintSCU.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <functional>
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

/// Installs an event pump in the network environment for the life of the object.
class CNetPumpInstall
{
public:
    explicit CNetPumpInstall(std::function<void()> pump) : m_previous(std::move(NetEnvironment().pumpMessages))
    {
        NetEnvironment().pumpMessages = std::move(pump);
    }
    ~CNetPumpInstall() { NetEnvironment().pumpMessages = std::move(m_previous); }
    CNetPumpInstall(const CNetPumpInstall&) = delete;
    CNetPumpInstall& operator=(const CNetPumpInstall&) = delete;

private:
    std::function<void()> m_previous;
};

/// Sends the image, converted for the chosen colour mode, as a new Secondary Capture data set.
/// A failed print fills pFailure.
bool PrintImage(std::unique_ptr<MCImage> pImage, const CDlgDICOMPrint& dlg, MCNetFailure* pFailure)
{
    char szStudyUID[kUIDBufferSize] = {}, szSeriesUID[kUIDBufferSize] = {}, szSOPUID[kUIDBufferSize] = {};
    CreateDicomUID(szStudyUID, QString());
    CreateDicomUID(szSeriesUID, QString());
    const bool bColor = dlg.m_nColorMode == 1;
    UINT nSize = bColor ? pImage->ConvertTo24Bit() : pImage->ConvertTo8Bit();
    // A colour image comes out of the 8-bit conversion desaturated but still 24-bit; the data
    // set announces 8-bit gray, so its samples must be that too.
    if (!bColor && nSize != 0 && pImage->Header()->Bits() != 8)
        nSize = pImage->ConvertToGray();
    const BYTE nBits = bColor ? 24 : 8;
    if (nSize == 0 || !pImage->Header() || pImage->Header()->Bits() != nBits)
        return false;
    CreateDicomUID(szSOPUID, QString());
    const int nColumns = int(pImage->Header()->Width());
    const int nRows = int(pImage->Header()->Height());
    MCImage* pFrame = pImage.release();
    std::vector<MCImage*> arrFrames{pFrame};
    // The data set owns the image from here on.
    auto pFile = std::make_unique<CDicomFile>(QString(), "1.2.840.10008.1.2", szSOPUID, szStudyUID, szSeriesUID,
                                              nColumns, nRows, bColor ? 3 : 0, 0.33, arrFrames);
    std::vector<MCImage*> arrEncode{pFrame};
    if (!pFile->EncodePixelData(arrEncode))
        return false;
    const std::vector<const CTagArray*> arrImages{pFile.get()};
    return RunPrintSCU(dlg.m_strAETitle, dlg.m_strHost, dlg.m_nPort, arrImages, dlg.m_PrintData, pFailure);
}
} // namespace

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
    // One DICOM print at a time: the print pumps events while it waits for the printer.
    if (!g_pDoc || IsDicomPrintRunning())
        return;
    const CDicomPrintRun run;
    std::unique_ptr<MCImage> pImage(CreateCurrentImage());
    if (!pImage)
        return;
    CDlgDICOMPrint dlg(m_pMainFrame);
    if (Desktop().RunModal(dlg) != QDialog::Accepted)
        return;
    bool bPrinted = false;
    MCNetFailure failure;
    {
        // The window keeps painting and its timers keep running while the printer is awaited,
        // but takes no input. The pump is installed for every print, whatever the environment
        // held before (its default pump does nothing), and put back afterwards.
        const CNetPumpInstall pump(PumpEventsWithoutUserInput);
        const CWaitCursor wait;
        bPrinted = PrintImage(std::move(pImage), dlg, &failure);
    }
    if (!bPrinted)
        Desktop().MessageBox(NetFailureMessage(QStringLiteral("The images couldn't be printed"), failure),
                             CDesktop::Icon::Error);
}
