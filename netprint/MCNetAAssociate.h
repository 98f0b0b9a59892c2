#pragma once
// The association PDUs of the requester: the A-ASSOCIATE-RQ it sends and the reading of the
// A-ASSOCIATE-AC or A-ASSOCIATE-RJ that answers it; the release and abort PDUs.
#include "netprint/Dimse.h"
#include "netprint/MCNetData.h"
#include "platform/WinTypes.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/// One presentation context: proposed (ID, abstract syntax, transfer syntaxes) or answered
/// (ID, result, the one transfer syntax of the answer; the abstract syntax stays empty).
struct PRESENTATIONCONTEXT
{
    BYTE nID = 0;
    QString strAbstractSyntax;
    std::vector<QString> arrTransferSyntaxes;
    BYTE nResult = 0; ///< of an answered context: 0 acceptance, 1-4 the reasons of refusal
};

/// The maximum PDU length this client announces; larger P-DATA-TF PDUs are refused.
constexpr std::uint32_t kOwnMaxPDULength = 0xFFFF;
/// The largest association, release or abort PDU accepted (PDU length field); such PDUs
/// carry a few UIDs, so anything longer is not an answer worth buffering.
constexpr std::uint32_t kMaxAssociationPDULength = 0x10000;

extern const char* const kVerificationSOPClass; ///< "1.2.840.10008.1.1"
constexpr const char* kGrayscalePrintMetaClassUID = "1.2.840.10008.5.1.1.9";
constexpr const char* kColorPrintMetaClassUID = "1.2.840.10008.5.1.1.18";
extern const char* const kImplicitVRLittleEndian;    ///< the one syntax proposed
extern const char* const kImplementationClassUID;    ///< this client's own
extern const char* const kImplementationVersionName; ///< "QUORVALEN"

class MCNetAAssociate
{
public:
    MCNetAAssociate();

    /// The whole A-ASSOCIATE-RQ. A title longer than 16 characters, or whose UTF-8 form is
    /// longer than 16 bytes, leaves its field blank. Null when a context or UID is too long
    /// for its 16-bit item length.
    std::unique_ptr<MCNetData> BuildAssociateRQ(const QString& strCallingAETitle, const QString& strCalledAETitle,
                                                const std::vector<PRESENTATIONCONTEXT>& arrContexts);

    /// Reads the answer received so far (from its first byte) as one PDU by its length.
    /// True for a complete, well-formed A-ASSOCIATE-AC: arrAccepted then holds every context
    /// item of the answer with its result and first transfer syntax, and m_nMaxPDULength the
    /// peer's maximum when it gave one. On false: m_bRejected for an A-ASSOCIATE-RJ (with
    /// its result, source and reason), m_bAccepted clear for anything else that is not a
    /// well-formed A-ASSOCIATE-AC, m_bIncomplete set when more bytes are needed (or
    /// bInterrupt is set). Bytes after the PDU are not read.
    bool ParseAssociateAC(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                          std::vector<PRESENTATIONCONTEXT>& arrAccepted);

    char m_szApplicationContext[256];
    char m_szImplementationClassUID[256];
    char m_szImplementationVersionName[256];
    std::uint32_t m_nMaxPDULength = kOwnMaxPDULength;
    BYTE m_bIncomplete = 0;
    BYTE m_bAccepted = 0;
    BYTE m_bRejected = 0;
    BYTE m_nRejectResult = 0; ///< of an A-ASSOCIATE-RJ
    BYTE m_nRejectSource = 0;
    BYTE m_nRejectReason = 0;
};

/// The 10-byte A-RELEASE-RQ.
std::vector<BYTE> BuildReleaseRQ();
/// The 10-byte A-RELEASE-RP.
std::vector<BYTE> BuildReleaseRP();
/// The 10-byte A-ABORT with the given source and reason.
std::vector<BYTE> BuildAbortRQ(BYTE nSource, BYTE nReason);

/// An A-ASSOCIATE-RJ in words a user can act on: "The printer rejected the association
/// (permanent): called AE title not recognised - check the printer's AE title", strPeer
/// naming the peer ("printer"). Values without a name are given as numbers.
QString AssociateRejectText(BYTE nResult, BYTE nSource, BYTE nReason, const QString& strPeer);
/// The meaning of a presentation context's result in an A-ASSOCIATE-AC ("abstract syntax not
/// supported", "rejected by the archive" with strPeer naming the peer); "result N" for a value
/// without a name.
QString ContextResultText(BYTE nResult, const QString& strPeer);
/// Who aborted an association and why, from the Source and Reason/Diag of an A-ABORT
/// ("source: service provider, reason: unexpected PDU"); a service user gives no reason.
QString AbortSourceReasonText(BYTE nSource, BYTE nReason);

/// Why an AE title cannot be sent; empty when it can: 1 to 16 characters, printable ASCII
/// without a backslash, not all blanks.
QString CheckAETitle(const QString& strTitle);
