#pragma once
// The print service user: one print job on one DICOM network printer over one association,
// as the user of the Basic Grayscale or Basic Color Print Management Meta SOP Class.
#include "netprint/Dimse.h"
#include "netprint/MCNGetPrintData.h"
#include "netprint/MCNetFieldArray.h"
#include "netprint/MCService.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class CTagArray;
class MCNetControl;
class MCNetData;
struct DimseMessage;

constexpr const char* kBasicFilmSessionClassUID = "1.2.840.10008.5.1.1.1";
constexpr const char* kBasicFilmBoxClassUID = "1.2.840.10008.5.1.1.2";
/// The well-known instance of the Printer SOP Class, which the printer N-GET asks for.
constexpr const char* kPrinterSOPInstanceUID = "1.2.840.10008.5.1.1.17";

class MCPrintSCU : public MCServiceCU, public MCNGetPrintData
{
public:
    /// Service name "PRINT", calling as strCallingAETitle; the print parameters keep their
    /// defaults until the caller sets them.
    MCPrintSCU(const QString& strCalledAETitle, const QString& strCallingAETitle);
    ~MCPrintSCU() override;

    // The exchanges of the session. A send member is false when the socket is closed, the
    // request cannot be built or not all of it went out. A receive member is true when one
    // whole response to the request just sent has arrived (PDUs read by their lengths,
    // command and announced data set complete, Command Field and Message ID Being Responded
    // To those of the request, and an Affected SOP Instance UID, when there is one, that of
    // the requested object); its status is then in m_nLastStatus and has been logged when it
    // is not success (a failure status also noted as the service's failure). It is false
    // when the peer aborts or closes, nothing whole comes within the time limits, or what
    // comes is not that response (the association is then aborted).
    bool SendNGetPrinterRQ();
    bool ReceiveNGetPrinterRSP(std::vector<MCNetFieldArray>& arrDataSets);
    bool SendNCreateFilmSessionRQ();
    /// Takes the film session UID from the response when it names one.
    bool ReceiveNCreateFilmSessionRSP(std::vector<MCNetFieldArray>& arrDataSets);
    bool SendNCreateFilmBoxRQ();
    /// Hands back the film box UID (empty when the response names none) and refills both
    /// image box UID lists from the Referenced Image Box Sequence, in item order.
    bool ReceiveNCreateFilmBoxRSP(QString& strFilmBoxUID, std::vector<MCNetFieldArray>& arrDataSets);
    /// nPosition counts from 1; a null image sends an image box without pixels.
    bool SendNSetImageBoxRQ(BYTE nPresContextID, const QString& strClassUID, const QString& strInstanceUID,
                            const CTagArray* pImage, int nPosition);
    bool ReceiveNSetImageBoxRSP(std::vector<MCNetFieldArray>& arrDataSets);
    bool SendNActionPrintRQ(const QString& strClassUID, const QString& strInstanceUID);
    bool ReceiveNActionRSP(std::vector<MCNetFieldArray>& arrDataSets);
    bool SendNDeleteFilmSessionRQ();
    bool ReceiveNDeleteFilmSessionRSP(std::vector<MCNetFieldArray>& arrDataSets);
    bool SendNDeleteFilmBoxRQ(const QString& strClassUID, const QString& strInstanceUID);
    bool ReceiveNDeleteFilmBoxRSP(std::vector<MCNetFieldArray>& arrDataSets);

    /// Takes the association's next Message ID for the next request.
    void TakeNextMessageID();

    BYTE m_nEncodingMode = 0; ///< of data sets: 0 implicit LE, 1 explicit LE, 2 explicit BE
    QString m_strFilmSessionUID;
    std::vector<QString> m_arrImageBoxClassUIDs;
    std::vector<QString> m_arrImageBoxInstanceUIDs;
    WORD m_nLastStatus = 0;                 ///< (0000,0900) of the last response received
    bool m_bPrintRequestUnanswered = false; ///< ended between the print request and its answer
    WORD m_nRequestCommand = 0;             ///< Command Field of the last request sent
    WORD m_nRequestMessageID = 0;           ///< its Message ID
    QString m_strRequestInstanceUID;        ///< its Requested SOP Instance UID; empty when it names none

    struct ResponseKind; // what distinguishes the seven receive members

private:
    using BuildFn = std::function<std::unique_ptr<MCNetData>(MCNetFieldArray& command, MCNetFieldArray& dataSet)>;
    /// strRequest names the request in the log ("N-CREATE-RQ (Film Box)"), strResponse its
    /// answer; strInstanceUID is the object the request names, which its response must not
    /// contradict (empty for a request that names none).
    bool SendRequest(const QString& strRequest, const QString& strResponse, WORD nCommandField,
                     const QString& strInstanceUID, const BuildFn& build);
    bool ReceiveResponse(const ResponseKind& kind, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets);
    /// Logs an N-EVENT-REPORT-RQ of the printer with its event type and answers it with
    /// status 0000H. False, logged, when it cannot be answered.
    bool AnswerEventReport(DimseMessage& message, BYTE nPresContextID);
    /// Answers an N-EVENT-REPORT-RQ at the front of the bytes (the wait for the release).
    MCServiceAssociation::PeerRequest AnswerPeerRequest(const BYTE* pData, std::size_t nLength, std::size_t* pnUsed);
    void SetEncodingModeFromAccepted();
};

/// Prints the images on the printer strAETitle at strHost:nPort, calling as strCallingAETitle, with the given parameters
/// (their requested-resolution index is not taken). Images are read, never freed; each is
/// put into the next image box, films following one another as the display format fills
/// them. True when every film was printed (warnings allowed): the printer's session is then
/// closed (film box and film session deleted, association released) as far as it goes, and
/// when that fails pFailure's reason says so, beginning with "Printed; ". A response that
/// reports a failure before makes the session delete what it created, release the
/// association and return false. Runs on the calling thread, which should not be the user
/// interface's; the print action's answer is awaited for at most the environment's print
/// action limit. A call made while another print runs is refused with false and leaves no
/// trace. pFailure, when given, receives what failed and the log file's path. pControl, when
/// given, hears of every step and of the films being printed (WorkDone), and may cancel the
/// print from another thread: before the films are printed the session then ends as failed at
/// once, an association being aborted (or, in the middle of a request, the connection
/// closed); afterwards only the closing of the printer's session is cut short. A session that
/// ends, cancelled or not, after the printer had a print request and before its answer sets
/// pFailure's bPrintRequestUnanswered: that film may still come out.
bool RunPrintSCU(const QString& strAETitle, const QString& strHost, int nPort, const QString& strCallingAETitle,
                 const std::vector<const CTagArray*>& arrImages, const MCNGetPrintData& printData,
                 MCNetFailure* pFailure = nullptr, MCNetControl* pControl = nullptr);
/// Whether a print is running now.
bool IsPrintSessionRunning();
/// The print management sequence on a connected service: association, printer N-GET, film
/// session, films, deletion and release.
bool RunPrintSession(MCPrintSCU* pService, std::vector<PRESENTATIONCONTEXT> arrProposed,
                     const std::vector<const CTagArray*>& arrImages);
