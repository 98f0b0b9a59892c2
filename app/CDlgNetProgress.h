#pragma once
// The progress of a network service running on a worker thread: its steps and Cancel, in a
// dialog that is modal to the window it was started from.
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

class MCNetControl;
class QAbstractNativeEventFilter;
class QEventLoop;

/// Runs a service on a worker thread while the dialog shows "HEADLINE: step n of m" and offers
/// Cancel. The window of the parent and the windows it belongs to go on repainting and
/// resizing, but their input is dropped, never delivered later, and no shortcut runs. A request
/// to close one of them asks m_strCloseQuestion: Yes cancels the service, and that window is
/// closed once the service has ended and the dialog goes (so after the caller has shown the
/// result). When the service ends while the question is open, the question goes away and the
/// window is closed all the same, as asked. (Qt's own window modality would drop that request
/// unasked.)
class CDlgNetProgress : public QDialog
{
    Q_OBJECT
public:
    CDlgNetProgress(QWidget* pParent, const QString& strCaption, const QString& strHeadline);
    ~CDlgNetProgress() override;

    /// Runs work on a worker thread with the dialog shown, and returns work's result once the
    /// worker has ended. Also when the application is told to quit meanwhile, the service is
    /// cancelled and awaited first. False, without running it, when no thread can be had.
    bool Run(const std::function<bool(MCNetControl&)>& work);
    /// Tells the service to stop; the dialog stays until it has.
    void OnCancel();
    bool WasCancelled() const { return m_bCancelled; }
    /// Whether a window is to be closed once the dialog goes.
    bool WasCloseAsked() const { return !m_closeAfter.empty(); }
    /// Closes the windows whose closing was asked while the service ran (also done when the
    /// dialog goes); call it once the result has been shown.
    void CloseAskedWindows();
    /// The dialog whose service runs now; null when none does.
    static CDlgNetProgress* Running();
    /// The blocked window whose native window is nWindowId; null when none is.
    QWidget* BlockedWindowOf(quintptr nWindowId) const;
    /// Asks about closing pWindow (a blocked window) once the present event has been handled.
    void PostCloseRequest(QWidget* pWindow);

    QString m_strCloseQuestion; ///< asked when a blocked window is to be closed
    /// Shown under the steps once the service reports its work done (a print: "The film was
    /// printed."); from then on Cancel only cuts the closing short.
    QString m_strWorkDoneText;
    QLabel m_ctlText;
    QLabel m_ctlWorkDone;
    QProgressBar m_ctlProgress;
    QPushButton m_ctlCancel;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void reject() override; ///< Esc cancels the service

private:
    void ShowStep(int nStep, int nSteps);
    void ShowWorkDone();
    void OnFinished();
    bool IsBlockedWindow(const QWidget* pWindow) const;
    /// Whether pObject (a widget, a window or an action) belongs to a blocked window.
    bool IsBlocked(const QObject* pObject) const;
    void CloseRequested(QWidget* pWindow);

    QString m_strHeadline;
    std::unique_ptr<MCNetControl> m_pControl;
    QEventLoop* m_pLoop = nullptr;
    bool m_bFinished = false;
    bool m_bCancelled = false;
    bool m_bWorkDone = false;
    bool m_bAsking = false;                   ///< the close question is open
    std::vector<QPointer<QWidget>> m_blocked; ///< the parent's window and the windows above it
    /// Hears the window system's close requests that Qt drops for windows a modal dialog
    /// blocks (the main window under the DICOM Print dialog during an Echo); null when the
    /// window system is not one it reads.
    std::unique_ptr<QAbstractNativeEventFilter> m_pCloseFilter;
    std::vector<QPointer<QWidget>> m_closeAfter; ///< closed once the service has ended
};
