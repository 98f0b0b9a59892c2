#include "netprint/MCNetNSetSCU.h"

#include "dicom/CDicomTag.h"
#include "dicom/CTagArray.h"
#include "netprint/MCNetResponseReader.h"
#include "netprint/NetCommand.h"
#include "netprint/PDataTF.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kColorImageBoxClassUID = "1.2.840.10008.5.1.1.4.1";

// A copy of the image's element with this tag: its bytes and length, the VR from the
// network dictionaries. False when the image lacks it.
bool CopyImageElement(const CTagArray& image, WORD nGroup, WORD nElement, MCNetField& field)
{
    const CDicomTag* pTag = image.FindTag(nGroup, nElement);
    if (!pTag)
        return false;
    const std::string_view bytes = pTag->m_Data.Bytes(); // empty for the undefined length
    field.SetValue(nGroup, nElement, static_cast<DWORD>(bytes.size()), bytes.data());
    return true;
}

// The first frame buffer of Pixel Data, never more bytes than the buffer holds even when
// the element announces more (its length counts the pad byte of an odd frame).
bool CopyPixelData(const CTagArray& image, MCNetField& field)
{
    const CDicomTag* pTag = image.FindTag(0x7FE0, 0x0010);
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
    field.SetValue(0x7FE0, 0x0010, static_cast<DWORD>(length), pFrame);
    std::memcpy(field.m_szVR, "OB", 3);
    return true;
}

} // namespace

std::unique_ptr<MCNetData> MCNetNSetSCU::BuildImageBoxRQ(BYTE nMode, WORD nMessageID, BYTE nPresContextID,
                                                         const QString& strClassUID, const QString& strInstanceUID,
                                                         const CTagArray* pImage, WORD nPosition,
                                                         MCNetFieldArray& command, MCNetFieldArray& dataSet)
{
    AddNetUID(command, 0x0000, 0x0003, strClassUID);
    AddNetUS(command, 0x0000, 0x0100, 0x0120);
    AddNetUS(command, 0x0000, 0x0110, nMessageID);
    AddNetUS(command, 0x0000, 0x0800, 0x0102);
    AddNetUID(command, 0x0000, 0x1001, strInstanceUID);

    AddNetUS(dataSet, 0x2020, 0x0010, nPosition);
    MCNetField item(0xFFFE, 0xE000);
    if (pImage) {
        static constexpr WORD kBefore[] = {0x0002, 0x0004, 0x0010, 0x0011};
        static constexpr WORD kAfter[] = {0x0100, 0x0101, 0x0102, 0x0103};
        MCNetField field;
        for (WORD element : kBefore)
            if (CopyImageElement(*pImage, 0x0028, element, field))
                item.AddItem(nMode, &field);
        field.SetValue(0x0028, 0x0034, 4, "1\\1 ");
        item.AddItem(nMode, &field);
        for (WORD element : kAfter)
            if (CopyImageElement(*pImage, 0x0028, element, field))
                item.AddItem(nMode, &field);
        if (CopyPixelData(*pImage, field))
            item.AddItem(nMode, &field);
    }
    const bool bColor = strClassUID == QLatin1String(kColorImageBoxClassUID);
    MCNetField sequence(0x2020, bColor ? 0x0111 : 0x0110);
    sequence.AddItem(nMode, &item);
    dataSet.Add(std::move(sequence));

    std::vector<BYTE> out;
    if (!AppendCommandPDU(out, command, nPresContextID)
        || !AppendDataSet(out, dataSet, nMode, nPresContextID, m_nPeerMaxPDU))
        return nullptr;
    return MakeNetData(std::move(out));
}

bool MCNetNSetSCU::ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                BYTE nMode, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                                WORD& nStatus)
{
    return ReadNResponse(pData, nLength, bInterrupt, nMode, true, command, arrDataSets, nStatus, m_bNeedMore);
}
