#include "netprint/MCNetNSetSCU.h"

#include "netprint/MCNetResponseReader.h"

bool MCNetNSetSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, true, command, arrDataSets, nStatus, m_bNeedMore);
}

std::unique_ptr<MCNetData> MCNetNSetSCU::BuildImageBoxRQ(BYTE, WORD, BYTE, const QString&, const QString&,
                                                         const CTagArray*, WORD, MCNetFieldArray&, MCNetFieldArray&)
{
    return nullptr;
}
