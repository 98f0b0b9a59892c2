/*
 * Writes the native pixel data of a multi-frame derived image one frame at a time, straight to its
 * place in the file. Begin encodes frame 0 through EncodeDerivedFrames, keeps its bytes, and
 * empties the Pixel Data element while leaving the length of all the frames. Write lets the file's
 * writer save everything else and hands this object the open descriptor and the pixel offset. It
 * then writes frame 0 and runs the caller's callback, whose Put calls store frames 1 onward at
 * their index times the frame size. Only the first write error is kept, for the writer to report.
 */
#include "pixel/file/FrameStreamWriter.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/file/DerivedImage.h"

#include <cerrno>
#include <new>
#include <unistd.h>

bool FrameStreamWriter::Begin(CDicomFile& file, MCImage* pFirst, std::uint32_t nFrames)
{
    m_pFile = &file;
    m_nFrames = nFrames;
    // The file and the count are kept even when Begin fails.
    if (!pFirst || nFrames < 2)
        return false;
    // Frame 0 encoded as the data set's only frame, then the count of all of them: the same
    // elements EncodeDerivedFrames writes for every frame, which sets the count before it
    // encodes.
    file.SetNumberOfFrames(1);
    std::vector<MCImage*> first{pFirst};
    if (!EncodeDerivedFrames(file, first))
        return false;
    file.SetNumberOfFrames(nFrames);
    auto* pPixels = dynamic_cast<CDicomTag7FE0*>(file.FindTag(dicomtag::kPixelData));
    if (!pPixels)
        return false;
    m_bNative = pPixels->m_arrChildren.empty();
    // Pixel Data with child elements is not native: Begin succeeds, but Write then refuses, so
    // streaming is off.
    if (!m_bNative)
        return true;
    if (pPixels->m_arrFrames.size() != 1 || pPixels->m_arrFrameSizes.size() != 1 || !pPixels->m_arrFrames[0]
        || pPixels->m_arrFrameSizes[0] <= 0)
        return false;
    m_nFrameBytes = static_cast<std::uint64_t>(pPixels->m_arrFrameSizes[0]);
    // What the encoder refuses for all the frames at once.
    const std::uint64_t total = m_nFrameBytes * nFrames;
    // A product that wrapped around no longer divides back to the frame size. For example, 100
    // frames of 524288 bytes make 52428800.
    if (total / nFrames != m_nFrameBytes || total >= kUndefinedLength - 1)
        return false;
    try {
        m_first.assign(pPixels->m_arrFrames[0], pPixels->m_arrFrames[0] + m_nFrameBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The element holds no frames: the file's writer writes its length and the frames go
    // after it.
    pPixels->FreeFrames();
    pPixels->m_Data.m_wLength = 0;
    // An odd total is padded by one byte to an even length; three 5-byte frames give 16.
    pPixels->m_Data.m_dwLength = static_cast<DWORD>(total + total % 2);
    return true;
}

bool FrameStreamWriter::WriteAt(const BYTE* pBytes, std::uint64_t nBytes, std::uint64_t nOffset)
{
    while (nBytes > 0) {
        // A short write continues where it stopped, and an interrupted one is retried.
        const ssize_t written = pwrite(m_nFile, pBytes, static_cast<std::size_t>(nBytes), static_cast<off_t>(nOffset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int none = 0;
            // The exchange succeeds only while no error has been stored, so later errors never
            // overwrite the first. A write of zero bytes counts as EIO.
            m_nErrno.compare_exchange_strong(none, written < 0 ? errno : EIO);
            return false;
        }
        pBytes += written;
        nBytes -= static_cast<std::uint64_t>(written);
        nOffset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool FrameStreamWriter::Put(std::uint32_t nIndex, const MCImage& image, std::vector<BYTE>& buffer)
{
    // Frame 0 comes from m_first, and m_nFile is valid only inside Write's callback.
    if (m_nFile < 0 || nIndex == 0 || nIndex >= m_nFrames)
        return false;
    const BYTE* pBytes = nullptr;
    std::uint64_t bytes = 0;
    // Offsets assume that every frame has frame 0's size, so any other size is refused and flagged
    // as not encodable.
    if (!m_pFile->LayOutNativeFrame(image, buffer, pBytes, bytes) || bytes != m_nFrameBytes) {
        m_bNotEncoded.store(true);
        return false;
    }
    // With an offset of 1000 and 524288-byte frames, index 2 lands at 1049576.
    return WriteAt(pBytes, bytes, m_nOffset + std::uint64_t{nIndex} * m_nFrameBytes);
}

bool FrameStreamWriter::Write(const WriteTarget& target, const std::function<bool()>& pfnFrames, WriteError* pError,
                              bool* pbNotStreamed)
{
    *pbNotStreamed = false;
    if (!m_pFile || !m_bNative || m_first.empty())
        return false;
    const auto frames = [&](int nFile, std::uint64_t nOffset) {
        m_nFile = nFile;
        m_nOffset = nOffset;
        bool ok = WriteAt(m_first.data(), m_first.size(), nOffset);
        if (ok) {
            // The copy of frame 0 is freed before the other frames are produced.
            std::vector<BYTE>().swap(m_first);
            ok = pfnFrames();
        }
        // Reset, so a Put after the callback fails.
        m_nFile = -1;
        // The reason the file's writer reports.
        errno = ok ? 0 : m_nErrno.load();
        return ok;
    };
    // The length passed excludes the pad byte that the element's length includes.
    return m_pFile->SaveWithPixelsApart(target, m_nFrameBytes * m_nFrames, frames, pError, pbNotStreamed);
}
