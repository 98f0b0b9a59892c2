/*
 * Checks how CDicomHeader reads DICOM data against three references: pydicom's reading of its
 * corpus, dcmconv re-encodings of corpus files, and byte sequences built with DataSetBytes. Bytes
 * go in three ways: as a whole stream through a temporary file (ReadBytes), straight into the
 * header's buffer for a bare data set parse (ParseDataSet), or as a buffered head plus a
 * positioned stream for a header-only parse (ParseHeaderOnly). Small helpers turn a tag into its
 * eight-digit hex text, its value bytes or its concatenated native frames, so element trees can be
 * compared field by field. Tests that need the corpus or the tool skip when either is absent.
 * Tests that swap g_DicomAllocator save it first and restore it afterwards.
 */
#include "dicom/CDicomHeader.h"

#include "DataSetBytes.h"
#include "PeerRunner.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomStream.h"
#include "dicom/TransferSyntax.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// ---------------------------------------------------------------------------------------
// Helpers

std::string Sha1(const QByteArray& bytes)
{
    // Values are compared as hex SHA-1 texts because SameElement matches this form against the
    // last field of pydicom's lines.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString();
}

std::string TagText(const CDicomTag* tag)
{
    // Eight hex digits plus the terminator. For example, group 0x7FE0 and element 0x0010 give
    // "7FE00010", the same key text that pydicom's lines carry in their second field.
    char text[9];
    std::snprintf(text, sizeof text, "%04X%04X", tag->m_wGroup, tag->m_wElement);
    return text;
}

QByteArray ValueBytes(const CDicomTag* tag)
{
    // Bytes() is only a view of the tag's value, so the bytes are copied into a QByteArray that
    // the caller can keep and hash.
    const std::string_view bytes = tag->m_Data.Bytes();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Appends the native frames in order, each cut to its own entry of m_arrFrameSizes, so frames read
// two different ways can be compared as one run of bytes.
QByteArray NativeFrames(const CDicomTag7FE0* pixels)
{
    QByteArray all;
    for (std::size_t i = 0; i < pixels->m_arrFrames.size(); ++i)
        all.append(reinterpret_cast<const char*>(pixels->m_arrFrames[i]), pixels->m_arrFrameSizes[i]);
    return all;
}

/// Reads bytes written to a temporary file.
bool ReadBytes(CDicomHeader& header, const std::string& bytes)
{
    // A failed tmpfile returns false before the header is touched, so that case cannot be told
    // apart from a refused read.
    std::FILE* file = std::tmpfile();
    if (!file)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Flushed so that every written byte is in the file before the header reads the stream.
    std::fflush(file);
    // The result is kept before the file is closed, and the file is closed whether or not the read
    // succeeded.
    const bool ok = header.ReadStream(file);
    std::fclose(file);
    return ok;
}

std::string CorpusFile(const std::string& relative)
{
    return PydicomDataFile(relative);
}

bool HaveCorpus()
{
    // Corpus tests run only when the data folder is known and one known file is in it. Otherwise
    // they skip instead of failing.
    return !PydicomDataFolder().empty() && QFile::exists(QString::fromStdString(CorpusFile("test_files/MR_small.dcm")));
}

// ---------------------------------------------------------------------------------------
// pydicom's view of its corpus against ours

struct PydicomFile
{
    bool ok = false;
    std::vector<std::vector<std::string>> elements; // the tab-separated fields of each line
};

// Parses the corpus helper's output. A line "F<tab>name<tab>OK" opens a file entry, and each later
// line with at least two fields is an element of that file. Lines before the first F line are
// ignored.
std::map<std::string, PydicomFile> ReadPydicomView()
{
    std::map<std::string, PydicomFile> files;
    // The helper's stderr is discarded, so only its tab-separated report reaches the parser below.
    const PeerRun run = RunCommand(TestScriptCommand("dicom/corpus_elements.py", "2>/dev/null"));
    PydicomFile* current = nullptr;
    for (const QByteArray& line : QByteArray::fromStdString(run.output).split('\n')) {
        // Trimmed before splitting, so a blank line yields a single empty field and falls through
        // both branches.
        const QList<QByteArray> parts = line.trimmed().split('\t');
        std::vector<std::string> fields;
        for (const QByteArray& part : parts)
            fields.push_back(part.toStdString());
        if (fields.size() == 3 && fields[0] == "F") {
            // A name seen twice reopens its entry: map operator[] returns the existing
            // PydicomFile, so ok is overwritten and elements are appended.
            current = &files[fields[1]];
            current->ok = fields[2] == "OK";
        } else if (current && fields.size() >= 2) {
            current->elements.push_back(fields);
        }
    }
    return files;
}

/// Our view of one top-level element in the helper's line format.
std::vector<std::string> OurLine(CDicomTag* tag)
{
    // Pixel Data gets its own line kind. It counts as encapsulated when its length is undefined or
    // it has children. Otherwise it is native and is hashed over its frames rather than m_Data.
    if (tag->m_wGroup == 0x7FE0 && tag->m_wElement == 0x0010) {
        if (tag->m_Data.LengthInUse() == kUndefinedLength || !tag->m_arrChildren.empty()) {
            QByteArray all;
            for (const CDicomTag* item : tag->m_arrChildren) {
                const DWORD length = item->m_Data.m_dwLength;
                all.append(reinterpret_cast<const char*>(&length), 4); // little-endian host
                all.append(ValueBytes(item));
            }
            // Encapsulated pixel data is summarised by its fragment count and one hash over each
            // fragment's 4-byte length followed by its bytes. A fragment that moved bytes to its
            // neighbour therefore still changes the hash.
            return {"P", TagText(tag), "E", std::to_string(tag->m_arrChildren.size()), Sha1(all)};
        }
        const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(tag);
        // A native Pixel Data tag that is not a CDicomTag7FE0 reports zero bytes and the hash of
        // nothing.
        const QByteArray frames = pixels ? NativeFrames(pixels) : QByteArray();
        return {"P", TagText(tag), "N", std::to_string(frames.size()), Sha1(frames)};
    }
    // Sequences, and any element of undefined length, are reported by child count only. Their
    // contents are checked through the children's own lines.
    if (tag->GetVR() == QLatin1String("SQ") || tag->m_Data.LengthInUse() == kUndefinedLength)
        return {"S", TagText(tag), "SQ", std::to_string(tag->m_arrChildren.size())};
    // An ordinary element is reported by VR, length in use and the hash of its value, mirroring
    // the helper's E lines.
    return {"E", TagText(tag), tag->m_VR.m_strVR.toStdString(), std::to_string(tag->m_Data.LengthInUse()),
            Sha1(ValueBytes(tag))};
}

/// Whether our element matches pydicom's line: same kind, VR (when pydicom read one from
/// the file) and value; an odd value of pydicom's is ours padded to even length.
bool SameElement(CDicomTag* tag, const std::vector<std::string>& theirs, std::string* why)
{
    const std::vector<std::string> ours = OurLine(tag);
    const auto show = [](const std::vector<std::string>& fields) {
        std::string text;
        for (const std::string& f : fields)
            text += f + " ";
        return text;
    };
    *why = "ours " + show(ours) + "| pydicom " + show(theirs);
    if (ours[0] != theirs[0])
        return false;
    // For S and P lines every field must match exactly. Only E lines get the VR and padding
    // allowances below.
    if (ours[0] != "E")
        return ours == theirs;
    const std::string& vr = theirs[2];
    // pydicom's VR is ignored when it is "-" or not two characters long, so implicit files whose
    // VR came from a dictionary do not fail on it.
    if (vr != "-" && vr.size() == 2 && vr != ours[2])
        return false;
    const unsigned long length = std::stoul(theirs[3]);
    if (ours[4] == theirs[4] && ours[3] == theirs[3])
        return true;
    // Stored values are padded to even length.
    const QByteArray value = ValueBytes(tag);
    // Example: pydicom reports length 3 for "ABC", while ours holds "ABC " of size 4. The sizes 3
    // and 3+1 match, and the hash of our first 3 bytes equals theirs.
    return length % 2 == 1 && static_cast<unsigned long>(value.size()) == length + 1
           && Sha1(value.left(static_cast<qsizetype>(length))) == theirs[4];
}

struct Expected
{
    // Whether ReadFile is expected to succeed; why only labels the deviation for readers of the
    // table.
    bool ok;
    const char* why; // for files whose reading differs from pydicom's
};

/// What our reader makes of every file of pydicom's corpus.
const std::map<std::string, Expected>& CorpusOutcomes()
{
    // Built once. Files absent from this table are expected to succeed exactly when pydicom read
    // them OK (see the test below).
    static const std::map<std::string, Expected> outcomes = {
        // Not DICOM at all: pydicom's forced read makes something of any bytes.
        {"test_files/README.txt", {false, "text"}},
        {"test_files/rtplan.dump", {false, "text"}},
        {"test_files/rtstruct.dump", {false, "text"}},
        {"test_files/test1.json", {false, "text"}},
        {"test_files/test_PN.json", {false, "text"}},
        {"test_files/zipMR.gz", {false, "gzip"}},
        {"charset_files/FileInfo.txt", {false, "text"}},
        // Deflated data sets are refused.
        {"test_files/image_dfl.dcm", {false, "deflated"}},
        // Cut short inside the Pixel Data: only damage after complete Pixel Data is tolerated.
        {"test_files/MR_truncated.dcm", {false, "cut short in the pixel data"}},
        // Cut short inside a sequence before any Pixel Data; pydicom defers the sequence.
        {"test_files/rtplan_truncated.dcm", {false, "cut short in a sequence"}},
        // Native Pixel Data without rows and columns has no frame size.
        {"test_files/meta_missing_tsyntax.dcm", {false, "pixel data without rows"}},
        {"test_files/nested_priv_SQ.dcm", {false, "pixel data without rows"}},
        // Begins with a stray byte; pydicom's forced read makes one element of 173 MB of it.
        {"test_files/no_meta.dcm", {false, "stray first byte"}},
    };
    return outcomes;
}

TEST(CDicomHeaderReadTest, CorpusReadsAsPydicomReads)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    const std::map<std::string, PydicomFile> view = ReadPydicomView();
    // Fewer than 90 files means the helper failed or found no corpus, which would otherwise pass
    // with nothing compared.
    ASSERT_GE(view.size(), 90u);
    const std::map<std::string, Expected>& outcomes = CorpusOutcomes();
    for (const auto& [name, theirs] : view) {
        const auto found = outcomes.find(name);
        // The table entry overrides pydicom's own OK flag only for the listed files.
        const bool expectOk = found == outcomes.end() ? theirs.ok : found->second.ok;
        CDicomHeader header;
        const bool ok = header.ReadFile(QString::fromStdString(CorpusFile(name)));
        EXPECT_EQ(ok, expectOk) << name;
        // Element comparison needs both readers to have produced elements. A file either side
        // refused is checked only by the EXPECT above.
        if (!ok || !theirs.ok)
            continue;
        std::set<std::string> seen;
        for (const std::vector<std::string>& line : theirs.elements) {
            // Lines of kind X are skipped and are not added to seen.
            if (line[0] == "X")
                continue;
            // The first four hex digits of the tag text are the group and the last four the
            // element. For example, "00100010" gives group 0x0010 and element 0x0010.
            const WORD group = static_cast<WORD>(std::stoul(line[1].substr(0, 4), nullptr, 16));
            const WORD element = static_cast<WORD>(std::stoul(line[1].substr(4), nullptr, 16));
            // Every pydicom tag is recorded so that the loop at the end can report top-level
            // elements that only we found.
            seen.insert(line[1]);
            CDicomTag* tag = header.FindTag(group, element);
            if (!tag) {
                ADD_FAILURE() << name << ": no " << line[1];
                continue;
            }
            std::string why;
            EXPECT_TRUE(SameElement(tag, line, &why)) << name << ": " << why;
        }
        // Iterating the header visits its top-level tags, each of which must have had a pydicom
        // line.
        for (CDicomTag* tag : header)
            if (!seen.count(TagText(tag)))
                ADD_FAILURE() << name << ": ours only " << TagText(tag);
    }
}

} // namespace

namespace {

TEST(CDicomHeaderReadTest, ImplicitDataSetUnderJpegMetaKeepsItsTransferSyntax)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    CDicomHeader header;
    ASSERT_TRUE(header.ReadFile(QString::fromStdString(CorpusFile("test_files/SC_rgb_jpeg.dcm"))));
    // The data set was parsed implicit even though the meta group names a JPEG syntax.
    // m_bExplicitVR agrees with what was parsed, not with the meta group.
    EXPECT_TRUE(header.m_bParsedImplicit);
    EXPECT_FALSE(header.m_bExplicitVR);
    EXPECT_TRUE(header.IsJPEGLossy());
    EXPECT_STREQ(header.m_szCompression, "JPEG");
    const CDicomTag* pixels = header.FindTag(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->m_arrChildren.size(), 2u); // offset table and one fragment
    // After a full ReadFile the read buffer is released. Values live in their tags.
    EXPECT_EQ(header.m_pBuffer, nullptr);
    // Only the base name is kept in m_strFileName, not the corpus folder.
    EXPECT_EQ(header.m_strFileName, QStringLiteral("SC_rgb_jpeg.dcm"));
}

TEST(CDicomHeaderReadTest, WaveformIsClassifiedOnAFullRead)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    CDicomHeader header;
    ASSERT_TRUE(header.ReadFile(QString::fromStdString(CorpusFile("test_files/waveform_ecg.dcm"))));
    // Classification is not part of ReadFile and must be called after it. The header-only test
    // below gives the same file a different kind.
    header.ClassifyObject();
    EXPECT_EQ(header.m_nObjectKind, DICOM_KIND_WAVEFORM);
}

TEST(CDicomHeaderReadTest, MissingFileFailsAndKeepsThePath)
{
    CDicomHeader header;
    EXPECT_FALSE(header.ReadFile(QStringLiteral("/nonexistent/folder/x.dcm")));
    // A failed read leaves no elements behind.
    EXPECT_TRUE(header.empty());
    CDicomHeader other;
    // Zero bytes also fail, with no path involved.
    EXPECT_FALSE(ReadBytes(other, std::string()));
}

// A size the caller has just asked stands for its stream's file while it is known (no call to
// ask again); the stream is put back at its start unless it is new; a size made known for
// another stream meanwhile holds only until it goes, and none is left once both are gone.
TEST(CDicomHeaderReadTest, AKnownStreamSizeStandsForItsStreamOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ten")).toStdString();
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("0123456789", out);
        std::fclose(out);
    }
    // Two independent streams on one file, so a size known for one can be seen not to leak into
    // the other.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> a(std::fopen(path.c_str(), "rb"), std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> b(std::fopen(path.c_str(), "rb"), std::fclose);
    ASSERT_TRUE(a && b);
    {
        // Sizes other than the file's show which one was taken.
        const CKnownStreamSize known(a.get(), 7, true);
        // The size 7 is taken instead of the real 10. Because the true flag marks the stream as
        // new, it is not rewound (the next reads give '0', '1').
        EXPECT_EQ(RewoundStreamSize(a.get()), 7);
        EXPECT_EQ(std::fgetc(a.get()), '0');
        EXPECT_EQ(std::fgetc(a.get()), '1');
        // b has no known size, so its real size of 10 is measured.
        EXPECT_EQ(RewoundStreamSize(b.get()), 10);
        {
            const CKnownStreamSize inner(b.get(), 3);
            EXPECT_EQ(std::fgetc(b.get()), '0');
            // b was read once and is not marked new, so asking its size puts it back at its start
            // (the next read is '0' again).
            EXPECT_EQ(RewoundStreamSize(b.get()), 3);
            EXPECT_EQ(std::fgetc(b.get()), '0') << "put back at its start";
        }
        // a's size is still 7 while the inner size for b has gone.
        EXPECT_EQ(RewoundStreamSize(a.get()), 7);
        EXPECT_EQ(std::fgetc(a.get()), '0') << "read from once: put back at its start";
        EXPECT_EQ(RewoundStreamSize(b.get()), 10);
    }
    // Dropping the known size does not move the stream. After the '0' read above, a still
    // continues with '1'.
    EXPECT_EQ(std::fgetc(a.get()), '1');
    // With nothing known, the real size is measured and the stream is rewound, so '0' follows.
    EXPECT_EQ(RewoundStreamSize(a.get()), 10);
    EXPECT_EQ(std::fgetc(a.get()), '0');
}

} // namespace

// ---------------------------------------------------------------------------------------
// Data sets built byte by byte

namespace {

/// Runs the data set parser over bytes in the given encoding; the elements stay in header.
bool ParseDataSet(CDicomHeader& header, const std::string& bytes, bool explicitVR = true, bool littleEndian = true)
{
    // Reset first, so elements of a previous call in the same header are not mixed into the new
    // result.
    header.Reset();
    header.m_pBuffer = static_cast<BYTE*>(std::malloc(bytes.size() + 1));
    std::memcpy(header.m_pBuffer, bytes.data(), bytes.size());
    // The buffer holds the whole input and the file size equals the buffered count. With no stream
    // passed to ReadDataSet, every byte must come from the buffer.
    header.m_nFileSize = header.m_nBuffered = static_cast<std::int64_t>(bytes.size());
    // The encoding is set directly, bypassing detection, so each test chooses explicit or implicit
    // VR and byte order itself.
    header.m_bExplicitVR = explicitVR;
    header.m_bLittleEndian = littleEndian;
    return header.ReadDataSet(nullptr);
}

std::string ValueText(const CDicomTag* tag)
{
    // "(none)" keeps a missing tag distinct from an empty value in failure messages.
    return tag ? std::string(tag->m_Data.Bytes()) : std::string("(none)");
}

TEST(CDicomHeaderReadTest, DataSetEndsExactlyAtTheFileEnd)
{
    CDicomHeader header;
    DataSetBytes bytes;
    bytes.Patient("1.2.3");
    EXPECT_TRUE(ParseDataSet(header, bytes.Bytes()));
    // Patient writes five elements, the count later tests also rely on.
    EXPECT_EQ(header.size(), 5u);
    EXPECT_FALSE(ParseDataSet(header, bytes.Bytes() + std::string(2, '\0'))); // stray bytes after the last element

    // A group 0000 tag after more than 50 elements ends the data set: with success only
    // when Pixel Data was read.
    DataSetBytes many;
    // 51 private elements put the data set past the 50-element mark that lets a group 0000 tag end
    // it.
    for (unsigned e = 1; e <= 51; ++e)
        many.Element(0x0009, e, "LO", "AB");
    // Eight zero bytes read as a tag of group 0000. Without Pixel Data before it, the data set
    // fails.
    EXPECT_FALSE(ParseDataSet(header, many.Bytes() + std::string(8, '\0')));
    many.Image(1, 2).Element(0x7FE0, 0x0010, "OB", "xy");
    EXPECT_TRUE(ParseDataSet(header, many.Bytes() + std::string(8, '\0')));
    EXPECT_NE(header.FindTag(0x7FE0, 0x0010), nullptr);
    // Group 8000 ends it the same way.
    EXPECT_TRUE(ParseDataSet(header, many.Bytes() + DataSetBytes().Element(0x8000, 0x0001, "LO", "AB").Bytes()));
}

TEST(CDicomHeaderReadTest, DamageAfterPixelDataIsToleratedButNotBefore)
{
    CDicomHeader header;
    DataSetBytes good;
    good.Patient("1.2.3").Image(2, 2).Element(0x7FE0, 0x0010, "OB", "abcd");
    // An element after complete Pixel Data that promises more than the file holds.
    DataSetBytes cut = good;
    // The element header promises 100 bytes but only "xx" follows. Because complete Pixel Data
    // came first, the parse still succeeds.
    cut.Header(0x7FE1, 0x0010, "OB", 100).Raw("xx");
    ASSERT_TRUE(ParseDataSet(header, cut.Bytes()));
    // The damaged element is dropped, leaving Pixel Data as the last element.
    EXPECT_EQ(header.back()->m_wGroup, 0x7FE0);
    // Cut inside the Pixel Data itself.
    const std::string inside = good.Bytes().substr(0, good.Bytes().size() - 1);
    EXPECT_FALSE(ParseDataSet(header, inside));
    // Cut inside an element before the Pixel Data: kept with length 0, and the data set fails.
    DataSetBytes before;
    before.Patient("1.2.3").Header(0x0020, 0x0010, "SH", 16).Raw("12");
    EXPECT_FALSE(ParseDataSet(header, before.Bytes()));
    ASSERT_NE(header.FindTag(0x0020, 0x0010), nullptr);
    EXPECT_EQ(header.FindTag(0x0020, 0x0010)->m_Data.LengthInUse(), 0u);
}

TEST(CDicomHeaderReadTest, LengthFieldsFollowTheVR)
{
    CDicomHeader header;
    DataSetBytes bytes;
    bytes.Patient("1.2.3")
        .Element(0x0018, 0x0015, "SH", "") // 16-bit field 0: length 0, nothing more
        .Element(0x0019, 0x1000, "OB", std::string("\x01\x02\x03\x04", 4))
        .Element(0x0019, 0x1001, "OD", std::string(8, '\x11'))
        .Element(0x0019, 0x1002, "UV", std::string(8, '\x22'))
        .Element(0x0020, 0x000D, "UI", std::string("1.2\0", 4));
    ASSERT_TRUE(ParseDataSet(header, bytes.Bytes()));
    EXPECT_EQ(header.FindTag(0x0018, 0x0015)->m_Data.LengthInUse(), 0u);
    EXPECT_EQ(ValueText(header.FindTag(0x0019, 0x1000)), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ValueText(header.FindTag(0x0019, 0x1001)), std::string(8, '\x11'));
    EXPECT_EQ(ValueText(header.FindTag(0x0019, 0x1002)), std::string(8, '\x22'));
    // The UI value keeps its trailing zero, so its length is 4.
    EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x000D)), std::string("1.2\0", 4));
}

TEST(CDicomHeaderReadTest, SequencesOfDefinedLength)
{
    CDicomHeader header;
    // A defined-length sequence holding a non-item tag is skipped whole.
    DataSetBytes damaged;
    // The sequence claims 10 bytes, exactly the size of the (0008,1150) element of 8 header bytes
    // plus "12" that follows. That element is not an item, so the sequence is dropped whole.
    damaged.Patient("1.2.3").Header(0x0008, 0x1140, "SQ", 10).Element(0x0008, 0x1150, "UI", "12");
    damaged.Element(0x0020, 0x0010, "SH", "7 ");
    ASSERT_TRUE(ParseDataSet(header, damaged.Bytes()));
    EXPECT_EQ(header.FindTag(0x0008, 0x1140), nullptr);
    // The element after the skipped 10 bytes is still read correctly.
    EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x0010)), "7 ");

    // Walked by the bytes in the file: an odd value padded on reading makes the item longer
    // in memory than in the file, and the element after the sequence is still found.
    DataSetBytes odd;
    DataSetBytes item;
    item.Element(0x0008, 0x0100, "SH", "ABC");
    // The item holds SH "ABC", 11 bytes in the file, so the sequence length is 8 + 11 = 19. In
    // memory the value becomes "ABC " (4 bytes), yet the reader still steps 19 file bytes to the
    // next element.
    odd.Patient("1.2.3")
        .Header(0x0008, 0x1140, "SQ", 8 + item.Bytes().size())
        .Item(item.Bytes().size())
        .Raw(item.Bytes());
    odd.Element(0x0020, 0x0010, "SH", "7 ");
    ASSERT_TRUE(ParseDataSet(header, odd.Bytes()));
    const CDicomTag* sequence = header.FindTag(0x0008, 0x1140);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->m_arrChildren.size(), 1u);
    EXPECT_EQ(ValueText(sequence->m_arrChildren[0]->m_arrChildren[0]), "ABC ");
    EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x0010)), "7 ");
}

TEST(CDicomHeaderReadTest, UnknownSequenceItemsAreImplicit)
{
    CDicomHeader header;
    DataSetBytes bytes;
    // A UN element of undefined length is read as a sequence whose item is implicit VR, as
    // switching the builder with Explicit(false) writes it.
    bytes.Patient("1.2.3").Header(0x0009, 0x1010, "UN", kUndefinedLength).Item();
    bytes.Explicit(false).Element(0x0009, 0x1011, "", "abcd").ItemEnd().SequenceEnd();
    bytes.Explicit(true).Element(0x0020, 0x0010, "SH", "7 ");
    ASSERT_TRUE(ParseDataSet(header, bytes.Bytes()));
    // Reading the implicit item does not change the data set's own encoding flag.
    EXPECT_TRUE(header.m_bExplicitVR);
    const CDicomTag* sequence = header.FindTag(0x0009, 0x1010);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->m_arrChildren.size(), 1u);
    ASSERT_EQ(sequence->m_arrChildren[0]->m_arrChildren.size(), 1u);
    EXPECT_EQ(ValueText(sequence->m_arrChildren[0]->m_arrChildren[0]), "abcd");
    // The item's element points to the item as its parent, not to the sequence.
    EXPECT_EQ(sequence->m_arrChildren[0]->m_arrChildren[0]->m_pParent, sequence->m_arrChildren[0]);
    EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x0010)), "7 ");
}

TEST(CDicomHeaderReadTest, EncapsulatedPixelDataWithoutDelimiterAtTheFileEnd)
{
    CDicomHeader header;
    DataSetBytes bytes;
    // An empty offset table item followed by one 4-byte fragment, with no sequence delimiter
    // before the file ends. The parse still succeeds with both items.
    bytes.Patient("1.2.3").Image(2, 2).Header(0x7FE0, 0x0010, "OB", kUndefinedLength).Item(0).Item(4).Raw("JPEG");
    ASSERT_TRUE(ParseDataSet(header, bytes.Bytes()));
    const CDicomTag* pixels = header.back();
    ASSERT_EQ(pixels->m_arrChildren.size(), 2u);
    EXPECT_EQ(pixels->m_arrChildren[0]->m_Data.m_dwLength, 0u);
    EXPECT_EQ(ValueText(pixels->m_arrChildren[1]), "JPEG");
}

TEST(CDicomHeaderReadTest, NativeFrames)
{
    CDicomHeader header;
    // Big-endian 16-bit words come out little endian, one buffer per frame.
    DataSetBytes big(true, false);
    // 1 × 2 pixels of 16 bits make a 4-byte frame, and two frames use all 8 value bytes.
    big.Patient("1.2.3")
        .Image(1, 2, 16, "2 ")
        .Element(0x7FE0, 0x0010, "OW", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    ASSERT_TRUE(ParseDataSet(header, big.Bytes(), true, false));
    auto* pixels = dynamic_cast<CDicomTag7FE0*>(header.FindTag(0x7FE0, 0x0010));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->m_arrFrames.size(), 2u);
    // Each 16-bit word is swapped: bytes 01 02 become 02 01.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->m_arrFrames[0]), 4), "\x02\x01\x04\x03");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->m_arrFrames[1]), 4), "\x06\x05\x08\x07");
    // The swapped samples live only in the frame buffers. The element's own value pointer stays
    // null.
    EXPECT_EQ(pixels->m_Data.m_pData, nullptr);

    // Without rows and columns there is no frame size, and the data set fails.
    DataSetBytes noRows;
    noRows.Patient("1.2.3").Element(0x7FE0, 0x0010, "OW", "abcd");
    // Native Pixel Data without rows and columns has no frame size, so the parse fails.
    EXPECT_FALSE(ParseDataSet(header, noRows.Bytes()));

    // YBR_FULL_422 frames hold two samples per pixel.
    DataSetBytes ybr;
    // 10 × 10 pixels with 2 bytes each give a 200-byte frame, not the 300 that three samples per
    // pixel would suggest.
    ybr.Patient("1.2.3")
        .Image(10, 10, 8, nullptr, "YBR_FULL_422", 3)
        .Element(0x7FE0, 0x0010, "OB", std::string(200, 'y'));
    ASSERT_TRUE(ParseDataSet(header, ybr.Bytes()));
    pixels = dynamic_cast<CDicomTag7FE0*>(header.back());
    ASSERT_EQ(pixels->m_arrFrameSizes.size(), 1u);
    EXPECT_EQ(pixels->m_arrFrameSizes[0], 200);

    // More frames announced than the element holds: the frames are cut to the element,
    // never filled from the bytes after it.
    DataSetBytes few;
    // Each 2 × 2 frame of 8 bits takes 4 bytes. Three frames are announced but only 8 bytes are
    // present, so two frames result.
    few.Patient("1.2.3")
        .Image(2, 2, 8, "3 ")
        .Element(0x7FE0, 0x0010, "OB", "abcdefgh")
        .Element(0x7FE1, 0x0001, "OB", "ZZZZ");
    ASSERT_TRUE(ParseDataSet(header, few.Bytes()));
    pixels = dynamic_cast<CDicomTag7FE0*>(header.FindTag(0x7FE0, 0x0010));
    ASSERT_EQ(pixels->m_arrFrames.size(), 2u);
    // The second frame is "efgh" from the element, not bytes from the following (7FE1,0001).
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->m_arrFrames[1]), 4), "efgh");
    EXPECT_EQ(header.m_nFrames, 2u);

    // An element short of one frame by at most a row still gives one frame, zero-filled past
    // its bytes; one holding far less than the frame gives none, and nothing of its size is
    // allocated.
    DataSetBytes shortFrame;
    // A 4-byte frame gets 2 bytes, short by exactly one row of 2 bytes. One frame results, ending
    // in two zero bytes.
    shortFrame.Patient("1.2.3").Image(2, 2).Element(0x7FE0, 0x0010, "OB", "ab").Element(0x7FE1, 0x0001, "OB", "ZZZZ");
    ASSERT_TRUE(ParseDataSet(header, shortFrame.Bytes()));
    pixels = dynamic_cast<CDicomTag7FE0*>(header.FindTag(0x7FE0, 0x0010));
    ASSERT_EQ(pixels->m_arrFrames.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->m_arrFrames[0]), 4), std::string("ab\0\0", 4));
    // 3 × 2 pixels of 16 bits make a 12-byte frame that 2 bytes miss by more than a 4-byte row.
    // 32767 × 65535 pixels of 8 bits make a frame of about 2 GiB that must not be allocated.
    for (unsigned rows : {3u, 32767u}) {
        DataSetBytes tiny;
        tiny.Patient("1.2.3")
            .Image(rows, rows == 3 ? 2 : 65535, rows == 3 ? 16 : 8)
            .Element(0x7FE0, 0x0010, "OW", "ab");
        ASSERT_TRUE(ParseDataSet(header, tiny.Bytes()));
        pixels = dynamic_cast<CDicomTag7FE0*>(header.FindTag(0x7FE0, 0x0010));
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(pixels->m_arrFrames.empty()) << rows;
        EXPECT_EQ(header.m_nFrames, 0u);
    }
}

TEST(CDicomHeaderReadTest, ThePadByteOfAnOddLengthOfSamplesIsNoFurtherFrame)
{
    struct PadCase
    {
        unsigned rows, columns;
        const char* frames;
        std::size_t bytes;
        std::uint32_t nFrames, nUncounted;
    };
    // Each case lists rows, columns, the frame count text (nullptr for none), the byte count,
    // m_nFrames and m_nUncountedFrames. For example, 1 × 1 with "3" and 4 bytes gives three frames
    // and a pad, while 1 × 1 with no count and 4 bytes keeps one frame and reports 4.
    const PadCase cases[] = {
        {1, 1, nullptr, 2, 1, 0},                       // one byte and its pad
        {1, 1, "1", 2, 1, 0},     {1, 1, "3", 4, 3, 0}, // three one-byte frames and the pad
        {1, 3, nullptr, 4, 1, 0}, {1, 1, "2", 2, 2, 0}, // an even length has no pad
        {1, 1, nullptr, 4, 1, 4},                       // more than a pad byte: frames beyond the count
        {1, 1, "3", 6, 3, 6},     {1, 2, nullptr, 4, 1, 2},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns << " frames " << (c.frames ? c.frames : "-")
                                          << ", " << c.bytes << " bytes");
        DataSetBytes ds;
        // A full file built from the data set goes through the stream reader, unlike the
        // buffer-only ParseDataSet.
        ds.Patient().Image(c.rows, c.columns, 8, c.frames).Element(0x7FE0, 0x0010, "OB", std::string(c.bytes, '\x40'));
        CDicomHeader header;
        ASSERT_TRUE(ReadBytes(header, DicomFileBytes(ds.Bytes())));
        EXPECT_EQ(header.m_nFrames, c.nFrames);
        EXPECT_EQ(header.m_nUncountedFrames, c.nUncounted);
    }
}

TEST(CDicomHeaderReadTest, BigEndianFramesOfAnOddByteCountKeepEverySample)
{
    // 8-bit samples in OW words: the element is one run of 16-bit words, so three frames of
    // 7 x 5 share the words at their borders. Read from memory and straight from the file.
    std::string samples;
    // 105 samples make three 7 × 5 frames of 35 bytes each, with distinct odd byte values so any
    // misplaced sample shows.
    for (int k = 0; k < 105; ++k)
        samples += static_cast<char>(2 * k + 1);
    // A zero pad makes the length even (106 bytes). Each byte pair is then swapped to form
    // big-endian words.
    std::string swapped = samples + '\0';
    for (std::size_t k = 0; k + 1 < swapped.size(); k += 2)
        std::swap(swapped[k], swapped[k + 1]);
    DataSetBytes big(true, false);
    big.Patient("1.2.3").Image(5, 7, 8, "3 ").Element(0x7FE0, 0x0010, "OW", swapped);
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile);
        CDicomHeader header;
        // Both the buffer parse and the full file read (meta group plus data set) must recover the
        // same samples.
        ASSERT_TRUE(fromFile ? ReadBytes(header, FileMeta("1.2.840.10008.1.2.2") + big.Bytes())
                             : ParseDataSet(header, big.Bytes(), true, false));
        auto* pixels = dynamic_cast<CDicomTag7FE0*>(header.FindTag(0x7FE0, 0x0010));
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(pixels->m_arrFrames.size(), 3u);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->m_arrFrames[f]), 35), samples.substr(35 * f, 35))
                << f;
    }
}

TEST(CDicomHeaderReadTest, OneVendorsStrayItemDelimiter)
{
    // Two spellings of the manufacturer text. Only the mixed-case one makes the stray (FFFE,E00D)
    // end the data set.
    for (const char* manufacturer : {"Philips ", "PHILIPS "}) {
        CDicomHeader header;
        DataSetBytes bytes;
        bytes.Element(0x0008, 0x0060, "CS", "PR").Element(0x0008, 0x0070, "LO", manufacturer);
        for (unsigned e = 1; e <= 18; ++e)
            bytes.Element(0x0009, e, "LO", "AB");
        // Two elements plus 18 private ones give the 20 elements read before the delimiter.
        bytes.ItemEnd().Element(0x0020, 0x0010, "SH", "7 ");
        const bool ok = ParseDataSet(header, bytes.Bytes());
        if (std::string(manufacturer) == "Philips ") {
            EXPECT_TRUE(ok);
            EXPECT_EQ(header.size(), 20u); // ends at the delimiter
        } else {
            // With the other spelling, the delimiter is kept as an ordinary element.
            EXPECT_NE(header.FindTag(0xFFFE, 0xE00D), nullptr); // read as an element
        }
    }
}

std::string Nested(int depth, bool explicitVR)
{
    // Each level opens a sequence of undefined length with an item. close collects one item end
    // and one sequence end per level.
    DataSetBytes open(explicitVR), close(explicitVR);
    for (int i = 0; i < depth; ++i) {
        open.Header(0x0008, 0x1140, "SQ", kUndefinedLength).Item();
        close.ItemEnd().SequenceEnd();
    }
    std::string bytes = open.Bytes();
    bytes.reserve(bytes.size() * 2);
    // The first 16 bytes of close are one item end plus one sequence end. Repeating them depth
    // times closes every level.
    for (int i = 0; i < depth; ++i)
        bytes += close.Bytes().substr(0, 16);
    return bytes;
}

TEST(CDicomHeaderReadTest, NestingIsBounded)
{
    CDicomHeader header;
    // 128 nested levels are accepted and 129 refused. Much deeper input fails the same way in
    // explicit VR, in implicit VR and through a full file read.
    EXPECT_TRUE(ParseDataSet(header, Nested(128, true)));
    EXPECT_FALSE(ParseDataSet(header, Nested(129, true)));
    EXPECT_FALSE(ParseDataSet(header, Nested(100000, true)));
    EXPECT_FALSE(ReadBytes(header, DataSetBytes().Patient("1.2.3").Bytes() + Nested(100000, true)));
    EXPECT_FALSE(ParseDataSet(header, Nested(100000, false), false));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Part 10 files, encoding detection and hostile input

namespace {

TEST(CDicomHeaderReadTest, ValidVRTexts)
{
    // VR texts are accepted in any letter case, including newer VRs such as OV, SV and UV.
    for (const char* vr : {"AE", "sq", "Ob", "UN", "UR", "UC", "OD", "OL", "OV", "SV", "UV"})
        EXPECT_TRUE(IsValidVRText(QString::fromLatin1(vr))) << vr;
    // Rejected: empty, one letter, unknown pairs, three letters and control bytes.
    for (const char* vr : {"", "A", "XX", "QQ", "ABC", "\x01\x02"})
        EXPECT_FALSE(IsValidVRText(QString::fromLatin1(vr))) << vr;
}

TEST(CDicomHeaderReadTest, EncodingDetectionWithoutPreamble)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool ok;
        bool implicit;
        bool little;
    };
    DataSetBytes exLe, imLe(false), exBe(true, false), lower;
    exLe.Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    imLe.Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    exBe.Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    // A lower-case "ui" element of 14 bytes is followed by exLe's bytes after its first 14, and
    // detection still takes the data set as explicit.
    lower.Element(0x0008, 0x0016, "ui", std::string("1.2.3\0", 6)).Raw(exLe.Bytes().substr(14));
    DataSetBytes later, directory;
    // A data set that starts with (0008,0050) is refused by detection even though it is explicit
    // little endian.
    later.Element(0x0008, 0x0050, "SH", "1234").Element(0x0010, 0x0010, "PN", "A^B ");
    later.Raw(exLe.Bytes().substr(exLe.Bytes().size() - 40));
    // A directory element of group 0004 first is accepted.
    directory.Element(0x0004, 0x1130, "CS", "FS").Raw(exLe.Bytes());
    const Case cases[] = {
        {"ExplicitLittle", exLe.Bytes(), true, false, true},
        {"ImplicitLittle", imLe.Bytes(), true, true, true},
        {"ExplicitBig", exBe.Bytes(), true, false, false},
        {"LowerCaseVR", lower.Bytes(), true, false, true},
        {"FirstElementNumberTooHigh", later.Bytes(), false, false, true},
        {"DirectoryGroupFirst", directory.Bytes(), true, false, true},
        {"Papyrus", "PaPyRuS" + std::string(200, '\0'), false, false, true},
    };
    for (const Case& c : cases) {
        CDicomHeader header;
        // Each failed detection must leave the header empty.
        ASSERT_EQ(ReadBytes(header, c.bytes), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(header.empty()) << c.name;
            continue;
        }
        // None of these inputs has a preamble, so none may be reported.
        EXPECT_FALSE(header.m_bHasPreamble) << c.name;
        EXPECT_EQ(header.m_bParsedImplicit, c.implicit) << c.name;
        EXPECT_EQ(header.m_bLittleEndian, c.little) << c.name;
        EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x0010)), "7 ") << c.name;
    }
}

TEST(CDicomHeaderReadTest, RetryInTheOtherVREncodingNamesWhatWasRead)
{
    DataSetBytes implicitSet(false), explicitSet;
    implicitSet.Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    explicitSet.Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    CDicomHeader header;
    // The meta group names one VR encoding while the data set uses the other. The retry succeeds
    // and rewrites (0002,0010) to the 18-byte UID, with its zero, of the encoding that was
    // actually parsed.
    ASSERT_TRUE(ReadBytes(header, FileMeta("1.2.840.10008.1.2.1") + implicitSet.Bytes()));
    EXPECT_TRUE(header.m_bParsedImplicit);
    EXPECT_EQ(ValueText(header.FindTag(0x0002, 0x0010)), std::string("1.2.840.10008.1.2\0", 18));
    EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x0010)), "7 ");
    ASSERT_TRUE(ReadBytes(header, FileMeta("1.2.840.10008.1.2") + explicitSet.Bytes()));
    EXPECT_FALSE(header.m_bParsedImplicit);
    EXPECT_EQ(ValueText(header.FindTag(0x0002, 0x0010)), std::string("1.2.840.10008.1.2.1\0", 20));
    // Parses in neither encoding.
    EXPECT_FALSE(ReadBytes(header, FileMeta("1.2.840.10008.1.2.1") + explicitSet.Bytes() + "x"));
    // Deflated data sets are refused rather than parsed as garbage, by their syntax, for the
    // programs to name it; the next read that fails otherwise names none.
    EXPECT_FALSE(ReadBytes(header, FileMeta("1.2.840.10008.1.2.1.99") + explicitSet.Bytes()));
    // m_pRefusedSyntax points to the refused syntax's entry, whose pszUID is the UID from the meta
    // group.
    ASSERT_NE(header.m_pRefusedSyntax, nullptr);
    EXPECT_STREQ(header.m_pRefusedSyntax->pszUID, "1.2.840.10008.1.2.1.99");
    EXPECT_FALSE(ReadBytes(header, FileMeta("1.2.840.10008.1.2.1") + explicitSet.Bytes() + "x"));
    EXPECT_EQ(header.m_pRefusedSyntax, nullptr);
}

TEST(CDicomHeaderReadTest, ElementCountAndFileMetaGroup)
{
    CDicomHeader header;
    DataSetBytes five(false), six(false); // implicit, as short files are tried first
    five.Patient("1.2.3");
    six.Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    // Five elements are too few for a bare file, and six are enough.
    EXPECT_FALSE(ReadBytes(header, five.Bytes()));
    EXPECT_TRUE(ReadBytes(header, six.Bytes()));
    // A meta group without a transfer syntax leaves the data set implicit VR first.
    DataSetBytes meta, implicitSet(false);
    meta.Element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    implicitSet.Patient("1.2.3");
    // 128 zero bytes of preamble, "DICM", then a meta group holding only (0002,0001). No
    // (0002,0010) is added.
    ASSERT_TRUE(ReadBytes(header, std::string(128, '\0') + "DICM" + meta.Bytes() + implicitSet.Bytes()));
    EXPECT_TRUE(header.m_bHasPreamble);
    EXPECT_TRUE(header.m_bParsedImplicit);
    EXPECT_EQ(header.FindTag(0x0002, 0x0010), nullptr);
}

TEST(CDicomHeaderReadTest, HostileInputFailsCleanly)
{
    CDicomHeader header;
    const std::string meta = FileMeta("1.2.840.10008.1.2.1");
    DataSetBytes overflow;
    // 65535 × 65535 pixels × 3 samples × 2 bytes × 2147483647 frames is about 5.5e19 bytes, beyond
    // 2^64, so frame size arithmetic must not wrap.
    overflow.Patient("1.2.3").Image(0xFFFF, 0xFFFF, 16, "2147483647", "RGB ", 3).Element(0x7FE0, 0x0010, "OW", "abcd");
    DataSetBytes wide;
    // Samples, rows and columns are written as UL with all bits set, and bits allocated as 0xFFFF.
    wide.Patient("1.2.3")
        .Element(0x0028, 0x0002, "UL", wide.Word32(0xFFFFFFFF))
        .Element(0x0028, 0x0010, "UL", wide.Word32(0xFFFFFFFF))
        .Element(0x0028, 0x0011, "UL", wide.Word32(0xFFFFFFFF))
        .Element(0x0028, 0x0100, "US", wide.Word16(0xFFFF))
        .Element(0x7FE0, 0x0010, "OW", "abcd");
    DataSetBytes pastEnd;
    // The length 0xFFFFFFF0 points far past the 4 bytes present.
    pastEnd.Patient("1.2.3").Header(0x0010, 0x0030, "OB", 0xFFFFFFF0).Raw("abcd");
    DataSetBytes itemPastEnd;
    // An item of undefined-length sequence claims 0x7FFFFFFF bytes.
    itemPastEnd.Patient("1.2.3").Header(0x0008, 0x1140, "SQ", kUndefinedLength).Item(0x7FFFFFFF).Raw("abcd");
    DataSetBytes fragmentPastEnd;
    // After an empty offset table, a fragment claims 0xFFFFFFF0 bytes.
    fragmentPastEnd.Patient("1.2.3")
        .Image(2, 2)
        .Header(0x7FE0, 0x0010, "OB", kUndefinedLength)
        .Item(0)
        .Item(0xFFFFFFF0);
    // Truncated meta groups, bare magic, and 131 or 132 zero bytes with no valid magic.
    const std::string cases[] = {
        meta + overflow.Bytes(),
        meta + wide.Bytes(),
        meta + pastEnd.Bytes(),
        meta + itemPastEnd.Bytes(),
        meta + fragmentPastEnd.Bytes(),
        meta.substr(0, meta.size() - 7), // meta group cut short
        meta.substr(0, 140),
        std::string(128, '\0') + "DICM", // magic and nothing else
        std::string(131, '\0'),
        std::string(132, '\0'),
        std::string(128, '\0') + "DIC",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FALSE(ReadBytes(header, cases[i])) << i;
        // Every failure must leave the header empty and its read buffer freed.
        EXPECT_TRUE(header.empty()) << i;
        EXPECT_EQ(header.m_pBuffer, nullptr) << i;
    }
}

// Elements out of tag order: appended, merged into an earlier element of their tag, or put in
// place. The reader puts them in place once at the end; the list is the one appending them
// one by one gives.
TEST(CDicomHeaderReadTest, ElementsOutOfOrderReadAsAppendingThemOneByOne)
{
    struct Element
    {
        WORD group, element;
        std::string value;
    };
    // Tags repeat and arrive out of order. For example, (0010,0020) appears three times and
    // (0008,0060) twice.
    const std::vector<Element> elements = {
        {0x0008, 0x0016, "1.2.3"}, {0x0008, 0x0060, "OT"},   {0x0010, 0x0020, "id"},     {0x0010, 0x0020, "twice"},
        {0x0009, 0x1001, "late"},  {0x0010, 0x0010, "name"}, {0x0009, 0x1001, "later"},  {0x0008, 0x0060, "MR"},
        {0x0011, 0x0010, "next"},  {0x0009, 0x1002, "more"}, {0x0010, 0x0020, "merged"}, {0x0008, 0x0005, "ISO_IR 100"},
        {0x0011, 0x0010, "dup"},   {0x0008, 0x0018, "4.5"},  {0x0009, 0x1002, "again"},
    };
    DataSetBytes bytes;
    CTagArray expected;
    for (const Element& e : elements) {
        bytes.Text(e.group, e.element, "LO", e.value);
        // Odd values get a trailing space so that the expected bytes match the padded values the
        // reader stores.
        std::string padded = e.value;
        if (padded.size() % 2)
            padded += ' ';
        CDicomTag* tag = new CDicomTag(e.group, e.element, static_cast<DWORD>(padded.size()),
                                       reinterpret_cast<const BYTE*>(padded.data()));
        tag->SetVR(QStringLiteral("LO"));
        // The expected list is built by AppendTag one element at a time, in file order.
        ASSERT_TRUE(expected.AppendTag(&tag));
    }
    CDicomHeader header;
    ASSERT_TRUE(ReadBytes(header, FileMeta("1.2.840.10008.1.2.1") + bytes.Bytes()));
    std::vector<std::pair<std::string, QByteArray>> read, appended;
    // Group 0002 exists only in the read file, so it is left out of the comparison.
    for (const CDicomTag* tag : header)
        if (tag->m_wGroup != 0x0002)
            read.emplace_back(TagText(tag), ValueBytes(tag));
    for (const CDicomTag* tag : expected)
        appended.emplace_back(TagText(tag), ValueBytes(tag));
    EXPECT_EQ(read, appended);
    // Of the two (0008,0060) values, MR is the one that remains.
    EXPECT_EQ(header.GetModality(), QStringLiteral("MR"));
}

// Many elements read in O(n log n) whatever their order: reversed, they take about as long
// as in order, where inserting each in place would take minutes (a loose ratio, not a timing).
TEST(CDicomHeaderReadTest, ManyElementsOutOfOrderReadInAboutTheTimeOfOrderedOnes)
{
    constexpr unsigned kCount = 120000;
    const auto build = [](bool reversed) {
        DataSetBytes bytes;
        bytes.Patient("1.2.3");
        for (unsigned k = 0; k < kCount; ++k) {
            const unsigned i = reversed ? kCount - 1 - k : k;
            // Elements fill groups 0019, 001B, … with 0xF000 elements each, from 0x1000. For
            // example, i = 0xF000 lands at (001B,1000).
            bytes.Element(0x0019 + 2 * (i / 0xF000), 0x1000 + i % 0xF000, "LO", "ab");
        }
        return FileMeta("1.2.840.10008.1.2.1") + bytes.Bytes();
    };
    const auto seconds = [](const std::string& file) {
        CDicomHeader header;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = ReadBytes(header, file);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(ok);
        // The count is all private elements, the 5 from Patient and 3 for the meta group.
        EXPECT_EQ(header.size(), kCount + 5 + 3);
        // Whatever the input order, the top-level tags end up sorted by Key.
        EXPECT_TRUE(std::is_sorted(header.begin(), header.end(),
                                   [](const CDicomTag* a, const CDicomTag* b) { return a->Key() < b->Key(); }));
        return elapsed;
    };
    const double ordered = seconds(build(false));
    const double reversed = seconds(build(true));
    // The reversed input may take up to 20 times the ordered time plus 2 seconds.
    EXPECT_LT(reversed, 20 * ordered + 2.0);
}

TEST(CDicomHeaderReadTest, PreambleNeedsAtLeast132Bytes)
{
    // Padded with a private element so that the data set has exactly the size wanted.
    const auto sized = [](bool explicitVR, std::size_t size) {
        DataSetBytes bytes(explicitVR);
        bytes.Patient("1.2.3");
        // 8 bytes for the padding element's own header: tag and 4-byte length in implicit VR, or
        // tag, VR and 2-byte length for explicit LO.
        const std::size_t pad = size - bytes.Bytes().size() - (explicitVR ? 8 : 8);
        bytes.Element(0x0009, 0x0010, "LO", std::string(pad, 'p'));
        return bytes.Bytes();
    };
    CDicomHeader header;
    const std::string b131 = sized(false, 131);
    ASSERT_EQ(b131.size(), 131u);
    // 131 bytes are too short for preamble and magic, so detection parses them from byte 0 as
    // implicit and copies nothing into the preamble.
    ASSERT_TRUE(ReadBytes(header, b131));
    EXPECT_TRUE(header.m_bParsedImplicit);
    EXPECT_EQ(header.m_abPreamble[0], 0); // nothing taken as preamble
    const std::string b132 = sized(true, 132);
    ASSERT_EQ(b132.size(), 132u);
    ASSERT_TRUE(ReadBytes(header, b132));
    EXPECT_FALSE(header.m_bParsedImplicit);
    EXPECT_FALSE(header.m_bHasPreamble);
    // At 132 bytes, the first 128 bytes and the next 4 are copied into preamble and magic, yet
    // m_bHasPreamble stays false because they do not form a preamble.
    EXPECT_EQ(std::memcmp(header.m_abPreamble, b132.data(), 128), 0);
    EXPECT_EQ(std::memcmp(header.m_szMagic, b132.data() + 128, 4), 0);
}

/// Parses only the header, the way the batch probe does: Reset, header-only mode, the
/// first nBuffered bytes in the buffer and the stream positioned after them.
bool ParseHeaderOnly(CDicomHeader& header, const std::string& bytes, std::size_t nBuffered)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The stream is left at nBuffered so Parse continues reading exactly where the copied head
    // ends.
    std::fseek(file, static_cast<long>(nBuffered), SEEK_SET);
    header.Reset();
    header.m_bHeaderOnly = true;
    // The file size is the whole input, not just the buffered head.
    header.m_nFileSize = static_cast<std::int64_t>(bytes.size());
    header.m_pBuffer = static_cast<BYTE*>(std::malloc(nBuffered));
    std::memcpy(header.m_pBuffer, bytes.data(), nBuffered);
    header.m_nBuffered = static_cast<std::int64_t>(nBuffered);
    // Header-only mode is set before Parse, so the stream is read only as far as the header part
    // requires.
    const bool ok = header.Parse(file);
    std::fclose(file);
    return ok;
}

namespace {

/// A data set of a case of the two tests below, as its bytes are parsed and as a file of them
/// is read.
struct ReadCase
{
    const char* name;
    // Byte order of both the parse and the file. It also selects the transfer syntax UID of the
    // file's meta group.
    bool littleEndian;
    DataSetBytes bytes;
};

void ParseAndRead(const ReadCase& c, CDicomHeader& parsed, CDicomHeader& read)
{
    // Uses ASSERT inside a void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // case on failure.
    ASSERT_TRUE(ParseDataSet(parsed, c.bytes.Bytes(), true, c.littleEndian)) << c.name;
    ASSERT_TRUE(
        ReadBytes(read, FileMeta(c.littleEndian ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2") + c.bytes.Bytes()))
        << c.name;
}

} // namespace

// Native Pixel Data that ends a file is read from the file straight into its frames, anywhere
// else through the read buffer; either way the frames are those a parse of the bytes gives.
TEST(CDicomHeaderReadTest, FramesReadFromTheFileEqualThoseOfTheBuffer)
{
    std::vector<ReadCase> cases;
    // Two 4-byte frames of swapped 16-bit words at the end of the file.
    cases.push_back({"big-endian words at the end", false, DataSetBytes(true, false)});
    cases.back()
        .bytes.Patient("1.2.3")
        .Image(1, 2, 16, "2 ")
        .Element(0x7FE0, 0x0010, "OW", "\x01\x02\x03\x04\x05\x06\x07\x08");
    cases.push_back({"an element after the frames", true, DataSetBytes()});
    cases.back()
        .bytes.Patient("1.2.3")
        .Image(2, 2, 8, "3 ")
        .Element(0x7FE0, 0x0010, "OB", "abcdefgh")
        .Element(0x7FE1, 0x0001, "OB", "ZZZZ");
    cases.push_back({"frames cut to the element at the end", true, DataSetBytes()});
    // 10 bytes hold two full 4-byte frames of the three announced. The frames end with the
    // element.
    cases.back().bytes.Patient("1.2.3").Image(2, 2, 8, "3 ").Element(0x7FE0, 0x0010, "OB", "abcdefghij");
    cases.push_back({"less than a frame at the end", true, DataSetBytes()});
    cases.back().bytes.Patient("1.2.3").Image(2, 2).Element(0x7FE0, 0x0010, "OB", "ab");
    // A 70000-byte element pushes the image attributes and Pixel Data beyond the first read.
    cases.push_back({"a header longer than the first read", true, DataSetBytes()});
    cases.back()
        .bytes.Patient("1.2.3")
        .Element(0x0019, 0x1000, "OB", std::string(70000, 'd'))
        .Image(4, 4, 8, "2 ")
        .Element(0x7FE0, 0x0010, "OB", std::string(16, 'p') + std::string(16, 'q'));
    for (const ReadCase& c : cases) {
        CDicomHeader parsed;
        CDicomHeader read;
        ASSERT_NO_FATAL_FAILURE(ParseAndRead(c, parsed, read));
        const auto* a = dynamic_cast<CDicomTag7FE0*>(parsed.FindTag(0x7FE0, 0x0010));
        const auto* b = dynamic_cast<CDicomTag7FE0*>(read.FindTag(0x7FE0, 0x0010));
        ASSERT_TRUE(a && b) << c.name;
        EXPECT_EQ(read.m_nFrames, parsed.m_nFrames) << c.name;
        // Both reads must produce the same frame sizes before their bytes are compared frame by
        // frame.
        ASSERT_EQ(b->m_arrFrameSizes, a->m_arrFrameSizes) << c.name;
        for (std::size_t i = 0; i < a->m_arrFrames.size(); ++i)
            EXPECT_EQ(std::memcmp(a->m_arrFrames[i], b->m_arrFrames[i], a->m_arrFrameSizes[i]), 0) << c.name << i;
        // The read buffer is freed after the full read in every case.
        EXPECT_EQ(read.m_pBuffer, nullptr);
    }
}

/// Where two element trees differ (tags, VRs, lengths, value bytes, frames, children); empty
/// when they are the same.
std::string TreeDifference(const CDicomTag* a, const CDicomTag* b)
{
    const std::string at = TagText(a);
    // Compares key, VR, both length fields and value bytes, returning the tag text at the first
    // difference.
    if (a->Key() != b->Key() || a->m_VR.m_strVR != b->m_VR.m_strVR || a->m_Data.m_wLength != b->m_Data.m_wLength
        || a->m_Data.m_dwLength != b->m_Data.m_dwLength || a->m_Data.Bytes() != b->m_Data.Bytes())
        return at;
    const auto* pa = dynamic_cast<const CDicomTag7FE0*>(a);
    const auto* pb = dynamic_cast<const CDicomTag7FE0*>(b);
    // A tag that has native frames on only one side, or different frame bytes, is reported with "
    // frames".
    if ((pa == nullptr) != (pb == nullptr) || (pa && NativeFrames(pa) != NativeFrames(pb)))
        return at + " frames";
    if (a->m_arrChildren.size() != b->m_arrChildren.size())
        return at + " children";
    for (std::size_t i = 0; i < a->m_arrChildren.size(); ++i)
        if (const std::string d = TreeDifference(a->m_arrChildren[i], b->m_arrChildren[i]); !d.empty())
            return at + "/" + d;
    return {};
}

// Large values beyond the first read go from the file straight into their own blocks; they
// come out as reading them through the buffer gives them: padded, swapped, in items, as
// fragments, and native frames followed by more elements.
TEST(CDicomHeaderReadTest, ValuesReadFromTheFileEqualThoseOfTheBuffer)
{
    std::string pattern(100001, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i * 31 + i / 251);
    // A 70000-byte private element comes first, so each later value lies beyond the first read.
    const auto filler = [&](DataSetBytes& b) -> DataSetBytes& {
        return b.Patient("1.2.3").Element(0x0009, 0x1000, "OB", pattern.substr(0, 70000));
    };
    std::vector<ReadCase> cases;
    cases.push_back({"odd length, padded", true, DataSetBytes()});
    // 70001 bytes is odd, so the value must come out padded to 70002.
    filler(cases.back().bytes).Element(0x0019, 0x1010, "OB", pattern.substr(0, 70001)).Image(2, 2).Pixels(4);
    cases.push_back({"big-endian words", false, DataSetBytes(true, false)});
    // OW and OF values are word-swapped on reading a big-endian file.
    filler(cases.back().bytes)
        .Element(0x0019, 0x1010, "OW", pattern.substr(0, 80000))
        .Element(0x0019, 0x1011, "OF", pattern.substr(0, 65536));
    cases.push_back({"in an item", true, DataSetBytes()});
    {
        const std::string inner = DataSetBytes()
                                      .Text(0x0008, 0x0100, "SH", "X")
                                      .Element(0x0019, 0x1012, "OB", pattern.substr(0, 90000))
                                      .Bytes();
        // The 90000-byte value sits inside the item of an undefined-length sequence.
        filler(cases.back().bytes)
            .Header(0x0019, 0x1020, "SQ", kUndefinedLength)
            .Item(static_cast<std::uint32_t>(inner.size()))
            .Raw(inner)
            .SequenceEnd()
            .Image(2, 2)
            .Pixels(4);
    }
    cases.push_back({"fragments", true, DataSetBytes()});
    // An offset table and two fragments of 100000 and 6 bytes, closed by a sequence end.
    filler(cases.back().bytes)
        .Image(64, 64)
        .Header(0x7FE0, 0x0010, "OB", kUndefinedLength)
        .Item(0)
        .Item(100000)
        .Raw(pattern.substr(0, 100000))
        .Item(6)
        .Raw("abcdef")
        .SequenceEnd();
    cases.push_back({"native frames before more elements", true, DataSetBytes()});
    // 256 × 256 pixels at 8 bits make 65536-byte frames. Two frames of two different slices are
    // followed by another element.
    filler(cases.back().bytes)
        .Image(256, 256, 8, "2 ")
        .Element(0x7FE0, 0x0010, "OB", pattern.substr(0, 65536) + pattern.substr(1, 65536))
        .Element(0x7FE1, 0x0001, "OB", "tail");
    for (const ReadCase& c : cases) {
        CDicomHeader parsed;
        CDicomHeader read;
        ASSERT_NO_FATAL_FAILURE(ParseAndRead(c, parsed, read));
        // The meta group exists only in the file read, so it is dropped before the index-by-index
        // comparison.
        std::vector<const CDicomTag*> dataSet;
        for (const CDicomTag* tag : read)
            if (tag->m_wGroup != 0x0002)
                dataSet.push_back(tag);
        ASSERT_EQ(dataSet.size(), parsed.size()) << c.name;
        for (std::size_t i = 0; i < parsed.size(); ++i)
            EXPECT_EQ(TreeDifference(parsed[i], dataSet[i]), "") << c.name;
    }
}

// A length that runs past the end of the file fails before anything of its size is allocated,
// wherever it stands.
TEST(CDicomHeaderReadTest, LengthsPastTheFileEndAllocateNothing)
{
    // Static, so the capture-free lambdas below, which convert to plain function pointers, can
    // update it.
    static std::size_t s_nLargest;
    // Saved here and restored at the end, after every case has run.
    const DicomAllocator saved = g_DicomAllocator;
    g_DicomAllocator.pfnMalloc = [](std::size_t size) {
        s_nLargest = std::max(s_nLargest, size);
        return std::malloc(size);
    };
    g_DicomAllocator.pfnRealloc = [](void* p, std::size_t size) {
        s_nLargest = std::max(s_nLargest, size);
        return std::realloc(p, size);
    };
    const std::string filler =
        DataSetBytes().Patient("1.2.3").Element(0x0009, 0x1000, "OB", std::string(70000, 'f')).Bytes();
    // 1 GiB, far more than the 4 bytes that follow each such length.
    const std::uint32_t huge = 0x40000000;
    // clang-format off
    const std::string cases[] = {
        DataSetBytes().Raw(filler).Header(0x0019, 0x1010, "OB", huge).Raw("abcd").Bytes(),
        DataSetBytes().Raw(filler).Header(0x0019, 0x1020, "SQ", kUndefinedLength).Item(kUndefinedLength).Header(0x0019, 0x1010, "OB", huge).Raw("abcd").Bytes(),
        DataSetBytes().Raw(filler).Image(2, 2).Header(0x7FE0, 0x0010, "OB", kUndefinedLength).Item(huge).Raw("abcd").Bytes(),
        DataSetBytes().Raw(filler).Image(2, 2).Header(0x7FE0, 0x0010, "OB", kUndefinedLength).Item(0).Item(huge).Raw("abcd").Bytes(),
    };
    // clang-format on
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        s_nLargest = 0;
        CDicomHeader header;
        EXPECT_FALSE(ReadBytes(header, FileMeta("1.2.840.10008.1.2.1") + cases[i])) << i;
        // No single allocation may reach 1 MiB, which shows the 1 GiB length was rejected before
        // allocating.
        EXPECT_LT(s_nLargest, std::size_t{1} << 20) << i;
    }
    g_DicomAllocator = saved;
}

long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the process's peak resident size, so the test measures how far the peak grows.
    return usage.ru_maxrss;
}

// A large value is held once: a sparse file whose private value is 256 MiB takes about that
// much to read, not the file in a buffer beside the value copied out of it.
TEST(CDicomHeaderReadTest, LargeValueIsHeldOnce)
{
    // 256 MiB, the size of the private value.
    constexpr std::uint32_t kValue = 256u << 20;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse.dcm"));
    const std::string head =
        FileMeta("1.2.840.10008.1.2.1")
        + DataSetBytes().Patient("1.2.3").Image(64, 64).Header(0x0029, 0x1010, "OB", kValue).Bytes();
    const std::string tail = DataSetBytes().Pixels(64 * 64).Bytes();
    {
        std::FILE* out = std::fopen(path.toLocal8Bit().constData(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(head.data(), 1, head.size(), out);
        // Seeking past the end leaves a hole for the value's bytes, so the file takes little disk
        // space while declaring the full value.
        std::fseek(out, static_cast<long>(head.size() + kValue), SEEK_SET);
        std::fwrite(tail.data(), 1, tail.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
    }
    const long before = PeakResidentKiB();
    CDicomHeader header;
    ASSERT_TRUE(header.ReadFile(path));
    // The growth must stay under 1.5 × 262144 KiB = 393216 KiB, below the 524288 KiB that two
    // copies of the value would need.
    EXPECT_LT(PeakResidentKiB() - before, static_cast<long>(kValue / 1024 * 3 / 2))
        << "KiB taken beyond the peak before";
    const CDicomTag* value = header.FindTag(0x0029, 0x1010);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->m_Data.LengthInUse(), kValue);
    EXPECT_EQ(header.m_nRows, 64u);
    EXPECT_EQ(header.m_nFrames, 1u);
}

TEST(CDicomHeaderReadTest, HeaderOnlyParseReadsPastTheFirstBlock)
{
    DataSetBytes bytes;
    // A 5000-byte ST pushes group 0028 past the first 4096 bytes. The elements after it must not
    // be read.
    bytes.Patient("1.2.3")
        .Element(0x0008, 0x2111, "ST", std::string(5000, 'd'))
        .Image(4, 4)
        .Element(0x0040, 0x0254, "LO", "step")
        .Element(0x5400, 0x0100, "SQ", "")
        .Element(0x7FE0, 0x0010, "OB", std::string(16000, 'p'));
    const std::string file = FileMeta("1.2.840.10008.1.2.1") + bytes.Bytes();
    CDicomHeader header;
    ASSERT_TRUE(ParseHeaderOnly(header, file, 4096));
    // The parse ends after group 0028, so neither (0040,0254), the waveform sequence nor Pixel
    // Data is present.
    EXPECT_EQ(header.back()->m_wGroup, 0x0028);
    EXPECT_EQ(ValueText(header.FindTag(0x0008, 0x2111)), std::string(5000, 'd'));
    EXPECT_EQ(header.m_nFrames, 0u);
    // Only part of the file was buffered.
    EXPECT_LT(header.m_nBuffered, static_cast<std::int64_t>(file.size()));
    header.ClassifyObject();
    EXPECT_EQ(header.m_nObjectKind, DICOM_KIND_IMAGE);
    // A file shorter than it claims fails cleanly when the header runs past its end.
    CDicomHeader cut;
    // The cut at 4500 bytes falls inside the 5000-byte ST. The parse must fail or leave rows
    // unread.
    EXPECT_FALSE(ParseHeaderOnly(cut, file.substr(0, 4500), 4096) && cut.FindTag(0x0028, 0x0010));
}

TEST(CDicomHeaderReadTest, WaveformReadHeaderOnlyIsAnImage)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    QFile file(QString::fromStdString(CorpusFile("test_files/waveform_ecg.dcm")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    CDicomHeader header;
    // At most the first 4096 bytes are buffered, and the rest is read from the stream.
    ASSERT_TRUE(ParseHeaderOnly(header, all.toStdString(), std::min<std::size_t>(4096, all.size())));
    header.ClassifyObject();
    EXPECT_EQ(header.m_nObjectKind, DICOM_KIND_IMAGE); // its waveform sequence lies after group 0028
}

TEST(CDicomHeaderReadTest, ClassifyObject)
{
    struct Case
    {
        const char* name;
        const char* file;
        std::vector<std::pair<WORD, WORD>> present;
        std::vector<std::pair<WORD, WORD>> empty;
        int kind;
    };
    // Each case gives a file name (empty for none), tags with undefined length that count as
    // present, and tags left empty. A name of dicomdir or DicomDir.old decides alone, and
    // photometric interpretation outranks the waveform sequence.
    const Case cases[] = {
        {"DirectoryByName", "dicomdir", {{0x0028, 0x0004}}, {}, DICOM_KIND_DIRECTORY},
        {"OldDirectoryByName", "DicomDir.old", {}, {}, DICOM_KIND_DIRECTORY},
        {"ImageBeforeWaveform", "a.dcm", {{0x0028, 0x0004}, {0x5400, 0x0100}}, {}, DICOM_KIND_IMAGE},
        {"EmptyPhotometric", "a.dcm", {}, {{0x0028, 0x0004}}, DICOM_KIND_IMAGE},
        {"Waveform", "a.dcm", {{0x5400, 0x0100}}, {{0x0028, 0x0004}}, DICOM_KIND_WAVEFORM},
        {"DirectoryByRecords", "", {{0x0004, 0x1220}}, {}, DICOM_KIND_DIRECTORY},
        {"EmptyRecords", "", {}, {{0x0004, 0x1220}}, DICOM_KIND_IMAGE},
    };
    for (const Case& c : cases) {
        CDicomHeader header;
        if (*c.file)
            header.SetFilePath(QStringLiteral("/x/") + QString::fromLatin1(c.file));
        for (const auto& [group, element] : c.present) {
            auto* tag = new CDicomTag(group, element);
            tag->m_Data.m_dwLength = kUndefinedLength; // an undefined length counts as present
            // The test deletes its own tag right after inserting it.
            header.InsertTagCopy(tag);
            delete tag;
        }
        for (const auto& [group, element] : c.empty) {
            // A tag with no value counts as absent for classification.
            CDicomTag tag(group, element);
            header.InsertTagCopy(&tag);
        }
        header.ClassifyObject();
        EXPECT_EQ(header.m_nObjectKind, c.kind) << c.name;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// One image in every encoding

namespace {

/// Compares two element trees: tags, values and children; group lengths are left out,
/// as the variants add or drop them.
void ExpectSameTree(const std::vector<CDicomTag*>& expected, const std::vector<CDicomTag*>& actual,
                    const std::string& where)
{
    // Group lengths (element 0000) and group 0002 are left out at every level of the tree.
    std::vector<const CDicomTag*> a, b;
    for (const CDicomTag* tag : expected)
        if (tag->m_wElement != 0x0000 && tag->m_wGroup != 0x0002)
            a.push_back(tag);
    for (const CDicomTag* tag : actual)
        if (tag->m_wElement != 0x0000 && tag->m_wGroup != 0x0002)
            b.push_back(tag);
    // A different count or tag stops comparison at this level, so later elements are not matched
    // against the wrong tags.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string at = where + "/" + TagText(a[i]);
        ASSERT_EQ(TagText(a[i]), TagText(b[i])) << at;
        EXPECT_EQ(a[i]->m_Data.Bytes(), b[i]->m_Data.Bytes()) << at;
        ExpectSameTree(a[i]->m_arrChildren, b[i]->m_arrChildren, at);
    }
}

TEST(CDicomHeaderReadTest, DcmconvVariantsReadTheSame)
{
    if (!HaveCorpus() || !HaveTool("dcmconv"))
        GTEST_SKIP() << "pydicom's corpus or dcmconv is not available";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Expected flags are derived from each option text: -F means no preamble, +tb means big
    // endian, and +ti, or an unchanged syntax of an implicit reference, means implicit.
    const std::vector<std::string> variants = {"+te",    "+ti", "+tb", "-F",        "-F +ti",
                                               "-F +tb", "-e",  "+g",  "+tb -e +g", "+ti -e"};
    for (const char* source : {"MR_small.dcm", "rtplan.dcm"}) {
        CDicomHeader reference;
        ASSERT_TRUE(reference.ReadFile(QString::fromStdString(CorpusFile(std::string("test_files/") + source))));
        const auto* referencePixels = dynamic_cast<const CDicomTag7FE0*>(reference.FindTag(0x7FE0, 0x0010));
        for (std::size_t i = 0; i < variants.size(); ++i) {
            // One output file per variant in the temporary folder.
            const std::string out = dir.path().toStdString() + "/v" + std::to_string(i) + ".dcm";
            const std::string command = "dcmconv " + variants[i] + " " + CorpusFile(std::string("test_files/") + source)
                                        + " " + out;
            ASSERT_TRUE(RunPeer(command)) << command;
            CDicomHeader header;
            const std::string where = std::string(source) + " " + variants[i];
            ASSERT_TRUE(header.ReadFile(QString::fromStdString(out))) << where;
            EXPECT_EQ(header.m_bHasPreamble, variants[i].find("-F") == std::string::npos) << where;
            EXPECT_EQ(header.m_bLittleEndian, variants[i].find("+tb") == std::string::npos) << where;
            const bool keepsSyntax = variants[i].find("+t") == std::string::npos;
            EXPECT_EQ(header.m_bParsedImplicit,
                      variants[i].find("+ti") != std::string::npos || (keepsSyntax && reference.m_bParsedImplicit))
                << where;
            ExpectSameTree(reference, header, where);
            const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(header.FindTag(0x7FE0, 0x0010));
            // Native frames must exist in both reads or in neither, and if present must match in
            // count and bytes.
            ASSERT_EQ(pixels != nullptr, referencePixels != nullptr) << where;
            if (pixels) {
                EXPECT_EQ(header.m_nFrames, reference.m_nFrames) << where;
                EXPECT_EQ(NativeFrames(pixels), NativeFrames(referencePixels)) << where;
            }
        }
    }
}

} // namespace

namespace {

TEST(CDicomHeaderReadTest, BareDataSetSwitchesAtItsTransferSyntax)
{
    // Group 0002 in explicit VR little endian, the rest implicit as (0002,0010) says.
    DataSetBytes bytes;
    // (0002,0010) is written in explicit VR little endian and names a syntax under which the rest
    // is implicit.
    bytes.Element(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18));
    bytes.Explicit(false).Patient("1.2.3").Element(0x0020, 0x0010, "SH", "7 ");
    CDicomHeader header;
    ASSERT_TRUE(ReadBytes(header, bytes.Bytes()));
    EXPECT_FALSE(header.m_bHasPreamble);
    EXPECT_FALSE(header.m_bExplicitVR);
    // The patient name written by Patient reads back correctly only if the reader switched
    // encoding after (0002,0010).
    EXPECT_EQ(ValueText(header.FindTag(0x0010, 0x0010)), "Doe^John");
    EXPECT_EQ(ValueText(header.FindTag(0x0020, 0x0010)), "7 ");
}

TEST(CDicomHeaderReadTest, FrameAllocationFailureEmptiesTheList)
{
    DataSetBytes bytes;
    bytes.Patient("1.2.3").Image(2, 2).Element(0x7FE0, 0x0010, "OB", "abcd");
    CDicomHeader header;
    const DicomAllocator saved = g_DicomAllocator;
    // Only allocations of exactly 4 bytes fail, the size of the single 2 × 2 8-bit frame. Every
    // other allocation goes through.
    g_DicomAllocator.pfnMalloc = [](std::size_t size) -> void* { return size == 4 ? nullptr : std::malloc(size); };
    const bool ok = ParseDataSet(header, bytes.Bytes());
    // Restored before any expectation is checked, so later tests get the normal allocator.
    g_DicomAllocator = saved;
    EXPECT_FALSE(ok);
    // A failed frame allocation leaves the header empty rather than holding a partial element
    // list.
    EXPECT_TRUE(header.empty());
}

} // namespace
