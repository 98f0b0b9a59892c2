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
    explicit MCNetNDeleteSCU(int nPeerMaxPDU = 0) : m_nPeerMaxPDU(nPeerMaxPDU) {}

    /// One command PDU deleting the given object.
    std::unique_ptr<MCNetData> BuildDeleteRQ(WORD nMessageID, const QString& strClassUID, const QString& strInstanceUID,
                                             MCNetFieldArray& command);
    /// As MCNetNGetSCU::ReadResponse.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    int m_nPeerMaxPDU = 0;
    BYTE m_bNeedMore = 0;
};
