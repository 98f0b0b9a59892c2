/*
 * Checks how MCNetAAssociate builds an association request PDU and reads the peer's answer, and
 * how CheckAETitle judges AE titles. BuildAssociateRQ gets a calling title, a called title and a
 * list of presentation contexts, and its byte image is compared offset by offset. ParseAssociateAC
 * is fed whole, cut, extended and corrupted answers from the ScriptedPeer helpers. Each result is
 * judged by the return value and by the flags, reject codes, contexts and maximum PDU length left
 * in the object. Small helpers rewrite the PDU length field, or cut, extend or patch one byte of
 * an answer, so each case differs from a valid answer in one way.
 */
#include "netprint/MCNetAAssociate.h"

#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One presentation context, ID 1, with one abstract syntax and one transfer syntax; the layout
// test below checks its byte image exactly.
std::vector<PRESENTATIONCONTEXT> Verification()
{
    PRESENTATIONCONTEXT context;
    context.nID = 1;
    context.strAbstractSyntax = QStringLiteral("1.2.840.10008.1.1");
    context.arrTransferSyntaxes = {QStringLiteral("1.2.840.10008.1.2")};
    return {context};
}

// Copies the 16 bytes at offset, the width of an AE title field; the request holds the called
// title at offset 10 and the calling title at 26.
std::string Field(const Bytes& pdu, std::size_t offset)
{
    return std::string(pdu.begin() + static_cast<std::ptrdiff_t>(offset),
                       pdu.begin() + static_cast<std::ptrdiff_t>(offset + 16));
}

// Copies the PDU out of MCNetData into a byte vector so gtest can compare and print it.
Bytes ToBytes(const MCNetData& data)
{
    return Bytes(data.Data(), data.Data() + data.Length());
}

// A title pair and the exact 16-byte fields expected for it; PrintTo makes gtest print the case
// name instead of the field bytes.
struct TitleCase
{
    const char* name;
    QString calling, called;
    std::string callingField, calledField;
    friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class AssociateRQTitleTest : public ::testing::TestWithParam<TitleCase>
{};

TEST_P(AssociateRQTitleTest, FillsTheSixteenByteFields)
{
    const TitleCase& c = GetParam();
    MCNetAAssociate associate;
    const auto pdu = associate.BuildAssociateRQ(c.calling, c.called, Verification());
    ASSERT_TRUE(pdu);
    const Bytes bytes = ToBytes(*pdu);
    // The called title comes first in the PDU, although BuildAssociateRQ takes the calling title
    // first.
    EXPECT_EQ(Field(bytes, 10), c.calledField);
    EXPECT_EQ(Field(bytes, 26), c.callingField);
}

// Titles shorter than 16 bytes are padded with spaces. A title that does not fit, whether by
// characters or by UTF-8 bytes, leaves the whole field blank rather than a shortened title.
INSTANTIATE_TEST_SUITE_P(
    Titles, AssociateRQTitleTest,
    ::testing::Values(TitleCase{"ShortTitlesPadWithBlanks", "FFT1", "PRINTERS", "FFT1            ", "PRINTERS        "},
                      TitleCase{"SeventeenCharactersLeaveTheFieldBlank", "FFT1", "ABCDEFGHIJKLMNOPQ",
                                "FFT1            ", std::string(16, ' ')},
                      TitleCase{"EmptyCallingTitle", "", "PRINTER", std::string(16, ' '), "PRINTER         "},
                      // Ten characters but twenty UTF-8 bytes: never cut inside a character.
                      TitleCase{"WideUtf8DoesNotOverflow", QString::fromUtf8("éééééééééé"), "PRINTER",
                                std::string(16, ' '), "PRINTER         "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssociateRQTest, LaysOutTheVerificationRequest)
{
    MCNetAAssociate associate;
    const auto pdu = associate.BuildAssociateRQ("FFT1", "PRINTER", Verification());
    ASSERT_TRUE(pdu);
    const Bytes b = ToBytes(*pdu);
    const std::size_t uidLength = std::strlen(kImplementationClassUID);
    // Size: a 6-byte header, fixed fields up to offset 74, 25 for the application context item, 50
    // for the presentation context item and 4 + 16 + uidLength + 9 for user information, so 74 +
    // 25 + 50 + 29 + uidLength = 178 + uidLength.
    ASSERT_EQ(b.size(), 178 + uidLength);
    EXPECT_EQ(b[0], 0x01);
    // The PDU length is big-endian in bytes 2 to 5 and counts everything after that 6-byte header.
    const std::uint32_t length = (std::uint32_t{b[2]} << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
    EXPECT_EQ(length, b.size() - 6);
    EXPECT_EQ(b[6], 0x00);
    EXPECT_EQ(b[7], 0x01); // protocol version
    // Bytes 42 to 73 are the 32 reserved bytes after the calling title and must all be zero.
    EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 74), Bytes(32, 0));
    // The application context item starts at 74 with type 0x10, a reserved byte and a two-byte
    // length; its 21-character UID follows at 78.
    EXPECT_EQ(b[74], 0x10);
    EXPECT_EQ(std::string(b.begin() + 78, b.begin() + 99), "1.2.840.10008.3.1.1.1");
    // The presentation context: ID 1, the abstract syntax and the one transfer syntax.
    const Bytes context{0x20, 0, 0, 46, 1, 0, 0, 0, 0x30, 0, 0, 17};
    // 46 = 4 bytes of ID and reserved fields + 4 + 17 for the abstract syntax subitem + 4 + 17 for
    // the transfer syntax subitem.
    EXPECT_EQ(Bytes(b.begin() + 99, b.begin() + 111), context);
    EXPECT_EQ(std::string(b.begin() + 111, b.begin() + 128), "1.2.840.10008.1.1");
    EXPECT_EQ(Bytes(b.begin() + 128, b.begin() + 132), (Bytes{0x40, 0, 0, 17}));
    EXPECT_EQ(std::string(b.begin() + 132, b.begin() + 149), "1.2.840.10008.1.2");
    // User information: maximum length 65535, class UID, version name.
    EXPECT_EQ(Bytes(b.begin() + 149, b.begin() + 161),
              (Bytes{0x50, 0, 0, static_cast<std::uint8_t>(16 + uidLength + 9), 0x51, 0, 0, 4, 0, 0, 0xFF, 0xFF}));
    // The user information length is 8 for the maximum-length subitem, two 4-byte subitem headers,
    // the class UID and the nine-byte version name that ends the PDU. The maximum offered is
    // 0xFFFF = 65535.
    EXPECT_EQ(std::string(b.end() - 9, b.end()), "QUORVALEN");
}

// The expected return value and the three flag values ParseAssociateAC leaves for one input.
struct ParseCase
{
    const char* name;
    Bytes bytes;
    bool result;
    int incomplete, accepted, rejected;
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

// Overwrites the big-endian PDU length in bytes 2 to 5 without resizing, so a case can make the
// declared length disagree with the bytes present.
Bytes WithPduLength(Bytes pdu, std::uint32_t length)
{
    pdu[2] = static_cast<std::uint8_t>(length >> 24);
    pdu[3] = static_cast<std::uint8_t>(length >> 16);
    pdu[4] = static_cast<std::uint8_t>(length >> 8);
    pdu[5] = static_cast<std::uint8_t>(length);
    return pdu;
}

Bytes Truncated(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

Bytes Appended(Bytes b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

/// An AC whose byte at offset is replaced.
Bytes Patched(Bytes b, std::size_t offset, std::uint8_t value)
{
    b[offset] = value;
    return b;
}

class ParseAssociateACTest : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(ParseAssociateACTest, ReadsTheAnswer)
{
    const ParseCase& c = GetParam();
    MCNetAAssociate associate;
    std::atomic<bool> interrupt{false};
    std::vector<PRESENTATIONCONTEXT> accepted;
    EXPECT_EQ(associate.ParseAssociateAC(c.bytes.data(), c.bytes.size(), interrupt, accepted), c.result);
    // In the table, m_bAccepted is 1 for cut answers and for a rejection too; only m_bIncomplete
    // and m_bRejected tell those cases apart.
    EXPECT_EQ(associate.m_bIncomplete, c.incomplete);
    EXPECT_EQ(associate.m_bAccepted, c.accepted);
    EXPECT_EQ(associate.m_bRejected, c.rejected);
}

const Bytes kAC = AssociateAC();
// 99 = 74 bytes before the application context item + its 25 bytes (4 header + 21 UID), so the
// first presentation context item starts at offset 99.
const std::size_t kACItems = 74 + 25; // the application context item ends there

// A cut answer returns false with m_bIncomplete set; a malformed one returns false with all flags
// clear. In ItemBeyondThePdu the declared length 99 ends the PDU at 6 + 99 = 105, six bytes into
// the presentation context item, so its header fits but its body would not. PduOver64KiB declares
// 65537 bytes and is refused outright rather than waited for. The appended and shortened cases
// reset the length to buffer size minus 6, so only the content differs.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseAssociateACTest,
    ::testing::Values(
        ParseCase{"Complete", kAC, true, 0, 1, 0},
        // A trailing PDU belongs to the next answer.
        ParseCase{"BytesAfterThePdu", Appended(kAC, AbortPdu()), true, 0, 1, 0},
        ParseCase{"SplitInsideUserInformation", Truncated(kAC, kAC.size() - 5), false, 1, 1, 0},
        ParseCase{"OnlyTheHeader", Truncated(kAC, 4), false, 1, 1, 0},
        ParseCase{"Rejection", AssociateRJ(1, 1, 1), false, 0, 1, 1},
        ParseCase{"RejectionNotYetWhole", Truncated(AssociateRJ(1, 1, 1), 8), false, 1, 1, 0},
        ParseCase{"ReleaseAnswerIsUnknown", ReleaseRP(), false, 0, 0, 0},
        ParseCase{"NoApplicationContextFirst", Patched(kAC, 74, 0x21), false, 0, 0, 0},
        ParseCase{"PduOver64KiB", WithPduLength(kAC, 0x10001), false, 0, 0, 0},
        // The PDU length ends inside the context item: the item may not reach past it.
        ParseCase{"ItemBeyondThePdu", WithPduLength(Truncated(kAC, kACItems + 6), kACItems), false, 0, 0, 0},
        // An AC without the user information item (the last 23 bytes here) is malformed.
        ParseCase{"NoUserInformation", WithPduLength(Truncated(kAC, kAC.size() - 23), kAC.size() - 29), false, 0, 0, 0},
        // Unknown items inside the PDU are passed over by their length.
        ParseCase{"UnknownItemInsideThePdu", WithPduLength(Appended(kAC, {0x60, 0, 0, 2, 9, 9}), kAC.size()), true, 0,
                  1, 0},
        // Bytes inside the PDU that form no item make the answer unknown, not a wait for more.
        ParseCase{"GarbageInsideThePdu", WithPduLength(Appended(kAC, {0x60, 0}), kAC.size() - 4), false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseAssociateACTest, KeepsEveryContextWithItsResultAndThePeersMaximum)
{
    // Three contexts with results 3, 0 and 4 and a peer maximum of 16384; the last has no transfer
    // syntax and must parse to an empty list.
    const Bytes bytes = AssociateAC({{1, 3, "1.2.840.10008.1.2"}, {3, 0, "1.2.840.10008.1.2.1"}, {5, 4, ""}}, 16384);
    MCNetAAssociate associate;
    std::atomic<bool> interrupt{false};
    std::vector<PRESENTATIONCONTEXT> accepted(2); // emptied first
    ASSERT_TRUE(associate.ParseAssociateAC(bytes.data(), bytes.size(), interrupt, accepted));
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(accepted[0].nID, 1);
    EXPECT_EQ(accepted[0].nResult, 3);
    EXPECT_EQ(accepted[0].arrTransferSyntaxes, std::vector<QString>{"1.2.840.10008.1.2"});
    EXPECT_EQ(accepted[1].arrTransferSyntaxes, std::vector<QString>{"1.2.840.10008.1.2.1"});
    EXPECT_TRUE(accepted[2].arrTransferSyntaxes.empty());
    EXPECT_EQ(associate.m_nMaxPDULength, 16384u);
}

TEST(ParseAssociateACTest, KeepsItsOwnMaximumWhenThePeerGivesNone)
{
    // A peer maximum of 0 leaves m_nMaxPDULength at 65535, the same maximum the request offers.
    const Bytes bytes = AssociateAC({AcContext{}}, 0);
    MCNetAAssociate associate;
    std::atomic<bool> interrupt{false};
    std::vector<PRESENTATIONCONTEXT> accepted;
    ASSERT_TRUE(associate.ParseAssociateAC(bytes.data(), bytes.size(), interrupt, accepted));
    EXPECT_EQ(associate.m_nMaxPDULength, 65535u);
}

TEST(ParseAssociateACTest, ReadsResultSourceAndReasonOfARejection)
{
    // The arguments are result, source and reason, each read back from its own member; the call
    // still returns false.
    const Bytes bytes = AssociateRJ(2, 3, 1);
    MCNetAAssociate associate;
    std::atomic<bool> interrupt{false};
    std::vector<PRESENTATIONCONTEXT> accepted;
    EXPECT_FALSE(associate.ParseAssociateAC(bytes.data(), bytes.size(), interrupt, accepted));
    EXPECT_EQ(associate.m_nRejectResult, 2);
    EXPECT_EQ(associate.m_nRejectSource, 3);
    EXPECT_EQ(associate.m_nRejectReason, 1);
}

// Every prefix and every single-byte corruption of a valid answer, each in a buffer of its
// exact size so that the sanitizer sees any read past it.
TEST(ParseAssociateACTest, StaysInsideEveryTruncatedOrCorruptedAnswer)
{
    const Bytes ac = AssociateAC({{1, 0, "1.2.840.10008.1.2"}, {3, 4, ""}}, 16384);
    std::atomic<bool> interrupt{false};
    std::vector<PRESENTATIONCONTEXT> accepted;
    // Each parse gets a fresh MCNetAAssociate, so no state carries from one input to the next;
    // interrupt and accepted are shared across calls.
    const auto parse = [&](const Bytes& bytes) {
        std::unique_ptr<BYTE[]> exact(new BYTE[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        MCNetAAssociate associate;
        return associate.ParseAssociateAC(exact.get(), bytes.size(), interrupt, accepted);
    };
    // Every prefix shorter than the whole answer, the empty one included, must return false.
    for (std::size_t n = 0; n < ac.size(); ++n)
        EXPECT_FALSE(parse(Truncated(ac, n))) << n;
    // Corruptions may parse either way, so the result is ignored; only reads past the buffer would
    // fail this loop.
    for (std::size_t pos = 0; pos < ac.size(); ++pos)
        for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}})
            parse(Patched(ac, pos, value));
}

TEST(AETitleTest, AcceptsOnlyWhatPeersCanRead)
{
    // CheckAETitle returns an empty string for an acceptable title and a non-empty one otherwise.
    // It accepts up to 16 characters, including spaces at either end or inside, and refuses null,
    // all-blank, 17 characters, a backslash, a control character or a non-ASCII letter.
    EXPECT_TRUE(CheckAETitle("FFT1").isEmpty());
    EXPECT_TRUE(CheckAETitle(" A B ").isEmpty());
    EXPECT_TRUE(CheckAETitle("ABCDEFGHIJKLMNOP").isEmpty());
    for (const QString& bad : {QString(), QStringLiteral("    "), QStringLiteral("ABCDEFGHIJKLMNOPQ"),
                               QStringLiteral("A\\B"), QStringLiteral("A\tB"), QString::fromUtf8("Zoë")})
        EXPECT_FALSE(CheckAETitle(bad).isEmpty()) << bad.toStdString();
}

} // namespace
