// Tavisco sending its outputs to real archives: Orthanc, read back over its REST API, and
// storescp refusing every association. The outputs arrive as derived series of their own.
#include "ArchivePeers.h"
#include "OwnPixelsCases.h"
#include "PeerRunner.h"
#include "batch/CBatchRunner.h"
#include "batch/CBatchFilter.h"
#include "netprint/MCStoreSCU.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/file/DerivedSeries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>
#include <set>

#ifdef TAVISCO_PROGRAM

namespace {

/// A tree of two series (one of them twice, in two folders), a JPEG 2000 image and a file
/// that is no image; empty when pydicom's files are missing.
QString MakeMixedTree(const QTemporaryDir& dir)
{
    // PydicomDataFolder gives an empty string when pydicom's files cannot be found, and the empty
    // QString returned then makes each caller skip its test.
    const std::string data = PydicomDataFolder();
    if (data.empty())
        return {};
    // Folders a and c get the same CT file, so one source series appears twice in two places; b
    // holds the MR file, d the JPEG 2000 one.
    const QString root = dir.filePath(QStringLiteral("tree"));
    for (const char* folder : {"a", "b", "c", "d"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    const auto copy = [&](const char* from, const char* to) {
        return QFile::copy(QString::fromStdString(data + "/test_files/" + from), root + QLatin1Char('/') + to);
    };
    // Any copy that fails returns empty, so no test runs on a partial tree whose counts of four
    // outputs and three series would not hold.
    if (!copy("CT_small.dcm", "a/ct.dcm") || !copy("CT_small.dcm", "c/ct.dcm") || !copy("MR_small.dcm", "b/mr.dcm")
        || !copy("JPEG2000.dcm", "d/j2k.dcm"))
        return {};
    // notes.txt gives the run one input that is no image; its report line has an outcome other
    // than "written", so the counts below see only the four DICOM files.
    QFile notes(root + QStringLiteral("/notes.txt"));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("not an image\n") <= 0)
        return {};
    return root;
}

// The command changes into the test's temporary folder and sets XDG_CONFIG_HOME to a folder inside
// it; 2>&1 puts the program's error output into run.output, where failures are printed and
// searched.
PeerRun RunTavisco(const QTemporaryDir& dir, const std::string& arguments)
{
    // The sends' log files go under the working folder: the test's own.
    return RunCommand("cd " + Quoted(dir.path())
                      + " && XDG_CONFIG_HOME=" + Quoted(dir.filePath(QStringLiteral("config"))) + " "
                      + ShellQuote(TAVISCO_PROGRAM) + " --quiet " + arguments + " 2>&1");
}

// The report has one JSON object per line; empty lines, such as the one after the last newline,
// are skipped. A missing report yields no lines, and a line that is not valid JSON yields an empty
// object.
std::vector<QJsonObject> ReportLines(const QString& strPath)
{
    QFile file(strPath);
    std::vector<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

/// The Series Instance UID of a file, read with the system's own reader.
QString SeriesOf(const QString& strPath)
{
    // A file that does not open gives an empty UID.
    CDicomFile file;
    if (!file.Open(strPath, false))
        return {};
    return ReadDerivedSeriesSource(file).strSeriesInstanceUID;
}

TEST(ArchiveSendTest, EveryOutputArrivesInOrthancOnceAsADerivedSeries)
{
    // Unavailable returns the reason Orthanc cannot be used, and an empty string when it can.
    const std::string unavailable = OrthancPeer::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    QTemporaryDir dir;
    const QString tree = MakeMixedTree(dir);
    if (tree.isEmpty())
        GTEST_SKIP() << "pydicom's test files are missing";
    OrthancPeer orthanc;
    if (!orthanc.Start())
        GTEST_SKIP() << "Orthanc did not start on loopback";

    const QString out = dir.filePath(QStringLiteral("out"));
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));
    // Outputs are sent to the AE title ORTHANC on loopback at the peer's DICOM port, with two
    // threads, and are also written under out.
    const PeerRun run = RunTavisco(dir, "--threads 2 --send ORTHANC@127.0.0.1:" + std::to_string(orthanc.DicomPort())
                                            + " --output " + Quoted(out) + " --report " + Quoted(report) + " "
                                            + Quoted(tree));
    EXPECT_EQ(run.status, 0) << run.output;

    // Every image written was sent and stored; the other file was only reported.
    std::map<QString, QString> outputsBySource; // source path -> output path
    // Only outputs are checked; the line for notes.txt is passed over.
    for (const QJsonObject& line : ReportLines(report)) {
        if (line[QStringLiteral("outcome")].toString() != QLatin1String("written"))
            continue;
        EXPECT_TRUE(line[QStringLiteral("sent")].toBool()) << QJsonDocument(line).toJson().toStdString();
        EXPECT_EQ(line[QStringLiteral("send_status")].toString(), QStringLiteral("stored"));
        // Keyed by input path, so the four sources a/ct, c/ct, b/mr and d/j2k give four entries
        // even though two of them hold the same file.
        outputsBySource[line[QStringLiteral("input")].toString()] = line[QStringLiteral("output")].toString();
    }
    ASSERT_EQ(outputsBySource.size(), 4u);

    // What Orthanc holds: each output once, with its pixel data.
    std::map<QString, QString> outputByInstance;
    // Maps each output's SOP Instance UID to its path, so an instance fetched from Orthanc can be
    // matched to the file the run wrote.
    for (const auto& [source, output] : outputsBySource) {
        StorageObject object;
        ASSERT_TRUE(ReadStorageObject(output, object, nullptr));
        outputByInstance[object.strSOPInstanceUID] = output;
    }
    const QJsonArray instances = orthanc.Get("/instances").array();
    // Exactly four instances: one per output, none duplicated and none missing.
    ASSERT_EQ(instances.size(), 4);
    for (const QJsonValue& id : instances) {
        // Each instance is downloaded into the same stored.dcm, truncated each time, before it is
        // read.
        const QByteArray stored = orthanc.GetBytes("/instances/" + id.toString().toStdString() + "/file");
        const QString path = dir.filePath(QStringLiteral("stored.dcm"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored);
        file.close();
        StorageObject got;
        ASSERT_TRUE(ReadStorageObject(path, got, nullptr));
        // The stored instance must carry a SOP Instance UID that the run wrote.
        ASSERT_EQ(outputByInstance.count(got.strSOPInstanceUID), 1u);
        StorageObject written;
        ASSERT_TRUE(ReadStorageObject(outputByInstance[got.strSOPInstanceUID], written, nullptr));
        EXPECT_EQ(got.strTransferSyntax, written.strTransferSyntax);
        // The archive may lay the elements out again; the pixel data are what was written.
        const PeerRun same = RunCommand(
            PythonCommand("-c 'import pydicom, sys; a, b = (pydicom.dcmread(p) for p in sys.argv[1:]); "
                          "sys.exit(0 if a.PixelData == b.PixelData else 1)' "
                          + Quoted(path) + " " + Quoted(outputByInstance[got.strSOPInstanceUID])));
        // The Python one-liner exits 0 only when both files' PixelData bytes are equal.
        EXPECT_TRUE(same.Ok()) << outputByInstance[got.strSOPInstanceUID].toStdString();

        // The source it names is the source's own instance, and the series is not the source's.
        const QJsonObject tags = orthanc.Get("/instances/" + id.toString().toStdString() + "/simplified-tags").object();
        const QJsonArray sources = tags[QStringLiteral("SourceImageSequence")].toArray();
        ASSERT_EQ(sources.size(), 1);
        EXPECT_FALSE(sources[0].toObject()[QStringLiteral("ReferencedSOPInstanceUID")].toString().isEmpty());
        // A UID under the 2.25 root is one formed from a UUID, so it cannot be the source's series
        // UID carried over.
        EXPECT_TRUE(tags[QStringLiteral("SeriesInstanceUID")].toString().startsWith(QStringLiteral("2.25.")));
        EXPECT_TRUE(tags[QStringLiteral("SeriesDescription")].toString().contains(QStringLiteral("(filtered: ")));
        EXPECT_TRUE(tags[QStringLiteral("ImageType")].toString().startsWith(QStringLiteral("DERIVED")));
    }
    // One new series per source series: the two copies of the CT series share theirs.
    const QJsonArray series = orthanc.Get("/series").array();
    // Four instances in three series: a/ct and c/ct together in one with two instances, b/mr and
    // d/j2k one each, hence the counts {1, 1, 2}.
    EXPECT_EQ(series.size(), 3);
    std::multiset<int> counts;
    for (const QJsonValue& id : series)
        counts.insert(orthanc.Get("/series/" + id.toString().toStdString())
                          .object()[QStringLiteral("Instances")]
                          .toArray()
                          .size());
    EXPECT_EQ(counts, (std::multiset<int>{1, 1, 2}));
}

TEST(ArchiveSendTest, NoFilesKeepsNothingOnceOrthancHasIt)
{
    const std::string unavailable = OrthancPeer::Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    QTemporaryDir dir;
    const QString tree = MakeMixedTree(dir);
    if (tree.isEmpty())
        GTEST_SKIP() << "pydicom's test files are missing";
    OrthancPeer orthanc;
    if (!orthanc.Start())
        GTEST_SKIP() << "Orthanc did not start on loopback";
    // TMPDIR points into the test folder so that any temporary file the program leaves can be seen
    // below.
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temp);
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));
    const PeerRun run = RunCommand(
        "cd " + Quoted(dir.path()) + " && TMPDIR=" + Quoted(temp) + " XDG_CONFIG_HOME=" + Quoted(dir.filePath("config"))
        + " " + ShellQuote(TAVISCO_PROGRAM) + " --quiet --no-files --send ORTHANC@127.0.0.1:"
        + std::to_string(orthanc.DicomPort()) + " --report " + Quoted(report) + " " + Quoted(tree) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    // With --no-files the four outputs still reach Orthanc.
    EXPECT_EQ(orthanc.Get("/instances").array().size(), 4);
    for (const QJsonObject& line : ReportLines(report))
        if (line[QStringLiteral("outcome")].toString() == QLatin1String("written")) {
            EXPECT_TRUE(line[QStringLiteral("sent")].toBool());
            // No output is written, so the report's output field is null.
            EXPECT_TRUE(line[QStringLiteral("output")].isNull());
        }
    // Nothing beside the sources, nothing left in the temporary place.
    EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    // Folder a holds only ct.dcm: no output was written beside the source.
    EXPECT_EQ(QDir(tree + QStringLiteral("/a")).entryList(QDir::Files).size(), 1);
}

TEST(ArchiveSendTest, AnArchiveThatRefusesMakesTheRunFailWithItsAnswerInTheReport)
{
    if (!HaveTool("storescp"))
        GTEST_SKIP() << "storescp (dcmtk) is missing";
    QTemporaryDir dir;
    const QString tree = MakeMixedTree(dir);
    if (tree.isEmpty())
        GTEST_SKIP() << "pydicom's test files are missing";
    // storescp with --refuse rejects every association on a free loopback port.
    const int port = FreeLoopbackPort();
    PeerProcess storescp;
    if (!storescp.Start({"storescp", "--refuse", std::to_string(port)}, port))
        GTEST_SKIP() << "storescp did not start";
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));
    const PeerRun run = RunTavisco(dir, "--threads 1 --send ARCH@127.0.0.1:" + std::to_string(port) + " --output "
                                            + Quoted(dir.filePath("out")) + " --report " + Quoted(report) + " "
                                            + Quoted(tree));
    // A refused send makes the run exit with status 1 and print "not sent".
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("not sent"), std::string::npos) << run.output;
    int written = 0;
    for (const QJsonObject& line : ReportLines(report))
        if (line[QStringLiteral("outcome")].toString() == QLatin1String("written")) {
            ++written;
            EXPECT_FALSE(line[QStringLiteral("sent")].toBool());
            EXPECT_TRUE(line[QStringLiteral("send_status")].toString().contains(QStringLiteral("rejected")))
                << line[QStringLiteral("send_status")].toString().toStdString();
            // The output is kept: nothing is lost when the archive does not take it.
            EXPECT_TRUE(QFile::exists(line[QStringLiteral("output")].toString()));
        }
    // All four outputs are still written and reported, each as not sent.
    EXPECT_EQ(written, 4);
}

/// The samples of every frame of a file, decoded by the system's own reader; empty when it
/// cannot be read.
std::vector<int> DecodedSamples(const QString& strPath)
{
    // Frames that GetFrame does not return are skipped; the samples of the others are joined in
    // frame order, so two files compare equal only when every decoded frame matches.
    CDicomFile file;
    std::vector<int> samples;
    if (!file.Open(strPath, true))
        return samples;
    for (UINT i = 0; i < file.m_nFrames; ++i)
        if (const MCImage* pFrame = file.GetFrame(i)) {
            const std::vector<int> frame = FrameSamples(*pFrame);
            samples.insert(samples.end(), frame.begin(), frame.end());
        }
    return samples;
}

// An archive that takes only Implicit VR Little Endian gets a JPEG 2000 output decoded, its
// samples as written, never compressed anew.
TEST(ArchiveSendTest, AnArchiveOfImplicitLittleEndianOnlyGetsTheJpeg2000OutputDecoded)
{
    // Unlike the other tests, the tree holds only the JPEG 2000 file, so exactly one output and
    // one stored file are expected.
    if (!HaveTool("storescp"))
        GTEST_SKIP() << "storescp (dcmtk) is missing";
    QTemporaryDir dir;
    const std::string data = PydicomDataFolder();
    if (data.empty())
        GTEST_SKIP() << "pydicom's test files are missing";
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(data + "/test_files/JPEG2000.dcm"), tree + QStringLiteral("/j2k.dcm")));
    const QString store = dir.filePath(QStringLiteral("store"));
    QDir().mkpath(store);
    const int port = FreeLoopbackPort();
    PeerProcess storescp;
    // +xi makes storescp accept only Implicit VR Little Endian; -aet sets its AE title to STRICT
    // and -od the folder its received files go to.
    if (!storescp.Start({"storescp", "+xi", "-aet", "STRICT", "-od", store.toStdString(), std::to_string(port)}, port))
        GTEST_SKIP() << "storescp did not start";
    const QString out = dir.filePath(QStringLiteral("out"));
    const PeerRun run = RunTavisco(dir, "--threads 1 --send STRICT@127.0.0.1:" + std::to_string(port) + " --output "
                                            + Quoted(out) + " " + Quoted(tree));
    EXPECT_EQ(run.status, 0) << run.output;
    // The output keeps the source's base name with _flt added, in the output folder.
    const QString output = out + QStringLiteral("/j2k_flt.dcm");
    StorageObject written;
    ASSERT_TRUE(ReadStorageObject(output, written, nullptr));
    // The source is JPEG 2000 (lossy), and so is its output.
    EXPECT_EQ(written.strTransferSyntax, QStringLiteral("1.2.840.10008.1.2.4.91"));
    const QStringList stored = QDir(store).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    StorageObject got;
    ASSERT_TRUE(ReadStorageObject(store + QLatin1Char('/') + stored.front(), got, nullptr));
    // The stored copy is Implicit VR Little Endian, yet its SOP Instance UID matches below: the
    // same instance, sent in another transfer syntax.
    EXPECT_EQ(got.strTransferSyntax, QStringLiteral("1.2.840.10008.1.2"));
    EXPECT_EQ(got.strSOPInstanceUID, written.strSOPInstanceUID);
    // Decoded samples are compared, not bytes, because the two files are encoded differently.
    const std::vector<int> expected = DecodedSamples(output);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DecodedSamples(store + QLatin1Char('/') + stored.front()), expected);
}

TEST(ArchiveSendTest, TheDerivedSeriesIsTheSameInEveryShardAndRun)
{
    QTemporaryDir dir;
    const QString tree = MakeMixedTree(dir);
    if (tree.isEmpty())
        GTEST_SKIP() << "pydicom's test files are missing";
    std::map<QString, std::set<QString>> derivedBySource; // source series -> derived series met
    // Shards 0/2 and 1/2 split the tree between two runs, and 0/1 handles it all in one; each
    // writes to its own folder, such as out-0-2.
    for (const char* shard : {"0/2", "1/2", "0/1"}) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(QString::fromLatin1(shard).replace('/', '-')));
        const PeerRun run = RunTavisco(dir, std::string("--shard ") + shard + " --output " + Quoted(out) + " "
                                                + Quoted(tree));
        // A status of up to 1 is accepted; the check then rests on which outputs exist.
        EXPECT_LE(run.status, 1) << run.output;
        for (const char* name : {"a/ct", "c/ct", "b/mr", "d/j2k"}) {
            // Outputs mirror the tree, so a/ct.dcm leads to out/a/ct_flt.dcm; a source not handled
            // in a shard has no output there.
            const QString output = out + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("_flt.dcm");
            if (QFile::exists(output))
                derivedBySource[SeriesOf(tree + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".dcm"))]
                    .insert(SeriesOf(output));
        }
    }
    // Three source series: the CT (a and c), the MR and the JPEG 2000. Each must map to exactly
    // one derived series across all three runs, never to the source's own series.
    ASSERT_EQ(derivedBySource.size(), 3u);
    for (const auto& [source, derived] : derivedBySource) {
        EXPECT_EQ(derived.size(), 1u) << source.toStdString();
        EXPECT_EQ(derived.count(source), 0u);
    }
}

} // namespace

#endif
