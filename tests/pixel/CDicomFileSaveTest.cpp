// Saving safely, and new Secondary Capture data sets as pydicom reads them.
#include "pixel/file/CDicomFile.h"

#include "AllocationFaults.h"
#include "DicomFileTestUtil.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/DerivedImage.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const QString& path, const std::string& bytes)
{
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

/// A small complete data set: meta group, patient, an 8-bit frame.
void MakeDataSet(CDicomFile& file)
{
    file.BuildFileMetaGroup("1.2.840.10008.1.2.1", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4");
    file.m_bHasPreamble = true;
    TestDataSet(file)
        .Text(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7")
        .Text(0x0008, 0x0018, "1.2.3.4")
        .Text(0x0010, 0x0010, "DOE^JANE")
        .Image(1, 2, 1, 8, "MONOCHROME2")
        .Frames({{1, 2}})
        .Done();
    file.m_bDropPixelData = false;
}

std::size_t FilesIn(const QString& folder)
{
    return static_cast<std::size_t>(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}

TEST(SaveAsTest, FailuresLeaveTheOldFileAndTheDataSet)
{
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/old.dcm");
    WriteAll(target, "previous content");
    WriteAll(dir.path() + QStringLiteral("/plain"), "x");

    CDicomFile file;
    MakeDataSet(file);
    const std::size_t elements = file.size();
    EXPECT_FALSE(file.SaveAs(dir.path() + QStringLiteral("/missing/new.dcm")));
    EXPECT_FALSE(file.SaveAs(dir.path() + QStringLiteral("/plain/new.dcm"))); // folder is a file
    EXPECT_FALSE(file.SaveAs(dir.path()));                                    // target is a folder
    EXPECT_EQ(file.size(), elements);

    // A write that fails half-way: a value length without value bytes.
    CDicomTag* pName = file.FindTag(0x0010, 0x0010);
    ASSERT_NE(pName, nullptr);
    std::free(pName->m_Data.m_pData);
    pName->m_Data.m_pData = nullptr;
    EXPECT_FALSE(file.SaveAs(target));
    EXPECT_EQ(ReadAll(target), "previous content");
    EXPECT_EQ(FilesIn(dir.path()), 2u); // no temporary file left behind
    EXPECT_EQ(file.size(), elements);
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);
}

// A new file cannot be made in a read-only folder; a writable file there is written in place.
TEST(SaveAsTest, ReadOnlyFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/old.dcm");
    WriteAll(target, "previous content");
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    CDicomFile file;
    MakeDataSet(file);
    WriteError error;
    EXPECT_FALSE(file.SaveAs(dir.path() + QStringLiteral("/new.dcm"), LinkAtPath::Replace, &error));
    EXPECT_EQ(error.nErrno, EACCES);
    EXPECT_TRUE(file.SaveAs(target));
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_NE(ReadAll(target), "previous content");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(SaveAsTest, ReplacesTheFileAndLeavesThePaletteOutOfGrayData)
{
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/old.dcm");
    WriteAll(target, "previous content");
    CDicomFile file;
    MakeDataSet(file);
    TestDataSet(file).Raw(0x0028, 0x1101, "US", Le16Bytes({2, 0, 8})).Raw(0x0028, 0x1201, "OW", {1, 2}).Done();
    file.m_bDropPixelData = true;
    ASSERT_TRUE(file.SaveAs(target));
    EXPECT_EQ(FilesIn(dir.path()), 1u);
    // The object keeps its palette elements; the file has none. Pixel data is dropped after saving.
    EXPECT_NE(file.FindTag(0x0028, 0x1101), nullptr);
    EXPECT_NE(file.FindTag(0x0028, 0x1201), nullptr);
    EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);

    CDicomFile reopened;
    ASSERT_TRUE(reopened.Open(target, true));
    EXPECT_EQ(reopened.FindTag(0x0028, 0x1101), nullptr);
    EXPECT_EQ(reopened.FindTag(0x0028, 0x1201), nullptr);
    ASSERT_NE(reopened.GetFrame(0), nullptr);
    EXPECT_EQ(reopened.FindTag(0x0010, 0x0010)->GetValueText().trimmed(), QStringLiteral("DOE^JANE"));
}

// Asked to, a save writes through links to the file they lead to, which keeps its permission
// bits; by default a link at the path is replaced and its target left alone.
TEST(SaveAsTest, LinksAreFollowedOnlyWhenAskedAndPermissionsKept)
{
    const mode_t oldMask = umask(022);
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/data/real.dcm");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    WriteAll(real, "previous content");
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0640), 0);
    // A relative link beside the folder, and a link to that link.
    const QString link = dir.path() + QStringLiteral("/link.dcm");
    const QString chain = dir.path() + QStringLiteral("/chain.dcm");
    ASSERT_EQ(symlink("data/real.dcm", QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(symlink("link.dcm", QFile::encodeName(chain).constData()), 0);

    CDicomFile file;
    MakeDataSet(file);
    for (const QString& path : {link, chain}) {
        ASSERT_TRUE(file.SaveAs(path, LinkAtPath::WriteThrough));
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QFileInfo(chain).isSymLink());
        struct stat st
        {};
        ASSERT_EQ(stat(QFile::encodeName(real).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(FilesIn(dir.path() + QStringLiteral("/data")), 1u); // no temporary file left
        CDicomFile reopened;
        ASSERT_TRUE(reopened.Open(real, true));
        EXPECT_NE(reopened.GetFrame(0), nullptr);
        WriteAll(real, "previous content");
    }
    // By default the link itself goes: the new file stands in its place.
    ASSERT_TRUE(file.SaveAs(chain));
    EXPECT_FALSE(QFileInfo(chain).isSymLink());
    EXPECT_EQ(ReadAll(real), "previous content");
    // A new file is readable by everyone the umask lets read it.
    const QString fresh = dir.path() + QStringLiteral("/new.dcm");
    ASSERT_TRUE(file.SaveAs(fresh));
    struct stat st
    {};
    ASSERT_EQ(stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Links that loop are refused when followed.
    const QString loop = dir.path() + QStringLiteral("/loop.dcm");
    ASSERT_EQ(symlink("loop.dcm", QFile::encodeName(loop).constData()), 0);
    EXPECT_FALSE(file.SaveAs(loop, LinkAtPath::WriteThrough));
    umask(oldMask);
}

TEST(SaveAsTest, TheFileNamesThisSystemAsItsImplementation)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/ours.dcm");
    CDicomFile file;
    MakeDataSet(file);
    TestDataSet(file).Text(0x0002, 0x0012, "1.2.3.999").Text(0x0002, 0x0013, "OTHER TOOL").Done();
    ASSERT_TRUE(file.SaveAs(path));
    CDicomFile reopened;
    ASSERT_TRUE(reopened.Open(path, false));
    ASSERT_NE(reopened.FindTag(0x0002, 0x0012), nullptr);
    EXPECT_EQ(reopened.FindTag(0x0002, 0x0012)->GetValueText().remove(QChar(0)).trimmed(),
              QString::fromLatin1(kSystemImplementationClassUID));
    EXPECT_EQ(reopened.FindTag(0x0002, 0x0013)->GetValueText().trimmed(), QStringLiteral("Quorvalen V3.0"));
    // DCMTK reads the meta group as written.
    EXPECT_TRUE(RunPeer("dcmdump -q " + Quoted(path)));
}

TEST(SaveAsTest, TargetsNoEncoderWritesAreRefused)
{
    // A deflated data set, retired JPEG processes and unknown codings: nothing is encoded
    // or written under their labels.
    QTemporaryDir dir;
    for (const char* syntax : {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.52", "1.2.840.10008.1.2.4.55",
                               "1.2.840.10008.1.2.4.65", "1.2.840.10008.1.2.4.201", "1.2.3.4"}) {
        SCOPED_TRACE(syntax);
        CDicomFile file;
        MakeDataSet(file);
        TestDataSet(file).TransferSyntax(syntax).Done();
        file.UpdateTransferSyntaxFlags();
        MCImage image(std::vector<BYTE>{1, 2}.data(), 2, 1, 8, 0, 0, 255, 128, 256);
        std::vector<MCImage*> frames{&image};
        EXPECT_FALSE(file.EncodePixelData(frames));
        const QString path = dir.path() + QStringLiteral("/refused.dcm");
        EXPECT_FALSE(file.SaveAs(path));
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST(SecondaryCaptureTest, ImagesOfUnequalSizeAreFittedToTheFirst)
{
    struct Case
    {
        UINT w;
        UINT h;
        UINT fittedW;
        UINT fittedH;
    };
    for (const Case& c : {Case{50, 50, 50, 50}, Case{200, 50, 100, 25}}) {
        std::vector<MCImage*> images = {new MCImage(nullptr, 100, 50, 8, 0, 0, 255, 128, 256),
                                        new MCImage(nullptr, c.w, c.h, 24, 0, 0, 255, 128, 256)};
        // Fill the second image so that its fitted area shows on the canvas.
        std::memset(images[1]->Header()->Pixels(), 200, images[1]->Header()->PixelBytes());
        CDicomFile file(QString(), "1.2.840.10008.1.2", "1.2.3", "1.2.4", "1.2.5", 100, 50, 0, 0.0, images);
        ASSERT_EQ(file.m_arrFrames.size(), 2u);
        const MCIMAGEHEADER* h = file.m_arrFrames[1]->Header();
        EXPECT_EQ(h->Bits(), 8);
        EXPECT_EQ(h->Width(), 100u);
        EXPECT_EQ(h->Height(), 50u);
        std::size_t filled = 0;
        for (UINT k = 0; k < h->PixelBytes(); ++k)
            filled += h->Pixels()[k] != 0;
        EXPECT_EQ(filled, std::size_t{c.fittedW} * c.fittedH) << c.w << "x" << c.h;
        EXPECT_EQ(file.m_nFrames, 2u);
    }
}

std::string RunPython(const QString& path)
{
    return RunCommand(
               PythonCommand("-c \"import pydicom,sys; d=pydicom.dcmread(sys.argv[1]);"
                             " print(d.file_meta.MediaStorageSOPClassUID, d.SOPClassUID, d.PhotometricInterpretation,"
                             " d.SamplesPerPixel, d.BitsAllocated, d.BitsStored, d.HighBit, d.NumberOfFrames,"
                             " d.get('PlanarConfiguration', '-'), repr(d.get('FrameTime', '-')))\" "
                             + Quoted(path) + " 2>&1"))
        .output;
}

TEST(SecondaryCaptureTest, PydicomReadsEachImageType)
{
    // Comma-decimal locale: the frame time must still be written with a point.
    QTemporaryDir localeDir;
    const bool bLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr || [&] {
        if (!RunPeer("localedef -i de_DE -f UTF-8 " + Quoted(localeDir.path() + QStringLiteral("/de_DE.UTF-8"))))
            return false;
        setenv("LOCPATH", localeDir.path().toLocal8Bit().constData(), 1);
        return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }();
    EXPECT_TRUE(bLocale) << "no comma-decimal locale to test with";

    struct Case
    {
        int type;
        int frames;
        BYTE bits;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1, 8, "1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7 MONOCHROME2 1 8 8 7 1 - '0.33'"},
        {3, 1, 24, "1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7 RGB 3 8 8 7 1 0 '0.33'"},
        {2, 1, 16, "1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7 MONOCHROME2 1 16 16 15 1 - '0.33'"},
        {4, 1, 32, "1.2.840.10008.5.1.4.1.1.7 1.2.840.10008.5.1.4.1.1.7 ARGB 4 8 8 7 1 0 '0.33'"},
        {0, 2, 8, "1.2.840.10008.5.1.4.1.1.7.2 1.2.840.10008.5.1.4.1.1.7.2 MONOCHROME2 1 8 8 7 2 - '0.33'"},
        {2, 2, 16, "1.2.840.10008.5.1.4.1.1.7.3 1.2.840.10008.5.1.4.1.1.7.3 MONOCHROME2 1 16 16 15 2 - '0.33'"},
        {3, 2, 24, "1.2.840.10008.5.1.4.1.1.7.4 1.2.840.10008.5.1.4.1.1.7.4 RGB 3 8 8 7 2 0 '0.33'"},
        // Multi-frame true colour has three samples: four-sample images become RGB.
        {4, 2, 32, "1.2.840.10008.5.1.4.1.1.7.4 1.2.840.10008.5.1.4.1.1.7.4 RGB 3 8 8 7 2 0 '0.33'"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        std::vector<MCImage*> images;
        for (int i = 0; i < c.frames; ++i)
            images.push_back(new MCImage(nullptr, 4, 3, c.bits, 0, 0, 255, 128, 256));
        const QString path = dir.path() + QStringLiteral("/sc.dcm");
        CDicomFile file(path, "1.2.840.10008.1.2.1", "1.2.3", "1.2.4", "1.2.5", 4, 3, c.type, 0.33, images);
        EXPECT_EQ(file.m_strFileName, QStringLiteral("sc.dcm"));
        EXPECT_EQ(file.m_nFrames, static_cast<std::uint32_t>(c.frames));
        if (c.type == 4 && c.frames > 1) {
            EXPECT_EQ(file.m_arrFrames[0]->Header()->Bits(), 24);
        }
        EXPECT_EQ(file.FindTag(0x0008, 0x0070)->m_Data.Bytes(), "QUORVALEN ");
        ASSERT_TRUE(file.SaveAs(path));
        std::string output = RunPython(path);
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        EXPECT_EQ(output, c.expected) << "image type " << c.type << ", " << c.frames << " frames";
    }
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

/// What pydicom prints for expression (of the data set d) in the file at path.
std::string PydicomPrints(const QString& path, const char* expression)
{
    std::string output = RunCommand(PythonCommand("-c \"import pydicom,sys; d=pydicom.dcmread(sys.argv[1]);"
                                                  + std::string(" print(") + expression + ")\" " + Quoted(path)
                                                  + " 2>&1"))
                             .output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

TEST(SecondaryCaptureTest, SignedAndInvertedGrayAreWrittenAsTheyAre)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sc.dcm");
    const char* kShown = "d.PixelRepresentation, d.PhotometricInterpretation, d.pixel_array.flatten().tolist(),"
                         " d.ConversionType, 'InstanceNumber' in d";
    const std::vector<BYTE> signedSamples = Le16Bytes({-1000, 5, 300, -2, 0, 7});
    const std::vector<BYTE> gray = {0, 50, 100, 150, 200, 250};
    struct Case
    {
        int type;
        bool bSigned;
        bool bMonochrome1;
        const char* expected;
    };
    const Case cases[] = {
        {2, true, false, "1 MONOCHROME2 [-1000, 5, 300, -2, 0, 7] WSD True"},
        {0, false, true, "0 MONOCHROME1 [0, 50, 100, 150, 200, 250] WSD True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto* pImage = c.bSigned ? new MCImage(signedSamples.data(), 3, 2, 16, 1, -1000, 300, 0, 2000)
                                 : new MCImage(gray.data(), 3, 2, 8, 0, 0, 255, 128, 256);
        pImage->Header()->SetMonochrome1(c.bMonochrome1 ? 1 : 0);
        std::vector<MCImage*> images{pImage};
        CDicomFile file(path, "1.2.840.10008.1.2.1", "1.2.3", "1.2.4", "1.2.5", 3, 2, c.type, 0.0, images);
        ASSERT_TRUE(file.EncodePixelData(images));
        ASSERT_TRUE(file.SaveAs(path));
        EXPECT_EQ(PydicomPrints(path, kShown), c.expected);
        // The IOD checker finds no error in the module elements written here (Laterality, of
        // the series, depends on a body part the images do not name).
        EXPECT_TRUE(
            RunPeer("dciodvfy " + Quoted(path) + " 2>&1 | grep '^Error' | grep -qv Laterality && exit 1 || exit 0"));
    }
}

TEST(SecondaryCaptureTest, NewDatasetElementsAndNoFrameTime)
{
    std::vector<MCImage*> images = {new MCImage(nullptr, 2, 2, 8, 0, 0, 255, 128, 256)};
    CDicomFile file(QString(), "1.2.840.10008.1.2", "1.2.3", "1.2.4", "1.2.5", 2, 2, 0, 0.0, images);
    EXPECT_TRUE(file.m_strPath.isEmpty());
    EXPECT_EQ(file.FindTag(0x0018, 0x1063), nullptr);
    EXPECT_EQ(file.FindTag(0x0008, 0x0064)->GetValueText().trimmed(), QStringLiteral("WSD"));
    ASSERT_NE(file.FindTag(0x0020, 0x0013), nullptr);
    EXPECT_EQ(file.FindTag(0x0020, 0x0013)->m_Data.LengthInUse(), 0u);
    for (WORD element : {0x0050, 0x0090}) {
        const CDicomTag* pTag = file.FindTag(0x0008, element);
        ASSERT_NE(pTag, nullptr);
        EXPECT_EQ(pTag->m_Data.LengthInUse(), 0u);
    }
    EXPECT_NE(file.FindTag(0x0002, 0x0010), nullptr);
    EXPECT_EQ(file.m_arrFrames[0], images[0]); // owned by the object from now on
    EXPECT_EQ(file.GetFrame(0), images[0]);

    CDicomFile empty;
    EXPECT_TRUE(empty.InsertNewDatasetElements());
    EXPECT_EQ(empty.size(), 27u + 4u); // and the group lengths of 0008, 0010, 0020, 0028
}

// Memory that runs out while a data set is made, at a value of the source's top level or inside
// a sequence item, or at a value of a new Secondary Capture data set: the data set says it is
// not complete, and nothing is written from it; the file at the target stays as it was.
TEST(IncompleteDataSetTest, IsNeitherWrittenNorTakenForWhole)
{
    constexpr std::size_t kValueSize = 5002; // no other value here has this size
    const std::vector<BYTE> value(kValueSize, 0x5A);
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/old.dcm");
    WriteAll(target, "previous content");
    const auto expectRefused = [&](CDicomFile& file) {
        EXPECT_FALSE(file.IsComplete());
        WriteError error;
        EXPECT_FALSE(file.SaveAs(target, LinkAtPath::Replace, &error));
        EXPECT_EQ(error.nErrno, ENOMEM);
        EXPECT_EQ(ReadAll(target), "previous content");
        EXPECT_EQ(FilesIn(dir.path()), 1u);
    };
    for (const bool bNested : {false, true}) {
        SCOPED_TRACE(bNested ? "in a sequence item" : "at the top level");
        CDicomFile source;
        MakeDataSet(source);
        CDicomTag element(0x0029, 0x1010, static_cast<DWORD>(kValueSize), value.data());
        element.SetVR(QStringLiteral("OB"));
        CDicomTag sequence(0x0008, 0x1140);
        if (bNested) {
            auto* pItem = new CDicomTag(0xFFFE, 0xE000);
            pItem->AddChild(new CDicomTag(&element));
            sequence.AddChild(pItem);
        }
        ASSERT_TRUE(source.SetTag(bNested ? &sequence : &element));
        {
            CDicomFile whole(&source);
            EXPECT_TRUE(whole.IsComplete());
        }
        const FailingValueAllocation failing(kValueSize);
        CDicomFile copy(&source);
        EXPECT_EQ(failing.Seen(), 1);
        expectRefused(copy);
    }

    const auto secondary = [] {
        std::vector<MCImage*> images = {new MCImage(nullptr, 2, 2, 8, 0, 0, 255, 128, 256)};
        return std::make_unique<CDicomFile>(QString(), "1.2.840.10008.1.2", "1.2.3", "1.2.4", "1.2.5", 2, 2, 0, 0.0,
                                            images);
    };
    EXPECT_TRUE(secondary()->IsComplete());
    const FailingValueAllocation failing(8); // the dates
    const std::unique_ptr<CDicomFile> pFile = secondary();
    EXPECT_GT(failing.Seen(), 0);
    expectRefused(*pFile);
}

// Both programs save a processed frame through EncodeDerivedImage: the file meta group names
// the new instance whenever the file has that group, also when the source's group lacks it.
TEST(DerivedImageTest, TheMetaGroupNamesTheNewInstanceWheneverTheFileHasOne)
{
    struct Case
    {
        const char* name;
        bool bPreamble;
        bool bMetaInstance; // the source's meta group names its instance
        bool bMetaGroup;    // the source holds meta elements at all
        bool bExpected;
    };
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case c : {Case{"part 10", true, true, true, true}, Case{"part 10 without", true, false, true, true},
                         Case{"bare with meta", false, false, true, true}, Case{"bare", false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        CDicomFile file;
        MakeDataSet(file);
        file.m_bHasPreamble = c.bPreamble;
        for (std::size_t i = file.size(); i-- > 0;) {
            const CDicomTag* pTag = file[i];
            if (pTag && pTag->m_wGroup == 0x0002 && !(c.bMetaGroup && (pTag->m_wElement != 0x0003 || c.bMetaInstance)))
                file.DeleteTagAt(i);
        }
        ASSERT_EQ(file.FindTag(0x0002, 0x0003) != nullptr, c.bMetaInstance);
        MCImage frame(nullptr, 2, 1, 8, 0, 0, 255, 128, 256);
        ASSERT_TRUE(EncodeDerivedImage(file, &frame));
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".dcm");
        ASSERT_TRUE(file.SaveAs(path));

        CDicomFile written;
        ASSERT_TRUE(written.Open(path, true));
        const CDicomTag* pInstance = written.FindTag(0x0008, 0x0018);
        ASSERT_NE(pInstance, nullptr);
        EXPECT_NE(pInstance->GetValueText().trimmed(), QStringLiteral("1.2.3.4"));
        const CDicomTag* pMeta = written.FindTag(0x0002, 0x0003);
        ASSERT_EQ(pMeta != nullptr, c.bExpected);
        if (pMeta) {
            EXPECT_EQ(pMeta->GetValueText(), pInstance->GetValueText());
        }
    }
}

} // namespace
