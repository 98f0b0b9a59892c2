#include "netprint/MCNetNGetSCU.h"

#include "netprint/MCNetResponseReader.h"

bool MCNetNGetSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, false, command, arrDataSets, nStatus, m_bNeedMore);
}

std::unique_ptr<MCNetData> MCNetNGetSCU::BuildPrinterRQ(WORD, MCNetFieldArray&) { return nullptr; }
