#pragma once
// One service of the network client: one association with one peer, made of three parts of
// its own, a session log, the transport below and the association over it; and the
// process-wide counter that numbers the services for their log files.
#include "netprint/MCServiceAssociation.h"
#include "netprint/MCServiceLog.h"
#include "netprint/MCServiceTransport.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

extern int g_nServiceNumber;
extern std::recursive_mutex g_hServiceNumberMutex;

/// A service owns its three parts and hands them out by reference; each part keeps its data
/// to itself and reaches the others only through the references it was given. The log is
/// made first and goes last, so that it hears everything the transport and association do.
class MCService
{
public:
    /// Takes the next service number and prepares the log folder. The service calls as
    /// strCallingAETitle, which its caller passes in (no setting is read), and its texts name
    /// the peer strPeer ("printer", "archive").
    MCService(const QString& strCalledAETitle, const QString& strCallingAETitle, const QString& strPeer);
    /// Closes the connection (aborting a live association), then completes the log: the log
    /// file is written when the service has a role and a log folder.
    virtual ~MCService();
    MCService(const MCService&) = delete;
    MCService& operator=(const MCService&) = delete;

    MCServiceLog& Log() { return m_log; }
    const MCServiceLog& Log() const { return m_log; }
    MCServiceTransport& Transport() { return m_transport; }
    const MCServiceTransport& Transport() const { return m_transport; }
    MCServiceAssociation& Association() { return m_association; }
    const MCServiceAssociation& Association() const { return m_association; }

    /// One read of at most kReceiveBlockSize bytes into pBuffer, waiting at most the receive
    /// limit: the count, 0 when there is no socket or the peer has closed, -1 on an error or
    /// when nothing came in time (a live association is then aborted; the socket is closed).
    int Receive(BYTE* pBuffer);
    /// Closes the socket; a live association is aborted first. Marks the service disconnected.
    void Disconnect();
    /// Stops the service from another thread while its owner keeps it alive: the result
    /// becomes "Failed", the log says so, and the wait it is in (and every later one) ends at
    /// once. Closing the socket is left to the thread that runs the service.
    void Interrupt();

    /// Association, C-ECHO and release on a connected service.
    bool RunEcho(const std::vector<PRESENTATIONCONTEXT>& arrProposed);
    bool SendEchoRQ();
    bool ReceiveEchoRSP();

    /// Reports the start of the next step to the control; false when the control has
    /// cancelled the service, which must then end as failed.
    bool NextStep();

    /// The process-wide number of this service, which names its log file.
    int ServiceNumber() const { return m_nServiceNumber; }

private:
    MCServiceLog m_log;
    MCServiceTransport m_transport;
    MCServiceAssociation m_association;
    int m_nServiceNumber = 0;
    /// When the service was made, from which the duration in the log footer is reckoned.
    std::chrono::steady_clock::time_point m_start;
};

/// The requester side of a service (role "SCU").
class MCServiceCU : public MCService
{
public:
    /// Calls as strCallingAETitle, which the caller passes in: no setting and no process-wide
    /// title is read or written, so services of several threads may run at once. Writes the
    /// log header.
    MCServiceCU(const QString& strCalledAETitle, const QString& strCallingAETitle, const QString& strPeer);
    ~MCServiceCU() override;

    /// Checks both AE titles, resolves the host and connects within the time-out, which then
    /// bounds every silence while an answer is awaited. False, with the reason noted (a
    /// refusal told apart from no answer in time) and the result "Failed", when any of it
    /// fails. A cancel ends a slow host name lookup at once.
    bool Connect(const QString& strHost, int nPort, std::chrono::milliseconds timeout);
    bool Connect(const QString& strHost, int nPort, int nTimeoutSeconds)
    {
        return Connect(strHost, nPort, std::chrono::milliseconds(std::int64_t{nTimeoutSeconds} * 1000));
    }

private:
    void WriteLogHeader();
};

/// The first IPv4 address of this computer's interfaces that is neither 127.0.0.1 nor
/// 0.0.0.0; "127.0.0.1" when there is none.
QString GetLocalIPAddress();
