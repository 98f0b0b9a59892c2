/*
 * Builds the N-ACTION request that asks a film box to print, and reads the peer's reply.
 * BuildPrintRQ adds the command elements to the caller's command array, then encodes them as
 * command PDUs on presentation context 1. No data set follows. ReadResponse passes the received
 * bytes to ReadNResponse, which updates m_bNeedMore on each call.
 */
#include "netprint/MCNetNActionSCU.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"

using namespace dicomtag;

std::unique_ptr<MCNetData> MCNetNActionSCU::BuildPrintRQ(WORD nMessageID, int nPeerMaxPDU, const QString& strClassUID,
                                                         const QString& strInstanceUID, MCNetFieldArray& command)
{
    AddNetUID(command, kRequestedSOPClassUID, strClassUID);
    AddNetUS(command, kCommandField, kNActionRQ);
    AddNetUS(command, kMessageID, nMessageID);
    AddNetUS(command, kCommandDataSetType, kDimseNoDataSet);
    AddNetUID(command, kRequestedSOPInstanceUID, strInstanceUID);
    AddNetUS(command, kActionTypeID, 1); // print
    std::vector<BYTE> out;
    // Null when the command cannot be encoded within the peer's maximum PDU length.
    if (!AppendCommandPDU(out, command, 1, nPeerMaxPDU))
        return nullptr;
    return MakeNetData(std::move(out));
}

bool MCNetNActionSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                   BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                   WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, command, arrDataSets, nStatus, m_bNeedMore);
}
