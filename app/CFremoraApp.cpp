#include "app/CFremoraApp.h"

#include "app/AppTexts.h"
#include "app/CAboutDlg.h"
#include "app/CCommandRouter.h"
#include "app/CDesktop.h"
#include "app/CFremoraDoc.h"
#include "app/CFremoraView.h"
#include "app/CMainFrame.h"
#include "app/CPrintJob.h"
#include "app/CommandIds.h"
#include "app/DicomPrinters.h"
#include "platform/FilePath.h"
#include "platform/SettingsFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QSettings>
#include <QUrl>

using namespace cmd;

CFremoraApp* g_pApp = nullptr;

namespace {
const QString kRecentSection = QStringLiteral("Recent File List");

// A recent path is stored as text, or as its bytes when its name is not UTF-8: the settings
// file holds text as UTF-8 and would lose those bytes.
QVariant RecentEntry(const QString& strPath)
{
    const QByteArray bytes = EncodeFilePath(strPath);
    if (QString::fromUtf8(bytes) == strPath)
        return strPath;
    return bytes;
}

QString RecentPath(const QVariant& value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return DecodeFilePath(value.toByteArray());
    return value.toString();
}

struct ToolCommand
{
    int nID;
    int nTool;
};
constexpr ToolCommand kToolCommands[] = {
    {kToolPanHand, TOOL_PAN},
    {kToolLevelWindow, TOOL_LEVEL_WINDOW},
    {kToolBrush, TOOL_BRUSH},
    {kToolSelectionRectangle, TOOL_SELECTION_RECTANGLE},
    {kToolZoomInOut, TOOL_ZOOM_IN_OUT},
    {kToolZoomWindow, TOOL_ZOOM_WINDOW},
    {kToolDynamicZoom, TOOL_DYNAMIC_ZOOM},
    {kToolSelectionEllipse, TOOL_SELECTION_ELLIPSE},
    {kToolFreeHand, TOOL_FREE_HAND},
};
} // namespace

CFremoraApp::CFremoraApp() : m_nTool(TOOL_PAN), m_nAppLook(kLookDefault)
{
    g_pApp = this;
    RegisterCommands();
}

CFremoraApp::~CFremoraApp()
{
    delete m_pMainFrame;
    m_pMainFrame = nullptr;
    g_pMainFrame = nullptr;
    m_pDoc.reset();
    if (g_pApp == this)
        g_pApp = nullptr;
}

bool CFremoraApp::InitInstance(const QStringList& arguments, bool bShow)
{
    QApplication::setApplicationName(g_strProductName);
    // A settings file that is no settings file (a FIFO would hold the start still) is neither
    // read nor written: the program starts with its defaults and says why.
    const QString strSettingsProblem = CheckStoredSettings(g_strProductName);
    m_pSettings = OpenProgramSettings();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString strPath = RecentPath(m_pSettings->value(kRecentSection + QStringLiteral("/File%1").arg(i)));
        if (!strPath.isEmpty())
            m_listRecentFiles.append(strPath);
    }
    m_nAppLook = m_pSettings->value(QStringLiteral("Workspace/ApplicationLook"), kLookDefault).toUInt();
    if (m_nAppLook < unsigned(kLookFirst) || m_nAppLook > unsigned(kLookLast))
        m_nAppLook = kLookDefault;

    m_pRouter = new CCommandRouter(this);
    m_pDoc = std::make_unique<CFremoraDoc>();
    m_pDoc->OnNewDocument();
    connect(m_pDoc.get(), &CFremoraDoc::SavedAs, this, &CFremoraApp::AddToRecentFileList);
    m_pMainFrame = new CMainFrame(*m_pDoc, m_pRouter);
    m_pMainFrame->restoreState(m_pSettings->value(QStringLiteral("Workspace/BarState")).toByteArray());
    m_pRouter->SetRoute([this] {
        return std::vector<CCmdTarget*>{m_pMainFrame ? m_pMainFrame->GetActiveView() : nullptr, m_pDoc.get(),
                                        m_pMainFrame, this};
    });
    m_pMainFrame->OnApplicationLook(int(m_nAppLook));
    connect(m_pMainFrame, &CMainFrame::FilesDropped, this, [this](const QStringList& paths) {
        if (OpenDocumentFile(paths.front()))
            ActivateImageTab();
    });

    if (!strSettingsProblem.isEmpty())
        Desktop().MessageBox(strSettingsProblem, CDesktop::Icon::Warning);

    // A file named on the command line; when it cannot be opened the program still starts,
    // with an empty document, after the message.
    if (arguments.size() > 1 && !arguments.at(1).isEmpty())
        OpenDocumentFile(arguments.at(1));

    if (bShow)
        m_pMainFrame->showMaximized();
    ActivateImageTab();
    m_pRouter->UpdateAll();
    return true;
}

bool CFremoraApp::IsOpenDocument(const QString& strPath) const
{
    return m_pDoc && !m_pDoc->GetPathName().isEmpty() && QFileInfo(strPath).absoluteFilePath() == m_pDoc->GetPathName();
}

bool CFremoraApp::OpenDocumentFile(const QString& strPath)
{
    if (!m_pDoc)
        return false;
    // The file that is open already is not loaded again, however it is chosen: its steps and
    // Undo stay (Revert reloads it).
    if (IsOpenDocument(strPath))
        return true;
    // Unsaved steps go only when the user says so (or once they are saved), and the question
    // comes only for a file that opens.
    if (!m_pDoc->OpenReplacing(strPath))
        return false;
    AddToRecentFileList(m_pDoc->GetPathName());
    return true;
}

void CFremoraApp::AddToRecentFileList(const QString& strPath)
{
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    m_listRecentFiles.removeAll(strAbsolute);
    m_listRecentFiles.prepend(strAbsolute);
    while (m_listRecentFiles.size() > kRecentFileCount)
        m_listRecentFiles.removeLast();
    SaveRecentFiles();
}

void CFremoraApp::SaveRecentFiles()
{
    if (!m_pSettings)
        return;
    m_pSettings->remove(kRecentSection);
    for (int i = 0; i < m_listRecentFiles.size(); ++i)
        m_pSettings->setValue(kRecentSection + QStringLiteral("/File%1").arg(i + 1),
                              RecentEntry(m_listRecentFiles.at(i)));
}

QString CFremoraApp::ManualPath()
{
    // A build keeps the manual beside the executable; an installation keeps it in the
    // documentation folder, found from the executable's folder so that any prefix works.
    const QDir executableDir(QCoreApplication::applicationDirPath());
    const QString strBeside = executableDir.filePath(QStringLiteral("fremora.pdf"));
    if (QFileInfo(strBeside).isFile())
        return strBeside;
    // A build always makes its manual; one that is missing was left out of an installation
    // (Debian lets documentation be excluded), so that is where a message points.
    return QDir::cleanPath(executableDir.filePath(QStringLiteral(FREMORA_MANUAL_FROM_BINDIR "/fremora.pdf")));
}

void CFremoraApp::ActivateImageTab()
{
    if (!m_pDoc || !m_pMainFrame)
        return;
    if (CFremoraView* pTab = m_pDoc->GetTabView())
        pTab->SetActiveTab(0);
    m_pMainFrame->SetActiveView(FindImageView(*m_pDoc));
}

void CFremoraApp::OnFileOpen()
{
    // Only a file that was opened shows its image; a cancelled dialog or question, or a file
    // that does not open, leaves the window as it was.
    const QString strPath = Desktop().GetOpenFileName(m_pMainFrame);
    if (!strPath.isEmpty() && OpenDocumentFile(strPath))
        ActivateImageTab();
}

void CFremoraApp::OnFilePrint()
{
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (m_pDoc)
        PrintCurrentImage(*m_pDoc, *m_pPrinter, m_pMainFrame);
}

void CFremoraApp::OnAppAbout()
{
    CAboutDlg dlg(m_pMainFrame);
    Desktop().RunModal(dlg);
}

void CFremoraApp::OnHelpManual()
{
    const QString strPath = ManualPath();
    if (!Desktop().OpenUrl(QUrl::fromLocalFile(strPath)))
        Desktop().MessageBox(ManualNotOpenedText(strPath), CDesktop::Icon::Warning);
}

QString CFremoraApp::ManualNotOpenedText(const QString& strPath)
{
    const QString strShown = QDir::toNativeSeparators(strPath);
    if (QFileInfo(strPath).isFile())
        return QStringLiteral("No program to open PDF files was found. The manual is %1: install a PDF viewer, "
                              "or open that file with one.")
            .arg(strShown);
    return QStringLiteral("The manual is not installed: %1 is missing. Install the program's package again.")
        .arg(strShown);
}

void CFremoraApp::RegisterCommands()
{
    OnCommand(kAppAbout, [this] { OnAppAbout(); });
    OnCommand(kFileOpen, [this] { OnFileOpen(); });
    for (const ToolCommand& tool : kToolCommands) {
        OnCommand(tool.nID, [this, nTool = tool.nTool] { m_nTool = nTool; });
        OnUpdate(tool.nID, [this, nTool = tool.nTool](CCmdUI& ui) { ui.SetRadio(m_nTool == nTool); });
    }
    const auto updateSave = [this](CCmdUI& ui) { ui.Enable(m_pDoc && m_pDoc->m_pBitmap); };
    OnUpdate(kFileSave, updateSave);
    OnUpdate(kFileSaveAs, updateSave);
    // Print and DICOM Print: only for images opened from DICOM files.
    const auto updatePrint = [this](CCmdUI& ui) { ui.Enable(m_pDoc && m_pDoc->m_pBitmap && m_pDoc->m_pDicomFile); };
    OnUpdate(kFilePrint, updatePrint);
    OnCommand(kFilePrint, [this] { OnFilePrint(); });
    OnUpdate(kFileDicomPrint, [updatePrint](CCmdUI& ui) {
        updatePrint(ui);
        if (IsDicomPrintRunning())
            ui.Enable(false);
    });
    OnCommand(kFileDicomPrint, [this] { OnFileDicomPrint(); });
    OnCommand(kDicomPrinterSetup, [this] { OnDicomPrinterSetup(); });
    // Send to Archive: a DICOM source, as Save would write it.
    OnUpdate(kFileSendToArchive, [this](CCmdUI& ui) {
        ui.Enable(m_pDoc && m_pDoc->m_pBitmap && m_pDoc->m_pDicomFile && !IsDicomPrintRunning());
    });
    OnCommand(kFileSendToArchive, [this] { OnFileSendToArchive(); });
    OnCommand(kDicomArchiveSetup, [this] { OnDicomArchiveSetup(); });
    OnUpdate(kDicomArchiveSetup, [](CCmdUI& ui) { ui.Enable(!IsDicomPrintRunning()); });
    OnUpdate(kDicomPrinterSetup, [](CCmdUI& ui) { ui.Enable(!IsDicomPrintRunning()); });

    OnCommand(kHelpManual, [this] { OnHelpManual(); });
    OnCommand(kHelpContactAuthor, [] { Desktop().OpenUrl(QUrl(QStringLiteral("mailto:%1").arg(g_strMakerMail))); });
    OnCommand(kHelpWebSite, [] { Desktop().OpenUrl(QUrl(g_strMakerWeb)); });

    OnCommandRange(kFileMruFirst, kFileMruLast, [this](int nID) {
        const int nIndex = nID - kFileMruFirst;
        if (nIndex < m_listRecentFiles.size()) {
            OpenDocumentFile(m_listRecentFiles.at(nIndex));
            ActivateImageTab();
        }
    });
    OnUpdateRange(kFileMruFirst, kFileMruLast, [this](CCmdUI& ui) {
        const int nIndex = ui.m_nID - kFileMruFirst;
        if (nIndex >= m_listRecentFiles.size()) {
            ui.SetText(QStringLiteral("Recent File"));
            ui.Enable(false);
            return;
        }
        QString strPath = DisplayFilePath(QDir::toNativeSeparators(m_listRecentFiles.at(nIndex)));
        ui.SetText(QStringLiteral("&%1 %2").arg(nIndex + 1).arg(strPath.replace(u'&', QStringLiteral("&&"))));
    });
}
