// The writer against real files: pydicom's corpus read by us, written, and read back by us,
// by pydicom and by the DCMTK and dicom3tools checkers.
#include "dicom/CDicomHeader.h"

#include "PeerRunner.h"
#include "dicom/CDicomTag.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Maps a corpus-relative name such as "test_files/MR_small.dcm" to its place in pydicom's data
// folder.
std::string CorpusFile(const std::string& relative)
{
    return PydicomDataFile(relative);
}

bool HaveCorpus()
{
    // Needs both a known data folder and one sample file, so the tests skip rather than fail where
    // pydicom's data is missing.
    return !PydicomDataFolder().empty() && QFile::exists(QString::fromStdString(CorpusFile("test_files/MR_small.dcm")));
}

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    // Names are sorted (QDir::Name) and kept as "folder/name", the same keys ListedChanges uses,
    // and the numbering of written files stays stable from run to run.
    for (const char* folder : {"test_files", "charset_files"}) {
        const QDir dir(QString::fromStdString(CorpusFile(folder)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            files.push_back(std::string(folder) + "/" + name.toStdString());
    }
    return files;
}

std::string Slurp(const std::string& path)
{
    // Returns the file's bytes, or an empty string when it cannot be opened.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray bytes = file.readAll();
    return bytes.toStdString();
}

bool WriteTo(CDicomHeader& header, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // fclose runs even when writing failed, and its result counts, because it flushes the last
    // buffered bytes to disk.
    const bool written = header.WriteStream(file);
    return std::fclose(file) == 0 && written;
}

std::string TagText(const CDicomTag* tag)
{
    // "(XXXX,XXXX)" is 11 characters plus the NUL. Uppercase hex matches the strings listed in
    // ListedChanges, e.g. "(7FE0,0010)".
    char text[12];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag->m_wGroup, tag->m_wElement);
    return text;
}

std::string FramesOf(const CDicomTag* tag)
{
    // Concatenates the frames of native pixel data; any other element yields an empty string. It
    // stops at the shorter of the two arrays and skips null frames.
    std::string all;
    if (const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(tag))
        for (std::size_t i = 0; i < pixels->m_arrFrames.size() && i < pixels->m_arrFrameSizes.size(); ++i)
            if (pixels->m_arrFrames[i])
                all.append(reinterpret_cast<const char*>(pixels->m_arrFrames[i]),
                           static_cast<std::size_t>(pixels->m_arrFrameSizes[i]));
    return all;
}

/// Differences between two element lists, as "path: what" lines. Container lengths are left
/// out: the writer recomputes them when it changes the encoding.
void Compare(const std::vector<CDicomTag*>& a, const std::vector<CDicomTag*>& b, const std::string& path,
             std::vector<std::string>& out)
{
    // Walks both lists in step. On a tag mismatch, a group length in a that b does not have at
    // this place is skipped. For example, a = (0008,0000),(0008,0060) against b = (0008,0060)
    // skips one element and then matches. Any other mismatch is recorded as "X vs Y" and ends this
    // level, since later pairings would be meaningless.
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const CDicomTag* x = i < a.size() ? a[i] : nullptr;
        const CDicomTag* y = j < b.size() ? b[j] : nullptr;
        if (!x || !y || x->m_wGroup != y->m_wGroup || x->m_wElement != y->m_wElement) {
            // A group length may be left out; anything else is a difference.
            if (x && x->m_wElement == 0 && (!y || y->m_wGroup != x->m_wGroup || y->m_wElement != 0)) {
                ++i;
                continue;
            }
            out.push_back(path + (x ? TagText(x) : std::string("end")) + " vs " + (y ? TagText(y) : "end"));
            return;
        }
        const std::string where = path + TagText(x);
        if (x->m_VR.Effective() != y->m_VR.Effective())
            out.push_back(where + ": VR " + x->m_VR.Effective().toStdString() + " -> "
                          + y->m_VR.Effective().toStdString());
        // Sequences and items, and elements of undefined length, count as containers. Their own
        // lengths and values are skipped, as are group lengths; their children are compared
        // instead.
        const bool container = !x->m_arrChildren.empty() || x->m_Data.LengthInUse() == kUndefinedLength;
        if (!container && x->m_wElement != 0 && x->m_Data.Bytes() != y->m_Data.Bytes())
            out.push_back(where + ": value");
        if (!container && x->m_Data.LengthInUse() != y->m_Data.LengthInUse() && x->m_wElement != 0)
            out.push_back(where + ": length " + std::to_string(x->m_Data.LengthInUse()) + " -> "
                          + std::to_string(y->m_Data.LengthInUse()));
        if (FramesOf(x) != FramesOf(y))
            out.push_back(where + ": frames");
        // When the child counts differ the count is reported instead of recursing. Otherwise the
        // path grows with '.', as in "(0008,1140).(FFFE,E000).(0008,1150): value".
        if (x->m_arrChildren.size() != y->m_arrChildren.size())
            out.push_back(where + ": " + std::to_string(x->m_arrChildren.size()) + " children -> "
                          + std::to_string(y->m_arrChildren.size()));
        else
            Compare(x->m_arrChildren, y->m_arrChildren, where + ".", out);
        ++i;
        ++j;
    }
}

/// Error lines of dciodvfy with the parts that name places in the file taken out.
std::set<std::string> ValidatorErrors(const std::string& path)
{
    std::set<std::string> errors;
    // stderr is merged into the output. Lines beginning with "Error" go into a set, so repeats
    // collapse and callers compare by membership.
    const std::string out = RunCommand("dciodvfy " + ShellQuote(path) + " 2>&1").output;
    for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error")))
            errors.insert(line.toStdString());
    return errors;
}

/// Changes the writer makes on purpose, by corpus file: our own differences first, then
/// pydicom's ("pydicom ..."), then DCMTK's.
const std::map<std::string, std::set<std::string>>& ListedChanges()
{
    // Encapsulated pixel data is written with the VR the standard requires for it.
    static const std::string kOB = "(7FE0,0010): VR OW -> OB";
    // Native pixel data is held as its frames; bytes after the last frame are not kept.
    static const std::string kFramesOnly = "pydicom (7fe0, 0010) pixel data differs";
    // Built once. Each entry is an exact difference string for one corpus file. It comes from
    // Compare, from the explicit/implicit check, or from the "pydicom " prefix joined to the
    // fields of a script line.
    static const std::map<std::string, std::set<std::string>> changes = {
        // Group lengths that do not count what the file holds are written as they should be.
        {"test_files/693_J2KI.dcm",
         {kOB, "pydicom (0008, 0000) value 328 != 602", "pydicom (0028, 0000) value 182 != 216",
          "pydicom (7fe0, 0000) value 105406 != 1584"}},
        {"charset_files/chrJapMulti.dcm", {"pydicom (0010, 0000) value 106 != 190"}},
        {"charset_files/chrKoreanMulti.dcm",
         {"pydicom (0008, 0000) value 392 != 406", "pydicom (0010, 0000) value 106 != 156"}},
        {"test_files/MR_small_jp2klossless.dcm", {kOB}},
        {"test_files/MR_small_jpeg_ls_lossless.dcm", {kOB}},
        {"test_files/SC_rgb_rle_16bit.dcm", {kOB}},
        {"test_files/SC_rgb_rle_16bit_2frame.dcm", {kOB}},
        {"test_files/rtdose_rle.dcm", {kOB}},
        {"test_files/rtdose_rle_1frame.dcm", {kOB}},
        // An implicit data set under a JPEG transfer syntax goes out as that syntax says:
        // explicit VR, and OB for its fragments.
        {"test_files/SC_rgb_jpeg.dcm", {kOB, "explicit VR"}},
        // 128 bytes of padding after the one frame.
        {"test_files/MR_small_padded.dcm", {"(7FE0,0010): length 8320 -> 8192", kFramesOnly}},
        // A Number of Frames of "1A" reads as one frame of 400 bytes out of 6000.
        {"test_files/badVR.dcm", {"(7FE0,0010): length 6000 -> 400", kFramesOnly}},
    };
    return changes;
}

/// Whether a difference found in a file is one of its listed changes; marks it as seen.
bool IsListed(const std::string& name, const std::string& difference, std::set<std::string>& seen)
{
    // Records "name difference" in seen, so the final loop can check that each listed change still
    // turns up.
    const auto found = ListedChanges().find(name);
    if (found == ListedChanges().end() || !found->second.count(difference))
        return false;
    seen.insert(name + " " + difference);
    return true;
}

TEST(CDicomHeaderWriteCorpusTest, EveryFileReadIsWrittenAndReadBackUnchanged)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string pairs;
    std::vector<std::string> written;
    std::map<std::string, std::string> names; // written path -> corpus name
    std::set<std::string> seen;
    int count = 0;
    for (const std::string& name : CorpusFiles()) {
        const QString source = QString::fromStdString(CorpusFile(name));
        CDicomHeader header;
        // Files the reader refuses are skipped, not failed. count only grows for files that were
        // read, so the temp names 0.dcm, 1.dcm, … have no gaps.
        if (!header.ReadFile(source))
            continue;
        SCOPED_TRACE(name);
        const std::string path = dir.filePath(QString::number(count++) + QStringLiteral(".dcm")).toStdString();
        const std::string again = path + ".again";
        // Writing twice and comparing the bytes checks that writing gives the same output each
        // time from one header.
        ASSERT_TRUE(WriteTo(header, path));
        ASSERT_TRUE(WriteTo(header, again));
        EXPECT_TRUE(Slurp(path) == Slurp(again)) << "written twice, different bytes";

        // Read again from the source, so the comparison is against the file as read rather than
        // against the header that was just written.
        CDicomHeader original;
        ASSERT_TRUE(original.ReadFile(source));
        CDicomHeader reread;
        ASSERT_TRUE(reread.ReadFile(QString::fromStdString(path)));
        std::vector<std::string> differences;
        Compare(original, reread, "", differences);
        // Transfer-level differences are added as plain strings so the list can match them, e.g.
        // "explicit VR" for SC_rgb_jpeg.dcm.
        if (reread.m_bExplicitVR != original.m_bExplicitVR)
            differences.push_back(reread.m_bExplicitVR ? "explicit VR" : "implicit VR");
        if (reread.m_bLittleEndian != original.m_bLittleEndian)
            differences.push_back("byte order");
        if (reread.m_bHasPreamble != original.m_bHasPreamble)
            differences.push_back("preamble");
        for (const std::string& difference : differences)
            if (!IsListed(name, difference, seen))
                ADD_FAILURE() << name << " " << difference;

        // One "source TAB written" line per file, given to written_values.py on stdin.
        pairs += source.toStdString() + "\t" + path + "\n";
        written.push_back(name + "\t" + path);
        names[path] = name;
    }
    // A floor on files checked, so an emptied corpus or a reader that refuses everything cannot
    // pass with nothing tested.
    EXPECT_GE(count, 75);

    // pydicom reads the same values from what we wrote.
    const std::string list = dir.filePath(QStringLiteral("pairs.txt")).toStdString();
    {
        QFile file(QString::fromStdString(list));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pairs.data(), static_cast<qint64>(pairs.size()));
    }
    const std::string report =
        RunCommand(TestScriptCommand("dicom/written_values.py", "< " + ShellQuote(list) + " 2>&1")).output;
    // fields[1] is the written path, mapped back to the corpus name. The fields from index 2 on,
    // joined with spaces, form the difference, e.g. "pydicom (0008, 0000) value 328 != 602". A
    // line with fewer fields gets an empty name and fails.
    for (const QString& line : QString::fromStdString(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        const std::string name = fields.size() > 1 ? names[fields[1].toStdString()] : std::string();
        const std::string difference = "pydicom " + fields.mid(2).join(QLatin1Char(' ')).toStdString();
        if (!IsListed(name, difference, seen))
            ADD_FAILURE() << name << " " << line.toStdString();
    }

    // DCMTK reads every written file without an error.
    if (HaveTool("dcmdump")) {
        for (const std::string& entry : written) {
            const std::string path = entry.substr(entry.find('\t') + 1);
            // "2>&1 >/dev/null" sends stderr into the pipe and discards stdout. grep keeps only
            // the "E:" lines, so any output at all is a failure.
            const std::string out = RunCommand("dcmdump " + ShellQuote(path) + " 2>&1 >/dev/null | grep '^E:'").output;
            EXPECT_EQ(out, "") << entry;
        }
    }
    // Every listed change still happens: a list that outlived its reasons hides nothing.
    for (const auto& [name, differences] : ListedChanges())
        for (const std::string& difference : differences)
            EXPECT_TRUE(seen.count(name + " " + difference)) << "not seen: " << name << " " << difference;
}

/// The data set part of dcmdump's listing: every element with VR, value, length and nesting,
/// the file meta group left out (its implementation texts are each writer's own).
std::string DataSetListing(const std::string& path)
{
    // +L prints long values in full. When the marker is missing, the whole output is returned so
    // the ASSERT in the caller can show it.
    const std::string out = RunCommand("dcmdump +L " + ShellQuote(path) + " 2>&1").output;
    const std::size_t start = out.find("# Dicom-Data-Set");
    return start == std::string::npos ? out : out.substr(start);
}

struct ConversionCase
{
    const char* file;
    const char* transferSyntax;
    const char* dcmconvOptions; ///< the same conversion by DCMTK
};

// gtest calls this to name a parameter in failure messages.
void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.file << " " << c.dcmconvOptions;
}

class WriterConversionTest : public ::testing::TestWithParam<ConversionCase>
{};

// Our writer converts by changing (0002,0010) and writing, while dcmconv converts the same source.
// The two data-set listings must match character for character.
TEST_P(WriterConversionTest, EqualsTheSameConversionByDcmtk)
{
    const ConversionCase& c = GetParam();
    if (!HaveCorpus() || !HaveTool("dcmconv") || !HaveTool("dcmdump"))
        GTEST_SKIP() << "pydicom's corpus or DCMTK is not available";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string source = CorpusFile(std::string("test_files/") + c.file);
    const std::string ours = dir.filePath(QStringLiteral("ours.dcm")).toStdString();
    const std::string theirs = dir.filePath(QStringLiteral("theirs.dcm")).toStdString();
    CDicomHeader header;
    ASSERT_TRUE(header.ReadFile(QString::fromStdString(source)));
    CDicomTag syntax(0x0002, 0x0010);
    // The length comes from strlen, so no terminating NUL goes into the value.
    ASSERT_TRUE(syntax.SetValue(c.transferSyntax, static_cast<DWORD>(std::strlen(c.transferSyntax))));
    ASSERT_TRUE(header.SetTag(&syntax));
    ASSERT_TRUE(WriteTo(header, ours));
    RunCommand(std::string("dcmconv ") + c.dcmconvOptions + " " + ShellQuote(source) + " " + ShellQuote(theirs));
    const std::string expected = DataSetListing(theirs);
    ASSERT_NE(expected.find("# Dicom-Data-Set"), std::string::npos) << expected;
    EXPECT_EQ(DataSetListing(ours), expected);
}

// Each UID goes with the dcmconv option for the same syntax: "1.2.840.10008.1.2.1" with +te,
// "1.2.840.10008.1.2" with +ti.
INSTANTIATE_TEST_SUITE_P(
    Corpus, WriterConversionTest,
    ::testing::Values(ConversionCase{"MR_small_implicit.dcm", "1.2.840.10008.1.2.1", "+te"},
                      ConversionCase{"rtplan.dcm", "1.2.840.10008.1.2.1", "+te"}, // sequences of defined length
                      ConversionCase{"MR_small.dcm", "1.2.840.10008.1.2", "+ti"},
                      ConversionCase{"CT_small.dcm", "1.2.840.10008.1.2", "+ti"},
                      ConversionCase{"rtstruct.dcm", "1.2.840.10008.1.2.1", "+te -e"})); // undefined lengths, no meta

TEST(CDicomHeaderWriteCorpusTest, BigEndianFileKeepsItsPixelsInPydicom)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* file : {"MR_small_bigendian.dcm", "rtdose_expb.dcm", "liver_expb_1frame.dcm"}) {
        SCOPED_TRACE(file);
        const std::string source = CorpusFile(std::string("test_files/") + file);
        const std::string ours = dir.filePath(QString::fromLatin1(file)).toStdString();
        CDicomHeader header;
        ASSERT_TRUE(header.ReadFile(QString::fromStdString(source)));
        // The source must be big endian, or the test would not exercise that byte order.
        ASSERT_FALSE(header.m_bLittleEndian);
        ASSERT_TRUE(WriteTo(header, ours));
        // argv[1] is the source and argv[2] our copy. It prints "same" only when the decoded
        // pixels match and our copy is still big endian.
        const std::string script = "import sys, pydicom\n"
                                   "a, b = (pydicom.dcmread(p) for p in sys.argv[1:3])\n"
                                   "same = a.pixel_array.tobytes() == b.pixel_array.tobytes()\n"
                                   "print('same' if same and not b.is_little_endian else 'different')\n";
        const std::string out = RunCommand(PythonCommand("-c " + ShellQuote(script) + " " + ShellQuote(source) + " "
                                                         + ShellQuote(ours) + " 2>&1"))
                                    .output;
        EXPECT_EQ(out, "same\n");
    }
}

// Each error dciodvfy reports for a written file must already be reported for its source file.
// Errors carried over from the corpus are allowed.
TEST(CDicomHeaderWriteCorpusTest, ValidatorFindsNoNewErrors)
{
    if (!HaveCorpus() || !HaveTool("dciodvfy"))
        GTEST_SKIP() << "pydicom's corpus or dciodvfy is not available";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int count = 0;
    for (const std::string& name : CorpusFiles()) {
        CDicomHeader header;
        if (!header.ReadFile(QString::fromStdString(CorpusFile(name))))
            continue;
        const std::string path = dir.filePath(QString::number(count++) + QStringLiteral(".dcm")).toStdString();
        ASSERT_TRUE(WriteTo(header, path)) << name;
        // Computed per file from the source, so each written file is checked only against its own
        // source's errors.
        const std::set<std::string> before = ValidatorErrors(CorpusFile(name));
        for (const std::string& error : ValidatorErrors(path))
            EXPECT_TRUE(before.count(error)) << name << ": " << error;
    }
}

} // namespace
