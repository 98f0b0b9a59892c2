// The TCP transport of a service: connect, send, receive, close, and the wait for one answer.
#include "netprint/MCServiceTransport.h"

#include "netprint/Dimse.h"
#include "netprint/MCNetAAssociate.h"
#include "netprint/MCNetControl.h"
#include "netprint/MCServiceLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

/// A printer's answer is a command and a data set of a few hundred bytes: one whose data set
/// passes 1 MiB is refused before anything of it is parsed. The answers received in one wait
/// never grow beyond that and room for the command and the PDU headers.
constexpr std::size_t kMaxAnswerDataSetBytes = std::size_t{1} << 20;
// This is 1 MiB plus 64 KiB, or 1,114,112 bytes. WaitForAnswer ends with NoMemory before its
// buffer would pass it.
constexpr std::size_t kMaxAnswerBytes = kMaxAnswerDataSetBytes + (std::size_t{64} << 10);

QString SystemErrorText(int nError)
{
    // The operating system's text for an errno value, such as the one for ECONNREFUSED.
    return QString::fromStdString(std::system_category().message(nError));
}

MCServiceTransport::MCServiceTransport(MCServiceLog& log, const QString& strPeer) : m_strPeer(strPeer), m_log(log) {}

// This may run on another thread. Shutting the socket down wakes a poll or recv blocked on it. The
// socket is not closed here, so CloseSocket on the owning thread still closes it exactly once.
void MCServiceTransport::Interrupt()
{
    m_bInterrupt = true;
    const int socket = m_hSocket;
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

// Bytes put back go in front of anything already pending, so the next WaitForAnswer reads them
// first.
void MCServiceTransport::KeepPending(const std::vector<BYTE>& bytes)
{
    m_arrPending.insert(m_arrPending.begin(), bytes.begin(), bytes.end());
}

MCServiceTransport::~MCServiceTransport()
{
    CloseSocket(true);
}

// The socket is non-blocking so that connect can be bounded by timeout. Both the receive limit and
// the answer limit start as timeout until SetTimeLimits changes them.
MCServiceTransport::OpenEnd MCServiceTransport::Open(std::uint32_t nAddress, int nPort, milliseconds timeout,
                                                     int* pnError)
{
    *pnError = 0;
    // Any earlier connection is closed first.
    CloseSocket(true);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        *pnError = errno;
        return OpenEnd::NoSocket;
    }
    m_hSocket = socket;
    SetTimeLimits(timeout, timeout);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(nPort));
    // nAddress is in host byte order. The port is cut to 16 bits.
    peer.sin_addr.s_addr = htonl(nAddress);
    int error = 0;
    bool timedOut = false;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        // A non-blocking connect goes on in the background after EINPROGRESS or EINTR. Writability
        // then marks its end, and SO_ERROR gives its outcome, which is 0 on success.
        if (error == EINPROGRESS || error == EINTR) {
            const int ready = PollFor(socket, POLLOUT, timeout);
            socklen_t size = sizeof error;
            // On timeout, *pnError keeps the errno that connect returned. A negative poll result
            // ends as Failed.
            if (ready == 0)
                timedOut = true;
            else if (ready < 0)
                error = errno;
            else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    *pnError = error;
    if (timedOut)
        return OpenEnd::TimedOut;
    // Other connect errors, such as a refused or unreachable peer, end as Failed with that errno.
    return error != 0 ? OpenEnd::Failed : OpenEnd::Connected;
}

void MCServiceTransport::NoteSendFailure(const QString& strRequest)
{
    // m_strSendError holds the words of the last failed Send, giving for example "The association
    // request could not be sent: it was cancelled".
    m_log.NoteFailure(QStringLiteral("The %1 could not be sent: %2").arg(strRequest, m_strSendError));
}

std::chrono::milliseconds MCServiceTransport::RequestDeadline(std::size_t nLength) const
{
    // The deadline is the floor plus the per-MiB time times the size in MiB, rounded to the
    // nearest ms. With a 10 s floor and 5000 ms per MiB, 3 MiB gives 25000 ms and 512 KiB gives
    // 12500 ms.
    const double megabytes = static_cast<double>(nLength) / double(1 << 20);
    return m_requestFloor
           + std::chrono::milliseconds(
               static_cast<std::int64_t>(static_cast<double>(m_requestPerMegabyte.count()) * megabytes + 0.5));
}

void MCServiceTransport::SetTimeLimits(std::chrono::milliseconds receive, std::chrono::milliseconds overall)
{
    // receive is the longest silence allowed between progress; overall bounds the whole wait for
    // one answer.
    m_receiveLimit = receive;
    m_answerLimit = overall;
}

void MCServiceTransport::SetRequestLimits(std::chrono::milliseconds floor, std::chrono::milliseconds perMegabyte)
{
    m_requestFloor = floor;
    m_requestPerMegabyte = perMegabyte;
}

// Returns more than 0 when the socket is ready, 0 when the timeout passes, and -1 on cancellation
// or a poll error other than EINTR. A negative timeout counts as zero.
int MCServiceTransport::PollFor(int nSocket, short events, milliseconds timeout)
{
    const auto deadline = steady_clock::now() + std::max(timeout, milliseconds(0));
    // The control's handle wakes the wait when the service is cancelled from another thread;
    // without one the flag is looked at often enough for a prompt end.
    const int wake = m_pControl ? m_pControl->WakeHandle() : -1;
    // A control without a wake handle makes the wait run in slices of at most 100 ms, with
    // NoticeCancel checked between them.
    const bool bSlices = m_pControl && wake < 0;
    for (;;) {
        if (NoticeCancel())
            return -1;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        int wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        if (bSlices && wait > 100)
            wait = 100;
        pollfd p[2] = {{nSocket, events, 0}, {wake, POLLIN, 0}};
        // When wake is below 0, only the socket entry is passed to poll.
        const int result = ::poll(p, wake >= 0 ? 2 : 1, wait);
        // The next pass's NoticeCancel then returns -1.
        if (result > 0 && p[0].revents == 0)
            continue; // only the wake handle: cancelled
        // A slice that ends before the deadline is not a timeout; 0 is returned only after the
        // deadline.
        if (result == 0 && bSlices && steady_clock::now() < deadline)
            continue;
        if (result >= 0)
            return result;
        // After EINTR the remaining time is recomputed from the fixed deadline.
        if (errno != EINTR)
            return -1;
    }
}

bool MCServiceTransport::NoticeCancel()
{
    if (!m_pControl || !m_pControl->IsCancelled())
        return false;
    // Only the first caller to set the flag logs the cancellation. After Interrupt has set it,
    // nothing is logged here.
    if (!m_bInterrupt.exchange(true)) {
        // A cancellation after the work only adds a log line and notes no failure, so Failure
        // stays as it was.
        if (m_pControl->IsWorkDone()) {
            // The work itself is done: only what follows it is given up, and nothing failed.
            m_log.AppendLog(QStringLiteral("# Cancelled by the user: the clean-up was cut short\r\n"));
            m_log.TraceStep(QStringLiteral("Cancelled by the user: the clean-up was cut short"));
        } else {
            m_log.NoteFailure(QStringLiteral("Cancelled by the user"));
            m_log.TraceStep(QStringLiteral("Cancelled by the user"));
        }
    }
    return true;
}

// Returns nLength when everything was sent, or 0 on failure with m_strSendError set for
// NoteSendFailure.
int MCServiceTransport::Send(const BYTE* pData, std::size_t nLength)
{
    const int socket = m_hSocket;
    if (socket < 0) {
        m_strSendError = QStringLiteral("the connection is closed");
        return 0;
    }
    // The count is returned as an int, so larger requests are refused before anything is sent.
    if (nLength > static_cast<std::size_t>(INT_MAX)) {
        m_strSendError = QStringLiteral("it is too large");
        return 0;
    }
    // A peer that takes a few bytes now and then never trips the no-progress limit; the
    // deadline, which grows with the request, ends such a send all the same.
    const milliseconds allowed = RequestDeadline(nLength);
    const auto deadline = steady_clock::now() + allowed;
    std::size_t sent = 0;
    while (sent < nLength) {
        // With MSG_NOSIGNAL, a closed peer gives an EPIPE error instead of a SIGPIPE signal.
        const ssize_t result = ::send(socket, pData + sent, nLength - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            // This total runs across calls and feeds the footer that Complete writes.
            m_nBytesSent += static_cast<std::uint64_t>(result);
            continue;
        }
        int error = errno;
        if (result < 0 && error == EINTR)
            continue;
        // bFull means the socket buffer is full. The wait for room lasts the no-progress limit or
        // the time left, whichever is shorter.
        const bool bFull = result < 0 && (error == EAGAIN || error == EWOULDBLOCK);
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (bFull && left > milliseconds(0)) {
            const int ready = PollFor(socket, POLLOUT, std::min(m_receiveLimit, left));
            if (ready > 0)
                continue;
            if (ready < 0)
                error = errno;
        }
        if (m_bInterrupt) {
            m_strSendError = QStringLiteral("it was cancelled");
        } else if (bFull && left < m_receiveLimit) { // the deadline came before the no-progress limit
            m_log.AppendLog(QStringLiteral("# Service time-out: %1 of %2 bytes were sent within %3 s\r\n")
                                .arg(sent)
                                .arg(nLength)
                                .arg(QString::number(static_cast<double>(allowed.count()) / 1000.0, 'f', 1)));
            m_log.TraceStep(QStringLiteral("# Service time-out"));
            m_log.SetResult(QStringLiteral("Failed (time out)"));
            m_strSendError = QStringLiteral("the %1 took only %2 of %3 bytes within %4")
                                 .arg(m_strPeer)
                                 .arg(sent)
                                 .arg(nLength)
                                 .arg(SecondsText(allowed));
        } else if (bFull && (error == EAGAIN || error == EWOULDBLOCK)) {
            m_strSendError = QStringLiteral("the %1 took no data for %2").arg(m_strPeer, SecondsText(m_receiveLimit));
        } else {
            m_strSendError = SystemErrorText(error);
        }
        // The peer is gone or takes nothing more: no abort could reach it either.
        m_log.TraceStep(QStringLiteral("The socket was closed"));
        // Once the socket is closed, later Sends fail with "the connection is closed".
        CloseSocket(true);
        return 0;
    }
    return static_cast<int>(sent);
}

// Returns the byte count, at most kReceiveBlockSize, which pBuffer must be able to hold. It
// returns 0 when the peer closed or the socket is already closed, and -1 on timeout (with
// *pbTimedOut set), cancellation or error.
int MCServiceTransport::ReceiveWithin(BYTE* pBuffer, milliseconds wait, bool* pbTimedOut)
{
    *pbTimedOut = false;
    const int socket = m_hSocket;
    if (socket < 0)
        return 0;
    const auto deadline = steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        // left may be negative; PollFor treats it as zero.
        const int ready = PollFor(socket, POLLIN, left);
        if (ready < 0 && m_bInterrupt)
            return -1; // the socket stays open for the abort that ends the association
        // On timeout the socket stays open.
        if (ready == 0) {
            *pbTimedOut = true;
            return -1;
        }
        if (ready > 0) {
            const ssize_t result = ::recv(socket, pBuffer, kReceiveBlockSize, 0);
            if (result > 0) {
                m_nBytesReceived += static_cast<std::uint64_t>(result);
                return static_cast<int>(result);
            }
            // The peer closed in order. The socket is left open here; WaitForAnswer's Disconnected
            // end closes it.
            if (result == 0) {
                return 0;
            }
            // After a signal or a wake-up with nothing to read, the poll is repeated within the
            // same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
        }
        // Reached on a poll error without interruption, or a recv error.
        m_log.TraceStep(QStringLiteral("The socket was closed"));
        CloseSocket(true);
        return -1;
    }
}

void MCServiceTransport::CloseSocket(bool bShutdown)
{
    // exchange hands the descriptor to one caller only, so a close from the destructor and one
    // from the owner cannot both close it.
    const int socket = m_hSocket.exchange(-1);
    if (socket < 0)
        return;
    if (bShutdown)
        ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// A single send with no wait for room and no error reported. Whatever the socket buffer cannot
// take at once is not sent.
void MCServiceTransport::SendAtOnce(const std::vector<BYTE>& bytes)
{
    const int socket = m_hSocket;
    if (socket < 0)
        return;
    ssize_t result;
    do
        result = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (result < 0 && errno == EINTR);
    if (result > 0)
        m_nBytesSent += static_cast<std::uint64_t>(result);
}

// The wait starts from the pending bytes left by the last wait and reads until the handler returns
// Done. Bytes after the last whole PDU stay pending for the next wait.
MCServiceTransport::WaitEnd MCServiceTransport::WaitForAnswer(const AnswerHandler& handler,
                                                              const QString& strAbortedRequest, BYTE* pnAbortReason)
{
    std::vector<BYTE> buffer;
    buffer.swap(m_arrPending);
    const auto deadline = steady_clock::now() + m_answerLimit;
    m_log.SetStep(QStringLiteral("Waiting for data..."), true);

    // "the N-SET request", "the association request": the request in a sentence for the user.
    QString request = strAbortedRequest;
    // "Association request" becomes "association request", while "N-SET request" is kept because
    // '-' is not lowercase.
    if (request.size() > 1 && request[0].isUpper() && request[1].isLower())
        request[0] = request[0].toLower();
    // Updated before each receive, so a timeout names the limit that actually ran out.
    milliseconds silence = m_answerLimit;     // the limit whose end is a time-out
    BYTE abortReason = kAbortUnrecognizedPdu; // of the abort this client sends
    BYTE peerAbortSource = 0;                 // of the abort the peer sent
    BYTE peerAbortReason = 0;
    // Logs each kind of end and clears the step. Aborted and Disconnected close the socket; the
    // other ends leave it open.
    const auto finish = [&](WaitEnd end) {
        switch (end) {
        case WaitEnd::Aborted: {
            const QString rule(42, u'=');
            m_log.AppendLog(QStringLiteral("\r\n") + rule + QStringLiteral("\r\n### ") + strAbortedRequest
                            + QStringLiteral(" was aborted by the server\r\n") + rule + QStringLiteral("\r\n\r\n"));
            m_log.TraceStep(strAbortedRequest + QStringLiteral(" was aborted by the server"));
            m_log.NoteFailure(QStringLiteral("The %1 aborted the association in answer to the %2 (%3)")
                                  .arg(m_strPeer, request, AbortSourceReasonText(peerAbortSource, peerAbortReason)));
            m_log.SetResult(QStringLiteral("Failed"));
            CloseSocket(true);
            break;
        }
        case WaitEnd::TimedOut:
            m_log.AppendLog(QStringLiteral("# Service time-out\r\n\r\n"));
            m_log.TraceStep(QStringLiteral("# Service time-out"));
            m_log.NoteFailure(
                QStringLiteral("The %1 did not answer the %2 within %3").arg(m_strPeer, request, SecondsText(silence)));
            m_log.SetResult(QStringLiteral("Failed (time out)"));
            break;
        case WaitEnd::Disconnected:
            m_log.AppendLog(QStringLiteral("# Disconnected\r\n\r\n"));
            m_log.TraceStep(QStringLiteral("# Disconnected"));
            m_log.NoteFailure(
                QStringLiteral("The %1 closed the connection without answering the %2").arg(m_strPeer, request));
            m_log.SetResult(QStringLiteral("Failed (Disconnected)"));
            CloseSocket(true);
            break;
        case WaitEnd::NoMemory:
            m_log.TraceStep(QStringLiteral("The answer is too large"));
            m_log.AppendLog(QStringLiteral("# The answer is too large: it passed %1 bytes, and a response data set may "
                                           "hold %2 (1 MiB); it is not read\r\n\r\n")
                                .arg(kMaxAnswerBytes)
                                .arg(kMaxAnswerDataSetBytes));
            m_log.NoteFailure(QStringLiteral("The %1's answer to the %2 is too large").arg(m_strPeer, request));
            m_log.SetResult(QStringLiteral("Failed"));
            break;
        case WaitEnd::Unknown:
            m_log.NoteFailure(QStringLiteral("The %1's answer to the %2 could not be read").arg(m_strPeer, request));
            // The reason is kAbortUnrecognizedPdu unless an oversized length set
            // kAbortInvalidPduParameterValue.
            if (pnAbortReason)
                *pnAbortReason = abortReason;
            break;
        case WaitEnd::Answered:
        case WaitEnd::Interrupted: break;
        }
        m_log.SetStep(QString());
        return end;
    };

    std::vector<BYTE> block(kReceiveBlockSize);
    std::size_t complete = 0; // the whole PDUs found so far end here
    for (;;) {
        if (m_bInterrupt)
            return finish(WaitEnd::Interrupted);
        // PDUs are read by the lengths in their headers, never by what one recv returned.
        // The walk goes on from the last whole PDU, so that many small PDUs cost no more
        // than a few large ones.
        const std::size_t completeBefore = complete;
        WaitEnd stop = WaitEnd::Answered; // what ends the wait when the handler wants more
        for (std::size_t pos = complete; pos < buffer.size();) {
            const BYTE type = buffer[pos];
            // An abort is read only once all of its bytes are in.
            if (type == kPduAbort) {
                // Its source and reason are in its last two bytes (of 10).
                if (buffer.size() - pos < 10)
                    break;
                peerAbortSource = buffer[pos + 8];
                peerAbortReason = buffer[pos + 9];
                stop = WaitEnd::Aborted;
                break;
            }
            // A type byte outside the range from kPduAssociateRQ to kPduAbort ends the wait as
            // Unknown.
            if (type < kPduAssociateRQ || type > kPduAbort) {
                stop = WaitEnd::Unknown;
                break;
            }
            // The header is 6 bytes: type, one more byte, and a 4-byte big-endian length at offset
            // 2. With fewer bytes the walk waits for more data.
            if (buffer.size() - pos < 6)
                break;
            const std::uint32_t length = ReadBig32(buffer.data() + pos + 2);
            // The limit depends on the type: kOwnMaxPDULength for P-DATA-TF and
            // kMaxAssociationPDULength for the rest. An oversized length stops the walk before any
            // of that PDU is waited for.
            if (length > (type == kPduPDataTF ? kOwnMaxPDULength : kMaxAssociationPDULength)) {
                abortReason = kAbortInvalidPduParameterValue;
                stop = WaitEnd::Unknown;
                break;
            }
            // A partial PDU stops the walk; complete still marks the last whole one.
            if (buffer.size() - pos - 6 < length)
                break;
            pos += 6 + std::size_t{length};
            complete = pos;
        }
        // The handler runs only when new whole PDUs arrived. It always gets the bytes from the
        // start, including PDUs it saw in earlier rounds.
        if (complete > completeBefore && handler(buffer.data(), complete) == AnswerState::Done) {
            m_arrPending.assign(buffer.begin() + static_cast<std::ptrdiff_t>(complete), buffer.end());
            return finish(WaitEnd::Answered);
        }
        // stop is checked after the handler, so the whole PDUs before an abort or an unknown type
        // still reach it and may finish the answer.
        if (stop != WaitEnd::Answered)
            return finish(stop);

        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            return finish(WaitEnd::TimedOut);
        bool timedOut = false;
        // With a 30 s answer limit, a 10 s receive limit and 5 s left, silence is 30 s and the
        // wait is 5 s. With 20 s left, silence is 10 s.
        silence = m_receiveLimit < left ? m_receiveLimit : m_answerLimit;
        const int received = ReceiveWithin(block.data(), std::min(left, m_receiveLimit), &timedOut);
        if (timedOut)
            return finish(m_bInterrupt ? WaitEnd::Interrupted : WaitEnd::TimedOut);
        if (received <= 0)
            return finish(m_bInterrupt ? WaitEnd::Interrupted : WaitEnd::Disconnected);
        // This is checked before inserting, so the buffer never passes kMaxAnswerBytes.
        if (buffer.size() + static_cast<std::size_t>(received) > kMaxAnswerBytes)
            return finish(WaitEnd::NoMemory);
        buffer.insert(buffer.end(), block.begin(), block.begin() + received);
        // Traced with the total received in this wait, in units of 1000 bytes.
        m_log.TraceStep(QString::asprintf("Data received: %0.2f KBytes)", static_cast<double>(buffer.size()) / 1000.0));
    }
}
