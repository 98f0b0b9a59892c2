#include "netprint/MCService.h"

#include "netprint/MCNetEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::vector<MCService*> g_vServices;
std::recursive_mutex g_hServiceListMutex;
int g_nServiceNumber = 0;
std::recursive_mutex g_hServiceNumberMutex;
std::uint16_t g_nMessageID = 0;
std::recursive_mutex g_hMessageIDMutex;
QString g_strCallingAETitle;

static std::tm ToTm(const QDateTime& time)
{
    std::tm tm{};
    const QDate date = time.date();
    const QTime clock = time.time();
    tm.tm_sec = clock.second();
    tm.tm_min = clock.minute();
    tm.tm_hour = clock.hour();
    tm.tm_mday = date.day();
    tm.tm_mon = date.month() - 1;
    tm.tm_year = date.year() - 1900;
    tm.tm_wday = date.dayOfWeek() % 7;
    tm.tm_yday = date.dayOfYear() - 1;
    tm.tm_isdst = time.isDaylightTime() ? 1 : 0;
    return tm;
}

/// Marks the service interrupted and wakes whatever wait it is in. Closing the socket is
/// left to the thread that runs the service, which may be inside poll or recv on it.
static void InterruptService(MCService* pService)
{
    pService->SetResult(QStringLiteral("Failed"));
    pService->AppendLog(
        QStringLiteral("# The connection with \"%1\" has been interrupted \r\n").arg(pService->m_strCalledAETitle));
    pService->m_bInterrupt = true;
    const int socket = pService->m_hSocket;
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

int ManageServiceList(int nOperation, MCService* pService)
{
    std::unique_lock lock(g_hServiceListMutex);
    switch (nOperation) {
    case SERVICE_LIST_ADD:
        if (pService && std::find(g_vServices.begin(), g_vServices.end(), pService) == g_vServices.end())
            g_vServices.push_back(pService);
        return 0;
    case SERVICE_LIST_REMOVE: std::erase(g_vServices, pService); return 0;
    case SERVICE_LIST_INTERRUPT:
        // Under the lock: a listed service is not destroyed before it has been interrupted.
        if (pService && std::find(g_vServices.begin(), g_vServices.end(), pService) != g_vServices.end())
            InterruptService(pService);
        return 0;
    case SERVICE_LIST_SHUTDOWN: {
        if (g_vServices.empty())
            return 0;
        // The services belong to the calls that made them; they are woken and unlisted
        // here, and each is destroyed by its own caller.
        for (MCService* p : g_vServices)
            InterruptService(p);
        lock.unlock();
        std::this_thread::sleep_for(NetEnvironment().limits.shutdownGrace);
        lock.lock();
        g_vServices.clear();
        return 1;
    }
    default: return 0;
    }
}

MCService::MCService(const QString& strCalledAETitle) : m_strCalledAETitle(strCalledAETitle)
{
    m_dwStartTick = std::chrono::steady_clock::now();
    const MCNetEnvironment& env = NetEnvironment();
    m_nRequestFloor = env.limits.requestFloor;
    m_nRequestPerMegabyte = env.limits.requestPerMegabyte;
    m_tmStart = ToTm(env.now ? env.now() : QDateTime::currentDateTime());
    PrepareLogFolder();
    {
        std::lock_guard lock(g_hMessageIDMutex);
        m_nMessageID = ++g_nMessageID; // wraps from 65535 to 0
    }
    {
        std::lock_guard lock(g_hServiceNumberMutex);
        m_nServiceNumber = ++g_nServiceNumber;
    }
    ManageServiceList(SERVICE_LIST_ADD, this);
    m_strLabel = QString::asprintf("%02d%02d%02d - Service %04XH", m_tmStart.tm_hour, m_tmStart.tm_min,
                                   m_tmStart.tm_sec, static_cast<unsigned>(m_nServiceNumber));
}

MCService::~MCService()
{
    AbortAndClose();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - m_dwStartTick);
    m_nDuration = static_cast<std::uint64_t>((elapsed.count() + 500) / 1000);
    AppendLog(
        QString::asprintf("# Data received: %.3f KBytes\r\n", static_cast<double>(m_nBytesReceived.load()) / 1024.0));
    AppendLog(QString::asprintf("# Data sent: %.3f KBytes\r\n", static_cast<double>(m_nBytesSent.load()) / 1024.0));
    AppendLog(QString::asprintf("# Connection is closed (Service Duration: %llu sec)\r\n",
                                static_cast<unsigned long long>(m_nDuration)));
    if (!m_strRole.isEmpty() && !m_strLogFolder.isEmpty() && QFileInfo(m_strLogFolder).isDir()) {
        WriteLogFile();
        RenameLogFile();
    }
    {
        std::lock_guard lock(m_hTextMutex);
        if (m_pFailureReport)
            *m_pFailureReport = {m_strFailure, m_strLogFile};
        m_strStep.clear();
        m_strState = QStringLiteral("Disconnected");
    }
    ManageServiceList(SERVICE_LIST_REMOVE, this);
    m_arrTrace.clear();
    m_arrAccepted.clear();
}

void MCService::AppendLog(const QString& strText)
{
    std::lock_guard lock(m_hTextMutex);
    m_strLog += strText;
}

void MCService::SetResult(const QString& strResult)
{
    std::lock_guard lock(m_hTextMutex);
    m_strResult = strResult;
}

void MCService::NoteFailure(const QString& strReason)
{
    std::lock_guard lock(m_hTextMutex);
    if (m_strFailure.isEmpty())
        m_strFailure = strReason;
    m_strLog += QStringLiteral("# ") + strReason + QStringLiteral("\r\n");
}

void MCService::NoteSendFailure(const QString& strRequest)
{
    NoteFailure(QStringLiteral("The %1 could not be sent: %2").arg(strRequest, m_strSendError));
}

QString NetFailureMessage(const QString& strMessage, const MCNetFailure& failure)
{
    QString line = failure.strReason;
    if (!failure.strLogFile.isEmpty()) {
        const QString log = QDir::toNativeSeparators(failure.strLogFile);
        line += line.isEmpty() ? QStringLiteral("See the log file %1").arg(log)
                               : QStringLiteral(" (see the log file %1)").arg(log);
    }
    return line.isEmpty() ? strMessage : strMessage + u'\n' + line;
}

QString SecondsText(std::chrono::milliseconds duration)
{
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    return seconds == 1.0 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

std::chrono::milliseconds MCService::RequestDeadline(std::size_t nLength) const
{
    const double megabytes = static_cast<double>(nLength) / double(1 << 20);
    return m_nRequestFloor
           + std::chrono::milliseconds(
               static_cast<std::int64_t>(static_cast<double>(m_nRequestPerMegabyte.count()) * megabytes + 0.5));
}

void MCService::SetTimeLimits(std::chrono::milliseconds receive, std::chrono::milliseconds overall)
{
    m_nReceiveLimit = receive;
    m_nAnswerLimit = overall;
}

MCServiceCU::MCServiceCU(const QString& strCalledAETitle) : MCService(strCalledAETitle)
{
    m_strRole = QStringLiteral("SCU");
    QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
    g_strCallingAETitle = settings.value(QStringLiteral("Network/Client AE Title"), QStringLiteral("FFT1")).toString();

    const MCNetEnvironment& env = NetEnvironment();
    const QString rule(65, u'=');
    QString header = rule + QStringLiteral("\r\n");
    header += env.strProductName + QStringLiteral(" (") + env.strProductNote
              + QStringLiteral(") - Message Contents\r\n");
    header += QStringLiteral("AE Title: %1, IP Adrress: %2, Port: %3, Port (TLS): %4\r\n")
                  .arg(LogSafeText(g_strCallingAETitle), GetLocalIPAddress())
                  .arg(0)
                  .arg(0);
    header += rule + QStringLiteral("\r\n\r\n");
    AppendLog(header);
}

MCServiceCU::~MCServiceCU()
{
    Disconnect();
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
