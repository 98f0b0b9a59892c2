// Print sessions against the scripted peer: statuses, refusals, broken and late responses.
#include "netprint/MCPrintSCU.h"

#include "netprint/PDataTF.h"

#include "NetServiceTestUtil.h"
#include "NetTestUtil.h"
#include "PrintSessionTestUtil.h"
#include "PrintScript.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>

using namespace std::chrono_literals;
using namespace printscript;

namespace {

// Each thread of this process has a directory under /proc/self/task on Linux, so the entry count
// is the thread count.
int ThreadCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Broken and late answers must fail fast here: every answer but the print action's has 1.5 s, the
// print action 5 s, and each test starts with one 4 x 3 grey image.
class PrintSessionTest : public NetTest
{
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // These run after the base setup, so they override its limits; single tests lower or raise
        // them again.
        NetEnvironment().limits.printReceive = 1500ms;
        NetEnvironment().limits.printOverall = 1500ms;
        NetEnvironment().limits.printAction = 5s;
        m_images.push_back(MakeGrayImage(4, 3, 1));
    }

    /// Runs the print against the peer; m_nFirstID is the message ID of the N-GET request.
    bool Print(ScriptedPeer& peer, const MCNGetPrintData& data = MCNGetPrintData(), MCNetFailure* pFailure = nullptr)
    {
        // A port of 0 marks a peer that did not start; the test then fails on later checks as
        // well.
        const int port = peer.Start();
        EXPECT_NE(port, 0);
        std::vector<const CTagArray*> images = Pointers(m_images);
        // Only RunPrintSCU is timed; 8 s is well past every limit set in SetUp, so exceeding it
        // means a wait that no limit ended.
        const auto start = std::chrono::steady_clock::now();
        const bool result = RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle,
                                        images, data, pFailure);
        m_elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(m_elapsed, 8s);
        // The peer must have played its whole script within 5 s of the client returning.
        EXPECT_TRUE(peer.WaitDone(5s));
        return result;
    }
    /// The Message ID of the first request: each association counts its own from 1.
    WORD NextID() const { return 1; }
    /// The log file must carry the result; returns its text.
    std::string LogWithResult(const char* pszResult)
    {
        // Exactly one log, whose name ends with " (PRINT-SCU) - " and the given result, e.g.
        // "Failed".
        const QStringList files = LogFiles();
        EXPECT_EQ(files.size(), 1);
        EXPECT_TRUE(!files.isEmpty()
                    && files.front().endsWith(QStringLiteral(" (PRINT-SCU) - %1.txt").arg(QLatin1String(pszResult))))
            << files.join(u'|').toStdString();
        return OnlyLog();
    }

    std::vector<PrintImage> m_images;
    std::chrono::steady_clock::duration m_elapsed{};
};

// The whole of OneFilm answered with success: the client must send exactly the scripted requests,
// in order, and number its DIMSE requests one after another.
TEST_F(PrintSessionTest, OneFilmTakesConsecutiveMessageIdsAndSucceeds)
{
    const std::vector<Step> steps = OneFilm();
    const WORD m = NextID();
    ScriptedPeer peer;
    Play(peer, steps, Responses(steps, m), steps.size());
    EXPECT_TRUE(Print(peer));
    EXPECT_TRUE(peer.ScriptOk());
    EXPECT_EQ(peer.ReceivedTypes(), Types(steps, steps.size()));

    std::vector<WORD> ids;
    // Only P-DATA-TF PDUs (type 4) whose first PDV is flagged PDV_COMMAND_LAST at byte 11, after
    // the 6-byte PDU header, the 4-byte item length and the context ID, are counted, so each
    // request gives its Message ID once, however many PDUs it spans.
    for (const Bytes& pdu : peer.Received())
        if (pdu.size() > 12 && pdu[0] == 4 && pdu[11] == PDV_COMMAND_LAST)
            ids.push_back(MessageIdOf(pdu));
    std::vector<WORD> expected;
    // One film takes seven DIMSE requests (N-GET, two N-CREATE, N-SET, N-ACTION, two N-DELETE), so
    // with m = 1 the IDs are 1 to 7.
    for (WORD i = 0; i <= 6; ++i)
        expected.push_back(static_cast<WORD>(m + i));
    EXPECT_EQ(ids, expected);

    const std::string log = LogWithResult("Succeeded");
    // The image goes into the first image box the film box listed, at position 1.
    ExpectLogInOrder(log, {"# Sending N-SET-RQ to AE Title \"PRINTER\"...\r\n",
                           "          0000\t 1001\t UI\t 10\t 1.2.3.4.1\r\n", "          2020\t 0010\t US\t 2\t 1\r\n",
                           "# Sending N-ACTION-RQ", "          0000\t 1001\t UI\t 10\t 1.2.3.200\r\n",
                           "    - A-RELEASE-AC was received from AE Title \"PRINTER\"\r\n"});
}

// One status case: the steps to send with the status each is answered with, whether RunPrintSCU
// must succeed, a line the log must hold, the display format and the number of images.
struct StatusCase
{
    const char* name;
    std::vector<Step> steps; ///< exactly what the client must send, answered as given
    bool result;
    const char* logLine;
    // Format 1 gives films of two image boxes, format 3 of four, as the cases below expect.
    int format = 1;
    int images = 1;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class PrintStatusTest : public PrintSessionTest, public ::testing::WithParamInterface<StatusCase>
{};

TEST_P(PrintStatusTest, GoesOnOrCleansUpAsTheStatusesSay)
{
    const StatusCase& c = GetParam();
    // The images are rebuilt from c.images, so a case can print none or several.
    m_images.clear();
    for (int i = 0; i < c.images; ++i)
        m_images.push_back(MakeGrayImage(4, 3, i + 1));
    ScriptedPeer peer;
    // Every step of the case is answered, with the status the case gives it.
    Play(peer, c.steps, Responses(c.steps, NextID()), c.steps.size());
    MCNGetPrintData data;
    data.nImageDisplayFormat = c.format;
    EXPECT_EQ(Print(peer, data), c.result);
    EXPECT_TRUE(peer.ScriptOk());
    // Nothing more than the steps: no request after the release, no abort.
    EXPECT_EQ(peer.ReceivedTypes(), Types(c.steps, c.steps.size()));
    const std::string log = LogWithResult(c.result ? "Succeeded" : "Failed");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
}

// Steps answered with the default status; a case writes {Rq::X, status} instead for a step
// answered otherwise. The cases show the clean-up order: a refused film box leaves only the film
// session to delete, a refused N-SET or N-ACTION leaves the film box and then the session, and a
// refused deletion after the N-ACTION still counts as printed.
const Step kAssociate{Rq::Associate};
const Step kNGet{Rq::NGet};
const Step kSession{Rq::FilmSession};
const Step kBox{Rq::FilmBox};
const Step kSet{Rq::NSet};
const Step kAction{Rq::NAction};
const Step kDeleteBox{Rq::DeleteBox};
const Step kDeleteSession{Rq::DeleteSession};
// Worked cases: FilmBoxWithTwoOfFour uses format 3, so a film box listing 2 boxes falls short of
// 4; NoImages creates and deletes a film session with no film box; ThreeImagesOnTwoFilms under
// format 1 prints a film of two boxes and a film of one.
const Step kRelease{Rq::Release};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Statuses, PrintStatusTest,
    ::testing::Values(
        StatusCase{"PrinterRefused", {kAssociate, {Rq::NGet, 0x0110}, kRelease}, false,
                   "# Error 0x0110: Processing failure\r\n"},
        StatusCase{"FilmSessionRefused", {kAssociate, kNGet, {Rq::FilmSession, 0x0213}, kRelease}, false,
                   "# Error 0x0213: Resource limitation\r\n"},
        StatusCase{"FilmBoxRefused",
                   {kAssociate, kNGet, kSession, {Rq::FilmBox, 0x0106}, kDeleteSession, kRelease}, false,
                   "# Error 0x0106: Invalid Attribute Value\r\n"},
        StatusCase{"ImageBoxRefused",
                   {kAssociate, kNGet, kSession, kBox, {Rq::NSet, 0x0106}, kDeleteBox, kDeleteSession, kRelease},
                   false, "# Error 0x0106: Invalid Attribute Value\r\n"},
        StatusCase{"PrintRefused",
                   {kAssociate, kNGet, kSession, kBox, kSet, {Rq::NAction, 0xC602}, kDeleteBox, kDeleteSession,
                    kRelease},
                   false, "# Error 0xC602: "},
        StatusCase{"FilmBoxDeletionRefused",
                   {kAssociate, kNGet, kSession, kBox, kSet, kAction, {Rq::DeleteBox, 0x0112}, kDeleteSession,
                    kRelease},
                   true, "# Printed; the printer's session could not be closed: The printer refused the N-DELETE-RQ: "
                         "error 0x0112, No such SOP instance\r\n"},
        StatusCase{"FilmSessionDeletionRefused",
                   {kAssociate, kNGet, kSession, kBox, kSet, kAction, kDeleteBox, {Rq::DeleteSession, 0x0110},
                    kRelease},
                   true, "# Error 0x0110: Processing failure\r\n"},
        StatusCase{"WarningsGoOn",
                   {kAssociate, {Rq::NGet, 0x0001}, {Rq::FilmSession, 0xB600}, {Rq::FilmBox, 0x0107},
                    {Rq::NSet, 0xB604}, {Rq::NAction, 0xB603}, {Rq::DeleteBox, 0x0116}, kDeleteSession, kRelease},
                   true, "# Warning 0xB600: Memory allocation not supported\r\n"},
        StatusCase{"PrinterAnswersWithACommandOnly",
                   {kAssociate, {Rq::NGet, 0x0000, 2, false}, kSession, kBox, kSet, kAction, kDeleteBox,
                    kDeleteSession, kRelease},
                   true, "    - N-GET-RSP was received"},
        StatusCase{"FilmSessionUnnamed", {kAssociate, kNGet, {Rq::FilmSession, 0, 2, true, false}, kRelease}, false,
                   "# The printer named no film session\r\n"},
        StatusCase{"FilmBoxUnnamed",
                   {kAssociate, kNGet, kSession, {Rq::FilmBox, 0, 2, true, false}, kDeleteSession, kRelease}, false,
                   "# The printer named no film box\r\n"},
        StatusCase{"FilmBoxWithoutImageBoxes",
                   {kAssociate, kNGet, kSession, {Rq::FilmBox, 0, 0}, kDeleteBox, kDeleteSession, kRelease}, false,
                   "# The printer listed 0 image boxes, expected 2\r\n"},
        StatusCase{"FilmBoxWithTwoOfFour",
                   {kAssociate, kNGet, kSession, {Rq::FilmBox, 0, 2}, kDeleteBox, kDeleteSession, kRelease}, false,
                   "# The printer listed 2 image boxes, expected 4\r\n", 3},
        StatusCase{"NoImages", {kAssociate, kNGet, kSession, kDeleteSession, kRelease}, true,
                   "    - A-RELEASE-AC was received", 1, 0},
        StatusCase{"ThreeImagesOnTwoFilms",
                   {kAssociate, kNGet, kSession, kBox, kSet, kSet, kAction, kDeleteBox, kBox, kSet, kAction,
                    kDeleteBox, kDeleteSession, kRelease},
                   true, "    - A-RELEASE-AC was received", 1, 3}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// ---- Broken exchanges: the session ends at once ----

const char* const kAbortedRequests[] = {"Association request", "N-GET request",    "N-CREATE request",
                                        "N-CREATE request",    "N-SET request",    "N-ACTION request",
                                        "N-DELETE request",    "N-DELETE request", "Release request"};

// The parameter k is the index in OneFilm of the step whose request the printer answers with an
// abort.
class PrintAbortTest : public PrintSessionTest, public ::testing::WithParamInterface<std::size_t>
{};

TEST_P(PrintAbortTest, EndsAtTheAbort)
{
    const std::size_t k = GetParam();
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    // The first k steps are answered, then the peer aborts in answer to the request of step k.
    Play(peer, steps, Responses(steps, NextID()), k);
    peer.Abort();
    // From the film box deletion on, the film is printed: an abort only ends the clean-up.
    const bool printed = k >= 6;
    MCNetFailure failure;
    EXPECT_EQ(Print(peer, MCNGetPrintData(), &failure), printed);
    // After an abort the client sends nothing: the peer has the requests of steps 0 to k and no
    // more.
    EXPECT_EQ(peer.ReceivedTypes(), Types(steps, k + 1));
    const std::string log = LogWithResult(printed ? "Succeeded" : "Failed");
    EXPECT_NE(log.find(std::string("### ") + kAbortedRequests[k] + " was aborted by the server\r\n"), std::string::npos)
        << log;
    // kAbortedRequests is indexed by the same step k.
    QString request = QString::fromLatin1(kAbortedRequests[k]);
    // Only a word whose second letter is lower case is lower-cased: "Association request" becomes
    // "association request" and "Release request" "release request", while "N-GET request" stays
    // as it is.
    if (request[1].isLower()) // "the association request", "the N-GET request"
        request[0] = request[0].toLower();
    const QString reason = QStringLiteral("The printer aborted the association in answer to the %1 (source: service "
                                          "provider, reason: not specified)")
                               .arg(request);
    // When printed, the reason carries the "Printed; ..." prefix before the abort's own words.
    EXPECT_EQ(failure.strReason.toStdString(),
              (printed ? QStringLiteral("Printed; the printer's session could not be closed: ") + reason : reason)
                  .toStdString());
}

// The range is 0 to 8, one case for each entry of kAbortedRequests.
INSTANTIATE_TEST_SUITE_P(EachStep, PrintAbortTest, ::testing::Range(std::size_t{0}, std::size_t{9}),
                         [](const auto& info) { return "Step" + std::to_string(info.param); });

/// Sequences nested nDepth deep, each holding one item, the innermost item empty.
Bytes NestedSequences(int nDepth)
{
    // Opens nDepth sequences (0008,1140), each holding one item, all of undefined length
    // (0xFFFFFFFF); then closes them with item and sequence delimiters of length 0. Depth 2 gives
    // sequence, item, sequence, item, then item end, sequence end twice; 17 is one past the 16
    // levels the client reads.
    DataSetBytes b;
    for (int i = 0; i < nDepth; ++i)
        b.ImplicitHeader(0x0008, 0x1140, 0xFFFFFFFF).ImplicitHeader(0xFFFE, 0xE000, 0xFFFFFFFF);
    for (int i = 0; i < nDepth; ++i)
        b.ImplicitHeader(0xFFFE, 0xE00D, 0).ImplicitHeader(0xFFFE, 0xE0DD, 0);
    return b.Vector();
}

/// A sequence of nItems empty items.
Bytes EmptyItems(std::uint32_t nItems)
{
    // Each empty item is an 8-byte header of length 0, and the sequence declares exactly nItems x
    // 8 bytes; the uint32 product wraps above 536870911 items. E.g. 10001 items give an 80008-byte
    // value, 80016 bytes in all, and 10002 elements and items counting the sequence.
    Bytes dataSet = DataSetBytes().ImplicitHeader(0x2010, 0x0510, nItems * 8).Vector();
    const Bytes item = DataSetBytes().Item(0).Vector();
    for (std::uint32_t i = 0; i < nItems; ++i)
        dataSet.insert(dataSet.end(), item.begin(), item.end());
    return dataSet;
}

/// The data set in PDUs of at most 60000 bytes of it each.
Bytes DataPdus(const Bytes& dataSet)
{
    // Every fragment but the last is PDV_DATA_MORE; an empty data set gives no PDU at all. E.g.
    // 80016 bytes give a 60000-byte PDU and a 20016-byte PDU marked last.
    constexpr std::size_t kFragment = 60000;
    Bytes pdus;
    for (std::size_t pos = 0; pos < dataSet.size(); pos += kFragment) {
        const std::size_t n = std::min(kFragment, dataSet.size() - pos);
        const Bytes fragment(dataSet.begin() + static_cast<std::ptrdiff_t>(pos),
                             dataSet.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pdus = Concat(pdus, PDataPDU(pos + n == dataSet.size() ? PDV_DATA_LAST : PDV_DATA_MORE, fragment));
    }
    return pdus;
}

// One broken answer: the peer plays OneFilm up to step, then answer replaces the printer's reply
// to that step's request; the client must fail, and the PDUs it sends must be the requests through
// step, plus an abort when abortSent and the type in lastSent when set.
struct BrokenCase
{
    const char* name;
    std::size_t step; ///< the step of OneFilm() whose answer the case gives
    std::function<void(ScriptedPeer&, const Bytes& answer, WORD id)> answer;
    const char* logLine;
    bool abortSent;               ///< the client ends with an A-ABORT
    int lastSent = 0;             ///< the type of a PDU the client ends with instead (0: none)
    const char* reason = nullptr; ///< the reason the user is given; null: not checked
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

class PrintBrokenTest : public PrintSessionTest, public ::testing::WithParamInterface<BrokenCase>
{};

TEST_P(PrintBrokenTest, FailsWithoutHanging)
{
    const BrokenCase& c = GetParam();
    const std::vector<Step> steps = OneFilm();
    const WORD m = NextID();
    const std::vector<Bytes> responses = Responses(steps, m);
    ScriptedPeer peer;
    // The steps before c.step are answered as scripted.
    Play(peer, steps, responses, c.step);
    // Step 0, the association, has no Message ID, so step s carries m + s - 1; e.g. the N-SET at
    // step 4 is answered with ID 4.
    c.answer(peer, responses[c.step], static_cast<WORD>(m + c.step - 1));
    MCNetFailure failure;
    EXPECT_FALSE(Print(peer, MCNGetPrintData(), &failure));
    // The client must have sent the request of step c.step and nothing after it except what the
    // case adds.
    std::vector<int> expected = Types(steps, c.step + 1);
    if (c.abortSent)
        expected.push_back(7);
    if (c.lastSent)
        expected.push_back(c.lastSent);
    EXPECT_EQ(peer.ReceivedTypes(), expected);
    const std::string log = LogWithResult("Failed");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    if (c.reason) {
        EXPECT_EQ(failure.strReason, QString::fromUtf8(c.reason));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PrintBrokenTest,
    ::testing::Values(
        BrokenCase{"DataSetAnnouncedButNeverSent", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD id) { p.Send(CommandPdu(0x8110, id, 0, true)); },
                   "# Service time-out\r\n\r\n", true},
        BrokenCase{"AnswersAnotherMessage", 4,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // An N-SET-RSP command field, but answering a Message ID 99 past the
                       // request's, so it answers no request sent.
                       p.Send(CommandPdu(0x8120, static_cast<WORD>(id + 99), 0, false));
                   },
                   "    - N-SET-RSP was expected, unknown response was received\r\n", true},
        BrokenCase{"AnswersWithAnotherCommand", 5,
                   [](ScriptedPeer& p, const Bytes&, WORD id) { p.Send(CommandPdu(0x8120, id, 0, false)); },
                   "    - N-ACTION-RSP was expected, unknown response was received\r\n", true, 0,
                   "The printer's answer to the N-ACTION-RQ is not its N-ACTION-RSP"},
        BrokenCase{"PduLengthOverTheMaximumMidResponse", 3,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // A film box response command is sent whole, then a further PDU whose
                       // header is the case's subject; the client must call the exchange an
                       // unknown response and abort instead of waiting for the length that header
                       // announces.
                       p.Send(Concat(CommandPdu(0x8140, id, 0, true, "1.2.3.200"),
                                     {4, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8, 1, 2}));
                   },
                   "    - N-CREATE-RSP (Film Box) was expected, unknown response was received\r\n", true},
        BrokenCase{"ItemLongerThanItsPdu", 3,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // A film box response command is sent whole, then a PDU whose PDV item
                       // announces more than the PDU holds; the client must abort rather than read
                       // past the PDU.
                       p.Send(Concat(CommandPdu(0x8140, id, 0, true, "1.2.3.200"),
                                     {4, 0, 0, 0, 0, 8, 0, 0, 1, 0, 1, 2, 0, 0}));
                   },
                   "    - N-CREATE-RSP (Film Box) was expected, unknown response was received\r\n", true},
        // A response must not name another object than the one its request named.
        BrokenCase{
            "ImageBoxResponseNamesAnotherImageBox", 4,
            [](ScriptedPeer& p, const Bytes&, WORD id) { p.Send(CommandPdu(0x8120, id, 0, false, "1.2.3.4.2")); },
            "# The printer's N-SET-RSP names the SOP instance \"1.2.3.4.2\", not \"1.2.3.4.1\" of the N-SET-RQ\r\n",
            true},
        BrokenCase{
            "PrintResponseNamesAnotherFilmBox", 5,
            [](ScriptedPeer& p, const Bytes&, WORD id) { p.Send(CommandPdu(0x8130, id, 0, false, "1.2.3.201")); },
            "# The printer's N-ACTION-RSP names the SOP instance \"1.2.3.201\", not \"1.2.3.200\" of the "
            "N-ACTION-RQ\r\n",
            true},
        BrokenCase{"PrinterResponseNamesAnotherPrinter", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       p.Send(Concat(CommandPdu(0x8110, id, 0, true, "1.2.3.17"),
                                     DataPdu(DataSetBytes().ImplicitElement(0x2110, 0x0010, Cs("NORMAL")).Vector())));
                   },
                   "# The printer's N-GET-RSP names the SOP instance \"1.2.3.17\", not \"1.2.840.10008.5.1.1.17\" of "
                   "the N-GET-RQ\r\n",
                   true},
        // A printer's answer is a few hundred bytes: one of megabytes is refused before it is
        // parsed, and the client holds little more than the limit of it.
        BrokenCase{"AnswerOverTheLimit", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // 2 << 20 = 2097152 bytes of value, twice the 1048576 a response data set
                       // may hold; DataPdus sends it in 35 PDUs. The log's 1114112 is 1048576 +
                       // 65536.
                       constexpr std::uint32_t kValue = 2u << 20;
                       const Bytes dataSet =
                           DataSetBytes().ImplicitHeader(0x2110, 0x0030, kValue).Raw(std::string(kValue, 'A')).Vector();
                       // The command announces a data set, which follows in full; the client must
                       // stop reading it once past the limit.
                       p.Send(Concat(CommandPdu(0x8110, id, 0, true), DataPdus(dataSet)));
                   },
                   "# The answer is too large: it passed 1114112 bytes, and a response data set may hold 1048576 "
                   "(1 MiB); it is not read\r\n",
                   true, 0, "The printer's answer to the N-GET request is too large"},
        // The right response, which cannot be read, is told as such.
        BrokenCase{"DataSetUnreadable", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // The command is valid and announces a data set; the data set PDU holds
                       // bytes the parser cannot read, so the log names the N-GET-RSP itself as
                       // unreadable.
                       p.Send(Concat(CommandPdu(0x8110, id, 0, true), DataPdu({0x10, 0x21, 0x10, 0, 0xFF, 0, 0, 0})));
                   },
                   "# The data set of the N-GET-RSP cannot be read\r\n", true, 0,
                   "The printer's N-GET-RSP could not be read: its data set is malformed"},
        BrokenCase{"DataSetTooDeep", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // 17 levels, one more than the 16 accepted.
                       p.Send(Concat(CommandPdu(0x8110, id, 0, true), DataPdu(NestedSequences(17))));
                   },
                   "# The N-GET-RSP nests sequences more than 16 deep: it is not read\r\n", true, 0,
                   "The printer's N-GET-RSP could not be read: sequences nested more than 16 deep"},
        BrokenCase{"DataSetOfTooManyElements", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // 10001 empty items, split by DataPdus into two PDUs.
                       p.Send(Concat(CommandPdu(0x8110, id, 0, true), DataPdus(EmptyItems(10001))));
                   },
                   "# The N-GET-RSP holds more than 10000 elements and items: it is not read\r\n", true, 0,
                   "The printer's N-GET-RSP could not be read: more than 10000 elements"},
        BrokenCase{"ReleaseRequestedInsteadOfAnswer", 1,
                   [](ScriptedPeer& p, const Bytes&, WORD) {
                       // The peer then reads the client's reply, which must be type 6 with no
                       // abort, as abortSent is false and lastSent 6.
                       p.Send({5, 0, 0, 0, 0, 4, 0, 0, 0, 0}).ReadPdu();
                   },
                   "    - A-RELEASE-RQ was received from AE Title \"PRINTER\" in place of the N-GET-RSP\r\n", false, 6,
                   "The printer asked to release the association instead of answering the N-GET-RQ"},
        BrokenCase{"ClosedAfterTheCommand", 3,
                   [](ScriptedPeer& p, const Bytes&, WORD id) {
                       // The command announces a data set, but the connection is closed instead;
                       // with no connection left, no abort is sent.
                       p.Send(CommandPdu(0x8140, id, 0, true, "1.2.3.200")).Close();
                   },
                   "# Disconnected\r\n\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Responses that give the Affected SOP Instance UID of the object their request named must be
// accepted; a 9-character UID such as "1.2.3.4.1" is padded to 10 bytes.
TEST_F(PrintSessionTest, TakesResponsesThatNameTheRequestedObject)
{
    const std::vector<Step> steps = OneFilm();
    const WORD m = NextID();
    std::vector<Bytes> responses = Responses(steps, m);
    // The image box, the film box printed and deleted, the film session deleted; UIDs of odd
    // length come padded.
    responses[4] = CommandPdu(0x8120, static_cast<WORD>(m + 3), 0, false, "1.2.3.4.1");
    // Index 5 is the N-ACTION, answered with the Message ID of step 5, m + 4, and the film box it
    // printed.
    responses[5] = CommandPdu(0x8130, static_cast<WORD>(m + 4), 0, false, "1.2.3.200");
    responses[6] = CommandPdu(0x8150, static_cast<WORD>(m + 5), 0, false, "1.2.3.200");
    // The last N-DELETE names the film session 1.2.3.100.
    responses[7] = CommandPdu(0x8150, static_cast<WORD>(m + 6), 0, false, "1.2.3.100");
    ScriptedPeer peer;
    Play(peer, steps, responses, steps.size());
    EXPECT_TRUE(Print(peer));
    EXPECT_EQ(peer.ReceivedTypes(), Types(steps, steps.size()));
    LogWithResult("Succeeded");
}

// The film box is answered, the N-SET of a 4096 x 4096 image is not read, and the peer closes; the
// client must report the system's own text for the send error.
TEST_F(PrintSessionTest, NamesTheSystemsReasonForASendCutShort)
{
    // More pixels than the socket buffers of both ends hold: the printer's close, with the
    // image unread, resets the connection while the client still sends it.
    m_images.clear();
    m_images.push_back(MakeGrayImage(4096, 4096, 4));
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    peer.m_readLimit = 60s; // building the request takes a while in a sanitizer build
    // Only the first four steps are answered; then the peer closes with the N-SET unread.
    Play(peer, steps, Responses(steps, NextID()), 4);
    peer.Close();
    ASSERT_NE(peer.Start(), 0);
    std::vector<const CTagArray*> images = Pointers(m_images);
    MCNetFailure failure;
    EXPECT_FALSE(RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), peer.Port(), kCallingAETitle,
                             images, MCNGetPrintData(), &failure));
    EXPECT_TRUE(peer.WaitDone(10s));
    // Which of the two errors comes depends on when the reset reaches the sending socket, so both
    // messages are accepted.
    const QString reset = QString::fromStdString(std::system_category().message(ECONNRESET));
    const QString broken = QString::fromStdString(std::system_category().message(EPIPE));
    EXPECT_TRUE(failure.strReason == QStringLiteral("The N-SET-RQ could not be sent: ") + reset
                || failure.strReason == QStringLiteral("The N-SET-RQ could not be sent: ") + broken)
        << failure.strReason.toStdString();
    const std::string log = LogWithResult("Failed");
    // strLogFile is the full path: the day folder, a slash and the log's name.
    EXPECT_EQ(failure.strLogFile, DayFolder() + u'/' + LogFiles().value(0));
    ExpectLogInOrder(log, {"    - N-SET-RQ was NOT sent\r\n", "# " + failure.strReason.toStdString() + "\r\n"});
}

// Responses arriving in pieces: the client must keep reading until each is whole.
TEST_F(PrintSessionTest, ReadsACommandAndDataSetThatArriveApart)
{
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, NextID());
    ScriptedPeer peer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        if (steps[i].rq == Rq::FilmBox) // the command PDU, a pause, the data set PDU
            peer.SendSplit(responses[i], Big32At(responses[i], 2) + 6, 150ms);
        else if (steps[i].rq == Rq::NGet) // only the PDU and item headers first
            peer.SendSplit(responses[i], 12, 100ms);
        else
            peer.Send(responses[i]);
    }
    EXPECT_TRUE(Print(peer));
    EXPECT_TRUE(peer.ScriptOk());
    LogWithResult("Succeeded");
}

// The N-SET's response arrives together with the film box's, before the N-SET is sent; the client
// must hold it and match it to the N-SET afterwards.
TEST_F(PrintSessionTest, KeepsAnEarlyResponseForItsRequest)
{
    // The image box response comes with the film box response, before the image is sent.
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, NextID());
    ScriptedPeer peer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        // The N-SET step sends nothing, as its response has already gone; its request PDUs are
        // still read above.
        if (steps[i].rq == Rq::FilmBox)
            peer.Send(Concat(responses[i], responses[i + 1]));
        else if (steps[i].rq != Rq::NSet)
            peer.Send(responses[i]);
    }
    EXPECT_TRUE(Print(peer));
    EXPECT_EQ(peer.ReceivedTypes(), Types(steps, steps.size()));
    LogWithResult("Succeeded");
}

// A 1024 x 1024 image and a peer that closes once it has read the N-SET command, before the
// pixels.
TEST_F(PrintSessionTest, ClosedWhileALargeImageIsSent)
{
    m_images.clear();
    m_images.push_back(MakeGrayImage(1024, 1024, 2));
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    Play(peer, steps, Responses(steps, NextID()), 4);
    peer.Close(); // after the N-SET command, in the middle of the pixel data
    EXPECT_FALSE(Print(peer));
    const std::string log = LogWithResult("Failed");
    // Whether the send or the wait for the response notices depends on the socket buffers.
    EXPECT_TRUE(log.find("    - N-SET-RQ was NOT sent\r\n") != std::string::npos
                || log.find("# Disconnected\r\n") != std::string::npos)
        << log;
    // No response is invented for the N-SET, and no print request follows.
    EXPECT_EQ(log.find("N-SET-RSP was received"), std::string::npos);
    EXPECT_EQ(log.find("N-ACTION-RQ"), std::string::npos);
}

// The print action goes unanswered for 1 s: the client must give up within that limit, start no
// thread of its own while waiting, abort instead of cleaning up, and say the film may still come
// out.
TEST_F(PrintSessionTest, GivesUpOnAPrintActionNeverAnswered)
{
    NetEnvironment().limits.printAction = 1s;
    const int threads = ThreadCount();
    // busiest starts at the count before the peer starts; the watcher raises it to the largest
    // count it sees.
    int busiest = threads;
    const std::vector<Step> steps = OneFilm();
    auto peer = std::make_unique<ScriptedPeer>();
    // Steps 0 to 4 are answered; the fifth request read is the N-ACTION.
    Play(*peer, steps, Responses(steps, NextID()), 5); // reads the N-ACTION request, then stays silent
    ASSERT_NE(peer->Start(), 0);
    // Counted after the peer has started, so its threads are included; the +1 below allows the
    // watcher.
    const int peerThreads = ThreadCount();
    std::vector<const CTagArray*> images = Pointers(m_images);
    MCNetFailure failure;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            busiest = std::max(busiest, ThreadCount());
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_FALSE(RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), peer->Port(), kCallingAETitle,
                             images, MCNGetPrintData(), &failure));
    // Set before join, so the watcher leaves its loop within one 20 ms sleep.
    done = true;
    watcher.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 1s);
    // At least the 1 s action limit, and well under the 5 s that would mean another limit ended
    // the wait.
    EXPECT_LT(elapsed, 5s);
    // The answer is awaited on the session's own thread: besides the peer's and the watcher's,
    // no thread was started.
    EXPECT_LE(busiest, peerThreads + 1);
    EXPECT_TRUE(peer->WaitDone(5s));
    // The requests through the N-ACTION, step 5, then the abort.
    std::vector<int> expected = Types(steps, 6);
    expected.push_back(7); // the association is aborted, neither released nor cleaned up
    EXPECT_EQ(peer->ReceivedTypes(), expected);
    // Destroying the peer ends its threads, so the count must be back where the test began.
    peer.reset();
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(failure.strReason, QStringLiteral("The printer did not answer the N-ACTION request within 1 second"));
    // The printer had the request: the film may still come out, and a retry could print it twice.
    EXPECT_TRUE(failure.bPrintRequestUnanswered);
    const std::string log = LogWithResult("Failed");
    EXPECT_NE(log.find("# Service time-out\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("# The printer had received the print request but its answer did not come: the film may "
                       "still be printed\r\n"),
              std::string::npos)
        << log;
    // After the time-out neither the film box nor the session is deleted.
    EXPECT_EQ(log.find("N-DELETE-RQ"), std::string::npos);
}

// The print action has its own limit: a 1.1 s pause before its answer passes 1.5 s though every
// other answer must come within 0.4 s.
TEST_F(PrintSessionTest, TakesAPrintActionAnswerJustInsideItsLimit)
{
    // Every other answer must come within 0.4 s; the print action's may take its own 1.5 s.
    NetEnvironment().limits.printReceive = 400ms;
    NetEnvironment().limits.printOverall = 400ms;
    NetEnvironment().limits.printAction = 1500ms;
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, NextID());
    ScriptedPeer peer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        // The pause lies between the 400 ms receive limit and the 1500 ms action limit, so only
        // the action limit may apply to this wait.
        if (steps[i].rq == Rq::NAction)
            peer.Pause(1100ms);
        peer.Send(responses[i]);
    }
    EXPECT_TRUE(Print(peer));
    EXPECT_TRUE(peer.ScriptOk());
    LogWithResult("Succeeded");
}

// While a print waits for its N-ACTION answer, a second print must be refused at once, without a
// new service number, a log or a connection.
TEST_F(PrintSessionTest, RefusesASecondPrintWhileOneRuns)
{
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, NextID());
    ScriptedPeer peer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        if (steps[i].rq == Rq::NAction)
            peer.Pause(1s); // the second print is tried meanwhile
        peer.Send(responses[i]);
    }
    const int port = peer.Start();
    // Types(steps, 6) holds the PDUs through the N-ACTION request, step 5.
    const std::size_t nBeforeAction = Types(steps, 6).size();
    bool first = false;
    std::thread printing([&] {
        first = RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle,
                            Pointers(m_images), MCNGetPrintData());
    });
    // Once the print action is awaited.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls until the peer has every PDU through the N-ACTION request, i.e. the first print is in
    // the peer's 1 s pause; the 10 s deadline keeps a stuck print from holding the loop.
    while (peer.Received().size() < nBeforeAction && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(IsPrintSessionRunning());
    // g_nServiceNumber is read under g_hServiceNumberMutex, as the printing thread may change it.
    const auto lastServiceNumber = [] {
        std::lock_guard lock(g_hServiceNumberMutex);
        return g_nServiceNumber;
    };
    const int before = lastServiceNumber();
    // Port 1 is never reached: the call is refused before it connects.
    EXPECT_FALSE(RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), 1, kCallingAETitle,
                             Pointers(m_images), MCNGetPrintData()));
    const int after = lastServiceNumber();
    printing.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(after, before); // no second service was made
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_FALSE(IsPrintSessionRunning());
    // The single log is the first print's.
    LogWithResult("Succeeded");
}

// ---- Following and cancelling from another thread ----

TEST_F(PrintSessionTest, ReportsEveryStepOfEveryFilm)
{
    // Three images on two films of two boxes each.
    m_images.clear();
    for (int i = 0; i < 3; ++i)
        m_images.push_back(MakeGrayImage(4, 3, i + 1));
    // Three images on films of two boxes: the first film takes two N-SETs, the second one.
    const std::vector<Step> steps = {{Rq::Associate}, {Rq::NGet},      {Rq::FilmSession},   {Rq::FilmBox}, {Rq::NSet},
                                     {Rq::NSet},      {Rq::NAction},   {Rq::DeleteBox},     {Rq::FilmBox}, {Rq::NSet},
                                     {Rq::NAction},   {Rq::DeleteBox}, {Rq::DeleteSession}, {Rq::Release}};
    ScriptedPeer peer;
    Play(peer, steps, Responses(steps, NextID()), steps.size());
    const int port = peer.Start();
    std::vector<int> reported;
    int total = 0;
    MCNetControl control;
    // Each call gives the step just begun and the total; reported keeps every step number and
    // total the last total.
    control.m_onStep = [&](int n, int nSteps) {
        reported.push_back(n);
        total = nSteps;
    };
    EXPECT_TRUE(RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle,
                            Pointers(m_images), MCNGetPrintData(), nullptr, &control));
    EXPECT_TRUE(peer.WaitDone(5s));
    // Fifteen steps: the connection and the fourteen exchanges of the list above.
    EXPECT_EQ(reported, StepsUpTo(15)); // the connection and the fourteen exchanges
    EXPECT_EQ(total, 15);
}

// One cancel case. Steps count from 1 for the connection and 2 for the association, so the OneFilm
// step at index i is step i + 2; e.g. the N-SET at index 4 is step 6 and the N-ACTION at index 5
// is step 7.
struct CancelCase
{
    const char* name;
    /// Plays the printer's part up to the wait; null: a printer that never takes the connection.
    std::function<void(ScriptedPeer&, const std::vector<Step>&, const std::vector<Bytes>&)> script;
    int step;                  ///< the step the cancel comes in (of 10)
    std::vector<int> received; ///< what the printer gets in all, aborts included
    int imageSide = 4;
    bool bDrained = true;       ///< the printer has read everything by the time the client has closed
    std::size_t nPdusFirst = 0; ///< PDUs the printer must have had before the cancel
    /// The log's result: a cancel after the print request went out says so, as the film may
    /// still come out.
    const char* pszResult = "Failed";
    friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
};

class PrintCancelTest : public PrintSessionTest, public ::testing::WithParamInterface<CancelCase>
{};

TEST_P(PrintCancelTest, EndsAtOnceAndAbortsAnAssociation)
{
    const CancelCase& c = GetParam();
    // Limits far beyond the cancel, so that only the cancel can end the wait.
    NetEnvironment().limits.printReceive = 20s;
    NetEnvironment().limits.printOverall = 20s;
    NetEnvironment().limits.printAction = 20s;
    m_images.clear();
    m_images.push_back(MakeGrayImage(c.imageSide, c.imageSide, 1));
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    // The listener's port is used only when the case has no script.
    FullListener full;
    int port = full.Port();
    if (c.script) {
        c.script(peer, steps, Responses(steps, NextID()));
        port = peer.Start();
    }
    const std::vector<const CTagArray*> images = Pointers(m_images);
    // With nPdusFirst 0 the readiness check is true at once.
    const CancelledRun run = RunAndCancelAt(
        c.step,
        [&](MCNetControl& control) {
            return RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle, images,
                               MCNGetPrintData(), nullptr, &control);
        },
        [&] { return peer.Received().size() >= c.nPdusFirst; });
    EXPECT_FALSE(run.result);
    // Under a second though every limit is 20 s, so the cancel ended the wait.
    EXPECT_LT(run.afterCancel, 1s);
    EXPECT_EQ(run.steps, StepsUpTo(c.step));
    // Ten steps: the connection and the nine of OneFilm.
    EXPECT_EQ(run.nSteps, 10);
    EXPECT_FALSE(IsPrintSessionRunning());
    if (c.script) {
        // When the printer is still reading slowly it is not waited for.
        EXPECT_TRUE(!c.bDrained || peer.WaitDone(5s));
        EXPECT_EQ(peer.ReceivedTypes(), c.received);
    }
    const std::string log = LogWithResult(c.pszResult);
    EXPECT_NE(log.find("# Cancelled by the user\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("not accessible"), std::string::npos) << log;
    // The film-may-be-printed line appears exactly when the result is "Cancelled", i.e. only for a
    // cancel after the print request went out.
    EXPECT_EQ(log.find("the film may still be printed") != std::string::npos, std::string(c.pszResult) == "Cancelled")
        << log;
}

/// The PDUs of the first nSteps steps and the command of the next request.
std::vector<int> TypesAndCommand(std::size_t nSteps)
{
    // 4 stands for the next request's command PDU.
    std::vector<int> types = Types(OneFilm(), nSteps);
    types.push_back(4);
    return types;
}

std::vector<int> TypesAndAbort(std::size_t nSteps)
{
    // 7 stands for the abort the client ends with.
    std::vector<int> types = Types(OneFilm(), nSteps);
    types.push_back(7);
    return types;
}

/// The printer answers every request before the one at index nStalled and leaves that one
/// unanswered.
auto StallAt(std::size_t nStalled)
{
    // Play answers the first nStalled steps, so the request at index nStalled is read and left
    // unanswered.
    return [nStalled](ScriptedPeer& peer, const std::vector<Step>& steps, const std::vector<Bytes>& responses) {
        Play(peer, steps, responses, nStalled);
    };
}

// Connecting cancels at step 1 with nothing received; the association case at step 2 leaves the
// association request and an abort; the image box case stalls index 4 and cancels at step 6. The
// slow reader is cancelled at step 6 once it has 7 PDUs and ends with the N-SET command and no
// abort; the print action case stalls index 5, cancels at step 7 and logs "Cancelled".
INSTANTIATE_TEST_SUITE_P(Waits, PrintCancelTest,
                         ::testing::Values(CancelCase{"Connecting", nullptr, 1, {}},
                                           // The printer may already take the association as begun.
                                           CancelCase{"AwaitingTheAssociation", StallAt(0), 2, {1, 7}},
                                           CancelCase{"AwaitingTheImageBox", StallAt(4), 6, TypesAndAbort(5)},
                                           // An abort cannot be put inside the request: the connection is closed. The
                                           // cancel comes once the image is on its way (building it takes a while).
                                           CancelCase{"SendingALargeImageToASlowReader",
                                                      [](ScriptedPeer& peer, const std::vector<Step>& steps,
                                                         const std::vector<Bytes>& responses) {
                                                          peer.m_readLimit = 60s;
                                                          Play(peer, steps, responses, 3);
                                                          // After answering the film box, the peer reads the
                                                          // N-SET command PDU, then the pixels 1024 bytes
                                                          // every 50 ms for up to 20 s.
                                                          peer.Send(responses[3]).ReadPdu().ReadSlowly(1024, 50ms, 20s);
                                                      },
                                                      6, TypesAndCommand(4), 4096, false, 7},
                                           CancelCase{"AwaitingThePrintAction", StallAt(5), 7, TypesAndAbort(6), 4,
                                                      true, 0, "Cancelled"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Once the film is printed ----

class PrintCancelAfterPrintingTest : public PrintSessionTest, public ::testing::WithParamInterface<std::size_t>
{};

// After the N-ACTION the film is printed: a cancel during a deletion or the release must still
// return true with no failure reason, and abort the association.
TEST_P(PrintCancelAfterPrintingTest, OnlyCutsTheCleanUpShort)
{
    // The request of step nStalled (a deletion or the release) goes unanswered until the cancel.
    const std::size_t nStalled = GetParam();
    NetEnvironment().limits.printReceive = 20s;
    NetEnvironment().limits.printOverall = 20s;
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    Play(peer, steps, Responses(steps, NextID()), nStalled);
    const int port = peer.Start();
    MCNetFailure failure;
    // Stalled index 6, 7 or 8 is step 8, 9 or 10.
    const CancelledRun run = RunAndCancelAt(static_cast<int>(nStalled) + 2, [&](MCNetControl& control) {
        return RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle,
                           Pointers(m_images), MCNGetPrintData(), &failure, &control);
    });
    EXPECT_TRUE(run.result);
    EXPECT_LT(run.afterCancel, 1s);
    EXPECT_TRUE(failure.strReason.isEmpty()) << failure.strReason.toStdString();
    EXPECT_TRUE(peer.WaitDone(5s));
    // The requests through the stalled one, then the abort.
    EXPECT_EQ(peer.ReceivedTypes(), TypesAndAbort(nStalled + 1));
    const std::string log = LogWithResult("Succeeded");
    ExpectLogInOrder(log, {"    - N-ACTION-RSP was received", "# The film was printed\r\n",
                           "# Cancelled by the user: the clean-up was cut short\r\n"});
    // The plain cancel line ends right after "user", which the clean-up line does not, so this
    // tells the two apart.
    EXPECT_EQ(log.find("# Cancelled by the user\r\n"), std::string::npos) << log;
}

// 6 is the film box deletion, 7 the film session deletion, 8 the release.
INSTANTIATE_TEST_SUITE_P(Waits, PrintCancelAfterPrintingTest, ::testing::Values(6, 7, 8), [](const auto& info) {
    return std::string(info.param == 6   ? "AwaitingTheFilmBoxDeletion"
                       : info.param == 7 ? "AwaitingTheFilmSessionDeletion"
                                         : "AwaitingTheRelease");
});

// The peer closes instead of answering the film box deletion: the print still succeeds, with the
// reason saying the session was left open.
TEST_F(PrintSessionTest, SaysTheFilmWasPrintedWhenTheSessionCannotBeClosed)
{
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    Play(peer, steps, Responses(steps, NextID()), 6);
    peer.Close(); // instead of answering the film box deletion
    MCNetFailure failure;
    EXPECT_TRUE(Print(peer, MCNGetPrintData(), &failure));
    EXPECT_EQ(failure.strReason, QStringLiteral("Printed; the printer's session could not be closed: The printer "
                                                "closed the connection without answering the N-DELETE request"));
    EXPECT_FALSE(failure.strLogFile.isEmpty());
    const std::string log = LogWithResult("Succeeded");
    EXPECT_NE(log.find("# Printed; the printer's session could not be closed: "), std::string::npos) << log;
}

// ---- The association ----

TEST_F(PrintSessionTest, AbortsAnAssociationRequestLeftUnanswered)
{
    // The association request is read and never answered; after 0.5 s the client aborts and the
    // reason gives the limit in seconds.
    NetEnvironment().limits.printReceive = 500ms;
    NetEnvironment().limits.printOverall = 500ms;
    ScriptedPeer peer;
    peer.ReadPdu(); // then silent
    MCNetFailure failure;
    EXPECT_FALSE(Print(peer, MCNGetPrintData(), &failure));
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 7}));
    EXPECT_EQ(failure.strReason,
              QStringLiteral("The printer did not answer the association request within 0.5 seconds"));
}

// A source and reason for an A-ABORT and the words the reason must give for them.
struct AbortWordsCase
{
    BYTE source;
    BYTE reason;
    const char* words;
};

class PrintAbortWordsTest : public PrintSessionTest, public ::testing::WithParamInterface<AbortWordsCase>
{};

TEST_P(PrintAbortWordsTest, NamesTheSourceAndReason)
{
    const AbortWordsCase& c = GetParam();
    const std::vector<Step> steps = OneFilm();
    ScriptedPeer peer;
    Play(peer, steps, Responses(steps, NextID()), 1);
    // After the N-GET request is read, the abort carries the case's source and reason in its last
    // two bytes, and the connection is closed.
    peer.Send({7, 0, 0, 0, 0, 4, 0, 0, c.source, c.reason}).Close();
    MCNetFailure failure;
    EXPECT_FALSE(Print(peer, MCNGetPrintData(), &failure));
    const QString reason = QStringLiteral("The printer aborted the association in answer to the N-GET request (%1)")
                               .arg(QLatin1String(c.words));
    EXPECT_EQ(failure.strReason, reason);
    const std::string log = LogWithResult("Failed");
    EXPECT_NE(log.find("# " + reason.toStdString() + "\r\n"), std::string::npos) << log;
}

// Source 0 gives no reason whatever its byte says; source 1 and reason 3 of source 2 are named as
// reserved with their numbers.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PrintAbortWordsTest,
    ::testing::Values(AbortWordsCase{0, 0, "source: service user, no reason given"},
                      AbortWordsCase{0, 2, "source: service user, no reason given"},
                      AbortWordsCase{1, 0, "source 1 (reserved), reason 0"},
                      AbortWordsCase{2, 0, "source: service provider, reason: not specified"},
                      AbortWordsCase{2, 1, "source: service provider, reason: unrecognised PDU"},
                      AbortWordsCase{2, 2, "source: service provider, reason: unexpected PDU"},
                      AbortWordsCase{2, 4, "source: service provider, reason: unrecognised PDU parameter"},
                      AbortWordsCase{2, 5, "source: service provider, reason: unexpected PDU parameter"},
                      AbortWordsCase{2, 6, "source: service provider, reason: invalid PDU parameter value"},
                      AbortWordsCase{2, 3, "source: service provider, reason: 3 (reserved)"}),
    [](const auto& info) {
        // std::to_string gets the promoted byte, so a source of 2 and a reason of 4 name the case
        // "Source2Reason4".
        return "Source" + std::to_string(info.param.source) + "Reason" + std::to_string(info.param.reason);
    });

// ---- Packing, event reports and hostile sizes ----

class PrintPackingTest : public PrintSessionTest, public ::testing::WithParamInterface<Packing>
{};

// Every response is repacked the same way; the client must read each kind in all three packings.
TEST_P(PrintPackingTest, ReadsEveryResponseKindInAnyPacking)
{
    const std::vector<Step> steps = OneFilm();
    std::vector<Bytes> responses = Responses(steps, NextID());
    for (Bytes& response : responses)
        response = Repack(response, GetParam());
    ScriptedPeer peer;
    Play(peer, steps, responses, steps.size());
    EXPECT_TRUE(Print(peer));
    EXPECT_TRUE(peer.ScriptOk());
    EXPECT_EQ(peer.ReceivedTypes(), Types(steps, steps.size()));
    const std::string log = LogWithResult("Succeeded");
    // The data sets are read too: the N-GET-RSP's Printer Status and the film box's (0008,1155)
    // UIDs are logged.
    ExpectLogInOrder(log,
                     {"    - N-GET-RSP was received", "          2110\t 0010\t CS\t 6\t NORMAL\r\n",
                      "    - N-CREATE-RSP (Film Box) was received", "          0008\t 1155\t UI\t 10\t 1.2.3.4.2\r\n",
                      "    - N-SET-RSP was received", "    - N-ACTION-RSP was received",
                      "    - N-DELETE-RSP was received", "    - N-DELETE-RSP was received"});
}

INSTANTIATE_TEST_SUITE_P(Packings, PrintPackingTest,
                         ::testing::Values(Packing::CommandAndDataInOnePdu, Packing::CommandInTwoValues,
                                           Packing::CommandInTwoValuesAndData),
                         [](const auto& info) {
                             // Each packing has a name; a value outside the switch gets an empty
                             // one.
                             switch (info.param) {
                             case Packing::CommandAndDataInOnePdu: return std::string("CommandAndDataInOnePdu");
                             case Packing::CommandInTwoValues: return std::string("CommandInTwoValues");
                             case Packing::CommandInTwoValuesAndData: return std::string("CommandInTwoValuesAndData");
                             }
                             return std::string();
                         });

TEST_F(PrintSessionTest, AnswersEventReportsAndGoesOn)
{
    // An event report sent before the response to the request before: its Message ID, the SOP
    // class and instance it reports on, the event type and whether it carries a data set.
    struct Event
    {
        Rq before;
        WORD id;
        const char* classUID;
        const char* instanceUID;
        WORD type;
        bool information;
    };
    const Event events[] = {
        {Rq::NGet, 901, "1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.17", 2, true},     // printer: Warning
        {Rq::NSet, 902, "1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.17", 1, false},    // printer: Normal
        {Rq::NAction, 903, "1.2.840.10008.5.1.1.14", "1.2.3.300", 3, false},              // print job: Done
        {Rq::Release, 904, "1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.17", 3, false}, // printer: Failure
    };
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, NextID());
    ScriptedPeer peer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        const Event* event = nullptr;
        // Each request kind appears at most once in events, so at most one matches.
        for (const Event& e : events)
            if (e.before == steps[i].rq)
                event = &e;
        if (!event) {
            peer.Send(responses[i]);
            continue;
        }
        // The report arrives in the same send as the response, before it; the client must answer
        // the report and still take the response.
        peer.Send(Concat(EventReport(event->id, event->classUID, event->instanceUID, event->type, event->information),
                         responses[i]));
        // The client's N-EVENT-REPORT-RSP is read before the next step's request.
        peer.ReadPdu(); // the answer to the event report
    }
    EXPECT_TRUE(Print(peer));
    EXPECT_TRUE(peer.ScriptOk());

    std::vector<MCNetFieldArray> answers;
    for (const Bytes& pdu : peer.Received()) {
        MCNetFieldArray command = CommandOf(pdu);
        // Command Field (0000,0100) is little-endian, so the bytes 0x00 0x81 are 0x8100, the
        // N-EVENT-REPORT-RSP.
        if (ValueOf(command.Find(0x0000, 0x0100)) == std::string("\x00\x81", 2))
            answers.push_back(std::move(command));
    }
    // One answer per report, in the order the reports were sent.
    ASSERT_EQ(answers.size(), std::size(events));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        const Event& e = events[i];
        // Message ID Being Responded To, little-endian: 901 is 0x0385, so the bytes 0x85 0x03.
        EXPECT_EQ(ValueOf(answers[i].Find(0x0000, 0x0120)),
                  std::string({static_cast<char>(e.id & 0xFF), static_cast<char>(e.id >> 8)}));
        // Status 0 (success) and Command Data Set Type 0x0101, which the DICOM standard uses for
        // no data set.
        EXPECT_EQ(ValueOf(answers[i].Find(0x0000, 0x0900)), std::string("\0\0", 2));
        EXPECT_EQ(ValueOf(answers[i].Find(0x0000, 0x0800)), std::string("\x01\x01", 2));
        // The answer names the class and instance the report named, as Uid pads them.
        EXPECT_EQ(ValueOf(answers[i].Find(0x0000, 0x0002)), Uid(e.classUID));
        EXPECT_EQ(ValueOf(answers[i].Find(0x0000, 0x1000)), Uid(e.instanceUID));
    }
    const std::string log = LogWithResult("Succeeded");
    // Each report is logged and answered before the response it came with, also while the release
    // is awaited.
    ExpectLogInOrder(log, {"# Waiting for N-GET-RSP...\r\n",
                           "    - N-EVENT-REPORT-RQ was received from AE Title \"PRINTER\" (event type 2: Warning)\r\n",
                           "          2110\t 0010\t CS\t 8\t WARNING", "    - N-EVENT-REPORT-RSP was sent\r\n",
                           "    - N-GET-RSP was received",
                           "    - N-EVENT-REPORT-RQ was received from AE Title \"PRINTER\" (event type 1: Normal)\r\n",
                           "    - N-SET-RSP was received",
                           "    - N-EVENT-REPORT-RQ was received from AE Title \"PRINTER\" (event type 3: Done)\r\n",
                           "    - N-ACTION-RSP was received", "# Waiting for A-RELEASE-AC...\r\n",
                           "    - N-EVENT-REPORT-RQ was received from AE Title \"PRINTER\" (event type 3: Failure)\r\n",
                           "    - A-RELEASE-AC was received"});
}

/// The peak resident size of this process in kB, 0 when unknown.
long PeakResidentKilobytes()
{
    // VmHWM is the peak resident set size; the function gives 0 when the file cannot be read or
    // has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // For "VmHWM:    12345 kB", mid(6) and trimmed() leave "12345 kB" and the first word gives
    // 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// A film box response listing 3,000,000 empty image boxes, 24 MB of data set: the client must
// refuse it by its size before parsing and keep its memory far below that.
TEST_F(PrintSessionTest, RefusesAFilmBoxOfMillionsOfImageBoxes)
{
    NetEnvironment().limits.printReceive = 5s; // up to 24 MB cross the loopback
    NetEnvironment().limits.printOverall = 5s;
    const std::vector<Step> steps = OneFilm();
    const WORD m = NextID();
    const std::vector<Bytes> responses = Responses(steps, m);
    Bytes response;
    {
        constexpr std::uint32_t kItems = 3000000; // empty items, 8 bytes each
        Bytes dataSet = DataSetBytes().ImplicitHeader(0x2010, 0x0510, kItems * 8).Vector();
        const Bytes item = DataSetBytes().Item(0).Vector();
        // The data set is 8 + 24,000,000 bytes, 401 PDUs of at most 60000 bytes.
        dataSet.reserve(dataSet.size() + std::size_t{kItems} * 8);
        for (std::uint32_t i = 0; i < kItems; ++i)
            dataSet.insert(dataSet.end(), item.begin(), item.end());
        response = CommandPdu(0x8140, static_cast<WORD>(m + 2), 0, true, "1.2.3.200");
        // size() / 1000, about 24,000 bytes, leaves room for the headers of the 401 PDUs.
        response.reserve(response.size() + dataSet.size() + dataSet.size() / 1000);
        constexpr std::size_t kFragment = 60000;
        for (std::size_t pos = 0; pos < dataSet.size(); pos += kFragment) {
            const std::size_t n = std::min(kFragment, dataSet.size() - pos);
            const Bytes fragment(dataSet.begin() + static_cast<std::ptrdiff_t>(pos),
                                 dataSet.begin() + static_cast<std::ptrdiff_t>(pos + n));
            const Bytes pdu = PDataPDU(pos + n == dataSet.size() ? PDV_DATA_LAST : PDV_DATA_MORE, fragment);
            response.insert(response.end(), pdu.begin(), pdu.end());
        }
    }
    ScriptedPeer peer;
    Play(peer, steps, responses, 3);
    peer.Send(response);
    // The test's own 24 MB copy is freed before the print, so the peak measured is little more
    // than the client's use and the peer's.
    response = Bytes();
    EXPECT_FALSE(Print(peer));
    std::vector<int> expected = Types(steps, 4);
    // The requests through the film box N-CREATE, then the abort.
    expected.push_back(7); // the association is aborted
    EXPECT_EQ(peer.ReceivedTypes(), expected);
    const std::string log = LogWithResult("Failed");
    // Refused by its size before anything of it is parsed (the element limit is another case's).
    EXPECT_NE(log.find("# The answer is too large: it passed 1114112 bytes"), std::string::npos) << log.substr(0, 4000);
    // The refused answer is not dumped into the log.
    EXPECT_LT(log.size(), 100000u);
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's own bookkeeping stays resident
    // 300 x 1024 kB, i.e. 300 MiB.
    EXPECT_LT(PeakResidentKilobytes(), 300 * 1024);
#endif
}

TEST_F(PrintSessionTest, GivesUpOnASlowReaderAtTheRequestDeadline)
{
    // 9 MB of pixels are more than the socket buffers of both ends hold, so the printer's
    // slow reading paces the send: 32 kB every 50 ms, never a stall as long as the receive
    // limit. The deadline is 1 s + 9 x 100 ms.
    NetEnvironment().limits.requestFloor = 1s;
    // The request deadline grows with its size: about 9 MB of 3072 x 3072 pixels gives 1 s + 9 x
    // 100 ms = 1.9 s.
    NetEnvironment().limits.requestPerMegabyte = 100ms;
    NetEnvironment().limits.printReceive = 3s;
    NetEnvironment().limits.printOverall = 3s;
    m_images.clear();
    m_images.push_back(MakeGrayImage(3072, 3072, 3));
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, NextID());
    ScriptedPeer peer;
    peer.m_readLimit = 60s; // building the request takes a while in a sanitizer build
    Play(peer, steps, responses, 3);
    // At 32768 bytes per 50 ms the peer reads about 640 kB a second, so the 9 MB would take about
    // 14 s; each pause stays below the 3 s receive limit, so only the 1.9 s deadline can end the
    // send.
    peer.Send(responses[3]).ReadPdu().ReadSlowly(32768, 50ms, 30s);
    ASSERT_NE(peer.Start(), 0);
    std::vector<const CTagArray*> images = Pointers(m_images);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), peer.Port(), kCallingAETitle,
                             images, MCNGetPrintData()));
    // No earlier than the 1.9 s deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_TRUE(peer.WaitDone(10s));
    const std::string log = LogWithResult("Failed");
    ExpectLogInOrder(log, {"# Sending N-SET-RQ", "# Service time-out: ", " bytes were sent within 1.9 s\r\n",
                           "    - N-SET-RQ was NOT sent\r\n"});
}

// The printer accepts the association with one context but a maximum PDU length of 7; the client
// must release it at once, sending only the association request and a release request.
TEST_F(PrintSessionTest, RefusesAPrinterWithoutRoomForData)
{
    ScriptedPeer peer;
    peer.ReadPdu().Send(AssociateAC({AcContext{}}, 7)).ReadPdu().Send(ReleaseRP());
    EXPECT_FALSE(Print(peer));
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 5}));
    const std::string log = LogWithResult("Failed");
    EXPECT_NE(log.find("    - The maximum PDU length 7 of AE Title \"PRINTER\" leaves no room for data\r\n"),
              std::string::npos)
        << log;
}

// A port that refuses the connection: the print fails before any association request, and the log
// is still written as failed.
TEST_F(PrintSessionTest, RefusedConnectionWritesAFailedLog)
{
    ClosedPort closed;
    std::vector<const CTagArray*> images = Pointers(m_images);
    EXPECT_FALSE(RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), closed.Port(), kCallingAETitle,
                             images, MCNGetPrintData()));
    const std::string log = LogWithResult("Failed");
    EXPECT_NE(log.find("# The Peer PRINTER is not accessible\r\n"), std::string::npos);
    EXPECT_EQ(log.find("A-ASSOCIATE-RQ"), std::string::npos);
}

} // namespace
