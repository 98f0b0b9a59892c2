#pragma once
// N-ACTION-RQ (print) of a film box and the reading of its response.
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class MCNetNActionSCU
{
public:
    /// The command with Action Type ID 1 for the given film box, in PDUs that fit the peer's
    /// maximum PDU length (0: no limit).
    std::unique_ptr<MCNetData> BuildPrintRQ(WORD nMessageID, int nPeerMaxPDU, const QString& strClassUID,
                                            const QString& strInstanceUID, MCNetFieldArray& command);
    /// As MCNetNGetSCU::ReadResponse.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    BYTE m_bNeedMore = 0;
};
