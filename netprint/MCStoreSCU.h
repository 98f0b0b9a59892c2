#pragma once
// The storage service user: images sent to an archive with C-STORE, many over one association.
#include "netprint/MCService.h"
#include "platform/WinTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class MCNetControl;

/// How the texts of a storage service name its peer.
inline const QString kArchivePeer = QStringLiteral("archive");

constexpr const char* kExplicitVRLittleEndianUID = "1.2.840.10008.1.2.1";

/// Where images go: one archive of the list, and the AE title this computer calls it with.
struct ArchiveAddress
{
    QString strName;    ///< as the user calls it; may be empty
    QString strAETitle; ///< the archive's (called) AE title
    QString strHost;
    int nPort = 104;
    QString strCallingAETitle; ///< this computer's AE title for this archive
};

/// A Part 10 file taken apart for sending: what its file meta group says and its data set's
/// bytes as they are in the file.
struct StorageObject
{
    QString strSOPClassUID;
    QString strSOPInstanceUID;
    QString strTransferSyntax;
    std::vector<BYTE> dataSet;
};

/// Reads strPath as a Part 10 file: preamble, "DICM", a file meta group in explicit VR little
/// endian naming the SOP class, instance and transfer syntax; the rest is the data set. False,
/// with the reason in *pstrReason, when the file cannot be read or is not such a file.
bool ReadStorageObject(const QString& strPath, StorageObject& object, QString* pstrReason);

/// Makes the data set of strPath again in the transfer syntax strSyntax (an uncompressed one):
/// the pixel data decoded, never compressed anew. Given by a layer that decodes images; false,
/// with a reason, when it cannot.
using StorageTranscoder = std::function<bool(const QString& strPath, const QString& strSyntax,
                                             std::vector<BYTE>& dataSet, QString* pstrReason)>;

/// What became of one image sent.
struct StoreOutcome
{
    enum class Kind {
        Stored,            ///< status 0000H
        StoredWithChanges, ///< a warning status (Bxxx): stored, with changes the archive names
        Failed,            ///< refused, or not sent at all
    };
    Kind kind = Kind::Failed;
    bool bAnswered = false; ///< the archive answered with a status (in nStatus)
    /// The request and its data set went out whole: unanswered, the archive may still have
    /// stored the image.
    bool bRequestSent = false;
    WORD nStatus = 0;
    QString strText; ///< in words, for the user and the report
    QString strLogFile;
    bool Sent() const { return kind != Kind::Failed; }
};

/// A C-STORE status in words: "stored", "stored with changes (status B007H: ...)", "refused:
/// out of resources (status A700H)", "refused: the data set does not match the SOP class
/// (status A900H)", "refused: the archive cannot understand it (status C000H)", else "refused
/// (status XXXXH: meaning)".
QString StoreStatusText(WORD nStatus);
/// The reason of a "not sent: REASON" outcome text, or the text as it is (an archive's answer
/// such as "refused: ..."): for messages that say themselves that the image was not sent.
QString NotSentReason(const QString& strText);
/// The outcome text of an image whose send was cancelled after it had gone out whole, before
/// the archive answered.
inline constexpr const char kNotConfirmedText[] =
    "not confirmed: cancelled after the image was sent; the archive may have stored it";
StoreOutcome::Kind StoreStatusKind(WORD nStatus);

/// One association with one archive, over which C-STORE requests go one after another.
class MCStoreSCU : public MCServiceCU
{
public:
    MCStoreSCU(const QString& strCalledAETitle, const QString& strCallingAETitle);
    ~MCStoreSCU() override;

    /// The contexts a store of one SOP class in strSyntax proposes: the syntax itself, then
    /// explicit and implicit VR little endian as fallbacks, each in a context of its own.
    static std::vector<PRESENTATIONCONTEXT> ProposedContexts(const QString& strSOPClassUID, const QString& strSyntax);
    /// Associates for the contexts (after Connect). False with the reason noted.
    bool Associate(const std::vector<PRESENTATIONCONTEXT>& arrProposed);
    /// The accepted context of strSOPClassUID to send in: the one of strSyntax when accepted,
    /// else explicit, else implicit VR little endian; 0 when none. *pstrSyntax gets its syntax.
    BYTE ContextFor(const QString& strSOPClassUID, const QString& strSyntax, QString* pstrSyntax) const;
    /// Sends one C-STORE-RQ with dataSet (encoded in the context's syntax) and awaits its
    /// response. The outcome says what the archive answered; a failure to send or to receive
    /// an answer (the association is then over) is Failed without bAnswered.
    StoreOutcome Store(BYTE nContextID, const QString& strSOPClassUID, const QString& strSOPInstanceUID,
                       const std::vector<BYTE>& dataSet);
};

/// Sends images to one archive, keeping one association open between them while each image's
/// SOP class and syntax are among those it carries; a new one is opened when they are not and
/// after a failure. Each association leaves its own log file. Not for use by several threads
/// at once: each thread keeps a client of its own.
class MCStorageClient
{
public:
    /// transcoder may be empty: an image the archive takes only in another syntax then fails.
    /// pControl, when given, follows every step and may cancel from another thread.
    MCStorageClient(ArchiveAddress address, StorageTranscoder transcoder, MCNetControl* pControl = nullptr);
    ~MCStorageClient(); ///< releases an open association
    MCStorageClient(const MCStorageClient&) = delete;
    MCStorageClient& operator=(const MCStorageClient&) = delete;

    /// Sends the Part 10 file at strPath and says what became of it. When the association is
    /// lost before an answer, the file is sent again over a new one, nAttempts times in all; an
    /// answer, even a refusal, and a cancel are final.
    StoreOutcome Send(const QString& strPath, int nAttempts = 1);
    /// Sends an object already read; strPath is what the transcoder reads when needed.
    StoreOutcome Send(const QString& strPath, const StorageObject& object);
    /// Releases the association, if one is open.
    void Close();
    /// Whether an association is open now.
    bool IsOpen() const { return m_pService != nullptr; }

private:
    bool Open(const QString& strSOPClassUID, const QString& strSyntax, QString* pstrReason, QString* pstrLogFile);

    ArchiveAddress m_address;
    StorageTranscoder m_transcoder;
    MCNetControl* m_pControl = nullptr;
    std::unique_ptr<MCStoreSCU> m_pService;
    MCNetFailure m_failure; ///< of the service last closed
};

/// Sends the files at arrPaths to the archive over as few associations as their classes allow,
/// reporting a step per file to pControl (when given), which may cancel. One outcome per path,
/// in order; those not tried after a cancel say so.
std::vector<StoreOutcome> RunStoreSCU(const ArchiveAddress& address, const std::vector<QString>& arrPaths,
                                      const StorageTranscoder& transcoder, MCNetControl* pControl = nullptr);

/// Tests an archive with a C-ECHO, calling as the archive's own calling AE title: true only when
/// it answered with status 0000H. pFailure and pControl as for RunStoreSCU.
bool RunArchiveEcho(const ArchiveAddress& address, MCNetFailure* pFailure = nullptr, MCNetControl* pControl = nullptr);
