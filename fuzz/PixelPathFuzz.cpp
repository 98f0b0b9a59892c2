// Feeds arbitrary bytes through the whole pixel path: the file is read from memory, every frame
// decoded, frame 0 encoded in each transfer syntax the encoders write, and each result written
// and read back. Nothing may crash, hang, leak or read out of bounds.
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <tbb/global_control.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* kTargets[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.50",
    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.91",
};

// Reads the data set from pStream and decodes every frame; false when it does not read.
bool ReadAndDecode(CDicomFile& file, std::FILE* pStream)
{
    if (!pStream || !file.ReadStream(pStream))
        return false;
    file.m_bDropPixelData = false;
    file.DecodePixelData();
    for (UINT i = 0; i < file.m_nFrames; ++i)
        file.GetFrame(i);
    return true;
}

void EncodeAndReadBack(CDicomFile& source, MCImage* pFirst, const char* pszSyntax)
{
    CDicomFile copy(&source);
    CDicomTag syntax(0x0002, 0x0010, QString::fromLatin1(pszSyntax), QString());
    syntax.PadToEven();
    copy.SetTag(&syntax);
    copy.UpdateTransferSyntaxFlags();
    copy.SetNumberOfFrames(1);
    std::vector<MCImage*> frames{pFirst};
    if (!copy.EncodePixelData(frames))
        return;
    std::FILE* pStream = std::tmpfile();
    if (!pStream)
        return;
    if (copy.WriteStream(pStream) && std::fflush(pStream) == 0 && std::fseek(pStream, 0, SEEK_SET) == 0) {
        CDicomFile back;
        ReadAndDecode(back, pStream);
    }
    std::fclose(pStream);
}

} // namespace

// One worker: the coverage counters every thread of a parallel loop writes pass their cache
// lines between the cores, which makes an image loop of this build ten times slower on eight
// workers than on one, and an input's time then measures the machine's load, not the code.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static tbb::global_control oneWorker(tbb::global_control::max_allowed_parallelism, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* pStream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!pStream)
        return 0;
    CDicomFile file;
    const bool bRead = ReadAndDecode(file, pStream);
    std::fclose(pStream);
    MCImage* pFirst = bRead && file.m_nFrames > 0 ? file.GetFrame(0) : nullptr;
    // Frames large enough to make the coders the whole run are left to the reader's target.
    if (!pFirst || !pFirst->m_pData || std::uint64_t{file.m_nRows} * file.m_nColumns > 512 * 512)
        return 0;
    for (const char* pszSyntax : kTargets)
        EncodeAndReadBack(file, pFirst, pszSyntax);
    return 0;
}
