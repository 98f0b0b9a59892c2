#include "app/CDlgNetProgress.h"

#include "app/CDesktop.h"
#include "netprint/MCNetControl.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#ifdef FREMORA_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {
CDlgNetProgress* s_pRunning = nullptr;

/// Input of every kind a person can give a window.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return true;
    default: return false;
    }
}

#ifdef FREMORA_HAVE_XCB
/// The atom of name on the connection; XCB_ATOM_NONE when it cannot be had.
xcb_atom_t InternAtom(xcb_connection_t* pConnection, const char* pszName)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pszName)),
                                                            pszName);
    xcb_intern_atom_reply_t* pReply = xcb_intern_atom_reply(pConnection, cookie, nullptr);
    const xcb_atom_t atom = pReply ? pReply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(pReply);
    return atom;
}

/// Turns the X11 window manager's close request (WM_DELETE_WINDOW) for a blocked window into
/// the progress dialog's question. Qt drops that request for a window a modal dialog blocks, so
/// it is taken here, before Qt sees it, for every blocked window alike.
class CCloseRequestFilter final : public QAbstractNativeEventFilter
{
public:
    CCloseRequestFilter(CDlgNetProgress* pProgress, xcb_atom_t atomProtocols, xcb_atom_t atomDelete)
        : m_pProgress(pProgress), m_atomProtocols(atomProtocols), m_atomDelete(atomDelete)
    {}
    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* pEvent = static_cast<const xcb_generic_event_t*>(pMessage);
        if ((pEvent->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* pClient = static_cast<const xcb_client_message_event_t*>(pMessage);
        if (pClient->format != 32 || pClient->type != m_atomProtocols || pClient->data.data32[0] != m_atomDelete)
            return false;
        QWidget* pWindow = m_pProgress->BlockedWindowOf(pClient->window);
        if (!pWindow)
            return false;
        m_pProgress->PostCloseRequest(pWindow);
        return true;
    }

private:
    CDlgNetProgress* m_pProgress;
    xcb_atom_t m_atomProtocols;
    xcb_atom_t m_atomDelete;
};

std::unique_ptr<QAbstractNativeEventFilter> MakeCloseFilter(CDlgNetProgress* pProgress)
{
    auto* pX11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* pConnection = pX11 ? pX11->connection() : nullptr;
    if (!pConnection)
        return nullptr;
    const xcb_atom_t protocols = InternAtom(pConnection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = InternAtom(pConnection, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return nullptr;
    return std::make_unique<CCloseRequestFilter>(pProgress, protocols, deleteWindow);
}
#else
std::unique_ptr<QAbstractNativeEventFilter> MakeCloseFilter(CDlgNetProgress*)
{
    return nullptr;
}
#endif
} // namespace

CDlgNetProgress::CDlgNetProgress(QWidget* pParent, const QString& strCaption, const QString& strHeadline)
    : QDialog(pParent), m_ctlText(strHeadline), m_ctlCancel(QStringLiteral("Cancel")), m_strHeadline(strHeadline),
      m_pControl(std::make_unique<MCNetControl>())
{
    setWindowTitle(strCaption);
    m_ctlProgress.setRange(0, 1);
    m_ctlProgress.setValue(0);
    m_ctlProgress.setTextVisible(false);
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(&m_ctlCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(&m_ctlText);
    pLayout->addWidget(&m_ctlProgress);
    pLayout->addWidget(&m_ctlWorkDone);
    m_ctlWorkDone.hide();
    pLayout->addLayout(pButtons);
    setMinimumWidth(360);
    connect(&m_ctlCancel, &QPushButton::clicked, this, &CDlgNetProgress::OnCancel);
}

CDlgNetProgress::~CDlgNetProgress()
{
    if (s_pRunning == this)
        s_pRunning = nullptr;
    CloseAskedWindows();
}

void CDlgNetProgress::CloseAskedWindows()
{
    for (const QPointer<QWidget>& pWindow : m_closeAfter) {
        if (!pWindow)
            continue;
        // The dialogs above the window (the one the service was started from) go first, at
        // once; the window itself once they have returned to whatever ran them.
        bool bAbove = false;
        for (const QPointer<QWidget>& pAbove : m_blocked) {
            if (pAbove == pWindow)
                break;
            if (pAbove && pAbove->isVisible()) {
                pAbove->close();
                bAbove = true;
            }
        }
        QTimer::singleShot(bAbove ? 10 : 0, pWindow, [pWindow] {
            if (pWindow)
                pWindow->close();
        });
    }
    m_closeAfter.clear();
}

CDlgNetProgress* CDlgNetProgress::Running()
{
    return s_pRunning;
}

bool CDlgNetProgress::Run(const std::function<bool(MCNetControl&)>& work)
{
    m_blocked.clear();
    for (QWidget* pWindow = parentWidget() ? parentWidget()->window() : nullptr; pWindow;
         pWindow = pWindow->parentWidget() ? pWindow->parentWidget()->window() : nullptr)
        m_blocked.emplace_back(pWindow);
    // Steps come from the worker; they are shown on this thread, and dropped with the dialog.
    m_pControl->m_onStep = [this](int nStep, int nSteps) {
        QMetaObject::invokeMethod(
            this, [this, nStep, nSteps] { ShowStep(nStep, nSteps); }, Qt::QueuedConnection);
    };
    m_pControl->m_onWorkDone = [this] {
        QMetaObject::invokeMethod(
            this, [this] { ShowWorkDone(); }, Qt::QueuedConnection);
    };
    bool bResult = false;
    std::thread worker;
    try {
        worker = std::thread([this, &work, &bResult] {
            bResult = work(*m_pControl);
            QMetaObject::invokeMethod(
                this, [this] { OnFinished(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return false;
    }
    s_pRunning = this;
    qApp->installEventFilter(this);
    m_pCloseFilter = MakeCloseFilter(this);
    if (m_pCloseFilter)
        qApp->installNativeEventFilter(m_pCloseFilter.get());
    show();
    QEventLoop loop;
    m_pLoop = &loop;
    if (!m_bFinished)
        loop.exec(QEventLoop::DialogExec);
    m_pLoop = nullptr;
    // An application told to quit ends every loop: the service is stopped, and awaited, before
    // anything it uses can go.
    if (!m_bFinished)
        m_pControl->Cancel();
    worker.join();
    qApp->removeEventFilter(this);
    if (m_pCloseFilter) {
        qApp->removeNativeEventFilter(m_pCloseFilter.get());
        m_pCloseFilter.reset();
    }
    s_pRunning = nullptr;
    hide();
    return bResult;
}

void CDlgNetProgress::OnFinished()
{
    m_bFinished = true;
    // A close question asked meanwhile has lost its point; the window is closed as asked.
    if (m_bAsking)
        Desktop().EndQuestion();
    if (m_pLoop)
        m_pLoop->quit();
}

void CDlgNetProgress::ShowWorkDone()
{
    m_bWorkDone = true;
    // Nothing is left to cancel of the print itself.
    m_ctlCancel.setEnabled(false);
    if (m_strWorkDoneText.isEmpty())
        return;
    m_ctlWorkDone.setText(m_strWorkDoneText);
    m_ctlWorkDone.show();
}

void CDlgNetProgress::ShowStep(int nStep, int nSteps)
{
    if (m_bCancelled)
        return;
    m_ctlText.setText(QStringLiteral("%1: step %2 of %3").arg(m_strHeadline).arg(nStep).arg(nSteps));
    m_ctlProgress.setRange(0, nSteps);
    m_ctlProgress.setValue(nStep - 1); // the steps done
}

void CDlgNetProgress::OnCancel()
{
    if (m_bCancelled || m_bFinished)
        return;
    m_bCancelled = true;
    m_pControl->Cancel();
    m_ctlText.setText(m_strHeadline
                      + (m_bWorkDone ? QStringLiteral(": ending the clean-up...") : QStringLiteral(": cancelling...")));
    m_ctlCancel.setEnabled(false);
}

void CDlgNetProgress::closeEvent(QCloseEvent* pEvent)
{
    // The dialog goes when the service has ended, not before.
    pEvent->ignore();
    OnCancel();
}

void CDlgNetProgress::reject()
{
    OnCancel();
}

bool CDlgNetProgress::IsBlockedWindow(const QWidget* pWindow) const
{
    return std::any_of(m_blocked.begin(), m_blocked.end(),
                       [pWindow](const QPointer<QWidget>& p) { return p && p.data() == pWindow; });
}

bool CDlgNetProgress::IsBlocked(const QObject* pObject) const
{
    if (const auto* pWidget = qobject_cast<const QWidget*>(pObject))
        return IsBlockedWindow(pWidget->window());
    if (const auto* pWindow = qobject_cast<const QWindow*>(pObject))
        return std::any_of(m_blocked.begin(), m_blocked.end(),
                           [pWindow](const QPointer<QWidget>& p) { return p && p->windowHandle() == pWindow; });
    // The commands' actions answer their keys wherever the focus is.
    return qobject_cast<const QAction*>(pObject) != nullptr;
}

QWidget* CDlgNetProgress::BlockedWindowOf(quintptr nWindowId) const
{
    for (const QPointer<QWidget>& pWindow : m_blocked)
        if (pWindow && pWindow->windowHandle() && pWindow->windowHandle()->winId() == nWindowId)
            return pWindow;
    return nullptr;
}

void CDlgNetProgress::PostCloseRequest(QWidget* pWindow)
{
    const QPointer<QWidget> pAsked(pWindow);
    QTimer::singleShot(0, this, [this, pAsked] {
        if (pAsked && s_pRunning == this)
            CloseRequested(pAsked);
    });
}

void CDlgNetProgress::CloseRequested(QWidget* pWindow)
{
    const QPointer<QWidget> pAsked(pWindow);
    if (!m_bFinished && !m_bCancelled && !m_bAsking) {
        m_bAsking = true;
        const bool bYes = Desktop().Question(m_strCloseQuestion);
        m_bAsking = false;
        // Ended by the service's end, the question counts for nothing: the window closes.
        if (!bYes && !m_bFinished)
            return;
    } else if (m_bAsking) {
        return; // asked already
    }
    OnCancel();
    if (pAsked)
        m_closeAfter.emplace_back(pAsked);
}

bool CDlgNetProgress::eventFilter(QObject* pObject, QEvent* pEvent)
{
    const QEvent::Type type = pEvent->type();
    if (IsUserInput(type) || type == QEvent::Shortcut) {
        if (IsBlocked(pObject))
            return true; // dropped: not acted on now, nor later
    } else if (type == QEvent::ShortcutOverride) {
        // Taken here, a key pressed in a blocked window runs no shortcut.
        if (IsBlocked(pObject)) {
            pEvent->accept();
            return true;
        }
    } else if (type == QEvent::Close) {
        auto* pWidget = qobject_cast<QWidget*>(pObject);
        if (pWidget && pWidget->isWindow() && IsBlockedWindow(pWidget)) {
            pEvent->ignore();
            CloseRequested(pWidget);
            return true;
        }
    } else if (type == QEvent::WindowActivate) {
        // A blocked window that comes to the front hands the keyboard on to the dialog.
        auto* pWidget = qobject_cast<QWidget*>(pObject);
        if (pWidget && pWidget->isWindow() && IsBlockedWindow(pWidget))
            QTimer::singleShot(0, this, [this] {
                QWidget* pModal = QApplication::activeModalWidget();
                if (isVisible() && (!pModal || IsBlockedWindow(pModal))) {
                    raise();
                    activateWindow();
                }
            });
    }
    return QDialog::eventFilter(pObject, pEvent);
}
