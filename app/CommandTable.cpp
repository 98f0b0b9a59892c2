/*
 * Holds every command of the program in one constant table and answers questions about it: the
 * whole list, one entry by id, its keys and its two tips. Each entry gives the id, then the menu
 * text (with & before the mnemonic and, after a tab, the shortcut it shows), then the prompt (the
 * status tip, then after a newline the tooltip). After those come the keys as a '|'-separated
 * list, a picture name matching those the command icons draw, and a group name shared by the
 * tools, the brush sizes and the looks. The two Help link entries get their prompts built from
 * global texts each time they are asked for.
 */
#include "app/CommandTable.h"

#include "app/AppTexts.h"
#include "app/CommandIds.h"

#include <algorithm>
#include <array>

using namespace cmd;

namespace {
// Texts and prompts are shown as they stand; keys are those the accelerator table binds. Every
// key a menu text names is bound to its command. Redo takes both common keys, the menu naming
// the first.
constexpr CommandInfo kCommands[] = {
    // File
    {kFileOpen, "&Open...\tCtrl+O", "Open an existing document\nOpen", "Ctrl+O", "open", ""},
    {kFileRevert, "&Revert\tCtrl+R", "Revert the document to the last opened version\nRevert", "Ctrl+R", "revert", ""},
    {kFileSave, "&Save\tCtrl+S", "Save the active document\nSave", "Ctrl+S", "save", ""},
    {kFileSaveAs, "Save &As...", "Save the active document with a new name\nSave As", "", "", ""},
    {kFilePrint, "&Print...\tCtrl+P", "Print the active document\nPrint", "Ctrl+P", "print", ""},
    {kFileDicomPrint, "DICO&M Print...", "Print the active document to a DICOM printer\nDICOM Print", "", "dicomprint",
     ""},
    {kFileSendToArchive, "Send to &Archive...",
     "Send the image, as Save would write it, to a DICOM archive\nSend to Archive", "", "sendarchive", ""},
    {kAppExit, "E&xit", "Quit the application; prompts to save documents\nExit", "", "", ""},
    // Edit
    {kEditUndo, "&Undo\tCtrl+Z", "Undo the last action\nUndo", "Ctrl+Z|Alt+Backspace", "undo", ""},
    {kEditRedo, "&Redo\tCtrl+Y", "Redo the previously undone action\nRedo", "Ctrl+Y|Ctrl+Shift+Z", "redo", ""},
    {kEditCopy, "&Copy\tCtrl+C", "Copy the document and put it on the Clipboard\nCopy", "Ctrl+C|Ctrl+Ins", "copy", ""},
    {kEditCut, "Cu&t\tCtrl+X", "Cut the selection and put it on the Clipboard\nCut", "", "", ""},
    {kEditPaste, "&Paste\tCtrl+V", "Insert Clipboard contents\nPaste", "", "", ""},
    {kEditRGBToYBR, "Convert RG&B to YBR", "Convert the image to YBR color model\nConvert RGB to YBR", "", "", ""},
    {kEditYBRToRGB, "Convert &YBR to RGB", "Convert the image to RGB color model\nConvert YBR to RGB", "", "", ""},
    // FFT
    {kDesignLowPass, "Design &Low-Pass Filter...", "Design a convolution low-pass filter\nDesign Low-Pass Filter", "",
     "", ""},
    {kDesignHighPass, "Design &High-Pass Filter...", "Design a convolution high-pass filter\nDesign High-Pass Filter",
     "", "", ""},
    {kDesignBandPass, "Design &Band-Pass Filter...", "Design a convolution band-pass filter\nDesign Band-Pass Filter",
     "", "", ""},
    {kDesignBandReject, "Design Band-&Reject Filter...",
     "Design a convolution band-reject filter\nDesign Band-Reject Filter", "", "", ""},
    {kClearSelectedArea, "Clear &Selected Area\tDelete",
     "Fill with zeros the selected area of the power spectrum\nClear &Selected Area", "Del", "", ""},
    {kDeselect, "&Deselect", "Deselect the selected area\nDeselect", "Ctrl+D", "", ""},
    {kInvertSelection, "In&vert Selection", "Invert the current selection area\nInvert", "", "", ""},
    {kCreateFinalImage, "&Create Final Image",
     "Apply the power spectrum modifications and create the final image\nCreate Final Image", "", "", ""},
    {kRestorePowerSpectrum, "Restore &Power Spectrum",
     "Restore the power spectrum in its initial values\nRestore Power Spectrum", "", "", ""},
    // Tools
    {kToolPanHand, "&Pan Hand", "Select the pan-hand tool\nPan Hand", "", "pan", "tool"},
    {kToolLevelWindow, "&Level-Window", "Select the Level-Window tool\nLevel-Window", "", "level", "tool"},
    {kToolBrush, "&Brush", "Select the brush tool\nBrush", "", "brush", "tool"},
    {kToolZoomInOut, "&Zoom In/Out", "Select the zoom in and out tool\nZoom In/Out", "", "zoominout", "tool"},
    {kToolZoomWindow, "Zoom &Window", "Select the zoom window tool\nZoom Window", "", "zoomwindow", "tool"},
    {kToolDynamicZoom, "&Dynamic Zoom", "Select the dynamic zoom tool\nZoom Dynamic", "", "dynzoom", "tool"},
    {kToolSelectionRectangle, "Selection &Rectangle", "Select the selection rectangle tool\nSelection Rectangle", "",
     "selrect", "tool"},
    {kToolSelectionEllipse, "Selection &Ellipse", "Select the selection ellipse tool\nSelection Ellipse", "",
     "selellipse", "tool"},
    {kToolFreeHand, "&Free Hand Selection", "Select the free-hand selection tool\nFree Hand Selection", "", "freehand",
     "tool"},
    // Options
    {kBrushSize1, "&1:  1/2x", "Select the 1/2x brush size\nBrush Size 1/2x", "", "", "brush"},
    {kBrushSize2, "&2:  1x", "Select the 1x brush size\nBrush Size 1x", "", "", "brush"},
    {kBrushSize3, "&3:  3/2x", "Select the 3/2x brush size\nBrush Size 3/2x", "", "", "brush"},
    {kBrushSize4, "&4:  2x", "Select the 2x brush size\nBrush Size 2x", "", "", "brush"},
    {kBrushSize5, "&5:  3x", "Select the 3x brush size\nBrush Size 3x", "", "", "brush"},
    {kBrushSize6, "&6:  4x", "Select the 4x brush size\nBrush Size 4x", "", "", "brush"},
    {kDicomPrinterSetup, "DI&COM Printer Setup...", "Configure the DICOM printers\nDICOM Printer Setup", "",
     "printersetup", ""},
    {kDicomArchiveSetup, "DICOM A&rchive Setup...",
     "Configure the DICOM archives images are sent to\nDICOM Archive Setup", "", "", ""},
    // View
    {kViewStatusBar, "&Status Bar", "Show or hide the status bar\nToggle Status Bar", "", "", ""},
    {kViewCustomize, "Customize...", "", "", "", ""},
    {kLookWindows2000, "Windows &2000", "", "", "", "look"},
    {kLookOfficeXP, "Office &XP", "", "", "", "look"},
    {kLookWindowsXP, "&Windows XP", "", "", "", "look"},
    {kLookOffice2003, "Office 200&3", "", "", "", "look"},
    {kLookVS2005, "Visual Studio 200&5", "", "", "", "look"},
    {kLookVS2008, "Visual Studio 200&8", "", "", "", "look"},
    {kLookOffice2007Blue, "&Blue Style", "", "", "", "look"},
    {kLookOffice2007Black, "B&lack Style", "", "", "", "look"},
    {kLookOffice2007Silver, "&Silver Style", "", "", "", "look"},
    {kLookOffice2007Aqua, "&Aqua Style", "", "", "", "look"},
    {kZoomActualSize, "A&ctual Size\tF9", "View the image in its actual size\nActual Size", "F9", "actualsize", ""},
    {kZoomIn, "Zoom &In", "Increase the apparent size of the image \nZoom In", "", "", ""},
    {kZoomOut, "Zoom &Out", "Decrease the apparent size of the image \nZoom Out", "", "", ""},
    {kZoomFitOnScreen, "&Fit On Screen\tF8", "Zoom the current image to fit the window size\nFit On Screen", "F8",
     "fit", ""},
    {kZoomFitWidth, "Fit &Width", "Zoom the current image to fit the window width\nFit Width", "", "", ""},
    {kZoomFitHeight, "Fit &Height", "Zoom the current image to fit the window height\nFit Height", "", "", ""},
    {kViewImageWindow, "Image &Window", "View the image window\nImage Window", "", "imagewindow", ""},
    {kViewPowerSpectrumWindow, "Power &Spectrum Window", "View the power spectrum window\nPower Spectrum Window", "",
     "spectrumwindow", ""},
    {kViewOriginalImage, "&Original Image", "Display in the main window the original image only\nOriginal Image", "",
     "", ""},
    {kViewProcessedImage, "&Processed Image", "Display in the main window the processed image only\nProcessed Image",
     "", "", ""},
    {kViewOriginalAndProcessed, "Original A&nd Processed Image",
     "Display in the main window both the original and processed images\nOriginal And Processed Image", "", "", ""},
    // Help
    {kHelpManual, "&Manual...", "Read the manual of the program\nManual", "", "manual", ""},
    {kAppAbout, "&About Fremora...", "Display program information, version number and copyright\nAbout", "", "about",
     ""},
    {kHelpContactAuthor, "&Contact Author...", "", "", "mail", ""}, // prompt names the address: see CommandStatusTip
    {kHelpWebSite, "Author's &Web Site...", "", "", "web", ""},
    // Keys without a menu item (the next and previous pane have no effect in this window)
    {kNextPane, "Next Pane", "", "F6", "", ""},
    {kPrevPane, "Previous Pane", "", "Shift+F6", "", ""},
};
} // namespace

// The span covers the static array, so it stays valid for the life of the program and lists the
// entries in table order, with the keys-only entries last.
std::span<const CommandInfo> CommandTable()
{
    return kCommands;
}

// A straight search in table order: a pointer into the static array for the first entry with nID,
// or null for an id with no entry, such as kViewToolbar.
const CommandInfo* FindCommand(int nID)
{
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [nID](const CommandInfo& info) { return info.nID == nID; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

// Splits the key text at '|' and drops empty parts: "Ctrl+Z|Alt+Backspace" gives two sequences in
// that order, the first being the one the menu names, and "" gives an empty list. QKeySequence
// reads each part in its portable text form.
QList<QKeySequence> CommandKeys(const CommandInfo& info)
{
    QList<QKeySequence> keys;
    // The table's texts are narrow C strings, read as Latin-1.
    for (const QString& key : QString::fromLatin1(info.pszKeys).split(u'|', Qt::SkipEmptyParts))
        keys.append(QKeySequence(key));
    return keys;
}

// The whole prompt that both tips are cut from; for every id but the two links it is the table's
// text as it stands.
static QString FullPrompt(const CommandInfo& info)
{
    // The two links name the maker's addresses, which live with the other global texts.
    if (info.nID == kHelpContactAuthor)
        return QStringLiteral("Send an e-mail to author (%1)\nContact Author").arg(g_strMakerMail);
    if (info.nID == kHelpWebSite)
        return QStringLiteral("Visit the author's web site (%1)\nAuthor's Web Site").arg(g_strMakerWeb);
    return QString::fromLatin1(info.pszPrompt);
}

// Everything before the first newline, or the whole prompt when it has none: "Open an existing
// document\nOpen" gives "Open an existing document", and the look entries, whose prompts are
// empty, give an empty tip.
QString CommandStatusTip(const CommandInfo& info)
{
    return FullPrompt(info).section(u'\n', 0, 0);
}

// Prefers the part of the prompt after its first newline, so "Open an existing document\nOpen"
// gives "Open"; a later newline would be kept in the result.
QString CommandToolTip(const CommandInfo& info)
{
    const QString prompt = FullPrompt(info);
    // A prompt without a newline, empty ones included, has no tooltip part, so the menu text is
    // used instead: "Next Pane" comes back as it is.
    if (prompt.contains(u'\n'))
        return prompt.section(u'\n', 1);
    // Cutting at the tab drops the shortcut the menu shows, so a text like "&Print...\tCtrl+P"
    // becomes "&Print..." before its ampersands go.
    QString text = QString::fromLatin1(info.pszText).section(u'\t', 0, 0);
    // remove changes the local copy in place and returns it; every '&' goes, so "Windows &2000"
    // reads "Windows 2000".
    return text.remove(u'&');
}
