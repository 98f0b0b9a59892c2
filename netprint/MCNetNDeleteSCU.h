#pragma once
// N-DELETE-RQ of a film box or film session and the reading of its response.
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class MCNetNDeleteSCU
{
public:
    /// The command deleting the given object, in PDUs that fit the peer's maximum PDU length
    /// (0: no limit).
    std::unique_ptr<MCNetData> BuildDeleteRQ(WORD nMessageID, int nPeerMaxPDU, const QString& strClassUID,
                                             const QString& strInstanceUID, MCNetFieldArray& command);
    /// As MCNetNGetSCU::ReadResponse.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    BYTE m_bNeedMore = 0;
};
