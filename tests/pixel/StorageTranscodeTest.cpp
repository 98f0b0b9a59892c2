// Data sets made again in an uncompressed syntax for a peer that takes no other: the image's
// pixel data decoded, and no element left in a coding the new syntax does not name.
#include "pixel/file/StorageTranscode.h"

#include "DataSetBytes.h"
#include "PeerRunner.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

constexpr const char* kRleSyntax = "1.2.840.10008.1.2.5";

/// Encapsulated RLE Pixel Data of one 8-bit gray frame: an empty offset table, one item.
void PutRlePixels(DataSetBytes& set, const std::vector<BYTE>& samples)
{
    std::vector<BYTE> body{static_cast<BYTE>(samples.size() - 1)}; // one literal run
    body.insert(body.end(), samples.begin(), samples.end());
    std::vector<BYTE> frame = RleFrameValue(1, {64}, body);
    if (frame.size() % 2)
        frame.push_back(0);
    set.Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength).Item(0);
    set.Item(static_cast<std::uint32_t>(frame.size())).Append(frame).SequenceEnd();
}

/// An icon item: its pixel module and 2 x 2 pixels, RLE coded or native.
void PutIcon(DataSetBytes& set, bool bCoded)
{
    set.Header(0x0088, 0x0200, "SQ", kUndefinedItemLength).Item();
    set.Image(2, 2);
    if (bCoded)
        PutRlePixels(set, {1, 2, 3, 4});
    else
        set.Element(0x7FE0, 0x0010, "OB", std::string("\1\2\3\4", 4));
    set.ItemEnd().SequenceEnd();
}

/// Whether an element below the top level holds pixel data in fragments or of undefined length.
bool HasNestedFragments(const CDicomTag* pTag, bool bTop)
{
    if (!bTop && pTag->Key() == DicomTagKey{0x7FE0, 0x0010}
        && (!pTag->m_arrChildren.empty() || pTag->m_Data.LengthInUse() == kUndefinedLength))
        return true;
    if (bTop && pTag->Key() == DicomTagKey{0x7FE0, 0x0010})
        return false;
    for (const CDicomTag* pChild : pTag->m_arrChildren)
        if (pChild && HasNestedFragments(pChild, false))
            return true;
    return false;
}

TEST(StorageTranscodeTest, NestedCodedPixelDataAreLeftOutOfTheNativeDataSet)
{
    // An RLE image with a coded icon of its own, a referenced image item with a coded icon
    // beside its reference, and a source image item with a native icon, which stays.
    const std::vector<BYTE> samples{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    DataSetBytes set;
    set.Text(0x0008, 0x0016, "UI", kSecondaryCaptureClass).Text(0x0008, 0x0018, "UI", "1.2.3.4");
    set.Text(0x0008, 0x0060, "CS", "OT");
    set.Header(0x0008, 0x1140, "SQ", kUndefinedItemLength).Item();
    set.Text(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.7");
    PutIcon(set, true);
    set.ItemEnd().SequenceEnd();
    set.Header(0x0008, 0x2112, "SQ", kUndefinedItemLength).Item();
    PutIcon(set, false);
    set.ItemEnd().SequenceEnd();
    set.Text(0x0010, 0x0010, "PN", "Doe^John");
    set.Image(4, 4);
    PutIcon(set, true);
    PutRlePixels(set, samples);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("rle.dcm"));
    {
        QFile file(source);
        const std::string bytes = DicomFileBytes(set.Bytes(), kRleSyntax);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
    }
    for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}) {
        SCOPED_TRACE(syntax);
        std::vector<BYTE> dataSet;
        QString reason;
        ASSERT_TRUE(TranscodeDataSet(source, QString::fromLatin1(syntax), dataSet, &reason)) << reason.toStdString();
        const QString sent = dir.filePath(QStringLiteral("sent.dcm"));
        {
            QFile file(sent);
            const std::string bytes = FileMeta(syntax) + std::string(dataSet.begin(), dataSet.end());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
        }

        // It reads back whole, with the image's pixels.
        CDicomFile back;
        ASSERT_TRUE(back.Open(sent, true));
        const MCImage* pImage = back.GetFrame(0);
        ASSERT_NE(pImage, nullptr);
        EXPECT_EQ(PixelBytes(pImage->Header()), samples);
        for (const CDicomTag* pTag : back)
            EXPECT_FALSE(HasNestedFragments(pTag, true)) << std::hex << pTag->m_wGroup << "," << pTag->m_wElement;
        EXPECT_EQ(back.FindTag(0x0088, 0x0200), nullptr);
        // The referenced image keeps its reference without the icon; the native icon stays.
        const CDicomTag* pReferenced = back.FindTag(0x0008, 0x1140);
        ASSERT_NE(pReferenced, nullptr);
        ASSERT_EQ(pReferenced->m_arrChildren.size(), 1u);
        const CDicomTag* pItem = pReferenced->m_arrChildren[0];
        ASSERT_EQ(pItem->m_arrChildren.size(), 1u);
        EXPECT_EQ(pItem->m_arrChildren[0]->Key(), (DicomTagKey{0x0008, 0x1150}));
        const CDicomTag* pSource = back.FindTag(0x0008, 0x2112);
        ASSERT_NE(pSource, nullptr);
        ASSERT_EQ(pSource->m_arrChildren.size(), 1u);
        ASSERT_EQ(pSource->m_arrChildren[0]->m_arrChildren.size(), 1u);
        const CDicomTag* pIcon = pSource->m_arrChildren[0]->m_arrChildren[0];
        EXPECT_EQ(pIcon->Key(), (DicomTagKey{0x0088, 0x0200}));
        ASSERT_EQ(pIcon->m_arrChildren.size(), 1u);
        const CDicomTag* pIconPixels = pIcon->m_arrChildren[0]->m_arrChildren.back();
        EXPECT_EQ(pIconPixels->Key(), (DicomTagKey{0x7FE0, 0x0010}));
        EXPECT_EQ(pIconPixels->m_Data.Bytes(), std::string_view("\1\2\3\4", 4));

        // A peer parses every element of it without complaint.
        if (HaveTool("dcmdump")) {
            const PeerRun run = RunCommand("dcmdump -E " + Quoted(sent) + " 2>&1 >/dev/null");
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, "");
        }
    }
}

} // namespace
