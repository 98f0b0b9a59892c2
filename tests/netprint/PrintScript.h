#pragma once
// The printer's side of a print session for the scripted peer, message by message: the
// responses a printer gives, how they are packed into PDUs, and the order of the requests.
#include "netprint/MCPrintSCU.h"
#include "netprint/PDataTF.h"

#include "NetTestUtil.h"
#include "ScriptedPeer.h"

#include <string>
#include <vector>

namespace printscript {

enum class Rq { Associate, NGet, FilmSession, FilmBox, NSet, NAction, DeleteBox, DeleteSession, Release };

/// One request of the client and how the scripted printer answers it.
struct Step
{
    Rq rq;
    WORD status = 0x0000;
    int boxes = 2;        ///< FilmBox: image boxes listed
    bool bDataSet = true; ///< NGet: whether the response carries a data set
    bool bNamed = true;   ///< FilmSession, FilmBox: whether the response names the new object
};

inline std::string Uid(std::string text)
{
    if (text.size() % 2)
        text.push_back('\0');
    return text;
}

inline std::string Cs(std::string text)
{
    if (text.size() % 2)
        text.push_back(' ');
    return text;
}

inline Bytes CommandPdu(WORD field, WORD respondedTo, WORD status, bool bDataSet, const std::string& instance = {})
{
    DataSetBytes rest;
    rest.ImplicitHeader(0, 0x0100, 2).U16(field);
    rest.ImplicitHeader(0, 0x0120, 2).U16(respondedTo);
    rest.ImplicitHeader(0, 0x0800, 2).U16(bDataSet ? 0x0001 : 0x0101);
    rest.ImplicitHeader(0, 0x0900, 2).U16(status);
    if (!instance.empty())
        rest.ImplicitElement(0, 0x1000, Uid(instance));
    DataSetBytes command;
    command.ImplicitHeader(0, 0x0000, 4).U32(static_cast<std::uint32_t>(rest.Bytes().size())).Raw(rest.Bytes());
    return PDataPDU(PDV_COMMAND_LAST, command.Vector());
}

inline Bytes DataPdu(const Bytes& dataSet)
{
    return PDataPDU(PDV_DATA_LAST, dataSet);
}

/// A film box data set listing nBoxes image boxes; without any, it holds no sequence at all.
inline Bytes FilmBoxDataSet(int nBoxes)
{
    DataSetBytes b;
    b.ImplicitElement(0x2010, 0x0010, Cs("STANDARD\\1,2"));
    if (nBoxes == 0)
        return b.Vector();
    DataSetBytes items;
    for (int i = 1; i <= nBoxes; ++i) {
        DataSetBytes item;
        item.ImplicitElement(0x0008, 0x1150, Uid("1.2.840.10008.5.1.1.4"));
        item.ImplicitElement(0x0008, 0x1155, Uid("1.2.3.4." + std::to_string(i)));
        items.ImplicitHeader(0xFFFE, 0xE000, static_cast<std::uint32_t>(item.Bytes().size())).Raw(item.Bytes());
    }
    b.ImplicitHeader(0x2010, 0x0510, static_cast<std::uint32_t>(items.Bytes().size())).Raw(items.Bytes());
    return b.Vector();
}

inline bool Failed(WORD status)
{
    return ClassifyDimseStatus(status) == DimseStatusKind::Failure;
}

inline Bytes Response(const Step& step, WORD id)
{
    switch (step.rq) {
    case Rq::Associate: return AssociateAC();
    case Rq::NGet: {
        if (!step.bDataSet)
            return CommandPdu(0x8110, id, step.status, false);
        DataSetBytes b;
        b.ImplicitElement(0x2110, 0x0010, Cs("NORMAL"));
        return Concat(CommandPdu(0x8110, id, step.status, true), DataPdu(b.Vector()));
    }
    case Rq::FilmSession:
        return CommandPdu(0x8140, id, step.status, false, Failed(step.status) || !step.bNamed ? "" : "1.2.3.100");
    case Rq::FilmBox:
        if (Failed(step.status))
            return CommandPdu(0x8140, id, step.status, false);
        return Concat(CommandPdu(0x8140, id, step.status, true, step.bNamed ? "1.2.3.200" : ""),
                      DataPdu(FilmBoxDataSet(step.boxes)));
    case Rq::NSet: return CommandPdu(0x8120, id, step.status, false);
    case Rq::NAction: return CommandPdu(0x8130, id, step.status, false);
    case Rq::DeleteBox:
    case Rq::DeleteSession: return CommandPdu(0x8150, id, step.status, false);
    case Rq::Release: return ReleaseRP();
    }
    return {};
}

/// PDUs of the client's request: the N-CREATE and N-SET requests carry a (small) data set.
inline int RequestPdus(Rq rq)
{
    return rq == Rq::FilmSession || rq == Rq::FilmBox || rq == Rq::NSet ? 2 : 1;
}

inline int RequestType(Rq rq)
{
    return rq == Rq::Associate ? 1 : rq == Rq::Release ? 5 : 4;
}

/// The types of the PDUs the client sends for the first nSteps steps.
inline std::vector<int> Types(const std::vector<Step>& steps, std::size_t nSteps)
{
    std::vector<int> types;
    for (std::size_t i = 0; i < nSteps && i < steps.size(); ++i)
        types.insert(types.end(), static_cast<std::size_t>(RequestPdus(steps[i].rq)), RequestType(steps[i].rq));
    return types;
}

/// The responses to the steps, the first message ID being m.
inline std::vector<Bytes> Responses(const std::vector<Step>& steps, WORD m)
{
    std::vector<Bytes> responses;
    WORD id = m;
    for (const Step& step : steps) {
        const bool bMessage = step.rq != Rq::Associate && step.rq != Rq::Release;
        responses.push_back(Response(step, bMessage ? id : 0));
        if (bMessage)
            ++id;
    }
    return responses;
}

/// Plays steps [0, nAnswered) with their responses, then reads the request of step nAnswered
/// (when there is one) and leaves its answer to the caller.
inline void Play(ScriptedPeer& peer, const std::vector<Step>& steps, const std::vector<Bytes>& responses,
                 std::size_t nAnswered)
{
    for (std::size_t i = 0; i < steps.size() && i <= nAnswered; ++i) {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        if (i < nAnswered)
            peer.Send(responses[i]);
    }
}

/// One film of one image with the default display format (two image boxes a film).
inline std::vector<Step> OneFilm()
{
    return {{Rq::Associate}, {Rq::NGet},      {Rq::FilmSession},   {Rq::FilmBox}, {Rq::NSet},
            {Rq::NAction},   {Rq::DeleteBox}, {Rq::DeleteSession}, {Rq::Release}};
}

/// How the presentation data values of a response are packed into PDUs.
enum class Packing {
    CommandAndDataInOnePdu,    ///< the command value and the data set value share one PDU
    CommandInTwoValues,        ///< the command cut into two values of one PDU; the data set in a PDU of its own
    CommandInTwoValuesAndData, ///< both command values and the data set value in one PDU
};

/// One presentation data value: its message control header and fragment.
struct Pdv
{
    BYTE control;
    Bytes fragment;
};

/// The values of well-formed P-DATA-TF PDUs, in order.
inline std::vector<Pdv> PdvsOf(const Bytes& pdus)
{
    std::vector<Pdv> pdvs;
    for (std::size_t pos = 0; pos + 6 <= pdus.size();) {
        const std::size_t end = pos + 6 + Big32At(pdus, pos + 2);
        for (std::size_t item = pos + 6; item + 6 <= end;) {
            const std::size_t length = Big32At(pdus, item);
            pdvs.push_back({pdus[item + 5], Bytes(pdus.begin() + static_cast<std::ptrdiff_t>(item + 6),
                                                  pdus.begin() + static_cast<std::ptrdiff_t>(item + 4 + length))});
            item += 4 + length;
        }
        pos = end;
    }
    return pdvs;
}

/// One P-DATA-TF PDU holding the values, all of context 1.
inline Bytes PduOf(const std::vector<Pdv>& pdvs)
{
    DataSetBytes items;
    for (const Pdv& pdv : pdvs)
        items.BE32(static_cast<std::uint32_t>(pdv.fragment.size() + 2)).U8(1).U8(pdv.control).Append(pdv.fragment);
    return DataSetBytes()
        .U8(0x04)
        .U8(0)
        .BE32(static_cast<std::uint32_t>(items.Bytes().size()))
        .Raw(items.Bytes())
        .Vector();
}

/// The same response, its values packed another way; PDUs other than P-DATA-TF stay as they are.
inline Bytes Repack(const Bytes& response, Packing packing)
{
    if (response.empty() || response[0] != 0x04)
        return response;
    Bytes command;
    Bytes data;
    for (const Pdv& pdv : PdvsOf(response)) {
        Bytes& part = (pdv.control & kPdvCommand) ? command : data;
        part.insert(part.end(), pdv.fragment.begin(), pdv.fragment.end());
    }
    const Bytes head(command.begin(), command.begin() + 10);
    const Bytes tail(command.begin() + 10, command.end());
    std::vector<Pdv> first;
    if (packing == Packing::CommandAndDataInOnePdu)
        first.push_back({PDV_COMMAND_LAST, command});
    else
        first = {{PDV_COMMAND_MORE, head}, {PDV_COMMAND_LAST, tail}};
    if (data.empty())
        return PduOf(first);
    if (packing == Packing::CommandInTwoValues)
        return Concat(PduOf(first), PduOf({{PDV_DATA_LAST, data}}));
    first.push_back({PDV_DATA_LAST, data});
    return PduOf(first);
}

/// An N-EVENT-REPORT-RQ of the printer (class 1.2.840.10008.5.1.1.16) or of a print job
/// (1.2.840.10008.5.1.1.14), with a Printer Status data set when bInformation is set.
inline Bytes EventReport(WORD nMessageID, const std::string& classUID, const std::string& instanceUID, WORD nEventType,
                         bool bInformation)
{
    DataSetBytes rest;
    rest.ImplicitElement(0, 0x0002, Uid(classUID));
    rest.ImplicitHeader(0, 0x0100, 2).U16(0x0100);
    rest.ImplicitHeader(0, 0x0110, 2).U16(nMessageID);
    rest.ImplicitHeader(0, 0x0800, 2).U16(bInformation ? 0x0001 : 0x0101);
    rest.ImplicitElement(0, 0x1000, Uid(instanceUID));
    rest.ImplicitHeader(0, 0x1002, 2).U16(nEventType);
    DataSetBytes command;
    command.ImplicitHeader(0, 0x0000, 4).U32(static_cast<std::uint32_t>(rest.Bytes().size())).Raw(rest.Bytes());
    Bytes pdus = PDataPDU(PDV_COMMAND_LAST, command.Vector());
    if (bInformation)
        pdus = Concat(pdus, DataPdu(DataSetBytes().ImplicitElement(0x2110, 0x0010, Cs("WARNING")).Vector()));
    return pdus;
}

/// The command set of a PDU holding one whole command value.
inline MCNetFieldArray CommandOf(const Bytes& pdu)
{
    MCNetFieldArray command;
    if (pdu.size() > 12 && pdu[0] == 0x04 && (pdu[11] & kPdvCommand))
        command.Decode(NET_IMPLICIT_LITTLE, pdu.data() + 12, pdu.size() - 12);
    return command;
}

} // namespace printscript
