#pragma once
// What needs a person or the desktop: message boxes, file dialogs, modal dialogs, the wait
// cursor, the clipboard and opening a document or link. The program uses the Qt implementation;
// tests install a scripted one, so no test waits on a modal window.
#include <QString>

class QDialog;
class QImage;
class QPrinter;
class QUrl;
class QWidget;

class CDesktop
{
public:
    enum class Icon { Error, Warning, Information };
    enum class SaveAnswer { Save, Discard, Cancel };

    virtual ~CDesktop() = default;
    /// A modal message with an OK button.
    virtual void MessageBox(const QString& strText, Icon icon = Icon::Error) = 0;
    /// Asks strText with the buttons Save, Discard and Cancel; Esc and closing the box cancel.
    virtual SaveAnswer AskSaveChanges(const QString& strText) = 0;
    /// A modal question with Yes and No buttons; true for Yes.
    virtual bool Question(const QString& strText) = 0;
    /// Ends the Yes-or-No question being asked, if any, as if answered No: for code that runs
    /// while the question waits and makes it pointless. Nothing happens when none is asked.
    virtual void EndQuestion() {}
    /// The file the user chose to open; empty when cancelled.
    virtual QString GetOpenFileName(QWidget* pParent) = 0;
    /// The path the user chose to save to, starting at strSuggested; empty when cancelled.
    virtual QString GetSaveFileName(QWidget* pParent, const QString& strSuggested) = 0;
    /// Runs the dialog modally; QDialog::Accepted or QDialog::Rejected.
    virtual int RunModal(QDialog& dlg) = 0;
    /// The print dialog of a one-page job for printer, which takes the user's choices; false
    /// when cancelled.
    virtual bool RunPrintDialog(QPrinter& printer, QWidget* pParent) = 0;
    /// Puts the image on the clipboard; false when the clipboard cannot take it.
    virtual bool SetClipboardImage(const QImage& image) = 0;
    /// Opens a file or link with the desktop's program for it; false when nothing opens it or
    /// the file does not exist.
    virtual bool OpenUrl(const QUrl& url) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

/// The desktop in use: the Qt implementation unless SetDesktop installed another.
CDesktop& Desktop();
/// Installs pDesktop (not owned; null returns to the Qt implementation).
void SetDesktop(CDesktop* pDesktop);

/// The wait cursor for the life of the object.
class CWaitCursor
{
public:
    CWaitCursor() { Desktop().BeginWaitCursor(); }
    ~CWaitCursor() { Desktop().EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
