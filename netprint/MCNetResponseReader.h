#pragma once
// The walk over received P-DATA-TF PDUs shared by the response readers. Everything read here
// is outside input: every length is checked against the bytes present before it is used.
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <vector>

/// Reads a C-ECHO-RSP from the block received so far, from its first byte. True for a
/// complete response with status 0000H. bNeedMore: whether bytes are still to come (false
/// for a block that can never become a response, such as one that starts no P-DATA-TF PDU).
bool ReadCEchoResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                       MCNetFieldArray& command, BYTE& bNeedMore);

/// Reads an N-service response from the block received so far. With bOneItemPerPDU every
/// item must fill a PDU of its own; otherwise a PDU may hold several items. Fragments are
/// joined; the status goes to nStatus and every non-empty data set, decoded in nMode, is
/// appended to arrDataSets. True when a command was read and nothing more is to come: the
/// block ends at the end of an item and the data set the command announced is there.
bool ReadNResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                   bool bOneItemPerPDU, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                   WORD& nStatus, BYTE& bNeedMore);
