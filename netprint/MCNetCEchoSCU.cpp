/*
 * Builds the C-ECHO-RQ command and reads its response, handing encoding to AppendCommandPDU and
 * parsing to ReadCEchoResponse; the caller's MCNetFieldArray receives the fields.
 */
#include "netprint/MCNetCEchoSCU.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"
#include "netprint/PDataTF.h"

using namespace dicomtag;

// Adds four command fields and declares no data set; the UID literal is the same as
// kVerificationSOPClass.
std::unique_ptr<MCNetData> MCNetCEchoSCU::BuildEchoRQ(WORD nMessageID, int nPeerMaxPDU, MCNetFieldArray& command)
{
    AddNetText(command, kAffectedSOPClassUID, "1.2.840.10008.1.1");
    AddNetUS(command, kCommandField, kCEchoRQ);
    AddNetUS(command, kMessageID, nMessageID);
    AddNetUS(command, kCommandDataSetType, kDimseNoDataSet);
    std::vector<BYTE> out;
    if (!AppendCommandPDU(out, command, 1, nPeerMaxPDU))
        return nullptr;
    return MakeNetData(std::move(out));
}

bool MCNetCEchoSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                 MCNetFieldArray& command)
{
    // m_bNeedMore is passed on so the reader can set it as it walks the block.
    return ReadCEchoResponse(pData, nLength, bInterrupt, command, m_bNeedMore);
}
