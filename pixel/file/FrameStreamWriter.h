#pragma once
// A derived multi-frame file written while its frames are still being made: the elements
// first, then each native frame at its own place in the file as soon as it is done, so that
// the frames are never all held at once and several threads write theirs side by side.
#include "platform/FilePath.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class CDicomFile;
class MCImage;

class FrameStreamWriter
{
public:
    /// Makes file (a copy of the source's data set without its pixel data, the CDicomFile copy
    /// constructor) the derived image of nFrames frames (at least 2) that EncodeDerivedFrames
    /// makes of all of them, from frame 0's image alone: the changes that image decides (a
    /// palette colour source become RGB, the lookup tables written) are the same for every
    /// frame. Frame 0 is laid out and kept for Write. False when it cannot be encoded, or the
    /// frames would not fit a length field: the data set is then not to be written.
    bool Begin(CDicomFile& file, MCImage* pFirst, std::uint32_t nFrames);
    /// Whether the frames go out native, so that Write can write them one by one; otherwise
    /// they are to be encoded all at once (EncodeDerivedFrames on a new copy).
    bool Native() const { return m_bNative; }

    /// Writes the data set Begin made (and the caller finished) to target as SaveAs does
    /// (CDicomFile::SaveWithPixelsApart): its elements, frame 0, then what pfnFrames writes,
    /// which is to Put every other frame and say false when it gives up. False when anything
    /// fails; *pbNotStreamed as SaveWithPixelsApart sets it (pfnFrames then never ran).
    bool Write(const WriteTarget& target, const std::function<bool()>& pfnFrames, WriteError* pError,
               bool* pbNotStreamed);
    /// Lays out frame nIndex (1 .. nFrames - 1) from its image and writes it at its place;
    /// buffer is the calling thread's own, kept from frame to frame. Only while pfnFrames
    /// runs; several threads may put frames at once. False when the image cannot be laid out
    /// (NotEncoded) or the write fails.
    bool Put(std::uint32_t nIndex, const MCImage& image, std::vector<BYTE>& buffer);
    /// Whether a frame could not be laid out for the data set.
    bool NotEncoded() const { return m_bNotEncoded.load(); }

private:
    bool WriteAt(const BYTE* pBytes, std::uint64_t nBytes, std::uint64_t nOffset);

    CDicomFile* m_pFile = nullptr;
    bool m_bNative = false;
    std::uint32_t m_nFrames = 0;
    std::uint64_t m_nFrameBytes = 0;
    std::vector<BYTE> m_first; ///< frame 0 as laid out by the encoder
    int m_nFile = -1;          ///< the file being written, while pfnFrames runs
    std::uint64_t m_nOffset = 0;
    std::atomic<int> m_nErrno{0}; ///< the first failed write's error
    std::atomic<bool> m_bNotEncoded{false};
};
