/*
 * Builds an N-DELETE request command for the given class and instance UIDs, and reads the reply.
 * The command alone is encoded as command PDUs on presentation context 1, and the result is null
 * when that fails. ReadResponse passes the received bytes on to ReadNResponse, which updates
 * m_bNeedMore.
 */
#include "netprint/MCNetNDeleteSCU.h"

#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"

std::unique_ptr<MCNetData> MCNetNDeleteSCU::BuildDeleteRQ(WORD nMessageID, const QString& strClassUID,
                                                          const QString& strInstanceUID, MCNetFieldArray& command)
{
    AddNetUID(command, 0x0000, 0x0003, strClassUID);
    AddNetUS(command, 0x0000, 0x0100, 0x0150);
    AddNetUS(command, 0x0000, 0x0110, nMessageID);
    AddNetUS(command, 0x0000, 0x0800, 0x0101);
    AddNetUID(command, 0x0000, 0x1001, strInstanceUID);
    std::vector<BYTE> out;
    if (!AppendCommandPDU(out, command, 1))
        return nullptr;
    return MakeNetData(std::move(out));
}

bool MCNetNDeleteSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                   BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                   WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, true, command, arrDataSets, nStatus, m_bNeedMore);
}
