// Memory a large document held goes back to the system once the next file has replaced it, so
// that a long session does not keep the largest image it ever had.
#include "AppTestUtil.h"
#include "app/CFremoraDoc.h"
#include "engine/FFTFilter.h"
#include "AllocationFaults.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "platform/ProcessHeap.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

/// The process's resident memory in bytes (0 when it cannot be read).
std::uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

TEST_F(AppTest, NextFileGivesTheLargeDocumentsMemoryBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for its own checks";
#endif
    SetUpProcessHeap(); // as the program's main does: freed blocks stay in the process
    CFremoraApp& app = Start({WriteDicom(Path("large.dcm"), DicomKind::Unsigned12, 4096, 4096)});
    CFremoraDoc& doc = *app.Document();
    ASSERT_EQ(doc.m_nWidth, 4096u);
    doc.m_b1DFilter = false;
    doc.m_pMask2D.reset(NewFFTFilter2D(doc.m_nWidth, doc.m_nHeight, FILTER_LOW_PASS, 2, 80, 0));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(doc.ApplyFilter(true, true, true)) << i;
        ASSERT_TRUE(doc.CreateFinalImage()) << i;
    }
    ASSERT_GT(ResidentBytes(), std::uint64_t{2000} << 20);
    m_desktop.m_saveAnswers = {CDesktop::SaveAnswer::Discard};
    ASSERT_TRUE(app.OpenDocumentFile(WriteColourImage(Path("small.png"), 300, 200)));
    EXPECT_LT(ResidentBytes(), std::uint64_t{600} << 20);
}

namespace {

/// The process's peak resident memory in bytes since the last ResetPeak (0 when unknown).
std::uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

/// Starts a new peak at the present resident size; false where the system cannot.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace

TEST_F(AppTest, SaveHoldsTheDataSetOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for its own checks";
#endif
    SetUpProcessHeap();
    constexpr std::size_t kValueSize = std::size_t{256} << 20;
    const QString source = WriteDicom(Path("large-value.dcm"), DicomKind::Unsigned12, 64, 64);
    {
        CDicomFile file;
        ASSERT_TRUE(file.Open(source, false));
        std::vector<BYTE> value(kValueSize, 0x5A);
        CDicomTag element(0x0029, 0x1010, static_cast<DWORD>(kValueSize), value.data());
        element.SetVR(QStringLiteral("OB"));
        ASSERT_TRUE(file.SetTag(&element) && file.SaveAs(source));
    }
    ReleaseFreeHeapMemory();
    CFremoraApp& app = Start({source});
    CFremoraDoc& doc = *app.Document();
    ASSERT_EQ(doc.m_nWidth, 64u);
    doc.m_b1DFilter = false;
    doc.m_pMask2D.reset(NewFFTFilter2D(doc.m_nWidth, doc.m_nHeight, FILTER_LOW_PASS, 2, 50, 0));
    ASSERT_TRUE(doc.ApplyFilter(true, true, true));
    ASSERT_TRUE(doc.CreateFinalImage());
    ReleaseFreeHeapMemory();
    if (!ResetPeak())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    const std::uint64_t before = ResidentBytes();
    RecordProperty("resident_before_mib", std::to_string(before >> 20));
    ASSERT_GT(before, std::uint64_t{kValueSize});
    // Both saves: a new file, and the opened file replaced.
    for (const QString& target : {Path("saved.dcm"), source}) {
        SCOPED_TRACE(target.toStdString());
        {
            // The large value is never copied: an allocation of its size would fail.
            const FailingValueAllocation failing(kValueSize);
            ASSERT_TRUE(doc.OnSaveDocument(target));
            EXPECT_EQ(failing.Seen(), 0);
        }
        const std::uint64_t peak = PeakResidentBytes();
        RecordProperty(target == source ? "peak_replacing_mib" : "peak_new_mib", std::to_string(peak >> 20));
        EXPECT_LE(peak, before + before / 10);
        CDicomFile written;
        ASSERT_TRUE(written.Open(target, false));
        const CDicomTag* pValue = written.FindTag(0x0029, 0x1010);
        ASSERT_NE(pValue, nullptr);
        ASSERT_EQ(pValue->m_Data.Bytes().size(), kValueSize);
        EXPECT_EQ(pValue->m_Data.Bytes().find_first_not_of('\x5A'), std::string_view::npos);
        written.Close();
        ReleaseFreeHeapMemory();
        ResetPeak();
    }
    // The opened data set has its value back for the next save.
    const CDicomTag* pOwn = doc.m_pDicomFile->FindTag(0x0029, 0x1010);
    ASSERT_NE(pOwn, nullptr);
    EXPECT_EQ(pOwn->m_Data.Bytes().size(), kValueSize);
}
