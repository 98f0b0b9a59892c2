#pragma once
// N-CREATE-RQ of the film session and of the film box, and the reading of their responses.
#include "netprint/MCNGetPrintData.h"
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

/// The longest Configuration Information (2010,0150) sent: the bound of its VR (ST).
constexpr std::size_t kMaxConfigurationInfoBytes = 1024;

class MCNetNCreateSCU
{
public:
    /// Keeps its own copy of printData (the requested-resolution index stays 0).
    explicit MCNetNCreateSCU(const MCNGetPrintData& printData);

    /// The command and the film session data set encoded in nMode, both fragmented to the
    /// peer's maximum PDU length (0: no limit); null when that leaves no room or the bytes
    /// cannot be built.
    std::unique_ptr<MCNetData> BuildFilmSessionRQ(BYTE nMode, WORD nMessageID, int nPeerMaxPDU,
                                                  MCNetFieldArray& command, MCNetFieldArray& dataSet);
    /// The same for the film box of the film session strFilmSessionUID.
    std::unique_ptr<MCNetData> BuildFilmBoxRQ(BYTE nMode, WORD nMessageID, int nPeerMaxPDU,
                                              const QString& strFilmSessionUID, MCNetFieldArray& command,
                                              MCNetFieldArray& dataSet);
    /// As MCNetNGetSCU::ReadResponse.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                      MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus);

    MCNGetPrintData m_PrintData;
    BYTE m_bNeedMore = 0;
};

/// The UTF-8 form of a Configuration Information text, cut at a character boundary so that
/// it holds at most kMaxConfigurationInfoBytes bytes.
QByteArray ConfigurationInfoBytes(const QString& strText);
