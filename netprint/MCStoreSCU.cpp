// The storage service user: C-STORE requests over associations with one archive.
#include "netprint/MCStoreSCU.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/MCEchoSCU.h"
#include "netprint/MCNetControl.h"
#include "netprint/MCNetEnvironment.h"
#include "netprint/MCNetFieldArray.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"
#include "netprint/PDataTF.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <new>

using WaitEnd = MCServiceTransport::WaitEnd;
using AnswerState = MCServiceTransport::AnswerState;

using namespace dicomtag;

namespace {

// Command Field values of the C-STORE request and of its response; the response value is the
// request's value with bit 15 set.
constexpr WORD kCStoreRQField = 0x0001;
constexpr WORD kCStoreRSPField = 0x8001;

// Reads two bytes as a little endian number, so bytes 34 12 give 0x1234; Le32 joins two of these
// the same way, low half first.
std::uint32_t Le16(const BYTE* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
}
std::uint32_t Le32(const BYTE* p)
{
    return Le16(p) | (Le16(p + 2) << 16);
}

/// A UI or text value of the file meta group without its padding.
QString MetaText(const BYTE* p, std::size_t n)
{
    // Drops the trailing NUL and space padding that DICOM uses to make values even in length, so
    // "1.2\0" gives "1.2"; the bytes are read as Latin-1.
    while (n > 0 && (p[n - 1] == '\0' || p[n - 1] == ' '))
        --n;
    return QString::fromLatin1(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
}

bool HasLongLengthVR(const BYTE* vr)
{
    // In explicit VR these VRs have two reserved bytes and a four-byte length after the VR, which
    // makes a 12-byte header; every other VR has a two-byte length in an 8-byte header.
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    return std::any_of(std::begin(kLong), std::end(kLong),
                       [vr](const char* p) { return vr[0] == BYTE(p[0]) && vr[1] == BYTE(p[1]); });
}

/// The SOP Class and Instance UIDs of a little endian data set's group 0008, for a file meta
/// group that lacks them: the elements from the start are walked by their lengths until a later
/// group, each length checked against the bytes present.
void ReadDataSetIdentity(const BYTE* p, std::size_t size, bool bExplicit, QString& strClass, QString& strInstance)
{
    for (std::size_t pos = 0; pos + 8 <= size;) {
        const std::uint32_t group = Le16(p + pos);
        const std::uint32_t element = Le16(p + pos + 2);
        // Data set elements come in ascending tag order, so a group past 0008 means neither UID
        // can follow.
        if (group > 0x0008)
            return;
        std::size_t header = 8;
        // Implicit VR has a four-byte length right after the tag, and explicit VR replaces it
        // below. Example: an explicit (0008,0016) UI of 26 bytes at pos 0 has its value at bytes 8
        // to 34, and the next element starts at 34.
        std::uint64_t length = Le32(p + pos + 4);
        if (bExplicit) {
            length = Le16(p + pos + 6);
            if (HasLongLengthVR(p + pos + 4)) {
                if (pos + 12 > size)
                    return;
                header = 12;
                length = Le32(p + pos + 8);
            }
        }
        // An undefined length (FFFFFFFFH), or a value that runs past the end, stops the walk and
        // keeps whatever was found so far.
        if (length == 0xFFFFFFFFu || pos + header + length > size)
            return;
        // Only a UID that the meta group left empty is filled in.
        if (group == 0x0008 && element == 0x0016 && strClass.isEmpty())
            strClass = MetaText(p + pos + header, length);
        if (group == 0x0008 && element == 0x0018 && strInstance.isEmpty())
            strInstance = MetaText(p + pos + header, length);
        pos += header + length;
    }
}

} // namespace

bool ReadStorageObject(const QString& strPath, StorageObject& object, QString* pstrReason)
{
    const auto fail = [pstrReason](const QString& strReason) {
        if (pstrReason)
            *pstrReason = strReason;
        return false;
    };
    // The object is reset first, so a failure leaves it empty; a null pstrReason just gets no
    // reason.
    object = {};
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the file cannot be read: %1").arg(file.errorString()));
    if (file.size() > (qint64{1} << 31))
        return fail(QStringLiteral("the file is larger than 2 GiB"));
    QByteArray bytes;
    try {
        bytes = file.readAll();
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("not enough memory to read the file"));
    }
    const auto* p = reinterpret_cast<const BYTE*>(bytes.constData());
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    // The file needs a 128-byte preamble followed by "DICM", so at least 132 bytes, and its meta
    // group starts right after them.
    if (size < 132 || std::memcmp(p + 128, "DICM", 4) != 0)
        return fail(QStringLiteral("it is not a DICOM file with a file meta group"));
    std::size_t pos = 132;
    // The meta group is always read as explicit VR little endian, and the reading stops at the
    // first element of another group, which is where the data set begins.
    while (pos + 8 <= size && Le16(p + pos) == 0x0002) {
        const WORD element = static_cast<WORD>(Le16(p + pos + 2));
        std::size_t header = 8;
        std::uint64_t length = Le16(p + pos + 6);
        if (HasLongLengthVR(p + pos + 4)) {
            // A long VR whose 12-byte header is cut off ends the meta group at that element, and
            // what remains is treated as the data set.
            if (pos + 12 > size)
                break;
            header = 12;
            length = Le32(p + pos + 8);
        }
        if (length == 0xFFFFFFFFu || pos + header + length > size)
            return fail(QStringLiteral("its file meta group is damaged"));
        const BYTE* value = p + pos + header;
        if (element == kMediaStorageSOPClassUID.element)
            object.strSOPClassUID = MetaText(value, length);
        else if (element == kMediaStorageSOPInstanceUID.element)
            object.strSOPInstanceUID = MetaText(value, length);
        else if (element == kTransferSyntaxUID.element)
            object.strTransferSyntax = MetaText(value, length);
        // When the loop ends, pos is the first byte after the meta group, and that is where the
        // kept data set starts.
        pos += header + length;
    }
    // A meta group may leave the class or instance to the data set (little endian syntaxes).
    if ((object.strSOPClassUID.isEmpty() || object.strSOPInstanceUID.isEmpty()) && pos < size
        && object.strTransferSyntax != QLatin1String("1.2.840.10008.1.2.2")
        && object.strTransferSyntax != QLatin1String("1.2.840.10008.1.2.1.99"))
        ReadDataSetIdentity(p + pos, size - pos, object.strTransferSyntax != QLatin1String(kImplicitVRLittleEndian),
                            object.strSOPClassUID, object.strSOPInstanceUID);
    if (object.strSOPClassUID.isEmpty() || object.strSOPInstanceUID.isEmpty() || object.strTransferSyntax.isEmpty())
        return fail(QStringLiteral("its file meta group does not name its SOP class, instance and transfer syntax"));
    // A meta group with nothing after it fails, even if it named all three values.
    if (pos >= size)
        return fail(QStringLiteral("it holds no data set"));
    try {
        // Only the data set is kept, without the preamble or the meta group, because that is what
        // the C-STORE request carries.
        object.dataSet.assign(p + pos, p + size);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("not enough memory to read the file"));
    }
    return true;
}

StoreOutcome::Kind StoreStatusKind(WORD nStatus)
{
    // Only 0000H counts as stored; any BxxxH warning counts as stored with changes, and every
    // other code, 0122H or A700H for instance, as failed.
    if (nStatus == 0x0000)
        return StoreOutcome::Kind::Stored;
    if ((nStatus & 0xF000) == 0xB000)
        return StoreOutcome::Kind::StoredWithChanges;
    return StoreOutcome::Kind::Failed;
}

QString StoreStatusText(WORD nStatus)
{
    // Every text but plain success shows the four-digit code. The B000H family is checked before
    // the masks below, and a code in none of the families falls back to the generic meaning.
    const QString code = QString::asprintf("status %04XH", static_cast<unsigned>(nStatus));
    if (nStatus == 0x0000)
        return QStringLiteral("stored");
    if ((nStatus & 0xF000) == 0xB000) {
        QString what;
        switch (nStatus) {
        case 0xB000: what = QStringLiteral("elements were coerced"); break;
        case 0xB006: what = QStringLiteral("elements were discarded"); break;
        case 0xB007: what = QStringLiteral("the data set does not match the SOP class"); break;
        default: what = QStringLiteral("a warning"); break;
        }
        return QStringLiteral("stored with changes (%1: %2)").arg(code, what);
    }
    if ((nStatus & 0xFF00) == 0xA700)
        return QStringLiteral("refused: the archive is out of resources (%1) - try again later").arg(code);
    if ((nStatus & 0xFF00) == 0xA900)
        return QStringLiteral("refused: the data set does not match the SOP class (%1)").arg(code);
    if ((nStatus & 0xF000) == 0xC000)
        return QStringLiteral("refused: the archive cannot understand the image (%1)").arg(code);
    if (nStatus == 0x0122)
        return QStringLiteral("refused: the archive does not store this kind of image (%1)").arg(code);
    if (nStatus == 0x0124)
        return QStringLiteral("refused: this computer is not allowed to store images there (%1)").arg(code);
    return QStringLiteral("refused (%1: %2)").arg(code, QString::fromLatin1(DimseStatusMeaning(nStatus)));
}

// ---------------------------------------------------------------------------------------
// One association

MCStoreSCU::MCStoreSCU(const QString& strCalledAETitle, const QString& strCallingAETitle)
    : MCServiceCU(strCalledAETitle, strCallingAETitle, kArchivePeer)
{
    Log().SetServiceName(QStringLiteral("C-STORE"));
}

MCStoreSCU::~MCStoreSCU() = default;

std::vector<PRESENTATIONCONTEXT> MCStoreSCU::ProposedContexts(const QString& strSOPClassUID, const QString& strSyntax)
{
    // The image's own syntax comes first, then each fallback it is not already; each syntax gets
    // its own context with the same SOP class, on odd IDs. Example: a syntax other than both
    // fallbacks gives contexts 1, 3 and 5, while the implicit one gives implicit at 1 and explicit
    // at 3.
    std::vector<QString> syntaxes{strSyntax};
    for (const char* fallback : {kExplicitVRLittleEndianUID, kImplicitVRLittleEndian})
        if (std::find(syntaxes.begin(), syntaxes.end(), QLatin1String(fallback)) == syntaxes.end())
            syntaxes.push_back(QString::fromLatin1(fallback));
    std::vector<PRESENTATIONCONTEXT> contexts;
    BYTE id = 1;
    for (const QString& syntax : syntaxes) {
        PRESENTATIONCONTEXT context;
        context.nID = id;
        context.strAbstractSyntax = strSOPClassUID;
        context.arrTransferSyntaxes.push_back(syntax);
        contexts.push_back(context);
        id = static_cast<BYTE>(id + 2);
    }
    return contexts;
}

bool MCStoreSCU::Associate(const std::vector<PRESENTATIONCONTEXT>& arrProposed)
{
    Log().TraceStep(QStringLiteral("Sending A-ASSOCIATE-RQ"));
    // The association stands as soon as any context is accepted; which context a given image uses
    // is chosen later by ContextFor.
    if (!Association().SendAssociateRQ(arrProposed, MCServiceAssociation::AcceptRule::AnyContext)) {
        Log().SetResult(QStringLiteral("Failed"));
        return false;
    }
    Log().TraceStep(QStringLiteral("Receiving A-ASSOCIATE-AC"));
    if (!Association().ReceiveAssociateAC()) {
        Log().SetResult(QStringLiteral("Failed"));
        return false;
    }
    return true;
}

BYTE MCStoreSCU::ContextFor(const QString& strSOPClassUID, const QString& strSyntax, QString* pstrSyntax) const
{
    // Syntaxes are tried in this order, so the image's own syntax wins over explicit, and explicit
    // over implicit. A context counts only if the archive accepted it with that syntax and the
    // proposal of the same ID had this SOP class and offered that syntax; 0 means none fits, since
    // IDs start at 1.
    const QString order[] = {strSyntax, QString::fromLatin1(kExplicitVRLittleEndianUID),
                             QString::fromLatin1(kImplicitVRLittleEndian)};
    for (const QString& wanted : order) {
        for (const PRESENTATIONCONTEXT& answer : Association().Accepted()) {
            if (answer.nResult != kContextAccepted || answer.arrTransferSyntaxes.empty()
                || answer.arrTransferSyntaxes.front() != wanted)
                continue;
            const auto proposed = std::find_if(Association().Proposed().begin(), Association().Proposed().end(),
                                               [&](const PRESENTATIONCONTEXT& c) { return c.nID == answer.nID; });
            if (proposed == Association().Proposed().end() || proposed->strAbstractSyntax != strSOPClassUID
                || std::find(proposed->arrTransferSyntaxes.begin(), proposed->arrTransferSyntaxes.end(), wanted)
                       == proposed->arrTransferSyntaxes.end())
                continue;
            if (pstrSyntax)
                *pstrSyntax = wanted;
            return answer.nID;
        }
    }
    return 0;
}

StoreOutcome MCStoreSCU::Store(BYTE nContextID, const QString& strSOPClassUID, const QString& strSOPInstanceUID,
                               const std::vector<BYTE>& dataSet)
{
    StoreOutcome outcome;
    // With no open socket, or once the service is cancelled, nothing is sent and the outcome is
    // returned just as it was made.
    if (!Transport().IsOpen() || Transport().NoticeCancel())
        return outcome;
    // The response must name this ID in Message ID Being Responded To, which is checked below.
    const WORD messageID = Association().NextMessageID();

    Log().AppendLog(
        QStringLiteral("# Sending C-STORE-RQ to AE Title \"%1\"...\r\n").arg(Association().CalledAETitle()));
    MCNetFieldArray command;
    AddNetUID(command, kAffectedSOPClassUID, strSOPClassUID);
    AddNetUS(command, kCommandField, kCStoreRQField);
    AddNetUS(command, kMessageID, messageID);
    AddNetUS(command, kPriority, 0);
    AddNetUS(command, kCommandDataSetType, kDimseDataSet);
    AddNetUID(command, kAffectedSOPInstanceUID, strSOPInstanceUID);
    std::vector<BYTE> request;
    bool built = false;
    try {
        // The command goes first in its own PDU, then the data set in fragment PDUs sized by the
        // peer's maximum PDU length; a failure of either step, or a lack of memory, aborts the
        // association.
        built = AppendCommandPDU(request, command, nContextID, Association().PeerMaxPDU())
                && AppendFragmentPDUs(request, nContextID, Association().PeerMaxPDU(), false, dataSet);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (!built) {
        Log().NoteFailure(QStringLiteral("The C-STORE-RQ could not be built"));
        Log().SetResult(QStringLiteral("Failed"));
        Association().AbortAndClose();
        return outcome;
    }
    // Anything short of every byte counts as not sent, including the 0 of a failed send, and the
    // association is then aborted.
    if (Transport().Send(request.data(), request.size()) != static_cast<int>(request.size())) {
        Log().AppendLog(QStringLiteral("    - C-STORE-RQ was NOT sent\r\n\r\n"));
        Transport().NoteSendFailure(QStringLiteral("C-STORE-RQ"));
        Log().SetResult(QStringLiteral("Failed"));
        Association().AbortAndClose();
        return outcome;
    }
    // The built request holds a full copy of the data set, so it is freed before the wait.
    request = {};
    outcome.bRequestSent = true;
    Log().AppendLog(QStringLiteral("    - C-STORE-RQ was sent (%1 bytes of data set)\r\n").arg(dataSet.size())
                    + command.Dump() + QStringLiteral("\r\n# Waiting for C-STORE-RSP...\r\n"));

    DimseMessage message;
    bool complete = false;
    const WaitEnd end = Association().AwaitAnswer(
        [&](const BYTE* pData, std::size_t nLength) {
            // The handler asks for more until a complete message for this context is put together;
            // any other scan result ends the wait with complete still false, so the checks below
            // reject it.
            switch (ReassembleDimseMessage(pData, nLength, Transport().InterruptFlag(), nContextID, message)) {
            case DimseScan::NeedMore: return AnswerState::NeedMore;
            case DimseScan::Complete: complete = true; return AnswerState::Done;
            default: return AnswerState::Done;
            }
        },
        QStringLiteral("C-STORE request"));
    // A time-out, an abort, a close or a cancel leaves bAnswered false, so the caller treats the
    // association as lost.
    if (end != WaitEnd::Answered) {
        Log().SetResult(QStringLiteral("Failed"));
        return outcome;
    }
    WORD field = 0;
    WORD respondedTo = 0;
    WORD status = 0;
    // The answer must be a C-STORE-RSP to this very message ID and must carry a status; anything
    // else aborts the association as an unexpected PDU, and the request counts as sent but not
    // answered.
    if (!complete || !GetCommandUS(message.command, kCommandField, &field) || field != kCStoreRSPField
        || !GetCommandUS(message.command, kMessageIDBeingRespondedTo, &respondedTo) || respondedTo != messageID
        || !GetCommandUS(message.command, kStatus, &status)) {
        Log().AppendLog(QStringLiteral("    - C-STORE-RSP was expected, unknown response was received\r\n\r\n"));
        Log().NoteFailure(QStringLiteral("The archive's answer to the C-STORE request could not be read"));
        Log().SetResult(QStringLiteral("Failed"));
        Association().ProviderAbortAndClose(kAbortUnexpectedPdu);
        return outcome;
    }
    // Any status read here makes the outcome answered, a refusal included; only a Failed kind
    // marks the whole service failed.
    outcome.bAnswered = true;
    outcome.nStatus = status;
    outcome.kind = StoreStatusKind(status);
    outcome.strText = StoreStatusText(status);
    Log().AppendLog(QStringLiteral("    - C-STORE-RSP was received from AE Title \"%1\": %2\r\n")
                        .arg(Association().CalledAETitle(), outcome.strText)
                    + message.command.Dump() + QStringLiteral("\r\n"));
    if (outcome.kind == StoreOutcome::Kind::Failed) {
        Log().NoteFailure(QStringLiteral("The archive %1").arg(outcome.strText));
        Log().SetResult(QStringLiteral("Failed"));
    }
    return outcome;
}

QString NotSentReason(const QString& strText)
{
    static const QString prefix = QStringLiteral("not sent: ");
    // Strips the "not sent: " prefix that the senders below put on their texts, so "not sent:
    // cancelled" gives "cancelled"; any other text is returned unchanged.
    return strText.startsWith(prefix) ? strText.mid(prefix.size()) : strText;
}

// ---------------------------------------------------------------------------------------
// Many images

MCStorageClient::MCStorageClient(ArchiveAddress address, StorageTranscoder transcoder, MCNetControl* pControl)
    : m_address(std::move(address)), m_transcoder(std::move(transcoder)), m_pControl(pControl)
{}

MCStorageClient::~MCStorageClient()
{
    Close();
}

void MCStorageClient::Close()
{
    if (!m_pService)
        return;
    // After a cancel the archive is not waited for: the association is aborted.
    const bool cancelled = (m_pControl && m_pControl->IsCancelled()) || m_pService->Transport().IsInterrupted();
    // An open association is released in the normal way, or aborted after a cancel, and a closed
    // socket needs neither; the result becomes Succeeded only if nothing else was set.
    if (m_pService->Transport().IsOpen() && !cancelled)
        m_pService->Association().Release();
    else if (m_pService->Transport().IsOpen())
        m_pService->Association().AbortAndClose();
    m_pService->Log().SetResultWhenNone(QStringLiteral("Succeeded"));
    m_pService.reset(); // writes the log file and fills m_failure
}

bool MCStorageClient::Open(const QString& strSOPClassUID, const QString& strSyntax, QString* pstrReason,
                           QString* pstrLogFile)
{
    // Any earlier association is closed first, and m_failure is cleared so that it holds only this
    // attempt's failure.
    Close();
    m_failure = {};
    auto service = std::make_unique<MCStoreSCU>(m_address.strAETitle, m_address.strCallingAETitle);
    service->Log().ReportTo(&m_failure);
    service->Transport().SetControl(m_pControl);
    const MCNetTimeLimits& limits = NetEnvironment().limits;
    // The connection is made within the receive limit; the overall limit is set only once the
    // connection stands, for the waits that follow.
    bool open = service->Connect(m_address.strHost, m_address.nPort, limits.printReceive);
    if (open) {
        service->Transport().SetTimeLimits(limits.printReceive, limits.printOverall);
        open = service->Associate(MCStoreSCU::ProposedContexts(strSOPClassUID, strSyntax));
    }
    // Read here, before the service and its transport may be destroyed below.
    const bool cancelled = service->Transport().IsInterrupted();
    if (open) {
        m_pService = std::move(service);
        return true;
    }
    service->Log().SetResult(QStringLiteral("Failed"));
    // The reason and the log file are taken from m_failure only after the service is gone, as in
    // Close; pstrReason and pstrLogFile are written unchecked, so neither may be null.
    service.reset();
    *pstrReason = cancelled                       ? QStringLiteral("cancelled")
                  : m_failure.strReason.isEmpty() ? QStringLiteral("no association with the archive")
                                                  : m_failure.strReason;
    *pstrLogFile = m_failure.strLogFile;
    return false;
}

StoreOutcome MCStorageClient::Send(const QString& strPath, int nAttempts)
{
    StorageObject object;
    QString reason;
    // A file that cannot be read gets an outcome that is neither sent nor answered, and it is not
    // tried again.
    if (!ReadStorageObject(strPath, object, &reason)) {
        StoreOutcome outcome;
        outcome.strText = QStringLiteral("not sent: %1").arg(reason);
        return outcome;
    }
    StoreOutcome outcome;
    // At least one attempt is made, even for 0 or fewer. Example: with nAttempts 3 and the
    // association lost each time, the image is sent three times, while a refusal on the first
    // attempt stops at once.
    for (int attempt = 0; attempt < std::max(nAttempts, 1); ++attempt) {
        outcome = Send(strPath, object);
        // An answer, even a refusal, is final; only a lost association is tried again.
        if (outcome.bAnswered || (m_pControl && m_pControl->IsCancelled())
            || outcome.strText.endsWith(QLatin1String("cancelled")))
            break;
    }
    return outcome;
}

StoreOutcome MCStorageClient::Send(const QString& strPath, const StorageObject& object)
{
    StoreOutcome outcome;
    if (m_pControl && m_pControl->IsCancelled()) {
        outcome.strText = QStringLiteral("not sent: cancelled");
        return outcome;
    }
    QString syntax;
    BYTE context = m_pService ? m_pService->ContextFor(object.strSOPClassUID, object.strTransferSyntax, &syntax) : 0;
    // An image the open association does not carry as well as the next one would gets one
    // of its own: its own syntax is preferred to a fallback.
    if (context != 0 && syntax != object.strTransferSyntax && !m_pService->Association().Proposed().empty()
        && m_pService->Association().Proposed().front().arrTransferSyntaxes.front() != object.strTransferSyntax)
        context = 0;
    if (context == 0) {
        QString reason;
        QString logFile;
        if (!Open(object.strSOPClassUID, object.strTransferSyntax, &reason, &logFile)) {
            outcome.strText = QStringLiteral("not sent: %1").arg(reason);
            outcome.strLogFile = logFile;
            return outcome;
        }
        // The new association proposed the image's syntax first, so ContextFor picks that syntax
        // when it was accepted, and a fallback otherwise.
        context = m_pService->ContextFor(object.strSOPClassUID, object.strTransferSyntax, &syntax);
    }
    const std::vector<BYTE>* pDataSet = &object.dataSet;
    std::vector<BYTE> converted;
    // A fallback syntax needs the image converted by the transcoder; without a transcoder, or when
    // the conversion fails, the image is not sent, but the association stays open for the next
    // image.
    if (syntax != object.strTransferSyntax) {
        QString reason = QStringLiteral("no converter");
        m_pService->Log().AppendLog(
            QStringLiteral("# The archive takes the image only in %1: it is sent decoded\r\n").arg(syntax));
        if (!m_transcoder || !m_transcoder(strPath, syntax, converted, &reason)) {
            outcome.strText = QStringLiteral("not sent: the archive takes it only in %1, and it could not be "
                                             "converted: %2")
                                  .arg(syntax, reason);
            m_pService->Log().NoteFailure(outcome.strText);
            m_pService->Log().SetResult(QStringLiteral("Failed"));
            return outcome;
        }
        pDataSet = &converted;
    }
    // pDataSet points either at the file's data set or at the converted one, and both stay alive
    // until Store returns.
    outcome = m_pService->Store(context, object.strSOPClassUID, object.strSOPInstanceUID, *pDataSet);
    if (!outcome.bAnswered) {
        // The association is over: the next image opens another.
        const bool cancelled = m_pService->Transport().IsInterrupted();
        Close();
        // A cancel that came once the image had gone out left only the archive's answer
        // unread: the image may well be stored, and saying it was not sent would be false.
        if (cancelled && outcome.bRequestSent)
            outcome.strText = QString::fromLatin1(kNotConfirmedText);
        else
            outcome.strText = cancelled ? QStringLiteral("not sent: cancelled")
                                        : QStringLiteral("not sent: %1")
                                              .arg(m_failure.strReason.isEmpty()
                                                       ? QStringLiteral("the archive did not answer")
                                                       : m_failure.strReason);
        // The outcome names the log file of the association that was just lost.
        outcome.strLogFile = m_failure.strLogFile;
    }
    return outcome;
}

// Returns one outcome per path, in the same order; the control gets one step per image plus one
// for the final close. A single client carries every image, so images that share a SOP class and a
// syntax share one association.
std::vector<StoreOutcome> RunStoreSCU(const ArchiveAddress& address, const std::vector<QString>& arrPaths,
                                      const StorageTranscoder& transcoder, MCNetControl* pControl)
{
    std::vector<StoreOutcome> outcomes;
    MCStorageClient client(address, transcoder, pControl);
    if (pControl)
        pControl->BeginSteps(static_cast<int>(arrPaths.size()) + 1);
    for (const QString& path : arrPaths) {
        if (pControl)
            pControl->NextStep();
        outcomes.push_back(client.Send(path));
    }
    client.Close();
    if (pControl)
        pControl->NextStep();
    return outcomes;
}

bool RunArchiveEcho(const ArchiveAddress& address, MCNetFailure* pFailure, MCNetControl* pControl)
{
    std::vector<PRESENTATIONCONTEXT> proposed(1);
    proposed[0].nID = 1;
    proposed[0].strAbstractSyntax = QString::fromLatin1(kVerificationSOPClass);
    proposed[0].arrTransferSyntaxes.push_back(QString::fromLatin1(kImplicitVRLittleEndian));
    // Checks the archive with a verification service under the archive's AE titles, host and port,
    // passing pFailure and pControl through.
    return RunVerification(kArchivePeer, address.strAETitle, address.strHost, address.nPort, address.strCallingAETitle,
                           pFailure, pControl);
}
