// The window of the program: menu tree, enabled states, tools, looks, command line, drops, the
// recent-file list, the help commands and the About box.
#include "AppTestUtil.h"
#include "StandStillDeadline.h"
#include "app/CAboutDlg.h"
#include "app/CCommandRouter.h"
#include "app/CFremoraDoc.h"
#include "app/CFremoraView.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "app/DicomPrinters.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include "ui/MCEditDisabled.h"
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>

using namespace cmd;

namespace {
/// Every item of the menu bar as "File/&Open...\tCtrl+O" -> action, walked in order.
void Walk(QMenu* pMenu, const QString& prefix, std::vector<std::pair<QString, QAction*>>& out)
{
    // Separators are skipped, so only commands and sub-menus add entries. A sub-menu recurses with
    // its text and '/' added to the prefix, so "&View/" plus "&Zoom" gives "&View/&Zoom/" for its
    // items. Leaf texts keep their tab and key part.
    for (QAction* pAction : pMenu->actions()) {
        if (pAction->isSeparator())
            continue;
        if (pAction->menu())
            Walk(pAction->menu(), prefix + pAction->text() + u'/', out);
        else
            out.emplace_back(prefix + pAction->text(), pAction);
    }
}

// Each top-level menu starts its own prefix with its text and '/'. The result keeps the order the
// menus show, which the key test relies on when it lists the named keys.
std::vector<std::pair<QString, QAction*>> MenuItems(CMainFrame& frame)
{
    std::vector<std::pair<QString, QAction*>> out;
    for (QAction* pTop : frame.menuBar()->actions())
        Walk(pTop->menu(), pTop->text() + u'/', out);
    return out;
}

// One expected menu item, looked up by its full path.
struct MenuCase
{
    // Command id the action must carry in its data().
    int nID;
    const char* path;   // menu path and item text
    // Keys are joined with ", " in the order QAction::shortcuts() returns them, as
    // QKeySequence::toString spells them, so Delete reads "Del".
    const char* keys;   // bound keys, "" for none
    const char* status; // status-bar prompt
};

// A sample from every menu and sub-menu: texts as shown, the keys that are really bound, and
// prompts.
const MenuCase kMenuCases[] = {
    {kFileOpen, "&File/&Open...\tCtrl+O", "Ctrl+O", "Open an existing document"},
    {kFileRevert, "&File/&Revert\tCtrl+R", "Ctrl+R", "Revert the document to the last opened version"},
    {kFileSaveAs, "&File/Save &As...", "", "Save the active document with a new name"},
    {kFilePrint, "&File/&Print...\tCtrl+P", "Ctrl+P", "Print the active document"},
    {kAppExit, "&File/E&xit", "", "Quit the application; prompts to save documents"},
    {kEditUndo, "&Edit/&Undo\tCtrl+Z", "Ctrl+Z, Alt+Backspace", "Undo the last action"},
    {kEditRedo, "&Edit/&Redo\tCtrl+Y", "Ctrl+Y, Ctrl+Shift+Z", "Redo the previously undone action"},
    {kEditCopy, "&Edit/&Copy\tCtrl+C", "Ctrl+C, Ctrl+Ins", "Copy the document and put it on the Clipboard"},
    {kDesignLowPass, "&FFT/Design &Low-Pass Filter...", "", "Design a convolution low-pass filter"},
    {kClearSelectedArea, "&FFT/Clear &Selected Area\tDelete", "Del",
     "Fill with zeros the selected area of the power spectrum"},
    {kDeselect, "&FFT/&Deselect", "Ctrl+D", "Deselect the selected area"},
    {kRestorePowerSpectrum, "&FFT/Restore &Power Spectrum", "", "Restore the power spectrum in its initial values"},
    {kToolDynamicZoom, "&Tools/&Dynamic Zoom", "", "Select the dynamic zoom tool"},
    {kToolFreeHand, "&Tools/&Free Hand Selection", "", "Select the free-hand selection tool"},
    {kBrushSize3, "&Options/Brus&h Size/&3:  3/2x", "", "Select the 3/2x brush size"},
    {kDicomPrinterSetup, "&Options/DI&COM Printer Setup...", "", "Configure the DICOM printers"},
    {kViewStatusBar, "&View/&Status Bar", "", "Show or hide the status bar"},
    {kLookVS2008, "&View/&Application Look/Visual Studio 200&8", "", ""},
    {kLookOffice2007Black, "&View/&Application Look/Office 200&7/B&lack Style", "", ""},
    {kZoomActualSize, "&View/&Zoom/A&ctual Size\tF9", "F9", "View the image in its actual size"},
    {kZoomFitOnScreen, "&View/&Zoom/&Fit On Screen\tF8", "F8", "Zoom the current image to fit the window size"},
    {kViewPowerSpectrumWindow, "&View/Power &Spectrum Window", "", "View the power spectrum window"},
    {kViewOriginalAndProcessed, "&View/Original A&nd Processed Image", "",
     "Display in the main window both the original and processed images"},
    {kHelpManual, "&Help/&Manual...", "", "Read the manual of the program"},
    {kHelpContactAuthor, "&Help/&Contact Author...", "", "Send an e-mail to author (fremora@quorvalen.example)"},
};
} // namespace

// A path that is not found fails the ASSERT, which returns from the whole test, not just from that
// row.
TEST_F(AppTest, MenuTreeHoldsTextsKeysAndPrompts)
{
    Start();
    const auto items = MenuItems(*g_pMainFrame);
    // The std::map range constructor keeps the first action for a path that occurs twice.
    std::map<QString, QAction*> byPath(items.begin(), items.end());
    for (const MenuCase& c : kMenuCases) {
        SCOPED_TRACE(c.path);
        // The path must match exactly, mnemonic ampersands and the tab-separated key text
        // included.
        const auto it = byPath.find(QString::fromUtf8(c.path));
        ASSERT_NE(it, byPath.end());
        QAction* pAction = it->second;
        EXPECT_EQ(pAction->data().toInt(), c.nID);
        QStringList keys;
        // The primary shortcut comes first and alternates follow. Undo gives "Ctrl+Z,
        // Alt+Backspace", while the menu text names only Ctrl+Z.
        for (const QKeySequence& key : pAction->shortcuts())
            keys.append(key.toString());
        EXPECT_EQ(keys.join(QStringLiteral(", ")).toStdString(), c.keys);
        EXPECT_EQ(pAction->statusTip().toStdString(), c.status);
    }
    // The tool tip is the prompt's second line.
    EXPECT_EQ(byPath.at(QStringLiteral("&Tools/&Dynamic Zoom"))->toolTip(), QStringLiteral("Zoom Dynamic"));
    // Top-level menus in order, and the whole tree's size.
    QStringList tops;
    // Only the top-level texts are collected here, so their order is checked apart from the walked
    // tree.
    for (QAction* pTop : g_pMainFrame->menuBar()->actions())
        tops.append(pTop->text());
    EXPECT_EQ(tops.join(u','), QStringLiteral("&File,&Edit,&FFT,&Tools,&Options,&View,&Help"));
}

// Separators are recorded as 0, so the expected list also pins where each button group breaks.
TEST_F(AppTest, ToolbarButtonsInOrder)
{
    Start();
    std::vector<int> ids;
    for (QAction* pAction : g_pMainFrame->ToolBar()->actions())
        ids.push_back(pAction->isSeparator() ? 0 : pAction->data().toInt());
    // clang-format off
    const std::vector<int> expected{kFileOpen, kFileSave, kFileDicomPrint, kFileSendToArchive, 0, kEditUndo, kEditRedo, 0,
                                    kZoomActualSize, kZoomFitOnScreen, 0, kToolPanHand, kToolLevelWindow, 0,
                                    kToolZoomInOut, kToolZoomWindow, kToolDynamicZoom, 0, kToolBrush,
                                    kToolSelectionRectangle, kToolSelectionEllipse, kToolFreeHand, 0, kAppAbout};
    // clang-format on
    EXPECT_EQ(ids, expected);
    // The toolbar's window title is checked along with its buttons.
    EXPECT_EQ(g_pMainFrame->ToolBar()->windowTitle(), QStringLiteral("Standard"));
}

TEST_F(AppTest, EnabledStatesFollowTheDocument)
{
    // The 40x30 image is only a loadable file; its content plays no part in the enabled states.
    const QString png = WriteColourImage(Path("a.png"), 40, 30);
    const QString dcm = WriteDicom(Path("a.dcm"), DicomKind::Signed16, 40, 30);
    struct Row
    {
        const char* name;
        QString file;
        bool save, revert, print;
    };
    // A plain image can be saved and reverted but not printed; only the DICOM row enables Print.
    const Row rows[] = {
        {"no file", QString(), false, false, false},
        {"png", png, true, true, false},
        {"dicom", dcm, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The no-file row starts with an empty command line; the others pass the file as the only
        // argument.
        CFremoraApp& app = Start(row.file.isEmpty() ? QStringList{} : QStringList{row.file});
        CCommandRouter& router = *app.Router();
        // Query reports the update state (enabled, check) without running the command.
        EXPECT_EQ(router.Query(kFileSave).m_bEnabled, row.save);
        EXPECT_EQ(router.Query(kFileSaveAs).m_bEnabled, row.save);
        EXPECT_EQ(router.Query(kFileRevert).m_bEnabled, row.revert);
        EXPECT_EQ(router.Query(kFilePrint).m_bEnabled, row.print);
        // Always there: open, tools, about, window commands; never: Cut, Paste.
        EXPECT_TRUE(router.Query(kFileOpen).m_bEnabled);
        EXPECT_TRUE(router.Query(kAppAbout).m_bEnabled);
        EXPECT_FALSE(router.Query(kEditCut).m_bEnabled);
        EXPECT_FALSE(router.Query(kEditPaste).m_bEnabled);
        // The view checks follow the active tab: tab 0 checks the image window and tab 1 the power
        // spectrum, while the image command stays enabled on both.
        for (int nTab : {0, 1}) {
            app.Document()->GetTabView()->SetActiveTab(nTab);
            EXPECT_EQ(router.Query(kViewImageWindow).m_nCheck, nTab == 0);
            EXPECT_EQ(router.Query(kViewPowerSpectrumWindow).m_nCheck, nTab == 1);
            EXPECT_TRUE(router.Query(kViewImageWindow).m_bEnabled);
        }
        // The app is destroyed before the next row, so each row starts a fresh program with its
        // own document.
        m_pApp.reset();
    }
}

TEST_F(AppTest, ToolCommandsAreOneRadioChoice)
{
    CFremoraApp& app = Start();
    CCommandRouter& router = *app.Router();
    // A fresh start selects the pan tool, and its command shows checked.
    EXPECT_EQ(app.m_nTool, TOOL_PAN);
    EXPECT_EQ(router.Query(kToolPanHand).m_nCheck, 1);
    const std::pair<int, int> tools[] = {{kToolBrush, TOOL_BRUSH},
                                         {kToolZoomWindow, TOOL_ZOOM_WINDOW},
                                         {kToolFreeHand, TOOL_FREE_HAND},
                                         {kToolPanHand, TOOL_PAN}};
    for (const auto& [nID, nTool] : tools) {
        // Triggering the action runs the command as a menu or toolbar click would.
        router.Action(nID)->trigger();
        EXPECT_EQ(app.m_nTool, nTool);
        EXPECT_TRUE(router.Action(nID)->isChecked());
        // The checks of all nine tool commands are summed. Exactly one may be set after each
        // switch, so a previous tool left checked makes the sum 2.
        int nChecked = 0;
        for (int other : {kToolPanHand, kToolLevelWindow, kToolBrush, kToolSelectionRectangle, kToolZoomInOut,
                          kToolZoomWindow, kToolDynamicZoom, kToolSelectionEllipse, kToolFreeHand})
            nChecked += router.Query(other).m_nCheck;
        EXPECT_EQ(nChecked, 1);
    }
}

TEST_F(AppTest, LookIsStoredAndComesBackAtTheNextStart)
{
    CFremoraApp& first = Start();
    // m_nAppLook holds the look's command id; a first start with no stored look uses the black
    // Office 2007 look.
    EXPECT_EQ(first.m_nAppLook, unsigned(kLookOffice2007Black)); // first start
    EXPECT_TRUE(first.Router()->Query(kLookOffice2007Black).m_nCheck);
    // Triggering a look writes Workspace/ApplicationLook at once and applies the look's palette to
    // the whole application.
    first.Router()->Action(kLookOfficeXP)->trigger();
    EXPECT_EQ(first.Settings().value(QStringLiteral("Workspace/ApplicationLook")).toInt(), kLookOfficeXP);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              CMainFrame::LookPalette(kLookOfficeXP).color(QPalette::Window));
    // The settings outlive the app within the test, so the second Start reads the look the first
    // one stored.
    m_pApp.reset();

    CFremoraApp& second = Start();
    EXPECT_EQ(second.m_nAppLook, unsigned(kLookOfficeXP));
    EXPECT_TRUE(second.Router()->Query(kLookOfficeXP).m_nCheck);
    EXPECT_FALSE(second.Router()->Query(kLookOffice2007Black).m_nCheck);

    // The black look is dark; the classic one is light.
    EXPECT_LT(CMainFrame::LookPalette(kLookOffice2007Black).color(QPalette::Window).lightness(), 100);
    // Lightness runs 0 to 255; below 100 is dark and above 150 light.
    EXPECT_GT(CMainFrame::LookPalette(kLookWindows2000).color(QPalette::Window).lightness(), 150);
    // Looks differ in their style as well as their palette.
    EXPECT_NE(CMainFrame::LookStyle(kLookWindows2000), CMainFrame::LookStyle(kLookOffice2007Black));

    // A hidden toolbar stays hidden at the next start.
    g_pMainFrame->ToolBar()->hide();
    // The frame is closed before the app is destroyed, as an exit would, and the next Start must
    // find the toolbar still hidden.
    g_pMainFrame->close();
    m_pApp.reset();
    Start();
    EXPECT_TRUE(g_pMainFrame->ToolBar()->isHidden());
}

// A settings file that is no settings file neither holds the start still (a FIFO did, without a
// word) nor is read or written: the program starts with its defaults and says which file and
// why, and what it stores meanwhile is kept apart for the run (the DICOM dialogs' settings too),
// while the file stays as it was. Once a settings file serves again, the next start reads it.
TEST_F(AppTest, ASettingsFileThatIsNoneIsLeftAsItIs)
{
    // The program looks for its files where QSettings does by default: here, where the tests
    // keep their settings.
    const QByteArray previousHome = qgetenv("XDG_CONFIG_HOME");
    // Whether the variable was set is kept apart from its value, so the restore can unset it
    // rather than leave it set to an empty string.
    const bool bHadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // QSettings' default location is moved into the fixture's settings folder, so the conf path
    // below is the one the program opens.
    qputenv("XDG_CONFIG_HOME", m_settingsDir.path().toLocal8Bit());
    // The shared_ptr with a null pointer and a deleter serves as a scope guard: the deleter runs
    // when the test ends, an early ASSERT return included.
    const std::shared_ptr<void> restoreHome(nullptr, [&](void*) {
        if (bHadHome)
            qputenv("XDG_CONFIG_HOME", previousHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    // The organisation folder must exist before a FIFO or folder can be made at the conf path.
    ASSERT_TRUE(QDir(m_settingsDir.path()).mkpath(QStringLiteral("Quorvalen")));
    const QString file = m_settingsDir.filePath(QStringLiteral("Quorvalen/Fremora.conf"));
    // encodeName gives the bytes that mkfifo and lstat take for the path.
    const QByteArray path = QFile::encodeName(file);
    // make puts the non-file in place, unchanged confirms it is still that kind after the run, and
    // why is the reason the message must name.
    struct NotSettingsCase
    {
        const char* name;
        std::function<bool()> make;
        std::function<bool()> unchanged;
        const char* why;
    };
    const NotSettingsCase cases[] = {
        {"FIFO", [&] { return mkfifo(path.constData(), 0600) == 0; },
         [&] {
             struct stat status = {};
             // lstat looks at the path itself, so only a FIFO at that exact path counts.
             return lstat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
         },
         "a FIFO, not a regular file"},
        {"folder", [&] { return QDir().mkdir(file); }, [&] { return QFileInfo(file).isDir(); }, "a folder, not a file"},
    };
    for (const NotSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        // Earlier messages are cleared, so the check sees only what this start reports.
        m_desktop.m_listMessages.clear();
        {
            // The deadline object is scoped to this block, covering the start and shutdown over
            // the non-file but not the restart below.
            const CStandStillDeadline deadline("Fremora starting over a settings file that is none", 20);
            CFremoraApp& app = Start();
            // Exactly one message is expected, naming the path and the reason in the text's two
            // slots.
            EXPECT_EQ(m_desktop.m_listMessages,
                      QStringList{QStringLiteral("Fremora cannot use its settings: %1 is not a settings file (%2).\n"
                                                 "Fremora starts with its default settings and leaves that file as "
                                                 "it is; settings changed now are not kept.")
                                      .arg(file, QLatin1String(c.why))});
            EXPECT_EQ(app.m_nAppLook, unsigned(kLookOffice2007Black));
            app.Router()->Action(kLookOfficeXP)->trigger();
            // A changed look can be read back during the run, yet it lives in a separate file, and
            // the settings OpenProgramSettings returns use that same separate file.
            EXPECT_EQ(app.Settings().value(QStringLiteral("Workspace/ApplicationLook")).toInt(), kLookOfficeXP);
            EXPECT_NE(app.Settings().fileName(), file);
            EXPECT_EQ(OpenProgramSettings()->fileName(), app.Settings().fileName());
            g_pMainFrame->close();
            m_pApp.reset();
        }
        // After shutdown the FIFO or folder is still there, unread and unwritten.
        EXPECT_TRUE(c.unchanged());

        // Gone again: the next start reads the stored settings and says nothing.
        QFileInfo(file).isDir() ? QDir().rmdir(file) : QFile::remove(file);
        m_desktop.m_listMessages.clear();
        CFremoraApp& app = Start();
        // On failure the stray messages are printed, one per line.
        EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join('\n').toStdString();
        EXPECT_EQ(app.m_nAppLook, unsigned(kLookOffice2007Black));
        // Once the path is free, the settings file is the real conf again, and the look falls back
        // to the default because nothing was kept.
        EXPECT_EQ(app.Settings().fileName(), file);
        m_pApp.reset();
        // The conf is removed, so the next case's make can create its object at the path.
        QFile::remove(file);
    }
}

TEST_F(AppTest, CommandLineAndDropsOpenFailuresStillStart)
{
    const QString png = WriteColourImage(Path("shown.png"), 20, 10);
    CFremoraApp& app = Start({png});
    // The title is the document's file name, a dash and the program name.
    EXPECT_EQ(g_pMainFrame->windowTitle(), QStringLiteral("shown.png - Fremora"));
    // The recent list stores absolute paths, newest first.
    EXPECT_EQ(app.RecentFiles().value(0), QFileInfo(png).absoluteFilePath());
    // The image tab is shown and its view active.
    EXPECT_EQ(app.Document()->GetTabView()->m_nActiveTab, 0);
    EXPECT_EQ(g_pMainFrame->GetActiveView(), FindImageView(*app.Document()));

    // A drop while the power spectrum is shown opens the file and returns to the image.
    const QString dropped = WriteColourImage(Path("dropped.bmp"), 16, 16);
    // The power spectrum tab is made active first, so the drop's return to tab 0 can be seen.
    app.Document()->GetTabView()->SetActiveTab(1);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped)});
    // Qt hands a drop only to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The drag entry goes first; without its acceptance the drop event below would never reach the
    // frame.
    QApplication::sendEvent(g_pMainFrame, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g_pMainFrame, &drop);
    EXPECT_EQ(g_pMainFrame->windowTitle(), QStringLiteral("dropped.bmp - Fremora"));
    EXPECT_EQ(app.Document()->GetTabView()->m_nActiveTab, 0);
    m_pApp.reset();

    // A file that cannot be opened: the message, an empty document, the window all the same.
    CFremoraApp& failed = Start({Path("missing.png")});
    // The message is "The file is not readable", a newline, then the path and the system's text
    // for ENOENT, so it follows the locale's wording.
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("The file is not readable\n") + Path("missing.png") + QStringLiteral(": ")
                          + QString::fromLocal8Bit(std::strerror(ENOENT))});
    EXPECT_EQ(g_pMainFrame->windowTitle(), QStringLiteral("Untitled - Fremora"));
    EXPECT_EQ(failed.Document()->m_pBitmap, nullptr);
    // The recent list was read back from the settings: shown.png and dropped.bmp.
    EXPECT_EQ(failed.RecentFiles().size(), 2) << "the two files of the earlier start; the failed one is not added";
}

TEST_F(AppTest, ReopeningTheOpenFileKeepsItsHistory)
{
    const QString png = WriteColourImage(Path("kept.png"), 20, 10);
    CFremoraApp& app = Start({png});
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    // Each round adds one work step. The history ends with 3 steps (the loaded image plus two),
    // and after the Undo below the current step is 1.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(doc.PrepareWorkStep());
        ASSERT_TRUE(doc.CreateFinalImage());
    }
    router.Execute(kEditUndo); // step 1 of 3
    // The bitmap pointer is kept, to show that a reopen does not load the file again.
    const QImage* pBitmap = doc.m_pBitmap.get();
    const QStringList recent = app.RecentFiles();

    struct Way
    {
        const char* name;
        std::function<void()> reopen;
    };
    const Way ways[] = {
        {"recent-file list", [&] { router.Execute(kFileMruFirst); }},
        {"drop", [&] { DropOnFrame(png); }},
        {"File Open",
         [&] {
             // The queued name answers the next open dialog, so File Open picks the already open
             // file.
             m_desktop.m_openNames.push_back(png);
             router.Execute(kFileOpen);
         }},
        {"relative path", [&] { app.OpenDocumentFile(QDir::current().relativeFilePath(png)); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Every way of reopening must leave the image, the 3-step history, step 1, both Undo and
        // Redo, the recent list and tab 0 as they were.
        way.reopen();
        EXPECT_EQ(doc.m_pBitmap.get(), pBitmap) << "not loaded again";
        EXPECT_EQ(doc.m_vSteps.size(), 3u);
        EXPECT_EQ(doc.m_nCurrentStep, 1u);
        EXPECT_TRUE(router.Query(kEditUndo).m_bEnabled);
        EXPECT_TRUE(router.Query(kEditRedo).m_bEnabled);
        EXPECT_EQ(app.RecentFiles(), recent);
        EXPECT_EQ(app.Document()->GetTabView()->m_nActiveTab, 0);
    }
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
    // A further Undo moves from step 1 to 0, so the kept history still works.
    router.Execute(kEditUndo);
    EXPECT_EQ(doc.m_nCurrentStep, 0u) << "Undo still walks the kept history";

    // Another file through the same ways opens as before.
    const QString other = WriteColourImage(Path("other.png"), 8, 8);
    // A different file replaces the document, and its history restarts with one step.
    DropOnFrame(other);
    EXPECT_EQ(doc.GetTitle(), QStringLiteral("other.png"));
    EXPECT_EQ(doc.m_vSteps.size(), 1u);
}

TEST_F(AppTest, RedoKeysReachRedo)
{
    CFremoraApp& app = Start({WriteColourImage(Path("r.png"), 16, 16)});
    CFremoraDoc& doc = *app.Document();
    ASSERT_TRUE(doc.PrepareWorkStep());
    ASSERT_TRUE(doc.CreateFinalImage());
    // Shortcuts bound to the window fire only while it is the active window, so the test waits
    // until it is.
    g_pMainFrame->show();
    g_pMainFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(g_pMainFrame));
    for (const char* keys : {"Ctrl+Y", "Ctrl+Shift+Z"}) {
        SCOPED_TRACE(keys);
        // Each key starts from step 0, so every key has a step to redo.
        app.Router()->Execute(kEditUndo);
        ASSERT_EQ(doc.m_nCurrentStep, 0u);
        // The key goes through the frame's shortcut handling rather than a direct command call.
        QTest::keySequence(g_pMainFrame, QKeySequence(QString::fromLatin1(keys)));
        EXPECT_EQ(doc.m_nCurrentStep, 1u);
    }
}

namespace {
/// Takes every command of the table before anything else on the route, enabled whatever the
/// document holds, and records it instead of running it.
class CommandRecorder : public CCmdTarget
{
public:
    // Each command in the table gets a handler that records its id instead of running it, and an
    // update handler that enables it, so nothing the document lacks can block a key.
    CommandRecorder()
    {
        for (const CommandInfo& info : CommandTable()) {
            // The id is captured by value, since info is a loop variable.
            OnCommand(info.nID, [this, nID = info.nID] { m_vRan.push_back(nID); });
            OnUpdate(info.nID, [](CCmdUI& ui) { ui.Enable(true); });
        }
    }
    std::vector<int> m_vRan;
};

/// The key a menu text names after its tab, in the spelling QKeySequence reads.
QKeySequence MenuKey(const QString& name)
{
    // The menu spells its key "Delete" while the bound key reads "Del", so that one name is
    // mapped; all other names pass through unchanged.
    return QKeySequence(name == QStringLiteral("Delete") ? QStringLiteral("Del") : name);
}
} // namespace

// A key a menu shows is a key that works: on either tab, wherever the focus is.
TEST_F(AppTest, EveryKeyAMenuNamesReachesItsCommand)
{
    CFremoraApp& app = Start({WriteDicom(Path("k.dcm"), DicomKind::Gray8, 16, 16)});
    g_pMainFrame->show();
    g_pMainFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(g_pMainFrame));
    // With the route set to the recorder alone, a key that reaches any command is recorded rather
    // than run.
    CommandRecorder recorder;
    app.Router()->SetRoute([&recorder] { return std::vector<CCmdTarget*>{&recorder}; });

    QStringList named;
    for (int nTab : {0, 1}) {
        app.Document()->GetTabView()->SetActiveTab(nTab);
        for (const auto& [path, pAction] : MenuItems(*g_pMainFrame)) {
            // The text after the tab is the named key; items with no tab name no key and are
            // skipped.
            const QString name = pAction->text().section(u'\t', 1);
            if (name.isEmpty())
                continue;
            SCOPED_TRACE(path.toStdString() + " on tab " + std::to_string(nTab));
            const QKeySequence key = MenuKey(name);
            ASSERT_FALSE(key.isEmpty());
            recorder.m_vRan.clear();
            // Exactly the item's own command must be recorded, once. A key that fires two
            // commands, or another item's command, fails.
            QTest::keySequence(g_pMainFrame, key);
            EXPECT_EQ(recorder.m_vRan, std::vector<int>{pAction->data().toInt()});
            // Names are collected on tab 0 only, so the list is not doubled.
            if (nTab == 0)
                named.append(name);
        }
    }
    // The order follows the menu walk: File, Edit, then FFT and View.
    EXPECT_EQ(named.join(u','), QStringLiteral("Ctrl+O,Ctrl+R,Ctrl+S,Ctrl+P,Ctrl+Z,Ctrl+Y,Ctrl+C,Delete,F9,F8"));
}

TEST_F(AppTest, PrintKeyOpensThePrintDialogOnBothTabs)
{
    CFremoraApp& app = Start({WriteDicom(Path("p.dcm"), DicomKind::Gray8, 16, 16)});
    g_pMainFrame->show();
    g_pMainFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(g_pMainFrame));
    for (int nTab : {0, 1}) {
        app.Document()->GetTabView()->SetActiveTab(nTab);
        QTest::keySequence(g_pMainFrame, QKeySequence(QStringLiteral("Ctrl+P")));
        // The count accumulates: 1 after tab 0 and 2 after tab 1, so both tabs must each open the
        // dialog.
        EXPECT_EQ(m_desktop.m_nPrintDialogs, nTab + 1) << "tab " << nTab;
    }
}

TEST_F(AppTest, SwitchingTabsMakesTheShownViewActive)
{
    CFremoraApp& app = Start();
    CFremoraView* pTab = app.Document()->GetTabView();
    // The tab control is switched directly, as a click would be, and the frame must still follow
    // with m_nActiveTab and the active view.
    pTab->TabControl()->setCurrentIndex(1);
    EXPECT_EQ(pTab->m_nActiveTab, 1);
    EXPECT_EQ(g_pMainFrame->GetActiveView(), app.Document()->FindView(CView::Kind::PowerSpectrumView));
    app.Router()->Action(kViewImageWindow)->trigger();
    EXPECT_EQ(pTab->m_nActiveTab, 0);
    EXPECT_EQ(g_pMainFrame->GetActiveView(), FindImageView(*app.Document()));
    // The tab texts end with a space.
    EXPECT_EQ(pTab->TabControl()->tabText(0), QStringLiteral("Image "));
    EXPECT_EQ(pTab->TabControl()->tabText(1), QStringLiteral("Power Spectrum "));
}

TEST_F(AppTest, RecentFileListKeepsSixNewestFirst)
{
    CFremoraApp& app = Start();
    // Eight files are opened through the File Open command, each name answering one open dialog.
    for (int i = 0; i < 8; ++i) {
        m_desktop.m_openNames.push_back(WriteColourImage(Path(QStringLiteral("f%1.png").arg(i)), 4, 4));
        app.Router()->Action(kFileOpen)->trigger();
    }
    // Only the six newest are kept: f7 at the front down to f2, with f0 and f1 dropped.
    ASSERT_EQ(app.RecentFiles().size(), 6);
    EXPECT_TRUE(app.RecentFiles().front().endsWith(QStringLiteral("f7.png")));
    EXPECT_TRUE(app.RecentFiles().back().endsWith(QStringLiteral("f2.png")));
    // Entry 3 reopens f5 and moves it to the front; the menu shows it numbered.
    app.Router()->Action(kFileMruFirst + 2)->trigger();
    EXPECT_TRUE(app.RecentFiles().front().endsWith(QStringLiteral("f5.png")));
    // Entries are numbered from 1 with a mnemonic, so entry 1 reads "&1 " followed by the file.
    EXPECT_TRUE(app.Router()->Action(kFileMruFirst)->text().startsWith(QStringLiteral("&1 ")));
    m_pApp.reset();
    // A fresh start finds all six entries, read back from the settings.
    EXPECT_EQ(Start().RecentFiles().size(), 6) << "the list is kept in the settings";
}

TEST_F(AppTest, HelpCommandsGoThroughTheDesktop)
{
    CFremoraApp& app = Start();
    app.Router()->Action(kHelpManual)->trigger();
    app.Router()->Action(kHelpContactAuthor)->trigger();
    app.Router()->Action(kHelpWebSite)->trigger();
    // URLs are recorded in the order the commands ran: manual, contact, web site.
    ASSERT_EQ(m_desktop.m_listUrls.size(), 3);
    // Found from the executable's folder, not the current one: with no manual beside the test
    // program, the place an installation keeps it (the installed layout has its own test).
    const QString strManual = m_desktop.m_listUrls[0].toLocalFile();
    // The manual is sought under the parent of the executable's folder, so a binary in /x/bin
    // yields /x/share/doc/..., whatever the current folder is.
    QDir up(QCoreApplication::applicationDirPath());
    up.cdUp();
    EXPECT_TRUE(strManual.startsWith(up.path() + QLatin1Char('/'))) << strManual.toStdString();
    EXPECT_TRUE(strManual.endsWith(QStringLiteral("/share/doc/fremora/fremora.pdf"))) << strManual.toStdString();
    // Contact opens a mailto URL and the web site an https one.
    EXPECT_EQ(m_desktop.m_listUrls[1].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(m_desktop.m_listUrls[2].scheme(), QStringLiteral("https"));
}

// A manual that does not open is reported with the path it was looked for at; the program's
// own desktop refuses a missing file instead of starting a viewer for it.
TEST_F(AppTest, ManualThatCannotBeOpenedIsReported)
{
    CFremoraApp& app = Start();
    // With m_bOpenWorks false the test desktop refuses the URL, while still recording it.
    m_desktop.m_bOpenWorks = false;
    app.Router()->Action(kHelpManual)->trigger();
    ASSERT_EQ(m_desktop.m_listUrls.size(), 1);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    // The one message names the path returned by ManualPath.
    EXPECT_TRUE(m_desktop.m_listMessages[0].contains(CFremoraApp::ManualPath()));
    m_desktop.m_bOpenWorks = true;
    app.Router()->Action(kHelpManual)->trigger();
    EXPECT_EQ(m_desktop.m_listMessages.size(), 1) << "an opened manual is not reported";

    // With no test desktop set, the program's own desktop is used. It returns false both for a
    // missing file and for a folder.
    SetDesktop(nullptr);
    EXPECT_FALSE(Desktop().OpenUrl(QUrl::fromLocalFile(Path(QStringLiteral("missing.pdf")))));
    EXPECT_FALSE(Desktop().OpenUrl(QUrl::fromLocalFile(m_filesDir.path())));
    // The test desktop is put back for the fixture's remaining checks.
    SetDesktop(&m_desktop);
}

// The desktop's opener reports a file nothing opens only on its standard error and in its exit
// status: the program's desktop reads the status, and Help > Manual then says that no PDF
// viewer was found and where the manual is.
TEST_F(AppTest, ManualWithoutAViewerSaysWhereItIs)
{
    const QString manual = Path(QStringLiteral("fremora.pdf"));
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A one-line PDF header is enough for the manual file to exist.
    file.write("%PDF-1.4\n");
    file.close();
    QTemporaryDir bin;
    const QString savedPath = qEnvironmentVariable("PATH");
    // Each script stands in for xdg-open. Nonzero exits fail whether or not they print to stderr,
    // and only exit 0 counts as opened.
    const struct
    {
        const char* script;
        bool opened;
    } openers[] = {
        {"echo 'xdg-open: no method available for opening' >&2; exit 3", false},
        {"exit 4", false},
        {"exit 0", true},
    };
    SetDesktop(nullptr);
    for (const auto& opener : openers) {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        // The script is rewritten with Truncate each round, so the previous round's text cannot
        // remain.
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QByteArray("#!/bin/sh\n") + opener.script + "\n");
        script.close();
        // Only the owner gets execute permission, enough for this process to run the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's folder is put ahead on PATH just for the call, and the saved PATH is
        // restored right after it.
        qputenv("PATH", (bin.path() + QLatin1Char(':') + savedPath).toLocal8Bit());
        EXPECT_EQ(Desktop().OpenUrl(QUrl::fromLocalFile(manual)), opener.opened) << opener.script;
        qputenv("PATH", savedPath.toLocal8Bit());
    }
    SetDesktop(&m_desktop);

    // For an existing manual the text says that no PDF viewer was found; for a missing one it says
    // "not installed". Both texts name the path.
    const QString text = CFremoraApp::ManualNotOpenedText(manual);
    EXPECT_TRUE(text.startsWith(QStringLiteral("No program to open PDF files was found."))) << text.toStdString();
    EXPECT_TRUE(text.contains(manual)) << text.toStdString();
    const QString missing = CFremoraApp::ManualNotOpenedText(Path(QStringLiteral("gone.pdf")));
    EXPECT_TRUE(missing.contains(QStringLiteral("not installed"))) << missing.toStdString();
    EXPECT_TRUE(missing.contains(Path(QStringLiteral("gone.pdf")))) << missing.toStdString();
}

TEST_F(AppTest, AboutBoxTexts)
{
    CFremoraApp& app = Start();
    QString notice;
    bool bReadOnly = false;
    QStringList links;
    // The hook inspects the dialog in place of running it and returns Accepted as if the user had
    // closed it.
    m_desktop.m_onDialog = [&](QDialog& dlg) {
        auto& about = dynamic_cast<CAboutDlg&>(dlg);
        notice = about.m_pNotice->toPlainText();
        bReadOnly = about.m_pNotice->isReadOnly();
        links = {about.m_pWebLink->text(), about.m_pMailLink->text()};
        // The label is found by its object name, and its text must be "(64 bit)".
        EXPECT_NE(dlg.findChild<QLabel*>(QStringLiteral("control1005")), nullptr);
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("control1005"))->text(), QStringLiteral("(64 bit)"));
        return int(QDialog::Accepted);
    };
    app.Router()->Action(kAppAbout)->trigger();
    // m_listDialogs records each shown dialog's title.
    EXPECT_EQ(m_desktop.m_listDialogs, QStringList{QStringLiteral("About Fremora")});
    EXPECT_TRUE(bReadOnly);
    EXPECT_TRUE(notice.startsWith(QStringLiteral("\n\n"))) << "opens with two empty lines";
    EXPECT_TRUE(notice.contains(QStringLiteral("Disclaimer. This program has no CE mark or FDA approval")));
    EXPECT_TRUE(notice.contains(QStringLiteral("Independent JPEG Group")));
    EXPECT_TRUE(notice.contains(QStringLiteral("OpenJPEG")));
    EXPECT_EQ(links, (QStringList{QStringLiteral("https://quorvalen.example/fremora"),
                                  QStringLiteral("fremora@quorvalen.example")}));
}

TEST_F(AppTest, AboutBoxLinksTakeTheLooksLinkColour)
{
    CFremoraApp& app = Start();
    // Both a dark and a light look are checked, so the link colour must suit either.
    for (int nLook : {kLookOffice2007Black, kLookWindows2000}) {
        SCOPED_TRACE(nLook);
        app.Router()->Execute(nLook);
        const QColor link = QApplication::palette().color(QPalette::Link);
        const QColor window = QApplication::palette().color(QPalette::Window);
        // Legible: far from the window colour in lightness.
        EXPECT_GT(std::abs(link.lightness() - window.lightness()), 60);
        CAboutDlg about(g_pMainFrame);
        for (QPushButton* pLink : {about.m_pWebLink, about.m_pMailLink}) {
            // ensurePolished applies the style's palette before it is read, which the dialog,
            // never shown, would not otherwise get.
            pLink->ensurePolished();
            EXPECT_EQ(pLink->palette().color(QPalette::ButtonText), link);
        }
    }
}

TEST_F(AppTest, StatusPanesShowCursorAndZoom)
{
    CFremoraApp& app = Start();
    struct Row
    {
        int x, y, zoom;
        const char *textX, *textY, *textZoom;
    };
    const Row rows[] = {
        {-1, -1, -1, "", "", ""},
        {12, 40, 150, "X: 12", "Y: 40", "Zoom: 150%"},
        {12, -1, 100, "", "", "Zoom: 100%"}, // either coordinate missing blanks both
    };
    for (const Row& row : rows) {
        // -1 marks an unknown value, which leaves its pane blank.
        g_pMainFrame->m_nCursorX = row.x;
        g_pMainFrame->m_nCursorY = row.y;
        g_pMainFrame->m_nZoomPercent = row.zoom;
        // UpdateAll refreshes the panes from the frame's fields, so the fields alone are not shown
        // until it runs.
        app.Router()->UpdateAll();
        EXPECT_EQ(g_pMainFrame->Pane(kPaneCursorX)->text().toStdString(), row.textX);
        EXPECT_EQ(g_pMainFrame->Pane(kPaneCursorY)->text().toStdString(), row.textY);
        EXPECT_EQ(g_pMainFrame->Pane(kPaneZoom)->text().toStdString(), row.textZoom);
    }
}

TEST_F(AppTest, EditContextMenuOffersCopyOnlyWithAnImage)
{
    CFremoraApp& app = Start();
    // The context menu is rebuilt on every call, so its states follow the current document.
    const auto states = [&] {
        std::vector<std::pair<int, bool>> out;
        for (QAction* pAction : app.Document()->GetTabView()->MakeContextMenu()->actions())
            out.emplace_back(pAction->data().toInt(), pAction->isEnabled());
        return out;
    };
    using States = std::vector<std::pair<int, bool>>;
    // Cut and Paste stay disabled; Copy is enabled only once an image is loaded.
    EXPECT_EQ(states(), (States{{kEditCut, false}, {kEditCopy, false}, {kEditPaste, false}}));
    ASSERT_TRUE(app.OpenDocumentFile(WriteColourImage(Path("c.png"), 8, 8)));
    EXPECT_EQ(states(), (States{{kEditCut, false}, {kEditCopy, true}, {kEditPaste, false}}));
}

TEST_F(AppTest, SaveAsTakesTheNewNameAndListsIt)
{
    CFremoraApp& app = Start({WriteColourImage(Path("first.png"), 8, 8)});
    // The queued name answers the save dialog; its .bmp ending goes with the file that must
    // appear.
    m_desktop.m_saveNames.push_back(Path("second.bmp"));
    app.Router()->Execute(kFileSaveAs);
    EXPECT_TRUE(QFileInfo::exists(Path("second.bmp")));
    EXPECT_EQ(g_pMainFrame->windowTitle(), QStringLiteral("second.bmp - Fremora"));
    EXPECT_TRUE(app.RecentFiles().front().endsWith(QStringLiteral("second.bmp")));
    // Cancelled: nothing happens.
    app.Router()->Execute(kFileSaveAs);
    EXPECT_EQ(g_pMainFrame->windowTitle(), QStringLiteral("second.bmp - Fremora"));
}
