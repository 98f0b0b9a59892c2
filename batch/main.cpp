// Tavisco's entry point: the dialog without arguments, a batch from the command line with them.
#include "batch/CBatchCommand.h"
#include "batch/CTaviscoApp.h"
#include "platform/DisplayCheck.h"
#include "platform/FilePath.h"
#include "platform/ProcessHeap.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    SetUpProcessHeap();
    // Before any thread: the dialog's toolkit starts threads of its own, which would keep
    // arenas the workers could later be handed instead of the main heap.
    ShareOneHeapAcrossThreads();
    if (argc > 1) {
        // No display is needed or touched: the batch runs on a core application.
        QCoreApplication application(argc, argv);
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << DecodeFilePath(argv[i]); // folder names keep every byte
        // A batch stops on SIGINT and SIGTERM between its files; the other actions end at once.
        return TaviscoCommandMain(args, stdout, stderr, true);
    }
    // Qt's own answer to a missing display is an abort with a page about its plug-ins.
    if (DisplayMissing(argc, argv, CurrentDisplayEnvironment())) {
        std::fputs("Tavisco needs a display (DISPLAY or WAYLAND_DISPLAY is not set); give a FOLDER to filter "
                   "without a window\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    CTaviscoApp app;
    // Without a display the start script asks for a picture of the window and an exit.
    return app.InitInstance(std::getenv("TAVISCO_SCREENSHOT"));
}
