/*
 * Checks the bytes that the print-side request builders return. Each result is a run of P-DATA-TF
 * PDUs: SplitPDUs cuts it into context ID, control byte and fragment, and Joined puts the command
 * or the data set back together for MCNetFieldArray::Decode to read. Some tests compare a whole
 * PDU with one spelt out in DataSetBytes, with every group and PDU length added up by hand. Others
 * decode what was sent and check single elements. AppendFragmentPDUs is tested directly for how
 * the peer maximum cuts a stream, and ConfigurationInfoBytes for how it limits UTF-8 text.
 */
#include "netprint/MCNetCEchoSCU.h"
#include "netprint/MCNetNActionSCU.h"
#include "netprint/MCNetNCreateSCU.h"
#include "netprint/MCNetNDeleteSCU.h"
#include "netprint/MCNetNGetSCU.h"
#include "netprint/MCNetNSetSCU.h"
#include "netprint/PDataTF.h"

#include "NetTestUtil.h"
#include "dicom/CDicomTag.h"
#include "dicom/CTagArray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// One PDV as SplitPDUs finds it. Joined tests the control byte with kPdvCommand, and the tests
// compare it with the PDV_* constants for last or more.
struct Pdv
{
    // Presentation context ID, byte 10 of its PDU.
    BYTE pcid;
    BYTE control;
    // Bytes from the end of the control byte to the end of the PDU, so two fewer than the item
    // length.
    std::vector<BYTE> fragment;
};

// Splits a block of P-DATA-TF PDUs, one item each, checking every length on the way.
std::vector<Pdv> SplitPDUs(const MCNetData* data)
{
    std::vector<Pdv> out;
    if (!data)
        return out;
    const std::vector<BYTE>& b = data->m_Bytes;
    std::size_t pos = 0;
    // Each PDU is a 6-byte header (type, reserved, big-endian length) then a 4-byte item length,
    // the context ID and the control byte, so it has at least 12 bytes.
    while (pos < b.size()) {
        EXPECT_GE(b.size() - pos, 12u);
        EXPECT_EQ(b[pos], 0x04);
        const std::uint32_t pdu = Big32At(b, pos + 2);
        const std::uint32_t item = Big32At(b, pos + 6);
        // With one item per PDU, the PDU length counts the 4-byte item length field plus the item.
        // The echo PDU has 74 and 70.
        EXPECT_EQ(item + 4, pdu);
        EXPECT_LE(pdu + 6, b.size() - pos);
        // The fragment runs to pos + 6 + pdu. For the 80-byte echo PDU that is 80 − 12 = 68 bytes
        // of command.
        out.push_back({b[pos + 10], b[pos + 11], std::vector<BYTE>(b.begin() + pos + 12, b.begin() + pos + 6 + pdu)});
        pos += 6 + pdu;
    }
    return out;
}

// The command fragments (bCommand) or the data set fragments joined.
std::vector<BYTE> Joined(const std::vector<Pdv>& pdvs, bool bCommand)
{
    std::vector<BYTE> all;
    // Fragments keep their order, so a command or data set split over several PDVs comes back as
    // one byte stream.
    for (const Pdv& p : pdvs)
        if (((p.control & kPdvCommand) != 0) == bCommand)
            all = Concat(all, p.fragment);
    return all;
}

std::vector<BYTE> DataSetOf(const std::vector<Pdv>& pdvs)
{
    return Joined(pdvs, false);
}

// Pads an odd-length UID with a NUL, as the requests do. The 17 characters of the echo class UID
// become 18.
std::string Uid(const char* text)
{
    std::string s(text);
    if (s.size() % 2)
        s.push_back('\0');
    return s;
}

// The command elements every request starts with.
DataSetBytes& CommandStart(DataSetBytes& b, std::uint32_t groupLength)
{
    // The group length element holds 4 bytes, and its value counts the command bytes after it, so
    // a whole command is groupLength + 12 bytes.
    return b.ImplicitHeader(0x0000, 0x0000, 4).U32(groupLength);
}

} // namespace

TEST(MCNetRequestTest, EchoRequestIsTheEightyBytePDU)
{
    MCNetFieldArray command;
    const auto pdu = MCNetCEchoSCU().BuildEchoRQ(0x0102, 0, command);
    ASSERT_TRUE(pdu);
    DataSetBytes b;
    // Context 1 and control 0x03, a command fragment that is also the last one.
    b.U8(0x04).U8(0).BE32(74).BE32(70).U8(1).U8(0x03);
    // 56 = (8 + 18) + 3 × (8 + 2): the padded class UID and three 2-byte elements, each with an
    // 8-byte implicit header.
    CommandStart(b, 56)
        .ImplicitHeader(0x0000, 0x0002, 18)
        .Raw(Uid("1.2.840.10008.1.1"))
        .ImplicitHeader(0x0000, 0x0100, 2)
        .U16(0x0030)
        .ImplicitHeader(0x0000, 0x0110, 2)
        .U16(0x0102)
        .ImplicitHeader(0x0000, 0x0800, 2)
        .U16(0x0101);
    EXPECT_EQ(pdu->m_Bytes, b.Vector());
    // The 6 header bytes plus the PDU length 74.
    EXPECT_EQ(pdu->Length(), 80u);
    EXPECT_EQ(command.GetCount(), 5u); // the caller logs them
}

TEST(MCNetRequestTest, PrinterGetIsTheHundredFourteenBytePDU)
{
    MCNetFieldArray command;
    const auto pdu = MCNetNGetSCU().BuildPrinterRQ(3, 0, command);
    ASSERT_TRUE(pdu);
    DataSetBytes b;
    b.U8(0x04).U8(0).BE32(108).BE32(104).U8(1).U8(0x03);
    // 90 = 2 × (8 + 22) for the two padded UIDs plus 3 × 10 for the 2-byte elements. The fragment
    // is 90 + 12 = 102 bytes, the item 104 and the PDU length 108.
    CommandStart(b, 90)
        .ImplicitHeader(0x0000, 0x0003, 22)
        .Raw(Uid("1.2.840.10008.5.1.1.16"))
        .ImplicitHeader(0x0000, 0x0100, 2)
        .U16(0x0110)
        .ImplicitHeader(0x0000, 0x0110, 2)
        .U16(3)
        .ImplicitHeader(0x0000, 0x0800, 2)
        .U16(0x0101)
        .ImplicitHeader(0x0000, 0x1001, 22)
        .Raw(Uid("1.2.840.10008.5.1.1.17"));
    EXPECT_EQ(pdu->m_Bytes, b.Vector());
    EXPECT_EQ(pdu->Length(), 114u);
}

TEST(MCNetRequestTest, FilmSessionCreateIsTheHundredFiftyFourByteBlock)
{
    MCNGetPrintData print;
    print.nCopies = 1;
    print.nPriority = 0;
    print.nMediumType = 2;
    print.nFilmDestination = 1;
    MCNetFieldArray command;
    MCNetFieldArray dataSet;
    // The peer maximum of 16384 is far above the 72-byte command and the 58-byte data set, so each
    // goes in a single PDU.
    const auto block = MCNetNCreateSCU(print).BuildFilmSessionRQ(NET_IMPLICIT_LITTLE, 9, 16384, command, dataSet);
    ASSERT_TRUE(block);
    DataSetBytes b;
    // First PDU: the 72-byte command, control 0x03. (0000,0800) is 0x0102 here, not 0x0101 as in
    // the echo and N-GET requests, and only this request carries a data set.
    b.U8(0x04).U8(0).BE32(78).BE32(74).U8(1).U8(0x03);
    CommandStart(b, 60)
        .ImplicitHeader(0x0000, 0x0002, 22)
        .Raw(Uid("1.2.840.10008.5.1.1.1"))
        .ImplicitHeader(0x0000, 0x0100, 2)
        .U16(0x0140)
        .ImplicitHeader(0x0000, 0x0110, 2)
        .U16(9)
        .ImplicitHeader(0x0000, 0x0800, 2)
        .U16(0x0102);
    // Second PDU, control 0x02 for the last data set fragment. It holds 58 bytes = 10 + 12 + 18 +
    // 18, with odd text values padded with a space.
    b.U8(0x04)
        .U8(0)
        .BE32(64)
        .BE32(60)
        .U8(1)
        .U8(0x02)
        .ImplicitHeader(0x2000, 0x0010, 2)
        .Raw("1 ")
        .ImplicitHeader(0x2000, 0x0020, 4)
        .Raw("HIGH")
        .ImplicitHeader(0x2000, 0x0030, 10)
        .Raw("BLUE FILM ")
        .ImplicitHeader(0x2000, 0x0040, 10)
        .Raw("PROCESSOR ");
    EXPECT_EQ(block->m_Bytes, b.Vector());
    // 84 + 70: each PDU is its 6-byte header plus its length field.
    EXPECT_EQ(block->Length(), 154u);
}

TEST(MCNetRequestTest, IndicesOutsideTheTablesSendTheFallbackValues)
{
    struct Case
    {
        const char* name;
        void (*set)(MCNGetPrintData&);
        WORD group;
        WORD element;
        const char* value;
    };
    // Each case changes one field of a default MCNGetPrintData and names the element that should
    // show it. Indices outside the tables expect a fixed fallback text: priority 3 gives HIGH,
    // film size −1 gives 8INX10IN, trim −1 gives NO.
    const Case cases[] = {
        {"Copies", [](MCNGetPrintData& d) { d.nCopies = 1; }, 0x2000, 0x0010, "1 "},
        {"PriorityLow", [](MCNGetPrintData& d) { d.nPriority = 2; }, 0x2000, 0x0020, "LOW "},
        {"PriorityOutside", [](MCNGetPrintData& d) { d.nPriority = 3; }, 0x2000, 0x0020, "HIGH"},
        {"MediumOutside", [](MCNGetPrintData& d) { d.nMediumType = 5; }, 0x2000, 0x0030, "BLUE FILM "},
        {"MediumMammo", [](MCNGetPrintData& d) { d.nMediumType = 4; }, 0x2000, 0x0030, "MAMMO BLUE FILM "},
        {"DestinationNone", [](MCNGetPrintData& d) { d.nFilmDestination = -1; }, 0x2000, 0x0040, "PROCESSOR "},
        {"DestinationBin2", [](MCNGetPrintData& d) { d.nFilmDestination = 3; }, 0x2000, 0x0040, "BIN_2 "},
        {"FilmSizeA3", [](MCNGetPrintData& d) { d.nFilmSize = 12; }, 0x2010, 0x0050, "A3"},
        {"FilmSizeA4", [](MCNGetPrintData& d) { d.nFilmSize = 11; }, 0x2010, 0x0050, "A4"},
        {"FilmSizeNone", [](MCNGetPrintData& d) { d.nFilmSize = -1; }, 0x2010, 0x0050, "8INX10IN"},
        {"Format13", [](MCNGetPrintData& d) { d.nImageDisplayFormat = 13; }, 0x2010, 0x0010, "STANDARD\\5,7"},
        {"Format14", [](MCNGetPrintData& d) { d.nImageDisplayFormat = 14; }, 0x2010, 0x0010, "STANDARD\\1,1"},
        {"Landscape", [](MCNGetPrintData& d) { d.nFilmOrientation = 1; }, 0x2010, 0x0040, "LANDSCAPE "},
        {"OrientationOutside", [](MCNGetPrintData& d) { d.nFilmOrientation = 2; }, 0x2010, 0x0040, "PORTRAIT"},
        {"Replicate", [](MCNGetPrintData& d) { d.nMagnificationType = 0; }, 0x2010, 0x0060, "REPLICATE "},
        {"Cubic", [](MCNGetPrintData& d) { d.nMagnificationType = 2; }, 0x2010, 0x0060, "CUBIC "},
        {"MagnificationOutside", [](MCNGetPrintData& d) { d.nMagnificationType = -1; }, 0x2010, 0x0060, "NONE"},
        {"BorderWhite", [](MCNGetPrintData& d) { d.nBorderDensity = 1; }, 0x2010, 0x0100, "WHITE "},
        {"EmptyOutside", [](MCNGetPrintData& d) { d.nEmptyImageDensity = 9; }, 0x2010, 0x0110, "BLACK "},
        {"TrimYes", [](MCNGetPrintData& d) { d.nTrim = 1; }, 0x2010, 0x0140, "YES "},
        {"TrimOutside", [](MCNGetPrintData& d) { d.nTrim = -1; }, 0x2010, 0x0140, "NO"},
        {"ConfigurationAscii", [](MCNGetPrintData& d) { d.strConfigurationInfo = QStringLiteral("ABCDEFGH"); }, 0x2010,
         0x0150, "ABCDEFGH"},
        {"ConfigurationEmpty", [](MCNGetPrintData& d) { d.strConfigurationInfo.clear(); }, 0x2010, 0x0150, ""},
        {"Resolution", [](MCNGetPrintData&) {}, 0x2020, 0x0050, "STANDARD"},
    };
    for (const Case& c : cases) {
        MCNGetPrintData print;
        c.set(print);
        MCNetNCreateSCU create(print);
        MCNetFieldArray command;
        MCNetFieldArray dataSet;
        // Film Session elements are in group 0x2000 and everything else is read from a Film Box,
        // so the group picks the builder. A peer maximum of 0 leaves the data set unsplit.
        const auto block = c.group == 0x2000 ? create.BuildFilmSessionRQ(NET_EXPLICIT_LITTLE, 1, 0, command, dataSet)
                                             : create.BuildFilmBoxRQ(NET_EXPLICIT_LITTLE, 1, 0, QStringLiteral("1.2.3"),
                                                                     command, dataSet);
        ASSERT_TRUE(block) << c.name;
        // What goes on the wire, read back.
        const std::vector<BYTE> bytes = DataSetOf(SplitPDUs(block.get()));
        MCNetFieldArray sent;
        ASSERT_TRUE(sent.Decode(NET_EXPLICIT_LITTLE, bytes.data(), bytes.size())) << c.name;
        const MCNetField* field = sent.Find(c.group, c.element);
        // Every case needs the element present. ConfigurationEmpty therefore shows that an empty
        // string is sent as a zero-length element, not left out.
        ASSERT_NE(field, nullptr) << c.name;
        EXPECT_EQ(ValueOf(field), c.value) << c.name;
    }
}

TEST(MCNetRequestTest, FilmBoxReferencesItsFilmSession)
{
    MCNetFieldArray command;
    MCNetFieldArray dataSet;
    // Explicit big endian with no peer limit gives exactly one command PDV and one data set PDV.
    const auto block = MCNetNCreateSCU(MCNGetPrintData())
                           .BuildFilmBoxRQ(NET_EXPLICIT_BIG, 4, 0, QStringLiteral("1.2.826.0.1.3680043.2.1"), command,
                                           dataSet);
    ASSERT_TRUE(block);
    const std::vector<Pdv> pdvs = SplitPDUs(block.get());
    ASSERT_EQ(pdvs.size(), 2u);
    EXPECT_EQ(pdvs[1].control, PDV_DATA_LAST);
    MCNetFieldArray sent;
    const std::vector<BYTE> bytes = DataSetOf(pdvs);
    ASSERT_TRUE(sent.Decode(NET_EXPLICIT_BIG, bytes.data(), bytes.size()));
    EXPECT_EQ(sent.GetCount(), 10u);
    const MCNetField* sequence = sent.Find(0x2010, 0x0500);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->m_arrItems.size(), 1u);
    const MCNetField& item = sequence->m_arrItems[0];
    ASSERT_EQ(item.m_arrItems.size(), 2u);
    // The item holds the film session class UID and then the instance UID passed in, both padded
    // to even.
    EXPECT_EQ(ValueOf(&item.m_arrItems[0]), Uid("1.2.840.10008.5.1.1.1"));
    EXPECT_EQ(ValueOf(&item.m_arrItems[1]), Uid("1.2.826.0.1.3680043.2.1"));
    // The sequence has a defined length: its one item plus that item's 8-byte tag and length.
    EXPECT_EQ(sequence->m_nLength32, item.m_nLength32 + 8);
}

TEST(MCNetRequestTest, ConfigurationInformationIsCutAtACharacterBoundary)
{
    // 1 + 600 × 2 = 1201 UTF-8 bytes, over the 1024-byte limit.
    QString text = QStringLiteral("a");
    for (int i = 0; i < 600; ++i)
        text += QChar(0x00E9); // two bytes in UTF-8
    const QByteArray bytes = ConfigurationInfoBytes(text);
    // A cut at 1024 would split the 512th é. It drops back to 1023 bytes instead: the 'a' and 511
    // whole é, which is 512 characters.
    EXPECT_EQ(bytes.size(), 1023);
    EXPECT_EQ(QString::fromUtf8(bytes), text.left(512));
    // Single-byte text is cut at exactly 1024 bytes, and text of exactly 1024 bytes is kept whole.
    EXPECT_EQ(ConfigurationInfoBytes(QString(1024, QLatin1Char('x'))).size(), 1024);
    EXPECT_EQ(ConfigurationInfoBytes(QString(1025, QLatin1Char('x'))).size(), 1024);
}

TEST(MCNetRequestTest, CommandsAndDataSetsAreCutToThePeerMaximum)
{
    struct Case
    {
        int peerMax;
        std::size_t size;
        bool ok;
        std::vector<std::size_t> fragments;
        bool command = false;
    };
    // The fragment is the peer maximum minus 6 (item length, context ID, control), rounded down to
    // even: 16384 gives 16378, and 40000 = 2 × 16378 + 7244. Zero means no limit. A maximum of 7
    // or less leaves no even room and fails, while 8 leaves 2, so 7 bytes go as 2, 2, 2, 1. An
    // empty stream still gets one empty last fragment.
    const Case cases[] = {
        {16384, 40000, true, {16378, 16378, 7244}},
        {0, 40000, true, {40000}}, // no limit
        {-1, 40000, false, {}},
        {1, 40000, false, {}},
        {7, 40000, false, {}},
        {8, 7, true, {2, 2, 2, 1}},
        {16385, 40000, true, {16378, 16378, 7244}}, // rounded down to even
        {40006, 40000, true, {40000}},
        {16384, 0, true, {0}},
        {26, 68, true, {20, 20, 20, 8}, true}, // a C-ECHO-RQ command set
        {0, 68, true, {68}, true},
        {7, 68, false, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> dataSet(c.size);
        for (std::size_t i = 0; i < c.size; ++i)
            dataSet[i] = static_cast<BYTE>(i * 7);
        // A leading marker byte shows that PDUs are appended after what is already there, and that
        // a failure appends nothing.
        std::vector<BYTE> out{0xAA};
        EXPECT_EQ(AppendFragmentPDUs(out, 5, c.peerMax, c.command, dataSet), c.ok) << c.peerMax;
        if (!c.ok) {
            EXPECT_EQ(out.size(), 1u);
            continue;
        }
        // Drops the marker byte before splitting.
        MCNetData data(std::vector<BYTE>(out.begin() + 1, out.end()));
        const std::vector<Pdv> pdvs = SplitPDUs(&data);
        ASSERT_EQ(pdvs.size(), c.fragments.size()) << c.peerMax;
        for (std::size_t i = 0; i < pdvs.size(); ++i) {
            EXPECT_EQ(pdvs[i].fragment.size(), c.fragments[i]);
            EXPECT_EQ(pdvs[i].pcid, 5);
            if (c.command)
                EXPECT_EQ(pdvs[i].control, i + 1 == pdvs.size() ? PDV_COMMAND_LAST : PDV_COMMAND_MORE);
            else
                EXPECT_EQ(pdvs[i].control, i + 1 == pdvs.size() ? PDV_DATA_LAST : PDV_DATA_MORE);
        }
        EXPECT_EQ(Joined(pdvs, c.command), dataSet);
    }
}

TEST(MCNetRequestTest, CreateDataSetsAreFragmentedToo)
{
    MCNetFieldArray command;
    MCNetFieldArray dataSet;
    const auto block =
        MCNetNCreateSCU(MCNGetPrintData()).BuildFilmSessionRQ(NET_IMPLICIT_LITTLE, 1, 26, command, dataSet);
    ASSERT_TRUE(block);
    const std::vector<Pdv> pdvs = SplitPDUs(block.get());
    ASSERT_EQ(pdvs.size(), 7u); // the 72-byte command, then 54 bytes of data set, in fragments of 20
    EXPECT_EQ(pdvs[0].control, PDV_COMMAND_MORE);
    EXPECT_EQ(pdvs[3].control, PDV_COMMAND_LAST);
    EXPECT_EQ(pdvs[3].fragment.size(), 12u);
    EXPECT_EQ(pdvs[6].control, PDV_DATA_LAST);
    EXPECT_EQ(pdvs[6].fragment.size(), 14u);

    MCNetFieldArray c2;
    MCNetFieldArray d2;
    // With a peer maximum of 6, below the 8 that leaves any fragment room, and an empty film
    // session UID, the film box build returns nothing.
    EXPECT_FALSE(MCNetNCreateSCU(MCNGetPrintData()).BuildFilmBoxRQ(NET_IMPLICIT_LITTLE, 1, 6, QString(), c2, d2));
}

TEST(MCNetRequestTest, ActionAndDeleteNameTheirObject)
{
    MCNetFieldArray actionCommand;
    const auto action = MCNetNActionSCU().BuildPrintRQ(7, 0, QStringLiteral("1.2.840.10008.5.1.1.2"),
                                                       QStringLiteral("1.2.3.4.5"), actionCommand);
    MCNetFieldArray deleteCommand;
    const auto del = MCNetNDeleteSCU().BuildDeleteRQ(8, 0, QStringLiteral("1.2.840.10008.5.1.1.1"),
                                                     QStringLiteral("1.2.3.4.6"), deleteCommand);
    ASSERT_TRUE(action);
    ASSERT_TRUE(del);
    DataSetBytes a;
    // 88 = 30 for the padded class UID, 10 for each of three 2-byte elements, 18 for the padded
    // instance UID and 10 for (0000,1008), which only the action carries.
    CommandStart(a, 30 + 10 + 10 + 10 + 18 + 10)
        .ImplicitHeader(0x0000, 0x0003, 22)
        .Raw(Uid("1.2.840.10008.5.1.1.2"))
        .ImplicitHeader(0x0000, 0x0100, 2)
        .U16(0x0130)
        .ImplicitHeader(0x0000, 0x0110, 2)
        .U16(7)
        .ImplicitHeader(0x0000, 0x0800, 2)
        .U16(0x0101)
        .ImplicitHeader(0x0000, 0x1001, 10)
        .Raw(Uid("1.2.3.4.5"))
        .ImplicitHeader(0x0000, 0x1008, 2)
        .U16(1);
    // With peer maximum 0 the command goes in one PDU, built here by PDataPDU from the test
    // utilities.
    EXPECT_EQ(action->m_Bytes, PDataPDU(PDV_COMMAND_LAST, a.Vector()));
    DataSetBytes d;
    // The same layout as the action, with command field 0x0150 and no (0000,1008): 78 bytes.
    CommandStart(d, 30 + 10 + 10 + 10 + 18)
        .ImplicitHeader(0x0000, 0x0003, 22)
        .Raw(Uid("1.2.840.10008.5.1.1.1"))
        .ImplicitHeader(0x0000, 0x0100, 2)
        .U16(0x0150)
        .ImplicitHeader(0x0000, 0x0110, 2)
        .U16(8)
        .ImplicitHeader(0x0000, 0x0800, 2)
        .U16(0x0101)
        .ImplicitHeader(0x0000, 0x1001, 10)
        .Raw(Uid("1.2.3.4.6"));
    EXPECT_EQ(del->m_Bytes, PDataPDU(PDV_COMMAND_LAST, d.Vector()));
}

namespace {

// An image data set as the print command makes it: 8-bit gray, one native frame whose
// Pixel Data element announces the frame padded to even length.
class ImageData : public CTagArray
{
public:
    // With withFrame false, the Pixel Data element still announces rows × columns bytes but holds
    // no frame.
    ImageData(int rows, int columns, bool withFrame)
    {
        Put(0x0028, 0x0002, Le16(1));
        Put(0x0028, 0x0004, "MONOCHROME2 ");
        Put(0x0028, 0x0010, Le16(rows));
        Put(0x0028, 0x0011, Le16(columns));
        Put(0x0028, 0x0100, Le16(8));
        Put(0x0028, 0x0101, Le16(8));
        Put(0x0028, 0x0102, Le16(7));
        // Pixel Representation left out: an element the image lacks is not sent
        auto* pixels = new CDicomTag7FE0;
        const int size = rows * columns;
        if (withFrame) {
            // The frame holds 0, 1, 2 and so on, so the sent pixel bytes can be checked one by
            // one.
            auto* frame = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(size)));
            for (int i = 0; i < size; ++i)
                frame[i] = static_cast<BYTE>(i);
            pixels->AddFrame(frame, size);
        }
        // Padded to even: a 15-byte frame announces 16.
        pixels->m_Data.m_dwLength = static_cast<DWORD>(size + size % 2);
        CDicomTag* tag = pixels;
        EXPECT_TRUE(AppendTag(&tag));
    }

private:
    // Two bytes, low byte first. The values used here fit in 16 bits.
    static std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
    void Put(WORD group, WORD element, const std::string& value)
    {
        // The tag gets the string's own bytes and length, so padding such as the trailing space of
        // MONOCHROME2 is kept.
        CDicomTag* tag = new CDicomTag(group, element, static_cast<DWORD>(value.size()),
                                       reinterpret_cast<const BYTE*>(value.data()));
        EXPECT_TRUE(AppendTag(&tag));
    }
};

} // namespace

TEST(MCNetRequestTest, ImageBoxCarriesTheImageInFragments)
{
    const ImageData image(3, 5, true); // 15 bytes: odd
    struct Case
    {
        const char* name;
        const char* classUID;
        WORD sequence;
        BYTE mode;
        int peerMax;
    };
    // No limit, a 64-byte maximum and a 30-byte maximum. The 30-byte case leaves 24-byte
    // fragments, so both command and data set span several PDVs.
    const Case cases[] = {
        {"GrayImplicit", "1.2.840.10008.5.1.1.4", 0x0110, NET_IMPLICIT_LITTLE, 0},
        {"ColorExplicit", "1.2.840.10008.5.1.1.4.1", 0x0111, NET_EXPLICIT_LITTLE, 64},
        {"GrayBig", "1.2.840.10008.5.1.1.4", 0x0110, NET_EXPLICIT_BIG, 30},
    };
    for (const Case& c : cases) {
        MCNetFieldArray command;
        MCNetFieldArray dataSet;
        const auto block = MCNetNSetSCU().BuildImageBoxRQ(c.mode, 11, 3, c.peerMax, QString::fromLatin1(c.classUID),
                                                          QStringLiteral("1.2.3.9"), &image, 2, command, dataSet);
        ASSERT_TRUE(block) << c.name;
        const std::vector<Pdv> pdvs = SplitPDUs(block.get());
        ASSERT_GE(pdvs.size(), 2u);
        for (const Pdv& p : pdvs) {
            EXPECT_EQ(p.pcid, 3);
            if (c.peerMax) { // the command too: the peer takes no longer PDU
                EXPECT_LE(p.fragment.size() + 6, static_cast<std::size_t>(c.peerMax));
            }
        }
        const std::vector<BYTE> commandBytes = Joined(pdvs, true);
        MCNetFieldArray sentCommand;
        // The command is decoded as implicit little endian in every mode. Only the data set
        // follows c.mode.
        ASSERT_TRUE(sentCommand.Decode(NET_IMPLICIT_LITTLE, commandBytes.data(), commandBytes.size()));
        EXPECT_EQ(ValueOf(sentCommand.Find(0x0000, 0x0003)), Uid(c.classUID));
        EXPECT_EQ(ValueOf(sentCommand.Find(0x0000, 0x1001)), Uid("1.2.3.9"));
        const std::vector<BYTE> bytes = DataSetOf(pdvs);
        MCNetFieldArray sent;
        ASSERT_TRUE(sent.Decode(c.mode, bytes.data(), bytes.size())) << c.name;
        ASSERT_EQ(sent.GetCount(), 2u);
        // The 2 passed to the builder comes back as (2020,0010).
        EXPECT_EQ(ValueOf(sent.Find(0x2020, 0x0010)), std::string("\2\0", 2));
        const MCNetField* sequence = sent.Find(0x2020, c.sequence);
        ASSERT_NE(sequence, nullptr) << c.name;
        ASSERT_EQ(sequence->m_arrItems.size(), 1u);
        const std::vector<MCNetField>& elements = sequence->m_arrItems[0].m_arrItems;
        // A colour image box also says that its pixels are interleaved: Planar Configuration 0.
        const bool color = c.sequence == 0x0111;
        // Group 0028 elements of the item, in order, then Pixel Data (7FE0,0010). The builder adds
        // 0034 although the image lacks it, and 0103 is absent from the image, so it is not sent.
        std::vector<WORD> order{0x0002, 0x0004, 0x0010, 0x0011, 0x0034, 0x0100, 0x0101, 0x0102, 0x0010};
        if (color)
            order.insert(order.begin() + 2, 0x0006);
        ASSERT_EQ(elements.size(), order.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            EXPECT_EQ(elements[i].m_nElement, order[i]) << i;
        if (color) {
            EXPECT_STREQ(elements[2].m_szVR, "US");
            EXPECT_EQ(ValueOf(&elements[2]), std::string("\0\0", 2));
        }
        // The added 0034 value is 1\1, padded with a space to even length.
        EXPECT_EQ(ValueOf(&elements[color ? 5 : 4]), "1\\1 ");
        const MCNetField& pixels = elements.back();
        // Pixel Data stays the last element of the item.
        EXPECT_EQ(pixels.m_nGroup, 0x7FE0);
        std::string expected;
        for (int i = 0; i < 15; ++i)
            expected.push_back(static_cast<char>(i));
        expected.push_back(' '); // the pad of an odd value
        EXPECT_EQ(ValueOf(&pixels), expected);
        if (c.mode != NET_IMPLICIT_LITTLE) {
            // Only the explicit modes carry a VR on the wire.
            EXPECT_STREQ(pixels.m_szVR, "OB");
        }
    }
}

TEST(MCNetRequestTest, ImageBoxWithoutFramesOrRoomFails)
{
    const ImageData image(2, 2, false);
    MCNetFieldArray command;
    MCNetFieldArray dataSet;
    const auto block = MCNetNSetSCU().BuildImageBoxRQ(NET_EXPLICIT_LITTLE, 1, 1, 0,
                                                      QStringLiteral("1.2.840.10008.5.1.1.4"), QStringLiteral("1.2"),
                                                      &image, 1, command, dataSet);
    ASSERT_TRUE(block);
    const std::vector<BYTE> bytes = DataSetOf(SplitPDUs(block.get()));
    MCNetFieldArray sent;
    ASSERT_TRUE(sent.Decode(NET_EXPLICIT_LITTLE, bytes.data(), bytes.size()));
    // The image has no frame, yet the request is still built, with an empty Pixel Data element as
    // the last item element.
    const MCNetField& pixels = sent.Find(0x2020, 0x0110)->m_arrItems.at(0).m_arrItems.back();
    EXPECT_EQ(pixels.m_nGroup, 0x7FE0);
    EXPECT_EQ(pixels.GetValueLength(), 0u);

    // Maxima of 1, 6 and 7 leave no even fragment room, so each build returns nothing.
    for (int peerMax : {1, 6, 7}) {
        MCNetFieldArray c2;
        MCNetFieldArray d2;
        EXPECT_FALSE(MCNetNSetSCU().BuildImageBoxRQ(NET_IMPLICIT_LITTLE, 1, 1, peerMax, QStringLiteral("1.2"),
                                                    QStringLiteral("1.3"), &image, 1, c2, d2))
            << peerMax;
    }
}
