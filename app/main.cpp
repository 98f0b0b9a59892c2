// Fremora's entry point.
#include "app/CFremoraApp.h"
#include "app/CMainFrame.h"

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
