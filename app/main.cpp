// Fremora's entry point.
#include "app/CFremoraApp.h"
#include "app/CMainFrame.h"

#include <QApplication>
#include <QTimer>

#include <malloc.h>

int main(int argc, char* argv[])
{
    // Spectrum planes of tens of megabytes are freed and allocated again with every step; kept
    // in the heap instead of being mapped and unmapped each time, the next step reuses them.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);

    QApplication application(argc, argv);
    CFremoraApp app;
    if (!app.InitInstance(QApplication::arguments()))
        return 1;

    // Without a display the start script asks for a picture of the window and an exit.
    const QString strShot = qEnvironmentVariable("FREMORA_SCREENSHOT");
    if (!strShot.isEmpty())
    {
        QTimer::singleShot(1500, &application, [strShot] {
            if (g_pMainFrame)
                g_pMainFrame->grab().save(strShot);
            QApplication::quit();
        });
    }
    return application.exec();
}
