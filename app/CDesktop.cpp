#include "app/CDesktop.h"

#include "app/AppTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QUrl>

namespace {

/// Opens a file with the desktop's opener and tells whether a program took it. The opener
/// (xdg-open) says "no method available" on standard error alone and exits with a failure when
/// nothing opens the file, so it is waited for a moment: an early failure is reported, an
/// opener still running then has a program running in its place (a generic opener runs the
/// viewer itself). The process is left to run beyond the program and deletes itself when
/// it ends.
bool OpenLocalFile(const QString& strPath)
{
    auto* pOpener = new QProcess;
    QObject::connect(pOpener, &QProcess::finished, pOpener, &QObject::deleteLater);
    pOpener->setProcessChannelMode(QProcess::ForwardedChannels);
    pOpener->setStandardInputFile(QProcess::nullDevice());
    pOpener->start(QStringLiteral("xdg-open"), {strPath});
    if (!pOpener->waitForStarted(5000)) {
        delete pOpener;
        return false;
    }
    if (!pOpener->waitForFinished(3000))
        return true; // a viewer runs in its place
    const bool bOpened = pOpener->exitStatus() == QProcess::NormalExit && pOpener->exitCode() == 0;
    pOpener->deleteLater();
    return bOpened;
}

class CQtDesktop final : public CDesktop
{
public:
    void MessageBox(const QString& strText, Icon icon) override
    {
        const QMessageBox::Icon qtIcon = icon == Icon::Error     ? QMessageBox::Critical
                                         : icon == Icon::Warning ? QMessageBox::Warning
                                                                 : QMessageBox::Information;
        QMessageBox box(qtIcon, g_strProductName, strText, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
    SaveAnswer AskSaveChanges(const QString& strText) override
    {
        QMessageBox box(QMessageBox::Warning, g_strProductName, strText,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QApplication::activeWindow());
        // The same three words whatever the desktop's theme calls the buttons.
        box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        box.exec();
        const QAbstractButton* pClicked = box.clickedButton();
        if (pClicked == box.button(QMessageBox::Save))
            return SaveAnswer::Save;
        if (pClicked == box.button(QMessageBox::Discard))
            return SaveAnswer::Discard;
        return SaveAnswer::Cancel;
    }
    bool Question(const QString& strText) override
    {
        QMessageBox box(QMessageBox::Question, g_strProductName, strText, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::No);
        QPointer<QMessageBox> pOuter = m_pQuestion;
        m_pQuestion = &box;
        const int answer = box.exec();
        m_pQuestion = pOuter;
        return answer == QMessageBox::Yes;
    }
    void EndQuestion() override
    {
        if (m_pQuestion)
            m_pQuestion->done(QMessageBox::No);
    }
    QString GetOpenFileName(QWidget* pParent) override
    {
        return QFileDialog::getOpenFileName(pParent, QStringLiteral("Open"), QString(),
                                            QStringLiteral("All Files (*)"));
    }
    QString GetSaveFileName(QWidget* pParent, const QString& strSuggested) override
    {
        return QFileDialog::getSaveFileName(pParent, QStringLiteral("Save As"), strSuggested,
                                            QStringLiteral("All Files (*)"));
    }
    int RunModal(QDialog& dlg) override { return dlg.exec(); }
    bool RunPrintDialog(QPrinter& printer, QWidget* pParent) override
    {
        QPrintDialog dlg(&printer, pParent);
        dlg.setMinMax(1, 1);
        return dlg.exec() == QDialog::Accepted;
    }
    bool SetClipboardImage(const QImage& image) override
    {
        QClipboard* pClipboard = QGuiApplication::clipboard();
        if (!pClipboard || image.isNull())
            return false;
        pClipboard->setImage(image);
        return true;
    }
    bool OpenUrl(const QUrl& url) override
    {
        // The desktop's opener starts a viewer for any path and reports nothing when the file
        // is missing: a missing file is refused here, so the caller can say so.
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile())
            return false;
        if (url.isLocalFile())
            return OpenLocalFile(url.toLocalFile());
        return QDesktopServices::openUrl(url);
    }
    void BeginWaitCursor() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void EndWaitCursor() override { QApplication::restoreOverrideCursor(); }

private:
    QPointer<QMessageBox> m_pQuestion; ///< the question being asked; null when none is
};

CQtDesktop g_qtDesktop;
CDesktop* g_pDesktop = nullptr;
} // namespace

CDesktop& Desktop()
{
    return g_pDesktop ? *g_pDesktop : g_qtDesktop;
}

void SetDesktop(CDesktop* pDesktop)
{
    g_pDesktop = pDesktop;
}
