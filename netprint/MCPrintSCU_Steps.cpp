// The exchanges of a print session: each request built, sent whole and logged; each response
// read as one whole DIMSE message, checked against its request, logged and taken apart.
#include "netprint/MCPrintSCU.h"

#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"
#include "netprint/Dimse.h"
#include "netprint/DimseStatusText.h"
#include "netprint/MCNetNActionSCU.h"
#include "netprint/MCNetNCreateSCU.h"
#include "netprint/MCNetNDeleteSCU.h"
#include "netprint/MCNetNGetSCU.h"
#include "netprint/MCNetNSetSCU.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"
#include "netprint/NetFieldCodec.h"
#include "netprint/PDataTF.h"

#include <algorithm>
#include <climits>
#include <string_view>

using WaitEnd = MCServiceTransport::WaitEnd;
using AnswerState = MCServiceTransport::AnswerState;

using namespace dicomtag;

namespace {

/// A UID value as text, without the padding of its even length.
QString UidText(const MCNetField* pField)
{
    // A missing field, or one without value bytes, reads as an empty string, which the callers
    // take as "names none": an empty film box UID makes the session fail with "The printer named
    // no film box".
    if (!pField || !pField->m_pValue)
        return {};
    const DWORD length = pField->GetValueLength();
    // An undefined length is no byte count, so no bytes are read and the value reads as empty.
    if (length == kNetUndefinedLength)
        return {};
    std::string_view bytes(reinterpret_cast<const char*>(pField->m_pValue), length);
    // Trailing NULs and spaces are stripped, however many there are. For example, the 21-character
    // film box class UID sent as 22 bytes with one NUL of padding reads back as its 21 characters.
    while (!bytes.empty() && (bytes.back() == '\0' || bytes.back() == ' '))
        bytes.remove_suffix(1);
    // The explicit size means the value needs no terminator of its own.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

// One constant of this type per kind of response is passed to ReceiveResponse, which uses it to
// name the response in the log and to choose the status meanings. Both N-DELETE receive members
// share one constant, so six constants serve the seven receive members.
struct MCPrintSCU::ResponseKind
{
    const char* pszResponse;       ///< "N-SET-RSP", as the log names it
    const char* pszRequest;        ///< "N-SET-RQ"
    const char* pszAbortedRequest; ///< "N-SET request"
    DimseRequest request;          ///< whose status meanings the answer takes
};

// N-GET and the deletions pass DimseRequest::Other. Only the film session and film box creation,
// the image box set and the film box action have kinds of their own.
static const MCPrintSCU::ResponseKind kNGetResponse{"N-GET-RSP", "N-GET-RQ", "N-GET request", DimseRequest::Other};
static const MCPrintSCU::ResponseKind kFilmSessionResponse{"N-CREATE-RSP (Film Session)", "N-CREATE-RQ (Film Session)",
                                                           "N-CREATE request", DimseRequest::FilmSessionCreate};
static const MCPrintSCU::ResponseKind kFilmBoxResponse{"N-CREATE-RSP (Film Box)", "N-CREATE-RQ (Film Box)",
                                                       "N-CREATE request", DimseRequest::FilmBoxCreate};
static const MCPrintSCU::ResponseKind kNSetResponse{"N-SET-RSP", "N-SET-RQ", "N-SET request",
                                                    DimseRequest::ImageBoxSet};
static const MCPrintSCU::ResponseKind kNActionResponse{"N-ACTION-RSP", "N-ACTION-RQ", "N-ACTION request",
                                                       DimseRequest::FilmBoxAction};
// Film box and film session deletions log under the same names, so the log's preceding request
// lines are what tell the two apart.
static const MCPrintSCU::ResponseKind kNDeleteResponse{"N-DELETE-RSP", "N-DELETE-RQ", "N-DELETE request",
                                                       DimseRequest::Other};

/// The meaning of an event of the printer or of a print job, for the log.
static QString EventTypeText(const QString& strClassUID, WORD nEventType)
{
    // Both tables are indexed by the event type minus 1. For the first class, event type 2 gives
    // "Warning". A type of 0, a type past the table's end, or any other class UID (including an
    // empty one when the command names no class) gives "Unknown event".
    static const char* const kPrinterEvents[] = {"Normal", "Warning", "Failure"};
    static const char* const kPrintJobEvents[] = {"Pending", "Printing", "Done", "Failure"};
    if (strClassUID == QLatin1String("1.2.840.10008.5.1.1.16") && nEventType >= 1 && nEventType <= 3)
        return QString::fromLatin1(kPrinterEvents[nEventType - 1]);
    if (strClassUID == QLatin1String("1.2.840.10008.5.1.1.14") && nEventType >= 1 && nEventType <= 4)
        return QString::fromLatin1(kPrintJobEvents[nEventType - 1]);
    return QStringLiteral("Unknown event");
}

// Called both from the scan in ReceiveResponse and from AnswerPeerRequest during the wait for the
// release. The report is logged in full before any answer is attempted, so the log records it even
// when it cannot be answered.
bool MCPrintSCU::AnswerEventReport(DimseMessage& message, BYTE nPresContextID)
{
    WORD messageID = 0;
    WORD eventType = 0;
    // A missing event type only changes the log text. A missing Message ID prevents any answer,
    // because the response must quote it.
    const bool bHasID = GetCommandUS(message.command, kMessageID, &messageID);
    const bool bHasType = GetCommandUS(message.command, kEventTypeID, &eventType);
    const QString classUID = UidText(message.command.Find(kAffectedSOPClassUID));
    QString lines =
        QStringLiteral("    - N-EVENT-REPORT-RQ was received from AE Title \"%1\" (%2)\r\n")
            .arg(Association().CalledAETitle(),
                 bHasType ? QStringLiteral("event type %1: %2").arg(eventType).arg(EventTypeText(classUID, eventType))
                          : QStringLiteral("no event type"));
    lines += message.command.Dump() + QStringLiteral("\r\n");
    MCNetFieldArray eventInformation;
    bool overBound = false;
    // The event information is decoded in the current m_nEncodingMode and only logged; a data set
    // that cannot be read changes the log but does not stop the answer.
    if (eventInformation.Decode(m_nEncodingMode, message.dataSet.data(), message.dataSet.size(), &overBound)) {
        if (eventInformation.GetCount() > 0)
            lines += eventInformation.Dump() + QStringLiteral("\r\n");
    } else {
        lines += overBound ? QStringLiteral(
                                 "# The event information holds more than %1 elements and items: it is not read\r\n")
                                 .arg(kMaxNetDecodedElements)
                           : QStringLiteral("# The event information cannot be read\r\n");
    }
    Log().AppendLog(lines);
    // This check comes after the logging so that an unanswerable report is still on record.
    if (!bHasID) {
        Log().NoteFailure(QStringLiteral("The printer's N-EVENT-REPORT-RQ has no message ID: it cannot be answered"));
        return false;
    }
    // The answer names the same object and event; the client has nothing to refuse.
    MCNetFieldArray command;
    // The class and instance UID fields are copied as they came, so one the request lacks is
    // absent from the answer too. The elements go in ascending tag order of the command set.
    if (const MCNetField* pClass = message.command.Find(kAffectedSOPClassUID))
        command.Add(*pClass);
    AddNetUS(command, kCommandField, kNEventReportRSP);
    AddNetUS(command, kMessageIDBeingRespondedTo, messageID);
    // The answer carries no data set, so it is one command set alone.
    AddNetUS(command, kCommandDataSetType, kDimseNoDataSet);
    AddNetUS(command, kStatus, kStatusSuccess);
    if (const MCNetField* pInstance = message.command.Find(kAffectedSOPInstanceUID))
        command.Add(*pInstance);
    std::vector<BYTE> out;
    // The command is built into P-DATA-TF PDUs on the given presentation context, sized for the
    // peer's maximum PDU length.
    if (!AppendCommandPDU(out, command, nPresContextID, Association().PeerMaxPDU())) {
        Log().NoteFailure(QStringLiteral("The N-EVENT-REPORT-RSP could not be built"));
        return false;
    }
    // A partial send counts as not sent.
    const bool sent = Transport().Send(out.data(), out.size()) == static_cast<int>(out.size());
    Log().AppendLog(sent ? QStringLiteral("    - N-EVENT-REPORT-RSP was sent\r\n") + command.Dump()
                               + QStringLiteral("\r\n")
                         : QStringLiteral("    - N-EVENT-REPORT-RSP was NOT sent\r\n\r\n"));
    if (!sent)
        Transport().NoteSendFailure(QStringLiteral("N-EVENT-REPORT-RSP"));
    return sent;
}

// The callers take an ID before each Send member: the builders and SendRequest read
// Association().MessageID(), so a request sent without a new ID would repeat the previous
// request's ID.
void MCPrintSCU::TakeNextMessageID()
{
    Association().NextMessageID();
}

// Only the first accepted presentation context and its first transfer syntax are read. Without
// either, the mode stays as it was (0, implicit little endian, in a new service). The N-GET
// response is received before any request with a data set is built, so the creations and sets are
// encoded in the accepted syntax.
void MCPrintSCU::SetEncodingModeFromAccepted()
{
    if (Association().Accepted().empty() || Association().Accepted().front().arrTransferSyntaxes.empty())
        return;
    // A syntax the table lacks is taken as explicit VR little endian.
    const TransferSyntaxRow* pRow = FindTransferSyntax(Association().Accepted().front().arrTransferSyntaxes.front());
    // The explicit-VR flag is tested before the byte order: an explicit big-endian row gives
    // NET_EXPLICIT_BIG, and an explicit little-endian or unknown syntax falls to
    // NET_EXPLICIT_LITTLE.
    if (pRow && !pRow->encoding.bExplicitVR)
        m_nEncodingMode = NET_IMPLICIT_LITTLE;
    else if (pRow && !pRow->encoding.bLittleEndian)
        m_nEncodingMode = NET_EXPLICIT_BIG;
    else
        m_nEncodingMode = NET_EXPLICIT_LITTLE;
}

// The builder fills command and dataSet only so that they can be logged, and returns the encoded
// PDUs that are actually sent. What is expected of the response is recorded only after the request
// has gone out.
bool MCPrintSCU::SendRequest(const QString& strRequest, const QString& strResponse, WORD nCommandField,
                             const QString& strInstanceUID, const BuildFn& build)
{
    // A closed socket gives false without any log line or noted failure.
    if (!Transport().IsOpen())
        return false;
    Log().AppendLog(
        QStringLiteral("# Sending %1 to AE Title \"%2\"...\r\n").arg(strRequest, Association().CalledAETitle()));
    MCNetFieldArray command;
    MCNetFieldArray dataSet;
    std::unique_ptr<MCNetData> pRequest = build(command, dataSet);
    if (!pRequest) {
        Log().NoteFailure(QStringLiteral("The %1 could not be built").arg(strRequest));
        return false;
    }
    const bool sent = Transport().Send(pRequest->Data(), pRequest->Length()) == static_cast<int>(pRequest->Length());
    // The encoded PDUs are freed as soon as they are sent; the decoded copies are kept for the
    // log.
    pRequest.reset();
    if (!sent) {
        Log().AppendLog(QStringLiteral("    - %1 was NOT sent\r\n\r\n").arg(strRequest));
        Transport().NoteSendFailure(strRequest);
        return false;
    }
    // Recorded only on a full send. ReceiveResponse matches the response's Command Field, the
    // Message ID it responds to, and its Affected SOP Instance UID against these three members.
    m_nRequestCommand = nCommandField;
    // No new ID is taken between the build and here, so this is the ID the builder encoded.
    m_nRequestMessageID = Association().MessageID();
    m_strRequestInstanceUID = strInstanceUID;
    QString lines = QStringLiteral("    - %1 was sent\r\n").arg(strRequest);
    if (command.GetCount() > 0)
        lines += command.Dump() + QStringLiteral("\r\n");
    if (dataSet.GetCount() > 0)
        lines += dataSet.Dump() + QStringLiteral("\r\n");
    lines += QStringLiteral("# Waiting for %1...\r\n").arg(strResponse);
    Log().AppendLog(lines);
    return true;
}

// Installed by the constructor as the association's handler for peer requests. It returns None for
// anything other than a whole N-EVENT-REPORT-RQ at the front of the bytes, leaving those bytes to
// the association. It returns Incomplete while the message is unfinished, Failed when the answer
// could not be sent, and Answered, with *pnUsed set, once the report is answered.
MCServiceAssociation::PeerRequest MCPrintSCU::AnswerPeerRequest(const BYTE* pData, std::size_t nLength,
                                                                std::size_t* pnUsed)
{
    *pnUsed = 0;
    // *pnUsed is zeroed first, so every outcome except Answered consumes no bytes.
    if (nLength == 0 || pData[0] != kPduPDataTF)
        return MCServiceAssociation::PeerRequest::None;
    // The same context rule as RunPrintSession: the first proposed context, or 1 when none was
    // proposed. Every value of the message must belong to it.
    const BYTE presContextID = Association().Proposed().empty() ? BYTE{1} : Association().Proposed().front().nID;
    DimseMessage message;
    switch (ReassembleDimseMessage(pData, nLength, Transport().InterruptFlag(), presContextID, message)) {
    case DimseScan::NeedMore: return MCServiceAssociation::PeerRequest::Incomplete;
    case DimseScan::Complete: break;
    // A message that is malformed, over the element bound or interrupted is not answered here.
    default: return MCServiceAssociation::PeerRequest::None;
    }
    WORD field = 0;
    if (!GetCommandUS(message.command, kCommandField, &field) || field != kNEventReportRQ)
        return MCServiceAssociation::PeerRequest::None;
    if (!AnswerEventReport(message, presContextID))
        return MCServiceAssociation::PeerRequest::Failed;
    *pnUsed = message.nUsed;
    return MCServiceAssociation::PeerRequest::Answered;
}

namespace {

/// What made an answer unusable as the response awaited.
enum class AnswerProblem {
    None,
    Unreadable,       ///< its PDUs hold no message that can be read
    NotTheResponse,   ///< a message, but not the response to the request
    CommandOverBound, ///< a command set of more elements than the limit
    DataSetMalformed, ///< the response, with a data set that cannot be read
    DataSetTooDeep,   ///< the response, with sequences nested beyond the limit
    DataSetOverBound, ///< the response, with more elements than the limit
    ReleaseRequested, ///< the printer asked to release the association instead
};

} // namespace

// The scan callback is given everything received so far, from the first byte, each time more
// arrives. It answers any event reports in front of the response, then reassembles the response,
// checks it against the last request, and decodes its data set. The work after the wait decides
// between failure, an orderly release by the printer, and success.
bool MCPrintSCU::ReceiveResponse(const ResponseKind& kind, MCNetFieldArray& command,
                                 std::vector<MCNetFieldArray>& arrDataSets)
{
    arrDataSets.clear();
    command.Clear();
    SetEncodingModeFromAccepted();
    const BYTE presContextID = Association().Proposed().empty() ? BYTE{1} : Association().Proposed().front().nID;
    const QString response = QString::fromLatin1(kind.pszResponse);
    AnswerProblem problem = AnswerProblem::None;
    bool eventUnanswered = false;
    WORD status = 0;
    // Because each call sees the buffer from its start again, answered reports are skipped by this
    // offset and are never answered twice. For example, a 120-byte report answered on the first
    // call, followed by an unfinished response, returns NeedMore; on the next call with 300 bytes,
    // scanning resumes at byte 120.
    std::size_t eventsEnd = 0;      // the event reports answered so far fill the buffer up to here
    // Handed to KeepPending, so that a following receive still sees the messages that arrived
    // behind this response.
    std::vector<BYTE> nextMessages; // whole PDUs behind this response
    const WaitEnd end = Association().AwaitAnswer(
        [&](const BYTE* pData, std::size_t nLength) {
            for (;;) {
                // An A-RELEASE-RQ is only looked for at a message boundary, and before reassembly,
                // since it is not a P-DATA-TF PDU.
                if (eventsEnd < nLength && pData[eventsEnd] == kPduReleaseRQ) {
                    problem = AnswerProblem::ReleaseRequested;
                    return AnswerState::Done;
                }
                DimseMessage message;
                switch (ReassembleDimseMessage(pData + eventsEnd, nLength - eventsEnd, Transport().InterruptFlag(),
                                               presContextID, message)) {
                case DimseScan::NeedMore:
                    // When the interrupt flag is set, an unfinished message ends the wait instead
                    // of waiting for more bytes.
                    return Transport().InterruptFlag() ? AnswerState::Done : AnswerState::NeedMore;
                case DimseScan::Interrupted: return AnswerState::Done;
                case DimseScan::Malformed: problem = AnswerProblem::Unreadable; return AnswerState::Done;
                case DimseScan::OverBound: problem = AnswerProblem::CommandOverBound; return AnswerState::Done;
                case DimseScan::Complete: break;
                }
                WORD field = 0;
                WORD respondedTo = 0;
                const bool hasField = GetCommandUS(message.command, kCommandField, &field);
                // A printer may report its state or a print job's at any time; the answer it
                // needs is sent, and the wait for the response goes on.
                if (hasField && field == kNEventReportRQ) {
                    // An unanswered report ends the wait; after it, the association is aborted.
                    if (!AnswerEventReport(message, presContextID)) {
                        eventUnanswered = true;
                        return AnswerState::Done;
                    }
                    eventsEnd += message.nUsed;
                    continue;
                }
                // The command is kept even for a message that is not the response, so that the
                // failure log can show what came.
                command = std::move(message.command);
                // Which message it is comes first; only the response's own faults are told as such.
                if (!hasField || field != (m_nRequestCommand | kDimseResponse)
                    || !GetCommandUS(command, kMessageIDBeingRespondedTo, &respondedTo)
                    || respondedTo != m_nRequestMessageID || !GetCommandUS(command, kStatus, &status)) {
                    problem = AnswerProblem::NotTheResponse;
                    return AnswerState::Done;
                }
                NetDecodeProblem decodeProblem = NetDecodeProblem::None;
                MCNetFieldArray dataSet;
                if (!dataSet.Decode(m_nEncodingMode, message.dataSet.data(), message.dataSet.size(), &decodeProblem)) {
                    problem = decodeProblem == NetDecodeProblem::OverBound ? AnswerProblem::DataSetOverBound
                              : decodeProblem == NetDecodeProblem::TooDeep ? AnswerProblem::DataSetTooDeep
                                                                           : AnswerProblem::DataSetMalformed;
                    return AnswerState::Done;
                }
                // Only a data set with elements is kept, so arrDataSets ends with no entry or one.
                if (dataSet.GetCount() != 0)
                    arrDataSets.push_back(std::move(dataSet));
                // Whatever follows the response in the buffer, past the answered reports and this
                // message, is kept for the next receive.
                nextMessages.assign(pData + eventsEnd + message.nUsed, pData + nLength);
                return AnswerState::Done;
            }
        },
        QString::fromLatin1(kind.pszAbortedRequest));
    // The outcomes are checked in this order: an event report that could not be answered, a
    // release request, an unusable answer, any other end of the wait, and finally a usable
    // response.
    if (end == WaitEnd::Answered && eventUnanswered) {
        Log().SetResult(QStringLiteral("Failed"));
        Association().AbortAndClose();
        return false;
    }
    const QString request = QString::fromLatin1(kind.pszRequest);
    if (end == WaitEnd::Answered && problem == AnswerProblem::ReleaseRequested) {
        // The printer ends the association in order: it gets the answer it asked for, and the
        // request stays unanswered.
        Log().AppendLog(
            QStringLiteral("    - A-RELEASE-RQ was received from AE Title \"%1\" in place of the %2\r\n\r\n")
                .arg(Association().CalledAETitle(), response));
        Log().NoteFailure(
            QStringLiteral("The printer asked to release the association instead of answering the %1").arg(request));
        // Whether or not the A-RELEASE-RP goes out, the association counts as released by the peer
        // and the connection is closed.
        const std::vector<BYTE> answer = BuildReleaseRP();
        if (Transport().Send(answer.data(), answer.size()) == static_cast<int>(answer.size()))
            Log().AppendLog(QStringLiteral("    - A-RELEASE-RP was sent\r\n\r\n"));
        Association().NotePeerReleased();
        Disconnect();
        Log().SetResult(QStringLiteral("Failed"));
        return false;
    }
    // For WaitEnd::Unknown with no problem recorded, the default case logs the line but notes no
    // reason.
    if (end == WaitEnd::Unknown || (end == WaitEnd::Answered && problem != AnswerProblem::None)) {
        QString logLine;
        QString reason;
        switch (problem) {
        case AnswerProblem::CommandOverBound:
        // Both over-bound cases share one text, with the bound kMaxNetDecodedElements.
        case AnswerProblem::DataSetOverBound:
            logLine = QStringLiteral("# The %1 holds more than %2 elements and items: it is not read\r\n\r\n")
                          .arg(response)
                          .arg(kMaxNetDecodedElements);
            reason = QStringLiteral("The printer's %1 could not be read: more than %2 elements")
                         .arg(response)
                         .arg(kMaxNetDecodedElements);
            break;
        case AnswerProblem::DataSetTooDeep:
            logLine = QStringLiteral("# The %1 nests sequences more than %2 deep: it is not read\r\n\r\n")
                          .arg(response)
                          .arg(kMaxNetSequenceDepth);
            reason = QStringLiteral("The printer's %1 could not be read: sequences nested more than %2 deep")
                         .arg(response)
                         .arg(kMaxNetSequenceDepth);
            break;
        case AnswerProblem::DataSetMalformed:
            logLine = QStringLiteral("# The data set of the %1 cannot be read\r\n\r\n").arg(response);
            reason = QStringLiteral("The printer's %1 could not be read: its data set is malformed").arg(response);
            break;
        case AnswerProblem::NotTheResponse:
            logLine = QStringLiteral("    - %1 was expected, unknown response was received\r\n\r\n").arg(response);
            reason = QStringLiteral("The printer's answer to the %1 is not its %2").arg(request, response);
            break;
        default:
            logLine = QStringLiteral("    - %1 was expected, unknown response was received\r\n\r\n").arg(response);
            if (end == WaitEnd::Answered)
                reason = QStringLiteral("The printer's answer to the %1 could not be read").arg(request);
            break;
        }
        // The command set received is dumped in front of the line. For an Unreadable answer, the
        // command is still the one cleared at the start, so nothing is dumped.
        if (command.GetCount() > 0)
            logLine = command.Dump() + QStringLiteral("\r\n") + logLine;
        Log().AppendLog(logLine);
        if (!reason.isEmpty())
            Log().NoteFailure(reason);
        Log().SetResult(QStringLiteral("Failed"));
        Association().AbortAndClose();
        return false;
    }
    // Every other end of the wait returns false with nothing more logged here.
    if (end != WaitEnd::Answered)
        return false;
    Transport().KeepPending(nextMessages);
    // Set before the instance check, so that Refused in the session reads this response's status.
    m_nLastStatus = status;

    QString lines = QStringLiteral("    - %1 was received from AE Title \"%2\"\r\n")
                        .arg(QString::fromLatin1(kind.pszResponse), Association().CalledAETitle());
    if (command.GetCount() > 0)
        lines += command.Dump() + QStringLiteral("\r\n");
    for (MCNetFieldArray& dataSet : arrDataSets)
        if (dataSet.GetCount() > 0)
            lines += dataSet.Dump() + QStringLiteral("\r\n");
    // %04X pads to four hex digits, so a status of 0x107 shows as 0x0107. Warnings and failures
    // are traced as steps as well as logged.
    const DimseStatusKind statusKind = ClassifyDimseStatus(status);
    if (statusKind != DimseStatusKind::Success) {
        const QString text = QString::asprintf(
            "# %s 0x%04X: %s", statusKind == DimseStatusKind::Warning ? "Warning" : "Error",
            static_cast<unsigned>(status), DimseStatusMeaningFor(status, kind.request));
        lines += text + QStringLiteral("\r\n\r\n");
        Log().TraceStep(text);
    }
    Log().AppendLog(lines);
    // The response names the object it is about only to confirm it: another one means that
    // the printer acted on something this client did not ask for.
    if (const MCNetField* pAffected = command.Find(kAffectedSOPInstanceUID);
        pAffected && !m_strRequestInstanceUID.isEmpty() && UidText(pAffected) != m_strRequestInstanceUID) {
        Log().AppendLog(QStringLiteral("# The printer's %1 names the SOP instance \"%2\", not \"%3\" of the %4\r\n")
                            .arg(response, LogSafeText(UidText(pAffected)), m_strRequestInstanceUID, request));
        Log().NoteFailure(
            QStringLiteral("The printer's %1 is about another object than the %2 asked for").arg(response, request));
        Log().SetResult(QStringLiteral("Failed"));
        Association().AbortAndClose();
        return false;
    }
    // A failure status still returns true, because the exchange went through. The session's
    // Refused reads m_nLastStatus and starts the clean-up.
    if (statusKind == DimseStatusKind::Failure)
        Log().NoteFailure(QString::asprintf("The printer refused the %s: error 0x%04X, %s", kind.pszRequest,
                                            static_cast<unsigned>(status),
                                            DimseStatusMeaningFor(status, kind.request)));
    // Each response that is taken sets the result to Succeeded; the session sets the final result
    // later.
    Log().SetResult(QStringLiteral("Succeeded"));
    return true;
}

bool MCPrintSCU::SendNGetPrinterRQ()
{
    return SendRequest(QStringLiteral("N-GET-RQ"), QStringLiteral("N-GET-RSP"), kNGetRQ,
                       QString::fromLatin1(kPrinterSOPInstanceUID), [this](MCNetFieldArray& command, MCNetFieldArray&) {
                           return MCNetNGetSCU().BuildPrinterRQ(Association().MessageID(), Association().PeerMaxPDU(),
                                                                command);
                       });
}

// The command set is local to this call and is discarded once checked.
bool MCPrintSCU::ReceiveNGetPrinterRSP(std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    return ReceiveResponse(kNGetResponse, command, arrDataSets);
}

bool MCPrintSCU::SendNCreateFilmSessionRQ()
{
    return SendRequest(QStringLiteral("N-CREATE-RQ (Film Session)"), QStringLiteral("N-CREATE-RSP (Film Session)"),
                       kNCreateRQ, QString(), [this](MCNetFieldArray& command, MCNetFieldArray& dataSet) {
                           return MCNetNCreateSCU(*this).BuildFilmSessionRQ(m_nEncodingMode, Association().MessageID(),
                                                                            Association().PeerMaxPDU(), command,
                                                                            dataSet);
                       });
}

bool MCPrintSCU::ReceiveNCreateFilmSessionRSP(std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    if (!ReceiveResponse(kFilmSessionResponse, command, arrDataSets))
        return false;
    // Without the field, m_strFilmSessionUID keeps its value, which is empty in a new service and
    // makes the session fail with "named no film session".
    if (const MCNetField* pUID = command.Find(kAffectedSOPInstanceUID))
        m_strFilmSessionUID = UidText(pUID);
    return true;
}

// The builder reads m_strFilmSessionUID, so the film session must have been created before this
// request is built.
bool MCPrintSCU::SendNCreateFilmBoxRQ()
{
    return SendRequest(QStringLiteral("N-CREATE-RQ (Film Box)"), QStringLiteral("N-CREATE-RSP (Film Box)"), kNCreateRQ,
                       QString(), [this](MCNetFieldArray& command, MCNetFieldArray& dataSet) {
                           return MCNetNCreateSCU(*this).BuildFilmBoxRQ(m_nEncodingMode, Association().MessageID(),
                                                                        Association().PeerMaxPDU(), m_strFilmSessionUID,
                                                                        command, dataSet);
                       });
}

bool MCPrintSCU::ReceiveNCreateFilmBoxRSP(QString& strFilmBoxUID, std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    if (!ReceiveResponse(kFilmBoxResponse, command, arrDataSets))
        return false;
    // The request named no instance, so this UID is taken without comparison.
    strFilmBoxUID = UidText(command.Find(kAffectedSOPInstanceUID));
    // Both lists are emptied first, so no image box of a previous film remains. They are filled
    // independently, and only from top-level Referenced Image Box Sequences: four items with one
    // lacking its class UID give three class UIDs and four instance UIDs, which the session
    // refuses as a mismatched layout.
    m_arrImageBoxClassUIDs.clear();
    m_arrImageBoxInstanceUIDs.clear();
    for (const MCNetFieldArray& dataSet : arrDataSets) {
        for (const MCNetField* pField : dataSet.m_arrFields) {
            if (pField->Key() != kReferencedImageBoxSequence)
                continue;
            for (const MCNetField& item : pField->m_arrItems) {
                for (const MCNetField& element : item.m_arrItems) {
                    if (element.Key() == kReferencedSOPClassUID)
                        m_arrImageBoxClassUIDs.push_back(UidText(&element));
                    else if (element.Key() == kReferencedSOPInstanceUID)
                        m_arrImageBoxInstanceUIDs.push_back(UidText(&element));
                }
            }
        }
    }
    return true;
}

bool MCPrintSCU::SendNSetImageBoxRQ(BYTE nPresContextID, const QString& strClassUID, const QString& strInstanceUID,
                                    const CTagArray* pImage, int nPosition)
{
    // The position is clamped to fit a WORD: 0 becomes 1, and 70000 becomes 65535.
    const WORD position = static_cast<WORD>(std::clamp(nPosition, 1, 0xFFFF));
    // The builder captures by reference, which holds because SendRequest calls it before
    // returning.
    return SendRequest(QStringLiteral("N-SET-RQ"), QStringLiteral("N-SET-RSP"), kNSetRQ, strInstanceUID,
                       [&](MCNetFieldArray& command, MCNetFieldArray& dataSet) {
                           return MCNetNSetSCU().BuildImageBoxRQ(
                               m_nEncodingMode, Association().MessageID(), nPresContextID, Association().PeerMaxPDU(),
                               strClassUID, strInstanceUID, pImage, position, command, dataSet);
                       });
}

bool MCPrintSCU::ReceiveNSetImageBoxRSP(std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    return ReceiveResponse(kNSetResponse, command, arrDataSets);
}

bool MCPrintSCU::SendNActionPrintRQ(const QString& strClassUID, const QString& strInstanceUID)
{
    // The print action names the film box, so its response may only confirm that film box.
    return SendRequest(QStringLiteral("N-ACTION-RQ"), QStringLiteral("N-ACTION-RSP"), kNActionRQ, strInstanceUID,
                       [&](MCNetFieldArray& command, MCNetFieldArray&) {
                           return MCNetNActionSCU().BuildPrintRQ(Association().MessageID(), Association().PeerMaxPDU(),
                                                                 strClassUID, strInstanceUID, command);
                       });
}

bool MCPrintSCU::ReceiveNActionRSP(std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    return ReceiveResponse(kNActionResponse, command, arrDataSets);
}

bool MCPrintSCU::SendNDeleteFilmSessionRQ()
{
    // A film session is deleted through the film box sender, with the film session class and the
    // stored UID, which the response's Affected SOP Instance UID must then match.
    return SendNDeleteFilmBoxRQ(QString::fromLatin1(kBasicFilmSessionClassUID), m_strFilmSessionUID);
}

bool MCPrintSCU::ReceiveNDeleteFilmSessionRSP(std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    return ReceiveResponse(kNDeleteResponse, command, arrDataSets);
}

bool MCPrintSCU::SendNDeleteFilmBoxRQ(const QString& strClassUID, const QString& strInstanceUID)
{
    return SendRequest(QStringLiteral("N-DELETE-RQ"), QStringLiteral("N-DELETE-RSP"), kNDeleteRQ, strInstanceUID,
                       [&](MCNetFieldArray& command, MCNetFieldArray&) {
                           return MCNetNDeleteSCU().BuildDeleteRQ(Association().MessageID(), Association().PeerMaxPDU(),
                                                                  strClassUID, strInstanceUID, command);
                       });
}

bool MCPrintSCU::ReceiveNDeleteFilmBoxRSP(std::vector<MCNetFieldArray>& arrDataSets)
{
    MCNetFieldArray command;
    // Deletions of a film box and of a film session both read their responses under the same kind.
    return ReceiveResponse(kNDeleteResponse, command, arrDataSets);
}
