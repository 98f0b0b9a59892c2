#pragma once
// The one reassembly of DIMSE messages from received P-DATA-TF PDUs, shared by every
// response reader and by the print session. Everything read here is outside input: every
// length is checked against the bytes present before it is used.
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <vector>

/// The first DIMSE message of a run of P-DATA-TF PDUs, taken apart.
struct DimseMessage
{
    MCNetFieldArray command;   ///< the command set, decoded
    std::vector<BYTE> dataSet; ///< the data set fragments joined; empty when none came
    bool bDataSet = false;     ///< the command's Data Set Type announced a data set
    std::size_t nUsed = 0;     ///< bytes up to the end of the PDU that ends the message
};

enum class DimseScan {
    Complete,    ///< the message is whole; bytes behind nUsed belong to later messages
    NeedMore,    ///< the message has not ended within the bytes so far
    Malformed,   ///< the bytes can never form a message
    OverBound,   ///< the command holds more elements than any response may
    Interrupted, ///< the interrupt flag was set
};

/// The US value of the command set's field key; false when it is missing or not one US.
bool GetCommandUS(const MCNetFieldArray& command, DicomTagKey key, WORD* pnValue);

/// Reassembles the first DIMSE message of the bytes at pData, from their first byte: the
/// command fragments up to the last one, decoded (it must hold a Data Set Type), then, when
/// that announces a data set, the data set fragments up to the last one. The presentation
/// data values may be packed in any way: several in one PDU, a command or data set over
/// several values of one PDU or of several PDUs. The message must end with its PDU (a value
/// of another message behind it in the same PDU is malformed), and with nPresContextID not
/// 0 every value must belong to that context. The bytes need not end at a PDU boundary.
DimseScan ReassembleDimseMessage(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                                 BYTE nPresContextID, DimseMessage& message);

/// Reads a C-ECHO-RSP from the block received so far, from its first byte. True for a
/// complete response with status 0000H that fills the block. bNeedMore: whether bytes are
/// still to come (false for a block that can never become a response, such as one that
/// starts no P-DATA-TF PDU or goes on behind the response).
bool ReadCEchoResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt,
                       MCNetFieldArray& command, BYTE& bNeedMore);

/// Reads an N-service response from the block received so far (any packing of its values).
/// The status goes to nStatus and the data set, decoded in nMode, to arrDataSets when it
/// holds an element. True when the response is whole and fills the block exactly.
bool ReadNResponse(const BYTE* pData, std::size_t nLength, const std::atomic<bool>& bInterrupt, BYTE nMode,
                   MCNetFieldArray& command, std::vector<MCNetFieldArray>& arrDataSets, WORD& nStatus, BYTE& bNeedMore);
