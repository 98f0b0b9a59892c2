#pragma once
// P-DATA-TF framing: every PDU carries one presentation data value item.
#include "netprint/Dimse.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

/// Whole message control headers of a presentation data value, made of the two bits
/// kPdvCommand and kPdvLast; a received header is read by those bits.
enum : BYTE {
    PDV_DATA_MORE = 0x00,                     ///< data set, more fragments follow
    PDV_COMMAND_MORE = kPdvCommand,           ///< command, more fragments follow
    PDV_DATA_LAST = kPdvLast,                 ///< data set, last fragment
    PDV_COMMAND_LAST = kPdvCommand | kPdvLast ///< command, last fragment
};
constexpr std::size_t kPDataHeaderSize = 12; ///< PDU header, item length, context ID, control

/// Appends one P-DATA-TF PDU holding nLength bytes of pFragment. False, and nothing
/// appended, when the PDU length would not fit in 32 bits or memory runs out.
bool AppendPDataTF(std::vector<BYTE>& out, BYTE nPresContextID, BYTE nControl, const BYTE* pFragment,
                   std::size_t nLength);

/// The largest fragment a PDU of the peer's maximum length holds: (maximum - 6) rounded down
/// to even; 0 for no limit (a maximum of 0). False for a maximum from 1 to 7 or below 0,
/// which leaves no room for data.
bool GetFragmentSize(int nPeerMaxPDU, std::size_t* pnFragment);

/// Appends an encoded command set (bCommand) or data set as one PDU per fragment of at most
/// the peer's fragment size (all of it in one when the peer has no limit): the "more" header
/// on every fragment but the last, the "last" one on the last. False, and out as it was,
/// when the maximum leaves no room for data or a PDU cannot be built.
bool AppendFragmentPDUs(std::vector<BYTE>& out, BYTE nPresContextID, int nPeerMaxPDU, bool bCommand,
                        const std::vector<BYTE>& bytes);
