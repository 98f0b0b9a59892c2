#pragma once
// The main window of the document: menu bar, the "Standard" toolbar, the status bar with the
// cursor and zoom panes, the application looks, and the tab view as its client area.
#include "app/CCmdTarget.h"

#include <QMainWindow>
#include <QPalette>

class CCommandRouter;
class CFremoraDoc;
class CFrameControl;
class CFremoraView;
class CView;
class QLabel;
class QMenu;
class QToolBar;

class CMainFrame : public QMainWindow, public CCmdTarget
{
    Q_OBJECT
public:
    /// The window of doc, which must outlive it; its tab view and pages show doc.
    CMainFrame(CFremoraDoc& doc, CCommandRouter* pRouter);

    CView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(CView* pView);
    CFremoraView* TabView() const { return m_pTabView; }
    QToolBar* ToolBar() const { return m_pToolBar; }
    QLabel* Pane(int nID) const;
    /// Switches the look (205 to 219), stores it as Workspace/ApplicationLook and redraws.
    void OnApplicationLook(int nID);
    /// The menu of the recent-file list, rebuilt from the application's list when it shows.
    QMenu* FileMenu() const { return m_pFileMenu; }

    /// Style name and colours of a look.
    static QString LookStyle(int nID);
    static QPalette LookPalette(int nID);

    int m_nCursorX = -1;      ///< image x under the mouse; -1 shows nothing
    int m_nCursorY = -1;      ///< image y under the mouse; -1 shows nothing
    int m_nZoomPercent = -1;  ///< zoom of the active view; -1 shows nothing
    QString m_strCursorValue; ///< the image's value under the mouse; empty shows nothing
    /// The pane of the value under the mouse.
    QLabel* ValuePane() const { return m_pPaneValue; }
    /// The frame control of a multi-frame image in the status bar.
    CFrameControl* FrameControl() const { return m_pFrameControl; }

signals:
    void FilesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void RegisterCommands();
    void UpdatePanes();
    void UpdateRecentFiles();
    QMenu* AddPopup(QMenu* pParent, const QString& strTitle);
    void AddItems(QMenu* pMenu, std::initializer_list<int> ids);
    void OnViewCustomize();

    CFremoraDoc& m_doc;
    CCommandRouter* m_pRouter;
    CFremoraView* m_pTabView = nullptr;
    CView* m_pActiveView = nullptr;
    QToolBar* m_pToolBar = nullptr;
    QMenu* m_pFileMenu = nullptr;
    QAction* m_pRecentSeparator = nullptr;
    QLabel* m_pReady = nullptr;
    QLabel* m_pPaneX = nullptr;
    QLabel* m_pPaneY = nullptr;
    QLabel* m_pPaneValue = nullptr;
    QLabel* m_pPaneZoom = nullptr;
    CFrameControl* m_pFrameControl = nullptr;
    int m_nOffice2007Look = 0; ///< the Office 2007 style the looks 211 to 214 keep
};

/// The main frame; null before it is made.
extern CMainFrame* g_pMainFrame;
