#pragma once
// C-ECHO-RQ of the Verification SOP Class and the reading of its response.
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <memory>

class MCNetCEchoSCU
{
public:
    /// The command on presentation context 1 in PDUs that fit the peer's maximum PDU length
    /// (0: no limit); the fields encoded go to command. Null when the bytes cannot be built.
    std::unique_ptr<MCNetData> BuildEchoRQ(WORD nMessageID, int nPeerMaxPDU, MCNetFieldArray& command);
    /// Reads the whole block received so far. True for a complete C-ECHO-RSP with status
    /// 0000H; m_bNeedMore tells whether more bytes are to come. bInterrupt stops the walk.
    bool ReadResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                      MCNetFieldArray& command);

    BYTE m_bNeedMore = 0;
};
