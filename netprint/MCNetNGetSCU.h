#pragma once
// N-GET-RQ of the printer object and the reading of its response.
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class MCNetNGetSCU
{
public:
    /// The command asking the printer (1.2.840.10008.5.1.1.17) for all its attributes, in
    /// PDUs that fit the peer's maximum PDU length (0: no limit).
    std::unique_ptr<MCNetData> BuildPrinterRQ(WORD nMessageID, int nPeerMaxPDU, MCNetFieldArray& command);
    /// Reads the whole block received so far, its values packed in PDUs in any way; the
    /// status goes to nStatus and a non-empty data set decoded in nMode to arrDataSets. True
    /// when the block holds exactly one whole response.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    BYTE m_bNeedMore = 0;
};
