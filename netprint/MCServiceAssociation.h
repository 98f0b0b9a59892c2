#pragma once
// The association of a service with one printer, over the service's transport: its
// negotiation (A-ASSOCIATE-RQ and the answer), its release, and what the printer accepted.
// What happens goes into the service's log.
#include "netprint/MCNetAAssociate.h"
#include "platform/WinTypes.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

class MCServiceLog;
class MCServiceTransport;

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

    /// The peer's maximum PDU length as the request builders take it (0: no limit).
    int PeerMaxPDU() const { return static_cast<int>(std::min<std::uint32_t>(m_nPeerMaxLength, INT_MAX)); }

    QString m_strCalledAETitle;
    std::uint32_t m_nPeerMaxLength = kOwnMaxPDULength;
    std::vector<PRESENTATIONCONTEXT> m_arrAccepted;
    std::vector<PRESENTATIONCONTEXT> m_arrProposed; ///< of the last association request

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
