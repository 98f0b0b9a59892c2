#include "netprint/MCNetNActionSCU.h"

#include "netprint/MCNetResponseReader.h"

bool MCNetNActionSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, false, command, arrDataSets, nStatus, m_bNeedMore);
}

std::unique_ptr<MCNetData> MCNetNActionSCU::BuildPrintRQ(WORD, const QString&, const QString&, MCNetFieldArray&) { return nullptr; }
