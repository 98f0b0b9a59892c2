// The three parts of a service, each on its own: the transport against a scripted loopback
// peer, the association over a transport, and the log's texts and states. Nothing here reaches
// inside a part: each is driven and read through what it offers.
#include "netprint/MCServiceAssociation.h"
#include "netprint/MCServiceLog.h"
#include "netprint/MCServiceTransport.h"

#include "NetServiceTestUtil.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using WaitEnd = MCServiceTransport::WaitEnd;
using AnswerState = MCServiceTransport::AnswerState;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

/// A log and a transport to the scripted peer, opened; the peer is named an "archive".
struct Parts
{
    // log is declared before transport, which takes it by reference, so log is built first and
    // destroyed last.
    MCServiceLog log;
    // The transport's failure texts use "archive" for the peer, as the expected texts below show.
    MCServiceTransport transport{log, QStringLiteral("archive")};

    // OpenTo fails unless the connect ends as Connected within 1000 ms. The two time limits then
    // hold for later waits until they are set again.
    bool OpenTo(int nPort)
    {
        int error = 0;
        if (transport.Open(kLoopback, nPort, 1000ms, &error) != MCServiceTransport::OpenEnd::Connected)
            return false;
        transport.SetTimeLimits(500ms, 1500ms);
        return true;
    }
};

/// The handler that takes the first whole PDU and keeps its bytes.
MCServiceTransport::AnswerHandler TakeFirst(Bytes* pTaken)
{
    // The handler copies the PDU and reports Done, so WaitForAnswer ends after the first whole PDU
    // it is handed.
    return [pTaken](const BYTE* pData, std::size_t nLength) {
        pTaken->assign(pData, pData + nLength);
        return AnswerState::Done;
    };
}

class TransportTest : public NetTest
{};

TEST_F(TransportTest, JoinsAPduFromItsPiecesAndGivesKeptBytesToTheNextWait)
{
    const Bytes first = ReleaseRP();
    ScriptedPeer peer;
    // The PDU is cut inside its header.
    peer.SendSplit(first, 3, 50ms).Pause(200ms);
    Parts parts;
    ASSERT_TRUE(parts.OpenTo(peer.Start()));

    Bytes taken;
    // The transport must join the pieces across the cut before it hands over one whole PDU.
    EXPECT_EQ(parts.transport.WaitForAnswer(TakeFirst(&taken), QStringLiteral("Release request")), WaitEnd::Answered);
    EXPECT_EQ(taken, first);

    // Bytes put back are read before anything from the socket.
    const Bytes second = EchoResponse(7, 0);
    parts.transport.KeepPending(second);
    taken.clear();
    EXPECT_EQ(parts.transport.WaitForAnswer(TakeFirst(&taken), QStringLiteral("C-ECHO request")), WaitEnd::Answered);
    EXPECT_EQ(taken, second);
    // Bytes put back with KeepPending are not counted as received, only first, which came over the
    // socket.
    EXPECT_EQ(parts.transport.BytesReceived(), first.size());
    parts.transport.CloseSocket(true);
    EXPECT_TRUE(peer.WaitDone());
}

TEST_F(TransportTest, EndsEachWaitAsThePeerDoes)
{
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        WaitEnd end;
        bool stillOpen;
        const char* failure;
        const char* result;
    };
    // How the wait ends decides the socket state, the failure noted and the result. An abort or a
    // close leaves the socket closed, while silence or unreadable bytes leave it open.
    const Case cases[] = {
        {"Abort", [](ScriptedPeer& p) { p.Send(AbortPdu()).Pause(100ms); }, WaitEnd::Aborted, false,
         "The archive aborted the association in answer to the C-STORE request", "Failed"},
        {"Close", [](ScriptedPeer& p) { p.Close(); }, WaitEnd::Disconnected, false,
         "The archive closed the connection without answering the C-STORE request", "Failed (Disconnected)"},
        {"Silence", [](ScriptedPeer& p) { p.Pause(1500ms); }, WaitEnd::TimedOut, true,
         "The archive did not answer the C-STORE request within", "Failed (time out)"},
        // A data PDU longer than this client's maximum is never read.
        {"PduOverTheLimit",
         [](ScriptedPeer& p) {
             p.Send(Bytes{0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02}).Pause(100ms);
         },
         WaitEnd::Unknown, true, "The archive's answer to the C-STORE request could not be read", ""},
        {"NotAPdu",
         [](ScriptedPeer& p) {
             p.Send(Bytes{0x42, 0, 0, 0, 0, 0}).Pause(100ms);
         },
         WaitEnd::Unknown, true, "The archive's answer to the C-STORE request could not be read", ""},
    };
    // Each case gets a fresh peer and fresh parts, so a closed socket or a noted failure cannot
    // leak into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        c.script(peer);
        Parts parts;
        ASSERT_TRUE(parts.OpenTo(peer.Start()));
        Bytes taken;
        EXPECT_EQ(parts.transport.WaitForAnswer(TakeFirst(&taken), QStringLiteral("C-STORE request")), c.end);
        EXPECT_TRUE(taken.empty());
        EXPECT_EQ(parts.transport.IsOpen(), c.stillOpen);
        // Only the start of the failure text is fixed, because the time-out text continues after
        // "within".
        EXPECT_TRUE(parts.log.Failure().startsWith(QString::fromLatin1(c.failure)))
            << parts.log.Failure().toStdString();
        // An unreadable answer leaves the result empty.
        EXPECT_EQ(parts.log.Result(), QString::fromLatin1(c.result));
        parts.transport.CloseSocket(true);
        EXPECT_TRUE(peer.WaitDone());
    }
}

TEST_F(TransportTest, InterruptEndsAWaitAtOnceFromAnotherThread)
{
    ScriptedPeer peer;
    peer.Pause(3s);
    Parts parts;
    ASSERT_TRUE(parts.OpenTo(peer.Start()));
    // Both limits go up to 10 s, so only the interrupt can end the wait before the peer's 3 s
    // pause and before the 2 s bound checked below.
    parts.transport.SetTimeLimits(10s, 10s);
    std::thread interrupter([&] {
        std::this_thread::sleep_for(100ms);
        // Interrupt is called from this second thread while WaitForAnswer blocks on the test
        // thread.
        parts.transport.Interrupt();
    });
    const auto start = std::chrono::steady_clock::now();
    Bytes taken;
    EXPECT_EQ(parts.transport.WaitForAnswer(TakeFirst(&taken), QStringLiteral("C-STORE request")),
              WaitEnd::Interrupted);
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(parts.transport.IsInterrupted());
    EXPECT_TRUE(parts.log.Failure().isEmpty()); // the one who interrupts says why
    parts.transport.CloseSocket(true);
}

/// An association over a transport to the scripted peer, proposing one class in two syntaxes.
struct AssociationParts : Parts
{
    // association is declared after the transport and log it inherits and takes by reference, so
    // both exist when it is built. The request carries "FFT1" as the calling title, as the check
    // of bytes 26 to 42 below shows.
    MCServiceAssociation association{transport, log, QStringLiteral("ARCHIVE"), QStringLiteral("FFT1"),
                                     QStringLiteral("archive")};

    // The two contexts, IDs 1 and 3, share one abstract syntax but each offers a different
    // transfer syntax, so the peer can refuse one and accept the other.
    static std::vector<PRESENTATIONCONTEXT> TwoSyntaxes()
    {
        std::vector<PRESENTATIONCONTEXT> contexts(2);
        contexts[0].nID = 1;
        contexts[0].strAbstractSyntax = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");
        contexts[0].arrTransferSyntaxes = {QStringLiteral("1.2.840.10008.1.2.4.50")};
        contexts[1].nID = 3;
        contexts[1].strAbstractSyntax = contexts[0].strAbstractSyntax;
        contexts[1].arrTransferSyntaxes = {QStringLiteral("1.2.840.10008.1.2")};
        return contexts;
    }
};

class AssociationPartTest : public NetTest
{};

TEST_F(AssociationPartTest, TheRuleSaysWhichContextsMustBeAccepted)
{
    // The archive refuses the first context (abstract syntax not supported... for that
    // syntax: transfer syntaxes not supported) and takes the second.
    const Bytes answer = AssociateAC({AcContext{1, 4, ""}, AcContext{3, 0, "1.2.840.10008.1.2"}});
    struct Case
    {
        const char* name;
        MCServiceAssociation::AcceptRule rule;
        bool associated;
    };
    // Under FirstContext, refusing context 1 ends the association; AnyContext goes on with context
    // 3.
    for (const Case& c : {Case{"FirstContext", MCServiceAssociation::AcceptRule::FirstContext, false},
                          Case{"AnyContext", MCServiceAssociation::AcceptRule::AnyContext, true}}) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The peer reads the request and answers it, then reads one more PDU and answers with a
        // release reply, whichever way the association went.
        peer.ReadPdu().Send(answer).ReadPdu().Send(ReleaseRP());
        AssociationParts parts;
        ASSERT_TRUE(parts.OpenTo(peer.Start()));
        ASSERT_TRUE(parts.association.SendAssociateRQ(AssociationParts::TwoSyntaxes(), c.rule));
        EXPECT_EQ(parts.association.ReceiveAssociateAC(), c.associated);
        if (c.associated) {
            EXPECT_TRUE(parts.association.IsAssociated());
            EXPECT_EQ(parts.association.Accepted().size(), 2u);
            EXPECT_TRUE(parts.association.Release());
        } else {
            // Refused in its own words, then released.
            EXPECT_EQ(parts.log.Failure(), QStringLiteral("The archive does not accept 1.2.840.10008.5.1.4.1.1.7: "
                                                          "transfer syntaxes not supported"));
            EXPECT_FALSE(parts.association.IsAssociated());
        }
        // Either way, the transport ends up closed.
        EXPECT_FALSE(parts.transport.IsOpen());
        EXPECT_TRUE(peer.WaitDone());
        // The request carried the caller's title.
        const std::vector<Bytes> received = peer.Received();
        ASSERT_FALSE(received.empty());
        // The calling title fills the 16 bytes from offset 26 of the request: after the 6-byte PDU
        // header, 2 bytes of version, 2 reserved bytes and the 16-byte called title. It is padded
        // with blanks: "FFT1" plus 12.
        EXPECT_EQ(std::string(received[0].begin() + 26, received[0].begin() + 42), "FFT1            ");
    }
}

TEST_F(AssociationPartTest, CountsMessageIDsFromOneForEachAssociation)
{
    ScriptedPeer peer;
    // The peer reads the request, accepts it, then reads one more PDU and waits.
    peer.ReadPdu().Send(AssociateAC()).ReadPdu().Pause(100ms);
    AssociationParts parts;
    ASSERT_TRUE(parts.OpenTo(peer.Start()));
    // Before any association, the counter stands at 0.
    EXPECT_EQ(parts.association.MessageID(), 0);
    std::vector<PRESENTATIONCONTEXT> verification(1);
    verification[0].nID = 1;
    verification[0].strAbstractSyntax = QStringLiteral("1.2.840.10008.1.1");
    verification[0].arrTransferSyntaxes = {QStringLiteral("1.2.840.10008.1.2")};
    ASSERT_TRUE(parts.association.SendAssociateRQ(verification));
    ASSERT_TRUE(parts.association.ReceiveAssociateAC());
    EXPECT_EQ(parts.association.NextMessageID(), 1);
    EXPECT_EQ(parts.association.NextMessageID(), 2);
    EXPECT_EQ(parts.association.MessageID(), 2);
    // 65535 is followed by 1: a Message ID of 0 is never sent.
    for (int i = 3; i < 65535; ++i)
        parts.association.NextMessageID();
    // After reaching 2, the loop makes 65532 more calls, leaving the counter at 65534.
    EXPECT_EQ(parts.association.MessageID(), 65534);
    EXPECT_EQ(parts.association.NextMessageID(), 65535);
    EXPECT_EQ(parts.association.NextMessageID(), 1);
    parts.association.AbortAndClose();
    EXPECT_TRUE(peer.WaitDone());
    // An abort goes out while the association is up.
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{0x01, 0x07}));

    // A second association over another connection counts anew.
    ScriptedPeer again;
    again.ReadPdu().Send(AssociateAC()).ReadPdu().Pause(100ms);
    // OpenTo reuses the same parts over a new connection.
    ASSERT_TRUE(parts.OpenTo(again.Start()));
    ASSERT_TRUE(parts.association.SendAssociateRQ(verification));
    // The new association restarts the count at 1.
    EXPECT_EQ(parts.association.NextMessageID(), 1);
    parts.association.AbortAndClose();
    EXPECT_TRUE(again.WaitDone());
}

TEST_F(AssociationPartTest, AbortsOnAPeerTooSmallToCarryData)
{
    ScriptedPeer peer;
    // The peer accepts, but states a maximum PDU length of 7.
    peer.ReadPdu().Send(AssociateAC({AcContext{}}, 7)).ReadPdu().Send(ReleaseRP());
    AssociationParts parts;
    ASSERT_TRUE(parts.OpenTo(peer.Start()));
    std::vector<PRESENTATIONCONTEXT> verification(1);
    verification[0].nID = 1;
    verification[0].strAbstractSyntax = QStringLiteral("1.2.840.10008.1.1");
    verification[0].arrTransferSyntaxes = {QStringLiteral("1.2.840.10008.1.2")};
    ASSERT_TRUE(parts.association.SendAssociateRQ(verification));
    EXPECT_FALSE(parts.association.ReceiveAssociateAC());
    EXPECT_EQ(parts.log.Failure(), QStringLiteral("The archive's maximum PDU length 7 leaves no room for data"));
    EXPECT_EQ(parts.log.Result(), QStringLiteral("Failed"));
    EXPECT_TRUE(peer.WaitDone());
}

TEST(ServiceLogTest, KeepsTheFirstFailureAndMovesThroughItsStates)
{
    MCServiceLog log;
    MCNetFailure report;
    // Failures reach report once the log completes.
    log.ReportTo(&report);
    EXPECT_TRUE(log.State().isEmpty());
    log.SetState(QStringLiteral("Connected"));
    log.SetStep(QStringLiteral("Waiting for data..."));
    log.SetStep(QStringLiteral("Another"), true); // a step already set stays
    EXPECT_EQ(log.Step(), QStringLiteral("Waiting for data..."));

    // Only the first noted failure is kept as the failure, but every one is written to the text as
    // a "# " line ending in CRLF.
    log.NoteFailure(QStringLiteral("The first reason"));
    log.NoteFailure(QStringLiteral("A later reason"));
    EXPECT_EQ(log.Failure(), QStringLiteral("The first reason"));
    EXPECT_TRUE(log.Text().contains(QStringLiteral("# The first reason\r\n# A later reason\r\n")));

    // SetResultWhenNone sets a result only if none is set yet.
    log.SetResultWhenNone(QStringLiteral("Succeeded"));
    EXPECT_EQ(log.Result(), QStringLiteral("Succeeded"));
    log.SetResult(QStringLiteral("Failed"));
    log.SetResultWhenNone(QStringLiteral("Succeeded"));
    EXPECT_EQ(log.Result(), QStringLiteral("Failed"));

    // With a failure already noted, the prefix goes before it and the second text goes unused. The
    // restated line is also appended to the text.
    log.RestateFailure(QStringLiteral("Printed; "), QStringLiteral("unused"));
    EXPECT_EQ(log.Failure(), QStringLiteral("Printed; The first reason"));
    EXPECT_TRUE(log.Text().endsWith(QStringLiteral("# Printed; The first reason\r\n")));

    // The connection ends once: the second end changes nothing.
    EXPECT_TRUE(log.MarkDisconnected());
    EXPECT_EQ(log.State(), QStringLiteral("Disconnected"));
    EXPECT_TRUE(log.Step().isEmpty());
    EXPECT_FALSE(log.MarkDisconnected());

    // Completing hands the failure over; without a role no file is written.
    log.Complete(2048, 1024, 3);
    EXPECT_EQ(report.strReason, QStringLiteral("Printed; The first reason"));
    EXPECT_TRUE(report.strLogFile.isEmpty());
    // Byte counts are shown in KBytes to three decimals, 2048 and 1024 giving 2.000 and 1.000,
    // followed by the duration in seconds.
    EXPECT_TRUE(log.Text().endsWith(QStringLiteral("# Data received: 2.000 KBytes\r\n# Data sent: 1.000 KBytes\r\n"
                                                   "# Connection is closed (Service Duration: 3 sec)\r\n")));
}

TEST(ServiceLogTest, RestatesAnUnnamedFailureWithTheGivenWords)
{
    MCServiceLog log;
    // With no failure noted, the second text takes its place after the prefix.
    log.RestateFailure(QStringLiteral("Printed; the printer's session could not be closed: "),
                       QStringLiteral("the association was not released"));
    EXPECT_EQ(log.Failure(),
              QStringLiteral("Printed; the printer's session could not be closed: the association was not released"));
}

} // namespace
