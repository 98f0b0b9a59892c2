#pragma once
// N-SET-RQ of an image box with the pixels of one image and the reading of its response.
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class CTagArray;

class MCNetNSetSCU
{
public:
    /// The command, then the image box data set encoded in nMode, both in fragments that fit
    /// the peer's maximum PDU length (0: no limit). pImage is the image's data set; its
    /// pixel data come from the first frame buffer of its Pixel Data element. Null when
    /// the peer's maximum leaves no room for data or the bytes cannot be built.
    std::unique_ptr<MCNetData> BuildImageBoxRQ(BYTE nMode, WORD nMessageID, BYTE nPresContextID, int nPeerMaxPDU,
                                               const QString& strClassUID, const QString& strInstanceUID,
                                               const CTagArray* pImage, WORD nPosition, MCNetFieldArray& command,
                                               MCNetFieldArray& dataSet);
    /// As MCNetNGetSCU::ReadResponse.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    BYTE m_bNeedMore = 0;
};
