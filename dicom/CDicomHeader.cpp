#include "dicom/CDicomHeader.h"

#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <sys/types.h>

using namespace dicomtag;

namespace {

constexpr std::int64_t kMinimumGrowth = 4096;
/// A read position this far past the buffered bytes (after a value read straight from the
/// file) starts the buffer afresh there rather than reading what lies between.
constexpr std::int64_t kMaxGap = 65536;
/// Bytes behind the read position the buffer keeps before it drops them as it grows, so a
/// whole file is never held in it beside the values copied out of it.
constexpr std::int64_t kMaxBehind = std::int64_t{1} << 20;

} // namespace

CDicomHeader::CDicomHeader()
{
    SetWindowAndRescaleDefaults();
}

CDicomHeader::~CDicomHeader()
{
    Reset();
}

void CDicomHeader::SetWindowAndRescaleDefaults()
{
    m_nWindowCenter = 127;
    m_nWindowWidth = 256;
    m_dRescaleSlope = 1.0;
    m_dRescaleIntercept = 0.0;
    m_bHasWindow = false;
    m_bHasRescale = false;
}

void CDicomHeader::Reset()
{
    if (m_nDeferredFd >= 0)
        close(m_nDeferredFd);
    m_nDeferredFd = -1;
    m_nDeferredOffset = 0;
    m_nDeferredFrameBytes = 0;
    m_nDeferredFrames = 0;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    DeleteAllTags();
    m_strFileName.clear();
    m_strFolder.clear();
    m_strPath.clear();
    m_nFileSize = 0;
    m_nBuffered = 0;
    m_nBufferStart = 0;
    m_nPosition = 0;
    m_nObjectKind = 0;
    std::memset(m_abPreamble, 0, sizeof m_abPreamble);
    std::memset(m_szMagic, 0, sizeof m_szMagic);
    m_bHeaderOnly = false;
    m_nNodeCount = 0;
    m_pRefusedSyntax = nullptr;
    m_bHasPreamble = false;
    m_bExplicitVR = true;
    m_bLittleEndian = true;
    m_bGroupLengths = true;
    ClearPixelModule();
    SetWindowAndRescaleDefaults();
    m_nQuality = 96;
}

void CDicomHeader::SetFilePath(QString strPath)
{
    if (strPath.isEmpty()) {
        m_strFolder.clear();
        m_strFileName.clear();
        m_strPath.clear();
        return;
    }
    const qsizetype slash = strPath.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        m_strFolder = strPath.left(slash + 1);
        m_strFileName = GetFileNameFromPath(strPath);
        m_strPath = strPath;
        return;
    }
    m_strFolder = GetCurrentFolder();
    m_strFileName = strPath;
    m_strPath = m_strFolder + strPath;
}

void CDicomHeader::UpdateTransferSyntaxFlags()
{
    for (const CDicomTag* tag : *this) {
        if (!tag)
            continue;
        if (tag->m_wGroup > 0x0002)
            return;
        if (tag->Key() != kTransferSyntaxUID)
            continue;
        m_bLittleEndian = true;
        const QString value = tag->GetValueText();
        if (value.isEmpty())
            continue;
        const QString uid = TrimBlanks(value);
        if (const TransferSyntaxRow* pRow = FindTransferSyntax(uid)) {
            m_bExplicitVR = pRow->encoding.bExplicitVR;
            m_bLittleEndian = pRow->encoding.bLittleEndian;
        } else {
            // Every syntax of the standard beyond its first few is explicit VR little endian,
            // so one under the standard's root that the table lacks is read as such.
            m_bExplicitVR = uid.startsWith(QLatin1String("1.2.840.10008."));
        }
        return;
    }
}

bool CDicomHeader::EnsureBuffered(std::FILE* pStream, std::int64_t nBytes)
{
    if (!m_pBuffer || nBytes < 0 || m_nPosition < 0)
        return false;
    const auto fits = [&] {
        return m_nPosition >= m_nBufferStart && m_nPosition + nBytes <= m_nBuffered && nBytes <= m_nBuffered;
    };
    if (nBytes > m_nFileSize || m_nPosition > m_nFileSize)
        return false;
    if (fits())
        return true;
    // A read that passed over a value (or read it straight from the file), or went back for a
    // retry, buffers from the read position afresh: what lies between is not needed. A
    // header-only read does so past any gap.
    if (pStream && (m_nPosition < m_nBufferStart || m_nPosition > m_nBuffered + (m_bHeaderOnly ? 0 : kMaxGap))) {
        m_nBufferStart = m_nPosition;
        m_nBuffered = m_nPosition;
    } else if (pStream && m_nPosition - m_nBufferStart > kMaxBehind && m_nPosition <= m_nBuffered) {
        // Values already read are copied out of the buffer: the bytes behind are dropped.
        const std::int64_t kept = m_nBuffered - m_nPosition;
        std::memmove(m_pBuffer, m_pBuffer + (m_nPosition - m_nBufferStart), static_cast<std::size_t>(kept));
        m_nBufferStart = m_nPosition;
    }
    if (m_nBuffered >= m_nFileSize || !pStream)
        return false;
    // Grow by what was asked (at least 4096 bytes, and over a small gap) past what is
    // buffered, so a run of small reads grows the buffer in steps, never beyond the file.
    const std::int64_t growth = std::min(std::max({nBytes, kMinimumGrowth, m_nPosition + nBytes - m_nBuffered}),
                                         m_nFileSize - m_nBuffered);
    const std::int64_t held = m_nBuffered - m_nBufferStart;
    BYTE* grown = static_cast<BYTE*>(
        DicomRealloc(m_pBuffer, static_cast<std::size_t>(std::max<std::int64_t>(held + growth, 1))));
    if (!grown) {
        std::free(m_pBuffer);
        m_pBuffer = nullptr;
        m_nFileSize = 0;
        return false;
    }
    m_pBuffer = grown;
    if (fseeko(pStream, static_cast<off_t>(m_nBuffered), SEEK_SET) != 0) {
        m_nFileSize = m_nBuffered;
        return false;
    }
    const std::size_t read = std::fread(m_pBuffer + held, 1, static_cast<std::size_t>(growth), pStream);
    m_nBuffered += static_cast<std::int64_t>(read);
    if (static_cast<std::int64_t>(read) != growth) {
        m_nFileSize = m_nBuffered; // the file is shorter than it was: later reads fail cleanly
        return false;
    }
    return fits();
}
