#pragma once
// The application object: start-up, settings, the recent-file list, the mouse tool both image
// views read, and the commands that belong to no document state (Open, tools, About, Manual,
// the maker's links).
#include "app/CCmdTarget.h"

#include <QObject>
#include <QStringList>

#include <memory>

class CCommandRouter;
class CFremoraDoc;
class CMainFrame;
class QPrinter;
class QSettings;
struct MCNetFailure;

class CFremoraApp : public QObject, public CCmdTarget
{
    Q_OBJECT
public:
    CFremoraApp();
    ~CFremoraApp() override;

    /// Makes the document, the frame and the tab view, opens the file named in arguments (a
    /// failed open still starts with an empty document and shows its message), lets the frame
    /// take dropped files and shows it maximised with the image view active. bShow false keeps
    /// the window hidden (tests).
    bool InitInstance(const QStringList& arguments, bool bShow = true);

    /// Opens strPath into the document; on success the path heads the recent-file list. File
    /// Open, the recent-file list, drops and the command line all come here: the file that is
    /// open already is not reloaded (history and Undo stay) and true is returned. Unsaved work
    /// is asked about once the file has loaded (CFremoraDoc::OpenReplacing); Cancel keeps
    /// everything and returns false.
    bool OpenDocumentFile(const QString& strPath);
    /// Whether strPath names the file the document holds.
    bool IsOpenDocument(const QString& strPath) const;
    void AddToRecentFileList(const QString& strPath);
    const QStringList& RecentFiles() const { return m_listRecentFiles; }
    /// The path of the manual "fremora.pdf": beside the executable when it is there (a build),
    /// else in the installation's documentation folder (share/doc/fremora from the executable's
    /// bin folder), whether it is there or not.
    static QString ManualPath();
    /// What Help > Manual says when the manual at strPath did not open: that no PDF viewer was
    /// found and where the manual is, or that it is missing.
    static QString ManualNotOpenedText(const QString& strPath);
    /// Runs the About box through the desktop.
    void OnAppAbout();
    /// Opens the manual with the desktop's viewer; says so in a message when it cannot.
    void OnHelpManual();
    void OnFileOpen();
    /// Prints the current image of a DICOM source on the current printer.
    void OnFilePrint();
    /// Runs the DICOM printer set-up.
    void OnDicomPrinterSetup();
    /// Prints the current image on the DICOM printer chosen in the DICOM print dialog, as a new
    /// Secondary Capture image, on a worker thread while a progress dialog with Cancel shows its
    /// steps; "The images couldn't be printed on" the printer when the print fails, nothing when
    /// the user cancelled it. Does nothing while another DICOM print runs.
    void OnFileDicomPrint();
    /// Runs the DICOM archive set-up.
    void OnDicomArchiveSetup();
    /// Sends the current image, as Save would write it, to the archive the user picks, on a
    /// worker thread while a progress dialog with Cancel shows its steps; then says what the
    /// archive answered (nothing when the user cancelled).
    void OnFileSendToArchive();

    QSettings& Settings() { return *m_pSettings; }
    CCommandRouter* Router() const { return m_pRouter; }
    CMainFrame* MainFrame() const { return m_pMainFrame; }
    CFremoraDoc* Document() const { return m_pDoc.get(); }

    static constexpr int kRecentFileCount = 6;

    int m_nTool;         ///< current mouse tool (TOOL_PAN at start); not stored
    unsigned m_nAppLook; ///< current look, a command id 205 to 219

private:
    void RegisterCommands();
    void SaveRecentFiles();
    void ActivateImageTab();

    std::unique_ptr<QSettings> m_pSettings;
    QStringList m_listRecentFiles;
    CCommandRouter* m_pRouter = nullptr;
    std::unique_ptr<CFremoraDoc> m_pDoc;
    CMainFrame* m_pMainFrame = nullptr;
    std::unique_ptr<QPrinter> m_pPrinter; ///< the current printer, kept from one print to the next
};

/// Whether a DICOM print runs now: DICOM Print and Printer Setup are disabled and the main
/// window does not close meanwhile.
bool IsDicomPrintRunning();
/// The message of a print cancelled after the printer had its print request: the film may
/// still come out; with the log file when one was written.
QString PrintCancelledLateText(const QString& strAETitle, const MCNetFailure& failure);
/// The message of a print whose printer (strPrinter names it) had the print request and did
/// not answer it: the film may still come out; with what failed and the log file.
QString PrintUnansweredText(const QString& strPrinter, const MCNetFailure& failure);
/// The one sentence of a printed film whose printer session could not be closed.
QString PrintedButNotClosedText(const QString& strAETitle, const MCNetFailure& failure);

/// The application object; null before it is made.
extern CFremoraApp* g_pApp;
