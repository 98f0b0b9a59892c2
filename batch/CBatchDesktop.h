#pragma once
// What the batch program needs of a person or the desktop: message boxes, the folder browser,
// modal dialogs, links and the wait cursor. The program uses the Qt implementation; tests
// install a scripted one, so no test waits on a modal window.
#include <QString>

class QDialog;
class QUrl;
class QWidget;

class CBatchDesktop
{
public:
    enum class Icon { Stop, Information };

    virtual ~CBatchDesktop() = default;
    /// A modal message with an OK button, titled with the program's name.
    virtual void MessageBox(QWidget* pParent, const QString& strText, Icon icon) = 0;
    /// The folder the user chose, starting at strInitial; only folders can be chosen. Empty when
    /// cancelled.
    virtual QString BrowseForFolder(QWidget* pParent, const QString& strInitial, const QString& strTitle) = 0;
    /// Runs the dialog modally; QDialog::Accepted or QDialog::Rejected.
    virtual int RunModal(QDialog& dlg) = 0;
    /// Opens a web or mail link with the desktop's program for it; false when nothing opens it.
    virtual bool OpenUrl(const QUrl& url) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

/// The desktop in use: the Qt implementation unless SetBatchDesktop installed another.
CBatchDesktop& BatchDesktop();
/// Installs pDesktop (not owned; null returns to the Qt implementation).
void SetBatchDesktop(CBatchDesktop* pDesktop);
