/*
 * Builds the N-CREATE requests for a film session and for a film box, and reads their replies. The
 * settings come from a copy of the print data taken at construction. Each Build method fills the
 * caller's command and data set arrays, then Pack encodes them. The film box data set refers to
 * its film session through strFilmSessionUID in a nested sequence. ReadResponse hands replies to
 * ReadNResponse.
 */
#include "netprint/MCNetNCreateSCU.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"

using namespace dicomtag;

namespace {

constexpr const char* kFilmSessionClassUID = "1.2.840.10008.5.1.1.1";

void AddCreateCommand(MCNetFieldArray& command, const char* pszClassUID, WORD nMessageID)
{
    // No Affected SOP Instance UID: the printer assigns the instance UIDs.
    AddNetText(command, kAffectedSOPClassUID, pszClassUID);
    AddNetUS(command, kCommandField, kNCreateRQ);
    AddNetUS(command, kMessageID, nMessageID);
    AddNetUS(command, kCommandDataSetType, kDimseDataSet);
}

// Command PDUs come first, then data set PDUs, both on presentation context 1 in one buffer. A
// failure in either part gives null.
std::unique_ptr<MCNetData> Pack(MCNetFieldArray& command, MCNetFieldArray& dataSet, BYTE nMode, int nPeerMaxPDU)
{
    std::vector<BYTE> out;
    if (!AppendCommandPDU(out, command, 1, nPeerMaxPDU) || !AppendDataSet(out, dataSet, nMode, 1, nPeerMaxPDU))
        return nullptr;
    return MakeNetData(std::move(out));
}

} // namespace

MCNetNCreateSCU::MCNetNCreateSCU(const MCNGetPrintData& printData) : m_PrintData(printData) {}

QByteArray ConfigurationInfoBytes(const QString& strText)
{
    QByteArray bytes = strText.toUtf8();
    // Example: text whose UTF-8 form is 1026 bytes. The cut starts at 1024, which is a valid index
    // because the size is larger. If byte 1024 is a continuation byte (10xxxxxx), the cut moves
    // back to that character's lead byte, dropping the whole character.
    if (static_cast<std::size_t>(bytes.size()) <= kMaxConfigurationInfoBytes)
        return bytes;
    // Back up over continuation bytes so that no character is cut in half.
    qsizetype cut = static_cast<qsizetype>(kMaxConfigurationInfoBytes);
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

std::unique_ptr<MCNetData> MCNetNCreateSCU::BuildFilmSessionRQ(BYTE nMode, WORD nMessageID, int nPeerMaxPDU,
                                                               MCNetFieldArray& command, MCNetFieldArray& dataSet)
{
    AddCreateCommand(command, kFilmSessionClassUID, nMessageID);
    const MCNGetPrintData& d = m_PrintData;
    // Number of copies is sent as decimal text.
    AddNetText(dataSet, kNumberOfCopies, QByteArray::number(d.nCopies));
    // The enumerated settings become their terms through PrintTableEntry, using the stored index
    // and the given term.
    AddNetText(dataSet, kPrintPriority, PrintTableEntry(g_aPrintPriority, d.nPriority, "HIGH"));
    AddNetText(dataSet, kMediumType, PrintTableEntry(g_aMediumType, d.nMediumType, "BLUE FILM"));
    AddNetText(dataSet, kFilmDestination, PrintTableEntry(g_aFilmDestination, d.nFilmDestination, "PROCESSOR"));
    return Pack(command, dataSet, nMode, nPeerMaxPDU);
}

std::unique_ptr<MCNetData> MCNetNCreateSCU::BuildFilmBoxRQ(BYTE nMode, WORD nMessageID, int nPeerMaxPDU,
                                                           const QString& strFilmSessionUID, MCNetFieldArray& command,
                                                           MCNetFieldArray& dataSet)
{
    AddCreateCommand(command, "1.2.840.10008.5.1.1.2", nMessageID);
    const MCNGetPrintData& d = m_PrintData;
    AddNetText(dataSet, kImageDisplayFormat,
               PrintTableEntry(g_aImageDisplayFormat, d.nImageDisplayFormat, "STANDARD\\1,1"));
    // These two-state settings map only the value 1 to the first term; 0 or any other value picks
    // the second.
    AddNetText(dataSet, kFilmOrientation, d.nFilmOrientation == 1 ? "LANDSCAPE" : "PORTRAIT");
    AddNetText(dataSet, kFilmSizeID, PrintTableEntry(g_aFilmSizeID, d.nFilmSize, "8INX10IN"));
    AddNetText(dataSet, kMagnificationType, PrintTableEntry(g_aMagnificationType, d.nMagnificationType, "NONE"));
    AddNetText(dataSet, kBorderDensity, d.nBorderDensity == 1 ? "WHITE" : "BLACK");
    AddNetText(dataSet, kEmptyImageDensity, d.nEmptyImageDensity == 1 ? "WHITE" : "BLACK");
    AddNetText(dataSet, kTrim, d.nTrim == 1 ? "YES" : "NO");
    AddNetText(dataSet, kConfigurationInformation, ConfigurationInfoBytes(d.strConfigurationInfo));

    // The Referenced Film Session Sequence holds one item with the session's class and instance
    // UIDs. The instance UID is stored as its UTF-8 bytes, with the length taken from the byte
    // count. Each AddItem gets nMode, so the nested values are encoded the same way as the data
    // set.
    MCNetField classUID;
    classUID.SetText(kReferencedSOPClassUID, kFilmSessionClassUID);
    MCNetField instanceUID;
    const QByteArray session = strFilmSessionUID.toUtf8();
    instanceUID.SetValue(kReferencedSOPInstanceUID, static_cast<DWORD>(session.size()), session.constData());
    MCNetField item(kItem);
    item.AddItem(nMode, &classUID);
    item.AddItem(nMode, &instanceUID);
    MCNetField sequence(kReferencedFilmSessionSequence);
    sequence.AddItem(nMode, &item);
    dataSet.Add(std::move(sequence));

    AddNetText(dataSet, kRequestedResolutionID, d.nRequestedResolution == 1 ? "HIGH" : "STANDARD");
    return Pack(command, dataSet, nMode, nPeerMaxPDU);
}

bool MCNetNCreateSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                   BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                   WORD& nStatus)
{
    // ReadNResponse rewrites m_bNeedMore on every call, so one flag serves the replies to both
    // requests.
    return ReadNResponse(pData, nLength, bInterrupt, nMode, command, arrDataSets, nStatus, m_bNeedMore);
}
