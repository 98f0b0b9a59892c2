#pragma once
// One association of the network client: one TCP connection to one printer, its
// negotiation, the bytes it moves, its status texts and its log file; and the process-wide
// bookkeeping of all services.
#include "netprint/MCNetAAssociate.h"
#include "platform/WinTypes.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

class MCNetControl;
class MCService;

extern std::vector<MCService*> g_vServices;
extern std::recursive_mutex g_hServiceListMutex;
extern int g_nServiceNumber;
extern std::recursive_mutex g_hServiceNumberMutex;
extern std::uint16_t g_nMessageID; ///< wraps from 65535 to 0
extern std::recursive_mutex g_hMessageIDMutex;
/// The client's own AE title: the calling AE title of every association. Read from the
/// settings by every new requester.
extern QString g_strCallingAETitle;
/// The log root with a '/' at the end; empty until the first service resolves it.
extern QString g_strLogFolder;

/// Why a service failed, for the user: what failed, in words a user can act on, and the log
/// file that holds the details.
struct MCNetFailure
{
    QString strReason;  ///< empty when nothing failed, or nothing that could be named
    QString strLogFile; ///< empty when no log file was written
};
/// The message of a failed service: strMessage, then one line naming what failed and the
/// log file (either left out when it is not known).
QString NetFailureMessage(const QString& strMessage, const MCNetFailure& failure);
/// "1 second", "2.5 seconds": a time limit as a user reads it.
QString SecondsText(std::chrono::milliseconds duration);

/// Bytes a single Receive reads at most.
constexpr std::size_t kReceiveBlockSize = 0x4000;

class MCService
{
public:
    /// Takes the next message ID and service number, prepares the log folder and lists the
    /// service.
    explicit MCService(const QString& strCalledAETitle);
    /// Closes the connection (aborting a live association), completes the log text, writes
    /// the log file when the service has a role and a log folder, and unlists the service.
    virtual ~MCService();
    MCService(const MCService&) = delete;
    MCService& operator=(const MCService&) = delete;

    /// Sends all nLength bytes; returns how many went out. A send error, a send that cannot
    /// progress within the receive limit, or one that has not ended by the request's deadline
    /// (RequestDeadline; logged as a time-out) closes the socket and returns 0; the reason,
    /// the system's own for an error, is then in m_strSendError.
    int Send(const BYTE* pData, std::size_t nLength);
    /// One read of at most kReceiveBlockSize bytes into pBuffer, waiting at most the receive
    /// limit: the count, 0 when there is no socket or the peer has closed, -1 on an error or
    /// when nothing came in time (the socket is then closed).
    int Receive(BYTE* pBuffer);
    /// Closes the socket; a live association is aborted first. Marks the service disconnected.
    void Disconnect();

    bool SendAssociateRQ(const std::vector<PRESENTATIONCONTEXT>& arrProposed);
    /// Awaits the answer. Beyond the Accept, the first proposed context must come back
    /// accepted with a transfer syntax that was proposed for it, and the peer's maximum PDU
    /// length must not be 1 to 7; otherwise the association is released and the answer
    /// fails, with the reason in the log.
    bool ReceiveAssociateAC();
    /// Release request and answer; closes the socket in every case. True only when the
    /// release answer came.
    bool Release();
    bool SendReleaseRQ();
    bool ReceiveReleaseRP();

    /// Association, C-ECHO and release on a connected service.
    bool RunEcho(const std::vector<PRESENTATIONCONTEXT>& arrProposed);
    bool SendEchoRQ();
    bool ReceiveEchoRSP();

    void PrepareLogFolder();
    void TraceStep(const QString& strText);
    void WriteLogFile();

    /// Appends to the log text; safe from the thread that awaits an answer.
    void AppendLog(const QString& strText);
    void SetResult(const QString& strResult);
    /// Logs why the service fails, in words a user can act on ("# strReason"); the first
    /// reason noted is the one the user is shown. Safe from the thread that awaits an answer.
    void NoteFailure(const QString& strReason);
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
    /// ("Association request"). A time-out aborts a live association and closes the socket.
    WaitEnd WaitForAnswer(const AnswerHandler& handler, const QString& strAbortedRequest);

    /// How long sending nLength bytes of one request may take: the floor plus the rate for
    /// each megabyte, as the environment held them when the service was made.
    std::chrono::milliseconds RequestDeadline(std::size_t nLength) const;

    /// The peer's maximum PDU length as the request builders take it (0: no limit).
    int PeerMaxPDU() const { return static_cast<int>(std::min<std::uint32_t>(m_nPeerMaxLength, INT_MAX)); }

    /// Sets both limits used by the waits and by Send.
    void SetTimeLimits(std::chrono::milliseconds receive, std::chrono::milliseconds overall);

    /// Reports the start of the next step to the control; false when the control has
    /// cancelled the service, which must then end as failed.
    bool NextStep();
    /// True when the control has cancelled the service; the first time, marks the service
    /// interrupted (so that every wait and reader stops) and logs it.
    bool NoticeCancel();

    std::atomic<int> m_hSocket{-1}; ///< -1: no socket
    std::uint16_t m_nMessageID = 0;
    std::uint32_t m_nPeerMaxLength = kOwnMaxPDULength;
    int m_nServiceNumber = 0;
    std::chrono::steady_clock::time_point m_dwStartTick;
    QString m_strServiceName;
    QString m_strRole;
    QString m_strCalledAETitle;
    QString m_strLog;
    QString m_strStep;
    QString m_strResult;
    QString m_strState;
    std::vector<PRESENTATIONCONTEXT> m_arrAccepted;
    std::vector<PRESENTATIONCONTEXT> m_arrProposed; ///< of the last association request
    std::tm m_tmStart{};
    std::uint64_t m_nDuration = 0;
    std::atomic<bool> m_bInterrupt{false};
    std::atomic<std::uint64_t> m_nBytesReceived{0}; ///< atomic: readable from any thread
    std::atomic<std::uint64_t> m_nBytesSent{0};
    BYTE m_bTrace = 0;
    QString m_strLabel;
    QString m_strLogFolder;
    QString m_strLogFile; ///< the file the log went to, once written
    std::vector<QString> m_arrTrace;
    bool m_bAssociated = false; ///< an association was asked for or is up: leaving it needs release or abort
    std::chrono::milliseconds m_nReceiveLimit{3000};
    std::chrono::milliseconds m_nAnswerLimit{3000};
    std::chrono::milliseconds m_nRequestFloor{60000};
    std::chrono::milliseconds m_nRequestPerMegabyte{10000};
    std::vector<BYTE> m_arrPending;            ///< bytes received behind the last answer
    mutable std::recursive_mutex m_hTextMutex; ///< guards the texts
    QString m_strFailure;                      ///< the first reason noted by NoteFailure
    QString m_strSendError;                    ///< why the last Send did not send everything
    /// When set, receives m_strFailure and the final log file's path as the service is
    /// destroyed; the caller keeps it alive until then.
    MCNetFailure* m_pFailureReport = nullptr;
    /// How the thread that started the service follows and cancels it; set by the entry
    /// before it connects, not owned. Null: nobody does.
    MCNetControl* m_pControl = nullptr;

protected:
    /// Waits until the socket is ready for events, at most timeout; an interrupted wait goes
    /// on with the time left. > 0 when ready (or in error), 0 on time-out, -1 on failure or
    /// when the service has been cancelled.
    int PollFor(int nSocket, short events, std::chrono::milliseconds timeout);
    void CloseSocket(bool bShutdown);
    /// Gives the written log file its final name, which shows the service and its result.
    void RenameLogFile();
    /// One read within wait; -1 with *pbTimedOut set when nothing came in time (the socket
    /// stays open then).
    int ReceiveWithin(BYTE* pBuffer, std::chrono::milliseconds wait, bool* pbTimedOut);
    /// Sends A-ABORT when an association is up, then closes the socket.
    void AbortAndClose();
    /// Answers a PDU that cannot be read or is not allowed here with an A-ABORT of the
    /// service provider giving nReason, also while the association is being negotiated,
    /// then closes the socket.
    void ProviderAbortAndClose(BYTE nReason);

    /// What a peer's request found at the front of received bytes came to.
    enum class PeerRequest {
        None,       ///< the bytes start with no request this service answers
        Answered,   ///< a whole one was answered; *pnUsed holds its bytes
        Incomplete, ///< one has begun and needs more bytes
        Failed,     ///< one came but could not be answered (logged)
    };
    /// Answers a request that the peer may send at any time on the association, when the
    /// bytes start with one, so that a wait can go on past it. This service answers none.
    virtual PeerRequest AnswerPeerRequest(const BYTE* pData, std::size_t nLength, std::size_t* pnUsed);
};

/// The requester side of a service (role "SCU").
class MCServiceCU : public MCService
{
public:
    /// Reads the calling AE title from the settings and writes the log header.
    explicit MCServiceCU(const QString& strCalledAETitle);
    ~MCServiceCU() override;

    /// Checks both AE titles, resolves the host and connects within the time-out, which then
    /// bounds every silence while an answer is awaited. False, with the reason noted (a
    /// refusal told apart from no answer in time) and the result "Failed", when any of it
    /// fails.
    bool Connect(const QString& strHost, int nPort, std::chrono::milliseconds timeout);
    bool Connect(const QString& strHost, int nPort, int nTimeoutSeconds)
    {
        return Connect(strHost, nPort, std::chrono::milliseconds(std::int64_t{nTimeoutSeconds} * 1000));
    }
};

enum ServiceListOperation {
    SERVICE_LIST_ADD = 0,
    SERVICE_LIST_REMOVE = 1,
    SERVICE_LIST_INTERRUPT = 3,
    SERVICE_LIST_SHUTDOWN = 8,
};
/// The service list: add, remove, interrupt one service, or shut every service down at
/// the end of the program. Returns 1 when the shut-down found services, else 0.
int ManageServiceList(int nOperation, MCService* pService);

/// The text with its control characters replaced by '?', so that it stays on its log line.
QString LogSafeText(const QString& strText);

/// The first IPv4 address of this computer's interfaces that is neither 127.0.0.1 nor
/// 0.0.0.0; "127.0.0.1" when there is none.
QString GetLocalIPAddress();

/// Sets the log root, made absolute against the working folder of the moment; a '/' is
/// appended when missing. An empty path makes the next service resolve the root anew.
void SetLogFolder(const QString& strPath);
/// The absolute log root under strWorkingFolder (".Log Files"), made when missing; when it
/// cannot be made or written, the same under strFallbackFolder; empty when neither works.
QString ResolveLogRoot(const QString& strWorkingFolder, const QString& strFallbackFolder);
/// "01 - January" .. "12 - December"; empty outside 1..12.
QString LogMonthFolderName(int nMonth);
