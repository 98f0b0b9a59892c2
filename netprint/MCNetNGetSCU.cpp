/*
 * Builds the N-GET request for the printer instance named in the header, and reads the reply
 * carrying the printer's attributes. The command goes out alone as command PDUs on presentation
 * context 1. ReadResponse delegates to ReadNResponse, which records the status and appends any
 * non-empty data set, decoded in nMode, to arrDataSets.
 */
#include "netprint/MCNetNGetSCU.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"

using namespace dicomtag;

std::unique_ptr<MCNetData> MCNetNGetSCU::BuildPrinterRQ(WORD nMessageID, int nPeerMaxPDU, MCNetFieldArray& command)
{
    // No Attribute Identifier List: the printer returns all its attributes.
    AddNetText(command, kRequestedSOPClassUID, "1.2.840.10008.5.1.1.16");
    AddNetUS(command, kCommandField, kNGetRQ);
    AddNetUS(command, kMessageID, nMessageID);
    AddNetUS(command, kCommandDataSetType, kDimseNoDataSet);
    AddNetText(command, kRequestedSOPInstanceUID, "1.2.840.10008.5.1.1.17");
    std::vector<BYTE> out;
    // Null when the command cannot be encoded within the peer's maximum PDU length.
    if (!AppendCommandPDU(out, command, 1, nPeerMaxPDU))
        return nullptr;
    return MakeNetData(std::move(out));
}

bool MCNetNGetSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                                MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, command, arrDataSets, nStatus, m_bNeedMore);
}
