#pragma once
// Whether a window can be shown at all, asked before Qt chooses its platform: Qt's own answer
// to a missing display is an abort with a page about platform plug-ins.

/// What decides whether a display is there: the environment's values, null or empty when unset.
struct DisplayEnvironment
{
    const char* pszDisplay = nullptr;        ///< DISPLAY
    const char* pszWaylandDisplay = nullptr; ///< WAYLAND_DISPLAY
    const char* pszQtPlatform = nullptr;     ///< QT_QPA_PLATFORM
};

/// This process's environment.
DisplayEnvironment CurrentDisplayEnvironment();

/// True when Qt would start a desktop platform (X11 or Wayland: its default, or named by
/// -platform or --platform in argv, else by QT_QPA_PLATFORM) and neither DISPLAY nor
/// WAYLAND_DISPLAY is set. A platform that draws without a display (offscreen, vnc, eglfs...)
/// anywhere in the chosen list counts as a display, so tests and screenshots still start.
bool DisplayMissing(int argc, char* const argv[], const DisplayEnvironment& env);
