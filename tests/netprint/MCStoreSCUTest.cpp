// The storage service user against a scripted archive: every answer put into words, the
// association reused and reopened, the fallback syntax, the limits and the aborts.
#include "netprint/MCStoreSCU.h"

#include "NetServiceTestUtil.h"
#include "ScriptedPeer.h"
#include "netprint/ArchiveList.h"
#include "netprint/MCNetControl.h"
#include "netprint/PDataTF.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// SOP class UID written into both the meta group and the data set of every generated file, and the
// class ProposedContexts is asked about.
constexpr const char* kCTClass = "1.2.840.10008.5.1.4.1.1.2";

// Appends v as two little-endian bytes; bits above 0xFFFF are dropped.
void Le16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x12345678 is written 78 56 34 12.
void Le32(Bytes& out, std::uint32_t v)
{
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
/// An explicit VR little endian element with a short length.
void Element(Bytes& out, unsigned group, unsigned element, const char* vr, std::string value)
{
    if (value.size() % 2)
        value.push_back(std::string(vr) == "UI" ? '\0' : ' ');
    Le16(out, group);
    Le16(out, element);
    out.push_back(static_cast<std::uint8_t>(vr[0]));
    out.push_back(static_cast<std::uint8_t>(vr[1]));
    // Two-byte length field, so the value must stay under 64 KiB.
    Le16(out, static_cast<unsigned>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

/// A small Part 10 file of class kCTClass in syntax, whose data set is nBytes of an OB value.
Bytes Part10File(const std::string& syntax, const std::string& instance, std::size_t nBytes, Bytes* pDataSet)
{
    Bytes meta;
    Element(meta, 0x0002, 0x0002, "UI", kCTClass);
    Element(meta, 0x0002, 0x0003, "UI", instance);
    Element(meta, 0x0002, 0x0010, "UI", syntax);
    // 128-byte zero preamble and the DICM marker that a Part 10 reader looks for.
    Bytes file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    // Group length (0002,0000) is written with four zero bytes as a placeholder, since the meta
    // size is known only after the meta elements are built.
    Element(file, 0x0002, 0x0000, "UL", std::string(4, '\0'));
    const std::uint32_t n = static_cast<std::uint32_t>(meta.size());
    // The placeholder is the last four bytes of file at this point, so the copy lands on the value
    // of the group length element.
    std::memcpy(file.data() + file.size() - 4, &n, 4);
    file.insert(file.end(), meta.begin(), meta.end());
    Bytes data;
    Element(data, 0x0008, 0x0016, "UI", kCTClass);
    Element(data, 0x0008, 0x0018, "UI", instance);
    // Pattern bytes i*7, cut to 8 bits, make any dropped or reordered fragment change the bytes
    // the tests compare.
    for (std::size_t i = 0; i < nBytes; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 7));
    *pDataSet = data;
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

/// The data set bytes the P-DATA-TF PDUs of the received list carry (data fragments only).
Bytes DataSetSent(const std::vector<Bytes>& received)
{
    Bytes data;
    for (const Bytes& pdu : received) {
        // Only P-DATA-TF PDUs (type 4) carry fragments; association and release PDUs are skipped.
        if (pdu.empty() || pdu[0] != 0x04)
            continue;
        // Items start after the 6-byte PDU header; each has a 4-byte big-endian length, a context
        // ID byte and a message control header byte.
        for (std::size_t pos = 6; pos + 6 <= pdu.size();) {
            const std::uint32_t length = (pdu[pos] << 24) | (pdu[pos + 1] << 16) | (pdu[pos + 2] << 8) | pdu[pos + 3];
            // Bit 0 of the control header set marks a command fragment; only data set fragments,
            // with the bit clear, are collected.
            if ((pdu[pos + 5] & 0x01) == 0)
                data.insert(data.end(), pdu.begin() + pos + 6, pdu.begin() + pos + 4 + length);
            pos += 4 + length;
        }
    }
    return data;
}

const std::string kExplicit = "1.2.840.10008.1.2.1";
const std::string kImplicit = "1.2.840.10008.1.2";

class StoreTest : public NetTest
{
protected:
    // Limits for the storage runs: 1 s per answer and 2.5 s overall keep every silent-peer case
    // well inside the 5 s bounds below.
    void SetUp() override
    {
        NetTest::SetUp();
        NetEnvironment().limits.printReceive = 1000ms;
        NetEnvironment().limits.printOverall = 2500ms;
    }
    // Writes a generated file under m_root with instance UID 1.2.3.N, where N counts the files
    // written in this test, so no two files share an instance.
    QString WriteFile(const std::string& name, const std::string& syntax, std::size_t nBytes, Bytes* pDataSet)
    {
        const QString path = m_root.path() + QStringLiteral("/") + QString::fromStdString(name);
        const Bytes bytes = Part10File(syntax, "1.2.3." + std::to_string(++m_nFiles), nBytes, pDataSet);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        return path;
    }
    // Archive ARCHIVE on loopback at the peer's port, with SENDER as the calling title the
    // association request must carry.
    ArchiveAddress Archive(int nPort) const
    {
        return {QStringLiteral("Test"), QStringLiteral("ARCHIVE"), QStringLiteral("127.0.0.1"), nPort,
                QStringLiteral("SENDER")};
    }
    int m_nFiles = 0;
};

struct StatusCase
{
    const char* name;
    // Status the scripted C-STORE response carries.
    std::uint16_t status;
    // Kind the outcome must be sorted into for that status.
    StoreOutcome::Kind kind;
    // Substring the outcome text must contain.
    const char* words;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class StoreStatusTest : public StoreTest, public ::testing::WithParamInterface<StatusCase>
{};

TEST_P(StoreStatusTest, PutsTheAnswerIntoWords)
{
    const StatusCase& c = GetParam();
    Bytes dataSet;
    const QString path = WriteFile("a.dcm", kExplicit, 100, &dataSet);
    ScriptedPeer peer;
    // Read the association request, accept both contexts, read the command and data set PDUs,
    // answer message 1 with the case's status, then read the release request and answer it.
    peer.ReadPdu()
        .Send(AssociateAC({AcContext{1, 0, kExplicit}, AcContext{3, 0, kImplicit}}))
        .ReadPdu()
        .ReadPdu()
        .Send(StoreResponse(1, c.status))
        .ReadPdu()
        .Send(ReleaseRP());
    const int port = peer.Start();
    // {} passes no transcoder; the file is already in an accepted syntax.
    std::vector<StoreOutcome> outcomes = RunStoreSCU(Archive(port), {path}, {});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_TRUE(outcomes[0].bAnswered);
    EXPECT_EQ(outcomes[0].nStatus, c.status);
    EXPECT_EQ(outcomes[0].kind, c.kind);
    EXPECT_NE(outcomes[0].strText.indexOf(QLatin1String(c.words)), -1) << outcomes[0].strText.toStdString();
    // The data set rebuilt from the peer's fragments must equal the file's data set byte for byte.
    EXPECT_EQ(DataSetSent(peer.Received()), dataSet);
    // Association, command, data set, release: a refusal of one image keeps the association.
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 4, 5}));
    const std::string log = OnlyLog();
    // The response is logged as received whatever its status.
    EXPECT_NE(log.find("C-STORE-RSP was received"), std::string::npos) << log;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Statuses, StoreStatusTest,
    ::testing::Values(
        StatusCase{"Success", 0x0000, StoreOutcome::Kind::Stored, "stored"},
        StatusCase{"Coerced", 0xB000, StoreOutcome::Kind::StoredWithChanges, "stored with changes (status B000H"},
        StatusCase{"NotMatching", 0xB007, StoreOutcome::Kind::StoredWithChanges, "stored with changes (status B007H"},
        StatusCase{"OutOfResources", 0xA711, StoreOutcome::Kind::Failed, "out of resources (status A711H)"},
        StatusCase{"DoesNotMatchClass", 0xA900, StoreOutcome::Kind::Failed, "does not match the SOP class"},
        StatusCase{"CannotUnderstand", 0xC123, StoreOutcome::Kind::Failed, "cannot understand the image (status C123H)"},
        StatusCase{"NotSupported", 0x0122, StoreOutcome::Kind::Failed, "does not store this kind of image"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(StoreTest, ManyImagesGoOverOneAssociationWithTheirOwnMessageIDs)
{
    Bytes first, second;
    const QString a = WriteFile("a.dcm", kExplicit, 50, &first);
    const QString b = WriteFile("b.dcm", kExplicit, 60, &second);
    ScriptedPeer peer;
    // One association for both images: each command and data set is answered before the next image
    // goes out, and a single release ends it.
    peer.ReadPdu()
        .Send(AssociateAC({AcContext{1, 0, kExplicit}}))
        .ReadPdu()
        .ReadPdu()
        .Send(StoreResponse(1, 0))
        .ReadPdu()
        .ReadPdu()
        .Send(StoreResponse(2, 0))
        .ReadPdu()
        .Send(ReleaseRP());
    const int port = peer.Start();
    const std::vector<StoreOutcome> outcomes = RunStoreSCU(Archive(port), {a, b}, {});
    EXPECT_TRUE(peer.WaitDone());
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].kind, StoreOutcome::Kind::Stored);
    EXPECT_EQ(outcomes[1].kind, StoreOutcome::Kind::Stored);
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 4, 4, 4, 5}));
    // received[1] and received[3] are the two command PDUs, and bytes 26 to 41 of the association
    // request hold the 16-byte, space-padded calling AE title.
    const std::vector<Bytes> received = peer.Received();
    // Message IDs start at 1 and count up with each request on the same association.
    EXPECT_EQ(MessageIdOf(received[1]), 1);
    EXPECT_EQ(MessageIdOf(received[3]), 2);
    // The calling AE title is the one the caller passed in, not the printers' setting.
    EXPECT_EQ(std::string(received[0].begin() + 26, received[0].begin() + 42), "SENDER          ");
}

TEST_F(StoreTest, AnImageTheArchiveTakesOnlyInAFallbackIsSentConverted)
{
    Bytes original;
    const QString path = WriteFile("j2k.dcm", "1.2.840.10008.1.2.4.90", 80, &original);
    const Bytes converted{1, 2, 3, 4, 5, 6};
    QString askedSyntax;
    // Stub transcoder records the syntax asked for and returns six fixed bytes, so the data set
    // that arrives shows the converted copy went out in place of the file.
    const StorageTranscoder transcoder = [&](const QString&, const QString& strSyntax, std::vector<BYTE>& out,
                                             QString*) {
        askedSyntax = strSyntax;
        out.assign(converted.begin(), converted.end());
        return true;
    };
    ScriptedPeer peer;
    // Its own syntax and explicit refused, implicit accepted.
    peer.ReadPdu()
        .Send(AssociateAC({AcContext{1, 4, ""}, AcContext{3, 4, ""}, AcContext{5, 0, kImplicit}}))
        .ReadPdu()
        .ReadPdu()
        .Send(StoreResponse(1, 0, 5))
        .ReadPdu()
        .Send(ReleaseRP());
    const int port = peer.Start();
    // With the transcoder, the image goes out on the one accepted context instead of being
    // refused.
    const std::vector<StoreOutcome> outcomes = RunStoreSCU(Archive(port), {path}, transcoder);
    EXPECT_TRUE(peer.WaitDone());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, StoreOutcome::Kind::Stored) << outcomes[0].strText.toStdString();
    // The transcoder is asked for the only syntax the archive took.
    EXPECT_EQ(askedSyntax.toStdString(), kImplicit);
    EXPECT_EQ(DataSetSent(peer.Received()), converted);
    // Three contexts of the one class: its own syntax, then both fallbacks.
    const std::vector<PRESENTATIONCONTEXT> proposed = MCStoreSCU::ProposedContexts(
        QString::fromLatin1(kCTClass), QStringLiteral("1.2.840.10008.1.2.4.90"));
    ASSERT_EQ(proposed.size(), 3u);
    EXPECT_EQ(proposed[2].arrTransferSyntaxes.front().toStdString(), kImplicit);
}

TEST_F(StoreTest, AnImageThatCannotBeConvertedIsNotSentAndSaysWhy)
{
    Bytes original;
    const QString path = WriteFile("j2k.dcm", "1.2.840.10008.1.2.4.90", 80, &original);
    ScriptedPeer peer;
    // Its own syntax (context 1) and the implicit fallback (5) refused with result 4; only
    // explicit on context 3 is accepted, which this image could reach only by conversion.
    peer.ReadPdu()
        .Send(AssociateAC({AcContext{1, 4, ""}, AcContext{3, 0, kExplicit}, AcContext{5, 4, ""}}))
        .ReadPdu()
        .Send(ReleaseRP());
    const int port = peer.Start();
    // No transcoder, so the image cannot be converted to the accepted syntax.
    const std::vector<StoreOutcome> outcomes = RunStoreSCU(Archive(port), {path}, {});
    EXPECT_TRUE(peer.WaitDone());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].Sent());
    EXPECT_NE(outcomes[0].strText.indexOf(QLatin1String("only in 1.2.840.10008.1.2.1")), -1)
        << outcomes[0].strText.toStdString();
    // Only the association request and the release reached the peer, no command or data set.
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 5}));
}

struct FailureCase
{
    const char* name;
    std::function<void(ScriptedPeer&)> script; ///< after the association request was read
    // Substring the outcome text must contain.
    const char* words;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StoreFailureTest : public StoreTest, public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(StoreFailureTest, EndsTheAssociationAndSaysWhy)
{
    const FailureCase& c = GetParam();
    Bytes dataSet;
    const QString path = WriteFile("a.dcm", kExplicit, 100, &dataSet);
    ScriptedPeer peer;
    peer.ReadPdu();
    c.script(peer);
    const int port = peer.Start();
    const auto start = std::chrono::steady_clock::now();
    // The client is used directly so IsOpen can be checked after a single Send.
    MCStorageClient client(Archive(port), {});
    const StoreOutcome outcome = client.Send(path);
    // 5 s bound against the 1 s receive and 2.5 s overall limits set in SetUp; the silent case
    // ends on those.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(outcome.Sent());
    EXPECT_FALSE(outcome.bAnswered);
    // After any of these failures the client has closed its association.
    EXPECT_FALSE(client.IsOpen());
    EXPECT_NE(outcome.strText.indexOf(QLatin1String(c.words)), -1) << outcome.strText.toStdString();
    // The outcome text must not contain the word printer.
    EXPECT_EQ(outcome.strText.indexOf(QLatin1String("printer")), -1) << outcome.strText.toStdString();
    // Even a failed send names a log file.
    EXPECT_FALSE(outcome.strLogFile.isEmpty());
    EXPECT_TRUE(peer.WaitDone());
}

// Accepts context 1 in explicit syntax, the generated files' own; the cancel test after the
// namespace uses it too.
const Bytes kAC = AssociateAC({AcContext{1, 0, "1.2.840.10008.1.2.1"}});

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Peers, StoreFailureTest,
    ::testing::Values(
        FailureCase{"Rejected", [](ScriptedPeer& p) { p.Send(AssociateRJ(1, 1, 7)); }, "rejected"},
        FailureCase{"NoContextAccepted", [](ScriptedPeer& p) {
                        // Result 3 on both contexts; the client releases the association and words
                        // it as not accepted.
                        p.Send(AssociateAC({AcContext{1, 3, ""}, AcContext{3, 3, ""}})).ReadPdu().Send(ReleaseRP()); },
                    "does not accept"},
        FailureCase{"ContextsRejectedByTheUser", [](ScriptedPeer& p) {
                        // Result 1, a user rejection, is worded as rejected by the archive.
                        p.Send(AssociateAC({AcContext{1, 1, ""}, AcContext{3, 1, ""}})).ReadPdu().Send(ReleaseRP()); },
                    "rejected by the archive"},
        FailureCase{"AbortedAtTheAssociation", [](ScriptedPeer& p) { p.Abort(); }, "not sent"},
        FailureCase{"AbortedAfterTheCommand", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Abort(); }, "not sent"},
        FailureCase{"AbortedAfterTheDataSet", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().ReadPdu().Abort(); },
                    "not sent"},
        FailureCase{"ClosedInsteadOfAnswering", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().ReadPdu().Close(); },
                    "not sent"},
        FailureCase{"SilentAfterTheDataSet", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().ReadPdu(); }, "not sent"},
        FailureCase{"AnswerToAnotherMessage", [](ScriptedPeer& p) {
                        // Answer to message 9 while message 1 is awaited; the client treats it as
                        // unreadable.
                        p.Send(kAC).ReadPdu().ReadPdu().Send(StoreResponse(9, 0)); },
                    "could not be read"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });
// clang-format on

// Sending with attempts: an association lost before the answer is opened again, each with its
// own log file; an answer, even a refusal, is final.
TEST_F(StoreTest, ALostAssociationIsTriedAgainButAnAnswerIsFinal)
{
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPeer&)> script; ///< after the association request was read
        // Association attempts expected, counted as the log files created.
        int associations;
        bool answered;
        const char* words;
    };
    // An abort after the command is lost before any answer and tried again; a refusal status is an
    // answer and ends the attempts.
    const Case cases[] = {
        {"AbortedIsTriedAgain", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().Abort(); }, 2, false, "not sent"},
        {"RefusalIsFinal",
         [](ScriptedPeer& p) {
             p.Send(kAC).ReadPdu().ReadPdu().Send(StoreResponse(1, 0xA700)).ReadPdu().Send(ReleaseRP());
         },
         1, true, "out of resources"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes dataSet;
        const QString path = WriteFile(std::string(c.name) + ".dcm", kExplicit, 100, &dataSet);
        // Counted beforehand, since each association writes its own log file.
        const qsizetype logsBefore = LogFiles().size();
        ScriptedPeer peer;
        peer.ReadPdu();
        c.script(peer);
        const int port = peer.Start();
        StoreOutcome outcome;
        {
            // The client lives in a block so it is destroyed before the peer and the log files are
            // checked.
            MCStorageClient client(Archive(port), {});
            // Up to 2 attempts for this image.
            outcome = client.Send(path, 2);
        }
        EXPECT_EQ(outcome.bAnswered, c.answered);
        EXPECT_FALSE(outcome.Sent());
        EXPECT_NE(outcome.strText.indexOf(QLatin1String(c.words)), -1) << outcome.strText.toStdString();
        EXPECT_TRUE(peer.WaitDone());
        EXPECT_EQ(LogFiles().size() - logsBefore, c.associations);
    }
}

TEST_F(StoreTest, ATinyMaximumPDUCutsTheDataSetIntoFragmentsThatFit)
{
    Bytes dataSet;
    const QString path = WriteFile("a.dcm", kExplicit, 300, &dataSet);
    // 64-byte maximum PDU length in the accept, far below the sizes of the command and the data
    // set.
    constexpr std::uint32_t kTiny = 64;
    // The PDUs the request takes: as many as the command's and the data set's fragments.
    std::size_t fragment = 0;
    // GetFragmentSize gives how many data bytes one P-DATA-TF of that maximum holds.
    ASSERT_TRUE(GetFragmentSize(kTiny, &fragment));
    ScriptedPeer peer;
    peer.ReadPdu().Send(AssociateAC({AcContext{1, 0, kExplicit}}, kTiny));
    // Ceiling division: the data set here is 350 bytes (34 and 16 for the two elements plus 300 of
    // pattern), so a 58-byte fragment would give 7 PDUs.
    const std::size_t dataPdus = (dataSet.size() + fragment - 1) / fragment;
    // The command set (102 bytes with its group length) takes two PDUs.
    for (std::size_t i = 0; i < 2 + dataPdus; ++i)
        peer.ReadPdu();
    peer.Send(StoreResponse(1, 0)).ReadPdu().Send(ReleaseRP());
    const int port = peer.Start();
    const std::vector<StoreOutcome> outcomes = RunStoreSCU(Archive(port), {path}, {});
    EXPECT_TRUE(peer.WaitDone());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, StoreOutcome::Kind::Stored) << outcomes[0].strText.toStdString();
    // ScriptOk reports the peer's script ran as written, with no PDU left over or missing.
    EXPECT_TRUE(peer.ScriptOk());
    // Association request, two command PDUs, the data PDUs and the release request.
    EXPECT_EQ(peer.Received().size(), 4 + dataPdus);
    for (const Bytes& pdu : peer.Received())
        if (pdu[0] == 0x04) {
            // A PDU may be the maximum length plus its 6-byte header, which the maximum does not
            // count.
            EXPECT_LE(pdu.size(), kTiny + 6u);
        }
    EXPECT_EQ(DataSetSent(peer.Received()), dataSet);
}

TEST(StoreWords, ArchivesResolveByNameOrAddress)
{
    const std::vector<ArchiveAddress> list{{QStringLiteral("Main PACS"), QStringLiteral("PACS"),
                                            QStringLiteral("pacs.local"), 11112, QStringLiteral("FREMORA")}};
    ArchiveAddress out;
    QString error;
    // A name matches the list entry regardless of case and takes that entry's title, host, port
    // and calling title.
    ASSERT_TRUE(ResolveArchive(QStringLiteral("main pacs"), list, QStringLiteral("X"), out, error));
    EXPECT_EQ(out.nPort, 11112);
    EXPECT_EQ(out.strCallingAETitle, QStringLiteral("FREMORA"));
    // TITLE@host:port is parsed directly; with no list entry, the calling title comes from the
    // third argument.
    ASSERT_TRUE(ResolveArchive(QStringLiteral("ORTHANC@127.0.0.1:4242"), list, QStringLiteral("X"), out, error));
    EXPECT_EQ(out.strAETitle, QStringLiteral("ORTHANC"));
    EXPECT_EQ(out.strHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(out.nPort, 4242);
    EXPECT_EQ(out.strCallingAETitle, QStringLiteral("X"));
    // Refused: an unknown name, ports 0, 70000 and x, an empty title, and a 20-character title
    // over the 16 allowed.
    for (const char* bad :
         {"Other", "A@host:0", "A@host:70000", "A@host:x", "@host:104", "TITLE_LONGER_THAN_16@host:104"})
        EXPECT_FALSE(ResolveArchive(QString::fromLatin1(bad), list, QStringLiteral("X"), out, error)) << bad;
}

TEST(StoreWords, AMetaGroupWithoutTheClassLeavesItToTheDataSet)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.dcm"));
    for (const std::string& syntax : {kExplicit, kImplicit}) {
        Bytes file(128, 0);
        file.insert(file.end(), {'D', 'I', 'C', 'M'});
        // The meta group holds only the transfer syntax and no class or instance, so both must be
        // read from the data set.
        Element(file, 0x0002, 0x0010, "UI", syntax);
        Bytes data;
        // Writes one group 0008 element in the file's syntax: explicit through Element, implicit
        // as tag, 4-byte length and the value as given.
        const auto put = [&](unsigned element, const std::string& value) {
            if (syntax == kExplicit) {
                Element(data, 0x0008, element, "UI", value);
                return;
            }
            Le16(data, 0x0008);
            Le16(data, element);
            Le32(data, static_cast<std::uint32_t>(value.size()));
            data.insert(data.end(), value.begin(), value.end());
        };
        put(0x0005, "ISO_IR 100");
        // The NUL is added by hand because the class UID is 25 characters and the implicit branch
        // does no padding.
        put(0x0016, std::string(kCTClass) + '\0');
        put(0x0018, "1.2.3.44");
        file.insert(file.end(), data.begin(), data.end());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
        out.close();
        StorageObject object;
        QString reason;
        ASSERT_TRUE(ReadStorageObject(path, object, &reason)) << reason.toStdString();
        EXPECT_EQ(object.strSOPClassUID.toStdString(), kCTClass);
        EXPECT_EQ(object.strSOPInstanceUID, QStringLiteral("1.2.3.44"));
        // The data set handed back is exactly the bytes after the meta group.
        EXPECT_EQ(object.dataSet, data);
    }
}

TEST(StoreWords, FilesThatAreNoPart10FilesAreNotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.dcm"));
    StorageObject object;
    QString reason;
    // Three files: too short for the preamble and marker, a transfer syntax element whose declared
    // length 0x7FFF runs far past the end, and a marker with no meta group behind it.
    for (const QByteArray& bytes :
         {QByteArray("short"), QByteArray(128, '\0') + "DICM" + QByteArray("\x02\x00\x10\x00UI\xff\x7f", 8),
          QByteArray(128, '\0') + "DICM"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(ReadStorageObject(path, object, &reason));
        // Each refusal comes with a reason.
        EXPECT_FALSE(reason.isEmpty());
    }
}

} // namespace

// A cancel while the archive's answer is awaited comes after the image went out whole: the
// archive may have stored it, and the outcome must not say it was not sent. A cancel before
// the image went out says it was not sent.
TEST_F(StoreTest, ACancelSaysWhetherTheImageHadGoneOut)
{
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPeer&)> script; ///< after the association request was read
        bool requestSent;
        const char* words;
    };
    // The peer stalls 3 s either right after reading the association request or after reading the
    // command and the data set; the cancel at 400 ms falls inside the stall.
    const Case cases[] = {
        {"BeforeTheAssociation", [](ScriptedPeer& p) { p.Pause(3s); }, false, "not sent: cancelled"},
        {"AwaitingTheAnswer", [](ScriptedPeer& p) { p.Send(kAC).ReadPdu().ReadPdu().Pause(3s); }, true,
         kNotConfirmedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes dataSet;
        const QString path = WriteFile(std::string(c.name) + ".dcm", kExplicit, 100, &dataSet);
        ScriptedPeer peer;
        peer.ReadPdu();
        c.script(peer);
        const int port = peer.Start();
        // Cancel is called on this object from another thread and reaches the client passed a
        // pointer to it.
        MCNetControl control;
        // Well inside the answer's time limit, well after a loopback send of a small image.
        std::thread canceller([&control] {
            std::this_thread::sleep_for(400ms);
            control.Cancel();
        });
        StoreOutcome outcome;
        {
            MCStorageClient client(Archive(port), {}, &control);
            // Two attempts allowed, yet the exact text expected below is still the cancel's.
            outcome = client.Send(path, 2);
        }
        // Joined before the checks; the cancel has run by then.
        canceller.join();
        EXPECT_FALSE(outcome.Sent());
        EXPECT_FALSE(outcome.bAnswered);
        // bRequestSent tells the two cases apart: false before the association is up, true once
        // the command and data set were read.
        EXPECT_EQ(outcome.bRequestSent, c.requestSent);
        // Exact match, so no other text may be added to the cancel's wording.
        EXPECT_EQ(outcome.strText, QLatin1String(c.words));
    }
}
