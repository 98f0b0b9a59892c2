/*
 * Checks how the echo reader and the two N readers judge a block of received bytes: it holds one
 * whole response, it is still incomplete, or it can never become one. Helpers encode commands and
 * data sets with MCNetFieldArray and wrap them with PDataPDU. Where lengths must disagree with the
 * bytes behind them, the helpers lay out PDU headers and items by hand with DataSetBytes. ReadEcho
 * and ReadN each make a fresh reader, pass it the whole block, and return its result with its
 * m_bNeedMore flag, so one table compares all three readers on the same inputs. Later tests cut
 * blocks at every offset, split a data set over two PDUs, check that status and data sets reach
 * the caller, and replay two recorded server answers.
 */
#include "netprint/MCNetCEchoSCU.h"
#include "netprint/MCNetNCreateSCU.h"
#include "netprint/MCNetNSetSCU.h"
#include "netprint/PDataTF.h"

#include "NetTestUtil.h"
#include "PeerRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Encodes in the given mode, implicit little endian by default. A failed encode records a test
// failure without stopping the test, and whatever out then holds is returned.
std::vector<BYTE> Encoded(MCNetFieldArray& list, BYTE mode = NET_IMPLICIT_LITTLE)
{
    std::vector<BYTE> out;
    EXPECT_TRUE(list.Encode(mode, out));
    return out;
}

// Every field added this way lies in group 0x0000, the group of all the command fields built here.
void AddUS(MCNetFieldArray& list, WORD element, WORD value)
{
    MCNetField f;
    f.SetUS(0x0000, element, value);
    list.Add(f);
}

// The fields go in this order: a UID chosen by the command value, the command, the value 1 at
// element 0x0120, the data set type, and the status last. statusOf3 below relies on the status
// being last. A block built with type 0x0101 is whole without a data set (kEchoOk), while 0x0102
// makes the N readers wait for one (CreateCommandOnly).
std::vector<BYTE> ResponseCommand(WORD command, WORD status, WORD dataSetType)
{
    MCNetFieldArray list;
    MCNetField uid;
    uid.SetText(0x0000, 0x0002, command == 0x8030 ? "1.2.840.10008.1.1" : "1.2.840.10008.5.1.1.1");
    list.Add(uid);
    AddUS(list, 0x0100, command);
    AddUS(list, 0x0120, 1);
    AddUS(list, 0x0800, dataSetType);
    AddUS(list, 0x0900, status);
    // An empty field at tag (0000,0000) goes before all the others, so it is the first one
    // encoded.
    list.AddFront(MCNetField(0x0000, 0x0000));
    return Encoded(list);
}

// "BLUE FILM" has 9 characters; the later tests read it back as "BLUE FILM " with one padding
// blank, an even 10.
std::vector<BYTE> FilmSessionDataSet()
{
    MCNetFieldArray list;
    MCNetField f;
    f.SetText(0x2000, 0x0010, "1");
    list.Add(f);
    f.SetText(0x2000, 0x0030, "BLUE FILM");
    list.Add(f);
    return Encoded(list);
}

// These whole blocks are shared by several tests. kCreate is the create command PDU followed by
// its data set in a PDU of its own.
const std::vector<BYTE> kEchoOk = PDataPDU(PDV_COMMAND_LAST, ResponseCommand(0x8030, 0x0000, 0x0101));
const std::vector<BYTE> kEchoRefused = PDataPDU(PDV_COMMAND_LAST, ResponseCommand(0x8030, 0x0110, 0x0101));
const std::vector<BYTE> kCreateCommand = PDataPDU(PDV_COMMAND_LAST, ResponseCommand(0x8140, 0x0000, 0x0102));
const std::vector<BYTE> kCreateData = PDataPDU(PDV_DATA_LAST, FilmSessionDataSet());
const std::vector<BYTE> kCreate = Concat(kCreateCommand, kCreateData);
// These bytes make up the AbortFirst case, in which every reader fails without asking for more
// bytes.
const std::vector<BYTE> kAbort = {0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00};

// Both items in one PDU.
std::vector<BYTE> TwoItemsInOnePDU()
{
    const std::vector<BYTE> command = ResponseCommand(0x8140, 0x0000, 0x0102);
    const std::vector<BYTE> data = FilmSessionDataSet();
    // The PDU length counts both items. Each item adds a 4-byte item length plus the two bytes
    // U8(1) and the PDV control byte, so 12 in all on top of the two fragments. Each item length
    // is its fragment plus those 2 bytes. For example, a 60-byte command and a 30-byte data set
    // give a PDU length of 102, with item lengths 62 and 32.
    DataSetBytes b;
    b.U8(0x04)
        .U8(0)
        .BE32(static_cast<std::uint32_t>(command.size() + data.size() + 12))
        .BE32(static_cast<std::uint32_t>(command.size() + 2))
        .U8(1)
        .U8(PDV_COMMAND_LAST)
        .Append(command)
        .BE32(static_cast<std::uint32_t>(data.size() + 2))
        .U8(1)
        .U8(PDV_DATA_LAST)
        .Append(data);
    return b.Vector();
}

// The echo response's command cut into two items of one PDU.
std::vector<BYTE> CommandInTwoItemsOfOnePDU()
{
    const std::vector<BYTE> command = ResponseCommand(0x8030, 0x0000, 0x0101);
    // The command is cut after its first 9 bytes, so neither item holds a whole command and the
    // reader must join them before decoding.
    const std::vector<BYTE> head(command.begin(), command.begin() + 9);
    const std::vector<BYTE> tail(command.begin() + 9, command.end());
    DataSetBytes b;
    // The PDU length is the command size plus 12 for the two item headers, counted as in
    // TwoItemsInOnePDU.
    b.U8(0x04)
        .U8(0)
        .BE32(static_cast<std::uint32_t>(command.size() + 12))
        .BE32(static_cast<std::uint32_t>(head.size() + 2))
        .U8(1)
        .U8(PDV_COMMAND_MORE)
        .Append(head)
        .BE32(static_cast<std::uint32_t>(tail.size() + 2))
        .U8(1)
        .U8(PDV_COMMAND_LAST)
        .Append(tail);
    return b.Vector();
}

// A PDU whose header and item are as given, followed by the fragment.
std::vector<BYTE> RawPDU(std::uint32_t pduLength, std::uint32_t itemLength, const std::vector<BYTE>& fragment)
{
    // Both lengths are written exactly as given, so the table can state lengths that contradict
    // the bytes after them. After the 6-byte PDU header, the body is always 4 + 2 + fragment bytes
    // long. RawPDU(7, 1, {0}) thus has a matching PDU length of 7, but an item length of 1 that is
    // too short for the item's own 2 header bytes.
    return DataSetBytes()
        .U8(0x04)
        .U8(0)
        .BE32(pduLength)
        .BE32(itemLength)
        .U8(1)
        .U8(PDV_COMMAND_LAST)
        .Append(fragment)
        .Vector();
}

// Pairs what a reader returned with the m_bNeedMore it was left with; the tests expect that flag
// to be 1 or 0.
struct ReadResult
{
    bool ok;
    BYTE needMore;
};

// A new reader is made for every call, so no m_bNeedMore or partial input carries over from an
// earlier block. The interrupt flag stays false.
ReadResult ReadEcho(const std::vector<BYTE>& block)
{
    std::atomic<bool> interrupt{false};
    MCNetCEchoSCU reader;
    MCNetFieldArray command;
    const bool ok = reader.ReadResponse(block.data(), block.size(), interrupt, command);
    return {ok, reader.m_bNeedMore};
}

// The film session reader (oneItemPerPDU false) or the image box reader (true); both read any
// packing of the values now, so the two columns of the table agree.
ReadResult ReadN(const std::vector<BYTE>& block, bool oneItemPerPDU, std::size_t* dataSets = nullptr,
                 WORD* status = nullptr)
{
    std::atomic<bool> interrupt{false};
    MCNetFieldArray command;
    std::vector<MCNetFieldArray> lists;
    // The status starts at 0xFFFF so a caller can see whether the reader wrote one;
    // BlocksCutAtEveryOffsetAskForMore expects it to become 0x0000.
    WORD s = 0xFFFF;
    bool ok = false;
    BYTE needMore = 0;
    if (oneItemPerPDU) {
        MCNetNSetSCU reader;
        ok = reader.ReadResponse(block.data(), block.size(), interrupt, NET_IMPLICIT_LITTLE, command, lists, s);
        needMore = reader.m_bNeedMore;
    } else {
        MCNetNCreateSCU reader{MCNGetPrintData()};
        ok = reader.ReadResponse(block.data(), block.size(), interrupt, NET_IMPLICIT_LITTLE, command, lists, s);
        needMore = reader.m_bNeedMore;
    }
    // Both outputs are optional: the number of data sets read, and the status. Each is skipped
    // when its pointer is null.
    if (dataSets)
        *dataSets = lists.size();
    if (status)
        *status = s;
    return {ok, needMore};
}

} // namespace

TEST(MCNetResponseTest, ReadersJudgeWholeBlocks)
{
    // echo is empty for blocks the echo reader is never given. a and b are the expected results of
    // ReadN with oneItemPerPDU false and true.
    struct Case
    {
        const char* name;
        std::vector<BYTE> block;
        std::optional<ReadResult> echo;
        ReadResult a;
        ReadResult b;
    };
    const std::vector<BYTE> command = ResponseCommand(0x8030, 0x0000, 0x0101);
    { // a data set nested one level past the bound: the encoder refuses to write it

        MCNetField leaf;
        leaf.SetText(0x0008, 0x1150, "1");
        MCNetField current = leaf;
        // Each round copies current into a fresh item and that item into a fresh sequence, so
        // after 17 rounds the leaf lies under 17 sequence and item pairs.
        for (int i = 0; i < 17; ++i) {
            MCNetField item(0xFFFE, 0xE000);
            item.AddItem(NET_IMPLICIT_LITTLE, &current);
            MCNetField sequence(0x0008, 0x1140);
            sequence.AddItem(NET_IMPLICIT_LITTLE, &item);
            current = sequence;
        }
        MCNetFieldArray list;
        list.Add(current);
        std::vector<BYTE> bytes;
        EXPECT_FALSE(list.Encode(NET_IMPLICIT_LITTLE, bytes));
    }
    // The same 17 levels are written directly with explicit lengths. The leaf is an 8-byte header,
    // "1" and a padding zero, 10 bytes in all. Each level adds an 8-byte item header and an 8-byte
    // sequence header, so the data set ends up 10 + 17 × 16 = 282 bytes long.
    std::vector<BYTE> deepBytes = DataSetBytes().ImplicitHeader(0x0008, 0x1150, 2).Raw("1").U8(0).Vector();
    for (int i = 0; i < 17; ++i) {
        const std::vector<BYTE> item = DataSetBytes()
                                           .Tag(0xFFFE, 0xE000)
                                           .U32(static_cast<std::uint32_t>(deepBytes.size()))
                                           .Append(deepBytes)
                                           .Vector();
        deepBytes = DataSetBytes()
                        .ImplicitHeader(0x0008, 0x1140, static_cast<std::uint32_t>(item.size()))
                        .Append(item)
                        .Vector();
    }
    // The status is the last field encoded, and a US element takes 10 bytes (4 for the tag, 4 for
    // the length, 2 for the value), so cutting the last 10 bytes removes it. The replacement keeps
    // the same tag but states a length of 4.
    std::vector<BYTE> statusOf3 = command;
    statusOf3.erase(statusOf3.end() - 10, statusOf3.end());
    statusOf3 = Concat(statusOf3, DataSetBytes().ImplicitHeader(0x0000, 0x0900, 4).U32(0).Vector());
    // This command holds nothing but a status: no data set type and no other field.
    std::vector<BYTE> noDataSetType = DataSetBytes().ImplicitHeader(0x0000, 0x0900, 2).U16(0).Vector();

    // These are the three outcomes: a whole response, a request for more bytes, and a lasting
    // failure.
    const ReadResult yes{true, 0};
    const ReadResult more{false, 1};
    const ReadResult no{false, 0};
    // Incomplete blocks ask for more: empty ones, cut ones, and one whose PDU length reaches past
    // the bytes present. Blocks fail without asking for more when their lengths contradict each
    // other within the bytes already there, when extra bytes follow a response, or when their
    // contents are rejected.
    const Case cases[] = {
        {"EchoSuccess", kEchoOk, yes, yes, yes},
        {"EchoStatus0110", kEchoRefused, no, yes, yes}, // the N readers hand the status back
        {"AbortFirst", kAbort, no, no, no},
        {"Empty", {}, more, more, more},
        {"ElevenBytes", std::vector<BYTE>(kEchoOk.begin(), kEchoOk.begin() + 11), more, more, more},
        {"CreateWhole", kCreate, std::nullopt, yes, yes},
        {"CreateDataHalfThere", std::vector<BYTE>(kCreate.begin(), kCreate.end() - 20), std::nullopt, more, more},
        {"CreateCommandOnly", kCreateCommand, std::nullopt, more, more},  // its data set is still to come
        {"TwoItemsInOnePDU", TwoItemsInOnePDU(), std::nullopt, yes, yes}, // any packing, for every response
        {"CommandInTwoItemsOfOnePDU", CommandInTwoItemsOfOnePDU(), yes, yes, yes},
        {"PduLengthZero", RawPDU(0, 2, {}), no, no, no},
        {"PduLengthFive", RawPDU(5, 1, {}), no, no, no},
        {"ItemLengthZero", RawPDU(6, 0, {}), no, no, no},
        {"ItemLengthOne", RawPDU(7, 1, {0}), no, no, no},
        {"ItemLengthHuge", RawPDU(8, 0xFFFFFFFF, {0, 0}), no, no, no},
        {"ItemLongerThanPDU", RawPDU(8, 6, {0, 0}), no, no, no},
        {"PduLengthHuge", RawPDU(0xFFFFFFFF, 4, {0, 0}), more, more, more},
        {"ElementPastBuffer",
         PDataPDU(PDV_COMMAND_LAST, DataSetBytes().ImplicitHeader(0x0000, 0x0900, 0xFFFFFFF0u).U16(0).Vector()), no, no,
         no},
        {"StatusOfFourBytes", PDataPDU(PDV_COMMAND_LAST, statusOf3), no, no, no},
        {"NoDataSetType", PDataPDU(PDV_COMMAND_LAST, noDataSetType), no, no, no},
        {"DataNestedTooDeep", Concat(kCreateCommand, PDataPDU(PDV_DATA_LAST, deepBytes)), std::nullopt, no, no},
        {"GarbageAfterResponse", Concat(kEchoOk, {0x01, 0x02}), no, no, no},
    };
    for (const Case& c : cases) {
        if (c.echo) { // the echo reader only ever sees echo responses
            const ReadResult echo = ReadEcho(c.block);
            EXPECT_EQ(echo.ok, c.echo->ok) << c.name << " echo";
            EXPECT_EQ(echo.needMore, c.echo->needMore) << c.name << " echo";
        }
        // Both N readers get every block, pure echo responses included, and every row expects the
        // same outcome from both.
        const ReadResult a = ReadN(c.block, false);
        EXPECT_EQ(a.ok, c.a.ok) << c.name << " A";
        EXPECT_EQ(a.needMore, c.a.needMore) << c.name << " A";
        const ReadResult b = ReadN(c.block, true);
        EXPECT_EQ(b.ok, c.b.ok) << c.name << " B";
        EXPECT_EQ(b.needMore, c.b.needMore) << c.name << " B";
    }
}

TEST(MCNetResponseTest, BlocksCutAtEveryOffsetAskForMore)
{
    // Every proper prefix, from 1 byte to one short of the end, must fail with m_bNeedMore set to
    // 1. The empty prefix is the table's Empty case.
    for (const std::vector<BYTE>* full : {&kEchoOk, &kCreate}) {
        for (std::size_t cut = 1; cut < full->size(); ++cut) {
            const std::vector<BYTE> part(full->begin(), full->begin() + cut);
            if (full == &kEchoOk) {
                const ReadResult echo = ReadEcho(part);
                EXPECT_FALSE(echo.ok) << cut;
                EXPECT_EQ(echo.needMore, 1) << cut;
            }
            for (bool oneItem : {false, true}) {
                const ReadResult r = ReadN(part, oneItem);
                EXPECT_FALSE(r.ok) << cut;
                EXPECT_EQ(r.needMore, 1) << cut;
            }
        }
    }
    // The uncut blocks must still read. The create block gives one data set, and its status
    // replaces the starting 0xFFFF with 0x0000.
    EXPECT_TRUE(ReadEcho(kEchoOk).ok);
    std::size_t lists = 0;
    WORD status = 0xFFFF;
    const ReadResult whole = ReadN(kCreate, false, &lists, &status);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(lists, 1u);
    EXPECT_EQ(status, 0x0000);
}

TEST(MCNetResponseTest, FragmentsOfOneDataSetAreJoined)
{
    const std::vector<BYTE> data = FilmSessionDataSet();
    // The data set is cut after 7 bytes, inside the 8-byte header of its first element, so neither
    // fragment decodes on its own.
    const std::vector<BYTE> first(data.begin(), data.begin() + 7);
    const std::vector<BYTE> rest(data.begin() + 7, data.end());
    // The command PDU comes first, then the two fragments, marked PDV_DATA_MORE and PDV_DATA_LAST,
    // which the readers must join into one data set.
    const std::vector<BYTE> block = Concat(Concat(kCreateCommand, PDataPDU(PDV_DATA_MORE, first)),
                                           PDataPDU(PDV_DATA_LAST, rest));
    for (bool oneItem : {false, true}) {
        std::size_t lists = 0;
        EXPECT_TRUE(ReadN(block, oneItem, &lists).ok);
        EXPECT_EQ(lists, 1u);
        // Without the last fragment the response is unfinished, so the readers ask for more.
        const std::vector<BYTE> upToFirst = Concat(kCreateCommand, PDataPDU(PDV_DATA_MORE, first));
        const ReadResult r = ReadN(upToFirst, oneItem);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.needMore, 1);
    }
}

TEST(MCNetResponseTest, StatusAndDataSetsReachTheCaller)
{
    std::atomic<bool> interrupt{false};
    // The status is non-zero but a data set still follows. The reader returns true, hands back
    // 0xB605 and parses the data set anyway.
    const std::vector<BYTE> block = Concat(PDataPDU(PDV_COMMAND_LAST, ResponseCommand(0x8140, 0xB605, 0x0102)),
                                           kCreateData);
    MCNetNCreateSCU reader{MCNGetPrintData()};
    MCNetFieldArray command;
    std::vector<MCNetFieldArray> lists;
    WORD status = 0;
    EXPECT_TRUE(
        reader.ReadResponse(block.data(), block.size(), interrupt, NET_IMPLICIT_LITTLE, command, lists, status));
    EXPECT_EQ(status, 0xB605);
    ASSERT_EQ(lists.size(), 1u);
    // The value comes back padded to an even 10 characters with a trailing blank.
    EXPECT_EQ(ValueOf(lists[0].Find(0x2000, 0x0030)), "BLUE FILM ");
    EXPECT_NE(command.Find(0x0000, 0x0120), nullptr);

    // An interrupted walk stops before the first item.
    interrupt = true;
    MCNetFieldArray c2;
    std::vector<MCNetFieldArray> l2;
    EXPECT_FALSE(reader.ReadResponse(block.data(), block.size(), interrupt, NET_IMPLICIT_LITTLE, c2, l2, status));
    EXPECT_EQ(c2.GetCount(), 0u);
}

namespace {

std::vector<BYTE> ReadFixture(const char* name)
{
    // The file is read one byte at a time. A missing file records a failure and yields an empty
    // vector, on which the caller's ASSERT_FALSE then stops.
    const std::string path = TestPath(std::string("netprint/data/") + name);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::vector<BYTE> bytes;
    if (!file)
        return bytes;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<BYTE>(c));
    std::fclose(file);
    return bytes;
}

} // namespace

// Answers of the print server to an N-GET of the printer and an N-CREATE of a film session,
// captured by capture_print_responses.py. Its command and data set come in PDUs of their
// own, with a data set type of 0001H.
TEST(MCNetResponseTest, ReadsThePrintServersAnswers)
{
    for (const char* name : {"dcmprscp_nget_rsp.bin", "dcmprscp_ncreate_rsp.bin"}) {
        SCOPED_TRACE(name);
        const std::vector<BYTE> block = ReadFixture(name);
        ASSERT_FALSE(block.empty());
        std::atomic<bool> interrupt{false};
        MCNetNCreateSCU reader{MCNGetPrintData()};
        MCNetFieldArray command;
        std::vector<MCNetFieldArray> lists;
        WORD status = 0xFFFF;
        ASSERT_TRUE(
            reader.ReadResponse(block.data(), block.size(), interrupt, NET_IMPLICIT_LITTLE, command, lists, status));
        EXPECT_EQ(status, 0x0000);
        ASSERT_EQ(lists.size(), 1u);
        // One reader is reused for every cut, with fresh output lists each time, and each shorter
        // prefix must leave m_bNeedMore at 1.
        for (std::size_t cut = 1; cut < block.size(); ++cut) {
            MCNetFieldArray c2;
            std::vector<MCNetFieldArray> l2;
            EXPECT_FALSE(reader.ReadResponse(block.data(), cut, interrupt, NET_IMPLICIT_LITTLE, c2, l2, status));
            EXPECT_EQ(reader.m_bNeedMore, 1) << cut;
        }
        if (std::strstr(name, "nget")) {
            EXPECT_EQ(ValueOf(lists[0].Find(0x2110, 0x0010)), "NORMAL");
            // Dump writes one tab-separated line per field (group, element, VR, length, value)
            // ending in CRLF. "NORMAL" has 6 characters, so it needs no padding.
            EXPECT_TRUE(lists[0].Dump().contains(QStringLiteral("          2110\t 0010\t CS\t 6\t NORMAL\r\n")));
        } else {
            EXPECT_FALSE(ValueOf(command.Find(0x0000, 0x1000)).empty()); // the new film session
            EXPECT_EQ(ValueOf(lists[0].Find(0x2000, 0x0030)), "BLUE FILM ");
        }
        const QString dump = command.Dump();
        // The status field dumps as a US of length 2 with the value 0H.
        EXPECT_TRUE(dump.contains(QStringLiteral("          0000\t 0900\t US\t 2\t 0H\r\n"))) << dump.toStdString();
    }
}
