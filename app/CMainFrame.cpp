/*
 * Builds the main window around the tab view and wires every menu, toolbar button and shortcut to
 * actions held by the command router. When the tab view reports a new tab, that page becomes the
 * active view. The status bar's cursor, value and zoom panes are refilled by update handlers each
 * time the router reports an update, and its frame control steps through the frames of a
 * multi-frame image. Each application look pairs a Qt style with a palette built from a small
 * colour set. Closing first checks for a running print and for unsaved work, then saves the bar
 * layout.
 */
#include "app/CMainFrame.h"

#include "app/CCommandRouter.h"
#include "app/CDesktop.h"
#include "app/CFrameControl.h"
#include "app/CFremoraApp.h"
#include "app/CFremoraDoc.h"
#include "app/CFremoraView.h"
#include "app/CommandIcons.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "platform/FilePath.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleFactory>
#include <QToolBar>
#include <QVBoxLayout>

using namespace cmd;

// Points to the last constructed frame; the constructor sets it and nothing here clears it.
CMainFrame* g_pMainFrame = nullptr;

namespace {
// One look: a Qt style name and the six base colours LookPalette derives its palette roles from.
struct LookColours
{
    const char* pszStyle;
    QRgb window, base, text, button, highlight, highlightedText;
};

LookColours ColoursOf(int nID)
{
    switch (nID) {
    case kLookWindows2000: return {"Windows", 0xD4D0C8, 0xFFFFFF, 0x000000, 0xD4D0C8, 0x0A246A, 0xFFFFFF};
    case kLookOfficeXP: return {"Fusion", 0xF1EFE8, 0xFFFFFF, 0x000000, 0xF7F6F1, 0xB6BDD2, 0x000000};
    case kLookWindowsXP: return {"Fusion", 0xECE9D8, 0xFFFFFF, 0x000000, 0xF4F3EE, 0x316AC5, 0xFFFFFF};
    case kLookOffice2003: return {"Fusion", 0xC3DAF9, 0xFFFFFF, 0x000000, 0xDDEBFD, 0xFFC77A, 0x000000};
    case kLookVS2005: return {"Fusion", 0xECE9D8, 0xFFFFFF, 0x000000, 0xF5F4EE, 0xC1D2EE, 0x000000};
    case kLookVS2008: return {"Fusion", 0xD6DBE9, 0xFFFFFF, 0x000000, 0xE9ECF4, 0xBBC5E1, 0x000000};
    case kLookOffice2007Blue: return {"Fusion", 0xBFDBFF, 0xFFFFFF, 0x15428B, 0xDAE6F4, 0xFFE08C, 0x000000};
    case kLookOffice2007Silver: return {"Fusion", 0xD0D4DD, 0xFFFFFF, 0x202020, 0xE6E9EE, 0xFFE08C, 0x000000};
    case kLookOffice2007Aqua: return {"Fusion", 0xC4D6E6, 0xFFFFFF, 0x1E3A55, 0xDDE8F1, 0xFFE08C, 0x000000};
    case kLookWindows7: return {"Fusion", 0xF0F0F0, 0xFFFFFF, 0x000000, 0xF0F0F0, 0x3399FF, 0xFFFFFF};
    case kLookOffice2007Black:
    // Office 2007 Black and any unknown id share these colours, so an unrecognised stored look id
    // still yields a full palette.
    default: return {"Fusion", 0x353535, 0x232323, 0xE6E6E6, 0x474747, 0xE0952E, 0x000000};
    }
}
} // namespace

QString CMainFrame::LookStyle(int nID)
{
    // Only the style name; OnApplicationLook passes it to QStyleFactory.
    return QString::fromLatin1(ColoursOf(nID).pszStyle);
}

QPalette CMainFrame::LookPalette(int nID)
{
    const LookColours c = ColoursOf(nID);
    QPalette palette;
    palette.setColor(QPalette::Window, c.window);
    palette.setColor(QPalette::WindowText, c.text);
    palette.setColor(QPalette::Base, c.base);
    // Alternating rows use the base colour made 5% darker (darker(105)). Placeholder text is the
    // text colour lightened to 160%.
    palette.setColor(QPalette::AlternateBase, QColor(c.base).darker(105));
    palette.setColor(QPalette::Text, c.text);
    palette.setColor(QPalette::Button, c.button);
    palette.setColor(QPalette::ButtonText, c.text);
    palette.setColor(QPalette::Highlight, c.highlight);
    palette.setColor(QPalette::HighlightedText, c.highlightedText);
    palette.setColor(QPalette::ToolTipBase, c.button);
    palette.setColor(QPalette::ToolTipText, c.text);
    palette.setColor(QPalette::PlaceholderText, QColor(c.text).lighter(160));
    // The window's lightness picks the grey for disabled text: a window below 128 gets 0x80 grey,
    // a lighter one 0x90.
    const QColor disabled = QColor(c.window).lightness() < 128 ? QColor(0x80, 0x80, 0x80) : QColor(0x90, 0x90, 0x90);
    // Shades of the window colour, so disabled texts are not embossed in a light colour on the
    // dark look.
    palette.setColor(QPalette::Light, QColor(c.window).lighter(150));
    palette.setColor(QPalette::Midlight, QColor(c.window).lighter(125));
    palette.setColor(QPalette::Mid, QColor(c.window).darker(130));
    palette.setColor(QPalette::Dark, QColor(c.window).darker(160));
    palette.setColor(QPalette::Shadow, QColor(c.window).darker(300));
    palette.setColor(QPalette::Disabled, QPalette::Light, c.window);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    // The link colour uses the same lightness test, giving a lighter blue on a dark window.
    palette.setColor(QPalette::Link,
                     QColor(c.window).lightness() < 128 ? QColor(0x7F, 0xB2, 0xFF) : QColor(0x06, 0x45, 0xAD));
    return palette;
}

CMainFrame::CMainFrame(CFremoraDoc& doc, CCommandRouter* pRouter) : m_doc(doc), m_pRouter(pRouter)
{
    g_pMainFrame = this;
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowIcon(MakeCommandIcon(QStringLiteral("app")));
    setAcceptDrops(true);
    // The Office 2007 variant that OnApplicationLook falls back on; Black until another variant is
    // picked.
    m_nOffice2007Look = kLookOffice2007Black;

    // The tab view must exist before CreateStatusBar runs, because that hooks the frame control to
    // its page 0.
    m_pTabView = new CFremoraView(doc, pRouter, this);
    setCentralWidget(m_pTabView);
    connect(m_pTabView, &CFremoraView::ActiveTabChanged, this,
            [this](int nTab) { SetActiveView(m_pTabView->Page(nTab)); });

    // CreateMenus runs before CreateToolBar, which finds the toolbars submenu by its object name
    // in order to fill it.
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    RegisterCommands();
    m_doc.m_pProgressParent = this;
    // Every command's keys work wherever the focus is in this window.
    for (const CommandInfo& info : CommandTable())
        addAction(m_pRouter->Action(info.nID));

    // Each router update refreshes the status bar panes, the frame control and the recent-file
    // entries.
    connect(m_pRouter, &CCommandRouter::Updated, this, &CMainFrame::UpdatePanes);
    setWindowTitle(m_doc.GetWindowTitle());
    connect(&m_doc, &CFremoraDoc::TitleChanged, this, [this] { setWindowTitle(m_doc.GetWindowTitle()); });
    resize(1100, 760);
}

void CMainFrame::SetActiveView(CView* pView)
{
    // A null pView is stored as well, and commands are still updated.
    m_pActiveView = pView;
    if (pView) {
        pView->setFocus();
        // The status bar shows the zoom and value of the view now in front.
        pView->PublishStatusAgain();
    }
    m_pRouter->UpdateAll();
}

QMenu* CMainFrame::AddPopup(QMenu* pParent, const QString& strTitle)
{
    // A null parent puts the menu on the menu bar; the router watches every popup made here.
    QMenu* pMenu = pParent ? pParent->addMenu(strTitle) : menuBar()->addMenu(strTitle);
    m_pRouter->WatchMenu(pMenu);
    return pMenu;
}

void CMainFrame::AddItems(QMenu* pMenu, std::initializer_list<int> ids)
{
    for (int nID : ids) {
        // Id 0 marks a separator, so no command with id 0 can be listed here.
        if (nID == 0)
            pMenu->addSeparator();
        else
            pMenu->addAction(m_pRouter->Action(nID));
    }
}

void CMainFrame::CreateMenus()
{
    m_pFileMenu = AddPopup(nullptr, QStringLiteral("&File"));
    AddItems(m_pFileMenu,
             {kFileOpen, kFileRevert, kFileSave, kFileSaveAs, 0, kFilePrint, kFileDicomPrint, kFileSendToArchive, 0});
    // All recent-file actions are added once. UpdateRecentFiles shows only as many as the app has,
    // each time the menu opens.
    for (int nID = kFileMruFirst; nID <= kFileMruLast; ++nID)
        m_pFileMenu->addAction(m_pRouter->Action(nID));
    m_pRecentSeparator = m_pFileMenu->addSeparator();
    AddItems(m_pFileMenu, {kAppExit});
    connect(m_pFileMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateRecentFiles);

    QMenu* pEdit = AddPopup(nullptr, QStringLiteral("&Edit"));
    AddItems(pEdit, {kEditUndo, kEditRedo, 0, kEditCopy, 0, kEditRGBToYBR, kEditYBRToRGB});

    QMenu* pFFT = AddPopup(nullptr, QStringLiteral("&FFT"));
    AddItems(pFFT, {kDesignLowPass, kDesignHighPass, kDesignBandPass, kDesignBandReject, 0, kClearSelectedArea,
                    kDeselect, kInvertSelection, 0, kCreateFinalImage, kRestorePowerSpectrum});

    QMenu* pTools = AddPopup(nullptr, QStringLiteral("&Tools"));
    AddItems(pTools, {kToolPanHand, kToolLevelWindow, kToolBrush, 0, kToolZoomInOut, kToolZoomWindow, kToolDynamicZoom,
                      0, kToolSelectionRectangle, kToolSelectionEllipse, kToolFreeHand});

    QMenu* pOptions = AddPopup(nullptr, QStringLiteral("&Options"));
    QMenu* pBrush = AddPopup(pOptions, QStringLiteral("Brus&h Size"));
    AddItems(pBrush, {kBrushSize1, kBrushSize2, kBrushSize3, kBrushSize4, kBrushSize5, kBrushSize6});
    AddItems(pOptions, {kDicomPrinterSetup, kDicomArchiveSetup});

    QMenu* pView = AddPopup(nullptr, QStringLiteral("&View"));
    QMenu* pToolbars = AddPopup(pView, QStringLiteral("&Toolbars and Docking Windows"));
    // The object name lets CreateToolBar find this submenu later.
    pToolbars->setObjectName(QStringLiteral("menu59392"));
    AddItems(pView, {kViewStatusBar});
    QMenu* pLook = AddPopup(pView, QStringLiteral("&Application Look"));
    AddItems(pLook, {kLookWindows2000, kLookOfficeXP, kLookWindowsXP, kLookOffice2003, kLookVS2005, kLookVS2008});
    QMenu* pOffice2007 = AddPopup(pLook, QStringLiteral("Office 200&7"));
    AddItems(pOffice2007, {kLookOffice2007Blue, kLookOffice2007Black, kLookOffice2007Silver, kLookOffice2007Aqua});
    pView->addSeparator();
    QMenu* pZoom = AddPopup(pView, QStringLiteral("&Zoom"));
    AddItems(pZoom, {kZoomActualSize, 0, kZoomIn, kZoomOut, 0, kZoomFitOnScreen, kZoomFitWidth, kZoomFitHeight});
    AddItems(pView, {0, kViewImageWindow, kViewPowerSpectrumWindow, 0, kViewOriginalImage, kViewProcessedImage,
                     kViewOriginalAndProcessed});

    QMenu* pHelp = AddPopup(nullptr, QStringLiteral("&Help"));
    AddItems(pHelp, {kHelpManual, 0, kAppAbout, 0, kHelpContactAuthor, kHelpWebSite});
}

void CMainFrame::CreateToolBar()
{
    m_pToolBar = new QToolBar(QStringLiteral("Standard"), this);
    // QMainWindow::saveState identifies toolbars by object name, so the saved bar state depends on
    // this name.
    m_pToolBar->setObjectName(QStringLiteral("Standard"));
    m_pToolBar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    for (int nID : {kFileOpen,
                    kFileSave,
                    kFileDicomPrint,
                    kFileSendToArchive,
                    0,
                    kEditUndo,
                    kEditRedo,
                    0,
                    kZoomActualSize,
                    kZoomFitOnScreen,
                    0,
                    kToolPanHand,
                    kToolLevelWindow,
                    0,
                    kToolZoomInOut,
                    kToolZoomWindow,
                    kToolDynamicZoom,
                    0,
                    kToolBrush,
                    kToolSelectionRectangle,
                    kToolSelectionEllipse,
                    kToolFreeHand,
                    0,
                    kAppAbout}) {
        // 0 is the separator marker, as in AddItems.
        if (nID == 0)
            m_pToolBar->addSeparator();
        else
            m_pToolBar->addAction(m_pRouter->Action(nID));
    }
    // The View menu lists the toolbars in place of its placeholder, then the customisation.
    if (QMenu* pToolbars = menuBar()->findChild<QMenu*>(QStringLiteral("menu59392"))) {
        pToolbars->addAction(m_pToolBar->toggleViewAction());
        pToolbars->addSeparator();
        pToolbars->addAction(m_pRouter->Action(kViewCustomize));
    }
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* pBar = statusBar();
    m_pReady = new QLabel(QStringLiteral("Ready"), pBar);
    // Stretch 1 lets the Ready label take the room the fixed panes leave.
    pBar->addWidget(m_pReady, 1);
    const auto makePane = [pBar](int nBlanks, int nID) {
        auto* pPane = new QLabel(pBar);
        pPane->setObjectName(QStringLiteral("pane%1").arg(nID));
        // The minimum width is that of nBlanks spaces in the label's font, plus 8 pixels.
        pPane->setMinimumWidth(pPane->fontMetrics().horizontalAdvance(QString(nBlanks, u' ')) + 8);
        pPane->setFrameShape(QFrame::StyledPanel);
        pBar->addPermanentWidget(pPane);
        return pPane;
    };
    m_pPaneX = makePane(16, kPaneCursorX);
    m_pPaneY = makePane(16, kPaneCursorY);
    m_pPaneValue = makePane(28, 0);
    // Made with id 0 through makePane and then renamed. Pane() has no id for it, so UpdatePanes
    // sets its text directly.
    m_pPaneValue->setObjectName(QStringLiteral("paneValue"));
    m_pPaneZoom = makePane(24, kPaneZoom);
    // The frames of a multi-frame image, beside the zoom; hidden for a single image.
    m_pFrameControl = new CFrameControl(m_doc, pBar);
    pBar->addPermanentWidget(m_pFrameControl);
    // Hooked to page 0 only; the power spectrum page is not watched.
    m_pFrameControl->WatchWheel(m_pTabView->Page(0));
    // Page Up and Page Down step frames wherever the focus is in this window.
    const auto stepKey = [this](QKeySequence::StandardKey key, int nDelta) {
        auto* pShortcut = new QShortcut(QKeySequence(key), this);
        pShortcut->setContext(Qt::WindowShortcut);
        connect(pShortcut, &QShortcut::activated, this, [this, nDelta] {
            // The frame control is resynced only when StepFrame returns true.
            if (m_doc.StepFrame(nDelta))
                m_pFrameControl->Sync();
        });
    };
    stepKey(QKeySequence::MoveToPreviousPage, -1);
    stepKey(QKeySequence::MoveToNextPage, 1);
}

QLabel* CMainFrame::Pane(int nID) const
{
    // Only the three panes with update handlers have ids here; any other id gives null.
    switch (nID) {
    case kPaneCursorX: return m_pPaneX;
    case kPaneCursorY: return m_pPaneY;
    case kPaneZoom: return m_pPaneZoom;
    default: return nullptr;
    }
}

void CMainFrame::RegisterCommands()
{
    OnCommandRange(kLookFirst, kLookLast, [this](int nID) { OnApplicationLook(nID); });
    // The look item equal to g_pApp->m_nAppLook gets the radio mark; without an app, none does.
    OnUpdateRange(kLookFirst, kLookLast,
                  [](CCmdUI& ui) { ui.SetRadio(g_pApp && int(g_pApp->m_nAppLook) == ui.m_nID); });
    OnCommand(kViewCustomize, [this] { OnViewCustomize(); });
    OnCommand(kViewStatusBar, [this] { statusBar()->setVisible(!statusBar()->isVisible()); });
    OnUpdate(kViewStatusBar, [this](CCmdUI& ui) { ui.SetCheck(!statusBar()->isHidden()); });
    OnCommand(kAppExit, [this] { close(); });
    OnUpdate(kPaneCursorX, [this](CCmdUI& ui) {
        // X and Y go blank together when either coordinate is -1: X 12 with Y -1 shows neither.
        ui.SetText(m_nCursorX == -1 || m_nCursorY == -1 ? QString() : QStringLiteral("X: %1").arg(m_nCursorX));
    });
    OnUpdate(kPaneCursorY, [this](CCmdUI& ui) {
        ui.SetText(m_nCursorX == -1 || m_nCursorY == -1 ? QString() : QStringLiteral("Y: %1").arg(m_nCursorY));
    });
    OnUpdate(kPaneZoom, [this](CCmdUI& ui) {
        ui.SetText(m_nZoomPercent == -1 ? QString() : QStringLiteral("Zoom: %1%").arg(m_nZoomPercent));
    });
}

void CMainFrame::UpdatePanes()
{
    for (int nID : {kPaneCursorX, kPaneCursorY, kPaneZoom}) {
        CCmdUI ui(nID);
        // Text is set only when a handler ran and gave text; otherwise the pane keeps its old
        // text.
        if (RunUpdate(ui) && ui.m_strText)
            Pane(nID)->setText(*ui.m_strText);
    }
    // The value follows the same rule as X and Y: blank when either coordinate is -1.
    m_pPaneValue->setText(m_nCursorX == -1 || m_nCursorY == -1 ? QString() : m_strCursorValue);
    m_pFrameControl->Sync();
    // The recent entries are refreshed here too, not only when the File menu opens.
    UpdateRecentFiles();
}

void CMainFrame::UpdateRecentFiles()
{
    // With no app the count is 0, which leaves only the first entry visible.
    const int nCount = g_pApp ? int(g_pApp->RecentFiles().size()) : 0;
    for (int i = 0; i < CFremoraApp::kRecentFileCount; ++i) {
        QAction* pAction = m_pRouter->Action(kFileMruFirst + i);
        // With an empty list the first entry stands disabled as "Recent File".
        pAction->setVisible(i < nCount || i == 0);
    }
}

void CMainFrame::OnApplicationLook(int nID)
{
    // The wait cursor stays while the style and palette are replaced.
    CWaitCursor wait;
    // Picking an Office 2007 variant remembers it for the looks that reuse it.
    if (nID >= kLookOffice2007Blue && nID <= kLookOffice2007Aqua)
        m_nOffice2007Look = nID;
    // 211 to 214 keep the Office 2007 style chosen last.
    const int nColours = nID >= 211 && nID <= 214 ? m_nOffice2007Look : nID;
    if (g_pApp)
        g_pApp->m_nAppLook = unsigned(nID);
    // An unknown style name yields no style and the current style stays; the palette is still
    // applied.
    if (QStyle* pStyle = QStyleFactory::create(LookStyle(nColours)))
        QApplication::setStyle(pStyle);
    QApplication::setPalette(LookPalette(nColours));
    if (g_pApp)
        g_pApp->Settings().setValue(QStringLiteral("Workspace/ApplicationLook"), nID);
    update();
}

void CMainFrame::OnViewCustomize()
{
    // Toolbars can be shown and hidden here; the window has no user toolbars.
    auto* pDialog = new QDialog(this);
    pDialog->setAttribute(Qt::WA_DeleteOnClose);
    pDialog->setWindowTitle(QStringLiteral("Customize"));
    auto* pLayout = new QVBoxLayout(pDialog);
    pLayout->addWidget(new QLabel(QStringLiteral("Toolbars:"), pDialog));
    for (QToolBar* pBar : findChildren<QToolBar*>()) {
        auto* pCheck = new QCheckBox(pBar->windowTitle(), pDialog);
        pCheck->setChecked(!pBar->isHidden());
        // Each box shows or hides its toolbar at once; there is nothing to apply.
        connect(pCheck, &QCheckBox::toggled, pBar, &QToolBar::setVisible);
        pLayout->addWidget(pCheck);
    }
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, pDialog);
    // Close has the reject role, so rejected closes the dialog.
    connect(pButtons, &QDialogButtonBox::rejected, pDialog, &QDialog::close);
    pLayout->addWidget(pButtons);
    pDialog->show();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* pEvent)
{
    // Any URL is accepted while dragging; the drop keeps only local files.
    if (pEvent->mimeData()->hasUrls())
        pEvent->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* pEvent)
{
    QStringList paths;
    for (const QUrl& url : pEvent->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(FilePathFromUrl(url));
    // A drop with no local file is left unaccepted and emits nothing.
    if (paths.isEmpty())
        return;
    pEvent->acceptProposedAction();
    emit FilesDropped(paths);
}

void CMainFrame::closeEvent(QCloseEvent* pEvent)
{
    // A DICOM print's progress dialog asks before the window goes; around it the window stays.
    if (IsDicomPrintRunning()) {
        pEvent->ignore();
        return;
    }
    // Exit and the close box alike: unsaved work is asked about, and Cancel keeps the window.
    if (!m_doc.SaveModified()) {
        pEvent->ignore();
        return;
    }
    // The bars' state, restored at the next start.
    if (g_pApp)
        g_pApp->Settings().setValue(QStringLiteral("Workspace/BarState"), saveState());
    // The base handler accepts the event, and the window closes.
    QMainWindow::closeEvent(pEvent);
}
