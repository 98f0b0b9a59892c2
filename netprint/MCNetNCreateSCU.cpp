#include "netprint/MCNetNCreateSCU.h"

#include "netprint/MCNetResponseReader.h"

bool MCNetNCreateSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, false, command, arrDataSets, nStatus, m_bNeedMore);
}

MCNetNCreateSCU::MCNetNCreateSCU(const MCNGetPrintData& printData, int nPeerMaxPDU)
    : m_nPeerMaxPDU(nPeerMaxPDU), m_PrintData(printData)
{
}
std::unique_ptr<MCNetData> MCNetNCreateSCU::BuildFilmSessionRQ(BYTE, WORD, MCNetFieldArray&, MCNetFieldArray&) { return nullptr; }
std::unique_ptr<MCNetData> MCNetNCreateSCU::BuildFilmBoxRQ(BYTE, WORD, const QString&, MCNetFieldArray&, MCNetFieldArray&) { return nullptr; }
QByteArray ConfigurationInfoBytes(const QString&) { return {}; }
