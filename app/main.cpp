// Fremora's entry point.
#include "app/CFremoraApp.h"
#include "app/CMainFrame.h"

#include "platform/DisplayCheck.h"
#include "platform/FilePath.h"
#include "platform/ProcessHeap.h"
#include "platform/SettingsFile.h"
#include "platform/Version.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

enum class InfoRequest { None, Help, Version };

// --help and --version are answered before any window or display is needed. Qt's own options
// may come first; after "--" every argument is a file name.
InfoRequest FindInfoRequest(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return InfoRequest::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

int PrintInfo(InfoRequest request, int argc, char* argv[])
{
    if (request == InfoRequest::Version) {
        std::printf("Fremora %s\n", FREMORA_VERSION_STRING);
        return 0;
    }
    // Where the settings and the manual are, as this executable finds them.
    QCoreApplication application(argc, argv);
    // Named without being opened: whatever stands there is not read for the help.
    const QString strSettings = StoredSettingsFiles(QStringLiteral("Fremora")).front();
    const QString strText =
        QStringLiteral("Usage: Fremora [OPTION] [FILE]\n"
                       "Frequency-domain filtering of one image: opens FILE (a DICOM file or a picture such as\n"
                       "PNG, JPEG, BMP or TIFF) in the main window, or starts with an empty window.\n"
                       "\n"
                       "  -h, --help     show this help and exit\n"
                       "  --version      show the version and exit\n"
                       "  --             end of options: the next argument is a file name\n"
                       "\n"
                       "Example: Fremora /data/ct/slice-001.dcm\n"
                       "\n"
                       "Settings: %1\n"
                       "Manual:   %2\n")
            .arg(QDir::toNativeSeparators(strSettings), QDir::toNativeSeparators(CFremoraApp::ManualPath()));
    std::fputs(strText.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    SetUpProcessHeap();
    if (const InfoRequest request = FindInfoRequest(argc, argv); request != InfoRequest::None)
        return PrintInfo(request, argc, argv);
    // Qt's own answer to a missing display is an abort with a page about its plug-ins.
    if (DisplayMissing(argc, argv, CurrentDisplayEnvironment())) {
        std::fputs("Fremora needs a display (DISPLAY or WAYLAND_DISPLAY is not set)\n", stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // Without a display the start script asks for a picture of the window and an exit. The
    // timer runs also while a start-up message waits for its OK, which it then shows.
    const QString strShot = qEnvironmentVariable("FREMORA_SCREENSHOT");
    bool bShotTaken = false;
    if (!strShot.isEmpty()) {
        QTimer::singleShot(2000, &application, [strShot, &bShotTaken] {
            bShotTaken = true;
            QWidget* pShown = QApplication::activeModalWidget();
            if (!pShown)
                pShown = g_pMainFrame;
            if (pShown)
                pShown->grab().save(strShot);
            QApplication::exit(0);
        });
    }
    // The arguments as the system's bytes (QApplication has taken its own options out of argv):
    // a file name that is not UTF-8 still names its file.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(DecodeFilePath(argv[i]));
    if (arguments.size() > 1 && arguments.at(1) == QStringLiteral("--"))
        arguments.removeAt(1);
    CFremoraApp app;
    if (!app.InitInstance(arguments))
        return 1;
    if (bShotTaken)
        return 0; // taken during a start-up message, whose loop the exit ended
    return application.exec();
}
