/*
 * Builds command sets and data sets field by field and packs them into P-DATA-TF PDU bytes.
 * AppendCommandPDU and AppendDataSet encode a field array into a local buffer, then hand it to
 * AppendFragmentPDUs with the command or the data flag.
 */
#include "netprint/NetCommand.h"

#include "dicom/DicomTags.h"
#include "netprint/PDataTF.h"

#include <new>

using namespace dicomtag;

void AddNetText(MCNetFieldArray& list, WORD nGroup, WORD nElement, const QByteArray& text)
{
    MCNetField field;
    field.SetValue(nGroup, nElement, static_cast<DWORD>(text.size()), text.constData());
    list.Add(std::move(field));
}

void AddNetUID(MCNetFieldArray& list, WORD nGroup, WORD nElement, const QString& strUID)
{
    AddNetText(list, nGroup, nElement, strUID.toUtf8());
}

void AddNetUS(MCNetFieldArray& list, WORD nGroup, WORD nElement, WORD nValue)
{
    MCNetField field;
    field.SetUS(nGroup, nElement, nValue);
    list.Add(std::move(field));
}

bool AppendCommandPDU(std::vector<BYTE>& out, MCNetFieldArray& command, BYTE nPresContextID, int nPeerMaxPDU)
{
    // The caller's array keeps this group length field in front afterwards, so each command array
    // is passed here only once.
    command.AddFront(MCNetField(kCommandGroupLength));
    std::vector<BYTE> encoded;
    // Encoding goes to a local buffer first, so a failed encode returns before anything is
    // appended to out.
    if (!command.Encode(NET_IMPLICIT_LITTLE, encoded))
        return false;
    // True marks every fragment as a command PDV. The peer's maximum PDU length sets the fragment
    // size.
    return AppendFragmentPDUs(out, nPresContextID, nPeerMaxPDU, true, encoded);
}

bool AppendDataSet(std::vector<BYTE>& out, MCNetFieldArray& dataSet, BYTE nMode, BYTE nPresContextID, int nPeerMaxPDU)
{
    std::vector<BYTE> encoded;
    if (!dataSet.Encode(nMode, encoded))
        return false;
    return AppendFragmentPDUs(out, nPresContextID, nPeerMaxPDU, false, encoded);
}

std::unique_ptr<MCNetData> MakeNetData(std::vector<BYTE>&& bytes)
{
    return std::unique_ptr<MCNetData>(new (std::nothrow) MCNetData(std::move(bytes)));
}
