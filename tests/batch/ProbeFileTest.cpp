// The header probe the folder scan runs on every file.
#include "BatchTestUtil.h"
#include "dicom/CDicomHeader.h"
#include "dicom/CDicomTag.h"
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace {

/// Private elements that make the data set before group 0028 exactly n bytes longer.
std::string Filler(std::size_t n)
{
    // Element header of an OB value: 12 bytes.
    return DataSetBytes().Text(0x0009, 0x0010, "OB", std::string(n - 12, 'f')).Bytes();
}

struct ProbeCase
{
    const char* name;
    std::string fileName;
    std::string bytes;
    bool accepted;
    int kind;   ///< object kind when accepted
    int frames; ///< m_nFrames when accepted
    friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<ProbeCase> Cases()
{
    std::vector<ProbeCase> cases;
    const std::string image = DataSetBytes().Patient().Image(4, 6).Pixels(24).Bytes();
    cases.push_back({"ShortFileReadWhole", "a.dcm", DicomFileBytes(image), true, DICOM_KIND_IMAGE, 1});

    // Exactly 4096 bytes, the header ending in the last bytes of the first read.
    {
        const std::string head = DicomFileBytes(DataSetBytes().Patient().Bytes());
        const std::string tail = DataSetBytes().Image(4, 6).Pixels(24).Bytes();
        const std::string bytes = head + Filler(4096 - head.size() - tail.size()) + tail;
        cases.push_back({"Exactly4096Bytes", "b.dcm", bytes, true, DICOM_KIND_IMAGE, 1});
    }
    // The image module begins after byte 4096: the probe reads on.
    {
        const std::string bytes = DicomFileBytes(DataSetBytes().Patient().Bytes() + Filler(5000)
                                                 + DataSetBytes().Image(300, 200, 8, "1").Pixels(64).Bytes());
        cases.push_back({"HeaderStraddles4096", "c.dcm", bytes, true, DICOM_KIND_IMAGE, 1});
    }
    // Pixel data are never read: a value promised far beyond the end of the file does not
    // matter to the probe.
    cases.push_back(
        {"PixelDataNotRead", "d.dcm",
         DicomFileBytes(DataSetBytes().Patient().Image(512, 512).Bytes()
                        + DataSetBytes().Raw("\xE0\x7F\x10\x00OB").Bytes() + std::string(2, '\0') + Le32(1u << 30)),
         true, DICOM_KIND_IMAGE, 1});
    // A directory: its records are group 0004, which the probe reads; kind 3 even though the
    // file name is not looked at.
    {
        DataSetBytes record;
        record.Text(0x0004, 0x1430, "CS", "PATIENT").Text(0x0010, 0x0010, "PN", "Doe");
        const std::string item = std::string("\xFE\xFF\x00\xE0", 4) + Le32(record.Bytes().size()) + record.Bytes();
        const std::string dir = DataSetBytes()
                                    .Text(0x0004, 0x1130, "CS", "")
                                    .Text(0x0004, 0x1200, "UL", Le32(0))
                                    .Text(0x0004, 0x1202, "UL", Le32(0))
                                    .Text(0x0004, 0x1212, "US", Le16(0))
                                    .Text(0x0004, 0x1220, "SQ", item)
                                    .Bytes();
        cases.push_back({"Directory", "DICOMDIR", DicomFileBytes(dir), true, DICOM_KIND_DIRECTORY, 0});
    }
    cases.push_back({"NoKindElementsIsImage", "e.dcm", DicomFileBytes(DataSetBytes().Patient().Bytes()), true,
                     DICOM_KIND_IMAGE, 0});
    cases.push_back({"ThreeFrames", "f.dcm",
                     DicomFileBytes(DataSetBytes().Patient().Image(4, 6, 8, "3").Pixels(72).Bytes()), true,
                     DICOM_KIND_IMAGE, 3});
    cases.push_back(
        {"TooFewElements", "g.dcm",
         DicomFileBytes(DataSetBytes().Text(0x0008, 0x0060, "CS", "OT").Text(0x0010, 0x0010, "PN", "X").Bytes()), false,
         0, 0});
    cases.push_back({"NotDicom", "h.txt", std::string(5000, 'x'), false, 0, 0});
    cases.push_back({"Empty", "i.dcm", std::string(), false, 0, 0});
    return cases;
}

class ProbeFileTest : public ::testing::TestWithParam<ProbeCase>
{};

TEST_P(ProbeFileTest, AcceptsDataSetsUpToTheImageModule)
{
    const ProbeCase& c = GetParam();
    TempTree tree;
    tree.Write(c.fileName, c.bytes);
    CDicomHeader header;
    ASSERT_EQ(header.ProbeFile(tree.Path(c.fileName)), c.accepted);
    EXPECT_EQ(header.m_strPath, tree.Path(c.fileName)); // recorded either way
    EXPECT_EQ(header.m_pBuffer, nullptr);
    if (!c.accepted) {
        EXPECT_TRUE(header.empty());
        EXPECT_EQ(header.m_nObjectKind, 0);
        return;
    }
    EXPECT_EQ(header.m_nObjectKind, c.kind);
    EXPECT_EQ(static_cast<int>(header.m_nFrames), c.frames);
    for (const CDicomTag* tag : header)
        EXPECT_LE(tag->m_wGroup, 0x0028) << "elements past the image module were kept";
    EXPECT_STREQ(header.m_szCompression, "NONE");
}

// The batch probes a file and reads it whole through one stream: the probe of the opened file
// decides as the probe by path does, and the whole read then starts from the stream's start and
// takes the file that was probed, even when another file has taken its name since.
TEST_P(ProbeFileTest, ProbeAndWholeReadShareOneOpenedFile)
{
    const ProbeCase& c = GetParam();
    TempTree tree;
    tree.Write(c.fileName, c.bytes);
    tree.Write("copy-" + c.fileName, c.bytes);
    const QString path = tree.Path(c.fileName);
    CDicomHeader byPath;
    ASSERT_EQ(byPath.ProbeFile(path), c.accepted);

    std::FILE* stream = OpenRegularFileStream(path);
    ASSERT_NE(stream, nullptr);
    CDicomHeader opened;
    EXPECT_EQ(opened.ProbeOpenedFile(stream, path), c.accepted);
    EXPECT_EQ(opened.m_strPath, path);
    EXPECT_EQ(opened.m_pBuffer, nullptr);
    EXPECT_EQ(opened.m_nObjectKind, byPath.m_nObjectKind);
    EXPECT_EQ(opened.m_nFrames, byPath.m_nFrames);
    EXPECT_EQ(opened.m_nRows, byPath.m_nRows);
    EXPECT_EQ(opened.m_nColumns, byPath.m_nColumns);
    EXPECT_EQ(opened.m_nNodeCount, byPath.m_nNodeCount);
    EXPECT_EQ(opened.m_nFileSize, byPath.m_nFileSize);

    // Another file takes the name; the stream still reads the one probed.
    tree.Write("other.dcm", DicomFileBytes(DataSetBytes().Patient().Image(3, 5).Pixels(15).Bytes()));
    std::filesystem::rename(tree.Root() / "other.dcm", tree.Root() / c.fileName);
    CDicomHeader whole;
    CDicomHeader copy;
    const bool read = whole.ReadOpenedFile(stream, path);
    std::fclose(stream);
    EXPECT_EQ(read, copy.ReadFile(tree.Path("copy-" + c.fileName)));
    EXPECT_EQ(whole.m_strPath, path);
    EXPECT_EQ(whole.size(), copy.size());
    EXPECT_EQ(whole.m_nRows, copy.m_nRows);
    EXPECT_EQ(whole.m_nColumns, copy.m_nColumns);
    EXPECT_EQ(whole.m_nFrames, copy.m_nFrames);
    EXPECT_EQ(whole.m_nFileSize, copy.m_nFileSize);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeFileTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeFileFixtureTest, ReadsRowsAndColumnsPastTheFirstRead)
{
    TempTree tree;
    tree.Write("c.dcm", DicomFileBytes(DataSetBytes().Patient().Bytes() + Filler(5000)
                                       + DataSetBytes().Image(300, 200).Bytes()));
    CDicomHeader header;
    ASSERT_TRUE(header.ProbeFile(tree.Path("c.dcm")));
    EXPECT_EQ(header.m_nRows, 300u);
    EXPECT_EQ(header.m_nColumns, 200u);
}

long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A sparse file of 2.5 GB whose one large private element lies before the image module: the
// probe passes over the value without reading it (memory grows by far less than the value),
// and reads a large value it does use straight into its element.
TEST(ProbeFileFixtureTest, PassesOverLargeValuesItDoesNotUse)
{
    constexpr std::uint32_t kPrivate = 0xA0000000u; // 2.5 GiB
    const std::string head = DicomFileBytes(DataSetBytes().Patient().Bytes())
                             + DataSetBytes().Header(0x0019, 0x1010, "OB", kPrivate).Bytes();
    const std::string photometric = "MONOCHROME2" + std::string(70001, ' ');
    const std::string tail = DataSetBytes()
                                 .US(0x0028, 0x0002, 1)
                                 .Header(0x0028, 0x0004, "UT", static_cast<std::uint32_t>(photometric.size()))
                                 .Raw(photometric)
                                 .US(0x0028, 0x0010, 300)
                                 .US(0x0028, 0x0011, 200)
                                 .US(0x0028, 0x0100, 16)
                                 .Pixels(64)
                                 .Bytes();
    TempTree tree;
    {
        std::ofstream out(tree.Path("sparse.dcm").toStdString(), std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.seekp(static_cast<std::streamoff>(head.size()) + kPrivate);
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        ASSERT_TRUE(out.good()) << "no room for a sparse file";
    }
    const long before = PeakResidentKiB();
    CDicomHeader header;
    ASSERT_TRUE(header.ProbeFile(tree.Path("sparse.dcm")));
    EXPECT_LT(PeakResidentKiB() - before, 256 * 1024) << "KiB taken beyond the peak before";
    EXPECT_EQ(header.m_nRows, 300u);
    EXPECT_EQ(header.m_nColumns, 200u);
    EXPECT_EQ(header.m_nObjectKind, DICOM_KIND_IMAGE);
    const CDicomTag* pPrivate = header.FindTag(0x0019, 0x1010);
    ASSERT_NE(pPrivate, nullptr);
    EXPECT_EQ(pPrivate->m_Data.LengthInUse(), kPrivate);
    EXPECT_EQ(pPrivate->m_Data.m_pData, nullptr);
    EXPECT_TRUE(header.IsMonochrome2());
}

// The reader puts elements in tag order, so image module elements that stand after a later
// group still make an image; the probe reads such a set as the reader does, keeps nothing of
// the later groups and never reads their values.
TEST(ProbeFileFixtureTest, AgreesWithTheReaderOnElementsOutOfOrder)
{
    const std::string codeItem = DataSetBytes().Text(0x0008, 0x0100, "SH", "CODE").Bytes();
    const std::string item = std::string("\xFE\xFF\x00\xE0", 4) + Le32(static_cast<std::uint32_t>(codeItem.size()))
                             + codeItem;
    const std::string undefinedItem = std::string("\xFE\xFF\x00\xE0", 4) + Le32(0xFFFFFFFFu) + codeItem
                                      + std::string("\xFE\xFF\x0D\xE0\0\0\0\0", 8);
    const std::string pixels = DataSetBytes().Pixels(64 * 64).Bytes();
    const struct
    {
        const char* name;
        std::string dataSet;
    } cases[] = {
        {"sequence of undefined length before the image module", DataSetBytes()
                                                                         .Patient()
                                                                         .Header(0x0040, 0x0260, "SQ", 0xFFFFFFFFu)
                                                                         .Raw(undefinedItem)
                                                                         .SequenceEnd()
                                                                         .Image(64, 64)
                                                                         .Bytes()
                                                                     + pixels},
        {"sequence of defined length before the image module",
         DataSetBytes().Patient().Element(0x0040, 0x0260, "SQ", item).Image(64, 64).Bytes() + pixels},
        {"large private value before the image module",
         DataSetBytes().Patient().Element(0x0029, 0x1010, "OB", std::string(300000, 'v')).Image(64, 64).Bytes()
             + pixels},
        {"image module split by a later group", DataSetBytes()
                                                        .Patient()
                                                        .US(0x0028, 0x0002, 1)
                                                        .Text(0x0028, 0x0004, "CS", "MONOCHROME2")
                                                        .Text(0x0040, 0x0254, "LO", "step")
                                                        .US(0x0028, 0x0010, 64)
                                                        .US(0x0028, 0x0011, 64)
                                                        .US(0x0028, 0x0100, 8)
                                                        .Bytes()
                                                    + pixels},
        {"unterminated sequence before the image module", DataSetBytes()
                                                                  .Patient()
                                                                  .Header(0x0040, 0x0260, "SQ", 0xFFFFFFFFu)
                                                                  .Raw(undefinedItem)
                                                                  .Text(0x0040, 0x0254, "LO", "step")
                                                                  .Image(64, 64)
                                                                  .Bytes()
                                                              + pixels},
    };
    TempTree tree;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Write("set.dcm", DicomFileBytes(c.dataSet));
        CDicomHeader read;
        const bool readOk = read.ReadFile(tree.Path("set.dcm"));
        if (readOk)
            read.ClassifyObject();
        CDicomHeader probe;
        ASSERT_EQ(probe.ProbeFile(tree.Path("set.dcm")), readOk);
        if (!readOk)
            continue;
        EXPECT_EQ(probe.m_nObjectKind, read.m_nObjectKind);
        EXPECT_EQ(probe.m_nRows, read.m_nRows);
        EXPECT_EQ(probe.m_nColumns, read.m_nColumns);
        EXPECT_EQ(probe.m_nFrames, read.m_nFrames);
        for (const CDicomTag* tag : probe)
            EXPECT_LE(tag->m_wGroup, 0x0028) << "elements past the image module were kept";
    }
}

/// The pieces of the data sets after the pixel data below.
struct TailPieces
{
    std::string head = DataSetBytes().Patient().Image(8, 8, 8, "1").Bytes();
    std::string pixels = DataSetBytes().Pixels(64).Bytes();
    std::string privateElements = DataSetBytes()
                                      .Text(0x7FE1, 0x0010, "LO", "PRIVATE")
                                      .Element(0x7FE1, 0x1010, "OB", std::string(70000, 'p'))
                                      .Bytes();
    std::string sequence = DataSetBytes()
                               .Header(0xFFFA, 0xFFFA, "SQ", kUndefinedItemLength)
                               .Item()
                               .Text(0x0008, 0x0100, "SH", "CODE")
                               .ItemEnd()
                               .Item(0)
                               .SequenceEnd()
                               .Bytes();
    /// Encapsulated Pixel Data: an empty offset table and three fragments, without the delimiter.
    std::string fragments = DataSetBytes()
                                .Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength)
                                .Item(0)
                                .Item(16)
                                .Raw(std::string(16, 'a'))
                                .Item(100000)
                                .Raw(std::string(100000, 'b'))
                                .Item(16)
                                .Raw(std::string(16, 'c'))
                                .Bytes();
    std::string end = DataSetBytes().SequenceEnd().Bytes();
};

constexpr const char* kRle = "1.2.840.10008.1.2.5";

// The probe counts every element and item a whole read holds, those after the pixel data too,
// without keeping or reading any of them: elements and a sequence after native pixel data, the
// offset table and fragments of encapsulated pixel data (with a delimiter and a sequence after
// it, or running to the end of the file), and elements out of order behind the pixel data's group
// length.
TEST(ProbeFileFixtureTest, CountsWhatFollowsThePixelDataAsTheReaderDoes)
{
    const TailPieces p;
    const struct
    {
        const char* name;
        std::string file;
    } cases[] = {
        {"elements after native pixel data", DicomFileBytes(p.head + p.pixels + p.privateElements)},
        {"sequence after native pixel data", DicomFileBytes(p.head + p.pixels + p.sequence)},
        {"fragments and a sequence after them", DicomFileBytes(p.head + p.fragments + p.end + p.sequence, kRle)},
        {"fragments to the end of the file", DicomFileBytes(p.head + p.fragments, kRle)},
        {"the pixel group's length, then a private sequence, then the pixel data",
         DicomFileBytes(p.head + DataSetBytes().Element(0x7FE0, 0x0000, "UL", Le32(76)).Bytes()
                        + DataSetBytes()
                              .Text(0x0029, 0x0010, "LO", "PRIVATE")
                              .Header(0x0029, 0x1020, "SQ", kUndefinedItemLength)
                              .Item(0)
                              .Item(0)
                              .Item(0)
                              .SequenceEnd()
                              .Bytes()
                        + p.pixels)},
    };
    TempTree tree;
    tree.Write("bare.dcm", DicomFileBytes(p.head + p.pixels));
    CDicomHeader bare;
    ASSERT_TRUE(bare.ProbeFile(tree.Path("bare.dcm")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Write("set.dcm", c.file);
        CDicomHeader read;
        ASSERT_TRUE(read.ReadFile(tree.Path("set.dcm")));
        CDicomHeader probe;
        ASSERT_TRUE(probe.ProbeFile(tree.Path("set.dcm")));
        EXPECT_EQ(probe.m_nNodeCount, read.m_nNodeCount);
        EXPECT_GT(probe.m_nNodeCount, bare.m_nNodeCount);
        EXPECT_EQ(probe.m_nFrames, 1u);
        for (const CDicomTag* tag : probe)
            EXPECT_LE(tag->m_wGroup, 0x0028) << "elements past the image module were kept";
    }
}

// Data after the pixel data that are cut short, damaged or garbage never make the probe read
// past the file, wait or refuse the header it read: the count stops at the damage, at least what
// stands before it and never more than the file could hold (every element or item takes 8 bytes).
TEST(ProbeFileFixtureTest, DamagedTailsAfterThePixelDataAreCountedSafely)
{
    const TailPieces p;
    const std::string native = p.head + p.pixels;
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += DataSetBytes().Header(0xFFFA, 0xFFFA, "SQ", kUndefinedItemLength).Item().Bytes();
    std::vector<std::pair<std::string, std::string>> cases = {
        {"cut in an element header", DicomFileBytes(native + p.privateElements.substr(0, 6))},
        {"cut in a private value", DicomFileBytes(native + p.privateElements.substr(0, 3000))},
        {"cut in an item", DicomFileBytes(native + p.sequence.substr(0, 22))},
        {"value past the end",
         DicomFileBytes(native + DataSetBytes().Header(0x7FE1, 0x1010, "OB", 0x7FFFFFF0u).Raw("abc").Bytes())},
        {"sequences nested too deep", DicomFileBytes(native + nested)},
        {"fragment past the end", DicomFileBytes(p.head
                                                     + DataSetBytes()
                                                           .Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength)
                                                           .Item(0)
                                                           .Item(0x10000000u)
                                                           .Raw("xx")
                                                           .Bytes(),
                                                 kRle)},
        {"fragment of undefined length", DicomFileBytes(p.head
                                                            + DataSetBytes()
                                                                  .Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength)
                                                                  .Item(0)
                                                                  .Item()
                                                                  .Raw(std::string(64, 'd'))
                                                                  .Bytes(),
                                                        kRle)},
        {"element among the fragments", DicomFileBytes(p.head
                                                           + DataSetBytes()
                                                                 .Header(0x7FE0, 0x0010, "OB", kUndefinedItemLength)
                                                                 .Item(0)
                                                                 .Text(0x0008, 0x0060, "CS", "OT")
                                                                 .Bytes(),
                                                       kRle)},
        {"fragments cut in an item header", DicomFileBytes(p.head + p.fragments.substr(0, 30), kRle)},
    };
    std::mt19937 random(56);
    for (int i = 0; i < 24; ++i) {
        std::string garbage(random() % 3000, '\0');
        for (char& b : garbage)
            b = static_cast<char>(random());
        cases.emplace_back("garbage " + std::to_string(i), DicomFileBytes(native + garbage));
    }
    TempTree tree;
    tree.Write("bare.dcm", DicomFileBytes(p.head));
    CDicomHeader bare;
    ASSERT_TRUE(bare.ProbeFile(tree.Path("bare.dcm")));
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        tree.Write("set.dcm", file);
        CDicomHeader probe;
        ASSERT_TRUE(probe.ProbeFile(tree.Path("set.dcm")));
        EXPECT_EQ(probe.m_nRows, 8u);
        EXPECT_GE(probe.m_nNodeCount, bare.m_nNodeCount);
        EXPECT_LE(probe.m_nNodeCount, file.size() / 8);
    }
    // A run of zeros after the pixel data (a sparse file's hole, say) ends the count at once
    // rather than being walked as elements of 8 bytes.
    tree.Write("zeros.dcm", DicomFileBytes(native + std::string(std::size_t{1} << 20, '\0')));
    CDicomHeader zeros;
    ASSERT_TRUE(zeros.ProbeFile(tree.Path("zeros.dcm")));
    EXPECT_LE(zeros.m_nNodeCount, bare.m_nNodeCount + 2);
}

// Things that are not regular files are refused without being read: a folder, a missing
// file, and a FIFO, which a plain open would wait on for ever.
TEST(ProbeFileFixtureTest, RefusesWhatIsNotARegularFile)
{
    TempTree tree;
    tree.Folder("sub");
    ASSERT_EQ(mkfifo(tree.Path("pipe").toLocal8Bit().constData(), 0600), 0);
    for (const char* name : {"sub", "missing", "pipe"}) {
        auto probe = std::async(std::launch::async, [&] {
            CDicomHeader header;
            return header.ProbeFile(tree.Path(name));
        });
        ASSERT_EQ(probe.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        EXPECT_FALSE(probe.get()) << name;
    }
}

} // namespace
