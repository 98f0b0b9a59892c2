/*
 * Tests how GroupFrameFragments assigns the fragment items of encapsulated Pixel Data to frames,
 * and how JoinFrameFragments joins one frame's fragments. PixelData builds a CDicomTag7FE0 from an
 * offset table and a list of items. GroupFrameFragments fills FrameFragments whose spans point
 * into those items. ItemNumbers maps each span back to its item by pointer, so the expected
 * groupings read as item numbers. The cases cover the offset table, the fallbacks when it cannot
 * be used, grouping by count or by frame-start markers, and grouping with no start test.
 */
#include "pixel/codec/EncapsulatedFrames.h"

#include "DataSetBytes.h"
#include "dicom/CDicomTag.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A fragment starting a stream (FF D8) or continuing one; the third byte tells them apart.
std::vector<BYTE> Start(BYTE id)
{
    // IsJpegFrameStart is expected to accept this FF D8 start and to reject More, whose first
    // bytes differ.
    return {0xFF, 0xD8, id, 0x00};
}
std::vector<BYTE> More(BYTE id)
{
    return {0x12, 0x34, id, 0x00, 0x56, 0x78};
}

// Item 0 (the offset table) and the fragment items; an empty vector is an item without a value.
std::unique_ptr<CDicomTag7FE0> PixelData(const std::vector<BYTE>& table, const std::vector<std::vector<BYTE>>& items)
{
    auto pixels = std::make_unique<CDicomTag7FE0>();
    pixels->m_Data.m_dwLength = kUndefinedLength;
    // The offset-table item is added even when the table is empty, so the fragments always begin
    // at child 1.
    pixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(table.size()), table.data()));
    for (const auto& item : items)
        pixels->AddChild(new CDicomTag(0xFFFE, 0xE000, static_cast<DWORD>(item.size()), item.data()));
    return pixels;
}

// Each frame as the list of its fragments' item numbers (1 = first fragment).
std::vector<std::vector<int>> ItemNumbers(const CDicomTag7FE0& pixels, const std::vector<FrameFragments>& frames)
{
    std::vector<std::vector<int>> out;
    for (const FrameFragments& frame : frames) {
        out.emplace_back();
        // Spans are matched to items by data pointer, which checks that the groups refer to the
        // items' own bytes. A span pointing anywhere else matches no item and drops out of the
        // list.
        for (const auto& fragment : frame)
            for (std::size_t i = 1; i < pixels.m_arrChildren.size(); ++i)
                if (fragment.data() == pixels.m_arrChildren[i]->m_Data.m_pData)
                    out.back().push_back(static_cast<int>(i));
    }
    return out;
}

struct GroupCase
{
    const char* name;
    std::vector<BYTE> table;
    std::vector<std::vector<BYTE>> items;
    std::size_t frames;
    bool splitAtStart; // else no start test: every fragment begins a frame
    std::vector<std::vector<int>> expected;
    friend void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }
};

class GroupFrameFragmentsTest : public ::testing::TestWithParam<GroupCase>
{};

TEST_P(GroupFrameFragmentsTest, GroupsFragments)
{
    const GroupCase& c = GetParam();
    // In TableGroups, offset 26 is Start(1) at 12 bytes plus More(2) at 14, so frame 2 begins at
    // item 3. In TableWithEmptyItem, 12 + 8 = 20 skips the header of the empty item.
    const auto pixels = PixelData(c.table, c.items);
    std::vector<FrameFragments> frames;
    // A null start test selects the rule in which every fragment begins a new frame.
    ASSERT_TRUE(GroupFrameFragments(pixels.get(), c.frames, c.splitAtStart ? &IsJpegFrameStart : nullptr, &frames));
    EXPECT_EQ(ItemNumbers(*pixels, frames), c.expected);
}

// Item sizes with header: Start 12, More 14.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, GroupFrameFragmentsTest,
    ::testing::Values(
        GroupCase{"TableGroups", Le32Bytes({0, 26}), {Start(1), More(2), More(3), Start(4)}, 2, true, {{1, 2}, {3, 4}}},
        GroupCase{"TableWithEmptyItem", Le32Bytes({0, 20}), {Start(1), {}, More(3)}, 2, true, {{1}, {3}}},
        GroupCase{"TableOffsetInsideItemFallsBack", Le32Bytes({0, 20}), {Start(1), More(2), Start(3)}, 2, true,
                  {{1, 2}, {3}}},
        GroupCase{"TableNotStartingAtZeroFallsBack", Le32Bytes({4, 26}), {Start(1), More(2), Start(3)}, 2, true,
                  {{1, 2}, {3}}},
        GroupCase{"TablePastLastItemFallsBack", Le32Bytes({0, 200}), {Start(1), More(2), Start(3)}, 2, true,
                  {{1, 2}, {3}}},
        GroupCase{"TableOfOtherCountFallsBack", Le32Bytes({0}), {Start(1), Start(2), More(3)}, 2, true, {{1}, {2, 3}}},
        GroupCase{"OneFrameTakesAll", {}, {Start(1), More(2), Start(3)}, 1, true, {{1, 2, 3}}},
        GroupCase{"CountsMatch", {}, {More(1), More(2), More(3)}, 3, true, {{1}, {2}, {3}}},
        GroupCase{"CountsMatchEmptyItemKeepsPlace", {}, {Start(1), {}, Start(3)}, 3, true, {{1}, {}, {3}}},
        GroupCase{"SplitAtStart", {}, {Start(1), More(2), Start(3), More(4)}, 2, true, {{1, 2}, {3, 4}}},
        GroupCase{"SplitAtStartUnevenFrames", {}, {Start(1), Start(2), More(3), More(4)}, 3, true, {{1}, {2, 3, 4}}},
        GroupCase{"SplitIgnoresFramesPastCount", {}, {Start(1), Start(2), Start(3), More(4)}, 2, true, {{1}, {2}}},
        GroupCase{"FewerFragmentsThanFrames", {}, {Start(1), Start(2)}, 4, true, {{1}, {2}}},
        GroupCase{"FirstFragmentAlwaysStarts", {}, {More(1), Start(2), More(3)}, 2, true, {{1}, {2, 3}}},
        GroupCase{"NoTestEveryFragmentAFrame", {}, {More(1), More(2), More(3)}, 2, false, {{1}, {2}}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Null Pixel Data, a table with no fragments, and a frame count of zero are all refused; the first
// refusal also clears an output that already held one entry.
TEST(GroupFrameFragmentsTest, RefusesDataWithoutFragments)
{
    std::vector<FrameFragments> frames(1);
    EXPECT_FALSE(GroupFrameFragments(nullptr, 1, &IsJpegFrameStart, &frames));
    EXPECT_TRUE(frames.empty());
    const auto tableOnly = PixelData({}, {});
    EXPECT_FALSE(GroupFrameFragments(tableOnly.get(), 1, &IsJpegFrameStart, &frames));
    const auto pixels = PixelData({}, {Start(1)});
    EXPECT_FALSE(GroupFrameFragments(pixels.get(), 0, &IsJpegFrameStart, &frames));
}

// A single fragment comes back as a view of its own bytes. Several fragments are copied in order
// into the joined buffer, and no fragments give an empty span.
TEST(JoinFrameFragmentsTest, JoinsInOrderAndKeepsALoneFragment)
{
    const std::vector<BYTE> a = Start(1);
    const std::vector<BYTE> b = More(2);
    std::vector<BYTE> joined;
    const auto alone = JoinFrameFragments({std::span<const BYTE>(a)}, &joined);
    EXPECT_EQ(alone.data(), a.data()); // no copy
    EXPECT_EQ(alone.size(), a.size());
    // The same joined buffer is reused, so the second call must replace whatever the first call
    // left in it.
    const auto both = JoinFrameFragments({std::span<const BYTE>(a), std::span<const BYTE>(b)}, &joined);
    std::vector<BYTE> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(std::vector<BYTE>(both.begin(), both.end()), expected);
    EXPECT_TRUE(JoinFrameFragments({}, &joined).empty());
}

} // namespace
