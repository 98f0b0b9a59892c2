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
class QEventLoop;

/// Runs a service on a worker thread while the dialog shows "HEADLINE: step n of m" and offers
/// Cancel. The window of the parent and the windows it belongs to go on repainting and
/// resizing, but their input is dropped, never delivered later, and no shortcut runs. A request
/// to close one of them asks m_strCloseQuestion: Yes cancels the service and closes that window
/// once the service has ended. (Qt's own window modality would drop that request unasked.)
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
    /// The dialog whose service runs now; null when none does.
    static CDlgNetProgress* Running();

    QString m_strCloseQuestion; ///< asked when a blocked window is to be closed
    QLabel m_ctlText;
    QProgressBar m_ctlProgress;
    QPushButton m_ctlCancel;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void reject() override; ///< Esc cancels the service

private:
    void ShowStep(int nStep, int nSteps);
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
    std::vector<QPointer<QWidget>> m_blocked;    ///< the parent's window and the windows above it
    std::vector<QPointer<QWidget>> m_closeAfter; ///< closed once the service has ended
};
