// A multi-frame output is written frame by frame while its frames are filtered; where that
// cannot be (a file written in place, elements after the pixel data) the frames are held and
// the file made at once. Both ways must give the same file, and a failure on the way must
// leave nothing under the output's name.
#include "BatchTestUtil.h"
#include "DataSetBytes.h"
#include "WriteFaults.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/file/CDicomFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace {

struct FramesCase
{
    const char* pszName;
    unsigned nRows;
    unsigned nColumns;
    unsigned nBits;
    unsigned nSamples;
    bool bSigned;
    bool bImplicit;
    bool bTrailer; ///< an element after the pixel data
};

const FramesCase kCases[] = {
    {"Gray8", 24, 20, 8, 1, false, false, false},
    {"Gray16", 32, 24, 16, 1, false, false, false},
    {"Signed16", 20, 28, 16, 1, true, false, false},
    {"Rgb8", 16, 12, 8, 3, false, false, false},
    // 5 x 7 x 3 frames of one byte: an odd length, padded.
    {"OddLength", 5, 7, 8, 1, false, false, false},
    {"Implicit16", 18, 22, 16, 1, false, true, false},
    {"Trailer16", 16, 16, 16, 1, false, false, true},
};
constexpr unsigned kFrames = 3;

void PrintTo(const FramesCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

std::string FramesFile(const FramesCase& c)
{
    std::mt19937 random(c.nRows * 131 + c.nColumns);
    const std::size_t bytes = std::size_t{c.nRows} * c.nColumns * c.nSamples * (c.nBits / 8) * kFrames;
    std::string samples(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        // Every frame its own pattern; 16-bit samples use 12 bits, signed ones both signs.
        const unsigned value = random();
        samples[i] = static_cast<char>(
            c.nBits == 16 && i % 2 == 1 ? (c.bSigned ? (value & 1 ? 0xF8 : 0x03) : value & 0x0F) : value & 0xFF);
    }
    DataSetBytes data;
    data.Explicit(!c.bImplicit);
    data.Patient().Image(c.nRows, c.nColumns, c.nBits, std::to_string(kFrames).c_str(),
                         c.nSamples == 3 ? "RGB" : "MONOCHROME2", c.nSamples);
    if (c.nSamples == 3)
        data.US(0x0028, 0x0006, 0);
    data.US(0x0028, 0x0102, c.nBits - 1).US(0x0028, 0x0103, c.bSigned ? 1 : 0);
    if (samples.size() % 2 != 0)
        samples += '\0';
    data.Element(0x7FE0, 0x0010, c.nBits == 16 ? "OW" : "OB", samples);
    if (c.bTrailer)
        data.Element(0xFFFC, 0xFFFC, "OB", std::string(6, '\0'));
    return DicomFileBytes(data.Bytes(), c.bImplicit ? "1.2.840.10008.1.2" : kExplicitLittleSyntax);
}

/// The file with its new SOP Instance UID (file meta group and data set) cut out and the meta
/// group's length zeroed: each save makes a UID of its own, of its own length.
std::string WithoutInstanceUID(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    CDicomFile file;
    if (!file.Open(QString::fromStdString(path), false))
        return "unreadable";
    const CDicomTag* pUID = file.FindTag(dicomtag::kSOPInstanceUID);
    if (!pUID)
        return "no instance UID";
    std::string uid = pUID->GetValueText().trimmed().toStdString();
    if (uid.size() % 2 != 0)
        uid += '\0';
    // Its length goes too: the four bytes before the value hold it, with the VR or without.
    for (std::size_t at = bytes.find(uid); at != std::string::npos && at >= 4; at = bytes.find(uid, at))
        bytes.replace(at - 4, uid.size() + 4, "<UID>");
    const std::string metaLength("\x02\x00\x00\x00UL\x04\x00", 8);
    if (const std::size_t at = bytes.find(metaLength); at != std::string::npos)
        bytes.replace(at + 8, 4, "????");
    return bytes;
}

class BatchFrameWriteTest : public ::testing::TestWithParam<FramesCase>
{};

// The frames written as they are filtered give the file that holding them and writing it at
// once gives: the output of a second run, written in place over the first (a second hard link
// to it), where the frames are held, is the same file but for its new instance UID.
TEST_P(BatchFrameWriteTest, StreamedOutputEqualsTheWholeFileOutput)
{
    const FramesCase& c = GetParam();
    TempTree tree;
    tree.Write("frames.dcm", FramesFile(c));
    const std::string output = tree.Root() / "frames_flt.dcm";
    const std::string other = tree.Root() / "other.dcm";
    const auto filter = [&] {
        CMemoryBudget budget(std::uint64_t{1} << 30);
        CBatchFilter state;
        const FileResult result = state.ProcessFile(tree.Path("frames.dcm"), BatchSettings(), budget);
        EXPECT_EQ(result.outcome, FileOutcome::Written) << result.strReason.toStdString();
        EXPECT_EQ(state.FrameCount(), kFrames);
    };
    filter();
    const std::string streamed = WithoutInstanceUID(output);
    ASSERT_EQ(link(output.c_str(), other.c_str()), 0);
    filter();
    EXPECT_EQ(ReadWholeFile(other), ReadWholeFile(output)) << "not written in place";
    const std::string whole = WithoutInstanceUID(output);
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_TRUE(streamed == whole) << "first difference at byte "
                                   << std::mismatch(streamed.begin(), streamed.end(), whole.begin()).first
                                          - streamed.begin();
    CDicomFile written;
    ASSERT_TRUE(written.Open(QString::fromStdString(output), true));
    EXPECT_EQ(written.m_nFrames, kFrames);
}

// A disk that fills while the frames are written: "not saved" with the system's reason, the
// old output as it was, and no part of the new one left beside it.
TEST(BatchFrameWriteFaultTest, AFullDiskMidwayLeavesTheOldOutput)
{
    TempTree tree;
    const FramesCase c{"Large16", 128, 128, 16, 1, false, false, false};
    // 8 frames of 32 KiB: the elements fit on the small file system, the frames do not.
    constexpr unsigned kMany = 8;
    std::string file;
    {
        DataSetBytes data;
        data.Patient().Image(c.nRows, c.nColumns, 16, std::to_string(kMany).c_str());
        data.US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0);
        std::string samples(std::size_t{c.nRows} * c.nColumns * 2 * kMany, '\0');
        std::mt19937 random(3);
        for (std::size_t i = 0; i < samples.size(); i += 2)
            samples[i] = static_cast<char>(random());
        data.Element(0x7FE0, 0x0010, "OW", samples);
        file = DicomFileBytes(data.Bytes());
    }
    tree.Write("in/frames.dcm", file);
    const std::string out = (tree.Root() / "out").string();
    std::filesystem::create_directories(out);
    std::string why;
    std::thread runner([&] {
        if (!(why = writefault::MountSmallFileSystem(out)).empty())
            return;
        const std::string target = out + "/frames_flt.dcm";
        ASSERT_TRUE(WriteWholeFile(target, "old content"));
        CMemoryBudget budget(std::uint64_t{1} << 30);
        CBatchFilter state;
        state.m_outputPlace = {tree.Path("in"), QString::fromStdString(out)};
        const FileResult result = state.ProcessFile(tree.Path("in/frames.dcm"), BatchSettings(), budget);
        EXPECT_EQ(result.outcome, FileOutcome::NotSaved);
        EXPECT_EQ(result.strReason.toStdString(), WriteErrorText({ENOSPC, false, false, {}}).toStdString());
        EXPECT_EQ(ReadWholeFile(target), "old content");
        EXPECT_FALSE(writefault::HasTemporaryFile(out)) << "a part of the new output is left";
        umount2(out.c_str(), MNT_DETACH);
    });
    runner.join();
    if (!why.empty())
        GTEST_SKIP() << why;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, BatchFrameWriteTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FramesCase>& info) {
                             return std::string(info.param.pszName);
                         });
