/*
 * Runs RunEchoSCU against a ScriptedPeer that answers with a fixed sequence of PDUs, against a
 * closed port, against a listener that never accepts, and against DCMTK's storescp and dcmprscp
 * servers. Each run is judged by its result, by the one log file it leaves (name and contents), by
 * the PDU types the peer read, and by the reason and advice given to the user. Further tests check
 * that each association numbers its Message IDs from 1, that finished services leave no memory
 * behind, and that a cancel ends the service at once, even during a slow host-name lookup. Log
 * folders, time limits and the host resolver come from the NetTest fixture and its
 * NetEnvironment().
 */
#include "netprint/NetFailureAdvice.h"
#include "netprint/MCEchoSCU.h"
#include "netprint/MCPrintSCU.h"

#include "NetServiceTestUtil.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <malloc.h>

using namespace std::chrono_literals;

namespace {

// Formats n the way the log prints a value, as upper-case hex followed by "H": Hex(1) gives "1H",
// and status 0 appears as "0H".
std::string Hex(unsigned n)
{
    return QString::asprintf("%XH", n).toStdString();
}

// One scripted conversation with the peer, and what the echo must leave behind.
struct EchoCase
{
    const char* name;
    std::function<void(ScriptedPeer&)> script; ///< after the association request was read
    bool result;
    const char* logLine;    ///< present in the log
    const char* absentLine; ///< absent from the log (may be empty)
    const char* fileResult; ///< the result in the file name
    // The PDU types the peer read, in order: 1 is A-ASSOCIATE-RQ, 4 P-DATA-TF, 5 A-RELEASE-RQ and
    // 7 A-ABORT.
    std::vector<int> peerReceived;
    // gtest prints a parameter through this, so a failing instance shows its case name instead of
    // the struct's bytes.
    friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }
};

class EchoScriptTest : public NetTest, public ::testing::WithParamInterface<EchoCase>
{};

TEST_P(EchoScriptTest, EndsAsThePeerAnswers)
{
    const EchoCase& c = GetParam();
    // The peer first reads the association request, then runs the case's script. Both are queued
    // before Start, so the whole conversation is fixed before the client connects.
    ScriptedPeer peer;
    peer.ReadPdu();
    c.script(peer);
    // Start gives the listening port, or 0 when the peer could not listen.
    const int port = peer.Start();
    ASSERT_NE(port, 0);
    // The expected log name is this prefix with the next service number (one past
    // g_nServiceNumber) in four hex digits, followed by the service kind and its result.
    const QString label = QString::asprintf("093015 - Service %04XH", static_cast<unsigned>(g_nServiceNumber + 1));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle), c.result);
    // Even the cases where the peer goes silent must end through the service's own time limit,
    // within this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(peer.WaitDone());

    // Exactly one log file must exist, and its name carries the result.
    EXPECT_EQ(LogFiles(), QStringList{label + QStringLiteral(" (C-ECHO-SCU) - ") + QString::fromLatin1(c.fileResult)
                                      + QStringLiteral(".txt")});
    const std::string log = OnlyLog();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    // An empty absentLine means no check: find("") would always succeed, so checking it would fail
    // every time.
    if (*c.absentLine) {
        EXPECT_EQ(log.find(c.absentLine), std::string::npos) << log;
    }
    EXPECT_EQ(peer.ReceivedTypes(), c.peerReceived);
}

// Constants shared by the cases. kGood is a C-ECHO response to message 1 with status 0x0000.
const Bytes kAC = AssociateAC();
const Bytes kGood = EchoResponse(1, 0x0000);
// kReleased ends with a blank line, so finding it shows that the release answer closed its block
// of the log.
const char* const kReceived = "    - C-ECHO-RSP was received from AE Title \"PRINTER\"\r\n";
const char* const kReleased = "    - A-RELEASE-AC was received from AE Title \"PRINTER\"\r\n\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Peers, EchoScriptTest,
    ::testing::Values(
        EchoCase{"Answered", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Send(kGood).ReadPdu().Send(ReleaseRP()); },
                 true, kReleased, "", "Succeeded", {1, 4, 5}},
        // The first part holds only the PDU and item headers.
        EchoCase{"ResponseInTwoParts",
                 [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().SendSplit(kGood, 12, 100ms).ReadPdu().Send(ReleaseRP()); },
                 true, kReceived, "", "Succeeded", {1, 4, 5}},
        EchoCase{"FailureStatus",
                 [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Send(EchoResponse(1, 0x0110)).ReadPdu().Send(ReleaseRP()); },
                 false, kReleased, kReceived, "Failed", {1, 4, 5}},
        EchoCase{"Rejected", [](ScriptedPeer& p) { p.Send(AssociateRJ(1, 1, 1)); }, false,
                 "    - Association is rejected by the server", "C-ECHO", "Failed", {1}},
        EchoCase{"AbortInPlaceOfTheResponse", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Abort(); }, false,
                 "### C-ECHO request was aborted by the server\r\n", kReceived, "Failed", {1, 4}},
        EchoCase{"AbortInPlaceOfTheReleaseAnswer",
                 [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Send(kGood).ReadPdu().Abort(); }, false,
                 "### Release request was aborted by the server\r\n", "", "Failed", {1, 4, 5}},
        EchoCase{"ClosedAfterTheAccept", [](ScriptedPeer& p) { p.Send(kAC).Close(); }, false, "# Disconnected\r\n\r\n",
                 kReceived, "Failed", {1}},
        // The silent association is aborted, not released.
        EchoCase{"SilentAfterTheRequest", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu(); }, false,
                 "# Service time-out\r\n\r\n", "A-RELEASE-RQ", "Failed", {1, 4, 7}},
        EchoCase{"DataPduOverTheAnnouncedMaximum",
                 [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Send({4, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFA, 1, 3}); }, false,
                 "    - C-ECHO-RSP was expected, unknown response was received\r\n\r\n", kReceived, "Failed",
                 {1, 4, 7}},
        EchoCase{"ReleaseRequestInPlaceOfTheResponse",
                 [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Send({5, 0, 0, 0, 0, 4, 0, 0, 0, 0}); }, false,
                 "    - C-ECHO-RSP was expected, unknown response was received\r\n\r\n", kReceived, "Failed",
                 {1, 4, 7}},
        // The 68-byte command goes in fragments of 26 bytes, as the peer's maximum allows.
        EchoCase{"CommandCutToAPeerMaximumOf32",
                 [](ScriptedPeer& p) {
                     // The peer announces a maximum PDU of 32, which leaves 26 bytes of command
                     // per fragment. 68 bytes go as 26 + 26 + 16, so the peer reads three P-DATA
                     // PDUs before it answers, matching {1, 4, 4, 4, 5}.
                     p.Send(AssociateAC({AcContext{}}, 32)).ReadPdu().ReadPdu().ReadPdu().Send(kGood).ReadPdu().Send(
                         ReleaseRP());
                 },
                 true, kReceived, "", "Succeeded", {1, 4, 4, 4, 5}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// ---- What failed, for the user ----

enum class Target { ScriptedPeer, RefusingPort, FullListener };

// One way for an echo to fail, and the text that its failure reason must contain.
struct FailureCase
{
    const char* name;
    Target target;
    std::function<void(ScriptedPeer&)> script; ///< after the association request was read
    const char* reason;                        ///< in the failure's reason
    // Lets gtest print the instance by its name.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class EchoFailureTest : public NetTest, public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(EchoFailureTest, NamesWhatFailedAndTheLogFile)
{
    const FailureCase& c = GetParam();
    // All three kinds of target are built, but only the one selected by c.target gives the port;
    // the others stay unused.
    ScriptedPeer peer;
    ClosedPort closed;
    FullListener full;
    int port = 0;
    switch (c.target) {
    case Target::ScriptedPeer:
        peer.ReadPdu();
        c.script(peer);
        port = peer.Start();
        break;
    case Target::RefusingPort: port = closed.Port(); break;
    case Target::FullListener: port = full.Port(); break;
    }
    ASSERT_NE(port, 0);
    // The run fills this with the reason and the path of the log file.
    MCNetFailure failure;
    EXPECT_FALSE(RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle, &failure));
    const std::string reason = failure.strReason.toStdString();
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    ASSERT_EQ(LogFiles().size(), 1);
    // strLogFile is the full path, made of the day folder and the file's name.
    EXPECT_EQ(failure.strLogFile, DayFolder() + u'/' + LogFiles().front());
    // The same reason also appears in the log as its own "# " line.
    EXPECT_NE(OnlyLog().find("\r\n# " + reason + "\r\n"), std::string::npos) << OnlyLog();
    // Each failure says what to do: in its reason, or in the advice the message adds.
    const QString advice = NetFailureAdvice(failure.strReason);
    // When NetFailureAdvice has nothing to add, the reason must already carry its advice after " -
    // ", as the calling- and called-title rejections do.
    EXPECT_TRUE(!advice.isEmpty() || failure.strReason.contains(QStringLiteral(" - "))) << reason;
    const QString message = NetFailureMessage(QStringLiteral("Failed operation"), failure);
    // The message is the title, then on a new line the reason, then " - advice" when there is
    // advice, then the log file's path in parentheses.
    EXPECT_EQ(message, QStringLiteral("Failed operation\n%1%2 (see the log file %3)")
                           .arg(failure.strReason, advice.isEmpty() ? QString() : QStringLiteral(" - ") + advice,
                                failure.strLogFile));
}

// Builds a script that answers the association request with A-ASSOCIATE-RJ. The codes are captured
// by value, so the script outlives this call.
std::function<void(ScriptedPeer&)> Rejects(std::uint8_t nResult, std::uint8_t nSource, std::uint8_t nReason)
{
    return [=](ScriptedPeer& p) { p.Send(AssociateRJ(nResult, nSource, nReason)); };
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EchoFailureTest,
    ::testing::Values(
        FailureCase{"NoReasonGiven", Target::ScriptedPeer, Rejects(1, 1, 1),
                    "The printer rejected the association (permanent): no reason given"},
        FailureCase{"ApplicationContext", Target::ScriptedPeer, Rejects(1, 1, 2),
                    "(permanent): application context name not supported"},
        FailureCase{"CallingTitle", Target::ScriptedPeer, Rejects(1, 1, 3),
                    "(permanent): calling AE title not recognised - check this computer's AE title"},
        FailureCase{"CalledTitle", Target::ScriptedPeer, Rejects(1, 1, 7),
                    "(permanent): called AE title not recognised - check the printer's AE title"},
        FailureCase{"ReservedReason", Target::ScriptedPeer, Rejects(1, 1, 5), "(permanent): source 1, reason 5"},
        FailureCase{"ProviderGivesNoReason", Target::ScriptedPeer, Rejects(1, 2, 1), "(permanent): no reason given"},
        FailureCase{"ProtocolVersion", Target::ScriptedPeer, Rejects(1, 2, 2),
                    "(permanent): protocol version not supported"},
        FailureCase{"Congestion", Target::ScriptedPeer, Rejects(2, 3, 1),
                    "(transient): temporary congestion - try again later"},
        FailureCase{"LocalLimit", Target::ScriptedPeer, Rejects(2, 3, 2), "(transient): local limit exceeded"},
        FailureCase{"UnknownSource", Target::ScriptedPeer, Rejects(3, 4, 1), "(result 3): source 4, reason 1"},
        FailureCase{"ContextRefused", Target::ScriptedPeer,
                    [](ScriptedPeer& p) {
                        // The peer accepts the association but refuses its one presentation
                        // context with result 3 (abstract syntax not supported), offering Implicit
                        // VR Little Endian. The client must then release the association instead
                        // of sending the echo.
                        p.Send(AssociateAC({{1, 3, "1.2.840.10008.1.2"}})).ReadPdu().Send(ReleaseRP());
                    },
                    "The printer does not accept Verification: abstract syntax not supported"},
        FailureCase{"ConnectionRefused", Target::RefusingPort, nullptr,
                    " was refused - check the printer's host and port"},
        FailureCase{"ConnectionNeverAccepted", Target::FullListener, nullptr,
                    " within 1 second - check the printer's host"},
        FailureCase{"NoAnswerToTheAssociationRequest", Target::ScriptedPeer, [](ScriptedPeer&) {},
                    "The printer did not answer the association request within 1 second"},
        FailureCase{"ClosedBeforeTheEchoResponse", Target::ScriptedPeer,
                    [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Close(); },
                    "The printer closed the connection without answering the C-ECHO request"},
        FailureCase{
            "FailureStatus", Target::ScriptedPeer,
            [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Send(EchoResponse(1, 0x0122)).ReadPdu().Send(ReleaseRP()); },
            "The printer answered the C-ECHO request with status 0x0122: SOP class not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetFailureMessageTest, AddsOneLineWithWhatIsKnown)
{
    const QString message = QStringLiteral("The images couldn't be printed");
    // An empty failure leaves the message as it is; each known part, the reason or the log file,
    // adds its own line.
    EXPECT_EQ(NetFailureMessage(message, {}), message);
    EXPECT_EQ(NetFailureMessage(message, {QStringLiteral("Reason"), {}}), message + QStringLiteral("\nReason"));
    EXPECT_EQ(NetFailureMessage(message, {{}, QStringLiteral("/logs/a.txt")}),
              message + QStringLiteral("\nSee the log file /logs/a.txt"));
}

TEST_F(NetTest, TwoEchoesCountMessageIDsEachFromOneAndLeaveTwoNumberedLogs)
{
    std::vector<std::uint16_t> ids;
    for (int i = 0; i < 2; ++i) {
        ScriptedPeer peer;
        // The peer reads three PDUs: the association request, the P-DATA holding the C-ECHO-RQ,
        // and the release request.
        peer.ReadPdu().Send(AssociateAC()).ReadPdu().Send(EchoResponse(1, 0)).ReadPdu().Send(ReleaseRP());
        const int port = peer.Start();
        EXPECT_TRUE(RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle));
        EXPECT_TRUE(peer.WaitDone());
        const std::vector<Bytes> received = peer.Received();
        ASSERT_EQ(received.size(), 3u);
        // received[1] is the echo command, the one that carries the Message ID.
        ids.push_back(MessageIdOf(received[1]));
    }
    // Each association counts its own Message IDs from 1.
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 1}));
    const QStringList files = LogFiles();
    ASSERT_EQ(files.size(), 2);
    // In "093015 - Service XXXXH", the four hex digits start at index 17: 6 for the time, 3 for "
    // - " and 8 for "Service ". The second log must carry the next number.
    const int first = files[0].mid(17, 4).toInt(nullptr, 16);
    EXPECT_EQ(files[1].mid(17, 4).toInt(nullptr, 16), first + 1) << files.join(u'|').toStdString();
}

/// Bytes of the heap in use, as the allocator counts them; 0 where it does not (a sanitizer's
/// allocator).
std::size_t HeapInUse()
{
    // mallinfo2 is glibc's call; uordblks counts the bytes of blocks handed out and not yet freed.
    return mallinfo2().uordblks;
}

TEST_F(NetTest, ManyEchoesLeaveTheHeapFlat)
{
    // Nothing of a finished service stays in memory: its log went to its file.
    const auto echo = [] {
        ScriptedPeer peer;
        peer.ReadPdu().Send(AssociateAC()).ReadPdu().Send(EchoResponse(1, 0)).ReadPdu().Send(ReleaseRP());
        const int port = peer.Start();
        const bool result = RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle);
        EXPECT_TRUE(peer.WaitDone());
        return result;
    };
    // Twenty echoes before the baseline, so that memory allocated once on first use is already
    // counted in it.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(echo());
    const std::size_t before = HeapInUse();
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(echo());
    const std::size_t after = HeapInUse();
    // Each service's log is about 3 kB in memory: 500 of them kept would be 1.5 MB.
    EXPECT_LT(after, before + 256 * 1024) << before << " -> " << after;
    // 20 warm-up echoes plus 500 measured ones, each leaving its own log file.
    EXPECT_EQ(LogFiles().size(), 520);
}

/// The DCMTK servers take longer to start answering under a loaded or sanitized build.
class EchoServerTest : public NetTest
{
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // Larger limits than the fixture's, since the external servers may be slow to answer.
        NetEnvironment().limits.echoReceive = 3s;
        NetEnvironment().limits.echoOverall = 10s;
        // m_data holds the servers' data and configuration, and is removed with the fixture.
        ASSERT_TRUE(m_data.isValid());
    }
    QTemporaryDir m_data;
};

TEST_F(EchoServerTest, SucceedsAgainstTheStorageServer)
{
    const int port = FindFreePort();
    PeerProcess server;
    // storescp stores what it receives under m_data (-od) and listens on port.
    ASSERT_TRUE(server.Start({"storescp", "-od", m_data.path().toStdString(), std::to_string(port)}, port));
    // The Message ID (0000,0110) that the log must show for the echo request, printed as "1H".
    const std::uint16_t id = 1; // the first request of the association
    EXPECT_TRUE(RunEchoSCU(QStringLiteral("STORESCP"), QStringLiteral("127.0.0.1"), port, kCallingAETitle));
    server.Stop();

    ASSERT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(LogFiles().front().endsWith(QStringLiteral(" (C-ECHO-SCU) - Succeeded.txt")));
    // These lines must appear in this order. 1.2.840.10008.1.1 is the Verification SOP class, and
    // (0000,0900) is the status, "0H" meaning success.
    ExpectLogInOrder(
        OnlyLog(), {"# Sending A-ASSOCIATE-RQ to AE Title \"STORESCP\"...\r\n",
                    "    - Presentation Context 1: 1.2.840.10008.1.1\r\n",
                    "        - Proposed transfer syntax 1: 1.2.840.10008.1.2\r\n\r\n",
                    "    - A-ASSOCIATE-RQ was sent\r\n\r\n# Waiting for A-ASSOCIATE-AC...\r\n",
                    "    - A-ASSOCIATE-AC was received from AE Title \"STORESCP\"\r\n",
                    "    - Presentation Context 1\r\n        - Accepted transfer syntax 1: 1.2.840.10008.1.2\r\n\r\n",
                    "# Sending C-ECHO-RQ to AE Title \"STORESCP\"...\r\n", "    - C-ECHO-RQ was sent\r\n",
                    "          0000\t 0110\t US\t 2\t " + Hex(id) + "\r\n", "# Waiting for C-ECHO-RSP...\r\n",
                    "    - C-ECHO-RSP was received from AE Title \"STORESCP\"\r\n",
                    "          0000\t 0900\t US\t 2\t 0H\r\n", "# Sending A-RELEASE-RQ to AE Title \"STORESCP\"...\r\n",
                    "    - A-RELEASE-RQ was sent\r\n\r\n# Waiting for A-RELEASE-AC...\r\n",
                    "    - A-RELEASE-AC was received from AE Title \"STORESCP\"\r\n\r\n# Data received: "});
}

TEST_F(EchoServerTest, IsRejectedByARefusingStorageServer)
{
    const int port = FindFreePort();
    PeerProcess server;
    // With --refuse, storescp rejects every association.
    ASSERT_TRUE(server.Start({"storescp", "--refuse", std::to_string(port)}, port));
    EXPECT_FALSE(RunEchoSCU(QStringLiteral("STORESCP"), QStringLiteral("127.0.0.1"), port, kCallingAETitle));
    server.Stop();
    ASSERT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(LogFiles().front().endsWith(QStringLiteral(" (C-ECHO-SCU) - Failed.txt")));
    const std::string log = OnlyLog();
    EXPECT_NE(log.find("    - Association is rejected by the server (result 1, source 1, reason 1)\r\n\r\n"),
              std::string::npos)
        << log;
    // No echo request may be sent on a rejected association.
    EXPECT_EQ(log.find("C-ECHO-RQ"), std::string::npos);
}

TEST_F(EchoServerTest, SucceedsAgainstThePrintServer)
{
    const int port = FindFreePort();
    const QString database = m_data.path() + QStringLiteral("/db");
    ASSERT_TRUE(QDir().mkpath(database));
    const QString config = m_data.path() + QStringLiteral("/print.cfg");
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The configuration defines one printer, TESTPRN, on the chosen port. The called AE title
        // passed to RunEchoSCU must match that printer.
        file.write(QStringLiteral("[[GENERAL]]\n[DATABASE]\nDirectory = %1\n[[COMMUNICATION]]\n[TESTPRN]\n"
                                  "Type = LOCALPRINTER\nAetitle = TESTPRN\nHostname = localhost\nPort = %2\n"
                                  "MaxPDU = 16384\nDisplayFormat = 1,1\nFilmSizeID = A4\n")
                       .arg(database)
                       .arg(port)
                       .toUtf8());
    }
    PeerProcess server;
    ASSERT_TRUE(server.Start({"dcmprscp", "-c", config.toStdString()}, port));
    EXPECT_TRUE(RunEchoSCU(QStringLiteral("TESTPRN"), QStringLiteral("127.0.0.1"), port, kCallingAETitle));
    server.Stop();
    ASSERT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(LogFiles().front().endsWith(QStringLiteral(" (C-ECHO-SCU) - Succeeded.txt")));
}

TEST_F(NetTest, CancelledEchoIsAbortedAtOnce)
{
    // Limits far beyond the cancel, so that only the cancel can end the wait.
    NetEnvironment().limits.echoReceive = 20s;
    NetEnvironment().limits.echoOverall = 20s;
    ScriptedPeer peer;
    // The peer accepts, reads the echo request, then says nothing, so the client waits for a
    // response.
    peer.ReadPdu().Send(AssociateAC()).ReadPdu(); // then silent
    const int port = peer.Start();
    // The control cancels the run when it reaches step 3.
    const CancelledRun run = RunAndCancelAt(3, [port](MCNetControl& control) {
        return RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), port, kCallingAETitle, nullptr,
                          &control);
    });
    EXPECT_FALSE(run.result);
    EXPECT_LT(run.afterCancel, 1s);
    EXPECT_EQ(run.steps, StepsUpTo(3));
    // The run reports 4 steps in all, and it got no further than step 3.
    EXPECT_EQ(run.nSteps, 4);
    EXPECT_TRUE(peer.WaitDone(5s));
    // The cancelled association ends with A-ABORT (7), with no release.
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 7})); // aborted, not released
    ASSERT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(LogFiles().front().endsWith(QStringLiteral(" (C-ECHO-SCU) - Failed.txt")));
    EXPECT_NE(OnlyLog().find("# Cancelled by the user\r\n"), std::string::npos) << OnlyLog();
}

/// A name server that takes its time: every lookup waits until it is let go (or 20 s), then
/// finds nothing. Shared, since a lookup given up on may still be waiting after the test.
struct SlowNameServer
{
    // mutex guards bLetGo and nAsked, which the lookup thread and the test both touch.
    std::mutex mutex;
    std::condition_variable let;
    bool bLetGo = false;
    int nAsked = 0;

    // The function keeps its own shared_ptr, so the server lives on while a given-up lookup still
    // waits after the test. Each call counts itself, waits until LetGo or 20 s, then reports that
    // nothing was found.
    static std::function<bool(const QString&, std::uint32_t*)> Resolver(const std::shared_ptr<SlowNameServer>& p)
    {
        return [p](const QString&, std::uint32_t*) {
            std::unique_lock lock(p->mutex);
            ++p->nAsked;
            // The predicate makes the wait return at once if LetGo came first, and keeps it
            // waiting through spurious wakeups.
            p->let.wait_for(lock, 20s, [&] { return p->bLetGo; });
            return false;
        };
    }
    int Asked()
    {
        const std::lock_guard lock(mutex);
        return nAsked;
    }
    // Wakes every waiting lookup; each then returns false.
    void LetGo()
    {
        const std::lock_guard lock(mutex);
        bLetGo = true;
        let.notify_all();
    }
};

// Cancel while the printer's host name is being looked up ends the service at once, whatever
// the name server does; the lookup's late answer goes nowhere.
TEST_F(NetTest, CancelEndsASlowHostLookupAtOnce)
{
    const struct
    {
        const char* name;
        std::function<bool(MCNetControl&)> run;
        const char* logSuffix;
    } cases[] = {
        {"echo",
         [](MCNetControl& control) {
             // The host is never really looked up: the installed resolver is asked instead.
             return RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("printer.ward.test"), 104, kCallingAETitle,
                               nullptr, &control);
         },
         " (C-ECHO-SCU) - Failed.txt"},
        {"print",
         [](MCNetControl& control) {
             return RunPrintSCU(QStringLiteral("PRINTER"), QStringLiteral("printer.ward.test"), 104, kCallingAETitle,
                                {}, MCNGetPrintData(), nullptr, &control);
         },
         " - Failed.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Logs already there, including the previous case's, are removed from the list below,
        // leaving only this run's log.
        const QStringList before = LogFiles();
        auto pServer = std::make_shared<SlowNameServer>();
        NetEnvironment().resolveHost = SlowNameServer::Resolver(pServer);
        // The cancel comes once the name server has been asked once, that is, while the lookup is
        // still waiting.
        const CancelledRun run = RunAndCancelAt(1, c.run, [&] { return pServer->Asked() == 1; });
        EXPECT_FALSE(run.result);
        EXPECT_LT(run.afterCancel, 1s);
        // The lookup is only let go after the service has ended, so its answer arrives too late.
        pServer->LetGo();
        QStringList added = LogFiles();
        for (const QString& name : before)
            added.removeOne(name);
        ASSERT_EQ(added.size(), 1);
        const QString& file = added.front();
        EXPECT_TRUE(file.endsWith(QLatin1String(c.logSuffix))) << file.toStdString();
        QFile log(DayFolder() + u'/' + file);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        EXPECT_TRUE(text.contains("# Cancelled by the user\r\n")) << text.toStdString();
        // The late "not found" must not reach the log.
        EXPECT_FALSE(text.contains("cannot be resolved")) << text.toStdString();
    }
}

TEST_F(NetTest, EchoToAClosedPortIsLoggedAsNotAccessible)
{
    ClosedPort closed;
    // Nothing listens on this port, so the connection is refused.
    EXPECT_FALSE(RunEchoSCU(QStringLiteral("PRINTER"), QStringLiteral("127.0.0.1"), closed.Port(), kCallingAETitle));
    ASSERT_EQ(LogFiles().size(), 1);
    EXPECT_TRUE(LogFiles().front().endsWith(QStringLiteral(" (C-ECHO-SCU) - Failed.txt")));
    EXPECT_NE(OnlyLog().find("# The Peer PRINTER is not accessible\r\n"), std::string::npos);
}

} // namespace
