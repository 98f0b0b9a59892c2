#pragma once
// The numbers of the DICOM upper layer and of DIMSE in one place: PDU types, the item types
// of the association PDUs, the fields of the rejection and abort PDUs, the bits of a
// presentation data value's control header, the command field values, the data set types
// and the statuses of a command set; and the one reader of the big-endian values of PDU and
// item headers.
#include "platform/WinTypes.h"

#include <cstdint>

/// PDU types.
enum : BYTE {
    kPduAssociateRQ = 0x01,
    kPduAssociateAC = 0x02,
    kPduAssociateRJ = 0x03,
    kPduPDataTF = 0x04,
    kPduReleaseRQ = 0x05,
    kPduReleaseRP = 0x06,
    kPduAbort = 0x07,
};

/// Item and sub-item types of the A-ASSOCIATE PDUs.
enum : BYTE {
    kItemApplicationContext = 0x10,
    kItemPresentationContextRQ = 0x20,
    kItemPresentationContextAC = 0x21,
    kItemAbstractSyntax = 0x30,
    kItemTransferSyntax = 0x40,
    kItemUserInformation = 0x50,
    kItemMaximumLength = 0x51,
    kItemImplementationClassUID = 0x52,
    kItemImplementationVersionName = 0x55,
};

/// Result, Source and Reason/Diag of an A-ASSOCIATE-RJ.
enum : BYTE {
    kRejectPermanent = 1,
    kRejectTransient = 2,

    kRejectSourceServiceUser = 1,
    kRejectSourceProviderACSE = 2,
    kRejectSourceProviderPresentation = 3,

    // reasons given by the service user
    kRejectNoReasonGiven = 1,
    kRejectApplicationContextNotSupported = 2,
    kRejectCallingAETitleNotRecognized = 3,
    kRejectCalledAETitleNotRecognized = 7,
    // by the ACSE service provider (also kRejectNoReasonGiven)
    kRejectProtocolVersionNotSupported = 2,
    // by the presentation service provider
    kRejectTemporaryCongestion = 1,
    kRejectLocalLimitExceeded = 2,
};

/// Result/Reason of a presentation context item of an A-ASSOCIATE-AC.
enum : BYTE {
    kContextAccepted = 0,
    kContextUserRejection = 1,
    kContextNoReason = 2,
    kContextAbstractSyntaxNotSupported = 3,
    kContextTransferSyntaxesNotSupported = 4,
};

/// Source and Reason/Diag of an A-ABORT.
enum : BYTE {
    kAbortSourceServiceUser = 0,
    kAbortSourceServiceProvider = 2,

    kAbortReasonNotSpecified = 0,
    kAbortUnrecognizedPdu = 1,
    kAbortUnexpectedPdu = 2,
    kAbortUnrecognizedPduParameter = 4,
    kAbortUnexpectedPduParameter = 5,
    kAbortInvalidPduParameterValue = 6,
};

/// Bits of the message control header of a presentation data value.
enum : BYTE {
    kPdvCommand = 0x01, ///< set: a command fragment; clear: a data set fragment
    kPdvLast = 0x02,    ///< set: the last fragment of the command or data set
};

/// Command Field (0000,0100) values. A response is its request with kDimseResponse set.
enum DimseCommandField : WORD {
    kCEchoRQ = 0x0030,
    kCEchoRSP = 0x8030,
    kNEventReportRQ = 0x0100,
    kNEventReportRSP = 0x8100,
    kNGetRQ = 0x0110,
    kNGetRSP = 0x8110,
    kNSetRQ = 0x0120,
    kNSetRSP = 0x8120,
    kNActionRQ = 0x0130,
    kNActionRSP = 0x8130,
    kNCreateRQ = 0x0140,
    kNCreateRSP = 0x8140,
    kNDeleteRQ = 0x0150,
    kNDeleteRSP = 0x8150,
};
constexpr WORD kDimseResponse = 0x8000;

/// Command Data Set Type (0000,0800) values: 0101H announces no data set, any other one.
enum : WORD {
    kDimseNoDataSet = 0x0101,
    kDimseDataSet = 0x0102, ///< the value this client sends when a data set follows
};

/// Status (0000,0900) values of DIMSE responses: the general ones and those of Print
/// Management. Whether a status is a success, a warning or a failure is ClassifyDimseStatus's
/// to say, never a comparison at the call site.
enum DimseStatus : WORD {
    kStatusSuccess = 0x0000,
    // Warnings
    kStatusOptionalAttributesNotSupported = 0x0001,
    kStatusAttributeListError = 0x0107,
    kStatusAttributeValueOutOfRange = 0x0116,
    // Failures
    kStatusNoSuchAttribute = 0x0105,
    kStatusInvalidAttributeValue = 0x0106,
    kStatusProcessingFailure = 0x0110,
    kStatusDuplicateSOPInstance = 0x0111,
    kStatusNoSuchSOPInstance = 0x0112,
    kStatusNoSuchEventType = 0x0113,
    kStatusNoSuchArgument = 0x0114,
    kStatusInvalidArgumentValue = 0x0115,
    kStatusInvalidObjectInstance = 0x0117,
    kStatusNoSuchSOPClass = 0x0118,
    kStatusClassInstanceConflict = 0x0119,
    kStatusMissingAttribute = 0x0120,
    kStatusMissingAttributeValue = 0x0121,
    kStatusSOPClassNotSupported = 0x0122,
    kStatusNoSuchAction = 0x0123,
    kStatusNotAuthorized = 0x0124,
    kStatusDuplicateInvocation = 0x0210,
    kStatusUnrecognizedOperation = 0x0211,
    kStatusMistypedArgument = 0x0212,
    kStatusResourceLimitation = 0x0213,
    // Print Management warnings
    kStatusMemoryAllocationNotSupported = 0xB600,
    kStatusCollationNotSupported = 0xB601,
    kStatusFilmSessionEmptyPage = 0xB602,
    kStatusFilmBoxEmptyPage = 0xB603,
    kStatusImageDemagnified = 0xB604,
    kStatusDensityOutOfRange = 0xB605,
    kStatusImageCropped = 0xB609,
    kStatusImageDecimated = 0xB60A,
    // Print Management failures
    kStatusFilmSessionWithoutFilmBox = 0xC600,
    kStatusPrintQueueFullForFilmSession = 0xC601,
    kStatusPrintQueueFullForFilmBox = 0xC602,
    kStatusImageLargerThanImageBox = 0xC603,
    kStatusNoMemoryForImage = 0xC605,
    kStatusCombinedImageTooLarge = 0xC613,
    kStatusEarlierFilmBoxNotPrinted = 0xC616,
};
/// The high nibble of a status names its class; every status of class kStatusWarningClass
/// is a warning.
constexpr WORD kStatusClassMask = 0xF000;
constexpr WORD kStatusWarningClass = 0xB000;

/// What a response status means for the requester.
enum class DimseStatusKind {
    Success, ///< 0000H
    Warning, ///< 0001H, 0107H, 0116H and class Bxxx: done, with a remark
    Failure, ///< anything else: refused (classes Axxx and Cxxx, 01xxH, 02xxH, and unknown values)
};

constexpr DimseStatusKind ClassifyDimseStatus(WORD nStatus)
{
    if (nStatus == kStatusSuccess)
        return DimseStatusKind::Success;
    if (nStatus == kStatusOptionalAttributesNotSupported || nStatus == kStatusAttributeListError
        || nStatus == kStatusAttributeValueOutOfRange || (nStatus & kStatusClassMask) == kStatusWarningClass)
        return DimseStatusKind::Warning;
    return DimseStatusKind::Failure;
}

/// The meaning of a status for the log and the user ("Invalid Attribute Value"); "Unknown
/// status" for a value not named above.
constexpr const char* DimseStatusMeaning(WORD nStatus)
{
    switch (nStatus) {
    case kStatusSuccess: return "Success";
    case kStatusOptionalAttributesNotSupported: return "Requested optional attributes are not supported";
    case kStatusAttributeListError: return "Attribute list error";
    case kStatusAttributeValueOutOfRange: return "Attribute value out of range";
    case kStatusNoSuchAttribute: return "No such attribute";
    case kStatusInvalidAttributeValue: return "Invalid Attribute Value";
    case kStatusProcessingFailure: return "Processing failure";
    case kStatusDuplicateSOPInstance: return "Duplicate SOP instance";
    case kStatusNoSuchSOPInstance: return "No such SOP instance";
    case kStatusNoSuchEventType: return "No such event type";
    case kStatusNoSuchArgument: return "No such argument";
    case kStatusInvalidArgumentValue: return "Invalid argument value";
    case kStatusInvalidObjectInstance: return "Invalid object instance";
    case kStatusNoSuchSOPClass: return "No such SOP class";
    case kStatusClassInstanceConflict: return "Class-instance conflict";
    case kStatusMissingAttribute: return "Missing attribute";
    case kStatusMissingAttributeValue: return "Missing attribute value";
    case kStatusSOPClassNotSupported: return "SOP class not supported";
    case kStatusNoSuchAction: return "No such action";
    case kStatusNotAuthorized: return "Not authorized";
    case kStatusDuplicateInvocation: return "Duplicate invocation";
    case kStatusUnrecognizedOperation: return "Unrecognized operation";
    case kStatusMistypedArgument: return "Mistyped argument";
    case kStatusResourceLimitation: return "Resource limitation";
    case kStatusMemoryAllocationNotSupported: return "Memory allocation not supported";
    case kStatusCollationNotSupported: return "Film session printing (collation) is not supported";
    case kStatusFilmSessionEmptyPage: return "Film session has no image boxes (empty page)";
    case kStatusFilmBoxEmptyPage: return "Film box has no image boxes (empty page)";
    case kStatusImageDemagnified: return "Image larger than its image box, demagnified";
    case kStatusDensityOutOfRange: return "Requested density outside the printer's range";
    case kStatusImageCropped: return "Image larger than its image box, cropped";
    case kStatusImageDecimated: return "Image larger than its image box, decimated";
    case kStatusFilmSessionWithoutFilmBox: return "Film session has no film boxes";
    case kStatusPrintQueueFullForFilmSession: return "Print queue full, no print job for the film session";
    case kStatusPrintQueueFullForFilmBox: return "Print queue full, no print job for the film box";
    case kStatusImageLargerThanImageBox: return "Image larger than its image box";
    case kStatusNoMemoryForImage: return "Not enough memory in the printer for the image";
    case kStatusCombinedImageTooLarge: return "Combined print image larger than its image box";
    case kStatusEarlierFilmBoxNotPrinted: return "An earlier film box is not printed yet";
    }
    return "Unknown status";
}

/// A 16-bit or 32-bit big-endian value of a PDU or item header; the caller has checked that
/// the bytes are there.
inline std::uint32_t ReadBig16(const BYTE* p)
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}
inline std::uint32_t ReadBig32(const BYTE* p)
{
    return (ReadBig16(p) << 16) | ReadBig16(p + 2);
}
