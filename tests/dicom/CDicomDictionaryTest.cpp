#include "dicom/CDicomDictionary.h"

#include "PeerRunner.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::string VR(WORD group, WORD element)
{
    return DicomDictLookupVR(group, element).toStdString();
}
std::string Name(WORD group, WORD element)
{
    return DicomDictLookupName(group, element).toStdString();
}

// VR and name an element receives through the dictionary rules (folded groups, group lengths).
std::pair<std::string, std::string> ElementVRAndName(WORD group, WORD element)
{
    CDicomTag tag;
    tag.m_wGroup = group;
    tag.m_wElement = element;
    tag.SetVRFromDictionary();
    tag.SetNameFromDictionary();
    return {tag.m_VR.m_strVR.toStdString(), tag.m_strName.toStdString()};
}

TEST(CDicomDictionaryTest, FirstRowOfADuplicatedTagWins)
{
    EXPECT_EQ(VR(0x0028, 0x0400), "LO");
    EXPECT_EQ(Name(0x0028, 0x0400), "Transform Label");
    EXPECT_EQ(Name(0x0028, 0x0401), "Transform Version Number");
    EXPECT_EQ(VR(0x0028, 0x0402), "US");
    EXPECT_EQ(Name(0x0028, 0x0403), "Sequence of Compressed Data");
}

TEST(CDicomDictionaryTest, RepeatingGroupsFoldForElementsOnly)
{
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(ElementVRAndName(0x6002, 0x3000), (Pair{"OB", "Overlay Data"}));
    EXPECT_EQ(ElementVRAndName(0x6001, 0x3000), (Pair{"OB", "Overlay Data"}));
    EXPECT_EQ(ElementVRAndName(0x5000, 0x3000), (Pair{"OW", "Curve Data"}));
    EXPECT_EQ(ElementVRAndName(0x5002, 0x3000), (Pair{"", ""})); // curves are not folded
    EXPECT_EQ(ElementVRAndName(0x54FF, 0x1010), (Pair{"OB", "Waveform Data"}));
    EXPECT_EQ(VR(0x6002, 0x3000), ""); // the lookups themselves never fold
}

TEST(CDicomDictionaryTest, ElementZeroIsAGroupLength)
{
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(ElementVRAndName(0x1000, 0x0000), (Pair{"UL", "Group Length"}));
    EXPECT_EQ(ElementVRAndName(0x0009, 0x0000), (Pair{"UL", "Group Length"}));
    EXPECT_EQ(VR(0x1000, 0x0000), "US"); // the table's own row
    EXPECT_EQ(Name(0x0002, 0x0000), "File Meta Information Group Length");
    for (WORD group : {0x0008, 0x0028, 0x4FFE, 0x5000, 0x6000, 0x7FE0}) {
        EXPECT_EQ(VR(group, 0), "UL") << group;
        EXPECT_EQ(Name(group, 0), "Group Length") << group;
    }
}

TEST(CDicomDictionaryTest, UnknownTagsGiveEmptyTextsAndAddNothing)
{
    const std::size_t before = g_DicomDictionary.size();
    for (auto [group, element] : {std::pair<WORD, WORD>{0xFFFE, 0xE000}, {0x0000, 0x0100}, {0x0009, 0x0010}}) {
        EXPECT_EQ(VR(group, element), "");
        EXPECT_EQ(Name(group, element), "");
    }
    CDicomTag tag;
    tag.m_wGroup = 0x0009;
    tag.m_wElement = 0x0010;
    tag.m_VR.m_strVR = QStringLiteral("LO");
    tag.m_strName = QStringLiteral("kept");
    EXPECT_FALSE(tag.SetVRFromDictionary());
    EXPECT_FALSE(tag.SetNameFromDictionary());
    EXPECT_EQ(tag.m_VR.m_strVR, QStringLiteral("LO"));
    EXPECT_EQ(tag.m_strName, QStringLiteral("kept"));
    EXPECT_EQ(g_DicomDictionary.size(), before);
}

TEST(CDicomDictionaryTest, RowsWithSeveralVRs)
{
    struct Row
    {
        WORD group, element;
        const char* vrs[3];
    };
    const Row rows[] = {
        {0x0014, 0x3050, {"OB", "OW", ""}}, {0x0014, 0x3070, {"OB", "OW", ""}}, {0x0028, 0x0104, {"SS", "US", ""}},
        {0x0028, 0x0106, {"US", "SS", ""}}, {0x0028, 0x0111, {"US", "SS", ""}}, {0x0028, 0x0120, {"US", "SS", ""}},
        {0x0028, 0x1101, {"US", "SS", ""}}, {0x0028, 0x1113, {"US", "SS", ""}}, {0x0028, 0x1200, {"US", "SS", "OW"}},
        {0x0028, 0x3002, {"US", "SS", ""}}, {0x0028, 0x3006, {"US", "OW", ""}}, {0x0040, 0x9216, {"US", "SS", ""}},
        {0x0060, 0x3006, {"US", "SS", ""}}, {0x5000, 0x200C, {"OW", "OB", ""}}, {0x5400, 0x100A, {"OB", "OW", ""}},
        {0x6000, 0x3000, {"OB", "OW", ""}}, {0x7FE0, 0x0010, {"OW", "OB", ""}}, {0xFFFF, 0xFFFF, {"OB", "OW", ""}},
    };
    for (const Row& r : rows) {
        const DICOMDICT_ENTRY* entry = g_DicomDictionary.Find(DicomDictKey(r.group, r.element));
        ASSERT_NE(entry, nullptr) << std::hex << r.group << "," << r.element;
        for (int i = 0; i < 3; ++i)
            EXPECT_STREQ(entry->vr[i], r.vrs[i]) << std::hex << r.group << "," << r.element << " vr " << i;
    }
    EXPECT_EQ(Name(0xFFFF, 0xFFFF), "Unparsed Data");
}

TEST(CDicomDictionaryTest, TableFollowsTheRegistryRules)
{
    EXPECT_EQ(VR(0x0018, 0x9445), "UN");
    EXPECT_EQ(Name(0x0028, 0x0020), "No Name");
    EXPECT_EQ(VR(0x0010, 0x0010), "PN");
    EXPECT_EQ(Name(0x0010, 0x0010), "Patient's Name");
    EXPECT_EQ(VR(0x0008, 0x1190), "UR");
    EXPECT_EQ(VR(0x7FE0, 0x0009), "OD"); // newer VRs are kept as they are
    EXPECT_EQ(g_DicomDictionary.Find(DicomDictKey(0x0000, 0x0000)), nullptr);
    EXPECT_EQ(g_DicomDictionary.Find(DicomDictKey(0xFFFA, 0xFFFA)), nullptr);
    EXPECT_GT(g_DicomDictionary.size(), 3600u);
}

// The constants are named by keyword, the table by name: a keyword put on the wrong tag (a
// repeating row folded onto another row's tag, say) shows as a name that does not match.
TEST(CDicomDictionaryTest, TagConstantsNameTheirDictionaryRows)
{
    const struct
    {
        DicomTagKey key;
        const char* name;
    } rows[] = {
        {dicomtag::kTransferSyntaxUID, "Transfer Syntax UID"},
        {dicomtag::kSpecificCharacterSet, "Specific Character Set"},
        {dicomtag::kPhotometricInterpretation, "Photometric Interpretation"},
        {dicomtag::kBitsStored, "Bits Stored"},
        {dicomtag::kTransformLabel, "Transform Label"},
        {dicomtag::kRedPaletteColorLookupTableData, "Red Palette Color Lookup Table Data"},
        {dicomtag::kReferencedImageBoxSequence, "Referenced Image Box Sequence"},
        {dicomtag::kOverlayData, "Overlay Data"},
        {dicomtag::kPixelData, "Pixel Data"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Name(r.key.group, r.key.element), r.name) << r.name;
    // Outside the table: command fields and items.
    EXPECT_EQ(dicomtag::kCommandField, (DicomTagKey{0x0000, 0x0100}));
    EXPECT_EQ(dicomtag::kItem, (DicomTagKey{0xFFFE, 0xE000}));
    // Keys order as data sets order their elements: group first.
    EXPECT_LT(dicomtag::kRows, dicomtag::kColumns);
    EXPECT_LT(dicomtag::kTransferSyntaxUID, dicomtag::kSamplesPerPixel);
    EXPECT_EQ(dicomtag::kPixelData.Packed(), 0x7FE00010u);
}

// Every row of the committed table, read here on its own: the dictionary's index must find each
// tag at the first row that holds it, and nothing between the table's tags.
const DICOMDICT_ENTRY kTableRows[] = {
#include "dicom/DicomDictionaryTable.inc"
};

TEST(CDicomDictionaryTest, EveryTagOfTheTableIsFoundAtItsFirstRow)
{
    std::map<std::uint32_t, const DICOMDICT_ENTRY*> first;
    for (const DICOMDICT_ENTRY& row : kTableRows)
        first.try_emplace(DicomDictKey(row.group, row.element), &row);
    EXPECT_EQ(g_DicomDictionary.size(), first.size());
    for (const auto& [key, row] : first) {
        const DICOMDICT_ENTRY* found = g_DicomDictionary.Find(key);
        ASSERT_NE(found, nullptr) << std::hex << row->group << "," << row->element;
        EXPECT_EQ(std::memcmp(found, row, sizeof *row), 0) << std::hex << row->group << "," << row->element;
        EXPECT_EQ(g_DicomDictionary.Name(key), QLatin1String(row->name));
        EXPECT_EQ(g_DicomDictionary.DefaultVR(key), QLatin1String(row->vr[0]));
        // The keys just beside a tag that the table lacks are not found.
        for (const std::uint32_t near : {key - 1, key + 1})
            if (!first.count(near))
                EXPECT_EQ(g_DicomDictionary.Find(near), nullptr) << std::hex << near;
    }
}

// The texts are made on the first question: threads asking a new dictionary at once all get
// the same, whole texts.
TEST(CDicomDictionaryTest, TextsMadeOnFirstUseAreOneForEveryThread)
{
    const CDicomDictionary dictionary;
    const std::uint32_t keys[] = {DicomDictKey(0x0010, 0x0010), DicomDictKey(0x7FE0, 0x0010),
                                  DicomDictKey(0x0028, 0x0400), DicomDictKey(0xFFFA, 0xFFFA)};
    constexpr int kThreads = 8;
    std::vector<std::vector<const QString*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (const std::uint32_t key : keys) {
                seen[t].push_back(&dictionary.Name(key));
                seen[t].push_back(&dictionary.DefaultVR(key));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    EXPECT_EQ(*seen[0][0], QStringLiteral("Patient's Name"));
    EXPECT_EQ(*seen[0][1], QStringLiteral("PN"));
    EXPECT_EQ(*seen[0][3], QStringLiteral("OW"));
    EXPECT_EQ(*seen[0][4], QStringLiteral("Transform Label"));
    EXPECT_TRUE(seen[0][6]->isEmpty());
    EXPECT_TRUE(seen[0][7]->isEmpty());
}

// A question makes the texts of its own row only: a file's first tags do not pay for the
// table's thousands of rows.
TEST(CDicomDictionaryTest, FirstQuestionMakesOnlyItsOwnRowsTexts)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the C library's own heap is not in use";
#else
    const CDicomDictionary dictionary;
    // The first question makes room for every row's texts, no text beyond its own.
    const std::size_t room = dictionary.size() * (2 * sizeof(QString) + sizeof(std::once_flag));
    const std::size_t before = mallinfo2().uordblks;
    EXPECT_EQ(dictionary.Name(DicomDictKey(0x0010, 0x0010)), QStringLiteral("Patient's Name"));
    const std::size_t first = mallinfo2().uordblks - before;
    EXPECT_LT(first, room + 1024) << first << " bytes for one row";
    EXPECT_EQ(dictionary.DefaultVR(DicomDictKey(0x0028, 0x0010)), QStringLiteral("US"));
    EXPECT_EQ(dictionary.Name(DicomDictKey(0x7FE0, 0x0010)), QStringLiteral("Pixel Data"));
    const std::size_t next = mallinfo2().uordblks - before - first;
    EXPECT_LT(next, std::size_t{1024}) << next << " bytes for two more rows";
#endif
}

TEST(CDicomDictionaryTest, GeneratorReproducesTheCommittedTable)
{
    const PeerRun run = RunCommand(PythonCommand(ShellQuote(SourcePath("tools/gen_dictionary.py")) + " --check"));
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
