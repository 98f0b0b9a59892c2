#pragma once
// The association of a service with one printer, over the service's transport: its
// negotiation (A-ASSOCIATE-RQ and the answer), its release, and what the printer accepted.
// What happens goes into the service's log.
#include "netprint/MCNetAAssociate.h"
#include "netprint/MCServiceTransport.h"
#include "platform/WinTypes.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

class MCServiceLog;

/// The client's own AE title: the calling AE title of every association. Read from the
/// settings by every new requester.
extern QString g_strCallingAETitle;

class MCServiceAssociation
{
public:
    /// Negotiates with strCalledAETitle over transport and writes into log; both must outlive
    /// the association.
    MCServiceAssociation(MCServiceTransport& transport, MCServiceLog& log, const QString& strCalledAETitle);
    virtual ~MCServiceAssociation() = default;
    MCServiceAssociation(const MCServiceAssociation&) = delete;
    MCServiceAssociation& operator=(const MCServiceAssociation&) = delete;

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

    /// Awaits an answer on the transport (MCServiceTransport::WaitForAnswer); when the wait
    /// gives up on the peer (time-out, an answer too large) the association is aborted, when
    /// the answer cannot be read it is aborted as by the service provider, and when the peer
    /// aborted or closed it is over. In each case the socket is closed.
    MCServiceTransport::WaitEnd AwaitAnswer(const MCServiceTransport::AnswerHandler& handler,
                                            const QString& strAbortedRequest);
    /// Sends A-ABORT when an association is up, then closes the socket.
    void AbortAndClose();
    /// Answers a PDU that cannot be read or is not allowed here with an A-ABORT of the
    /// service provider giving nReason, also while the association is being negotiated,
    /// then closes the socket.
    void ProviderAbortAndClose(BYTE nReason);

    /// The peer's maximum PDU length as the request builders take it (0: no limit).
    int PeerMaxPDU() const { return static_cast<int>(std::min<std::uint32_t>(m_nPeerMaxLength, INT_MAX)); }

    /// The calling AE title this association was given (MCServiceCU's second constructor); the
    /// process-wide g_strCallingAETitle when empty.
    QString CallingAETitle() const { return m_strCallingAETitle.isEmpty() ? g_strCallingAETitle : m_strCallingAETitle; }

    QString m_strCalledAETitle;
    QString m_strCallingAETitle;
    /// Whether the first proposed context must be accepted (a service of one abstract
    /// syntax). When clear, any one proposed context accepted with a proposed transfer syntax
    /// will do: a storage client proposes one class in several syntaxes and sends in the one
    /// accepted.
    bool m_bFirstContextRequired = true;
    std::uint32_t m_nPeerMaxLength = kOwnMaxPDULength;
    std::vector<PRESENTATIONCONTEXT> m_arrAccepted;
    std::vector<PRESENTATIONCONTEXT> m_arrProposed; ///< of the last association request
    /// An association was asked for or is up: the peer may take it as begun, so leaving the
    /// connection (cancel, time-out) aborts it rather than just closing.
    bool m_bAssociated = false;

protected:
    /// What a peer's request found at the front of received bytes came to.
    enum class PeerRequest {
        None,       ///< the bytes start with no request this service answers
        Answered,   ///< a whole one was answered; *pnUsed holds its bytes
        Incomplete, ///< one has begun and needs more bytes
        Failed,     ///< one came but could not be answered (logged)
    };
    /// Answers a request that the peer may send at any time on the association, when the
    /// bytes start with one, so that the wait for the release answer can go on past it. The
    /// association itself answers none.
    virtual PeerRequest AnswerPeerRequest(const BYTE* pData, std::size_t nLength, std::size_t* pnUsed);

private:
    MCServiceTransport& m_transport;
    MCServiceLog& m_log;
};
