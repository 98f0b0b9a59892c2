#pragma once
// One service of the network client: one association with one printer, made of three parts
// of its own, a session log, the transport below and the association over it; and the
// process-wide counters every service takes its numbers from.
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
extern std::uint16_t g_nMessageID; ///< wraps from 65535 to 0
extern std::recursive_mutex g_hMessageIDMutex;

/// The parts are bases so that a service reads as one object to the exchanges built on it;
/// each part reaches the others only through the references it was given. The log is made
/// first and goes last, so that it hears everything the transport and association do.
class MCService : public MCServiceLog, public MCServiceTransport, public MCServiceAssociation
{
public:
    /// Takes the next message ID and service number and prepares the log folder.
    explicit MCService(const QString& strCalledAETitle);
    /// Closes the connection (aborting a live association), then completes the log: the log
    /// file is written when the service has a role and a log folder.
    ~MCService() override;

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

    std::uint16_t m_nMessageID = 0;
    int m_nServiceNumber = 0;
    /// When the service was made: a std::chrono::steady_clock time point, from which the
    /// duration in the log footer is reckoned.
    std::chrono::steady_clock::time_point m_dwStartTick;
    std::uint64_t m_nDuration = 0; ///< whole seconds, set as the service ends
};

/// The requester side of a service (role "SCU").
class MCServiceCU : public MCService
{
public:
    /// Reads the calling AE title from the settings and writes the log header.
    explicit MCServiceCU(const QString& strCalledAETitle);
    /// Calls as strCallingAETitle, which the caller passes in: no setting and no process-wide
    /// title is read or written, so services of several threads may run at once.
    MCServiceCU(const QString& strCalledAETitle, const QString& strCallingAETitle);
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

private:
    void WriteLogHeader();
};

/// The first IPv4 address of this computer's interfaces that is neither 127.0.0.1 nor
/// 0.0.0.0; "127.0.0.1" when there is none.
QString GetLocalIPAddress();
