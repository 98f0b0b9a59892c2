#include "netprint/MCNetNSetSCU.h"

#include "dicom/CDicomTag.h"
#include "dicom/CTagArray.h"
#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"
#include "netprint/PDataTF.h"

#include <algorithm>
#include <cstring>

using namespace dicomtag;

namespace {

constexpr const char* kColorImageBoxClassUID = "1.2.840.10008.5.1.1.4.1";

// A copy of the image's element with this tag: its bytes and length, the VR from the
// network dictionaries. False when the image lacks it.
bool CopyImageElement(const CTagArray& image, DicomTagKey key, MCNetField& field)
{
    const CDicomTag* pTag = image.FindTag(key);
    if (!pTag)
        return false;
    const std::string_view bytes = pTag->m_Data.Bytes(); // empty for the undefined length
    field.SetValue(key, static_cast<DWORD>(bytes.size()), bytes.data());
    return true;
}

// The first frame buffer of Pixel Data, never more bytes than the buffer holds even when
// the element announces more (its length counts the pad byte of an odd frame).
bool CopyPixelData(const CTagArray& image, MCNetField& field)
{
    const CDicomTag* pTag = image.FindTag(kPixelData);
    if (!pTag)
        return false;
    const BYTE* pFrame = nullptr;
    std::size_t length = 0;
    if (const auto* pPixels = dynamic_cast<const CDicomTag7FE0*>(pTag);
        pPixels && !pPixels->m_arrFrames.empty() && pPixels->m_arrFrames[0] && !pPixels->m_arrFrameSizes.empty()) {
        pFrame = pPixels->m_arrFrames[0];
        length = static_cast<std::size_t>(std::max(pPixels->m_arrFrameSizes[0], 0));
        const DWORD announced = pTag->m_Data.LengthInUse();
        if (announced != kUndefinedLength && announced < length)
            length = announced;
    }
    field.SetValue(kPixelData, static_cast<DWORD>(length), pFrame);
    std::memcpy(field.m_szVR, "OB", 3);
    return true;
}

} // namespace

std::unique_ptr<MCNetData> MCNetNSetSCU::BuildImageBoxRQ(BYTE nMode, WORD nMessageID, BYTE nPresContextID,
                                                         int nPeerMaxPDU, const QString& strClassUID,
                                                         const QString& strInstanceUID, const CTagArray* pImage,
                                                         WORD nPosition, MCNetFieldArray& command,
                                                         MCNetFieldArray& dataSet)
{
    AddNetUID(command, kRequestedSOPClassUID, strClassUID);
    AddNetUS(command, kCommandField, kNSetRQ);
    AddNetUS(command, kMessageID, nMessageID);
    AddNetUS(command, kCommandDataSetType, kDimseDataSet);
    AddNetUID(command, kRequestedSOPInstanceUID, strInstanceUID);

    AddNetUS(dataSet, kImageBoxPosition, nPosition);
    const bool bColor = strClassUID == QLatin1String(kColorImageBoxClassUID);
    MCNetField item(kItem);
    if (pImage) {
        static constexpr DicomTagKey kBefore[] = {kSamplesPerPixel, kPhotometricInterpretation, kRows, kColumns};
        static constexpr DicomTagKey kAfter[] = {kBitsAllocated, kBitsStored, kHighBit, kPixelRepresentation};
        MCNetField field;
        for (DicomTagKey key : kBefore) {
            if (CopyImageElement(*pImage, key, field))
                item.AddItem(nMode, &field);
            // A colour image box requires Planar Configuration; the print command's colour
            // pixels are interleaved (R, G, B of one pixel together), which is 0.
            if (bColor && key == kPhotometricInterpretation) {
                field.SetUS(kPlanarConfiguration, 0);
                item.AddItem(nMode, &field);
            }
        }
        field.SetValue(kPixelAspectRatio, 4, "1\\1 ");
        item.AddItem(nMode, &field);
        for (DicomTagKey key : kAfter)
            if (CopyImageElement(*pImage, key, field))
                item.AddItem(nMode, &field);
        if (CopyPixelData(*pImage, field))
            item.AddItem(nMode, &field);
    }
    MCNetField sequence(bColor ? kBasicColorImageSequence : kBasicGrayscaleImageSequence);
    sequence.AddItem(nMode, &item);
    dataSet.Add(std::move(sequence));

    std::vector<BYTE> out;
    if (!AppendCommandPDU(out, command, nPresContextID, nPeerMaxPDU)
        || !AppendDataSet(out, dataSet, nMode, nPresContextID, nPeerMaxPDU))
        return nullptr;
    return MakeNetData(std::move(out));
}

bool MCNetNSetSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                                MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, command, arrDataSets, nStatus, m_bNeedMore);
}
