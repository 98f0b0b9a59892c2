#pragma once
// The walk over received P-DATA-TF PDUs shared by the N-service response readers.
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <vector>

/// Reads the block received so far, from its first byte. With bOneItemPerPDU every item must
/// stand right behind its own PDU header; otherwise a PDU may hold several items. The status
/// of the command goes to nStatus, every non-empty data set decoded in nMode is appended to
/// arrDataSets. bNeedMore tells whether bytes are still to come. True when the block ends
/// exactly at the end of an item and everything read was well formed.
bool ReadNResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                   bool bOneItemPerPDU, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                   WORD& nStatus, BYTE& bNeedMore);
