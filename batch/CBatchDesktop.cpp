/*
 * Routes the batch program's message boxes, folder browsing, modal dialogs, links and wait cursor
 * to Qt, unless SetBatchDesktop has installed another desktop in its place.
 */
#include "batch/CBatchDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace {

class CQtBatchDesktop final : public CBatchDesktop
{
public:
    void MessageBox(QWidget* pParent, const QString& strText, Icon icon) override
    {
        // Icon::Stop shows as a critical box; any other icon shows as information.
        QMessageBox box(icon == Icon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                        QStringLiteral("Tavisco"), strText, QMessageBox::Ok, pParent);
        box.exec();
    }
    QString BrowseForFolder(QWidget* pParent, const QString& strInitial, const QString& strTitle) override
    {
        return QFileDialog::getExistingDirectory(pParent, strTitle, strInitial, QFileDialog::ShowDirsOnly);
    }
    int RunModal(QDialog& dlg) override { return dlg.exec(); }
    bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    // Qt stacks override cursors, so each Begin must be matched by exactly one End.
    void BeginWaitCursor() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void EndWaitCursor() override { QApplication::restoreOverrideCursor(); }
};

CQtBatchDesktop g_qtDesktop;
// Null means no desktop is installed, and the Qt one above serves.
CBatchDesktop* g_pDesktop = nullptr;

} // namespace

CBatchDesktop& BatchDesktop()
{
    return g_pDesktop ? *g_pDesktop : g_qtDesktop;
}

void SetBatchDesktop(CBatchDesktop* pDesktop)
{
    g_pDesktop = pDesktop;
}
