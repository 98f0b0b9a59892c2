#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// Helpers

std::string Sha1(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString();
}

std::string TagText(const CDicomTag* tag)
{
    char text[9];
    std::snprintf(text, sizeof text, "%04X%04X", tag->m_wGroup, tag->m_wElement);
    return text;
}

QByteArray ValueBytes(const CDicomTag* tag)
{
    const std::string_view bytes = tag->m_Data.Bytes();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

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
    std::FILE* file = std::tmpfile();
    if (!file)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    const bool ok = header.ReadStream(file);
    std::fclose(file);
    return ok;
}

std::string PydicomDataFolder()
{
    static const std::string folder = [] {
        const std::string command = std::string(FREMORA_PYTHON)
                                  + " -c \"import pydicom, os; print(os.path.join(os.path.dirname(pydicom.__file__), "
                                    "'data'))\" 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, pipe))
                out += line;
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }();
    return folder;
}

std::string CorpusFile(const std::string& relative) { return PydicomDataFolder() + "/" + relative; }

bool HaveCorpus() { return !PydicomDataFolder().empty() && QFile::exists(QString::fromStdString(CorpusFile("test_files/MR_small.dcm"))); }

// ---------------------------------------------------------------------------------------
// pydicom's view of its corpus against ours

struct PydicomFile
{
    bool ok = false;
    std::vector<std::vector<std::string>> elements; // the tab-separated fields of each line
};

std::map<std::string, PydicomFile> ReadPydicomView()
{
    std::map<std::string, PydicomFile> files;
    const std::string command = std::string(FREMORA_PYTHON) + " " + FREMORA_SOURCE_DIR
                              + "/tests/dicom/corpus_elements.py 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return files;
    char line[8192];
    PydicomFile* current = nullptr;
    while (std::fgets(line, sizeof line, pipe)) {
        const QList<QByteArray> parts = QByteArray(line).trimmed().split('\t');
        std::vector<std::string> fields;
        for (const QByteArray& part : parts)
            fields.push_back(part.toStdString());
        if (fields.size() == 3 && fields[0] == "F") {
            current = &files[fields[1]];
            current->ok = fields[2] == "OK";
        } else if (current && fields.size() >= 2) {
            current->elements.push_back(fields);
        }
    }
    pclose(pipe);
    return files;
}

/// Our view of one top-level element in the helper's line format.
std::vector<std::string> OurLine(CDicomTag* tag)
{
    if (tag->m_wGroup == 0x7FE0 && tag->m_wElement == 0x0010) {
        if (tag->m_Data.LengthInUse() == kUndefinedLength || !tag->m_arrChildren.empty()) {
            QByteArray all;
            for (const CDicomTag* item : tag->m_arrChildren) {
                const DWORD length = item->m_Data.m_dwLength;
                all.append(reinterpret_cast<const char*>(&length), 4); // little-endian host
                all.append(ValueBytes(item));
            }
            return {"P", TagText(tag), "E", std::to_string(tag->m_arrChildren.size()), Sha1(all)};
        }
        const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(tag);
        const QByteArray frames = pixels ? NativeFrames(pixels) : QByteArray();
        return {"P", TagText(tag), "N", std::to_string(frames.size()), Sha1(frames)};
    }
    if (tag->GetVR() == QLatin1String("SQ") || tag->m_Data.LengthInUse() == kUndefinedLength)
        return {"S", TagText(tag), "SQ", std::to_string(tag->m_arrChildren.size())};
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
    if (ours[0] != "E")
        return ours == theirs;
    const std::string& vr = theirs[2];
    if (vr != "-" && vr.size() == 2 && vr != ours[2])
        return false;
    const unsigned long length = std::stoul(theirs[3]);
    if (ours[4] == theirs[4] && ours[3] == theirs[3])
        return true;
    // Stored values are padded to even length.
    const QByteArray value = ValueBytes(tag);
    return length % 2 == 1 && static_cast<unsigned long>(value.size()) == length + 1
        && Sha1(value.left(static_cast<qsizetype>(length))) == theirs[4];
}

struct Expected
{
    bool ok;
    const char* why; // for files whose reading differs from pydicom's
};

/// What our reader makes of every file of pydicom's corpus.
const std::map<std::string, Expected>& CorpusOutcomes()
{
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
    ASSERT_GE(view.size(), 90u);
    const std::map<std::string, Expected>& outcomes = CorpusOutcomes();
    for (const auto& [name, theirs] : view) {
        const auto found = outcomes.find(name);
        const bool expectOk = found == outcomes.end() ? theirs.ok : found->second.ok;
        CDicomHeader header;
        const bool ok = header.ReadFile(QString::fromStdString(CorpusFile(name)));
        EXPECT_EQ(ok, expectOk) << name;
        if (!ok || !theirs.ok)
            continue;
        std::set<std::string> seen;
        for (const std::vector<std::string>& line : theirs.elements) {
            if (line[0] == "X")
                continue;
            const WORD group = static_cast<WORD>(std::stoul(line[1].substr(0, 4), nullptr, 16));
            const WORD element = static_cast<WORD>(std::stoul(line[1].substr(4), nullptr, 16));
            seen.insert(line[1]);
            CDicomTag* tag = header.FindTag(group, element);
            if (!tag) {
                ADD_FAILURE() << name << ": no " << line[1];
                continue;
            }
            std::string why;
            EXPECT_TRUE(SameElement(tag, line, &why)) << name << ": " << why;
        }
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
    EXPECT_TRUE(header.m_bParsedImplicit);
    EXPECT_FALSE(header.m_bExplicitVR);
    EXPECT_TRUE(header.IsJPEGLossy());
    EXPECT_STREQ(header.m_szCompression, "JPEG");
    const CDicomTag* pixels = header.FindTag(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->m_arrChildren.size(), 2u); // offset table and one fragment
    EXPECT_EQ(header.m_pBuffer, nullptr);
    EXPECT_EQ(header.m_strFileName, QStringLiteral("SC_rgb_jpeg.dcm"));
}

TEST(CDicomHeaderReadTest, WaveformIsClassifiedOnAFullRead)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "pydicom's corpus is not available";
    CDicomHeader header;
    ASSERT_TRUE(header.ReadFile(QString::fromStdString(CorpusFile("test_files/waveform_ecg.dcm"))));
    header.ClassifyObject();
    EXPECT_EQ(header.m_nObjectKind, DICOM_KIND_WAVEFORM);
}

TEST(CDicomHeaderReadTest, MissingFileFailsAndKeepsThePath)
{
    CDicomHeader header;
    EXPECT_FALSE(header.ReadFile(QStringLiteral("/nonexistent/folder/x.dcm")));
    EXPECT_TRUE(header.empty());
    CDicomHeader other;
    EXPECT_FALSE(ReadBytes(other, std::string()));
}

} // namespace
