/*
 * Runs a DICOM verification against a peer. RunVerification proposes one presentation context
 * (Verification SOP class, implicit VR little endian only), connects, and hands over to
 * MCService::RunEcho. RunEcho associates, sends the C-ECHO-RQ, reads the C-ECHO-RSP and releases
 * the association. Every stage begins with NextStep, and a false from it ends the run as failed.
 * SendEchoRQ and ReceiveEchoRSP log each message and its command fields, while Log().SetResult
 * keeps "Succeeded" or "Failed" for the run.
 */
#include "netprint/MCEchoSCU.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/DimseStatusText.h"
#include "netprint/MCNetCEchoSCU.h"
#include "netprint/MCNetControl.h"
#include "netprint/MCNetEnvironment.h"
#include "netprint/MCNetFieldArray.h"
#include "netprint/MCNetResponseReader.h"

using WaitEnd = MCServiceTransport::WaitEnd;
using AnswerState = MCServiceTransport::AnswerState;

// The peer is called "printer" when it is passed on to MCEchoSCU.
bool RunEchoSCU(const QString& strAETitle, const QString& strHost, int nPort, const QString& strCallingAETitle,
                MCNetFailure* pFailure, MCNetControl* pControl)
{
    return RunVerification(QStringLiteral("printer"), strAETitle, strHost, nPort, strCallingAETitle, pFailure,
                           pControl);
}

bool RunVerification(const QString& strPeer, const QString& strAETitle, const QString& strHost, int nPort,
                     const QString& strCallingAETitle, MCNetFailure* pFailure, MCNetControl* pControl)
{
    std::vector<PRESENTATIONCONTEXT> proposed(1);
    proposed[0].nID = 1;
    proposed[0].strAbstractSyntax = QString::fromLatin1(kVerificationSOPClass);
    proposed[0].arrTransferSyntaxes.push_back(QString::fromLatin1(kImplicitVRLittleEndian));

    MCEchoSCU echo(strAETitle, strCallingAETitle, strPeer);
    echo.Log().SetServiceName(QStringLiteral("C-ECHO"));
    echo.Log().ReportTo(pFailure);
    echo.Transport().SetControl(pControl);
    if (pControl)
        pControl->BeginSteps(4); // connection, association, echo, release
    const MCNetTimeLimits& limits = NetEnvironment().limits;
    bool result = false;
    // This NextStep is the connection step. The transport gets its receive and overall limits only
    // after Connect succeeds, and RunEcho runs only then.
    if (echo.NextStep() && echo.Connect(strHost, nPort, limits.echoReceive)) {
        echo.Transport().SetTimeLimits(limits.echoReceive, limits.echoOverall);
        result = echo.RunEcho(proposed);
    }
    // Disconnect runs on every path, including a failed connection or a refused step.
    echo.Disconnect();
    return result;
}

bool MCService::RunEcho(const std::vector<PRESENTATIONCONTEXT>& arrProposed)
{
    // The result starts empty, and every return below sets it.
    Log().SetResult(QString());
    const auto failed = [this] {
        Log().SetResult(QStringLiteral("Failed"));
        return false;
    };
    // This step is the association. The steps at 761 and 774 are the echo and the release,
    // matching the four announced to the control.
    if (!NextStep())
        return failed();
    Log().TraceStep(QStringLiteral("Sending A-ASSOCIATE-RQ"));
    const bool sent = Association().SendAssociateRQ(arrProposed);
    Log().TraceStep(sent ? QStringLiteral("A-ASSOCIATE-RQ was sent") : QStringLiteral("A-ASSOCIATE-RQ was NOT sent"));
    if (!sent)
        return failed();
    Log().TraceStep(QStringLiteral("Receiving A-ASSOCIATE-AC"));
    const bool associated = Association().ReceiveAssociateAC();
    Log().TraceStep(associated ? QStringLiteral("A-ASSOCIATE-AC was received")
                               : QStringLiteral("A-ASSOCIATE-AC was NOT received"));
    if (!associated)
        return failed();
    if (!NextStep())
        return failed();
    Log().TraceStep(QStringLiteral("Sending C-ECHO-RQ"));
    const bool echoSent = SendEchoRQ();
    Log().TraceStep(echoSent ? QStringLiteral("C-ECHO-RQ was sent") : QStringLiteral("C-ECHO-RQ was NOT sent"));
    if (!echoSent)
        return failed();
    Log().TraceStep(QStringLiteral("Receiving C-ECHO-RSP"));
    const bool answered = ReceiveEchoRSP();
    Log().TraceStep(answered ? QStringLiteral("C-ECHO-RSP was received")
                             : QStringLiteral("C-ECHO-RSP was NOT received"));
    // The association is released whatever the response said, unless the test was cancelled:
    // that is aborted.
    if (!NextStep() || !Association().Release())
        return failed();
    // The answer decides the result only after a successful release, so a failed release makes
    // even an accepted echo fail.
    Log().SetResult(answered ? QStringLiteral("Succeeded") : QStringLiteral("Failed"));
    return answered;
}

bool MCService::SendEchoRQ()
{
    // With no open transport nothing is logged or sent.
    if (!Transport().IsOpen())
        return false;
    Log().AppendLog(QStringLiteral("# Sending C-ECHO-RQ to AE Title \"%1\"...\r\n").arg(Association().CalledAETitle()));
    MCNetFieldArray command;
    const std::unique_ptr<MCNetData> pRequest = MCNetCEchoSCU().BuildEchoRQ(Association().NextMessageID(),
                                                                            Association().PeerMaxPDU(), command);
    if (!pRequest) {
        Log().NoteFailure(QStringLiteral("The C-ECHO-RQ could not be built"));
        return false;
    }
    // Send must report the full length; a short send counts as not sent.
    if (Transport().Send(pRequest->Data(), pRequest->Length()) != static_cast<int>(pRequest->Length())) {
        Log().AppendLog(QStringLiteral("    - C-ECHO-RQ was NOT sent\r\n\r\n"));
        Transport().NoteSendFailure(QStringLiteral("C-ECHO-RQ"));
        return false;
    }
    QString lines = QStringLiteral("    - C-ECHO-RQ was sent\r\n");
    if (command.GetCount() > 0)
        lines += command.Dump() + QStringLiteral("\r\n");
    lines += QStringLiteral("# Waiting for C-ECHO-RSP...\r\n");
    Log().AppendLog(lines);
    return true;
}

bool MCService::ReceiveEchoRSP()
{
    MCNetFieldArray command;
    bool accepted = false;
    bool unknown = false;
    const WaitEnd end = Association().AwaitAnswer(
        [&](const BYTE* pData, std::size_t nLength) {
            // Only data PDUs can carry the response; the wait has already taken out aborts.
            for (std::size_t pos = 0; pos + 6 <= nLength;) {
                if (pData[pos] != kPduPDataTF) {
                    unknown = true;
                    return AnswerState::Done;
                }
                pos += 6 + std::size_t{ReadBig32(pData + pos + 2)};
            }
            MCNetCEchoSCU reader;
            accepted = reader.ReadResponse(pData, nLength, Transport().InterruptFlag(), command);
            // The wait ends when the reader accepts, when it needs no more bytes (a complete but
            // refused answer), or when the transport is interrupted. Otherwise NeedMore keeps it
            // receiving.
            return accepted || !reader.m_bNeedMore || Transport().InterruptFlag() ? AnswerState::Done
                                                                                  : AnswerState::NeedMore;
        },
        QStringLiteral("C-ECHO request"));
    // A non-data PDU counts like an unknown wait end: the association is aborted and closed. A
    // failure is noted here only when the wait itself reported an answer.
    if (end == WaitEnd::Unknown || (end == WaitEnd::Answered && unknown)) {
        Log().AppendLog(QStringLiteral("    - C-ECHO-RSP was expected, unknown response was received\r\n\r\n"));
        if (end == WaitEnd::Answered)
            Log().NoteFailure(
                QStringLiteral("The %1's answer to the C-ECHO request could not be read").arg(Transport().Peer()));
        Association().AbortAndClose();
        return false;
    }
    WORD status = kStatusSuccess;
    // The status is reported only for an answer that was read but not accepted. For example,
    // 0x0110 gives "status 0x0110: Processing failure". With DimseRequest::Other, print statuses
    // read as "Warning" or "Failure".
    if (end == WaitEnd::Answered && !accepted && GetCommandUS(command, dicomtag::kStatus, &status)
        && status != kStatusSuccess)
        Log().NoteFailure(QString::asprintf("The %s answered the C-ECHO request with status 0x%04X: %s",
                                            Transport().Peer().toUtf8().constData(), static_cast<unsigned>(status),
                                            DimseStatusMeaningFor(status, DimseRequest::Other)));
    // Timeouts and other wait ends return false with nothing added to the log here.
    if (end != WaitEnd::Answered || !accepted)
        return false;
    QString lines =
        QStringLiteral("    - C-ECHO-RSP was received from AE Title \"%1\"\r\n").arg(Association().CalledAETitle());
    if (command.GetCount() > 0)
        lines += command.Dump() + QStringLiteral("\r\n");
    Log().AppendLog(lines);
    Log().SetResult(QStringLiteral("Succeeded"));
    return true;
}
