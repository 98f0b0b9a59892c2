#pragma once
// The transport of a service: one TCP connection to one printer, which moves whole PDUs under
// the service's time limits and ends at once when the thread that started the service cancels
// it. What happens on it goes into the service's log.
#include "platform/WinTypes.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class MCNetControl;
class MCServiceLog;

/// Bytes a single Receive reads at most.
constexpr std::size_t kReceiveBlockSize = 0x4000;

/// The system's text for an error number ("Connection refused").
QString SystemErrorText(int nError);

class MCServiceTransport
{
public:
    /// Writes its events and failures into log, which must outlive it; strPeer names the peer
    /// in them ("printer", "archive").
    MCServiceTransport(MCServiceLog& log, const QString& strPeer);
    /// Closes the socket, if still open, without a word to the peer.
    ~MCServiceTransport();
    MCServiceTransport(const MCServiceTransport&) = delete;
    MCServiceTransport& operator=(const MCServiceTransport&) = delete;

    /// How an attempt to open the connection ended.
    enum class OpenEnd {
        Connected,
        NoSocket, ///< no socket could be made; the error in *pnError
        TimedOut, ///< no answer within the time-out
        Failed,   ///< refused or failed; the error in *pnError
    };
    /// Closes any earlier socket and connects to nAddress (IPv4, host byte order) at nPort
    /// within timeout, which then also becomes both time limits. A cancel ends the wait at
    /// once; m_bInterrupt then tells.
    OpenEnd Open(std::uint32_t nAddress, int nPort, std::chrono::milliseconds timeout, int* pnError);

    /// Sends all nLength bytes; returns how many went out. A send error, a send that cannot
    /// progress within the receive limit, or one that has not ended by the request's deadline
    /// (RequestDeadline; logged as a time-out) closes the socket and returns 0; the reason,
    /// the system's own for an error, is then in m_strSendError.
    int Send(const BYTE* pData, std::size_t nLength);
    /// One read of at most kReceiveBlockSize bytes within wait: the count, 0 when there is no
    /// socket or the peer has closed, -1 on an error (the socket is then closed), on a cancel,
    /// or with *pbTimedOut set when nothing came in time (the socket stays open then).
    int ReceiveWithin(BYTE* pBuffer, std::chrono::milliseconds wait, bool* pbTimedOut);
    /// Sends bytes as far as they go at once, awaiting nothing: an A-ABORT on the way out.
    void SendAtOnce(const std::vector<BYTE>& bytes);
    void CloseSocket(bool bShutdown);
    /// Notes that strRequest ("N-SET-RQ") was not sent, with the reason the last Send gave.
    void NoteSendFailure(const QString& strRequest);

    /// How a wait for an answer ended.
    enum class WaitEnd {
        Answered,     ///< the handler took the answer
        Aborted,      ///< the peer sent A-ABORT (logged, result "Failed")
        TimedOut,     ///< logged, result "Failed (time out)"
        Disconnected, ///< logged, result "Failed (Disconnected)"
        Unknown,      ///< not a PDU this client reads, or one over its size limit
        Interrupted,  ///< the service was interrupted
        NoMemory,
    };
    /// The handler's verdict on the complete PDUs received so far.
    enum class AnswerState {
        NeedMore,
        Done,
    };
    using AnswerHandler = std::function<AnswerState(const BYTE* pData, std::size_t nLength)>;
    /// Receives until the handler is done with the complete PDUs at the front of what came
    /// in (bytes of an unfinished PDU behind them are kept for the next wait), the peer
    /// aborts or closes, nothing comes within the receive limit, or the overall limit from
    /// the start of the wait passes. strAbortedRequest names the request in the abort lines
    /// ("Association request"). Every end but Answered and Interrupted is logged and sets the
    /// result. A peer's abort or close closes the socket; after a time-out, an answer too
    /// large or one that cannot be read (*pnAbortReason then says why) the socket stays open
    /// for the association to abort and close.
    WaitEnd WaitForAnswer(const AnswerHandler& handler, const QString& strAbortedRequest,
                          BYTE* pnAbortReason = nullptr);

    /// How long sending nLength bytes of one request may take: the floor plus the rate for
    /// each megabyte.
    std::chrono::milliseconds RequestDeadline(std::size_t nLength) const;
    /// Sets both limits used by the waits and by Send.
    void SetTimeLimits(std::chrono::milliseconds receive, std::chrono::milliseconds overall);
    /// Sets the allowance for sending one request, from which RequestDeadline reckons.
    void SetRequestLimits(std::chrono::milliseconds floor, std::chrono::milliseconds perMegabyte);

    /// True when the control has cancelled the service; the first time, marks the service
    /// interrupted (so that every wait and reader stops) and logs it.
    bool NoticeCancel();

    /// Whether a socket is open.
    bool IsOpen() const { return m_hSocket >= 0; }
    /// Marks the transport interrupted and shuts its socket down, from any thread: every wait
    /// and reader stops. Closing the socket is left to the thread that runs the service.
    void Interrupt();
    bool IsInterrupted() const { return m_bInterrupt; }
    /// The flag the message readers watch while they reassemble an answer.
    const std::atomic<bool>& InterruptFlag() const { return m_bInterrupt; }
    std::uint64_t BytesReceived() const { return m_nBytesReceived; }
    std::uint64_t BytesSent() const { return m_nBytesSent; }
    /// How the thread that started the service follows and cancels it; set before the
    /// connection is opened, not owned. Null: nobody does.
    void SetControl(MCNetControl* pControl) { m_pControl = pControl; }
    MCNetControl* Control() const { return m_pControl; }
    /// Puts bytes received behind an answer back in front of what the next wait reads.
    void KeepPending(const std::vector<BYTE>& bytes);
    std::chrono::milliseconds ReceiveLimit() const { return m_receiveLimit; }
    /// The peer as the texts name it ("printer").
    const QString& Peer() const { return m_strPeer; }

private:
    /// Waits until the socket is ready for events, at most timeout; an interrupted wait goes
    /// on with the time left. > 0 when ready (or in error), 0 on time-out, -1 on failure or
    /// when the service has been cancelled.
    int PollFor(int nSocket, short events, std::chrono::milliseconds timeout);

    std::atomic<int> m_hSocket{-1};                 ///< -1: no socket; atomic: an interrupt shuts it down
    std::atomic<bool> m_bInterrupt{false};          ///< every wait and reader stops once it is set
    std::atomic<std::uint64_t> m_nBytesReceived{0}; ///< atomic: readable from any thread
    std::atomic<std::uint64_t> m_nBytesSent{0};
    std::vector<BYTE> m_arrPending; ///< bytes received behind the last answer
    QString m_strSendError;         ///< why the last Send did not send everything
    MCNetControl* m_pControl = nullptr;
    QString m_strPeer;

    std::chrono::milliseconds m_receiveLimit{3000}; ///< longest silence within a wait, and in a send
    std::chrono::milliseconds m_answerLimit{3000};  ///< longest wait for one answer, from its start
    std::chrono::milliseconds m_requestFloor{60000};
    std::chrono::milliseconds m_requestPerMegabyte{10000};

    MCServiceLog& m_log;
};
