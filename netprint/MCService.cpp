/*
 * Runs one DICOM network connection. MCService joins a transport, an association and a per-service
 * log, and takes a number for the service from a process-wide counter. When it is destroyed it
 * closes the association and completes the log with byte counts and elapsed seconds. MCServiceCU
 * is the calling side: it writes a log header on construction, and its Connect checks both AE
 * titles and the port, resolves the host while watching for cancellation, opens the transport, and
 * records a reason for each failure. GetLocalIPAddress supplies the address shown in the header.
 */
#include "netprint/MCService.h"

#include "netprint/MCNetControl.h"
#include "netprint/MCNetEnvironment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

// Services are numbered from 1 upward because of the pre-increment under g_hServiceNumberMutex.
int g_nServiceNumber = 0;
std::recursive_mutex g_hServiceNumberMutex;

namespace {
/// A host name lookup on a thread of its own. Shared by that thread and the service, so that
/// a lookup the service gave up on may end after the service has gone.
struct HostLookup
{
    // The mutex guards the other fields, and the lookup thread sets bEnded last so that the waiter
    // sees a complete result.
    std::mutex mutex;
    std::condition_variable ended;
    bool bEnded = false;
    bool bFound = false;
    std::uint32_t nAddress = 0;
};

enum class LookupEnd {
    Found,
    NotFound,
    Stopped, ///< the service was cancelled or interrupted while the name was being looked up
};

/// Resolves strHost with resolve. A name server may take many seconds to answer, and the
/// system's lookup cannot be stopped: a name is looked up on a thread of its own, which the
/// service leaves to finish alone once stopped() says so (looked at every few hundredths of a
/// second). A dotted address needs no lookup and is resolved here.
LookupEnd LookUpHost(const std::function<bool(const QString&, std::uint32_t*)>& resolve, const QString& strHost,
                     std::uint32_t* pnAddress, const std::function<bool()>& stopped)
{
    in_addr dotted{};
    const QByteArray host = strHost.toUtf8();
    if (!host.contains('\0') && inet_pton(AF_INET, host.constData(), &dotted) == 1)
        return resolve(strHost, pnAddress) ? LookupEnd::Found : LookupEnd::NotFound;
    // The state is shared so that a detached thread still has valid storage after this function
    // returns Stopped.
    auto pLookup = std::make_shared<HostLookup>();
    try {
        // resolve and strHost are captured by value because the caller's references may be gone
        // before the thread finishes.
        std::thread([pLookup, resolve, strHost] {
            std::uint32_t address = 0;
            // resolve runs outside the lock, so the waiting loop can keep taking the lock to poll
            // stopped().
            const bool bFound = resolve(strHost, &address);
            const std::lock_guard lock(pLookup->mutex);
            pLookup->bFound = bFound;
            pLookup->nAddress = address;
            pLookup->bEnded = true;
            pLookup->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the lookup runs here, cancel or not.
        return resolve(strHost, pnAddress) ? LookupEnd::Found : LookupEnd::NotFound;
    }
    // wait_for releases the lock while sleeping, and the loop re-checks bEnded, so a spurious
    // wakeup does no harm. stopped() is therefore polled roughly every 20 ms.
    std::unique_lock lock(pLookup->mutex);
    while (!pLookup->bEnded) {
        if (stopped())
            return LookupEnd::Stopped;
        pLookup->ended.wait_for(lock, std::chrono::milliseconds(20));
    }
    // *pnAddress is written only on success, so a not-found result leaves the caller's value
    // unchanged.
    if (!pLookup->bFound)
        return LookupEnd::NotFound;
    *pnAddress = pLookup->nAddress;
    return LookupEnd::Found;
}
} // namespace

/// Marks the service interrupted and wakes whatever wait it is in.
void MCService::Interrupt()
{
    // The result and log line are set before the transport is interrupted, so the woken wait
    // already finds them recorded.
    m_log.SetResult(QStringLiteral("Failed"));
    m_log.AppendLog(
        QStringLiteral("# The connection with \"%1\" has been interrupted \r\n").arg(m_association.CalledAETitle()));
    m_transport.Interrupt();
}

MCService::MCService(const QString& strCalledAETitle, const QString& strCallingAETitle, const QString& strPeer)
    : m_transport(m_log, strPeer), m_association(m_transport, m_log, strCalledAETitle, strCallingAETitle, strPeer),
      m_start(std::chrono::steady_clock::now())
{
    const MCNetEnvironment& env = NetEnvironment();
    m_transport.SetRequestLimits(env.limits.requestFloor, env.limits.requestPerMegabyte);
    // The environment's clock hook, when present, sets the log's start time in place of the real
    // time.
    m_log.StartAt(env.now ? env.now() : QDateTime::currentDateTime());
    {
        std::lock_guard lock(g_hServiceNumberMutex);
        m_nServiceNumber = ++g_nServiceNumber;
    }
    m_log.NameAfter(m_nServiceNumber);
}

MCService::~MCService()
{
    // The association is closed before the log is completed with the transport's byte counts.
    m_association.AbortAndClose();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - m_start);
    // The elapsed time is rounded to the nearest second: 1499 ms gives (1499+500)/1000 = 1, and
    // 1500 ms gives 2.
    const auto seconds = static_cast<std::uint64_t>((elapsed.count() + 500) / 1000);
    m_log.Complete(m_transport.BytesReceived(), m_transport.BytesSent(), seconds);
}

int MCService::Receive(BYTE* pBuffer)
{
    bool timedOut = false;
    // On a timeout the association is aborted, but the result is still returned to the caller.
    const int result = m_transport.ReceiveWithin(pBuffer, m_transport.ReceiveLimit(), &timedOut);
    if (timedOut) {
        m_log.TraceStep(QStringLiteral("The socket was closed"));
        m_association.AbortAndClose();
    }
    return result;
}

void MCService::Disconnect()
{
    m_association.AbortAndClose();
    if (m_log.MarkDisconnected())
        m_log.TraceStep(QStringLiteral("The socket was closed"));
}

bool MCService::NextStep()
{
    // With no control object there is nothing to step, and the caller is told to carry on; a
    // noticed cancel stops it instead.
    if (!m_transport.Control())
        return true;
    if (m_transport.NoticeCancel())
        return false;
    m_transport.Control()->NextStep();
    return true;
}

MCServiceCU::MCServiceCU(const QString& strCalledAETitle, const QString& strCallingAETitle, const QString& strPeer)
    : MCService(strCalledAETitle, strCallingAETitle.isEmpty() ? QStringLiteral(" ") : strCallingAETitle, strPeer)
{
    // An empty title becomes one Connect refuses with a reason, rather than an empty field.
    WriteLogHeader();
}

void MCServiceCU::WriteLogHeader()
{
    Log().SetRole(QStringLiteral("SCU"));

    const MCNetEnvironment& env = NetEnvironment();
    const QString rule(65, u'=');
    QString header = rule + QStringLiteral("\r\n");
    header += env.strProductName + QStringLiteral(" (") + env.strProductNote
              + QStringLiteral(") - Message Contents\r\n");
    // The first arg fills %1 and %2, and the two following args fill both ports with 0.
    header += QStringLiteral("AE Title: %1, IP Adrress: %2, Port: %3, Port (TLS): %4\r\n")
                  .arg(LogSafeText(Association().CallingAETitle()), GetLocalIPAddress())
                  .arg(0)
                  .arg(0);
    header += rule + QStringLiteral("\r\n\r\n");
    Log().AppendLog(header);
}

MCServiceCU::~MCServiceCU()
{
    Disconnect();
}

bool MCServiceCU::Connect(const QString& strHost, int nPort, std::chrono::milliseconds timeout)
{
    MCServiceLog& log = Log();
    const QString& peer = Transport().Peer();
    const QString& called = Association().CalledAETitle();
    const QString& calling = Association().CallingAETitle();
    // Every failure path returns through this lambda, which records the reason, sets the result
    // and disconnects.
    const auto fail = [this, &log](const QString& strReason) {
        log.NoteFailure(strReason);
        log.SetResult(QStringLiteral("Failed"));
        Disconnect();
        return false;
    };
    // Peers never answer a title they cannot read, so a bad one is caught here with a reason.
    const QString calledProblem = CheckAETitle(called);
    if (!calledProblem.isEmpty())
        return fail(QStringLiteral("The called AE Title \"%1\" cannot be used: %2 - check the %3's AE title")
                        .arg(LogSafeText(called), calledProblem, peer));
    const QString callingProblem = CheckAETitle(calling);
    if (!callingProblem.isEmpty())
        return fail(QStringLiteral("The calling AE Title \"%1\" cannot be used: %2 - check this computer's AE title "
                                   "in the %3 set-up")
                        .arg(LogSafeText(calling), callingProblem, peer));
    if (nPort < 1 || nPort > 65535)
        return fail(QStringLiteral("The port %1 is not valid").arg(nPort));
    std::uint32_t address = 0;
    const MCNetEnvironment& env = NetEnvironment();
    // When the environment has no resolveHost, every host counts as not found.
    const LookupEnd lookup = env.resolveHost ? LookUpHost(
                                 env.resolveHost, strHost, &address,
                                 [this] { return Transport().NoticeCancel() || Transport().IsInterrupted(); })
                                             : LookupEnd::NotFound;
    // A stopped lookup adds no failure reason, because the cancel has already been noted.
    if (lookup == LookupEnd::Stopped) { // cancelled, and noted so
        log.SetResult(QStringLiteral("Failed"));
        Disconnect();
        return false;
    }
    if (lookup == LookupEnd::NotFound)
        return fail(QStringLiteral("The host \"%1\" cannot be resolved").arg(LogSafeText(strHost)));

    int error = 0;
    const auto opened = Transport().Open(address, nPort, timeout, &error);
    if (opened == MCServiceTransport::OpenEnd::NoSocket)
        return fail(QStringLiteral("No socket could be made: %1").arg(SystemErrorText(error)));
    // The interruption is checked before the open outcome is read, so a cancelled open is not
    // reported as a network fault.
    if (Transport().IsInterrupted()) { // cancelled, and noted so
        log.SetResult(QStringLiteral("Failed"));
        Disconnect();
        return false;
    }
    if (opened != MCServiceTransport::OpenEnd::Connected) {
        const bool timedOut = opened == MCServiceTransport::OpenEnd::TimedOut;
        log.AppendLog(QStringLiteral("# The Peer %1 is not accessible\r\n").arg(LogSafeText(called)));
        const QString where = QStringLiteral("%1 port %2").arg(LogSafeText(strHost)).arg(nPort);
        if (timedOut)
            return fail(QStringLiteral("No answer from %1 within %2 - check the %3's host and port, and that "
                                       "the %3 is on the network")
                            .arg(where, SecondsText(timeout), peer));
        // error holds the code set by Open, and a refusal gets its own advice about the peer's
        // service.
        if (error == ECONNREFUSED)
            return fail(QStringLiteral("The connection to %1 was refused - check the %2's host and port, and "
                                       "that its DICOM service is running")
                            .arg(where, peer));
        return fail(QStringLiteral("The connection to %1 failed: %2").arg(where, SystemErrorText(error)));
    }
    log.SetState(QStringLiteral("Connected"));
    return true;
}

QString GetLocalIPAddress()
{
    // This fallback is returned when getifaddrs fails or when no other IPv4 address is found.
    QString result = QStringLiteral("127.0.0.1");
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return result;
    for (const ifaddrs* p = pList; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const in_addr addr = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr;
        if (!inet_ntop(AF_INET, &addr, text, sizeof text))
            continue;
        const QString address = QString::fromLatin1(text);
        // The first IPv4 entry in list order that is neither of these two addresses is chosen.
        if (address != QLatin1String("127.0.0.1") && address != QLatin1String("0.0.0.0")) {
            result = address;
            break;
        }
    }
    // The list is freed only here, because the only early return happens when getifaddrs failed
    // and allocated nothing.
    freeifaddrs(pList);
    return result;
}
