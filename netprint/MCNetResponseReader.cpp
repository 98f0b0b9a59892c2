/*
 * Reassembles one DIMSE message from the P-DATA-TF PDUs received so far and reads it as a
 * response. ReassembleDimseMessage walks the PDUs and collects command fragments up to the last
 * one. It then decodes the command to learn whether a data set follows, and joins the data set
 * fragments only once the message is whole. ReadWholeMessage wraps this for callers that retry as
 * bytes arrive. ReadCEchoResponse and ReadNResponse take the status from the decoded command.
 */
#include "netprint/MCNetResponseReader.h"

#include "dicom/DicomTags.h"
#include "netprint/Dimse.h"

#include <new>

namespace {

// A failed allocation becomes false, so a huge fragment ends the read as Malformed instead of
// throwing.
bool AppendFragment(std::vector<BYTE>& pending, const BYTE* pFragment, std::size_t nLength)
{
    try {
        pending.insert(pending.end(), pFragment, pFragment + nLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

/// Joins the data set fragments of the PDUs in [0, nEnd), already walked and found whole.
bool JoinDataSet(const BYTE* pData, std::size_t nEnd, std::vector<BYTE>& dataSet)
{
    // No bounds checks here; the bytes were already validated. Each PDU carries its length at
    // offset 2, with items from offset 6. Each item has a 4-byte length, a context ID, a control
    // byte, then length minus 2 fragment bytes. Example: an item length of 10 gives 8 fragment
    // bytes, and the next item starts 14 bytes later.
    for (std::size_t pos = 0; pos < nEnd;) {
        const std::size_t pduEnd = pos + 6 + ReadBig32(pData + pos + 2);
        for (std::size_t item = pos + 6; item < pduEnd;) {
            const std::size_t itemLength = ReadBig32(pData + item);
            if ((pData[item + 5] & kPdvCommand) == 0 && !AppendFragment(dataSet, pData + item + 6, itemLength - 2))
                return false;
            item += 4 + itemLength;
        }
        pos = pduEnd;
    }
    return true;
}

} // namespace

bool GetCommandUS(const MCNetFieldArray& command, DicomTagKey key, WORD* pnValue)
{
    const MCNetField* pField = command.Find(key);
    return pField && pField->GetUS(pnValue);
}

DimseScan ReassembleDimseMessage(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                 BYTE nPresContextID, DimseMessage& message)
{
    // Reset first, so no result leaves data from an earlier scan.
    message = DimseMessage();
    std::vector<BYTE> command;
    bool commandDone = false;
    bool complete = false;
    std::size_t pos = 0;
    while (pos < nLength) {
        // The interrupt is checked once per PDU.
        if (bInterrupt.load())
            return DimseScan::Interrupted;
        // The type byte is checked before the length, so a foreign PDU is Malformed even when
        // fewer than 6 bytes have arrived.
        if (pData[pos] != kPduPDataTF)
            return DimseScan::Malformed;
        if (nLength - pos < 6)
            return DimseScan::NeedMore;
        const DWORD pduLength = ReadBig32(pData + pos + 2);
        // Written as a subtraction so that pos + 6 + pduLength cannot overflow. A PDU still
        // arriving gives NeedMore, and the caller retries with more bytes.
        if (pduLength > nLength - pos - 6)
            return DimseScan::NeedMore;
        const std::size_t pduEnd = pos + 6 + pduLength;
        std::size_t item = pos + 6;
        if (item == pduEnd)
            return DimseScan::Malformed; // a data PDU without a value
        while (item < pduEnd) {
            if (complete || pduEnd - item < 6)
                return DimseScan::Malformed; // another message's value, or a cut item header
            const DWORD itemLength = ReadBig32(pData + item);
            // The length must at least cover the context ID and control byte, and must end inside
            // this PDU.
            if (itemLength < 2 || itemLength > pduEnd - item - 4)
                return DimseScan::Malformed;
            // Context 0 accepts items from any presentation context.
            if (nPresContextID != 0 && pData[item + 4] != nPresContextID)
                return DimseScan::Malformed;
            const BYTE control = pData[item + 5];
            const BYTE* pFragment = pData + item + 6;
            const std::size_t fragmentLength = itemLength - 2;
            const bool last = (control & kPdvLast) != 0;
            // A command fragment after the last one is Malformed. The command is decoded only at
            // its last fragment, and an over-bound decode is reported apart from other failures.
            if (control & kPdvCommand) {
                if (commandDone || !AppendFragment(command, pFragment, fragmentLength))
                    return DimseScan::Malformed;
                if (last) {
                    commandDone = true;
                    bool overBound = false;
                    WORD dataSetType = 0;
                    if (!message.command.Decode(NET_IMPLICIT_LITTLE, command.data(), command.size(), &overBound))
                        return overBound ? DimseScan::OverBound : DimseScan::Malformed;
                    if (!GetCommandUS(message.command, dicomtag::kCommandDataSetType, &dataSetType))
                        return DimseScan::Malformed;
                    // Without a data set, the message is complete once the command is done.
                    message.bDataSet = dataSetType != kDimseNoDataSet;
                    complete = !message.bDataSet;
                }
            } else {
                if (!message.bDataSet)
                    return DimseScan::Malformed; // data before the command, or none announced
                complete = last;
            }
            item += 4 + std::size_t{itemLength};
        }
        pos = pduEnd;
        if (complete) {
            // nUsed ends at the PDU holding the last fragment; any later bytes are left to the
            // caller.
            message.nUsed = pos;
            // Only a whole message has its data set joined: a caller that tries again with
            // every few bytes received must not copy a large data set each time.
            return JoinDataSet(pData, pos, message.dataSet) ? DimseScan::Complete : DimseScan::Malformed;
        }
    }
    // The bytes ran out before the last fragment.
    return DimseScan::NeedMore;
}

namespace {

/// Reassembles one whole message that fills exactly nLength bytes. bNeedMore stays 1 while
/// the bytes may still grow into a message (or the wait was interrupted), 0 once judged.
bool ReadWholeMessage(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                      DimseMessage& message, BYTE& bNeedMore)
{
    // Set first, so the null, empty, partial and interrupted cases all leave 1. Only a judged scan
    // clears it.
    bNeedMore = 1;
    if (!pData || nLength == 0)
        return false;
    const DimseScan scan = ReassembleDimseMessage(pData, nLength, bInterrupt, 0, message);
    if (scan == DimseScan::NeedMore || scan == DimseScan::Interrupted)
        return false;
    bNeedMore = 0;
    // Bytes left over after one whole message make this false, with bNeedMore already 0.
    return scan == DimseScan::Complete && message.nUsed == nLength;
}

} // namespace

bool ReadCEchoResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                       MCNetFieldArray& command, BYTE& bNeedMore)
{
    DimseMessage message;
    if (!ReadWholeMessage(pData, nLength, bInterrupt, message, bNeedMore))
        return false;
    WORD status = 0;
    command = std::move(message.command);
    // The command is handed back even when the status is missing or not success.
    return GetCommandUS(command, dicomtag::kStatus, &status) && status == kStatusSuccess;
}

bool ReadNResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                   MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus, BYTE& bNeedMore)
{
    DimseMessage message;
    if (!ReadWholeMessage(pData, nLength, bInterrupt, message, bNeedMore))
        return false;
    command = std::move(message.command);
    WORD status = 0;
    if (!GetCommandUS(command, dicomtag::kStatus, &status))
        return false;
    // nStatus is written before the data set is decoded, so a failed decode still leaves the
    // status set. An empty data set appends nothing.
    nStatus = status;
    MCNetFieldArray dataSet;
    if (!dataSet.Decode(nMode, message.dataSet.data(), message.dataSet.size()))
        return false;
    if (dataSet.GetCount() != 0) {
        try {
            arrDataSets.push_back(std::move(dataSet));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}
