// The header-only test of a file the folder scan runs on every file it meets.
#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomStream.h"
#include "dicom/DicomTags.h"
#include "platform/FilePath.h"

#include <algorithm>
#include <cstdlib>

using namespace dicomtag;

namespace {

/// The first read of a probe; the parser reads on from the file when the header is longer.
constexpr std::int64_t kProbeRead = 4096;

} // namespace

bool CDicomHeader::ProbeFile(const QString& strPath)
{
    // Only regular files are opened: a FIFO or a device would block the scan.
    struct stat status
    {};
    std::FILE* file = OpenRegularFileStream(strPath, &status);
    if (!file) {
        Reset();
        return false;
    }
    // The stream reads into a buffer of the probe's size, which the stream would otherwise
    // size by asking the file system for every file.
    char buffer[kProbeRead];
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    bool ok = false;
    {
        // The open asked the file's size already, and the new stream is at its start.
        const CKnownStreamSize known(file, status.st_size, true);
        ok = ProbeOpenedFile(file, strPath);
    }
    std::fclose(file);
    return ok;
}

bool CDicomHeader::ProbeOpenedFile(std::FILE* file, const QString& strPath)
{
    Reset();
    m_bHeaderOnly = true;

    bool ok = false;
    const std::int64_t size = RewoundStreamSize(file);
    if (size >= 0) {
        m_nFileSize = size;
        const std::int64_t first = std::min(size, kProbeRead);
        m_pBuffer = static_cast<BYTE*>(DicomMalloc(static_cast<std::size_t>(kProbeRead)));
        if (m_pBuffer) {
            m_nBuffered = static_cast<std::int64_t>(std::fread(m_pBuffer, 1, static_cast<std::size_t>(first), file));
            // A short file must have been read whole.
            ok = m_nBuffered == first && Parse(file) && this->size() >= 6;
        }
    }

    if (ok) {
        std::free(m_pBuffer);
        m_pBuffer = nullptr;
        m_nBuffered = 0;
        // The path is recorded only below, so a file named DICOMDIR is classified by its
        // elements alone.
        ClassifyObject();
        RefreshFromTags(*this);
        // The frame count is the first Number of Frames element; without one a data set with
        // a Photometric Interpretation is one image, anything else none.
        if (const CDicomTag* frames = FindTag(kNumberOfFrames))
            m_nFrames = static_cast<std::uint32_t>(std::max(frames->GetInt(), 0));
        else if (const CDicomTag* photometric = FindTag(kPhotometricInterpretation);
                 photometric && photometric->m_Data.LengthInUse() != 0)
            m_nFrames = 1;
        else
            m_nFrames = 0;
        m_nDeclaredFrames = m_nFrames;
    } else {
        const TransferSyntaxRow* pRefused = m_pRefusedSyntax;
        Reset();
        m_pRefusedSyntax = pRefused;
    }
    SetFilePath(strPath);
    return ok;
}
