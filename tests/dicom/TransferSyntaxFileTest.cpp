// What the reader makes of a file in each kind of transfer syntax: the native, big-endian and
// codec syntaxes, the encapsulated ones no codec here reads, and a UID the table does not know.
#include "dicom/CDicomHeader.h"

#include "DataSetBytes.h"
#include "SyntaxFiles.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace {

struct SyntaxCase
{
    const char* name;
    const char* syntax;
    bool bEncapsulatedBytes; ///< the file holds fragments, else native samples
    bool bBigEndian;
    bool bUncompressed;       ///< IsUncompressed: no codec reads or writes the pixel data
    bool bEncapsulatedSyntax; ///< IsEncapsulatedSyntax
    const char* undecoded;    ///< the name UndecodedSyntaxRow gives; null for none
};

// clang-format off
const SyntaxCase kSyntaxCases[] = {
    // name                       syntax                     frags  BE     uncomp encap  undecoded
    {"ExplicitLittle",            "1.2.840.10008.1.2.1",     false, false, true,  false, nullptr},
    {"ExplicitBig",               "1.2.840.10008.1.2.2",     false, true,  true,  false, nullptr},
    {"JpegBaseline",              "1.2.840.10008.1.2.4.50",  true,  false, false, true,  nullptr},
    {"Rle",                       "1.2.840.10008.1.2.5",     true,  false, false, true,  nullptr},
    {"Mpeg2",                     "1.2.840.10008.1.2.4.100", true,  false, true,  true,  "MPEG"},
    {"HtJ2kLossless",             "1.2.840.10008.1.2.4.201", true,  false, true,  true,  "HTJ2K Lossless"},
    {"HtJ2kLosslessRpcl",         "1.2.840.10008.1.2.4.202", true,  false, true,  true,  "HTJ2K Lossless"},
    {"HtJ2k",                     "1.2.840.10008.1.2.4.203", true,  false, true,  true,  "HTJ2K"},
    {"EncapsulatedUncompressed",  "1.2.840.10008.1.2.1.98",  true,  false, true,  true,  "Encapsulated Uncompressed"},
    // A UID the table does not know is taken for native samples, or fragments when the
    // length is undefined, and is nobody's to refuse by name.
    {"UnknownNative",             "1.2.840.10008.1.2.4.999", false, false, true,  false, nullptr},
    {"UnknownFragments",          "1.2.840.10008.1.2.4.999", true,  false, true,  false, nullptr},
};
// clang-format on

std::string Fragment()
{
    std::string bytes(kSyntaxFileSide * kSyntaxFileSide, '\0');
    bytes[0] = '\xFF';
    bytes[1] = '\x4F';
    return bytes;
}

} // namespace

// Every file's header reads, whole and probed; the predicates answer from the table's columns;
// fragments stay fragments (an offset table and one item) and native samples become one frame.
TEST(TransferSyntaxFileTest, EachSyntaxReadsAsItsRowSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const SyntaxCase& c : kSyntaxCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(QString::fromLatin1(c.name) + ".dcm").toStdString();
        ASSERT_TRUE(WriteSyntaxFile(path, c.syntax, c.bEncapsulatedBytes ? Fragment() : std::string(), c.bBigEndian));

        CDicomHeader header;
        ASSERT_TRUE(header.ReadFile(QString::fromStdString(path)));
        EXPECT_EQ(header.m_bLittleEndian, !c.bBigEndian);
        EXPECT_EQ(header.IsUncompressed(), c.bUncompressed);
        EXPECT_EQ(header.IsEncapsulatedSyntax(), c.bEncapsulatedSyntax);
        const TransferSyntaxRow* pUndecoded = header.UndecodedSyntaxRow();
        EXPECT_STREQ(pUndecoded ? pUndecoded->pszCompression : nullptr, c.undecoded);
        EXPECT_EQ(header.m_nFrames, 1u);
        const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(header.FindTag(dicomtag::kPixelData));
        ASSERT_NE(pixels, nullptr);
        if (c.bEncapsulatedBytes) {
            ASSERT_EQ(pixels->m_arrChildren.size(), 2u);
            EXPECT_EQ(pixels->m_arrChildren[1]->m_Data.m_dwLength, kSyntaxFileSide * kSyntaxFileSide);
            EXPECT_TRUE(pixels->m_arrFrames.empty());
        } else {
            EXPECT_TRUE(pixels->m_arrChildren.empty());
            ASSERT_EQ(pixels->m_arrFrames.size(), 1u);
            EXPECT_EQ(pixels->m_arrFrames[0][kSyntaxFileSide + 1], BYTE(kSyntaxFileSide + 1));
        }

        CDicomHeader probed;
        ASSERT_TRUE(probed.ProbeFile(QString::fromStdString(path)));
        EXPECT_EQ(probed.m_nRows, kSyntaxFileSide);
        EXPECT_EQ(probed.IsUncompressed(), c.bUncompressed);
        const TransferSyntaxRow* pProbedUndecoded = probed.UndecodedSyntaxRow();
        EXPECT_STREQ(pProbedUndecoded ? pProbedUndecoded->pszCompression : nullptr, c.undecoded);
    }
}

// A data set in implicit VR under a label that says explicit reads on the second try. A label
// that encapsulates the pixel data stays, whether a codec here reads them or not: relabelled
// native, the fragments would be written back as a native image. Only a UID the table does not
// know gives way to the encoding the data set was read in.
TEST(TransferSyntaxFileTest, AnEncapsulatingLabelSurvivesTheOtherVREncoding)
{
    struct Case
    {
        const char* syntax;
        const char* kept;
    };
    // clang-format off
    const Case cases[] = {
        {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.50"},
        {"1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.100"},
        {"1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.201"},
        {"1.2.840.10008.1.2.1.98", "1.2.840.10008.1.2.1.98"},
        {"1.2.840.10008.1.2.4.999", "1.2.840.10008.1.2"},
    };
    // clang-format on
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.syntax);
        DataSetBytes data(false);
        data.Patient().Image(kSyntaxFileSide, kSyntaxFileSide);
        data.ImplicitHeader(0x7FE0, 0x0010, kUndefinedItemLength).Item(0).Item(4).Raw("abcd").SequenceEnd();
        const std::string bytes = DicomFileBytes(data.Bytes(), c.syntax);
        const QString path = dir.filePath(QStringLiteral("implicit.dcm"));
        {
            std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        CDicomHeader header;
        ASSERT_TRUE(header.ReadFile(path));
        EXPECT_FALSE(header.m_bExplicitVR);
        const CDicomTag* pSyntax = header.FindTag(dicomtag::kTransferSyntaxUID);
        ASSERT_NE(pSyntax, nullptr);
        EXPECT_EQ(pSyntax->GetValueText().remove(QChar(0)).trimmed().toStdString(), c.kept);
        const auto* pixels = header.FindTag(dicomtag::kPixelData);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(pixels->m_arrChildren.size(), 2u);
    }
}
