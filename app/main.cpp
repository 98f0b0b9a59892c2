// Fremora's entry point.
#include "app/CFremoraApp.h"
#include "app/CMainFrame.h"

#include "platform/FilePath.h"
#include "platform/ProcessHeap.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[])
{
    SetUpProcessHeap();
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
    CFremoraApp app;
    if (!app.InitInstance(arguments))
        return 1;
    if (bShotTaken)
        return 0; // taken during a start-up message, whose loop the exit ended
    return application.exec();
}
