// Feeds arbitrary bytes, as a peer might send them, to the DIMSE response readers and to the
// field decoder in every transfer syntax, then dumps and re-encodes what was decoded. Nothing
// may crash, hang, leak or read out of bounds.
#include "netprint/MCNetCEchoSCU.h"
#include "netprint/MCNetFieldArray.h"
#include "netprint/MCNetNGetSCU.h"
#include "netprint/MCNetNSetSCU.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::atomic<bool> interrupt{false};
    {
        MCNetCEchoSCU echo;
        MCNetFieldArray command;
        echo.ReadResponse(data, size, interrupt, command);
        command.Dump();
    }
    for (BYTE mode : {NET_IMPLICIT_LITTLE, NET_EXPLICIT_LITTLE, NET_EXPLICIT_BIG}) {
        WORD status = 0;
        {
            MCNetNGetSCU severalItems;
            MCNetFieldArray command;
            std::vector<MCNetFieldArray> dataSets;
            severalItems.ReadResponse(data, size, interrupt, mode, command, dataSets, status);
            for (MCNetFieldArray& list : dataSets)
                list.Dump();
        }
        {
            MCNetNSetSCU oneItem;
            MCNetFieldArray command;
            std::vector<MCNetFieldArray> dataSets;
            oneItem.ReadResponse(data, size, interrupt, mode, command, dataSets, status);
        }
        MCNetFieldArray list;
        list.Decode(mode, data, size);
        list.Dump();
        std::vector<BYTE> encoded;
        if (list.GetCount() != 0 && list.Encode(mode, encoded)) {
            MCNetFieldArray again;
            again.Decode(mode, encoded.data(), encoded.size());
        }
    }
    return 0;
}
