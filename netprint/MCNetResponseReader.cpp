#include "netprint/MCNetResponseReader.h"

bool ReadNResponse(const BYTE*, std::size_t, const std::atomic<bool>&, BYTE, bool, MCNetFieldArray&,
                   std::vector<MCNetFieldArray>&, WORD&, BYTE& bNeedMore)
{
    bNeedMore = 1;
    return false;
}
