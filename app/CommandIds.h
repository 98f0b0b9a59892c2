#pragma once
// Command, string and control ids of Fremora. They are the numbers menus, toolbars, accelerators
// and the settings (the application look) use, so they never change.

namespace cmd {
// Framework commands
constexpr int kFileOpen = 57601;
constexpr int kFileSave = 57603;
constexpr int kFileSaveAs = 57604;
constexpr int kFilePrint = 57607;
constexpr int kFileMruFirst = 57616; ///< "Recent File": the first of six entries
constexpr int kFileMruLast = 57621;
constexpr int kEditCopy = 57634;
constexpr int kEditCut = 57635;
constexpr int kEditPaste = 57637;
constexpr int kEditUndo = 57643;
constexpr int kEditRedo = 57644;
constexpr int kAppAbout = 57664;
constexpr int kAppExit = 57665;
constexpr int kNextPane = 57680;
constexpr int kPrevPane = 57681;
constexpr int kViewToolbar = 59392; ///< "Toolbars and Docking Windows" (replaced by the toolbar list)
constexpr int kViewStatusBar = 59393;

// Frame commands
constexpr int kViewCustomize = 126;
constexpr int kLookFirst = 205;
constexpr int kLookWindows2000 = 205;
constexpr int kLookOfficeXP = 206;
constexpr int kLookWindowsXP = 207;
constexpr int kLookOffice2003 = 208;
constexpr int kLookVS2005 = 209;
constexpr int kLookVS2008 = 210;
constexpr int kLookOffice2007Blue = 215;
constexpr int kLookOffice2007Black = 216;
constexpr int kLookOffice2007Silver = 217;
constexpr int kLookOffice2007Aqua = 218;
constexpr int kLookWindows7 = 219;
constexpr int kLookLast = 219;
constexpr int kLookDefault = kLookOffice2007Black;

// Status bar panes
constexpr int kPaneCursorX = 307;
constexpr int kPaneCursorY = 308;
constexpr int kPaneZoom = 309;

// Document commands
constexpr int kDesignLowPass = 32772;
constexpr int kDesignHighPass = 32774;
constexpr int kDesignBandPass = 32777;
constexpr int kDesignBandReject = 32779;
constexpr int kCreateFinalImage = 32811;
constexpr int kRestorePowerSpectrum = 32832;
constexpr int kViewImageWindow = 32828;
constexpr int kViewPowerSpectrumWindow = 32829;
constexpr int kFileRevert = 32843;
constexpr int kEditRGBToYBR = 32847;
constexpr int kEditYBRToRGB = 32848;

// Application commands
constexpr int kToolPanHand = 32789;
constexpr int kToolZoomInOut = 32790;
constexpr int kToolZoomWindow = 32793;
constexpr int kToolDynamicZoom = 32794;
constexpr int kToolSelectionRectangle = 32798;
constexpr int kToolSelectionEllipse = 32799;
constexpr int kToolFreeHand = 32800;
constexpr int kToolBrush = 32812;
constexpr int kToolLevelWindow = 32860;
constexpr int kHelpContactAuthor = 32856;
constexpr int kHelpWebSite = 32857;
constexpr int kHelpManual = 32858;
constexpr int kFileDicomPrint = 32861;
constexpr int kDicomPrinterSetup = 32862;
constexpr int kFileSendToArchive = 32863;
constexpr int kDicomArchiveSetup = 32864;

// View commands
constexpr int kClearSelectedArea = 32834;
constexpr int kDeselect = 32837;
constexpr int kInvertSelection = 32852;
constexpr int kBrushSize1 = 32824; ///< 1/2x
constexpr int kBrushSize2 = 32821; ///< 1x
constexpr int kBrushSize3 = 32842; ///< 3/2x
constexpr int kBrushSize4 = 32822; ///< 2x
constexpr int kBrushSize5 = 32840; ///< 3x
constexpr int kBrushSize6 = 32823; ///< 4x
constexpr int kZoomActualSize = 32801;
constexpr int kZoomIn = 32802;
constexpr int kZoomOut = 32803;
constexpr int kZoomFitOnScreen = 32804;
constexpr int kZoomFitWidth = 32805;
constexpr int kZoomFitHeight = 32806;
constexpr int kViewOriginalImage = 32781;
constexpr int kViewProcessedImage = 32783;
constexpr int kViewOriginalAndProcessed = 32787;
} // namespace cmd

/// Mouse tools of both image views (value 5 is not used).
enum : int {
    TOOL_PAN = 1,
    TOOL_LEVEL_WINDOW = 2,
    TOOL_BRUSH = 3,
    TOOL_SELECTION_RECTANGLE = 4,
    TOOL_ZOOM_IN_OUT = 6,
    TOOL_ZOOM_WINDOW = 7,
    TOOL_DYNAMIC_ZOOM = 8,
    TOOL_SELECTION_ELLIPSE = 9,
    TOOL_FREE_HAND = 10,
};
