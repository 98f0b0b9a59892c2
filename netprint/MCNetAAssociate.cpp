/*
 * Builds the requester's A-ASSOCIATE-RQ byte by byte and parses the A-ASSOCIATE-AC or -RJ that
 * answers it into the flags and fields of MCNetAAssociate. It also supplies the fixed release and
 * abort PDUs and texts that turn reject, context and abort codes into messages. Every multi-byte
 * length is written and read big-endian. BuildAssociateRQ sends the object's application context,
 * implementation UID, version name and m_nMaxPDULength; ParseAssociateAC may then overwrite
 * m_nMaxPDULength with the peer's value.
 */
#include "netprint/MCNetAAssociate.h"

#include "dicom/CDicom.h"
#include "dicom/TransferSyntax.h"

#include <algorithm>
#include <cstring>

const char* const kVerificationSOPClass = "1.2.840.10008.1.1";
const char* const kImplicitVRLittleEndian = TransferSyntaxUID("ImplicitVRLittleEndian");
const char* const kImplementationClassUID = kSystemImplementationClassUID;
const char* const kImplementationVersionName = "QUORVALEN";

static const char* const kApplicationContextName = "1.2.840.10008.3.1.1.1";
constexpr std::size_t kAETitleSize = 16;
// 6-byte PDU header + 2 version + 2 reserved + 16 called title + 16 calling title + 32 reserved =
// 74, where the first item of an A-ASSOCIATE-AC begins.
constexpr std::size_t kACItemsOffset = 74; // PDU header, version, reserved, two titles, 32 reserved

// Writes the low 16 bits of n, high byte first; higher bits are dropped.
static void PutBE16(std::vector<BYTE>& out, std::uint32_t n)
{
    out.push_back(static_cast<BYTE>(n >> 8));
    out.push_back(static_cast<BYTE>(n));
}

// Big-endian: 0x00010000 becomes 00 01 00 00.
static void PutBE32(std::vector<BYTE>& out, std::uint32_t n)
{
    PutBE16(out, n >> 16);
    PutBE16(out, n & 0xFFFF);
}

// Always writes exactly 16 bytes, padded with blanks; a title over 16 characters is sent as 16
// blanks.
static void PutAETitle(std::vector<BYTE>& out, const QString& strTitle)
{
    BYTE field[kAETitleSize];
    std::memset(field, ' ', sizeof field);
    if (strTitle.size() <= static_cast<qsizetype>(kAETitleSize)) {
        const QByteArray utf8 = strTitle.toUtf8();
        // A title that grows beyond its field in UTF-8 is sent blank rather than cut inside
        // a character.
        if (utf8.size() <= static_cast<qsizetype>(kAETitleSize))
            std::memcpy(field, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    out.insert(out.end(), field, field + kAETitleSize);
}

/// Type, reserved byte, 16-bit length and the text; false when the text does not fit.
static bool PutTextItem(std::vector<BYTE>& out, BYTE nType, const QByteArray& text)
{
    // Checked before anything is written, so a false return leaves out unchanged.
    if (text.size() > 0xFFFF)
        return false;
    out.push_back(nType);
    out.push_back(0);
    PutBE16(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

// Each buffer is zeroed before its text is copied in, so the unused tail of each 256-byte field is
// zero.
MCNetAAssociate::MCNetAAssociate()
{
    std::memset(m_szApplicationContext, 0, sizeof m_szApplicationContext);
    std::memset(m_szImplementationClassUID, 0, sizeof m_szImplementationClassUID);
    std::memset(m_szImplementationVersionName, 0, sizeof m_szImplementationVersionName);
    std::strcpy(m_szApplicationContext, kApplicationContextName);
    std::strcpy(m_szImplementationClassUID, kImplementationClassUID);
    std::strcpy(m_szImplementationVersionName, kImplementationVersionName);
}

std::unique_ptr<MCNetData> MCNetAAssociate::BuildAssociateRQ(const QString& strCallingAETitle,
                                                             const QString& strCalledAETitle,
                                                             const std::vector<PRESENTATIONCONTEXT>& arrContexts)
{
    // The header is built first with a zero length; the items follow in order: application
    // context, one presentation context item per entry of arrContexts, then user information.
    std::vector<BYTE> pdu;
    pdu.push_back(kPduAssociateRQ);
    pdu.push_back(0);
    PutBE32(pdu, 0); // PDU length, set at the end
    PutBE16(pdu, 1); // protocol version
    PutBE16(pdu, 0);
    PutAETitle(pdu, strCalledAETitle);
    PutAETitle(pdu, strCallingAETitle);
    // 32 reserved bytes complete the fixed part at offset 74.
    pdu.insert(pdu.end(), 32, 0);
    PutTextItem(pdu, kItemApplicationContext, QByteArray(m_szApplicationContext));

    for (const PRESENTATIONCONTEXT& context : arrContexts) {
        // Each context is built in its own buffer first, because its 16-bit item length is only
        // known once its abstract and transfer syntax sub-items are in.
        std::vector<BYTE> item;
        item.push_back(context.nID);
        // Three reserved bytes after the ID, so the sub-items start four bytes into the item.
        item.insert(item.end(), 3, 0);
        if (!PutTextItem(item, kItemAbstractSyntax, context.strAbstractSyntax.toUtf8()))
            return nullptr;
        for (const QString& strSyntax : context.arrTransferSyntaxes)
            if (!PutTextItem(item, kItemTransferSyntax, strSyntax.toUtf8()))
                return nullptr;
        if (item.size() > 0xFFFF)
            return nullptr;
        pdu.push_back(kItemPresentationContextRQ);
        pdu.push_back(0);
        PutBE16(pdu, static_cast<std::uint32_t>(item.size()));
        pdu.insert(pdu.end(), item.begin(), item.end());
    }

    // User information holds the maximum-length sub-item (type, reserved, length 4, then the
    // 32-bit value), then the implementation class UID and version name; it too is built aside to
    // learn its length.
    std::vector<BYTE> user;
    user.push_back(kItemMaximumLength);
    user.push_back(0);
    PutBE16(user, 4);
    PutBE32(user, m_nMaxPDULength);
    if (!PutTextItem(user, kItemImplementationClassUID, QByteArray(m_szImplementationClassUID))
        || !PutTextItem(user, kItemImplementationVersionName, QByteArray(m_szImplementationVersionName))
        || user.size() > 0xFFFF)
        return nullptr;
    pdu.push_back(kItemUserInformation);
    pdu.push_back(0);
    PutBE16(pdu, static_cast<std::uint32_t>(user.size()));
    pdu.insert(pdu.end(), user.begin(), user.end());

    // The length field counts everything after the 6-byte header: a PDU of 200 bytes gets 194,
    // stored big-endian in bytes 2 to 5.
    const std::uint32_t length = static_cast<std::uint32_t>(pdu.size() - 6);
    pdu[2] = static_cast<BYTE>(length >> 24);
    pdu[3] = static_cast<BYTE>(length >> 16);
    pdu[4] = static_cast<BYTE>(length >> 8);
    pdu[5] = static_cast<BYTE>(length);
    return std::make_unique<MCNetData>(std::move(pdu));
}

/// A UID as sent: some peers pad it to even length with a NUL or a blank.
static QString UidText(const BYTE* p, std::size_t n)
{
    // Strips every trailing NUL or blank, so the 6 bytes "1.2.3" plus NUL read as 5 characters.
    while (n > 0 && (p[n - 1] == 0 || p[n - 1] == ' '))
        --n;
    return QString::fromLatin1(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
}

bool MCNetAAssociate::ParseAssociateAC(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                       std::vector<PRESENTATIONCONTEXT>& arrAccepted)
{
    // Starts from accepted but incomplete, so each early return that only needs more bytes keeps
    // both set; unknown() clears both for a malformed or foreign answer, and the reject branch
    // clears only m_bIncomplete.
    m_bIncomplete = 1;
    m_bAccepted = 1;
    m_bRejected = 0;
    arrAccepted.clear();
    const auto unknown = [this] {
        m_bAccepted = 0;
        m_bIncomplete = 0;
        return false;
    };
    // An interrupt reports the same state as too few bytes: incomplete and not rejected.
    if (nLength == 0 || bInterrupt)
        return false;
    // The type byte alone decides whether the answer can be an association reply at all, so it is
    // checked before waiting for the full header.
    if (pData[0] != kPduAssociateAC && pData[0] != kPduAssociateRJ)
        return unknown();
    if (nLength < 6)
        return false;
    const std::uint32_t pduLength = ReadBig32(pData + 2);
    // Refused before comparing with nLength, so an oversized length field is never treated as a
    // PDU still arriving.
    if (pduLength > kMaxAssociationPDULength)
        return unknown();
    // A length field of 200 gives end 206: the PDU ends at byte 206 of the buffer and anything
    // later is ignored.
    const std::size_t end = 6 + std::size_t{pduLength};
    if (nLength < end)
        return false;

    // Bytes 6 to 9 of the A-ASSOCIATE-RJ are reserved, result, source and reason; a length of at
    // least 4 together with nLength >= end keeps byte 9 inside the buffer.
    if (pData[0] == kPduAssociateRJ) {
        if (pduLength < 4)
            return unknown();
        m_nRejectResult = pData[7];
        m_nRejectSource = pData[8];
        m_nRejectReason = pData[9];
        m_bRejected = 1;
        m_bIncomplete = 0;
        return false;
    }

    // Every item and sub-item must lie inside the PDU; an item of a type not read here is
    // passed over by its length.
    if (end < kACItemsOffset + 4 || pData[kACItemsOffset] != kItemApplicationContext)
        return unknown();
    // Set by any user information item; an answer without one is treated as malformed.
    bool hasUserInfo = false;
    std::size_t pos = kACItemsOffset;
    while (pos < end) {
        if (end - pos < 4)
            return unknown();
        const BYTE type = pData[pos];
        // The item's 16-bit length excludes its 4-byte header; itemEnd is checked against end
        // before any byte past the header is read.
        const std::size_t itemEnd = pos + 4 + ReadBig16(pData + pos + 2);
        if (itemEnd > end)
            return unknown();
        if (type == kItemPresentationContextAC) {
            // Needs the 4-byte header plus ID, reserved, result and reserved before its sub-items
            // at pos + 8.
            if (itemEnd - pos < 8)
                return unknown();
            PRESENTATIONCONTEXT context;
            context.nID = pData[pos + 4];
            context.nResult = pData[pos + 6];
            for (std::size_t sub = pos + 8; sub < itemEnd;) {
                if (itemEnd - sub < 4)
                    return unknown();
                const std::size_t subLength = ReadBig16(pData + sub + 2);
                if (sub + 4 + subLength > itemEnd)
                    return unknown();
                // Only the first transfer syntax is kept; later ones and other sub-item types are
                // skipped by their length.
                if (pData[sub] == kItemTransferSyntax && context.arrTransferSyntaxes.empty())
                    context.arrTransferSyntaxes.push_back(UidText(pData + sub + 4, subLength));
                sub += 4 + subLength;
            }
            arrAccepted.push_back(std::move(context));
        } else if (type == kItemUserInformation) {
            hasUserInfo = true;
            for (std::size_t sub = pos + 4; sub < itemEnd;) {
                if (itemEnd - sub < 4)
                    return unknown();
                const std::size_t subLength = ReadBig16(pData + sub + 2);
                if (sub + 4 + subLength > itemEnd)
                    return unknown();
                // Only a maximum-length sub-item of exactly four bytes is read; one of another
                // length is skipped, and m_nMaxPDULength keeps its earlier value.
                if (pData[sub] == kItemMaximumLength && subLength == 4)
                    m_nMaxPDULength = ReadBig32(pData + sub + 4);
                sub += 4 + subLength;
            }
        }
        // Items of other types, the application context among them, are passed over whole.
        pos = itemEnd;
    }
    if (!hasUserInfo)
        return unknown();
    m_bIncomplete = 0;
    return true;
}

// Type, reserved, 32-bit length 4, then four reserved bytes.
std::vector<BYTE> BuildReleaseRQ()
{
    return {kPduReleaseRQ, 0, 0, 0, 0, 4, 0, 0, 0, 0};
}

std::vector<BYTE> BuildReleaseRP()
{
    return {kPduReleaseRP, 0, 0, 0, 0, 4, 0, 0, 0, 0};
}

// Type, reserved, length 4, two reserved bytes, then source and reason.
std::vector<BYTE> BuildAbortRQ(BYTE nSource, BYTE nReason)
{
    return {kPduAbort, 0, 0, 0, 0, 4, 0, 0, nSource, nReason};
}

QString AssociateRejectText(BYTE nResult, BYTE nSource, BYTE nReason, const QString& strPeer)
{
    // Result, source and reason are decoded separately; a source and reason pair without a text
    // here falls to the numeric "source S, reason R" form below.
    const QString result = nResult == kRejectPermanent   ? QStringLiteral("permanent")
                           : nResult == kRejectTransient ? QStringLiteral("transient")
                                                         : QStringLiteral("result %1").arg(nResult);
    QString reason;
    switch (nSource) {
    case kRejectSourceServiceUser:
        switch (nReason) {
        case kRejectNoReasonGiven: reason = QStringLiteral("no reason given"); break;
        case kRejectApplicationContextNotSupported:
            reason = QStringLiteral("application context name not supported");
            break;
        // Only the two title reasons mention strPeer, pointing the user at the set-up to change.
        case kRejectCallingAETitleNotRecognized:
            reason = QStringLiteral("calling AE title not recognised - check this computer's AE title in the %1 "
                                    "set-up and that the %1 knows it")
                         .arg(strPeer);
            break;
        case kRejectCalledAETitleNotRecognized:
            reason = QStringLiteral("called AE title not recognised - check the %1's AE title").arg(strPeer);
            break;
        }
        break;
    case kRejectSourceProviderACSE:
        switch (nReason) {
        case kRejectNoReasonGiven: reason = QStringLiteral("no reason given"); break;
        case kRejectProtocolVersionNotSupported: reason = QStringLiteral("protocol version not supported"); break;
        }
        break;
    case kRejectSourceProviderPresentation:
        switch (nReason) {
        case kRejectTemporaryCongestion: reason = QStringLiteral("temporary congestion - try again later"); break;
        case kRejectLocalLimitExceeded:
            reason = QStringLiteral("local limit exceeded (too many connections) - try again later");
            break;
        }
        break;
    }
    if (reason.isEmpty())
        reason = QStringLiteral("source %1, reason %2").arg(nSource).arg(nReason);
    return QStringLiteral("The %1 rejected the association (%2): %3").arg(strPeer, result, reason);
}

QString ContextResultText(BYTE nResult, const QString& strPeer)
{
    // Any other value comes back as "result N".
    switch (nResult) {
    case kContextAccepted: return QStringLiteral("accepted");
    case kContextUserRejection: return QStringLiteral("rejected by the %1").arg(strPeer);
    case kContextNoReason: return QStringLiteral("rejected without a reason");
    case kContextAbstractSyntaxNotSupported: return QStringLiteral("abstract syntax not supported");
    case kContextTransferSyntaxesNotSupported: return QStringLiteral("transfer syntaxes not supported");
    }
    return QStringLiteral("result %1").arg(nResult);
}

QString AbortSourceReasonText(BYTE nSource, BYTE nReason)
{
    // A service-user abort gets the same text whatever nReason holds.
    if (nSource == kAbortSourceServiceUser)
        return QStringLiteral("source: service user, no reason given");
    if (nSource != kAbortSourceServiceProvider)
        return QStringLiteral("source %1 (reserved), reason %2").arg(nSource).arg(nReason);
    QString reason;
    switch (nReason) {
    case kAbortReasonNotSpecified: reason = QStringLiteral("not specified"); break;
    case kAbortUnrecognizedPdu: reason = QStringLiteral("unrecognised PDU"); break;
    case kAbortUnexpectedPdu: reason = QStringLiteral("unexpected PDU"); break;
    case kAbortUnrecognizedPduParameter: reason = QStringLiteral("unrecognised PDU parameter"); break;
    case kAbortUnexpectedPduParameter: reason = QStringLiteral("unexpected PDU parameter"); break;
    case kAbortInvalidPduParameterValue: reason = QStringLiteral("invalid PDU parameter value"); break;
    default: reason = QStringLiteral("%1 (reserved)").arg(nReason); break;
    }
    return QStringLiteral("source: service provider, reason: ") + reason;
}

// The checks run in order and the first failure is returned, so "" reports empty rather than all
// blanks.
QString CheckAETitle(const QString& strTitle)
{
    if (strTitle.isEmpty())
        return QStringLiteral("it is empty");
    // Counts UTF-16 code units; since the next check admits only ASCII, a title that passes has as
    // many UTF-8 bytes as characters, so PutAETitle never blanks it.
    if (strTitle.size() > 16)
        return QStringLiteral("it is longer than 16 characters");
    if (std::any_of(strTitle.begin(), strTitle.end(),
                    [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7E || c == u'\\'; }))
        return QStringLiteral("it holds a character other than printable ASCII, or a backslash");
    if (std::all_of(strTitle.begin(), strTitle.end(), [](QChar c) { return c == u' '; }))
        return QStringLiteral("it is all blanks");
    return {};
}
