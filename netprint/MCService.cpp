#include "netprint/MCService.h"

#include "netprint/MCNetControl.h"
#include "netprint/MCNetEnvironment.h"

#include <QSettings>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

int g_nServiceNumber = 0;
std::recursive_mutex g_hServiceNumberMutex;
std::uint16_t g_nMessageID = 0;
std::recursive_mutex g_hMessageIDMutex;

/// Marks the service interrupted and wakes whatever wait it is in.
void MCService::Interrupt()
{
    SetResult(QStringLiteral("Failed"));
    AppendLog(QStringLiteral("# The connection with \"%1\" has been interrupted \r\n").arg(m_strCalledAETitle));
    m_bInterrupt = true;
    const int socket = m_hSocket;
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

MCService::MCService(const QString& strCalledAETitle)
    : MCServiceTransport(static_cast<MCServiceLog&>(*this)),
      MCServiceAssociation(static_cast<MCServiceTransport&>(*this), static_cast<MCServiceLog&>(*this), strCalledAETitle)
{
    m_dwStartTick = std::chrono::steady_clock::now();
    const MCNetEnvironment& env = NetEnvironment();
    SetRequestLimits(env.limits.requestFloor, env.limits.requestPerMegabyte);
    StartAt(env.now ? env.now() : QDateTime::currentDateTime());
    {
        std::lock_guard lock(g_hMessageIDMutex);
        m_nMessageID = ++g_nMessageID; // wraps from 65535 to 0
    }
    {
        std::lock_guard lock(g_hServiceNumberMutex);
        m_nServiceNumber = ++g_nServiceNumber;
    }
    NameAfter(m_nServiceNumber);
}

MCService::~MCService()
{
    AbortAndClose();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - m_dwStartTick);
    m_nDuration = static_cast<std::uint64_t>((elapsed.count() + 500) / 1000);
    Complete(m_nBytesReceived.load(), m_nBytesSent.load(), m_nDuration);
    m_arrTrace.clear();
    m_arrAccepted.clear();
}

int MCService::Receive(BYTE* pBuffer)
{
    bool timedOut = false;
    const int result = ReceiveWithin(pBuffer, m_receiveLimit, &timedOut);
    if (timedOut) {
        TraceStep(QStringLiteral("The socket was closed"));
        AbortAndClose();
    }
    return result;
}

void MCService::Disconnect()
{
    AbortAndClose();
    bool traced = false;
    {
        std::lock_guard lock(m_textMutex);
        m_strStep.clear();
        if (m_strState != QLatin1String("Disconnected")) {
            m_strState = QStringLiteral("Disconnected");
            traced = true;
        }
    }
    if (traced)
        TraceStep(QStringLiteral("The socket was closed"));
}

bool MCService::NextStep()
{
    if (!m_pControl)
        return true;
    if (NoticeCancel())
        return false;
    m_pControl->NextStep();
    return true;
}

MCServiceCU::MCServiceCU(const QString& strCalledAETitle) : MCService(strCalledAETitle)
{
    QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
    g_strCallingAETitle = settings.value(QStringLiteral("Network/Client AE Title"), QStringLiteral("FFT1")).toString();
    WriteLogHeader();
}

MCServiceCU::MCServiceCU(const QString& strCalledAETitle, const QString& strCallingAETitle)
    : MCService(strCalledAETitle)
{
    // A title that cannot be sent must not fall back on the process-wide one: Connect names it.
    m_strCallingAETitle = strCallingAETitle.isEmpty() ? QStringLiteral(" ") : strCallingAETitle;
    WriteLogHeader();
}

void MCServiceCU::WriteLogHeader()
{
    m_strRole = QStringLiteral("SCU");

    const MCNetEnvironment& env = NetEnvironment();
    const QString rule(65, u'=');
    QString header = rule + QStringLiteral("\r\n");
    header += env.strProductName + QStringLiteral(" (") + env.strProductNote
              + QStringLiteral(") - Message Contents\r\n");
    header += QStringLiteral("AE Title: %1, IP Adrress: %2, Port: %3, Port (TLS): %4\r\n")
                  .arg(LogSafeText(CallingAETitle()), GetLocalIPAddress())
                  .arg(0)
                  .arg(0);
    header += rule + QStringLiteral("\r\n\r\n");
    AppendLog(header);
}

MCServiceCU::~MCServiceCU()
{
    Disconnect();
}

bool MCServiceCU::Connect(const QString& strHost, int nPort, std::chrono::milliseconds timeout)
{
    const auto fail = [this](const QString& strReason) {
        NoteFailure(strReason);
        SetResult(QStringLiteral("Failed"));
        Disconnect();
        return false;
    };
    // Peers never answer a title they cannot read, so a bad one is caught here with a reason.
    const QString calledProblem = CheckAETitle(m_strCalledAETitle);
    if (!calledProblem.isEmpty())
        return fail(QStringLiteral("The called AE Title \"%1\" cannot be used: %2 - check the printer's AE title")
                        .arg(LogSafeText(m_strCalledAETitle), calledProblem));
    const QString callingProblem = CheckAETitle(CallingAETitle());
    if (!callingProblem.isEmpty())
        return fail(QStringLiteral("The calling AE Title \"%1\" cannot be used: %2 - check this computer's AE title "
                                   "in the printer set-up")
                        .arg(LogSafeText(CallingAETitle()), callingProblem));
    if (nPort < 1 || nPort > 65535)
        return fail(QStringLiteral("The port %1 is not valid").arg(nPort));
    std::uint32_t address = 0;
    const MCNetEnvironment& env = NetEnvironment();
    if (!env.resolveHost || !env.resolveHost(strHost, &address))
        return fail(QStringLiteral("The host \"%1\" cannot be resolved").arg(LogSafeText(strHost)));

    int error = 0;
    const OpenEnd opened = Open(address, nPort, timeout, &error);
    if (opened == OpenEnd::NoSocket)
        return fail(QStringLiteral("No socket could be made: %1").arg(SystemErrorText(error)));
    if (m_bInterrupt) { // cancelled, and noted so
        SetResult(QStringLiteral("Failed"));
        Disconnect();
        return false;
    }
    if (opened != OpenEnd::Connected) {
        const bool timedOut = opened == OpenEnd::TimedOut;
        AppendLog(QStringLiteral("# The Peer %1 is not accessible\r\n").arg(LogSafeText(m_strCalledAETitle)));
        const QString where = QStringLiteral("%1 port %2").arg(LogSafeText(strHost)).arg(nPort);
        if (timedOut)
            return fail(QStringLiteral("No answer from %1 within %2 - check the printer's host and port, and that "
                                       "the printer is on the network")
                            .arg(where, SecondsText(timeout)));
        if (error == ECONNREFUSED)
            return fail(QStringLiteral("The connection to %1 was refused - check the printer's host and port, and "
                                       "that its DICOM service is running")
                            .arg(where));
        return fail(QStringLiteral("The connection to %1 failed: %2").arg(where, SystemErrorText(error)));
    }
    SetState(QStringLiteral("Connected"));
    return true;
}

QString GetLocalIPAddress()
{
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
        if (address != QLatin1String("127.0.0.1") && address != QLatin1String("0.0.0.0")) {
            result = address;
            break;
        }
    }
    freeifaddrs(pList);
    return result;
}
