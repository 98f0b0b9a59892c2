// Memory a large document held goes back to the system once the next file has replaced it, so
// that a long session does not keep the largest image it ever had.
#include "AppTestUtil.h"
#include "app/CFremoraDoc.h"
#include "engine/FFTFilter.h"
#include "platform/ProcessHeap.h"

#include <cstdint>
#include <fstream>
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
