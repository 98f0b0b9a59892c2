#pragma once
// The numbers of the DICOM upper layer and of DIMSE in one place: PDU types, the item types
// of the association PDUs, the bits of a presentation data value's control header, the
// command field values and the data set types of a command set; and the one reader of the
// big-endian values of PDU and item headers.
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
