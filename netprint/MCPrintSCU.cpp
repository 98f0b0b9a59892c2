// The print session: the order of the exchanges, the films, the clean-up after a refusal and
// the closing of the printer's session once the films are printed.
#include "netprint/MCPrintSCU.h"

#include "netprint/MCNetControl.h"
#include "netprint/MCNetEnvironment.h"

#include <atomic>

using WaitEnd = MCServiceTransport::WaitEnd;
using AnswerState = MCServiceTransport::AnswerState;

static std::atomic<bool> s_bPrintRunning{false};

MCPrintSCU::MCPrintSCU(const QString& strCalledAETitle, const QString& strCallingAETitle)
    : MCServiceCU(strCalledAETitle, strCallingAETitle, QStringLiteral("printer"))
{
    Log().SetServiceName(QStringLiteral("PRINT"));
    Association().SetPeerRequestHandler([this](const BYTE* pData, std::size_t nLength, std::size_t* pnUsed) {
        return AnswerPeerRequest(pData, nLength, pnUsed);
    });
}

MCPrintSCU::~MCPrintSCU()
{
    m_arrImageBoxClassUIDs.clear();
    m_arrImageBoxInstanceUIDs.clear();
    m_strFilmSessionUID.clear();
}

bool IsPrintSessionRunning()
{
    return s_bPrintRunning;
}

namespace {

/// Image boxes on a film of the display format; 1 for an index outside the table.
std::size_t ImagesPerFilm(int nImageDisplayFormat)
{
    return nImageDisplayFormat >= 0 && static_cast<std::size_t>(nImageDisplayFormat) < g_aImagesPerFilm.size()
               ? static_cast<std::size_t>(g_aImagesPerFilm[static_cast<std::size_t>(nImageDisplayFormat)])
               : 1;
}

bool Fail(MCPrintSCU& s)
{
    s.Log().SetResult(QStringLiteral("Failed"));
    return false;
}

/// One request and its response with their step traces; false when either did not go
/// through, and the session must end at once.
template <class SendFn, class ReceiveFn>
bool Exchange(MCPrintSCU& s, const char* pszName, SendFn send, ReceiveFn receive)
{
    if (!s.NextStep())
        return false;
    const QString name = QString::fromLatin1(pszName);
    s.Log().TraceStep(QStringLiteral("Sending %1-RQ").arg(name));
    if (!send()) {
        s.Log().TraceStep(QStringLiteral("%1-RQ was NOT sent").arg(name));
        return false;
    }
    s.Log().TraceStep(QStringLiteral("%1-RQ was sent").arg(name));
    s.Log().TraceStep(QStringLiteral("Receiving %1-RSP").arg(name));
    if (!receive()) {
        s.Log().TraceStep(QStringLiteral("%1-RSP was NOT received").arg(name));
        return false;
    }
    s.Log().TraceStep(QStringLiteral("%1-RSP was received").arg(name));
    return true;
}

bool Refused(const MCPrintSCU& s)
{
    return ClassifyDimseStatus(s.m_nLastStatus) == DimseStatusKind::Failure;
}

/// What the session has created on the printer.
struct Created
{
    bool bFilmSession = false;
    QString strFilmBoxUID; ///< empty: no film box
};

bool DeleteFilmBox(MCPrintSCU& s, const QString& strFilmBoxUID)
{
    std::vector<MCNetFieldArray> dataSets;
    s.TakeNextMessageID();
    const QString classUID = QString::fromLatin1(kBasicFilmBoxClassUID);
    return Exchange(
        s, "N-DELETE", [&] { return s.SendNDeleteFilmBoxRQ(classUID, strFilmBoxUID); },
        [&] { return s.ReceiveNDeleteFilmBoxRSP(dataSets); });
}

bool DeleteFilmSession(MCPrintSCU& s)
{
    std::vector<MCNetFieldArray> dataSets;
    s.TakeNextMessageID();
    return Exchange(
        s, "N-DELETE", [&] { return s.SendNDeleteFilmSessionRQ(); },
        [&] { return s.ReceiveNDeleteFilmSessionRSP(dataSets); });
}

/// After a refusal: deletes what was created (innermost first) and releases the association,
/// so that the printer keeps nothing of the job. Always false.
bool CleanUpAndFail(MCPrintSCU& s, const Created& created)
{
    if (!created.strFilmBoxUID.isEmpty() && !DeleteFilmBox(s, created.strFilmBoxUID))
        return Fail(s);
    if (created.bFilmSession && !DeleteFilmSession(s))
        return Fail(s);
    s.Association().Release();
    return Fail(s);
}

/// The user cancelled while the printer had the print request and had not answered it: the
/// printer may go on and print the film, which the log and the user are told. Always false.
bool CancelledAfterPrintRequest(MCPrintSCU& s)
{
    s.Log().AppendLog(
        QStringLiteral("# Cancelled by the user after the printer had received the print request: the film "
                       "may still be printed\r\n"));
    s.Log().TraceStep(QStringLiteral("Cancelled after the print request was sent"));
    s.m_bPrintRequestUnanswered = true;
    s.Log().SetResult(QStringLiteral("Cancelled"));
    return false;
}

/// The printer had the print request and the session ended before its answer (no answer in
/// time, the connection closed or aborted, an answer that could not be read): the printer may
/// still print the film, so a retry could print it twice; the log and the user are told.
/// Always false.
bool UnansweredPrintRequest(MCPrintSCU& s)
{
    s.Log().AppendLog(QStringLiteral("# The printer had received the print request but its answer did not come: "
                                     "the film may still be printed\r\n"));
    s.m_bPrintRequestUnanswered = true;
    return Fail(s);
}

/// After the last film has been printed: deletes its film box and the film session and
/// releases the association. Whatever cuts this short (a cancel, a refusal, a time-out, a
/// closed connection), the films are printed and the session succeeds; a failure of its own,
/// not a cancel, becomes the reason the caller is given, saying that the film was printed.
bool CloseAfterPrinting(MCPrintSCU& s, const QString& strFilmBoxUID)
{
    // Deleting the film session deletes its film boxes too, so a refused film box deletion
    // does not stop the rest.
    bool going = DeleteFilmBox(s, strFilmBoxUID);
    bool closed = going && !Refused(s);
    going = going && DeleteFilmSession(s);
    closed = closed && going && !Refused(s);
    going = going && s.NextStep() && s.Association().Release();
    closed = closed && going;
    s.Disconnect();
    if (!closed && !s.Transport().IsInterrupted())
        s.Log().RestateFailure(QStringLiteral("Printed; the printer's session could not be closed: "),
                               QStringLiteral("the association was not released"));
    s.Log().SetResult(QStringLiteral("Succeeded"));
    return true;
}

} // namespace

bool RunPrintSession(MCPrintSCU* pService, std::vector<PRESENTATIONCONTEXT> arrProposed,
                     const std::vector<const CTagArray*>& arrImages)
{
    MCPrintSCU& s = *pService;
    s.Log().SetResult(QString());
    std::vector<MCNetFieldArray> dataSets;
    Created created;

    if (!s.NextStep())
        return Fail(s);
    s.Log().TraceStep(QStringLiteral("Sending A-ASSOCIATE-RQ"));
    if (!s.Association().SendAssociateRQ(arrProposed)) {
        s.Log().TraceStep(QStringLiteral("A-ASSOCIATE-RQ was NOT sent"));
        return Fail(s);
    }
    s.Log().TraceStep(QStringLiteral("A-ASSOCIATE-RQ was sent"));
    s.Log().TraceStep(QStringLiteral("Receiving A-ASSOCIATE-AC"));
    if (!s.Association().ReceiveAssociateAC()) {
        s.Log().TraceStep(QStringLiteral("A-ASSOCIATE-AC was NOT received"));
        return Fail(s);
    }
    s.Log().TraceStep(QStringLiteral("A-ASSOCIATE-AC was received"));

    // The printer's attributes are only logged.
    s.TakeNextMessageID();
    if (!Exchange(
            s, "N-GET", [&] { return s.SendNGetPrinterRQ(); }, [&] { return s.ReceiveNGetPrinterRSP(dataSets); }))
        return Fail(s);
    if (Refused(s))
        return CleanUpAndFail(s, created);

    s.TakeNextMessageID();
    if (!Exchange(
            s, "N-CREATE", [&] { return s.SendNCreateFilmSessionRQ(); },
            [&] { return s.ReceiveNCreateFilmSessionRSP(dataSets); }))
        return Fail(s);
    if (Refused(s))
        return CleanUpAndFail(s, created);
    if (s.m_strFilmSessionUID.isEmpty()) {
        s.Log().NoteFailure(QStringLiteral("The printer named no film session"));
        return CleanUpAndFail(s, created);
    }
    created.bFilmSession = true;

    const std::size_t perFilm = ImagesPerFilm(s.nImageDisplayFormat);
    const BYTE presContextID = arrProposed.empty() ? BYTE{1} : arrProposed.front().nID;
    const QString filmBoxClass = QString::fromLatin1(kBasicFilmBoxClassUID);
    for (std::size_t next = 0; next < arrImages.size();) {
        QString filmBoxUID;
        s.TakeNextMessageID();
        if (!Exchange(
                s, "N-CREATE", [&] { return s.SendNCreateFilmBoxRQ(); },
                [&] { return s.ReceiveNCreateFilmBoxRSP(filmBoxUID, dataSets); }))
            return Fail(s);
        if (Refused(s))
            return CleanUpAndFail(s, created);
        if (filmBoxUID.isEmpty()) {
            s.Log().NoteFailure(QStringLiteral("The printer named no film box"));
            return CleanUpAndFail(s, created);
        }
        created.strFilmBoxUID = filmBoxUID;
        // Every image box of the film gets its own image or stays empty by design; a film
        // box of another layout would put the images where nobody asked for them.
        const std::size_t listed = s.m_arrImageBoxInstanceUIDs.size();
        if (listed != perFilm || s.m_arrImageBoxClassUIDs.size() != listed) {
            const QString text = QStringLiteral("The printer listed %1 image boxes, expected %2")
                                     .arg(std::min(listed, s.m_arrImageBoxClassUIDs.size()))
                                     .arg(perFilm);
            s.Log().NoteFailure(text);
            s.Log().TraceStep(text);
            return CleanUpAndFail(s, created);
        }

        for (std::size_t box = 0; box < perFilm && next < arrImages.size(); ++box, ++next) {
            s.TakeNextMessageID();
            if (!Exchange(
                    s, "N-SET",
                    [&] {
                        return s.SendNSetImageBoxRQ(presContextID, s.m_arrImageBoxClassUIDs[box],
                                                    s.m_arrImageBoxInstanceUIDs[box], arrImages[next],
                                                    static_cast<int>(box + 1));
                    },
                    [&] { return s.ReceiveNSetImageBoxRSP(dataSets); }))
                return Fail(s);
            if (Refused(s))
                return CleanUpAndFail(s, created);
        }

        // The printer may answer the print action only once the film is out: it has a limit
        // of its own.
        s.TakeNextMessageID();
        const MCNetTimeLimits& limits = NetEnvironment().limits;
        s.Transport().SetTimeLimits(limits.printAction, limits.printAction);
        std::vector<MCNetFieldArray> actionDataSets;
        bool actionSent = false;
        const bool answered = Exchange(
            s, "N-ACTION",
            [&] {
                actionSent = s.SendNActionPrintRQ(filmBoxClass, filmBoxUID);
                return actionSent;
            },
            [&] { return s.ReceiveNActionRSP(actionDataSets); });
        s.Transport().SetTimeLimits(limits.printReceive, limits.printOverall);
        if (!answered && actionSent && s.Transport().Control() && s.Transport().Control()->IsCancelled())
            return CancelledAfterPrintRequest(s);
        if (!answered && actionSent)
            return UnansweredPrintRequest(s);
        if (!answered)
            return Fail(s);
        if (Refused(s))
            return CleanUpAndFail(s, created);
        if (next == arrImages.size()) {
            // Every film is printed: what remains only tidies up the printer.
            s.Log().AppendLog(QStringLiteral("# The film was printed\r\n\r\n"));
            if (MCNetControl* pControl = s.Transport().Control())
                pControl->WorkDone();
            return CloseAfterPrinting(s, filmBoxUID);
        }

        if (!DeleteFilmBox(s, filmBoxUID))
            return Fail(s);
        created.strFilmBoxUID.clear();
        if (Refused(s))
            return CleanUpAndFail(s, created);
    }

    if (!DeleteFilmSession(s))
        return Fail(s);
    created.bFilmSession = false;
    if (Refused(s))
        return CleanUpAndFail(s, created);

    if (!s.NextStep() || !s.Association().Release())
        return Fail(s);
    s.Disconnect();
    s.Log().SetResult(QStringLiteral("Succeeded"));
    return true;
}

/// The steps a session reports: connection, association, printer, film session, for each film
/// its film box, image boxes, print action and deletion, then the film session's deletion and
/// the release.
static int PrintSessionSteps(std::size_t nImages, int nImageDisplayFormat)
{
    const std::size_t perFilm = ImagesPerFilm(nImageDisplayFormat);
    const std::size_t films = (nImages + perFilm - 1) / perFilm;
    return static_cast<int>(6 + 3 * films + nImages);
}

bool RunPrintSCU(const QString& strAETitle, const QString& strHost, int nPort, const QString& strCallingAETitle,
                 const std::vector<const CTagArray*>& arrImages, const MCNGetPrintData& printData,
                 MCNetFailure* pFailure, MCNetControl* pControl)
{
    // One print at a time, whichever thread asks.
    if (s_bPrintRunning.exchange(true))
        return false;
    std::vector<PRESENTATIONCONTEXT> proposed(1);
    proposed[0].nID = 1;
    proposed[0].strAbstractSyntax = QString::fromLatin1(printData.bColor ? kColorPrintMetaClassUID
                                                                         : kGrayscalePrintMetaClassUID);
    proposed[0].arrTransferSyntaxes.push_back(QString::fromLatin1(kImplicitVRLittleEndian));

    bool result = false;
    bool bPrintRequestUnanswered = false;
    {
        MCPrintSCU service(strAETitle, strCallingAETitle);
        static_cast<MCNGetPrintData&>(service) = printData;
        service.Log().ReportTo(pFailure);
        service.Transport().SetControl(pControl);
        if (pControl)
            pControl->BeginSteps(PrintSessionSteps(arrImages.size(), printData.nImageDisplayFormat));
        const MCNetTimeLimits& limits = NetEnvironment().limits;
        if (service.NextStep() && service.Connect(strHost, nPort, limits.printReceive)) {
            service.Transport().SetTimeLimits(limits.printReceive, limits.printOverall);
            result = RunPrintSession(&service, proposed, arrImages);
        }
        service.Disconnect();
        bPrintRequestUnanswered = service.m_bPrintRequestUnanswered;
    }
    if (pFailure)
        pFailure->bPrintRequestUnanswered = bPrintRequestUnanswered;
    s_bPrintRunning = false;
    return result;
}
