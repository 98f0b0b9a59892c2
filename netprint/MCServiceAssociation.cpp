// Association request and answer, and the release of an association.
#include "netprint/MCServiceAssociation.h"

#include "netprint/Dimse.h"
#include "netprint/MCServiceLog.h"
#include "netprint/MCServiceTransport.h"

#include <algorithm>

using WaitEnd = MCServiceTransport::WaitEnd;
using AnswerState = MCServiceTransport::AnswerState;

// The titles and the peer name are held as copies, while transport and log are references to parts
// that must outlive the association; nothing is sent or logged here.
MCServiceAssociation::MCServiceAssociation(MCServiceTransport& transport, MCServiceLog& log,
                                           const QString& strCalledAETitle, const QString& strCallingAETitle,
                                           const QString& strPeer)
    : m_strCalledAETitle(strCalledAETitle), m_strCallingAETitle(strCallingAETitle), m_strPeer(strPeer),
      m_transport(transport), m_log(log)
{}

WORD MCServiceAssociation::NextMessageID()
{
    // Skips 0 on wrapping, so that MessageID() returning 0 still means no ID was taken: 65534
    // gives 65535, and 65535 gives 1 rather than 0.
    m_nMessageID = static_cast<WORD>(m_nMessageID == 0xFFFF ? 1 : m_nMessageID + 1);
    return m_nMessageID;
}

WaitEnd MCServiceAssociation::AwaitAnswer(const MCServiceTransport::AnswerHandler& handler,
                                          const QString& strAbortedRequest)
{
    // The reason is used only when the wait ends as Unknown; WaitForAnswer gets its address and
    // may replace the starting value.
    BYTE abortReason = kAbortUnrecognizedPdu;
    const WaitEnd end = m_transport.WaitForAnswer(handler, strAbortedRequest, &abortReason);
    // A peer that aborted or closed needs nothing sent and is only marked as no longer associated.
    // A time-out or NoMemory gives up on the peer with a user abort. Answered and Interrupted
    // leave the association and socket as they are.
    switch (end) {
    case WaitEnd::Aborted:
    case WaitEnd::Disconnected: m_bAssociated = false; break;
    case WaitEnd::TimedOut:
    case WaitEnd::NoMemory: AbortAndClose(); break;
    case WaitEnd::Unknown:
        // A PDU that cannot be read ends the association from below, whatever its state.
        ProviderAbortAndClose(abortReason);
        break;
    case WaitEnd::Answered:
    case WaitEnd::Interrupted: break;
    }
    return end;
}

void MCServiceAssociation::AbortAndClose()
{
    // A-ABORT goes out only while an association was asked for or is up and a socket is open;
    // otherwise the socket is only closed.
    if (m_bAssociated && m_transport.IsOpen())
        m_transport.SendAtOnce(BuildAbortRQ(kAbortSourceServiceUser, kAbortReasonNotSpecified));
    m_bAssociated = false;
    m_transport.CloseSocket(true);
}

void MCServiceAssociation::ProviderAbortAndClose(BYTE nReason)
{
    // Unlike AbortAndClose, the provider abort does not look at m_bAssociated, so a PDU that
    // cannot be read during negotiation is still answered.
    if (m_transport.IsOpen())
        m_transport.SendAtOnce(BuildAbortRQ(kAbortSourceServiceProvider, nReason));
    m_bAssociated = false;
    m_transport.CloseSocket(true);
}

bool MCServiceAssociation::SendAssociateRQ(const std::vector<PRESENTATIONCONTEXT>& arrProposed, AcceptRule rule)
{
    // Without a socket the request fails at once, with nothing logged and the previous proposal
    // and rule kept.
    if (!m_transport.IsOpen())
        return false;
    // The proposal and rule are kept for ReceiveAssociateAC, which checks the answer against them.
    // The Message ID restarts at 0, so the first NextMessageID on the new association yields 1.
    m_arrProposed = arrProposed;
    m_rule = rule;
    m_nMessageID = 0;
    m_log.AppendLog(QStringLiteral("# Sending A-ASSOCIATE-RQ to AE Title \"%1\"...\r\n").arg(m_strCalledAETitle));
    MCNetAAssociate associate;
    const std::unique_ptr<MCNetData> pRequest = associate.BuildAssociateRQ(CallingAETitle(), m_strCalledAETitle,
                                                                           arrProposed);
    // A null result means the request could not be built; nothing is sent and m_bAssociated stays
    // as it was.
    if (!pRequest) {
        m_log.NoteFailure(QStringLiteral("The A-ASSOCIATE-RQ could not be built"));
        return false;
    }
    // Only a send of every byte counts; a short count is handled like a failed send. The contexts
    // are logged only after a successful send.
    if (m_transport.Send(pRequest->Data(), pRequest->Length()) == static_cast<int>(pRequest->Length())) {
        QString lines;
        for (const PRESENTATIONCONTEXT& context : arrProposed) {
            lines +=
                QStringLiteral("    - Presentation Context %1: %2\r\n").arg(context.nID).arg(context.strAbstractSyntax);
            int number = 0;
            for (const QString& strSyntax : context.arrTransferSyntaxes)
                lines += QStringLiteral("        - Proposed transfer syntax %1: %2\r\n").arg(++number).arg(strSyntax);
        }
        lines += QStringLiteral("\r\n    - A-ASSOCIATE-RQ was sent\r\n\r\n# Waiting for A-ASSOCIATE-AC...\r\n");
        m_log.AppendLog(lines);
        // From here the peer may take the association as begun: leaving before its answer
        // (cancel, time-out) aborts it rather than just dropping the connection.
        m_bAssociated = true;
        return true;
    }
    m_log.AppendLog(QStringLiteral("    - A-ASSOCIATE-RQ was NOT sent\r\n\r\n"));
    m_transport.NoteSendFailure(QStringLiteral("A-ASSOCIATE-RQ"));
    return false;
}

/// The name of a service's abstract syntax, for the user; the UID when it has none here.
static QString AbstractSyntaxName(const QString& strUID)
{
    // Only the three known UIDs are named; any other UID is shown to the user as it stands.
    if (strUID == QLatin1String(kVerificationSOPClass))
        return QStringLiteral("Verification");
    if (strUID == QLatin1String(kGrayscalePrintMetaClassUID))
        return QStringLiteral("Basic Grayscale Print Management");
    if (strUID == QLatin1String(kColorPrintMetaClassUID))
        return QStringLiteral("Basic Color Print Management");
    return strUID;
}

/// Why the answer to the first proposed context does not let the service go on: the log
/// line and the reason for the user; both empty when it was accepted with a transfer syntax
/// proposed for it.
struct ContextRefusal
{
    QString strLogLine;
    QString strReason;
};
static ContextRefusal CheckFirstContext(const std::vector<PRESENTATIONCONTEXT>& arrProposed,
                                        const std::vector<PRESENTATIONCONTEXT>& arrAccepted, const QString& strPeer)
{
    // An empty proposal leaves nothing to check and counts as accepted.
    if (arrProposed.empty())
        return {};
    const PRESENTATIONCONTEXT& proposed = arrProposed.front();
    const QString service = AbstractSyntaxName(proposed.strAbstractSyntax);
    // The answer is matched by context ID, not by its position, so answers in another order still
    // pair up.
    const auto answer = std::find_if(arrAccepted.begin(), arrAccepted.end(),
                                     [&](const PRESENTATIONCONTEXT& c) { return c.nID == proposed.nID; });
    if (answer == arrAccepted.end())
        return {
            QStringLiteral("    - Presentation context rejected (no answer for context %1)\r\n\r\n").arg(proposed.nID),
            QStringLiteral("The %1 did not answer the proposal of %2").arg(strPeer, service)};
    if (answer->nResult != kContextAccepted)
        return {QStringLiteral("    - Presentation context rejected (result %1)\r\n\r\n").arg(answer->nResult),
                QStringLiteral("The %1 does not accept %2: %3")
                    .arg(strPeer, service, ContextResultText(answer->nResult, strPeer))};
    // Only the first transfer syntax of the answer counts. An accepted answer with no syntax is
    // checked as an empty name.
    const QString strSyntax = answer->arrTransferSyntaxes.empty() ? QString() : answer->arrTransferSyntaxes.front();
    if (std::find(proposed.arrTransferSyntaxes.begin(), proposed.arrTransferSyntaxes.end(), strSyntax)
        == proposed.arrTransferSyntaxes.end())
        return {QStringLiteral(
                    "    - Presentation context rejected (result 0, transfer syntax \"%1\" was not proposed)\r\n\r\n")
                    .arg(strSyntax),
                QStringLiteral("The %1 chose the transfer syntax \"%2\" for %3, which was not proposed")
                    .arg(strPeer, LogSafeText(strSyntax), service)};
    return {};
}

/// Why no proposed context was accepted with a transfer syntax proposed for it; both texts
/// empty when one was.
static ContextRefusal CheckAnyContext(const std::vector<PRESENTATIONCONTEXT>& arrProposed,
                                      const std::vector<PRESENTATIONCONTEXT>& arrAccepted, const QString& strPeer)
{
    // Accepts on the first proposed context whose answer is accepted and whose first transfer
    // syntax is one that was proposed for it. Contexts with no answer, a refusal or no syntax are
    // passed over.
    for (const PRESENTATIONCONTEXT& proposed : arrProposed) {
        const auto answer = std::find_if(arrAccepted.begin(), arrAccepted.end(),
                                         [&](const PRESENTATIONCONTEXT& c) { return c.nID == proposed.nID; });
        if (answer == arrAccepted.end() || answer->nResult != kContextAccepted || answer->arrTransferSyntaxes.empty())
            continue;
        const QString& strSyntax = answer->arrTransferSyntaxes.front();
        if (std::find(proposed.arrTransferSyntaxes.begin(), proposed.arrTransferSyntaxes.end(), strSyntax)
            != proposed.arrTransferSyntaxes.end())
            return {};
    }
    // Keeps the last refusal result among the answers, so answers with results 3 then 4 report 4.
    // When none was refused, the reason says that no proposed transfer syntax was accepted.
    BYTE result = 0;
    for (const PRESENTATIONCONTEXT& answer : arrAccepted)
        if (answer.nResult != kContextAccepted)
            result = answer.nResult;
    // With no proposals the service name in the reason is left empty.
    const QString service = arrProposed.empty() ? QString() : AbstractSyntaxName(arrProposed.front().strAbstractSyntax);
    return {
        QStringLiteral("    - Presentation context rejected (no proposed context was accepted)\r\n\r\n"),
        result != 0
            ? QStringLiteral("The %1 does not accept %2: %3").arg(strPeer, service, ContextResultText(result, strPeer))
            : QStringLiteral("The %1 accepted none of the transfer syntaxes proposed for %2").arg(strPeer, service)};
}

bool MCServiceAssociation::ReceiveAssociateAC()
{
    MCNetAAssociate associate;
    bool accepted = false;
    BYTE type = 0;
    const WaitEnd end = AwaitAnswer(
        [&](const BYTE* pData, std::size_t nLength) {
            // Keeps the type byte of the last PDU seen, so that an unreadable answer can be
            // aborted with a reason that tells a broken A-ASSOCIATE-AC from another PDU.
            type = pData[0];
            accepted = associate.ParseAssociateAC(pData, nLength, m_transport.InterruptFlag(), m_arrAccepted);
            // The wait ends when the answer parsed, when the parser found it complete but not
            // acceptable, or on an interrupt. Only an incomplete answer asks for more bytes.
            return accepted || !associate.m_bIncomplete || m_transport.InterruptFlag() ? AnswerState::Done
                                                                                       : AnswerState::NeedMore;
        },
        QStringLiteral("Association request"));
    const QString strUnknown = QStringLiteral(
        "    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n");
    // AwaitAnswer has already sent the provider abort and closed the socket; only the log line is
    // left to write.
    if (end == WaitEnd::Unknown) {
        m_log.AppendLog(strUnknown);
        return false;
    }
    // A time-out, a peer abort or close, or an interrupt has already been handled by AwaitAnswer,
    // so nothing more is logged.
    if (end != WaitEnd::Answered)
        return false;
    // A rejection ends the association from the peer's side, so no abort is sent; the socket is
    // not closed here.
    if (associate.m_bRejected) {
        m_bAssociated = false;
        m_log.AppendLog(
            QStringLiteral("    - Association is rejected by the server (result %1, source %2, reason %3)\r\n\r\n")
                .arg(associate.m_nRejectResult)
                .arg(associate.m_nRejectSource)
                .arg(associate.m_nRejectReason));
        m_log.NoteFailure(AssociateRejectText(associate.m_nRejectResult, associate.m_nRejectSource,
                                              associate.m_nRejectReason, m_strPeer));
        return false;
    }
    if (!accepted && !associate.m_bAccepted) {
        // Another PDU in place of the answer, or an answer that breaks its own layout.
        m_log.AppendLog(strUnknown);
        m_log.NoteFailure(
            QStringLiteral("The %1's answer to the association request could not be read").arg(m_strPeer));
        ProviderAbortAndClose(type == kPduAssociateAC ? kAbortInvalidPduParameterValue : kAbortUnexpectedPdu);
        return false;
    }
    // The parser flagged an accept but the parse failed, so the association is ended with a user
    // abort.
    if (!accepted) {
        m_log.AppendLog(QStringLiteral("    - I cannot associate (unknown error)\r\n\r\n"));
        AbortAndClose();
        return false;
    }
    m_bAssociated = true;
    // The peer's limit is stored as sent; 0 stands for no limit, as PeerMaxPDU shows.
    m_nPeerMaxLength = associate.m_nMaxPDULength;
    QString lines =
        QStringLiteral("    - A-ASSOCIATE-AC was received from AE Title \"%1\"\r\n").arg(m_strCalledAETitle);
    for (const PRESENTATIONCONTEXT& context : m_arrAccepted) {
        lines += QStringLiteral("    - Presentation Context %1\r\n").arg(context.nID);
        int number = 0;
        for (const QString& strSyntax : context.arrTransferSyntaxes)
            lines += QStringLiteral("        - Accepted transfer syntax %1: %2\r\n").arg(++number).arg(strSyntax);
    }
    lines += QStringLiteral("\r\n");
    m_log.AppendLog(lines);
    ContextRefusal refusal = m_rule == AcceptRule::FirstContext
                                 ? CheckFirstContext(m_arrProposed, m_arrAccepted, m_strPeer)
                                 : CheckAnyContext(m_arrProposed, m_arrAccepted, m_strPeer);
    // Below 8 a P-DATA-TF PDU has no room for even two bytes of a message: nothing could
    // ever be sent on this association.
    if (refusal.strLogLine.isEmpty() && m_nPeerMaxLength >= 1 && m_nPeerMaxLength <= 7)
        refusal = {QStringLiteral("    - The maximum PDU length %1 of AE Title \"%2\" leaves no room for data\r\n\r\n")
                       .arg(m_nPeerMaxLength)
                       .arg(m_strCalledAETitle),
                   QStringLiteral("The %1's maximum PDU length %2 leaves no room for data")
                       .arg(m_strPeer)
                       .arg(m_nPeerMaxLength)};
    // A refused answer is released, not aborted, since the association is up. Release closes the
    // socket whatever happens, and the result is then set to Failed.
    if (!refusal.strLogLine.isEmpty()) {
        m_log.AppendLog(refusal.strLogLine);
        m_log.NoteFailure(refusal.strReason);
        Release();
        m_log.SetResult(QStringLiteral("Failed"));
        return false;
    }
    return true;
}

bool MCServiceAssociation::Release()
{
    m_log.TraceStep(QStringLiteral("Sending A-RELEASE-RQ"));
    bool released = false;
    if (SendReleaseRQ()) {
        m_log.TraceStep(QStringLiteral("A-RELEASE-RQ was sent"));
        m_log.TraceStep(QStringLiteral("Receiving A-RELEASE-RSP"));
        released = ReceiveReleaseRP();
        m_log.TraceStep(released ? QStringLiteral("A-RELEASE-RSP was received")
                                 : QStringLiteral("A-RELEASE-RSP was NOT received"));
    } else {
        m_log.TraceStep(QStringLiteral("A-RELEASE-RQ was NOT sent"));
    }
    // Only a completed release clears the flag. After a failed send or a missing answer the flag
    // stays set, so AbortAndClose sends A-ABORT; after a release it only closes.
    if (released)
        m_bAssociated = false;
    AbortAndClose(); // a release that did not complete leaves the association to an abort
    return released;
}

bool MCServiceAssociation::SendReleaseRQ()
{
    if (!m_transport.IsOpen())
        return false;
    m_log.AppendLog(QStringLiteral("# Sending A-RELEASE-RQ to AE Title \"%1\"...\r\n").arg(m_strCalledAETitle));
    const std::vector<BYTE> request = BuildReleaseRQ();
    // As with the association request, a short send counts as failure, and its reason is noted by
    // the transport.
    if (m_transport.Send(request.data(), request.size()) == static_cast<int>(request.size())) {
        m_log.AppendLog(QStringLiteral("    - A-RELEASE-RQ was sent\r\n\r\n# Waiting for A-RELEASE-AC...\r\n"));
        return true;
    }
    m_log.AppendLog(QStringLiteral("    - A-RELEASE-RQ was NOT sent\r\n\r\n"));
    m_transport.NoteSendFailure(QStringLiteral("A-RELEASE-RQ"));
    return false;
}

MCServiceAssociation::PeerRequest MCServiceAssociation::AnswerPeerRequest(const BYTE* pData, std::size_t nLength,
                                                                          std::size_t* pnUsed)
{
    *pnUsed = 0;
    return m_peerRequestHandler ? m_peerRequestHandler(pData, nLength, pnUsed) : PeerRequest::None;
}

bool MCServiceAssociation::ReceiveReleaseRP()
{
    bool released = false;
    bool unanswered = false;
    // Kept outside the handler so that a later call with more bytes skips requests already
    // answered instead of answering them twice. This relies on pData starting at the same bytes on
    // each call.
    std::size_t answered = 0; // the peer's requests answered so far fill the buffer up to here
    // The handler sees whole PDUs only; a release answer has a 4-byte body.
    const WaitEnd end = AwaitAnswer(
        [&](const BYTE* pData, std::size_t nLength) {
            // Answers every whole peer request at the front of the unanswered bytes. An unfinished
            // one waits for more bytes, a failed one ends the wait, and anything else is examined
            // as the release answer.
            for (;;) {
                std::size_t used = 0;
                const PeerRequest request = AnswerPeerRequest(pData + answered, nLength - answered, &used);
                if (request == PeerRequest::Answered) {
                    answered += used;
                    continue;
                }
                if (request == PeerRequest::Incomplete)
                    return AnswerState::NeedMore;
                if (request == PeerRequest::Failed) {
                    unanswered = true;
                    return AnswerState::Done;
                }
                break;
            }
            // Every byte so far was a peer request, so the release answer is still to come.
            if (answered == nLength)
                return AnswerState::NeedMore;
            const BYTE* p = pData + answered;
            // The release answer must have its type byte and at least 10 bytes (6 of header, 4 of
            // body). Bytes 2 to 5, the PDU length, must come to at least 4: with bytes 2 to 4
            // zero, byte 5 must be 4 or more.
            released = p[0] == kPduReleaseRP && nLength - answered >= 10 && ((p[2] | p[3] | p[4]) != 0 || p[5] >= 4);
            return AnswerState::Done;
        },
        QStringLiteral("Release request"));
    // A failed peer request was logged where it failed; the socket is left to Release's abort.
    if (unanswered)
        return false;
    if (end == WaitEnd::Answered && released) {
        m_bAssociated = false;
        m_log.AppendLog(
            QStringLiteral("    - A-RELEASE-AC was received from AE Title \"%1\"\r\n\r\n").arg(m_strCalledAETitle));
        return true;
    }
    // Unknown PDUs and wrong answers are logged here, but only a wrong answer adds a failure
    // reason. Time-outs and peer aborts were handled in AwaitAnswer.
    if (end == WaitEnd::Answered || end == WaitEnd::Unknown)
        m_log.AppendLog(QStringLiteral("    - A-RELEASE-AC was expected, unknown response was received\r\n\r\n"));
    if (end == WaitEnd::Answered)
        m_log.NoteFailure(QStringLiteral("The %1's answer to the release request could not be read").arg(m_strPeer));
    return false;
}
