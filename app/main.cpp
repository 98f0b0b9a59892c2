// Fremora's entry point.
#include "app/CFremoraApp.h"
#include "app/CMainFrame.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <malloc.h>

int main(int argc, char* argv[])
{
    // Spectrum planes of tens of megabytes are freed and allocated again with every step; kept
    // in the heap instead of being mapped and unmapped each time, the next step reuses them.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);

    QApplication application(argc, argv);
    // Without a display the start script asks for a picture of the window and an exit. The
    // timer runs also while a start-up message waits for its OK, which it then shows.
    const QString strShot = qEnvironmentVariable("FREMORA_SCREENSHOT");
    bool bShotTaken = false;
    if (!strShot.isEmpty())
    {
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
    CFremoraApp app;
    if (!app.InitInstance(QApplication::arguments()))
        return 1;
    if (bShotTaken)
        return 0; // taken during a start-up message, whose loop the exit ended
    return application.exec();
}
