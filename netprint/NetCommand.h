#pragma once
// Helpers the request builders share: filling command sets and data sets and packing them
// into P-DATA-TF PDUs.
#include "netprint/MCNetData.h"
#include "netprint/MCNetFieldArray.h"
#include "platform/WinTypes.h"

#include <QString>

#include <memory>
#include <vector>

/// Adds a field holding the text's bytes (odd lengths padded by the field layer).
void AddNetText(MCNetFieldArray& list, WORD nGroup, WORD nElement, const QByteArray& text);
/// Adds a UID given as wide text, sent as UTF-8.
void AddNetUID(MCNetFieldArray& list, WORD nGroup, WORD nElement, const QString& strUID);
/// Adds a US field.
void AddNetUS(MCNetFieldArray& list, WORD nGroup, WORD nElement, WORD nValue);
inline void AddNetText(MCNetFieldArray& list, DicomTagKey key, const QByteArray& text)
{
    AddNetText(list, key.group, key.element, text);
}
inline void AddNetUID(MCNetFieldArray& list, DicomTagKey key, const QString& strUID)
{
    AddNetUID(list, key.group, key.element, strUID);
}
inline void AddNetUS(MCNetFieldArray& list, DicomTagKey key, WORD nValue)
{
    AddNetUS(list, key.group, key.element, nValue);
}

/// Puts the group length (0000,0000) in front of the command set, encodes it in implicit
/// VR little endian and appends it in fragments that fit the peer's maximum, as data sets
/// go. False when it cannot be built.
bool AppendCommandPDU(std::vector<BYTE>& out, MCNetFieldArray& command, BYTE nPresContextID, int nPeerMaxPDU);
/// Encodes the data set in nMode and appends it in fragments that fit the peer's maximum.
bool AppendDataSet(std::vector<BYTE>& out, MCNetFieldArray& dataSet, BYTE nMode, BYTE nPresContextID, int nPeerMaxPDU);
/// The bytes as a new MCNetData; null when memory runs out.
std::unique_ptr<MCNetData> MakeNetData(std::vector<BYTE>&& bytes);
