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
    explicit MCNetNGetSCU(int nPeerMaxPDU = 0) : m_nPeerMaxPDU(nPeerMaxPDU) {}

    /// One command PDU asking the printer (1.2.840.10008.5.1.1.17) for all its attributes.
    std::unique_ptr<MCNetData> BuildPrinterRQ(WORD nMessageID, MCNetFieldArray& command);
    /// Reads the whole block received so far, its values packed in PDUs in any way; the
    /// status goes to nStatus and a non-empty data set decoded in nMode to arrDataSets. True
    /// when the block holds exactly one whole response.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    int m_nPeerMaxPDU = 0;
    BYTE m_bNeedMore = 0;
};
