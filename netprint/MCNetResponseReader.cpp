#include "netprint/MCNetResponseReader.h"

#include "netprint/PDataTF.h"

#include <functional>
#include <new>

namespace {

enum class WalkEnd
{
    Complete,    ///< the block ends at the end of an item
    Incomplete,  ///< the last PDU is not all there yet
    Malformed,   ///< the bytes can never form a response
    Interrupted, ///< the service asked to stop
};

constexpr WORD kNoDataSet = 0x0101;

DWORD Big32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

/// Called for each presentation data value: its control header, fragment and whether more
/// bytes follow it in the block. False stops the walk as malformed.
using ItemFn = std::function<bool(BYTE nControl, const BYTE* pFragment, std::size_t nLength, bool bMoreFollows)>;

WalkEnd WalkPDataTF(const BYTE* p, std::size_t n, const std::atomic<bool>& bInterrupt, bool bOneItemPerPDU,
                    const ItemFn& onItem)
{
    std::size_t pos = 0;
    std::size_t pduEnd = 0;
    while (pos < n) {
        if (bInterrupt.load())
            return WalkEnd::Interrupted;
        if (pos == pduEnd) {
            if (p[pos] != kPDataTFType)
                return WalkEnd::Malformed;
            if (n - pos < kPDataHeaderSize)
                return WalkEnd::Incomplete;
            const DWORD pduLength = Big32(p + pos + 2);
            if (pduLength < 6)
                return WalkEnd::Malformed; // no room for one item header
            if (pduLength > n - pos - 6)
                return WalkEnd::Incomplete;
            pduEnd = pos + 6 + pduLength;
            pos += 6;
        } else if (bOneItemPerPDU) {
            return WalkEnd::Malformed; // a second item in one PDU
        }
        if (pduEnd - pos < 6)
            return WalkEnd::Malformed;
        const DWORD itemLength = Big32(p + pos);
        if (itemLength < 2 || itemLength > pduEnd - pos - 4)
            return WalkEnd::Malformed;
        const BYTE control = p[pos + 5];
        const std::size_t fragment = pos + 6;
        const std::size_t length = itemLength - 2;
        if (!onItem(control, p + fragment, length, fragment + length < n))
            return WalkEnd::Malformed;
        pos = fragment + length;
    }
    return WalkEnd::Complete;
}

bool GetCommandUS(const MCNetFieldArray& command, WORD nElement, WORD* pnValue)
{
    const MCNetField* pField = command.Find(0x0000, nElement);
    return pField && pField->GetUS(pnValue);
}

// Collects the fragments of one command or one data set until its last fragment.
bool AppendFragment(std::vector<BYTE>& pending, const BYTE* pFragment, std::size_t nLength)
{
    try {
        pending.insert(pending.end(), pFragment, pFragment + nLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

bool ReadCEchoResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                       MCNetFieldArray& command, BYTE& bNeedMore)
{
    bNeedMore = 1;
    if (!pData || nLength == 0)
        return false;
    bool bCommand = false;
    bool bSuccess = false;
    std::vector<BYTE> pending;
    const WalkEnd end = WalkPDataTF(pData, nLength, bInterrupt, false,
                                    [&](BYTE nControl, const BYTE* pFragment, std::size_t n, bool bMoreFollows) {
        if ((nControl & PDV_COMMAND_MORE) == 0)
            return true; // data sets mean nothing to a verification
        if (!AppendFragment(pending, pFragment, n))
            return false;
        if ((nControl & PDV_DATA_LAST) == 0)
            return true;
        const bool bDecoded = command.Decode(NET_IMPLICIT_LITTLE, pending.data(), pending.size());
        pending.clear();
        WORD status = 0;
        WORD dataSetType = 0;
        if (!bDecoded || !GetCommandUS(command, 0x0900, &status) || !GetCommandUS(command, 0x0800, &dataSetType))
            return false;
        bCommand = true;
        bSuccess = status == 0x0000;
        bNeedMore = bMoreFollows && dataSetType != kNoDataSet;
        return true;
    });
    switch (end) {
    case WalkEnd::Malformed: bNeedMore = 0; return false;
    case WalkEnd::Incomplete: bNeedMore = 1; return false;
    case WalkEnd::Complete:
    case WalkEnd::Interrupted: break;
    }
    return bCommand && bSuccess && !bNeedMore;
}

bool ReadNResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                   bool bOneItemPerPDU, MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets,
                   WORD& nStatus, BYTE& bNeedMore)
{
    bNeedMore = 1;
    if (!pData || nLength == 0)
        return false;
    bool bCommand = false;
    bool bDataSetDue = false; // the command announced a data set that has not ended yet
    std::vector<BYTE> pendingCommand;
    std::vector<BYTE> pendingData;
    const WalkEnd end = WalkPDataTF(pData, nLength, bInterrupt, bOneItemPerPDU,
                                    [&](BYTE nControl, const BYTE* pFragment, std::size_t n, bool bMoreFollows) {
        const bool bIsCommand = (nControl & PDV_COMMAND_MORE) != 0;
        const bool bLast = (nControl & PDV_DATA_LAST) != 0;
        std::vector<BYTE>& pending = bIsCommand ? pendingCommand : pendingData;
        if (!AppendFragment(pending, pFragment, n))
            return false;
        bNeedMore = bMoreFollows;
        if (!bLast)
            return true;
        if (bIsCommand) {
            const bool bDecoded = command.Decode(NET_IMPLICIT_LITTLE, pending.data(), pending.size());
            pending.clear();
            WORD status = 0;
            WORD dataSetType = 0;
            if (!bDecoded || !GetCommandUS(command, 0x0900, &status) || !GetCommandUS(command, 0x0800, &dataSetType))
                return false;
            nStatus = status;
            bCommand = true;
            bDataSetDue = dataSetType != kNoDataSet;
            return true;
        }
        MCNetFieldArray dataSet;
        const bool bDecoded = dataSet.Decode(nMode, pending.data(), pending.size());
        pending.clear();
        if (!bDecoded)
            return false;
        bDataSetDue = false;
        if (dataSet.GetCount() != 0) {
            try {
                arrDataSets.push_back(std::move(dataSet));
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        return true;
    });
    switch (end) {
    case WalkEnd::Malformed: bNeedMore = 0; return false;
    case WalkEnd::Incomplete: bNeedMore = 1; return false;
    case WalkEnd::Complete:
    case WalkEnd::Interrupted: break;
    }
    // A block that ends between the command and its data set, or inside a fragmented one,
    // is not the whole response yet.
    if (end == WalkEnd::Complete && (bDataSetDue || !pendingCommand.empty() || !pendingData.empty()))
        bNeedMore = 1;
    return bCommand && !bNeedMore;
}
