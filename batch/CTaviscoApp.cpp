#include "batch/CTaviscoApp.h"

#include "batch/CTaviscoDlg.h"

#include <QString>
#include <QTimer>

int CTaviscoApp::InitInstance(const char* pszScreenshot)
{
    CTaviscoDlg dlg;
    if (pszScreenshot && *pszScreenshot) {
        const QString path = QString::fromLocal8Bit(pszScreenshot);
        QTimer::singleShot(1000, &dlg, [&dlg, path] {
            dlg.grab().save(path);
            dlg.reject();
        });
    }
    dlg.exec();
    return 0;
}
