/*
 * Drives the service user's connect, association and release steps against a ScriptedPeer that
 * plays the printer from a script of reads, sends, pauses, aborts and closes. Each parameterised
 * case queues the peer's moves before Start, then opens a TestService, sends one association
 * request, and checks three things: what ReceiveAssociateAC and Release return, which lines the
 * log holds and what Result reports, and which PDU types the peer read. Other tests install a
 * counting resolver through NetEnvironment to show that connect failures and bad AE titles are
 * reported in the log, and that bad titles are caught before any lookup. The rest check service
 * numbering, an Interrupt from a second thread and the local address.
 */
#include "netprint/MCService.h"

#include "NetServiceTestUtil.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Builds the single presentation context these tests propose, ID 1 with one abstract syntax and
// one transfer syntax, so an accept that answers another ID or names another syntax is a mismatch
// the client must reject.
std::vector<PRESENTATIONCONTEXT> Verification()
{
    PRESENTATIONCONTEXT context;
    context.nID = 1;
    context.strAbstractSyntax = QStringLiteral("1.2.840.10008.1.1");
    context.arrTransferSyntaxes = {QStringLiteral("1.2.840.10008.1.2")};
    return {context};
}

// Service user that calls the peer PRINTER; setting the log's service name in the constructor
// makes every log written here read as a C-ECHO exchange.
class TestService : public MCServiceCU
{
public:
    TestService() : MCServiceCU(QStringLiteral("PRINTER"), kCallingAETitle, QStringLiteral("printer"))
    {
        Log().SetServiceName(QStringLiteral("C-ECHO"));
    }
    // Uses the echo receive limit as the connect wait and, only after the connect succeeds,
    // installs the echo receive and overall limits on the transport; the silent and trickle cases
    // end on those limits.
    bool ConnectTo(int nPort)
    {
        const MCNetTimeLimits& limits = NetEnvironment().limits;
        if (!Connect(QStringLiteral("127.0.0.1"), nPort, limits.echoReceive))
            return false;
        Transport().SetTimeLimits(limits.echoReceive, limits.echoOverall);
        return true;
    }
    // Copies the log text to std::string so find and the failure message stream can use it.
    std::string Text() const { return Log().Text().toStdString(); }
};

// One scripted answer from the peer and everything the client should make of it.
struct AssociationCase
{
    const char* name;
    // Runs after the peer has read the association request, so it only says how the peer answers.
    std::function<void(ScriptedPeer&)> script; ///< after the request was read
    // What ReceiveAssociateAC must return; when false, Release is never called.
    bool associated;
    // What Release must return; not checked when associated is false.
    bool released;
    // Substring the log must contain somewhere, not a whole log.
    const char* logLine;
    // Exact text Log().Result() must hold.
    const char* result;
    // PDU types the peer read in order, as the DICOM upper layer numbers them: 1 the association
    // request, 5 a release request, 7 an abort.
    std::vector<int> peerReceived;
    // Makes gtest print the case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const AssociationCase& c, std::ostream* os) { *os << c.name; }
};

class AssociationTest : public NetTest, public ::testing::WithParamInterface<AssociationCase>
{};

TEST_P(AssociationTest, EndsAsTheAnswerSays)
{
    const AssociationCase& c = GetParam();
    ScriptedPeer peer;
    // The first read is the client's association request; the case script is queued behind it.
    peer.ReadPdu();
    c.script(peer);
    // Start returns the listening port, 0 meaning the peer could not listen.
    const int port = peer.Start();
    ASSERT_NE(port, 0);

    // Timed from before the connect, so the 5 s bound covers connect, association, release and
    // disconnect together; the time-out cases must end on the echo limits, well inside it.
    const auto start = std::chrono::steady_clock::now();
    TestService service;
    ASSERT_TRUE(service.ConnectTo(port));
    ASSERT_TRUE(service.Association().SendAssociateRQ(Verification()));
    EXPECT_EQ(service.Association().ReceiveAssociateAC(), c.associated);
    if (c.associated) {
        EXPECT_EQ(service.Association().Release(), c.released);
    }
    service.Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Whatever the answer, Disconnect leaves the transport closed.
    EXPECT_FALSE(service.Transport().IsOpen());

    // WaitDone must succeed before the peer's received list is read.
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_NE(service.Text().find(c.logLine), std::string::npos) << service.Text();
    EXPECT_EQ(service.Log().Result().toStdString(), c.result);
    EXPECT_EQ(peer.ReceivedTypes(), c.peerReceived);
    // An answer that breaks the protocol before the association is up is aborted by the
    // client's upper layer; one that never comes, by the client itself.
    const std::vector<Bytes> received = peer.Received();
    // Byte 8 of an A-ABORT PDU (type 7) is its source: 0 when the client gave up waiting and
    // aborted as service user, 2 when the client's upper layer aborted a broken answer. Only
    // failed associations where the peer read more than the request and ended on an abort are
    // checked.
    if (!c.associated && received.size() > 1 && received.back()[0] == 7) {
        EXPECT_EQ(received.back()[8], std::string(c.result) == "Failed (time out)" ? 0 : 2);
    }
}

// Well-formed accept shared by the split, trickle, cut and joined cases.
const Bytes kAC = AssociateAC();

// Truncates without touching the length field, so the header still promises the whole PDU: the
// client waits for bytes that never come (TruncatedThenSilent) or meets the close
// (TruncatedThenClosed).
Bytes Cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

/// The PDU cut to n bytes, its length field saying so: its last item runs beyond its end.
Bytes EndedAt(Bytes b, std::size_t n)
{
    b.resize(n);
    // Bytes 2 to 5 are the big-endian PDU length; only the low byte is set, so n must be at most
    // 261.
    b[2] = b[3] = b[4] = 0;
    // For n = 80 the length is 74, the bytes left after the 6-byte header, yet the last item
    // inside still claims more than remains.
    b[5] = static_cast<std::uint8_t>(n - 6);
    return b;
}

// Appends b to a so both PDUs leave in a single send.
Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Log tail expected whenever the release completes, whether the accept or the release answer came
// in pieces.
const char* const kReleased = "    - A-RELEASE-AC was received from AE Title \"PRINTER\"\r\n\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, AssociationTest,
    ::testing::Values(
        AssociationCase{"SplitAccept",
                        [](ScriptedPeer& p) { p.SendSplit(kAC, 40, 100ms).ReadPdu().Send(ReleaseRP()); },
                        true, true, kReleased, "", {1, 5}},
        AssociationCase{"TrickledAccept",
                        [](ScriptedPeer& p) { p.Trickle(kAC, 1ms).ReadPdu().Send(ReleaseRP()); },
                        true, true, "    - Presentation Context 1\r\n        - Accepted transfer syntax 1: 1.2.840.10008.1.2\r\n",
                        "", {1, 5}},
        AssociationCase{"Rejected", [](ScriptedPeer& p) { p.Send(AssociateRJ(1, 1, 1)); }, false, false,
                        "    - Association is rejected by the server (result 1, source 1, reason 1)\r\n\r\n", "", {1}},
        AssociationCase{"AbortInPlaceOfTheAccept", [](ScriptedPeer& p) { p.Abort(); }, false, false,
                        "\r\n==========================================\r\n### Association request was aborted by the "
                        "server\r\n==========================================\r\n\r\n",
                        "Failed", {1}},
        AssociationCase{"TruncatedThenClosed", [](ScriptedPeer& p) { p.Send(Cut(kAC, 80)).Close(); }, false, false,
                        "# Disconnected\r\n\r\n", "Failed (Disconnected)", {1}},
        // An association request left unanswered is aborted: the printer may take it as begun.
        AssociationCase{"TruncatedThenSilent", [](ScriptedPeer& p) { p.Send(Cut(kAC, 80)); }, false, false,
                        "# Service time-out\r\n\r\n", "Failed (time out)", {1, 7}},
        // A steady trickle does not stretch the wait beyond its overall limit.
        AssociationCase{"TrickleBeyondTheOverallLimit", [](ScriptedPeer& p) { p.Trickle(kAC, 200ms); }, false, false,
                        "# Service time-out\r\n\r\n", "Failed (time out)", {1, 7}},
        // An answer that cannot be read, or is not allowed here, is aborted before the close.
        AssociationCase{"ReleaseAnswerInPlaceOfTheAccept", [](ScriptedPeer& p) { p.Send(ReleaseRP()); }, false, false,
                        "    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n", "", {1, 7}},
        AssociationCase{"AcceptOver64KiB", [](ScriptedPeer& p) { p.Send({2, 0, 0, 2, 0, 0, 0, 1}); }, false, false,
                        "    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n", "", {1, 7}},
        AssociationCase{"AcceptWithAnItemBeyondItsEnd", [](ScriptedPeer& p) { p.Send(EndedAt(kAC, 80)); }, false, false,
                        "    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n", "", {1, 7}},
        AssociationCase{"UnknownPduType", [](ScriptedPeer& p) { p.Send({9, 0, 0, 0, 0, 0}); }, false, false,
                        "    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n", "", {1, 7}},
        AssociationCase{"ContextRefused",
                        [](ScriptedPeer& p) { p.Send(AssociateAC({{1, 3, "1.2.840.10008.1.2"}})).ReadPdu().Send(ReleaseRP()); },
                        false, false, "    - Presentation context rejected (result 3)\r\n\r\n", "Failed", {1, 5}},
        AssociationCase{"TransferSyntaxNotProposed",
                        [](ScriptedPeer& p) { p.Send(AssociateAC({{1, 0, "1.2.840.10008.1.2.1"}})).ReadPdu().Send(ReleaseRP()); },
                        false, false, "    - Presentation context rejected (result 0, transfer syntax \"1.2.840.10008.1.2.1\"",
                        "Failed", {1, 5}},
        AssociationCase{"NoAnswerForTheContext",
                        [](ScriptedPeer& p) { p.Send(AssociateAC({{3, 0, "1.2.840.10008.1.2"}})).ReadPdu().Send(ReleaseRP()); },
                        false, false, "    - Presentation context rejected (no answer for context 1)", "Failed", {1, 5}},
        AssociationCase{"AbortInPlaceOfTheReleaseAnswer", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Abort(); }, true,
                        false, "### Release request was aborted by the server\r\n", "Failed", {1, 5}},
        // The abort behind the accept in the same segment is the answer to the release.
        AssociationCase{"AbortBehindTheAccept", [](ScriptedPeer& p) { p.Send(Joined(kAC, AbortPdu())).ReadPdu(); }, true,
                        false, "### Release request was aborted by the server\r\n", "Failed", {1, 5}},
        AssociationCase{"ClosedAfterTheAccept", [](ScriptedPeer& p) { p.Send(kAC).Close(); }, true, false,
                        "# Disconnected\r\n\r\n", "Failed (Disconnected)", {1}},
        // A release left unanswered is ended with an abort.
        AssociationCase{"SilentAfterTheReleaseRequest", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu(); }, true, false,
                        "# Service time-out\r\n\r\n", "Failed (time out)", {1, 5, 7}},
        AssociationCase{"ShortReleaseAnswerIsAwaited",
                        [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().SendSplit(ReleaseRP(), 8, 100ms); }, true, true,
                        kReleased, "", {1, 5}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetTest, ConnectFailsWithTheReasonInTheLog)
{
    ClosedPort closed;
    FullListener full;
    int resolverCalls = 0;
    // Counts each lookup and maps printer.test to loopback; any other host goes to the real IPv4
    // resolver, where "no host" fails.
    NetEnvironment().resolveHost = [&](const QString& strHost, std::uint32_t* pnAddress) {
        ++resolverCalls;
        return ResolveIPv4Host(strHost == QLatin1String("printer.test") ? QStringLiteral("127.0.0.1") : strHost,
                               pnAddress);
    };
    // Each case names the host and port to try and the log line the failure must leave.
    struct Case
    {
        const char* name;
        QString host;
        int port;
        const char* line;
    } const cases[] = {
        {"Refused", "127.0.0.1", closed.Port(), "# The Peer PRINTER is not accessible\r\n"},
        {"NeverAccepted", "printer.test", full.Port(), "# The Peer PRINTER is not accessible\r\n"},
        {"Unresolvable", "no host", closed.Port(), "# The host \"no host\" cannot be resolved\r\n"},
        {"PortOutOfRange", "127.0.0.1", 70000, "# The port 70000 is not valid\r\n"},
    };
    // Each case gets a fresh service, so the log and Result reflect only that failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestService service;
        const auto start = std::chrono::steady_clock::now();
        // 400 ms connect limit; the 2 s bound shows a connect that is never accepted ends on that
        // limit, not on a system default.
        EXPECT_FALSE(service.Connect(c.host, c.port, 400ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_NE(service.Text().find(c.line), std::string::npos) << service.Text();
        EXPECT_EQ(service.Log().Result(), QStringLiteral("Failed"));
        // The state goes back to Disconnected whichever step failed.
        EXPECT_EQ(service.Log().State(), QStringLiteral("Disconnected"));
        EXPECT_FALSE(service.Transport().IsOpen());
    }
    // Three of the four cases reach the resolver; the out-of-range port is refused before any
    // lookup, so it adds no call.
    EXPECT_EQ(resolverCalls, 3);
}

TEST_F(NetTest, TitlesPeersCannotReadAreNeverSent)
{
    int resolverCalls = 0;
    // Resolver that fails and counts: any call would show a title was checked only after the host
    // lookup.
    NetEnvironment().resolveHost = [&](const QString&, std::uint32_t*) {
        ++resolverCalls;
        return false;
    };
    // Called titles that are all blanks, 17 characters long (one over the 16 an AE title holds),
    // contain a backslash, or contain CR LF followed by #.
    for (const QString& called : {QStringLiteral("    "), QStringLiteral("ABCDEFGHIJKLMNOPQ"), QStringLiteral("PRN\\1"),
                                  QStringLiteral("PRN\r\n#")}) {
        MCServiceCU service(called, kCallingAETitle, QStringLiteral("printer"));
        EXPECT_FALSE(service.Connect(QStringLiteral("127.0.0.1"), 104, 1));
        EXPECT_TRUE(service.Log().Text().contains(QStringLiteral("# The called AE Title \"")))
            << service.Log().Text().toStdString();
        EXPECT_FALSE(
            service.Log().Text().contains(QStringLiteral("\r\n#\""))); // control characters never reach the log
        EXPECT_EQ(service.Log().Result(), QStringLiteral("Failed"));
    }
    // A calling title of eight blanks is refused too, with its own message.
    MCServiceCU service(QStringLiteral("PRINTER"), QStringLiteral("        "), QStringLiteral("printer"));
    EXPECT_FALSE(service.Connect(QStringLiteral("127.0.0.1"), 104, 1));
    EXPECT_TRUE(service.Log().Text().contains(
        QStringLiteral("# The calling AE Title \"        \" cannot be used: it is all blanks")));
    // No title case reached the resolver: titles are checked before the host.
    EXPECT_EQ(resolverCalls, 0);
}

TEST_F(NetTest, ServicesTakeTheNextNumbers)
{
    MCService first(QStringLiteral("A"), kCallingAETitle, QStringLiteral("printer"));
    MCService second(QStringLiteral("B"), kCallingAETitle, QStringLiteral("printer"));
    // Two services constructed one after the other get consecutive numbers.
    EXPECT_EQ(second.ServiceNumber(), first.ServiceNumber() + 1);
    // Label is the fixed prefix followed by the number in four uppercase hex digits and H; number
    // 26 gives "Service 001AH".
    EXPECT_EQ(second.Log().Label(),
              QString::asprintf("093015 - Service %04XH", static_cast<unsigned>(second.ServiceNumber())));
}

TEST_F(NetTest, InterruptEndsAWaitAtOnce)
{
    ScriptedPeer peer;
    peer.ReadPdu(); // then silent
    const int port = peer.Start();
    TestService service;
    ASSERT_TRUE(service.ConnectTo(port));
    // Ten-second limits, so only Interrupt can end the wait inside the 3 s bound below.
    service.Transport().SetTimeLimits(10s, 10s);
    ASSERT_TRUE(service.Association().SendAssociateRQ(Verification()));
    // Interrupt is called from a second thread 100 ms in, while ReceiveAssociateAC blocks on this
    // one.
    std::thread interrupter([&] {
        std::this_thread::sleep_for(100ms);
        service.Interrupt();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(service.Association().ReceiveAssociateAC());
    // Joined before the log is read, so nothing on the other thread is still running.
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(service.Log().Result(), QStringLiteral("Failed"));
    EXPECT_TRUE(
        service.Log().Text().contains(QStringLiteral("# The connection with \"PRINTER\" has been interrupted \r\n")));

    service.Disconnect();
    EXPECT_TRUE(peer.WaitDone());
}

TEST(LocalAddressTest, IsADottedIPv4AddressOtherThanTheWildcard)
{
    // Whatever address is returned must parse as dotted IPv4 and must not be the wildcard.
    const QString address = GetLocalIPAddress();
    std::uint32_t value = 0;
    EXPECT_TRUE(ResolveIPv4Host(address, &value)) << address.toStdString();
    EXPECT_NE(address, QStringLiteral("0.0.0.0"));
}

} // namespace
