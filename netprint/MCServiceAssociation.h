#pragma once
// The association of a service with one peer (a printer, an archive), over the service's
// transport: its negotiation (A-ASSOCIATE-RQ and the answer), its release, what the peer
// accepted, and the Message IDs of the requests sent on it.
// What happens goes into the service's log.
#include "netprint/MCNetAAssociate.h"
#include "netprint/MCServiceTransport.h"
#include "platform/WinTypes.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class MCServiceLog;

class MCServiceAssociation
{
public:
    /// Which of the proposed contexts the peer must accept for the association to be of use.
    enum class AcceptRule {
        FirstContext, ///< the first, with a transfer syntax proposed for it: a service of one abstract syntax
        AnyContext,   ///< any one, with a transfer syntax proposed for it: one class offered in several syntaxes
    };
    /// What a peer's request found at the front of received bytes came to.
    enum class PeerRequest {
        None,       ///< the bytes start with no request this service answers
        Answered,   ///< a whole one was answered; *pnUsed holds its bytes
        Incomplete, ///< one has begun and needs more bytes
        Failed,     ///< one came but could not be answered (logged)
    };
    /// Answers a request that the peer may send at any time on the association, when the
    /// bytes start with one, so that the wait for the release answer can go on past it.
    using PeerRequestHandler = std::function<PeerRequest(const BYTE* pData, std::size_t nLength, std::size_t* pnUsed)>;

    /// Negotiates as strCallingAETitle with strCalledAETitle over transport and writes into
    /// log, which both must outlive the association; strPeer names the peer in the texts
    /// ("printer", "archive").
    MCServiceAssociation(MCServiceTransport& transport, MCServiceLog& log, const QString& strCalledAETitle,
                         const QString& strCallingAETitle, const QString& strPeer);
    MCServiceAssociation(const MCServiceAssociation&) = delete;
    MCServiceAssociation& operator=(const MCServiceAssociation&) = delete;

    /// Proposes the contexts; rule says which the answer must accept. Message IDs count
    /// anew from here.
    bool SendAssociateRQ(const std::vector<PRESENTATIONCONTEXT>& arrProposed,
                         AcceptRule rule = AcceptRule::FirstContext);
    /// Awaits the answer. Beyond the Accept, the contexts the rule asks for must come back
    /// accepted with a transfer syntax that was proposed for them, and the peer's maximum PDU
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
    /// The peer released the association itself (and was answered): it is over.
    void NotePeerReleased() { m_bAssociated = false; }

    /// The Message ID of the next request on this association: 1 for the first after the
    /// association request, then one more each time, wrapping from 65535 to 1.
    WORD NextMessageID();
    /// The Message ID last taken by NextMessageID; 0 before the first.
    WORD MessageID() const { return m_nMessageID; }

    /// Set by a service that answers the peer's requests while it waits for the release.
    void SetPeerRequestHandler(PeerRequestHandler handler) { m_peerRequestHandler = std::move(handler); }

    /// The peer's maximum PDU length as the request builders take it (0: no limit).
    int PeerMaxPDU() const { return static_cast<int>(std::min<std::uint32_t>(m_nPeerMaxLength, INT_MAX)); }
    const QString& CalledAETitle() const { return m_strCalledAETitle; }
    const QString& CallingAETitle() const { return m_strCallingAETitle; }
    /// The contexts of the last association request, and the peer's answers to them.
    const std::vector<PRESENTATIONCONTEXT>& Proposed() const { return m_arrProposed; }
    const std::vector<PRESENTATIONCONTEXT>& Accepted() const { return m_arrAccepted; }
    /// An association was asked for or is up.
    bool IsAssociated() const { return m_bAssociated; }

private:
    PeerRequest AnswerPeerRequest(const BYTE* pData, std::size_t nLength, std::size_t* pnUsed);

    QString m_strCalledAETitle;
    QString m_strCallingAETitle;
    QString m_strPeer;
    AcceptRule m_rule = AcceptRule::FirstContext;
    std::uint32_t m_nPeerMaxLength = kOwnMaxPDULength;
    std::vector<PRESENTATIONCONTEXT> m_arrAccepted;
    std::vector<PRESENTATIONCONTEXT> m_arrProposed; ///< of the last association request
    /// An association was asked for or is up: the peer may take it as begun, so leaving the
    /// connection (cancel, time-out) aborts it rather than just closing.
    bool m_bAssociated = false;
    WORD m_nMessageID = 0;
    PeerRequestHandler m_peerRequestHandler;
    MCServiceTransport& m_transport;
    MCServiceLog& m_log;
};
