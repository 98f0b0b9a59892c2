// What the reader holds for each empty item of a data set: a file of millions of them must not
// take many times its size once read.
#include "DecisionFiles.h"
#include "dicom/CDicomHeader.h"
#include "dicom/CDicomTag.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <malloc.h>

TEST(ItemNodeMemoryTest, AnEmptyItemTakesUnder150Bytes)
{
    constexpr std::uint32_t kItems = 200'000;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("items.dcm"));
    ASSERT_TRUE(WriteManyItemsFile(path.toStdString(), kItems, ManyItemsAt::KeptGroup));
    const std::size_t before = mallinfo2().uordblks;
    {
        CDicomHeader header;
        ASSERT_TRUE(header.ReadFile(path));
        const std::size_t held = mallinfo2().uordblks - before;
        const double perItem = static_cast<double>(held) / kItems;
        RecordProperty("bytes_per_item", std::to_string(perItem));
        std::printf("heap held per empty item: %.1f bytes\n", perItem);
        // The heap's figure counts each block with its allocator overhead, and the item's
        // pointer in its sequence.
        EXPECT_LT(perItem, 150.0);
    }
}

// Names are shared texts: setting, copying and clearing one reads back as the text it was.
TEST(ItemNodeMemoryTest, NamesReadBackAsSet)
{
    CDicomTag named(0x0010, 0x0010);
    EXPECT_EQ(named.m_strName, QStringLiteral("Patient's Name"));
    CDicomTag copy;
    ASSERT_TRUE(copy.CopyFrom(&named));
    EXPECT_EQ(copy.m_strName.Text(), QStringLiteral("Patient's Name"));
    copy.m_strName = QStringLiteral("a name of its own");
    EXPECT_EQ(copy.m_strName, QStringLiteral("a name of its own"));
    EXPECT_EQ(named.m_strName, QStringLiteral("Patient's Name"));
    copy.m_strName.clear();
    EXPECT_TRUE(copy.m_strName.isEmpty());
    EXPECT_TRUE(CDicomTag().m_strName.Text().isEmpty());
    EXPECT_LE(sizeof(CDicomTag), std::size_t{120});
}
