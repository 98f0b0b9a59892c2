// Feeds arbitrary bytes to the whole-file reader and to the header-only parse the batch
// probe runs on a partly buffered file. Neither may crash, hang, leak or read out of bounds.
#include "dicom/CDicomHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kProbeBlock = 4096;

std::FILE* OpenBytes(const std::uint8_t* data, std::size_t size)
{
    return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    {
        CDicomHeader header;
        if (std::FILE* file = OpenBytes(data, size)) {
            if (header.ReadStream(file))
                header.ClassifyObject();
            std::fclose(file);
        }
    }
    {
        CDicomHeader header;
        std::FILE* file = OpenBytes(data, size);
        if (!file)
            return 0;
        const std::size_t buffered = std::min(size, kProbeBlock);
        header.Reset();
        header.m_bHeaderOnly = true;
        header.m_nFileSize = static_cast<std::int64_t>(size);
        header.m_pBuffer = static_cast<BYTE*>(std::malloc(buffered));
        if (header.m_pBuffer) {
            std::memcpy(header.m_pBuffer, data, buffered);
            header.m_nBuffered = static_cast<std::int64_t>(buffered);
            std::fseek(file, static_cast<long>(buffered), SEEK_SET);
            if (header.Parse(file))
                header.ClassifyObject();
        }
        std::fclose(file);
    }
    return 0;
}
