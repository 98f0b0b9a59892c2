#include "batch/CTaviscoApp.h"

#include "batch/CTaviscoDlg.h"

#include <QApplication>
#include <QString>
#include <QTimer>

int CTaviscoApp::InitInstance(const char* pszScreenshot)
{
    CTaviscoDlg dlg;
    if (pszScreenshot && *pszScreenshot) {
        const QString path = QString::fromLocal8Bit(pszScreenshot);
        QTimer::singleShot(1000, &dlg, [&dlg, path] {
            // A message the window shows as it starts is what the picture shows, and it closes
            // with the window.
            QWidget* pShown = QApplication::activeModalWidget();
            (pShown ? pShown : &dlg)->grab().save(path);
            if (auto* pMessage = qobject_cast<QDialog*>(pShown); pMessage && pMessage != &dlg)
                pMessage->reject();
            dlg.reject();
        });
    }
    dlg.exec();
    return 0;
}
